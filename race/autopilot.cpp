// autopilot.cpp -- computer riders: a path of picked lines kept ahead of the
// bike, and the controls that follow it. Steering pursues a point a few
// samples ahead: the circle that reaches it gives a lean target, limited by
// the grip and bank of the ground ahead, and the steer input drives the roll
// rate towards it; at a walk the bike leans a little towards that point
// rather than only balancing. Speed follows the recorded speeds, slowed for
// traffic, for a slow or fallen bike on the path ahead (seen from as far
// as slowing for it takes), for the grip limit and, far off the path or
// with its point abeam, to turn back to it; a rider dragging a fallen bike
// hooked into its own stops, and one whose bike lies on its side (or leans
// over, stopped) walks it. Of tangled bikes the one in front goes first.
// The path's point ahead is not taken round a hairpin to its far side. Also
// the start (revving, reaction, and a clutch launch held upright and
// straight that heeds the bike ahead), a rider that makes no progress (slow
// steering, then walking the bike) and a rider without a path (it stops).

#include "platform/platform.h"
#include "race/race_local.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double PI = std::numbers::pi;
constexpr double MAX_TURN_RADIUS = 1e7;  // ft: "straight on"
constexpr int32_t TICS = RACE_TICS_PER_SECOND;
constexpr float k_lead_in_speed = 15;   // ft/s on the way to a far first line
constexpr double k_lead_in_from = 60;  // ft: farther than the path's reach
// Brakes in a lean: full up to k_brake_lean_full rad, none (front) from
// k_brake_lean_none.
constexpr double k_brake_lean_full = 0.4;
constexpr double k_brake_lean_none = 1.0;
// A lean running away past its target on a slow bike.
constexpr double k_runaway_lean = 0.45;    // rad
constexpr double k_runaway_margin = 0.25;  // rad beyond the target
constexpr double k_runaway_speed = 30;     // ft/s
constexpr double k_runaway_throttle = 0.4;
// The most a rider below 10 ft/s leans to head for its path.
constexpr double k_slow_heading_lean = 1.0 / 6;  // rad
// Further than k_off_path ft from its path, a rider slows to what turns it
// back at k_return_lean, but not below k_return_speed.
constexpr double k_off_path = 8;        // ft
constexpr double k_return_lean = 0.5;   // rad
constexpr double k_return_speed = 12;   // ft/s
// A pursued point further than this (ft) and abeam (more than 45 degrees
// off the heading) or behind is turned to at k_return_speed, on the path
// or off it. Nearer, its bearing says little (a bike setting off).
constexpr double k_abeam_reach = 10;
// The pursuit's tightest turn (ft), for a point behind or abeam.
constexpr double k_tightest_radius = 10;
// The path point ahead is taken no further round the path than this many
// times its reach.
constexpr double k_reach_round_path = 1.5;
// A rider ahead slower than this is gone round, k_pass_clearance ft beside
// it, at up to k_pass_speed, slowing to a stop k_pass_gap ft behind it.
constexpr double k_stopped_speed = 5;   // ft/s
constexpr double k_pass_clearance = 5;  // ft
constexpr double k_pass_speed = 12;     // ft/s
constexpr double k_pass_gap = 4;        // ft
// A moving bike ahead closer than k_beside_reach ft and more than
// k_beside_side ft to one side: beside rather than in front. This rider
// keeps k_beside_clearance ft to the side of it.
constexpr double k_beside_reach = 8;      // ft
constexpr double k_beside_side = 1;       // ft
constexpr double k_beside_clearance = 5;  // ft
// A bike slower than k_slow_ahead_speed (stopped, fallen, or picking its
// way back) within k_slow_side ft of the path ahead: the rider slows at
// k_yield_decel ft/s^2 to that bike's pace, or to k_pass_speed if faster,
// k_yield_short ft short of it, as a rider does for a crash flagged ahead,
// instead of finding it a second away round a corner.
constexpr double k_slow_ahead_speed = 15;  // ft/s
constexpr double k_slow_side = 5;          // ft
constexpr double k_yield_decel = 15;       // ft/s^2
constexpr double k_yield_short = 15;       // ft
// Slower than this with a target as slow, a foot goes down.
constexpr double k_dab_speed = 5;  // ft/s
// The run-up to a jump is ridden this much faster than the line's speed.
constexpr double k_jump_extra = 2;  // ft/s
// Off the line: a bike ahead within k_launch_lane ft of our line of travel
// is in our lane; we close to k_launch_gap ft between frames (a bike length
// and a little) and then keep its pace.
constexpr double k_launch_lane = 3;
constexpr double k_launch_gap = 8;
// off the line: lean (rad) per rad turned off the way the bike faced, and
// at most
constexpr double k_launch_heading_gain = 1;
constexpr double k_launch_lean = 0.15;
// Slower than k_dab_speed and leaning further than this, a foot goes down.
constexpr double k_tip_lean = PI / 8;
// In stuck recovery the path point is held this far (ft) inside the
// next gate's radius until the gate counts.
constexpr double k_gate_margin = 4;
// Tangled bikes: slower than k_tangle_speed with another bike slower than
// k_tangle_other_speed within k_tangle_reach ft (frame to frame, about a
// bike length) ahead or beside, for k_tangle_after tics. The rider behind
// in the race then waits with the throttle closed and a foot down; still
// tangled k_tangle_walk_after tics on, it walks its bike back and aside.
constexpr double k_tangle_speed = 3;        // ft/s
constexpr double k_tangle_other_speed = 6;  // ft/s
constexpr double k_tangle_reach = 7;        // ft
constexpr double k_tangle_behind = 2;       // ft behind the frame still counts as beside
constexpr double k_tangle_front = 3;        // ft ahead and no further to the side: in front
constexpr int32_t k_tangle_after = RACE_TICS_PER_SECOND;
constexpr int32_t k_tangle_walk_after = 3 * RACE_TICS_PER_SECOND;
// Of two tangled bikes the one further along the way both face goes
// first, by more than this; nearer level the race order decides.
constexpr double k_first_lead = 1.5;  // ft
// Still tangled k_tangle_give_up tics on (a heap that does not come
// apart this way), the rider drives as usual for k_tangle_rest tics, going
// round the bikes about it, before it may be tangled again.
constexpr int32_t k_tangle_give_up = 8 * RACE_TICS_PER_SECOND;
constexpr int32_t k_tangle_rest = 3 * RACE_TICS_PER_SECOND;
constexpr double k_tangle_walk_pace = 2;  // ft/s
// Stuck recovery turns to a point beside or behind it no faster than this.
constexpr double k_turn_about_speed = 6;  // ft/s
// Stuck recovery that keeps the bike within k_still_reach ft for
// k_still_tics (a wheel spinning against a bale) walks it back out for
// k_back_out_tics.
constexpr double k_still_reach = 1;  // ft
// A bike lying on its side (leaning past k_lying_lean at a walking pace)
// with its rider back on it is picked up and walked to the path at once:
// the foot alone does not lift it, and the rider falls again and again.
constexpr double k_lying_lean = 1.0;  // rad
// A stopped bike leaning further than this is not lifted by the foot
// either (one wedged between whoops at 50 degrees stayed for minutes):
// its rider picks it up as one lying down.
constexpr double k_picked_up_lean = 0.75;  // rad
constexpr int32_t k_still_tics = 2 * RACE_TICS_PER_SECOND;
constexpr int32_t k_back_out_tics = 3 * RACE_TICS_PER_SECOND / 2;
// A bike on its side beside a rider and moving with it to within this
// (ft/s) is being dragged along.
constexpr double k_drag_speed = 3;

bool airborne(const LineSample &s)
{
    return std::signbit(s.speed);
}

v3 sample_pos(const LineSample &s)
{
    return {s.x, s.y, s.z};
}

double dead_zone(double v, double z)
{
    return v > z ? v - z : v < -z ? v + z : 0.0;
}

double uniform(std::mt19937 *rng, double lo, double hi)
{
    return std::uniform_real_distribution<double>(lo, hi)(*rng);
}

// The first j in [from, from + count) where samples j and j + 1 are both
// airborne; -1 when none.
int next_jump(std::span<const LineSample> path, int from, int count)
{
    int n = int(path.size());
    for (int j = std::max(from, 0); j < from + count && j + 1 < n; ++j)
        if (airborne(path[size_t(j)]) && airborne(path[size_t(j + 1)]))
            return j;
    return -1;
}

const LineSample &sample_at(std::span<const LineSample> path, int i)
{
    return path[size_t(std::clamp(i, 0, int(path.size()) - 1))];
}

// The path interpolated at position q (sample units).
v3 path_point_at(std::span<const LineSample> path, double q)
{
    int last = int(path.size()) - 1;
    if (!(q > 0))
        return sample_pos(path[0]);
    if (q >= last)
        return sample_pos(path[size_t(last)]);
    int i = int(q);
    double f = q - i;
    v3 a = sample_pos(path[size_t(i)]), b = sample_pos(path[size_t(i + 1)]);
    return a + (b - a) * f;
}

// What the driver reads from its bike once per tic.
struct frame_view {
    v3 pos, vel;
    std::array<v3, 3> axis;  // the frame's x (right), y (up), z (backward) in the world
    double v = 0, phi = 0, omega = 0, pitch_rate = 0;
    double delta = 0, delta_rate = 0;
    bool front_touches = false, rear_touches = false;
    double front_slip = 0;  // speed of the front contact point
    v3 front_pos, front_vel, rear_pos;
};

frame_view read_frame(RiderState *r)
{
    frame_view f;
    dxBody *frame = r->body[BODY_FRAME].get();
    const body_state s = read_body_state(frame);
    f.pos = to_v3(s.position);
    f.vel = to_v3(s.velocity);
    for (size_t k = 0; k < 3; ++k)
        f.axis[k] = {s.rotation[k], s.rotation[4 + k], s.rotation[8 + k]};
    f.v = length(f.vel);
    f.phi = lean_angle(frame);
    std::array<double, 3> rates = frame_body_rates(r);
    f.pitch_rate = rates[0];
    f.omega = rates[2];
    f.delta = steering_angle(r);
    f.delta_rate = steering_rate(r);
    f.front_touches = r->wheel[0].depth > 0;
    f.rear_touches = r->wheel[1].depth > 0;
    f.front_slip = f.front_touches ? length(to_v3(r->wheel[0].velocity)) : 0.0;
    f.front_pos = to_v3(body_position(r, BODY_FRONT_WHEEL));
    f.front_vel = to_v3(body_velocity(r, BODY_FRONT_WHEEL));
    f.rear_pos = to_v3(body_position(r, BODY_REAR_WHEEL));
    return f;
}

// The heading basis from a velocity: backward and right, horizontal for a
// standing frame.
void heading_basis(v3 u, v3 *back, v3 *right)
{
    double l = length(u);
    if (!(l > 1e-6) || !std::isfinite(l)) {
        *back = {0, 0, 1};
        *right = {1, 0, 0};
        return;
    }
    *back = u * (-1 / l);
    *right = v3{-u.z, 0, u.x} * (1 / l);
}

struct pilot {
    race_state *rs;
    int slot;
    RiderState *r;
    autopilot_state *a;
    frame_view f;
    int32_t now;
};

void set_flags(RiderState *r, bool auto_shift)
{
    r->params.wheelie_limiter = true;
    r->params.stoppie_limiter = true;
    r->params.front_antilock = true;
    r->params.rear_antilock = true;
    r->params.auto_shift = auto_shift;
}

void set_lock(RiderState *r, double rho)
{
    r->params.full_lock_speed = 1;
    r->params.restricted_lock_speed = 50;
    r->params.restricted_lock = float((1 + 4 * std::min(std::fabs(rho) / PI, 1.0)) * PI / 180);
}

void apply_speed_controls(RiderState *r, const speed_controls &c)
{
    set_throttle(r, float(c.throttle));
    set_front_brake(r, float(c.front_brake));
    set_rear_brake(r, float(c.rear_brake));
    set_clutch(r, float(c.clutch));
}

speed_controls speed_controls_for(pilot &p, double v_t)
{
    speed_control_input in;
    in.v = p.f.v;
    in.v_t = v_t;
    in.rear_touches = p.f.rear_touches;
    in.front_above_rear = p.f.front_pos.y - p.f.rear_pos.y;
    in.pitch_rate = p.f.pitch_rate;
    in.gear = p.r->gear;
    in.rpm = engine_rpm(p.r);
    in.down_shift_rpm = bike_models()[size_t(p.r->model)].down_shift_rpm;
    return controls_from_speeds(in);
}

// No path: brake to a stop with a foot down.
void stop(RiderState *r)
{
    set_throttle(r, 0);
    set_clutch(r, 0);
    set_front_brake(r, 1);
    set_rear_brake(r, 1);
    set_steer(r, 0);
    set_sit(r, 1);
}

// ---------------------------------------------------------------- the path

// A rider that starts far from its first line (a field without a grid)
// gets a way to it: a curve from the frame, along its heading, into the
// line's direction at its first two samples, a point every 8 ft or so.
// Empty when the line starts within reach of the path's advance.
void lead_in(std::vector<LineSample> *way, v3 frame, v3 forward, const LineSample &first, const LineSample &second)
{
    way->clear();
    v3 gap = sample_pos(first) - frame;
    gap.y = 0;
    double dist = length(gap);
    if (!(dist > k_lead_in_from) || !std::isfinite(dist))
        return;
    int m = std::clamp(int(dist / 8), 2, 24);
    LineSample head = first;
    head.x = float(frame.x), head.y = float(frame.y), head.z = float(frame.z);
    head.speed = std::max(std::fabs(head.speed), k_lead_in_speed);
    way->assign(size_t(m), head);
    // the line's first two samples end the curve and give its direction;
    // they are taken off again, as the line itself follows
    way->push_back(first);
    way->push_back(second);
    (*way)[size_t(m)].speed = head.speed;
    join_blend(*way, 0, m, unit_or(v3{forward.x, 0, forward.z}, unit_or(gap, {0, 0, -1})));
    way->resize(size_t(m));
}

// The lead-in laid again from where the start left the rider, once it
// begins to drive: the launch rides straight on, past the way's first
// points.
void relay_lead_in(pilot &p)
{
    autopilot_state *a = p.a;
    size_t n = size_t(a->lead_in);
    a->lead_in = 0;
    if (n + 1 >= a->path.size())
        return;
    std::vector<LineSample> way;
    lead_in(&way, p.f.pos, -p.f.axis[2], a->path[n], a->path[n + 1]);
    a->path.erase(a->path.begin(), a->path.begin() + long(n));
    a->path.insert(a->path.begin(), way.begin(), way.end());
    a->index = way.empty() ? 0 : 1;
}

// Appends the picked line of the next section, joined to the path.
bool append_line(pilot &p)
{
    race_state *rs = p.rs;
    autopilot_state *a = p.a;
    int store = wrap_section(rs->lines, a->next_section);
    if (store < 0)
        return false;
    int pick = pick_line(rs, p.slot, a->next_section);
    if (pick < 0 || pick >= LINES_PER_SECTION)
        return false;
    const LineSlot &line = rs->lines.sections[size_t(store)][size_t(pick)];
    if (line.samples.empty())
        return false;
    ++a->next_section;
    if (a->index > 30) {
        a->path.erase(a->path.begin(), a->path.begin() + (a->index - 30));
        a->index = 30;
    }
    bool fresh = a->path.empty();
    if (fresh) {
        a->path.insert(a->path.end(), 5, line.samples.front());
        if (a->first_line && line.samples.size() >= 2) {
            std::vector<LineSample> way;
            lead_in(&way, p.f.pos, -p.f.axis[2], line.samples[0], line.samples[1]);
            if (!way.empty())
                a->path = way;
            a->lead_in = int(way.size());
        }
    }
    int old_len = int(a->path.size());
    a->path.insert(a->path.end(), line.samples.begin(), line.samples.end());
    if (fresh && a->first_line && a->path.size() > size_t(old_len) && old_len > 0) {
        // a rider that came in along a lead-in is rolling already: the
        // line's start from rest is ridden at the lead-in's speed
        float lead = a->path[size_t(old_len) - 1].speed;
        for (size_t i = size_t(old_len); i < a->path.size() && std::fabs(a->path[i].speed) < lead; ++i)
            a->path[i].speed = std::copysign(lead, a->path[i].speed);
    }
    if (!fresh) {
        int b = std::max(old_len - 5, a->index);
        join_blend(a->path, b, old_len, -p.f.axis[2]);
    }
    if (a->first_line) {
        a->first_line = false;
        v3 first = sample_pos(a->path.front());
        a->index = 0;
        for (size_t i = 0; i < a->path.size(); ++i)
            if (length(sample_pos(a->path[i]) - first) > 10) {
                a->index = int(i);
                break;
            }
        a->progress_tic = 30 * TICS;
    }
    return true;
}

// Whether a point lies just through the rider's next gate, where passing
// counts, while the rider is still short of the gate. A rider in stuck
// recovery pursues such a point until the gate has counted: let on, it cut
// across the infield at a hairpin, missed the gates there and rode a whole
// lap before any other counted. One past the gate, wide of it, rides on:
// turned back, it rode into the riders behind.
bool holds_for_gate(const pilot &p, v3 point)
{
    const race_timing *rt = p.rs->timing;
    if (!rt || !rt->valid)
        return false;
    const checkpoint &g = gate_checkpoint(*rt, p.rs->riders[size_t(p.slot)].progress);
    v3 centre{g.x, g.y, g.z}, through{g.nx, 0, g.nz};
    v3 d = point - centre;
    double inside = double(g.radius) - k_gate_margin;
    return length_xz(d) < inside && dot(d, through) >= 0 && dot(p.f.pos - centre, through) < 0;
}

void manage_path(pilot &p)
{
    autopilot_state *a = p.a;
    std::vector<LineSample> &path = a->path;
    if (!path.empty() && a->index < int(path.size())) {
        const LineSample &c = path[size_t(std::max(a->index, 0))];
        v3 off = sample_pos(c) - p.f.pos;
        double reach = a->stuck == 3 ? 30 : 60;
        // Not round a hairpin to the far side (a stuck rider would head
        // across the infield for it, past the gate at the hairpin).
        bool advance = length_xz(off) < reach &&
                       distance_round_path(path, a->index, p.f.pos) < k_reach_round_path * reach;
        if (advance && length_xz(off) > 4 && a->index >= 1) {
            v3 seg = sample_pos(c) - sample_pos(path[size_t(a->index - 1)]);
            if (length(seg) > 1 && dot(seg, p.f.axis[2]) > 0)
                advance = false;  // the path runs back towards us here
        }
        if (advance && a->stuck > 0 && holds_for_gate(p, sample_pos(c)))
            advance = false;
        if (advance) {
            ++a->index;
            a->progress_tic = p.now;
            if (a->stuck > 0)
                --a->stuck;
        }
    }
    if (a->index >= int(path.size())) {
        path.clear();
        a->index = 0;
    }
    if (!p.rs->lines.present)
        return;
    if (path.empty() || a->index >= int(path.size()) - 10)
        (void)append_line(p);
}

// A failure on the line being ridden when the rider leaves its path. Once
// per section. `slack` ft/s of speed over the line's are not held against
// it: the run-up to a jump is ridden that much faster on purpose.
void check_path_failure(pilot &p, double pos, double slack)
{
    const race_rider &rr = p.rs->riders[size_t(p.slot)];
    int32_t gate = rr.progress - 1;
    if (gate < 0 || gate == p.a->failed_gate)
        return;
    if (left_path(p.a->path, pos, p.f.pos, p.f.v - slack)) {
        p.a->failed_gate = gate;
        line_failed(p.rs, p.slot, gate);
    }
}

// What a rider tangled with slow bikes about it does.
enum class tangle { none, waits, rides_on };

struct drive_values {
    double p = 0;  // path position
    int l = 0;
    double v_t = 0, t_j = 1e6;
    int jump = -1;
    v3 back, right;
    double K = 1, M = MAX_TURN_RADIUS, L = PI;
    double dodge = 0;  // ft right of the path to pursue, round a stopped rider
    v3 aim;            // from the frame to the pursued point
    tangle tangled = tangle::none;
    // tangled: walk the bike to this point
    bool walk_aside = false;
    v3 aside;
    bool look_ahead = false;  // p is the path position: slow bikes on the path ahead are yielded to
};
void traffic(pilot &p, drive_values *d);
// The traffic round a rider in stuck recovery: the speed it may go (15
// ft/s when nothing is in the way), the way round a stopped rider, and its
// right, along the way the bike faces when it barely moves.
void recovery_traffic(pilot &p, drive_values *d);

// ---------------------------------------------------------------- stuck recovery

// A foot down, the bars straightened, the throttle shut and no brakes: a
// bike that is walked, or that waits to be pushed aside.
void hands_off(pilot &p)
{
    RiderState *r = p.r;
    set_steer(r, float(std::clamp(-(p.f.delta + p.f.delta_rate) / 4, -1.0, 1.0)));
    set_sit(r, 1);
    set_clutch(r, 0);
    set_throttle(r, 0);
    set_front_brake(r, 0);
    set_rear_brake(r, 0);
}

// Walks the bike towards a point at `pace` by its front wheel; `whole`
// draws the frame and rear wheel the same way (a bike hooked into another
// is lifted out sideways, not turned about the hook).
void walk_bike(pilot &p, v3 point, double pace, bool whole = false)
{
    RiderState *r = p.r;
    v3 to = point - p.f.front_pos;
    to.y = 0;
    v3 dir = unit_or(to, {0, 0, 0});
    std::array<double, 3> vel = to_array(dir * std::clamp(pace, 0.0, 5.0));
    pull_body(r->body[BODY_FRONT_WHEEL].get(), vel, 2000);
    if (whole) {
        pull_body(r->body[BODY_FRAME].get(), vel, 2000);
        pull_body(r->body[BODY_REAR_WHEEL].get(), vel, 2000);
    }
    add_world_force(r->body[BODY_FRAME].get(), {0, 16 * r->total_mass, 0});
    hands_off(p);
}

// Tangled and waiting: the throttle closed, a foot down and the bars
// straight, but no brakes, so that the bike the other rider rides away
// with pushes this one aside rather than dragging against it.
void wait_tangled(pilot &p)
{
    hands_off(p);
    p.a->target_speed = 0;
}

void steer_slowly(pilot &p, v3 point, double traffic_speed, double dodge, v3 right)
{
    double v = p.f.v, U, target = 15;
    if (v < 10) {
        U = 1.0 / 6;
        if (std::fabs(p.f.phi) > 1.0 / 6)
            target = 5;
        set_sit(p.r, 1);
    } else if (v <= 20) {
        U = ((v - 10) / 10 * 2 / 3 + 1.0 / 3) / 2;
    } else {
        U = 0.5;
    }
    point = point + right * dodge;
    v3 off = point - p.f.pos;
    double x = dot(off, p.f.axis[0]), y = dot(off, p.f.axis[2]);
    // A point beside or behind is turned to at walking pace: at 15 ft/s
    // the turn about is a circle 40 ft across, off the side of the track.
    if (std::fabs(x) > -y)
        target = std::min(target, k_turn_about_speed);
    target = std::min(target, traffic_speed);
    double lean = slow_lean_target(x, y, U);
    if (-y < 4 * std::fabs(x) || next_jump(p.a->path, p.a->index, 8) >= 0)
        p.a->stuck = 3;
    double rho = std::clamp(4 * (lean - p.f.phi), -4.0, 4.0);
    set_steer(p.r, float(std::clamp(2 * (p.f.omega - rho), -1.0, 1.0)));
    apply_speed_controls(p.r, speed_controls_for(p, target));
    p.a->lean_target = float(lean);
    p.a->target_speed = float(target);
}

// Recovery that pushes at something without moving at all (the bales on
// a berm, a bike lying across the way): the bike is walked back, its nose
// drawn towards the side the path point lies on, and the recovery tried
// again from there. True while it walks back.
bool back_out(pilot &p, v3 point)
{
    autopilot_state *a = p.a;
    if (p.now < a->back_out_until) {
        v3 off = point - p.f.pos;
        double side = dot(off, p.f.axis[0]) >= 0 ? 1 : -1;
        walk_bike(p, p.f.front_pos + p.f.axis[2] * 4.0 + p.f.axis[0] * (2 * side), k_tangle_walk_pace);
        return true;
    }
    if (p.r->down) {
        a->still_tic = -1;
        return false;
    }
    v3 at{a->still_at[0], p.f.pos.y, a->still_at[1]};
    if (a->still_tic < 0 || !(length_xz(p.f.pos - at) < k_still_reach)) {
        a->still_tic = p.now;
        a->still_at = {float(p.f.pos.x), float(p.f.pos.z)};
        return false;
    }
    if (int64_t(p.now) - a->still_tic < k_still_tics)
        return false;
    a->still_tic = -1;
    a->back_out_until = p.now + k_back_out_tics;
    if (velk_verbosity() >= 2)
        velk_say(VELK_LOG, "auto pilot: %d stands still, walks back\n", p.slot);
    return true;
}

// The bike on its side at a walking pace with its rider back on it.
bool lying_down(const pilot &p)
{
    return std::fabs(p.f.phi) > k_picked_up_lean && p.f.v < k_stopped_speed && !p.r->down;
}

void recover(pilot &p)
{
    autopilot_state *a = p.a;
    int64_t idle = int64_t(p.now) - a->progress_tic;
    if (idle > 40 * TICS && !a->path.empty()) {
        // Try a point a few samples further on. Any point of the path (the
        // tic number modulo its length) sent the rider back round the track
        // against the field, or across the infield to a lap's other side.
        a->progress_tic = p.now;
        a->stuck = 3;
        int64_t n = int64_t(a->path.size());
        a->index = int(std::min<int64_t>(a->index + 1 + p.now % 5, n - 1));
    }
    v3 point = sample_pos(sample_at(a->path, a->index));
    // A rider stuck in a crowd heeds the bikes ahead of it as a driving
    // one does: it goes round a stopped one or waits behind it, rather than
    // pushing into it with the throttle open.
    drive_values d;
    recovery_traffic(p, &d);
    bool lying = lying_down(p);
    if (d.walk_aside)
        walk_bike(p, d.aside, k_tangle_walk_pace, true);
    else if (lying) {
        // walked towards its point, unless that holds it fast (a bike
        // wedged on its side between bumps): then it is walked back first
        if (!back_out(p, point))
            walk_bike(p, point + d.right * d.dodge, k_tangle_walk_pace);
    } else if (d.tangled == tangle::waits)
        wait_tangled(p);
    else if (d.tangled == tangle::none && back_out(p, point))
        return;
    else if (int64_t(p.now) - a->progress_tic > 19 * TICS)
        walk_bike(p, point + d.right * d.dodge, std::min(5.0, d.v_t));
    else
        steer_slowly(p, point, d.v_t, d.dodge, d.right);
}

// ---------------------------------------------------------------- driving

// A bike that barely moves has no direction of travel to speak of: its
// zone lies along the way it faces.
traffic_rider zone_of(const frame_view &f)
{
    traffic_rider t;
    v3 h{f.vel.x, 0, f.vel.z};
    v3 facing{f.axis[2].x, 0, f.axis[2].z};
    t.zone.pos = f.pos;
    t.zone.back = length(h) >= 1 ? unit_or(h * -1.0, {0, 0, 1}) : unit_or(facing, {0, 0, 1});
    t.zone.speed = f.v;
    t.vel = f.vel;
    return t;
}

// The bikes about a rider, for its traffic.
struct nearby {
    std::array<traffic_rider, RACE_SLOTS> zone;
    std::array<int, RACE_SLOTS> slot;
    std::array<bool, RACE_SLOTS> down;  // a fallen rider's bike
    std::array<v3, RACE_SLOTS> facing;  // unit horizontal backward axis of its frame
    std::array<bool, RACE_SLOTS> lying;  // on its side, fallen or not
    size_t n = 0;
    // every slow bike within the look-ahead's reach, near or far, and its speed
    std::array<v3, RACE_SLOTS> slow;
    std::array<double, RACE_SLOTS> slow_speed;
    size_t n_slow = 0;
};

// A bike on its side right beside this one, going along with it: hooked
// into it and dragged. The one that drags stops, and the two are then
// tangled and come apart as any heap does.
bool dragging(const traffic_rider &self, const nearby &near)
{
    if (!(self.zone.speed > k_tangle_other_speed))
        return false;
    for (size_t i = 0; i < near.n; ++i)
        if (near.lying[i] && length_xz(near.zone[i].zone.pos - self.zone.pos) < k_tangle_reach &&
            length(near.zone[i].vel - self.vel) < k_drag_speed)
            return true;
    return false;
}

// Tangled for a while: a rider waits for the nearest of the bikes about
// it that goes first (`goes_first`) and has not fallen, and after a while
// walks its bike back and to the side, out of that one's way. With none
// such it rides on: `kept` gets the bikes that are not tangled with it,
// and any squarely in front of it, for its speed. A fallen rider's bike
// is left to its getting up.
tangle untangle(pilot &p, const traffic_rider &self, const nearby &near, nearby *kept, drive_values *d)
{
    autopilot_state *a = p.a;
    if (a->tangle_tic > p.now)
        return tangle::none;  // resting from a heap that did not come apart
    // once tangled, walking its bike (or being shoved) does not end it
    bool tangled = a->tangle_tic >= 0 && int64_t(p.now) - a->tangle_tic >= k_tangle_after;
    bool any = false;
    if (p.f.v < (tangled ? k_tangle_other_speed : k_tangle_speed))
        for (size_t i = 0; i < near.n && !any; ++i)
            any = tangle_near(self, near.zone[i]);
    if (!any) {
        a->tangle_tic = -1;
        return tangle::none;
    }
    if (a->tangle_tic < 0)
        a->tangle_tic = p.now;
    int64_t held = int64_t(p.now) - a->tangle_tic;
    if (held < k_tangle_after)
        return tangle::none;
    if (held >= k_tangle_give_up) {
        a->tangle_tic = p.now + k_tangle_rest;
        return tangle::none;
    }
    int wait_for = -1;
    double wait_dist = 0;
    kept->n = 0;
    v3 self_right{-self.zone.back.z, 0, self.zone.back.x};
    for (size_t i = 0; i < near.n; ++i) {
        // a bike squarely in front is still gone round, however tangled
        v3 to = near.zone[i].zone.pos - self.zone.pos;
        bool in_front = -dot(to, self.zone.back) > k_tangle_front && std::fabs(dot(to, self_right)) < k_tangle_front;
        if (!tangle_near(self, near.zone[i]) || in_front)
            kept->zone[kept->n++] = near.zone[i];
        if (!tangle_near(self, near.zone[i]))
            continue;
        double dist = length_xz(near.zone[i].zone.pos - self.zone.pos);
        if (!near.down[i] &&
            goes_first(*p.rs, {near.slot[i], near.zone[i].zone.pos, near.facing[i]}, {p.slot, self.zone.pos, self.zone.back}) &&
            (wait_for < 0 || dist < wait_dist)) {
            wait_for = int(i);
            wait_dist = dist;
        }
    }
    if (held == k_tangle_after && velk_verbosity() >= 2)
        velk_say(VELK_LOG, "auto pilot: %d tangled, %s\n", p.slot, wait_for < 0 ? "rides on" : "waits");
    if (wait_for < 0)
        return tangle::rides_on;
    d->v_t = 0;
    d->dodge = 0;
    if (held < k_tangle_walk_after || p.r->down)
        return tangle::waits;
    // to a spot behind the other along the way it faces (not the way it
    // moves: it may be walked out itself), on our side of it. The spot is
    // taken from the other bike, not from our own: one a step ahead of us
    // is never reached, and a pair hooked together walked on round the
    // track behind it.
    v3 o_back = near.facing[size_t(wait_for)], o_pos = near.zone[size_t(wait_for)].zone.pos;
    v3 o_right{-o_back.z, 0, o_back.x};
    double side = dot(self.zone.pos - o_pos, o_right) >= 0 ? 1 : -1;
    d->walk_aside = true;
    d->aside = o_pos + o_right * (4 * side) + o_back * 6;
    return tangle::waits;
}

// The other riders' bikes that are in the race and solid, and near
// enough to matter: within `reach` ft, or with a zone that could cross
// this rider's; and where the bikes slower than k_slow_ahead_speed within
// `stop_reach` ft stand, with their speeds.
void gather_nearby(const pilot &p, nearby *out, double reach, double stop_reach)
{
    nearby &near = *out;
    near.n = 0;
    near.n_slow = 0;
    for (int k = 0; k < RACE_SLOTS; ++k) {
        if (k == p.slot || !slot_present(*p.rs, k))
            continue;
        RiderState *o = rider_slot(k);
        if (!o || !o->built || !(o->presence > 0.25f))
            continue;
        frame_view of;
        const body_state s = read_body_state(o->body[BODY_FRAME].get());
        of.pos = to_v3(s.position);
        of.vel = to_v3(s.velocity);
        of.v = length(of.vel);
        double dist = length_xz(of.pos - p.f.pos);
        if (of.v < k_slow_ahead_speed && dist <= stop_reach) {
            near.slow_speed[near.n_slow] = of.v;
            near.slow[near.n_slow++] = of.pos;
        }
        if (dist > reach && dist > zone_reach(p.f.v) + zone_reach(of.v))
            continue;
        for (size_t i = 0; i < 3; ++i)
            of.axis[i] = {s.rotation[i], s.rotation[4 + i], s.rotation[8 + i]};
        near.slot[near.n] = k;
        near.down[near.n] = o->down;
        near.zone[near.n] = zone_of(of);
        near.facing[near.n] = unit_or(v3{of.axis[2].x, 0, of.axis[2].z}, near.zone[near.n].zone.back);
        near.lying[near.n] = of.axis[1].y < std::cos(k_lying_lean);
        ++near.n;
    }
}

// Driving (not in recovery, which goes little faster than a pass anyway),
// a slow or fallen bike on the path ahead is seen from as far as the rider
// needs to slow to a pass by k_yield_short ft short of it.
double yield_reach(const drive_values &d, double v)
{
    if (!d.look_ahead || !(v > k_pass_speed))
        return 0;
    return (v * v - k_pass_speed * k_pass_speed) / (2 * k_yield_decel) + k_yield_short + k_slow_side;
}

void traffic(pilot &p, drive_values *d)
{
    nearby near;
    double stop_reach = yield_reach(*d, p.f.v);
    gather_nearby(p, &near, k_tangle_reach, stop_reach);
    const traffic_rider self = zone_of(p.f);
    // Tangled, which bikes are about it goes by the way the bike faces: a
    // bike walked backwards out of a tangle has not turned round.
    traffic_rider facing = self;
    facing.zone.back = unit_or(v3{p.f.axis[2].x, 0, p.f.axis[2].z}, self.zone.back);
    nearby kept;
    tangle tg = untangle(p, facing, near, &kept, d);
    d->tangled = tg;
    if (tg == tangle::waits || near.n == 0)
        return;
    double t = double(int64_t(p.now) - p.rs->clock.start_tic) / TICS;
    std::span<const traffic_rider> all(near.zone.data(), near.n);
    traffic_result tr = traffic_speed(self, d->right, d->M, d->v_t, all, t);
    if (tg == tangle::rides_on) {
        // its speed heeds only the bikes it is not tangled with, at no
        // more than the pace of going round a bike while among them; it
        // still goes round a stopped one in its way
        traffic_result free = traffic_speed(self, d->right, d->M, d->v_t, std::span(kept.zone.data(), kept.n), t);
        tr.v_t = std::min(free.v_t, k_pass_speed);
        tr.clear_picked = free.clear_picked;
    }
    d->v_t = dragging(self, near) ? 0.0 : tr.v_t;
    d->dodge = tr.dodge;
    if (near.n_slow > 0) {
        size_t which = 0;
        double s = slow_bike_ahead(p.a->path, d->p, p.f.pos, std::span(near.slow.data(), near.n_slow),
                                      stop_reach, &which);
        if (!std::isinf(s))
            d->v_t = std::min(d->v_t, yield_speed(s, near.slow_speed[which]));
    }
    if (tr.clear_picked)
        p.rs->learners[size_t(p.slot)].picked.fill(0);
}

void recovery_traffic(pilot &p, drive_values *d)
{
    v3 facing_right{p.f.axis[0].x, 0, p.f.axis[0].z};
    heading_basis(p.f.vel, &d->back, &d->right);
    if (p.f.v < 1)
        d->right = unit_or(facing_right, d->right);
    d->M = turn_radius(p.f.v, p.f.phi, std::max(double(p.a->load), 1.0));
    d->v_t = 15;
    traffic(p, d);
}

// The pursued point and the radius that reaches it; the gain
// and roll rate limit come back through d and *gain.
double pursuit(pilot &p, drive_values *d, double *gain)
{
    std::span<const LineSample> path = p.a->path;
    double q;
    if (p.rs->riders[size_t(p.slot)].progress < 1) {
        q = d->p + 4;
        *gain = 4;
    } else {
        int ns = 0;
        int last = std::min(d->l + 6, int(path.size()) - 1);
        for (int i = d->l + 1; i <= last; ++i) {
            v3 off = sample_pos(path[size_t(i)]) - p.f.pos;
            double ahead = -dot(off, d->back), side = dot(off, d->right);
            if (!(ahead > 0) || std::fabs(side) > ahead / 8)
                break;
            ++ns;
        }
        double c = std::clamp((20.0 - ns) / 17, 0.0, 1.0);
        *gain = 4 * c;
        d->L *= c;
        q = d->p + (ns > 4 && std::fabs(p.f.phi) < PI / 8 ? 3 : 2);
    }
    v3 target = path_point_at(path, q);
    if (d->t_j < 2 && d->jump >= 0) {
        v3 base = sample_pos(sample_at(path, d->l + 3));
        v3 line_up = p.f.pos + sample_pos(sample_at(path, d->jump + 3)) - sample_pos(sample_at(path, d->jump));
        double w = std::clamp(2 * (2 - d->t_j), 0.0, 1.0);
        target = base + (line_up - base) * w;
    }
    v3 off = target - p.f.pos + d->right * d->dodge;
    d->aim = off;
    double x = dot(off, d->right), y = dot(off, d->back);
    // The point abeam (more than 45 degrees off the heading: a rider
    // knocked aside, or setting off again after a stop): the tightest turn,
    // as for a point behind, taken at the rolling pace the speed limit
    // sets. Pushed away from the turn the rider is already in, an abeam
    // point gives a wider circle, not a tighter one, and the rider runs on
    // away from its line.
    if (y < 0 && far_abeam(x, y))
        return x < 0 ? -k_tightest_radius : k_tightest_radius;
    return pursuit_radius(x, y, d->M);
}

// The lean cut to what the ground ahead can hold.
double grip_limit(pilot &p, const drive_values &d, double lean)
{
    const Terrain *t = p.rs->terrain;
    std::array<v3, 6> points;
    for (int k = 0; k < 5; ++k)
        points[size_t(k)] = sample_pos(sample_at(p.a->path, d.l + 4 - k));
    points[5] = p.f.front_pos + p.f.front_vel * 0.25;
    for (const v3 &pt : points) {
        v3 n{0, 1, 0};
        double mu = 1;
        if (t && t->loaded) {
            n = to_v3(terrain_face_normal(t, float(pt.x), float(pt.z)));
            int tile = terrain_tile_at(t, float(pt.x), float(pt.z));
            if (tile >= 0 && size_t(tile) < t->tile_types.size())
                mu = t->tile_types[size_t(tile)].friction[0].coefficient;
        }
        double beta = p.f.phi - std::atan2(dot(n, p.f.axis[0]), dot(n, p.f.axis[1]));
        double theta = std::min(std::atan(std::max(mu, 0.0)), 3 * PI / 8);
        if (std::isfinite(beta))
            lean = std::clamp(lean, beta - theta, beta + theta);
    }
    return lean;
}

void steer_to(pilot &p, double rho)
{
    double d = dead_zone(std::clamp(neutral_steer_angle(p.r) - p.f.delta, -0.25, 0.25), 1.0 / 32);
    double e2 = dead_zone(8 * d - p.f.delta_rate, 1.0 / 2400);
    double nt = e2 < -4.0 / 3 ? -2.0 / 3 : e2 > 4.0 / 3 ? 2.0 / 3 : e2 / 2;
    double steer = nt;
    if (p.f.front_touches) {
        double q = std::clamp((4 - p.f.front_slip) / 4, 0.0, 1.0);
        double z = dead_zone(p.f.omega - rho, 1.0 / 8);
        steer = std::clamp(nt + q * (4 * z - nt), -1.0, 1.0);
    }
    set_steer(p.r, float(steer));
}

// Where on the path, how fast, the next jump, the heading
// basis, the load, traffic.
drive_values locate(pilot &p)
{
    drive_values d;
    std::span<const LineSample> path = p.a->path;
    d.p = path_position(path, p.a->index, p.f.pos, p.f.axis[2]);
    d.l = std::clamp(int(d.p), 0, int(path.size()) - 1);
    double s0 = std::fabs(sample_at(path, d.l).speed), s1 = std::fabs(sample_at(path, d.l + 1).speed);
    d.v_t = s0 + (s1 - s0) * (d.p - d.l);
    // Behind the whole path (a row of the grid behind the line's standing
    // start): the line's first speeds are those of a bike setting off from
    // rest ahead of it, and would hold it to a crawl until it got there.
    if (d.p <= 0 && p.a->index > 0)
        d.v_t = std::max(d.v_t, double(std::fabs(sample_at(path, p.a->index).speed)));
    d.jump = next_jump(path, d.l, 20);
    if (d.jump >= 0) {
        d.t_j = time_to_jump(length(sample_pos(sample_at(path, d.l)) - p.f.pos), p.f.v, d.jump - d.l);
    }
    heading_basis(p.f.vel, &d.back, &d.right);
    double F = 0;
    for (const WheelContact &w : p.r->wheel)
        if (w.depth > 0 && std::isfinite(w.feedback.f1[1]))
            F += w.feedback.f1[1];
    double m = p.r->total_mass > 0 ? p.r->total_mass : 1.0;
    p.a->load = float(load_step(p.a->load, std::max(F / (32 * m) - 1, 1.0)));
    d.K = p.a->load;
    d.M = turn_radius(p.f.v, p.f.phi, d.K);
    d.L = PI / d.K;
    d.look_ahead = true;
    traffic(p, &d);
    return d;
}

void drive(pilot &p)
{
    autopilot_state *a = p.a;
    if (int64_t(p.now) - a->progress_tic > 3 * TICS) {
        a->stuck = 3;
        return;
    }
    a->still_tic = -1;
    set_sit(p.r, 0);
    drive_values d = locate(p);
    if (d.walk_aside) {
        walk_bike(p, d.aside, k_tangle_walk_pace, true);
        a->target_speed = 0;
        return;
    }
    if (d.tangled == tangle::waits) {
        wait_tangled(p);
        return;
    }
    // Down on its side, the throttle open only spins it round on the
    // ground: the bike is picked up and walked towards the path instead.
    if (lying_down(p)) {
        walk_bike(p, sample_pos(sample_at(a->path, a->index)) + d.right * d.dodge, k_tangle_walk_pace);
        a->target_speed = 0;
        return;
    }
    check_path_failure(p, d.p, d.t_j < 3 ? k_jump_extra : 0.0);
    double gain = 4;
    double off = path_offset(a->path, d.p, p.f.pos);
    double R = pursuit(p, &d, &gain);
    d.v_t = off_path_speed(d.v_t, off, dot(d.aim, d.right), dot(d.aim, d.back), d.K);
    double lean0 = pursuit_lean(p.f.v, R, d.K);
    double lean = grip_limit(p, d, lean0);
    if (lean != lean0) {
        a->lean_limited_tic = p.now;
        d.v_t = std::min(d.v_t, std::sqrt(32 * d.K * std::fabs(R) * std::tan(std::fabs(lean))));
    }
    double ft = std::clamp((16 - p.f.front_slip) / 16, 0.0, 1.0);
    slow_speed_fade(p.f.v, &ft, &lean);
    // Under way (from the first gate: off the grid the pursuit's own start
    // applies), a slow rider heads for its path, within what the ground holds.
    double heading = p.rs->riders[size_t(p.slot)].progress >= 1
                         ? slow_heading_lean(p.f.v, dot(d.aim, p.f.axis[0]), dot(d.aim, p.f.axis[2]))
                         : 0.0;
    if (heading != 0)
        lean = grip_limit(p, d, lean + heading);
    if (d.t_j < 3)
        jump_approach(d.t_j, std::fabs(sample_at(a->path, d.l).speed), p.f.v, &ft, &d.v_t, &lean, &d.L);
    double rho = gain * (lean - p.f.phi);
    double L = d.L;
    if ((p.f.phi < 0 && rho >= 0) || (p.f.phi >= 0 && rho < 0))
        L *= 2;
    rho = std::clamp(rho, -L, L);
    set_lock(p.r, rho);
    steer_to(p, rho);
    speed_controls c = speed_controls_for(p, d.v_t);
    // Held up in traffic, or tipping over at a walking pace: a foot down
    // (the foot's push is what picks a leaning slow bike back up).
    if (p.f.v < k_dab_speed && (d.v_t < k_dab_speed || std::fabs(p.f.phi) > k_tip_lean))
        set_sit(p.r, 1);
    lean_guard(p.f.phi, lean, p.f.v, p.f.rear_touches, &c);
    bool limited = int64_t(p.now) - a->lean_limited_tic <= TICS / 8;
    a->throttle_ramp = float(throttle_ramp_step(a->throttle_ramp, ft * c.throttle, limited));
    c.throttle = std::min(double(a->throttle_ramp), 1.0);
    apply_speed_controls(p.r, c);
    a->lean_target = float(lean);
    a->target_speed = float(d.v_t);
}

// With "--super-debug", twice a second: where a driving computer rider is
// and what it does.
void trace(const pilot &p)
{
    if (velk_verbosity() < 2 || p.now % (TICS / 2) != 0)
        return;
    const rider_controls &c = p.r->controls;
    v3 point = sample_pos(sample_at(p.a->path, p.a->index));
    velk_say(VELK_LOG,
             "auto pilot: %d at [%.1f %.1f %.1f] speed %.1f target %.1f lean %.2f target %.2f stuck %d point %d/%zu "
             "[%.1f %.1f] gates %d down %d throttle %.2f brakes %.2f %.2f steer %.2f clutch %.2f gear %d rpm %.0f sit %.1f\n",
             p.slot, p.f.pos.x, p.f.pos.y, p.f.pos.z, p.f.v, double(p.a->target_speed), p.f.phi,
             double(p.a->lean_target), p.a->stuck, p.a->index, p.a->path.size(), point.x, point.z,
             int(p.rs->riders[size_t(p.slot)].progress), p.r->down ? 1 : 0, double(c.throttle), double(c.front_brake),
             double(c.rear_brake), double(c.steer), double(c.clutch), int(p.r->gear), engine_rpm(p.r), double(c.sit));
}

// Off the line a rider heeds the bike ahead in its lane: one that
// reacted quicker than the row in front rode into its back wheel. It
// closes on it down to a bike length and then rolls at its pace.
void launch_traffic(const pilot &p, start_controls *s)
{
    nearby near;
    gather_nearby(p, &near, INFINITY, 0);
    v3 forward = unit_or(v3{-p.f.axis[2].x, 0, -p.f.axis[2].z}, {0, 0, -1});
    v3 right{-forward.z, 0, forward.x};
    double v_t = INFINITY;
    for (size_t i = 0; i < near.n; ++i) {
        v3 d = near.zone[i].zone.pos - p.f.pos;
        double ahead = dot(d, forward), side = dot(d, right);
        if (!(ahead > 0) || std::fabs(side) > k_launch_lane)
            continue;
        double pace = std::max(dot(near.zone[i].vel, forward), 0.0);
        v_t = std::min(v_t, pace + std::max(ahead - k_launch_gap, 0.0) * 1.5);
    }
    if (!(p.f.v >= v_t - 1))
        return;
    if (p.f.v >= v_t) {
        // held behind a bike that has not gone yet: brakes on, a foot down
        bool held = v_t < k_dab_speed && p.f.v < k_dab_speed;
        s->throttle = 0;
        s->brakes = held ? 1 : std::clamp(p.f.v - v_t, 0.0, 1.0);
        if (held)
            s->sit = 1;
    } else {
        s->throttle = std::min(s->throttle, v_t - p.f.v);
    }
}

// Off the line the bars hold the bike upright and on the way it faced
// when the launch began: left alone, a bike that leaves the gate leaning
// a little falls over within a second, across its neighbours' way.
double launch_roll_rate(pilot &p)
{
    autopilot_state *a = p.a;
    v3 facing{-p.f.axis[2].x, 0, -p.f.axis[2].z};
    if (a->launch_facing[0] == 0 && a->launch_facing[1] == 0) {
        v3 u = unit_or(facing, {0, 0, -1});
        a->launch_facing = {float(u.x), float(u.z)};
    }
    v3 want{a->launch_facing[0], 0, a->launch_facing[1]};
    // positive when the bike has turned to the right of that way
    double turned = std::atan2(want.x * facing.z - want.z * facing.x, dot(want, facing));
    double lean = std::clamp(k_launch_heading_gain * turned, -k_launch_lean, k_launch_lean);
    return std::clamp(4 * (lean - p.f.phi), -PI, PI);
}

bool start(pilot &p)
{
    const race_clock &clock = p.rs->clock;
    int pers = p.rs->learners[size_t(p.slot)].personality;
    start_controls s = start_step(p.a, &p.rs->rng, double(p.now) / TICS, double(clock.start_tic) / TICS,
                                  personality(pers >= 1 && pers <= 4 ? pers : 1));
    if (!s.active)
        return false;
    RiderState *r = p.r;
    if (s.clutch > 0)
        launch_traffic(p, &s);
    set_throttle(r, float(s.throttle));
    set_clutch(r, float(s.clutch));
    set_front_brake(r, float(s.brakes));
    set_rear_brake(r, float(s.brakes));
    if (s.clutch > 0)
        steer_to(p, launch_roll_rate(p));
    else
        set_steer(r, 0);
    set_sit(r, float(s.sit));
    if (s.hold_gear)
        hold_gear(r, 1);
    set_flags(r, s.auto_shift);
    return true;
}

}  // namespace

// ---------------------------------------------------------------- the pure pieces

double turn_radius(double v, double phi, double K)
{
    double tp = std::tan(phi);
    double M = -v * v / (32 * K * tp);
    if (!std::isfinite(M) || std::fabs(M) > MAX_TURN_RADIUS)
        return std::signbit(tp) ? MAX_TURN_RADIUS : -MAX_TURN_RADIUS;
    return M;
}

double load_step(double previous, double load)
{
    if (!std::isfinite(load))
        return std::max(previous, 1.0);
    return std::max(previous + (load - previous) / 32, 1.0);
}

double time_to_jump(double dist, double v, int steps)
{
    return (v > 1e-3 ? dist / v : 1e6) + steps * 0.25;
}

double slow_lean_target(double x, double y, double U)
{
    if (std::fabs(x) > -y)
        return x >= 0 ? -U : U;
    // here |x| <= -y: y is 0 only for a point on the frame itself
    return y != 0 ? std::clamp(x / (2 * y), -U, U) : 0.0;
}

double pursuit_radius(double x, double y, double M)
{
    if (!(y < 0))
        return x < 0 ? -k_tightest_radius : k_tightest_radius;
    double dc = std::hypot(x - M, y);
    double s = dc > 0 ? 1 - std::fabs(M) / dc : 0.0;
    double xp = x + 2 * (x - M) * s;
    double yp = -y - 2 * y * s;
    if (!std::isfinite(xp))
        xp = 0;
    if (std::fabs(xp) < 1e-6)
        xp = std::signbit(xp) ? -1e-6 : 1e-6;
    return (xp * xp + yp * yp) / (2 * xp);
}

double pursuit_lean(double v, double R, double K)
{
    return std::atan2(-v * v / R, 32 * K);
}

void slow_speed_fade(double v, double *throttle_factor, double *lean)
{
    if (v < 7.5) {
        *throttle_factor = 1;
        *lean = 0;
    } else if (v < 10) {
        double w = 0.4 * (v - 7.5);
        *throttle_factor = 1 + w * (*throttle_factor - 1);
        *lean *= w;
    }
}

double slow_heading_lean(double v, double x, double y)
{
    double w = std::clamp(1 - 0.4 * (v - 7.5), 0.0, 1.0);
    // a point beside or behind is left to the pursuit: at a walk the full
    // lean towards it only turns the bike in circles
    if (!(w > 0) || !(std::fabs(x) <= -y))
        return 0.0;
    return w * slow_lean_target(x, y, k_slow_heading_lean);
}

void jump_approach(double t_j, double recorded, double v, double *throttle_factor, double *target_speed, double *lean,
                   double *roll_limit)
{
    if (!(t_j < 3))
        return;
    double w = std::clamp((3 - t_j) / 2, 0.0, 1.0);
    *throttle_factor += (1 - *throttle_factor) * w;
    *target_speed += (std::max(recorded + k_jump_extra, v) - *target_speed) * w;
    double P = PI / 2 - 7 * PI / 16 * w;
    *lean = std::clamp(*lean, -P, P);
    *roll_limit += (PI / 8 - *roll_limit) * std::clamp((3 - t_j) / 3, 0.0, 1.0);
}

void lean_guard(double phi, double lean_target, double v, bool rear_touches, speed_controls *c)
{
    if (!rear_touches)
        return;
    double lean = std::fabs(phi);
    // Brakes while leaned over wash the bike down into the turn: the
    // deeper the lean, the less of them (the front the least).
    double k = std::clamp((k_brake_lean_none - lean) / (k_brake_lean_none - k_brake_lean_full), 0.0, 1.0);
    c->front_brake *= k * k;
    c->rear_brake *= std::max(k, 0.25);
    // Falling into the turn, past what was asked for, on a slow bike: the
    // steering is at its lock and cannot pick it up alone; drive lifts it.
    bool falling_in = lean > k_runaway_lean && lean > std::fabs(lean_target) + k_runaway_margin &&
                      (lean_target == 0 || std::signbit(lean_target) == std::signbit(phi));
    if (falling_in && v < k_runaway_speed) {
        c->front_brake = c->rear_brake = 0;
        c->throttle = std::max(c->throttle, k_runaway_throttle);
    }
}

double throttle_ramp_step(double previous, double wanted, bool lean_limited)
{
    if (lean_limited)
        return std::min(previous + 1.0 / 32, wanted);
    return std::max(std::min(wanted, 1.0), previous - 1.0 / 32);
}

speed_controls controls_from_speeds(const speed_control_input &in)
{
    speed_controls c;
    if (!in.rear_touches) {
        c.clutch = 0.125;
        if ((in.front_above_rear < 0 && in.pitch_rate < 0) || in.pitch_rate < -PI / 4) {
            c.throttle = 1;
        } else if (in.front_above_rear > 1 && in.pitch_rate >= -PI / 8) {
            c.clutch = 0;
            c.rear_brake = 1;
        }
        return c;
    }
    if (in.v < in.v_t - 1) {
        c.throttle = 1;
    } else if (in.v < in.v_t) {
        c.throttle = in.v_t - in.v;
    } else {
        double b = std::clamp(in.v - in.v_t, 0.0, 1.0);
        c.front_brake = c.rear_brake = std::isfinite(b) ? b : 0.0;
    }
    if (in.gear > 0)
        c.clutch = 1;
    else
        c.clutch = std::clamp((in.rpm + 1000 - in.down_shift_rpm) / 1000, 0.0, 1.0);
    return c;
}

namespace {

// The outline of a zone: four corners in (x, z), in order round it.
std::array<std::array<double, 2>, 4> zone_corners(const rider_zone &z)
{
    v3 b = z.back, s{-b.z, 0, b.x};
    v3 rear = z.pos + b * 4.0, front = z.pos - b * (z.speed + 4);
    v3 c[4] = {rear + s * 2.0, front + s * 2.0, front - s * 2.0, rear - s * 2.0};
    std::array<std::array<double, 2>, 4> out;
    for (size_t i = 0; i < 4; ++i)
        out[i] = {c[i].x, c[i].z};
    return out;
}

double orient(const std::array<double, 2> &a, const std::array<double, 2> &b, const std::array<double, 2> &c)
{
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}

bool on_segment(const std::array<double, 2> &a, const std::array<double, 2> &b, const std::array<double, 2> &p)
{
    return std::min(a[0], b[0]) <= p[0] && p[0] <= std::max(a[0], b[0]) && std::min(a[1], b[1]) <= p[1] &&
           p[1] <= std::max(a[1], b[1]);
}

bool segments_meet(const std::array<double, 2> &a, const std::array<double, 2> &b, const std::array<double, 2> &c,
                   const std::array<double, 2> &d)
{
    double o1 = orient(a, b, c), o2 = orient(a, b, d), o3 = orient(c, d, a), o4 = orient(c, d, b);
    if (((o1 > 0 && o2 < 0) || (o1 < 0 && o2 > 0)) && ((o3 > 0 && o4 < 0) || (o3 < 0 && o4 > 0)))
        return true;
    return (o1 == 0 && on_segment(a, b, c)) || (o2 == 0 && on_segment(a, b, d)) || (o3 == 0 && on_segment(c, d, a)) ||
           (o4 == 0 && on_segment(c, d, b));
}

}  // namespace

bool zones_cross(const rider_zone &a, const rider_zone &b)
{
    // most pairs of a field are too far apart to need the outlines
    auto reach = [](const rider_zone &z) { return zone_reach(z.speed) * length_xz(z.back); };
    if (length_xz(a.pos - b.pos) > reach(a) + reach(b))
        return false;
    auto ca = zone_corners(a), cb = zone_corners(b);
    for (size_t i = 0; i < 4; ++i)
        for (size_t j = 0; j < 4; ++j)
            if (segments_meet(ca[i], ca[(i + 1) % 4], cb[j], cb[(j + 1) % 4]))
                return true;
    return false;
}

bool tangle_near(const traffic_rider &self, const traffic_rider &o)
{
    v3 d = o.zone.pos - self.zone.pos;
    return o.zone.speed < k_tangle_other_speed && length_xz(d) < k_tangle_reach &&
           -dot(d, self.zone.back) > -k_tangle_behind;
}

bool ahead_in_race(const race_state &rs, int a, int b)
{
    const race_rider &ra = rs.riders[size_t(a)], &rb = rs.riders[size_t(b)];
    if (ra.progress != rb.progress)
        return ra.progress > rb.progress;
    int32_t ta = ra.progress > 0 ? gate_time(ra, ra.progress - 1) : 0;
    int32_t tb = rb.progress > 0 ? gate_time(rb, rb.progress - 1) : 0;
    if (ta != tb)
        return ta < tb;
    return a < b;
}

bool goes_first(const race_state &rs, const tangled_bike &a, const tangled_bike &b)
{
    v3 forward = (a.back + b.back) * -1.0;
    forward.y = 0;
    double len = length(forward);
    if (len > 0.5) {
        double lead = dot(a.pos - b.pos, forward) / len;
        if (std::fabs(lead) > k_first_lead)
            return lead > 0;
    }
    return ahead_in_race(rs, a.slot, b.slot);
}

traffic_result traffic_speed(const traffic_rider &self, v3 right, double M, double v_t,
                             std::span<const traffic_rider> others, double t)
{
    traffic_result out;
    out.v_t = v_t;
    const traffic_rider *near = nullptr;
    double best = 0;
    for (const traffic_rider &o : others) {
        v3 d = o.zone.pos - self.zone.pos;
        double ahead_of_me = -dot(d, self.zone.back), me_ahead_of_it = dot(d, o.zone.back);
        if (!(ahead_of_me > me_ahead_of_it) || !zones_cross(self.zone, o.zone))
            continue;
        double dist = length_xz(d);
        if (!near || dist < best) {
            near = &o;
            best = dist;
        }
    }
    if (!near)
        return out;
    v3 centre = self.zone.pos + right * M;
    v3 radial = unit_or(near->zone.pos - centre, {0, 0, 0});
    double g = 0;
    if (!(dot(near->vel, self.zone.back) > 0))
        g = length(near->vel - radial * dot(near->vel, radial));
    double D = length(near->zone.pos - self.zone.pos);
    double side = dot(near->zone.pos - self.zone.pos, right);
    if (near->zone.speed < k_stopped_speed) {
        out.dodge = (side >= 0 ? -1 : 1) * std::max(k_pass_clearance - std::fabs(side), 0.0);
    } else if (D < k_beside_reach && std::fabs(side) > k_beside_side) {
        // a bike beside, a little ahead: this one moves over rather than
        // closing on it, where lines converge (a jump's take-off, a turn in)
        out.dodge = (side >= 0 ? -1 : 1) * std::max(k_beside_clearance - std::fabs(side), 0.0);
    }
    // However slow the rider ahead, the gap to it is closed at up to a
    // walking pace, slowing to a stop k_pass_gap behind it: a queue keeps
    // rolling through whoops and turns, where each rider going a quarter
    // slower than the one ahead of it would stall the riders at its tail.
    double walk = std::clamp((D - k_pass_gap) * 1.5, 0.0, k_pass_speed);
    g = std::max(g, walk);
    double k = std::clamp((t - 3) / 2, 0.0, 1.0) * std::clamp((120 - std::min(t, 100.0)) / 100, 0.0, 1.0);
    double S = 12 + 8 * k;
    if (D < S) {
        out.v_t = std::min(out.v_t, std::max(g * (1 - k / 4), walk));
    } else if (out.v_t > g) {
        double x = (self.zone.speed - g) * (self.zone.speed - g) / 10 - D;
        if (x > -S) {
            out.clear_picked = true;
            out.v_t += (g - out.v_t) * std::clamp((S + x) / 3, 0.0, 1.0);
        }
    }
    return out;
}

void join_blend(std::span<LineSample> path, int blend_start, int end, v3 forward)
{
    int n = int(path.size());
    int m = end - blend_start;
    if (blend_start < 0 || end >= n || m < 2)
        return;
    const LineSample a = path[size_t(blend_start)], b = path[size_t(end)];
    if (airborne(a) || airborne(b))
        return;
    v3 p0 = sample_pos(a), p1 = sample_pos(b);
    v3 t0 = blend_start > 0 ? (p0 - sample_pos(path[size_t(blend_start - 1)])) * double(m) : forward * (7.5 * m);
    v3 t1 = end + 1 < n ? (sample_pos(path[size_t(end + 1)]) - p1) * double(m) : v3{};
    for (int k = 1; k < m; ++k) {
        double s = double(k) / m, s2 = s * s, s3 = s2 * s;
        v3 q = p0 * (2 * s3 - 3 * s2 + 1) + t0 * (s3 - 2 * s2 + s) + p1 * (-2 * s3 + 3 * s2) + t1 * (s3 - s2);
        LineSample &o = path[size_t(blend_start + k)];
        double blend = double(a.speed) + (double(b.speed) - a.speed) * s;
        double speed = std::min(double(std::fabs(o.speed)), blend);
        o.x = float(q.x), o.y = float(q.y), o.z = float(q.z);
        o.speed = float(std::copysign(speed, double(o.speed)));
        o.lean = float(a.lean + (b.lean - a.lean) * s);
    }
}

double path_position(std::span<const LineSample> path, int n, v3 frame, v3 back)
{
    n = std::min(n, int(path.size()));
    if (n <= 0)
        return 0;
    auto along = [&](int i) { return dot(sample_pos(path[size_t(i)]) - frame, back); };
    if (along(n - 1) >= 0)
        return n;
    for (int i = n - 1; i >= 1; --i) {
        double gi = along(i), ei = along(i - 1);
        if (gi < 0 && ei >= 0) {
            double g = -gi, e = ei;
            return i + (g + e > 0 ? std::clamp(e / (g + e), 0.0, 1.0) : 0.0);
        }
    }
    return 0;
}

double distance_round_path(std::span<const LineSample> path, int n, v3 frame)
{
    n = std::min(n, int(path.size()) - 1);
    if (n < 0)
        return 0;
    int nearest = n;
    double best = length_xz(sample_pos(path[size_t(n)]) - frame);
    for (int i = n - 1; i >= std::max(n - 30, 0); --i) {
        double d = length_xz(sample_pos(path[size_t(i)]) - frame);
        if (d < best)
            best = d, nearest = i;
    }
    double along = 0;
    for (int i = nearest + 1; i <= n; ++i)
        along += length_xz(sample_pos(path[size_t(i)]) - sample_pos(path[size_t(i - 1)]));
    return best + along;
}

double path_offset(std::span<const LineSample> path, double p, v3 frame)
{
    if (path.size() < 2)
        return 0;
    // p lies in [i, i + 1] with sample i the first ahead of the frame: the
    // frame is between samples i - 1 and i.
    int b = std::max(int(p), 1);
    v3 a = sample_pos(sample_at(path, b - 1)), c = sample_pos(sample_at(path, b)), q = frame;
    a.y = c.y = q.y = 0;
    v3 ac = c - a;
    double len2 = length2(ac);
    double t = len2 > 0 ? std::clamp(dot(q - a, ac) / len2, 0.0, 1.0) : 0.0;
    return length(q - (a + ac * t));
}

double slow_bike_ahead(std::span<const LineSample> path, double p, v3 frame, std::span<const v3> slow, double reach,
                       size_t *which)
{
    if (path.size() < 2 || slow.empty())
        return INFINITY;
    v3 from{frame.x, 0, frame.z};
    double along = 0;
    for (size_t i = size_t(std::max(int(p), 1)); i < path.size() && along < reach; ++i) {
        v3 to = sample_pos(path[i]);
        to.y = 0;
        v3 seg = to - from;
        double len2 = length2(seg), len = std::sqrt(len2), hit = INFINITY;
        for (size_t k = 0; k < slow.size(); ++k) {
            v3 q = slow[k];
            q.y = 0;
            double t = len2 > 0 ? dot(q - from, seg) / len2 : 0.0;
            if (along == 0 && !(t > 0))
                continue;  // beside or behind the frame
            t = std::clamp(t, 0.0, 1.0);
            if (length(q - (from + seg * t)) < k_slow_side && along + t * len < hit) {
                hit = along + t * len;
                if (which)
                    *which = k;
            }
        }
        if (hit < INFINITY)
            return hit;
        along += len;
        from = to;
    }
    return INFINITY;
}

double yield_speed(double s, double u)
{
    double floor = std::max(u, k_pass_speed);
    return std::sqrt(floor * floor + 2 * k_yield_decel * std::max(s - k_yield_short, 0.0));
}

bool left_path(std::span<const LineSample> path, double p, v3 frame, double v)
{
    if (path.size() < 2)
        return false;
    int b = std::max(int(p), 1);
    const LineSample &s0 = sample_at(path, b - 1), &s1 = sample_at(path, b);
    double fast = 16.0 / 15.0;
    bool too_fast = v > fast * std::fabs(s0.speed) && v > fast * std::fabs(s1.speed);
    return path_offset(path, p, frame) > 4 || too_fast;
}

bool far_abeam(double x, double y)
{
    return (!(y < 0) || std::fabs(x) > -y) && x * x + y * y > k_abeam_reach * k_abeam_reach;
}

double off_path_speed(double v_t, double off, double x, double y, double K)
{
    if (far_abeam(x, y))
        return std::min(v_t, k_return_speed);  // turned to at a rolling pace
    if (!(off > k_off_path))
        return v_t;
    if (!(y < 0) || std::fabs(x) > -y)
        return std::min(v_t, k_return_speed);  // near, but beside or behind
    if (x == 0)
        return v_t;  // heading straight for it
    // far off, the point ahead and beside: the circle through it at a
    // moderate lean, not below the rolling pace
    double R = (x * x + y * y) / (2 * std::fabs(x));
    double turn = std::sqrt(32 * std::max(K, 1.0) * R * std::tan(k_return_lean));
    return std::min(v_t, std::max(turn, k_return_speed));
}

start_controls start_step(autopilot_state *a, std::mt19937 *rng, double t, double start_t, const personality_info &p)
{
    start_controls c;
    if (!(t < start_t + 5))
        return c;
    c.active = true;
    // held at the line: foot down, clutch out, brakes on, low gear
    c.sit = 1;
    c.brakes = 1;
    c.hold_gear = true;
    if (t < 5) {
        // the countdown: throttle blips
        if (a->start_timer == 0)
            a->start_timer = float(uniform(rng, 0, 2));
        if (a->start_timer > 0 && t >= a->start_timer)
            a->start_timer = -float(t + uniform(rng, 0.25, 0.75));
        if (a->start_timer < 0 && t >= -a->start_timer)
            a->start_timer = float(t + uniform(rng, 2, 2.5));
        c.throttle = a->start_timer < 0 ? 1 : 0;
        return c;
    }
    if (!a->start_drawn) {
        a->start_drawn = true;
        a->hold_end = 5 + uniform(rng, 0.125, 0.5);
        double reaction = p.react_max > p.react_min ? uniform(rng, p.react_min, p.react_max) : p.react_min;
        a->release_time = std::max(a->hold_end, start_t + reaction);
    }
    if (t < a->hold_end)
        return c;
    if (t < a->release_time) {
        c.throttle = 1;
        return c;
    }
    double elapsed = t - a->release_time;
    if (!(elapsed < 2)) {
        c.active = false;
        return c;
    }
    double e = std::clamp(4 * elapsed, 0.0, 1.0);
    c.clutch = e;
    c.sit = 1 - e;
    c.throttle = 1;
    c.brakes = 0;
    c.hold_gear = e < 0.75;
    c.auto_shift = !c.hold_gear;
    return c;
}

// ---------------------------------------------------------------- the driver

void autopilot_reset(autopilot_state *a, size_t longest)
{
    *a = autopilot_state{};
    // 30 points behind the index, 10 ahead and two lines; an absurdly long
    // line read from a file may grow the path later rather than take
    // megabytes from every rider now
    a->path.reserve(64 + 2 * std::clamp(longest, size_t(256), size_t(4096)));
}

size_t longest_line(const learned_lines &ll)
{
    size_t n = 0;
    for (const auto &section : ll.sections)
        for (const LineSlot &s : section)
            n = std::max(n, s.samples.size());
    return n;
}

double distance_to_lines(const learned_lines &ll, v3 p)
{
    double best = INFINITY;
    for (const auto &section : ll.sections)
        for (const LineSlot &s : section)
            for (size_t i = 0; i + 1 < s.samples.size(); ++i) {
                v3 a = sample_pos(s.samples[i]), c = sample_pos(s.samples[i + 1]), q = p;
                a.y = c.y = q.y = 0;
                v3 ac = c - a;
                double len2 = length2(ac);
                double t = len2 > 0 ? std::clamp(dot(q - a, ac) / len2, 0.0, 1.0) : 0.0;
                best = std::min(best, length2(q - (a + ac * t)));
            }
    return std::sqrt(best);
}

bool first_line_grid(const learned_lines &ll, int k, double *x, double *z, double *heading)
{
    if (!ll.present || ll.sections.empty() || k < 0)
        return false;
    // the middle of the first lines' starts, and their direction of travel
    v3 start{}, along{};
    int n = 0;
    for (const LineSlot &l : ll.sections[0]) {
        if (l.samples.size() < 2)
            continue;
        const LineSample &a = l.samples[0], &b = l.samples[std::min(l.samples.size() - 1, size_t(4))];
        start = start + sample_pos(a);
        along = along + (sample_pos(b) - sample_pos(a));
        ++n;
    }
    along.y = 0;
    double len = length(along);
    if (n == 0 || !(len > 1e-6) || !std::isfinite(len))
        return false;
    start = start * (1.0 / n);
    v3 t = along * (1 / len), right{-t.z, 0, t.x};
    int column = k % FIELD_GRID_COLUMNS, row = k / FIELD_GRID_COLUMNS;
    v3 p = start + right * ((column - (FIELD_GRID_COLUMNS - 1) * 0.5) * FIELD_GRID_SPACING) -
           t * ((row + 0.0625) * FIELD_GRID_ROWS);
    if (!std::isfinite(p.x) || !std::isfinite(p.z))
        return false;
    *x = p.x;
    *z = p.z;
    *heading = std::atan2(-t.x, -t.z);  // the bike faces against its heading's direction
    return true;
}

bool autopilot_path_point(const race_state &rs, int slot, v3 *out)
{
    if (slot < 0 || slot >= RACE_SLOTS)
        return false;
    const autopilot_state &a = rs.pilots[size_t(slot)];
    if (a.path.empty())
        return false;
    *out = sample_pos(sample_at(a.path, a.index));
    return true;
}

void drive_auto_pilot(race_state *rs, int slot)
{
    if (!rs || slot < 0 || slot >= RACE_SLOTS)
        return;
    RiderState *r = rider_slot(slot);
    if (!r || !r->built || r->model < 0)
        return;
    pilot p{rs, slot, r, &rs->pilots[size_t(slot)], read_frame(r), rs->clock.tic};
    set_flags(r, true);
    set_lock(r, 0);
    manage_path(p);
    if (p.a->path.empty()) {
        stop(r);
        return;
    }
    if (start(p))
        return;
    if (p.a->lead_in > 0)
        relay_lead_in(p);
    if (p.a->stuck > 0)
        recover(p);
    else
        drive(p);
    trace(p);
}
