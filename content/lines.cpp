// The starter tracks' riding lines: "lines_novice", "lines_amateur" and
// "lines_expert", so that computer riders on a fresh install have lines to
// ride. Each line follows the path the track was designed along, moved
// sideways by a few feet, at the speeds a bike can carry there: turns
// limited by lean and the surface's grip, acceleration and braking between
// them, jumps taken at the speed that carries the bike past the landing's
// knuckle. The ride is sampled every 32 tics as the game records a lap and
// cut into sections at the counting timing gates.

#include "content/content_local.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

constexpr double k_pi = 3.14159265358979323846;
constexpr double k_gravity = 32.0;
constexpr double k_sample_time = 0.25;  // 32 tics
constexpr double k_tics_per_second = 128.0;
// The front wheel, which passes the gates, is this far ahead of the frame
// body on the default bike at rest.
constexpr double k_front_ahead = 2.45;
constexpr double k_max_lean = 40.0 * k_pi / 180.0;
constexpr double k_grip_share = 0.8;       // of the surface's friction spent on cornering
constexpr double k_brake = 20.0;           // ft/s^2
constexpr double k_coast = 1.5;            // ft/s^2 lost rolling off the throttle
constexpr double k_run_up = 1.5;           // s before a lip without braking
constexpr double k_top_speed = 88.0;       // ft/s, a 250 in top gear
constexpr double k_land_beyond = 4.0;      // a jump lands this far past its knuckle
constexpr double k_grid_back = 12.0;       // the first line begins this far behind the start line
constexpr double k_first_sample = 0.0625;  // s after its gate, the first sample of a line
constexpr double k_min_speed = 2.0;        // never planned slower than this once rolling
// Whoops and rhythm bumps throw the bike into the air at speed, and a bike
// in the air cannot change its lean: over rough stretches the plan keeps
// the wheels on the ground (no faster over a crest than gravity holds the
// bike to it) and the lean within k_rough_lean.
constexpr double k_rough_lean = 12.0 * k_pi / 180.0;
constexpr double k_crest_span = 3.0;  // ft either side, for the ground's curvature

// Novice, Amateur, Expert: the share of the expert's speeds.
constexpr double k_pace[LINE_SKILLS] = {0.69, 0.86, 1.0};

// A 250 pulls about 14 ft/s^2 from low speed, less as the air and the
// gearing take over.
double engine_accel(double v)
{
    double r = v / 92.0;
    return std::max(14.0 * (1.0 - r * r), 1.5);
}

// ---------------------------------------------------------------- the ground

double height_at(const line_track &t, double x, double z)
{
    double u = std::clamp(x / t.spacing, 0.0, double(t.dim - 1));
    double v = std::clamp(z / t.spacing, 0.0, double(t.dim - 1));
    int i = std::min(int(u), t.dim - 2), j = std::min(int(v), t.dim - 2);
    double fu = u - i, fv = v - j;
    auto h = [&t](int a, int c) { return double((*t.heights)[size_t(c) * size_t(t.dim) + size_t(a)]); };
    double lo = h(i, j) + (h(i + 1, j) - h(i, j)) * fu;
    double hi = h(i, j + 1) + (h(i + 1, j + 1) - h(i, j + 1)) * fu;
    return lo + (hi - lo) * fv;
}

double grip_at(const line_track &t, double x, double z)
{
    double cell = 2.0 * t.spacing;
    int ci = std::clamp(int(std::floor(x / cell)), 0, t.tiles - 1);
    int cj = std::clamp(int(std::floor(z / cell)), 0, t.tiles - 1);
    size_t type = (*t.tilemap)[size_t(cj) * size_t(t.tiles) + size_t(ci)];
    return type < t.grip.size() ? t.grip[type] : 1.0;
}

// ---------------------------------------------------------------- one lane

// A line's path around the whole lap at one sideways offset, per foot of
// the centre line counted from `origin` (the normal lap's first gate).
// Feet past the end of the lap ("unrolled" indices) repeat it.
struct lane {
    size_t m = 0;
    double length = 0;
    std::vector<double> x, z, ground, kappa, cap, s;  // s has m + 1 entries
    std::vector<char> rough;                         // the foot lies on a rough stretch
};

size_t wrap(long long k, size_t m)
{
    long long mm = (long long)m;
    return size_t(((k % mm) + mm) % mm);
}

double lane_s(const lane &l, size_t w)
{
    return double(w / l.m) * l.length + l.s[w % l.m];
}

double lane_ground(const lane &l, size_t w)
{
    return l.ground[w % l.m];
}

double grade(const lane &l, size_t w)
{
    double ds = std::max(lane_s(l, w + 1) - lane_s(l, w), 0.1);
    return (lane_ground(l, w + 1) - lane_ground(l, w)) / ds;
}

// The unrolled foot whose stretch holds arc length S.
size_t foot_at(const lane &l, double S)
{
    double lap = std::floor(S / l.length);
    double in = S - lap * l.length;
    size_t k = size_t(std::upper_bound(l.s.begin(), l.s.end(), in) - l.s.begin());
    k = std::clamp(k, size_t(1), l.m) - 1;
    return size_t(lap) * l.m + k;
}

struct lane_point {
    double x, z, ground, kappa;
};

lane_point lane_at(const lane &l, double S)
{
    size_t w = foot_at(l, S);
    double s0 = lane_s(l, w), s1 = lane_s(l, w + 1);
    double f = s1 > s0 ? std::clamp((S - s0) / (s1 - s0), 0.0, 1.0) : 0.0;
    size_t a = w % l.m, b = (w + 1) % l.m;
    auto mix = [f](double p, double q) { return p + (q - p) * f; };
    return {mix(l.x[a], l.x[b]), mix(l.z[a], l.z[b]), mix(l.ground[a], l.ground[b]), mix(l.kappa[a], l.kappa[b])};
}

double feet_from_start(const line_track &t, size_t origin, size_t u)
{
    size_t m = t.centre.size();
    return double(wrap((long long)(origin + u) - (long long)t.start_index, m));
}

// The fastest a bike may take each foot of the lane: the lean (and the
// grip) its turn asks for, the rough stretches, the top speed.
double corner_cap(const line_track &t, double x, double z, double kappa, double max_lean = k_max_lean)
{
    double tan_limit = std::min(std::tan(max_lean), k_grip_share * grip_at(t, x, z));
    if (std::fabs(kappa) < 1e-9)
        return k_top_speed;
    return std::min(k_top_speed, std::sqrt(k_gravity * tan_limit / std::fabs(kappa)));
}

// The centre line averaged over +-k_smooth feet: the spline's curvature
// jumps at its control points, and a line whose curvature changes smoothly
// lets the next section's lines continue its arc.
constexpr int k_smooth = 12;

std::vector<line_centre_point> smooth_centre(const std::vector<line_centre_point> &centre)
{
    size_t m = centre.size();
    std::vector<line_centre_point> out = centre;
    for (size_t k = 0; k < m; ++k) {
        double x = 0, z = 0;
        for (int o = -k_smooth; o <= k_smooth; ++o) {
            const line_centre_point &c = centre[wrap((long long)k + o, m)];
            x += c.x;
            z += c.z;
        }
        out[k].x = x / (2 * k_smooth + 1);
        out[k].z = z / (2 * k_smooth + 1);
    }
    for (size_t k = 0; k < m; ++k) {
        const line_centre_point &a = out[wrap((long long)k - 1, m)], &b = out[(k + 1) % m];
        double dx = b.x - a.x, dz = b.z - a.z, len = std::max(std::hypot(dx, dz), 1e-9);
        out[k].tx = dx / len;
        out[k].tz = dz / len;
    }
    return out;
}

// Over a rough stretch: v^2 times the ground's downward curvature at its
// sharpest crest stays below g, so the wheels follow the bumps; one speed
// for the whole stretch, rather than a surge between every two crests.
void crest_caps(const line_track &t, size_t origin, lane *l)
{
    size_t span = size_t(std::llround(k_crest_span));
    for (const line_rough &r : t.rough) {
        double worst = 0;
        for (size_t u = 0; u < l->m; ++u) {
            double from_start = feet_from_start(t, origin, u);
            if (from_start < r.from || from_start > r.to)
                continue;
            size_t a = u + l->m - span, b = u + l->m + span;
            double ds = 0.5 * (lane_s(*l, b) - lane_s(*l, a));
            if (ds > 0.5)
                worst = std::max(worst, -(lane_ground(*l, a) - 2.0 * l->ground[u] + lane_ground(*l, b)) / (ds * ds));
        }
        if (!(worst > 1e-6))
            continue;
        double v = std::sqrt(k_gravity / worst);
        for (size_t u = 0; u < l->m; ++u) {
            double from_start = feet_from_start(t, origin, u);
            if (from_start >= r.from && from_start <= r.to)
                l->cap[u] = std::min(l->cap[u], v);
        }
    }
}

lane make_lane(const line_track &t, const std::vector<line_centre_point> &centre, size_t origin, double offset)
{
    lane l;
    l.m = centre.size();
    for (size_t u = 0; u < l.m; ++u) {
        const line_centre_point &c = centre[(origin + u) % l.m];
        // The left of the direction of travel is (tz, -tx).
        double x = c.x + c.tz * offset, z = c.z - c.tx * offset;
        double k = c.curvature / std::max(1.0 - offset * c.curvature, 0.2);
        double cap = corner_cap(t, x, z, k);
        double from_start = feet_from_start(t, origin, u);
        char rough = 0;
        for (const line_rough &r : t.rough)
            if (from_start >= r.from && from_start <= r.to) {
                cap = std::min({cap, r.max_speed, corner_cap(t, x, z, k, k_rough_lean)});
                rough = 1;
            }
        l.rough.push_back(rough);
        l.x.push_back(x);
        l.z.push_back(z);
        l.ground.push_back(height_at(t, x, z));
        l.kappa.push_back(k);
        l.cap.push_back(cap);
    }
    l.s.assign(l.m + 1, 0.0);
    for (size_t u = 0; u < l.m; ++u) {
        size_t n = (u + 1) % l.m;
        l.s[u + 1] = l.s[u] + std::hypot(l.x[n] - l.x[u], l.z[n] - l.z[u]);
    }
    l.length = l.s[l.m];
    crest_caps(t, origin, &l);
    return l;
}

// ---------------------------------------------------------------- flights

// A flight from a lip: the frame leaves along the take-off face and flies
// until its wheels meet the ground again. Speeds in the plan are horizontal
// (along the lane); the samples store the frame's whole speed.
struct flight {
    size_t lip = 0, land = 0;  // unrolled feet: airborne from lip until foot `land`
    double s0 = 0, s_land = 0, y0 = 0, vh = 0, vy0 = 0;
    double land_speed = 0;      // along the ground after touching down
    double t0 = 0, t_land = 0;  // filled when the ride is timed
};

flight fly(const lane &l, size_t lip, double speed)
{
    flight f;
    f.lip = lip;
    f.s0 = lane_s(l, lip);
    double back = lane_s(l, lip) - lane_s(l, lip - 3);
    double rise = std::max((lane_ground(l, lip) - lane_ground(l, lip - 3)) / back, 0.0);
    f.vh = std::max(speed, 0.5);
    f.vy0 = f.vh * rise;
    f.y0 = lane_ground(l, lip) + k_frame_height;
    double S = f.s0, tau = 0;
    for (int k = 1; k <= 1200; ++k) {
        S = f.s0 + 0.25 * k;
        tau = (S - f.s0) / f.vh;
        double y = f.y0 + f.vy0 * tau - 0.5 * k_gravity * tau * tau;
        if (y - k_frame_height <= lane_at(l, S).ground)
            break;
    }
    f.s_land = S;
    f.land = foot_at(l, S) + 1;
    // What the suspension does not take: the velocity along the landing
    // (its horizontal part, as the ride counts speed).
    double vy = f.vy0 - k_gravity * tau;
    double slope = std::atan(grade(l, f.land - 1));
    double along = f.vh * std::cos(slope) + vy * std::sin(slope);
    f.land_speed = std::max(along * std::cos(slope), 0.5 * f.vh);
    return f;
}

bool airborne(const flight &f)
{
    return f.s_land - f.s0 > 1.0;
}

// The take-off speed whose flight lands at arc length `target`: the frame
// rises with the speed at every point of the flight, so the landing moves
// on monotonically.
double takeoff_speed(const lane &l, size_t lip, double target)
{
    double lo = 5.0, hi = 150.0;
    for (int k = 0; k < 40; ++k) {
        double mid = 0.5 * (lo + hi);
        (fly(l, lip, mid).s_land < target ? lo : hi) = mid;
    }
    return hi;
}

// ---------------------------------------------------------------- a ride

// Speeds over unrolled feet w0..w1 of a lane, with the flights taken.
struct ride {
    size_t w0 = 0, w1 = 0;
    std::vector<double> v, t, cap;  // per foot, index w - w0
    std::vector<char> coast;        // the run-up to a lip: no braking
    std::vector<char> lip;          // a jump's lip is at this foot
    std::vector<flight> flights;
};

double &at(std::vector<double> &a, const ride &r, size_t w)
{
    return a[w - r.w0];
}

// Braking back from every foot to the one before; the feet of a flight
// take no part (the lip's cap rules the take-off).
void brake_pass(ride *r, const lane &l, double pace)
{
    for (size_t w = r->w1; w-- > r->w0;) {
        bool in_flight = false;
        for (const flight &fl : r->flights)
            in_flight = in_flight || (w >= fl.lip && w < fl.land);
        if (in_flight)
            continue;
        double ds = lane_s(l, w + 1) - lane_s(l, w);
        // Computer riders do not brake in the last moments before a jump,
        // so the run-up only coasts down to the take-off speed.
        double dec = (r->coast[w - r->w0] ? k_coast : k_brake * pace) + k_gravity * grade(l, w);
        double v1 = at(r->v, *r, w + 1);
        at(r->v, *r, w) = std::min(at(r->v, *r, w), std::sqrt(std::max(v1 * v1 + 2.0 * dec * ds, 0.0)));
    }
}

// Accelerating from foot to foot; at a lip the bike flies at the speed it
// has and lands with what the landing leaves it.
void throttle_pass(ride *r, const lane &l, double pace)
{
    r->flights.clear();
    for (size_t w = r->w0; w < r->w1; ++w) {
        double v0 = at(r->v, *r, w);
        if (r->lip[w - r->w0]) {
            flight f = fly(l, w, v0);
            if (airborne(f) && f.land <= r->w1) {
                r->flights.push_back(f);
                for (size_t k = w + 1; k < f.land; ++k)
                    at(r->v, *r, k) = std::min(at(r->cap, *r, k), f.vh);
                at(r->v, *r, f.land) = std::min(at(r->v, *r, f.land), f.land_speed);
                w = f.land - 1;
                continue;
            }
        }
        double ds = lane_s(l, w + 1) - lane_s(l, w);
        double acc = engine_accel(v0) * pace - k_gravity * grade(l, w);
        double v1 = std::sqrt(std::max(v0 * v0 + 2.0 * acc * ds, k_min_speed * k_min_speed));
        at(r->v, *r, w + 1) = std::min(at(r->v, *r, w + 1), v1);
    }
}

// The time at each foot, and at each flight's take-off and landing.
void time_ride(ride *r, const lane &l)
{
    r->t.assign(r->v.size(), 0.0);
    size_t f = 0;
    for (size_t w = r->w0; w < r->w1; ++w) {
        double t0 = at(r->t, *r, w);
        if (f < r->flights.size() && r->flights[f].lip == w) {
            flight &fl = r->flights[f++];
            fl.t0 = t0;
            fl.t_land = t0 + (fl.s_land - fl.s0) / fl.vh;
            for (size_t k = w + 1; k < fl.land; ++k)
                at(r->t, *r, k) = t0 + (lane_s(l, k) - fl.s0) / fl.vh;
            double rest = lane_s(l, fl.land) - fl.s_land;
            at(r->t, *r, fl.land) = fl.t_land + std::max(rest, 0.0) / std::max(at(r->v, *r, fl.land), 0.5);
            w = fl.land - 1;
            continue;
        }
        double ds = lane_s(l, w + 1) - lane_s(l, w);
        double sum = std::max(at(r->v, *r, w) + at(r->v, *r, w + 1), 0.5);
        at(r->t, *r, w + 1) = t0 + 2.0 * ds / sum;
    }
}

// A jump occurrence on this ride, and what its lip asks of the speed.
struct jump_at {
    size_t lip;
    double takeoff;  // the speed that lands k_land_beyond past the knuckle
    bool rollable;
};

std::vector<jump_at> jumps_on(const line_track &t, const lane &l, size_t origin, size_t w0, size_t w1)
{
    std::vector<jump_at> out;
    for (const line_jump &j : t.jumps) {
        size_t u = wrap((long long)t.start_index + std::llround(j.lip) - (long long)origin, l.m);
        size_t knuckle = wrap((long long)t.start_index + std::llround(j.knuckle) - (long long)origin, l.m);
        for (size_t w = u; w < w1; w += l.m) {
            if (w < w0 + 3)
                continue;
            size_t kw = w + wrap((long long)knuckle - (long long)u, l.m);
            out.push_back({w, takeoff_speed(l, w, lane_s(l, kw) + k_land_beyond), j.rollable});
        }
    }
    return out;
}

// The ride of one skill along one lane over feet w0..w1, rolling from
// `start_speed` at w0, no faster than `limit` (per foot from w0) where given.
ride plan_ride(const line_track &t, const lane &l, size_t origin, size_t w0, size_t w1, double pace, double start_speed,
               const std::vector<double> *limit)
{
    ride r;
    r.w0 = w0;
    r.w1 = w1;
    r.cap.resize(w1 - w0 + 1);
    r.lip.assign(w1 - w0 + 1, 0);
    r.coast.assign(w1 - w0 + 1, 0);
    for (size_t w = w0; w <= w1; ++w) {
        // A rough stretch is taken nearer the speed that keeps the wheels
        // on its crests by every skill: much slower, the bike drops into
        // each trough and has to climb out of it, and a slow rider stalls.
        at(r.cap, r, w) = l.cap[w % l.m] * (l.rough[w % l.m] ? std::sqrt(pace) : pace);
        if (limit)
            at(r.cap, r, w) = std::min(at(r.cap, r, w), (*limit)[w - w0]);
    }
    for (const jump_at &j : jumps_on(t, l, origin, w0, w1)) {
        // A double is taken at its speed by every skill; a table top may
        // be landed on or rolled at a slower skill's pace.
        double v = j.rollable ? j.takeoff * pace : j.takeoff;
        at(r.cap, r, j.lip) = limit ? std::min(v, (*limit)[j.lip - w0]) : v;
        r.lip[j.lip - w0] = 1;
        double run_up = lane_s(l, j.lip) - k_run_up * v;
        for (size_t w = j.lip; w > w0 && lane_s(l, w - 1) >= run_up; --w)
            r.coast[w - 1 - w0] = 1;
        r.flights.push_back(fly(l, j.lip, v));
    }
    std::sort(r.flights.begin(), r.flights.end(), [](const flight &a, const flight &b) { return a.lip < b.lip; });
    r.v = r.cap;
    at(r.v, r, w0) = std::min(at(r.v, r, w0), start_speed);
    for (int pass = 0; pass < 3; ++pass) {
        brake_pass(&r, l, pace);
        at(r.v, r, w0) = std::min(at(r.v, r, w0), start_speed);
        throttle_pass(&r, l, pace);
    }
    time_ride(&r, l);
    return r;
}

// ---------------------------------------------------------------- sampling

// Time at which the frame is at arc length S.
double time_at(const ride &r, const lane &l, double S)
{
    for (const flight &f : r.flights)
        if (S >= f.s0 && S < f.s_land)
            return f.t0 + (S - f.s0) / f.vh;
    size_t w = std::clamp(foot_at(l, S), r.w0, r.w1 - 1);
    double s0 = lane_s(l, w), s1 = lane_s(l, w + 1);
    double t0 = r.t[w - r.w0], t1 = r.t[w + 1 - r.w0];
    for (const flight &f : r.flights)
        if (w + 1 == f.land && S >= f.s_land) {
            s0 = f.s_land;
            t0 = f.t_land;
        }
    double fr = s1 > s0 ? std::clamp((S - s0) / (s1 - s0), 0.0, 1.0) : 0.0;
    return t0 + (t1 - t0) * fr;
}

double lean_for(double speed, double kappa)
{
    return std::clamp(std::atan(speed * speed * kappa / k_gravity), -k_max_lean, k_max_lean);
}

// The frame at time `time` of the ride; `S` gets its arc length.
line_sample sample_at(const ride &r, const lane &l, double time, double *S)
{
    for (const flight &f : r.flights) {
        if (time >= f.t0 && time < f.t_land) {
            double tau = time - f.t0;
            *S = f.s0 + f.vh * tau;
            lane_point p = lane_at(l, *S);
            double vy = f.vy0 - k_gravity * tau;
            double y = f.y0 + f.vy0 * tau - 0.5 * k_gravity * tau * tau;
            // Off the ground: the speed carries its sign bit.
            return {p.x, y, p.z, -std::hypot(f.vh, vy), lean_for(f.vh, p.kappa)};
        }
    }
    // The foot whose time span holds `time`.
    size_t k = size_t(std::upper_bound(r.t.begin(), r.t.end(), time) - r.t.begin());
    size_t w = r.w0 + std::clamp(k, size_t(1), r.t.size() - 1) - 1;
    double t0 = r.t[w - r.w0], t1 = r.t[w + 1 - r.w0];
    double s0 = lane_s(l, w), s1 = lane_s(l, w + 1);
    double v0 = r.v[w - r.w0], v1 = r.v[w + 1 - r.w0];
    for (const flight &f : r.flights)
        if (w + 1 == f.land && time >= f.t_land) {
            t0 = f.t_land;
            s0 = f.s_land;
            v0 = v1;
        }
    // Even acceleration over the foot, as its time was counted.
    double tau = std::clamp(time - t0, 0.0, std::max(t1 - t0, 0.0));
    double acc = t1 > t0 ? (v1 - v0) / (t1 - t0) : 0.0;
    *S = std::min(s0 + v0 * tau + 0.5 * acc * tau * tau, s1);
    double v = v0 + acc * tau;
    lane_point p = lane_at(l, *S);
    double slope = grade(l, foot_at(l, *S));
    return {p.x, p.ground + k_frame_height, p.z, v * std::sqrt(1.0 + slope * slope), lean_for(v, p.kappa)};
}

// Cuts a ride into sections: section k runs from bounds[k] to bounds[k + 1]
// (arc lengths of the gates; the front wheel passes them). With
// `from_rest` the first section's samples begin at the ride's start, time
// 0, so that its line leads from the grid through its gate; its times
// still run from its gate.
void cut_sections(const ride &r, const lane &l, const std::vector<double> &bounds, bool from_rest,
                  std::vector<line_record> *out)
{
    std::vector<double> t_gate;
    for (double b : bounds)
        t_gate.push_back(time_at(r, l, b - k_front_ahead));
    size_t count = bounds.size() - 1;
    out->assign(count, {});
    // Each section's samples start just after its gate, so that the lines
    // side by side begin abreast and any of them continues the arc of the
    // line beside it in the section before.
    for (size_t k = 0; k < count; ++k) {
        double from = k == 0 && from_rest ? 0.0 : t_gate[k];
        for (double time = from + k_first_sample; time < t_gate[k + 1]; time += k_sample_time) {
            double S = 0;
            (*out)[k].samples.push_back(sample_at(r, l, time, &S));
        }
        (*out)[k].time_a = int(std::lround((t_gate[k + 1] - t_gate[k]) * k_tics_per_second));
    }
}

// The centre-line indices of a lap's counting gates.
std::vector<size_t> counting_gates(const line_track &t, const std::vector<int> &lap)
{
    std::vector<size_t> out;
    for (int e : lap)
        if (e >= 0 && e < 100000 && size_t(e) < t.checkpoints.size())
            out.push_back(t.checkpoints[size_t(e)]);
    return out;
}

// The section bounds of a lap whose counting gates are `gates`, on the
// lane's second lap (feet m .. 2m, which begins at `origin`): each gate in
// turn, then the normal lap's first gate a lap on, at foot 2m. False when
// the gates do not follow the lap in order.
bool lap_bounds(const lane &l, size_t origin, const std::vector<size_t> &gates, std::vector<double> *out)
{
    out->clear();
    size_t prev = 0;
    for (size_t k = 0; k < gates.size(); ++k) {
        size_t u = wrap((long long)gates[k] - (long long)origin, l.m);
        if (k > 0 && u <= prev)
            return false;
        prev = u;
        out->push_back(lane_s(l, l.m + u));
    }
    out->push_back(lane_s(l, 2 * l.m));
    return true;
}

bool plan_lane(const line_track &t, const std::vector<line_centre_point> &centre, size_t origin, double offset,
               size_t first_count, std::array<std::vector<std::vector<line_record>>, LINE_SKILLS> *per_skill)
{
    lane l = make_lane(t, centre, origin, offset);
    std::vector<size_t> first_gates = counting_gates(t, t.first_lap);
    std::vector<double> normal_bounds, first_bounds;
    if (!lap_bounds(l, origin, counting_gates(t, t.normal_lap), &normal_bounds) ||
        !lap_bounds(l, origin, first_gates, &first_bounds))
        return false;
    // The first lap starts from the grid behind the start line, before its
    // first gate on the unrolled lane.
    size_t first_gate = l.m + wrap((long long)first_gates[0] - (long long)origin, l.m);
    size_t grid = l.m + wrap((long long)t.start_index - std::llround(k_grid_back) - (long long)origin, l.m);
    if (grid >= first_gate)
        grid -= l.m;
    for (int k = 0; k < LINE_SKILLS; ++k) {
        double pace = k_pace[k];
        // Three laps flying: the middle one is the normal lap.
        ride lap = plan_ride(t, l, origin, 0, 3 * l.m, pace, 1e9, nullptr);
        std::vector<double> limit(lap.v.begin() + long(grid), lap.v.begin() + long(2 * l.m) + 1);
        ride first = plan_ride(t, l, origin, grid, 2 * l.m, pace, 0.0, &limit);
        std::vector<line_record> normal, opening;
        cut_sections(lap, l, normal_bounds, false, &normal);
        cut_sections(first, l, first_bounds, true, &opening);
        if (normal.empty() || opening.size() != first_count)
            return false;
        // Time B runs on into the next section: after the first lap's last
        // and the normal lap's last section comes the normal lap's first.
        for (size_t s = 0; s < opening.size(); ++s)
            opening[s].time_b = opening[s].time_a + (s + 1 < opening.size() ? opening[s + 1].time_a : normal[0].time_a);
        for (size_t s = 0; s < normal.size(); ++s)
            normal[s].time_b = normal[s].time_a + normal[(s + 1) % normal.size()].time_a;
        auto &sections = (*per_skill)[size_t(k)];
        sections.resize(opening.size() + normal.size());
        for (size_t s = 0; s < opening.size(); ++s)
            sections[s].push_back(std::move(opening[s]));
        for (size_t s = 0; s < normal.size(); ++s)
            sections[opening.size() + s].push_back(std::move(normal[s]));
    }
    return true;
}

}  // namespace

const char *const k_line_files[LINE_SKILLS] = {"lines_novice", "lines_amateur", "lines_expert"};

const std::vector<double> k_line_offsets = {0.0, -1.5, 1.5, -3.0, 3.0, -4.5, 4.5, -6.0, 6.0, -7.5, 7.5, -9.0, 9.0};

std::span<const double> line_offsets(double half_width)
{
    // a field of twenty spreads over the track: lines across most of its
    // width, so that a grid does not funnel into one lane; always five
    size_t n = 5;
    while (n + 2 <= k_line_offsets.size() && std::fabs(k_line_offsets[n]) <= k_line_spread * half_width)
        n += 2;
    return std::span(k_line_offsets.data(), n);
}

// The frame body of the default bike (yz250f(2017)) settled on level
// ground: its rest height in the model, 1.98 ft, less the sag of tyres,
// fork and shock under bike and rider, plus the 0.06 ft by which the
// unloaded tyres reach below the model's zero. Measured by standing the
// bike on flat ground in the simulation for 5 s (the cr125 and the
// crf450(2018) settle within 0.03 ft of it).
const double k_frame_height = 1.67;

bool plan_lines(const line_track &t, std::array<skill_lines, LINE_SKILLS> *out)
{
    std::vector<size_t> normal = counting_gates(t, t.normal_lap), first = counting_gates(t, t.first_lap);
    if (t.centre.size() < 16 || normal.empty() || first.empty() || !t.heights || !t.tilemap)
        return false;
    // The lanes count their feet from the normal lap's first counting gate.
    size_t origin = normal.front();
    std::array<std::vector<std::vector<line_record>>, LINE_SKILLS> per_skill;
    std::vector<line_centre_point> centre = smooth_centre(t.centre);
    for (double offset : line_offsets(t.half_width))
        if (!plan_lane(t, centre, origin, offset, first.size(), &per_skill))
            return false;
    for (int k = 0; k < LINE_SKILLS; ++k)
        (*out)[size_t(k)].sections = std::move(per_skill[size_t(k)]);
    return true;
}

std::string lines_text(const skill_lines &lines, const std::vector<line_stats> *stats)
{
    std::string text;
    char buf[256];
    auto add = [&text, &buf](int n) {
        if (n > 0)
            text.append(buf, std::min(size_t(n), sizeof buf - 1));
    };
    add(std::snprintf(buf, sizeof buf, "ct03 %d\n", int(lines.sections.size())));
    size_t at = 0;  // the line's place in the file
    for (const std::vector<line_record> &section : lines.sections) {
        int written = 0;
        for (const line_record &l : section)
            written += !l.samples.empty();
        add(std::snprintf(buf, sizeof buf, "%d\n", written));
        for (const line_record &l : section) {
            if (l.samples.empty())
                continue;  // a line without samples is not written
            const line_stats &st = stats && at < stats->size() ? (*stats)[at] : k_fresh_stats;
            ++at;
            add(std::snprintf(buf, sizeof buf, "%d %d %d %d %d %d %d %d %d\n", int(l.samples.size()), l.time_a,
                              l.time_b, st[0], st[1], st[2], st[3], st[4], st[5]));
            for (const line_sample &s : l.samples)
                add(std::snprintf(buf, sizeof buf, "[%f %f %f] %f %f\n", s.x, s.y, s.z, s.speed, s.lean));
        }
    }
    return text;
}

uint32_t posix_cksum(std::string_view text)
{
    uint32_t crc = 0;
    auto step = [&crc](uint8_t byte) {
        crc ^= uint32_t(byte) << 24;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    };
    for (char c : text)
        step(uint8_t(c));
    for (size_t n = text.size(); n > 0; n >>= 8)
        step(uint8_t(n & 0xff));
    return ~crc;
}

bool read_line_tests(const char *path, std::vector<line_tests_entry> *out)
{
    out->clear();
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "kessrun_content: can't read %s\n", path);
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream head(line);
        std::string word;
        line_tests_entry e;
        long long count = -1;
        unsigned long long ck = 0;
        if (!(head >> word >> e.track >> e.file >> ck >> count) || word != "lines" || count < 0 || count > 100000 ||
            ck > 0xffffffffull) {
            std::fprintf(stderr, "kessrun_content: %s: bad line '%s'\n", path, line.c_str());
            return false;
        }
        e.cksum = uint32_t(ck);
        e.stats.resize(size_t(count));
        for (line_stats &st : e.stats) {
            if (!std::getline(in, line)) {
                std::fprintf(stderr, "kessrun_content: %s ends early\n", path);
                return false;
            }
            std::istringstream row(line);
            for (int &v : st)
                if (!(row >> v)) {
                    std::fprintf(stderr, "kessrun_content: %s: bad statistics '%s'\n", path, line.c_str());
                    return false;
                }
        }
        out->push_back(std::move(e));
    }
    return true;
}

namespace {

// The statistics measured on exactly the lines of `fresh`, or null.
const std::vector<line_stats> *stats_for(const std::vector<line_tests_entry> &tests, const std::string &track,
                                         const char *file, std::string_view fresh, const skill_lines &lines)
{
    size_t count = 0;
    for (const auto &section : lines.sections)
        for (const line_record &l : section)
            count += !l.samples.empty();
    uint32_t ck = posix_cksum(fresh);
    for (const line_tests_entry &e : tests)
        if (e.track == track && e.file == file && e.cksum == ck && e.stats.size() == count)
            return &e.stats;
    return nullptr;
}

}  // namespace

bool write_lines(const std::filesystem::path &dir, const line_track &t, const std::vector<line_tests_entry> &tests)
{
    std::array<skill_lines, LINE_SKILLS> lines;
    if (!plan_lines(t, &lines)) {
        std::fprintf(stderr, "kessrun_content: can't plan the lines of %s\n", dir.string().c_str());
        return false;
    }
    std::string track = dir.filename().string();
    for (int k = 0; k < LINE_SKILLS; ++k) {
        std::filesystem::path path = dir / k_line_files[k];
        std::string text = lines_text(lines[size_t(k)]);
        if (!tests.empty()) {
            if (const std::vector<line_stats> *st = stats_for(tests, track, k_line_files[k], text, lines[size_t(k)]))
                text = lines_text(lines[size_t(k)], st);
            else
                std::fprintf(stderr, "kessrun_content: no line tests for %s/%s (tools/learn-lines.sh)\n", track.c_str(),
                             k_line_files[k]);
        }
        std::FILE *f = std::fopen(path.string().c_str(), "wb");
        if (!f) {
            std::fprintf(stderr, "kessrun_content: can't create %s\n", path.string().c_str());
            return false;
        }
        bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        ok = std::fclose(f) == 0 && ok;
        if (!ok) {
            std::fprintf(stderr, "kessrun_content: can't write %s\n", path.string().c_str());
            return false;
        }
    }
    return true;
}
