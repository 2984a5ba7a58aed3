/*
 * Tests where velk_say's texts go. With no sink they go to a log file; with a sink they go only to
 * the sink; and the say_capture helpers keep lines and logs apart. The fixture makes a fresh
 * temporary directory and resets the log. It then names lastlog.txt in that directory through
 * velk_log("VELK_LOGFILE=..."), and removes the directory afterwards. logged() reads the file back
 * without its time-stamp prefixes and from after its header line.
 */
#include <gtest/gtest.h>

#include "platform/tests/say_capture.h"
#include "platform/tests/scoped_env.h"

#include "platform/platform.h"
#include "platform/platform_local.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string read_log(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    // Removes the time stamp that starts each line, so "[0:01:02.50] Found 6" becomes "Found 6".
    // The multiline flag lets ^ match at every line start, not only the first.
    static const std::regex prefix(R"(^\[\d+:\d\d:\d\d\.\d\d\] )", std::regex::multiline);
    return std::regex_replace(ss.str(), prefix, "");
}

class say_test : public ::testing::Test {
  protected:
    fs::path file;
    // Both variables are unset for the test's length, so the caller's environment cannot change
    // where or how the log is written.
    scoped_env no_file{"VELK_LOGFILE", nullptr};
    scoped_env no_flags{"VELK_LOGFILE_FLAGS", nullptr};

    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "velk_say_XXXXXX").string();
        // mkdtemp rewrites the XXXXXX inside the buffer, which is why tmpl.data() is passed and
        // then reused as the directory name.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        file = fs::path(tmpl) / "lastlog.txt";
        velk_log_reset_for_tests();
        velk_log("VELK_LOGFILE=%s", file.c_str());
    }
    void TearDown() override
    {
        velk_set_sink(nullptr, nullptr);
        velk_log_reset_for_tests();
        fs::remove_all(file.parent_path());
    }
    std::string logged() const
    {
        std::string all = read_log(file);
        // The 10 skips the header together with its newline, so only the test's own texts are
        // compared.
        return all.substr(all.find("VELK 0.31\n") + 10);
    }
};

// Without a sink: a message line gets the one newline it lacks, a log text is
// written as it is.
TEST_F(say_test, default_writes_the_log)
{
    velk_say(VELK_LINE, "15 second false start penalty");
    velk_say(VELK_LINE, "Can't open '%s'\n", "timing_gates");
    // An empty line still gets its newline, which gives the blank line in the expected text.
    velk_say(VELK_LINE, "%s", "");
    velk_say(VELK_LOG, "Found %d timing gates\n", 6);
    velk_say(VELK_LOG, "two lines\nof log\n");
    EXPECT_EQ(logged(), "15 second false start penalty\nCan't open 'timing_gates'\n\nFound 6 timing gates\n"
                        "two lines\nof log\n");
}

struct seen {
    std::vector<std::pair<velk_said, std::string>> texts;
};

TEST_F(say_test, sink_takes_every_text_instead_of_the_log)
{
    seen s;
    velk_set_sink([](velk_said kind, const char *text,
                     void *context) { static_cast<seen *>(context)->texts.emplace_back(kind, text); },
                  &s);
    velk_say(VELK_LINE, "Saved \"%s\"", "shot.png");
    velk_say(VELK_LOG, "deleting tid %d\n", 3);
    // A null sink restores the log even though a context is passed, so "after" reaches the file
    // and not s.
    velk_set_sink(nullptr, &s);
    velk_say(VELK_LINE, "after");
    ASSERT_EQ(s.texts.size(), 2u);
    EXPECT_EQ(s.texts[0].first, VELK_LINE);
    EXPECT_EQ(s.texts[0].second, "Saved \"shot.png\"");
    EXPECT_EQ(s.texts[1].first, VELK_LOG);
    EXPECT_EQ(s.texts[1].second, "deleting tid 3\n");
    EXPECT_EQ(logged(), "after\n");
}

TEST_F(say_test, long_texts_are_cut_to_2047_characters)
{
    std::string long_text(3000, 'x');
    velk_say(VELK_LINE, "%s", long_text.c_str());
    // 3000 characters come out as 2047, plus the newline a message line gets.
    EXPECT_EQ(logged(), std::string(2047, 'x') + "\n");
}

TEST(say_capture, keeps_kinds_apart_and_sets_the_verbosity)
{
    say_capture_begin(2);
    EXPECT_EQ(velk_verbosity(), 2);
    velk_say(VELK_LINE, "Out of range decal index");
    velk_say(VELK_LOG, "Error reading checkpoints\n");
    EXPECT_TRUE(said_line("Out of range decal index"));
    EXPECT_TRUE(said_log("Error reading checkpoints\n"));
    // The log text is not found among the lines, even with its newline left off.
    EXPECT_FALSE(said_line("Error reading checkpoints"));
    EXPECT_TRUE(said_part("decal"));
    said_clear();
    EXPECT_FALSE(said_part("decal"));
    say_capture_end();
    EXPECT_EQ(velk_verbosity(), 0);
}

}  // namespace
