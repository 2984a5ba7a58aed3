// The host: loading, the prelude, the hooks, errors at load and in
// handlers, the dotted call path, the seed, the lifetime of what a script
// adds to the track.

#include "hash/hash.h"
#include "script/tests/script_test_util.h"

#include <cstdio>
#include <cstring>

// Loading a file that does not exist must leave no script running and print nothing, and each hook
// called afterwards must do nothing.
TEST_F(script_test, NoFileNoScriptAndHooksDoNothing)
{
    script_load((dir / "missing.js").c_str(), world());
    EXPECT_FALSE(script_running());
    script_tic();
    script_frame();
    script_message("x");
    EXPECT_TRUE(said().lines.empty());
}

TEST_F(script_test, HooksCallTheHandlersWithSecondsAndTheMessage)
{
    ASSERT_TRUE(load("var got = [];\n"
                     "kr.tic_handler = function (s) { got.push('tic ' + s); };\n"
                     "kr.frame_handler = function (s) { got.push('frame ' + s); };\n"
                     "kr.script_message_handler = function (m) { got.push('msg ' + m); };\n"));
    // The handlers get (tic - replay_delay) / 128 seconds: (256 - 128) / 128 = 1, so tic and frame
    // both see 1.
    rs->clock.tic = 256;
    rs->clock.replay_delay = 128;
    script_tic();
    script_frame();
    script_message("hello there");
    // Here 256 - 1000 = -744 tics, so the handler receives 0, as the last entry expected below
    // shows.
    rs->clock.replay_delay = 1000;  // never below 0
    script_tic();
    EXPECT_EQ(eval("got.join('|')"), "tic 1|frame 1|msg hello there|tic 0");
    // kr.seconds holds the value from the most recent hook call, which was 0.
    EXPECT_EQ(eval("kr.seconds"), "0");
}

TEST_F(script_test, DeletedFrameHandlerIsSkippedWithoutError)
{
    // The frame hook must look the handler up at each call, because the script removed the
    // property from kr entirely.
    ASSERT_TRUE(load("delete kr.frame_handler;\n"));
    script_frame();
    EXPECT_STREQ(script_error(), "");
    EXPECT_TRUE(script_running());
}

TEST_F(script_test, PreludeValuesAndLapIndices)
{
    ASSERT_TRUE(load(""));
    // D is the length of the first lap and M the length of every later lap, both in track indices.
    int D = timing.first_lap, M = timing.normal_lap;
    ASSERT_GT(M, 0);
    EXPECT_EQ(eval("kr.max_slots"), "160");
    EXPECT_EQ(eval("kr.tics_per_second"), "128");
    EXPECT_EQ(eval("kr.first_lap_length"), std::to_string(D));
    EXPECT_EQ(eval("kr.lap_to_index(0)"), "0");
    // These checks pin the mapping at its boundaries. With D = 10 and M = 8, lap_to_index(2) is
    // 17, index_to_lap(9) is 0 and index_to_lap(18) is 2.
    EXPECT_EQ(eval("kr.lap_to_index(2)"), std::to_string(D + M - 1));
    EXPECT_EQ(eval("kr.index_to_lap(" + std::to_string(D - 1) + ")"), "0");
    EXPECT_EQ(eval("kr.index_to_lap(" + std::to_string(D + M) + ")"), "2");
    // The seed comes from the start tic of 1700 that the fixture sets.
    EXPECT_EQ(eval("kr.seed"), std::to_string(script_seed(1700)));
    // Slot 0 holds the rider the fixture built, so it has a position of three coordinates; slot 5
    // is empty, so it gives null.
    EXPECT_EQ(eval("kr.get_position(0) != null && kr.get_position(0).length"), "3");
    EXPECT_EQ(eval("kr.get_position(5)"), "null");
    EXPECT_EQ(eval("kr.get_running_order().length"), "1");
}

TEST_F(script_test, SeedFoldsTheDigestOfTheStartText)
{
    // "Gone in 1700 tics!": even bytes into the low byte, odd into the high.
    const char *text = "Gone in 1700 tics!";
    ripemd160_ctx h;
    ripemd160_start(&h);
    ripemd160_feed(&h, text, std::strlen(text));
    uint8_t d[20];
    ripemd160_finish(&h, d);
    uint8_t lo = 0, hi = 0;
    for (int i = 0; i < 20; i += 2) {
        lo = uint8_t(lo ^ d[i]);
        hi = uint8_t(hi ^ d[i + 1]);
    }
    // Each side of this check folds the 20-byte digest of the same text, so the seed depends only
    // on the start tic.
    EXPECT_EQ(script_seed(1700), uint16_t(lo | hi << 8));
    EXPECT_NE(script_seed(1700), script_seed(1701));
}

TEST_F(script_test, LoadErrorIsShownOnceAndTheContextStays)
{
    // The first line sets a handler, the second throws while loading, and the third never runs.
    // The context survives the error, so load still reports a running script.
    ASSERT_TRUE(load("kr.tic_handler = function () { kr.message('still here'); };\n"
                     "no_such_function();\n"
                     "kr.tic_handler = null;\n"));
    ASSERT_EQ(said().lines.size(), 1u);
    // rfind with position 0 checks only for the prefix.
    EXPECT_EQ(said().lines[0].rfind("javascript error: ReferenceError", 0), 0u) << said().lines[0];
    said_clear();
    script_tic();  // the handler was set before the error
    EXPECT_TRUE(said_line("still here"));
}

TEST_F(script_test, SyntaxErrorRunsNothingOfTheText)
{
    // A syntax error rejects the whole text before any of it runs, so the first line never sets
    // the handler.
    ASSERT_TRUE(load("kr.tic_handler = function () { kr.message('never'); };\n"
                     "this is not javascript;\n"));
    ASSERT_EQ(said().lines.size(), 1u);
    EXPECT_EQ(said().lines[0].rfind("javascript error: SyntaxError", 0), 0u) << said().lines[0];
    said_clear();
    script_tic();
    EXPECT_TRUE(said().lines.empty());
}

TEST_F(script_test, ThrowingHandlersAreSwallowedAndCalledAgain)
{
    // Each handler fails in a different way: an Error object, a TypeError from writing to null,
    // and a thrown plain string.
    ASSERT_TRUE(load("var n = 0;\n"
                     "kr.tic_handler = function () { n++; throw new Error('boom ' + n); };\n"
                     "kr.frame_handler = function () { null.x = 1; };\n"
                     "kr.script_message_handler = function () { throw 'plain'; };\n"));
    for (int i = 0; i < 3; ++i) {
        script_tic();
        // script_error holds the text of the latest hook error; a thrown string is reported as the
        // string itself.
        EXPECT_NE(std::string(script_error()).find("boom"), std::string::npos);
        script_frame();
        EXPECT_NE(std::string(script_error()).find("TypeError"), std::string::npos);
        script_message("m");
        EXPECT_STREQ(script_error(), "plain");
    }
    EXPECT_TRUE(script_running());
    EXPECT_EQ(eval("n"), "3");
    EXPECT_STREQ(script_error(), "");       // success clears it
    // The single line is the "3" that eval printed.
    EXPECT_TRUE(said().lines.size() == 1);  // nothing shown for hook errors
}

TEST_F(script_test, CallPathErrors)
{
    ASSERT_TRUE(load("var box = {num: 5, f: function (a, b) { kr.message(a + b); }};\n"));
    const char *args[] = {"x", "y"};
    // The arguments reach the function as strings, so a + b joins them into "xy".
    EXPECT_TRUE(script_call("box.f", args));
    EXPECT_TRUE(said_line("xy"));
    // Each failed call returns false and leaves its reason in script_error.
    EXPECT_FALSE(script_call("box.num.deeper.f", {}));
    EXPECT_STREQ(script_error(), "can't find deeper.f");
    EXPECT_FALSE(script_call("box.num", {}));
    EXPECT_STREQ(script_error(), "box.num is not a function");
    EXPECT_FALSE(script_call("nothing.here", {}));
    EXPECT_STREQ(script_error(), "can't find here");
}

TEST_F(script_test, AddedObjectsLeaveWithTheScript)
{
    size_t statues = objects.statues.size(), billboards = objects.billboards.size();
    ASSERT_TRUE(load("var s = kr.add_statue(500, 0, 500, 0, '@banner.jm', '@banner.png', '');\n"
                     "var b = kr.add_billboard(500, 5, 500, 4, 1, '@tree-leafy.png');\n"));
    // The returned handle counts from first_statue, which the fixture records before it loads the
    // track's own billboards and statues.
    EXPECT_EQ(eval("s"), std::to_string(statues - size_t(first_statue)));
    EXPECT_EQ(eval("b"), std::to_string(billboards - size_t(first_billboard)));
    EXPECT_EQ(objects.statues.size(), statues + 1);
    EXPECT_EQ(objects.billboards.size(), billboards + 1);
    // Unloading removes exactly the objects the script added.
    script_unload();
    EXPECT_EQ(objects.statues.size(), statues);
    EXPECT_EQ(objects.billboards.size(), billboards);
    EXPECT_FALSE(script_running());
}

TEST_F(script_test, DataNames)
{
    struct {
        const char *name;
        bool ok;
    } cases[] = {
        {"@banner.png", true},
        {"@tracks/motocross/x.png", true},
        {"@a..b.png", true},
        {"", false},
        {"@", false},
        {"/etc/passwd", false},
        {"@/etc/passwd", false},
        {"@../secret", false},
        {"@tracks/../../x", false},
        {"@tracks/..", false},
        {"@c:\\x", false},
        {"@~/x", false},
        {"@a\\b", false},
    };
    // Every good name starts with "@". A ".." inside a name component passes, while a ".."
    // component, a path rooted after the "@", "~", a drive letter or a backslash makes the name
    // fail.
    for (const auto &c : cases)
        EXPECT_EQ(script_data_name_ok(c.name), c.ok) << c.name;
}
