// Shared fixture of the script tests: the generated motocross track loaded
// (terrain, objects, timing), a rider built in slot 0, a data home holding a
// small sound file, the texts said captured; scripts written to a scratch
// folder and loaded from there.
#pragma once

#include "files/files.h"
#include "platform/tests/say_capture.h"
#include "race/race.h"
#include "script/script.h"
#include "sim/sim.h"
#include "track/track.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

namespace fs = std::filesystem;

inline void write_file(const fs::path &path, std::string_view text)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), std::streamsize(text.size()));
}

// The program's data home, made once before the file index is built:
// "@sounds/beep.raw" holds four 16-bit samples and an odd byte.
inline const fs::path &script_test_home()
{
    static const fs::path home = [] {
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        fs::path h = fs::temp_directory_path() / ("kessrun_script_home_" + std::to_string(stamp));
        write_file(h / "Kessrun" / "sounds" / "beep.raw", std::string("\x00\x80\xff\x7f\x10\x00\x00\x01\x05", 9));
        setenv("KR_HOME", KR_DATA_DIR, 1);
        setenv("XDG_DATA_HOME", h.c_str(), 1);
        (void)file_index_build();
        return h;
    }();
    return home;
}

// The helper put before every test script: test_eval(expr) shows the value.
constexpr const char *k_eval_helper = "var test_eval = function (e) { kr.message(String(eval(e))); };\n";

class script_test : public ::testing::Test {
  protected:
    void SetUp() override
    {
        (void)script_test_home();
        say_capture_begin(0);
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        dir = fs::temp_directory_path() / ("kessrun_script_tests_" + std::to_string(stamp));
        fs::create_directories(dir);
        fs::path folder = fs::path(KR_DATA_DIR) / "tracks" / "motocross";
        // the project's own output: missing means the build is broken
        ASSERT_TRUE(fs::exists(folder / "terrain.hf")) << "no generated data at " << folder;
        ASSERT_TRUE(terrain_load(&terrain, folder.c_str()));
        track_objects_reset(&objects, folder.c_str());
        (void)read_timing(&timing, folder.c_str(), &objects, &terrain);
        load_flaggers(&objects, &terrain, int(timing.checkpoints.size()));
        first_statue = int(objects.statues.size());
        first_billboard = int(objects.billboards.size());
        load_billboards(&objects, &terrain);
        load_statues(&objects, &terrain);
        ASSERT_TRUE(physics_init());
        rs = std::make_unique<race_state>();
        rs->terrain = &terrain;
        rs->timing = &timing;
        rs->objects = &objects;
        rs->mode[0] = SLOT_LOCAL;
        rs->clock.start_tic = 1700;
        rs->clock.lap_target = 3;
        ASSERT_TRUE(build_rider(0, bike_model_index("rm125")));
        rs->results.number[0] = "7";
        rs->results.bike[0] = "rm125";
        names[0] = "Test Rider";
        results_reset(&rs->results);
        rs->results.number[0] = "7";
        rs->results.bike[0] = "rm125";
        refresh_results(rs.get());
        script_set_limits({});
    }
    void TearDown() override
    {
        script_unload();
        script_set_sound_table({});
        script_set_net_table({});
        script_set_texture_table({});
        script_set_limits({});
        physics_shutdown();
        terrain_unload(&terrain);
        say_capture_end();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    script_world world()
    {
        script_world w;
        w.track = "motocross";
        w.race = rs.get();
        w.terrain = &terrain;
        w.objects = &objects;
        w.first_statue = first_statue;
        w.first_billboard = first_billboard;
        w.rider_name = [](const void *ctx, int slot) {
            return (*static_cast<const std::array<std::string, SCRIPT_SLOTS> *>(ctx))[size_t(slot)].c_str();
        };
        w.ctx = &names;
        return w;
    }

    // Loads a script text; false when no context came of it.
    bool load(std::string_view text)
    {
        fs::path p = dir / "frills.js";
        write_file(p, std::string(k_eval_helper) + std::string(text));
        script_load(p.c_str(), world());
        return script_running();
    }

    // The value of an expression in the loaded script, as text (through
    // the helper every test script gets, which shows it as a message line).
    std::string eval(const std::string &expr)
    {
        said_clear();
        const char *args[] = {expr.c_str()};
        if (!script_call("test_eval", args))
            return std::string("error: ") + script_error();
        const auto &lines = said().lines;
        return lines.empty() ? std::string() : lines.back();
    }

    fs::path dir;
    Terrain terrain;
    track_objects objects;
    race_timing timing;
    std::unique_ptr<race_state> rs;
    std::array<std::string, SCRIPT_SLOTS> names;
    int first_statue = 0, first_billboard = 0;
};
