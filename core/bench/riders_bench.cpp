// Rider drawing cost: 40 riders standing in view in five rows of eight,
// drawn with their bike parts, posed rider and helmet at 1280x720, from
// close (every rider at full detail) and from far (the "_lod" models).
// The time is the CPU's for the model view and the 40 DrawRider calls with
// the queue handed to GL; the GPU is waited for outside the timing. Needs a
// display (tools/with-display.sh); the models come from the generated game
// data in the build directory.
#include "core/rider_draw_local.h"
#include "files/files.h"
#include "platform/platform.h"
#include "render/render.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int k_width = 1280, k_height = 720;
constexpr int k_riders = 40;

velk_window *window = nullptr;
bool ready = false;
std::array<rider_graphics, k_riders> graphics;

void setup()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    setenv("KR_HOME", KR_DATA_DIR, 1);
    setenv("XDG_DATA_HOME", "/tmp/kr_riders_bench_home", 1);
    (void)file_index_build();
    const char *d = std::getenv("DISPLAY");
    if (!d || !*d)
        return;
    velk_set_gl_request(3, 3, velk_gl_kind::core);
    window = velk_window_open("riders bench", k_width, k_height, 24, false, 8, 24, 0, 0);
    if (!window || !krglInit() || !krglCreatePrograms() || !physics_init())
        return;
    texture_begin_track_load();
    int model = bike_model_index("yz250f(2018)");
    for (int k = 0; k < k_riders; ++k) {
        if (!build_rider(k, model < 0 ? 0 : model))
            return;
        // Rows 12 ft apart, 5 ft between neighbours, facing the camera's way.
        place_rider(rider_slot(k), (k % 8 - 3.5) * 5.0, 0.0, -(k / 8) * 12.0, 0.0);
        graphics_choice g;
        const char *gear[] = {"", "-red", "-green", "-yellow", "-orange", "-black"};
        g.body = std::string("@rider_body") + gear[k % 6] + ".png";
        g.head = std::string("@rider_head") + gear[(k + 2) % 6] + ".png";
        BuildRiderGraphics(&graphics[size_t(k)], bike_models()[size_t(model < 0 ? 0 : model)], g);
    }
    ready = graphics[0].model[RM_FRAME] != 0;
}

// Camera behind and above the grid, `back` ft from its first row.
void BM_RidersFrame(benchmark::State &state)
{
    setup();
    if (!ready) {
        state.SkipWithError("needs a display and the generated models");
        return;
    }
    double back = double(state.range(0));
    model_view mv;
    mv.camera = {0, 8, float(back)};
    const v3 target{0, 2, -24};
    view_camera cam;
    camera_look_at({0, 8, back}, target, &cam);
    mv.right = to_array_f(cam.x);
    mv.up = to_array_f(cam.y);
    mv.forward = to_array_f(-cam.z);
    mv.fov_y = float(vertical_fov(90, k_width, k_height));
    mv.aspect = float(k_width) / k_height;
    double tris = 0, drawn = 0, frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        int w = 0, h = 0;
        (void)velk_frame_begin(window, &w, &h);
        krglViewport(0, 0, k_width, k_height);
        krglClearColor(0.2f, 0.6f, 0.8f, 0);
        krglClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        krgl_stats().model_polygons.count = 0;
        // The view matrix the scene leaves current.
        krglMatrixMode(KRGL_PROJECTION);
        krglLoadIdentity();
        float top = 0.25f * std::tan(mv.fov_y * 3.14159265f / 360.0f);
        krglFrustum(-top * mv.aspect, top * mv.aspect, -top, top, 0.25f, 5000.0f);
        krglMatrixMode(KRGL_MODELVIEW);
        const v3 s = cam.x, u = cam.y, f = -cam.z, e = cam.eye;
        const float view[16] = {
            float(s.x), float(u.x), float(-f.x), 0, float(s.y),        float(u.y),        float(-f.y),      0,
            float(s.z), float(u.z), float(-f.z), 0, float(-dot(s, e)), float(-dot(u, e)), float(dot(f, e)), 1};
        krglLoadMatrix(view);
        krglEnable(GL_DEPTH_TEST);
        state.ResumeTiming();

        models_set_view(mv);
        int n = 0;
        for (int k = 0; k < k_riders; ++k)
            n += DrawRider(rider_slot(k), graphics[size_t(k)], rider_kind::whole, 1.0f) ? 1 : 0;
        krglFlush();

        state.PauseTiming();
        tris += krgl_stats().model_polygons.count;
        drawn += n;
        ++frames;
        const char *shot = std::getenv("KR_RIDERS_BENCH_SHOT");
        if (shot && frames == 1) {
            std::vector<uint8_t> rgb;
            std::string path = std::string(shot) + std::to_string(state.range(0)) + ".png";
            if (read_frame_rgb(k_width, k_height, &rgb))
                (void)write_png_rgb_top_down(path.c_str(), rgb.data(), k_width, k_height);
        }
        krglFinish();
        velk_frame_end(window);
        state.ResumeTiming();
    }
    state.counters["riders_drawn"] = drawn / std::max(1.0, frames);
    state.counters["model_tris"] = tris / std::max(1.0, frames);
    state.SetLabel(back < 100 ? "close" : "far");
}
BENCHMARK(BM_RidersFrame)->Arg(20)->Arg(180)->Unit(benchmark::kMillisecond)->Iterations(48);

}  // namespace
