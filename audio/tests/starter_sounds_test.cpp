// The engine sounds the build generates: every class's definition finds
// its table, every cell has its recording, and the classes sound unlike
// each other at the same rpm.

#include <gtest/gtest.h>

#include "audio/audio_local.h"
#include "platform/tests/say_capture.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The game data is the build's: set before anything looks for a data file.
const bool data_dir_set = [] {
    setenv("KR_HOME", KR_DATA_DIR, 1);
    setenv("XDG_DATA_HOME", (std::filesystem::temp_directory_path() / "kr_starter_sounds_home").c_str(), 1);
    return true;
}();

const char *const classes[] = {"50", "125", "250", "250f", "450f"};

TEST(starter_sounds, every_class_reads_its_definition_and_table)
{
    ASSERT_TRUE(data_dir_set);
    ASSERT_TRUE(std::filesystem::exists(std::filesystem::path(KR_DATA_DIR) / "default250f.braap"))
        << "no generated sounds in " KR_DATA_DIR;
    say_capture_begin();
    for (const char *cls : classes) {
        engine_definition d = class_defaults(cls);
        ASSERT_TRUE(read_engine_definition(std::string("@default") + cls + ".braap", &d)) << cls;
        ASSERT_NE(d.table, nullptr) << cls;
        EXPECT_EQ(d.table->name, std::string("@sounds/") + cls + ".soundtable") << cls;
        EXPECT_EQ(d.table->rows * d.table->cols, 21) << cls;
        for (const sound_cell &c : d.table->cells)
            EXPECT_TRUE(c.sample && !c.sample->empty()) << cls;
        EXPECT_GT(d.min_rpm, 1000) << cls;
    }
    EXPECT_TRUE(said().logs.empty()) << said().logs.front();
    say_capture_end();
    free_sound_tables();
}

// Synthesised at 8000 rpm and full load: the spectral centroid of each
// class, and each pair of classes apart by at least 5 %.
TEST(starter_sounds, the_classes_sound_apart)
{
    std::vector<double> centroid;
    for (const char *cls : classes) {
        EngineVoice v;
        v.def = class_defaults(cls);
        ASSERT_TRUE(read_engine_definition(std::string("@default") + cls + ".braap", &v.def));
        v.ring.assign(ENGINE_RING, 0.0f);
        for (int i = 0; i < 10; ++i)
            engine_synthesise(&v, 8000, 1, 4410);
        uint32_t start = v.write;
        engine_synthesise(&v, 8000, 1, 2048);
        double num = 0, den = 0;
        for (int k = 1; k < 1024; ++k) {
            double re = 0, im = 0;
            for (int i = 0; i < 2048; ++i) {
                double x = v.ring[(start + uint32_t(i)) % ENGINE_RING];
                re += x * std::cos(2 * M_PI * k * i / 2048);
                im -= x * std::sin(2 * M_PI * k * i / 2048);
            }
            double e = re * re + im * im;
            num += e * k * 44100.0 / 2048;
            den += e;
        }
        centroid.push_back(num / den);
        std::printf("class %s: spectral centroid %.0f Hz at 8000 rpm\n", cls, centroid.back());
    }
    for (size_t a = 0; a < centroid.size(); ++a)
        for (size_t b = a + 1; b < centroid.size(); ++b)
            EXPECT_GT(std::fabs(centroid[a] / centroid[b] - 1), 0.05) << classes[a] << " " << classes[b];
    free_sound_tables();
}

}  // namespace
