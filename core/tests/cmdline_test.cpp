/*
 * Tests the command-line parser against its option table, its help text and the manual page. Most
 * tests build an argv with "kessrun" as word zero, call parse_command_line into a fresh
 * startup_switches, and then check the status, the message and the fields it set. Tables of cases
 * drive the error, clamp, seed, skill and GL-version checks, and each failure is tagged with the
 * word that caused it. The last tests walk command_line_options() so that the parser, the help
 * text and docs/kessrun.6 all name the same options. ConfigurationFirstThenOptions changes the
 * shared configuration and puts the defaults back at its end.
 */
#include "core/core_local.h"
#include "files/files.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <initializer_list>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Puts "kessrun" in front of the words as argv[0], as the parser gets a real command line, so
// callers list only the options. The vector keeps the pointers alive for the whole call.
cmdline_result parse(std::initializer_list<const char *> words, startup_switches *sw) {
    std::vector<const char *> argv{"kessrun"};
    argv.insert(argv.end(), words);
    return parse_command_line(int(argv.size()), argv.data(), sw);
}

// One refused command line: the words after the program name, and the exact message the parser
// must return along with the error status.
struct error_case {
    std::vector<const char *> words;
    const char *message;
};

class CommandLineErrors : public ::testing::TestWithParam<error_case> {};

// Each case must fail and give its message word for word, trailing newline included. The
// --glversion and unknown-option messages start in lower case, while the others start with "Bad
// arg for".
TEST_P(CommandLineErrors, GiveTheOptionText) {
    const error_case &c = GetParam();
    std::vector<const char *> argv{"kessrun"};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    startup_switches sw;
    cmdline_result r = parse_command_line(int(argv.size()), argv.data(), &sw);
    EXPECT_EQ(r.status, cmdline_status::error);
    EXPECT_EQ(r.message, c.message);
}

// The table covers missing values, words that are not numbers, nan and inf, zero where a positive
// value is needed, values past 32 bits, empty lineup entries, a second file name, and a value
// given to an option that takes none (--fugly=1). After "--", both "-a" and "-b" are file names,
// so the second one is one file too many.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineErrors,
    ::testing::Values(
        error_case{{"--texture-detail", "x"}, "Bad arg for --texture-detail\n"},
        error_case{{"--ground-texture-detail=abc"}, "Bad arg for --ground-texture-detail\n"},
        error_case{{"--roostfrequency"}, "Bad arg for --roostfrequency\n"},
        error_case{{"--erode", "nan"}, "Bad arg for --erode\n"},
        error_case{{"--detail=inf"}, "Bad arg for --detail\n"},
        error_case{{"--max-detail-distance", ""}, "Bad arg for --max-detail-distance\n"},
        error_case{{"--lod-scale", "big"}, "Bad arg for --lod-scale\n"},
        error_case{{"--lod-bias"}, "Bad arg for --lod-bias\n"},
        error_case{{"--lock-fps", "0"}, "Bad arg for --lock-fps\n"},
        error_case{{"--lock-fps=-30"}, "Bad arg for --lock-fps\n"},
        error_case{{"--lock-fps", "inf"}, "Bad arg for --lock-fps\n"},
        error_case{{"--fake-lag", "-"}, "Bad arg for --fake-lag\n"},
        error_case{{"--fake-loss", "x"}, "Bad arg for --fake-loss\n"},
        error_case{{"--chase-center", "1,2"}, "Bad arg for --chase-center\n"},
        error_case{{"--chase-center=1,2,nan"}, "Bad arg for --chase-center\n"},
        error_case{{"--glversion", "3"}, "bad arg for --glversion\n"},
        error_case{{"--glversion"}, "bad arg for --glversion\n"},
        error_case{{"--glversion=3.3gles"},
                   "unknown OpenGL dialect for --glversion (must be 'compatibility', 'core' or 'es')\n"},
        error_case{{"--track"}, "Bad arg for --track\n"},
        error_case{{"--quit-after"}, "Bad arg for --quit-after\n"},
        error_case{{"--quit-after", "0"}, "Bad arg for --quit-after\n"},
        error_case{{"--quit-after=-1"}, "Bad arg for --quit-after\n"},
        error_case{{"--quit-after", "30s"}, "Bad arg for --quit-after\n"},
        error_case{{"--quit-after", "inf"}, "Bad arg for --quit-after\n"},
        error_case{{"--lineup"}, "Bad arg for --lineup\n"},
        error_case{{"--lineup", "1,,2"}, "Bad arg for --lineup\n"},
        error_case{{"--lineup", "1,2,"}, "Bad arg for --lineup\n"},
        error_case{{"--lineup", "1,x"}, "Bad arg for --lineup\n"},
        error_case{{"--lineup", "99999999999"}, "Bad arg for --lineup\n"},
        error_case{{"--controls"}, "Bad arg for --controls\n"},
        error_case{{"--controls="}, "Bad arg for --controls\n"},
        error_case{{"--telemetry"}, "Bad arg for --telemetry\n"},
        error_case{{"--seed"}, "Bad arg for --seed\n"},
        error_case{{"--seed", "-1"}, "Bad arg for --seed\n"},
        error_case{{"--seed=4294967296"}, "Bad arg for --seed\n"},
        error_case{{"--seed", "5x"}, "Bad arg for --seed\n"},
        error_case{{"--skill", "pro"}, "Bad arg for --skill\n"},
        error_case{{"--skill"}, "Bad arg for --skill\n"},
        error_case{{"-x"}, "bad option '-x'\n"},
        error_case{{"--fugly=1"}, "bad option '--fugly=1'\n"},
        error_case{{"a.krdemo", "b.krdemo"}, "Too many files!\n"},
        error_case{{"--", "-a", "-b"}, "Too many files!\n"}));

// One command line made of the options a headless run uses. ASSERT stops the test on a parse error
// and prints the parser's message. Lineup codes are kept in order, repeats included.
TEST(CommandLine, HeadlessOptions) {
    startup_switches sw;
    const char *argv[] = {"kessrun", "--headless", "--quit-after", "30", "--lineup=1,2,2,1042,3",
                          "--controls", "c.txt", "--telemetry", "t.csv"};
    cmdline_result r = parse_command_line(int(std::size(argv)), argv, &sw);
    ASSERT_EQ(r.status, cmdline_status::ok) << r.message;
    EXPECT_TRUE(sw.headless);
    EXPECT_DOUBLE_EQ(sw.quit_after, 30.0);
    EXPECT_EQ(sw.lineup, (std::vector<int32_t>{1, 2, 2, 1042, 3}));
    EXPECT_EQ(sw.controls_file, "c.txt");
    EXPECT_EQ(sw.telemetry_file, "t.csv");
}

TEST(CommandLine, SeedTakesAnyThirtyTwoBitNumber) {
    struct seed_case {
        std::vector<const char *> words;
        uint32_t seed;
    };
    const seed_case cases[] = {
        {{"--seed", "5"}, 5},
        {{"--seed=0"}, 0},
        {{"--seed", "4294967295"}, 4294967295u},
    };
    // 0 and 4294967295 are accepted here, while 4294967296, one past the largest 32-bit value, is
    // refused in the error table. seed_set is what tells a given 0 apart from no option at all.
    for (const seed_case &c : cases) {
        startup_switches sw;
        std::vector<const char *> argv{"kessrun"};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        ASSERT_EQ(parse_command_line(int(argv.size()), argv.data(), &sw).status, cmdline_status::ok) << c.words[0];
        EXPECT_TRUE(sw.seed_set);
        EXPECT_EQ(sw.seed, c.seed);
    }
    startup_switches none;
    EXPECT_FALSE(none.seed_set);  // without it the clock seeds each load
}

// The skill of this run's lines, by the menu's names in any case; without
// the option the configured one holds.
TEST(CommandLine, SkillByName) {
    // Three names in three different letter cases show that the match ignores case.
    const std::pair<const char *, int> cases[] = {{"Novice", 0}, {"amateur", 1}, {"EXPERT", 2}};
    for (const auto &[word, skill] : cases) {
        startup_switches sw;
        const char *argv[] = {"kessrun", "--skill", word};
        ASSERT_EQ(parse_command_line(3, argv, &sw).status, cmdline_status::ok) << word;
        EXPECT_EQ(sw.skill, skill) << word;
    }
    EXPECT_EQ(startup_switches{}.skill, -1);
}

// The start track's race: whole laps, minutes that may be a fraction, the
// series to enter, a time trial; nonsense is refused.
TEST(CommandLine, RaceOfTheStartTrack)
{
    startup_switches sw;
    ASSERT_EQ(parse({"--laps", "3", "--minutes=0.5", "--series", "starter", "--time-trial"}, &sw).status,
              cmdline_status::ok);
    EXPECT_EQ(sw.laps, 3);
    EXPECT_DOUBLE_EQ(sw.minutes, 0.5);
    EXPECT_EQ(sw.series, "starter");
    EXPECT_TRUE(sw.time_trial);
    // Each refused message is built from the case's first word, so an option names itself even
    // when its value is missing, as with --series alone.
    const std::vector<const char *> refused[] = {
        {"--laps", "0"},     {"--laps", "1001"},   {"--laps", "x"},        {"--minutes", "0"},
        {"--minutes", "-2"}, {"--minutes", "nan"}, {"--minutes", "20000"}, {"--series"},
    };
    for (const auto &words : refused) {
        startup_switches s2;
        std::vector<const char *> argv{"kessrun"};
        argv.insert(argv.end(), words.begin(), words.end());
        cmdline_result r = parse_command_line(int(argv.size()), argv.data(), &s2);
        EXPECT_EQ(r.status, cmdline_status::error) << words[0] << " " << (words.size() > 1 ? words[1] : "");
        EXPECT_EQ(r.message, std::string("Bad arg for ") + words[0] + "\n");
    }
}

// What the configuration gives before the command line: the "High FPS"
// preset's roost density of 0 throws no roost unless the option says so.
TEST(CommandLine, ConfigurationFirstThenOptions) {
    // config() is shared by every test in the program, so the test starts from defaults. It calls
    // config_set_defaults again at its end so the values set here do not leak into later tests.
    config_set_defaults();
    config_settings &c = config();
    c.roost_density.value = 0;
    c.model_texture_detail.value = 7;
    c.xres = 1024;
    startup_switches sw;
    switches_from_config(c, &sw);
    EXPECT_EQ(sw.roost_frequency, 0);
    // model_texture_detail 7 becomes texture_reduction 3, so this switch is derived from the
    // configured value rather than copied.
    EXPECT_EQ(sw.texture_reduction, 3);
    EXPECT_EQ(sw.width, 1024);
    // Options parsed after switches_from_config overwrite what it gave. This is the same order
    // that take_config and then read_command_line keep in startup.
    ASSERT_EQ(parse({"--roostfrequency", "250", "--width=800"}, &sw).status, cmdline_status::ok);
    EXPECT_EQ(sw.roost_frequency, 250);
    EXPECT_EQ(sw.width, 800);
    // 537.9 gives 537: the fraction is dropped, not rounded.
    c.roost_density.value = 537.9;
    switches_from_config(c, &sw);
    EXPECT_EQ(sw.roost_frequency, 537);
    config_set_defaults();
}

TEST(CommandLine, RecordAudioTakesAFile)
{
    startup_switches sw;
    // The word after --record-audio is its value, and the next bare word is the demo file.
    ASSERT_EQ(parse({"--record-audio", "out.raw", "race.krdemo"}, &sw).status, cmdline_status::ok);
    EXPECT_EQ(sw.record_audio, "out.raw");
    EXPECT_EQ(sw.file, "race.krdemo");
    startup_switches eq;
    // A value given with '=' is taken whole, space included.
    ASSERT_EQ(parse({"--record-audio=a b.raw"}, &eq).status, cmdline_status::ok);
    EXPECT_EQ(eq.record_audio, "a b.raw");
}

TEST(CommandLine, RecordAndDemoName)
{
    startup_switches sw;
    ASSERT_EQ(parse({"--record", "--demo-name=heat1", "--record-audio", "a.raw"}, &sw).status, cmdline_status::ok);
    EXPECT_TRUE(sw.record);
    EXPECT_EQ(sw.demo_name, "heat1");
    EXPECT_EQ(sw.record_audio, "a.raw");
    startup_switches none;
    EXPECT_EQ(parse({"--demo-name"}, &none).status, cmdline_status::error);
    EXPECT_FALSE(none.record);
}

TEST(CommandLine, LineupHoldsAtMostEverySlot) {
    // 160 codes: a 1 followed by 159 twos. The same switches are reused for the second parse, and
    // only its message is checked.
    std::string codes = "1";
    for (int i = 1; i < 160; ++i)
        codes += ",2";
    startup_switches sw;
    const char *ok[] = {"kessrun", "--lineup", codes.c_str()};
    EXPECT_EQ(parse_command_line(3, ok, &sw).status, cmdline_status::ok);
    EXPECT_EQ(sw.lineup.size(), 160u);
    // A 161st code makes the list too long, and it is refused with the usual lineup message.
    codes += ",2";
    const char *too_many[] = {"kessrun", "--lineup", codes.c_str()};
    EXPECT_EQ(parse_command_line(3, too_many, &sw).message, "Bad arg for --lineup\n");
}

TEST(CommandLine, FakeLossReadsLeadingInteger) {
    startup_switches sw;
    // "1.5e" still parses, as 1: only the leading integer is read. By contrast, --seed refuses
    // "5x".
    EXPECT_EQ(parse({"--fake-loss", "1.5e"}, &sw).status, cmdline_status::ok);
    EXPECT_EQ(sw.fake_loss, 1);
}

TEST(CommandLine, ClampsAndBothValueForms) {
    struct clamp_case {
        std::vector<const char *> words;
        // A pointer to the int member the case checks, so one loop can test fields with different
        // names.
        int startup_switches::*field;
        int expected;
    };
    // Values outside an option's range are clamped, not refused: texture detail to 0..4, roost
    // frequency to 0..1000, and fake loss to at most 100. --erode scales its value (0.5 gives 512)
    // and stops at 102400 for 1000. A width that is not a number ends as 640, and a height too big
    // for an int ends at 2147483647. Both the "--name value" and "--name=value" forms appear.
    const clamp_case cases[] = {
        {{"--texture-detail", "-3"}, &startup_switches::texture_reduction, 0},
        {{"--texture-detail=9"}, &startup_switches::texture_reduction, 4},
        {{"--texture-detail", "2"}, &startup_switches::texture_reduction, 2},
        {{"--texture-detail=2"}, &startup_switches::texture_reduction, 2},
        {{"--roostfrequency", "5000"}, &startup_switches::roost_frequency, 1000},
        {{"--roostfrequency=-1"}, &startup_switches::roost_frequency, 0},
        {{"--fake-loss", "150"}, &startup_switches::fake_loss, 100},
        {{"--erode", "0.5"}, &startup_switches::erode_amount, 512},
        {{"--erode=1000"}, &startup_switches::erode_amount, 102400},
        {{"--erode", "-4"}, &startup_switches::erode_amount, 0},
        {{"--width", "1024"}, &startup_switches::width, 1024},
        {{"--width", "junk"}, &startup_switches::width, 640},
        {{"--height=99999999999"}, &startup_switches::height, 2147483647},
        {{"--depth", "24"}, &startup_switches::colour_bits, 24},
        {{"--zdepth=32"}, &startup_switches::depth_bits, 32},
        {{"--draw-fps", "1"}, &startup_switches::draw_fps, 1},
        {{"--rotate-lineup", "3"}, &startup_switches::rotate_lineup, 3},
    };
    for (const clamp_case &c : cases) {
        startup_switches sw;
        std::vector<const char *> argv{"kessrun"};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        cmdline_result r = parse_command_line(int(argv.size()), argv.data(), &sw);
        EXPECT_EQ(r.status, cmdline_status::ok) << c.words[0];
        EXPECT_EQ(sw.*c.field, c.expected) << c.words[0];
    }
}

TEST(CommandLine, RealValues) {
    startup_switches sw;
    ASSERT_EQ(parse({"--fake-lag", "2500", "--lod-scale=0", "--max-detail-distance", "10", "--detail", "0.25",
                     "--lock-fps", "30"},
                    &sw)
                  .status,
              cmdline_status::ok);
    // Real values are clamped too: a fake lag of 2500 becomes 1.0, and a lod scale of 0 is raised
    // to 1e-6. --max-detail-distance 10 also sets detail_fade_distance to 15. --detail sets
    // detail_set, which configure_terrain_renderer checks before it uses terrain_detail.
    EXPECT_DOUBLE_EQ(sw.fake_lag, 1.0);
    EXPECT_DOUBLE_EQ(sw.lod_scale, 1e-6);
    EXPECT_DOUBLE_EQ(sw.max_detail_distance, 10.0);
    EXPECT_DOUBLE_EQ(sw.detail_fade_distance, 15.0);
    EXPECT_DOUBLE_EQ(sw.terrain_detail, 0.25);
    EXPECT_TRUE(sw.detail_set);
    EXPECT_DOUBLE_EQ(sw.lock_fps, 30.0);
}

TEST(CommandLine, GlVersionDialects) {
    struct gl_case {
        const char *value;
        int major, minor;
        velk_gl_kind kind;
    };
    // The dialect word may follow the version directly or after a space. With no dialect word, the
    // request is compatibility.
    const gl_case cases[] = {
        {"3.3", 3, 3, velk_gl_kind::compatibility},
        {"3.3core", 3, 3, velk_gl_kind::core},
        {"3.0es", 3, 0, velk_gl_kind::es},
        {"4.6 compatibility", 4, 6, velk_gl_kind::compatibility},
    };
    for (const gl_case &c : cases) {
        startup_switches sw;
        ASSERT_EQ(parse({"--glversion", c.value}, &sw).status, cmdline_status::ok) << c.value;
        EXPECT_EQ(sw.gl_major, c.major) << c.value;
        EXPECT_EQ(sw.gl_minor, c.minor) << c.value;
        EXPECT_EQ(sw.gl_kind, c.kind) << c.value;
    }
    // Without the option the request is 3.1 core, the lowest version that check_gl_context in
    // startup lets run.
    startup_switches sw;
    EXPECT_EQ(sw.gl_major, 3);
    EXPECT_EQ(sw.gl_minor, 1);
    EXPECT_EQ(sw.gl_kind, velk_gl_kind::core);
}

TEST(CommandLine, ChaseCenterNeedsThreeNumbers) {
    startup_switches sw;
    // Takes exactly three comma-separated numbers, with signs and exponents allowed. The error
    // table refuses two numbers, and refuses a nan.
    ASSERT_EQ(parse({"--chase-center", "1,-2.5,3e1"}, &sw).status, cmdline_status::ok);
    EXPECT_FLOAT_EQ(sw.chase_center[0], 1.0f);
    EXPECT_FLOAT_EQ(sw.chase_center[1], -2.5f);
    EXPECT_FLOAT_EQ(sw.chase_center[2], 30.0f);
}

TEST(CommandLine, EndOfOptions) {
    startup_switches sw;
    // --fugly before "--" is still read as an option. The word after "--" is the file even though
    // it starts with a dash.
    ASSERT_EQ(parse({"--fugly", "--", "-odd.krdemo"}, &sw).status, cmdline_status::ok);
    EXPECT_TRUE(sw.fugly);
    EXPECT_EQ(sw.file, "-odd.krdemo");

    // After "--" an option word is a file name, not an option.
    startup_switches sw2;
    ASSERT_EQ(parse({"--", "--track"}, &sw2).status, cmdline_status::ok);
    EXPECT_EQ(sw2.file, "--track");
    EXPECT_TRUE(sw2.track.empty());

    startup_switches sw3;
    // A lone "--" is accepted and names no file.
    EXPECT_EQ(parse({"--"}, &sw3).status, cmdline_status::ok);
    EXPECT_TRUE(sw3.file.empty());
}

TEST(CommandLine, ConnectPrefixAndTrack) {
    startup_switches a, b;
    // A leading "kessrun:" is removed, so both spellings give the same connect string.
    ASSERT_EQ(parse({"--connect", "kessrun:example.org:19800", "--track", "mx"}, &a).status, cmdline_status::ok);
    ASSERT_EQ(parse({"--connect=example.org:19800"}, &b).status, cmdline_status::ok);
    EXPECT_EQ(a.connect, "example.org:19800");
    EXPECT_EQ(a.connect, b.connect);
    EXPECT_EQ(a.track, "mx");  // start-up drops it when a server is named
}

TEST(CommandLine, SwitchesAndNotes) {
    startup_switches sw;
    // --bikes and its value are accepted with only a note in the message, and the status stays ok.
    // --nommx adds no note.
    cmdline_result r = parse({"--nommx", "--bikes", "9", "--debug", "--warp", "--editor", "demo.krdemo"}, &sw);
    ASSERT_EQ(r.status, cmdline_status::ok);
    EXPECT_EQ(r.message, "--bikes doesn't do anything anymore\n");
    EXPECT_EQ(sw.verbosity, 1);
    EXPECT_TRUE(sw.warp);
    EXPECT_TRUE(sw.editor);
    EXPECT_EQ(sw.file, "demo.krdemo");

    startup_switches sw2;
    // Later switches win: --nolearn undoes --learn. --super-debug gives verbosity 2, where --debug
    // gives 1.
    ASSERT_EQ(parse({"--learn", "--nolearn", "--super-debug"}, &sw2).status, cmdline_status::ok);
    EXPECT_FALSE(sw2.learn);
    EXPECT_EQ(sw2.verbosity, 2);
}

TEST(CommandLine, OpenHomeStopsParsing) {
    startup_switches sw;
    // Parsing stops at --open-home. The options before it are set, and the unknown option after it
    // is never read, so there is no error.
    cmdline_result r = parse({"--fugly", "--open-home", "--no-such-option"}, &sw);
    EXPECT_EQ(r.status, cmdline_status::open_home);
    EXPECT_TRUE(sw.fugly);
}

TEST(CommandLine, HelpAndVersionStopParsingWhereTheyAreReached)
{
    struct help_case {
        std::vector<const char *> words;
        cmdline_status status;
    };
    // An error or --open-home reached first decides the status, because parsing stops there before
    // any later --help is read.
    const help_case cases[] = {
        {{"--help"}, cmdline_status::help},
        {{"--fugly", "--version", "--no-such-option"}, cmdline_status::version},
        {{"--track", "--help"}, cmdline_status::ok},  // the track's name
        {{"--", "--help"}, cmdline_status::ok},       // a demo file's name
        {{"--nope", "--help"}, cmdline_status::error},
        {{"--open-home", "--help"}, cmdline_status::open_home},
    };
    for (const help_case &c : cases) {
        std::vector<const char *> argv{"kessrun"};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        startup_switches sw;
        EXPECT_EQ(parse_command_line(int(argv.size()), argv.data(), &sw).status, c.status) << c.words.back();
    }
}

TEST(CommandLine, OptionListIsWhatTheParserTakes)
{
    std::set<std::string> seen;
    for (const cmdline_option &o : command_line_options()) {
        // Each option must be listed once. Each one is then parsed alone, with a sample value if
        // it takes one. An error means the table says no value where the parser wants one. A
        // non-empty file means the parser took no value where the table gave one, leaving "5" as
        // the file name.
        EXPECT_TRUE(seen.insert(o.name).second) << o.name << " listed twice";
        std::vector<const char *> argv{"kessrun", o.name};
        // A value no option refuses for being a word: a number that reads as
        // any of the option's forms.
        if (o.takes_value)
            argv.push_back(std::string(o.name) == "--chase-center" ? "1,2,3"
                           : std::string(o.name) == "--glversion"  ? "3.3"
                           : std::string(o.name) == "--skill"      ? "expert"
                                                                   : "5");
        startup_switches sw;
        cmdline_result r = parse_command_line(int(argv.size()), argv.data(), &sw);
        EXPECT_NE(r.status, cmdline_status::error) << o.name << ": " << r.message;
        EXPECT_TRUE(sw.file.empty()) << o.name << " was taken as a file name";
    }
    // These options must be in the list, so an empty or cut-short list cannot pass the loop above.
    for (const char *name : {"--track", "--headless", "--open-home", "--help", "--version", "--lineup"})
        EXPECT_TRUE(seen.count(name)) << name;
}

TEST(CommandLine, HelpNamesEveryOptionWithinEightyColumns)
{
    std::string help = command_line_help();
    // rfind at position 0 can only match at the start, so this checks that the help begins with
    // the usage line.
    EXPECT_EQ(help.rfind("Usage: kessrun", 0), 0u) << help;
    std::set<std::string> words;
    std::istringstream in(help);
    // The help is split on white space, so each option name must stand as a whole word, not only
    // inside a longer one.
    for (std::string w; in >> w;)
        words.insert(w);
    for (const cmdline_option &o : command_line_options())
        EXPECT_TRUE(words.count(o.name)) << o.name;
    std::istringstream lines(help);
    // At most 79 characters per line, so each line fits in an 80-column terminal.
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 79u) << line;
}

// The manual page's option names, written in troff as "\-\-name".
std::string troff_name(const char *name)
{
    std::string out;
    // For example, "--track" becomes "\-\-track"; other characters pass through unchanged.
    for (const char *p = name; *p; ++p)
        out += *p == '-' ? std::string("\\-") : std::string(1, *p);
    return out;
}

std::string manual_page()
{
    // KR_SOURCE_DIR gives the source tree. If the file cannot be opened the result is empty, and
    // the caller's ".SH OPTIONS" assertion reports it.
    std::ifstream in(KR_SOURCE_DIR "/docs/kessrun.6");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Whether `name` is in the text as a whole option name: not followed by
// more of a name ("--record" is not found in "--record-video").
bool names_option(const std::string &text, const std::string &name)
{
    // The search starts again one past each hit, so every occurrence is tried until one of them
    // ends the name.
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        size_t end = at + name.size();
        // A letter, a digit or another escaped dash right after the hit means a longer option
        // name, so this hit does not count.
        bool more = end < text.size() &&
                    (std::isalnum(static_cast<unsigned char>(text[end])) || text.compare(end, 2, "\\-") == 0);
        if (!more)
            return true;
    }
    return false;
}

TEST(ManualPage, ListsEveryOptionAndNoOther)
{
    std::string page = manual_page();
    ASSERT_NE(page.find(".SH OPTIONS"), std::string::npos) << "docs/kessrun.6 is missing or has no OPTIONS";
    std::set<std::string> known;
    for (const cmdline_option &o : command_line_options()) {
        known.insert(troff_name(o.name));
        // Every option the parser takes must appear somewhere in the page as a whole name.
        EXPECT_TRUE(names_option(page, troff_name(o.name))) << o.name << " is not in docs/kessrun.6";
    }
    // Each option's entry: ".B \-\-name" or ".BI \-\-name" at the start of a line.
    size_t options = page.find(".SH OPTIONS"), end = page.find("\n.SH ", options + 1);
    // The section runs from ".SH OPTIONS" to the next section heading. With no later heading, end
    // is npos and substr takes the rest of the page.
    std::istringstream lines(page.substr(options, end - options));
    for (std::string line; std::getline(lines, line);) {
        for (const char *macro : {".B \\-\\-", ".BI \\-\\-"}) {
            if (line.rfind(macro, 0) != 0)
                continue;
            // The name runs from after the macro's space to the next space or quote, so ".BI
            // \-\-lineup \" codes\"" gives "\-\-lineup". It is then looked up in the troff form of
            // the known names.
            std::string name = line.substr(line.find(' ') + 1);
            name = name.substr(0, name.find_first_of(" \""));
            EXPECT_TRUE(known.count(name)) << name << " is in docs/kessrun.6 but not on the command line";
        }
    }
}

}  // namespace
