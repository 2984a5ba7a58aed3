// sense.cpp -- what a computer rider's driver reads from its bike (steering
// head, the frame's rates about its own axes) and the pushes it may give
// besides the controls: a limited pull towards a velocity, a plain force,
// holding a gear.
#include "sim/physics_local.h"

double steering_angle(RiderState *r)
{
    double a = dJointGetHingeAngle(r->joint[JOINT_STEERING].get());
    return std::isfinite(a) ? a : 0.0;
}

double steering_rate(RiderState *r)
{
    double a = dJointGetHingeAngleRate(r->joint[JOINT_STEERING].get());
    return std::isfinite(a) ? a : 0.0;
}

std::array<double, 3> frame_body_rates(RiderState *r)
{
    dBodyID frame = r->body[BODY_FRAME].get();
    v3 w = to_v3(dBodyGetAngularVel(frame));
    return {dot(w, body_axis(frame, 0)), dot(w, body_axis(frame, 1)), dot(w, body_axis(frame, 2))};
}

void pull_body(dxBody *b, const std::array<double, 3> &target, double limit)
{
    v3 dv = body_vel(b) - to_v3(target);
    dv.y = 0;
    double l = length(dv);
    if (!(l >= 0.25) || !std::isfinite(l) || !std::isfinite(limit))
        return;
    v3 f = dv * (-std::clamp((l - 0.25) * 0.8, 0.0, 1.0) * limit / l);
    dBodyAddForce(b, f.x, 0, f.z);
}

void add_world_force(dxBody *b, const std::array<double, 3> &force)
{
    v3 f = to_v3(force);
    if (finite(f))
        dBodyAddForce(b, f.x, f.y, f.z);
}

bool model_has_gear(const RiderState *r, int gear)
{
    if (!r || r->model < 0 || gear < 0 || gear > 5)
        return false;
    return gear == 0 || bike_models()[size_t(r->model)].gear_ratios[gear] > 0;
}

void hold_gear(RiderState *r, int gear)
{
    if (!r || !r->built || r->crash_timer > 0)
        return;
    r->gear = model_has_gear(r, gear) ? gear : 0;
}
