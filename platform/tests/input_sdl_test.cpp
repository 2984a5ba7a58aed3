// Input devices and key names on SDL: SDL's key names as the system names,
// the cursor device, and controllers and joysticks hot-plugged as SDL
// virtual joysticks. The window tests need an X display.
#include "platform/input_local.h"
#include "platform/platform.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Fails the test, naming the key, when the name does not resolve. The 0xFFFFFFFF start then makes
// the returned code match no expected value.
uint32_t code_of(const char *name)
{
    uint32_t code = 0xFFFFFFFF;
    EXPECT_TRUE(input_key_code(name, &code)) << name;
    return code;
}

TEST(InputNamesSdl, SystemNamesAreSdlKeyNames)
{
    // The name tables are reset first, so the results do not depend on which tests ran before.
    input_names_reset_for_tests();
    // SDL calls Enter "Return"; the built-in name still resolves.
    EXPECT_STREQ(input_code_name(VELK_KEY_BASE + 0x1C), "Return");
    EXPECT_EQ(code_of("Return"), VELK_KEY_BASE + 0x1C);
    EXPECT_EQ(code_of("Enter"), VELK_KEY_BASE + 0x1C);
    EXPECT_STREQ(input_code_name(VELK_KEY_BASE + 0x2D), "X");
    EXPECT_STREQ(input_code_name(VELK_KEY_BASE + 0x11C), "Keypad Enter");
    struct name_case {
        const char *name;
        uint32_t code;
    };
    // Codes are offsets from VELK_KEY_BASE. Lower-case, underscored and spaced spellings are all
    // accepted, "esc" and "escape" both give 0x01, and "0x1c" is read as a number, which lands on
    // Enter's 0x1C.
    const name_case cases[] = {
        {"x", 0x2D},          {"left", 0x14B},  {"right ctrl", 0x11D}, {"pause", 0x45},   {"KEYPAD_ENTER", 0x11C},
        {"page up", 0x149},   {"esc", 0x01},    {"escape", 0x01},      {"\\", 0x2B},      {".", 0x34},
        {"keypad enter", 0x11C}, {"up", 0x148}, {"down", 0x150},       {"Left Alt", 0x38}, {"0x1c", 0x1C},
    };
    for (const name_case &c : cases) {
        EXPECT_EQ(code_of(c.name), VELK_KEY_BASE + c.code) << c.name;
    }
    // Every key with a name resolves back to itself.
    for (uint32_t k = 0; k < 512; k++) {
        // Each of the 512 codes must have a non-null name that input_key_code accepts.
        const char *n = input_code_name(VELK_KEY_BASE + k);
        ASSERT_NE(n, nullptr);
        uint32_t back = 0;
        ASSERT_TRUE(input_key_code(n, &back)) << n;
        // A name that is a single space is only required to resolve, not to come back to k.
        if (std::string(n) != " ") {
            EXPECT_EQ(back, VELK_KEY_BASE + k) << n;
        }
    }
}

// A DISPLAY that is set but empty counts as no display.
bool have_display()
{
    const char *d = std::getenv("DISPLAY");
    return d && *d;
}

// Each test gets a 320x240 windowed GL 3.1 core window with its opening events drained. TearDown
// detaches the virtual joysticks recorded by attach before it closes the window.
class InputSdl : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have_display()) {
            GTEST_SKIP() << "no display";
        }
        // Clears VELK_OPTIONS, so options from the caller's environment cannot change the window
        // that is opened.
        unsetenv("VELK_OPTIONS");
        velk_set_gl_request(3, 1, velk_gl_kind::core);
        window = velk_window_open("input test", 320, 240, 32, false, 8, 24, 8, 0);
        ASSERT_NE(window, nullptr);
        // The events of opening are drained and dropped, so each test sees only the events it
        // causes.
        pump();
    }

    void TearDown() override
    {
        // Only recorded indices are detached. A test that detaches a device itself clears the list
        // first.
        for (int i : virtuals) {
            SDL_JoystickDetachVirtual(i);
        }
        velk_window_close(window);
        window = nullptr;
    }

    // velk_pump_events does nothing on other threads, so this must run on the thread that opened
    // the window. Events come back in queue order.
    std::vector<velk_event> pump()
    {
        velk_pump_events(window);
        std::vector<velk_event> out;
        velk_event e;
        while (input_next_event(&e)) {
            out.push_back(e);
        }
        return out;
    }

    // Attaches a virtual joystick and lets its plug-in event arrive.
    int attach(SDL_JoystickType type, int axes, int buttons)
    {
        // The last argument is the hat count, zero here.
        int index = SDL_JoystickAttachVirtual(type, axes, buttons, 0);
        EXPECT_GE(index, 0) << SDL_GetError();
        virtuals.push_back(index);
        // The plug-in event reaches the input layer only through a pump.
        pump();
        return index;
    }

    velk_window *window = nullptr;
    // SDL device indices from SDL_JoystickAttachVirtual, kept for TearDown.
    std::vector<int> virtuals;
};

TEST_F(InputSdl, CursorIsATwoAxisDevice)
{
    velk_axis *x = input_axis_open("cursor-x");
    velk_axis *y = input_axis_open("cursor-y");
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    // The cursor has only two axes, so a third axis index is refused, and so is the "mouse"
    // spelling.
    EXPECT_EQ(input_axis_open("cursor.axis[2]"), nullptr);
    EXPECT_EQ(input_axis_open("mouse-x"), nullptr);
    (void)input_axis_read(x);
    input_axis_close(x);
    input_axis_close(y);
}

TEST_F(InputSdl, JoysticksAppearWhenPluggedAndTakeUniqueNames)
{
    attach(SDL_JOYSTICK_TYPE_WHEEL, 3, 10);
    // Two identical wheels share one SDL name, so the second is expected to get "#2".
    attach(SDL_JOYSTICK_TYPE_WHEEL, 3, 10);
    // SDL names a virtual wheel "Virtual Wheel"; blanks are dropped.
    velk_input_device *a = input_device_by_name("VirtualWheel");
    velk_input_device *b = input_device_by_name("VirtualWheel#2");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->axes, 3);
    EXPECT_EQ(a->buttons, 10);
    bool listed = false;
    // Axis numbers in these names count from 0, so with 3 axes "axis 2" is the second wheel's last
    // axis.
    for (const char *n : input_axis_names()) {
        listed |= std::string(n) == "VirtualWheel#2 axis 2";
    }
    EXPECT_TRUE(listed);

    velk_axis *axis = input_axis_open("VirtualWheel.axis[1]");
    ASSERT_NE(axis, nullptr);
    // The Set calls need the open SDL_Joystick, which is found through the device's instance id.
    SDL_Joystick *stick = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(virtuals[0]));
    ASSERT_NE(stick, nullptr);
    SDL_JoystickSetVirtualAxis(stick, 1, -32768);
    SDL_JoystickUpdate();
    // The lowest SDL value, -32768, reads back as -32767.
    EXPECT_EQ(input_axis_read(axis), -32767);

    // A bound button queues its presses; an unbound device stays quiet.
    uint32_t code = code_of("VirtualWheel button 4");
    SDL_JoystickSetVirtualButton(stick, 4, SDL_PRESSED);
    SDL_JoystickUpdate();
    // Exactly one event is expected, the press, carrying the code that "VirtualWheel button 4"
    // resolves to.
    std::vector<velk_event> got = pump();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, code);
    EXPECT_TRUE(got[0].pressed);
    input_axis_close(axis);
}

TEST_F(InputSdl, ControllersArePadsWithSixAxes)
{
    int index = attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15);
    // SDL treats the virtual device as a controller only when it has a mapping for it; without one
    // the test is skipped.
    if (!SDL_IsGameController(index)) {
        GTEST_SKIP() << "SDL has no mapping for virtual controllers";
    }
    // Controllers go by an XInputGamepad name counted from 0, not by their SDL name.
    velk_input_device *pad = input_device_by_name("XInputGamepad0");
    ASSERT_NE(pad, nullptr);
    // The pad reports 16 buttons although 15 were attached. Its 6 axes count from 0, so "axis 6"
    // does not open.
    EXPECT_EQ(pad->buttons, 16);
    EXPECT_EQ(pad->axes, 6);
    EXPECT_EQ(input_axis_open("XInputGamepad0 axis 6"), nullptr);
    velk_axis *trigger = input_axis_open("XInputGamepad0 axis 5");
    ASSERT_NE(trigger, nullptr);
    EXPECT_EQ(input_axis_read(trigger), 0);

    uint32_t a_button = code_of("XInputGamepad0.key[12]");
    SDL_Joystick *stick = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(index));
    ASSERT_NE(stick, nullptr);
    SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_A, SDL_PRESSED);
    SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    SDL_JoystickUpdate();
    std::vector<velk_event> got = pump();
    ASSERT_FALSE(got.empty());
    // Only the last event is compared with the A button's code.
    EXPECT_EQ(got.back().code, a_button);
    EXPECT_EQ(input_axis_read(trigger), 32767);

    // Unplugged, the handle reads idle; plugged again, the same pad.
    SDL_JoystickDetachVirtual(index);
    // The device is already detached, so the list is cleared to keep TearDown from detaching it
    // again.
    virtuals.clear();
    pump();
    EXPECT_EQ(input_axis_read(trigger), 0);
    EXPECT_FALSE(pad->attached);
    // Plugging in again brings back the same device record, so pad shows attached and no
    // XInputGamepad1 appears.
    attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15);
    EXPECT_TRUE(pad->attached);
    EXPECT_EQ(input_device_by_name("XInputGamepad1"), nullptr);
    input_axis_close(trigger);
}

} // namespace

// A game controller navigates the menus: while the menus ask for it, the
// direction pad, A and B arrive as the arrows, Enter and Esc; Start is Esc
// at any time. The virtual controller is mapped in SDL's controller order
// where SDL has no mapping for it.
TEST_F(InputSdl, ControllerNavigatesTheMenusWhileAsked)
{
    int pad = velk_virtual_pad_attach(true, 6, 15);
    ASSERT_GE(pad, 0);
    pump();
    ASSERT_TRUE(velk_virtual_pad_is_controller(pad));
    // Presses and releases b, then pumps and keeps only the codes of press events, so releases are
    // never compared.
    auto press = [&](velk_pad_button b) {
        EXPECT_TRUE(velk_virtual_pad_button(pad, b, true));
        EXPECT_TRUE(velk_virtual_pad_button(pad, b, false));
        std::vector<uint32_t> pressed;
        for (const velk_event &e : pump()) {
            if (e.pressed) {
                pressed.push_back(e.code);
            }
        }
        return pressed;
    };
    const uint32_t esc = VELK_KEY_BASE | 0x01;
    velk_set_pad_navigation(false);
    // With navigation off the pad sends nothing for the direction pad, yet Start still gives Esc.
    EXPECT_TRUE(press(velk_pad_button::down).empty());
    EXPECT_EQ(press(velk_pad_button::start), std::vector<uint32_t>{esc});
    velk_set_pad_navigation(true);
    struct nav_case {
        velk_pad_button button;
        uint32_t code;
    };
    // A gives 13, a plain character code, while the directions give key codes above VELK_KEY_BASE.
    const nav_case cases[] = {
        {velk_pad_button::up, VELK_KEY_BASE | 0x148},
        {velk_pad_button::down, VELK_KEY_BASE | 0x150},
        {velk_pad_button::left, VELK_KEY_BASE | 0x14B},
        {velk_pad_button::right, VELK_KEY_BASE | 0x14D},
        {velk_pad_button::a, 13},
        {velk_pad_button::b, esc},
        {velk_pad_button::start, esc},
    };
    for (const nav_case &c : cases) {
        EXPECT_EQ(press(c.button), std::vector<uint32_t>{c.code}) << int(c.button);
    }
    // Navigation is turned off again so that later tests start with it off; the last pump drains
    // the unplug event.
    velk_set_pad_navigation(false);
    velk_virtual_pad_detach(pad);
    pump();
}
