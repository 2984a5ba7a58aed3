// The starter tracks' riding lines: every timed track has the three files,
// cut into its sections, on its ground, joining from section to section,
// sampled every 32 tics, airborne only over its jumps, and slower for the
// lower skills.

#include "content/content.h"
#include "content/content_local.h"
#include "track/track.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr double k_pi = 3.14159265358979323846;

std::string read_text(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct parsed_line {
    std::vector<line_sample> samples;
    int time_a = 0, time_b = 0;
    std::vector<int> stats;      // tests, best A, best B, sum A, sum B, failures
    bool negative_zero = false;  // a speed written as -0
};

// Reads a lines file strictly by its layout; false on anything else.
bool parse_lines(const std::string &text, std::vector<std::vector<parsed_line>> *sections)
{
    const char *p = text.c_str();
    int count = 0, used = 0;
    if (std::sscanf(p, "ct03 %d%n", &count, &used) != 1 || count < 0)
        return false;
    p += used;
    sections->assign(size_t(count), {});
    for (auto &section : *sections) {
        int lines = 0;
        if (std::sscanf(p, "%d%n", &lines, &used) != 1 || lines < 0)
            return false;
        p += used;
        for (int l = 0; l < lines; ++l) {
            parsed_line line;
            int h[9];
            if (std::sscanf(p, "%d %d %d %d %d %d %d %d %d%n", &h[0], &h[1], &h[2], &h[3], &h[4], &h[5], &h[6], &h[7],
                            &h[8], &used) != 9 ||
                h[0] <= 0)
                return false;
            p += used;
            line.time_a = h[1];
            line.time_b = h[2];
            line.stats.assign(h + 3, h + 9);
            for (int k = 0; k < h[0]; ++k) {
                float x, y, z, speed, lean;
                if (std::sscanf(p, " [ %f %f %f ] %f %f%n", &x, &y, &z, &speed, &lean, &used) != 5)
                    return false;
                line.negative_zero = line.negative_zero || (speed == 0.0f && std::signbit(speed));
                p += used;
                line.samples.push_back({x, y, z, speed, lean});
            }
            section.push_back(std::move(line));
        }
    }
    while (*p == '\n' || *p == ' ')
        ++p;
    return *p == '\0';
}

// The counting entries of the first and the normal lap of "timing_gates".
int counting_gates(const fs::path &folder)
{
    std::string text = read_text(folder / "timing_gates");
    size_t first = text.find("firstlap:"), normal = text.find("normallap:");
    if (first == std::string::npos || normal == std::string::npos)
        return -1;
    int count = 0;
    for (const std::string &part : {text.substr(first + 9, normal - first - 9), text.substr(normal + 10)}) {
        std::istringstream in(part);
        int e;
        while (in >> e)
            count += e < 100000;
    }
    return count;
}

const char *const k_tracks[] = {"practice", "motocross", "supercross"};

class lines : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        root = fs::temp_directory_path() / ("kessrun_lines_test_" + std::to_string(stamp));
        ASSERT_TRUE(generate_tracks(root.c_str()));
        for (const char *name : k_tracks) {
            fs::path folder = root / "tracks" / name;
            for (int k = 0; k < LINE_SKILLS; ++k) {
                auto &sections = parsed[name][size_t(k)];
                ok[name][size_t(k)] = parse_lines(read_text(folder / k_line_files[k]), &sections);
            }
        }
    }
    static void TearDownTestSuite() { fs::remove_all(root); }

    // The sections of a track's skill; fails the test when the file is
    // missing or malformed.
    static const std::vector<std::vector<parsed_line>> *of(const char *name, int skill)
    {
        EXPECT_TRUE(fs::exists(root / "tracks" / name / k_line_files[skill])) << name << " " << k_line_files[skill];
        EXPECT_TRUE(ok[name][size_t(skill)]) << name << " " << k_line_files[skill];
        return ok[name][size_t(skill)] ? &parsed[name][size_t(skill)] : nullptr;
    }

    static fs::path root;
    static std::map<std::string, std::array<std::vector<std::vector<parsed_line>>, LINE_SKILLS>> parsed;
    static std::map<std::string, std::array<bool, LINE_SKILLS>> ok;
};
fs::path lines::root;
std::map<std::string, std::array<std::vector<std::vector<parsed_line>>, LINE_SKILLS>> lines::parsed;
std::map<std::string, std::array<bool, LINE_SKILLS>> lines::ok;

// The section that follows s: past the first lap's last comes the normal
// lap's first, and the normal lap wraps around.
size_t next_section(size_t s, size_t first, size_t total)
{
    return s + 1 < total ? s + 1 : first;
}

TEST_F(lines, EveryTimedTrackHasTheThreeFilesWithItsSections)
{
    for (const char *name : k_tracks) {
        fs::path folder = root / "tracks" / name;
        int gates = counting_gates(folder);
        ASSERT_GT(gates, 0) << name << " has no timing";
        for (int k = 0; k < LINE_SKILLS; ++k) {
            auto sections = of(name, k);
            ASSERT_NE(sections, nullptr);
            EXPECT_EQ(int(sections->size()), gates) << name << " " << k_line_files[k];
            std::string head = read_text(folder / k_line_files[k]).substr(0, 20);
            EXPECT_EQ(head.rfind("ct03 " + std::to_string(gates) + "\n", 0), 0u) << head;
            // the same lines across the track in every section: at least
            // five, the centre and pairs either side
            ASSERT_FALSE(sections->empty());
            size_t across = sections->front().size();
            EXPECT_GE(across, 5u) << name;
            EXPECT_LE(across, k_line_offsets.size()) << name;
            EXPECT_EQ(across % 2, 1u) << name;
            for (const auto &section : *sections) {
                EXPECT_EQ(section.size(), across) << name;
                for (const parsed_line &l : section) {
                    EXPECT_EQ(l.stats, (std::vector<int>{0, 1000000, 1000000, 0, 0, 0})) << "fresh statistics";
                    EXPECT_FALSE(l.negative_zero);
                }
            }
        }
    }
}

TEST_F(lines, SamplesAreFiniteAndOnTheTerrain)
{
    for (const char *name : k_tracks) {
        Terrain t;
        ASSERT_TRUE(terrain_load(&t, (root / "tracks" / name).c_str())) << name;
        for (int k = 0; k < LINE_SKILLS; ++k) {
            auto sections = of(name, k);
            ASSERT_NE(sections, nullptr);
            for (const auto &section : *sections)
                for (const parsed_line &l : section)
                    for (const line_sample &s : l.samples) {
                        ASSERT_TRUE(std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.z) &&
                                    std::isfinite(s.speed) && std::isfinite(s.lean));
                        ASSERT_GE(s.x, 0.0);
                        ASSERT_GE(s.z, 0.0);
                        ASSERT_LE(s.x, double(t.extent));
                        ASSERT_LE(s.z, double(t.extent));
                        double above = s.y - double(terrain_height_at(&t, float(s.x), float(s.z)));
                        if (std::signbit(s.speed))
                            EXPECT_GT(above, k_frame_height - 0.5) << name << " in the air at " << s.x << " " << s.z;
                        else
                            EXPECT_NEAR(above, k_frame_height, 0.4) << name << " at " << s.x << " " << s.z;
                        EXPECT_LE(std::fabs(s.lean), 40.5 * k_pi / 180.0);
                        EXPECT_LT(std::fabs(s.speed), 100.0);
                    }
        }
    }
}

// The join rule of the line picking: A's last speed at most 15 ft/s above
// B's first, and B's first two samples on the arc of A's last three.
bool connects(const parsed_line &a, const parsed_line &b, std::string *why)
{
    if (a.samples.size() < 3 || b.samples.size() < 2) {
        *why = "too few samples";
        return false;
    }
    const line_sample &p1 = a.samples[a.samples.size() - 3], &p2 = a.samples[a.samples.size() - 2],
                      &p3 = a.samples.back();
    if (std::fabs(p3.speed) > std::fabs(b.samples[0].speed) + 15.0) {
        *why = "speed";
        return false;
    }
    // Circle through three points in the horizontal plane; far along the
    // perpendicular when they lie on a line.
    double ax = p1.x, az = p1.z, bx = p2.x, bz = p2.z, cx = p3.x, cz = p3.z;
    double d = 2.0 * (ax * (bz - cz) + bx * (cz - az) + cx * (az - bz));
    double px, pz;
    if (std::fabs(d) < 1e-9) {
        double tx = cx - bx, tz = cz - bz, len = std::max(std::hypot(tx, tz), 1e-9);
        px = cx - tz / len * 1000000.0;
        pz = cz + tx / len * 1000000.0;
    } else {
        double a2 = ax * ax + az * az, b2 = bx * bx + bz * bz, c2 = cx * cx + cz * cz;
        px = (a2 * (bz - cz) + b2 * (cz - az) + c2 * (az - bz)) / d;
        pz = (a2 * (cx - bx) + b2 * (ax - cx) + c2 * (bx - ax)) / d;
    }
    double r0 = std::hypot(cx - px, cz - pz);
    double d1 = std::hypot(b.samples[0].x - px, b.samples[0].z - pz);
    double d2 = std::hypot(b.samples[1].x - px, b.samples[1].z - pz);
    char buf[160];
    std::snprintf(buf, sizeof buf, "R0 %.2f d1 %.2f d2 %.2f", r0, d1, d2);
    *why = buf;
    return d1 >= std::max(r0 - 2.5, 0.0) && d1 <= r0 + 2.5 && std::fabs(d2 - d1) <= 2.0;
}

// Each line joins the next section's line of the same offset and those of
// the neighbouring offsets.
TEST_F(lines, LinesJoinTheNextSectionsLines)
{
    for (const char *name : k_tracks) {
        int first = counting_gates(root / "tracks" / name) / 2;  // both laps use every gate
        for (int k = 0; k < LINE_SKILLS; ++k) {
            auto sections = of(name, k);
            ASSERT_NE(sections, nullptr);
            ASSERT_FALSE(sections->empty());
            size_t count = std::min(sections->front().size(), k_line_offsets.size());
            std::vector<size_t> across(count);
            for (size_t i = 0; i < across.size(); ++i)
                across[i] = i;
            std::sort(across.begin(), across.end(),
                      [](size_t a, size_t b) { return k_line_offsets[a] < k_line_offsets[b]; });
            for (size_t s = 0; s < sections->size(); ++s) {
                size_t n = next_section(s, size_t(first), sections->size());
                const auto &here = (*sections)[s], &there = (*sections)[n];
                ASSERT_EQ(here.size(), count);
                ASSERT_EQ(there.size(), count);
                for (size_t i = 0; i < across.size(); ++i)
                    for (size_t j = i > 0 ? i - 1 : 0; j <= std::min(i + 1, across.size() - 1); ++j) {
                        std::string why;
                        EXPECT_TRUE(connects(here[across[i]], there[across[j]], &why))
                            << name << " " << k_line_files[k] << " section " << s << " offset "
                            << k_line_offsets[across[i]] << " -> " << n << " offset " << k_line_offsets[across[j]]
                            << ": " << why;
                    }
            }
        }
    }
}

// Consecutive samples are a quarter second of travel apart, and the times
// of a line agree with its samples.
TEST_F(lines, SamplesAre32TicsOfTravelApart)
{
    for (const char *name : k_tracks) {
        for (int k = 0; k < LINE_SKILLS; ++k) {
            auto sections = of(name, k);
            ASSERT_NE(sections, nullptr);
            size_t first = sections->size() / 2;
            for (size_t s = 0; s < sections->size(); ++s) {
                for (size_t lane = 0; lane < (*sections)[s].size(); ++lane) {
                    const parsed_line &l = (*sections)[s][lane];
                    for (size_t i = 1; i < l.samples.size(); ++i) {
                        const line_sample &a = l.samples[i - 1], &b = l.samples[i];
                        double apart = std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y) +
                                                 (b.z - a.z) * (b.z - a.z));
                        double mean = 0.5 * (std::fabs(a.speed) + std::fabs(b.speed));
                        EXPECT_NEAR(apart / mean, 0.25, 0.03) << name << " section " << s << " sample " << i;
                    }
                    // A line's samples fill its section's time, one every
                    // 32 tics; the first section's lines lead from the
                    // grid to its gate first.
                    if (s == 0)
                        EXPECT_GT(double(l.samples.size()) * 32.0, double(l.time_a) + 32.0) << name;
                    else
                        EXPECT_NEAR(double(l.samples.size()) * 32.0, double(l.time_a), 33.0)
                            << name << " section " << s;
                    size_t n = next_section(s, first, sections->size());
                    EXPECT_EQ(l.time_b, l.time_a + (*sections)[n][lane].time_a) << name << " section " << s;
                }
            }
        }
    }
}

// Horizontal distance from a point to a jump's centre line, and the feet
// along the jump of the nearest point.
double to_zone(const jump_zone &z, double x, double zz, size_t *along)
{
    double best = 1e30;
    for (size_t k = 0; k < z.path.size(); ++k) {
        double d = std::hypot(z.path[k][0] - x, z.path[k][1] - zz);
        if (d < best) {
            best = d;
            *along = k;
        }
    }
    return best;
}

// Airborne samples lie over the jumps, and every line clears every double
// in every skill: it takes off at the lip and lands past the knuckle.
TEST_F(lines, AirborneOnlyOverJumpsAndDoublesAreCleared)
{
    for (const char *name : k_tracks) {
        std::vector<jump_zone> zones = starter_jump_zones(name);
        for (int k = 0; k < LINE_SKILLS; ++k) {
            auto sections = of(name, k);
            ASSERT_NE(sections, nullptr);
            // The lines of the normal lap in order, one per offset.
            size_t first = sections->size() / 2;
            for (size_t lane = 0; lane < (*sections)[first].size(); ++lane) {
                std::vector<line_sample> lap;
                for (size_t s = first; s < sections->size(); ++s)
                    for (const line_sample &p : (*sections)[s][lane].samples)
                        lap.push_back(p);
                std::vector<int> flights(zones.size(), 0);
                // the zones follow the centre line; a lane runs beside it
                double reach = std::fabs(k_line_offsets[lane]) + 3.0;
                for (size_t i = 0; i < lap.size(); ++i) {
                    if (!std::signbit(lap[i].speed))
                        continue;
                    size_t along = 0, zone = zones.size();
                    for (size_t z = 0; z < zones.size(); ++z)
                        if (to_zone(zones[z], lap[i].x, lap[i].z, &along) < reach)
                            zone = z;
                    ASSERT_LT(zone, zones.size()) << name << " " << k << " lane " << lane
                                                  << " airborne away from a jump at " << lap[i].x << " " << lap[i].z;
                    if (i == 0 || std::signbit(lap[i - 1].speed) || i + 1 >= lap.size())
                        continue;
                    // A flight begins: the ground sample before it lies
                    // before the lip; the one after the flight past the
                    // knuckle when the jump is a double.
                    ++flights[zone];
                    size_t end = i;
                    while (end < lap.size() && std::signbit(lap[end].speed))
                        ++end;
                    ASSERT_LT(end, lap.size());
                    size_t off = 0, on = 0;
                    to_zone(zones[zone], lap[i - 1].x, lap[i - 1].z, &off);
                    to_zone(zones[zone], lap[end].x, lap[end].z, &on);
                    EXPECT_LE(double(off), zones[zone].lip + 1.0) << name << " " << k_line_files[k];
                    if (!zones[zone].rollable) {
                        // the first sample on the ground comes at most a
                        // sample's travel after the touch-down
                        EXPECT_GE(double(on), zones[zone].knuckle)
                            << name << " " << k_line_files[k] << " lane " << lane;
                        EXPECT_LE(double(on), zones[zone].knuckle + 16.0) << name << " " << k_line_files[k];
                    }
                }
                for (size_t z = 0; z < zones.size(); ++z) {
                    if (!zones[z].rollable) {
                        EXPECT_EQ(flights[z], 1)
                            << name << " " << k_line_files[k] << " double " << z << " lane " << lane;
                    }
                }
            }
        }
    }
}

// Amateur rides at about 85-90 % of the expert's pace and Novice at about
// 70-80 % (nearer the expert over rough stretches, which every skill takes
// near the speed that keeps the wheels on the crests): the lap times of
// the same line show it.
TEST_F(lines, LowerSkillsRideSlower)
{
    for (const char *name : k_tracks) {
        std::array<double, LINE_SKILLS> lap{};
        for (int k = 0; k < LINE_SKILLS; ++k) {
            auto sections = of(name, k);
            ASSERT_NE(sections, nullptr);
            for (size_t s = sections->size() / 2; s < sections->size(); ++s)
                lap[size_t(k)] += (*sections)[s][0].time_a;
        }
        double amateur = lap[2] / lap[1], novice = lap[2] / lap[0];
        std::printf("%s: laps %.2f %.2f %.2f s, amateur %.3f, novice %.3f of the expert's pace\n", name, lap[0] / 128.0,
                    lap[1] / 128.0, lap[2] / 128.0, amateur, novice);
        EXPECT_GT(amateur, 0.84);
        EXPECT_LT(amateur, 0.92);
        EXPECT_GT(novice, 0.68);
        EXPECT_LT(novice, 0.8);
    }
}

// A flat ring of track around a field, `radius` ft from its centre, on one
// surface, with six gates; ridden with the centre on the right.
struct ring {
    std::vector<float> heights;
    std::vector<uint8_t> tilemap;
    line_track t;
};

void make_ring(ring *r, double radius, uint8_t surface)
{
    line_track &t = r->t;
    t.dim = 257;
    t.spacing = 2.0;
    t.tiles = 128;
    r->heights.assign(size_t(t.dim) * size_t(t.dim), 0.0f);
    r->tilemap.assign(size_t(t.tiles) * size_t(t.tiles), surface);
    t.heights = &r->heights;
    t.tilemap = &r->tilemap;
    t.grip = {1.1, 1.25, 0.95, 0.9};
    t.half_width = 12;
    size_t m = size_t(std::lround(2 * k_pi * radius));
    for (size_t k = 0; k < m; ++k) {
        double a = double(k) / radius;
        // heading (-sin a, cos a): the left, (cos a, sin a), points away
        // from the centre, so the ring turns right
        t.centre.push_back(
            {256 + radius * std::cos(a), 256 + radius * std::sin(a), -std::sin(a), std::cos(a), -1.0 / radius});
    }
    t.start_index = 0;
    for (size_t g = 0; g < 6; ++g) {
        t.checkpoints.push_back((40 + g * m / 6) % m);
        t.first_lap.push_back(int(g));
        t.normal_lap.push_back(int(g));
    }
}

// On a ring the speed is the one at which the bike leans 40 degrees, or
// less where the surface grips less; the lower skills ride at their share
// of it.
TEST(lines_plan, RingSpeedFollowsLeanAndGrip)
{
    struct {
        uint8_t surface;
        double tan_lean;  // the lean the ring is ridden at
    } cases[] = {{1, std::tan(40 * k_pi / 180)}, {3, 0.9 * 0.8}};
    for (const auto &c : cases) {
        ring r;
        make_ring(&r, 100.0, c.surface);
        std::array<skill_lines, LINE_SKILLS> lines;
        ASSERT_TRUE(plan_lines(r.t, &lines));
        double expert = std::sqrt(32.0 * 100.0 * c.tan_lean);
        const line_sample &mid = lines[2].sections[8][0].samples[1];
        EXPECT_NEAR(mid.speed, expert, expert * 0.02) << int(c.surface);
        EXPECT_NEAR(mid.lean, -std::atan(c.tan_lean), 0.02) << "leaning right, into the turn";
        double novice = lines[0].sections[8][0].samples[1].speed;
        EXPECT_NEAR(novice / mid.speed, 0.69, 0.02);
        // the lines beside it run on rings 1.5 and 3 ft larger and smaller
        // (the smoothing of the centre line pulls them a quarter foot in)
        std::span<const double> offsets = line_offsets(r.t.half_width);
        ASSERT_EQ(lines[2].sections[8].size(), offsets.size());
        for (size_t k = 1; k < offsets.size(); ++k) {
            const line_sample &s = lines[2].sections[8][k].samples[1];
            EXPECT_NEAR(std::hypot(s.x - 256, s.z - 256), 100.0 + offsets[k] - 0.26, 0.05);
        }
    }
}

// Whoops on a stretch of the ring: ridden at one speed over the whole
// stretch, slow enough that the wheels stay on the crests (v^2 times the
// crests' curvature below g), while the smooth rest of the ring keeps the
// speed of its lean.
TEST(lines_plan, WhoopsAreRiddenAtOneSpeedThatHoldsTheCrests)
{
    ring r;
    const double radius = 100, height = 2, period = 12, from = 200, to = 296;
    make_ring(&r, radius, 1);
    for (int j = 0; j < r.t.dim; ++j)
        for (int i = 0; i < r.t.dim; ++i) {
            double x = i * r.t.spacing - 256, z = j * r.t.spacing - 256;
            double a = std::atan2(z, x);
            double u = (a < 0 ? a + 2 * k_pi : a) * radius;
            if (std::fabs(std::hypot(x, z) - radius) < 14 && u > from && u < to)
                r.heights[size_t(j) * size_t(r.t.dim) + size_t(i)] =
                    float(height * 0.5 * (1 - std::cos(2 * k_pi * (u - from) / period)));
        }
    r.t.rough.push_back({from + 2, to - 2, 35.0});
    std::array<skill_lines, LINE_SKILLS> lines;
    ASSERT_TRUE(plan_lines(r.t, &lines));
    // the crests' curvature as a wheel feels it, over 3 ft either side; the
    // frame's speed along a bump's face is up to sqrt(1 + (pi h / P)^2) of
    // the planned one
    double bend = height * 0.5 * 2 * (1 - std::cos(2 * k_pi * 3 / period)) / 9;
    double hold = std::sqrt(32.0 / bend);
    double face = std::sqrt(1 + std::pow(k_pi * height / period, 2));
    double lo = 1e9, hi = 0, smooth = 0;
    for (const auto &section : lines[2].sections)
        for (const line_sample &s : section[0].samples) {
            double a = std::atan2(s.z - 256, s.x - 256);
            double u = (a < 0 ? a + 2 * k_pi : a) * radius;
            if (u > from + 10 && u < to - 10) {
                lo = std::min(lo, double(s.speed));
                hi = std::max(hi, double(s.speed));
            } else if (u > to + 150) {
                smooth = std::max(smooth, double(s.speed));
            }
        }
    ASSERT_LT(hi, 1e9);
    EXPECT_LE(hi, hold * face * 1.02);
    EXPECT_GE(lo, hold * 0.9);
    EXPECT_NEAR(smooth, std::sqrt(32.0 * radius * std::tan(40 * k_pi / 180)), 1.0);
}

// The first section starts from rest behind the start line and pulls away
// at a 250's pace.
TEST(lines_plan, FirstSectionStartsFromRest)
{
    ring r;
    make_ring(&r, 100.0, 1);
    std::array<skill_lines, LINE_SKILLS> lines;
    ASSERT_TRUE(plan_lines(r.t, &lines));
    const std::vector<line_sample> &s = lines[2].sections[0][0].samples;
    ASSERT_GE(s.size(), 5u);
    EXPECT_LT(s[0].speed, 2.0);
    EXPECT_GT(s[0].speed, 0.0);
    double accel = (s[4].speed - s[0].speed) / 1.0;
    EXPECT_GT(accel, 10.0);
    EXPECT_LT(accel, 16.0);
    // 12 ft behind the start line, which lies at angle 0
    EXPECT_NEAR(std::atan2(s[0].z - 256, s[0].x - 256), -12.0 / 100.0, 0.01);
}

// Marked gates start no section; gates out of the lap's order plan nothing.
TEST(lines_plan, SectionsAreTheCountingGates)
{
    ring r;
    make_ring(&r, 100.0, 1);
    r.t.first_lap = {0, 100001, 2, 3, 4, 5};
    std::array<skill_lines, LINE_SKILLS> lines;
    ASSERT_TRUE(plan_lines(r.t, &lines));
    for (const skill_lines &l : lines)
        EXPECT_EQ(l.sections.size(), 5u + 6u);
    r.t.first_lap = {0, 2, 1, 3, 4, 5};
    EXPECT_FALSE(plan_lines(r.t, &lines));
}

// The join rule itself, on lines made here: a line continuing the arc
// joins, one that starts 3 ft off it or much slower does not.
TEST(line_join, FollowsTheArcAndSpeedRule)
{
    auto arc = [](double from, double radius, double speed, int n) {
        parsed_line l;
        for (int k = 0; k < n; ++k) {
            double a = (from + k * 8.0) / radius;
            l.samples.push_back({radius * std::cos(a), 0.0, radius * std::sin(a), speed, 0.0});
        }
        return l;
    };
    std::string why;
    EXPECT_TRUE(connects(arc(0, 60, 30, 4), arc(32, 60, 30, 3), &why)) << why;
    EXPECT_TRUE(connects(arc(0, 60, 30, 4), arc(32, 62, 30, 3), &why)) << why;
    EXPECT_FALSE(connects(arc(0, 60, 30, 4), arc(32, 63, 30, 3), &why)) << why;
    EXPECT_FALSE(connects(arc(0, 60, 46, 4), arc(32, 60, 30, 3), &why)) << why;
    EXPECT_FALSE(connects(arc(0, 60, 30, 2), arc(32, 60, 30, 3), &why)) << why;
}

}  // namespace

// ---------------------------------------------------------------- line tests

// The POSIX cksum, as the cksum tool prints it.
TEST(line_tests, CksumIsThePosixOne)
{
    EXPECT_EQ(posix_cksum(""), 4294967295u);
    EXPECT_EQ(posix_cksum("123456789"), 930766865u);
}

// A malformed line tests file is refused, not read in part.
TEST(line_tests, MalformedFilesAreRefused)
{
    fs::path dir =
        fs::temp_directory_path() /
        ("kessrun_line_tests_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir);
    const char *bad[] = {
        "lines practice lines_novice 12 2\n1 2 3 4 5 6\n",  // one row short
        "lines practice lines_novice 12 1\n1 2 3 4 5\n",    // a row of five
        "line practice lines_novice 12 1\n1 2 3 4 5 6\n",   // not "lines"
        "lines practice lines_novice 12 -1\n",              // a negative count
        "lines practice lines_novice 99999999999 0\n",      // a cksum beyond 32 bits
    };
    for (const char *text : bad) {
        std::ofstream(dir / "t.txt") << text;
        std::vector<line_tests_entry> out;
        EXPECT_FALSE(read_line_tests((dir / "t.txt").c_str(), &out)) << text;
    }
    std::ofstream(dir / "t.txt") << "# a comment\n\nlines practice lines_novice 12 1\n1 2 3 4 5 6\n";
    std::vector<line_tests_entry> out;
    ASSERT_TRUE(read_line_tests((dir / "t.txt").c_str(), &out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].cksum, 12u);
    EXPECT_EQ(out[0].stats[0], (line_stats{1, 2, 3, 4, 5, 6}));
    fs::remove_all(dir);
}

// The committed line tests were measured on the lines the generator plans
// today (rerun tools/learn-lines.sh when this fails), and the generated
// files carry them.
TEST_F(lines, CommittedLineTestsBelongToTheseLines)
{
    std::vector<line_tests_entry> tests;
    ASSERT_TRUE(read_line_tests(KR_LINE_TESTS, &tests));
    fs::path tested = root / "tested";
    ASSERT_TRUE(generate_tracks(tested.c_str(), KR_LINE_TESTS));
    for (const char *name : k_tracks)
        for (int k = 0; k < LINE_SKILLS; ++k) {
            SCOPED_TRACE(std::string(name) + " " + k_line_files[k]);
            std::string fresh = read_text(root / "tracks" / name / k_line_files[k]);
            const line_tests_entry *found = nullptr;
            for (const line_tests_entry &e : tests)
                if (e.track == name && e.file == k_line_files[k])
                    found = &e;
            ASSERT_NE(found, nullptr) << "no line tests: run tools/learn-lines.sh";
            EXPECT_EQ(found->cksum, posix_cksum(fresh)) << "line tests of other lines: run tools/learn-lines.sh";
            std::vector<std::vector<parsed_line>> sections;
            ASSERT_TRUE(parse_lines(read_text(tested / "tracks" / name / k_line_files[k]), &sections));
            std::vector<line_stats> carried;
            for (const auto &section : sections)
                for (const parsed_line &l : section)
                    carried.push_back({l.stats[0], l.stats[1], l.stats[2], l.stats[3], l.stats[4], l.stats[5]});
            EXPECT_EQ(carried, found->stats);
            size_t ridden = 0;
            for (const line_stats &st : carried)
                ridden += st[0] > 0 || st[5] > 0;
            EXPECT_GT(ridden, 0u) << "the sessions rode these lines";
        }
}
