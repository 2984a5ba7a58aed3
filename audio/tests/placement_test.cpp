// Placement of a voice around the listener: a bike passing a standing
// listener, checked against the distance, pan and Doppler formulas.

#include <gtest/gtest.h>

#include "audio/audio.h"

#include <cmath>

namespace {

constexpr double C = 1.0 / SPEED_OF_SOUND_RECIPROCAL;

TEST(placement, distance_gain_is_one_within_a_foot_then_falls)
{
    EXPECT_DOUBLE_EQ(distance_gain(0), 1.0);
    EXPECT_DOUBLE_EQ(distance_gain(1), 1.0);
    EXPECT_DOUBLE_EQ(distance_gain(49), 0.5);
    EXPECT_DOUBLE_EQ(distance_gain(97), 1.0 / 3.0);
}

// A bike rides along x at 60 ft/s past a listener standing 20 ft to the
// side, looking along -z (side axis +x): each value against its formula.
TEST(placement, a_passing_bike_against_the_formulas)
{
    audio_listener ear;
    ear.position = {0, 0, 20};
    ear.side = {1, 0, 0};
    const v3 vel{60, 0, 0};
    for (double x : {-200.0, -50.0, -5.0, 0.0, 5.0, 50.0, 200.0}) {
        v3 src{x, 0, 0};
        v3 d = ear.position - src;
        double dist = length(d);
        v3 u = d * (1.0 / dist);
        EXPECT_DOUBLE_EQ(distance_gain(dist), 1.0 / std::max(1.0, 1.0 + (dist - 1.0) / 48.0)) << x;
        EXPECT_EQ(pan_from(ear, src), int(-32767.0 * dot(u, ear.side))) << x;
        double expected = 1.0 / (1.0 - dot(vel, u) / C);
        EXPECT_NEAR(doppler_factor(ear, src, vel), expected, 1e-12) << x;
    }
    // Approaching: higher; going away: lower; alongside: unchanged.
    EXPECT_GT(doppler_factor(ear, {-50, 0, 0}, vel), 1.0);
    EXPECT_LT(doppler_factor(ear, {50, 0, 0}, vel), 1.0);
    EXPECT_DOUBLE_EQ(doppler_factor(ear, {0, 0, 0}, vel), 1.0);
    // Approaching from the left (x < 0) it sounds on the left.
    EXPECT_LT(pan_from(ear, {-50, 0, 0}), 0);
    EXPECT_GT(pan_from(ear, {50, 0, 0}), 0);
}

TEST(placement, a_moving_listener_and_the_near_and_far_limits)
{
    audio_listener ear;
    ear.position = {0, 0, 0};
    ear.velocity = {0, 0, -30};  // towards a source at z = -100
    double f = doppler_factor(ear, {0, 0, -100}, {0, 0, 0});
    EXPECT_NEAR(f, 1.0 + 30.0 / C, 1e-12);
    // Closer than 1/32 ft: no pan, no shift.
    EXPECT_EQ(pan_from(ear, {0.01, 0, 0}), 0);
    EXPECT_DOUBLE_EQ(doppler_factor(ear, {0.01, 0, 0}, {500, 0, 0}), 1.0);
    // At or past the speed of sound towards the listener: held at 8, not
    // turned into a drop.
    EXPECT_DOUBLE_EQ(doppler_factor(ear, {-100, 0, 0}, {C * 0.95, 0, 0}), 8.0);
    EXPECT_DOUBLE_EQ(doppler_factor(ear, {-100, 0, 0}, {C * 2, 0, 0}), 8.0);
    EXPECT_DOUBLE_EQ(doppler_factor(ear, {100, 0, 0}, {C * 10, 0, 0}), 0.125);
}

TEST(placement, rates_and_volumes_are_clamped)
{
    EXPECT_EQ(clamp_rate(44100), 44100);
    EXPECT_EQ(clamp_rate(5), 100);
    EXPECT_EQ(clamp_rate(5e7), 1000000);
    EXPECT_EQ(clamp_rate(std::nan("")), 100);
    EXPECT_EQ(voice_volume(1.0), 32767);
    EXPECT_EQ(voice_volume(2.0), 32767);
    EXPECT_EQ(voice_volume(-1.0), 0);
    EXPECT_EQ(voice_volume(0.5), 16383);
}

}  // namespace
