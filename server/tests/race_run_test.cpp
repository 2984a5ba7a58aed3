// The built programs race: kessrun-server and two headless kessrun clients
// on loopback, each with a computer rider in its slot, on different bikes.
// Both load the ordered track, each sees the other's bike where the other's
// telemetry puts it, chat and gate times arrive, ruts come back from the
// server, a second rider joining before the start restarts the first one's
// race, and the race ends with results on both sides; the track scripts'
// messages reach both clients; a third client joining after the start waits
// in warmup. Then the same (without the third) with the clients' receives
// delayed 200 ms and 10% of them lost.

#include "server/tests/test_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

size_t count(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// tic -> frame position, from a telemetry file.
std::map<int, std::array<double, 3>> telemetry_positions(const fs::path &p)
{
    std::map<int, std::array<double, 3>> out;
    std::ifstream in(p);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        int tic;
        double t, x, y, z;
        if (std::sscanf(line.c_str(), "%d,%lf,%lf,%lf,%lf", &tic, &t, &x, &y, &z) == 5)
            out[tic] = {x, y, z};
    }
    return out;
}

struct remote_report {
    int tic;
    std::array<double, 3> p;
};
// The reports of the last race (after the last load); its tics overwrite
// the earlier races' in the telemetry.
std::vector<remote_report> remote_reports(const std::string &log)
{
    std::vector<remote_report> out;
    size_t from = log.rfind("Resetting");
    for (size_t at = log.find("Remote rider ", from == std::string::npos ? 0 : from); at != std::string::npos;
         at = log.find("Remote rider ", at + 1)) {
        unsigned slot;
        remote_report r;
        if (std::sscanf(log.c_str() + at, "Remote rider %u at tic %d: %lf %lf %lf", &slot, &r.tic, &r.p[0], &r.p[1],
                        &r.p[2]) == 5)
            out.push_back(r);
    }
    return out;
}

class RaceRun : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(fs::exists(fs::path(KR_DATA_DIR) / "tracks" / "practice" / "terrain.hf"))
            << "no generated data in " << KR_DATA_DIR;
        dir = fs::temp_directory_path() /
              ("kessrun_net_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(dir);
        // Each client's track script (its home's copy; not part of the track
        // digest) broadcasts its slot every 512 tics and logs what arrives.
        for (const char *who : {"a", "b"}) {
            fs::path js = dir / who / "Kessrun" / "tracks" / "practice" / "frills.js";
            fs::create_directories(js.parent_path());
            std::ofstream(js) << "kr.tic_handler_ = function (t) { if (t % 512 == 0)\n"
                                 "  kr.broadcast_script_message('slot ' + kr.get_player_slot() + ' at ' + t); };\n"
                                 "kr.script_message_handler_ = function (m) { kr.message('script got ' + m); };\n";
        }
        // The two ride different bikes: a the kx125, b the default yz250f(2017).
        std::ofstream(dir / "a" / "Kessrun" / "config") << "bike=kx125\n";
    }
    void TearDown() override
    {
        std::error_code ec;
        if (!HasFailure())
            fs::remove_all(dir, ec);
    }
    std::string env(const std::string &who)
    {
        return "env -u VELK_LOGFILE -u VELK_LOGFILE_FLAGS -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=dummy "
               "KR_HOME='" KR_DATA_DIR "' XDG_DATA_HOME='" +
               (dir / who).string() + "' ";
    }
    fs::path log(const std::string &who, const char *name = "lastlog.txt") { return dir / who / "Kessrun" / name; }

    // The whole party; true when every program exited with 0. With `late`
    // a third client joins after the gates dropped and waits in warmup.
    bool race(int port, const std::string &client_extra, bool late = false)
    {
        std::string p = std::to_string(port);
        std::string server = env("server") + "timeout 300 '" KESSRUN_SERVER_EXE "' --port " + p +
                             " --track practice --laps 1 --start-delay 8 --quit-after 240 >/dev/null 2>&1";
        auto client = [&](const char *who, const char *chat) {
            return env(who) + "timeout 300 '" KESSRUN_EXE "' --headless --connect 127.0.0.1:" + p +
                   " --robot-rider --seed 7 --quit-after 200 --chat '" + chat + "' --telemetry '" +
                   (dir / (std::string(who) + ".csv")).string() + "' " + client_extra + " >/dev/null 2>&1";
        };
        std::string third = late ? "{ sleep 15; " + client("c", "hello from c") + "; echo $? > c.rc; } & C=$!; "
                                 : "C=; echo 0 > c.rc; ";
        std::string script = "cd '" + dir.string() + "' && { " + server + " & S=$!; sleep 1; { " +
                             client("a", "hello from a") + "; echo $? > a.rc; } & A=$!; sleep 2; " + third +
                             client("b", "hello from b") +
                             " --record; echo $? > b.rc; wait $A $C; kill $S; wait $S; true; }";
        int status = std::system(("bash -c \"" + escape(script) + "\"").c_str());
        return WIFEXITED(status) && read(dir / "a.rc") == "0\n" && read(dir / "b.rc") == "0\n" &&
               read(dir / "c.rc") == "0\n";
    }
    static std::string escape(const std::string &s)
    {
        std::string out;
        for (char c : s) {
            if (c == '"' || c == '$' || c == '\\' || c == '`')
                out += '\\';
            out += c;
        }
        return out;
    }

    void check_party()
    {
        std::string a = read(log("a")), b = read(log("b"));
        // Both loaded the ordered track and raced to final results.
        EXPECT_GE(count(a, "Resetting"), 2u);
        EXPECT_NE(a.find("Final Results"), std::string::npos);
        EXPECT_NE(b.find("Final Results"), std::string::npos);
        // The second rider's arrival before the start restarted the first one's race.
        EXPECT_NE(a.find("Sending restart"), std::string::npos);
        // Chat went both ways.
        EXPECT_NE(a.find(": hello from b"), std::string::npos);
        EXPECT_NE(b.find(": hello from a"), std::string::npos);
        // Each sees the other move, where the other's telemetry has it.
        for (auto [who, other] : {std::pair{"a", "b"}, std::pair{"b", "a"}}) {
            SCOPED_TRACE(who);
            std::vector<remote_report> seen = remote_reports(read(log(who)));
            auto truth = telemetry_positions(dir / (std::string(other) + ".csv"));
            ASSERT_GE(seen.size(), 10u);
            int compared = 0;
            double moved = 0;
            for (const remote_report &r : seen) {
                auto it = truth.find(r.tic);
                if (it == truth.end())
                    continue;
                ++compared;
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(r.p[size_t(k)], it->second[size_t(k)], 2e-3) << "tic " << r.tic;
                moved = std::max(moved, std::hypot(r.p[0] - seen.front().p[0], r.p[2] - seen.front().p[2]));
            }
            EXPECT_GE(compared, 10);
            EXPECT_GT(moved, 50.0);
            // Gate times and terrain changes came through the server.
            std::string l = read(log(who));
            size_t at = l.rfind("Connection closed: ");
            ASSERT_NE(at, std::string::npos);
            unsigned states = 0, deforms = 0, gates = 0;
            ASSERT_EQ(std::sscanf(l.c_str() + at, "Connection closed: %u states, %u terrain changes, %u gate times",
                                  &states, &deforms, &gates),
                      3);
            EXPECT_GT(states, 100u);
            EXPECT_GT(deforms, 0u);
            EXPECT_GT(gates, 0u);
        }
        // The online race was recorded with both riders, and their samples.
        std::string demo = read(dir / "b" / "Kessrun" / "demos" / "default.krdemo");
        int version = 0, riders = 0;
        ASSERT_EQ(std::sscanf(demo.c_str(), "KR%d %d", &version, &riders), 2);
        EXPECT_EQ(riders, 2);
        EXPECT_GT(demo.size(), 20000u);
        // Each rides its own bike on the other's screen too.
        EXPECT_NE(demo.find("\nkx125|"), std::string::npos);
        EXPECT_NE(demo.find("\nyz250f(2017)|"), std::string::npos);
        // Track-script messages went through the server to both scripts, each
        // naming the slot the server gave its sender.
        for (const char *who : {"a", "b"}) {
            std::string l = read(log(who));
            EXPECT_NE(l.find("script got slot 0 at "), std::string::npos) << who;
            EXPECT_NE(l.find("script got slot 1 at "), std::string::npos) << who;
        }
        std::string s = read(log("server", "serverlog.txt"));
        EXPECT_NE(s.find("Chat "), std::string::npos);
        for (const char *who : {"Client 0 (", "Client 1 ("}) {
            unsigned ruts = 0, gates = 0;
            size_t at = s.find(who);
            at = s.find(") left; it sent ", at);
            ASSERT_NE(at, std::string::npos) << who;
            ASSERT_EQ(
                std::sscanf(s.c_str() + at, ") left; it sent %u terrain changes and %u gate times", &ruts, &gates), 2);
            EXPECT_GT(ruts, 0u) << who;
            EXPECT_GT(gates, 0u) << who;
        }
    }

    // The rider who joined after the drop: in warmup it dug nothing and
    // reported no gate; it was sent the others' gates from before it came,
    // so its results hold no cutting penalty for them; it saw the race end.
    void check_late_rider()
    {
        std::string c = read(log("c"));
        EXPECT_NE(c.find("Final Results"), std::string::npos);
        EXPECT_EQ(c.find("penalized"), std::string::npos);
        EXPECT_EQ(read(log("a")).find("penalized"), std::string::npos) << "the others rode clean";
        std::string s = read(log("server", "serverlog.txt"));
        EXPECT_NE(s.find(") left; it sent 0 terrain changes and 0 gate times"), std::string::npos);
        EXPECT_NE(s.find(": hello from c"), std::string::npos);
    }
    fs::path dir;
};

TEST_F(RaceRun, TwoProgramsRaceOnAServer)
{
    ASSERT_TRUE(race(server_test_port(0), "", true));
    check_party();
    check_late_rider();
}

TEST_F(RaceRun, TwoProgramsRaceWithLagAndLoss)
{
    ASSERT_TRUE(race(server_test_port(1), "--fake-lag 200 --fake-loss 10"));
    check_party();
}

}  // namespace
