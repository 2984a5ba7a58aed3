// The starter tracks load through the track layer exactly as the game loads
// them, and the generator writes the same bytes every time.

#include "content/content.h"
#include "platform/tests/say_capture.h"
#include "track/track.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Fixture that generates the starter tracks once per suite into a temp folder named by a
// steady-clock stamp, so separate runs don't share a tree. Every test reads that same tree, and
// TearDownTestSuite removes it.
class content : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        root = fs::temp_directory_path() / ("kessrun_content_test_" + std::to_string(stamp));
        ASSERT_TRUE(generate_tracks(root.c_str()));
    }
    static void TearDownTestSuite() { fs::remove_all(root); }
    static fs::path root;
};
fs::path content::root;

// The three starter tracks every test walks. Practice and supercross get their own cases below.
const char *const k_tracks[] = {"practice", "motocross", "supercross"};

// Each track must load through the terrain, lighting, objects and camera loaders while nothing at
// all is said. Practice must also be flat and motocross hilly and shadowed.
TEST_F(content, EveryTrackLoadsWithoutAWord) {
    say_capture_begin();
    for (const char *name : k_tracks) {
        std::string folder = (root / "tracks" / name).string();
        Terrain t;
        ASSERT_TRUE(terrain_load(&t, folder.c_str())) << name;
        EXPECT_EQ(t.tile_types.size(), 4u) << name;
        std::set<int> used(t.tilemap.begin(), t.tilemap.end());
        EXPECT_GE(used.size(), 2u) << name;
        // The third surface type must be sand on every track.
        EXPECT_EQ(t.tile_types[2].name, "sand");
        // distinct grip, rolling resistance and erosion per surface
        std::set<float> grip, roll, erode;
        // Each set keeps only distinct values, so a size of 4 means no two of the four surfaces
        // share a first friction coefficient, a first rolling-resistance high, or an erosion
        // depth.
        for (const TileType &tt : t.tile_types) {
            grip.insert(tt.friction[0].coefficient);
            roll.insert(tt.roll_resist[0].high);
            erode.insert(tt.erode.depth);
        }
        EXPECT_EQ(grip.size(), 4u);
        EXPECT_EQ(roll.size(), 4u);
        EXPECT_EQ(erode.size(), 4u);

        // Lighting, objects and cameras are loaded here for what they say while loading. Only
        // motocross has its camera count checked, at six.
        track_lighting light;
        load_lighting(&light, folder.c_str());
        track_objects o;
        track_objects_reset(&o, folder.c_str());
        load_cameras(&o, &t);
        if (std::string(name) == "motocross") {
            EXPECT_EQ(o.cameras.size(), 6u);
        }
    }
    // The streamed message, and so front(), is evaluated only when the expectation fails, which is
    // when lines is not empty.
    EXPECT_TRUE(said().lines.empty()) << said().lines.front();
    say_capture_end();

    Terrain practice;
    ASSERT_TRUE(terrain_load(&practice, (root / "tracks/practice").c_str()));
    EXPECT_EQ(practice.min_height, 0.0f);
    for (float h : practice.heights)
        ASSERT_EQ(h, 0.0f);
    Terrain mx;
    ASSERT_TRUE(terrain_load(&mx, (root / "tracks/motocross").c_str()));
    EXPECT_GT(mx.max_height - mx.min_height, 20.0f);  // hills and jumps
    int shaded = 0;
    // A shadow byte above 128 counts as shaded.
    for (uint8_t v : mx.shadow)
        shaded += v > 128;
    EXPECT_GT(shaded, 0);  // the jumps' faces cast shadows
}

// The places of a track's statues or billboards, read with their files'
// record formats.
std::vector<std::array<float, 2>> object_places(const fs::path &file, bool statues)
{
    std::vector<std::array<float, 2>> places;
    // A missing file gives no places rather than failing.
    std::FILE *f = std::fopen(file.c_str(), "r");
    if (!f)
        return places;
    float x, y, z, a, b;
    char n1[1024], n2[1024], n3[1024];
    // Statue records are a bracketed position, an angle and three names; billboard records are a
    // position, two numbers and one name. Reading stops at the first record that doesn't match,
    // and only x and z are kept as the ground place. The 1023 widths keep each name within its
    // buffer.
    while (statues ? std::fscanf(f, "[ %f %f %f ] %f %1023s %1023s %1023s ", &x, &y, &z, &a, n1, n2, n3) == 7
                   : std::fscanf(f, "[ %f %f %f ] %f %f %1023s ", &x, &y, &z, &a, &b, n1) == 6)
        places.push_back({x, z});
    std::fclose(f);
    return places;
}

// Banners and trees stand on the grass, inside the map, and on the outdoor
// tracks there are some of each; the stadium has neither.
TEST_F(content, TrackSideObjectsStandOffTheTrack)
{
    for (const char *name : k_tracks) {
        fs::path folder = root / "tracks" / name;
        Terrain t;
        ASSERT_TRUE(terrain_load(&t, folder.c_str())) << name;
        auto statues = object_places(folder / "statues", true);
        auto trees = object_places(folder / "billboards", false);
        std::string which = name;
        // The stadium track must have neither statues nor trees, and nothing else is checked for
        // it.
        if (which == "supercross") {
            EXPECT_TRUE(statues.empty());
            EXPECT_TRUE(trees.empty());
            continue;
        }
        EXPECT_GE(statues.size(), 2u) << name;
        EXPECT_GE(trees.size(), 10u) << name;
        // Hay bales sit on the berm's crest: only banners and trees are checked.
        std::string text = read_file(folder / "statues");
        size_t banners = 0;
        // This counts every "banner.jm" in the text and treats the last that many statue records
        // as the banners. For example, 5 statues with 2 banners checks statues 3 and 4.
        for (size_t at = text.find("banner.jm"); at != std::string::npos; at = text.find("banner.jm", at + 1))
            ++banners;
        // Keeps the subtraction in the next line from running past the start.
        ASSERT_LE(banners, statues.size());
        std::vector<std::array<float, 2>> standing(statues.end() - long(banners), statues.end());
        standing.insert(standing.end(), trees.begin(), trees.end());
        for (const auto &p : standing) {
            // A place must lie strictly inside the map, with both coordinates between 0 and the
            // extent.
            EXPECT_TRUE(p[0] > 0 && p[1] > 0 && p[0] < t.extent && p[1] < t.extent) << name;
            // The tile index is bounds-checked before its surface name is read.
            int tile = terrain_tile_at(&t, p[0], p[1]);
            ASSERT_GE(tile, 0) << name;
            ASSERT_LT(size_t(tile), t.tile_types.size()) << name;
            EXPECT_EQ(t.tile_types[size_t(tile)].name, "grass") << name << " at " << p[0] << " " << p[1];
        }
    }
}

// Reads "timing_gates" the way the timing layer does: optional gate pieces,
// checkpoints, then the two laps.
TEST_F(content, TimingGatesFormALap) {
    for (const char *name : k_tracks) {
        std::istringstream in(read_file(root / "tracks" / name / "timing_gates"));
        std::string word;
        in >> word;
        int pieces = 0;
        // The optional starting-gate block comes first. The rest of its header line is skipped,
        // then each line up to "checkpoints:" must be a bracketed position plus a heading.
        if (word == "startinggate:") {
            std::string line;
            std::getline(in, line);
            while (std::getline(in, line) && line != "checkpoints:") {
                float x, y, z, h;
                ASSERT_EQ(std::sscanf(line.c_str(), " [ %f %f %f ] %f", &x, &y, &z, &h), 4) << line;
                ++pieces;
            }
            // That loop has already consumed the "checkpoints:" line, so the word is set to match
            // the other path.
            word = "checkpoints:";
        }
        ASSERT_EQ(word, "checkpoints:") << name;
        int checkpoints = 0;
        std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const char *p = rest.c_str();
        float r, v[6];
        int used = 0;
        // Each checkpoint is a radius and two bracketed triples: position, then direction. %n
        // advances through the text across any whitespace. Parsing stops at the first text that
        // isn't a checkpoint, which should be "firstlap:".
        while (std::sscanf(p, "%f [ %f %f %f ] [ %f %f %f ] %n", &r, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &used) ==
                   7 &&
               used > 0) {
            EXPECT_GT(r, 5.0f);
            // The direction must be a horizontal unit vector in x and z.
            EXPECT_NEAR(v[3] * v[3] + v[5] * v[5], 1.0f, 1e-3f);
            p += used;
            ++checkpoints;
            // Reset so that a failed scan can't reuse the previous offset.
            used = 0;
        }
        std::istringstream laps(p);
        std::vector<int> first, normal;
        laps >> word;
        ASSERT_EQ(word, "firstlap:");
        int k;
        // Integers are read until "normallap:" fails extraction. clear() then resets the fail
        // state so that word can be read.
        while (laps >> k)
            first.push_back(k);
        laps.clear();
        laps >> word;
        ASSERT_EQ(word, "normallap:");
        while (laps >> k)
            normal.push_back(k);
        EXPECT_GE(checkpoints, 10) << name;
        // The first lap must have one entry per checkpoint, and the normal lap must repeat it
        // exactly.
        EXPECT_EQ(int(first.size()), checkpoints);
        EXPECT_EQ(first, normal);
        // Starting-gate pieces exist on every track except practice.
        EXPECT_EQ(pieces > 0, std::string(name) != "practice") << name;
    }
}

// A checkpoint's horizontal position and horizontal direction.
struct gate_line {
    double x, z, nx, nz;
};

// The checkpoints of a track's "timing_gates", in the order of a lap.
std::vector<gate_line> lap_gates(const fs::path &folder) {
    std::string text = read_file(folder / "timing_gates");
    size_t at = text.find("checkpoints:");
    size_t lap = text.find("firstlap:");
    std::vector<gate_line> gates;
    if (at == std::string::npos || lap == std::string::npos)
        return gates;
    // 12 is the length of "checkpoints:". The slice ends at "firstlap:", and is parsed line by
    // line, so each checkpoint must sit on a single line. Lines that don't match, such as the
    // header's remainder, are skipped.
    std::istringstream in(text.substr(at + 12, lap - at - 12));
    std::string line;
    while (std::getline(in, line)) {
        float r, x, y, z, nx, ny, nz;
        if (std::sscanf(line.c_str(), "%f [ %f %f %f ] [ %f %f %f ]", &r, &x, &y, &z, &nx, &ny, &nz) == 7)
            gates.push_back({x, z, nx, nz});
    }
    return gates;
}

// Rides each track's centre line, a curve from gate to gate through the
// timing gates along their directions, and bounds what a wheel meets: the
// slope of the ground along the line, and the step between neighbouring
// height samples around it. A vertical face (a jump's gap dug as a pit)
// fails both.
TEST_F(content, CentreLineCanBeRolledOver) {
    // The tangent of 35 degrees, about 0.70 ft of rise per foot of run.
    const double max_slope = std::tan(35.0 * 3.14159265358979 / 180.0);
    for (const char *name : k_tracks) {
        fs::path folder = root / "tracks" / name;
        Terrain t;
        ASSERT_TRUE(terrain_load(&t, folder.c_str())) << name;
        std::vector<gate_line> gates = lap_gates(folder);
        ASSERT_GE(gates.size(), 3u) << name;
        // Indices are clamped to the grid, so a neighbour past the edge repeats the edge sample
        // and gives a step of zero. Heights are row-major, j * dim + i.
        auto sample = [&t](int i, int j) {
            i = std::clamp(i, 0, t.dim - 1);
            j = std::clamp(j, 0, t.dim - 1);
            return t.heights[size_t(j) * size_t(t.dim) + size_t(i)];
        };
        double worst_slope = 0, worst_step = 0, ridden = 0;
        std::string slope_at, step_at;
        for (size_t g = 0; g < gates.size(); ++g) {
            // The last gate pairs with the first, so the closing segment of the lap is ridden too.
            const gate_line &a = gates[g], &b = gates[(g + 1) % gates.size()];
            double chord = std::hypot(b.x - a.x, b.z - a.z);
            // Two steps per foot of straight distance. For example, a 40 ft chord gives 80 steps
            // of about half a foot.
            int steps = int(std::ceil(chord * 2.0));
            double px = a.x, pz = a.z, ph = terrain_height_at(&t, float(a.x), float(a.z));
            for (int k = 1; k <= steps; ++k) {
                // cubic Hermite from a to b, tangents along the gates
                double u = double(k) / steps, u2 = u * u, u3 = u2 * u;
                // Hermite basis functions. The tangents are the gate directions scaled by the
                // chord, so the curve leaves a along a's direction and arrives at b along b's.
                double h00 = 2 * u3 - 3 * u2 + 1, h10 = u3 - 2 * u2 + u, h01 = -2 * u3 + 3 * u2, h11 = u3 - u2;
                double x = h00 * a.x + h10 * chord * a.nx + h01 * b.x + h11 * chord * b.nx;
                double z = h00 * a.z + h10 * chord * a.nz + h01 * b.z + h11 * chord * b.nz;
                double h = terrain_height_at(&t, float(x), float(z));
                double run = std::hypot(x - px, z - pz);
                // Moves under 0.05 ft are skipped for slope, since dividing by them would inflate
                // it.
                if (run > 0.05 && std::fabs(h - ph) / run > worst_slope) {
                    worst_slope = std::fabs(h - ph) / run;
                    slope_at = "(" + std::to_string(x) + ", " + std::to_string(z) + ")";
                }
                ridden += run;
                // Finds the cell under the point, then checks a 4 by 4 block of cells from ci-1 to
                // ci+2. Each cell is compared with its right and its lower neighbour.
                int ci = int(std::floor(x / t.spacing)), cj = int(std::floor(z / t.spacing));
                for (int j = cj - 1; j <= cj + 2; ++j)
                    for (int i = ci - 1; i <= ci + 2; ++i) {
                        double step = std::max(std::fabs(sample(i + 1, j) - sample(i, j)),
                                               std::fabs(sample(i, j + 1) - sample(i, j)));
                        if (step > worst_step) {
                            worst_step = step;
                            step_at = "(" + std::to_string(i) + ", " + std::to_string(j) + ")";
                        }
                    }
                px = x;
                pz = z;
                ph = h;
            }
        }
        std::printf("%s: %.0f ft ridden, steepest %.1f degrees, largest step %.2f ft (%.1f ft apart)\n", name,
                    ridden, std::atan(worst_slope) * 180 / 3.14159265358979, worst_step, double(t.spacing));
        EXPECT_GT(ridden, 500.0) << name;
        EXPECT_LE(worst_slope, max_slope) << name << " at " << slope_at;
        // The height step between neighbouring samples is held to the same slope. For example, a 2
        // ft spacing allows about 1.40 ft.
        EXPECT_LE(worst_step, max_slope * t.spacing) << name << " between samples at " << step_at;
    }
}

// Generates a second copy under the same root and compares every file of each first-generated
// track, byte for byte, with its namesake in that copy.
TEST_F(content, GeneratorIsDeterministic) {
    fs::path again = root / "again";
    ASSERT_TRUE(generate_tracks(again.c_str()));
    for (const char *name : k_tracks) {
        for (const auto &e : fs::directory_iterator(root / "tracks" / name))
            EXPECT_EQ(read_file(e.path()), read_file(again / "tracks" / name / e.path().filename()))
                << e.path();
        // the riding lines are among the files compared
        for (const char *lines : {"lines_novice", "lines_amateur", "lines_expert"})
            EXPECT_TRUE(fs::exists(root / "tracks" / name / lines)) << name << " " << lines;
    }
}

}  // namespace

// Every image a starter track names by default or in its files is one the
// generator writes: the sky faces the lighting falls back to, the roost and
// tyre-mark textures of the surfaces and the lens-flare elements.
TEST_F(content, NamedImagesAreGenerated)
{
    fs::path images = root / "images";
    fs::create_directories(images);
    ASSERT_TRUE(generate_images(images.c_str()));
    // Strips one leading '@' from a name, then accepts the image in either the images folder or
    // the root.
    auto generated = [&](std::string name) {
        if (!name.empty() && name[0] == '@')
            name.erase(0, 1);
        return fs::exists(images / name) || fs::exists(root / name);
    };
    // A track whose lighting names no sky falls back to the shared one.
    fs::path plain = root / "plain-track";
    fs::create_directories(plain);
    std::ofstream(plain / "lighting") << "sun_vector [ 0 1 0 ]\n";
    track_lighting fallback;
    load_lighting(&fallback, plain.c_str());
    for (const std::string &sky : fallback.sky_names) {
        ASSERT_FALSE(sky.empty());
        EXPECT_TRUE(fs::exists(images / sky.substr(1))) << sky;
    }
    for (const char *name : k_tracks) {
        std::string folder = (root / "tracks" / name).string();
        track_lighting light;
        load_lighting(&light, folder.c_str());
        for (const std::string &sky : light.sky_names)
            EXPECT_TRUE(generated(sky)) << name << ": " << sky;
        ASSERT_FALSE(light.flares.empty()) << name;
        // The sun shows in the track's own sky as white, which the flares
        // need: look along the sun's largest component.
        const std::array<float, 3> &sv = light.sun_vector;
        // Picks the sun vector's largest component by magnitude. y maps to the "u" face, ±x to
        // "e"/"w", and ±z to "s"/"n".
        int axis = 0;
        for (int k = 1; k < 3; ++k)
            if (std::fabs(sv[size_t(k)]) > std::fabs(sv[size_t(axis)]))
                axis = k;
        const char *face = axis == 1 ? "u" : axis == 0 ? (sv[0] > 0 ? "e" : "w") : (sv[2] > 0 ? "s" : "n");
        std::string ppm = read_file(root / "tracks" / name / (std::string("sky-") + face + ".ppm"));
        int white = 0;
        // Reads RGB triples starting at byte 15 and counts pixels whose three channels are all
        // above 223.
        for (size_t i = 15; i + 2 < ppm.size(); i += 3)
            white += uint8_t(ppm[i]) > 223 && uint8_t(ppm[i + 1]) > 223 && uint8_t(ppm[i + 2]) > 223;
        EXPECT_GT(white, 20) << name << " " << face;
        for (const lens_flare &f : light.flares)
            for (const flare_element &e : f.elements)
                EXPECT_TRUE(generated(e.texture_name)) << name << ": " << e.texture_name;
        Terrain t;
        ASSERT_TRUE(terrain_load(&t, folder.c_str()));
        int marks = 0;
        for (const TileType &tt : t.tile_types) {
            for (const RoostType &r : tt.roost) {
                // Roost entries of kind 0 are skipped; only the others must name a generated
                // texture.
                if (r.kind != 0) {
                    EXPECT_TRUE(generated(r.texture_name)) << name << ": " << r.texture_name;
                }
            }
            for (const TreadmarkType &m : tt.treadmark) {
                if (m.defined) {
                    EXPECT_TRUE(generated(m.texture_name)) << name << ": " << m.texture_name;
                    ++marks;
                }
            }
        }
        // Every track needs at least one defined treadmark surface.
        EXPECT_GT(marks, 0) << name;
    }
}
