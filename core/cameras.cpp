// Camera maths of the views: the rider's eye with its gimbal, the orbit
// camera, the camera operator of the trackside and free cameras, the smoothed
// ground under a camera and the flaggers' timing. No GL and no physics
// handles here: views.cpp feeds in the bodies and draws.

#include "core/views_local.h"
#include "track/track.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double PI = std::numbers::pi;

// Directions shorter than this (squared) have none to keep.
constexpr double MIN_LENGTH2 = 1e-24;

// Takes off the nearest whole number of turns, so 3π/2 comes back as -π/2; a NaN or infinite angle
// becomes 0 rather than staying in the yaw.
double wrap_pi(double a) {
    if (!std::isfinite(a))
        return 0;
    a = std::remainder(a, 2 * PI);
    return a;
}

// Moves v towards target by at most step.
double approach(double v, double target, double step) {
    if (v < target)
        return std::min(v + step, target);
    return std::max(v - step, target);
}

bool same_sign(double rate, double error) {
    return (rate >= 0) == (error >= 0);
}

}  // namespace

v3 body_point(const body_frame &b, const v3 &p)
{
    return b.position + (b.x * p.x + (b.y * p.y + b.z * p.z));
}

// Turns a horizontal field of view into a vertical one. On a screen wider than 4:3 the vertical
// half-tangent stays at 0.75·tan(fov/2), so wide screens gain width; narrower screens scale by
// height/width. 90° at 1280x720 gives 2·atan(0.75) ≈ 73.7°.
double vertical_fov(double fov, int width, int height) {
    double t = std::tan(fov * PI / 360.0);
    double yh = (height > 0 && double(width) / height > 4.0 / 3.0) ? 0.75 * t
                : width > 0                                         ? double(height) * t / width
                                                                    : 0.75 * t;
    return 2.0 * std::atan(yh) * 180.0 / PI;
}

// At yaw and pitch 0 the view looks along +z, with the camera's z pointing back from the view and
// x along -x; the eye is not set here.
void camera_axes_from_angles(double yaw, double pitch, view_camera *out) {
    v3 forward = {std::sin(yaw) * std::cos(pitch), std::sin(pitch), std::cos(yaw) * std::cos(pitch)};
    out->z = -forward;
    out->x = {-std::cos(yaw), 0, std::sin(yaw)};
    out->y = cross(out->z, out->x);
}

void camera_axes_from_quaternion(const float q[4], view_camera *out)
{
    // The keyframe quaternion of yaw y and pitch p is yaw about y-up after
    // pitch, with x and y swapped and pitch upwards; this is the same turn
    // written as an ordinary (x, y, z, w) rotation of the camera's axes.
    double x = -double(q[1]), y = double(q[0]), z = -double(q[2]), w = double(q[3]);
    // Dividing by the squared length keeps the turn pure for a quaternion of any length; a zero or
    // non-finite one gives the yaw 0, pitch 0 axes.
    double n = x * x + y * y + z * z + w * w;
    if (!(n > 0) || !std::isfinite(n)) {
        camera_axes_from_angles(0, 0, out);
        return;
    }
    double s = 2 / n;
    v3 ex = {1 - s * (y * y + z * z), s * (x * y + w * z), s * (x * z - w * y)};
    v3 ey = {s * (x * y - w * z), 1 - s * (x * x + z * z), s * (y * z + w * x)};
    v3 ez = {s * (x * z + w * y), s * (y * z - w * x), 1 - s * (x * x + y * y)};
    // At yaw and pitch 0 the camera looks along +z with its side along -x.
    out->x = -ex;
    out->y = ey;
    out->z = -ez;
}

// z runs from target to eye, so the view looks down -z, and x stays level. An eye on the target
// falls back to z = +z, and a straight up or down view falls back to x = +x.
void camera_look_at(const v3 &eye, const v3 &target, view_camera *out)
{
    out->eye = eye;
    out->z = unit_or(eye - target, {0, 0, 1}, MIN_LENGTH2);
    out->x = unit_or(cross({0, 1, 0}, out->z), {1, 0, 0}, MIN_LENGTH2);
    out->y = cross(out->z, out->x);
}

// ---------------------------------------------------------------- ride view

v3 ride_eye(const body_frame &rider, double h)
{
    // With h = 1 the eye sits at (0, 1.058, -1.193) in the body's axes.
    return body_point(rider, {0, 0.558383 * h + 0.5, -0.79336953 * h - 0.4});
}

// With the gimbal on, the view keeps part of the last call's tilt. The angle of last_z in the
// rider's y–z plane, at most 45° either way, decays at k³·100 + 5 per second with k = 1 −
// gimbal/100, so gimbal 100 leaves half of it after 0.1 s.
void ride_view_camera(const body_frame &rider, const ride_view_settings &s, double time, ride_gimbal *g,
                      view_camera *out, v3 *z_before_pitch)
{
    out->eye = ride_eye(rider, s.height);
    v3 x = rider.x, y = rider.y, z = rider.z;
    if (s.gimbal > 0.5) {
        const v3 &p = g->last_z;
        double angle = std::clamp(std::atan2(dot(p, y), dot(p, z)), -PI / 4, PI / 4);
        double elapsed = std::min(std::max(time - g->time, 0.0), 0.125);
        double k = 1.0 - s.gimbal / 100.0;
        double settled = angle * (1.0 - (k * k * k * 100.0 + 5.0) * elapsed);
        // A decay that overshoots stops at 0 instead of tilting the other way; gimbal 50 (rate
        // 17.5) over 0.1 s is such a case.
        angle = (settled > 0) == (angle > 0) ? settled : 0.0;
        v3 z1 = unit_or(z + y * std::tan(angle), z, MIN_LENGTH2);
        y = cross(z1, x);
        z = z1;
        g->last_z = z;
        g->time = time;
    }
    if (z_before_pitch)
        *z_before_pitch = z;
    double a = s.angle * PI / 180.0;
    out->x = x;
    out->y = y * std::cos(a) - z * std::sin(a);
    out->z = y * std::sin(a) + z * std::cos(a);
    out->fov_y = s.fov_y;
}

// ---------------------------------------------------------------- orbit view

void orbit_tic(orbit_state *o, const rider_input &in, double h)
{
    // A steer of 256 turns the yaw a quarter turn per tic. Throttle pulls in by 1/64 down to 0.25,
    // and the front brake pushes out with no limit.
    o->yaw = wrap_pi(o->yaw + double(in.steer) * 2 * PI / 1024);
    if (in.throttle > 0.5f)
        o->distance = std::max(o->distance - 1.0 / 64, 0.25);
    if (in.front_brake > 0.5f)
        o->distance += 1.0 / 64;
    o->height += double(in.shift) * h;
}

void orbit_view_camera(const orbit_state &o, const body_frame &frame, const orbit_view_params &p,
                       double (*ground)(const void *ctx, double x, double z), const void *ground_ctx,
                       view_camera *out) {
    v3 target = body_point(frame, {p.chase_center[0], p.chase_center[1], p.chase_center[2]});
    v3 eye;
    double height;
    if (p.local_active) {
        // Behind the bike along its forward axis (-Z), swung towards where it
        // is going once it is moving fast.
        v3 dir = unit_or({-frame.z.x, 0, -frame.z.z}, {0, 0, -1}, MIN_LENGTH2);
        if (!p.rigid) {
            double v = std::hypot(frame.velocity.x, frame.velocity.z);
            // Below speed 10 the camera stays behind the bike's facing. From 10 to 30 it swings
            // linearly towards the travel direction, halfway at 20, and from 30 up it follows the
            // travel direction alone.
            double f = v >= 30 ? 1.0 : std::clamp((v - 10) * 0.05, 0.0, 1.0);
            if (f > 0 && v > 0) {
                v3 along = {frame.velocity.x / v, 0, frame.velocity.z / v};
                dir = unit_or(dir * (1 - f) + along * f, along, MIN_LENGTH2);
            }
        }
        height = p.follow_height;
        eye = target - dir * p.follow_distance + v3{0, height, 0};
    } else {
        height = o.height;
        eye = target + v3{std::sin(o.yaw) * o.distance, height, std::cos(o.yaw) * o.distance};
    }
    if (ground)
        eye.y = std::max(eye.y, ground(ground_ctx, eye.x, eye.z) + 5);
    eye.y = std::max(eye.y, target.y + height);
    camera_look_at(eye, target, out);
}

// Averages the grid heights near (x, z): samples within 10 get full weight, fading linearly to
// none at 10 + spacing. Sample (i, j) lies at (i·spacing, j·spacing). A missing or unusable grid
// gives 0.
double smoothed_terrain_height(const Terrain *t, double x, double z) {
    if (!t || t->heights.empty() || t->dim <= 0 || !(t->spacing > 0))
        return 0;
    double s = t->spacing;
    double reach = 10 + s;
    auto index = [&](double w) { return std::clamp(int(std::floor(w / s)), 0, t->dim - 1); };
    int i0 = index(x - reach), i1 = index(x + reach) + 1;
    int j0 = index(z - reach), j1 = index(z + reach) + 1;
    double sum = 0, weights = 0;
    for (int j = j0; j <= std::min(j1, t->dim - 1); ++j) {
        for (int i = i0; i <= std::min(i1, t->dim - 1); ++i) {
            double d = std::hypot(i * s - x, j * s - z);
            double w = d < 10 ? 1.0 : d < reach ? 1.0 - (d - 10) / s : 0.0;
            if (w > 0) {
                sum += w * t->heights[size_t(j) * size_t(t->dim) + size_t(i)];
                weights += w;
            }
        }
    }
    if (weights > 0)
        return sum / weights;
    // With no sample in reach, as happens far off the grid, the nearest sample is used; the inner
    // clamp keeps huge coordinates within int.
    auto nearest = [&](double w) { return std::clamp(int(std::lround(std::clamp(w / s, -1.0, double(t->dim)))), 0, t->dim - 1); };
    return t->heights[size_t(nearest(z)) * size_t(t->dim) + size_t(nearest(x))];
}

// ---------------------------------------------------------------- camera operator

void camera_operator_tic(operated_camera *c, const operator_input &in, double h) {
    // Without following, a steer of 1 asks for 3π/8 rad/s of yaw. When following, d and d1 are the
    // target now and after h, and wy and wp are the angular rates that keep it centred, held
    // within ±2π.
    if (!in.following) {
        c->yaw_rate_target = in.steer * 3 * PI / 8;
        c->pitch_rate_target = in.shift * PI / 4;
    } else {
        v3 d = in.target - c->position;
        v3 d1 = (in.target + in.velocity * h) - c->position;
        double yaw0 = std::atan2(d.x, d.z), yaw1 = std::atan2(d1.x, d1.z);
        double pitch0 = std::atan2(d.y, std::hypot(d.x, d.z));
        double pitch1 = std::atan2(d1.y, std::hypot(d1.x, d1.z));
        double wy = std::clamp(wrap_pi(yaw1 - yaw0) / h, -2 * PI, 2 * PI);
        double wp = std::clamp((pitch1 - pitch0) / h, -2 * PI, 2 * PI);
        double distance = length(d);
        // Frames an object autofovsize across: size 5 at distance 5 gives 90°.
        double auto_fov = 2 * std::atan2(c->autofovsize, distance) * 180 / PI;
        if (in.just_switched) {
            c->yaw = yaw0;
            c->pitch = pitch0;
            c->yaw_rate = c->yaw_rate_target = wy >= 0 ? wy : 0;
            c->pitch_rate = c->pitch_rate_target = wp > 0 ? wp : 0;
            if (c->autofovsize > 0)
                c->fov = auto_fov;
        } else {
            double ey = wrap_pi(yaw0 - c->yaw);
            // The target rate is the yaw error, at most π/2, plus the tracking rate when that
            // pushes the same way. Pitch uses its error times π/4, unclamped, plus its own
            // tracking rate in the same way.
            c->yaw_rate_target = std::clamp(ey, -PI / 2, PI / 2) + (same_sign(wy, ey) ? wy : 0);
            double ep = pitch0 - c->pitch;
            c->pitch_rate_target = ep * PI / 4 + (same_sign(wp, ep) ? wp : 0);
            if (c->autofovsize > 0)
                c->fov = approach(c->fov, auto_fov, (2 * std::fabs(c->fov - auto_fov) + 1) * h);
        }
    }
    // Rates change by at most π per second, each second.
    double a = PI * h;
    c->yaw_rate = approach(c->yaw_rate, c->yaw_rate_target, a);
    c->pitch_rate = approach(c->pitch_rate, c->pitch_rate_target, a);
    c->yaw = wrap_pi(c->yaw + c->yaw_rate * h);
    c->pitch = std::clamp(c->pitch + c->pitch_rate * h, -PI / 2, PI / 2);
}

void free_camera_move(operated_camera *c, double *speed, const rider_input &in, double h,
                      double (*ground)(const void *ctx, double x, double z), const void *ground_ctx)
{
    // Throttle minus brake adds 80 per second² and drag takes 60, so full throttle nets 20; speed
    // stays within ±100. When a ground function is given, the camera stays 2 above the ground.
    double v = *speed + (double(in.throttle) - double(in.front_brake)) * 80 * h;
    v = std::clamp(v, -100.0, 100.0);
    v = approach(v, 0, 60 * h);
    *speed = v;
    v3 forward = {std::sin(c->yaw) * std::cos(c->pitch), std::sin(c->pitch), std::cos(c->yaw) * std::cos(c->pitch)};
    c->position = c->position + forward * (v * h);
    if (ground)
        c->position.y = std::max(c->position.y, ground(ground_ctx, c->position.x, c->position.z) + 2);
}

// ---------------------------------------------------------------- flaggers

int walking_flagger_frame(double t, double c, double walk_time) {
    if (t < c + 0.1)
        return 0;
    if (t < c + 0.4)
        return 1;
    if (t < c + 1)
        return 2;
    if (t < c + 1 + walk_time)
        return 3;
    return 4;
}

double walking_flagger_progress(double t, double c, double walk_time) {
    // A walk time of 0 (or a bad one) steps straight to the end.
    if (!(walk_time > 0))
        return t >= c + 1 ? 1.0 : 0.0;
    return std::clamp((t - c - 1) / walk_time, 0.0, 1.0);
}

int standing_flagger_frame(const standing_flagger_input &in) {
    int32_t w = in.leader_progress, d = in.first_lap, m = in.normal_lap;
    int32_t n = 0, g = 0;
    // A track without a normal lap never counts past its first.
    if (w >= d - 1) {
        // Lap 1 begins at progress d − 1, and another begins every m after it; g is the progress
        // where the latest lap began. With d = 10, m = 8 and w = 25 this gives n = 3 and g = 25.
        int32_t laps = m > 0 ? (w + 1 - d) / m : 0;
        n = laps + 1;
        g = d - 1 + m * laps;
    }
    int32_t target = in.lap_target;
    // When time is up and the leader is exactly at a lap start, the target drops to at most n +
    // extra_laps.
    if (in.time_up && w == g)
        target = std::min(target, n + in.extra_laps);
    if (n >= target)
        return 3;
    if (n == target - 1)
        return 2;
    if (n == in.halfway_lap)
        return 1;
    return 0;
}

double bike_opacity(bool replayed, double d, bool present, double fade) {
    if (replayed && d >= 0)
        return ghost_opacity(d, fade);
    return present ? 1 : 0;
}

double ghost_opacity(double d, double fade) {
    if (!(fade > 0))
        return 1;
    // Opacity is 0 up to half the fade distance and rises to 1 at the full fade: fade 10 with d
    // 7.5 gives 0.5.
    return std::clamp((d - fade / 2) / (fade - fade / 2), 0.0, 1.0);
}
