// Message lines, chat, console commands, keycam files and path, widgets,
// menu navigation and the binding capture, without a window.

#include "platform/tests/say_capture.h"
#include "render/render.h"
#include "sim/sim.h"
#include "ui/ui_local.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path make_home()
{
    std::random_device rd;
    // The folder name gets two random numbers, so runs running at the same time do not share it.
    fs::path root = fs::temp_directory_path() / ("kr_ui_test_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(root / "data");
    // Both variables are set during static initialization, before any test reads them, so every
    // file the tests write lands under test_root.
    setenv("XDG_DATA_HOME", root.c_str(), 1);
    setenv("KR_HOME", (root / "data").c_str(), 1);
    return root;
}
const fs::path test_root = make_home();
// test_root is removed when the program exits. Errors are ignored, so a partly missing tree does
// not throw.
struct remove_root {
    ~remove_root()
    {
        std::error_code ec;
        fs::remove_all(test_root, ec);
    }
} remove_at_exit;
// home is the folder where the file commands' outputs are expected.
const fs::path home = test_root / "Kessrun";

void write_file(const fs::path &p, const std::string &text)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

class ui_test : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // ui() is one static for the whole process, so each test resets the fields the tests
        // change. The key codes are distinct values set by hand, with no ui_start, and the clock
        // starts at 100.
        config_set_defaults();
        ui_state &u = ui();
        u.visible = 0;
        u.write_index = 0;
        u.hide_spam = false;
        u.chatted = false;
        u.keys_list.clear();
        u.open = MENU_NONE;
        u.quit = false;
        u.keys = ui_keys{};
        u.keys.up = 0x1000 | 0x148;
        u.keys.down = 0x1000 | 0x150;
        u.keys.left = 0x1000 | 0x14B;
        u.keys.right = 0x1000 | 0x14D;
        u.keys.page_up = 0x1000 | 0x149;
        u.keys.page_down = 0x1000 | 0x151;
        u.clock = 100;
        say_capture_begin();
    }
    void TearDown() override { say_capture_end(); }
    const ui_keys &k() { return ui().keys; }
};

TEST_F(ui_test, message_lines_show_for_a_while_then_leave_one_by_one)
{
    // Four lines with a limit of 3 leave 3 visible. The deadline set by the last line passes
    // between 101.9 and 102.1. The next line leaves one expire interval later, between 106.9 and
    // 107.2.
    config().message_lines = 3;
    for (const char *t : {"one", "two", "three", "four"})
        ui_message_line(t);
    EXPECT_EQ(ui_visible_lines(), 3);
    EXPECT_STREQ(ui_message_back(0), "four");
    EXPECT_STREQ(ui_message_back(2), "two");
    ui_set_clock(101.9);
    ui_messages_expire();
    EXPECT_EQ(ui_visible_lines(), 3);
    ui_set_clock(102.1);
    ui_messages_expire();
    EXPECT_EQ(ui_visible_lines(), 2);
    ui_set_clock(106.9);
    ui_messages_expire();
    EXPECT_EQ(ui_visible_lines(), 2);
    ui_set_clock(107.2);
    ui_messages_expire();
    EXPECT_EQ(ui_visible_lines(), 1);
}

TEST_F(ui_test, the_ring_wraps_and_cuts_long_lines)
{
    for (int i = 0; i <= MESSAGE_RING_LINES; ++i)
        ui_message_line(("line " + std::to_string(i)).c_str());
    EXPECT_STREQ(ui().ring[0].data(), "line 1000");
    EXPECT_STREQ(ui_message_back(0), "line 1000");
    EXPECT_STREQ(ui_message_back(MESSAGE_RING_LINES - 1), "line 1");
    EXPECT_STREQ(ui_message_back(MESSAGE_RING_LINES), "");
    // 600 bytes are cut to MESSAGE_LINE_BYTES - 1.
    std::string long_line(600, 'x');
    ui_message_line(long_line.c_str());
    EXPECT_EQ(std::string(ui_message_back(0)).size(), size_t(MESSAGE_LINE_BYTES - 1));
}

TEST_F(ui_test, hidden_spam_is_dropped)
{
    // togglespam turns hide_spam on. SetUp left it off.
    ASSERT_TRUE(run_command("togglespam"));
    EXPECT_TRUE(said_line("Hide spam ON"));
    int before = ui().write_index;
    ui_message_line("[SPAM] Setup change ---");
    EXPECT_EQ(ui().write_index, before);
}

TEST_F(ui_test, chat_too_soon_is_spam)
{
    // The first chat is refused offline but still starts the interval. 1.5 seconds later, the rate
    // limit answers before the connection check.
    ui_submit_chat("hello");
    EXPECT_TRUE(said_line("Not connected to server"));
    said_clear();
    ui_set_clock(101.5);
    ui_submit_chat("again");
    EXPECT_TRUE(said_line("No one likes a spammer"));
    EXPECT_FALSE(said_line("Not connected to server"));
}

TEST_F(ui_test, toggles_say_on_then_off)
{
    // Both prefixes run the command, so the two toggles leave the display off.
    ui_submit_chat("/togglefps");
    ui_submit_chat("\\togglefps");
    ASSERT_EQ(said().lines.size(), 2u);
    EXPECT_EQ(said().lines[0], "FPS display ON");
    EXPECT_EQ(said().lines[1], "FPS display OFF");
    EXPECT_EQ(config().draw_fps, 0);
}

TEST_F(ui_test, togglegraph_switches_the_hud_graph)
{
    hud_set_graph(false);
    ASSERT_TRUE(run_command("togglegraph"));
    EXPECT_TRUE(said_line("Suspension graph ON"));
    EXPECT_TRUE(hud_graph_on());
    EXPECT_EQ(hud_graph_history().index, SUSPENSION_SAMPLES);  // starts empty
    ASSERT_TRUE(run_command("togglegraph"));
    EXPECT_TRUE(said_line("Suspension graph OFF"));
    EXPECT_FALSE(hud_graph_on());
}

TEST_F(ui_test, commands_match_by_their_kind)
{
    // Each comment names how that command matches: the whole line, the first word, or a prefix
    // with the number joined to it. Leading spaces are allowed.
    EXPECT_FALSE(run_command("togglefps now"));    // exact
    EXPECT_FALSE(run_command("messagelinesx 4"));  // word
    EXPECT_TRUE(run_command("  messagelines 4"));
    EXPECT_TRUE(said_line("Maximum showing messages is now 4"));
    EXPECT_TRUE(run_command("bbopt12"));  // prefix
    EXPECT_EQ(config().billboard_optimize_lookahead, 12);
    EXPECT_FALSE(run_command("nosuchcommand"));
}

// "pipe" hands what is given, the defaults for the rest, to the viewed
// bike; without one it says nothing.
TEST_F(ui_test, pipe_fills_missing_values_and_needs_a_viewed_bike)
{
    // The hook is a lambda with no captures, so the results go through statics.
    struct pipe_call {
        double a, b, c;
        int first, last;
    };
    static pipe_call got{};
    static bool bike = true;
    ui_hooks h;
    h.set_pipe = [](void *, double a, double b, double c, int first, int last) {
        got = {a, b, c, first, last};
        return bike;
    };
    ui().hooks = h;
    EXPECT_TRUE(run_command("pipe"));
    EXPECT_TRUE(said_line("Pipe updated"));
    EXPECT_FLOAT_EQ(float(got.a), 1.75f);
    EXPECT_FLOAT_EQ(float(got.b), 0.3f);
    EXPECT_FLOAT_EQ(float(got.c), -0.75f);
    EXPECT_EQ(got.first, 0);
    EXPECT_EQ(got.last, 15);
    EXPECT_TRUE(run_command("pipe 4.5 1 -0.5 3"));
    EXPECT_FLOAT_EQ(float(got.a), 4.5f);
    EXPECT_FLOAT_EQ(float(got.c), -0.5f);
    EXPECT_EQ(got.first, 3);
    EXPECT_EQ(got.last, 15);
    // Restarting the capture clears the lines said so far.
    say_capture_end();
    say_capture_begin();
    bike = false;
    EXPECT_TRUE(run_command("pipe 2"));
    EXPECT_FALSE(said_line("Pipe updated"));
    bike = true;
    ui().hooks = ui_hooks{};
}

TEST_F(ui_test, counts_stay_within_their_tables)
{
    struct {
        const char *command;
        int message_lines;
    } cases[] = {{"messagelines 99999999", MESSAGE_RING_LINES}, {"messagelines -5", 0}, {"messagelines 7", 7}};
    for (const auto &c : cases) {
        ASSERT_TRUE(run_command(c.command));
        EXPECT_EQ(config().message_lines, c.message_lines) << c.command;
    }
    // Even a limit set directly past the ring size shows at most MESSAGE_RING_LINES lines.
    config().message_lines = 1 << 30;  // as a configuration file could give it
    for (int i = 0; i < 3 * MESSAGE_RING_LINES; ++i)
        ui_message_line("x");
    EXPECT_EQ(ui_visible_lines(), MESSAGE_RING_LINES);
    ASSERT_TRUE(run_command("mapscale 100"));
    EXPECT_EQ(config().map_scale, 8.0);
    ASSERT_TRUE(run_command("mapscale 0"));
    EXPECT_EQ(config().map_scale, 0.125);
    ASSERT_TRUE(run_command("demobackups 100000"));
    EXPECT_LE(config().demo_backups, 999);
}

TEST_F(ui_test, file_commands_never_leave_their_folder)
{
    // Each bad name is refused with exactly one line, and no file is written outside the folder.
    for (const char *bad : {"../config", "a/b", "a\\b", "..", "/etc/passwd", "c:boot", "~x"}) {
        for (const char *cmd : {"readsetup ", "writesetup ", "readkeys ", "writekeys "}) {
            said_clear();
            ASSERT_TRUE(run_command((std::string(cmd) + bad).c_str()));
            ASSERT_EQ(said().lines.size(), 1u) << cmd << bad;
            EXPECT_EQ(said().lines[0], std::string("Bad file name \"") + bad + "\"") << cmd << bad;
        }
    }
    EXPECT_FALSE(fs::exists(home / "config.txt"));
    said_clear();
    ASSERT_TRUE(run_command("sendfile a-b"));
    EXPECT_TRUE(said_line("Filename may only contain alphanumeric characters, '_' or '.'"));
    said_clear();
    ASSERT_TRUE(run_command("sendfile .."));
    EXPECT_TRUE(said_line("Bad file name \"..\""));
}

TEST_F(ui_test, setup_files_round_trip)
{
    setup_set_key("brake_torque", "320");
    ASSERT_TRUE(run_command("writesetup fast"));
    EXPECT_TRUE(said_line("Setup written"));
    setup_set_defaults();
    ASSERT_TRUE(run_command("readsetup fast"));
    EXPECT_TRUE(said_line("Setup updated"));
    EXPECT_EQ(setup_item("brake_torque")->number.value, 320);
    ASSERT_TRUE(run_command("readsetup missing"));
    EXPECT_TRUE(said_line("Error reading setup"));
    // The setup is shared state, so defaults are restored for the tests that follow.
    setup_set_defaults();
}

camera_key key_at(float x, int32_t tic)
{
    // Position (x, 1, 2), rotation (0, 0, 0, 1) with w last, field of view 90, at the given tic.
    return camera_key{{x, 1, 2}, {0, 0, 0, 1}, 90, tic};
}

TEST_F(ui_test, camera_keys_round_trip_and_a_bad_file_changes_nothing)
{
    ui().keys_list = {key_at(0, 0), key_at(10, 128), key_at(20, 256)};
    ASSERT_TRUE(run_command("writekeys path1"));
    EXPECT_TRUE(said_line("Camera keys saved"));
    ui().keys_list.clear();
    ASSERT_TRUE(run_command("readkeys path1"));
    EXPECT_TRUE(said_line("Camera keys updated"));
    ASSERT_EQ(ui_camera_keys().size(), 3u);
    EXPECT_FLOAT_EQ(ui_camera_keys()[1].pos[0], 10);
    EXPECT_EQ(ui_camera_keys()[2].tic, 256);

    // The second line lacks its tic, so the whole read fails and the list loaded before stays.
    write_file(home / "keycam" / "bad", "1 2 3 0 0 0 1 90 0\n1 2 3 0 0 0 1 90\n");
    said_clear();
    ASSERT_TRUE(run_command("readkeys bad"));
    EXPECT_TRUE(said_line("Error reading camera keys"));
    EXPECT_EQ(ui_camera_keys().size(), 3u);  // the earlier list stays whole
    said_clear();
    ASSERT_TRUE(run_command("readkeys nothere"));
    EXPECT_TRUE(said_line("Error reading camera keys"));
    EXPECT_EQ(ui_camera_keys().size(), 3u);
}

TEST_F(ui_test, the_keycam_path_runs_through_its_keys)
{
    ui().keys_list = {key_at(0, 0), key_at(10, 128), key_at(20, 256), key_at(30, 384)};
    float pos[3], rot[4], fov;
    // Times before the first key give the first key, and times after the last give the last. Tic
    // 192 lies midway between 128 and 256, so x is midway between 10 and 20.
    ASSERT_TRUE(ui_keycam_at(-5, pos, rot, &fov));
    EXPECT_FLOAT_EQ(pos[0], 0);
    ASSERT_TRUE(ui_keycam_at(128, pos, rot, &fov));
    EXPECT_NEAR(pos[0], 10, 1e-4);
    ASSERT_TRUE(ui_keycam_at(192, pos, rot, &fov));
    EXPECT_NEAR(pos[0], 15, 1e-4);  // evenly spaced keys: a straight line
    EXPECT_NEAR(rot[3], 1, 1e-5);
    ASSERT_TRUE(ui_keycam_at(1000, pos, rot, &fov));
    EXPECT_FLOAT_EQ(pos[0], 30);
}

TEST_F(ui_test, keycam_keys_at_equal_times_never_divide_by_zero)
{
    // Three keys share tic 100 and two share tic 200. Every sample must stay finite.
    ui().keys_list = {key_at(0, 100), key_at(5, 100), key_at(10, 100), key_at(20, 200), key_at(30, 200)};
    for (double t : {50.0, 100.0, 150.0, 199.0, 200.0, 250.0}) {
        float pos[3], rot[4], fov;
        ASSERT_TRUE(ui_keycam_at(t, pos, rot, &fov));
        for (float v : {pos[0], pos[1], pos[2], rot[0], rot[1], rot[2], rot[3], fov})
            EXPECT_TRUE(std::isfinite(v)) << t;
    }
}

TEST_F(ui_test, deletekey_takes_the_first_later_key)
{
    ui().keys_list = {key_at(0, 0), key_at(1, 128), key_at(2, 256)};
    // With tic 0, the key at 128 goes first, then two rmkey calls empty the list.
    ASSERT_TRUE(run_command("deletekey"));  // no tic hook: the tic is 0
    ASSERT_EQ(ui_camera_keys().size(), 2u);
    EXPECT_EQ(ui_camera_keys()[1].tic, 256);
    ASSERT_TRUE(run_command("rmkey"));
    ASSERT_TRUE(run_command("rmkey"));
    EXPECT_TRUE(ui_camera_keys().empty());
}

TEST_F(ui_test, a_choice_searches_what_is_typed)
{
    // Slot 3 starts as "Empty". 'r' jumps to "Robot". 'o' matches the same name, so it returns
    // false. 'x' matches nothing, so the search text stays "ro". Tab moves to the next match. Four
    // Lefts step back past "Empty" and wrap to the last name.
    choice_setting &gate = config().slots[3];
    choice_search search;
    ASSERT_STREQ(choice_setting_name(&gate), "Empty");
    EXPECT_TRUE(choice_key(&gate, 'r', k(), &search));
    EXPECT_STREQ(choice_setting_name(&gate), "Robot");
    EXPECT_FALSE(choice_key(&gate, 'o', k(), &search));
    EXPECT_STREQ(choice_setting_name(&gate), "Robot");
    EXPECT_FALSE(choice_key(&gate, 'x', k(), &search));
    EXPECT_STREQ(choice_setting_name(&gate), "Robot");
    EXPECT_EQ(search.text, "ro");
    EXPECT_TRUE(choice_key(&gate, CHAR_TAB, k(), &search));
    EXPECT_STREQ(choice_setting_name(&gate), "Robot (2 stroke)");
    EXPECT_TRUE(choice_key(&gate, k().left, k(), &search));
    EXPECT_TRUE(choice_key(&gate, k().left, k(), &search));
    EXPECT_TRUE(choice_key(&gate, k().left, k(), &search));
    EXPECT_STREQ(choice_setting_name(&gate), "Empty");
    EXPECT_TRUE(choice_key(&gate, k().left, k(), &search));
    EXPECT_STREQ(choice_setting_name(&gate), "Robot (4 stroke)");  // wrapped
}

TEST_F(ui_test, a_slider_steps_and_clamps)
{
    // The value 1 steps by 0.125 within 0..1. One Left gives 0.875, twenty more stop at 0, and a
    // fraction of 1.2 clamps to 1.
    number_setting n{"Direct Steering", 1, 0.125, 0, 1};
    EXPECT_TRUE(slider_key(&n, k().left, k()));
    EXPECT_DOUBLE_EQ(n.value, 0.875);
    for (int i = 0; i < 20; ++i)
        (void)slider_key(&n, k().left, k());
    EXPECT_DOUBLE_EQ(n.value, 0);
    EXPECT_TRUE(slider_set_fraction(&n, 0.5));
    EXPECT_DOUBLE_EQ(n.value, 0.5);
    EXPECT_TRUE(slider_set_fraction(&n, 1.2));
    EXPECT_DOUBLE_EQ(n.value, 1);
}

TEST_F(ui_test, a_text_field_never_takes_more_than_its_length)
{
    text_setting t{};
    t.label = "Number";
    t.max_length = 3;
    text_setting_set(&t, "99");
    // At length 3 the '8' is refused. Left only moves the cursor to 2, so it returns false.
    // Backspace removes the second '9', giving "97" with the cursor at 1, and Delete removes the
    // '7'.
    t.cursor = 2;
    EXPECT_TRUE(text_key(&t, '7', k()));
    EXPECT_FALSE(text_key(&t, '8', k()));
    EXPECT_STREQ(t.text, "997");
    EXPECT_FALSE(text_key(&t, k().left, k()));
    EXPECT_TRUE(text_key(&t, CHAR_BACKSPACE, k()));
    EXPECT_STREQ(t.text, "97");
    EXPECT_TRUE(text_key(&t, CHAR_DELETE, k()));
    EXPECT_STREQ(t.text, "9");
    // A field whose length is beyond its buffer stops at the buffer.
    text_setting wide{};
    wide.max_length = 100000;
    for (int i = 0; i < 500; ++i)
        (void)text_key(&wide, 'a', k());
    EXPECT_EQ(std::string(wide.text).size(), size_t(TEXT_SETTING_SIZE - 1));
}

TEST_F(ui_test, menus_move_and_open_by_keys)
{
    ui_escape();
    ASSERT_EQ(ui_open_menu_id(), MENU_MAIN);
    // Twenty Downs stop at Quit. Three Ups then pass Customize Controls and Graphics/Sound Setup
    // and reach Bike Setup. The new page opens on item 0, Back.
    for (int i = 0; i < 20; ++i)
        ui_menu_key(k().down);
    EXPECT_EQ(ui().highlight, ui().page.count - 1);  // clamped at the last item
    EXPECT_STREQ(ui().page.items[size_t(ui().highlight)].label, "Quit");
    ui_menu_key(k().up);
    ui_menu_key(k().up);
    ui_menu_key(k().up);
    ui_menu_key(CHAR_ENTER);  // Bike Setup
    ASSERT_EQ(ui_open_menu_id(), MENU_BIKE_SETUP);
    EXPECT_EQ(ui().highlight, 0);
    ui_menu_key(' ');  // Back to Main Menu
    EXPECT_EQ(ui_open_menu_id(), MENU_MAIN);
    ui_escape();
    EXPECT_EQ(ui_open_menu_id(), MENU_NONE);
}

TEST_F(ui_test, the_quit_screen_quits_on_any_key_but_esc)
{
    ui_open_menu(MENU_QUIT);
    ui_escape();
    EXPECT_EQ(ui_open_menu_id(), MENU_NONE);
    EXPECT_FALSE(ui_quit_requested());
    ui_open_menu(MENU_QUIT);
    ui_menu_key('q');
    EXPECT_TRUE(ui_quit_requested());
}

TEST_F(ui_test, a_setup_slider_changes_the_setup_and_tells_the_hook)
{
    static int told = 0;
    told = 0;
    ui_hooks h;
    h.setup_changed = [](void *) { ++told; };
    ui().hooks = h;
    ui_open_menu(MENU_SUSPENSION);
    // One Down from Back reaches the first suspension slider. Right raises it by one step and
    // calls the hook once.
    ui_menu_key(k().down);  // Fork High Speed Compression Damping
    double before = setup_item("fork_compression_adjustment")->number.value;
    ui_menu_key(k().right);
    EXPECT_EQ(setup_item("fork_compression_adjustment")->number.value, before + 1);
    EXPECT_EQ(told, 1);
    ui().hooks = ui_hooks{};
    setup_set_defaults();
}

TEST_F(ui_test, settings_changed_in_the_menus_are_written_and_read_back)
{
    ui_open_menu(MENU_NEW_RACE);
    // Downs go to the first slot choice. 'h' picks the name that starts with it, and one Up
    // reaches Laps, the item just before the slots.
    while (ui().page.items[size_t(ui().highlight)].choice != &config().slots[0])
        ui_menu_key(k().down);
    ui_menu_key('h');  // type-ahead: "Human"
    ui_menu_key(k().up);  // Laps
    ASSERT_EQ(ui().page.items[size_t(ui().highlight)].number, &config().laps);
    ui_menu_key(k().right);
    ui_open_menu(MENU_NONE);
    bind_control_key(CONTROL_DAB, [] {
        uint32_t c = 0;
        EXPECT_TRUE(input_key_code("q", &c));
        return c;
    }());
    const char *dab = config().controls[CONTROL_DAB].key_name;
    std::string file = (test_root / "menu_config").string();
    ASSERT_TRUE(config_write_to(file.c_str()));
    config_set_defaults();
    ASSERT_STREQ(choice_setting_name(&config().slots[0]), "Empty");
    config_read_from(file.c_str());
    EXPECT_STREQ(choice_setting_name(&config().slots[0]), "Human");
    EXPECT_EQ(config().laps.value, 6);
    EXPECT_EQ(config().controls[CONTROL_DAB].key_name, dab);
}

TEST_F(ui_test, the_pointer_highlights_and_clicks)
{
    ui_open_menu(MENU_GRAPHICS);
    menu_page &p = ui().page;
    for (int i = 0; i < p.count; ++i)
        p.items[size_t(i)].rect = {0, float(i * 10), 400, float(i * 10 + 10)};
    int volume = -1;
    for (int i = 0; i < p.count; ++i)
        if (p.items[size_t(i)].number == &config().volume)
            volume = i;
    ASSERT_GE(volume, 0);
    p.items[size_t(volume)].track = {200, 0, 300, 10};
    ui_pointer(50, volume * 10 + 5, true, false);
    EXPECT_EQ(ui().highlight, volume);
    // x 250 is halfway along the track. The drag at 310 is 1.1 of the way, within the slack, and
    // clamps to the maximum.
    ui_pointer(250, volume * 10 + 5, true, false);
    ui_menu_key(VELK_MOUSE_LEFT);
    EXPECT_DOUBLE_EQ(config().volume.value, 5);
    ui_pointer(310, volume * 10 + 5, true, true);  // a drag up to 15 pixels past the end
    EXPECT_DOUBLE_EQ(config().volume.value, 10);
    ui_open_menu(MENU_NONE);
}

TEST_F(ui_test, the_chat_line_runs_commands_and_keeps_history)
{
    ui_open_menu(MENU_CHAT);
    // ui_open_menu does not set swallow_char, so every typed character reaches the field.
    for (char c : std::string("/togglespeed"))
        ui_menu_key(uint32_t(c));
    ui_menu_key(CHAR_ENTER);
    EXPECT_EQ(ui_open_menu_id(), MENU_NONE);
    EXPECT_TRUE(said_line("Speed display ON"));
    ui_open_menu(MENU_CHAT);
    ui_menu_key(k().up);
    EXPECT_STREQ(ui().chat_field.text, "/togglespeed");
    for (int i = 0; i < 2000; ++i)
        ui_menu_key(k().page_up);
    EXPECT_EQ(ui().view_back, MESSAGE_VIEW_BACK);
    ui_open_menu(MENU_NONE);
}

TEST_F(ui_test, a_key_binds_after_a_quarter_second)
{
    uint32_t code = 0;
    ASSERT_TRUE(input_key_code("x", &code));
    capture_start(CONTROL_THROTTLE);
    ASSERT_TRUE(ui_capturing());
    // The key stays held through 31 tics and binds within two more.
    capture_key(code, false);
    for (int i = 0; i < 31; ++i)
        ui_capture_tic();
    EXPECT_TRUE(ui_capturing());
    for (int i = 0; i < 2; ++i)
        ui_capture_tic();
    EXPECT_FALSE(ui_capturing());
    EXPECT_EQ(config().controls[CONTROL_THROTTLE].key_name, input_intern(input_code_name(code)));
    capture_start(CONTROL_THROTTLE);
    // Esc during a capture ends it without binding.
    ui_escape();
    EXPECT_FALSE(ui_capturing());
}

TEST_F(ui_test, an_axis_binds_with_its_calibrated_range)
{
    // Both ends are fractions of 32768. The bound range runs from 1/16 to 15/16 of the calibrated
    // end, and the key name is cleared.
    bind_control_axis(CONTROL_CLUTCH, "Pad axis 2", 0, 32000);
    const control_binding &b = config().controls[CONTROL_CLUTCH];
    EXPECT_NEAR(b.low, 32000.0 / 32768 / 16, 1e-6);
    EXPECT_NEAR(b.high, 32000.0 / 32768 * 15 / 16, 1e-6);
    EXPECT_EQ(b.key_name, nullptr);
}

}  // namespace

namespace {

// A connection the menus, the chat line and the console drive.
struct fake_net {
    // The hooks are lambdas with no captures, so their results live in this global.
    bool connected = false, racing = false;
    std::string server;
    int disconnects = 0, restarts = 0;
    std::vector<std::string> chats, files;
};
fake_net net;

void use_fake_net()
{
    net = fake_net{};
    ui_net_hooks h;
    h.connected = [](void *) { return net.connected; };
    h.racing = [](void *) { return net.racing; };
    h.connect = [](void *, const char *s) { net.server = s; };
    h.disconnect = [](void *) { ++net.disconnects; };
    h.request_restart = [](void *) { ++net.restarts; };
    h.chat = [](void *, const char *t) { net.chats.push_back(t); };
    h.send_file = [](void *, const char *n) { net.files.push_back(n); };
    ui_set_net_hooks(h);
}

}  // namespace

TEST_F(ui_test, chat_and_sendfile_go_to_the_connection_only_when_connected)
{
    use_fake_net();
    write_file(home / "outgoing" / "lap_1.txt", "12.5\n");
    ui_submit_chat("offline");
    ASSERT_TRUE(run_command("sendfile lap_1.txt"));
    EXPECT_EQ(said().lines, (std::vector<std::string>{"Not connected to server", "Not connected to server"}));
    EXPECT_TRUE(net.chats.empty() && net.files.empty());
    said_clear();
    net.connected = true;
    // The offline attempt at clock 100 started the chat interval, and 103 is past it.
    ui_set_clock(103);
    ui_submit_chat("hello all");
    ASSERT_TRUE(run_command("sendfile lap_1.txt"));
    ASSERT_TRUE(run_command("sendfile missing.txt"));
    EXPECT_EQ(net.chats, std::vector<std::string>{"hello all"});
    EXPECT_EQ(net.files, std::vector<std::string>{"lap_1.txt"});
    EXPECT_EQ(said().lines, std::vector<std::string>{"Can't open file"});
    ui_set_net_hooks(ui_net_hooks{});
}

TEST_F(ui_test, multiplayer_menu_connects_disconnects_and_restarts)
{
    use_fake_net();
    std::snprintf(config().server_name.text, sizeof config().server_name.text, "%s", "localhost:19801");
    ui_open_menu(MENU_MULTIPLAYER);
    const menu_page &p = ui().page;
    ASSERT_EQ(p.count, 4);
    EXPECT_STREQ(p.items[0].label, "Back to Main Menu");
    EXPECT_STREQ(p.items[1].label, "Connect");
    EXPECT_STREQ(p.items[2].label, "Request Restart");
    EXPECT_STREQ(p.items[3].label, "Server");
    // Offline, Request Restart does nothing and the menu stays.
    ui_menu_key(k().down);
    ui_menu_key(k().down);
    ui_menu_key(CHAR_ENTER);
    EXPECT_EQ(net.restarts, 0);
    EXPECT_EQ(ui_open_menu_id(), MENU_MULTIPLAYER);
    // Connect: the server field's name, and the menu closes.
    ui_menu_key(k().up);
    ui_menu_key(CHAR_ENTER);
    EXPECT_EQ(net.server, "localhost:19801");
    EXPECT_EQ(ui_open_menu_id(), MENU_NONE);
    // Connected: the button disconnects and the menu stays open.
    net.connected = true;
    ui_open_menu(MENU_MULTIPLAYER);
    EXPECT_STREQ(ui().page.items[1].label, "Disconnect");
    ui_menu_key(k().down);
    ui_menu_key(CHAR_ENTER);
    EXPECT_EQ(net.disconnects, 1);
    EXPECT_EQ(ui_open_menu_id(), MENU_MULTIPLAYER);
    // Racing: Request Restart asks and closes the menu.
    net.racing = true;
    ui_menu_key(k().down);
    ui_menu_key(CHAR_ENTER);
    EXPECT_EQ(net.restarts, 1);
    EXPECT_EQ(ui_open_menu_id(), MENU_NONE);
    ui_set_net_hooks(ui_net_hooks{});
}

// The graphics pickers show texture names by what sets them apart, and the
// entry picked is the texture the next bike wears ("default": none); a new
// bike, and "readsetup", have the lists made again.
TEST_F(ui_test, graphics_picked_are_worn_and_lists_follow_the_bike)
{
    struct shown_case {
        const char *name, *shown;
    };
    // Each name is shown by what follows its last '-', without the '@' or the extension. Names
    // without those marks are shown as they are.
    for (const shown_case &c : {shown_case{"@rider_body-red.png", "red"}, shown_case{"@cr125-pro-blue.png", "pro-blue"},
                                shown_case{"@gear/wheels-gold.png", "gold"}, shown_case{"default", "default"},
                                shown_case{"yz250f(2017)", "yz250f(2017)"}})
        EXPECT_EQ(shown_name(c.name), c.shown) << c.name;

    static int lists_made = 0;
    lists_made = 0;
    ui_hooks h;
    h.graphics_lists = [](void *) { ++lists_made; };
    ui().hooks = h;
    static const char *const graphics[] = {"default", "@cr125-alt1.png", "@cr125-alt2.png"};
    setup_set_texture_list("bike_texture", graphics, 3);
    // Enter opens the picker on Cancel. Prev Page is skipped on page 0, so entry + 1 Downs reach
    // entry number entry.
    auto pick = [&](int menu_downs, int entry) {
        ui_open_menu(MENU_BIKE_SETUP);
        for (int i = 0; i < menu_downs; ++i)
            ui_menu_key(k().down);
        ui_menu_key(CHAR_ENTER);
        ASSERT_EQ(ui_open_menu_id(), MENU_PICKER);
        for (int i = 0; i <= entry; ++i)
            ui_menu_key(k().down);
        ui_menu_key(CHAR_ENTER);
        EXPECT_EQ(ui_open_menu_id(), MENU_BIKE_SETUP);
    };
    // Item 8 is Bike Graphics. Entry 0, "default", stores an empty pending texture.
    pick(8, 2);  // "Bike Graphics", "alt2"
    EXPECT_STREQ(setup_pending_texture("bike_texture"), "@cr125-alt2.png");
    EXPECT_EQ(setup_item("bike_texture")->choice.selected, 2);
    pick(8, 0);
    EXPECT_STREQ(setup_pending_texture("bike_texture"), "");
    EXPECT_EQ(setup_item("bike_texture")->choice.selected, 0);
    EXPECT_EQ(lists_made, 0);
    // Item 3 is Bike, and picking any bike rebuilds the graphics lists. readsetup rebuilds them
    // too, which gives 2.
    pick(3, 1);  // "Bike": another bike, its own graphics
    EXPECT_EQ(lists_made, 1);
    ASSERT_TRUE(run_command("writesetup g"));
    ASSERT_TRUE(run_command("readsetup g"));
    EXPECT_EQ(lists_made, 2);
    ui_open_menu(MENU_NONE);
    ui().hooks = ui_hooks{};
    setup_set_texture_list("bike_texture", nullptr, 0);
    setup_set_defaults();
}
