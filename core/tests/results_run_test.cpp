// Headless races of computer riders on the generated game data: the end of
// a race by laps and by time plus extra laps with "@results.txt" appended,
// and a points series entered event after event.

#include "core/core_local.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

class HeadlessRace : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(fs::exists(fs::path(KR_DATA_DIR) / "tracks" / "motocross" / "terrain.hf"))
            << "no generated data in " << KR_DATA_DIR;
        dir = fs::temp_directory_path() /
              ("kessrun_results_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(home());
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    int run(const std::string &args)
    {
        std::string cmd = "cd '" + dir.string() + "' && exec env -u VELK_LOGFILE -u VELK_LOGFILE_FLAGS -u DISPLAY" +
                          " -u WAYLAND_DISPLAY SDL_VIDEODRIVER=dummy KR_HOME='" KR_DATA_DIR "' XDG_DATA_HOME='" +
                          (dir / "xdg").string() + "' '" KESSRUN_EXE "' --headless " + args +
                          " >/dev/null 2>stderr.txt";
        int status = std::system(cmd.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    fs::path home() { return dir / "xdg" / "Kessrun"; }
    std::string read(const fs::path &p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // The game seconds the run lasted, from the log.
    double game_seconds()
    {
        std::string log = read(home() / "lastlog.txt");
        size_t at = log.find("] Ran ");
        return at == std::string::npos ? -1.0 : std::atof(log.c_str() + at + 6);
    }
    fs::path dir;
};

// One race of the results file: the race line, the table rows and the
// riders' gate-time blocks.
struct results_block {
    std::string race_line;
    std::vector<std::string> rows;
    std::vector<int> gates;
};

std::vector<results_block> parse_results(const std::string &text)
{
    std::vector<results_block> blocks;
    std::istringstream in(text);
    std::string line;
    bool in_table = false;
    while (std::getline(in, line)) {
        EXPECT_TRUE(!line.empty() && line.back() == '\r') << "every line ends CR LF: " << line;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("Time=", 0) == 0) {
            blocks.push_back({line, {}, {}});
            in_table = true;
        } else if (blocks.empty() || line.rfind(" No. |", 0) == 0) {
            continue;
        } else if (line.empty()) {
            in_table = false;
            std::string count;
            std::getline(in, count);
            blocks.back().gates.push_back(std::atoi(count.c_str()));
        } else if (in_table) {
            blocks.back().rows.push_back(line);
        }
    }
    return blocks;
}

TEST_F(HeadlessRace, EndsByLapsAndByTimePlusExtraLaps)
{
    ASSERT_EQ(run("--track motocross --lineup 2,2 --laps 1 --seed 3 --quit-after 300"), 0) << read(dir / "stderr.txt");
    EXPECT_LT(game_seconds(), 299.0) << "the run ends with the race";
    ASSERT_EQ(run("--track motocross --lineup 2,2 --minutes 0.5 --laps 1 --seed 3 --quit-after 400"), 0)
        << read(dir / "stderr.txt");
    EXPECT_LT(game_seconds(), 399.0);
    EXPECT_NE(read(home() / "lastlog.txt").find("Final Results"), std::string::npos);

    std::vector<results_block> blocks = parse_results(read(home() / "results.txt"));
    ASSERT_EQ(blocks.size(), 2u) << "appended";
    EXPECT_EQ(blocks[0].race_line.rfind("Time=0.00|Laps=1|Track=motocross|Date=", 0), 0u) << blocks[0].race_line;
    // Half a minute, then one lap more than the leader had begun: the first
    // lap takes longer than the time, so two laps.
    EXPECT_EQ(blocks[1].race_line.rfind("Time=30.00|Laps=1|Track=motocross|Date=", 0), 0u) << blocks[1].race_line;
    const int want_laps[] = {1, 2};
    for (int b = 0; b < 2; ++b) {
        ASSERT_EQ(blocks[size_t(b)].rows.size(), 2u) << "both riders finish";
        double previous = 0;
        for (const std::string &row : blocks[size_t(b)].rows) {
            char number[8], bike[32];
            int laps = 0, m = 0, s = 0, ms = 0, blap = 0, bm = 0, bs = 0, bms = 0;
            ASSERT_EQ(std::sscanf(row.c_str(), "%7s | %31s | %d | %d:%d.%d | %d | %d:%d.%d", number, bike, &laps, &m,
                                  &s, &ms, &blap, &bm, &bs, &bms),
                      10)
                << row;
            EXPECT_EQ(row.size(), 59u) << "fixed columns: " << row;
            EXPECT_EQ(laps, want_laps[b]) << row;
            EXPECT_EQ(blap, want_laps[b] == 1 ? 0 : 2) << "lap 1 never counts as the best: " << row;
            double total = m * 60.0 + s + ms / 1000.0;
            EXPECT_GE(total, previous) << row;
            previous = total;
        }
        EXPECT_EQ(blocks[size_t(b)].gates, (std::vector<int>{30 * want_laps[b], 30 * want_laps[b]}));
    }
}

// A time trial whose rider backs up twice: the first back-up puts the bike
// 3 gates before the finish line (the count after the load), the next one
// a gate further back; the gate progress (telemetry's "gates") follows.
TEST_F(HeadlessRace, TimeTrialBackUpsStepBackAGateEach)
{
    std::ofstream(dir / "c.txt") << "0 0 0 0 0 0 0 0 0 0\n"
                                    "1 0 0 0 0 0 0 0 1 0\n"
                                    "2 0 0 0 0 0 0 0 0 0\n"
                                    "3 0 0 0 0 0 0 0 1 0\n";
    ASSERT_EQ(run("--track motocross --time-trial --controls c.txt --telemetry t.csv --quit-after 4"), 0)
        << read(dir / "stderr.txt");
    std::istringstream csv(read(dir / "t.csv"));
    std::string line;
    std::getline(csv, line);                    // the header
    std::vector<std::pair<double, int>> gates;  // time, gate progress
    while (std::getline(csv, line)) {
        std::vector<std::string> cols;
        std::stringstream ls(line);
        for (std::string col; std::getline(ls, col, ',');)
            cols.push_back(col);
        ASSERT_EQ(cols.size(), 25u) << line;
        gates.emplace_back(std::atof(cols[1].c_str()), std::atoi(cols[22].c_str()));
    }
    ASSERT_FALSE(gates.empty());
    // motocross: 30 gates in the first lap; the time trial starts 2 before
    // the finish line.
    // The race clock of a time trial starts at 300 s.
    auto at = [&](double t) {
        for (const auto &g : gates)
            if (g.first - gates.front().first >= t)
                return g.second;
        return -1;
    };
    EXPECT_EQ(at(0.5), 27);
    EXPECT_EQ(at(1.5), 26);
    EXPECT_EQ(at(3.5), 25);
}

// The starter series' five events entered one run after another and left
// after a second on the grid: nobody has moved, so the running order is the
// grid order, and the player, who has not finished, is last (place 8 of 8).
// Event 1 puts the entrants A..G in slots 0..6 and the player in slot 7;
// each later grid fills slots 6, 8, 10, ... from the last place up: the
// player, then the previous event's 7th, 6th, ... So the entrants' places
// reverse from one event to the next.
TEST_F(HeadlessRace, SeriesEventsRecordStandingsAndReverseTheGrid)
{
    for (int event = 0; event < 5; ++event)
        ASSERT_EQ(run("--series starter --quit-after 1 --seed 1"), 0) << read(dir / "stderr.txt");
    const std::string forward = "1 2 3 4 5 6 7 8 \n", reversed = "7 6 5 4 3 2 1 8 \n";
    std::string standings = read(home() / "series" / "starter.series_standings");
    EXPECT_EQ(standings, forward + reversed + forward + reversed + forward);
    // Every event has results: the run has nothing to race, the standings stay.
    EXPECT_EQ(run("--series starter --quit-after 1"), 1);
    EXPECT_NE(read(dir / "stderr.txt").find("Every event of series \"starter\" has results"), std::string::npos);
    EXPECT_EQ(read(home() / "series" / "starter.series_standings"), standings);
}

}  // namespace
