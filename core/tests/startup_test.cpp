// Runs the built program as a separate process against temporary home and
// data directories, and checks what start-up does before it needs a window.

#include "core/core_local.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace fs = std::filesystem;

namespace {

struct run_result {
    int exit_code;
    std::string err;
};

class StartUp : public ::testing::Test {
protected:
    void SetUp() override {
        // The directory name joins the run's random seed and the test's name, so each test gets
        // its own folder, and remove_all clears whatever an earlier run with the same seed left
        // there.
        root = fs::temp_directory_path() / ("kessrun_startup_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                           "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "data");
        fs::create_directories(root / "xdg");
    }
    void TearDown() override { fs::remove_all(root); }

    // No display is offered, so start-up stops where it needs the window.
    // `streams` redirects the program's standard streams (default: output
    // dropped, errors kept).
    run_result run(const std::string &args, const std::string &driver = "SDL_VIDEODRIVER=dummy",
                   std::string streams = "") {
        // By default standard output is dropped and standard error goes to stderr.txt inside root,
        // which is read back after the run.
        std::string err = (root / "stderr.txt").string();
        if (streams.empty())
            streams = ">/dev/null 2>'" + err + "'";
        // env -u first removes the host's log and display variables, then the driver argument
        // (possibly empty) is applied. KR_HOME points at the data folder and XDG_DATA_HOME at the
        // xdg folder, where the log appears as Kessrun/lastlog.txt. timeout caps each run at 60
        // seconds.
        std::string cmd = "env -u VELK_LOGFILE -u VELK_LOGFILE_FLAGS -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER " +
                          driver + " KR_HOME='" + (root / "data").string() + "' XDG_DATA_HOME='" +
                          (root / "xdg").string() + "' timeout 60 '" KESSRUN_EXE "' " + args + " " + streams;
        // Truncating stderr.txt before each run means that a run whose streams do not write there
        // reads back empty, not an earlier run's text.
        std::ofstream(err, std::ios::trunc).flush();
        int status = std::system(cmd.c_str());
        std::ifstream in(err);
        std::stringstream ss;
        ss << in.rdbuf();
        // The status is -1 when the shell did not exit normally; otherwise it is the shell's exit
        // code.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ss.str()};
    }
    // Returns an empty string when no log file exists.
    std::string log_text() {
        std::ifstream in(root / "xdg" / "Kessrun" / "lastlog.txt");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    fs::path root;
};

TEST_F(StartUp, MissingGameDataShowsTheMessageAndEndsCleanly) {
    // The data folder is empty here, so start-up stops at the game-data check, yet it still exits
    // with 0 and still writes the log.
    run_result r = run("");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.err.find("Problem starting Kessrun: Can't find game data"), std::string::npos) << r.err;
    EXPECT_NE(log_text().find("Logfile \""), std::string::npos);
}

TEST_F(StartUp, CommandLineErrorsExitWithOne) {
    // An empty tracks folder is enough game data for these runs to get past the check that ends
    // the first test.
    fs::create_directories(root / "data" / "tracks");
    struct error_case {
        const char *args;
        const char *text;
    };
    const error_case cases[] = {
        {"--erode", "Bad arg for --erode\n"},
        {"--nope", "bad option '--nope'\n"},
        {"a b", "Too many files!\n"},
        {"--glversion=3", "bad arg for --glversion\n"},
    };
    for (const error_case &c : cases) {
        run_result r = run(c.args);
        EXPECT_EQ(r.exit_code, 1) << c.args;
        // This is an exact match: the message is the only thing written to standard error.
        EXPECT_EQ(r.err, c.text) << c.args;
    }
    std::string log = log_text();
    EXPECT_NE(log.find("Kessrun version 2024-07-22-1670 snapshot\n"), std::string::npos) << log;
}

TEST_F(StartUp, NoWindowExitsWithOne) {
    fs::create_directories(root / "data" / "tracks");
    run_result r = run("--bikes 3");
    EXPECT_EQ(r.exit_code, 1);
    // An rfind at position 0 checks only that standard error starts with this line; the run may
    // write more after it.
    EXPECT_EQ(r.err.rfind("--bikes doesn't do anything anymore\n", 0), 0u) << r.err;
}

// Without a display, video drivers that show nothing are refused unless
// SDL_VIDEODRIVER names them: the run ends with a line on standard error
// instead of running unseen.
TEST_F(StartUp, NoDisplayIsADeadEndThatSaysSo) {
    fs::create_directories(root / "data" / "tracks");
    // The empty driver leaves SDL_VIDEODRIVER unset, because env -u has already removed it.
    for (const char *driver : {"", "SDL_VIDEODRIVER=dummy"}) {
        run_result r = run("", driver);
        EXPECT_EQ(r.exit_code, 1) << driver;
        bool says_why = r.err.find("No display") != std::string::npos || r.err.find("Can't") != std::string::npos;
        EXPECT_TRUE(says_why) << driver << ": " << r.err;
        EXPECT_EQ(r.err.back(), '\n') << driver;
    }
}

// Closed standard streams are reopened before the log is opened, so what
// the program writes to them never lands in the log.
TEST_F(StartUp, ClosedStandardStreamsStayOutOfTheLog) {
    fs::create_directories(root / "data" / "tracks");
    // All three standard streams are closed, so stderr.txt stays empty and only the log can be
    // checked.
    run_result r = run("--nope", "SDL_VIDEODRIVER=dummy", "<&- >&- 2>&-");
    EXPECT_EQ(r.exit_code, 1);
    std::string log = log_text();
    EXPECT_NE(log.find("Kessrun version"), std::string::npos) << log;
    EXPECT_EQ(log.find("bad option"), std::string::npos) << log;
}

TEST_F(StartUp, OpenHomeAloneStartsNoLog) {
    run_result r = run("--open-home");
    EXPECT_EQ(r.exit_code, 0);
    // The run ends with 0 and writes no log at all.
    EXPECT_FALSE(fs::exists(root / "xdg" / "Kessrun" / "lastlog.txt"));
}

TEST_F(StartUp, HelpAndVersionAnswerWithoutGameDataOrLog)
{
    // Putting --width before --version checks that an earlier option does not stop the version
    // answer.
    const std::pair<const char *, const char *> cases[] = {{"--help", "Usage: kessrun"},
                                                           {"--width 800 --version", "Kessrun version "}};
    for (const auto &[args, text] : cases) {
        fs::path out = root / "stdout.txt";
        // Standard output is captured to a file and standard error is dropped, so the answer is
        // read from the file.
        run_result r = run(args, "SDL_VIDEODRIVER=dummy", ">'" + out.string() + "' 2>/dev/null");
        EXPECT_EQ(r.exit_code, 0) << args;
        std::ifstream in(out);
        std::stringstream ss;
        ss << in.rdbuf();
        EXPECT_EQ(ss.str().rfind(text, 0), 0u) << args << ": " << ss.str();
        EXPECT_FALSE(fs::exists(root / "xdg" / "Kessrun" / "lastlog.txt")) << args;
    }
}

}  // namespace
