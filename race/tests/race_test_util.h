// Shared helpers of the race tests: a scratch folder with the texts said
// captured (platform/tests/say_capture.h) at verbosity 1, the generated
// starter tracks loaded, and small timing layouts built in memory.
#pragma once

#include "platform/tests/say_capture.h"
#include "race/race.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

void write_text(const fs::path &path, std::string_view text);

// The test program's home directory ("@" names of the generated data, files
// written to the home under "Kessrun/"): set in the environment by the first
// call, from whichever test file makes it, so every file sees the same one.
const fs::path &race_test_home();

class race_test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    fs::path dir;  // empty scratch folder
};

// Loads the generated starter track `name` (its terrain, objects and timing
// gates, the objects' shapes with them) as a race test rides it; a missing
// track fails the test, since the build makes it.
void load_generated_track(const char *name, fs::path *folder, Terrain *terrain, track_objects *objects,
                          race_timing *rt);

// Six gates of radius 15 around a circle of radius 100 centred on (200, 200),
// ridden counter-clockwise; gate i stands at angle 2 pi (i + 1) / 6, so the
// finish line (the last gate of each lap) is at angle 0, where the start is.
// Both laps are gates 0..5.
race_timing oval_timing();
// Where a rider on the oval is at angle a (radians, growing along the
// track), `out` feet outside the racing line.
std::array<float, 3> oval_point(double a, double out = 0.0);
