// The installed tree and the desktop metadata: the launcher and the
// AppStream data pass their validators, the manual page formats cleanly,
// and `cmake --install` into a staging directory gives a kessrun that finds
// its game data under its own prefix. The validators come with
// tools/install-deps.sh.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

struct command_result {
    int exit_code;
    std::string output;  // standard output and error together
};

std::string read_text(const fs::path &path);

// Scratch names of this build tree's tests, apart from other trees' runs.
std::string scratch_name(const char *what)
{
    return std::string("kessrun_") + what + "_" + std::to_string(std::hash<std::string>{}(KR_BUILD_DIR));
}

// Runs a shell command; its output is caught in a file beside the tests' own.
command_result run(const std::string &command)
{
    static int serial = 0;
    const fs::path out = fs::temp_directory_path() / (scratch_name("packaging") + "_" + std::to_string(serial++));
    int status = std::system(("(" + command + ") >'" + out.string() + "' 2>&1").c_str());
    command_result r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(out)};
    fs::remove(out);
    return r;
}

std::string read_text(const fs::path &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

const std::string source = KR_SOURCE_DIR;
const std::string desktop_file = source + "/packaging/net.kessrun.Kessrun.desktop";
const std::string metainfo_file = source + "/packaging/net.kessrun.Kessrun.metainfo.xml";

TEST(Metadata, LauncherAndAppStreamDataValidate)
{
    command_result d = run("desktop-file-validate '" + desktop_file + "'");
    EXPECT_EQ(d.exit_code, 0) << d.output << "(desktop-file-validate comes with tools/install-deps.sh)";
    EXPECT_EQ(d.output, "");
    command_result a = run("appstreamcli validate --no-net '" + metainfo_file + "'");
    EXPECT_EQ(a.exit_code, 0) << a.output << "(appstreamcli comes with tools/install-deps.sh)";
    // The launcher the AppStream data names is the one installed.
    EXPECT_NE(read_text(metainfo_file).find("<launchable type=\"desktop-id\">net.kessrun.Kessrun.desktop<"),
              std::string::npos);
}

TEST(Metadata, ManualPageFormatsWithoutWarnings)
{
    command_result r = run("groff -man -ww -z -Tutf8 '" + source + "/docs/kessrun.6'");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output, "");
}

class InstalledTree : public ::testing::Test {
  protected:
    void SetUp() override
    {
        root = fs::temp_directory_path() / scratch_name("install");
        fs::remove_all(root);
        fs::create_directories(root / "xdg");
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
};

TEST_F(InstalledTree, RunsFromItsPrefixWithoutKrHome)
{
    command_result inst = run("DESTDIR='" + (root / "stage").string() +
                              "' '" KR_CMAKE "' --install '" KR_BUILD_DIR "' --prefix /opt/kessrun");
    ASSERT_EQ(inst.exit_code, 0) << inst.output;
    const fs::path prefix = root / "stage" / "opt" / "kessrun";
    for (const char *file :
         {"bin/kessrun", "share/kessrun/tracks/motocross/desc", "share/kessrun/tach.png",
          "share/applications/net.kessrun.Kessrun.desktop", "share/metainfo/net.kessrun.Kessrun.metainfo.xml",
          "share/icons/hicolor/256x256/apps/kessrun.png", "share/icons/hicolor/48x48/apps/kessrun.png",
          "share/man/man6/kessrun.6.gz"})
        EXPECT_TRUE(fs::exists(prefix / file)) << file;

    // Run from elsewhere, the game data found through the executable's own
    // directory; the home directory gets the log.
    command_result game =
        run("cd '" + root.string() + "' && env -u KR_HOME -u VELK_LOGFILE -u VELK_LOGFILE_FLAGS XDG_DATA_HOME='" +
            (root / "xdg").string() + "' timeout 120 '" + (prefix / "bin" / "kessrun").string() +
            "' --headless --track motocross --quit-after 2");
    EXPECT_EQ(game.exit_code, 0) << game.output;
    std::string log = read_text(root / "xdg" / "Kessrun" / "lastlog.txt");
    EXPECT_EQ(log.find("Can't find game data"), std::string::npos) << log;
    EXPECT_NE(log.find("Loading terrain...done"), std::string::npos) << log;

    // Every library the installed program links is found.
    command_result ldd = run("ldd '" + (prefix / "bin" / "kessrun").string() + "'");
    EXPECT_EQ(ldd.exit_code, 0) << ldd.output;
    EXPECT_EQ(ldd.output.find("not found"), std::string::npos) << ldd.output;
}

}  // namespace
