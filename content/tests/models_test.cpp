// The generated models as the game reads them: every model file a bike
// model names is there (plain or compressed) and parses whole, with no
// degenerate triangles, texture coordinates inside the texture and the
// rider's weights on its nine bones. Reads the game data the build wrote.

#include "platform/tests/say_capture.h"
#include "render/render.h"
#include "sim/sim.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// A model's text from the build's data folder, inflating a ".gz" copy.
bool model_text(const std::string &name, std::string *out)
{
    fs::path plain = fs::path(KR_DATA_DIR) / name;
    if (fs::exists(plain)) {
        std::ifstream in(plain, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        *out = ss.str();
        return true;
    }
    gzFile g = gzopen((plain.string() + ".gz").c_str(), "rb");
    if (!g)
        return false;
    out->clear();
    char buf[65536];
    int n;
    while ((n = gzread(g, buf, sizeof buf)) > 0)
        out->append(buf, size_t(n));
    gzclose(g);
    return n == 0;
}

void check_model(const std::string &name, long long bones)
{
    std::string text;
    ASSERT_TRUE(model_text(name, &text)) << name;
    jm_model m;
    ASSERT_TRUE(parse_jm(text, name.c_str(), &m)) << name;
    EXPECT_EQ(m.bones, bones) << name;
    EXPECT_EQ(m.degenerate, 0) << name;
    ASSERT_FALSE(m.parts.empty()) << name;
    for (const jm_part &p : m.parts) {
        EXPECT_FALSE(p.triangles.empty()) << name;
        for (float t : p.texcoord) {
            EXPECT_GE(t, 0.0f) << name;
            EXPECT_LE(t, 1.0f) << name;
        }
        for (size_t k = 0; k + 3 < p.weights.size(); k += 4)
            EXPECT_NEAR(p.weights[k] + p.weights[k + 1] + p.weights[k + 2] + p.weights[k + 3], 1.0f, 1e-4f) << name;
    }
}

TEST(GeneratedModels, EveryNamedModelParses)
{
    say_capture_begin();
    // The rows' model files (indices of BikeModel::files that end in ".jm").
    std::set<std::string> names;
    for (const BikeModel &row : bike_models())
        for (const auto &f : row.files) {
            std::string n = f;
            if (n.size() > 3 && n.compare(n.size() - 3, 3, ".jm") == 0)
                names.insert(n.substr(1));
        }
    for (const std::string &n : names)
        check_model(n, n.rfind("rider_body", 0) == 0 || n == "rider_plate.jm" ? 9 : 0);
    for (const char *n : {"rider_body_lod5.jm", "rider_head_lod5.jm", "front_wheel_lod5.jm", "rear_wheel_lod7.jm",
                          "rider_body_lod7.jm", "startgate.jm", "haybale.jm", "flagtower.jm"})
        check_model(n, std::string(n).rfind("rider_body", 0) == 0 ? 9 : 0);
    EXPECT_TRUE(said().lines.empty());
    say_capture_end();
}

// Every model, texture and shape that a starter track's statues and
// billboards name is one the build wrote, and every such model parses.
TEST(GeneratedModels, TrackObjectsNameGeneratedFiles)
{
    say_capture_begin();
    auto generated = [](std::string name) {
        if (name.size() >= 8 && name[0] == '#' && name[7] == '#')
            name.erase(0, 8);  // a tint
        if (!name.empty() && name[0] == '@')
            name.erase(0, 1);
        fs::path p = fs::path(KR_DATA_DIR) / name;
        return fs::exists(p) || fs::exists(p.string() + ".gz");
    };
    std::set<std::string> models;
    int statues = 0, billboards = 0;
    for (const char *track : {"practice", "motocross", "supercross"}) {
        fs::path folder = fs::path(KR_DATA_DIR) / "tracks" / track;
        ASSERT_TRUE(fs::exists(folder / "desc")) << track;
        if (std::FILE *f = std::fopen((folder / "statues").c_str(), "r")) {
            float x, y, z, a;
            char m[1024], t[1024], s[1024];
            while (std::fscanf(f, "[ %f %f %f ] %f %1023s %1023s %1023s ", &x, &y, &z, &a, m, t, s) == 7) {
                ++statues;
                for (const char *n : {m, t, s})
                    EXPECT_TRUE(std::string(n) == "null" || generated(n)) << track << ": " << n;
                if (std::string(m) != "null")
                    models.insert(std::string(m).substr(m[0] == '@' ? 1 : 0));
            }
            std::fclose(f);
        }
        if (std::FILE *f = std::fopen((folder / "billboards").c_str(), "r")) {
            float x, y, z, size, aspect;
            char t[1024];
            while (std::fscanf(f, "[ %f %f %f ] %f %f %1023s ", &x, &y, &z, &size, &aspect, t) == 6) {
                ++billboards;
                EXPECT_GT(size, 0.0f) << track;
                EXPECT_TRUE(generated(t)) << track << ": " << t;
            }
            std::fclose(f);
        }
    }
    // The outdoor tracks have both, so an empty or unreadable file fails.
    EXPECT_GT(statues, 0);
    EXPECT_GT(billboards, 0);
    EXPECT_TRUE(models.count("banner.jm"));
    for (const std::string &n : models)
        check_model(n, 0);
    EXPECT_TRUE(said().lines.empty());
    say_capture_end();
}

}  // namespace
