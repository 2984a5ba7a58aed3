// crash.cpp -- taking the rider off the bike, the fallen rider with its
// tethers and countdown, putting the rider back on, the feet, and applying
// the setup to a player's rider.
#include "platform/platform.h"
#include "sim/physics_local.h"

#include <algorithm>
#include <numbers>

namespace {

// Length of one physics tic; the per-second rates in the foot and fallen-rider code are multiplied
// by it to get the change per tic.
constexpr double H = PHYSICS_TIC;
constexpr int32_t DOWN_TICS = 512;

// Extra down tics, indexed by how many crashes came before, on top of DOWN_TICS; they stay zero
// until set_crash_penalties fills them.
std::array<int32_t, 16> g_penalty{};

const BikeModel &model_of(const RiderState *r)
{
    return bike_models()[size_t(r->model)];
}

vec3f to_f(v3 a)
{
    return {float(a.x), float(a.y), float(a.z)};
}

v3 rel_point(dBodyID b, v3 p)
{
    dVector3 w;
    dBodyGetRelPointPos(b, p.x, p.y, p.z, w);
    return to_v3(w);
}

// Detaches the mount joint by attaching it to nothing, starts the countdown, marks the rider down
// and zeroes the controls. Each foot starts with the velocity of its hip point on the rider body,
// so it flies off with the rider.
void take_off(RiderState *r, int count)
{
    const BikeModel &m = model_of(r);
    dJointAttach(r->joint[JOINT_RIDER_MOUNT].get(), nullptr, nullptr);
    dBodyID rider = r->body[BODY_RIDER].get();
    // the feet fly off with the points of the rider body they hang from
    v3 hips[2] = {to_v3(m.left_hip), to_v3(m.right_hip)};
    for (int k = 0; k < 2; ++k) {
        v3 p = rel_point(rider, hips[k]);
        r->ride.foot_vel[size_t(k)] = to_f(point_vel(rider, p));
    }
    // The crash index is clamped into the table's 16 entries. For example, index 3 with a penalty
    // of 128 gives 640 down tics, and an index of -1 uses entry 0.
    r->crash_timer = DOWN_TICS + g_penalty[size_t(std::clamp(count, 0, 15))];
    r->down = true;
    r->controls.throttle = r->controls.sit = r->controls.back_up = r->controls.lean = 0;
}

// Hip point of a side in the world (the model's hips are rider-body
// points).
v3 hip_world(const RiderState *r, int side)
{
    const BikeModel &m = model_of(r);
    return rel_point(r->body[BODY_RIDER].get(), side == 0 ? to_v3(m.left_hip) : to_v3(m.right_hip));
}

} // namespace

void set_crash_penalties(const std::array<int32_t, 16> &tics)
{
    // Negative penalties become 0, so the countdown never starts below DOWN_TICS.
    for (size_t k = 0; k < tics.size(); ++k)
        g_penalty[k] = std::max(tics[k], 0);
}

void crash_hook(RiderState *r)
{
    // rider_crash has already counted this one
    if (!r || !r->built || r->down)
        return;
    if (velk_verbosity() >= 2) {
        dBodyID frame = r->body[BODY_FRAME].get();
        v3 p = body_pos(frame);
        velk_say(VELK_LOG, "rider %d crashes at [%.1f %.1f %.1f] speed %.1f\n", r->slot, p.x, p.y, p.z,
                 length(body_vel(frame)));
    }
    // crashes was already incremented by rider_crash, so the first crash reads penalty entry 0.
    take_off(r, r->crashes - 1);
}

void reseat(RiderState *r)
{
    if (!r || !r->built)
        return;
    const BikeModel &m = model_of(r);
    dBodyID frame = r->body[BODY_FRAME].get(), rider = r->body[BODY_RIDER].get();
    // The model's rider point minus its frame point is placed in frame-body coordinates, which
    // puts the rider at its rest offset on the frame as the frame now stands.
    v3 p = rel_point(frame, to_v3(m.rider) - to_v3(m.frame));
    dBodySetPosition(rider, p.x, p.y, p.z);
    dBodySetRotation(rider, dBodyGetRotation(frame));
    // The rider takes the frame's velocity at the seat point and the frame's spin, so it rejoins
    // without a jolt. The rider_vel history below is filled with the same velocity.
    v3 v = point_vel(frame, p);
    dBodySetLinearVel(rider, v.x, v.y, v.z);
    const dReal *w = dBodyGetAngularVel(frame);
    dBodySetAngularVel(rider, w[0], w[1], w[2]);
    r->crash_timer = 0;
    r->down = false;
    r->ride.lying_tics = 0;
    attach_mount(r);
    for (vec3f &rv : r->ride.rider_vel)
        rv = to_f(v);
}

void reset_ride_state(RiderState *r)
{
    // Only the start tic and computer flag survive the reset. foot_placement then positions the
    // feet from the cleared state.
    int32_t start = r->ride.race_start_tic;
    bool computer = r->ride.computer;
    r->ride = rider_ride_state{};
    r->ride.race_start_tic = start;
    r->ride.computer = computer;
    foot_placement(r);
}

void fallen_rider_step(RiderState *r, int32_t tic)
{
    (void)tic;
    const BikeModel &m = model_of(r);
    rider_ride_state &s = r->ride;
    // This rises by 8 per second while foot_placement lowers it by 4, so there is a net rise while
    // the rider is down.
    s.foot_down = std::min(1.0f, s.foot_down + float(8 * H));
    dBodyID frame = r->body[BODY_FRAME].get(), rider = r->body[BODY_RIDER].get();
    dBodyID fork = r->body[BODY_UPPER_FORK].get();
    v3 rest = to_v3(m.rider);
    // The countdown runs only while the rider body moves slower than 2, that is squared speed
    // under 4. A sliding or tumbling rider stays down and is instead tethered by both arms to the
    // grips at 7/8 of the arm length.
    if (length2(body_vel(rider)) < 4) {
        r->crash_timer--;
    } else {
        double arm = (m.upper_arm_length + m.forearm_length) * 0.875;
        double a[3], b[3];
        store(a, to_v3(m.left_shoulder)), store(b, to_v3(m.left_grip));
        tether(rider, a, fork, b, arm);
        store(a, to_v3(m.right_shoulder)), store(b, to_v3(m.right_grip));
        tether(rider, a, fork, b, arm);
        // Only true before the first countdown tic, or for longer with a penalty. Until then, a
        // hip-line point is also held within 8 of a point above the right grip.
        if (r->crash_timer > 511) {
            v3 hip = to_v3(m.right_hip), grip = to_v3(m.right_grip);
            store(a, {0, hip.y, hip.z}), store(b, {0, grip.y, grip.z + 10});
            tether(rider, a, fork, b, 8);
        }
    }
    // the fallen rider lands on its own bike rather than through it
    (void)collide_own_parts(r, BODY_RIDER, BODY_FRAME, 0);
    (void)collide_own_parts(r, BODY_RIDER, BODY_UPPER_FORK, 0);
    if (r->crash_timer <= 511) {
        // The seat tethers tighten as the countdown runs. At 511 they are about 5 long, at 320
        // they are 5·192/384 = 2.5, and at 128 or below they are 0.
        double len = 5 * std::clamp((r->crash_timer - 128) / 384.0, 0.0, 1.0);
        v3 seat = rest - to_v3(m.frame);
        for (v3 off : {v3{}, v3{-5, 10, 0}, v3{5, 10, 0}}) {
            double a[3], b[3];
            store(a, seat + off), store(b, off);
            tether(frame, a, rider, b, len);
        }
    }
    // getting up: the foot on the low side is drawn in beside the bike
    if (r->crash_timer < 320) {
        // The low side picks the same foot that foot_placement treats as the inside one. The foot
        // moves at most 4·H per tic toward its peg, and a non-finite offset leaves it where it is.
        size_t side = lean_angle(frame) > 0 ? 0 : 1;
        v3 peg = side == 0 ? to_v3(m.left_peg) : to_v3(m.right_peg);
        v3 target = rel_point(frame, peg + v3{0, 3, 1});
        v3 p = to_v3(s.foot[side]), d = target - p;
        double l = length(d), most = 4 * H;
        if (finite(d))
            s.foot[side] = to_f(l > most ? p + d * (most / l) : target);
    }
    if (r->crash_timer <= 0)
        reseat(r);
}

void foot_placement(RiderState *r)
{
    const BikeModel &m = model_of(r);
    rider_ride_state &s = r->ride;
    s.foot_down = std::max(0.0f, s.foot_down - float(4 * H));
    dBodyID frame = r->body[BODY_FRAME].get();
    const Terrain *t = physics_current_terrain();
    // With no terrain the ground sits far below, so feet never land.
    auto ground = [t](v3 p) { return t ? double(terrain_height_at(t, float(p.x), float(p.z))) : -1e9; };
    v3 pegs[2] = {to_v3(m.left_peg), to_v3(m.right_peg)};
    double legs = m.thigh_length + m.shin_length;
    if (!r->down) {
        double phi = lean_angle(frame);
        int inside = phi > 0 ? 0 : 1;  // leaning left puts the left foot down
        for (int k = 0; k < 2; ++k) {
            v3 p = rel_point(frame, pegs[k]);
            if (k == inside && s.foot_down > 0 && r->crash_timer <= 127) {
                v3 g{p.x, ground(p), p.z};
                // foot_down blends the inside peg toward the ground. For example, 0.5 puts the
                // foot halfway down.
                p = p + (g - p) * double(s.foot_down);
            }
            s.foot[size_t(k)] = to_f(p);
            s.foot_vel[size_t(k)] = {};
        }
        return;
    }
    for (int k = 0; k < 2; ++k) {
        v3 p = to_v3(s.foot[size_t(k)]), v = to_v3(s.foot_vel[size_t(k)]);
        // Falling feet get gravity of 32 per second squared. They stop dead 0.25 above the ground,
        // or lose 1/16 of their velocity per tic in the air.
        v.y -= 32 * H;
        p = p + v * H;
        double gy = ground(p) + 0.25;
        if (p.y < gy) {
            p.y = gy;
            v = {};
        } else {
            v = v * (15.0 / 16);
        }
        v3 hip = hip_world(r, k);
        v3 d = p - hip;
        double l = length(d);
        // Beyond leg length the foot is pulled back onto the reach sphere, and its velocity along
        // the leg takes the hip's. The l > 0 test keeps the division defined.
        if (l > legs && l > 0) {
            v3 n = d * (1 / l);
            p = hip + n * legs;
            v3 hv = point_vel(frame, hip);
            v = v - n * dot(v, n) + n * dot(hv, n);
        }
        if (!finite(p))
            p = hip;
        s.foot[size_t(k)] = to_f(p);
        s.foot_vel[size_t(k)] = to_f(finite(v) ? v : v3{});
    }
}

void apply_setup(RiderState *r, bool allow_arcade)
{
    if (!r || !r->built || r->ride.computer)
        return;
    // A copy is adjusted, so r->params stays as the player set it. Computer riders are left
    // unchanged.
    rider_setup_params p = r->params;
    apply_setup_params(&p, model_of(r), allow_arcade);
    apply_rider_params(r, p);
}
