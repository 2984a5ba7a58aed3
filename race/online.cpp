// The rules of an online race: when a rider is off course, which remote
// riders the local rider meets and sees, how it collides with them, and the
// false-start hold on its controls.
//
// A remote rider's bike is replayed from the server's states. Its bodies
// stay out of the world (presence value 0) until the local bike touches it;
// then it is in the world, with its own ground contacts, for the 0.75 s its
// presence value takes to fade to a quarter, so that a collision pushes
// both bikes. Only the local bike is tested against the others, in the
// collision mode that moves only the bodies in the world.

#include "race/race_local.h"

#include "sim/sim.h"

#include <algorithm>

namespace {

bool has_bike(int slot)
{
    const RiderState *r = rider_slot(slot);
    return r && r->built;
}

bool valid_slot(int slot)
{
    return slot >= 0 && slot < RACE_SLOTS;
}

// The latest stamp among gate indices from..to (to included), or `none`.
int32_t latest_stamp(const race_rider &r, int32_t from, int32_t to, int32_t none)
{
    for (int32_t k = to; k >= from; --k)
        if (int32_t t = gate_time(r, k); t >= 0)
            return t;
    return none;
}

// The first stamp among gate indices from..to (to included), or `none`.
int32_t first_stamp(const race_rider &r, int32_t from, int32_t to, int32_t none)
{
    for (int32_t k = from; k <= to; ++k)
        if (int32_t t = gate_time(r, k); t >= 0)
            return t;
    return none;
}

// The finished test against the running order's leader.
bool finished(const race_state &rs, int slot)
{
    if (!rs.timing || rs.results.order.empty())
        return rs.riders[size_t(slot)].finished;
    const race_rider *leader = &rs.riders[size_t(rs.results.order.front().slot)];
    return rider_finished(*rs.timing, rs.riders[size_t(slot)], leader, rs.clock.lap_target);
}

bool racing_properly(const race_state &rs, int slot)
{
    return !finished(rs, slot) && !off_course(rs, slot);
}

// Touched by the local bike: a bike out of the world comes in at full
// presence; one on its way out (at a quarter or less) stays out.
void touched(RiderState *r)
{
    if (r->presence == 0.0f)
        set_presence(r, 1.0f);
    else if (r->presence > 0.0f && r->presence <= 0.25f)
        set_presence(r, 0.25f);
}

double frame_speed2(const RiderState *r)
{
    const std::array<float, 3> v = body_velocity(r, BODY_FRAME);
    return double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2];
}

// Fastest frame first; equal speeds keep their slot order.
void sort_by_speed(std::span<int> slots)
{
    std::array<double, RACE_SLOTS> speed2{};
    for (size_t i = 0; i < slots.size(); ++i)
        speed2[i] = frame_speed2(rider_slot(slots[i]));
    for (size_t i = 1; i < slots.size(); ++i) {
        const int k = slots[i];
        const double s = speed2[i];
        size_t at = i;
        for (; at > 0 && s > speed2[at - 1]; --at) {
            slots[at] = slots[at - 1];
            speed2[at] = speed2[at - 1];
        }
        slots[at] = k;
        speed2[at] = s;
    }
}

}  // namespace

void note_remote_state(race_state *rs, int slot)
{
    if (valid_slot(slot))
        rs->online.heard[size_t(slot)] = rs->clock.tic;
}

bool remote_state_fresh(const race_state &rs, int slot)
{
    if (!valid_slot(slot))
        return false;
    const int32_t heard = rs.online.heard[size_t(slot)];
    return heard != NEVER_HEARD && int64_t(rs.clock.tic) - heard < REMOTE_STATE_STALE;
}

bool off_course(const race_state &rs, int slot)
{
    if (!valid_slot(slot))
        return false;
    const race_rider &me = rs.riders[size_t(slot)];
    const int32_t p = me.progress;
    if (p < 1)
        return true;
    const double bias = rs.online.off_course_bias, scale = rs.online.off_course_scale;
    for (int32_t i = std::max(p - 3, 1); i <= p; ++i) {
        const int32_t j = i - 1;
        // This rider's time from its last stamp before gate i to its first
        // stamp from gate i on (now, when it has not got there).
        const int32_t a = latest_stamp(me, std::max(i - 3, 0), j, rs.clock.start_tic);
        const int32_t b = first_stamp(me, i, p - 1, rs.clock.tic);
        // The reference: the first rider ahead, past gate i, that has both
        // stamps of the stretch.
        for (const order_entry &e : rs.results.order) {
            if (e.progress <= i)
                break;
            const race_rider &o = rs.riders[size_t(e.slot)];
            const int32_t ti = gate_time(o, i), tj = gate_time(o, j);
            if (ti < 0 || tj < 0)
                continue;
            const double mine = (double(b) - double(a)) * RACE_TIC_LENGTH;
            const double theirs = (double(ti) - double(tj)) * RACE_TIC_LENGTH;
            if (mine >= scale * theirs + bias)
                return true;
            break;
        }
    }
    return false;
}

bool meeting_rule(const race_state &rs, int slot)
{
    const int mine = rs.online.my_slot;
    if (!valid_slot(mine) || !has_bike(mine))
        return true;
    if (!valid_slot(slot) || !has_bike(slot))
        return false;
    if (slot != mine && !remote_state_fresh(rs, slot))
        return false;
    if (rs.results.order.size() <= 1)
        return true;
    const double since_start = (double(rs.clock.tic) - double(rs.clock.start_tic)) * RACE_TIC_LENGTH;
    if (since_start < rs.online.off_course_bias)
        return true;
    return !racing_properly(rs, mine) || racing_properly(rs, slot);
}

bool slot_present(const race_state &rs, int slot)
{
    if (!valid_slot(slot) || !has_bike(slot))
        return false;
    if (rs.mode[size_t(slot)] != SLOT_REPLAYED) {
        const race_online &o = rs.online;
        const bool local = slot == o.my_slot || rs.mode[size_t(slot)] == SLOT_LOCAL;
        if (rs.clock.online && o.warmup && local)
            return o.viewed_slot && *o.viewed_slot == slot;
        return true;
    }
    return history_present(rs.history[size_t(slot)], rs.clock.tic) && meeting_rule(rs, slot);
}

void online_contacts(race_state *rs)
{
    const race_online &o = rs->online;
    std::array<int, RACE_SLOTS> met{};
    size_t n = 0;
    for (int k = 0; k < RACE_SLOTS; ++k)
        if (has_bike(k) && rs->mode[size_t(k)] == SLOT_REPLAYED && meeting_rule(*rs, k))
            met[n++] = k;
    const bool solids = prepare_solids(rs);
    if (o.warmup && solids && gate_pieces_solid(rs->clock))
        for (size_t i = 0; i < n; ++i)
            bike_object_contacts(rs, met[i], true);
    if (!valid_slot(o.my_slot) || !has_bike(o.my_slot))
        return;
    // The local bike's ground contacts come with the physics tic.
    RiderState *local = rider_slot(o.my_slot);
    if (solids)
        bike_object_contacts(rs, o.my_slot, false);
    if (!o.warmup) {
        sort_by_speed(std::span<int>(met.data(), n));
        for (size_t i = 0; i < n; ++i) {
            RiderState *r = rider_slot(met[i]);
            if (collide_riders(local, r, 1, rs->clock.tic))
                touched(r);
        }
    }
    for (size_t i = 0; i < n; ++i) {
        RiderState *r = rider_slot(met[i]);
        if (!(r->presence > 0.25f))
            continue;
        terrain_contacts(r, rs->terrain);
        if (solids)
            bike_object_contacts(rs, met[i], false);
    }
}

void fade_remote_presence(race_state *rs)
{
    for (int k = 0; k < RACE_SLOTS; ++k) {
        RiderState *r = rider_slot(k);
        if (r && r->built && rs->mode[size_t(k)] == SLOT_REPLAYED && r->presence > 0.0f)
            set_presence(r, std::max(r->presence - float(RACE_TIC_LENGTH), 0.0f));
    }
}

void apply_start_hold(RiderState *r, start_hold hold)
{
    if (!r || !r->built || hold == start_hold::none)
        return;
    if (hold == start_hold::penalty) {
        set_front_brake(r, 1);
        set_rear_brake(r, 1);
        set_throttle(r, 0);
        set_clutch(r, 0);
        set_back_up(r, 0);
    }
    set_sit(r, 1);
}
