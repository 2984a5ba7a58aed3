// The scene effects: the frustum tests, the billboards' drawing order and
// the flares' edge fade without GL; on a real context (Mesa under Xvfb) the
// sky box, tyre marks baked into the ground, the lens-flare visibility test
// and the terrain's frustum culling, which must never hide a visible patch.
#include "platform/platform.h"
#include "render/render_local.h"
#include "render/tests/terrain_fixture.h"
#include "render/tests/test_util.h"

#include <cmath>
#include <cstdlib>

namespace {

terrain_camera camera_at(float x, float y, float z, float fx, float fy, float fz, int w = 96, int h = 64)
{
    terrain_camera c;
    c.position[0] = x;
    c.position[1] = y;
    c.position[2] = z;
    c.forward[0] = fx;
    c.forward[1] = fy;
    c.forward[2] = fz;
    c.fov_y = 60;
    c.width = w;
    c.height = h;
    return c;
}

// ---------------------------------------------------------------- no GL

TEST(frustum, BoxesAgainstAViewAlongMinusZ)
{
    terrain_camera c90 = camera_at(0, 0, 0, 0, 0, -1, 100, 100);
    c90.fov_y = 90;  // half angles of 45 degrees
    const scene_view v = scene_view_of(c90);
    // Cubes of half size r about a centre.
    struct box_case {
        float c[3];
        float r;
        bool inside;
    } cases[] = {
        {{0, 0, -10}, 0.1f, true},      // straight ahead
        {{0, 0, 10}, 1, false},         // behind
        {{0, 0, 10}, 10.5f, true},      // behind but reaching past the near plane
        {{20, 0, -10}, 1, false},       // far right
        {{10.5f, 0, -10}, 1, true},     // its centre just outside, a corner reaches in
        {{12.5f, 0, -10}, 1, false},    // a little further: out
        {{0, -13, -10}, 1, false},      // below
        {{0, 0, -6000}, 1, false},      // beyond the far plane
        {{0, 0, -0.1f}, 0.05f, false},  // before the near plane
        {{0, 0, -45}, 100, true},       // wider than the view, straddling it
    };
    for (const box_case &c : cases) {
        const float lo[3] = {c.c[0] - c.r, c.c[1] - c.r, c.c[2] - c.r};
        const float hi[3] = {c.c[0] + c.r, c.c[1] + c.r, c.c[2] + c.r};
        EXPECT_EQ(box_in_frustum(v.frustum, lo, hi), c.inside)
            << c.c[0] << " " << c.c[1] << " " << c.c[2] << " r " << c.r;
    }
}

billboard board(float x, float z, uint32_t texture, float size = 2)
{
    billboard b;
    b.x = x;
    b.z = z;
    b.size = size;
    b.aspect = 1;
    b.texture = texture;
    return b;
}

TEST(billboards, OrderIsFarToNearAndSkipsWhatCannotShow)
{
    const scene_view v = scene_view_of(camera_at(0, 1, 0, 0, 0, -1));
    std::vector<billboard> boards = {board(0, -10, 1), board(0, -30, 1), board(0, 5, 1),  // behind
                                     board(0, 0, 1),                                      // level with the eye
                                     board(2, -20, 0),                                    // no texture
                                     board(-2, -20, 1)};
    boards.back().a = 0;  // transparent
    boards.push_back(board(3, -20, 2));
    std::vector<uint32_t> order;
    billboard_draw_order({}, boards, v, 1, &order);
    EXPECT_EQ(order, (std::vector<uint32_t>{1, 6, 0}));
    // Particles come first in the numbering; their key is widened by their
    // size, so a big one counts as nearer than its centre.
    std::vector<billboard> particles = {board(0, -21, 1, 2)};
    billboard_draw_order(particles, boards, v, 1, &order);
    EXPECT_EQ(order, (std::vector<uint32_t>{2, 7, 0, 1}));
}

TEST(billboards, LookaheadGroupsTexturesOnlyWhereNothingOverlaps)
{
    const scene_view v = scene_view_of(camera_at(0, 1, 0, 0, 0, -1));
    // Far to near: A(tex 1, left), B(tex 2, right), C(tex 1, left again).
    std::vector<billboard> apart = {board(-6, -40, 1), board(6, -30, 2), board(-6, -20, 1)};
    std::vector<uint32_t> order;
    billboard_draw_order({}, apart, v, 1, &order);
    EXPECT_EQ(order, (std::vector<uint32_t>{0, 1, 2}));  // lookahead 1: the pure depth order
    billboard_draw_order({}, apart, v, 4, &order);
    EXPECT_EQ(order, (std::vector<uint32_t>{0, 2, 1}));  // C jumps over B, which it does not cover
    // B straight in front of C: no jump.
    std::vector<billboard> covering = {board(-6, -40, 1), board(-3, -30, 2), board(-3, -20, 1)};
    billboard_draw_order({}, covering, v, 4, &order);
    EXPECT_EQ(order, (std::vector<uint32_t>{0, 1, 2}));
    // Beyond the lookahead nothing moves.
    billboard_draw_order({}, apart, v, 2, &order);
    EXPECT_EQ(order, (std::vector<uint32_t>{0, 1, 2}));
}

TEST(flares, IntensityFadesNearTheScreenEdges)
{
    const float tx = 1.0f, ty = 0.64f;  // band = 0.02
    EXPECT_FLOAT_EQ(flare_edge_intensity(0, 0, tx, ty), 1.0f);
    EXPECT_NEAR(flare_edge_intensity(0.98f, 0, tx, ty), 1.0f, 1e-4f);
    EXPECT_NEAR(flare_edge_intensity(0.99f, 0, tx, ty), 0.5f, 1e-4f);
    EXPECT_NEAR(flare_edge_intensity(0, -0.63f, tx, ty), 0.5f, 1e-4f);
    EXPECT_FLOAT_EQ(flare_edge_intensity(1.0f, 0, tx, ty), 0.0f);
    EXPECT_NEAR(flare_edge_intensity(0.995f, 0.63f, tx, ty), 0.25f, 1e-4f);  // the smaller fade wins
}

// ---------------------------------------------------------------- on a context

constexpr int k_width = 96, k_height = 64;

std::array<uint8_t, 4> solid(uint8_t r, uint8_t g, uint8_t b)
{
    return {r, g, b, 255};
}

GLuint solid_texture(std::array<uint8_t, 4> c)
{
    kr_image img;
    img.width = img.height = 4;
    img.components = 4;
    img.levels = 1;
    for (int i = 0; i < 16; ++i)
        img.pixels.insert(img.pixels.end(), c.begin(), c.end());
    build_mip_chain(&img, "solid");
    return CreateTexture(img.pixels.data(), 4, 4, 4);
}

struct effects_gl : testing::Test {
    velk_window *window = nullptr;
    Terrain t;
    terrain_render_settings saved = terrain_render_config();

    void SetUp() override
    {
        const char *d = std::getenv("DISPLAY");
        if (!d || !*d)
            GTEST_SKIP() << "no display";
        velk_set_gl_request(3, 3, velk_gl_kind::core);
        window = velk_window_open("effects test", k_width, k_height, 24, false, 8, 24, 0, 0);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(krglInit());
        ASSERT_TRUE(krglCreatePrograms());
        terrain_render_settings s;
        s.texture_dim = 128;
        s.texture_levels = 1;
        s.mesh_exponent = 2;
        terrain_render_configure(s);
        make_test_terrain(&t, 7, 2.0f, 4.0f);  // 512 ft square
    }
    void TearDown() override
    {
        if (!window)
            return;
        terrain_render_unload(&t);
        terrain_render_configure(saved);
        DeleteStaleTextures(true);
        krglShutdown();
        velk_window_close(window);
    }
    void load()
    {
        terrain_render_upload_heights(&t);
        terrain_render_build_tile_atlas(&t);
        terrain_render_load_treadmarks(&t);
        terrain_render_upload_tilemap(&t);
        terrain_render_build_lod(&t);
        terrain_render_sort_decals(&t);
        t.loaded = true;
    }
    // The scene's start and the terrain, as the views draw them.
    void draw_scene(const terrain_camera &c, const track_lighting &light, bool fugly)
    {
        krglViewport(0, 0, k_width, k_height);
        krglClearColor(0, 0, 0, 0);
        krglClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        const scene_view v = scene_view_of(c);
        scene_load_view(v);
        DrawSky(light, fugly);
        scene_fog(light);
        scene_translate(v);
        SetSunLight(light, v);
        const float forward[3] = {-v.back[0], -v.back[1], -v.back[2]};
        if (t.loaded)
            terrain_draw(&t, c.position, forward, &light, &v.frustum);
        scene_fog_off();
        krglFlush();
    }
    std::vector<uint8_t> frame()
    {
        std::vector<uint8_t> rgb;
        EXPECT_TRUE(read_frame_rgb(k_width, k_height, &rgb));
        return rgb;
    }
    bool detail_busy()
    {
        terrain_gpu *g = terrain_gpu_of(&t);
        if (g->updating >= 0 || g->changed_cells)
            return true;
        for (const terrain_detail_level &l : g->levels)
            if (l.flags)
                return true;
        return false;
    }
};

std::array<uint8_t, 3> pixel(const std::vector<uint8_t> &rgb, int x, int y)
{
    size_t at = (size_t(y) * size_t(k_width) + size_t(x)) * 3;
    return {rgb[at], rgb[at + 1], rgb[at + 2]};
}

TEST_F(effects_gl, SkyBoxFillsTheViewAroundTheEye)
{
    // Each face its own colour: looking north at the horizon shows the
    // north face, up shows the up face, and the upper rows are never the
    // flat clear colour.
    track_lighting light;
    const std::array<uint8_t, 4> colours[SKY_FACES] = {solid(200, 40, 40),  solid(40, 200, 40),  solid(40, 40, 200),
                                                       solid(200, 200, 40), solid(40, 200, 200), solid(0, 0, 0)};
    for (int k = 0; k < SKY_FACES; ++k)
        light.sky[size_t(k)] = solid_texture(colours[k]);
    struct look {
        float dir[3];
        std::array<uint8_t, 3> seen;
    } looks[] = {{{0, 0, -1}, {200, 40, 40}},
                 {{1, 0, 0}, {40, 200, 40}},
                 {{0, 0, 1}, {40, 40, 200}},
                 {{-1, 0, 0}, {200, 200, 40}},
                 {{0.001f, 1, 0}, {40, 200, 200}}};
    for (const look &l : looks) {
        draw_scene(camera_at(0, 10, 0, l.dir[0], l.dir[1], l.dir[2]), light, false);
        std::vector<uint8_t> rgb = frame();
        EXPECT_EQ(pixel(rgb, k_width / 2, k_height / 2), l.seen) << l.dir[0] << " " << l.dir[1] << " " << l.dir[2];
    }
    // The fugly switch: the flat clear colour instead.
    draw_scene(camera_at(0, 10, 0, 0, 0, -1), light, true);
    EXPECT_EQ(pixel(frame(), k_width / 2, k_height - 2), (std::array<uint8_t, 3>{50, 153, 204}));
    // No lighting file: the faces are drawn untextured (white), still no clear colour.
    draw_scene(camera_at(0, 10, 0, 0, 0, -1), track_lighting{}, false);
    EXPECT_EQ(pixel(frame(), k_width / 2, k_height - 2), (std::array<uint8_t, 3>{0, 0, 0}));
    EXPECT_EQ(krglGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(effects_gl, SunAndFogReachTheScene)
{
    track_lighting light;
    light.sun_vector = {0, 1, 0};
    light.fog_colour = {1, 0, 0};
    light.fog_density = 0.05f;
    load();
    const terrain_camera c = camera_at(20, t.max_height + 30, 20, 1, -0.3f, 1);
    draw_scene(c, light, false);
    // Thick red fog: distant ground turns red.
    std::array<uint8_t, 3> far_ground = pixel(frame(), k_width / 2, 2 * k_height / 3);
    EXPECT_GT(far_ground[0], 200);
    EXPECT_LT(far_ground[1], 60);
    // Without fog the same ground is grey.
    light.fog_density = 0;
    draw_scene(c, light, false);
    std::array<uint8_t, 3> clear = pixel(frame(), k_width / 2, 2 * k_height / 3);
    EXPECT_NEAR(clear[0], clear[1], 3);
    // The sun below the horizon leaves the ground its ambient light alone.
    light.sun_vector = {0, -1, 0};
    draw_scene(c, light, false);
    std::array<uint8_t, 3> night = pixel(frame(), k_width / 2, 2 * k_height / 3);
    EXPECT_LT(night[0] + 20, clear[0]);
}

TEST_F(effects_gl, CullingNeverHidesAVisiblePatch)
{
    load();
    track_lighting light;
    const terrain_camera poses[] = {
        camera_at(20, t.max_height + 5, 20, 1, -0.1f, 1),         // low over a corner, across the field
        camera_at(256, t.max_height + 2, 256, -1, -0.05f, 0.3f),  // in the middle, near the ground
        camera_at(256, 300, 256, 0.01f, -1, 0.01f),               // high above, looking down
        camera_at(-50, 20, 256, 1, 0.1f, 0),                      // outside the field looking in, slightly up
        camera_at(500, t.max_height + 10, 10, -0.2f, -0.4f, 1),
    };
    int culled_somewhere = 0;
    for (const terrain_camera &c : poses) {
        terrain_render_settings s = terrain_render_config();
        s.frustum_culling = false;
        terrain_render_configure(s);
        krgl_stats().ground_polygons.count = 0;
        draw_scene(c, light, true);
        const int all = krgl_stats().ground_polygons.count;
        std::vector<uint8_t> without = frame();
        s.frustum_culling = true;
        terrain_render_configure(s);
        krgl_stats().ground_polygons.count = 0;
        draw_scene(c, light, true);
        const int culled = krgl_stats().ground_polygons.count;
        EXPECT_EQ(frame(), without) << c.position[0] << " " << c.position[1] << " " << c.position[2];
        EXPECT_LE(culled, all);
        culled_somewhere += culled < all;
    }
    EXPECT_GE(culled_somewhere, 3);
}

TEST_F(effects_gl, TreadmarksFollowTheWheelAndAreBakedIntoTheGround)
{
    std::vector<uint8_t> px(16 * 16 * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = 30;
        px[i + 1] = 20;
        px[i + 2] = 10;
        px[i + 3] = 255;
    }
    std::string name = (dirs().root / "tread_dark.png").string();
    ASSERT_TRUE(write_png_rgba_top_down(name.c_str(), px.data(), 16, 16));
    TreadmarkType m;
    m.defined = 1;
    m.texture_name = name;
    m.size = 8;
    m.aspect = 2;  // 16 ft across: whole texels of the coarse level
    m.spacing = 6;
    m.slip_threshold = -2;  // only while the contact slips less than 2
    t.tile_types[0].treadmark[0] = m;
    load();

    float last[3] = {100, 0, 256};
    int laid = 0;
    for (int x = 101; x <= 200; ++x) {
        const float wheel[3] = {float(x), 3, 256};
        laid += LayTreadmark(&t, last, wheel, 1.0f, 20.0f, 0);
        // A skid lays nothing but the trail keeps its last mark.
        EXPECT_FALSE(LayTreadmark(&t, last, wheel, 3.0f, 20.0f, 0));
    }
    EXPECT_EQ(laid, 16);  // 100 ft at 6 ft a mark
    ASSERT_EQ(t.decals.size(), 16u);
    const terrain_decal &d = t.decals.front();
    EXPECT_FLOAT_EQ(d.x, 103);  // half a spacing along from the trail's start
    EXPECT_FLOAT_EQ(d.z, 256);
    EXPECT_NEAR(d.angle, -1.5707963f, 1e-6f);
    EXPECT_TRUE(d.treadmark);
    EXPECT_FLOAT_EQ(last[0], 196);
    EXPECT_EQ(last[1], 0);

    // A wheel far off the last mark with nothing laid: the trail jumps to it.
    const float far_wheel[3] = {300, 3, 300};
    EXPECT_FALSE(LayTreadmark(&t, last, far_wheel, 5.0f, 20.0f, 0));
    EXPECT_FLOAT_EQ(last[0], 300);

    // Baked into the whole-terrain level: 4 ft a texel.
    terrain_gpu *g = terrain_gpu_of(&t);
    terrain_draw_view(&t, camera_at(150, 60, 300, 0, -1, -0.5f), nullptr);
    krglFlush();
    for (int frames = 0; detail_busy() && frames < 500; ++frames) {
        terrain_render_update(&t, 1);
        terrain_update_detail_textures(&t);
    }
    ASSERT_FALSE(detail_busy());
    krglBindFramebuffer(GL_FRAMEBUFFER, g->framebuffer);
    krglFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, g->levels.back().colour, 0);
    std::array<uint8_t, 4> on{}, off{};
    krglReadPixels(150 / 4, 256 / 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, on.data());
    krglReadPixels(150 / 4, 200 / 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, off.data());
    krglBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_LT(on[0], 120);
    EXPECT_EQ(off[0], 255);

    // The limit: no more marks once the count is past it.
    terrain_render_settings s = terrain_render_config();
    s.treadmark_limit = 10;
    terrain_render_configure(s);
    float again[3] = {100, 0, 100};
    const float ahead[3] = {120, 0, 100};
    EXPECT_FALSE(LayTreadmark(&t, again, ahead, 0, 20, 0));
    EXPECT_EQ(krglGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(effects_gl, SteadyTyreMarksLeaveTheFinerLevelsFollowingTheCamera)
{
    // Every frame lays a mark, which always touches the whole-terrain level;
    // the finer level must still follow the camera and get its marks.
    load();
    terrain_gpu *g = terrain_gpu_of(&t);
    const terrain_detail_level &high = g->levels.front();
    terrain_draw_view(&t, camera_at(60, 40, 60, 1, -0.5f, 1), nullptr);
    for (int frames = 0; detail_busy() && frames < 500; ++frames)
        terrain_update_detail_textures(&t);
    ASSERT_FALSE(detail_busy());
    terrain_draw_view(&t, camera_at(400, 40, 400, 1, -0.5f, 1), nullptr);  // sample 200
    terrain_decal d;
    d.texture = solid_texture(solid(20, 20, 20));
    d.size = 4;
    d.aspect = 1;
    int frames = 0;
    for (; high.x != terrain_level_origin(200, high.size, t.dim) && frames < 400; ++frames) {
        d.x = 20 + float(frames % 100);
        d.z = 20;
        terrain_decal_append(&t, d);
        terrain_update_detail_textures(&t);
    }
    EXPECT_EQ(high.x, terrain_level_origin(200, high.size, t.dim));
    EXPECT_EQ(high.z, terrain_level_origin(200, high.size, t.dim));
    EXPECT_LT(frames, 400);
    // A mark inside the finer level is drawn into it in turn too.
    d.x = d.z = 400;
    terrain_decal_append(&t, d);
    bool marked = false;
    for (int k = 0; k < 400 && !marked; ++k) {
        d.x = 20 + float(k % 100);
        d.z = 20;
        terrain_decal_append(&t, d);
        terrain_update_detail_textures(&t);
        marked = !(high.flags & 2) && g->updating != 0;
    }
    EXPECT_TRUE(marked);
    EXPECT_EQ(krglGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(effects_gl, FlaresShowOnlyOverOpenSky)
{
    // A white sky and a vector flare of one element: the element is drawn
    // (one texture bind) only when the flare's pixel shows open sky.
    track_lighting light;
    for (uint32_t &s : light.sky)
        s = solid_texture(solid(255, 255, 255));
    light.ambient = {1, 1, 1};  // white ground: bright, but near
    lens_flare f;
    f.kind = 1;
    flare_element e;
    e.a1 = -1;
    e.scale = 0.1f;
    e.texture = solid_texture(solid(255, 255, 255));
    f.elements.push_back(e);
    light.flares.push_back(f);
    auto binds = [&](const terrain_camera &c, std::array<float, 3> dir) {
        light.flares[0].v = dir;
        draw_scene(c, light, false);
        const scene_view v = scene_view_of(c);
        krgl_stats().texture_changes.count = 0;
        DrawLensFlares(light, v);
        krglFlush();
        return krgl_stats().texture_changes.count;
    };
    const terrain_camera sky_view = camera_at(256, 10, 256, 0, 0, -1);
    EXPECT_EQ(binds(sky_view, {0.3f, 0, -1}), 1);
    EXPECT_EQ(binds(sky_view, {0, 0, 1}), 0);   // behind the camera
    EXPECT_EQ(binds(sky_view, {3, 0, -1}), 0);  // outside the view
    // Over the ground, looking down: the pixel is bright white ground, but
    // near, so the flare stays hidden.
    load();
    const terrain_camera down = camera_at(256, t.max_height + 20, 256, 0.01f, -1, 0.01f);
    EXPECT_EQ(binds(down, {0.01f, -1, 0.01f}), 0);
    std::array<uint8_t, 3> ground = pixel(frame(), k_width / 2, k_height / 2);
    EXPECT_GT(ground[0], 223);
    EXPECT_EQ(krglGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
