// What the menus and the console do to the running program: races, time
// trials, demos and series events started from the menus, the setup applied
// to the local bike, and the console's view of the loop and the track.

#include "audio/audio.h"
#include "core/core_local.h"
#include "core/lifecycle_local.h"
#include "core/views_local.h"
#include "hash/hash.h"
#include "race/race.h"
#include "render/render.h"
#include "sim/sim.h"
#include "ui/ui.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

// Links the menu and console hooks to the running program through one static ui_session that holds
// the program state and the ride session, and whose address every hook gets back as its context.
// Menu actions begin from base_request, add the fields of their mode (race, time trial, demo or
// series event) and hand the request to ride_session_load. Console hooks reach the loop, the views
// and the loaded track through loaded(), which treats a track with an empty folder as no track.
// Texture choice lists are built once per file name prefix and cached for the run, and
// build_graphics_lists keeps the data file names from its first call for later rebuilds.
struct ui_session {
    program_state *program = nullptr;
    ride_session *ride = nullptr;
};

// The context is always &session from ui_session_start, so this cast only undoes the one made
// there.
ui_session *session_of(void *ctx)
{
    return static_cast<ui_session *>(ctx);
}

// What every load from the menus shares: the player, erosion, roost,
// learning and demo settings of the run.
load_track_request base_request(const program_state &p)
{
    const startup_switches &sw = p.sw;
    load_track_request rq;
    rq.me.name = setup_item("name")->text.text;
    rq.me.bike = choice_setting_name(&setup_item("bike")->choice);
    rq.erode_amount = sw.erode_amount;
    rq.roost_frequency = sw.roost_frequency;
    rq.learn = sw.learn;
    rq.practice = sw.practice;
    rq.demo_backups = config().demo_backups;
    rq.accurate_skip = sw.accurate_skip;
    rq.skill = config().skill.selected;
    return rq;
}

void load(ui_session *s, const load_track_request &rq)
{
    // A failed load is only reported on the console; callers carry on as if it had been requested.
    if (!ride_session_load(s->ride, rq))
        velk_say(VELK_LINE, "Can't load track \"%s\"", rq.folder.c_str());
}

void start_race(void *ctx, int track, bool time_trial)
{
    ui_session *s = session_of(ctx);
    const program_state &p = *s->program;
    if (track < 0 || size_t(track) >= p.tracks.size())
        return;  // no track: nothing loads
    load_track_request rq = base_request(p);
    rq.folder = p.tracks[size_t(track)].folder;
    rq.title = p.tracks[size_t(track)].description;
    rq.time_trial = time_trial;
    // Zeroing first means slots past the configured gates, and every slot in a time trial, hold 0.
    rq.lineup.fill(0);
    if (time_trial) {
        // A time trial ignores the configured lineup, laps, length and recording.
        rq.laps = 1000;
        load(s, rq);
        return;
    }
    config_settings &c = config();
    // Bounded by both GATE_SLOTS and the lineup's size, so neither array is overrun whichever is
    // smaller.
    for (int i = 0; i < GATE_SLOTS && size_t(i) < rq.lineup.size(); ++i)
        rq.lineup[size_t(i)] = c.slots[i].selected;
    // Recording is on only when the record choice's index is 1.
    rq.record = c.record.selected == 1;
    rq.laps = int32_t(c.laps.value);
    // Minutes become tics: 5 minutes is 300 seconds divided by TIC_LENGTH, rounded to the nearest
    // tic.
    rq.race_length = int32_t(std::lround(c.minutes.value * 60.0 / TIC_LENGTH));
    load(s, rq);
    // "--rotate-lineup": each code moves that many slots on, and the
    // configured gates take the rotated lineup.
    int n = int(rq.lineup.size());
    // Brings a negative or large switch value into 0..n-1: with n = 4 and rotate_lineup -1, -1 % 4
    // is -1, plus 4 is 3, and 3 % 4 is 3.
    int by = ((p.sw.rotate_lineup % n) + n) % n;
    if (by == 0)
        return;
    // Rotates right by `by`: {a,b,c,d} with by 1 becomes {d,a,b,c}. This runs after the load, so
    // the rotated codes only take effect on the configured gates for the next race.
    std::rotate(rq.lineup.begin(), rq.lineup.end() - by, rq.lineup.end());
    for (int i = 0; i < GATE_SLOTS && i < n; ++i)
        c.slots[i].selected = std::clamp(int(rq.lineup[size_t(i)]), 0, c.slots[i].count - 1);
}

void play_demo(void *ctx, int demo, bool race_against)
{
    ui_session *s = session_of(ctx);
    const program_state &p = *s->program;
    if (demo < 0 || size_t(demo) >= p.demos.size())
        return;
    load_track_request rq = base_request(p);
    rq.demo = p.demos[size_t(demo)].file;
    rq.laps = 1000;
    rq.lineup.fill(0);
    if (race_against) {
        // Racing against a demo puts code 1 in the first slot and leaves the others at 0.
        rq.lineup[0] = 1;
        rq.record = config().record.selected == 1;
    }
    load(s, rq);
}

void start_series_event(void *ctx, int series, bool record)
{
    ui_session *s = session_of(ctx);
    program_state &p = *s->program;
    if (!p.series || series < 0 || size_t(series) >= p.series->list.size())
        return;
    // Recording is refused while the stored current series index is this one.
    if (record && p.series->series == series) {
        velk_say(VELK_LINE, "An event of this series is in progress");
        return;
    }
    load_track_request rq = base_request(p);
    // series_next_event fills rq with the next event's track; false means no event is left without
    // results.
    if (!series_next_event(p.series, series, p.tracks, record, &rq)) {
        velk_say(VELK_LINE, "Every event of series \"%s\" has results", p.series->list[size_t(series)].name.c_str());
        return;
    }
    load(s, rq);
}

void series_reset(void *ctx, int series)
{
    program_state &p = *session_of(ctx)->program;
    if (!p.series || series < 0 || size_t(series) >= p.series->list.size())
        return;
    points_series &ps = p.series->list[size_t(series)];
    // Clearing the results count and recomputing points empties the standings before they are
    // written back.
    ps.with_results = 0;
    series_points(&ps);
    if (!write_standings(ps))
        velk_say(VELK_LINE, "Can't write the standings of \"%s\"", ps.name.c_str());
}

void series_standings(void *ctx, int series, std::string *text)
{
    const program_state &p = *session_of(ctx)->program;
    // Out of range or with no series, text is left as it was.
    if (p.series && series >= 0 && size_t(series) < p.series->list.size())
        *text = standings_text(p.series->list[size_t(series)]);
}

track_state *loaded(void *ctx)
{
    track_state *ts = session_of(ctx)->program->track.get();
    // A track state with an empty folder counts as nothing loaded.
    return ts && !ts->folder.empty() ? ts : nullptr;
}

bool local_rider_active(void *ctx)
{
    track_state *ts = loaded(ctx);
    return ts && ts->local_slot < RACE_SLOTS && ts->viewed_slot == ts->local_slot;
}

// A setup changed in the menus reaches the local bike unless it is moving.
void setup_changed(void *ctx)
{
    track_state *ts = loaded(ctx);
    // The same test as local_rider_active: a setup only goes to the local rider while that rider
    // is the one viewed.
    if (!ts || ts->local_slot >= RACE_SLOTS || ts->viewed_slot != ts->local_slot)
        return;
    RiderState *r = rider_slot(ts->local_slot);
    if (!r)
        return;
    std::array<float, 3> v = body_velocity(r, BODY_FRAME);
    // Speed is the length of the frame body's velocity, computed in double.
    double speed = std::sqrt(double(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
    // request_apply_setup decides from speed and game clock whether the setup may go on now and
    // whether a refusal is announced.
    switch (request_apply_setup(speed, session_of(ctx)->program->loop.game_clock)) {
    case setup_request::apply:
        apply_setup(r, true);
        setup_watch_applied();
        break;
    case setup_request::refused_with_message:
        velk_say(VELK_LINE, "%s", SETUP_REFUSED_MESSAGE);
        break;
    case setup_request::refused:
        break;
    }
}

void set_video_mode(void *ctx, int mode)
{
    program_state &p = *session_of(ctx)->program;
    if (!p.window || mode < 0 || size_t(mode) >= p.display_modes.size())
        return;
    const display_mode_entry &m = p.display_modes[size_t(mode)];
    // Index 1 uses the configured resolution and passes false; every other entry uses its own size
    // and passes true.
    if (mode == 1)
        velk_set_mode(p.window, config().xres, config().yres, false);
    else
        velk_set_mode(p.window, m.width, m.height, true);
}

bool track_info(void *ctx, ui_track_info *out)
{
    track_state *ts = loaded(ctx);
    if (!ts)
        return false;
    out->folder = ts->folder;
    // With no '/', rfind gives npos and npos + 1 wraps to 0, so the whole folder is the name;
    // "tracks/hill" gives "hill".
    out->name = ts->folder.substr(ts->folder.rfind('/') + 1);
    out->title = ts->title;
    out->first_lap = ts->timing.first_lap;
    out->normal_lap = ts->timing.normal_lap;
    out->gate_count = int(ts->timing.gates.size());
    // out->digest must have room for every byte of the track digest.
    std::copy(ts->digest.begin(), ts->digest.end(), out->digest);
    return true;
}

std::span<uint32_t> frame_histogram(void *ctx)
{
    // A view over the loop's live histogram, not a copy.
    return session_of(ctx)->program->loop.histogram;
}

std::vector<float> *frame_times(void *ctx)
{
    return &session_of(ctx)->program->loop.history;
}

void force_reload(void *ctx)
{
    // Uses the track pointer directly, so the flag is set even when the folder is empty.
    if (track_state *ts = session_of(ctx)->program->track.get())
        ts->force_reload = true;
}

const char *name_demo(void *ctx, const char *name)
{
    // Static so the returned pointer stays good until the next call.
    static std::string said;
    track_state *ts = loaded(ctx);
    if (!ts)
        return "Not currently recording a demo";
    said = demo_set_name(&ts->race, name);
    return said.c_str();
}

int32_t race_tic(void *ctx)
{
    track_state *ts = loaded(ctx);
    return ts ? ts->race.clock.tic : 0;
}

void set_stutter(void *ctx, double seconds)
{
    session_of(ctx)->program->loop.stutter_threshold = seconds;
}

// The free camera of the trackside view, for "addkey" and "camangle".
operated_camera *free_camera(void *ctx)
{
    // Null when the loop has no views context or no track is loaded.
    auto *v = static_cast<views_state *>(session_of(ctx)->program->loop.hooks.view_ctx);
    return v && loaded(ctx) ? &v->free_camera : nullptr;
}

bool get_camera(void *ctx, ui_camera *out)
{
    const operated_camera *c = free_camera(ctx);
    if (!c)
        return false;
    out->pos[0] = float(c->position.x);
    out->pos[1] = float(c->position.y);
    out->pos[2] = float(c->position.z);
    out->yaw = float(c->yaw);
    out->pitch = float(c->pitch);
    out->fov = float(config().fov.value);
    return true;
}

void aim_camera(void *ctx, float yaw, float pitch)
{
    if (operated_camera *c = free_camera(ctx)) {
        c->yaw = double(yaw);
        c->pitch = double(pitch);
        // Zeroing the rates keeps the camera from turning on after being aimed.
        c->yaw_rate = c->pitch_rate = 0;
    }
}

bool set_viewed_pipe(void *ctx, double a, double b, double c, int first, int last)
{
    track_state *ts = loaded(ctx);
    // The pipe is set only for a viewed slot inside the race slots; otherwise false without
    // calling the engine voice.
    return ts && ts->viewed_slot < RACE_SLOTS && engine_voice_set_pipe(ts->viewed_slot, a, b, c, first, last);
}

bool terrain_volume(void *ctx, double *out)
{
    track_state *ts = loaded(ctx);
    if (!ts || !ts->terrain.loaded)
        return false;
    double sum = 0;
    // The plain sum of every height sample, with no cell area applied.
    for (float h : ts->terrain.heights)
        sum += double(h);
    *out = sum;
    return true;
}

// One graphics list: its prefix and the texture names ("default" first).
// Lists are made once per prefix and kept for the run, so the names a menu
// holds stay good when the bike, and with it the bike graphics list, changes.
struct graphics_list {
    std::string prefix;
    std::vector<std::string> names;
    // Pointers into names; names must not grow once these are taken, or they may dangle.
    std::vector<const char *> entries;
};

bool starts_with_ci(std::string_view s, std::string_view prefix)
{
    // Each char goes through unsigned char before tolower, which needs values an unsigned char can
    // hold.
    return s.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), s.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

bool ends_with_ci(std::string_view s, std::string_view suffix)
{
    // Compares the tail of s: "A_NORM.PNG" ends with "_norm.png".
    return s.size() >= suffix.size() && starts_with_ci(s.substr(s.size() - suffix.size()), suffix);
}

const graphics_list &graphics_choices(const char *const *data_names, const std::string &prefix)
{
    // Each list is heap owned, so the references and entry pointers handed out stay put when this
    // vector grows.
    static std::vector<std::unique_ptr<graphics_list>> made;
    for (const std::unique_ptr<graphics_list> &l : made)
        if (l->prefix == prefix)
            return *l;
    auto l = std::make_unique<graphics_list>();
    l->prefix = prefix;
    l->names.push_back("default");
    // data_names is a null-terminated array; a null array gives a list holding only "default".
    for (const char *const *n = data_names; n && *n; ++n) {
        std::string_view name(*n);
        std::string_view file =
            name.substr(name.find_last_of('/') == std::string_view::npos ? 0 : name.find_last_of('/') + 1);
        // Keeps .png files that are not normal or specular maps and whose file part starts with
        // the prefix: with prefix "cr125-", "bikes/cr125-red.png" becomes "@bikes/cr125-red.png".
        if (!ends_with_ci(name, ".png") || ends_with_ci(name, "_norm.png") || ends_with_ci(name, "_spec.png") ||
            !starts_with_ci(file, prefix))
            continue;
        std::string entry = "@";
        entry.append(name);
        l->names.push_back(std::move(entry));
    }
    // Taken only after every push_back, since growing names can move the strings and their
    // character data.
    for (const std::string &n : l->names)
        l->entries.push_back(n.c_str());
    made.push_back(std::move(l));
    return *made.back();
}

// The bike graphics prefix of the chosen bike: its row's own texture's file
// name and a dash ("@cr125.png": "cr125-").
std::string bike_graphics_prefix()
{
    // An unknown bike gives an empty prefix, which every file name starts with, so its list holds
    // every .png that passes the other tests.
    int model = bike_model_for(choice_setting_name(&setup_item("bike")->choice), nullptr, 0);
    if (model < 0)
        return "";
    std::string_view own = bike_models()[size_t(model)].files[2];
    // Cuts through the last '/' or '@', then drops the extension below: "@cr125.png" becomes
    // "cr125.png", then "cr125", then "cr125-".
    own = own.substr(own.find_last_of("/@") == std::string_view::npos ? 0 : own.find_last_of("/@") + 1);
    return std::string(own.substr(0, own.rfind('.'))) + "-";
}

}  // namespace

void build_graphics_lists(const char *const *data_names)
{
    // The first non-null list is remembered, so the menu's rebuild hook can pass null and reuse
    // it.
    static const char *const *names = nullptr;
    if (data_names)
        names = data_names;
    // The bike prefix is worked out on each call, so a rebuild after the bike changes finds or
    // makes that bike's list.
    const std::pair<const char *, std::string> lists[] = {{"rider_texture", "rider_body-"},
                                                          {"head_texture", "rider_head-"},
                                                          {"bike_texture", bike_graphics_prefix()},
                                                          {"wheel_texture", "wheels-"}};
    for (const auto &[key, prefix] : lists) {
        const graphics_list &l = graphics_choices(names, prefix);
        // The configured name is selected when the list has it, else the
        // first entry; either way the texture the next bike wears is the
        // selected one, and "default" is none.
        setup_set_texture_list(key, l.entries.data(), int(l.entries.size()));
        const choice_setting &c = setup_item(key)->choice;
        (void)setup_set_key(key, c.selected == 0 ? "" : choice_setting_name(&c));
    }
}

void ui_session_start(program_state *p, ride_session *ride)
{
    // One session for the run; a later call repoints it at the new program and ride.
    static ui_session session;
    session.program = p;
    session.ride = ride;
    ui_hooks h;
    h.ctx = &session;
    h.start_race = start_race;
    h.play_demo = play_demo;
    h.series_event = start_series_event;
    h.series_reset = series_reset;
    h.series_standings = series_standings;
    h.local_rider_active = local_rider_active;
    h.setup_changed = setup_changed;
    h.graphics_lists = [](void *) { build_graphics_lists(nullptr); };
    h.set_video_mode = set_video_mode;
    h.track_info = track_info;
    h.frame_histogram = frame_histogram;
    h.frame_times = frame_times;
    h.force_reload = force_reload;
    h.name_demo = name_demo;
    h.tic = race_tic;
    h.get_camera = get_camera;
    h.aim_camera = aim_camera;
    h.set_pipe = set_viewed_pipe;
    h.set_stutter = set_stutter;
    h.terrain_volume = terrain_volume;
    h.render_stats = [](void *ctx) {
        session_of(ctx)->program->loop.show_render_stats = true;
        krgl_stats() = render_stats{};
    };
    h.clear_log_labels = [](void *) { log_labels_clear(); };
    ui_lists lists;
    // These are c_str pointers into the program's lists, which must outlive the menus' use of
    // them.
    for (const track_entry &t : p->tracks)
        lists.tracks.push_back(t.description.c_str());
    for (const demo_entry &d : p->demos)
        lists.demos.push_back(d.display_name.c_str());
    if (p->series)
        for (const points_series &s : p->series->list)
            lists.series.push_back(s.name.c_str());
    lists.data_names = file_index_build();
    // A negative start track opens the menu on the first track.
    lists.track = std::max(0, p->start_track);
    ui_start(h, std::move(lists));
}

bool log_label_due(const std::array<float, 3> *last, const std::array<float, 3> &at, double spacing)
{
    if (!last)
        return true;  // as if the last label were 1,000,000 ft away
    const double d = std::hypot(double(at[0] - (*last)[0]), double(at[1] - (*last)[1]), double(at[2] - (*last)[2]));
    return d > spacing;
}

void log_dug_wheels(void *, int slot, const dig_debug &front, const dig_debug &rear)
{
    // Labels are logged only while bit 0 of the log flags is set.
    if (!(ui_log_flags() & 1u))
        return;
    const RiderState *r = rider_slot(slot);
    if (!r || !r->built || !r->body[BODY_FRAME])
        return;
    const body_state b = read_body_state(r->body[BODY_FRAME].get());
    const std::array<float, 3> at = {float(b.position[0]), float(b.position[1]), float(b.position[2])};
    const std::span<const log_label> labels = log_labels();
    // Only the newest label is compared, so a new label needs only to be farther than the spacing
    // from the last one.
    if (!log_label_due(labels.empty() ? nullptr : &labels.back().position, at, ui_log_spacing()))
        return;
    char text[512];
    int n = 0;
    for (const auto &[head, w] : {std::pair{"front:\n", &front}, std::pair{"rear:\n", &rear}}) {
        const int k = std::snprintf(
            text + n, sizeof text - size_t(n), "%sspeed %.2f slip %.2f\nfx %.1f fz %.1f\npfx %.1f pfz %.1f\n", head,
            double(w->speed), double(w->slip), double(w->fx), double(w->fz), double(w->pfx), double(w->pfz));
        // snprintf returns the length it wanted, not what it wrote; clamping to 511 keeps the next
        // write and the final length inside the buffer.
        n = std::clamp(n + std::max(k, 0), 0, int(sizeof text) - 1);
    }
    if (n > 0 && text[n - 1] == '\n')
        --n;  // no empty line at the bubble's foot
    log_label_add(at[0], at[1], at[2], std::string_view(text, size_t(n)));
}
