/*
 * Gives the race tests their fixture and helpers. Each test starts capturing said text, then gets
 * a fresh scratch folder under the system temp directory, and both are undone in TearDown.
 * race_test_home points KR_HOME and XDG_DATA_HOME once per process. load_generated_track installs
 * the shape loader before it loads a built track's terrain, objects and timing. oval_timing and
 * oval_point describe a small circular course used without any track files.
 */
#include "race/tests/race_test_util.h"

#include "sim/sim.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include <unistd.h>

namespace {

constexpr double k_pi = 3.14159265358979323846;

}  // namespace

void write_text(const fs::path &path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), std::streamsize(text.size()));
}

void race_test::SetUp() {
    say_capture_begin(1);
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    dir = fs::temp_directory_path() / ("kessrun_race_tests_" + std::to_string(stamp));
    fs::create_directories(dir);
}

void race_test::TearDown() {
    say_capture_end();
    std::error_code ec;
    // The error_code overload keeps a folder that is already gone from throwing inside TearDown.
    fs::remove_all(dir, ec);
}

race_timing oval_timing() {
    race_timing rt;
    for (int i = 0; i < 6; ++i) {
        // For i = 5, a is 2 pi, so gate 5, the finish, sits at (300, 200) with normal (0, 0, 1),
        // the direction in which a grows.
        double a = 2.0 * k_pi * (i + 1) / 6.0;
        std::array<float, 3> p = oval_point(a);
        rt.checkpoints.push_back({p[0], 0.0f, p[2], float(-std::sin(a)), 0.0f, float(std::cos(a)), 15.0f});
    }
    for (int lap = 0; lap < 2; ++lap)
        for (int i = 0; i < 6; ++i)
            rt.sequence.push_back(i);
    // Each lap spans all six gates, so the sequence holds 12 entries.
    rt.first_lap = rt.normal_lap = 6;
    rt.counting_first = rt.counting_normal = 6;
    rt.valid = true;
    return rt;
}

std::array<float, 3> oval_point(double a, double out) {
    double r = 100.0 + out;
    // For example, a = 0 and out = 6 give (306, 0, 200).
    return {float(200.0 + r * std::cos(a)), 0.0f, float(200.0 + r * std::sin(a))};
}

const fs::path &race_test_home()
{
    // The static lambda runs on the first call only, so the environment is set once and every
    // later call returns the same path; getpid keeps separate test programs apart.
    static const fs::path home = [] {
        fs::path h = fs::temp_directory_path() / ("kessrun_race_home_" + std::to_string(getpid()));
        setenv("KR_HOME", KR_DATA_DIR, 1);
        setenv("XDG_DATA_HOME", h.c_str(), 1);
        return h;
    }();
    return home;
}

void load_generated_track(const char *name, fs::path *folder, Terrain *terrain, track_objects *objects,
                          race_timing *rt)
{
    *folder = fs::path(KR_DATA_DIR) / "tracks" / name;
    // ASSERT in a void function only returns from it, so callers wrap this call in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(fs::exists(*folder / "terrain.hf")) << "no generated data at " << *folder;
    track_services services;
    services.load_shape = load_shape_handle;
    track_set_services(services);
    ASSERT_TRUE(terrain_load(terrain, folder->c_str()));
    track_objects_reset(objects, folder->c_str());
    ASSERT_TRUE(read_timing(rt, folder->c_str(), objects, terrain));
}
