// data_open's modes and paths, numbered backups, data_rename, file_to_string
// and the working-set step.
#include "files/tests/test_util.h"

#include <cstring>
#include <fstream>
#include <sstream>

namespace {

using open_test = files_test;

// Reads the whole file as bytes; a file that cannot be opened reads as an empty string.
std::string file_content(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// An "@" name is written under home (search directory 0), with its missing directories made, and
// nothing appears under the data directory.
TEST_F(open_test, writing_a_data_name_makes_its_directories_in_home)
{
    data_file_ptr f(data_open("@a/b/c.txt", "wb"));
    ASSERT_TRUE(f);
    EXPECT_GE(data_puts(f.get(), "hello"), 0);
    // Closing the stream here means every byte written is in the file before file_content reads it
    // back.
    f.reset();
    EXPECT_EQ(file_content(dirs().home / "a" / "b" / "c.txt"), "hello");
    EXPECT_FALSE(fs::exists(dirs().data / "a"));
    // Written after the index was built, and still found by its path.
    f.reset(data_open("@a/b/c.txt", "rb"));
    ASSERT_TRUE(f);
    EXPECT_EQ(read_all(f.get()), "hello");
}

// With the "~" mode prefix, the old file moves to one past the highest existing number: with x.~1~
// and x.~2~ present, "old" becomes x.~3~ and the lower backups are untouched.
TEST_F(open_test, numbered_backups)
{
    fs::path x = dirs().home / "x";
    write_file(x, "old");
    write_file(dirs().home / "x.~1~", "one");
    write_file(dirs().home / "x.~2~", "two");
    data_file_ptr f(data_open("@x", "~wb"));
    ASSERT_TRUE(f);
    EXPECT_GE(data_puts(f.get(), "new"), 0);
    f.reset();
    EXPECT_EQ(file_content(x), "new");
    EXPECT_EQ(file_content(dirs().home / "x.~1~"), "one");
    EXPECT_EQ(file_content(dirs().home / "x.~3~"), "old");

    // No old file: simply opened, no backup made.
    f.reset(data_open("@fresh", "~w"));
    ASSERT_TRUE(f);
    f.reset();
    EXPECT_TRUE(fs::exists(dirs().home / "fresh"));
    EXPECT_FALSE(fs::exists(dirs().home / "fresh.~1~"));

    // Every number taken: no backup can be made, so the file is not opened
    // for overwriting.
    write_file(dirs().home / "y", "keep");
    // Fills every backup number from 1 to 9999, so there is no free name left for a backup.
    for (int n = 1; n <= 9999; n++)
        std::ofstream(dirs().home / ("y.~" + std::to_string(n) + "~"));
    EXPECT_EQ(data_open("@y", "~wb"), nullptr);
    EXPECT_EQ(file_content(dirs().home / "y"), "keep");
    EXPECT_FALSE(fs::exists(dirs().data / "y"));  // nor written where home's copy would hide it
}

// The name has 600 minus the home path's length 'p' characters. With a 40-character home path that
// is 560, so home + "/" + name comes to about 601 characters, well past 511.
TEST_F(open_test, paths_that_do_not_fit_fail_instead_of_being_cut)
{
    // Home path + name passes 511 characters: no file may appear under a
    // shortened name, in either directory.
    std::string name(600 - dirs().home.string().size(), 'p');
    name.insert(name.begin(), '@');
    EXPECT_EQ(data_open(name.c_str(), "wb"), nullptr);
    // Both directories must stay empty, which proves no truncated name was created anywhere.
    EXPECT_TRUE(fs::is_empty(dirs().home));
    EXPECT_TRUE(fs::is_empty(dirs().data));
    // data_rename reports failure for the same overlong destination.
    EXPECT_FALSE(data_rename("@a", name.c_str()));
}

TEST_F(open_test, directories_and_missing_files_do_not_open_for_reading)
{
    fs::create_directories(dirs().home / "dir");
    EXPECT_EQ(data_open("@dir", "rb"), nullptr);
    // The bare "@" names the home directory itself, so it is refused like any other directory.
    EXPECT_EQ(data_open("@", "rb"), nullptr);
    EXPECT_EQ(data_open("@nothing", "rb"), nullptr);
    // A plain path without "@" is opened as given, and a missing one gives nullptr.
    EXPECT_EQ(data_open((dirs().scratch / "nothing").c_str(), "r"), nullptr);
}

TEST_F(open_test, rename_never_loses_the_destination)
{
    write_file(dirs().home / "demo.1", "older");
    write_file(dirs().home / "demo.0", "newer");
    // The destination already exists and is replaced by the source's bytes.
    EXPECT_TRUE(data_rename("@demo.0", "@demo.1"));
    EXPECT_EQ(file_content(dirs().home / "demo.1"), "newer");
    EXPECT_FALSE(fs::exists(dirs().home / "demo.0"));

    // Once the source is gone the rename reports false, and the destination keeps its bytes.
    EXPECT_FALSE(data_rename("@demo.0", "@demo.1"));  // source gone
    EXPECT_EQ(file_content(dirs().home / "demo.1"), "newer");

    fs::path outside = dirs().scratch / "moved";
    // The destination may be a plain path outside both search directories.
    EXPECT_TRUE(data_rename("@demo.1", outside.c_str()));
    EXPECT_EQ(file_content(outside), "newer");
}

TEST_F(open_test, file_to_string_limit)
{
    // The limit is 16777216 bytes (2^24). A file of limit - 1 bytes is accepted, and one of
    // exactly limit bytes is refused with a single log line.
    constexpr size_t limit = 16777216;
    write_file(dirs().home / "fits", std::string(limit - 1, 'f'));
    write_file(dirs().home / "too_long", std::string(limit, 't'));
    char *s = file_to_string("@fits");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::strlen(s), limit - 1);
    kr_free(s);
    EXPECT_TRUE(said().logs.empty());
    EXPECT_EQ(file_to_string("@too_long"), nullptr);
    EXPECT_EQ(said().logs, std::vector<std::string>{"File @too_long too long for file_to_string\n"});
    EXPECT_EQ(file_to_string("@missing"), nullptr);

    // The archive's first member is 10 bytes followed by "xx"; the result must stop at the
    // member's length, so "xx" must not appear.
    write_file(dirs().data / "s.saf", saf({{"script.js", "var a = 1;"}, {"next", "xx"}}));
    // The index must be built before "@script.js" can be found inside the archive in the data
    // directory.
    ASSERT_NE(file_index_build(), nullptr);
    s = file_to_string("@script.js");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "var a = 1;");
    kr_free(s);
}

// Inflated streams have no size known in advance: the buffer grows as they
// are read, to the same limit as a plain file.
TEST_F(open_test, file_to_string_of_inflated_data)
{
    constexpr size_t limit = 16777216;
    std::string pattern;
    // 70000 bytes cycling a to z. This case is compared in full, so bytes lost or misplaced while
    // the buffer grows would show.
    for (int i = 0; i < 70000; i++)
        pattern += char('a' + i % 26);
    std::string empty_gz = gzip("");
    struct {
        const char *name;
        std::string bytes;
        size_t length;  // of the result; 0 with ok false for none
        bool ok;
    } cases[] = {
        {"empty", empty_gz, 0, true},
        {"small", gzip("one line\n"), 9, true},
        {"past_first_guess", gzip(pattern), pattern.size(), true},
        {"fits", gzip(std::string(limit - 1, 'f')), limit - 1, true},
        {"too_long", gzip(std::string(limit, 't')), 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The file is written with ".gz" but opened by its name without the suffix, so
        // file_to_string reads it inflated.
        write_file(dirs().home / (std::string(c.name) + ".gz"), c.bytes);
        std::string name = std::string("@") + c.name;
        char *s = file_to_string(name.c_str());
        // The too_long case only expects nullptr; its log line is checked once after the loop.
        if (!c.ok) {
            EXPECT_EQ(s, nullptr);
            continue;
        }
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(std::strlen(s), c.length);
        if (std::string_view(c.name) == "past_first_guess") {
            EXPECT_EQ(std::string(s), pattern);
        }
        kr_free(s);
    }
    // Exactly one log line for all the cases, so the cases that fit log nothing.
    EXPECT_EQ(said().logs, std::vector<std::string>{"File @too_long too long for file_to_string\n"});
}

// A file that holds zero bytes is an empty string, not a failure.
TEST_F(open_test, file_to_string_of_an_empty_file)
{
    write_file(dirs().home / "nothing", "");
    char *s = file_to_string("@nothing");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "");
    kr_free(s);
}

// Records how often each fake was called and the bounds passed to the working-set call.
struct tuning_calls {
    int working_set = 0;
    int priority = 0;
    uint64_t min = 0, max = 0;
} g_calls;

// Reports success, so the "successfully updated" log line is expected.
bool fake_working_set(uint64_t lo, uint64_t hi)
{
    g_calls.working_set++;
    g_calls.min = lo;
    g_calls.max = hi;
    return true;
}

// Reports failure, so the "Priority set failed" line is exercised.
bool fake_priority()
{
    g_calls.priority++;
    return false;
}

TEST_F(open_test, working_set_and_priority)
{
    const process_tuning_ops ops{fake_working_set, fake_priority};
    g_calls = {};
    // 0x3FFFFFF is one byte below 64 MB (0x4000000), so neither operation may be called.
    tune_process_memory_with(0x3FFFFFF, ops);
    EXPECT_EQ(g_calls.working_set + g_calls.priority, 0);
    EXPECT_EQ(said().logs, std::vector<std::string>{"Working set left alone - less than 64 MB physical memory\n"});

    // Expected bounds. 64 MB gives 32 MB at both ends, and 512 MB gives 480 MB at both ends. From
    // 3 GB up the low end stays at 1 GB and the high end at 2016 MB.
    struct {
        uint64_t physical;
        uint32_t low, high;
    } cases[] = {
        {0x4000000, 0x2000000, 0x2000000},             // 64 MB
        {0x20000000, 0x1E000000, 0x1E000000},          // 512 MB
        {0xC0000000, 0x40000000, 0x7E000000},          // 3 GB
        {0x400000000ull, 0x40000000, 0x7E000000},      // 16 GB: saturates, never wraps to 0
    };
    for (const auto &c : cases) {
        said().logs.clear();
        g_calls = {};
        tune_process_memory_with(c.physical, ops);
        char range[80];
        // low and high are uint32_t, which matches %u.
        std::snprintf(range, sizeof range, "Setting working set range to %u - %u\n", c.low, c.high);
        EXPECT_EQ(said().logs,
                  (std::vector<std::string>{range, "Working set successfully updated\n", "Priority set failed\n"}));
        EXPECT_EQ(g_calls.min, c.low);
        EXPECT_EQ(g_calls.max, c.high);
        EXPECT_EQ(g_calls.priority, 1);
    }
}

}  // namespace
