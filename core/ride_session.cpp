// The ride inside the frame loop: the loop's hooks for the loaded track, the
// local rider's inputs (the bindings, or a controls file for scripted and
// batch runs), the race tic and the telemetry stream.

#include "core/core_local.h"
#include "core/lifecycle_local.h"
#include "files/files.h"
#include "sim/sim.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Converts feet per second to miles per hour, so 88 ft/s becomes about 60 mph.
constexpr double MPH_PER_FT_S = 0.6818182;

// ctx in each hook below is the ride_session that attach_ride_session stores in L->hooks.ctx.
bool hook_track_loaded(void *ctx) {
    return !static_cast<ride_session *>(ctx)->track->folder.empty();
}

bool hook_viewed_has_bike(void *ctx) {
    const track_state *ts = static_cast<ride_session *>(ctx)->track;
    const RiderState *r = rider_slot(ts->viewed_slot);
    return r && r->built;
}

bool hook_viewed_local(void *ctx) {
    const track_state *ts = static_cast<ride_session *>(ctx)->track;
    // The bounds check comes first because viewed_slot may be at or past RACE_SLOTS, where mode
    // has no entry.
    return ts->viewed_slot < RACE_SLOTS && ts->race.mode[size_t(ts->viewed_slot)] == SLOT_LOCAL;
}

void hook_race_tic(void *ctx) {
    ride_session_tic(static_cast<ride_session *>(ctx));
}

void hook_rider_inputs(void *ctx, const rider_input &in)
{
    ride_session_inputs(static_cast<ride_session *>(ctx), in);
}

bool hook_race_finished(void *ctx) {
    return ride_session_race_finished(static_cast<ride_session *>(ctx));
}

void hook_restart_race(void *ctx) {
    ride_session_restart(static_cast<ride_session *>(ctx));
}

void hook_demo_seek(void *ctx, int direction)
{
    (void)demo_seek(&static_cast<ride_session *>(ctx)->track->race, direction);
}

void hook_step_viewed(void *ctx, int direction) {
    ride_session_step_viewed(static_cast<ride_session *>(ctx), direction);
}

bool hook_results_final(void *ctx)
{
    return ride_session_results_final(static_cast<ride_session *>(ctx));
}

// The running order of the slots that hold a bike.
std::vector<order_entry> riders_in_order(const track_state &ts) {
    // Slots with no rider or an unbuilt bike are removed, and the survivors keep their
    // running-order positions.
    std::vector<order_entry> order = running_order(ts.race.riders);
    std::erase_if(order, [](const order_entry &e) {
        const RiderState *r = rider_slot(e.slot);
        return !r || !r->built;
    });
    return order;
}

// Uses the first local slot in slot order that has a built bike. out is left untouched when the
// function returns false.
bool hook_local_position(void *ctx, float out[3]) {
    const track_state *ts = static_cast<ride_session *>(ctx)->track;
    for (int k = 0; k < RACE_SLOTS; ++k) {
        const RiderState *r = rider_slot(k);
        if (ts->race.mode[size_t(k)] == SLOT_LOCAL && r && r->built) {
            std::array<float, 3> p = body_position(r, BODY_FRAME);
            out[0] = p[0];
            out[1] = p[1];
            out[2] = p[2];
            return true;
        }
    }
    return false;
}

// Reads one number; false at the end of the text or for a bad or non-finite one.
bool next_number(const char **p, double *out) {
    // strtod skips leading blanks. end equal to *p means nothing was parsed. "inf" and "nan" parse
    // but are rejected by the finiteness check.
    char *end = nullptr;
    double d = std::strtod(*p, &end);
    if (end == *p || !std::isfinite(d))
        return false;
    *p = end;
    *out = d;
    return true;
}

}  // namespace

// Each line holds a time in seconds followed by one number for every rider_input_fields entry, for
// example "1.5 0 1 0 ...". Any bad line fails the whole file and leaves *out untouched.
bool read_controls_file(const char *path, std::vector<controls_line> *out) {
    data_file *f = data_open(path, "r");
    if (!f)
        return false;
    std::vector<controls_line> lines;
    char buf[1024];
    bool ok = true;
    // ok stops the loop at the first bad line.
    while (ok && data_get_line(f, buf, sizeof buf)) {
        const char *p = buf;
        while (*p == ' ' || *p == '\t')
            ++p;
        // Blank, comment and CRLF-only lines are skipped, and they do not take part in the
        // time-order check.
        if (*p == '\0' || *p == '#' || *p == '\r')
            continue;
        controls_line line;
        // Times must be non-negative and non-decreasing, so controls_at can stop at the first
        // later line.
        ok = next_number(&p, &line.time) && line.time >= 0 && (lines.empty() || line.time >= lines.back().time);
        for (const rider_input_field &field : rider_input_fields) {
            double v = 0;
            ok = ok && next_number(&p, &v);
            // field.member is a pointer to a rider_input member. A value read after a failure is
            // never kept because the line is dropped.
            line.inputs.*field.member = float(v);
        }
        while (ok && (*p == ' ' || *p == '\t' || *p == '\r'))
            ++p;
        // Anything but blanks after the last number rejects the line.
        ok = ok && *p == '\0';
        if (ok)
            lines.push_back(line);
    }
    data_close(f);
    if (!ok)
        return false;
    *out = std::move(lines);
    return true;
}

// Returns the inputs of the last line timed at or before t, or a default rider_input before the
// first line. With lines at 0 and 2, t = 1.5 gives the line at 0.
rider_input controls_at(const std::vector<controls_line> &lines, double t)
{
    rider_input in;
    for (const controls_line &l : lines) {
        if (l.time > t)
            break;
        in = l.inputs;
    }
    return in;
}

void write_telemetry_header(std::FILE *f) {
    // The column order must match the fprintf in write_telemetry_line.
    std::fputs("tic,time,x,y,z,vx,vy,vz,speed_mph,rpm,gear,clutch,throttle,steer,front_brake,rear_brake,"
               "lean,fork_travel,shock_travel,front_depth,rear_depth,crashed,gates,laps,heading\n",
               f);
}

void write_telemetry_line(std::FILE *f, const track_state &ts, int slot) {
    const RiderState *r = rider_slot(slot);
    int32_t tic = ts.race.clock.tic;
    if (!r || !r->built) {
        // A slot with no built bike still writes all 25 columns, so every row has the same shape.
        std::fprintf(f, "%d,%.6f,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\n", tic, tic * TIC_LENGTH);
        return;
    }
    std::array<float, 3> p = body_position(r, BODY_FRAME);
    std::array<float, 3> v = body_velocity(r, BODY_FRAME);
    // Speed is the length of the frame body's velocity in ft/s, printed in mph.
    double speed = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
    const race_rider &rr = ts.race.riders[size_t(slot)];
    const rider_controls &c = r->controls;
    std::fprintf(f, "%d,%.6f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.3f,%.1f,%d,%.3f,%.3f,%.3f,%.3f,%.3f,%.4f,%.4f,%.4f,%.4f,%.4f,%d,%d,%d,%.4f\n",
                 tic, tic * TIC_LENGTH, p[0], p[1], p[2], v[0], v[1], v[2], speed * MPH_PER_FT_S, engine_rpm(r),
                 r->gear + 1, c.clutch, c.throttle, c.steer, c.front_brake, c.rear_brake,
                 lean_angle(r->body[BODY_FRAME].get()), r->suspension.fork_travel, r->suspension.shock_travel,
                 r->wheel[0].depth, r->wheel[1].depth, r->down ? 1 : 0, rr.progress,
                 ts.timing.valid ? completed_laps(ts.timing, rr) : 0,
                 heading_angle(r->body[BODY_FRAME].get()));
}

void attach_ride_session(frame_loop *L, ride_session *s) {
    // Links the loop and the session both ways. The terrain and erosion pointers point into
    // s->track, so s->track must be set first and must outlive the loop's use of them.
    s->loop = L;
    L->hooks.ctx = s;
    L->hooks.track_loaded = hook_track_loaded;
    L->hooks.viewed_slot_has_bike = hook_viewed_has_bike;
    L->hooks.viewed_slot_local = hook_viewed_local;
    L->hooks.race_tic = hook_race_tic;
    L->hooks.local_position = hook_local_position;
    L->hooks.rider_inputs = hook_rider_inputs;
    L->hooks.race_finished = hook_race_finished;
    L->hooks.restart_race = hook_restart_race;
    L->hooks.step_viewed_rider = hook_step_viewed;
    L->hooks.results_final = hook_results_final;
    L->hooks.demo_seek = hook_demo_seek;
    L->terrain = &s->track->terrain;
    L->erosion = &s->track->erosion;
}

// Time trial, with backing up set to abort the attempt: each rise of the
// back-up input (after a release) puts the bike one gate further back
// before the finish line, from 2 gates; the throttle resets that to 2.
void time_trial_abort_step(ride_session *s, const rider_input &in)
{
    // Does nothing outside a time trial or when the abort setting is off.
    track_state *ts = s->track;
    if (!ts->race.time_trial || config().time_trial_abort.selected == 0)
        return;
    // Edge detection: holding back-up counts once, and it counts again only after the input drops
    // below 0.5.
    if (in.back_up < 0.5f) {
        s->back_up_released = true;
    } else if (s->back_up_released) {
        s->back_up_released = false;
        time_trial_back_up(ts);
        // Each counted rise adds one: from 2, two rises give 4.
        ++ts->race.backup_count;
    }
    // Throttle is checked after the back-up step, so pressing both in one tic leaves the count at
    // 2.
    if (in.throttle > 0.5f)
        ts->race.backup_count = 2;
}

void ride_session_inputs(ride_session *s, const rider_input &in)
{
    const track_state *ts = s->track;
    RiderState *r = rider_slot(ts->viewed_slot);
    // Only the viewed slot is driven, and only when it is a local rider with a built bike.
    if (!r || !r->built || ts->race.mode[size_t(ts->viewed_slot)] != SLOT_LOCAL)
        return;
    rider_input from_file;
    if (s->use_controls)
        from_file = controls_at(s->controls, s->tics_since_load * TIC_LENGTH);
    const rider_input &use = s->use_controls ? from_file : in;
    time_trial_abort_step(s, use);
    map_rider_inputs(r, use, setup_input_options());
}

// Farther than this from every line, a rider has left the track area.
constexpr double OFF_AREA_DISTANCE = 30.0;  // ft

// Once a second: who is off the track area once the race has started, and
// who changed places in the running order since the last look (from 5 s
// after the start, when the grid has sorted itself out).
void watch_field(ride_session *s)
{
    const track_state &ts = *s->track;
    // Off-area seconds accumulate only once the clock reaches the start tic.
    bool racing = ts.race.clock.tic >= ts.race.clock.start_tic;
    for (int k = 0; k < RACE_SLOTS && racing; ++k) {
        const RiderState *r = rider_slot(k);
        if (!r || !r->built)
            continue;
        std::array<float, 3> p = body_position(r, BODY_FRAME);
        float e = ts.terrain.extent;
        // Written as a negation so a NaN position also counts as outside the square from 0 to
        // extent on x and z.
        bool outside = !(p[0] >= 0 && p[0] <= e && p[2] >= 0 && p[2] <= e);
        if (outside ||
            (ts.race.lines.present && distance_to_lines(ts.race.lines, {p[0], p[1], p[2]}) > OFF_AREA_DISTANCE))
            ++s->off_area_seconds[size_t(k)];
    }
    std::vector<order_entry> order = riders_in_order(ts);
    // Places are one-based, and 0 marks a slot with no bike.
    std::array<int32_t, RACE_SLOTS> place{};
    for (size_t i = 0; i < order.size(); ++i)
        place[size_t(order[i].slot)] = int32_t(i + 1);
    // Before 5 s after the start, only the snapshot below is refreshed.
    if (ts.race.clock.tic >= ts.race.clock.start_tic + 5 * RACE_TICS_PER_SECOND) {
        for (int a = 0; a < RACE_SLOTS; ++a)
            for (int b = a + 1; b < RACE_SLOTS; ++b) {
                size_t i = size_t(a), j = size_t(b);
                // Each pair placed both now and at the last look counts one pass when their order
                // flipped. For example, A 2nd and B 3rd becoming A 3rd and B 2nd adds 1.
                if (place[i] && place[j] && s->place[i] && s->place[j] &&
                    (place[i] < place[j]) != (s->place[i] < s->place[j]))
                    ++s->passes;
            }
    }
    // The snapshot is taken every second, so each comparison spans one second.
    s->place = place;
}

void ride_session_tic(ride_session *s) {
    track_state *ts = s->track;
    // Only race_tic is timed, both by wall clock and by processor clock.
    double t0 = velk_seconds(), c0 = velk_cpu_seconds();
    // The first tic after a load sets the baseline for the 60-second figures.
    if (s->tics_since_load == 0) {
        s->first_tic_wall = t0;
        s->first_tic_cpu = c0;
    }
    race_tic(&ts->race);
    double took = velk_seconds() - t0, cpu = velk_cpu_seconds() - c0;
    int island = physics_largest_island();
    s->slowest_tic = std::max(s->slowest_tic, took);
    s->slowest_tic_cpu = std::max(s->slowest_tic_cpu, cpu);
    s->largest_island = std::max(s->largest_island, island);
    // Islands larger than the last bucket are all counted in that last bucket.
    size_t bucket = size_t(std::clamp(island, 0, ride_session::ISLAND_BUCKETS - 1));
    ++s->island_tics[bucket];
    s->island_seconds[bucket] += cpu;
    ++s->tics_since_load;
    // The start and the first turn on their own: the benchmark's first figures.
    if (s->tics_since_load == 60 * RACE_TICS_PER_SECOND) {
        double wall = velk_seconds() - s->first_tic_wall, used = velk_cpu_seconds() - s->first_tic_cpu;
        // 60 game seconds taking 30 wall seconds prints 2.00 x real time. This is logged once, at
        // exactly 60 s.
        velk_log("First 60 game seconds in %.3f wall seconds (%.2f x real time), %.3f processor seconds (%.2f game "
                 "seconds per processor second), slowest tic %.3f ms (%.3f ms of processor time), largest contact "
                 "island %d riders\n",
                 wall, wall > 0 ? 60.0 / wall : 0.0, used, used > 0 ? 60.0 / used : 0.0, s->slowest_tic * 1000.0,
                 s->slowest_tic_cpu * 1000.0, s->largest_island);
    }
    // watch_field runs on every whole game second since the load.
    if (s->tics_since_load % RACE_TICS_PER_SECOND == 0)
        watch_field(s);
    if (s->telemetry)
        write_telemetry_line(s->telemetry, *ts, ts->viewed_slot);
    hud_record_suspension(*ts);
    // A headless run of a demo ends with the demo.
    const demo_playback &play = ts->race.demo.play;
    // A headless demo run quits only after the clock passes the demo's last tic, and never for a
    // ghost demo.
    if (s->loop && s->loop->headless && play.file && play.ended && !play.ghost && ts->race.clock.tic > play.last_tic)
        s->loop->quit = true;
}

void ride_session_seed(ride_session *s, bool fixed, uint32_t seed) {
    s->fixed_seed = fixed;
    s->seeds.seed(seed);
}

bool ride_session_load(ride_session *s, load_track_request rq) {
    // A fixed seed draws the next value from the seeded generator, so successive loads repeat
    // across runs. Otherwise the seed mixes the clock and the current time.
    rq.seed = s->fixed_seed ? uint32_t(s->seeds()) : uint32_t(velk_seconds() * 1000.0) ^ uint32_t(std::time(nullptr));
    s->request = rq;
    // The event in progress on the old track is recorded before the load replaces it.
    if (s->series)
        series_record_in_progress(s->series, s->track);
    bool ok = load_track(s->track, rq);
    // Runs even when the load failed, so the series entering indices are cleared.
    results_after_load(s);
    s->tics_since_load = 0;
    s->off_area_seconds.fill(0);
    s->place.fill(0);
    s->passes = 0;
    // Only a successful load becomes the remembered track.
    if (ok)
        config().track = input_intern(rq.folder.c_str());
    setup_watch_snapshot();
    tune_process_memory();
    return ok;
}

bool ride_session_race_finished(const ride_session *s) {
    const track_state &ts = *s->track;
    // With no valid timing or no lap target, the race never counts as finished.
    if (!ts.timing.valid || ts.race.clock.lap_target <= 0)
        return false;
    std::vector<order_entry> order = riders_in_order(ts);
    // The race is finished once the leader of the running order has completed the lap target.
    return !order.empty() &&
           completed_laps(ts.timing, ts.race.riders[size_t(order.front().slot)]) >= ts.race.clock.lap_target;
}

void ride_session_restart(ride_session *s) {
    load_track_request rq = s->request;
    // Rotates the lineup right by one, moving the last entry to the front: [a,b,c] becomes
    // [c,a,b].
    std::rotate(rq.lineup.rbegin(), rq.lineup.rbegin() + 1, rq.lineup.rend());
    const config_settings &c = config();
    // A restart takes the race length and laps from the settings, not from the previous request.
    // Minutes become tics through TIC_LENGTH.
    rq.race_length = int32_t(60.0 * c.minutes.value / TIC_LENGTH);
    rq.laps = int32_t(c.laps.value);
    (void)ride_session_load(s, rq);
}

void ride_session_step_viewed(ride_session *s, int direction) {
    track_state *ts = s->track;
    std::vector<order_entry> order = riders_in_order(*ts);
    if (order.empty())
        return;
    int at = -1;
    for (size_t i = 0; i < order.size(); ++i)
        if (order[i].slot == ts->viewed_slot)
            at = int(i);
    // A viewed slot not in the order jumps to the leader. Otherwise stepping stops at either end
    // rather than wrapping around.
    int next = at < 0 ? 0 : std::clamp(at + direction, 0, int(order.size()) - 1);
    ts->viewed_slot = order[size_t(next)].slot;
}

void log_ride_summary(const ride_session *s) {
    const track_state *ts = s->track;
    if (!ts || ts->folder.empty())
        return;
    velk_log("Slowest tic %.3f ms, largest contact island %d riders; the slowest by processor time %.3f ms\n",
             s->slowest_tic * 1000.0, s->largest_island, s->slowest_tic_cpu * 1000.0);
    double all = 0;
    for (double t : s->island_seconds)
        all += t;
    // Bucket 0 is not listed, but its time still counts in the total that the percentages divide
    // by.
    for (int n = 1; n < ride_session::ISLAND_BUCKETS; ++n) {
        int64_t tics = s->island_tics[size_t(n)];
        if (tics == 0)
            continue;
        double t = s->island_seconds[size_t(n)];
        velk_log("Tics with a largest contact island of %d%s riders: %lld, %.3f ms of processor time a tic, %.1f%% of it\n", n,
                 n == ride_session::ISLAND_BUCKETS - 1 ? " or more" : "", static_cast<long long>(tics),
                 t * 1000.0 / double(tics), all > 0 ? 100.0 * t / all : 0.0);
    }
    velk_log("Running order: %d passes after the start\n", int(s->passes));
    // Formats as m:ss.sss, so 83.5 gives "1:23.500". Zero means no time and prints "-".
    auto lap_text = [](double t, char *out, size_t n) {
        if (t > 0)
            std::snprintf(out, n, "%d:%06.3f", int(t / 60), std::fmod(t, 60.0));
        else
            std::snprintf(out, n, "-");
    };
    for (const order_entry &e : riders_in_order(*ts)) {
        const race_rider &rr = ts->race.riders[size_t(e.slot)];
        const RiderState *r = rider_slot(e.slot);
        int32_t laps = ts->timing.valid ? completed_laps(ts->timing, rr) : 0;
        double best = 0, slowest = 0;
        // Best ignores lap times that are not positive. Slowest is the plain maximum.
        for (int32_t lap = 1; lap <= laps; ++lap) {
            double t = lap_time(ts->timing, rr, lap, ts->race.clock.start_tic);
            if (t > 0 && (best == 0 || t < best))
                best = t;
            slowest = std::max(slowest, t);
        }
        char best_text[32], slowest_text[32];
        lap_text(best, best_text, sizeof best_text);
        lap_text(slowest, slowest_text, sizeof slowest_text);
        velk_log("Rider slot %d %s: %d laps, best lap %s, %d crashes, %d gates, slowest lap %s, %d s off the track "
                 "area\n",
                 e.slot, ts->slots[size_t(e.slot)].name.c_str(), int(laps), best_text, int(r->crashes),
                 int(rr.progress), slowest_text, int(s->off_area_seconds[size_t(e.slot)]));
    }
}
