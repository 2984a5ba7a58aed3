// ".jm" parsing without a GL context: the variants, the four-influence
// weights, degenerate triangles, and broken or hostile files refused
// without reading past their data.
#include "platform/tests/say_capture.h"
#include "render/render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// A part header and a unit triangle in the plane z = 0.
std::string triangle_part(const char *header = "32 1 1 1 1 3 1")
{
    // The header holds shininess, reflectivity, three colour values, the vertex count and the
    // triangle count. Each vertex row holds a position, the normal (0, 0, 1), then texture s and
    // t. The last line holds the three indices of the triangle.
    return std::string(header) + "\n0 0 0 0 0 1 0 0\n"
                                 "1 0 0 0 0 1 1 0\n"
                                 "0 1 0 0 0 1 0 1\n"
                                 "0 1 2\n";
}

// loads is the expected return of parse_jm; parts is how many parts the model holds afterwards.
struct parse_case {
    const char *what;
    std::string text;
    bool loads;
    size_t parts;
};

TEST(ModelParse, VariantsAndBrokenFiles)
{
    const std::string one = triangle_part();
    const parse_case cases[] = {
        {"JM1 with one part", "JM1\n" + one, true, 1},
        {"JM1 with two parts", "JM1\n" + one + one, true, 2},
        {"JM3 is unknown", "JM3\n" + one, false, 0},
        {"old single-part form", "3 1\n0 0 0 0 0 1 0 0\n1 0 0 0 0 1 1 0\n0 1 0 0 0 1 0 1\n0 1 2\n", true, 1},
        {"JM2 with bones",
         "JM2\n1 rig\n32 1 1 1 1 3 1\n0 0 0 0 0 1 0 0 1\n1 0 0 0 0 1 1 0 1\n0 1 0 0 0 1 0 1 1\n0 1 2\n", true, 1},
        {"bone count past the programs' table", "JM2\n33 rig\n" + one, false, 0},
        {"negative bone count", "JM2\n-1 rig\n" + one, false, 0},
        {"vertex count past the data", "JM1\n32 1 1 1 1 2000000000 1\n0 0 0 0 0 1 0 0\n", false, 0},
        {"triangle count past the data",
         "JM1\n32 1 1 1 1 3 900000\n0 0 0 0 0 1 0 0\n1 0 0 0 0 1 1 0\n"
         "0 1 0 0 0 1 0 1\n0 1 2\n",
         false, 0},
        {"negative vertex count", "JM1\n32 1 1 1 1 -3 1\n" + one, false, 0},
        {"truncated vertex", "JM1\n32 1 1 1 1 3 1\n0 0 0 0 0 1 0 0\n1 0 0 0 0 1 1 0\n0 1 0 0\n", false, 0},
        {"letter in a triangle", "JM1\n32 1 1 1 1 3 1\n0 0 0 0 0 1 0 0\n1 0 0 0 0 1 1 0\n0 1 0 0 0 1 0 1\n0 x 2\n",
         false, 0},
        {"non-finite position", "JM1\n32 1 1 1 1 3 1\nnan 0 0 0 0 1 0 0\n1 0 0 0 0 1 1 0\n0 1 0 0 0 1 0 1\n0 1 2\n",
         false, 0},
        {"empty file", "", false, 0},
        {"a header that does not read ends the parts", "JM1\n" + one + "junk", true, 1},
    };
    // Captures the lines the refused files log while the table runs.
    say_capture_begin();
    for (const parse_case &c : cases) {
        // A fresh model for each case, so parts left over from one case cannot count for the next.
        jm_model m;
        bool ok = parse_jm(c.text, "test.jm", &m);
        EXPECT_EQ(ok, c.loads) << c.what;
        // Every refused case expects zero parts, so a part that was only partly read is not left
        // in the model.
        EXPECT_EQ(m.parts.size(), c.parts) << c.what;
    }
    say_capture_end();
}

TEST(ModelParse, PartValuesAndTextureRowsTurnedOver)
{
    jm_model m;
    // With a positive shininess, the 0.5 in the reflectivity place is read but not kept.
    ASSERT_TRUE(parse_jm("JM1\n" + triangle_part("16 0.5 0.25 0.5 0.75 3 1"), "t.jm", &m));
    const jm_part &p = m.parts[0];
    EXPECT_FLOAT_EQ(p.shininess, 16);
    EXPECT_FLOAT_EQ(p.reflectivity, 1);  // read only for reflection and self-lit parts
    EXPECT_FLOAT_EQ(p.colour[2], 0.75f);
    // Texture t is turned over as 1 - t.
    EXPECT_FLOAT_EQ(p.texcoord[1], 1);  // t 0 in the file
    EXPECT_FLOAT_EQ(p.texcoord[5], 0);  // t 1 in the file
    // The tangent follows s: along +x.
    EXPECT_NEAR(p.tangent[0], 1, 1e-5);
    // The farthest vertices, (1, 0, 0) and (0, 1, 0), lie at distance 1 from the origin.
    EXPECT_NEAR(m.radius, 1, 1e-6);

    // A negative shininess makes the reflectivity value count and marks the whole model as
    // reflective.
    ASSERT_TRUE(parse_jm("JM1\n" + triangle_part("-1 0.5 1 1 1 3 1"), "t.jm", &m));
    EXPECT_FLOAT_EQ(m.parts[0].reflectivity, 0.5f);
    EXPECT_TRUE(m.reflective);
}

TEST(ModelParse, FiveInfluencesKeepFourAndWarnOncePerPart)
{
    said_texts &s = say_capture_begin();
    // One weight per rig bone, six here. Bones 0 to 4 get 0.1 to 0.5, which is five influences,
    // one more than the four slots.
    std::string v = " 0.1 0.2 0.3 0.4 0.5 0\n";
    std::string text = "JM2\n6 rig\n32 1 1 1 1 3 1\n0 0 0 0 0 1 0 0" + v + "1 0 0 0 0 1 1 0" + v +
                       "0 1 0 0 0 1 0 1 0 0 0 0 0 0\n0 1 2\n";
    jm_model m;
    ASSERT_TRUE(parse_jm(text, "five.jm", &m));
    const jm_part &p = m.parts[0];
    float sum = p.weights[0] + p.weights[1] + p.weights[2] + p.weights[3];
    // The kept four, 0.2 + 0.3 + 0.4 + 0.5 = 1.4, are scaled so that they sum to 1.
    EXPECT_NEAR(sum, 1, 1e-6);
    // The weakest influence (bone 0, 0.1) was the one displaced.
    for (int k = 0; k < 4; ++k)
        EXPECT_NE(p.bone_index[size_t(k)], 0.0f);
    // Two vertices overflow, yet only one line is logged.
    EXPECT_EQ(s.lines.size(), 1u);
    EXPECT_TRUE(said_line("Warning: vertex with more than 4 bone influences in 'five.jm'"));
    // All weights zero: a quarter on bone 0 in every slot.
    for (int k = 0; k < 4; ++k) {
        // Four slots per vertex, so the third vertex's weights start at index 8.
        EXPECT_FLOAT_EQ(p.weights[8 + size_t(k)], 0.25f);
        EXPECT_FLOAT_EQ(p.bone_index[8 + size_t(k)], 0.0f);
    }
    say_capture_end();
}

TEST(ModelParse, DegenerateAndOutOfRangeTrianglesDropped)
{
    say_capture_begin();
    std::string text = "JM1\n32 1 1 1 1 3 4\n0 0 0 0 0 1 0 0\n1 0 0 0 0 1 1 0\n0 1 0 0 0 1 0 1\n"
                       "0 1 2\n0 0 2\n0 1 3\n0 -1 2\n";
    jm_model m;
    ASSERT_TRUE(parse_jm(text, "d.jm", &m));
    EXPECT_EQ(m.parts[0].triangles.size(), 3u);
    EXPECT_EQ(m.degenerate, 3);
    EXPECT_TRUE(said_line("3 degenerate triangles deleted in d.jm"));
    say_capture_end();
}

}  // namespace

namespace {

TEST(ModelView, SpheresAgainstTheFrustum)
{
    model_view v;  // at the origin looking down -z
    // A 90-degree view with aspect 1 puts each side plane at 45 degrees, so at depth 10 the edges
    // are at x = ±10 and y = ±10.
    v.fov_y = 90;
    v.aspect = 1;
    v.near_plane = 0.25f;
    v.far_plane = 1000;
    models_set_view(v);
    struct sphere_case {
        const char *what;
        float c[3], r;
        bool seen;
    } cases[] = {
        {"ahead", {0, 0, -10}, 1, true},
        {"behind", {0, 0, 10}, 1, false},
        {"behind but reaching past the eye", {0, 0, 0.5f}, 1, true},
        {"far to the left", {-30, 0, -10}, 1, false},
        {"left edge, overlapping", {-10.5f, 0, -10}, 1, true},
        {"above", {0, 30, -10}, 1, false},
        {"beyond the far plane", {0, 0, -1002}, 1, false},
        {"at the far plane", {0, 0, -1000.5f}, 1, true},
    };
    // For the overlapping case, a centre at x -10.5 is 0.5 past the edge, about 0.35 from the
    // plane. That is less than the radius of 1, so it counts as seen.
    for (const sphere_case &c : cases)
        EXPECT_EQ(sphere_in_view(c.c, c.r), c.seen) << c.what;
    // A turned camera: looking along +x.
    v.right = {0, 0, 1};
    v.forward = {1, 0, 0};
    models_set_view(v);
    const float ahead[3] = {20, 0, 0}, back[3] = {-20, 0, 0};
    EXPECT_TRUE(sphere_in_view(ahead, 1));
    // The sphere at -x is now behind the turned camera.
    EXPECT_FALSE(sphere_in_view(back, 1));
}

}  // namespace
