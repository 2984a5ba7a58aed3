// Results: the end of a race by laps or by time plus extra laps, cutting
// penalties turned into lost laps and time, the results order, the results
// file, the results told as message lines, and the time trial's laps.

#include "race/race_local.h"

#include "files/files.h"
#include "platform/platform.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

constexpr int32_t k_no_target = 1000000;
constexpr int32_t k_replay_grace = 10 * RACE_TICS_PER_SECOND;  // a replayed rider counts this long after its samples

bool has_bike(int slot)
{
    const RiderState *r = rider_slot(slot);
    return r && r->built;
}

// Completed laps for a progress (the record's, after lost laps).
int32_t laps_at(const race_timing &rt, int32_t progress)
{
    if (!rt.valid || rt.normal_lap <= 0 || progress < rt.first_lap)
        return 0;
    return (progress - rt.first_lap) / rt.normal_lap + 1;
}

// Tics as minutes, seconds and milliseconds (never negative).
struct clock_text {
    int minutes, seconds, millis;
};
clock_text split_tics(int64_t tics)
{
    int64_t ms = std::max<int64_t>(tics, 0) * 1000 / RACE_TICS_PER_SECOND;
    return {int(ms / 60000), int(ms / 1000 % 60), int(ms % 1000)};
}

// The earliest tic any rider reached gate k, -1 when nobody has.
int32_t earliest_at(std::span<const race_rider> riders, int32_t k)
{
    int32_t best = -1;
    for (const race_rider &r : riders) {
        int32_t t = gate_time(r, k);
        if (t >= 0 && (best < 0 || t < best))
            best = t;
    }
    return best;
}

// Whether a rider holds up the end of the race. Offline a local or computer
// rider always does; a replayed one until its samples stopped 10 s ago.
// Without the hook (nothing replays) a replayed rider never does. Online
// the local player does unless in warmup, and every other rider while its
// last state from the server is less than 1 s old.
bool rider_counts(const race_state &rs, int slot)
{
    if (rs.clock.online) {
        if (slot == rs.online.my_slot)
            return !rs.online.warmup;
        return rs.mode[size_t(slot)] != SLOT_REPLAYED || remote_state_fresh(rs, slot);
    }
    if (rs.mode[size_t(slot)] != SLOT_REPLAYED)
        return true;
    const race_results &res = rs.results;
    if (!res.newest_sample)
        return false;
    // Without samples yet it waits for them, up to 10 s after the start.
    int32_t newest = res.newest_sample(res.ctx, slot);
    int64_t since = newest >= 0 ? newest : int64_t(rs.clock.start_tic);
    return int64_t(rs.clock.tic) - since <= k_replay_grace;
}

void rebuild_order(race_state *rs)
{
    race_results &res = rs->results;
    res.order.clear();
    for (int k = 0; k < RACE_SLOTS; ++k) {
        if (!has_bike(k))
            continue;
        const race_rider &r = rs->riders[size_t(k)];
        int32_t t = r.progress > 0 ? gate_time(r, r.progress - 1) : 0;
        res.order.push_back({k, r.progress, t});
    }
    std::sort(res.order.begin(), res.order.end(), order_before);
}

// Online a race nobody counts in (a rider in warmup whose others' states
// have not come yet, or have stopped) has not ended: ending it would freeze
// results in which nobody finished.
bool every_counting_rider_finished(const race_state &rs)
{
    const race_results &res = rs.results;
    if (res.order.empty())
        return false;
    const race_rider *leader = &rs.riders[size_t(res.order.front().slot)];
    bool counted = false;
    for (const order_entry &e : res.order) {
        if (!rider_counts(rs, e.slot))
            continue;
        counted = true;
        if (!rider_finished(*rs.timing, rs.riders[size_t(e.slot)], leader, rs.clock.lap_target))
            return false;
    }
    return counted || !rs.clock.online;
}

// A timed race's lap target is found at the refresh after the stamp that
// completes the deciding lap, too late for that stamp to finish its rider:
// whoever has completed the target's laps finishes here, so that it does
// not ride on and gain gates (and places) past its finish line.
void finish_at_found_target(race_state *rs)
{
    if (rs->clock.race_length <= 0)
        return;
    for (const order_entry &e : rs->results.order) {
        race_rider &r = rs->riders[size_t(e.slot)];
        if (!r.finished && completed_laps(*rs->timing, r) >= rs->clock.lap_target)
            r.finished = true;
    }
}

// The gap of a rider to the one ahead, in seconds, at the last gate both
// reached; 0 without a common stamp.
double gap_ahead(const race_rider &ahead, const race_rider &me)
{
    int32_t k = std::min(ahead.progress, me.progress) - 1;
    int32_t a = gate_time(ahead, k), b = gate_time(me, k);
    return k >= 0 && a >= 0 && b >= 0 ? (double(b) - double(a)) * RACE_TIC_LENGTH : 0.0;
}

// The final results as message lines, in the HUD table's wording.
void say_results(const race_state &rs)
{
    const race_results &res = rs.results;
    const race_timing &rt = *rs.timing;
    velk_say(VELK_LINE, "Final Results");
    velk_say(VELK_LINE, "Pos. No. Lap Gap Best Time BLap");
    for (size_t i = 0; i < res.results.size(); ++i) {
        const results_entry &e = res.results[i];
        const race_rider &r = rs.riders[size_t(e.slot)];
        double gap = i == 0 ? 0.0 : gap_ahead(rs.riders[size_t(res.results[i - 1].slot)], r);
        int32_t best_tics = 0;
        int32_t best = best_lap(rt, r, &best_tics);
        clock_text b = split_tics(best_tics);
        velk_say(VELK_LINE, "%d %3s L%d %7.3f %d:%02d.%03d (%d)", int(i) + 1, res.number[size_t(e.slot)].c_str(),
                 int(laps_at(rt, e.progress)), gap, b.minutes, b.seconds, b.millis, int(best));
    }
    if (res.results.empty())
        return;
    clock_text total = split_tics(int64_t(res.results.front().time) - rs.clock.start_tic);
    velk_say(VELK_LINE, "Total Race Time: %d:%02d.%03d", total.minutes, total.seconds, total.millis);
    for (const results_entry &e : res.results) {
        if (e.time == e.own_time && e.laps_lost == 0)
            continue;
        char laps[32] = "";
        if (e.laps_lost > 0)
            std::snprintf(laps, sizeof laps, "%d %s ", int(e.laps_lost), e.laps_lost == 1 ? "lap" : "laps");
        velk_say(VELK_LINE, "%3s penalized %s%.2f seconds for cutting track", res.number[size_t(e.slot)].c_str(), laps,
                 (double(e.time) - double(e.own_time)) * RACE_TIC_LENGTH);
    }
}

// One rider's gate times: seconds after the start, -1 without a stamp; a
// line per lap.
bool write_gate_times(data_file *f, const race_timing &rt, const race_rider &r, int32_t start_tic)
{
    bool ok = data_printf(f, "\r\n%d\r\n", int(r.progress)) >= 0;
    for (int32_t k = 0; ok && k < r.progress; ++k) {
        int32_t t = gate_time(r, k);
        ok = (t >= 0 ? data_printf(f, "%8.3f", (double(t) - start_tic) * RACE_TIC_LENGTH)
                     : data_printf(f, "%8d", -1)) >= 0;
        bool line_end = is_finish_gate(rt, k) || k == r.progress - 1;
        ok = ok && data_puts(f, line_end ? "\r\n" : " ") >= 0;
    }
    return ok;
}

// The first local rider's slot and the first replayed slot with a bike (the
// first ghost); RACE_SLOTS for none.
void time_trial_slots(const race_state &rs, int *local, int *ghost)
{
    *local = *ghost = RACE_SLOTS;
    for (int k = 0; k < RACE_SLOTS; ++k) {
        if (!has_bike(k))
            continue;
        if (rs.mode[size_t(k)] == SLOT_LOCAL && *local == RACE_SLOTS)
            *local = k;
        if (rs.mode[size_t(k)] == SLOT_REPLAYED && *ghost == RACE_SLOTS)
            *ghost = k;
    }
}

// The stretch of one lap from the first lap's finish line: time(D - 1 + M)
// - time(D - 1) when every gate of it has a stamp, else 0.
int32_t first_timed_lap(const race_timing &rt, const race_rider &r)
{
    int32_t from = rt.first_lap - 1, to = from + rt.normal_lap;
    for (int32_t k = from; k <= to; ++k)
        if (gate_time(r, k) < 0)
            return 0;
    return gate_time(r, to) - gate_time(r, from);
}

// The local rider completed a lap: its time, the ghost hooks, every ghost
// and the rider back to the first lap's finish line, stamped again at once.
void time_trial_lap_done(race_state *rs, int local)
{
    race_results &res = rs->results;
    const race_timing &rt = *rs->timing;
    if (res.ghosts.lap_end)
        res.ghosts.lap_end(res.ghosts.ctx);
    res.current_lap = first_timed_lap(rt, rs->riders[size_t(local)]);
    bool best = res.current_lap > 0 && (res.best_lap == 0 || res.current_lap < res.best_lap);
    if (best)
        res.best_lap = res.current_lap;
    if (res.ghosts.lap_recorded)
        res.ghosts.lap_recorded(res.ghosts.ctx, best);
    for (int k = 0; k < RACE_SLOTS; ++k)
        if (has_bike(k) && rs->mode[size_t(k)] == SLOT_REPLAYED)
            (void)rewind_progress(&rs->riders[size_t(k)], rt.first_lap - 1);
    race_rider &r = rs->riders[size_t(local)];
    (void)rewind_progress(&r, rt.first_lap - 1);
    // The bike stands in the finish line's half-disc: it stamps it now.
    (void)update_gate_progress(rt, &r, rs->clock, -1);
    res.rider_laps = completed_laps(rt, r);
    int ghost_slot = RACE_SLOTS, unused = RACE_SLOTS;
    time_trial_slots(*rs, &unused, &ghost_slot);
    res.ghost_laps = ghost_slot < RACE_SLOTS ? completed_laps(rt, rs->riders[size_t(ghost_slot)]) : 0;
    if (res.ghosts.lap_start)
        res.ghosts.lap_start(res.ghosts.ctx);
    refresh_results(rs);
}

}  // namespace

bool order_before(const order_entry &a, const order_entry &b)
{
    if (a.progress != b.progress)
        return a.progress > b.progress;
    if (a.tic != b.tic)
        return a.tic < b.tic;
    return a.slot < b.slot;
}

int32_t best_lap(const race_timing &rt, const race_rider &r, int32_t *time)
{
    *time = 0;
    int32_t laps = completed_laps(rt, r);
    if (laps < 2)
        return 0;
    auto lap_tics = [&](int32_t n) {
        int32_t end = gate_time(r, finish_gate(rt, n)), begin = gate_time(r, finish_gate(rt, n - 1));
        return end >= 0 && begin >= 0 ? end - begin : 0;
    };
    int32_t best = 2, best_time = lap_tics(2);
    for (int32_t m = 3; m <= laps; ++m) {
        int32_t t = lap_tics(m);
        if (t > 0 && (best_time <= 0 || t < best_time)) {
            best = m;
            best_time = t;
        }
    }
    *time = std::max(best_time, 0);
    return best;
}

void build_results(const race_timing &rt, std::span<const race_rider> riders, std::span<const order_entry> order,
                   std::vector<results_entry> *out, int unrated)
{
    out->clear();
    for (const order_entry &o : order) {
        const race_rider &r = riders[size_t(o.slot)];
        results_entry e;
        e.slot = o.slot;
        e.progress = r.progress;
        e.own_time = r.progress > 0 ? std::max(gate_time(r, r.progress - 1), 0) : 0;
        int64_t p = cutting_penalty(rt, r, riders, unrated);
        int32_t b = 0;
        if (completed_laps(rt, r) > 1)
            (void)best_lap(rt, r, &b);
        // Whole best laps of penalty cost laps, never the first one.
        while (b > 0 && p > b && e.progress - rt.normal_lap >= rt.first_lap) {
            e.progress -= rt.normal_lap;
            ++e.laps_lost;
            p -= b;
        }
        e.time = int32_t(std::min<int64_t>(int64_t(e.own_time) + p, INT32_MAX));
        out->push_back(e);
    }
    std::stable_sort(out->begin(), out->end(), [](const results_entry &a, const results_entry &b) {
        return order_before({a.slot, a.progress, a.time}, {b.slot, b.progress, b.time});
    });
}

void timed_race_targets(const race_timing &rt, std::span<const race_rider> riders, int32_t leader_slot, race_clock *c)
{
    if (c->race_length <= 0 || !rt.valid || leader_slot < 0 || size_t(leader_slot) >= riders.size())
        return;
    int32_t leader_laps = completed_laps(rt, riders[size_t(leader_slot)]);
    int64_t half = int64_t(c->start_tic) + c->race_length / 2, end = int64_t(c->start_tic) + c->race_length;
    if (c->tic >= half && c->halfway_lap == k_no_target)
        c->halfway_lap = rt.normal_lap > 0 ? leader_laps + 1 : 1;
    if (c->tic < end)
        return;
    for (int32_t f = std::max(std::min(c->lap_target, leader_laps - 1), 1); f < k_no_target; ++f) {
        int32_t h = earliest_at(riders, finish_gate(rt, f));
        if (h < 0)
            break;
        if (h >= end) {
            c->lap_target = int32_t(std::min<int64_t>(c->lap_target, int64_t(c->extra_laps) + f));
            break;
        }
        c->lap_target = int32_t(std::max<int64_t>(c->lap_target, int64_t(c->extra_laps) + f + 1));
    }
}

void race_length_text(const race_clock &clock, char *buf, size_t size)
{
    if (clock.race_length <= 0) {
        std::snprintf(buf, size, "%d laps", int(clock.extra_laps));
        return;
    }
    int minutes = int(std::floor(clock.race_length * RACE_TIC_LENGTH / 60.0 + 0.5));
    if (clock.extra_laps < 1)
        std::snprintf(buf, size, "%d minutes", minutes);
    else
        std::snprintf(buf, size, "%d minutes + %d laps", minutes, int(clock.extra_laps));
}

bool write_results_file(const char *name, const race_state &rs)
{
    const race_results &res = rs.results;
    const race_timing &rt = *rs.timing;
    data_file_ptr f(data_open(name, "ab"));
    if (!f)
        return false;
    const race_rider *leader = res.order.empty() ? nullptr : &rs.riders[size_t(res.order.front().slot)];
    auto finished = [&](const results_entry &e) {
        return rider_finished(rt, rs.riders[size_t(e.slot)], leader, rs.clock.lap_target);
    };
    bool ok = data_printf(f.get(), "Time=%.2f|Laps=%d|Track=%s|Date=%ld\r\n", rs.clock.race_length * RACE_TIC_LENGTH,
                          int(rs.clock.extra_laps), res.track.c_str(), long(std::time(nullptr))) >= 0;
    ok = ok && data_printf(f.get(), "%4s | %12s | %4s | %10s | %4s | %10s\r\n", "No.", "Bike", "Laps", "Total Time",
                           "BLap", "Best Time") >= 0;
    for (const results_entry &e : res.results) {
        if (!ok || !finished(e))
            continue;
        clock_text total = split_tics(int64_t(e.time) - rs.clock.start_tic);
        int32_t best_tics = 0;
        int32_t best = best_lap(rt, rs.riders[size_t(e.slot)], &best_tics);
        clock_text b = split_tics(best_tics);
        ok = data_printf(f.get(), "%4s | %12s | %4d | %3d:%02d.%03d | %4d | %3d:%02d.%03d\r\n",
                         res.number[size_t(e.slot)].c_str(), res.bike[size_t(e.slot)].c_str(),
                         int(laps_at(rt, e.progress)), total.minutes, total.seconds, total.millis, int(best), b.minutes,
                         b.seconds, b.millis) >= 0;
    }
    for (const results_entry &e : res.results)
        if (ok && finished(e))
            ok = write_gate_times(f.get(), rt, rs.riders[size_t(e.slot)], rs.clock.start_tic);
    return data_flush(f.get()) == 0 && ok;
}

void results_reset(race_results *res)
{
    res->final = false;
    res->order.clear();
    res->order.reserve(RACE_SLOTS);
    res->results.clear();
    res->results.reserve(RACE_SLOTS);
    res->current_lap = res->best_lap = 0;
    res->rider_laps = res->ghost_laps = 0;
}

void refresh_results(race_state *rs)
{
    race_results &res = rs->results;
    rebuild_order(rs);
    if (res.final || !rs->timing || !rs->timing->valid || res.order.empty())
        return;
    const race_timing &rt = *rs->timing;
    timed_race_targets(rt, rs->riders, res.order.front().slot, &rs->clock);
    finish_at_found_target(rs);
    if (!every_counting_rider_finished(*rs))
        return;
    // Online the local player's own times set the cutting references only
    // while it has a race slot.
    build_results(rt, rs->riders, res.order, &res.results,
                  rs->clock.online && rs->online.warmup ? rs->online.my_slot : -1);
    const race_rider *leader = &rs->riders[size_t(res.order.front().slot)];
    if (rider_finished(rt, rs->riders[size_t(res.results.front().slot)], leader, rs->clock.lap_target) &&
        !write_results_file("@results.txt", *rs))
        velk_say(VELK_LOG, "Can't write the results file\n");
    res.final = true;
    say_results(*rs);
    if (res.final_results)
        res.final_results(res.ctx);
}

void time_trial_laps(race_state *rs)
{
    if (!rs->time_trial || !rs->timing || !rs->timing->valid)
        return;
    race_results &res = rs->results;
    const race_timing &rt = *rs->timing;
    int local = RACE_SLOTS, ghost = RACE_SLOTS;
    time_trial_slots(*rs, &local, &ghost);
    if (ghost < RACE_SLOTS) {
        int32_t laps = completed_laps(rt, rs->riders[size_t(ghost)]);
        if (laps != res.ghost_laps) {
            res.ghost_laps = laps;
            int32_t t = first_timed_lap(rt, rs->riders[size_t(ghost)]);
            if (t > 0 && (res.best_lap == 0 || t < res.best_lap))
                res.best_lap = t;
        }
    }
    if (local < RACE_SLOTS && completed_laps(rt, rs->riders[size_t(local)]) != res.rider_laps)
        time_trial_lap_done(rs, local);
}
