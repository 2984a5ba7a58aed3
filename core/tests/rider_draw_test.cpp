// The rider's pose without GL or physics: the two-bone solution, hands on
// the grips and feet on the pegs or the ground, the bones carrying the
// rest model's limb ends onto the posed ones, the lean-back, and the names
// of model variants.
#include "core/rider_draw_local.h"

#include <gtest/gtest.h>

namespace {

v3 of(const vec3f &p)
{
    return {p.x, p.y, p.z};
}

// Every body of the first model at its rest position, unturned.
rider_pose_input rest_input()
{
    const BikeModel &m = bike_models()[0];
    rider_pose_input in;
    in.row = &m;
    const vec3f *rest[BODY_COUNT] = {&m.frame,      &m.front_wheel, &m.rear_wheel, &m.upper_fork,
                                     &m.lower_fork, &m.swing_arm,   &m.rider};
    for (int k = 0; k < BODY_COUNT; ++k)
        in.body[size_t(k)].position = of(*rest[k]);
    in.foot = {of(m.left_peg) + of(m.frame), of(m.right_peg) + of(m.frame)};
    return in;
}

void expect_near(v3 a, v3 b, double tol, const char *what)
{
    EXPECT_NEAR(a.x, b.x, tol) << what;
    EXPECT_NEAR(a.y, b.y, tol) << what;
    EXPECT_NEAR(a.z, b.z, tol) << what;
}

// Where bone k of the pose takes a rest-model point.
v3 skin(const rider_skeleton &p, int k, v3 rest)
{
    size_t i = size_t(k);
    v3 c{p.centres[i * 3], p.centres[i * 3 + 1], p.centres[i * 3 + 2]};
    v3 t{p.translations[i * 3], p.translations[i * 3 + 1], p.translations[i * 3 + 2]};
    const float *r = &p.rotations[i * 9];
    v3 d = rest - c;
    return t + v3{r[0], r[1], r[2]} * d.x + v3{r[3], r[4], r[5]} * d.y + v3{r[6], r[7], r[8]} * d.z;
}

TEST(RiderIk, TwoBoneSolution)
{
    v3 root{0, 0, 0}, pole{0, 0, -5};
    // Within reach: both lengths kept, the joint on the pole's side.
    v3 mid = SolveTwoBoneIk(root, {0, -2, 0}, 1.3, 1.7, pole);
    EXPECT_NEAR(length(mid - root), 1.3, 1e-9);
    EXPECT_NEAR(length(mid - v3{0, -2, 0}), 1.7, 1e-9);
    EXPECT_LT(mid.z, 0);
    // Out of reach: the elbow stays bent at 95 % of the reach.
    mid = SolveTwoBoneIk(root, {0, -10, 0}, 1.0, 1.0, pole);
    EXPECT_NEAR(length(mid - root), 1.0, 1e-9);
    EXPECT_NEAR(mid.y, -0.95, 1e-9);
    EXPECT_LT(mid.z, 0);
    // A pole on the line itself still gives a finite joint.
    mid = SolveTwoBoneIk(root, {0, -1, 0}, 1.0, 1.0, {0, -3, 0});
    EXPECT_TRUE(finite(mid));
}

TEST(RiderIk, HandsOnGripsFeetOnPegsAndBonesCarryTheLimbEnds)
{
    rider_pose_input in = rest_input();
    const BikeModel &m = *in.row;
    rider_skeleton p;
    pose_rider(in, &p);
    v3 fork = in.body[BODY_UPPER_FORK].position;
    expect_near(p.hand[0], of(m.left_grip) + fork, 1e-6, "left hand");
    expect_near(p.hand[1], of(m.right_grip) + fork, 1e-6, "right hand");
    expect_near(p.foot[0], in.foot[0], 1e-6, "left foot");
    expect_near(p.foot[1], in.foot[1], 1e-6, "right foot");
    const vec3f *c = m.drawing_points;
    for (int k = 0; k < 2; ++k) {
        double sx = k ? 1 : -1;
        // The rest model's wrist and ankle follow their bones onto the pose.
        v3 wrist = of(c[k]) + v3{sx * m.forearm_length, 0, 0};
        expect_near(skin(p, k, wrist), p.hand[size_t(k)], 1e-5, "wrist");
        expect_near(skin(p, 2 + k, of(c[k])), p.elbow[size_t(k)], 1e-5, "elbow");
        v3 ankle = of(c[4 + k]) + v3{0, -m.shin_length, 0};
        expect_near(skin(p, 4 + k, ankle), p.foot[size_t(k)], 1e-5, "ankle");
        expect_near(skin(p, 6 + k, of(c[4 + k])), p.knee[size_t(k)], 1e-5, "knee");
        // The torso bone takes the rest shoulders to the posed ones.
        // (the row's shoulder points sit a few ten-thousandths off the rest
        // torso length)
        expect_near(skin(p, 8, of(c[2 + k])), p.shoulder[size_t(k)], 1e-3, "shoulder");
        // Knees bend forward (towards -z), elbows outward and down.
        EXPECT_LT(p.knee[size_t(k)].z, (p.hip[size_t(k)].z + p.foot[size_t(k)].z) / 2);
    }
}

TEST(RiderIk, DabbingFootReachesTheGround)
{
    rider_pose_input in = rest_input();
    const BikeModel &m = *in.row;
    rider_skeleton p;
    pose_rider(in, &p);
    v3 hip = p.hip[0];
    // The left foot put down beside the bike, within the leg's reach.
    in.foot[0] = hip + v3{-0.4, -2.6, -0.5};
    pose_rider(in, &p);
    expect_near(p.foot[0], in.foot[0], 1e-6, "foot down");
    expect_near(p.foot[1], in.foot[1], 1e-6, "other foot on its peg");
    // Out of reach (the bike upright over low ground): the leg stretches
    // to 95 % towards the ground point.
    in.foot[0] = hip + v3{0, -3.2, 0};
    pose_rider(in, &p);
    double reach = 0.95 * (m.thigh_length + m.shin_length);
    EXPECT_NEAR(length(p.knee[0] - hip), m.thigh_length, 1e-9);
    EXPECT_LT(length(p.foot[0] - hip), m.thigh_length + m.shin_length);
    EXPECT_GT(length(p.foot[0] - hip), reach - 1e-9);
    // No target at all (a replayed copy): the peg.
    in.foot[0] = {1e9, 0, 0};
    pose_rider(in, &p);
    expect_near(p.foot[0], of(m.left_peg) + in.body[BODY_FRAME].position, 1e-6, "peg");
}

TEST(RiderIk, LeanBackWhenTheChestNearsTheBar)
{
    rider_pose_input in = rest_input();
    const BikeModel &m = *in.row;
    v3 chest_local{0, m.left_shoulder.y, m.left_shoulder.z};
    v3 bar_local{0, m.left_grip.y, m.left_grip.z};
    v3 chest0 = chest_local + in.body[BODY_RIDER].position;
    struct lean_case {
        double distance, lean;  // chest to bar, ft; tan of the lean-back
    } cases[] = {{1.5, 0}, {1.25, 0}, {0.75, 0.375 * 0.5}, {0.25, 0.375}, {0.1, 0.375}};
    for (const lean_case &c : cases) {
        // Put the fork so that the bar centre lies `distance` ahead of the chest.
        in.body[BODY_UPPER_FORK].position = chest0 - v3{0, 0, c.distance} - bar_local;
        rider_skeleton p;
        pose_rider(in, &p);
        EXPECT_NEAR(p.rider.y.z / p.rider.y.y, c.lean, 1e-9) << c.distance;
        // The left hip stays where it was.
        expect_near(body_point(p.rider, of(m.left_hip)), of(m.left_hip) + in.body[BODY_RIDER].position, 1e-9, "hip");
    }
}

TEST(RiderGraphics, VariantModelNames)
{
    struct name_case {
        const char *model, *texture, *variant;
    } cases[] = {
        {"@cr125_frame.jm", "@cr125-pro-blue.png", "@cr125_frame-pro.jm"},
        {"@cr125_frame.jm", "@cr125-alt1.png", ""},
        {"@cr125_frame.jm", "@cr125.png", ""},
        {"@bikes/cr125_frame.jm", "@bikes/cr125-pro-blue.png", "@bikes/cr125_frame-pro.jm"},
        {"@cr125_frame-old.jm", "@x-new-y.png", "@cr125_frame-new.jm"},
    };
    for (const name_case &c : cases)
        EXPECT_EQ(VariantModelName(c.model, c.texture), c.variant) << c.model << " " << c.texture;
}

}  // namespace
