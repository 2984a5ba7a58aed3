// Hostile scripts: endless loops, huge allocations, recursion without end,
// throwing everywhere, wrong arguments to every function, names reaching
// outside the data. The runaway ones are stopped with one log line each;
// the program goes on.

#include "script/tests/script_test_util.h"

#include <algorithm>

namespace {

// Counts the log lines that begin with the stop report, so each runaway can be checked for one
// report in total rather than one per hook call.
int stop_lines()
{
    const auto &logs = said().logs;
    return int(std::count_if(logs.begin(), logs.end(),
                             [](const std::string &l) { return l.find("Track script of 'motocross' stopped") == 0; }));
}

}  // namespace

TEST_F(script_test, RunawayScriptsAreStoppedWithOneLogLine)
{
    // Each case gives a script, the hook that sets it off and the expected log line. A null line
    // checks only that exactly one stop line appears, not which limit caused it. The frame case
    // catches errors around its loop and must still be stopped.
    struct {
        const char *what;
        const char *script;
        void (*hook)();
        const char *line;
    } cases[] = {
        {"endless loop in the tic handler", "kr.tic_handler = function () { for (;;) {} };", script_tic,
         "Track script of 'motocross' stopped in kr.tic_handler_: it ran past its time budget\n"},
        {"endless loop in the frame handler",
         "kr.frame_handler = function () { while (true) { try { for (;;) {} } catch (e) {} } };", script_frame,
         "Track script of 'motocross' stopped in kr.frame_handler_: it ran past its time budget\n"},
        {"1 GB at once", "kr.tic_handler = function () { var b = new ArrayBuffer(1 << 30); };", script_tic,
         "Track script of 'motocross' stopped in kr.tic_handler_: it ran out of its heap\n"},
        {"growing for ever",
         "var keep = []; kr.tic_handler = function () { for (;;) keep.push(new Array(10000).join('x') + keep.length); "
         "};",
         script_tic, nullptr},
        {"recursion without end", "function f(n) { return f(n + 1) + 1; } kr.tic_handler = function () { f(0); };",
         script_tic, "Track script of 'motocross' stopped in kr.tic_handler_: it recursed without end\n"},
        {"endless loop in the message handler", "kr.script_message_handler = function () { for (;;) {} };",
         [] { script_message("hi"); },
         "Track script of 'motocross' stopped in kr.script_message_handler_: it ran past its time budget\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each round gets 0.2 s per call and a 32 MB heap, set before its load. The 1 << 30 byte
        // buffer, 1,073,741,824 bytes, is far above 32 << 20, which is 33,554,432.
        script_limits l;
        l.call_seconds = 0.2;
        l.heap_bytes = size_t(32) << 20;
        script_set_limits(l);
        ASSERT_TRUE(load(c.script));
        // Clearing here means only what the hook prints is counted.
        said_clear();
        c.hook();
        EXPECT_FALSE(script_running());
        EXPECT_TRUE(script_stopped());
        EXPECT_EQ(stop_lines(), 1);
        if (c.line) {
            EXPECT_TRUE(said_log(c.line)) << (said().logs.empty() ? "" : said().logs.back());
        }
        // The game goes on without it: the hooks do nothing more.
        script_tic();
        script_frame();
        script_message("again");
        EXPECT_EQ(stop_lines(), 1);
        // Unloading makes the next case load a fresh context.
        script_unload();
    }
}

TEST_F(script_test, RunawayWhileLoadingIsStopped)
{
    script_limits l;
    // Loading has its own time budget, separate from the per-call one.
    l.load_seconds = 0.2;
    script_set_limits(l);
    // A load that is stopped leaves no context behind, so load returns false.
    EXPECT_FALSE(load("for (;;) {}"));
    EXPECT_TRUE(said_log("Track script of 'motocross' stopped in loading: it ran past its time budget\n"));
    // The stop goes to the log only; unlike a load error, it is not shown as a message line.
    EXPECT_TRUE(said().lines.empty());
}

TEST_F(script_test, CaughtErrorsDoNotHideTheBudget)
{
    // A script that catches the budget's error and a getter that loops while
    // its error is turned into text are still stopped.
    script_limits l;
    l.call_seconds = 0.2;
    script_set_limits(l);
    ASSERT_TRUE(load("kr.tic_handler = function () {\n"
                     "    var e = {toString: function () { for (;;) {} }};\n"
                     "    throw e;\n"
                     "};\n"));
    // The handler ends by throwing at once. The endless loop runs only when the host turns the
    // thrown object into text, and that time must count against the 0.2 s as well.
    script_tic();
    EXPECT_TRUE(script_stopped());
    EXPECT_EQ(stop_lines(), 1);
}

TEST_F(script_test, EveryFunctionTakesWrongArgumentsWithoutThrowing)
{
    // Each function with no arguments, and nine at a time of every wrong
    // type, from the tic handler: nothing is thrown into the script, no
    // statue moves that a script may not move, nothing is added.
    std::vector<statue> before = objects.statues;
    // Each function is called once with no arguments, then 16 times with nine values taken
    // cyclically from bad. For example, i = 10 passes bad[10] to bad[15], then bad[0] to bad[2].
    ASSERT_TRUE(load("var bad = [undefined, null, true, 'text', {}, [], function () {}, NaN, Infinity, -1e300,\n"
                     "           1e300, -1, 2147483648, {length: 1e9}, '@../x', [1, 2, 3]];\n"
                     "var thrown = [];\n"
                     "kr.tic_handler = function () {\n"
                     "    Object.keys(kr).slice(0, 62).forEach(function (k) {\n"
                     "        if (k == 'message') return;\n"
                     "        try {\n"
                     "            kr[k]();\n"
                     "            for (var i = 0; i < bad.length; i++) {\n"
                     "                var a = [];\n"
                     "                for (var j = 0; j < 9; j++) a.push(bad[(i + j) % bad.length]);\n"
                     "                kr[k].apply(null, a);\n"
                     "            }\n"
                     "        } catch (e) { thrown.push(k + ': ' + e); }\n"
                     "    });\n"
                     "};\n"));
    script_tic();
    EXPECT_STREQ(script_error(), "");
    // Every exception the calls raise is caught and recorded, so an empty list means none were
    // thrown.
    EXPECT_EQ(eval("thrown.join('; ')"), "");
    EXPECT_TRUE(script_running());
    ASSERT_EQ(objects.statues.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(objects.statues[i].x, before[i].x);
        EXPECT_EQ(objects.statues[i].z, before[i].z);
    }
}

TEST_F(script_test, TheInterpreterReachesNothingButTheApi)
{
    ASSERT_TRUE(load(""));
    // Each name must be missing from the global object of the script.
    for (const char *name : {"require", "print", "alert", "process", "console", "XMLHttpRequest", "fetch", "load",
                             "readFile", "os", "module", "exports"})
        EXPECT_EQ(eval(std::string("typeof this['") + name + "']"), "undefined") << name;
}

TEST_F(script_test, FileNamesOutsideTheDataAreRefused)
{
    script_set_texture_table({});
    // The last name lacks the leading "@", so all five calls are refused, although the home does
    // hold "@sounds/beep.raw".
    ASSERT_TRUE(load("var r = [kr.add_sound('/etc/passwd'), kr.add_sound('@../../etc/passwd'),\n"
                     "         kr.add_statue(1, 0, 1, 0, '/tmp/x.jm', '', ''),\n"
                     "         kr.add_billboard(1, 0, 1, 1, 1, '#ff0000#@../x.png'),\n"
                     "         kr.add_sound('sounds/beep.raw')];\n"));
    EXPECT_TRUE(said_part("Script file name refused (not a data name): /etc/passwd"));
    // A refused call returns -1.
    EXPECT_EQ(eval("r.join()"), "-1,-1,-1,-1,-1");
}

TEST_F(script_test, WhatAScriptMakesOutsideItsHeapIsCappedToo)
{
    // Pose sequences of 4096 frames of 32 bones (6 MB each) until refused;
    // statues and billboards added until refused.
    script_limits l;
    l.heap_bytes = size_t(32) << 20;
    script_set_limits(l);
    size_t statues = objects.statues.size(), billboards = objects.billboards.size();
    ASSERT_TRUE(load("var made = 0, s = 0, b = 0;\n"
                     "while (kr.create_pose_sequence(4096, 32) >= 0) made++;\n"
                     "while (kr.add_statue(1, 0, 1, 0, '', '', '') >= 0) s++;\n"
                     "while (kr.add_billboard(1, 0, 1, 1, 1, '') >= 0) b++;\n"));
    // At about 6 MB each, five sequences come to about 30 MB, and a sixth would pass the 32 MB
    // cap.
    EXPECT_EQ(eval("made"), "5");
    // Statues and billboards are each refused once the script has added SCRIPT_MAX_ADDED of them.
    EXPECT_EQ(eval("s + ',' + b"), std::to_string(SCRIPT_MAX_ADDED) + "," + std::to_string(SCRIPT_MAX_ADDED));
    EXPECT_EQ(objects.statues.size(), statues + size_t(SCRIPT_MAX_ADDED));
    // Unloading removes every object the script added, even at the cap.
    script_unload();
    EXPECT_EQ(objects.statues.size(), statues);
    EXPECT_EQ(objects.billboards.size(), billboards);
}
