// The head-up display: the HUD frame of the view projection, the needle,
// the gear cell, the suspension history, and the instruments drawn into a
// real frame under Xvfb.
#include "platform/platform.h"
#include "render/render_local.h"
#include "render/tests/test_util.h"

#include <cmath>
#include <cstdlib>

namespace {

TEST(HudFrame, WideScreensSeeMoreAtTheSides)
{
    const float t = std::tan(55.0f * 3.14159265f / 180);
    const struct {
        int w, h;
        float xh, yh;
    } cases[] = {
        {1920, 1080, 0.75f * t * 16 / 9, 0.75f * t},
        {1280, 1024, t, 0.8f * t},
        {640, 480, t, 0.75f * t},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        const hud_frame f = hud_frame_of(c.w, c.h, 110);
        EXPECT_NEAR(f.xh, c.xh, 1e-5);
        EXPECT_NEAR(f.yh, c.yh, 1e-5);
    }
}

TEST(HudInstruments, NeedleGearAndHistory)
{
    // Lower left, straight up, lower right.
    EXPECT_FLOAT_EQ(tachometer_needle_degrees(0), -135);
    EXPECT_FLOAT_EQ(tachometer_needle_degrees(8000), 0);
    EXPECT_FLOAT_EQ(tachometer_needle_degrees(16000), 135);
    const struct {
        int gear;
        std::array<float, 4> cell;
    } gears[] = {
        {0, {0, 0, 1 / 3.0f, 1 / 3.0f}},
        {5, {2 / 3.0f, 1 / 3.0f, 1, 2 / 3.0f}},  // sixth gear: column 2, row 1
        {9, {0, 0, 1 / 3.0f, 1 / 3.0f}},
    };
    for (const auto &g : gears)
        for (size_t i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(gear_cell(g.gear)[i], g.cell[i]) << g.gear << " " << i;

    suspension_history h;
    h.rings[0][7] = 5;  // left over: the first sample clears the rings
    suspension_record(&h, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(h.index, 1);
    EXPECT_EQ(h.rings[0][7], 0);
    EXPECT_EQ(h.rings[5][0], 6);
    for (int i = 1; i < SUSPENSION_SAMPLES; ++i)
        suspension_record(&h, {float(i), 0, 0, 0, 0, 0});
    EXPECT_EQ(h.index, 0);  // wrapped: the oldest sample is at the index
    suspension_record(&h, {9, 0, 0, 0, 0, 0});
    EXPECT_EQ(h.rings[0][0], 9);
    EXPECT_EQ(h.rings[0][1], 1);
}

bool have_display()
{
    const char *d = std::getenv("DISPLAY");
    return d && *d;
}

// Whether a pixel near (x, y) (rows from the bottom) matches.
template <class Test>
bool near_pixel(int x, int y, Test test)
{
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            std::array<uint8_t, 3> p{};
            if (read_pixels_rgb(x + dx, y + dy, 1, 1, p.data()) && test(p))
                return true;
        }
    return false;
}

TEST(HudDrawing, TachometerGearAndMapLandInTheirCorners)
{
    if (!have_display())
        GTEST_SKIP() << "no display";
    velk_set_gl_request(3, 3, velk_gl_kind::compatibility);
    velk_window *w = velk_window_open("hud test", 640, 480, 24, false, 8, 24, 0, 0);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(krglInit());
    ASSERT_TRUE(krglCreatePrograms());
    int width = 0, height = 0;
    ASSERT_TRUE(velk_frame_begin(w, &width, &height));
    ASSERT_EQ(width, 640);
    krglClearColor(0, 0, 1, 0);
    krglClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    SetViewProjection(width, height, 90, 0.25f, 100);  // xh 1, yh 0.75

    hud_input in;
    in.tach = krgl_white_texture();
    in.map = krgl_white_texture();
    const hud_map_dot dot{0.5f, 0.5f, {0, 1, 0}};
    in.dots = std::span<const hud_map_dot>(&dot, 1);
    hud_draw(in);
    krglFlush();
    auto white = [](std::array<uint8_t, 3> p) { return p[0] > 240 && p[1] > 240 && p[2] > 240; };
    auto blue = [](std::array<uint8_t, 3> p) { return p[0] < 16 && p[1] < 16 && p[2] > 240; };
    auto green = [](std::array<uint8_t, 3> p) { return p[0] < 60 && p[1] > 200 && p[2] < 60; };
    // The tachometer's square: centre (0.825, -0.575), half 0.175 (56 px).
    EXPECT_TRUE(near_pixel(584 + 40, 424 - 360 + 40, white));
    EXPECT_TRUE(near_pixel(584 - 70, 64, blue));
    // The map square's centre (0.825, 0.575) with the rider's square on it.
    EXPECT_TRUE(near_pixel(584, 424, green));
    EXPECT_TRUE(near_pixel(584 + 30, 424 + 30, white));
    EXPECT_TRUE(near_pixel(320, 240, blue));
    EXPECT_EQ(krglGetError(), GLenum(GL_NO_ERROR));
    velk_frame_end(w);
    krglShutdown();
    velk_window_close(w);
}

}  // namespace
