// Search directories, the file index and ".saf" archives: precedence, rank
// order, the name list, malformed archives, the walk.
#include "files/tests/test_util.h"

#include "platform/platform.h"

#include <cstdlib>
#include <cstring>

namespace {

using index_test = files_test;

std::string content(const char *name)
{
    data_file_ptr f(data_open(name, "rb"));
    return f ? read_all(f.get()) : "<none>";
}

std::vector<std::string> name_list()
{
    std::vector<std::string> names;
    // The loop stops on a null array as well as at the terminating null, so a failed build yields
    // an empty list.
    for (const char *const *n = file_index_build(); n && *n; n++)
        names.emplace_back(*n);
    return names;
}

TEST_F(index_test, search_directories)
{
    // Search directory 0 is home and 1 is data, each with a trailing slash. Any other index gives
    // null.
    EXPECT_EQ(std::string(search_dir(0)), dirs().home.string() + "/");
    EXPECT_EQ(std::string(search_dir(1)), dirs().data.string() + "/");
    EXPECT_EQ(search_dir(2), nullptr);
    EXPECT_EQ(search_dir(-1), nullptr);

    // Backslashes and repeated slashes in KR_HOME collapse to single forward slashes and a
    // trailing slash is added, so "//x\y//" becomes "/x/y/".
    setenv("KR_HOME", (dirs().data.string() + "//x\\y//").c_str(), 1);
    // The directories are worked out again here, so the new environment takes effect.
    files_reset_for_tests();
    EXPECT_EQ(std::string(search_dir(1)), dirs().data.string() + "/x/y/");

    // Without KR_HOME (or with it empty) the executable's directory is searched.
    for (bool empty : {false, true}) {
        if (empty)
            setenv("KR_HOME", "", 1);
        else
            unsetenv("KR_HOME");
        files_reset_for_tests();
        const char *exe = velk_executable_dir();
        ASSERT_NE(exe, nullptr);
        // The test's directory holds no game data: an installed copy is
        // taken when there is one.
        EXPECT_EQ(std::string(search_dir(1)),
                  choose_data_dir(nullptr, exe, KR_DATA_FROM_BINDIR, KR_INSTALLED_DATA_DIR) + "/");
    }
}

// Without KR_HOME: the executable's directory when it holds game data (a
// build tree), else the installed share/kessrun, looked for beside the
// executable and then where it was configured; else the executable's
// directory, where start-up reports the missing data.
TEST_F(index_test, data_directory_without_kr_home)
{
    const fs::path tree = dirs().scratch / "tree";
    const std::string bin = (tree / "bin").string(), share = (tree / "share" / "kessrun").string();
    const std::string other = (dirs().scratch / "elsewhere").string();
    fs::create_directories(tree / "bin");
    fs::create_directories(dirs().scratch / "elsewhere");
    // When nothing holds game data, the executable's directory wins, with or without an empty
    // KR_HOME. A non-empty KR_HOME is returned as given. Without an executable directory, the
    // result is empty.
    EXPECT_EQ(choose_data_dir(nullptr, bin.c_str(), "../share/kessrun", other.c_str()), bin);
    EXPECT_EQ(choose_data_dir("", bin.c_str(), "../share/kessrun", other.c_str()), bin);
    EXPECT_EQ(choose_data_dir("/kr/home", bin.c_str(), "../share/kessrun", other.c_str()), "/kr/home");
    EXPECT_EQ(choose_data_dir(nullptr, nullptr, "../share/kessrun", other.c_str()), "");

    // A ".saf" in the configured directory counts as game data, so that directory now wins, even
    // when the relative path is empty.
    write_file(dirs().scratch / "elsewhere" / "game.saf", saf({{"config", "x"}}));
    EXPECT_EQ(choose_data_dir(nullptr, bin.c_str(), "../share/kessrun", other.c_str()), other);
    EXPECT_EQ(choose_data_dir(nullptr, bin.c_str(), "", other.c_str()), other);

    fs::create_directories(tree / "share" / "kessrun" / "tracks");
    // A tracks directory at the relative path counts too and is preferred over the configured
    // directory. It is returned unnormalised, as bin + "/../share/kessrun".
    EXPECT_EQ(choose_data_dir(nullptr, bin.c_str(), "../share/kessrun", other.c_str()), bin + "/../share/kessrun");
    EXPECT_EQ(choose_data_dir(nullptr, bin.c_str(), "../share/kessrun", ""), bin + "/../share/kessrun");

    fs::create_directories(tree / "bin" / "TRACKS");
    // A tracks directory in the executable's own directory, here spelled TRACKS, puts that
    // directory first again.
    EXPECT_EQ(choose_data_dir(nullptr, bin.c_str(), "../share/kessrun", other.c_str()), bin);

    // A file named "tracks" is not game data.
    fs::remove_all(tree / "bin" / "TRACKS");
    write_file(tree / "bin" / "tracks", "");
    fs::remove_all(tree / "share");
    EXPECT_EQ(choose_data_dir(nullptr, bin.c_str(), "../share/kessrun", other.c_str()), other);
}

TEST_F(index_test, home_beats_data_beats_archives)
{
    write_file(dirs().home / "Config", "home");
    write_file(dirs().data / "both", "data");
    write_file(dirs().home / "both", "home");
    write_file(dirs().data / "loose", "data");
    write_file(dirs().data / "arc.saf", saf({{"config", "archive"}, {"loose", "archive"}, {"only", "archive"}}));
    ASSERT_NE(file_index_build(), nullptr);
    // Config in home differs in case from the archive's config, yet home still wins. Each of both,
    // loose and only loses only to a higher level.
    EXPECT_EQ(content("@config"), "home");  // another letter case, found through the index
    EXPECT_EQ(content("@both"), "home");
    EXPECT_EQ(content("@loose"), "data");
    EXPECT_EQ(content("@only"), "archive");
    EXPECT_EQ(content("@ONLY"), "archive");
    EXPECT_EQ(content("@missing"), "<none>");
    // data_exists takes the name without '@' and is also insensitive to case.
    EXPECT_TRUE(data_exists("Only"));
    EXPECT_FALSE(data_exists("missing"));
}

TEST_F(index_test, archives_rank_in_case_insensitive_name_order)
{
    // Archive ranks follow the names sorted regardless of case (A.saf, b.saf, c.SAF), so A's k
    // beats b's. The upper-case ".SAF" extension is still read.
    write_file(dirs().data / "b.saf", saf({{"k", "from b"}}));
    write_file(dirs().data / "A.saf", saf({{"k", "from A"}}));
    write_file(dirs().data / "c.SAF", saf({{"k", "from c"}, {"j", "from c"}}));
    ASSERT_NE(file_index_build(), nullptr);
    EXPECT_EQ(content("@k"), "from A");
    EXPECT_EQ(content("@j"), "from c");
    int pos = file_index_find("K");
    ASSERT_GE(pos, 0);
    char buf[512];
    // The description gives the matched name as it is stored and the archive that supplies it.
    ASSERT_TRUE(file_index_describe(pos, buf, sizeof buf));
    EXPECT_EQ(std::string(buf), "k -> " + (dirs().data / "A.saf").string());
}

TEST_F(index_test, member_names_and_offsets)
{
    std::string long_name(1000, 'n');
    write_file(dirs().data / "sub" / "deep.saf",
               saf({{"tracks//x///y", "twelve bytes"}, {"empty", ""}, {"z", "last"}, {long_name, "long"}}));
    ASSERT_NE(file_index_build(), nullptr);
    // Repeated slashes in member names are collapsed when indexed, so the collapsed name finds the
    // member while the raw form is not found. An empty member and a 1000-character name are read
    // too.
    EXPECT_EQ(content("@tracks/x/y"), "twelve bytes");
    EXPECT_EQ(content("@empty"), "");
    EXPECT_EQ(content("@z"), "last");
    EXPECT_EQ(content(("@" + long_name).c_str()), "long");
    EXPECT_EQ(file_index_find("tracks//x///y"), -1);
}

TEST_F(index_test, malformed_archives_add_nothing)
{
    std::string line_1023 = "1 " + std::string(1021, 'a');  // the longest line allowed
    struct {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"no dash line", "3 bad\nabc"},
        {"negative size", "-3 bad\n3 ok\n-\nabc"},
        {"size past the end", "3 ok\n100 bad\n-\nabc"},
        {"sizes past 32 bits", "4294967295 bad\n4294967295 bad2\n-\n"},
        {"size not a number", "x bad\n-\n"},
        {"no separator", "3\n-\nabc"},
        {"separator but no name", "3 \n-\nabc"},
        {"line over 1023 characters", "1 " + std::string(1022, 'b') + "\n-\nx"},
        {"unterminated line", "3 ok\n-"},
        {"zero byte in a name", std::string("1 b\0d\n-\nx", 9)},
        {"number too large", "99999999999999999999999 bad\n-\n"},
    };
    // Each case rebuilds the data directory with one bad archive and one good one. The bad archive
    // contributes no members but is still listed as a file, and the good archive's member still
    // appears.
    for (const auto &c : cases) {
        fs::remove_all(dirs().data);
        write_file(dirs().data / "bad.saf", c.bytes);
        write_file(dirs().data / "good.saf", saf({{"good", "g"}}));
        // Dropping the index makes name_list build it afresh from this case's files.
        file_index_free();
        std::vector<std::string> names = name_list();
        EXPECT_EQ(names, (std::vector<std::string>{"bad.saf", "good", "good.saf"})) << c.what;
    }
    fs::remove_all(dirs().data);
    // The 1023-character line, one shorter than the rejected case, is read and its 1021-character
    // name is listed.
    write_file(dirs().data / "edge.saf", line_1023 + "\n-\nq");
    file_index_free();
    EXPECT_EQ(name_list(), (std::vector<std::string>{std::string(1021, 'a'), "edge.saf"}));
}

TEST_F(index_test, name_list_is_sorted_distinct_and_case_insensitive)
{
    write_file(dirs().home / "b", "");
    write_file(dirs().home / "Apple", "");
    write_file(dirs().data / "apple", "");
    write_file(dirs().data / "dir" / "C", "");
    write_file(dirs().data / "x.saf", saf({{"b", "1"}, {"dir/a", "2"}}));
    const char *const *first = file_index_build();
    ASSERT_NE(first, nullptr);
    // Apple in home and apple in data give one entry with home's spelling, and b from home and
    // from the archive is likewise listed once. Entries sort regardless of case, so dir/a comes
    // before dir/C.
    EXPECT_EQ(name_list(), (std::vector<std::string>{"Apple", "b", "dir/a", "dir/C", "x.saf"}));
    EXPECT_EQ(file_index_build(), first);  // built once
    // An 8-byte buffer holds 7 characters, so the description is cut to "dir/a -" and is still
    // reported as success.
    char small[8];
    ASSERT_TRUE(file_index_describe(file_index_find("dir/a"), small, sizeof small));
    EXPECT_STREQ(small, "dir/a -");
    // Indexes outside the list give false.
    EXPECT_FALSE(file_index_describe(-1, small, sizeof small));
    EXPECT_FALSE(file_index_describe(100, small, sizeof small));
    // The build logs these four stages once, and the second file_index_build call logs nothing
    // more.
    EXPECT_EQ(said().logs, (std::vector<std::string>{"Listing directories\n", "Listing archives\n",
                                                     "Creating file list\n", "File index complete\n"}));
}

// Counts the walk's calls to count_tick, which returns true every time; it is reset before each
// build.
int g_ticks;
bool count_tick()
{
    g_ticks++;
    return true;
}

TEST_F(index_test, walk_ticks_and_does_not_loop_through_links)
{
    write_file(dirs().data / "sub" / "f", "f");
    write_file(dirs().data / "sub" / "inner" / "g", "g");
    write_file(dirs().data / "one.saf", saf({{"m", "m"}}));
    fs::create_directory_symlink(dirs().data, dirs().data / "sub" / "up");       // a loop
    fs::create_directory_symlink(dirs().data / "sub", dirs().data / "alias");    // no loop
    // A dangling link adds no name, while alias is followed like a real directory.
    fs::create_symlink(dirs().data / "nowhere", dirs().data / "dangling");
    g_ticks = 0;
    // The callback is installed before the build, so every directory and archive visited calls it
    // once.
    file_index_set_tick(count_tick);
    ASSERT_NE(file_index_build(), nullptr);
    // "up" leads back to the data directory, which is being walked: skipped.
    EXPECT_EQ(name_list(),
              (std::vector<std::string>{"alias/f", "alias/inner/g", "m", "one.saf", "sub/f", "sub/inner/g"}));
    // Two search directories, sub, sub/inner, alias, alias/inner, and one archive.
    EXPECT_EQ(g_ticks, 7);
}

TEST_F(index_test, game_data_presence)
{
    // Only a ".saf" directly in the data directory, or a Tracks directory there, counts. One in a
    // subdirectory or in home does not.
    EXPECT_FALSE(data_present());
    write_file(dirs().data / "deeper" / "x.saf", "");
    write_file(dirs().home / "y.saf", "");
    EXPECT_FALSE(data_present());
    write_file(dirs().data / "z.saf", "");
    EXPECT_TRUE(data_present());
    fs::remove(dirs().data / "z.saf");
    fs::create_directories(dirs().data / "Tracks");
    EXPECT_TRUE(data_present());
}

}  // namespace
