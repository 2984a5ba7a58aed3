// The time trial's ghost: after every lap the local rider completes, the
// lap just recorded becomes the fastest lap when it is the best lap (or when
// there is none yet), and the ghost bikes are made again from it. The
// results' time-trial lap step calls these through its hooks.

#include "race/race_local.h"

#include "platform/platform.h"

#include <algorithm>

namespace {

// Copies a file through a temporary one moved over the target.
bool copy_file(const std::string &from, const std::string &to)
{
    data_file_ptr in(data_open(from.c_str(), "rb"));
    if (!in)
        return false;
    std::string part = to + ".part";
    data_file_ptr out(data_open(part.c_str(), "wb"));
    if (!out)
        return false;
    uint8_t buf[16384];
    size_t n;
    while ((n = data_read(in.get(), buf, sizeof buf)) > 0)
        if (data_write(out.get(), buf, n) != n)
            return false;
    if (data_flush(out.get()) != 0)
        return false;
    out.reset();
    return data_rename(part.c_str(), to.c_str());
}

// The ghost bikes in slots 1..R from the played fastest lap, each waiting at
// the first lap's finish line for its samples.
void make_ghost_bikes(race_state *rs, int32_t progress)
{
    demo_playback &p = rs->demo.play;
    int R = std::min(p.header.riders, RACE_SLOTS - 1);
    for (int k = 1; k < RACE_SLOTS; ++k) {
        if (rs->mode[size_t(k)] == SLOT_REPLAYED && rider_slot(k)->built)
            destroy_rider(rider_slot(k));
    }
    for (int i = 0; i < R; ++i) {
        int k = 1 + i;
        if (rs->mode[size_t(k)] != SLOT_REPLAYED && rider_slot(k)->built)
            continue;  // never over a bike driven here
        const demo_rider_info *info = demo_take_rider(rs, k);
        int model = info ? bike_model_for(info->model.c_str(), nullptr, 0) : -1;
        if (model < 0 || !build_rider(k, model))
            continue;
        RiderState *r = rider_slot(k);
        r->simulated = false;
        r->collides = false;
        set_presence(r, 0);
        rs->mode[size_t(k)] = SLOT_REPLAYED;
        clear_replay_history(&rs->history[size_t(k)]);
        race_rider &rr = rs->riders[size_t(k)];
        rr = race_rider{};
        rr.slot = k;
        rr.progress = progress;
    }
}

}  // namespace

void demo_ghost_lap_end(race_state *rs)
{
    demo_state &d = rs->demo;
    d.lap_slot = -1;
    if (!rs->time_trial || d.track.empty() || !rs->timing)
        return;
    for (int k = 0; k < RACE_SLOTS; ++k)
        if (rs->mode[size_t(k)] == SLOT_LOCAL)
            d.lap_slot = k;
    d.lap_rider = d.rec.header.rider.empty() ? demo_rider_info{} : d.rec.header.rider.front();
    demo_finish_recording(rs);
}

void demo_ghost_lap_recorded(race_state *rs, bool best)
{
    demo_state &d = rs->demo;
    if (d.lap_slot < 0)
        return;
    const std::string last = "@" + d.track + "/lastlap.krdemo", fast = "@" + d.track + "/fastlap.krdemo";
    bool have_fastest = data_file_ptr(data_open(fast.c_str(), "rb")) != nullptr;
    if ((best || !have_fastest) && !copy_file(last, fast))
        velk_say(VELK_LOG, "Can't keep the fastest lap in %s\n", fast.c_str());
    if (demo_open_playback(rs, fast.c_str(), true))
        make_ghost_bikes(rs, std::max(rs->timing->first_lap - 1, 0));
}

void demo_ghost_lap_start(race_state *rs)
{
    demo_state &d = rs->demo;
    if (d.lap_slot < 0)
        return;
    std::array<demo_rider_info, RACE_SLOTS> by_slot{};
    by_slot[size_t(d.lap_slot)] = d.lap_rider;
    demo_record_request rq;
    rq.track = d.track;
    rq.riders = &by_slot;
    if (demo_start_recording(rs, rq))
        demo_record_step(rs, true);
}

time_trial_hooks demo_ghost_hooks(race_state *rs)
{
    time_trial_hooks h;
    h.ctx = rs;
    h.lap_end = [](void *ctx) { demo_ghost_lap_end(static_cast<race_state *>(ctx)); };
    h.lap_recorded = [](void *ctx, bool best) { demo_ghost_lap_recorded(static_cast<race_state *>(ctx), best); };
    h.lap_start = [](void *ctx) { demo_ghost_lap_start(static_cast<race_state *>(ctx)); };
    return h;
}
