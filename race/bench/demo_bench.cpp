// Demos on the motocross starter track with 40 riders: what recording adds
// to the race tic, seeking 1 s back and forward in a synthesised 20-minute
// demo, and how much faster than real time a headless playback runs.

#include "race/race.h"
#include "sim/sim.h"
#include "track/track.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr int RIDERS = 40;
constexpr int32_t DEMO_TICS = 20 * 60 * 128;
const std::string k_data = KR_DATA_DIR;
const fs::path k_home = fs::temp_directory_path() / "kessrun_demo_bench";

// The synthesised demo (some 70 MB) and the recordings go when the
// program ends.
struct scratch_cleaner {
    ~scratch_cleaner()
    {
        std::error_code ec;
        fs::remove_all(k_home, ec);
    }
} const k_cleaner;

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct track {
    Terrain terrain;
    track_objects objects;
    race_timing timing;
    terrain_erosion erosion;
};

track &motocross()
{
    static track t;
    if (!t.terrain.loaded) {
        // before any data name is looked up
        setenv("KR_HOME", k_data.c_str(), 1);
        setenv("XDG_DATA_HOME", k_home.c_str(), 1);
        track_services s;
        s.load_shape = load_shape_handle;
        track_set_services(s);
        std::string folder = k_data + "/tracks/motocross";
        if (!terrain_load(&t.terrain, folder.c_str()) || !physics_init())
            std::abort();
        track_objects_reset(&t.objects, folder.c_str());
        (void)read_timing(&t.timing, folder.c_str(), &t.objects, &t.terrain);
        physics_set_hooks(standard_rider_hooks());
    }
    return t;
}

// 40 bikes in rows of ten at the terrain's centre, riding (mode local,
// throttle open) or replayed.
std::unique_ptr<race_state> field(int32_t mode)
{
    track &t = motocross();
    auto rs = std::make_unique<race_state>();
    rs->terrain = &t.terrain;
    rs->timing = &t.timing;
    rs->objects = &t.objects;
    rs->erosion = &t.erosion;
    rs->mode.fill(SLOT_REPLAYED);
    rs->clock.start_tic = -4000;
    roost_pool_reset(&rs->roost);
    for (int k = 0; k < MAX_RIDERS; ++k)
        destroy_rider(rider_slot(k));
    for (int k = 0; k < RIDERS; ++k) {
        if (!build_rider(k, bike_model_index("cr125")))
            std::abort();
        RiderState *r = rider_slot(k);
        double x = t.terrain.extent / 2 + 6.0 * (k % 10 - 4.5), z = t.terrain.extent / 2 + 12.0 * (k / 10);
        double y = terrain_height_at(&t.terrain, float(x), float(z));
        for (int i = 0; i < 400; ++i) {
            place_rider(r, x, y, z, 0);
            if (!rider_touches_terrain(r, &t.terrain))
                break;
            y += 0.25;
        }
        rs->mode[size_t(k)] = mode;
        r->simulated = r->collides = mode != SLOT_REPLAYED;
        if (mode == SLOT_REPLAYED) {
            set_presence(r, 0);
        } else {
            set_throttle(r, 0.3f);
            set_clutch(r, 1);
        }
    }
    return rs;
}

// The share of the race tic that recording takes: the race runs without
// a recording; a second race state that shares its riders and clock
// records them, timed on its own every tic.
void BM_record_cost_40_riders(benchmark::State &state)
{
    auto rs = field(SLOT_LOCAL);
    auto recorder = std::make_unique<race_state>();
    recorder->terrain = rs->terrain;
    recorder->mode = rs->mode;
    recorder->clock = rs->clock;
    demo_record_request rq;
    rq.track = "tracks/motocross";
    if (!demo_start_recording(recorder.get(), rq))
        std::abort();
    double tic_time = 0, record_time = 0;
    int64_t tics = 0;
    for (auto _ : state) {
        for (int n = 0; n < 256; ++n) {
            double t0 = now();
            race_tic(rs.get());
            double t1 = now();
            recorder->clock.tic = rs->clock.tic;
            demo_record_step(recorder.get(), false);
            double t2 = now();
            tic_time += t1 - t0;
            record_time += t2 - t1;
            ++tics;
        }
    }
    demo_finish_recording(recorder.get());
    state.counters["record_pct_of_tic"] = 100.0 * record_time / std::max(tic_time, 1e-12);
    state.counters["tic_us"] = 1e6 * tic_time / double(tics);
    state.counters["record_us"] = 1e6 * record_time / double(tics);
}
BENCHMARK(BM_record_cost_40_riders)->Unit(benchmark::kMillisecond)->Iterations(4);

// A 20-minute demo of 40 riders going round circles, written once.
std::string synthesised_demo()
{
    static std::string name;
    if (!name.empty())
        return name;
    fs::create_directories(k_home);
    name = (k_home / "long.krdemo").string();
    const Terrain &t = motocross().terrain;
    data_file_ptr f(data_open(name.c_str(), "wb"));
    demo_header h;
    h.riders = RIDERS;
    h.track = "tracks/motocross";
    h.rider.assign(RIDERS, demo_rider_info{"cr125", "", "", "", "", "1", "R"});
    if (!f || !write_demo_header(f.get(), h))
        std::abort();
    demo_writer w{f.get(), 0, false};
    sample_scale s = sample_scale_for(&t, bike_model_index("cr125"));
    std::vector<uint8_t> payload;
    for (int32_t tic = 0; tic <= DEMO_TICS; tic += 16) {
        payload.clear();
        for (int r = 0; r < RIDERS; ++r)
            for (int32_t st = tic - 12; st <= tic; st += 4) {
                if (st < 0)
                    continue;
                double a = st * 0.002 + r * 0.15, R = 100 + 3 * r;
                rider_pose p;
                p.frame_position = {t.extent / 2 + R * std::cos(a), t.min_height + 30, t.extent / 2 + R * std::sin(a)};
                p.frame_quaternion = {std::cos(a / 2), 0, std::sin(a / 2), 0};
                p.rider_offset = {0, 1.5, 0.5};
                p.rpm = 6000;
                uint8_t rec[DEMO_RECORD_BYTES] = {uint8_t(r)};
                for (int b = 0; b < 4; ++b)
                    rec[1 + b] = uint8_t(uint32_t(st) >> (8 * b));
                encode_state_sample(p, s, rec + 5);
                payload.insert(payload.end(), rec, rec + DEMO_RECORD_BYTES);
            }
        if (!demo_write_block(&w, tic, DEMO_STATE, payload.data(), uint32_t(payload.size())))
            std::abort();
    }
    return name;
}

std::unique_ptr<race_state> playing_long_demo()
{
    std::string name = synthesised_demo();
    auto rs = field(SLOT_REPLAYED);
    if (!demo_open_playback(rs.get(), name.c_str(), false))
        std::abort();
    for (int k = 0; k < RIDERS; ++k)
        (void)demo_take_rider(rs.get(), k);
    demo_playback_step(rs.get());
    return rs;
}

// Seeking 1 s back and 1 s forward from the middle of the demo.
void BM_seek_20_minute_demo(benchmark::State &state)
{
    auto rs = playing_long_demo();
    const int direction = int(state.range(0));
    // Into the middle: skip forward by seeking (each skip runs 128 tics).
    while (rs->clock.tic < DEMO_TICS / 2)
        (void)demo_seek(rs.get(), +1);
    double total = 0;
    int64_t seeks = 0;
    for (auto _ : state) {
        double t0 = now();
        (void)demo_seek(rs.get(), direction);
        total += now() - t0;
        ++seeks;
        state.PauseTiming();
        (void)demo_seek(rs.get(), -direction);  // back where it was
        state.ResumeTiming();
    }
    state.counters["seek_ms"] = 1000.0 * total / double(seeks);
}
BENCHMARK(BM_seek_20_minute_demo)->Arg(-1)->Arg(+1)->Unit(benchmark::kMillisecond)->Iterations(10);

// Race tics of the demo's playback: game time over wall time.
void BM_headless_playback_speed(benchmark::State &state)
{
    auto rs = playing_long_demo();
    double wall = 0;
    int64_t tics = 0;
    for (auto _ : state) {
        double t0 = now();
        for (int n = 0; n < 1280; ++n)
            race_tic(rs.get());
        wall += now() - t0;
        tics += 1280;
    }
    state.counters["x_real_time"] = double(tics) / 128.0 / std::max(wall, 1e-12);
}
BENCHMARK(BM_headless_playback_speed)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
