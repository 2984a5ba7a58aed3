// race_local.h -- private to race/: helpers shared by its files.
#pragma once

#include "race/race.h"

#include "hash/hash.h"

#include <algorithm>
#include <cmath>
#include <span>

// Turns a statue into a starting-gate piece raised by `up`: its heading
// about the vertical, tilted about its hinge (the piece's own x axis).
void tilt_gate_object(const starting_gate &g, track_objects *objects);

// The running order's keys: higher progress first; equal progress, earlier
// tic first; then lower slot first.
[[nodiscard]] bool order_before(const order_entry &a, const order_entry &b);

// ---------------------------------------------------------------- learned lines

constexpr int32_t MAX_LINE_SAMPLES = 100000;  // per line, read or recorded

// What recording takes from a rider's bodies each tic.
struct line_input {
    v3 position;            // frame
    double speed = 0;       // |frame velocity|
    bool airborne = false;  // neither wheel touches
    double lean = 0;        // lean_angle of the frame
    bool trouble = false;   // a part touched the ground, or stuck slow
};
// record_lines with the body data given.
void record_lines_with(race_state *rs, int slot, const line_input &in);
// The leader's lead over the second rider in seconds: at the second
// rider's latest gate, when both have a time there and the leader's is the
// earlier; else 0.
[[nodiscard]] double leader_lead(const race_rider &leader, const race_rider &second);
// pick_line with the frame position given.
int pick_line_at(race_state *rs, int slot, int section, v3 frame);

// The section number gate index k starts, counting on over the laps (-1
// for a marked gate); the gate index that starts section number n.
[[nodiscard]] int32_t section_number(const race_timing &rt, int32_t k);
[[nodiscard]] int32_t section_start_gate(const race_timing &rt, int32_t n);
// Section number n as an index into learned_lines::sections.
[[nodiscard]] int wrap_section(const learned_lines &ll, int32_t n);

// A line's time for scoring by mode 0..3 (tics).
[[nodiscard]] double line_time(const LineSlot &l, int mode);
// Whether line b can follow line a (b continues a's arc).
[[nodiscard]] bool lines_connect(const LineSlot &a, const LineSlot &b);
// The slot to evict from a full section.
[[nodiscard]] int eviction_choice(const std::array<LineSlot, LINES_PER_SECTION> &slots);
// Offers a recorded line to section s with its times A and B (tics).
// Returns the slot it went into, -1 when rejected.
int offer_line(learned_lines *ll, int s, std::span<const LineSample> samples, int32_t a, int32_t b);
// The statistics of a line read from a file brought into range.
void normalise_line_stats(LineSlot *l);
// The look-ahead score of each line of section number n for a mode (1
// for lines without data), before the fastest-lap and first-section terms.
void lookahead_scores(const learned_lines &ll, int32_t n, int mode, std::array<double, LINES_PER_SECTION> *out);

// ---------------------------------------------------------------- computer rider driving
//
// The pure pieces of drive_auto_pilot. Positions relative to the rider are
// lateral x (positive to the right) and longitudinal y (negative ahead);
// turn radii are positive when the turn's centre lies to the right; lean
// angles are negative to the right.

// The current turn radius at speed v and lean phi under load factor K;
// upright (or nearly) it is +-1e7 ft, straight on.
[[nodiscard]] double turn_radius(double v, double phi, double K);
// Seconds to a jump `steps` samples on from the sample `dist` ft away at
// speed v; 1e6 when standing.
[[nodiscard]] double time_to_jump(double dist, double v, int steps);
// Stuck recovery's lean towards a point at (x, y) in frame coordinates,
// limited to +-U; a point beside or behind gives the full lean to its side.
[[nodiscard]] double slow_lean_target(double x, double y, double U);
// The radius of the circle through the frame, tangent to its heading, that
// reaches the target (x, y) after the target is pushed away from the
// current turning circle (radius M) by twice its distance from it. A target
// not ahead gives 10 ft towards its side.
[[nodiscard]] double pursuit_radius(double x, double y, double M);
// The lean that holds a turn of radius R at speed v under load factor K.
[[nodiscard]] double pursuit_lean(double v, double R, double K);
// Below 7.5 ft/s: upright with the full throttle factor; faded in to 10 ft/s.
void slow_speed_fade(double v, double *throttle_factor, double *lean);
// The lean a slow rider adds to head for the pursued point at (x, y) in
// frame coordinates when it lies ahead (no further to the side than
// ahead): stuck recovery's slow lean (at most 1/6 rad) below 7.5 ft/s,
// fading out by 10 ft/s. Upright alone, a bike balanced at a
// walk (steering at full lock to catch small leans) wanders off its line,
// over the side of a lane or into the infield.
[[nodiscard]] double slow_heading_lean(double v, double x, double y);
// The approach to a jump t_j seconds ahead: the throttle factor towards 1,
// the target speed towards max(recorded + 2, v), the lean cut to +-pi/16 from
// 1 s before, the roll rate limit towards pi/8.
void jump_approach(double t_j, double recorded, double v, double *throttle_factor, double *target_speed,
                   double *lean, double *roll_limit);
// The throttle after the ramp: at most 1/32 up per tic while lean-limited,
// else up at once; down by at most 1/32 per tic.
[[nodiscard]] double throttle_ramp_step(double previous, double wanted, bool lean_limited);

struct speed_control_input {
    double v = 0, v_t = 0;         // current and target speed, ft/s
    bool rear_touches = true;
    double front_above_rear = 0;   // ft (front wheel centre height - rear's)
    double pitch_rate = 0;         // about the frame's own x, negative nose-down
    int gear = 0;                  // 0 first
    double rpm = 0, down_shift_rpm = 0;
};
struct speed_controls {
    double throttle = 0, front_brake = 0, rear_brake = 0, clutch = 0;
};

[[nodiscard]] speed_controls controls_from_speeds(const speed_control_input &in);
// Brakes and throttle mended for the lean: less brake the deeper the bike
// leans, and none, with some throttle, while a slow bike falls into its
// turn past the lean target.
void lean_guard(double phi, double lean_target, double v, bool rear_touches, speed_controls *c);

// A rider's zone on the ground: 4 ft wide along its direction of travel,
// from 4 ft behind its frame to (speed + 4) ft ahead.
struct rider_zone {
    v3 pos;
    v3 back;  // unit horizontal direction opposite to its travel
    double speed = 0;
};
// Whether the two zones' outlines cross.
[[nodiscard]] bool zones_cross(const rider_zone &a, const rider_zone &b);
// How far from its bike a zone of unit `back` reaches at this speed:
// its outline runs speed + 4 ft ahead, 4 ft behind and 2 ft to each side.
[[nodiscard]] inline double zone_reach(double speed) { return std::max(4.0, std::fabs(speed) + 4) + 2; }

struct traffic_rider {
    rider_zone zone;
    v3 vel;
};
struct traffic_result {
    double v_t = 0;
    bool clear_picked = false;  // slowing for traffic: the lines ridden count for nothing
    // ft to the right (negative: left) to move the pursued point by, to go
    // round a stopped or fallen rider ahead or keep clear of one riding
    // close beside; 0 none
    double dodge = 0;
};
// The target speed after the nearest rider ahead whose zone crosses ours.
// A stopped or fallen one ahead is gone round on the side away from it, at
// a walking pace, rather than waited for; one riding close beside, a
// little ahead, is kept clear of to the side.
// `right` is our unit lateral direction, M our turn radius, t the seconds
// since the race start.
[[nodiscard]] traffic_result traffic_speed(const traffic_rider &self, v3 right, double M, double v_t,
                                           std::span<const traffic_rider> others, double t);

// Bikes that touch at a standstill: whether `o` barely moves within a bike
// length of `self`, ahead of it or beside it (not behind). Both slow for a
// while, one waits and the one that goes first (`goes_first`) rides on.
[[nodiscard]] bool tangle_near(const traffic_rider &self, const traffic_rider &o);
// Whether slot a is ahead of slot b in the race, as the running order
// has it: more gates reached, or as many and the last one reached first;
// the lower slot when nothing tells them apart. A strict order that does
// not change while bikes jostle, so two tangled riders never both wait
// and never swap who waits.
[[nodiscard]] bool ahead_in_race(const race_state &rs, int a, int b);
// Of two tangled bikes, whether `a` goes first (the other waits for it):
// the one further along the way both face (the sum of their facings), or,
// less than a foot and a half apart that way or facing opposite ways, the
// one ahead in the race. A lapped rider in front of the rider lapping it
// goes first: the race order would have each wait on the other, the one
// in front for the one behind it, which cannot pass. The same for both
// of a pair, so the two never both wait.
struct tangled_bike {
    int slot = -1;
    v3 pos;
    v3 back;  // unit horizontal backward axis of its frame
};
[[nodiscard]] bool goes_first(const race_state &rs, const tangled_bike &a, const tangled_bike &b);

// Replaces path[blend_start + 1 .. end - 1] by the cubic Hermite curve from
// path[blend_start] to path[end]; the start tangent follows the path before
// blend_start, or `forward` x 7.5 when blend_start is 0. Nothing when either
// end is airborne or fewer than 2 samples are spanned.
void join_blend(std::span<LineSample> path, int blend_start, int end, v3 forward);

// The load factor (at least 1) one tic on: moves 1/32 of the way from
// `previous` towards this tic's `load`, so that the spike of a landing
// does not read as a sudden tight turn.
[[nodiscard]] double load_step(double previous, double load);

// The rider's position along the path (sample units) from the samples
// before index n, with `back` the frame's backward axis.
[[nodiscard]] double path_position(std::span<const LineSample> path, int n, v3 frame, v3 back);
// How far a rider at `frame` is from path point n going round the path
// (ft, horizontally): to the nearest of the 30 points before n, then along
// the path. Across a hairpin the point can be near as the crow flies and
// still far round the path.
[[nodiscard]] double distance_round_path(std::span<const LineSample> path, int n, v3 frame);

// Whether a rider at `frame` with speed v, at path position p, has left its
// path: more than 4 ft (horizontally) from the segment it is on, or faster
// than 16/15 of both that segment's speeds. The position counts the first
// sample ahead of the frame, so the segment is the one ending there.
[[nodiscard]] bool left_path(std::span<const LineSample> path, double p, v3 frame, double v);
// How far (horizontally, ft) a rider at `frame`, at path position p, is from
// the segment it is on (0 for a path too short to measure on).
[[nodiscard]] double path_offset(std::span<const LineSample> path, double p, v3 frame);
// How far along the path ahead of the frame (path position p) the first of
// the `slow` bikes lies that stands within a few feet of it, looking no
// further than about `reach` ft; INFINITY for none (and *which, when
// given, the index of that bike). A bike beside or behind the frame is not
// ahead.
[[nodiscard]] double slow_bike_ahead(std::span<const LineSample> path, double p, v3 frame, std::span<const v3> slow,
                                     double reach, size_t *which = nullptr);
// The most a driving rider goes with a slow bike (at u ft/s) s ft ahead on
// its path: that bike's pace or a pass's, whichever is faster, from a
// little short of it, and before that what slowing at a steady rate leaves.
[[nodiscard]] double yield_speed(double s, double u = 0);
// The target speed of a rider `off` ft from its path whose pursued point is
// x ft to its right and y ft behind it (y < 0: ahead), under load factor K:
// far off it (thrown wide, or over the side of a lane), no faster than
// holds, at a moderate lean, the circle along its heading through that
// point (the pursuit's own radius follows the turn the rider is already in,
// which is too wide when it is heading away), so that it turns back instead
// of running on beside its line. A point more than 10 ft away abeam (more
// than 45 degrees off the heading) or behind, on the path or off it, is
// turned to at the rolling pace (12 ft/s).
// Whether a pursued point x ft to the right and y ft behind (y < 0: ahead)
// is more than 10 ft away and abeam (more than 45 degrees off the heading)
// or behind.
[[nodiscard]] bool far_abeam(double x, double y);
[[nodiscard]] double off_path_speed(double v_t, double off, double x, double y, double K);

// The start: what a computer rider does at time t (s on the race clock) with
// the race starting at start_t. Draws its random times from rng.
struct start_controls {
    bool active = false;     // false: normal driving
    double throttle = 0, clutch = 0, brakes = 0, sit = 0;
    bool hold_gear = false;  // second (or first) gear held
    bool auto_shift = false;
};
[[nodiscard]] start_controls start_step(autopilot_state *a, std::mt19937 *rng, double t, double start_t,
                                        const personality_info &p);

// Where a fallen rider that is not a computer rider realigns: on the line
// of its current section with the smallest recorded section time, the
// fourth sample after the one nearest to `frame` (on into the next
// section's fastest line past the end). False without lines or before the
// first counting gate.
[[nodiscard]] bool realign_line_point(const race_state &rs, int slot, v3 frame, v3 *out);

// ---------------------------------------------------------------- demos

// The raw head of the block at `offset` (seeking there); false when the
// file holds no whole head there.
[[nodiscard]] bool read_demo_block_head(data_file *f, int64_t size, uint32_t offset, uint32_t *link, int32_t *tic,
                                        uint8_t *type);
// A little-endian 32-bit value.
[[nodiscard]] inline uint32_t demo_get32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// The recorded slots' pending samples as one state block at the current
// tic (nothing when there are none), the file flushed.
void write_pending_samples(race_state *rs);

// ---------------------------------------------------------------- race tic

// Whether the starting-gate pieces still take part in collisions: up to
// 10 s after the start.
[[nodiscard]] bool gate_pieces_solid(const race_clock &clock);
// The track objects' solids ready for this tic's contacts; false when the
// track has none.
[[nodiscard]] bool prepare_solids(race_state *rs);
// One bike's contacts with the track objects near it (not for a bike at a
// presence of 0.25 or less): the starting-gate pieces while they stand, up
// to 10 s after the start, and unless `gates_only` every other statue.
void bike_object_contacts(race_state *rs, int slot, bool gates_only);
// Online, before the step: the replayed bikes the local rider meets, in
// slot order, touch the standing gate pieces during warmup; the local bike
// gets its track-object contacts and, unless in warmup, meets each of them
// fastest first in collision mode 1, a touch bringing the touched bike
// into the world for a while; a met bike that is in it gets its terrain
// and track-object contacts.
void online_contacts(race_state *rs);
// Online, after the step: every replayed bike's presence value fades by a
// tic length while it is above 0.
void fade_remote_presence(race_state *rs);
