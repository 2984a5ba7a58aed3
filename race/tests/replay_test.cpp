// The state sample's quantisation, the replay history's ring and the pose
// interpolated between two samples.

#include "race/tests/race_test_util.h"

#include <cmath>
#include <numbers>
#include <random>

namespace {

constexpr double PI = std::numbers::pi;

// A 1024 ft wide world with heights from -20; the quanta and clamp tests below derive their bounds
// from these four values.
sample_scale scale()
{
    sample_scale s;
    s.width = 1024;
    s.y0 = -20;
    s.swing_range = 0.35;
    s.fork_travel = 0.98;
    return s;
}

// The largest error each field may have after a round trip: half a step
// of its coding (a whole step where bit 0 is not the value's).
struct quanta {
    double pos, quat, steer, arm, fork, offset, wheel, rpm;
};
quanta quanta_of(const sample_scale &s)
{
    // The position bound is half of width / 16777215, about 1.5e-5 ft for 1024; the small epsilons
    // absorb double rounding.
    return {s.width / 16777215 / 2 + 1e-9, 1 / 32767.5 / 2 + 1e-12,    1 / 162.33803 / 2 + 1e-9,
            s.swing_range / 255 + 1e-9,    s.fork_travel / 255 + 1e-9, 1 / 2047.9688 / 2 + 1e-9,
            1 / 40.584507 / 2 + 1e-9,      1 / 1.9999695 / 2 + 1e-9};
}

rider_pose random_pose(std::mt19937 &g, const sample_scale &s)
{
    std::uniform_real_distribution<double> u(0, 1);
    rider_pose p;
    // The spread covers the whole coded range on every axis; y is offset by y0, so both ends are
    // exercised.
    p.frame_position = {u(g) * s.width, s.y0 + u(g) * s.width, u(g) * s.width};
    // Components are drawn independently and not normalised, so each one is checked on its own.
    for (double &q : p.frame_quaternion)
        q = u(g) * 2 - 1;
    for (double &q : p.rider_quaternion)
        q = u(g) * 2 - 1;
    // The steer stays within plus or minus pi/4, the ends that the clamp test expects.
    p.steer = (u(g) - 0.5) * PI / 2;
    p.swing_arm = -u(g) * s.swing_range;
    p.fork = -u(g) * s.fork_travel;
    p.rider_offset = {(u(g) - 0.5) * 32, (u(g) - 0.5) * 32, (u(g) - 0.5) * 32};
    p.front_wheel = (u(g) - 0.5) * 2 * PI;
    p.rear_wheel = (u(g) - 0.5) * 2 * PI;
    // Gears 0 to 5 only; 7 in the gear bits marks a crash, as the status byte test shows.
    p.gear = int(u(g) * 6);
    p.foot_down = u(g) < 0.5;
    p.throttle = u(g);
    p.rpm = u(g) * 32768;
    return p;
}

rider_pose round_trip(const rider_pose &p, const sample_scale &s)
{
    uint8_t b[STATE_SAMPLE_BYTES];
    // Encoding and decoding must use the same scale, or positions and suspension values come back
    // scaled wrongly.
    encode_state_sample(p, s, b);
    return decode_state_sample(b, s);
}

TEST(state_sample, round_trip_is_within_the_quantum)
{
    const sample_scale s = scale();
    const quanta q = quanta_of(s);
    // The fixed seed makes the 2000 poses the same on every run, so a failure reproduces.
    std::mt19937 g(7);
    for (int n = 0; n < 2000; ++n) {
        rider_pose p = random_pose(g, s);
        rider_pose r = round_trip(p, s);
        for (size_t i = 0; i < 3; ++i) {
            ASSERT_NEAR(r.frame_position[i], p.frame_position[i], q.pos);
            ASSERT_NEAR(r.rider_offset[i], p.rider_offset[i], q.offset);
        }
        for (size_t i = 0; i < 4; ++i) {
            ASSERT_NEAR(r.frame_quaternion[i], p.frame_quaternion[i], q.quat);
            ASSERT_NEAR(r.rider_quaternion[i], p.rider_quaternion[i], q.quat);
        }
        ASSERT_NEAR(r.steer, p.steer, q.steer);
        ASSERT_NEAR(r.swing_arm, p.swing_arm, q.arm);
        ASSERT_NEAR(r.fork, p.fork, q.fork);
        ASSERT_NEAR(r.front_wheel, p.front_wheel, q.wheel);
        ASSERT_NEAR(r.rear_wheel, p.rear_wheel, q.wheel);
        ASSERT_NEAR(r.rpm, p.rpm, q.rpm);
        ASSERT_EQ(r.gear, p.gear);
        ASSERT_EQ(r.foot_down, p.foot_down);
        // The throttle bound is one step of 1/15: it is kept in the four top bits of the status
        // byte.
        ASSERT_NEAR(r.throttle, p.throttle, 1.0 / 15 + 1e-9);
    }
}

// Out of range, infinite and NaN values land on the ends of their ranges
// (NaN on the low end) and never wrap into the neighbouring field.
TEST(state_sample, extremes_and_non_finite_values_clamp_to_the_range)
{
    const sample_scale s = scale();
    struct edge {
        double v;
        bool high;
    };
    // NaN is expected to land on the low end, like minus infinity.
    const edge edges[] = {{1e30, true}, {INFINITY, true}, {-1e30, false}, {-INFINITY, false}, {NAN, false}};
    for (const edge &e : edges) {
        rider_pose p;
        p.frame_position = {e.v, e.v, e.v};
        p.frame_quaternion = {e.v, e.v, e.v, e.v};
        p.rider_offset = {e.v, e.v, e.v};
        p.steer = p.swing_arm = p.fork = p.front_wheel = p.rear_wheel = p.rpm = e.v;
        p.throttle = e.v;
        rider_pose r = round_trip(p, s);
        SCOPED_TRACE(e.v);
        // With width 1024, x lands on 1024 or 0, and y on 1004 or -20.
        EXPECT_DOUBLE_EQ(r.frame_position[0], e.high ? s.width : 0);
        EXPECT_DOUBLE_EQ(r.frame_position[1], e.high ? s.y0 + s.width : s.y0);
        EXPECT_NEAR(r.frame_quaternion[3], e.high ? 1 : -1, 1e-12);
        EXPECT_NEAR(r.rider_offset[2], e.high ? 16 : -16, 1e-5);
        EXPECT_NEAR(r.steer, e.high ? PI / 4 : -PI / 4, 1e-6);
        EXPECT_NEAR(r.swing_arm, e.high ? 0 : -s.swing_range, s.swing_range / 255 + 1e-9);
        EXPECT_NEAR(r.fork, e.high ? 0 : -s.fork_travel, s.fork_travel / 255 + 1e-9);
        EXPECT_NEAR(r.front_wheel, e.high ? PI : -PI, 1e-6);
        EXPECT_NEAR(r.rpm, e.high ? 32768 : 0, 1e-3);
        EXPECT_NEAR(r.throttle, e.high ? 1 : 0, 1e-12);
        // Non-finite fields never set the crashed flag.
        EXPECT_FALSE(r.crashed);
    }
}

TEST(state_sample, layout_of_the_status_byte_and_the_bits_kept_apart)
{
    const sample_scale s = scale();
    rider_pose p;
    p.gear = 3;
    p.foot_down = true;
    p.throttle = 1;
    uint8_t b[STATE_SAMPLE_BYTES];
    encode_state_sample(p, s, b);
    // Gear 3 goes in bits 0 to 2, foot down in bit 3, and full throttle as 15 in bits 4 to 7,
    // making 251.
    EXPECT_EQ(b[36], 3 | 8 | 15 << 4);
    EXPECT_EQ(b[18] & 1, 1) << "swing arm: bit 0 set";
    EXPECT_EQ(b[19] & 1, 0) << "fork: bit 0 carries nothing";
    // Crashed: 7 in the gear bits, the counter scaled into the top four.
    struct crash_case {
        int32_t timer;
        int top;
    };
    // Timers 0, 1 and 9 give 0 in the top bits, 60 gives 6, and 128 or more saturate at 15.
    for (crash_case c : {crash_case{0, 0}, {1, 0}, {128, 15}, {9, 0}, {60, 6}, {100000, 15}}) {
        p.crashed = true;
        p.crash_timer = c.timer;
        encode_state_sample(p, s, b);
        EXPECT_EQ(b[36] & 7, 7);
        EXPECT_EQ(b[36] >> 4, c.top) << c.timer;
        rider_pose r = decode_state_sample(b, s);
        EXPECT_TRUE(r.crashed);
        // Even when the top bits are 0, the decoded crash timer is at least 1, so a crashed sample
        // never decodes with a zero timer.
        EXPECT_GE(r.crash_timer, 1);
    }
}

// Only x differs between samples, so the ring tests can tell them apart by position.
std::array<uint8_t, STATE_SAMPLE_BYTES> sample_at(double x)
{
    rider_pose p;
    p.frame_position = {x, 0, 0};
    p.front_wheel = 0;
    std::array<uint8_t, STATE_SAMPLE_BYTES> b{};
    encode_state_sample(p, scale(), b.data());
    return b;
}

class replay_history_test : public race_test {
  protected:
    race_state rs;
    // rs is declared before h, so it is constructed before the reference binds to its slot 3.
    replay_history &h = rs.history[3];
    // Returns false for a repeated tic, a slot out of range, or a sample older than everything in
    // a full ring.
    bool add(int32_t tic, double x = 0) { return add_state_to_history(&rs, 3, sample_at(x).data(), tic); }
    std::vector<int32_t> tics()
    {
        std::vector<int32_t> out;
        for (int k = REPLAY_HISTORY; k >= 1; --k) {
            // Walks from the oldest position to the newest. The double modulo keeps the index
            // non-negative when write - k is negative. Negative tics mark empty entries, which are
            // skipped.
            int32_t t = h.tic[size_t(((h.write - k) % REPLAY_HISTORY + REPLAY_HISTORY) % REPLAY_HISTORY)];
            if (t >= 0)
                out.push_back(t);
        }
        return out;
    }
};

TEST_F(replay_history_test, samples_keep_tic_order_and_repeats_are_dropped)
{
    EXPECT_TRUE(add(8));
    EXPECT_TRUE(add(16));
    EXPECT_TRUE(add(4));   // late: goes before the others
    EXPECT_TRUE(add(12));  // in between
    EXPECT_FALSE(add(12));
    EXPECT_EQ(tics(), (std::vector<int32_t>{4, 8, 12, 16}));
    // The rejected repeat is not counted in pending.
    EXPECT_EQ(h.pending, 4);
    EXPECT_FALSE(add_state_to_history(&rs, 160, sample_at(0).data(), 20));
    EXPECT_TRUE(said_line("add_state_to_history: slot out of range"));
    EXPECT_FALSE(add_state_to_history(&rs, -1, sample_at(0).data(), 20));
}

TEST_F(replay_history_test, a_full_ring_drops_its_oldest)
{
    for (int32_t t = 0; t < 200; ++t)
        ASSERT_TRUE(add(t * 4));
    std::vector<int32_t> kept = tics();
    ASSERT_EQ(kept.size(), size_t(REPLAY_HISTORY));
    // After tics 0, 4 … 796 have been added, only the newest REPLAY_HISTORY of them remain.
    EXPECT_EQ(kept.front(), (200 - REPLAY_HISTORY) * 4);
    EXPECT_EQ(kept.back(), 199 * 4);
    EXPECT_EQ(h.pending, REPLAY_HISTORY);
    EXPECT_FALSE(add(0)) << "older than everything a full ring holds";
    // Tic 794 sorts in just before the newest sample and pushes the oldest out, so the front moves
    // up by 4.
    EXPECT_TRUE(add(199 * 4 - 2));  // inside: the oldest goes
    EXPECT_EQ(tics().front(), (200 - REPLAY_HISTORY + 1) * 4);
}

TEST_F(replay_history_test, poses_interpolate_and_extrapolate_half_a_second_at_most)
{
    const sample_scale s = scale();
    ASSERT_TRUE(add(100, 10));
    ASSERT_TRUE(add(104, 14));
    rider_pose p;
    // Tic 99 lies before the first sample, so there is no pose to give.
    EXPECT_FALSE(history_pose_at(h, 99, s, &p));
    struct at_case {
        int32_t t;
        double x;
    };
    // After the last sample the bike holds it (no later sample to lean on).
    for (at_case c : {at_case{100, 10}, {101, 11}, {102, 12}, {104, 14}, {150, 14}}) {
        ASSERT_TRUE(history_pose_at(h, c.t, s, &p));
        EXPECT_NEAR(p.frame_position[0], c.x, 1e-3) << c.t;
    }
    // A gap: between 104 and 300 the move runs on at most 64 tics past 300.
    ASSERT_TRUE(add(300, 210));
    ASSERT_TRUE(history_pose_at(h, 202, s, &p));
    // Tic 202 is halfway from 104 (x 14) to 300 (x 210), which gives 112.
    EXPECT_NEAR(p.frame_position[0], 112, 1e-3);
    EXPECT_TRUE(history_present(h, 300 + 128));
    EXPECT_FALSE(history_present(h, 300 + 129));
    // 100 - 129 lies 129 tics before the first sample, one more than the 128 allowed.
    EXPECT_FALSE(history_present(h, 100 - 129)) << "samples more than 1 s ahead";
}

TEST(state_sample, wheel_angles_interpolate_the_short_way_round)
{
    rider_pose a, b;
    a.front_wheel = PI - 0.1;
    b.front_wheel = -PI + 0.1;
    // The two angles are 0.2 apart across plus or minus pi, so the midpoint is plus or minus pi
    // and not 0.
    rider_pose m = interpolate_pose(a, b, 0.5);
    EXPECT_NEAR(std::fabs(m.front_wheel), PI, 1e-9);
    // Turns take the shorter arc and stay unit length, extrapolated or not.
    a.frame_quaternion = {1, 0, 0, 0};
    b.frame_quaternion = {-std::sqrt(0.5), 0, -std::sqrt(0.5), 0};  // the same turn as +90 degrees about y
    m = interpolate_pose(a, b, 0.5);
    // Half of a 90 degree turn is 45 degrees, whose w component is cos(pi/8); this holds only if
    // b's negated sign is taken as the same turn.
    EXPECT_NEAR(m.frame_quaternion[0], std::cos(PI / 8), 1e-9);
    m = interpolate_pose(a, b, 3.0);
    // At t = 3 the result is held at b, seen as +90 degrees, whose w component is sqrt(0.5).
    EXPECT_NEAR(m.frame_quaternion[0], std::sqrt(0.5), 1e-9) << "turns stop at the later sample";
}

}  // namespace
