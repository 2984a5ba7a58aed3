// The whole program driven from its own screens, in a window under Xvfb:
// keys typed into the SDL window take it from the title menu to a race on
// a chosen track with a chosen bike and graphics, back to the menus to
// change a setup value and to bind the throttle to a wheel's axis with its
// calibration, through console commands that write and read files, and a
// game controller takes it to the quit screen. The configuration written at
// shutdown holds the changes and reads back.
//
// The program runs once per process, so the test runs it in a child copy of
// this test program that starts with nothing else done.
#include "core/core.h"
#include "files/files.h"
#include "platform/platform.h"
#include "sim/sim.h"
#include "track/track.h"
#include "ui/ui.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr uint32_t KEY_ESC = VELK_KEY_BASE | 0x01;
constexpr uint32_t KEY_ENTER = VELK_KEY_BASE | 0x1C;
constexpr uint32_t KEY_UP = VELK_KEY_BASE | 0x148;
constexpr uint32_t KEY_DOWN = VELK_KEY_BASE | 0x150;
constexpr uint32_t KEY_RIGHT = VELK_KEY_BASE | 0x14D;
constexpr double STEP_LIMIT = 120;  // wall seconds for the whole script, on a loaded machine

void tap(uint32_t code, int times = 1)
{
    for (int i = 0; i < times; ++i) {
        velk_post_key(code, true);
        velk_post_key(code, false);
    }
}

// A typed key: its press, the text it types, its release.
void type_key(uint32_t code, const char *text)
{
    velk_post_key(code, true);
    velk_post_text(text);
    velk_post_key(code, false);
}

// A console line: the Chat key opens the line, the text, Enter.
void console(const char *line)
{
    const control_binding &chat = config().controls[CONTROL_CONSOLE];
    type_key(chat.code, "t");
    velk_post_text(line);
    tap(KEY_ENTER);
}

bool said_recently(const char *text)
{
    for (int i = 0; i < 8; ++i)
        if (std::strcmp(ui_message_back(i), text) == 0)
            return true;
    return false;
}

struct step {
    const char *what;
    bool (*ready)();
    void (*act)();
    double settle = 0;  // wall seconds between ready and act
};

struct script_state {
    std::vector<step> steps;
    size_t next = 0;
    double ready_since = -1;
    double deadline = 0;
    bool gave_up = false;
    int wheel = -1;
    int pad = -1;
    std::string bike;      // the bike picked
    std::string graphics;  // its bike graphics picked
    std::string track;     // the folder of the track picked
};
script_state S;

void pump(void *)
{
    double now = velk_seconds();
    if (now > S.deadline && !S.gave_up) {
        S.gave_up = true;
        input_queue_event_now(VELK_CLOSE, true);
        return;
    }
    while (S.next < S.steps.size() && S.steps[S.next].ready()) {
        if (S.ready_since < 0)
            S.ready_since = now;
        if (now - S.ready_since < S.steps[S.next].settle)
            return;
        S.ready_since = -1;
        S.steps[S.next++].act();
    }
}

bool menu_is(int id)
{
    return ui_open_menu_id() == id;
}

const char *selected(const char *setup_key)
{
    return choice_setting_name(&setup_item(setup_key)->choice);
}

// The Down presses from "Cancel" to entry `k` of the picker's page: "Prev
// Page" is skipped on the first page only.
int downs_to_entry(int page, int k)
{
    return (page > 0 ? 2 : 1) + k;
}

// From the title menu to a race on the track, bike and graphics picked.
std::vector<step> race_steps()
{
    return {
        {"the title menu", [] { return true; }, [] { tap(KEY_ESC); }},
        {"bike setup", [] { return menu_is(MENU_MAIN); },
         [] {
             tap(KEY_DOWN, 5);
             tap(KEY_ENTER);
         }},
        {"the bike picker", [] { return menu_is(MENU_BIKE_SETUP); },
         [] {
             tap(KEY_DOWN, 3);
             tap(KEY_ENTER);
         }},
        {"a bike", [] { return menu_is(MENU_PICKER); },
         [] {
             const choice_setting &c = setup_item("bike")->choice;
             int page = c.selected / 20, k = c.selected % 20 == 0 ? 1 : 0;
             S.bike = c.names[page * 20 + k];
             tap(KEY_DOWN, downs_to_entry(page, k));
             tap(KEY_ENTER);
         }},
        {"its graphics picker", [] { return menu_is(MENU_BIKE_SETUP) && S.bike == selected("bike"); },
         [] {
             tap(KEY_DOWN, 5);  // from "Bike" to "Bike Graphics"
             tap(KEY_ENTER);
         }},
        {"its first graphics", [] { return menu_is(MENU_PICKER); },
         [] {
             const choice_setting &c = setup_item("bike_texture")->choice;
             S.graphics = c.count > 1 ? c.names[1] : "";
             tap(KEY_DOWN, downs_to_entry(0, 1));
             tap(KEY_ENTER);
         }},
        {"new race",
         [] { return menu_is(MENU_BIKE_SETUP) && !S.graphics.empty() && S.graphics == selected("bike_texture"); },
         [] {
             tap(KEY_ESC, 2);  // closed, then the main menu from its top
             tap(KEY_ENTER);
         }},
        {"the track picker", [] { return menu_is(MENU_NEW_RACE); },
         [] {
             tap(KEY_DOWN, 2);
             tap(KEY_ENTER);
         }},
        {"a track", [] { return menu_is(MENU_PICKER); },
         [] {
             std::vector<track_entry> tracks = scan_tracks(file_index_build());
             S.track = tracks.size() > 1 ? tracks[1].folder : "";
             tap(KEY_DOWN, downs_to_entry(0, 1));
             tap(KEY_ENTER);
         }},
        {"the gates and the start", [] { return menu_is(MENU_NEW_RACE) && !S.track.empty(); },
         [] {
             tap(KEY_DOWN, 5);     // from "Track" to "Gate 1"
             velk_post_text("h");  // "Empty" -> "Human"
             tap(KEY_DOWN);
             velk_post_text("r");
             velk_post_text("o");  // "Robot"
             tap(KEY_UP, 7);       // "Start"
             tap(KEY_ENTER);
         }},
        {"the race with the bike picked",
         [] {
             const RiderState *r = rider_slot(0);
             return menu_is(MENU_NONE) && r && r->built && r->model >= 0 &&
                    S.bike == bike_models()[size_t(r->model)].name;
         },
         [] {
             console("/addkey");
             console("/addkey");
             console("/writekeys e2e");
             console("/clearkeys");
             console("/readkeys e2e");
         },
         0.5},
    };
}

// Back in the menus: a setup value, the throttle bound to an axis, the
// setup files, and the controller's way out.
std::vector<step> setup_steps()
{
    return {
        {"the setup menu", [] { return said_recently("Camera keys updated") && ui_camera_keys().size() == 2; },
         [] {
             tap(KEY_ESC);
             tap(KEY_DOWN, 5);
             tap(KEY_ENTER);
         }},
        {"the rear brake", [] { return menu_is(MENU_BIKE_SETUP); },
         [] {
             tap(KEY_DOWN, 13);  // "Braking Torque (Rear)"
             tap(KEY_RIGHT, 2);
         }},
        {"the controls menu", [] { return setup_item("rear_brake_torque")->number.value == 270; },
         [] {
             tap(KEY_ESC, 2);
             tap(KEY_DOWN, 7);
             tap(KEY_ENTER);
         }},
        {"the throttle's capture", [] { return menu_is(MENU_CONTROLS); },
         [] {
             tap(KEY_DOWN);
             tap(KEY_ENTER);
         }},
        {"the wheel's axis pushed", [] { return ui_capturing(); }, [] { velk_virtual_pad_axis(S.wheel, 1, -24000); },
         0.1},
        {"the setup files", [] { return !ui_capturing() && config().controls[CONTROL_THROTTLE].axis_name; },
         [] {
             tap(KEY_ESC);
             console("/writesetup e2e");
             console("/readsetup e2e");
         }},
        {"the controller's start", [] { return said_recently("Setup updated"); },
         [] {
             velk_virtual_pad_button(S.pad, velk_pad_button::start, true);
             velk_virtual_pad_button(S.pad, velk_pad_button::start, false);
         }},
        {"the controller's way to quit", [] { return menu_is(MENU_MAIN); },
         [] {
             for (int i = 0; i < 8; ++i) {
                 velk_virtual_pad_button(S.pad, velk_pad_button::down, true);
                 velk_virtual_pad_button(S.pad, velk_pad_button::down, false);
             }
             velk_virtual_pad_button(S.pad, velk_pad_button::a, true);
             velk_virtual_pad_button(S.pad, velk_pad_button::a, false);
         },
         0.2},
        {"the quit screen's key", [] { return menu_is(MENU_QUIT); },
         [] {
             velk_virtual_pad_button(S.pad, velk_pad_button::a, true);
             velk_virtual_pad_button(S.pad, velk_pad_button::a, false);
         },
         0.2},
    };
}

std::vector<step> the_script()
{
    std::vector<step> steps = race_steps();
    for (const step &s : setup_steps())
        steps.push_back(s);
    return steps;
}

std::string read_text(const fs::path &p)
{
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool has_line(const std::string &text, const std::string &line)
{
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// The child: runs the program with the script, then reads the
// configuration back.
TEST(PlaySdl, DISABLED_ScriptedRun)
{
    const char *dir = std::getenv("KR_PLAY_DIR");
    ASSERT_NE(dir, nullptr);
    setenv("XDG_DATA_HOME", (fs::path(dir) / "xdg").c_str(), 1);
    setenv("KR_HOME", KR_DATA_DIR, 1);
    unsetenv("VELK_OPTIONS");
    S.wheel = velk_virtual_pad_attach(false, 3, 8);
    S.pad = velk_virtual_pad_attach(true, 6, 15);
    ASSERT_GE(S.wheel, 0);
    ASSERT_GE(S.pad, 0);
    ASSERT_TRUE(velk_virtual_pad_is_controller(S.pad));
    S.steps = the_script();
    S.deadline = velk_seconds() + STEP_LIMIT;
    velk_set_pump_hook(pump, nullptr);
    char *argv[] = {const_cast<char *>("kessrun"),
                    const_cast<char *>("--debug"),
                    const_cast<char *>("--width"),
                    const_cast<char *>("480"),
                    const_cast<char *>("--height"),
                    const_cast<char *>("360"),
                    nullptr};
    int rc = kessrun_main(6, argv);
    velk_set_pump_hook(nullptr, nullptr);
    velk_virtual_pad_detach(S.pad);
    velk_virtual_pad_detach(S.wheel);
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(S.next, S.steps.size()) << "stuck before: " << S.steps[std::min(S.next, S.steps.size() - 1)].what;

    const fs::path home = fs::path(dir) / "xdg" / "Kessrun";
    // The race ran on the track picked.
    EXPECT_NE(read_text(home / "lastlog.txt").find("Loading '@" + S.track + "'"), std::string::npos) << S.track;
    // The files the console wrote.
    std::string setup = read_text(home / "setups" / "e2e");
    EXPECT_TRUE(has_line(setup, "rear_brake_torque=270.000000")) << setup;
    EXPECT_TRUE(has_line(setup, "bike=" + S.bike)) << setup;
    EXPECT_TRUE(has_line(setup, "bike_texture=" + S.graphics)) << setup;
    std::string keys = read_text(home / "keycam" / "e2e");
    EXPECT_EQ(std::count(keys.begin(), keys.end(), '\n'), 2) << keys;

    // The configuration holds the changes and reads back.
    std::string text = read_text(home / "config");
    EXPECT_TRUE(has_line(text, "rear_brake_torque=270.000000")) << text;
    EXPECT_TRUE(has_line(text, "throttle_key=(-0.045776,-0.686646)VirtualWheel axis 1")) << text;
    EXPECT_TRUE(has_line(text, "slot00=Human")) << text;
    EXPECT_TRUE(has_line(text, "bike=" + S.bike)) << text;
    setup_set_defaults();
    config_set_defaults();
    EXPECT_NE(setup_item("rear_brake_torque")->number.value, 270);
    EXPECT_EQ(config().controls[CONTROL_THROTTLE].axis_name, nullptr);
    config_read();
    EXPECT_EQ(setup_item("rear_brake_torque")->number.value, 270);
    EXPECT_STREQ(selected("bike"), S.bike.c_str());
    EXPECT_STREQ(setup_pending_texture("bike_texture"), S.graphics.c_str());
    EXPECT_EQ(config().slots[0].selected, 1);  // "Human"
    EXPECT_EQ(config().slots[1].selected, 2);  // "Robot"
    const control_binding &t = config().controls[CONTROL_THROTTLE];
    ASSERT_NE(t.axis_name, nullptr);
    EXPECT_STREQ(t.axis_name, "VirtualWheel axis 1");
    // Pushed from rest (0) to -24000: 1/16 and 15/16 of the way.
    EXPECT_NEAR(t.low, -24000.0 / 32768 / 16, 1e-3);
    EXPECT_NEAR(t.high, -24000.0 / 32768 * 15 / 16, 1e-3);
}

TEST(PlaySdl, TheGameIsDrivenFromItsOwnScreens)
{
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display)
        GTEST_SKIP() << "no display";
    std::random_device rd;
    fs::path dir = fs::temp_directory_path() / ("kr_play_test_" + std::to_string(rd()));
    fs::create_directories(dir / "xdg");
    std::string command = "KR_PLAY_DIR='" + dir.string() + "' '" + fs::read_symlink("/proc/self/exe").string() +
                          "' --gtest_also_run_disabled_tests --gtest_filter=PlaySdl.DISABLED_ScriptedRun >'" +
                          (dir / "out.txt").string() + "' 2>&1";
    int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << read_text(dir / "out.txt");
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
