// The track lifecycle: load track, reset against reload, the rider slot
// table, the lineup codes and the roster, grid placement, free track.
//
// A load reads the track's files only when the folder changes or a reload
// is forced; the race clock, the lineup and the bikes are set up every time.

#include "audio/audio.h"
#include "core/core_local.h"
#include "core/lifecycle_local.h"
#include "files/files.h"
#include "hash/hash.h"
#include "render/render.h"
#include "script/script.h"
#include "sim/sim.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int32_t TIME_TRIAL_START_TIC = 300 * TICS_PER_SECOND;  // the start lies in the past
constexpr int TIME_TRIAL_START_GATES = 2;  // gates before the finish line a lap starts
constexpr int TIME_TRIAL_BACKUP = 3;       // the back-up count after the load
constexpr int MAX_DROP_STEPS = 4096;  // 1024 ft of quarter-foot raises

const char *const personalities[] = {"steady", "charger", "sprinter"};
const char *const roster_bikes[] = {
    "cr125",        "crf250(2008)", "kx250f(2008)", "yz450f(2018)", "rm125",        "rmz250(2008)",
    "kx125",        "yz250f(2008)", "crf450(2018)", "yz125",        "250sxf(2018)", "450sxf(2018)",
    "cr250(2007)",  "kx250(2006)",  "rm250(2008)",  "yz250(2012)",
};

// The generated graphics choices the roster's riders wear.
const char *const roster_gear[] = {"", "-red", "-green", "-yellow", "-orange", "-black"};
const char *const roster_bike_graphics[] = {"", "-alt1", "-alt2"};
const char *const roster_wheels[] = {"", "-silver", "-gold", "-blue"};

std::array<roster_entry, ROSTER_SIZE> build_roster() {
    // The texture names live as long as the roster.
    static std::array<std::array<std::string, 4>, ROSTER_SIZE> names;
    std::array<roster_entry, ROSTER_SIZE> r{};
    for (int i = 0; i < ROSTER_SIZE; ++i) {
        roster_entry &e = r[size_t(i)];
        std::snprintf(e.number, sizeof e.number, "%d", 20 + i);
        e.personality = personalities[size_t(i) % std::size(personalities)];
        e.bike = roster_bikes[size_t(i * 7) % std::size(roster_bikes)];
        std::string base = e.bike;
        std::replace(base.begin(), base.end(), '(', '_');
        base.erase(std::remove(base.begin(), base.end(), ')'), base.end());
        std::array<std::string, 4> &n = names[size_t(i)];
        n[0] = std::string("@rider_body") + roster_gear[size_t(i) % std::size(roster_gear)] + ".png";
        n[1] = std::string("@rider_head") + roster_gear[size_t(i * 5 + 1) % std::size(roster_gear)] + ".png";
        n[2] = "@" + base + roster_bike_graphics[size_t(i / 3) % std::size(roster_bike_graphics)] + ".png";
        n[3] = std::string("@wheels") + roster_wheels[size_t(i) % std::size(roster_wheels)] + ".png";
        for (size_t k = 0; k < 4; ++k)
            e.textures[k] = n[k].c_str();
    }
    return r;
}

// A stage text; keeps the longest wall time between two stages.
void stage(track_state *ts, const char *name) {
    double now = velk_seconds();
    if (now - ts->stage_time > ts->max_delay) {
        ts->max_delay = now - ts->stage_time;
        ts->max_delay_stage = ts->stage_name;
    }
    ts->stage_time = now;
    ts->stage_name = name;
    const track_services &s = track_get_services();
    if (s.stage)
        s.stage(name);
    else
        velk_log("%s\n", name);
}

void stage_done(const char *name) {
    const track_services &s = track_get_services();
    if (s.stage_done)
        s.stage_done(name);
    else
        velk_log("%.64s...done\n", name);
}

unsigned long texture_bytes() {
    const track_services &s = track_get_services();
    return s.texture_memory ? (unsigned long)s.texture_memory() : 0;
}

void log_texture_memory(const char *after) {
    if (velk_verbosity() > 0)
        velk_log("%lu bytes texture memory used after %s creation\n", texture_bytes(), after);
}

// Feeds a whole file into the digest; a missing file adds nothing.
void digest_file(ripemd160_ctx *c, const std::string &name) {
    data_file *f = data_open(name.c_str(), "rb");
    if (!f)
        return;
    uint8_t block[16384];
    size_t n, fed = 0;
    while ((n = data_read(f, block, sizeof block)) > 0) {
        ripemd160_feed(c, block, n);
        if (++fed % 64 == 0)  // a megabyte: large height fields take a while
            (void)loading_screen_tick();
    }
    data_close(f);
}

void free_bikes() {
    velk_log("Deallocating bikes\n");
    for (int slot = 0; slot < MAX_RIDERS; ++slot) {
        free_engine_voice(slot);
        destroy_rider(rider_slot(slot));
    }
    velk_log("Finished deallocating bikes\n");
}

// Takes a roster entry whose bike or number matches, searching the unused
// part of the order from its end and swapping the match into the next
// position; without a match the next entry.
int take_roster(lineup_cursor *c, bool (*match)(const roster_entry &, int), int arg) {
    int next = c->next % ROSTER_SIZE;
    if (match) {
        for (int j = ROSTER_SIZE - 1; j >= next; --j) {
            if (match(roster()[size_t(c->order[size_t(j)])], arg)) {
                std::swap(c->order[size_t(j)], c->order[size_t(next)]);
                break;
            }
        }
    }
    c->next = next + 1;
    return c->order[size_t(next)];
}

// Places the rider at (x, y, z) facing `heading`, raised a quarter foot at a
// time until nothing touches the ground.
void drop_onto_ground(RiderState *r, const Terrain *t, double x, double y, double z, double heading) {
    for (int n = 0; n < MAX_DROP_STEPS; ++n) {
        place_rider(r, x, y, z, heading);
        if (!rider_touches_terrain(r, t))
            break;
        y += 0.25;
    }
}

slot_plan computer_plan(int entry) {
    const roster_entry &e = roster()[size_t(entry)];
    slot_plan p;
    p.mode = SLOT_COMPUTER;
    p.bike = true;
    p.model = bike_alias(e.bike);
    p.name = std::string("#") + e.number;
    p.roster = entry;
    p.personality = e.personality;
    return p;
}

}  // namespace

void track_state_deleter::operator()(track_state *t) const {
    delete t;
}

const std::array<roster_entry, ROSTER_SIZE> &roster() {
    static const std::array<roster_entry, ROSTER_SIZE> r = build_roster();
    return r;
}

std::array<int, ROSTER_SIZE> shuffle_roster(uint32_t seed) {
    std::array<int, ROSTER_SIZE> order{};
    for (int i = 0; i < ROSTER_SIZE; ++i)
        order[size_t(i)] = i;
    // Fisher-Yates with j uniform over 0..i, so every order is equally likely.
    std::mt19937 gen(seed);
    for (int i = ROSTER_SIZE - 1; i >= 1; --i) {
        int j = std::uniform_int_distribution<int>(0, i)(gen);
        std::swap(order[size_t(i)], order[size_t(j)]);
    }
    return order;
}

std::string bike_alias(const std::string &name) {
    static const char *const aliases[][2] = {
        {"crf250", "crf250(2008)"}, {"kx250f", "kx250f(2008)"}, {"rmz250", "rmz250(2008)"}, {"yz250f", "yz250f(2008)"}};
    for (const auto &a : aliases)
        if (name == a[0])
            return a[1];
    return name;
}

slot_plan resolve_lineup_code(int32_t code, lineup_cursor *c, const local_rider_info &me) {
    slot_plan p;
    if (code == 1 && c->local_taken)
        code = 0;
    switch (code) {
    case 0:  // the next rider of a played demo; without one the slot stays empty
        return p;
    case 1:
        c->local_taken = true;
        p.mode = SLOT_LOCAL;
        p.bike = true;
        p.model = bike_alias(me.bike);
        p.name = me.name;
        return p;
    case 2:
        return computer_plan(take_roster(c, nullptr, 0));
    case 3:
    case 4:
        return computer_plan(take_roster(
            c, [](const roster_entry &e, int cls) { return std::strstr(e.bike, cls == 3 ? "125" : "250") != nullptr; },
            code));
    case 5:
        p.mode = SLOT_REPLAYED;
        p.bike = true;
        p.model = bike_alias(me.bike);
        p.name = me.name;
        return p;
    default:
        break;
    }
    if (code >= 1000 && code - 1000 < 1000000) {
        return computer_plan(take_roster(
            c, [](const roster_entry &e, int n) { return std::strcmp(e.number, std::to_string(n).c_str()) == 0; },
            code - 1000));
    }
    p.mode = SLOT_REPLAYED;
    p.bike = true;
    p.model = "rm125";
    return p;
}

slot_plan demo_rider_plan(const demo_rider_info &d)
{
    slot_plan p;
    p.mode = SLOT_REPLAYED;
    p.bike = true;
    p.model = bike_alias(d.model);
    p.name = d.name;
    return p;
}

bool peek_demo(const char *name, demo_header *h)
{
    data_file_ptr f(data_open(name, "rb"));
    if (!f) {
        velk_log("%s: can't open the demo\n", name);
        return false;
    }
    uint32_t first = 0;
    return read_demo_header(f.get(), data_size(f.get()), name, h, &first) && h->version >= 5;
}

void place_on_grid(track_state *ts, int slot, int k) {
    RiderState *r = rider_slot(slot);
    if (!r || !r->built)
        return;
    double x, z, heading;
    const std::vector<starting_gate> &gates = ts->timing.gates;
    if (!gates.empty()) {
        const starting_gate &g = gates[size_t(k) % gates.size()];
        double d = (double(k / int(gates.size())) + 0.0625) * 10.0;
        x = g.x + std::sin(double(g.heading)) * d;
        z = g.z + std::cos(double(g.heading)) * d;
        heading = g.heading;
    } else if (!first_line_grid(ts->race.lines, k, &x, &z, &heading)) {
        x = ts->terrain.extent / 2.0 + 5.0 * k;
        z = ts->terrain.extent / 2.0;
        heading = 0;
    }
    drop_onto_ground(r, &ts->terrain, x, terrain_height_at(&ts->terrain, float(x), float(z)), z, heading);
}

void free_track(track_state *ts) {
    velk_log("Deallocating track\n");
    script_unload();
    free_bikes();
    ts->bike_count = 0;
    terrain_unload(&ts->terrain);
    track_objects_reset(&ts->objects, "");
    ts->timing = race_timing{};
    ts->race.timing = nullptr;
    ts->race.terrain = nullptr;
    ts->race.roost.particles.clear();
    ts->race.roost.free_list.clear();
    ts->race.roost.active.clear();
    reset_erode_queue(&ts->erosion);
    ts->folder.clear();
    ts->title.clear();
    ts->digest = {};
    velk_log("Finished deallocating track\n");
}

std::string track_digest_hex(const track_state &ts) {
    char hex[41];
    digest_to_hex(ts.digest.data(), ts.digest.size(), hex);
    return hex;
}

namespace {

// The load's first stage: the longest-delay record starts over.
void begin_load(track_state *ts) {
    velk_log("Resetting\n");
    ts->max_delay = 0;
    ts->max_delay_stage.clear();
    ts->stage_time = velk_seconds();
    ts->stage_name = "Resetting";
}

// The race clock, whose gates drop 13 to 15 s after the load, and the
// race's settings from the request.
void reset_race(track_state *ts, const load_track_request &rq, std::mt19937 &gen) {
    race_state &rs = ts->race;
    rs.clock = race_clock{};
    rs.clock.race_length = rq.race_length;
    rs.clock.extra_laps = rq.laps;
    double u = std::uniform_real_distribution<double>(0.0, 2.0)(gen);
    rs.clock.start_tic = int32_t((u + 13.0) / TIC_LENGTH);
    rs.clock.replay_delay = 0;
    rs.online = race_online{};
    rs.online.viewed_slot = &ts->viewed_slot;
    if (rq.online) {
        rs.clock.online = true;
        rs.clock.start_tic = rq.start_tic;
        rs.clock.replay_delay = rq.warmup ? 127 : 0;
        rs.online.my_slot = rq.my_slot;
        rs.online.warmup = rq.warmup;
    }
    rs.send_deform = nullptr;  // an online load hands its own
    rs.time_trial = rq.time_trial;
    ts->erosion.level = rq.erode_amount;
    rs.roost_frequency = std::clamp(rq.roost_frequency, 0, 1000);
    rs.rng.seed(uint32_t(gen()));
}

// Lighting and terrain, the track files fed into the digest first (the
// timing file with them). False when the terrain cannot be loaded.
bool load_terrain_files(track_state *ts, const std::string &base, ripemd160_ctx *digest) {
    stage(ts, "Scanning");
    for (const char *f : track_digest_files())
        digest_file(digest, base + f);
    if (velk_verbosity() > 0)
        velk_log("Loading '%s'\n", base.c_str());
    load_lighting(&ts->lighting, base.c_str());
    ++ts->full_loads;
    if (!terrain_load(&ts->terrain, base.c_str()))
        return false;
    log_texture_memory("hf");
    return true;
}

// The objects, the timing and the roost pool; the map, then every distinct
// shape the statues use, ending the digest; the cameras.
void load_track_objects(track_state *ts, const std::string &base, ripemd160_ctx *digest) {
    track_objects_reset(&ts->objects, base.c_str());
    (void)read_timing(&ts->timing, base.c_str(), &ts->objects, &ts->terrain);
    roost_pool_reset(&ts->race.roost);
    stage(ts, "Loading flaggers");
    load_flaggers(&ts->objects, &ts->terrain, int(ts->timing.checkpoints.size()));
    log_texture_memory("flagger");
    ts->script_first_statue = int(ts->objects.statues.size());
    ts->script_first_billboard = int(ts->objects.billboards.size());
    stage(ts, "Loading billboards");
    load_billboards(&ts->objects, &ts->terrain);
    log_texture_memory("billboard");
    stage(ts, "Loading statues");
    load_statues(&ts->objects, &ts->terrain);
    log_texture_memory("statue");
    stage(ts, "Loading map");
    load_map(&ts->objects);
    for (const std::string &shape : track_digest_shapes(ts->objects))
        digest_file(digest, shape);
    ripemd160_finish(digest, ts->digest.data());
    load_cameras(&ts->objects, &ts->terrain);
    if (velk_verbosity() > 0)
        velk_log("%d cameras found\n", int(ts->objects.cameras.size()));
}

// The track's files, after the previous track is freed. False, with no
// track named, when the terrain cannot be loaded.
bool load_track_files(track_state *ts, const load_track_request &rq) {
    if (!ts->folder.empty() || ts->terrain.loaded)
        free_track(ts);
    ts->force_reload = false;
    // A new texture generation: the textures this load names survive it,
    // the previous track's others are deleted at its end.
    texture_begin_track_load();
    ts->folder = rq.folder;
    ts->title = rq.title;
    std::string base = "@" + rq.folder;
    ripemd160_ctx digest;
    ripemd160_start(&digest);
    if (!load_terrain_files(ts, base, &digest)) {
        ts->folder.clear();
        ts->title.clear();
        return false;
    }
    load_track_objects(ts, base, &digest);
    return true;
}

// The race state points at the loaded track; the erode queue and the dig
// accumulators start empty.
void connect_race_state(track_state *ts) {
    race_state &rs = ts->race;
    rs.terrain = &ts->terrain;
    rs.erosion = &ts->erosion;
    rs.timing = &ts->timing;
    rs.objects = &ts->objects;
    rs.script_tic = [](void *) { script_tic(); };
    rs.script_message = [](void *, const char *text) { script_message(text); };
    rs.wheels_dug = log_dug_wheels;
    reset_erode_queue(&ts->erosion);
    for (auto &wheels : rs.dig)
        wheels = {dig_accumulator{}, dig_accumulator{}};
    rs.treads = {};
    rs.lay_treadmark = LayTreadmark;
}

// The lineup codes: a time trial is the local rider alone, its clock long
// past the start. The viewed slot is the first local rider's (with
// "--robot-rider" a computer rider rides it).
std::array<int32_t, RACE_SLOTS> choose_lineup(track_state *ts, const load_track_request &rq) {
    std::array<int32_t, RACE_SLOTS> lineup = rq.lineup;
    if (rq.time_trial) {
        lineup.fill(0);
        lineup[0] = 1;
        ts->race.clock.tic = TIME_TRIAL_START_TIC;
    }
    ts->viewed_slot = RACE_SLOTS;
    for (int k = 0; k < RACE_SLOTS; ++k)
        if (lineup[size_t(k)] == 1) {
            ts->viewed_slot = k;
            if (rq.robot && !rq.time_trial)
                lineup[size_t(k)] = 2;
            break;
        }
    return lineup;
}

// The lines of the race's skill: read from the track folder, then the
// fastest lap chains found. Without timing or a whole file there are none,
// and computer riders stop on the grid.
void read_track_lines(track_state *ts, const load_track_request &rq) {
    race_state &rs = ts->race;
    rs.learn = rq.learn;
    ts->lines_skill = std::clamp(rq.skill, 0, SKILL_COUNT - 1);
    lines_reset(&rs.lines, ts->timing);
    if (!ts->timing.valid)
        return;
    (void)load_lines(&rs.lines, ts->timing, ("@" + ts->folder).c_str(), ts->lines_skill);
    stage(ts, "Analyzing lines");
    if (rs.lines.present)
        analyze_lines(&rs.lines, ts->timing);
    stage_done("Analyzing lines");
}

// A slot's line recording and, for a computer rider, its personality
// ("tester" for all in practice) and driving state.
void reset_slot_riding(track_state *ts, int k, const slot_plan &plan, bool practice) {
    race_state &rs = ts->race;
    int personality = 0;
    if (plan.mode == SLOT_COMPUTER)
        personality = personality_by_name(practice ? "tester" : plan.personality.c_str());
    line_rider_reset(&rs.learners[size_t(k)], personality);
    autopilot_reset(&rs.pilots[size_t(k)], longest_line(rs.lines));
}

// The graphics a slot's rider wears: a computer rider's from the roster,
// the local player's from the setup (none given: the row's defaults).
graphics_choice graphics_for(const slot_plan &plan) {
    graphics_choice g;
    if (plan.described)
        return plan.look;
    if (plan.roster >= 0 && plan.roster < ROSTER_SIZE) {
        const roster_entry &e = roster()[size_t(plan.roster)];
        std::string *out[4] = {&g.body, &g.head, &g.bike, &g.wheels};
        for (size_t k = 0; k < 4; ++k)
            *out[k] = e.textures[k] ? e.textures[k] : "";
        g.number = e.number;
    } else if (plan.mode == SLOT_LOCAL) {
        g.body = setup_pending_texture("rider_texture");
        g.head = setup_pending_texture("head_texture");
        g.bike = setup_pending_texture("bike_texture");
        g.wheels = setup_pending_texture("wheel_texture");
    }
    return g;
}

// Slot k's bike from its plan, set up (the local rider's from the setup)
// and placed on the grid. False, and no bike, when the model cannot be built.
bool build_slot_bike(track_state *ts, int k, const slot_plan &plan) {
    char note[128] = "";
    int model = bike_model_for(plan.model.c_str(), note, sizeof note);
    if (note[0])
        velk_say(VELK_LINE, "%s", note);
    if (model < 0 || !build_rider(k, model))
        return false;
    RiderState *r = rider_slot(k);
    ts->slots[size_t(k)].bike = bike_models()[size_t(model)].name;
    if (track_get_services().load_model)
        BuildRiderGraphics(&ts->slots[size_t(k)].graphics, bike_models()[size_t(model)], graphics_for(plan));
    load_slot_engine_sound(k, bike_models()[size_t(model)], graphics_for(plan).bike);
    ++ts->bike_count;
    r->simulated = plan.mode != SLOT_REPLAYED;
    r->collides = plan.mode != SLOT_REPLAYED;
    // A computer rider keeps its build-time parameters: it never gets a setup.
    r->ride.computer = plan.mode == SLOT_COMPUTER;
    if (plan.mode == SLOT_LOCAL) {
        ts->local_slot = k;
        rider_setup_params p = rider_build_params(bike_models()[size_t(model)]);
        apply_setup_params(&p, bike_models()[size_t(model)], true);
        apply_rider_params(r, p);
        setup_watch_applied();
    }
    // Online, the local player in warmup stands where the first grid place is.
    const race_online &online = ts->race.online;
    const bool warming_up = online.warmup && (k == online.my_slot || plan.mode == SLOT_LOCAL);
    place_on_grid(ts, k, warming_up ? 0 : k);
    race_rider &rr = ts->race.riders[size_t(k)];
    rr.position = rr.previous_position = body_position(r, BODY_FRONT_WHEEL);
    rr.grid = rr.position;
    return true;
}

// A slot the server described rides the bike and wears the graphics its
// own program sent (a code-5 slot without a description keeps the local
// rider's bike).
void take_description(const load_track_request &rq, int k, slot_plan *plan) {
    for (const described_rider &d : rq.described) {
        if (d.slot != k)
            continue;
        if (!d.model.empty())
            plan->model = bike_alias(d.model);
        plan->name = d.name;
        plan->look = d.look;
        plan->described = true;
        return;
    }
}

// Every slot's rider from its lineup code, in slot order.
void load_bikes(track_state *ts, const load_track_request &rq, const std::array<int32_t, RACE_SLOTS> &lineup) {
    race_state &rs = ts->race;
    stage(ts, "Loading bikes");
    lineup_cursor cursor;
    cursor.order = ts->roster_order;
    ts->local_slot = RACE_SLOTS;
    for (int k = 0; k < RACE_SLOTS; ++k) {
        slot_plan plan = resolve_lineup_code(lineup[size_t(k)], &cursor, rq.me);
        if (plan.bike && plan.mode != SLOT_LOCAL)
            take_description(rq, k, &plan);
        const demo_rider_info *from_demo = nullptr;
        if (lineup[size_t(k)] == 0 && plan.mode == SLOT_REPLAYED && !plan.bike &&
            (from_demo = demo_take_rider(&rs, k)) != nullptr)
            plan = demo_rider_plan(*from_demo);
        rider_slot_entry &slot = ts->slots[size_t(k)];
        slot.number = from_demo        ? from_demo->number
                      : plan.described ? plan.look.number
                      : plan.roster >= 0 ? roster()[size_t(plan.roster)].number
                                         : "";
        slot.name = plan.name;
        slot.roster = plan.roster;
        slot.personality = plan.personality;
        slot.bike.clear();
        slot.graphics = rider_graphics{};
        slot.look = plan.bike ? graphics_for(plan) : graphics_choice{};
        rs.mode[size_t(k)] = plan.mode;
        rs.riders[size_t(k)] = race_rider{};
        rs.riders[size_t(k)].slot = k;
        reset_slot_riding(ts, k, plan, rq.practice);
        if (plan.bike && build_slot_bike(ts, k, plan))
            (void)loading_screen_tick();
    }
    stage_done("Loading bikes");
}

// Every replay history starts empty; a replayed bike waits, absent, for
// its first samples. Replayed bikes stay out of the world step: the race
// tic places them.
void clear_replay_histories(track_state *ts) {
    for (int k = 0; k < RACE_SLOTS; ++k) {
        clear_replay_history(&ts->race.history[size_t(k)]);
        RiderState *r = rider_slot(k);
        if (ts->race.mode[size_t(k)] == SLOT_REPLAYED && r->built)
            set_presence(r, 0);
    }
}

// The texture memory, then the textures no part of this load named.
void release_unused_textures() {
    velk_say(VELK_LINE, "%lu MB texture memory used", texture_bytes() >> 20);
    DeleteStaleTextures(false);
    DeleteStaleModels(false);
}

// The laps to ride; a race of fixed length has no lap target.
void set_lap_target(race_clock *clock, const load_track_request &rq) {
    if (rq.race_length > 0) {
        clock->lap_target = 1000000;
        clock->halfway_lap = 1000000;
    } else {
        clock->lap_target = rq.laps;
        clock->halfway_lap = (rq.laps + 1) / 2;
    }
}

// A time trial starts two gates before the finish line: the local bike is
// backed up there and dropped onto the ground.
void place_time_trial_start(track_state *ts, const load_track_request &rq) {
    race_state &rs = ts->race;
    rs.backup_count = TIME_TRIAL_START_GATES;
    if (!rq.time_trial || ts->local_slot >= RACE_SLOTS)
        return;
    backup_pose pose;
    race_rider &rr = rs.riders[size_t(ts->local_slot)];
    rs.backup_count = TIME_TRIAL_BACKUP;
    if (time_trial_backup(ts->timing, &rr, TIME_TRIAL_START_GATES, &ts->terrain, &pose)) {
        RiderState *r = rider_slot(ts->local_slot);
        drop_onto_ground(r, &ts->terrain, pose.position[0], pose.position[1], pose.position[2], pose.heading);
        rr.position = rr.previous_position = body_position(r, BODY_FRONT_WHEEL);
    }
}

// With no bike in the viewed slot, view the leader (the first bike).
void view_leader_without_bike(track_state *ts) {
    if (ts->viewed_slot < RACE_SLOTS && rider_slot(ts->viewed_slot)->built)
        return;
    ts->viewed_slot = RACE_SLOTS;
    for (int k = 0; k < RACE_SLOTS; ++k)
        if (rider_slot(k)->built) {
            ts->viewed_slot = k;
            break;
        }
}

// The demo named by the load, opened before the riders are made: its
// riders take the code-0 slots, and a demo played on its own clock brings
// its race's start and length.
const char *slot_rider_name(const void *ctx, int slot)
{
    const auto *ts = static_cast<const track_state *>(ctx);
    return slot >= 0 && slot < RACE_SLOTS ? ts->slots[size_t(slot)].name.c_str() : "";
}

// Stage "Loading track script": the folder's "frills.js", else its
// "nofrills.js"; the script reads this load's race and objects.
void load_track_script(track_state *ts, const load_track_request &rq)
{
    stage(ts, "Loading track script");
    script_world w;
    size_t slash = ts->folder.find_last_of('/');
    w.track = slash == std::string::npos ? ts->folder : ts->folder.substr(slash + 1);
    w.race = &ts->race;
    w.terrain = &ts->terrain;
    w.objects = &ts->objects;
    w.first_statue = ts->script_first_statue;
    w.first_billboard = ts->script_first_billboard;
    w.rider_name = slot_rider_name;
    w.ctx = ts;
    // Online the script's player slot is the server's, none in warmup.
    w.online = rq.online;
    w.my_slot = rq.online && !rq.warmup && rq.my_slot >= 0 && rq.my_slot < SCRIPT_SLOTS ? rq.my_slot : SCRIPT_SLOTS;
    const char *file = data_exists((ts->folder + "/frills.js").c_str()) ? "/frills.js" : "/nofrills.js";
    script_load(("@" + ts->folder + file).c_str(), w);
    stage_done("Loading track script");
    velk_say(VELK_LINE, "%d MB texture memory used\n", int(texture_memory_used() >> 20));
}

void open_played_demo(track_state *ts, const load_track_request &rq)
{
    race_state &rs = ts->race;
    rs.demo.accurate_skip = rq.accurate_skip;
    if (rq.demo.empty() || !demo_open_playback(&rs, rq.demo.c_str(), rq.ghost) || rq.ghost)
        return;
    const demo_header &h = rs.demo.play.header;
    rs.clock.start_tic = h.start_tic;
    rs.clock.race_length = h.race_length;
    rs.clock.extra_laps = h.extra_laps;
}

// The header entries of the slots' riders for a recording.
void start_recording(track_state *ts, const load_track_request &rq)
{
    if (!rq.record)
        return;
    static std::array<demo_rider_info, RACE_SLOTS> riders;
    for (int k = 0; k < RACE_SLOTS; ++k) {
        demo_rider_info &d = riders[size_t(k)];
        const rider_slot_entry &s = ts->slots[size_t(k)];
        d = demo_rider_info{};
        d.model = s.bike;
        d.number = s.number;
        d.name = s.name;
        d.body = s.look.body;
        d.head = s.look.head;
        d.bike = s.look.bike;
        d.wheel = s.look.wheels;
    }
    demo_record_request req;
    req.track = ts->folder;
    req.riders = &riders;
    req.backups = rq.demo_backups;
    (void)demo_start_recording(&ts->race, req);
}

}  // namespace

void time_trial_back_up(track_state *ts)
{
    race_state &rs = ts->race;
    if (!rs.time_trial || ts->local_slot >= RACE_SLOTS || !rider_slot(ts->local_slot)->built)
        return;
    race_rider &rr = rs.riders[size_t(ts->local_slot)];
    backup_pose pose;
    if (!time_trial_backup(ts->timing, &rr, rs.backup_count, &ts->terrain, &pose))
        return;
    RiderState *r = rider_slot(ts->local_slot);
    drop_onto_ground(r, &ts->terrain, pose.position[0], pose.position[1], pose.position[2], pose.heading);
    rr.position = rr.previous_position = body_position(r, BODY_FRONT_WHEEL);
    // Backed up before the finish line: no lap is under way.
    rs.results.rider_laps = completed_laps(ts->timing, rr);
    rs.results.current_lap = 0;
    refresh_results(&rs);
}

void remember_lines(track_state *ts) {
    race_state &rs = ts->race;
    if (ts->folder.empty())
        return;
    stage(ts, "Remembering lines");
    if (rs.learn && rs.lines.present && !save_lines(rs.lines, ("@" + ts->folder).c_str(), ts->lines_skill))
        velk_say(VELK_LINE, "Can't write the %s of %s", lines_file_name(ts->lines_skill), ts->folder.c_str());
    lines_reset(&rs.lines, race_timing{});
    demo_close_playback(&rs);
}

bool load_track(track_state *ts, const load_track_request &rq) {
    begin_load(ts);
    std::mt19937 gen(rq.seed);
    ts->roster_order = shuffle_roster(uint32_t(gen()));
    remember_lines(ts);
    demo_close_playback(&ts->race);
    demo_finish_recording(&ts->race);
    script_unload();
    stage(ts, "Cleaning up");
    free_bikes();
    ts->bike_count = 0;
    reset_race(ts, rq, gen);
    bool keep = !ts->folder.empty() && ts->folder == rq.folder && !ts->force_reload;
    if (!keep && !load_track_files(ts, rq))
        return false;
    connect_race_state(ts);
    std::array<int32_t, RACE_SLOTS> lineup = choose_lineup(ts, rq);
    read_track_lines(ts, rq);
    open_played_demo(ts, rq);
    load_bikes(ts, rq, lineup);
    clear_replay_histories(ts);
    start_recording(ts, rq);
    roost_pool_reset(&ts->race.roost);
    load_track_script(ts, rq);
    release_unused_textures();
    set_lap_target(&ts->race.clock, rq);
    raise_starting_gates(&ts->timing, &ts->objects);
    place_time_trial_start(ts, rq);
    velk_log("Max loading delay was %f (%s)\n", ts->max_delay, ts->max_delay_stage.c_str());
    demo_record_step(&ts->race, true);
    demo_playback_step(&ts->race);
    view_leader_without_bike(ts);
    return true;
}
