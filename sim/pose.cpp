// A rider's pose as replays carry it: read from the bodies and joints of a
// simulated rider, and set on a replayed one by placing every body along
// the bike's joints from the frame's position and the joint values.

#include "physics_local.h"

#include <array>

namespace {

// A rigid motion: x -> rot * x + pos (rot row-major 3 x 3).
struct motion {
    std::array<double, 9> rot{1, 0, 0, 0, 1, 0, 0, 0, 1};
    v3 pos{0, 0, 0};
};

v3 apply_rot(const std::array<double, 9> &m, v3 x)
{
    return {m[0] * x.x + m[1] * x.y + m[2] * x.z, m[3] * x.x + m[4] * x.y + m[5] * x.z,
            m[6] * x.x + m[7] * x.y + m[8] * x.z};
}

v3 apply(const motion &m, v3 x)
{
    return apply_rot(m.rot, x) + m.pos;
}

// a after b: x -> a(b(x)).
motion compose(const motion &a, const motion &b)
{
    motion c;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            for (int k = 0; k < 3; ++k)
                s += a.rot[size_t(3 * i + k)] * b.rot[size_t(3 * k + j)];
            c.rot[size_t(3 * i + j)] = s;
        }
    c.pos = apply(a, b.pos);
    return c;
}

// A turn by `angle` about the unit axis through `anchor`.
motion turn_about(v3 axis, double angle, v3 anchor)
{
    dMatrix3 R;
    dRFromAxisAndAngle(R, axis.x, axis.y, axis.z, angle);
    motion m;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m.rot[size_t(3 * i + j)] = R[4 * i + j];
    m.pos = anchor - apply_rot(m.rot, anchor);
    return m;
}

motion shift_by(v3 d)
{
    motion m;
    m.pos = d;
    return m;
}

// Puts a body at the pose of the motion applied to its rest place (model
// coordinates, unturned), with a velocity from where it stood before when
// the move is a plausible one tic's step.
void place_body(dBodyID b, const motion &m, v3 rest)
{
    v3 before = body_pos(b);
    v3 p = apply(m, rest);
    dMatrix3 R = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            R[4 * i + j] = m.rot[size_t(3 * i + j)];
    dBodySetPosition(b, p.x, p.y, p.z);
    dBodySetRotation(b, R);
    v3 v = (p - before) * 128.0;
    if (!(length2(p - before) < 64.0))
        v = {0, 0, 0};
    dBodySetLinearVel(b, v.x, v.y, v.z);
    dBodySetAngularVel(b, 0, 0, 0);
}

bool finite_pose(const rider_pose &p)
{
    for (double d : p.frame_position)
        if (!std::isfinite(d))
            return false;
    for (double d : p.rider_offset)
        if (!std::isfinite(d))
            return false;
    return std::isfinite(p.steer) && std::isfinite(p.swing_arm) && std::isfinite(p.fork) &&
           std::isfinite(p.front_wheel) && std::isfinite(p.rear_wheel);
}

}  // namespace

rider_pose read_rider_pose(RiderState *r)
{
    rider_pose p;
    if (!r || !r->built)
        return p;
    dBodyID frame = r->body[BODY_FRAME].get(), rider = r->body[BODY_RIDER].get();
    const dReal *f = dBodyGetPosition(frame), *q = dBodyGetQuaternion(frame);
    const dReal *rp = dBodyGetPosition(rider), *rq = dBodyGetQuaternion(rider);
    p.frame_position = {f[0], f[1], f[2]};
    p.frame_quaternion = {q[0], q[1], q[2], q[3]};
    p.rider_offset = {rp[0] - f[0], rp[1] - f[1], rp[2] - f[2]};
    p.rider_quaternion = {rq[0], rq[1], rq[2], rq[3]};
    p.steer = dJointGetHingeAngle(r->joint[JOINT_STEERING].get());
    p.swing_arm = dJointGetHingeAngle(r->joint[JOINT_SWING_ARM].get());
    p.fork = dJointGetSliderPosition(r->joint[JOINT_FORK].get());
    p.front_wheel = dJointGetHingeAngle(r->joint[JOINT_FRONT_AXLE].get());
    p.rear_wheel = dJointGetHingeAngle(r->joint[JOINT_REAR_AXLE].get());
    p.gear = r->gear;
    p.foot_down = r->ride.foot_down > 0;
    p.throttle = r->controls.throttle;
    p.crashed = r->down;
    p.crash_timer = r->crash_timer;
    p.rpm = engine_rpm(r);
    return p;
}

void set_rider_pose(RiderState *r, const rider_pose &p)
{
    if (!r || !r->built || !finite_pose(p))
        return;
    const BikeModel &m = bike_models()[size_t(r->model)];
    auto B = [r](int k) { return r->body[size_t(k)].get(); };
    // The frame as the world holds it: model coordinates about its rest place.
    double l2 = 0;
    for (double d : p.frame_quaternion)
        l2 += d * d;
    if (!(l2 > 1e-12) || !std::isfinite(l2))
        return;
    double s = 1.0 / std::sqrt(l2);
    dQuaternion fq = {p.frame_quaternion[0] * s, p.frame_quaternion[1] * s, p.frame_quaternion[2] * s,
                      p.frame_quaternion[3] * s};
    dMatrix3 FR;
    dQtoR(fq, FR);
    motion frame;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            frame.rot[size_t(3 * i + j)] = FR[4 * i + j];
    frame.pos = to_v3(p.frame_position.data()) - apply_rot(frame.rot, to_v3(m.frame));

    v3 fork_axis = unit_or(to_v3(m.upper_fork) - to_v3(m.lower_fork), {0, 1, 0});
    const v3 x_axis{1, 0, 0};
    // The joints measure body 1 against body 2: the steering and the
    // swing arm turn the fork and arm against the frame; the axles turn
    // the fork and arm against the wheels; the fork slides the upper leg
    // against the lower.
    motion steer = compose(frame, turn_about(fork_axis, p.steer, to_v3(m.upper_fork)));
    motion lower = compose(steer, shift_by(fork_axis * -p.fork));
    motion front = compose(lower, turn_about(x_axis, -p.front_wheel, to_v3(m.front_wheel)));
    motion arm = compose(frame, turn_about(x_axis, p.swing_arm, to_v3(m.swing_arm_pivot)));
    motion rear = compose(arm, turn_about(x_axis, -p.rear_wheel, to_v3(m.rear_wheel)));

    place_body(B(BODY_FRAME), frame, to_v3(m.frame));
    place_body(B(BODY_UPPER_FORK), steer, to_v3(m.upper_fork));
    place_body(B(BODY_LOWER_FORK), lower, to_v3(m.lower_fork));
    place_body(B(BODY_FRONT_WHEEL), front, to_v3(m.front_wheel));
    place_body(B(BODY_SWING_ARM), arm, to_v3(m.swing_arm));
    place_body(B(BODY_REAR_WHEEL), rear, to_v3(m.rear_wheel));
    const double rider_pos[3] = {p.frame_position[0] + p.rider_offset[0], p.frame_position[1] + p.rider_offset[1],
                                 p.frame_position[2] + p.rider_offset[2]};
    v3 rider_before = body_pos(B(BODY_RIDER));
    set_body_pose(B(BODY_RIDER), rider_pos, p.rider_quaternion.data());
    v3 rv = (to_v3(rider_pos) - rider_before) * 128.0;
    if (!(length2(to_v3(rider_pos) - rider_before) < 64.0))
        rv = {0, 0, 0};
    dBodySetLinearVel(B(BODY_RIDER), rv.x, rv.y, rv.z);

    r->gear = std::clamp(p.gear, 0, 5);
    r->ride.foot_down = p.foot_down ? 1.0f : 0.0f;
    r->controls.throttle = float(std::clamp(p.throttle, 0.0, 1.0));
    r->down = p.crashed;
    r->crash_timer = p.crashed ? std::max(p.crash_timer, 1) : 0;
    r->engine_speed = std::isfinite(p.rpm) ? std::max(p.rpm, 0.0) / RPM_PER_RAD_S : 0.0;
}
