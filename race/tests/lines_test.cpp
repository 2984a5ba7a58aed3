// Learned lines: sections, the lines file (round trip, normalisation,
// damaged files, the atomic save), storing recorded lines, line times,
// connections and the fastest lap chains, picking, and the recording of
// human and computer riders along the oval.

#include "race/race_local.h"
#include "race/tests/race_test_util.h"

#include "files/files.h"

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>

namespace {

constexpr double k_pi = 3.14159265358979323846;

// Samples every 0.1 rad along a circle about the oval's centre, from angle
// a0 up to a1, at the given speed.
std::vector<LineSample> arc_line(double a0, double a1, double radius, float speed = 40.0f)
{
    std::vector<LineSample> s;
    for (double a = a0; a <= a1 + 1e-9; a += 0.1) {
        std::array<float, 3> p = oval_point(a, radius - 100.0);
        s.push_back({p[0], 0.0f, p[2], speed, 0.1f});
    }
    return s;
}

// A straight line of n samples from (x, z), 10 ft apart along -z.
std::vector<LineSample> straight_line(float x, float z, int n, float speed = 40.0f)
{
    std::vector<LineSample> s;
    for (int i = 0; i < n; ++i)
        s.push_back({x, 0.0f, z - 10.0f * float(i), speed, 0.0f});
    return s;
}

LineSlot slot_of(std::vector<LineSample> samples)
{
    LineSlot l;
    l.samples = std::move(samples);
    l.sample_count = int32_t(l.samples.size());
    return l;
}

std::string read_all(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A stream over a text written to a scratch file.
data_file_ptr text_stream(const fs::path &dir, const std::string &text)
{
    fs::path p = dir / "lines_text";
    write_text(p, text);
    return data_file_ptr(data_open(p.c_str(), "rb"));
}

class lines_test : public race_test {
  protected:
    void SetUp() override
    {
        race_test::SetUp();
        rt = oval_timing();
        rs = std::make_unique<race_state>();
        rs->timing = &rt;
        rs->clock.lap_target = 10;
        lines_reset(&rs->lines, rt);
        for (int k = 0; k < 4; ++k)
            line_rider_reset(&rs->learners[size_t(k)], 0);
    }

    bool logged_prefix(std::string_view prefix) const
    {
        for (const std::string &s : said().logs)
            if (s.rfind(prefix, 0) == 0)
                return true;
        return false;
    }

    // Rides the slots side by side along the oval, `out` ft outside the
    // racing line, for a number of tics; `trouble_at` (tic count from now)
    // raises the trouble flag for one tic.
    void ride(std::initializer_list<int> slots, double speed, int tics, int trouble_at = -1, double out = 0.0)
    {
        for (int i = 0; i < tics; ++i) {
            angle += speed / (100.0 + out) * RACE_TIC_LENGTH;
            std::array<float, 3> p = oval_point(angle, out);
            for (int slot : slots) {
                race_rider &r = rs->riders[size_t(slot)];
                r.slot = slot;
                race_rider_move(&r, p);
                (void)update_gate_progress(rt, &r, rs->clock, -1);
                line_input in;
                in.position = to_v3(p);
                in.speed = speed;
                in.lean = 0.1;
                in.trouble = i == trouble_at;
                record_lines_with(rs.get(), slot, in);
            }
            ++rs->clock.tic;
        }
    }
    // Tics to ride from the current angle to `a` at `speed`.
    int tics_to(double a, double speed) const { return int((a - angle) * 100.0 / speed / RACE_TIC_LENGTH) + 1; }

    race_timing rt;
    std::unique_ptr<race_state> rs;
    double angle = 0.0;
};

// ---------------------------------------------------------------- sections

TEST_F(lines_test, sections_follow_the_counting_gates_and_wrap_the_normal_lap)
{
    race_timing t;
    t.checkpoints.resize(6);
    // First lap 0 1* 2 3 4, normal lap 0 1 2* 3 (* marked).
    t.sequence = {0, 1 + GATE_NO_LEARN, 2, 3, 4, 0, 1, 2 + GATE_NO_LEARN, 3};
    t.first_lap = 5;
    t.normal_lap = 4;
    t.counting_first = 4;
    t.counting_normal = 3;
    t.valid = true;
    struct row {
        int32_t gate, number, wrapped;
    };
    const row rows[] = {
        {0, 0, 0}, {1, -1, -1}, {2, 1, 1},    {3, 2, 2},  {4, 3, 3},    // first lap
        {5, 4, 4}, {6, 5, 5},   {7, -1, -1},  {8, 6, 6},                // first normal lap
        {9, 7, 4}, {10, 8, 5},  {11, -1, -1}, {12, 9, 6}, {13, 10, 4},  // and on
    };
    learned_lines ll;
    lines_reset(&ll, t);
    for (const row &r : rows) {
        EXPECT_EQ(section_number(t, r.gate), r.number) << "gate " << r.gate;
        EXPECT_EQ(wrap_section(ll, section_number(t, r.gate)), r.wrapped) << "gate " << r.gate;
        if (r.number >= 0) {
            EXPECT_EQ(section_start_gate(t, r.number), r.gate);
        }
    }
    ASSERT_EQ(ll.sections.size(), 7u);
    EXPECT_EQ(wrap_section(ll, 10), 4);
    EXPECT_EQ(wrap_section(ll, -1), -1);

    race_timing none;
    lines_reset(&ll, none);
    EXPECT_TRUE(ll.sections.empty());
    EXPECT_EQ(section_number(none, 0), -1);
    EXPECT_EQ(wrap_section(ll, section_number(none, 0)), -1);
}

TEST_F(lines_test, personalities_by_name)
{
    EXPECT_EQ(personality_by_name("steady"), 1);
    EXPECT_EQ(personality_by_name("charger"), 2);
    EXPECT_EQ(personality_by_name("sprinter"), 3);
    EXPECT_EQ(personality_by_name("tester"), 4);
    EXPECT_TRUE(said().lines.empty());
    EXPECT_EQ(personality_by_name("daredevil"), 1);
    ASSERT_EQ(said().lines.size(), 1u);
    EXPECT_EQ(said().lines[0], "auto pilot personality 'daredevil' not found");

    EXPECT_EQ(personality(2).m0, 2);
    EXPECT_EQ(personality(2).m1, 1);
    EXPECT_EQ(personality(2).lead, 10.0);
    EXPECT_EQ(personality(3).react_max, 0.1);
    EXPECT_EQ(personality(4).m0, 3);
    EXPECT_EQ(personality(0).m0, personality(1).m0);  // a human's falls back to the first
    EXPECT_STREQ(lines_file_name(0), "lines_novice");
    EXPECT_STREQ(lines_file_name(2), "lines_expert");
    EXPECT_STREQ(lines_file_name(7), "lines_expert");
}

// ---------------------------------------------------------------- lines files

TEST_F(lines_test, file_round_trip_keeps_lines_statistics_and_airborne_signs)
{
    learned_lines &ll = rs->lines;
    LineSlot a = slot_of(arc_line(1.0, 1.5, 100.0));
    a.samples[2].speed = -0.0f;  // airborne at rest
    a.samples[3].speed = -12.5f;
    a.time_a = 300;
    a.time_b = 640;
    a.tests = 7;
    a.best_a = 290;
    a.best_b = 600;
    a.sum_a = 2100;
    a.sum_b = 4400;
    a.failures = 2;
    ll.sections[3][0] = a;
    ll.sections[3][2] = slot_of(arc_line(1.0, 1.3, 110.0));  // after an empty slot
    ll.sections[11][44] = slot_of(straight_line(5.0f, 6.0f, 2));
    ASSERT_TRUE(save_lines(ll, dir.c_str(), 1));
    EXPECT_TRUE(fs::exists(dir / "lines_amateur"));
    EXPECT_FALSE(fs::exists(dir / "lines_amateur.tmp"));
    std::string text = read_all(dir / "lines_amateur");
    EXPECT_EQ(text.rfind("ct03 12\n0\n0\n0\n2\n6 300 640 7 290 600 2100 4400 2\n[", 0), 0u) << text;

    learned_lines back;
    ASSERT_TRUE(load_lines(&back, rt, dir.c_str(), 1));
    EXPECT_TRUE(back.present);
    const LineSlot &b = back.sections[3][0];
    ASSERT_EQ(b.samples.size(), a.samples.size());
    EXPECT_EQ(b.sample_count, 6);
    EXPECT_EQ(b.time_a, 300);
    EXPECT_EQ(b.time_b, 640);
    EXPECT_EQ(b.tests, 7);
    EXPECT_EQ(b.best_a, 290);
    EXPECT_EQ(b.best_b, 600);
    EXPECT_EQ(b.sum_a, 2100);
    EXPECT_EQ(b.sum_b, 4400);
    EXPECT_EQ(b.failures, 2);
    for (size_t i = 0; i < b.samples.size(); ++i) {
        EXPECT_NEAR(b.samples[i].x, a.samples[i].x, 1e-4);
        EXPECT_NEAR(b.samples[i].z, a.samples[i].z, 1e-4);
        EXPECT_NEAR(b.samples[i].lean, a.samples[i].lean, 1e-6);
        EXPECT_EQ(std::signbit(b.samples[i].speed), std::signbit(a.samples[i].speed)) << i;
    }
    // The empty slot is not written: the second line moves up.
    EXPECT_EQ(back.sections[3][1].samples.size(), 4u);
    EXPECT_TRUE(back.sections[3][2].samples.empty());
    EXPECT_EQ(back.sections[11][0].samples.size(), 2u);
    // Serials are handed out at load, unique and increasing.
    EXPECT_GT(back.sections[3][0].serial, 0);
    EXPECT_GT(back.sections[3][1].serial, back.sections[3][0].serial);
    EXPECT_GT(back.sections[11][0].serial, back.sections[3][1].serial);
    EXPECT_TRUE(said_log("3: 2\n"));
}

TEST_F(lines_test, statistics_are_normalised_when_read)
{
    struct row {
        int32_t tests, failures, sum_a, sum_b;
        int32_t want_tests, want_failures, want_sum_a, want_sum_b;
    };
    const row rows[] = {
        {10, 3, 1000, 2000, 10, 3, 1000, 2000},                        // in range
        {131072, 0, 13107200, 91750400, 32768, 0, 3276800, 22937600},  // tests halved twice
        {4, 70000, 400, 800, 2, 35000, 200, 400},                      // failures halved once
        {1, 0, 50, 200000000, 1, 0, 50, 100000000},                    // cannot halve: capped
        {0, 100000, 0, 0, 0, 65535, 0, 0},                             // no tests to halve: capped
        {3, 0, 301, 100000003, 1, 0, 100, 33333334},                   // sums follow the tests
        {-5, -1, -7, -9, 0, 0, 0, 0},                                  // a lying file
    };
    for (const row &r : rows) {
        LineSlot l;
        l.tests = r.tests;
        l.failures = r.failures;
        l.sum_a = r.sum_a;
        l.sum_b = r.sum_b;
        normalise_line_stats(&l);
        EXPECT_EQ(l.tests, r.want_tests) << r.tests << " " << r.failures;
        EXPECT_EQ(l.failures, r.want_failures) << r.tests << " " << r.failures;
        EXPECT_EQ(l.sum_a, r.want_sum_a) << r.tests << " " << r.failures;
        EXPECT_EQ(l.sum_b, r.want_sum_b) << r.tests << " " << r.failures;
    }
    // Through the reader too.
    data_file_ptr f = text_stream(dir, "ct03 12\n1\n1 5 6 131072 1 2 13107200 91750400 0\n[1 2 3] 4 5\n");
    ASSERT_TRUE(f);
    ASSERT_TRUE(read_lines(&rs->lines, f.get()));
    EXPECT_EQ(rs->lines.sections[0][0].tests, 32768);
    EXPECT_EQ(rs->lines.sections[0][0].sum_b, 22937600);
}

TEST_F(lines_test, damaged_files_are_read_as_far_as_they_are_whole)
{
    const std::string line = "2 10 20 0 1000000 1000000 0 0 0\n[1 0 1] 30 0\n[1 0 -9] 30 0\n";
    std::string fifty;
    for (int i = 0; i < 50; ++i)
        fifty += line;
    struct row {
        const char *what;
        std::string text;
        bool read;
        std::vector<int> counts;  // lines kept in sections 0, 1, 2
    };
    const std::vector<row> rows = {
        {"empty", "", false, {0, 0, 0}},
        {"other header", "ct04 12\n1\n" + line, false, {0, 0, 0}},
        {"other section count", "ct03 11\n1\n" + line, false, {0, 0, 0}},
        {"whole", "ct03 12\n1\n" + line + "2\n" + line + line + "1\n" + line, true, {1, 2, 1}},
        {"cut in a sample", "ct03 12\n2\n" + line + "2 10 20 0 1 1 0 0 0\n[1 0 1] 30 0\n[1 0", true, {1, 0, 0}},
        {"cut in a line header", "ct03 12\n2\n" + line + "2 10 20", true, {1, 0, 0}},
        {"more samples claimed than given",
         "ct03 12\n2\n3 10 20 0 1 1 0 0 0\n[1 0 1] 30 0\n[1 0 2] 30 0\n" + line,
         true,
         {0, 0, 0}},
        {"sample count past any sane size",
         "ct03 12\n2\n" + line + "2000000000 1 2 3 4 5 6 7 8\n[1 0 1] 30 0\n",
         true,
         {1, 0, 0}},
        {"negative sample count", "ct03 12\n2\n" + line + "-2 1 2 3 4 5 6 7 8\n" + line, true, {1, 0, 0}},
        {"line count that lies", "ct03 12\n2000000000\n" + line + line, true, {2, 0, 0}},
        {"negative line count", "ct03 12\n-1\n" + line, true, {0, 0, 0}},
        {"fifty lines: the first 45 kept", "ct03 12\n50\n" + fifty + "1\n" + line, true, {45, 1, 0}},
        {"a number too large for a float",
         "ct03 12\n3\n" + line + "2 10 20 0 1 1 0 0 0\n[1 0 1] 1e999 0\n[1 0 2] 30 0\n" + line,
         true,
         {2, 0, 0}},
        {"a line without samples", "ct03 12\n2\n0 1 2 3 4 5 6 7 8\n" + line, true, {1, 0, 0}},
        {"garbage for a sample", "ct03 12\n2\n2 10 20 0 1 1 0 0 0\n[1 0 1] 30 0\nnonsense\n" + line, true, {0, 0, 0}},
    };
    for (const row &r : rows) {
        learned_lines ll;
        lines_reset(&ll, rt);
        data_file_ptr f = text_stream(dir, r.text);
        ASSERT_TRUE(f);
        EXPECT_EQ(read_lines(&ll, f.get()), r.read) << r.what;
        EXPECT_EQ(ll.present, r.read) << r.what;
        for (size_t s = 0; s < r.counts.size(); ++s) {
            int kept = 0;
            for (const LineSlot &l : ll.sections[s]) {
                if (l.samples.empty())
                    continue;
                ++kept;
                EXPECT_EQ(l.sample_count, int32_t(l.samples.size())) << r.what;
                for (const LineSample &x : l.samples)
                    EXPECT_TRUE(std::isfinite(x.speed)) << r.what;
            }
            EXPECT_EQ(kept, r.counts[s]) << r.what << ", section " << s;
        }
    }
}

TEST_F(lines_test, a_file_for_another_track_layout_is_ignored_when_loading)
{
    write_text(dir / "lines_expert", "ct03 9\n1\n2 10 20 0 1 1 0 0 0\n[1 0 1] 30 0\n[1 0 2] 30 0\n");
    EXPECT_FALSE(load_lines(&rs->lines, rt, dir.c_str(), 2));
    EXPECT_FALSE(rs->lines.present);
    EXPECT_EQ(rs->lines.sections.size(), 12u);  // still there for recording
    EXPECT_FALSE(load_lines(&rs->lines, rt, (dir / "missing").c_str(), 2));
}

TEST_F(lines_test, a_failed_save_keeps_the_old_file)
{
    learned_lines &ll = rs->lines;
    ll.sections[0][0] = slot_of(arc_line(1.0, 1.5, 100.0));
    ASSERT_TRUE(save_lines(ll, dir.c_str(), 0));
    const fs::path target = dir / "lines_novice";
    const std::string old = read_all(target);
    ASSERT_FALSE(old.empty());
    ll.sections[1][0] = slot_of(arc_line(1.5, 2.0, 100.0));

    // The temporary file cannot be made.
    fs::create_directory(dir / "lines_novice.tmp");
    EXPECT_FALSE(save_lines(ll, dir.c_str(), 0));
    EXPECT_EQ(read_all(target), old);
    fs::remove(dir / "lines_novice.tmp");

    // The temporary file cannot be written to the end (a full disk).
    if (fs::exists("/dev/full")) {
        fs::create_symlink("/dev/full", dir / "lines_novice.tmp");
        EXPECT_FALSE(save_lines(ll, dir.c_str(), 0));
        ASSERT_FALSE(fs::is_symlink(target));  // (reading /dev/full would not end)
        EXPECT_EQ(read_all(target), old);
        fs::remove(dir / "lines_novice.tmp");
    }

    // Nothing learned: the old file is not wiped.
    learned_lines none;
    lines_reset(&none, rt);
    EXPECT_TRUE(save_lines(none, dir.c_str(), 0));
    EXPECT_EQ(read_all(target), old);

    // And a save that works replaces it.
    EXPECT_TRUE(save_lines(ll, dir.c_str(), 0));
    EXPECT_NE(read_all(target), old);
}

// ---------------------------------------------------------------- storing recorded lines

TEST_F(lines_test, a_line_identical_to_a_stored_one_is_a_duplicate)
{
    learned_lines &ll = rs->lines;
    std::vector<LineSample> line = arc_line(1.0, 1.5, 100.0);
    EXPECT_EQ(offer_line(&ll, 2, line, 300, 600), 0);
    int32_t serial = ll.sections[2][0].serial;
    EXPECT_EQ(offer_line(&ll, 2, line, 290, 580), -1);
    EXPECT_TRUE(said_log("auto pilot: 2 rejected (duplicate)\n"));
    EXPECT_EQ(ll.sections[2][0].time_a, 300);

    // Within 1/16 ft and 1/16 ft/s is still the same line; beyond, it is not.
    std::vector<LineSample> near = line;
    near[1].x += 0.05f;
    near[2].speed += 0.05f;
    EXPECT_EQ(offer_line(&ll, 2, near, 300, 600), -1);
    std::vector<LineSample> apart = line;
    apart[1].x += 0.1f;
    EXPECT_EQ(offer_line(&ll, 2, apart, 300, 600), 1);
    std::vector<LineSample> flying = line;
    flying[2].speed = -flying[2].speed;
    EXPECT_EQ(offer_line(&ll, 2, flying, 300, 600), 2);
    std::vector<LineSample> shorter(line.begin(), line.end() - 1);
    EXPECT_EQ(offer_line(&ll, 2, shorter, 300, 600), 3);
    EXPECT_GT(ll.sections[2][1].serial, serial);
    EXPECT_EQ(offer_line(&ll, 2, {}, 300, 600), -1);  // nothing recorded
}

// Fills section 0 with 45 lines starting far apart, untested, with time B.
void fill_section(learned_lines *ll, int32_t b)
{
    for (int i = 0; i < LINES_PER_SECTION; ++i) {
        LineSlot &l = ll->sections[0][size_t(i)];
        l = slot_of(straight_line(float(10 * i), 0.0f, 4));
        l.time_a = b / 2;
        l.time_b = b;
        l.serial = ll->next_serial++;
    }
}

TEST_F(lines_test, eviction_takes_the_costliest_line_among_the_unreliable_unless_most_are_reliable)
{
    struct row {
        const char *what;
        int reliable;  // lines 0 .. reliable - 1 have more tests than failures
        int expected;
    };
    // Reliable lines cost 640 * 1/5 + 5000/4 = 1378 ... line 3 costs more
    // than any; the unreliable ones cost 1000 * 5/4 * 3/4 = 937, line 30
    // more (1200 * 5/4 * 3/4 = 1125).
    const row rows[] = {
        {"22 reliable", 22, 30},
        {"23 reliable", 23, 3},
    };
    for (const row &r : rows) {
        learned_lines ll;
        lines_reset(&ll, rt);
        fill_section(&ll, 1000);
        for (int i = 0; i < r.reliable; ++i) {
            LineSlot &l = ll.sections[0][size_t(i)];
            l.tests = 4;
            l.failures = 1;
            l.sum_b = i == 3 ? 40000 : 5000;
        }
        ll.sections[0][30].time_b = 1200;
        EXPECT_EQ(eviction_choice(ll.sections[0]), r.expected) << r.what;
    }
}

TEST_F(lines_test, a_line_that_starts_apart_from_the_others_is_kept_longer)
{
    learned_lines &ll = rs->lines;
    fill_section(&ll, 1000);
    // All start together but line 7, which is slower: without the discount
    // for being the only line there it would go first.
    for (int i = 0; i < LINES_PER_SECTION; ++i)
        if (i != 7)
            ll.sections[0][size_t(i)].samples[0] = {500.0f, 0.0f, 500.0f, 40.0f, 0.0f};
    ll.sections[0][7].time_b = 1300;
    EXPECT_EQ(eviction_choice(ll.sections[0]), 0);
    ll.sections[0][7].time_b = 1400;  // 1750 * 3/4 = 1312 > 1250
    EXPECT_EQ(eviction_choice(ll.sections[0]), 7);
}

TEST_F(lines_test, a_line_two_seconds_faster_replaces_an_untested_one)
{
    learned_lines &ll = rs->lines;
    fill_section(&ll, 1280);  // 10 s through two sections; cost 1600
    int32_t old_serial = ll.sections[0][0].serial;
    std::vector<LineSample> fast = straight_line(0.0f, 500.0f, 5);
    EXPECT_EQ(offer_line(&ll, 0, fast, 500, 1024), 0);  // 8 s: 1280 <= 1600
    const LineSlot &l = ll.sections[0][0];
    EXPECT_EQ(l.time_a, 500);
    EXPECT_EQ(l.time_b, 1024);
    EXPECT_EQ(l.tests, 0);
    EXPECT_EQ(l.best_b, LINE_NO_TIME);
    EXPECT_EQ(l.samples.size(), 5u);
    EXPECT_GT(l.serial, old_serial);
    EXPECT_TRUE(logged_prefix("auto pilot: evicting 0 (times: 5.00 10.00 tested (0 0): 0.00 0.00 repl: 3.906250 8.0"));

    // 1300 * 5/4 = 1625 is more than the 1600 any full slot costs.
    std::vector<LineSample> slow = straight_line(0.0f, 900.0f, 5);
    EXPECT_EQ(offer_line(&ll, 0, slow, 500, 1300), -1);
    EXPECT_TRUE(said_log("auto pilot: 0 rejected (too slow)\n"));
}

// ---------------------------------------------------------------- line times and chains

TEST_F(lines_test, line_times_by_mode)
{
    struct row {
        int tests, failures, sum_a, mode;
        double want;
    };
    const row rows[] = {
        {4, 0, 400, 0, 1000000.0},
        {10, 0, 1000, 0, 100.0},
        {5, 5, 500, 0, 420.0},
        {4, 0, 400, 1, 1000000.0},
        {10, 4, 1000, 1, 4.0 * 8.0 / 7.0 / 14.0 * 640.0 + 100.0},
        {0, 3, 0, 2, 1000000.0},
        {1, 1, 100, 2, 740.0},
        {3, 0, 300, 2, 100.0},
        {0, 0, 0, 3, 0.0},
        {1, 5, 100, 3, 100000.0},
        {1, 0, 100, 3, 5000.0},
        {3, 1, 100, 3, 7000.0},
        {0, 2, 0, 3, 8000.0},
    };
    for (const row &r : rows) {
        LineSlot l;
        l.tests = r.tests;
        l.failures = r.failures;
        l.sum_a = r.sum_a;
        EXPECT_DOUBLE_EQ(line_time(l, r.mode), r.want) << r.tests << " " << r.failures << " mode " << r.mode;
    }
}

TEST_F(lines_test, lines_connect_only_along_the_arc)
{
    const LineSlot a = slot_of(arc_line(1.0, 1.3, 100.0));
    const LineSlot straight = slot_of(straight_line(0.0f, 0.0f, 4));
    auto shifted = [](std::vector<LineSample> s, float dx) {
        for (LineSample &x : s)
            x.x += dx;
        return s;
    };
    struct row {
        const char *what;
        LineSlot from;
        LineSlot to;
        bool want;
    };
    std::vector<LineSample> outward = arc_line(1.4, 1.8, 100.0);
    outward[1] = {oval_point(1.5, 3.5)[0], 0.0f, oval_point(1.5, 3.5)[2], 40.0f, 0.0f};
    std::vector<LineSample> slower = arc_line(1.4, 1.8, 100.0, 24.0f);
    std::vector<LineSample> faster = arc_line(1.4, 1.8, 100.0, 80.0f);
    std::vector<LineSample> stopped(3, a.samples.back());
    const row rows[] = {
        {"on along the circle", a, slot_of(arc_line(1.4, 1.8, 100.0)), true},
        {"2 ft outside", a, slot_of(arc_line(1.4, 1.8, 102.0)), true},
        {"5 ft outside", a, slot_of(arc_line(1.4, 1.8, 105.0)), false},
        {"turning away", a, slot_of(outward), false},
        {"16 ft/s slower", a, slot_of(slower), false},
        {"40 ft/s faster", a, slot_of(faster), true},
        {"on along a straight", straight, slot_of(straight_line(0.0f, -40.0f, 3)), true},
        {"3 ft beside a straight", straight, slot_of(straight_line(3.0f, -40.0f, 3)), false},
        {"parallel 2 ft beside a straight", straight, slot_of(shifted(straight_line(0.0f, -40.0f, 3), 2.0f)), true},
        {"from two samples", slot_of(arc_line(1.0, 1.1, 100.0)), slot_of(arc_line(1.2, 1.5, 100.0)), false},
        {"to one sample", a, slot_of(arc_line(1.4, 1.4, 100.0)), false},
        {"from a rider standing still", slot_of(stopped), slot_of(arc_line(1.4, 1.8, 100.0)), false},
    };
    for (const row &r : rows)
        EXPECT_EQ(lines_connect(r.from, r.to), r.want) << r.what;
}

// Every section of the oval gets an inner line (index 0, the racing line)
// and an outer one 10 ft out (index 1), each tested once: the inner ones
// take 100 tics, the outer 90, but the outer line of section `slow` takes
// 300.
void oval_lines(learned_lines *ll, int slow)
{
    for (int s = 0; s < int(ll->sections.size()); ++s) {
        double a0 = 2.0 * k_pi * ((s % 6) + 1) / 6.0;
        for (int i = 0; i < 2; ++i) {
            LineSlot &l = ll->sections[size_t(s)][size_t(i)];
            l = slot_of(arc_line(a0, a0 + 2.0 * k_pi / 6.0 - 0.05, i == 0 ? 100.0 : 110.0));
            l.tests = 1;
            l.sum_a = i == 0 ? 100 : (s == slow ? 300 : 90);
            l.serial = ll->next_serial++;
        }
    }
}

TEST_F(lines_test, the_fastest_lap_chains_follow_connecting_lines)
{
    learned_lines &ll = rs->lines;
    oval_lines(&ll, 9);
    analyze_lines(&ll, rt);
    // Mode 2: the outer lap costs 5 * 90 + 300 = 750 against 600 inside;
    // mixing would be cheaper still, but the lines do not join.
    for (int s = 6; s < 12; ++s)
        EXPECT_EQ(ll.fastest[2][size_t(s)], ll.sections[size_t(s)][0].serial) << s;
    for (int s = 0; s < 6; ++s)
        EXPECT_EQ(ll.fastest[2][size_t(s)], ll.sections[size_t(s)][1].serial) << s;
    EXPECT_TRUE(said_log("Normal lap: 4.687500\n"));
    EXPECT_TRUE(said_log("First lap: 4.218750\n"));

    // Without a slow section the outer lap wins.
    lines_reset(&ll, rt);
    oval_lines(&ll, -1);
    analyze_lines(&ll, rt);
    for (int s = 0; s < 12; ++s)
        EXPECT_EQ(ll.fastest[2][size_t(s)], ll.sections[size_t(s)][1].serial) << s;

    // A section without lines leaves no chain.
    ll.sections[8] = {};
    analyze_lines(&ll, rt);
    EXPECT_EQ(ll.fastest[2][8], 0);
    EXPECT_EQ(ll.fastest[2][6], 0);
}

TEST_F(lines_test, lookahead_scores_compare_the_chains_ahead)
{
    learned_lines &ll = rs->lines;
    oval_lines(&ll, -1);
    std::array<double, LINES_PER_SECTION> score{};
    lookahead_scores(ll, 7, 2, &score);
    EXPECT_DOUBLE_EQ(score[0], 720.0 / 800.0);
    EXPECT_DOUBLE_EQ(score[1], 1.0);
    // Mode 0 needs 5 tests: every chain is as unknown as any other.
    lookahead_scores(ll, 7, 0, &score);
    EXPECT_DOUBLE_EQ(score[0], 1.0);
    EXPECT_DOUBLE_EQ(score[1], 1.0);
    // An outer line that joins nothing has no chain at all.
    ll.sections[8][1] = slot_of(arc_line(3.0, 3.5, 130.0));
    lookahead_scores(ll, 7, 2, &score);
    EXPECT_DOUBLE_EQ(score[0], 1.0);
    EXPECT_DOUBLE_EQ(score[1], 0.0);
    // Mode 3: untested lines cost nothing, and nothing divides by it.
    lines_reset(&ll, rt);
    oval_lines(&ll, -1);
    for (auto &section : ll.sections)
        for (LineSlot &l : section)
            l.tests = 0;
    lookahead_scores(ll, 7, 3, &score);
    EXPECT_DOUBLE_EQ(score[0], 1.0);
    EXPECT_DOUBLE_EQ(score[1], 1.0);
    ll.sections[7][1].tests = 1;
    lookahead_scores(ll, 7, 3, &score);
    EXPECT_DOUBLE_EQ(score[0], 1.0);
    EXPECT_DOUBLE_EQ(score[1], 0.0);
}

// ---------------------------------------------------------------- picking

TEST_F(lines_test, a_line_picked_less_than_3_s_ago_scores_lower)
{
    learned_lines &ll = rs->lines;
    ll.sections[1][0] = slot_of(arc_line(2.0, 2.5, 100.0));
    ll.sections[1][1] = slot_of(arc_line(2.0, 2.5, 110.0));
    ll.sections[1][0].serial = 5;
    ll.sections[1][1].serial = 6;
    line_rider_reset(&rs->learners[0], 1);
    const v3 far{5000, 0, 5000};
    rs->clock.tic = 10 * 128;
    EXPECT_EQ(pick_line_at(rs.get(), 0, 1, far), 0);  // a tie: the lowest index
    EXPECT_EQ(ll.sections[1][0].last_picked, 10 * 128);
    EXPECT_EQ(rs->learners[0].pending[1].serial, 5);  // a section ahead
    EXPECT_TRUE(said_log("auto pilot: picking 0 score = 1.000000 match = 0.000000 last_picked = 1.000000\n"));
    rs->clock.tic += 64;
    EXPECT_EQ(pick_line_at(rs.get(), 0, 1, far), 1);
    EXPECT_EQ(rs->learners[0].pending[1].serial, 6);
    rs->clock.tic += 3 * 128 - 64;  // line 0 picked 3 s ago, line 1 less
    EXPECT_EQ(pick_line_at(rs.get(), 0, 1, far), 0);
    rs->clock.tic += 3 * 128;  // both back at full score: the lowest index again
    EXPECT_EQ(pick_line_at(rs.get(), 0, 1, far), 0);

    // A line ending within 3 ft of the picked one counts as picked too.
    ll.sections[1][1] = slot_of(arc_line(2.0, 2.5, 102.0));
    rs->clock.tic += 3 * 128;
    EXPECT_EQ(pick_line_at(rs.get(), 0, 1, far), 0);
    EXPECT_EQ(ll.sections[1][1].last_picked, rs->clock.tic);
}

TEST_F(lines_test, the_line_that_joins_the_path_is_preferred)
{
    learned_lines &ll = rs->lines;
    ll.sections[7][0] = slot_of(arc_line(2.5, 3.0, 115.0));
    ll.sections[7][1] = slot_of(arc_line(2.5, 3.0, 100.0));
    line_rider_reset(&rs->learners[0], 2);
    rs->clock.tic = 20 * 128;
    // The path ends on the racing line just before the section.
    rs->pilots[0].path = arc_line(1.9, 2.4, 100.0);
    EXPECT_EQ(pick_line_at(rs.get(), 0, 7, v3{}), 1);
    // Far faster than the line starts: the join counts for nothing.
    for (LineSample &s : rs->pilots[0].path)
        s.speed = 70.0f;
    rs->clock.tic += 3 * 128;
    ll.sections[7][0].last_picked = ll.sections[7][1].last_picked = 0;
    EXPECT_EQ(pick_line_at(rs.get(), 0, 7, v3{}), 0);
    // Without a path, the line starting nearer the frame is preferred.
    rs->pilots[0].path.clear();
    std::array<float, 3> start = oval_point(2.5);
    rs->clock.tic += 3 * 128;
    EXPECT_EQ(pick_line_at(rs.get(), 0, 7, v3{start[0], 0.0, start[2]}), 1);
}

TEST_F(lines_test, after_40_s_the_fastest_lap_line_gains)
{
    learned_lines &ll = rs->lines;
    oval_lines(&ll, -1);  // mode 2 scores: inner 0.9, outer 1
    ll.fastest[2][7] = ll.sections[7][0].serial;
    line_rider_reset(&rs->learners[0], 2);  // picks by mode 2
    const v3 far{5000, 0, 5000};
    struct row {
        double seconds;
        int want;
    };
    const row rows[] = {{30, 1}, {50, 1}, {60, 0}, {90, 0}};
    for (const row &r : rows) {
        rs->clock.tic = int32_t(r.seconds * 128);
        for (LineSlot &l : ll.sections[7])
            l.last_picked = 0;
        EXPECT_EQ(pick_line_at(rs.get(), 0, 7, far), r.want) << r.seconds;
    }
}

TEST_F(lines_test, the_leaders_lead_is_measured_at_the_second_riders_gate)
{
    auto rider = [](std::vector<int32_t> times) {
        race_rider r;
        r.gate_times = std::move(times);
        r.progress = int32_t(r.gate_times.size());
        return r;
    };
    struct row {
        const char *what;
        race_rider leader, second;
        double want;
    };
    const row rows[] = {
        {"2 s ahead at gate 2", rider({100, 200, 300, 400}), rider({150, 300, 556}), 2.0},
        {"ahead, measured where the second is", rider({100, 200, 300, 4000}), rider({150, 300, 428}), 1.0},
        {"no time at that gate", rider({100, 200, -1, 400}), rider({150, 300, 556}), 0.0},
        {"the second was there first", rider({100, 200, 600}), rider({150, 300, 556}), 0.0},
        {"the second has passed no gate", rider({100}), rider({}), 0.0},
    };
    for (const row &r : rows)
        EXPECT_DOUBLE_EQ(leader_lead(r.leader, r.second), r.want) << r.what;
}

TEST_F(lines_test, nothing_is_picked_from_an_empty_section_or_when_done)
{
    EXPECT_EQ(pick_line_at(rs.get(), 0, 3, v3{}), -1);
    rs->lines.sections[3][4] = slot_of(arc_line(1.0, 1.5, 100.0));
    rs->clock.tic = 1000;
    EXPECT_EQ(pick_line_at(rs.get(), 0, 3, v3{}), 4);
    rs->lines.sections[9][2] = slot_of(arc_line(1.0, 1.5, 100.0));
    EXPECT_EQ(pick_line_at(rs.get(), 0, 15, v3{}), 2);  // the normal lap wraps: 15 is 9
    rs->learners[0].done = true;
    EXPECT_EQ(pick_line_at(rs.get(), 0, 3, v3{}), -1);
    EXPECT_EQ(pick_line_at(rs.get(), 0, -1, v3{}), -1);
    EXPECT_EQ(pick_line_at(rs.get(), RACE_SLOTS, 3, v3{}), -1);
}

// ---------------------------------------------------------------- recording

TEST_F(lines_test, a_human_riders_laps_become_lines)
{
    rs->mode[0] = SLOT_LOCAL;
    rs->mode[1] = SLOT_LOCAL;
    // Two riders on the same spot: the second one's lines are duplicates.
    ride({0, 1}, 40.0, tics_to(2.0 * k_pi * 5.0 / 6.0 + 0.05, 40.0));  // past gate 4
    const learned_lines &ll = rs->lines;
    // Gate 4 began section 4: section 2 is complete with its times.
    for (int s = 0; s < 3; ++s) {
        const LineSlot &l = ll.sections[size_t(s)][0];
        ASSERT_FALSE(l.samples.empty()) << s;
        EXPECT_TRUE(ll.sections[size_t(s)][1].samples.empty()) << s;
        // 1/6 of the oval at 40 ft/s: 2.618 s, 335 tics, 10 or 11 samples.
        EXPECT_NEAR(l.time_a, 335, 2) << s;
        EXPECT_NEAR(l.time_b, 670, 2) << s;
        EXPECT_NEAR(double(l.samples.size()), 10.5, 0.6) << s;
        EXPECT_EQ(l.tests, 0);
        EXPECT_NEAR(l.samples[0].speed, 40.0f, 1e-4);
        EXPECT_NEAR(l.samples[0].lean, 0.1f, 1e-6);
    }
    EXPECT_TRUE(ll.sections[3][0].samples.empty());
    EXPECT_TRUE(said_log("auto pilot: 0 rejected (duplicate)\n"));
    EXPECT_TRUE(said_log("auto pilot: 2 rejected (duplicate)\n"));
}

TEST_F(lines_test, trouble_cancels_the_section_it_happened_in)
{
    rs->mode[0] = SLOT_LOCAL;
    ride({0}, 40.0, tics_to(2.0 * k_pi * 2.0 / 6.0 + 0.3, 40.0));  // inside section 1
    ride({0}, 40.0, 10, 3);
    ride({0}, 40.0, tics_to(2.0 * k_pi * 5.0 / 6.0 + 0.05, 40.0));  // past gate 4
    EXPECT_FALSE(rs->lines.sections[0][0].samples.empty());
    EXPECT_TRUE(rs->lines.sections[1][0].samples.empty());
    EXPECT_FALSE(rs->lines.sections[2][0].samples.empty());
    EXPECT_TRUE(said_log("auto pilot: 1 canceled\n"));
}

TEST_F(lines_test, a_sample_that_is_not_a_number_spoils_only_its_section)
{
    rs->mode[0] = SLOT_LOCAL;
    ride({0}, 40.0, tics_to(2.0 * k_pi * 2.0 / 6.0 + 0.3, 40.0));  // inside section 1
    while ((rs->clock.tic + 1) % LINE_SAMPLE_TICS != 0)
        ride({0}, 40.0, 1);
    ride({0}, 40.0, 1);
    line_input broken;
    broken.position = {std::nan(""), 0.0, 0.0};
    broken.speed = 40.0;
    record_lines_with(rs.get(), 0, broken);
    ++rs->clock.tic;
    ride({0}, 40.0, tics_to(2.0 * k_pi * 5.0 / 6.0 + 0.05, 40.0));
    EXPECT_FALSE(rs->lines.sections[0][0].samples.empty());
    EXPECT_TRUE(rs->lines.sections[1][0].samples.empty());
    EXPECT_FALSE(rs->lines.sections[2][0].samples.empty());
    EXPECT_TRUE(said_log("auto pilot: 1 canceled\n"));
}

TEST_F(lines_test, a_rider_put_back_records_no_line_across_the_jump)
{
    rs->mode[0] = SLOT_LOCAL;
    ride({0}, 40.0, tics_to(2.0 * k_pi * 3.0 / 6.0 + 0.3, 40.0));  // inside section 2
    (void)rewind_progress(&rs->riders[0], 1);
    angle = 2.0 * k_pi * 1.0 / 6.0 + 0.05;  // just past gate 0 again
    ride({0}, 40.0, tics_to(2.0 * k_pi * 5.0 / 6.0 + 0.05, 40.0));
    // Section 0 was stored on the first pass; sections 1 and 2 are ridden
    // whole after the put-back and hold nothing from before it.
    EXPECT_TRUE(rs->lines.sections[0][1].samples.empty());
    for (int s = 1; s < 3; ++s) {
        const LineSlot &l = rs->lines.sections[size_t(s)][0];
        EXPECT_NEAR(l.time_a, 335, 2) << s;
        EXPECT_NEAR(double(l.samples.size()), 10.5, 0.6) << s;
        EXPECT_TRUE(rs->lines.sections[size_t(s)][1].samples.empty()) << s;
    }
}

// The oval's lines with no tests yet, slot 0 a computer rider about to
// pick them.
void untested_oval_for_a_computer_rider(race_state *rs)
{
    oval_lines(&rs->lines, -1);
    for (auto &section : rs->lines.sections)
        for (LineSlot &l : section)
            l.tests = l.sum_a = 0;
    rs->mode[0] = SLOT_COMPUTER;
    line_rider_reset(&rs->learners[0], 1);
    rs->clock.tic = 1;
}

TEST_F(lines_test, computer_riders_test_their_lines_and_count_failures)
{
    learned_lines &ll = rs->lines;
    untested_oval_for_a_computer_rider(rs.get());
    for (int s = 0; s < 4; ++s)
        ASSERT_EQ(pick_line_at(rs.get(), 0, s, v3{}), 0) << s;
    // Past gate 2 and 0.5 s on, it touches the ground.
    ride({0}, 40.0, tics_to(2.0 * k_pi * 3.0 / 6.0, 40.0));
    ASSERT_EQ(rs->riders[0].progress, 3);
    ride({0}, 40.0, 64, 60);
    const LineSlot &s0 = ll.sections[0][0], &s1 = ll.sections[1][0], &s2 = ll.sections[2][0];
    EXPECT_EQ(s0.tests, 1);
    EXPECT_NEAR(s0.sum_a, 335, 2);
    EXPECT_NEAR(s0.sum_b, 670, 2);
    EXPECT_EQ(s0.best_a, s0.sum_a);
    EXPECT_EQ(s0.failures, 0);
    EXPECT_EQ(s1.failures, 1);  // the gate was less than 1 s before
    EXPECT_EQ(s2.failures, 1);
    EXPECT_EQ(rs->learners[0].picked, (std::array<int32_t, 4>{}));
    ride({0}, 40.0, tics_to(2.0 * k_pi * 5.0 / 6.0 + 0.05, 40.0));
    EXPECT_EQ(s1.tests, 0);  // forgotten with the trouble
    EXPECT_EQ(s2.tests, 0);

    // A failure off the path counts once per ride through.
    ASSERT_EQ(pick_line_at(rs.get(), 0, 4, v3{}), 0);
    line_failed(rs.get(), 0, rs->riders[0].progress - 1);
    line_failed(rs.get(), 0, rs->riders[0].progress - 1);
    EXPECT_EQ(ll.sections[4][0].failures, 1);
}

// A path that reaches over several short sections picks their lines long
// before the rider begins them: each pick waits until its section begins,
// so none overwrites a line still to be credited, and every section ridden
// through is credited to the line picked for it.
TEST_F(lines_test, lines_picked_far_ahead_are_all_credited)
{
    learned_lines &ll = rs->lines;
    untested_oval_for_a_computer_rider(rs.get());
    for (int s = 0; s < 6; ++s)
        ASSERT_EQ(pick_line_at(rs.get(), 0, s, v3{}), 0) << s;
    // past gate 5: sections 0 to 3 have both their times
    ride({0}, 40.0, tics_to(2.0 * k_pi + 0.05, 40.0));
    ASSERT_EQ(rs->riders[0].progress, 6);
    for (int s = 0; s < 6; ++s)
        EXPECT_EQ(ll.sections[size_t(s)][0].tests, s < 4 ? 1 : 0) << s;
    // the lines of sections 4 and 5 wait in the ring to be credited
    EXPECT_EQ(rs->learners[0].picked[0], ll.sections[4][0].serial);
    EXPECT_EQ(rs->learners[0].picked[1], ll.sections[5][0].serial);
}

TEST_F(lines_test, at_the_finish_a_computer_rider_eases_off_and_picks_no_more)
{
    learned_lines &ll = rs->lines;
    ll.sections[1][0] = slot_of(arc_line(2.0, 2.5, 100.0));
    rs->mode[0] = SLOT_COMPUTER;
    line_rider_reset(&rs->learners[0], 1);
    autopilot_state &ap = rs->pilots[0];
    ap.path = straight_line(0.0f, 0.0f, 5, 10.0f);
    ap.path[4].speed = -10.0f;
    ap.index = 1;
    rs->riders[0].finished = true;
    record_lines_with(rs.get(), 0, line_input{});
    EXPECT_TRUE(rs->learners[0].done);
    const float want[] = {10.0f, 10.0f, 7.5f, 5.0f, -2.5f};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ(ap.path[i].speed, want[i]) << i;
    EXPECT_EQ(pick_line_at(rs.get(), 0, 1, v3{}), -1);
    // Done: nothing changes any more.
    record_lines_with(rs.get(), 0, line_input{});
    EXPECT_FLOAT_EQ(ap.path[2].speed, 7.5f);
}

TEST_F(lines_test, a_finished_human_records_nothing_more)
{
    rs->mode[0] = SLOT_LOCAL;
    rs->clock.lap_target = 1;
    rs->riders[0].progress = 0;
    angle = 2.0 * k_pi * 3.0 / 6.0;
    // Far round the first lap, then over the finish line.
    rs->riders[0].progress = 3;
    ride({0}, 40.0, tics_to(2.0 * k_pi + 0.05, 40.0));
    EXPECT_TRUE(rs->riders[0].finished);
    EXPECT_TRUE(rs->learners[0].done);
    size_t recorded = rs->learners[0].buffer[0].size() + rs->learners[0].buffer[1].size();
    ride({0}, 40.0, 200);
    EXPECT_EQ(rs->learners[0].buffer[0].size() + rs->learners[0].buffer[1].size(), recorded);
}

}  // namespace
