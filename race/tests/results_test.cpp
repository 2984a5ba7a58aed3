// The results order from gate-time fixtures (cutting penalties as lost laps
// and time), the results file's layout, best laps, the timed race's lap
// target and the race length text.

#include "race/tests/race_test_util.h"

#include <fstream>
#include <sstream>

namespace {

// A rider with a stamp per gate (-1 none), its progress the count.
race_rider rider_with(int slot, std::vector<int32_t> times)
{
    race_rider r;
    r.slot = slot;
    r.progress = int32_t(times.size());
    r.gate_times = std::move(times);
    return r;
}

// Gates 0..count-1 at first + step * k.
std::vector<int32_t> even_times(int32_t first, int32_t step, int count)
{
    std::vector<int32_t> t;
    for (int k = 0; k < count; ++k)
        t.push_back(first + step * k);
    return t;
}

// Four riders over three laps of the six-gate oval (18 gates), start tic 0:
//   slot 0 (A): a gate every 100 tics, no gap;
//   slot 1 (B): every 110 tics, no gap;
//   slot 2 (C): every 90 tics, gate 8 missed;
//   slot 3 (D): gates 2 and 3 missed in the first lap (gate 1 at 200, gate 4
//               at 210), then a gate every 60 tics: 360-tic laps.
std::vector<race_rider> fixture_field()
{
    std::vector<int32_t> c = even_times(90, 90, 18);
    c[8] = -1;
    std::vector<int32_t> d = {100, 200, -1, -1, 210, 300};
    for (int k = 6; k < 18; ++k)
        d.push_back(300 + 60 * (k - 5));
    std::vector<race_rider> field = {rider_with(0, even_times(100, 100, 18)), rider_with(1, even_times(110, 110, 18)),
                                     rider_with(2, c), rider_with(3, d)};
    for (race_rider &r : field)
        r.finished = true;
    return field;
}

TEST(Results, PenaltiesBecomeLostLapsAndTimeAsComputedByHand)
{
    race_timing rt = oval_timing();
    std::vector<race_rider> field = fixture_field();
    std::vector<order_entry> order = running_order(field);
    ASSERT_EQ(order[0].slot, 3) << "D's short cut put it in front on the road";
    std::vector<results_entry> res;
    build_results(rt, field, order, &res);
    // By hand:
    //  C: stretch 7..9 took 180; the field's normal-lap average for it is
    //     (A 200 + B 220 + C's third lap 180 + D 120) / 4 = 180, so the
    //     penalty is 180 + 128 - 180 = 128, less than its 540-tic best lap:
    //     1620 + 128 = 1748.
    //  D: stretch 1..4 took 10; the first-lap reference is (A 300 + B 330 +
    //     C 270) / 3 = 300, so the penalty is 300 + 128 - 10 = 418: one best
    //     lap (360) is taken off as a lap, 58 tics stay: 1020 + 58 = 1078
    //     with two laps.
    struct expected {
        int slot;
        int32_t progress, time, own_time, laps_lost;
    };
    const expected want[] = {
        {2, 18, 1748, 1620, 0},
        {0, 18, 1800, 1800, 0},
        {1, 18, 1980, 1980, 0},
        {3, 12, 1078, 1020, 1},
    };
    ASSERT_EQ(res.size(), std::size(want));
    for (size_t i = 0; i < res.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(res[i].slot, want[i].slot);
        EXPECT_EQ(res[i].progress, want[i].progress);
        EXPECT_EQ(res[i].time, want[i].time);
        EXPECT_EQ(res[i].own_time, want[i].own_time);
        EXPECT_EQ(res[i].laps_lost, want[i].laps_lost);
    }
}

TEST(Results, BestLapSkipsTheFirstLap)
{
    race_timing rt = oval_timing();
    int32_t t = -1;
    // One lap: none.
    EXPECT_EQ(best_lap(rt, rider_with(0, even_times(10, 10, 6)), &t), 0);
    EXPECT_EQ(t, 0);
    // Laps of 600 (lap 1, fast start ignored), 700, 650, 680: lap 3.
    std::vector<int32_t> times = even_times(10, 10, 6);
    int32_t at = 60;
    for (int32_t lap : {700, 650, 680}) {
        for (int k = 1; k <= 6; ++k)
            times.push_back(at + lap * k / 6);
        at += lap;
    }
    EXPECT_EQ(best_lap(rt, rider_with(0, times), &t), 3);
    EXPECT_EQ(t, 650);
    // Two laps: lap 2, whatever its time.
    times.resize(12);
    EXPECT_EQ(best_lap(rt, rider_with(0, times), &t), 2);
    EXPECT_EQ(t, 700);
}

TEST(Results, TimedRaceEndsExtraLapsAfterTheFirstLapPastTheTime)
{
    // 10 minutes + 2 laps; the leader completes lap 7 at 9:50, lap 8 at
    // 10:05: the race ends when it completes lap 10.
    race_timing rt = oval_timing();
    race_clock c;
    c.race_length = 600 * 128;
    c.extra_laps = 2;
    c.lap_target = c.halfway_lap = 1000000;
    std::vector<int32_t> times = even_times(100, 100, 6 * 8);
    times[size_t(finish_gate(rt, 7))] = 590 * 128;
    times[size_t(finish_gate(rt, 8))] = 605 * 128;
    std::vector<race_rider> field = {rider_with(0, times)};
    c.tic = 300 * 128 - 1;
    timed_race_targets(rt, field, 0, &c);
    EXPECT_EQ(c.halfway_lap, 1000000);
    c.tic = 605 * 128;
    timed_race_targets(rt, field, 0, &c);
    EXPECT_EQ(c.lap_target, 10);
    EXPECT_EQ(c.halfway_lap, 9);
    // Later refreshes keep it.
    timed_race_targets(rt, field, 0, &c);
    EXPECT_EQ(c.lap_target, 10);
}

TEST(Results, RaceLengthText)
{
    struct length_case {
        int32_t length, laps;
        const char *text;
    };
    const length_case cases[] = {
        {0, 5, "5 laps"},
        {10 * 60 * 128, 0, "10 minutes"},
        {10 * 60 * 128 + 64 * 60, 2, "11 minutes + 2 laps"},  // 10.5 minutes round up
    };
    for (const length_case &lc : cases) {
        race_clock c;
        c.race_length = lc.length;
        c.extra_laps = lc.laps;
        char buf[64];
        race_length_text(c, buf, sizeof buf);
        EXPECT_STREQ(buf, lc.text);
    }
}

class ResultsFile : public race_test {};

TEST_F(ResultsFile, AppendsTheTableAndTheGateTimesWithCrLf)
{
    race_timing rt = oval_timing();
    std::vector<race_rider> field = fixture_field();
    race_state rs;
    rs.timing = &rt;
    rs.clock.lap_target = 3;
    rs.clock.extra_laps = 3;
    for (const race_rider &r : field)
        rs.riders[size_t(r.slot)] = r;
    rs.results.order = running_order(field);
    build_results(rt, field, rs.results.order, &rs.results.results);
    for (int k = 0; k < 4; ++k) {
        rs.results.number[size_t(k)] = std::to_string(20 + k);
        rs.results.bike[size_t(k)] = "rm125";
    }
    rs.results.track = "oval";
    fs::path file = dir / "results.txt";
    ASSERT_TRUE(write_results_file(file.c_str(), rs));
    ASSERT_TRUE(write_results_file(file.c_str(), rs));
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    ASSERT_EQ(text.rfind("Time=0.00|Laps=3|Track=oval|Date=", 0), 0u) << text;
    EXPECT_NE(text.find("|Date=", 40), std::string::npos) << "appended, not replaced";
    const std::string table = " No. |         Bike | Laps | Total Time | BLap |  Best Time\r\n"
                              "  22 |        rm125 |    3 |   0:13.656 |    2 |   0:04.218\r\n"
                              "  20 |        rm125 |    3 |   0:14.062 |    2 |   0:04.687\r\n"
                              "  21 |        rm125 |    3 |   0:15.468 |    2 |   0:05.156\r\n"
                              "  23 |        rm125 |    2 |   0:08.421 |    2 |   0:02.812\r\n"
                              "\r\n18\r\n";
    EXPECT_NE(text.find(table), std::string::npos) << text;
    // C's second lap: gate 8 without time is -1 in eight characters.
    EXPECT_NE(text.find("\r\n   4.922    5.625       -1    7.031    7.734    8.438\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("\n\n"), std::string::npos) << "every line ends CR LF";
}

}  // namespace
