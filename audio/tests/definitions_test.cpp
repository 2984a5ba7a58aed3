// Engine sound definitions and sound tables read from small generated
// files: the directives, the class defaults, the file-name search, and
// bad input bounded by the file and by the limits.

#include <gtest/gtest.h>

#include "audio/audio_local.h"
#include "files/files.h"
#include "platform/tests/say_capture.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Fixture giving each test its own temporary directory and a capture of what the code says;
// TearDown ends the capture and then calls free_sound_tables, since tables read by name stay
// shared between reads (see e.table == d.table below), before removing the directory.
class definition_test : public ::testing::Test {
  protected:
    fs::path dir;
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "kr_braap_XXXXXX").string();
        // mkdtemp rewrites the trailing XXXXXX in place, so it needs the string's writable buffer;
        // a null result fails SetUp through ASSERT_NE and the test body does not run.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        say_capture_begin();
    }
    void TearDown() override
    {
        say_capture_end();
        free_sound_tables();
        fs::remove_all(dir);
    }
    std::string write(const std::string &name, const std::string &text)
    {
        std::string path = (dir / name).string();
        // The unnamed ofstream is destroyed at the end of this statement, which flushes and closes
        // the file before the path is returned for reading.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string write_samples(const std::string &name, const std::vector<int16_t> &s)
    {
        std::string path = (dir / name).string();
        std::ofstream f(path, std::ios::binary);
        // Each sample is written as signed 16-bit little-endian, low byte first, so -16384
        // (0xC000) becomes the bytes 0x00, 0xC0.
        for (int16_t v : s) {
            auto u = uint16_t(v);
            f.put(char(u & 0xFF));
            f.put(char(u >> 8));
        }
        return path;
    }
    // A table whose cells name the given sample files.
    std::string table_text(int rows, int cols, const std::vector<std::string> &cells, const std::string &remap = "-1")
    {
        // The text is a header with the counts, a row axis of 1000, 5000, 9000 and so on, a column
        // axis of 0, 1, 2 and so on, then one line per cell: the remap tokens, a cycle count of 4,
        // and the file name. Cells fill row by row, so with two columns {ok, short, empty,
        // missing} land at (0,0), (0,1), (1,0) and (1,1); the default remap "-1" gives an empty
        // remap list.
        std::string t = "SOUNDTABLE " + std::to_string(rows) + " " + std::to_string(cols) + "\n";
        for (int r = 0; r < rows; ++r)
            t += std::to_string(1000 + r * 4000) + " ";
        t += "\n";
        for (int c = 0; c < cols; ++c)
            t += std::to_string(c) + " ";
        t += "\n";
        for (const std::string &name : cells)
            t += remap + " 4 " + name + "\n";
        return t;
    }
};

TEST_F(definition_test, class_defaults)
{
    struct row {
        const char *cls;
        double cycles, low, high, a, c;
        const char *table;
    };
    // The 50 differs from the 125 and 250 only in its high torque of 1.5.
    const row rows[] = {
        {"250f", 0.5, -2.5, 2.5, 5, -0.85, "default_four_stroke"},
        {"450f", 0.5, -2.5, 2.5, 5, -0.85, "default_four_stroke"},
        {"125", 1, -3.5, 3.5, 1.75, -0.75, "default_two_stroke"},
        {"250", 1, -3.5, 3.5, 1.75, -0.75, "default_two_stroke"},
        {"50", 1, -3.5, 1.5, 1.75, -0.75, "default_two_stroke"},
    };
    for (const row &r : rows) {
        engine_definition d = class_defaults(r.cls);
        EXPECT_EQ(d.cycles_per_rev, r.cycles) << r.cls;
        EXPECT_EQ(d.low_torque, r.low) << r.cls;
        EXPECT_EQ(d.high_torque, r.high) << r.cls;
        EXPECT_EQ(d.min_rpm, 1000) << r.cls;
        EXPECT_EQ(d.table->name, r.table) << r.cls;
        // Tap 0 has the whole pipe length, every tap c / 16.
        EXPECT_EQ(d.pipe[0].delay, int(r.a * PIPE_SAMPLES_PER_FOOT)) << r.cls;
        EXPECT_FLOAT_EQ(d.pipe[7].gain, float(r.c / 16)) << r.cls;
    }
}

TEST_F(definition_test, pipe_taps_follow_the_formula)
{
    pipe_taps p = reset_pipe();
    EXPECT_EQ(p[0].delay, 77);
    EXPECT_EQ(p[15].delay, 0);
    pipe_set_taps(&p, 5, 0.918207, -0.85, 0, 15);
    for (int k = 0; k <= 15; ++k) {
        // Each tap's length is a - (k²/225 + k) * b / 16: at k = 0 the whole 5 feet, and at k = 15
        // the bracket is 1 + 15 = 16, leaving 5 - 0.918207 = 4.081793 feet.
        double feet = 5 - (k * k / 225.0 + k) * 0.918207 / 16;
        EXPECT_EQ(p[size_t(k)].delay, int(feet * PIPE_SAMPLES_PER_FOOT)) << k;
    }
    // first = last: only that tap, with gain c and the whole length (no
    // division by the empty span).
    pipe_taps q = reset_pipe();
    pipe_set_taps(&q, 2, 1, -0.5, 3, 3);
    for (int k = 0; k < PIPE_TAPS; ++k)
        EXPECT_EQ(q[size_t(k)].gain, k == 3 ? -0.5f : 0.0f) << k;
    EXPECT_EQ(q[3].delay, int(2 * PIPE_SAMPLES_PER_FOOT));
    // last below first: the same single tap; out-of-range taps clamp.
    pipe_taps r = reset_pipe();
    // First 40 and last -3 are both out of range; the only tap sounding at 0.5 is 15, the clamped
    // first.
    pipe_set_taps(&r, 1, 1, 0.5, 40, -3);
    EXPECT_EQ(r[15].gain, 0.5f);
    // A pipe miles long is held to the ring.
    pipe_set_taps(&r, 1e9, 1, 0.5, 0, 0);
    EXPECT_LT(r[0].delay, ENGINE_RING);
}

TEST_F(definition_test, a_definition_file_sets_every_directive)
{
    std::string samples = write_samples("cyc.raw", std::vector<int16_t>(64, 1000));
    std::string table = write("t.soundtable", table_text(1, 1, {samples}));
    // A whole comment line, a comment after a value, and a line with an unknown key are all
    // accepted, and the read still returns true.
    std::string braap = write("bike.braap", "# a comment line\n"
                                            "minrpm 1500   # trailing comment\n"
                                            "lowtorque -1\n"
                                            "hightorque 3\n"
                                            "bias 0 100\n"
                                            "scale 1 1.01 0.99\n"
                                            "pipe 2 1 -0.5 3 3\n"
                                            "soundtable " +
                                                table +
                                                "\n"
                                                "whatever 1\n");
    engine_definition d = class_defaults("450f");
    ASSERT_TRUE(read_engine_definition(braap, &d));
    EXPECT_EQ(d.min_rpm, 1500);
    EXPECT_EQ(d.low_torque, -1);
    EXPECT_EQ(d.high_torque, 3);
    EXPECT_EQ(d.bias, (std::vector<float>{0, 100}));
    EXPECT_EQ(d.scale.size(), 3u);
    EXPECT_EQ(d.table->name, table);
    // The pipe was reset before the directive: only tap 3 sounds.
    for (int k = 0; k < PIPE_TAPS; ++k)
        EXPECT_EQ(d.pipe[size_t(k)].gain != 0, k == 3) << k;
    EXPECT_EQ(d.cycles_per_rev, 0.5);  // the class's, whatever the file says
    EXPECT_TRUE(said_part("unknown line 'whatever'"));
    // A definition naming the same table shares it.
    engine_definition e = class_defaults("125");
    ASSERT_TRUE(read_engine_definition(braap, &e));
    EXPECT_EQ(e.table, d.table);
}

TEST_F(definition_test, lists_are_bounded_and_bad_numbers_refused)
{
    std::string many = "bias";
    for (int i = 0; i < 150; ++i)
        many += " " + std::to_string(i);
    // The 150 bias values are cut to the first 100. One non-number in "scale" drops the whole list
    // rather than just that entry, and "minrpm inf" is refused, leaving the class default of 1000.
    std::string braap = write("b.braap", many + "\nscale 1 nan 2\nminrpm inf\n");
    engine_definition d = class_defaults("250");
    ASSERT_TRUE(read_engine_definition(braap, &d));
    EXPECT_EQ(d.bias.size(), 100u);
    EXPECT_TRUE(d.scale.empty());
    EXPECT_EQ(d.min_rpm, 1000);
}

TEST_F(definition_test, the_file_name_search)
{
    // Candidates go from most to least specific: the name with its extension swapped for .braap,
    // then with each trailing "-part" cut in turn (the "_2017" and the directory's "-new" stay),
    // then "@default" plus the class.
    EXPECT_EQ(definition_candidates("@yz250f_2017-alt1.png", "250f"),
              (std::vector<std::string>{"@yz250f_2017-alt1.braap", "@yz250f_2017.braap", "@default250f.braap"}));
    EXPECT_EQ(definition_candidates("@bikes-new/cr125-red-x.png", "125"),
              (std::vector<std::string>{"@bikes-new/cr125-red-x.braap", "@bikes-new/cr125-red.braap",
                                        "@bikes-new/cr125.braap", "@default125.braap"}));
    // With no graphics name, only the class default is left.
    EXPECT_EQ(definition_candidates("", "450f"), (std::vector<std::string>{"@default450f.braap"}));
    // For class "500cc" no default candidate is added.
    EXPECT_EQ(definition_candidates("@odd", "500cc"), (std::vector<std::string>{"@odd.braap"}));
}

TEST_F(definition_test, a_table_reads_its_cells_remaps_and_samples)
{
    std::string a = write_samples("a.raw", std::vector<int16_t>(400, 16384));
    std::string b = write_samples("b.raw", std::vector<int16_t>(400, -16384));
    // The remap tokens "5 -3 2 -1" end at -1, and each is reduced modulo the 4 cycles to a value
    // from 0 to 3: 5 gives 1, -3 gives 1, 2 stays 2.
    data_file_ptr f(data_open(write("t", table_text(2, 2, {a, b, a, b}, "5 -3 2 -1")).c_str(), "r"));
    sound_table t;
    ASSERT_TRUE(read_sound_table(f.get(), "t", &t));
    EXPECT_EQ(t.rows, 2);
    EXPECT_EQ(t.cols, 2);
    EXPECT_EQ(t.row_axis, (std::vector<double>{1000, 5000}));
    // Remap entries are reduced modulo the cycles (4).
    EXPECT_EQ(t.cell(1, 0).remap, (std::vector<int32_t>{1, 1, 2}));
    ASSERT_TRUE(t.cell(0, 0).sample);
    // Samples are scaled by 1/32768, so 16384 reads as 0.5 and -16384 as -0.5.
    EXPECT_FLOAT_EQ((*t.cell(0, 0).sample)[0], 0.5f);
    EXPECT_FLOAT_EQ((*t.cell(0, 1).sample)[0], -0.5f);
    // Sample files are shared by name.
    EXPECT_EQ(t.cell(0, 0).sample, t.cell(1, 0).sample);
}

TEST_F(definition_test, bad_tables_are_refused)
{
    std::string ok = write_samples("ok.raw", std::vector<int16_t>(64, 1));
    struct bad {
        const char *why;
        std::string text;
    };
    // Each text is refused outright by read_sound_table. The huge counts case has a
    // rows-times-columns product that no 32-bit int can hold.
    const bad cases[] = {
        {"no header", "TABLE 1 1\n0\n0\n-1 1 " + ok + "\n"},
        {"zero rows", "SOUNDTABLE 0 1\n0\n-1 1 " + ok + "\n"},
        {"rows past the limit", "SOUNDTABLE 65 1\n"},
        {"cells past the limit", "SOUNDTABLE 64 64\n"},
        {"huge counts", "SOUNDTABLE 2147483647 2147483647\n"},
        {"axis cut short", "SOUNDTABLE 3 1\n1 2\n"},
        {"axis descending", "SOUNDTABLE 2 1\n5 1\n0\n-1 1 " + ok + "\n-1 1 " + ok + "\n"},
        {"axis not a number", "SOUNDTABLE 1 1\nnan\n0\n-1 1 " + ok + "\n"},
        {"remap not an integer", "SOUNDTABLE 1 1\n0\n0\n3 x -1 1 " + ok + "\n"},
        {"remap never ends", "SOUNDTABLE 1 1\n0\n0\n3 4 5"},
        {"zero cycles", "SOUNDTABLE 1 1\n0\n0\n-1 0 " + ok + "\n"},
        {"negative cycles", "SOUNDTABLE 1 1\n0\n0\n-1 -4 " + ok + "\n"},
        {"cycles past the limit", "SOUNDTABLE 1 1\n0\n0\n-1 1e9 " + ok + "\n"},
        {"too few cells", "SOUNDTABLE 1 2\n0\n0 1\n-1 1 " + ok + "\n"},
    };
    for (const bad &c : cases) {
        data_file_ptr f(data_open(write("bad", c.text).c_str(), "r"));
        sound_table t;
        EXPECT_FALSE(read_sound_table(f.get(), "bad", &t)) << c.why;
    }
    said_clear();
    data_file_ptr f(data_open(write("bad", "SOUNDTABLE 1 1\n0\n0\n3 x -1 1 " + ok + "\n").c_str(), "r"));
    sound_table t;
    EXPECT_FALSE(read_sound_table(f.get(), "bad", &t));
    // A cell's error is said with its (row, column) in front.
    EXPECT_TRUE(said_log("(0, 0) Bad remap entry\n"));
    // A table file that does not parse: said, and nothing kept.
    said_clear();
    std::string broken = write("broken.soundtable", "SOUNDTABLE x");
    // A table file that fails to parse yields null from find_sound_table, and its error is logged.
    EXPECT_EQ(find_sound_table(broken), nullptr);
    EXPECT_TRUE(said_part("Error reading '" + broken + "'"));
    // A definition naming it keeps the table it had.
    engine_definition d = class_defaults("250");
    ASSERT_TRUE(read_engine_definition(write("d.braap", "soundtable " + broken + "\n"), &d));
    // The read still succeeds, and the definition keeps the table class_defaults("250") gave it,
    // which the test expects to be builtin_table(false).
    EXPECT_EQ(d.table, builtin_table(false));
}

TEST_F(definition_test, missing_or_short_samples_leave_their_cells_silent)
{
    std::string ok = write_samples("ok.raw", std::vector<int16_t>(64, 1));
    std::string shortfile = write_samples("short.raw", std::vector<int16_t>(2, 1));  // 2 samples, 4 cycles
    std::string empty = write("empty.raw", "");
    std::string missing = (dir / "missing.raw").string();
    data_file_ptr f(data_open(write("t", table_text(2, 2, {ok, shortfile, empty, missing})).c_str(), "r"));
    sound_table t;
    // Only a malformed table fails the whole read; an unreadable sample leaves its cell without
    // one and logs the cell.
    ASSERT_TRUE(read_sound_table(f.get(), "t", &t));
    EXPECT_TRUE(t.cell(0, 0).sample);
    EXPECT_FALSE(t.cell(0, 1).sample);
    EXPECT_FALSE(t.cell(1, 0).sample);
    EXPECT_FALSE(t.cell(1, 1).sample);
    EXPECT_TRUE(said_log("(0, 1) Error reading '" + shortfile + "'\n"));
    EXPECT_TRUE(said_log("(1, 0) Error reading '" + empty + "'\n"));
    EXPECT_TRUE(said_log("(1, 1) Error reading '" + missing + "'\n"));
    // An odd trailing byte is not a sample.
    std::string odd = write("odd.raw", std::string("\x00\x40\x01", 3));
    // The bytes 0x00, 0x40 make 0x4000 = 16384, which reads as 0.5; the lone third byte is
    // dropped.
    auto s = load_sample_file(odd);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->size(), 1u);
    EXPECT_FLOAT_EQ((*s)[0], 0.5f);
}

}  // namespace
