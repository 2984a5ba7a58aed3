// Computer rider driving: the pure pieces (pursuit, lean and speed limits,
// the controls from speeds, traffic, joining lines, the start) as tables,
// and whole rides through the race tic on a flat track: following a
// straight and a curved line, stopping where the path ends, walking the
// bike when stuck.

#include "race/race_local.h"
#include "race/tests/race_test_util.h"

#include "sim/sim.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numbers>

namespace {

constexpr double PI = std::numbers::pi;

// The generated data directory holds the bikes' shapes.
const bool data_dir_set = !race_test_home().empty();

LineSample sample(double x, double z, double speed, double y = 0)
{
    LineSample s;
    s.x = float(x), s.y = float(y), s.z = float(z), s.speed = float(speed);
    return s;
}

// `count` sections of 25 samples round a circle of radius R about (1024,
// 1024), from (1024 + R, 1024), counter-clockwise seen from above (a left
// turn), ridden at v ft/s.
std::vector<std::vector<LineSample>> circle_sections(double R, double v, int count)
{
    const double step = v * 0.25 / R;
    std::vector<std::vector<LineSample>> sections;
    double a = 0;
    for (int s = 0; s < count; ++s) {
        std::vector<LineSample> line;
        for (int i = 0; i < 25; ++i, a += step)
            line.push_back(sample(1024 + R * std::cos(a), 1024 - R * std::sin(a), v));
        sections.push_back(line);
    }
    return sections;
}

// ---------------------------------------------------------------- pursuit

TEST(autopilot_pursuit, RadiusTowardsTheTarget)
{
    struct row {
        const char *what;
        double x, y, M, R, tol;
    } rows[] = {
        {"behind on the left", -5, 3, 100, -10, 0},
        {"behind on the right", 5, 3, -100, 10, 0},
        {"level with the frame, centre", 0, 0, 50, 10, 0},
        {"on the current circle", 50 - 50 * std::cos(0.5), -50 * std::sin(0.5), 50, 50, 1e-9},
        {"on the current left circle", -50 + 50 * std::cos(0.5), -50 * std::sin(0.5), -50, -50, 1e-9},
        // running straight: the target is pushed out to three times its offset
        {"straight, target right", 5, -20, 1e7, (15.0 * 15 + 20 * 20) / 30, 1e-3},
        {"straight, target left", -5, -20, 1e7, -(15.0 * 15 + 20 * 20) / 30, 1e-3},
    };
    for (const row &c : rows)
        EXPECT_NEAR(pursuit_radius(c.x, c.y, c.M), c.R, c.tol) << c.what;
    // dead ahead on a straight: no division by zero, a huge radius
    double R = pursuit_radius(0, -20, 1e7);
    EXPECT_TRUE(std::isfinite(R));
    EXPECT_GT(std::fabs(R), 1e6);
    EXPECT_TRUE(std::isfinite(pursuit_radius(-0.0, -20, -0.0)));
}

// Upright or standing, no division by zero: straight on, the centre on the
// side the lean's sign (even a negative zero's) points to.
TEST(autopilot_pursuit, TurnRadiusFromLean)
{
    struct row {
        const char *what;
        double v, phi, K, M;
    } rows[] = {
        {"leaning right", 30, -0.2, 1, 900 / (32 * std::tan(0.2))},
        {"leaning left", 30, 0.2, 1, -900 / (32 * std::tan(0.2))},
        {"twice the load", 30, -0.2, 2, 900 / (64 * std::tan(0.2))},
        {"upright", 30, 0.0, 1, -1e7},
        {"upright, negative zero", 30, -0.0, 1, 1e7},
        {"standing upright", 0, 0.0, 1, -1e7},
        {"nearly upright", 30, 1e-12, 1, -1e7},
        {"standing leaning", 0, -0.3, 1, 0},
    };
    for (const row &c : rows)
        EXPECT_NEAR(turn_radius(c.v, c.phi, c.K), c.M, 1e-9) << c.what;
    EXPECT_EQ(time_to_jump(30, 0, 4), 1e6 + 1);
    EXPECT_NEAR(time_to_jump(30, 15, 4), 3, 1e-12);
}

TEST(autopilot_recovery, SlowLeanTowardsThePoint)
{
    struct row {
        const char *what;
        double x, y, U, lean;
    } rows[] = {
        {"dead ahead", 0, -20, 0.5, 0},
        {"ahead, a little right", 2, -20, 0.5, -0.05},
        {"ahead, a little left", -2, -20, 0.5, 0.05},
        {"ahead, far right: limited", 15, -20, 0.25, -0.25},
        {"beside on the right", 10, -5, 0.5, -0.5},
        {"behind on the left", -1, 5, 0.5, 0.5},
        {"on the frame", 0, 0, 0.5, 0},
        {"on the frame, negative zero", -0.0, -0.0, 0.5, 0},
    };
    for (const row &c : rows)
        EXPECT_NEAR(slow_lean_target(c.x, c.y, c.U), c.lean, 1e-12) << c.what;
}

TEST(autopilot_pursuit, LeanLeansIntoTheTurn)
{
    EXPECT_LT(pursuit_lean(30, 100, 1), 0);  // turning right: lean right (negative)
    EXPECT_GT(pursuit_lean(30, -100, 1), 0);
    EXPECT_NEAR(pursuit_lean(30, 100, 1), -std::atan(900.0 / 3200), 1e-12);
    EXPECT_EQ(pursuit_lean(0, 100, 1), 0);
    EXPECT_NEAR(pursuit_lean(30, 100, 2), -std::atan(900.0 / 6400), 1e-12);
}

TEST(autopilot_pursuit, SlowRidersRideUpright)
{
    struct row {
        double v, ft_in, lean_in, ft, lean;
    } rows[] = {
        {0, 0.2, 0.5, 1, 0},         {7.4, 0.0, -0.6, 1, 0},   {7.5, 0.5, 0.4, 1, 0},
        {8.75, 0.5, 0.4, 0.75, 0.2}, {10, 0.5, 0.4, 0.5, 0.4}, {30, 0.25, -0.3, 0.25, -0.3},
    };
    for (const row &c : rows) {
        double ft = c.ft_in, lean = c.lean_in;
        slow_speed_fade(c.v, &ft, &lean);
        EXPECT_NEAR(ft, c.ft, 1e-12) << c.v;
        EXPECT_NEAR(lean, c.lean, 1e-12) << c.v;
    }
}

TEST(autopilot_pursuit, SlowRidersStillHeadForTheirPath)
{
    struct row {
        double v, x, y, lean;
    } rows[] = {
        {3, 10, -10, -1.0 / 6},     // point off to the right: at most 1/6 rad to the right
        {3, -2, -20, 0.05},         // a little left: a little lean left
        {5, 4, 2, 0},               // behind: left to the pursuit
        {5, -6, -5, 0},             // further to the side than ahead: likewise
        {8.75, -10, -10, 0.5 / 6},  // halfway through the fade
        {10, -10, -10, 0},          // from 10 ft/s the pursuit alone
        {25, 5, -5, 0},
    };
    for (const row &c : rows)
        EXPECT_NEAR(slow_heading_lean(c.v, c.x, c.y), c.lean, 1e-12) << c.v << " " << c.x << " " << c.y;
}

TEST(autopilot_pursuit, JumpApproachStraightensUpAndKeepsSpeed)
{
    struct row {
        double t_j, recorded, v;
        double v_t_min, lean_max;
    } rows[] = {
        {1.0, 40, 30, 42, PI / 16},
        {0.2, 40, 50, 50, PI / 16},
        {0.0, 20, 10, 22, PI / 16},
        {2.0, 40, 30, 26, PI / 2 - 7 * PI / 32},
    };
    for (const row &c : rows) {
        double ft = 0.25, v_t = 10, lean = -1.2, L = PI;
        jump_approach(c.t_j, c.recorded, c.v, &ft, &v_t, &lean, &L);
        EXPECT_GE(v_t, c.v_t_min - 1e-9) << c.t_j;
        EXPECT_NEAR(lean, -c.lean_max, 1e-12) << c.t_j;
        if (c.t_j <= 1) {
            EXPECT_EQ(ft, 1) << c.t_j;
        }
        EXPECT_LT(L, PI) << c.t_j;
    }
    // far from a jump nothing changes
    double ft = 0.25, v_t = 10, lean = -1.2, L = PI;
    jump_approach(3.0, 40, 30, &ft, &v_t, &lean, &L);
    EXPECT_EQ(ft, 0.25);
    EXPECT_EQ(v_t, 10);
    EXPECT_EQ(lean, -1.2);
    EXPECT_EQ(L, PI);
}

TEST(autopilot_pursuit, ThrottleRampAfterAGripCut)
{
    // lean-limited: at most 1/32 up per tic, never above what is asked
    double T = 0;
    for (int n = 1; n <= 16; ++n) {
        double next = throttle_ramp_step(T, 1.0, true);
        EXPECT_NEAR(next - T, 1.0 / 32, 1e-12) << n;
        T = next;
    }
    EXPECT_NEAR(throttle_ramp_step(0.9, 0.5, true), 0.5, 1e-12);
    // otherwise up at once, down by at most 1/32 per tic
    EXPECT_EQ(throttle_ramp_step(0, 0.8, false), 0.8);
    EXPECT_NEAR(throttle_ramp_step(0.8, 0, false), 0.8 - 1.0 / 32, 1e-12);
    EXPECT_EQ(throttle_ramp_step(0.5, 3, false), 1);
}

// ---------------------------------------------------------------- controls from speeds

TEST(autopilot_controls, FromCurrentAndTargetSpeed)
{
    struct row {
        const char *what;
        speed_control_input in;
        speed_controls out;
    } rows[] = {
        {"well below target", {10, 30, true, 0, 0, 2, 6000, 4000}, {1, 0, 0, 1}},
        {"just below target", {29.5, 30, true, 0, 0, 2, 6000, 4000}, {0.5, 0, 0, 1}},
        {"a little fast", {30.5, 30, true, 0, 0, 2, 6000, 4000}, {0, 0.5, 0.5, 1}},
        {"much too fast", {40, 30, true, 0, 0, 2, 6000, 4000}, {0, 1, 1, 1}},
        {"first gear, low revs", {0, 30, true, 0, 0, 0, 3500, 4000}, {1, 0, 0, 0.5}},
        {"first gear, stalling", {0, 30, true, 0, 0, 0, 2000, 4000}, {1, 0, 0, 0}},
        {"air, nose dropping", {40, 30, false, -0.5, -0.1, 2, 6000, 4000}, {1, 0, 0, 0.125}},
        {"air, pitching down fast", {40, 30, false, 0.5, -1.0, 2, 6000, 4000}, {1, 0, 0, 0.125}},
        {"air, nose high", {40, 30, false, 1.5, 0, 2, 6000, 4000}, {0, 0, 1, 0}},
        {"air, level", {40, 30, false, 0.5, 0.1, 2, 6000, 4000}, {0, 0, 0, 0.125}},
    };
    for (const row &c : rows) {
        speed_controls o = controls_from_speeds(c.in);
        EXPECT_NEAR(o.throttle, c.out.throttle, 1e-12) << c.what;
        EXPECT_NEAR(o.front_brake, c.out.front_brake, 1e-12) << c.what;
        EXPECT_NEAR(o.rear_brake, c.out.rear_brake, 1e-12) << c.what;
        EXPECT_NEAR(o.clutch, c.out.clutch, 1e-12) << c.what;
    }
}

// ---------------------------------------------------------------- traffic

rider_zone zone(double x, double z, double back_x, double back_z, double speed)
{
    rider_zone r;
    r.pos = {x, 0, z};
    r.back = {back_x, 0, back_z};
    r.speed = speed;
    return r;
}

TEST(autopilot_traffic, ZoneOutlinesCross)
{
    struct row {
        const char *what;
        rider_zone a, b;
        bool cross;
    } rows[] = {
        {"same lane, one ahead", zone(0, 0, 0, 1, 20), zone(0, -15, 0, 1, 20), true},
        {"same lane, far ahead", zone(0, 0, 0, 1, 20), zone(0, -40, 0, 1, 20), false},
        {"side by side, 3 ft apart", zone(0, 0, 0, 1, 20), zone(3, 0, 0, 1, 20), true},
        {"side by side, 5 ft apart", zone(0, 0, 0, 1, 20), zone(5, 0, 0, 1, 20), false},
        {"crossing paths", zone(0, 0, 0, 1, 20), zone(-10, -10, -1, 0, 20), true},
        {"head on, far", zone(0, 0, 0, 1, 10), zone(0, -100, 0, -1, 10), false},
    };
    for (const row &c : rows) {
        EXPECT_EQ(zones_cross(c.a, c.b), c.cross) << c.what;
        EXPECT_EQ(zones_cross(c.b, c.a), c.cross) << c.what;
    }
}

TEST(autopilot_traffic, SlowsForTheRiderAheadAndForgetsItsLines)
{
    traffic_rider self;
    self.zone = zone(0, 0, 0, 1, 40);
    self.vel = {0, 0, -40};
    const v3 right{1, 0, 0};
    auto other = [](double z, double speed) {
        traffic_rider o;
        o.zone = zone(0, z, 0, 1, speed);
        o.vel = {0, 0, -speed};
        return o;
    };
    // a slow rider 30 ft ahead: brake towards its speed, or the walking pace
    // that closes the gap when that is more; the lines ridden count for nothing
    traffic_rider ahead[] = {other(-30, 10)};
    traffic_result r = traffic_speed(self, right, 1e7, 40, ahead, 50);
    EXPECT_TRUE(r.clear_picked);
    EXPECT_NEAR(r.v_t, 12, 1e-9);
    traffic_rider faster[] = {other(-30, 16)};
    r = traffic_speed(self, right, 1e7, 40, faster, 50);
    EXPECT_NEAR(r.v_t, 16, 1e-9);
    // a queue keeps rolling: 10 ft behind a rider at 6 ft/s early in the
    // race, not a quarter slower than it but closing the gap at a walk
    traffic_rider queue[] = {other(-10, 6)};
    r = traffic_speed(self, right, 1e7, 40, queue, 10);
    EXPECT_NEAR(r.v_t, (10 - 4) * 1.5, 1e-9);
    // a rider behind is no traffic
    traffic_rider behind[] = {other(15, 10)};
    r = traffic_speed(self, right, 1e7, 40, behind, 50);
    EXPECT_FALSE(r.clear_picked);
    EXPECT_EQ(r.v_t, 40);
    // close behind it: at most its speed, less a quarter early in the race
    traffic_rider close[] = {other(-10, 20)};
    r = traffic_speed(self, right, 1e7, 40, close, 10);
    EXPECT_FALSE(r.clear_picked);
    EXPECT_NEAR(r.v_t, 15, 1e-9);
    // already slower than the rider ahead: nothing changes
    r = traffic_speed(self, right, 1e7, 8, ahead, 50);
    EXPECT_FALSE(r.clear_picked);
    EXPECT_EQ(r.v_t, 8);
    // the nearest of two counts
    traffic_rider two[] = {other(-35, 30), other(-25, 20)};
    r = traffic_speed(self, right, 1e7, 40, two, 50);
    EXPECT_TRUE(r.clear_picked);
    EXPECT_NEAR(r.v_t, 20, 1e-9);
    EXPECT_EQ(r.dodge, 0);
}

// A stopped or fallen rider ahead is gone round at a walking pace on the
// side away from it, not waited for; right up to it the rider stops.
TEST(autopilot_traffic, GoesRoundAStoppedRiderAhead)
{
    traffic_rider self;
    self.zone = zone(0, 0, 0, 1, 40);
    self.vel = {0, 0, -40};
    const v3 right{1, 0, 0};
    struct {
        double x, z;  // the stopped rider, ft right and ahead (-z)
        double v_t, dodge;
    } cases[] = {
        {1, -25, 12, -4},  // a little right of our way: pass on the left
        {-1.5, -25, 12, 3.5},
        {0, -5, 1.5, -5},  // right in front: nearly stop, and steer off
    };
    for (const auto &c : cases) {
        traffic_rider o;
        o.zone = zone(c.x, c.z, 0, 1, 0);
        o.vel = {0, 0, 0};
        traffic_rider one[] = {o};
        traffic_result r = traffic_speed(self, right, 1e7, 40, one, 50);
        EXPECT_NEAR(r.v_t, c.v_t, 1e-9) << c.x << " " << c.z;
        EXPECT_NEAR(r.dodge, c.dodge, 1e-9) << c.x << " " << c.z;
    }
}

// A bike riding beside this one, a little ahead: this one moves over to
// keep clear of it; one squarely in front, or further ahead, is followed.
TEST(autopilot_traffic, MovesOverForABikeBeside)
{
    traffic_rider self;
    self.zone = zone(0, 0, 0, 1, 40);
    self.vel = {0, 0, -40};
    const v3 right{1, 0, 0};
    struct {
        const char *what;
        double x, z;  // the other rider, ft right and ahead (-z), at 40 ft/s
        double dodge;
    } cases[] = {
        {"beside on the right", 3, -4, -2},
        {"beside on the left", -2, -3, 3},
        {"squarely in front", 0.5, -5, 0},
        {"further ahead", 3, -12, 0},
    };
    for (const auto &c : cases) {
        traffic_rider o;
        o.zone = zone(c.x, c.z, 0, 1, 40);
        o.vel = {0, 0, -40};
        traffic_rider one[] = {o};
        traffic_result r = traffic_speed(self, right, 1e7, 40, one, 50);
        EXPECT_NEAR(r.dodge, c.dodge, 1e-9) << c.what;
    }
}

// Tangled bikes: which bike about a slow one counts (within a bike length,
// ahead or beside, itself slow), and who goes first (the one in front, or
// level, the running order).
TEST(autopilot_traffic, TangledBikesAndWhoGoesFirst)
{
    traffic_rider self;
    self.zone.pos = {100, 0, 100};
    self.zone.back = {0, 0, 1};  // travelling along -z
    self.zone.speed = 0.5;
    auto other = [](double x, double z, double speed) {
        traffic_rider o;
        o.zone.pos = {x, 0, z};
        o.zone.back = {0, 0, 1};
        o.zone.speed = speed;
        return o;
    };
    struct near_case {
        const char *what;
        traffic_rider o;
        bool near;
    };
    const near_case cases[] = {
        {"touching ahead", other(100, 96, 0), true},
        {"beside", other(102.5, 100, 1), true},
        {"beside, a little behind", other(102.5, 101.5, 1), true},
        {"behind", other(100, 104, 0), false},
        {"a bike length and more ahead", other(100, 92.5, 0), false},
        {"ahead but riding away", other(100, 96, 8), false},
    };
    for (const near_case &c : cases)
        EXPECT_EQ(tangle_near(self, c.o), c.near) << c.what;

    auto rs = std::make_unique<race_state>();
    rs->riders[3].progress = 5;
    rs->riders[7].progress = 4;
    EXPECT_TRUE(ahead_in_race(*rs, 3, 7));  // more gates
    EXPECT_FALSE(ahead_in_race(*rs, 7, 3));
    rs->riders[7].progress = 5;
    ASSERT_TRUE(set_gate_time(&rs->riders[3], 4, 900));
    ASSERT_TRUE(set_gate_time(&rs->riders[7], 4, 880));
    EXPECT_TRUE(ahead_in_race(*rs, 7, 3));  // as many, the last one reached first
    EXPECT_FALSE(ahead_in_race(*rs, 3, 7));
    ASSERT_TRUE(set_gate_time(&rs->riders[3], 4, 880));
    EXPECT_TRUE(ahead_in_race(*rs, 3, 7));  // nothing tells them apart: the lower slot
    EXPECT_FALSE(ahead_in_race(*rs, 7, 3));

    // slot 3 leads the race by a lap; slot 7 is the lapped rider
    rs->riders[3].progress = 16;
    const v3 north{0, 0, 1}, east{-1, 0, 0};
    struct first_case {
        const char *what;
        tangled_bike lapped;  // slot 7
        bool lapped_first;
    };
    const first_case firsts[] = {
        {"lapped rider in front", {7, {100, 0, 97}, north}, true},
        {"lapped rider behind", {7, {100, 0, 103}, north}, false},
        {"level: the race order", {7, {103, 0, 99}, north}, false},
        {"facing opposite ways: the race order", {7, {100, 0, 97}, north * -1.0}, false},
        {"across it, in front along both facings", {7, {99, 0, 95}, east}, true},
    };
    const tangled_bike leader{3, {100, 0, 100}, north};
    for (const first_case &c : firsts) {
        EXPECT_EQ(goes_first(*rs, c.lapped, leader), c.lapped_first) << c.what;
        EXPECT_EQ(goes_first(*rs, leader, c.lapped), !c.lapped_first) << c.what;
    }
}

// Brakes fade with the lean (the front first); a slow bike falling into its
// turn past the target gets no brakes and some throttle instead.
TEST(autopilot_controls, LeanGuardsTheBrakes)
{
    struct {
        double phi, target, v;
        double front, rear, throttle;
    } cases[] = {
        {0.3, 0.3, 40, 1, 1, 0},             // nearly upright: full brakes
        {-0.7, -0.7, 40, 0.25, 0.5, 0},      // half way: a quarter of the front
        {1.0, 1.0, 40, 0, 0.25, 0},          // deep: no front, a little rear
        {-0.8, -0.3, 15, 0, 0, 0.4},         // falling in, slow
        {-0.85, -0.3, 45, 0.0625, 0.25, 0},  // falling in, fast: the steering copes
        {0.85, -0.3, 15, 0.0625, 0.25, 0},   // leaning against the turn: no runaway
    };
    for (const auto &c : cases) {
        speed_controls sc;
        sc.front_brake = sc.rear_brake = 1;
        lean_guard(c.phi, c.target, c.v, true, &sc);
        EXPECT_NEAR(sc.front_brake, c.front, 1e-9) << c.phi << " " << c.v;
        EXPECT_NEAR(sc.rear_brake, c.rear, 1e-9) << c.phi << " " << c.v;
        EXPECT_NEAR(sc.throttle, c.throttle, 1e-9) << c.phi << " " << c.v;
    }
    speed_controls air;
    air.rear_brake = 1;
    lean_guard(0.7, 0.7, 40, false, &air);
    EXPECT_EQ(air.rear_brake, 1) << "in the air the controls are the jump's";
}

// ---------------------------------------------------------------- the path

TEST(autopilot_path, HermiteJoinKeepsTheEndsAndSmoothsBetween)
{
    // a straight path along -z with a new line starting 6 ft to the right
    std::vector<LineSample> path;
    for (int i = 0; i < 10; ++i)
        path.push_back(sample(0, -5.0 * i, 20));
    for (int i = 0; i < 5; ++i)
        path.push_back(sample(6, -50.0 - 5 * i, 10));
    std::vector<LineSample> before = path;
    join_blend(path, 5, 10, {0, 0, -1});
    for (int i : {0, 4, 5, 10, 14}) {
        EXPECT_EQ(path[size_t(i)].x, before[size_t(i)].x) << i;
        EXPECT_EQ(path[size_t(i)].z, before[size_t(i)].z) << i;
    }
    for (int i = 6; i < 10; ++i) {
        EXPECT_GT(path[size_t(i)].x, path[size_t(i - 1)].x) << i;  // moves over steadily
        EXPECT_LT(path[size_t(i)].x, 6) << i;
        EXPECT_LT(path[size_t(i)].z, path[size_t(i - 1)].z) << i;
        // the lower of its own speed and the blend of the ends
        EXPECT_NEAR(path[size_t(i)].speed, 20 - 10 * (i - 5) / 5.0, 1e-5) << i;
    }
    // starts and ends with the tangents of the two lines: a small first and last step sideways
    EXPECT_LT(path[6].x - path[5].x, path[8].x - path[7].x);
    EXPECT_LT(path[10].x - path[9].x, path[8].x - path[7].x);

    // an airborne end is left alone
    std::vector<LineSample> air = before;
    air[10].speed = -10;
    std::vector<LineSample> kept = air;
    join_blend(air, 5, 10, {0, 0, -1});
    for (size_t i = 0; i < air.size(); ++i)
        EXPECT_EQ(air[i].x, kept[i].x) << i;

    // from the path's first point: the frame's forward direction
    std::vector<LineSample> from0 = before;
    join_blend(from0, 0, 10, {0, 0, -1});
    EXPECT_LT(from0[1].z, from0[0].z);
    EXPECT_TRUE(std::isfinite(from0[5].x));

    // an airborne middle sample keeps its sign
    std::vector<LineSample> mid = before;
    mid[7].speed = -25;
    join_blend(mid, 5, 10, {0, 0, -1});
    EXPECT_TRUE(std::signbit(mid[7].speed));
    EXPECT_NEAR(mid[7].speed, -(20 - 10 * 2 / 5.0), 1e-5);
}

TEST(autopilot_path, PositionBetweenTheSamplesAroundTheFrame)
{
    std::vector<LineSample> path;
    for (int i = 0; i < 8; ++i)
        path.push_back(sample(0, -10.0 * i, 20));
    const v3 back{0, 0, 1};
    struct row {
        const char *what;
        int n;
        double frame_z, p;
    } rows[] = {
        {"between samples 2 and 3", 8, -25, 3.5}, {"on sample 2", 8, -20, 3.0},  {"past sample n - 1", 4, -45, 4},
        {"before the first sample", 8, 10, 0},    {"no samples yet", 0, -25, 0}, {"index past the end", 20, -25, 3.5},
    };
    for (const row &c : rows)
        EXPECT_NEAR(path_position(path, c.n, {3, 0, c.frame_z}, back), c.p, 1e-12) << c.what;
}

// The load factor follows a sustained load (a berm) but barely moves for
// the one-tic spike of a landing, and never drops below 1.
TEST(autopilot_path, LoadFollowsSustainedLoadNotSpikes)
{
    EXPECT_NEAR(load_step(1, 9), 1.25, 1e-12);  // a spike moves it 1/32 of the way
    double k = 1;
    for (int n = 0; n < 128; ++n)  // a second in a berm at twice the weight
        k = load_step(k, 2);
    EXPECT_NEAR(k, 2, 0.02);
    for (int n = 0; n < 512; ++n)
        k = load_step(k, 0.2);  // light over a crest
    EXPECT_EQ(k, 1);
    EXPECT_EQ(load_step(1.5, std::nan("")), 1.5);
    EXPECT_EQ(load_step(1.5, INFINITY), 1.5);
}

// The rider's offset is measured on the segment it is riding, the one
// between the last sample behind it and the first ahead: a rider on the
// path just past a sample is on it, even where the next segment turns away.
TEST(autopilot_path, LeavingThePathIsMeasuredOnTheSegmentRidden)
{
    // Straight ahead along -z for 3 samples, then a sharp turn to +x.
    std::vector<LineSample> path = {sample(0, 0, 30), sample(0, -15, 30), sample(0, -30, 30), sample(15, -30, 20),
                                    sample(30, -30, 20)};
    const v3 back{0, 0, 1};
    struct row {
        const char *what;
        double x, z, v;
        bool left;
    } rows[] = {
        {"on the path just past sample 1", 0, -16, 30, false},
        {"on the path, the next segment turns away", 0, -28, 30, false},
        {"3 ft aside", 3, -20, 30, false},
        {"5 ft aside", -5, -20, 30, true},
        {"at 16/15 of the speeds", 0, -20, 31.9, false},
        {"faster than 16/15 of both speeds", 0, -20, 32.5, true},
    };
    for (const row &c : rows) {
        v3 frame{c.x, 0, c.z};
        double p = path_position(path, 5, frame, back);
        EXPECT_EQ(left_path(path, p, frame, c.v), c.left) << c.what << " (p = " << p << ")";
    }
    // Too short a path to measure on: never left.
    EXPECT_FALSE(left_path(std::span(path).first(1), 0, {50, 0, 0}, 100));
}

// A hairpin: east along z = 0 to x = 100, a half circle of radius 25 about
// (100, 25), back west along z = 50, samples every 10 ft or so.
std::vector<LineSample> hairpin_path(float speed)
{
    std::vector<LineSample> path;
    for (int x = 0; x <= 100; x += 10)
        path.push_back(sample(x, 0, speed));
    for (int k = 1; k < 12; ++k) {
        double a = PI * k / 12;
        path.push_back(sample(100 + 25 * std::sin(a), 25 - 25 * std::cos(a), speed));
    }
    for (int x = 100; x >= 0; x -= 10)
        path.push_back(sample(x, 50, speed));
    return path;
}

// A point on the hairpin's far lane is 50 ft away as the crow flies and
// about 100 ft round the path.
TEST(autopilot_path, DistanceRoundTheHairpinNotAcrossIt)
{
    std::vector<LineSample> path = hairpin_path(20);
    int far_lane = int(path.size()) - 10;  // (90, 50)
    EXPECT_NEAR(distance_round_path(path, far_lane, {90, 0, 0}), 10 + 25 * PI + 10, 1.0);
    // beside the path: the way to it, then along it
    EXPECT_NEAR(distance_round_path(path, 6, {20, 0, 5}), 5 + 40, 1e-4);
    // on the point itself, and past the path's end
    EXPECT_NEAR(distance_round_path(path, 3, {30, 0, 0}), 0, 1e-6);
    EXPECT_NEAR(distance_round_path(path, 1000, {0, 0, 50}), 0, 1e-6);
    EXPECT_EQ(distance_round_path({}, 5, {0, 0, 0}), 0);
}

// A slow or stopped bike on the path ahead is found round the path's bends,
// as far along it as it lies; one off to the side, beside the frame, behind
// it or beyond the reach is not in the way.
TEST(autopilot_path, StoppedBikeAheadOnThePath)
{
    std::vector<LineSample> path = hairpin_path(40);
    const v3 back{-1, 0, 0}, frame{25, 0, 0};
    double p = path_position(path, 5, frame, back);
    struct row {
        const char *what;
        v3 bike;
        double ahead;  // INFINITY: not in the way
    } rows[] = {
        {"on the line ahead", {60, 0, 2}, 35},
        {"round the hairpin, on the far lane", {80, 0, 49}, 75 + 25 * PI + 20},
        {"across the infield, off the path", {50, 0, 25}, INFINITY},
        {"on the straight, 8 ft to the side", {60, 0, 8}, INFINITY},
        {"beside the frame", {25, 0, 3}, INFINITY},
        {"behind the frame", {18, 0, 0}, INFINITY},
        {"past the reach", {5, 0, 50}, INFINITY},
    };
    for (const row &c : rows) {
        const v3 one[] = {c.bike};
        double s = slow_bike_ahead(path, p, frame, one, 200);
        if (std::isinf(c.ahead))
            EXPECT_TRUE(std::isinf(s)) << c.what << ": " << s;
        else
            EXPECT_NEAR(s, c.ahead, 1.0) << c.what;
    }
    // the nearest of several; none for an empty path or no bikes
    const v3 two[] = {{80, 0, 49}, {60, 0, 2}};
    EXPECT_NEAR(slow_bike_ahead(path, p, frame, two, 200), 35, 1.0);
    EXPECT_TRUE(std::isinf(slow_bike_ahead({}, 0, frame, two, 200)));
    EXPECT_TRUE(std::isinf(slow_bike_ahead(path, p, frame, {}, 200)));
    // which of them is the nearest
    size_t which = 9;
    EXPECT_NEAR(slow_bike_ahead(path, p, frame, two, 200, &which), 35, 1.0);
    EXPECT_EQ(which, 1u);
    // a pass's pace close to a stopped bike, faster the further it is; a
    // slow one moving faster than a pass is closed on to its own pace
    EXPECT_NEAR(yield_speed(0), 12, 1e-9);
    EXPECT_NEAR(yield_speed(15), 12, 1e-9);
    EXPECT_NEAR(yield_speed(15 + 100), std::sqrt(144 + 2 * 15 * 100), 1e-9);
    EXPECT_NEAR(yield_speed(10, 14), 14, 1e-9);
    EXPECT_NEAR(yield_speed(15 + 100, 14), std::sqrt(196 + 2 * 15 * 100), 1e-9);
    EXPECT_NEAR(yield_speed(10, 3), 12, 1e-9);
}

// Far off its path a rider slows to what turns it back; near it, or on a
// wide turn, the target speed stands.
TEST(autopilot_path, FarOffThePathSlowsToTurnBack)
{
    const double tight = std::sqrt(32 * 20 * std::tan(0.5));  // R 20 ft at 0.5 rad: about 18.7 ft/s
    // The pursued point x ft to the right and y ft behind (y < 0: ahead).
    struct row {
        const char *what;
        double v_t, off, x, y, K, want;
    } rows[] = {
        {"on its line", 40, 3, 20, -20, 1, 40},
        {"8 ft off: a lane's half width", 40, 8, 20, -20, 1, 40},
        {"20 ft off, the point ahead and beside", 40, 20, 20, -20, 1, tight},
        {"turning left", 40, 20, -20, -20, 1, tight},
        {"heading straight for it", 40, 20, 0, -30, 1, 40},
        {"a wide turn back", 30, 20, 2, -40, 1, 30},
        {"the point level with the rider", 40, 20, 20, 0, 1, 12},
        {"the point behind", 40, 20, -5, 10, 1, 12},
        {"not below a rolling pace", 40, 20, 2, -2, 1, 12},
        {"already slower", 10, 20, 20, -20, 1, 10},
        {"on its line, the point abeam (setting off again facing aside)", 40, 2, -30, -10, 1, 12},
        {"on its line, the point behind", 40, 0, 3, 15, 1, 12},
        {"on its line, the point just inside 45 degrees", 40, 2, 19, -20, 1, 40},
        {"on its line, the point abeam but within a bike length or two", 40, 2, -3, -1, 1, 40},
    };
    for (const row &c : rows)
        EXPECT_NEAR(off_path_speed(c.v_t, c.off, c.x, c.y, c.K), c.want, 1e-9) << c.what;
}

// ---------------------------------------------------------------- the start

// The tic (s) at which the clutch first leaves 0 and the one at which it is
// fully in, for a race starting at start_t.
void launch_times(int personality_number, uint32_t seed, double start_t, double *release, double *full)
{
    std::mt19937 rng(seed);
    autopilot_state a;
    *release = *full = -1;
    for (int tic = 0; tic < int((start_t + 6) * 128); ++tic) {
        double t = tic / 128.0;
        start_controls c = start_step(&a, &rng, t, start_t, personality(personality_number));
        if (!c.active)
            break;
        if (t < 5) {
            EXPECT_EQ(c.clutch, 0);
            EXPECT_EQ(c.brakes, 1);
            EXPECT_EQ(c.sit, 1);
            EXPECT_FALSE(c.auto_shift);
        }
        if (*release < 0 && c.clutch > 0)
            *release = t - 1.0 / 128;  // the engagement was 0 one tic before
        if (*full < 0 && c.clutch >= 1)
            *full = t;
    }
}

TEST(autopilot_start, ReactionByPersonalityThenTheClutchIn)
{
    struct row {
        int personality;
        double lo, hi;
    } rows[] = {{1, 0.2, 0.4}, {2, 0.2, 0.4}, {3, 0.0, 0.1}, {4, 0.2, 0.4}};
    const double start_t = 8;
    for (const row &c : rows) {
        for (uint32_t seed = 1; seed <= 40; ++seed) {
            double release, full;
            launch_times(c.personality, seed, start_t, &release, &full);
            ASSERT_GE(release, 0) << c.personality << " seed " << seed;
            EXPECT_GE(release - start_t, c.lo - 1.0 / 128) << c.personality << " seed " << seed;
            EXPECT_LE(release - start_t, c.hi + 1.0 / 128) << c.personality << " seed " << seed;
            EXPECT_NEAR(full - release, 0.25, 1.5 / 128) << c.personality << " seed " << seed;
        }
    }
}

TEST(autopilot_start, CountdownBlipsAndTheSameSeedRepeats)
{
    std::vector<int> first, second;
    for (std::vector<int> *run : {&first, &second}) {
        std::mt19937 rng(7);
        autopilot_state a;
        for (int tic = 0; tic < 7 * 128; ++tic) {
            start_controls c = start_step(&a, &rng, tic / 128.0, 6.0, personality(1));
            run->push_back(int(c.throttle * 4) + 8 * int(c.clutch * 4));
        }
    }
    EXPECT_EQ(first, second);
    // throttle blips of 0.25 to 0.75 s during the countdown, at least 2 s apart
    int blips = 0, on = 0, off = 1000;
    for (int tic = 0; tic < 5 * 128; ++tic) {
        bool open = first[size_t(tic)] % 8 != 0;
        if (open) {
            if (on == 0) {
                ++blips;
                EXPECT_GE(off, blips > 1 ? 2 * 128 - 1 : 0) << tic;
            }
            ++on;
            off = 0;
        } else {
            if (on > 0 && tic < 5 * 128 - 1) {
                EXPECT_GE(on, 32 - 1) << tic;
                EXPECT_LE(on, 96 + 1) << tic;
            }
            on = 0;
            ++off;
        }
    }
    EXPECT_GE(blips, 1);
    EXPECT_LE(blips, 2);
}

// ---------------------------------------------------------------- rides through the race tic

// Flat ground, 2048 ft square, at y = 0.
Terrain flat_terrain()
{
    Terrain t;
    t.n = 8;
    t.dim = (1 << 9) + 1;
    t.tiles = 1 << 8;
    t.spacing = 4;
    t.inv_spacing = 0.25f;
    t.extent = 4.0f * float(t.dim - 1);
    t.heights.assign(size_t(t.dim) * size_t(t.dim), 0.0f);
    t.base_heights = t.heights;
    t.tilemap.assign(size_t(t.tiles) * size_t(t.tiles), 0);
    t.tile_types.push_back(tile_type_defaults());
    t.loaded = true;
    return t;
}

class autopilot_ride : public race_test {
  protected:
    void SetUp() override
    {
        race_test::SetUp();
        ASSERT_TRUE(data_dir_set);
        ASSERT_TRUE(fs::exists(fs::path(KR_DATA_DIR) / "tracks")) << "no generated data at " << KR_DATA_DIR;
        terrain = flat_terrain();
        ASSERT_TRUE(physics_init());
        rs = std::make_unique<race_state>();
        rs->terrain = &terrain;
        rs->mode.fill(SLOT_REPLAYED);
        rs->mode[0] = SLOT_COMPUTER;
        rs->learners[0].personality = 1;
        roost_pool_reset(&rs->roost);
        ASSERT_TRUE(build_rider(0, bike_model_index("rm125")));
        rider = rider_slot(0);
        pilot = &rs->pilots[0];
        // The race tic drives the computer riders before their updates.
        physics_set_hooks(standard_rider_hooks());
    }
    void TearDown() override
    {
        physics_set_hooks({});
        physics_shutdown();
        race_test::TearDown();
    }

    // One section per list, each a single line; the last section makes the
    // normal lap.
    void set_lines(const std::vector<std::vector<LineSample>> &sections)
    {
        learned_lines &ll = rs->lines;
        ll.sections.assign(sections.size(), {});
        ll.first_sections = int(sections.size()) - 1;
        ll.normal_sections = 1;
        for (size_t s = 0; s < sections.size(); ++s) {
            LineSlot &slot = ll.sections[s][0];
            slot.samples = sections[s];
            slot.sample_count = int32_t(sections[s].size());
            slot.serial = ll.next_serial++;
        }
        ll.present = true;
        autopilot_reset(pilot, longest_line(ll));
    }

    // The bike standing at (x, z) facing along (dx, dz), wheels just clear.
    void stand(double x, double z, double dx, double dz)
    {
        double heading = std::atan2(-dx, -dz);
        double y = 0;
        for (int n = 0; n < 400; ++n) {
            place_rider(rider, x, y, z, heading);
            if (!rider_touches_terrain(rider, &terrain))
                break;
            y += 0.25;
        }
    }

    v3 frame_pos() const { return to_v3(body_position(rider, BODY_FRAME)); }
    // A second bike (slot 1, a local rider's) standing on the ground at
    // (x, z), facing -z; null when it cannot be built.
    RiderState *stand_other(double x, double z)
    {
        if (!build_rider(1, bike_model_index("rm125")))
            return nullptr;
        RiderState *other = rider_slot(1);
        rs->mode[1] = SLOT_LOCAL;
        double y = 0;
        for (int n = 0; n < 400; ++n, y += 0.25) {
            place_rider(other, x, y, z, 0);
            if (!rider_touches_terrain(other, &terrain))
                break;
        }
        return other;
    }
    double speed() const { return length(to_v3(body_velocity(rider, BODY_FRAME))); }

    Terrain terrain;
    std::unique_ptr<race_state> rs;
    RiderState *rider = nullptr;
    autopilot_state *pilot = nullptr;
};

// Straight along -z from (1024, 1900): `count` samples a quarter second
// apart, speeds rising from 10 to `top`.
std::vector<std::vector<LineSample>> straight_sections(int sections, int count, double top)
{
    std::vector<std::vector<LineSample>> out;
    double z = 1900, v = 10;
    for (int s = 0; s < sections; ++s) {
        std::vector<LineSample> line;
        for (int i = 0; i < count; ++i) {
            line.push_back(sample(1024, z, v));
            z -= v * 0.25;
            v = std::min(v + 2, top);
        }
        out.push_back(line);
    }
    return out;
}

TEST_F(autopilot_ride, FollowsAStraightLineAtTheRecordedSpeeds)
{
    set_lines(straight_sections(4, 30, 40));
    rs->clock.start_tic = 0;
    rs->clock.tic = 6 * 128;  // past the start
    stand(1024, 1900, 0, -1);
    const size_t reserved = pilot->path.capacity();
    double worst_side = 0, worst_lag = 0;
    for (int n = 0; n < 14 * 128; ++n) {
        race_tic(rs.get());
        ASSERT_FALSE(rider->down) << "tic " << n;
        v3 p = frame_pos();
        if (n > 2 * 128)
            worst_side = std::max(worst_side, std::fabs(p.x - 1024));
        if (n > 6 * 128)
            worst_lag = std::max(worst_lag, pilot->target_speed - speed());
    }
    std::printf("straight: %.1f ft/s (target %.1f), worst side %.2f ft, worst lag %.1f ft/s, index %d of %zu\n",
                speed(), double(pilot->target_speed), worst_side, worst_lag, pilot->index, pilot->path.size());
    EXPECT_LT(worst_side, 3.0);
    EXPECT_NEAR(speed(), 40, 6);
    EXPECT_LT(worst_lag, 8);
    EXPECT_TRUE(rider->params.wheelie_limiter && rider->params.stoppie_limiter);
    EXPECT_TRUE(rider->params.front_antilock && rider->params.rear_antilock && rider->params.auto_shift);
    EXPECT_EQ(rider->params.full_lock_speed, 1);
    EXPECT_EQ(rider->params.restricted_lock_speed, 50);
    // the path grew and shrank within what was reserved at load
    EXPECT_EQ(pilot->path.capacity(), reserved);
}

TEST_F(autopilot_ride, FollowsACurvedLine)
{
    // a left turn of radius 150 ft at 30 ft/s
    const double R = 150, v = 30;
    set_lines(circle_sections(R, v, 6));
    rs->clock.start_tic = 0;
    rs->clock.tic = 6 * 128;
    stand(1024 + R, 1024, 0, -1);
    double worst = 0, lean_sum = 0;
    int leans = 0;
    for (int n = 0; n < 16 * 128; ++n) {
        race_tic(rs.get());
        ASSERT_FALSE(rider->down) << "tic " << n;
        if (n > 6 * 128) {
            v3 p = frame_pos();
            worst = std::max(worst, std::fabs(std::hypot(p.x - 1024, p.z - 1024) - R));
            lean_sum += lean_angle(rider->body[BODY_FRAME].get());
            ++leans;
        }
    }
    double lean = lean_sum / leans;
    std::printf("curve: %.1f ft/s, worst off the circle %.2f ft, mean lean %.3f rad\n", speed(), worst, lean);
    EXPECT_LT(worst, 5.0);
    EXPECT_NEAR(speed(), v, 6);
    EXPECT_GT(lean, 0.05);  // leaning into the left turn
}

// Held at the line in second gear through the countdown, revving; then the
// launch from the race start.
TEST_F(autopilot_ride, HeldAtTheLineThenLaunches)
{
    set_lines(straight_sections(4, 30, 40));
    rs->clock.start_tic = 6 * 128;
    rs->clock.tic = 0;
    stand(1024, 1900, 0, -1);
    v3 p0 = frame_pos();
    double top_rpm = 0;
    for (int n = 0; n < 6 * 128; ++n) {
        race_tic(rs.get());
        ASSERT_EQ(rider->gear, 1) << n;
        ASSERT_FALSE(rider->params.auto_shift) << n;
        ASSERT_EQ(rider->controls.clutch, 0) << n;
        top_rpm = std::max(top_rpm, engine_rpm(rider));
    }
    double held = length_xz(frame_pos() - p0);
    for (int n = 0; n < 3 * 128; ++n)
        race_tic(rs.get());
    std::printf("start: moved %.2f ft while held (top %.0f rpm), %.1f ft/s 3 s after the start\n", held, top_rpm,
                speed());
    EXPECT_LT(held, 0.5);
    EXPECT_GT(top_rpm, 3000);  // the throttle blips and the held throttle rev it
    EXPECT_GT(speed(), 15);
    EXPECT_TRUE(rider->params.auto_shift);
    EXPECT_EQ(rider->controls.clutch, 1);
    EXPECT_FALSE(rider->down);
}

// Off the line behind a bike that has not gone yet (a slower reaction in
// the row ahead): the launch holds back instead of riding into its back
// wheel, and rides straight and upright meanwhile.
TEST_F(autopilot_ride, LaunchHoldsBackBehindABikeStillOnTheLine)
{
    set_lines(straight_sections(4, 30, 40));
    rs->clock.start_tic = 6 * 128;
    rs->clock.tic = 0;
    stand(1024, 1900, 0, -1);
    RiderState *other = stand_other(1024, 1890);
    ASSERT_NE(other, nullptr);
    v3 other0{};
    double closest = 1e9, worst_lean = 0, worst_side = 0;
    // through the countdown and the launch's 2 s (reactions up to 0.4 s)
    for (int n = 0; n < int(8.5 * 128); ++n) {
        set_front_brake(other, 1);
        set_rear_brake(other, 1);
        set_sit(other, 1);
        race_tic(rs.get());
        if (n == 128)
            other0 = to_v3(body_position(other, BODY_FRAME));  // settled on its wheels
        ASSERT_FALSE(rider->down) << n;
        closest = std::min(closest, length_xz(frame_pos() - to_v3(body_position(other, BODY_FRAME))));
        worst_lean = std::max(worst_lean, std::fabs(lean_angle(rider->body[BODY_FRAME].get())));
        worst_side = std::max(worst_side, std::fabs(frame_pos().x - 1024));
    }
    double pushed = length_xz(to_v3(body_position(other, BODY_FRAME)) - other0);
    std::printf("launch behind a bike on the line: closest %.1f ft, pushed it %.2f ft, lean %.3f, side %.2f ft\n",
                closest, pushed, worst_lean, worst_side);
    EXPECT_LT(pushed, 0.1);
    EXPECT_GT(closest, 7.5);
    EXPECT_LT(worst_lean, 0.1);
    EXPECT_LT(worst_side, 0.5);
    EXPECT_FALSE(other->down);
    destroy_rider(other);
    rs->mode[1] = SLOT_REPLAYED;
}

// After the finish no line is picked: the rider rides out its path and stops.
TEST_F(autopilot_ride, PathRunsOutBrakesToAStopWithAFootDown)
{
    set_lines(straight_sections(2, 24, 25));
    rs->clock.start_tic = 0;
    rs->clock.tic = 6 * 128;
    stand(1024, 1900, 0, -1);
    race_tic(rs.get());
    ASSERT_EQ(pilot->path.size(), 5u + 24u);
    rs->learners[0].done = true;
    double top = 0;
    for (int n = 0; n < 20 * 128; ++n) {
        race_tic(rs.get());
        top = std::max(top, speed());
    }
    std::printf("run out: top %.1f ft/s, now %.2f ft/s, path %zu\n", top, speed(), pilot->path.size());
    EXPECT_GT(top, 15);
    EXPECT_TRUE(pilot->path.empty());
    EXPECT_LT(speed(), 1.0);
    EXPECT_EQ(rider->controls.sit, 1);
    EXPECT_EQ(rider->controls.throttle, 0);
    EXPECT_EQ(rider->controls.front_brake, 1);
    EXPECT_EQ(rider->controls.rear_brake, 1);
    EXPECT_FALSE(rider->down);
}

TEST_F(autopilot_ride, WithoutLinesItStops)
{
    rs->clock.start_tic = 0;
    rs->clock.tic = 6 * 128;
    autopilot_reset(pilot, 0);
    stand(1024, 1900, 0, -1);
    for (int n = 0; n < 64; ++n)
        race_tic(rs.get());
    EXPECT_EQ(rider->controls.throttle, 0);
    EXPECT_EQ(rider->controls.clutch, 0);
    EXPECT_EQ(rider->controls.sit, 1);
    EXPECT_EQ(rider->controls.steer, 0);
    v3 point;
    EXPECT_FALSE(autopilot_path_point(*rs, 0, &point));
}

// A path whose current point lies 100 ft ahead of a standing bike.
void far_path(autopilot_state *a)
{
    autopilot_reset(a, 0);
    for (int i = 0; i < 40; ++i)
        a->path.push_back(sample(1024, 1800 - 10.0 * i, 20));
    a->index = 0;
}

TEST_F(autopilot_ride, StuckNineteenSecondsWalksTheBike)
{
    rs->clock.start_tic = 0;
    rs->clock.tic = 100 * 128;
    far_path(pilot);
    pilot->stuck = 1;
    pilot->progress_tic = rs->clock.tic - int32_t(19.25 * 128);
    stand(1024, 1900, 0, -1);
    v3 p0 = frame_pos();
    double speed_sum = 0;
    int speeds = 0;
    for (int n = 0; n < 3 * 128; ++n) {
        race_tic(rs.get());
        if (n >= 128) {
            v3 fv = to_v3(body_velocity(rider, BODY_FRONT_WHEEL));
            speed_sum += -fv.z;  // towards the point
            ++speeds;
        }
    }
    v3 point;
    ASSERT_TRUE(autopilot_path_point(*rs, 0, &point));
    double walked = p0.z - frame_pos().z, mean = speed_sum / speeds;
    std::printf("walking: %.2f ft in 3 s, mean %.2f ft/s\n", walked, mean);
    EXPECT_NEAR(mean, 5, 1.0);
    EXPECT_GT(walked, 8);
    EXPECT_EQ(rider->controls.throttle, 0);
    EXPECT_EQ(rider->controls.sit, 1);
    EXPECT_FALSE(rider->down);
    EXPECT_EQ(point.z, 1800);  // no progress: the point is 100 ft off
}

// A rider in stuck recovery with a stopped bike just ahead of it, on the
// way to its path point, neither steers slowly nor walks its bike into it
// with the throttle open: it stops short or goes round.
TEST_F(autopilot_ride, StuckRecoveryDoesNotPushIntoTheBikeAhead)
{
    for (double idle : {5.0, 19.25}) {  // slow steering, then walking the bike
        rs->clock.start_tic = 0;
        rs->clock.tic = 100 * 128;
        far_path(pilot);
        pilot->stuck = 1;
        pilot->progress_tic = rs->clock.tic - int32_t(idle * 128);
        stand(1024, 1900, 0, -1);
        RiderState *other = stand_other(1024, 1892);
        ASSERT_NE(other, nullptr);
        const v3 other0 = to_v3(body_position(other, BODY_FRAME));
        double closest = 1e9;
        for (int n = 0; n < 3 * 128; ++n) {
            set_front_brake(other, 1);
            set_rear_brake(other, 1);
            set_sit(other, 1);
            race_tic(rs.get());
            closest = std::min(closest, length_xz(frame_pos() - to_v3(body_position(other, BODY_FRAME))));
        }
        double pushed = length_xz(to_v3(body_position(other, BODY_FRAME)) - other0);
        std::printf("stuck %.2f s behind a stopped bike: closest %.1f ft, pushed it %.2f ft\n", idle, closest, pushed);
        EXPECT_GT(closest, 3.0) << idle;
        EXPECT_LT(pushed, 0.5) << idle;
        EXPECT_FALSE(other->down) << idle;
        destroy_rider(other);
        rs->mode[1] = SLOT_REPLAYED;
    }
}

// A computer rider standing beside another bike, touching it, behind it in
// the race: after a second it waits with the throttle closed and without
// brakes (so that the other can ride away with nothing dragging on it),
// and a few seconds on it walks its bike back and to the side, out of the
// other's way, rather than staying hooked into it.
TEST_F(autopilot_ride, TangledRiderWaitsThenWalksAside)
{
    rs->clock.start_tic = 0;
    rs->clock.tic = 100 * 128;
    far_path(pilot);
    pilot->progress_tic = rs->clock.tic;
    stand(1026.6, 1901, 0, -1);
    RiderState *other = stand_other(1024, 1900);
    ASSERT_NE(other, nullptr);
    rs->riders[1].progress = 3;  // the other bike is ahead in the race
    rs->riders[0].progress = 2;
    const v3 other0 = to_v3(body_position(other, BODY_FRAME));
    const double apart0 = length_xz(frame_pos() - other0);
    bool waited = false, dragged = false;
    for (int n = 0; n < 6 * 128; ++n) {
        set_front_brake(other, 1);
        set_rear_brake(other, 1);
        set_sit(other, 1);
        race_tic(rs.get());
        int64_t held = pilot->tangle_tic >= 0 ? int64_t(rs->clock.tic) - pilot->tangle_tic : -1;
        if (held > 128 + 1 && held < 3 * 128) {
            waited = waited || pilot->target_speed == 0;
            dragged = dragged || rider->controls.throttle > 0 || rider->controls.front_brake > 0 ||
                      rider->controls.rear_brake > 0;
        }
    }
    const v3 other1 = to_v3(body_position(other, BODY_FRAME));
    double apart = length_xz(frame_pos() - other1), pushed = length_xz(other1 - other0);
    std::printf("tangled: %.1f ft apart at first, %.1f ft after 6 s; the other bike pushed %.2f ft\n", apart0, apart,
                pushed);
    EXPECT_TRUE(waited);
    EXPECT_FALSE(dragged);  // neither throttle nor brakes while it waits
    EXPECT_GT(apart, apart0 + 2.0);
    EXPECT_LT(pushed, 0.5);
    EXPECT_FALSE(rider->down);
    EXPECT_FALSE(other->down);
    destroy_rider(other);
    rs->mode[1] = SLOT_REPLAYED;
}

// Forty seconds without progress: the path point moves a few samples on
// (1 to 5, by the tic number), never past the path's end.
TEST_F(autopilot_ride, StuckFortySecondsMovesThePathPointOn)
{
    rs->clock.start_tic = 0;
    rs->clock.tic = 100 * 128 + 17;
    far_path(pilot);
    stand(1024, 1900, 0, -1);
    for (int from : {0, 37}) {
        pilot->index = from;
        pilot->stuck = 1;
        pilot->progress_tic = rs->clock.tic - 41 * 128;
        drive_auto_pilot(rs.get(), 0);
        EXPECT_EQ(pilot->index, std::min(from + 1 + rs->clock.tic % 5, int(pilot->path.size()) - 1)) << from;
        EXPECT_EQ(pilot->stuck, 3);
        EXPECT_EQ(pilot->progress_tic, rs->clock.tic);
    }
}

// In stuck recovery the point just through the next gate is held until
// the gate counts; cutting across to points beyond it missed the gates
// of a hairpin. Driving as usual, the point moves on.
TEST_F(autopilot_ride, RecoveryHoldsThePointThroughTheNextGate)
{
    race_timing rt;
    rt.checkpoints = {{1024, 0, 1745, 0, 0, -1, 14}, {1024, 0, 1500, 0, 0, -1, 14}};
    rt.sequence = {0, 1, 0, 1};
    rt.first_lap = rt.normal_lap = 2;
    rt.counting_first = rt.counting_normal = 2;
    rt.valid = true;
    rs->timing = &rt;
    rs->clock.start_tic = 0;
    rs->clock.tic = 100 * 128;
    // the bike 15 ft short of the gate, or 20 ft beside it and 5 ft past
    struct row {
        const char *what;
        double x, z;
        int stuck, progress, from, to;
    } rows[] = {
        {"recovering, gate ahead: held at 5 ft through it", 1024, 1760, 3, 0, 6, 6},
        {"recovering, point short of the gate", 1024, 1760, 3, 0, 5, 6},
        {"recovering, gate counted", 1024, 1760, 3, 1, 6, 7},
        {"recovering, past the gate wide of it", 1044, 1740, 3, 0, 6, 7},
        {"driving", 1024, 1760, 0, 0, 6, 7},
    };
    for (const row &c : rows) {
        stand(c.x, c.z, 0, -1);
        far_path(pilot);  // samples 10 ft apart along -z from z 1800
        pilot->index = c.from;
        pilot->stuck = c.stuck;
        pilot->progress_tic = rs->clock.tic;
        rs->riders[0].progress = c.progress;
        drive_auto_pilot(rs.get(), 0);
        EXPECT_EQ(pilot->index, c.to) << c.what;
    }
    rs->timing = nullptr;
}

// A grid row behind the line's standing start: the line's first speeds
// (a bike setting off from rest ahead of it) do not hold it to a crawl
// until it gets there.
TEST_F(autopilot_ride, BehindThePathsStartRidesOnToIt)
{
    std::vector<LineSample> line;
    double z = 1900, v = 1;
    for (int i = 0; i < 40; ++i) {
        line.push_back(sample(1024, z, v));
        z -= v * 0.25;
        v = std::min(v + 2, 40.0);
    }
    set_lines({line, line});
    rs->clock.start_tic = 0;
    rs->clock.tic = 6 * 128;  // past the start
    stand(1024, 1936, 0, -1);  // 36 ft behind the line's first sample
    double passed_at = -1;
    for (int n = 0; n < 6 * 128 && passed_at < 0; ++n) {
        race_tic(rs.get());
        if (frame_pos().z < 1900)
            passed_at = n / 128.0;
    }
    std::printf("behind the path's start: at its first point after %.2f s, %.1f ft/s\n", passed_at, speed());
    EXPECT_GT(passed_at, 0);
    EXPECT_LT(passed_at, 4);
    EXPECT_FALSE(rider->down);
}

TEST_F(autopilot_ride, NoProgressForThreeSecondsBeginsRecovery)
{
    rs->clock.start_tic = 0;
    rs->clock.tic = 100 * 128;
    far_path(pilot);
    pilot->progress_tic = rs->clock.tic - 3 * 128 + 64;
    stand(1024, 1900, 0, -1);
    for (int n = 0; n <= 64; ++n)  // up to exactly 3 s without progress
        race_tic(rs.get());
    EXPECT_EQ(pilot->stuck, 0);
    race_tic(rs.get());
    EXPECT_EQ(pilot->stuck, 3);
    // then a slow bike steers towards the point with a foot down
    race_tic(rs.get());
    EXPECT_EQ(rider->controls.sit, 1);
    EXPECT_GT(rider->controls.throttle, 0);
    EXPECT_EQ(pilot->target_speed, 15);
}

TEST_F(autopilot_ride, FirstLineStartsTenFeetOn)
{
    set_lines(straight_sections(3, 30, 30));
    rs->clock.start_tic = 0;
    rs->clock.tic = 6 * 128;
    stand(1024, 1950, 0, -1);  // 50 ft behind the line: no point within reach yet
    drive_auto_pilot(rs.get(), 0);
    ASSERT_EQ(pilot->path.size(), 5u + 30u);
    // 5 copies of the first sample, then the line: the index starts at the
    // first sample more than 10 ft from the start
    EXPECT_EQ(pilot->path[0].z, 1900);
    EXPECT_EQ(pilot->path[4].z, 1900);
    EXPECT_GT(1900 - pilot->path[size_t(pilot->index)].z, 10);
    EXPECT_LE(1900 - pilot->path[size_t(pilot->index - 1)].z, 10);
    EXPECT_EQ(pilot->progress_tic, 30 * 128);
    // picked for a section still ahead: it waits until the section begins
    EXPECT_EQ(rs->learners[0].pending[0].serial, rs->lines.sections[0][0].serial);
    v3 point;
    ASSERT_TRUE(autopilot_path_point(*rs, 0, &point));
    EXPECT_EQ(point.z, pilot->path[size_t(pilot->index)].z);
}

// A rider placed beyond the path's reach of its first line (a field
// without a grid) gets a way from where it stands into the line.
TEST_F(autopilot_ride, FarFirstLineGetsAWayInFromTheFrame)
{
    set_lines(straight_sections(3, 30, 30));
    rs->clock.start_tic = 0;
    rs->clock.tic = 6 * 128;
    stand(1054, 1990, 0, -1);  // 90 ft behind and 30 ft beside the line's start
    drive_auto_pilot(rs.get(), 0);
    ASSERT_GT(pilot->path.size(), 30u + 2u);
    EXPECT_EQ(pilot->lead_in, 0);  // laid again at the first driving tic
    // begins at the frame (a few feet from where the bike was stood)
    EXPECT_NEAR(pilot->path[0].x, 1054, 5);
    EXPECT_NEAR(pilot->path[0].z, 1990, 5);
    size_t way = pilot->path.size() - 30;
    // the way closes on the line's start, every point nearer than the last,
    // at a rolling speed, and the line follows it unchanged in place
    for (size_t i = 1; i < way; ++i) {
        double d0 = std::hypot(pilot->path[i - 1].x - 1024, pilot->path[i - 1].z - 1900);
        double d1 = std::hypot(pilot->path[i].x - 1024, pilot->path[i].z - 1900);
        EXPECT_LT(d1, d0) << i;
        EXPECT_GE(pilot->path[i].speed, 15) << i;
    }
    EXPECT_EQ(pilot->path[way].z, 1900);
    EXPECT_EQ(pilot->path[way].x, 1024);
    EXPECT_LT(pilot->index, int(way));
}

// On slippery ground the lean is cut to what it holds and the target speed
// drops with each cut; for 1/8 s after a cut the throttle rises by at most
// 1/32 per tic. The circle has a 60 ft radius: on a tighter one the
// path point 60 ft ahead lies past a half turn, where the path runs back
// towards the rider, the index stops advancing and stuck recovery (which
// turns to such a point at walking pace) takes over.
TEST_F(autopilot_ride, GripLimitCutsLeanSpeedAndThrottleRise)
{
    TileType slippery = tile_type_defaults();
    for (friction_point &f : slippery.friction)
        f.coefficient = 0.45f;
    terrain.tile_types[0] = slippery;
    const double R = 60, v = 15, theta = std::atan(0.45);
    set_lines(circle_sections(R, v, 4));
    rs->clock.start_tic = 0;
    rs->clock.tic = 6 * 128;
    stand(1024 + R, 1024, 0, -1);
    int limited = 0, cut_now = 0;
    double worst_rise = 0, speed_sum = 0;
    float last = rider->controls.throttle;
    for (int n = 0; n < 10 * 128; ++n) {
        race_tic(rs.get());
        int32_t since = rs->clock.tic - 1 - pilot->lean_limited_tic;
        float now = rider->controls.throttle;
        if (since <= 16) {
            ++limited;
            worst_rise = std::max(worst_rise, double(now - last));
        }
        if (since == 0) {
            ++cut_now;
            EXPECT_LE(std::fabs(double(pilot->lean_target)), theta + 1e-9) << n;
            EXPECT_LT(pilot->target_speed, v) << n;
        }
        if (n >= 5 * 128)
            speed_sum += speed();
        last = now;
    }
    double mean = speed_sum / (5 * 128);
    std::printf("slippery: %d tics cut, %d limited, worst rise %.4f, mean speed %.1f ft/s\n", cut_now, limited,
                worst_rise, mean);
    EXPECT_GE(cut_now, 8);
    EXPECT_LE(worst_rise, 1.0 / 32 + 1e-6);
    EXPECT_NEAR(mean, v, 2);
    EXPECT_FALSE(rider->down);
}

// From 1 s before a recorded jump: nearly upright, at least the recorded
// speed + 2 ft/s.
TEST_F(autopilot_ride, JumpAheadStraightensUpAndHoldsSpeed)
{
    auto sections = straight_sections(4, 30, 30);
    // a gentle curve into a jump: the second section drifts right, then flies
    for (size_t i = 0; i < sections[1].size(); ++i) {
        sections[1][i].x += float(0.02 * double(i * i));
        if (i >= 20)
            sections[1][i].speed = -sections[1][i].speed;
    }
    for (LineSample &s : sections[2])
        s.x += sections[1].back().x - 1024;
    for (LineSample &s : sections[3])
        s.x += sections[1].back().x - 1024;
    set_lines(sections);
    rs->clock.start_tic = 0;
    rs->clock.tic = 6 * 128;
    stand(1024, 1900, 0, -1);
    const LineSample take_off = sections[1][20];
    int checked = 0;
    for (int n = 0; n < 30 * 128; ++n) {
        race_tic(rs.get());
        ASSERT_FALSE(rider->down) << n;
        v3 p = frame_pos();
        double ahead = p.z - double(take_off.z);
        if (ahead <= 0)
            break;
        if (ahead < 0.75 * speed() && speed() > 10) {
            ++checked;
            EXPECT_LE(std::fabs(double(pilot->lean_target)), PI / 16 + 1e-6) << n;
            EXPECT_GE(double(pilot->target_speed), 30 + 2 - 1e-4) << n;
        }
    }
    std::printf("jump: %d tics checked\n", checked);
    EXPECT_GT(checked, 16);
}

// A bike stands on the line ahead: the computer rider brakes for it short
// of it and forgets its picked lines while it slows.
TEST_F(autopilot_ride, SlowsForABikeAheadAndForgetsItsLines)
{
    set_lines(straight_sections(4, 30, 40));
    rs->clock.start_tic = 0;
    rs->clock.tic = 6 * 128;
    stand(1024, 1900, 0, -1);
    RiderState *other = stand_other(1024, 1650);
    ASSERT_NE(other, nullptr);
    set_front_brake(other, 1);
    set_rear_brake(other, 1);
    set_sit(other, 1);
    bool forgot = false;
    double closest = 1e9, top = 0, slowest_near = 1e9;
    for (int n = 0; n < 14 * 128; ++n) {
        race_tic(rs.get());
        const std::array<int32_t, 4> &picked = rs->learners[0].picked;
        forgot = forgot || (picked[0] == 0 && picked[1] == 0 && picked[2] == 0 && picked[3] == 0);
        v3 d = frame_pos() - to_v3(body_position(other, BODY_FRAME));
        closest = std::min(closest, length_xz(d));
        top = std::max(top, speed());
        if (length_xz(d) < 20)
            slowest_near = std::min(slowest_near, speed());
    }
    std::printf("traffic: top %.1f ft/s, closest %.1f ft, slowest within 20 ft %.1f ft/s\n", top, closest,
                slowest_near);
    EXPECT_GT(top, 35);
    EXPECT_TRUE(forgot);
    EXPECT_GT(closest, 4);
    EXPECT_LT(slowest_near, 5);
    EXPECT_FALSE(rider->down);
}

// Leaving the path (more than 4 ft from it) counts one failure on the line
// being ridden, once for the section.
TEST_F(autopilot_ride, LeavingThePathCountsOneFailure)
{
    race_timing rt = oval_timing();
    rs->timing = &rt;
    set_lines(straight_sections(12, 30, 30));
    rs->lines.first_sections = rt.counting_first;
    rs->lines.normal_sections = rt.counting_normal;
    rs->clock.start_tic = 0;
    rs->clock.tic = 6 * 128;
    ASSERT_TRUE(set_gate_time(&rs->riders[0], 0, 700));
    rs->riders[0].progress = 1;
    rs->learners[0].section = 0;  // section 0 begun at that gate
    stand(1034, 1880, 0, -1);  // 10 ft beside the line
    for (int n = 0; n < 3; ++n)
        drive_auto_pilot(rs.get(), 0);
    EXPECT_EQ(rs->lines.sections[0][0].failures, 1);
    EXPECT_EQ(pilot->failed_gate, 0);
    rs->timing = nullptr;
}

// Appending a line when the index nears the path's end drops all but 30
// points behind the index and joins the new line on.
TEST_F(autopilot_ride, AppendingDropsOldPointsAndJoinsTheNextLine)
{
    set_lines(straight_sections(3, 30, 30));
    rs->clock.start_tic = 0;
    rs->clock.tic = 6 * 128;
    stand(1024, 1950, 0, -1);
    drive_auto_pilot(rs.get(), 0);
    ASSERT_EQ(pilot->path.size(), 35u);
    pilot->index = 33;  // within 10 points of the end
    const LineSample at_index = pilot->path[33];
    stand(1024, 2100, 0, -1);  // far behind: no advance this tic
    drive_auto_pilot(rs.get(), 0);
    EXPECT_EQ(pilot->index, 30);
    EXPECT_EQ(pilot->path.size(), 32u + 30u);
    EXPECT_EQ(pilot->path[30].z, at_index.z);
    EXPECT_EQ(rs->learners[0].pending[1].serial, rs->lines.sections[1][0].serial);
    // the second line starts where the first ended, so the join stays on it
    for (size_t i = 1; i < pilot->path.size(); ++i)
        EXPECT_LE(pilot->path[i].z, pilot->path[i - 1].z + 1e-3) << i;
}

}  // namespace
