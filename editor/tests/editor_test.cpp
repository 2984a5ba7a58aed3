// The track editor driven with key and mouse events in a window: a new flat
// track is shaped, painted, its gate moved and a statue placed, undone and
// redone, saved (and a save that cannot write leaves it as it was), exported
// as a POV-Ray scene; the built program then lists it and rides over it.
// Also the brush rules, the gradient profile and edinfo without a window.

#include "editor/editor.h"
#include "editor/editor_local.h"

#include "files/files.h"
#include "platform/platform.h"
#include "platform/tests/say_capture.h"
#include "race/race.h"
#include "render/render.h"
#include "sim/sim.h"
#include "track/track.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_text(const fs::path &p, const std::string &s)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << s;
}

// A bare terrain of 2^(n+1)+1 samples a side, flat at 0.
Terrain flat_terrain(int n, float spacing)
{
    Terrain t;
    t.n = n;
    t.dim = (1 << (n + 1)) + 1;
    t.tiles = 1 << n;
    t.spacing = spacing;
    t.inv_spacing = 1 / spacing;
    t.extent = spacing * float(t.dim - 1);
    t.heights.assign(size_t(t.dim) * size_t(t.dim), 0);
    t.base_heights = t.heights;
    t.shadow.assign(t.heights.size(), 0);
    t.tilemap.assign(size_t(t.tiles) * size_t(t.tiles), 0);
    t.tile_types.assign(4, tile_type_defaults());
    t.blocks = 1;
    t.dirty_mask.assign(1, 0);
    t.loaded = true;
    return t;
}

float height(const Terrain &t, float x, float z)
{
    return terrain_height_at(&t, x, z);
}

// An editor on a bare terrain, a 640 x 480 window, zoom 1.
editor_state bare_editor(Terrain *t)
{
    editor_state e = editor();
    editor_track tr;
    tr.terrain = t;
    e.attached_load = -1;
    editor_attach(&e, tr, 1);
    e.width = 640;
    e.height = 480;
    return e;
}

// The pixel of a world point.
void to_pixel(const editor_state &e, float x, float z, int *u, int *v)
{
    float c = editor_feet_per_pixel(e);
    *u = int(std::lround((x - e.centre_x) / c + float(e.width) / 2));
    *v = int(std::lround((z - e.centre_z) / c + float(e.height) / 2));
}

void point_at(editor_state *e, float x, float z)
{
    int u, v;
    to_pixel(*e, x, z, &u, &v);
    editor_pointer(e, u, v, e->width, e->height);
}

void click(editor_state *e, float x, float z)
{
    point_at(e, x, z);
    editor_key(e, VELK_MOUSE_LEFT, true);
    editor_update(e);
    editor_key(e, VELK_MOUSE_LEFT, false);
}

// Presses the panel row whose text begins with `row_text` (the right half
// raises a slider, the left half lowers it).
void panel_press(editor_state *e, const char *row_text, bool right_half)
{
    std::vector<std::pair<std::string, bool>> rows;
    float row = 0;
    editor_panel_rows(*e, &rows, &row);
    size_t k = 0;
    while (k < rows.size() && rows[k].first.rfind(row_text, 0) != 0)
        ++k;
    ASSERT_LT(k, rows.size()) << row_text;
    int left = e->width - editor_panel_width(*e);
    editor_pointer(e, right_half ? e->width - 4 : left + 4, int((float(k) + 1.5f) * row), e->width, e->height);
    editor_key(e, VELK_MOUSE_LEFT, true);
    editor_key(e, VELK_MOUSE_LEFT, false);
}

// Holds the left button from one world point to another over `frames` frames.
void drag_over(editor_state *e, float x0, float z0, float x1, float z1, int frames)
{
    point_at(e, x0, z0);
    editor_key(e, VELK_MOUSE_LEFT, true);
    for (int k = 0; k <= frames; ++k) {
        float f = float(k) / float(frames);
        point_at(e, x0 + (x1 - x0) * f, z0 + (z1 - z0) * f);
        editor_update(e);
    }
    editor_key(e, VELK_MOUSE_LEFT, false);
}

}  // namespace

// ---------------------------------------------------------------- brush rules, without a window

TEST(EditorBrush, OneStrokeRaisesOnceAndASecondStrokeAgain)
{
    Terrain t = flat_terrain(5, 1);
    editor_state e = bare_editor(&t);
    float amount = std::exp2(e.sliders[SL_STRENGTH].value);
    // Back and forth over the same spot in one stroke.
    point_at(&e, 32, 32);
    editor_key(&e, VELK_MOUSE_LEFT, true);
    for (int k = 0; k < 4; ++k) {
        point_at(&e, k % 2 ? 30.0f : 34.0f, 32);
        editor_update(&e);
    }
    editor_key(&e, VELK_MOUSE_LEFT, false);
    EXPECT_FLOAT_EQ(height(t, 32, 32), amount);
    click(&e, 32, 32);
    EXPECT_FLOAT_EQ(height(t, 32, 32), 2 * amount);
    EXPECT_EQ(e.levels, 3);
}

TEST(EditorBrush, FocusSetsTheEdge)
{
    struct focus_case {
        float focus;
        bool hard;
    };
    for (focus_case c : {focus_case{1, true}, focus_case{0, false}}) {
        Terrain t = flat_terrain(6, 1);
        editor_state e = bare_editor(&t);
        e.sliders[SL_FOCUS].value = c.focus;
        brush_shape b = editor_brush(e);
        click(&e, 64, 64);
        float amount = b.amount;
        float inside = height(t, 64 + b.outer * 0.9f, 64);
        if (c.hard)
            EXPECT_NEAR(inside, amount, 1e-3) << "focus 1: full height to the edge";
        else
            EXPECT_LT(inside, amount * 0.1f) << "focus 0: falls off from the centre";
        EXPECT_FLOAT_EQ(height(t, 64, 64), amount);
        EXPECT_FLOAT_EQ(height(t, 64 + b.outer + 2, 64), 0);
    }
}

TEST(EditorBrush, RaiseOnlySmoothFillsHollowsAndKeepsBumps)
{
    Terrain t = flat_terrain(5, 1);
    auto at = [&t](int i, int j) -> float & { return t.heights[size_t(j) * size_t(t.dim) + size_t(i)]; };
    at(20, 32) = -4;  // a hollow
    at(44, 32) = 4;   // a bump
    editor_state e = bare_editor(&t);
    editor_set_mode(&e, ED_SMOOTH);
    e.choices[CH_SUBMODE] = 1;         // "Raise Only"
    e.sliders[SL_STRENGTH].value = 1;  // a disc of 2 samples
    e.sliders[SL_RADIUS].value = 128;
    click(&e, 20, 32);
    click(&e, 44, 32);
    EXPECT_GT(at(20, 32), -4.0f);
    EXPECT_FLOAT_EQ(at(44, 32), 4.0f);
}

TEST(EditorUndo, NeedsTwoLevelsAndRedoBringsBack)
{
    Terrain t = flat_terrain(5, 1);
    editor_state e = bare_editor(&t);
    editor_undo(&e);
    EXPECT_EQ(e.status, "No more undo levels!");
    click(&e, 32, 32);
    float raised = height(t, 32, 32);
    ASSERT_GT(raised, 0);
    editor_key(&e, 8, true);  // Backspace
    EXPECT_EQ(e.status, "Undo!");
    EXPECT_FLOAT_EQ(height(t, 32, 32), 0);
    editor_key(&e, 8, true);
    EXPECT_EQ(e.status, "No more undo levels!");
    editor_key(&e, 'r', true);
    EXPECT_EQ(e.status, "Redo!");
    EXPECT_FLOAT_EQ(height(t, 32, 32), raised);
    // Nine strokes keep eight states: seven undos, then no more.
    for (int k = 0; k < 9; ++k)
        click(&e, float(8 + 5 * k), 20);
    int undos = 0;
    for (int k = 0; k < 12; ++k) {
        editor_undo(&e);
        undos += e.status == "Undo!" ? 1 : 0;
    }
    EXPECT_EQ(undos, ED_UNDO_LEVELS - 1);
}

TEST(EditorKeys, StatusNamesThePressedKeyAndTabPassesThrough)
{
    Terrain t = flat_terrain(4, 1);
    editor_state e = bare_editor(&t);
    EXPECT_TRUE(editor_key(&e, 'q', true));
    EXPECT_EQ(e.status, "Pressed 0x71 ('q')");
    editor_key(&e, 1, true);
    EXPECT_EQ(e.status, "Pressed 0x01");
    EXPECT_FALSE(editor_key(&e, VELK_KEY_BASE + 0x0F, true));
    EXPECT_FALSE(editor_key(&e, 9, true));
    editor_key(&e, '2', true);
    EXPECT_EQ(e.mode, ED_SNAP);
    editor_key(&e, '9', true);
    EXPECT_EQ(e.mode, ED_GATES);
    float zoom = e.sliders[SL_ZOOM].value;
    editor_key(&e, '=', true);
    EXPECT_FLOAT_EQ(e.sliders[SL_ZOOM].value, zoom + 0.5f);
    for (int k = 0; k < 40; ++k)
        editor_key(&e, '-', true);
    EXPECT_FLOAT_EQ(e.sliders[SL_ZOOM].value, -3);
}

TEST(EditorGradient, CurvesJoinLinesTangentially)
{
    gradient g;
    g.x1 = 30;
    g.points = {{0, 0, 0}, {1, 10, 10}, {0, 20, 10}, {0, 30, 10}};
    EXPECT_FLOAT_EQ(gradient_height(g, -5), 0);
    EXPECT_FLOAT_EQ(gradient_height(g, 5), 5);
    EXPECT_FLOAT_EQ(gradient_height(g, 40), 10);
    // The curve leaves point 1 with the line's slope before it and reaches
    // point 2 with the flat line's slope after it.
    float d = 0.01f;
    EXPECT_NEAR((gradient_height(g, 10 + d) - gradient_height(g, 10)) / d, 1.0f, 0.02f);
    EXPECT_NEAR((gradient_height(g, 20) - gradient_height(g, 20 - d)) / d, 0.0f, 0.02f);
    gradient_flatten(&g);
    ASSERT_EQ(g.points.size(), 2u);
    EXPECT_FLOAT_EQ(g.points[1].s, 30);
}

TEST(EditorGradient, EdinfoRoundTripsAndSkipsOtherLines)
{
    fs::path dir = fs::temp_directory_path() / ("kessrun_edinfo_" + std::to_string(getpid()));
    fs::create_directories(dir);
    write_text(dir / "edinfo", "add_point 0 1 1\n  add_gradient 1 2 3 4\nadd_point 1 5 6\nadd_point 0 2 3\n"
                               "junk\nadd_gradient 1 2\nadd_point 7 0 1\n");
    std::vector<gradient> g;
    editor_read_edinfo(&g, (dir / "edinfo").c_str());
    ASSERT_EQ(g.size(), 1u);
    ASSERT_EQ(g[0].points.size(), 3u);
    EXPECT_FLOAT_EQ(g[0].points[0].s, 0);  // sorted by position
    EXPECT_EQ(g[0].points[1].type, 0);
    EXPECT_EQ(g[0].points[2].type, 1);
    ASSERT_TRUE(editor_write_edinfo(g, (dir / "again").c_str()));
    std::vector<gradient> back;
    editor_read_edinfo(&back, (dir / "again").c_str());
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].points.size(), 3u);
    EXPECT_FLOAT_EQ(back[0].x1, 3);
    editor_read_edinfo(&back, (dir / "missing").c_str());
    EXPECT_TRUE(back.empty());
    fs::remove_all(dir);
}

// Billboards: the "Height" slider lifts the selected one above the ground;
// holding the button on empty ground lays copies a width x "Spacing" apart.
TEST(EditorBillboards, HeightSliderAndHeldButton)
{
    Terrain t = flat_terrain(6, 1);
    for (float &h : t.heights)
        h = 2;
    track_objects o;
    ASSERT_EQ(add_billboard(&o, &t, 40, 1, 40, 4, 1, "#ff0000#tree.png"), 0);
    editor_state e = bare_editor(&t);
    e.track.objects = &o;
    panel_press(&e, "Billboards", false);
    ASSERT_EQ(e.mode, ED_BILLBOARDS);
    click(&e, 40, 40);
    ASSERT_EQ(e.billboard, 0);
    EXPECT_FLOAT_EQ(e.sliders[SL_HEIGHT].value, 1);
    for (int k = 0; k < 4; ++k)
        panel_press(&e, "Height:", true);
    EXPECT_FLOAT_EQ(o.billboards[0].rel_y, 2);
    EXPECT_FLOAT_EQ(o.billboards[0].y, 4);
    panel_press(&e, "Height:", false);
    EXPECT_FLOAT_EQ(o.billboards[0].y, 3.75f);
    EXPECT_NEAR(o.billboards[0].x, 40, 0.2);  // the click did not move it

    // Held from empty ground along 40 ft: one at the press, then one each
    // time the cursor is 4 ft from every billboard.
    drag_over(&e, 30, 75, 70, 75, 80);
    ASSERT_GE(o.billboards.size(), 10u);
    EXPECT_LE(o.billboards.size(), 12u);
    for (size_t a = 1; a < o.billboards.size(); ++a) {
        EXPECT_FLOAT_EQ(o.billboards[a].size, 4);
        EXPECT_FLOAT_EQ(o.billboards[a].rel_y, 1.75f);
        EXPECT_EQ(o.billboards[a].r, 255);
        EXPECT_EQ(o.billboards[a].g, 0);
        for (size_t b = a + 1; b < o.billboards.size(); ++b)
            EXPECT_GE(std::hypot(o.billboards[a].x - o.billboards[b].x, o.billboards[a].z - o.billboards[b].z), 3.9f);
    }
    // A wider spacing lays fewer along the same drag.
    size_t before = o.billboards.size();
    for (int k = 0; k < 4; ++k)
        panel_press(&e, "Spacing:", true);  // 1 -> 2: 8 ft apart
    drag_over(&e, 30, 88, 70, 88, 80);
    EXPECT_GE(o.billboards.size() - before, 5u);
    EXPECT_LE(o.billboards.size() - before, 6u);
    // A click on empty ground lays one.
    before = o.billboards.size();
    click(&e, 25, 50);
    EXPECT_EQ(o.billboards.size(), before + 1);
}

// Gradient Edit: profile points are taken where the profile is drawn (the
// position along x from the start, the height up the screen); an inner
// point dragged past its neighbour is deleted; a click on the curve between
// points puts a new one there.
TEST(EditorGradient, DraggingAPointPastItsNeighbourDeletesIt)
{
    Terrain t = flat_terrain(6, 1);
    editor_state e = bare_editor(&t);  // the map shows x 21..85, z 32..96
    gradient g;
    g.x0 = 5;
    g.z0 = 64;
    g.x1 = 75;
    g.z1 = 64;
    g.points = {{0, 0, 0}, {1, 20, 5}, {0, 40, 5}, {0, 70, 0}};
    e.gradients = {g};
    e.grad = 0;
    editor_key(&e, '8', true);
    ASSERT_EQ(e.mode, ED_GRAD_EDIT);
    const std::vector<gradient_point> &pts = e.gradients[0].points;

    // Point 1 moved: along and up.
    drag_over(&e, 25, 59, 32, 57, 4);
    ASSERT_EQ(pts.size(), 4u);
    EXPECT_EQ(e.choices[CH_SEGMENT], 1);  // the taken point's segment type
    EXPECT_NEAR(pts[1].s, 27, 0.2);
    EXPECT_NEAR(pts[1].h, 7, 0.2);
    // Dragged onto and past point 2: gone.
    drag_over(&e, 32, 57, 52, 57, 10);
    ASSERT_EQ(pts.size(), 3u);
    EXPECT_FLOAT_EQ(pts[1].s, 40);
    EXPECT_EQ(e.grad_point, -1);
    // The end points never pass: the last keeps its position.
    drag_over(&e, 75, 64, 30, 60, 10);
    ASSERT_EQ(pts.size(), 3u);
    EXPECT_FLOAT_EQ(pts[2].s, 70);
    EXPECT_NEAR(pts[2].h, 4, 0.2);
    // A click on the curve between points 1 and 2 puts a point there.
    float h55 = gradient_height(e.gradients[0], 55);
    click(&e, 60, 64 - h55);
    ASSERT_EQ(pts.size(), 4u);
    EXPECT_NEAR(pts[2].s, 55, 0.2);
    EXPECT_NEAR(pts[2].h, h55, 0.2);
    EXPECT_EQ(e.grad_point, 2);
    // A click away from the profile changes nothing.
    click(&e, 60, 40);
    EXPECT_EQ(pts.size(), 4u);
}

// Gradient Placement: a flat two-point gradient's ends follow the cursor
// and it takes its new length at the release; a shaped one moves whole by
// its start and turns about its start by its end, keeping its length.
TEST(EditorGradient, PlacementStretchesFlatAndKeepsShapedLengths)
{
    Terrain t = flat_terrain(6, 1);
    editor_state e = bare_editor(&t);  // the map shows x 21..85, z 32..96
    gradient flat;
    flat.x0 = 30;
    flat.z0 = 40;
    flat.x1 = 50;
    flat.z1 = 40;
    gradient_flatten(&flat);
    gradient shaped = flat;
    shaped.z0 = shaped.z1 = 70;
    shaped.points = {{0, 0, 0}, {1, 10, 3}, {0, 20, 0}};
    e.gradients = {flat, shaped};
    editor_key(&e, '7', true);
    ASSERT_EQ(e.mode, ED_GRAD_PLACE);
    const gradient &f = e.gradients[0], &s = e.gradients[1];

    drag_over(&e, 50, 40, 60, 50, 5);  // the flat one's end: free
    EXPECT_NEAR(f.x1, 60, 0.2);
    EXPECT_NEAR(f.z1, 50, 0.2);
    EXPECT_NEAR(f.x0, 30, 1e-3);
    ASSERT_EQ(f.points.size(), 2u);
    EXPECT_NEAR(f.points[1].s, std::hypot(30.0f, 10.0f), 0.2);
    drag_over(&e, 30, 40, 35, 45, 5);  // its start: free, the end stays
    EXPECT_NEAR(f.x0, 35, 0.2);
    EXPECT_NEAR(f.x1, 60, 0.2);

    drag_over(&e, 30, 70, 40, 60, 5);  // the shaped one's start: all of it moves
    EXPECT_NEAR(s.x0, 40, 0.2);
    EXPECT_NEAR(s.z0, 60, 0.2);
    EXPECT_NEAR(s.x1, 60, 0.2);
    EXPECT_NEAR(s.z1, 60, 0.2);
    drag_over(&e, 60, 60, 40, 80, 5);  // its end: turned, the length kept
    EXPECT_NEAR(s.x1, 40, 0.2);
    EXPECT_NEAR(s.z1, 80, 0.2);
    EXPECT_EQ(s.points.size(), 3u);
    EXPECT_FLOAT_EQ(s.points[1].h, 3);
}

TEST(EditorNames, NewTrackNamesAreChecked)
{
    for (const char *bad : {"", "a/b", "a\\b", "..", "x..y", ".hidden"})
        EXPECT_FALSE(editor_track_name_ok(bad)) << bad;
    for (const char *good : {"valley2", "my track", "a.b"})
        EXPECT_TRUE(editor_track_name_ok(good)) << good;
}

// ---------------------------------------------------------------- the editor in a window, and the program

class EditorSession : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        scratch = fs::temp_directory_path() /
                  ("kessrun_editor_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(scratch);
        setenv("KR_HOME", KR_DATA_DIR, 1);
        setenv("XDG_DATA_HOME", (scratch / "xdg").c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        std::error_code ec;
        fs::remove_all(scratch, ec);
    }
    static fs::path track_dir(const char *name) { return scratch / "xdg" / "Kessrun" / "tracks" / name; }
    // Runs the built program headless in the scratch directory.
    static int run(const std::string &args)
    {
        std::string cmd = "cd '" + scratch.string() +
                          "' && exec env -u VELK_LOGFILE -u VELK_LOGFILE_FLAGS -u DISPLAY -u WAYLAND_DISPLAY "
                          "SDL_VIDEODRIVER=dummy KR_HOME='" KR_DATA_DIR "' XDG_DATA_HOME='" +
                          (scratch / "xdg").string() + "' '" KESSRUN_EXE "' " + args + " >/dev/null 2>stderr.txt";
        int status = std::system(cmd.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // x, y, z and speed of a telemetry file, one row per tic.
    static std::vector<std::array<double, 4>> telemetry(const fs::path &p)
    {
        std::vector<std::array<double, 4>> out;
        std::istringstream csv(read_text(p));
        std::string line;
        std::getline(csv, line);
        while (std::getline(csv, line)) {
            std::vector<double> f;
            std::istringstream ls(line);
            for (std::string cell; std::getline(ls, cell, ',');)
                f.push_back(std::strtod(cell.c_str(), nullptr));
            if (f.size() >= 9)
                out.push_back({f[2], f[3], f[4], f[8]});
        }
        return out;
    }
    static inline fs::path scratch;
};

TEST_F(EditorSession, ShapePaintPlaceUndoSaveExportAndRide)
{
    ASSERT_TRUE(fs::exists(fs::path(KR_DATA_DIR) / "tracks" / "motocross" / "terrain.hf"))
        << "no generated data in " << KR_DATA_DIR;
    ASSERT_NE(file_index_build(), nullptr);
    velk_set_gl_request(3, 3, velk_gl_kind::compatibility);
    velk_window *w = velk_window_open("editor test", 640, 480, 24, false, 8, 24, 0, 0);
    ASSERT_NE(w, nullptr) << "needs a display (tools/with-display.sh)";
    ASSERT_TRUE(krglInit());
    ASSERT_TRUE(krglCreatePrograms());
    LoadFonts();
    track_services services;
    terrain_render_fill_services(&services);
    services.load_shape = load_shape_handle;
    services.load_model = LoadModel;
    services.load_texture = LoadTexture;
    track_set_services(services);

    // A new flat hard-pack field; bad and taken names are refused.
    ASSERT_TRUE(editor_new_track("edtest", 7, 2.0f, 0));
    ASSERT_TRUE(editor_new_track("edflat", 7, 2.0f, 0));
    EXPECT_FALSE(editor_new_track("edtest", 7, 2.0f, 0));
    EXPECT_FALSE(editor_new_track("../escape", 7, 2.0f, 0));
    EXPECT_FALSE(fs::exists(scratch / "xdg" / "Kessrun" / "escape"));
    // Its timing gates and a statue, as a track maker would write them.
    write_text(track_dir("edtest") / "timing_gates",
               "checkpoints:\n10 [256 0 200] [0 0 -1]\n10 [256 0 100] [0 0 -1]\n10 [300 0 150] [0 0 1]\n"
               "firstlap: 0 1 2\nnormallap: 0 1 2\n");
    write_text(track_dir("edtest") / "statues", "[200 0 300] 0.5 @banner.jm null @banner.shp\n");

    const char *base = "@tracks/edtest";
    Terrain t;
    ASSERT_TRUE(terrain_load(&t, base));
    track_lighting light;
    load_lighting(&light, base);
    track_objects o;
    track_objects_reset(&o, base);
    load_statues(&o, &t);
    race_timing rt;
    ASSERT_TRUE(read_timing(&rt, base, &o, &t));
    ASSERT_EQ(o.statues.size(), 1u);
    int sand = -1;
    for (size_t k = 0; k < t.tile_types.size(); ++k)
        if (t.tile_types[k].name == "sand")
            sand = int(k);
    ASSERT_GE(sand, 0);

    editor_state &e = editor();
    editor_track tr{"tracks/edtest", &t, &o, &rt, &light};
    editor_attach(&e, tr, 1);
    e.width = 640;
    e.height = 480;
    auto frame = [&]() {
        int width = 0, height = 0;
        ASSERT_TRUE(velk_frame_begin(w, &width, &height));
        krglViewport(0, 0, width, height);
        editor_pointer(&e, e.pointer_x, e.pointer_y, width, height);
        editor_update(&e);
        terrain_render_update(&t, -1);
        editor_draw(&e, width, height);
        krglFlush();
        velk_frame_end(w);
    };
    auto press = [&](uint32_t code) {
        editor_key(&e, code, true);
        editor_key(&e, code, false);
        frame();
    };
    auto drag = [&](float x0, float z0, float x1, float z1, int frames) {
        point_at(&e, x0, z0);
        editor_key(&e, VELK_MOUSE_LEFT, true);
        for (int k = 0; k <= frames; ++k) {
            float f = float(k) / float(frames);
            point_at(&e, x0 + (x1 - x0) * f, z0 + (z1 - z0) * f);
            frame();
        }
        editor_key(&e, VELK_MOUSE_LEFT, false);
        frame();
    };
    auto panel_click = [&](const char *row_text, bool right_half) {
        std::vector<std::pair<std::string, bool>> rows;
        float row = 0;
        editor_panel_rows(e, &rows, &row);
        size_t k = 0;
        while (k < rows.size() && rows[k].first.rfind(row_text, 0) != 0)
            ++k;
        ASSERT_LT(k, rows.size()) << row_text;
        int left = e.width - editor_panel_width(e);
        editor_pointer(&e, right_half ? e.width - 4 : left + 4, int((float(k) + 1.5f) * row), e.width, e.height);
        editor_key(&e, VELK_MOUSE_LEFT, true);
        editor_key(&e, VELK_MOUSE_LEFT, false);
        frame();
    };
    frame();

    // A hill ahead of the start (the bikes stand at the centre, facing -z).
    const float cx = t.extent / 2, cz = t.extent / 2;
    drag(cx, cz - 40, cx, cz - 40, 1);
    float hill = height(t, cx, cz - 40);
    EXPECT_FLOAT_EQ(hill, 8.0f);
    EXPECT_EQ(e.status, "OK");  // committed at the release

    // A strip of sand from the start towards the hill, a narrow brush.
    panel_click("Tilemap Edit", false);
    ASSERT_EQ(e.mode, ED_TILES);
    for (int k = 0; k < sand; ++k)
        panel_click("Tile:", true);
    for (int k = 0; k < 48; ++k)
        panel_click("Radius:", false);
    drag(cx, cz + 6, cx, cz - 20, 40);
    EXPECT_EQ(terrain_tile_at(&t, cx, cz), sand);
    EXPECT_EQ(terrain_tile_at(&t, cx, cz - 16), sand);
    EXPECT_EQ(terrain_tile_at(&t, cx + 40, cz), 0);

    // Gate 0 moved with the mouse.
    press('9');
    ASSERT_EQ(e.mode, ED_GATES);
    e.sliders[SL_ZOOM].value = 1;
    drag(256, 200, 240, 190, 4);
    EXPECT_NEAR(rt.checkpoints[0].x, 240, 1.0);
    EXPECT_NEAR(rt.checkpoints[0].z, 190, 1.0);

    // A statue placed: a copy of the track's one at the cursor.
    panel_click("Statues", false);
    ASSERT_EQ(e.mode, ED_STATUES);
    point_at(&e, 300, 320);
    press('d');
    ASSERT_EQ(o.statues.size(), 2u);
    EXPECT_NEAR(o.statues[1].x, 300, 1.0);
    EXPECT_EQ(o.statues[1].model_name, "@banner.jm");
    ASSERT_NE(shape_from_handle(o.statues[1].shape), nullptr);

    // Close up on it: "Show Collidable" outlines its spheres, "Show
    // Wireframe" draws its model's edges; each changes the picture only
    // near the statue.
    {
        const float keep_x = e.centre_x, keep_z = e.centre_z, keep_zoom = e.sliders[SL_ZOOM].value;
        e.centre_x = 300;
        e.centre_z = 320;
        e.sliders[SL_ZOOM].value = 3.5f;
        auto shot = [&]() {
            editor_pointer(&e, 2, 2, e.width, e.height);  // the cursor's square in the corner
            for (int k = 0; k < 4; ++k)  // the detail textures settle at the new view
                frame();
            std::vector<uint8_t> px;
            EXPECT_TRUE(read_frame_rgb(e.width, e.height, &px));
            return px;
        };
        // Pixels that differ, near the statue and far from it (the map's
        // left quarter, which holds ground only).
        auto changed = [&](const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, bool near_statue) {
            int n = 0;
            for (int y = 0; y < e.height; ++y)
                for (int x = 0; x < e.width / 4; ++x) {
                    int u = near_statue ? x + e.width / 4 : x;
                    size_t i = (size_t(y) * size_t(e.width) + size_t(u)) * 3;
                    n += std::abs(int(a[i]) - int(b[i])) + std::abs(int(a[i + 1]) - int(b[i + 1])) > 60 ? 1 : 0;
                }
            return n;
        };
        std::vector<uint8_t> plain = shot();
        ASSERT_TRUE(model_is_loaded(o.statues[1].model));
        panel_click("Show Collidable", false);
        EXPECT_EQ(e.choices[CH_COLLIDABLE], 1);
        std::vector<uint8_t> outlines = shot();
        EXPECT_GT(changed(plain, outlines, true), 200);
        EXPECT_EQ(changed(plain, outlines, false), 0);
        panel_click("Show Collidable", false);
        panel_click("Show Wireframe", false);
        EXPECT_EQ(e.choices[CH_WIREFRAME], 1);
        std::vector<uint8_t> wires = shot();
        EXPECT_GT(changed(plain, wires, true), 50);
        EXPECT_EQ(changed(plain, wires, false), 0);
        panel_click("Show Wireframe", false);
        e.centre_x = keep_x;
        e.centre_z = keep_z;
        e.sliders[SL_ZOOM].value = keep_zoom;
    }

    // Undo takes the hill away, redo brings it back.
    press(8);
    EXPECT_EQ(e.status, "Undo!");
    EXPECT_FLOAT_EQ(height(t, cx, cz - 40), 0);
    press('r');
    EXPECT_EQ(e.status, "Redo!");
    EXPECT_FLOAT_EQ(height(t, cx, cz - 40), hill);

    // What the window shows: the map with the panel at the right.
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(read_frame_rgb(e.width, e.height, &rgb));
    if (const char *shot = std::getenv("KR_EDITOR_SCREENSHOT"))
        (void)write_png_rgb_top_down(shot, rgb.data(), e.width, e.height);
    {
        // The current mode's row is highlighted where the panel puts it:
        // the map's drawing leaves the window's viewport as it found it.
        std::vector<std::pair<std::string, bool>> rows;
        float row = 0;
        editor_panel_rows(e, &rows, &row);
        auto pixel = [&](int k) {
            int y = int(row * (float(k) + 1.5f)), x = e.width - 8;
            const uint8_t *p = &rgb[(size_t(y) * size_t(e.width) + size_t(x)) * 3];
            return std::array<int, 3>{p[0], p[1], p[2]};
        };
        std::array<int, 3> lit = pixel(ED_STATUES), plain = pixel(ED_RAISE);
        EXPECT_GT(lit[0], 150);
        EXPECT_GT(lit[0], lit[2] + 60);
        EXPECT_LT(plain[0], 120);
    }

    // Saved: every file in place, the old ones kept as backups.
    fs::path dir = track_dir("edtest");
    std::string old_heights = read_text(dir / "terrain.hf");
    press('s');
    EXPECT_EQ(e.status, "Saved!");
    for (const char *f : {"terrain.hf", "tilemap", "timing_gates", "statues", "billboards", "decals", "edinfo",
                          "shading.ppm", "shadingx2.ppm"})
        EXPECT_TRUE(fs::exists(dir / f)) << f;
    EXPECT_TRUE(fs::exists(dir / "terrain.hf.~1~"));
    EXPECT_EQ(read_text(dir / "terrain.hf.~1~"), old_heights);
    const fs::path staging = scratch / "xdg" / "Kessrun" / ".editor-saving" / "tracks" / "edtest";
    EXPECT_FALSE(fs::exists(staging / "terrain.hf"));
    std::string saved_heights = read_text(dir / "terrain.hf");
    std::string saved_statues = read_text(dir / "statues");
    EXPECT_NE(saved_statues.find("@banner.jm"), std::string::npos);

    // A save that cannot write a file leaves every file as it was.
    write_text(staging / "statues.tmp" / "in-the-way", "x");
    panel_click("Raise", false);
    drag(cx + 60, cz, cx + 60, cz, 1);
    say_capture_begin();
    press('s');
    EXPECT_EQ(e.status, "Not saved!");
    EXPECT_TRUE(said_part("Track not saved"));
    say_capture_end();
    EXPECT_EQ(read_text(dir / "terrain.hf"), saved_heights);
    EXPECT_EQ(read_text(dir / "statues"), saved_statues);
    EXPECT_FALSE(fs::exists(dir / "terrain.hf.~2~"));
    EXPECT_FALSE(fs::exists(staging / "terrain.hf"));
    fs::remove_all(staging / "statues.tmp");

    // The POV-Ray scene names the terrain and every object.
    press('p');
    EXPECT_EQ(e.status, "Pov!");
    std::string pov = read_text(dir / "track.pov");
    EXPECT_NE(pov.find("terrain"), std::string::npos);
    EXPECT_NE(pov.find("statue 0: model @banner.jm"), std::string::npos);
    EXPECT_NE(pov.find("statue 1: model @banner.jm"), std::string::npos);
    for (int g = 0; g < 3; ++g)
        EXPECT_NE(pov.find("timing gate " + std::to_string(g)), std::string::npos) << g;

    terrain_unload(&t);
    krglDeletePrograms();
    krglShutdown();
    velk_window_close(w);

    // After a restart: listed, and it loads with the hill and the sand.
    file_index_free();
    const char *const *names = file_index_build();
    ASSERT_NE(names, nullptr);
    std::vector<track_entry> tracks = scan_tracks(names);
    bool listed = false;
    for (const track_entry &te : tracks)
        listed = listed || te.folder == "tracks/edtest";
    EXPECT_TRUE(listed);
    track_services headless;
    height_image_fill_services(&headless);
    track_set_services(headless);
    Terrain again;
    ASSERT_TRUE(terrain_load(&again, base));
    EXPECT_NEAR(height(again, cx, cz - 40), hill, 0.01);
    EXPECT_EQ(terrain_tile_at(&again, cx, cz - 10), sand);

    // A headless ride on full throttle climbs the hill, starting on sand:
    // with the sand's lower grip it is slower off the line than the same
    // ride on the untouched hard-pack field.
    write_text(scratch / "throttle.txt", "0 0 1 0 0 0 0 0 0 0\n");
    const std::string ride = "--headless --lineup 1 --seed 3 --quit-after 6 --controls throttle.txt";
    ASSERT_EQ(run(ride + " --track edtest --telemetry edtest.csv"), 0) << read_text(scratch / "stderr.txt");
    ASSERT_EQ(run(ride + " --track edflat --telemetry edflat.csv"), 0) << read_text(scratch / "stderr.txt");
    auto edited = telemetry(scratch / "edtest.csv"), flat = telemetry(scratch / "edflat.csv");
    ASSERT_GT(edited.size(), 256u);
    ASSERT_EQ(edited.size(), flat.size());
    double start_y = edited[0][1], top = start_y;
    bool met_sand = false;
    for (const auto &p : edited) {
        top = std::max(top, p[1]);
        met_sand = met_sand || terrain_tile_at(&again, float(p[0]), float(p[2])) == sand;
    }
    EXPECT_TRUE(met_sand);
    EXPECT_GT(top, start_y + 3.0) << "the ride never met the hill";
    double flat_top = flat[0][1];
    for (const auto &p : flat)
        flat_top = std::max(flat_top, p[1]);
    EXPECT_LT(flat_top, flat[0][1] + 1.0);
    // One second in, still on the sand strip.
    EXPECT_EQ(terrain_tile_at(&again, float(edited[128][0]), float(edited[128][2])), sand);
    EXPECT_LT(edited[128][3], flat[128][3]) << "sand grips less than hard-pack";
    terrain_unload(&again);
}

// The panel's "New Track" makes a flat field of the size, spacing and
// surface its choices hold, under the first free name.
TEST_F(EditorSession, NewTrackOfTheChosenSizeSpacingAndSurface)
{
    ASSERT_NE(file_index_build(), nullptr);
    track_services headless;
    height_image_fill_services(&headless);
    track_set_services(headless);
    Terrain bare = flat_terrain(4, 1);
    editor_state e = bare_editor(&bare);
    EXPECT_EQ(editor().choices[CH_NEW_SIZE], 2);  // 257 samples a side, 2 ft apart by default
    EXPECT_EQ(editor().choices[CH_NEW_SPACING], 1);
    e.choices[CH_NEW_SIZE] = 2;
    e.choices[CH_NEW_SPACING] = 1;
    e.choices[CH_NEW_SURFACE] = 0;
    for (int k = 0; k < 3; ++k)
        panel_press(&e, "New Size:", false);  // 257 -> 513 -> 1025 -> 65
    panel_press(&e, "New Spacing:", false);   // 2 ft -> 4 ft
    panel_press(&e, "New Surface:", false);   // hard-pack -> loam
    panel_press(&e, "New Surface:", false);   // -> sand
    std::vector<std::pair<std::string, bool>> rows;
    float row = 0;
    editor_panel_rows(e, &rows, &row);
    std::string shown;
    for (const auto &r : rows)
        shown += r.first + "\n";
    EXPECT_NE(shown.find("New Size: 65\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("New Spacing: 4 ft\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("New Surface: sand\n"), std::string::npos) << shown;
    std::string made;
    for (const char *name : {"newtrack01", "newtrack02"}) {
        panel_press(&e, "[New Track]", false);
        EXPECT_EQ(e.status, std::string("New track tracks/") + name);
        made = name;
    }
    Terrain t;
    ASSERT_TRUE(terrain_load(&t, ("@tracks/" + made).c_str()));
    EXPECT_EQ(t.dim, 65);
    EXPECT_FLOAT_EQ(t.spacing, 4);
    EXPECT_FLOAT_EQ(t.extent, 256);
    ASSERT_FALSE(t.tile_types.empty());
    for (float x : {2.0f, 128.0f, 250.0f})
        EXPECT_EQ(t.tile_types[size_t(terrain_tile_at(&t, x, x))].name, "sand") << x;
    EXPECT_FLOAT_EQ(terrain_height_at(&t, 100, 100), 0);
    terrain_unload(&t);
}

// The starting-gate pieces stand among the statues while the track is
// loaded, but they belong to "timing_gates": a save must not write them
// into "statues" too, where every reload would add another copy.
TEST_F(EditorSession, SavedStatuesLeaveOutTheStartingGatePieces)
{
    ASSERT_NE(file_index_build(), nullptr);
    track_services headless;
    height_image_fill_services(&headless);
    track_set_services(headless);
    ASSERT_TRUE(editor_new_track("edgates", 4, 2.0f, 1));
    write_text(track_dir("edgates") / "timing_gates",
               "startinggate:\n[30 0 30] 0\ncheckpoints:\n5 [20 0 20] [0 0 -1]\n5 [30 0 10] [0 0 -1]\n"
               "5 [40 0 20] [0 0 1]\nfirstlap: 0 1 2\nnormallap: 0 1 2\n");
    write_text(track_dir("edgates") / "statues", "[10 0 10] 0 @banner.jm null null\n");
    const char *base = "@tracks/edgates";
    Terrain t;
    ASSERT_TRUE(terrain_load(&t, base));
    track_objects o;
    track_objects_reset(&o, base);
    load_statues(&o, &t);
    race_timing rt;
    ASSERT_TRUE(read_timing(&rt, base, &o, &t));
    ASSERT_EQ(o.statues.size(), 2u);  // the banner and the gate piece
    editor_state e = editor();
    e.attached_load = -1;
    editor_attach(&e, {"tracks/edgates", &t, &o, &rt, nullptr}, 7);
    ASSERT_TRUE(editor_save(&e));
    std::string statues = read_text(track_dir("edgates") / "statues");
    EXPECT_NE(statues.find("@banner.jm"), std::string::npos);
    EXPECT_EQ(statues.find("startgate"), std::string::npos) << statues;
    EXPECT_NE(read_text(track_dir("edgates") / "timing_gates").find("startinggate:\n[30"), std::string::npos);
    terrain_unload(&t);
}
