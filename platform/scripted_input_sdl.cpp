// Scripted input on SDL, for tests that drive the whole program: a hook run
// each time the window's events are read, keys and typed text posted to
// SDL's event queue as the keyboard posts them, and SDL virtual joysticks
// standing in for game controllers and wheels.

#include "platform/input_sdl.h"
#include "platform/keys_sdl.h"
#include "platform/platform.h"

#include <SDL.h>

#include <array>
#include <cstring>
#include <string>

namespace {

// The hook and its context are stored together by velk_set_pump_hook and read by
// scripted_input_pump; a null hook means a pump runs nothing.
velk_pump_hook pump_hook = nullptr;
void *pump_ctx = nullptr;

constexpr int VIRTUAL_PADS = 4;
// A slot is free while its stick is null. The instance id is kept because it stays fixed while the
// device index can change.
struct virtual_pad {
    SDL_Joystick *stick = nullptr;
    SDL_JoystickID instance = -1;
};
std::array<virtual_pad, VIRTUAL_PADS> pads;

// Gives null both for an index outside 0..3 and for an empty slot, so callers need only one check.
SDL_Joystick *stick_of(int pad)
{
    return pad >= 0 && pad < VIRTUAL_PADS ? pads[size_t(pad)].stick : nullptr;
}

// The device index of a joystick instance now (indexes move when a device
// before it is unplugged), or -1.
int index_of(SDL_JoystickID instance)
{
    for (int i = 0; i < SDL_NumJoysticks(); i++) {
        if (SDL_JoystickGetDeviceInstanceID(i) == instance) {
            return i;
        }
    }
    return -1;
}

}  // namespace

void velk_set_pump_hook(velk_pump_hook hook, void *ctx)
{
    pump_hook = hook;
    pump_ctx = ctx;
}

void scripted_input_pump()
{
    if (pump_hook) {
        pump_hook(pump_ctx);
    }
}

// Only codes in the 512-code block starting at VELK_KEY_BASE pass. Their low nine bits go to
// velk_sdl_scan_code, where 0 means no SDL key. The key symbol comes from the current layout, as a
// real keypress would give. The result is true only when SDL queued the event.
bool velk_post_key(uint32_t code, bool down)
{
    if ((code & ~0x1FFu) != VELK_KEY_BASE) {
        return false;
    }
    int scan = velk_sdl_scan_code(int(code & 0x1FF));
    if (scan == 0) {
        return false;
    }
    SDL_Event e = {};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = SDL_Scancode(scan);
    e.key.keysym.sym = SDL_GetKeyFromScancode(SDL_Scancode(scan));
    return SDL_PushEvent(&e) == 1;
}

// The text and its terminator must fit SDL's fixed text field. Null or empty text is refused, and
// copying n + 1 bytes takes the terminator along.
bool velk_post_text(const char *text)
{
    SDL_Event e = {};
    e.type = SDL_TEXTINPUT;
    size_t n = text ? std::strlen(text) : 0;
    if (n == 0 || n >= sizeof e.text.text) {
        return false;
    }
    std::memcpy(e.text.text, text, n + 1);
    return SDL_PushEvent(&e) == 1;
}

// Takes the first free slot of four. Each successful attach holds one init of the joystick and
// controller subsystems; the failure path and velk_virtual_pad_detach each give it back. The
// device has no hats.
int velk_virtual_pad_attach(bool controller, int axes, int buttons)
{
    int slot = 0;
    while (slot < VIRTUAL_PADS && pads[size_t(slot)].stick) {
        slot++;
    }
    if (slot == VIRTUAL_PADS || SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) != 0) {
        return -1;
    }
    int index = SDL_JoystickAttachVirtual(controller ? SDL_JOYSTICK_TYPE_GAMECONTROLLER : SDL_JOYSTICK_TYPE_WHEEL, axes,
                                          buttons, 0);
    SDL_Joystick *stick = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
    if (!stick) {
        velk_log("Can't attach a virtual joystick: %s\n", SDL_GetError());
        if (index >= 0) {
            SDL_JoystickDetachVirtual(index);
        }
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
        return -1;
    }
    // A virtual controller's buttons and axes come in SDL's controller
    // order; where SDL knows no mapping for it, that order is its mapping.
    if (controller && !SDL_IsGameController(index)) {
        // Builds "<guid>,Virtual Controller,a:b0,b:b1,...,leftx:a0,...", naming only as many
        // buttons and axes as the device has. A failed mapping is logged, and the pad stays
        // attached as a plain joystick.
        char guid[33];
        SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), guid, sizeof guid);
        std::string mapping = std::string(guid) + ",Virtual Controller,";
        for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX && b < buttons; b++) {
            mapping += std::string(SDL_GameControllerGetStringForButton(SDL_GameControllerButton(b))) + ":b" +
                       std::to_string(b) + ",";
        }
        for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX && a < axes; a++) {
            mapping += std::string(SDL_GameControllerGetStringForAxis(SDL_GameControllerAxis(a))) + ":a" +
                       std::to_string(a) + ",";
        }
        if (SDL_GameControllerAddMapping(mapping.c_str()) < 0) {
            velk_log("Can't map the virtual controller: %s\n", SDL_GetError());
        }
    }
    // Stores the instance id because the device index changes as other devices go.
    pads[size_t(slot)] = {stick, SDL_JoystickInstanceID(stick)};
    return slot;
}

bool velk_virtual_pad_is_controller(int pad)
{
    SDL_Joystick *s = stick_of(pad);
    // Looks the device index up again from the instance, since the index found at attach time may
    // be stale.
    int index = s ? index_of(pads[size_t(pad)].instance) : -1;
    return index >= 0 && SDL_IsGameController(index);
}

bool velk_virtual_pad_axis(int pad, int axis, int value)
{
    SDL_Joystick *s = stick_of(pad);
    // Clamps the value to the Sint16 range, so 40000 becomes 32767 and -40000 becomes -32768. The
    // joystick update then runs at once, so the new state applies now.
    if (!s || SDL_JoystickSetVirtualAxis(s, axis,
                                         Sint16(value < -32768  ? -32768
                                                : value > 32767 ? 32767
                                                                : value)) != 0) {
        return false;
    }
    SDL_JoystickUpdate();
    return true;
}

bool velk_virtual_pad_button(int pad, velk_pad_button button, bool down)
{
    // Indexed by the velk_pad_button value, so this order must follow that enum. Larger values are
    // refused.
    static constexpr SDL_GameControllerButton sdl[] = {
        SDL_CONTROLLER_BUTTON_DPAD_UP,    SDL_CONTROLLER_BUTTON_DPAD_DOWN, SDL_CONTROLLER_BUTTON_DPAD_LEFT,
        SDL_CONTROLLER_BUTTON_DPAD_RIGHT, SDL_CONTROLLER_BUTTON_A,         SDL_CONTROLLER_BUTTON_B,
        SDL_CONTROLLER_BUTTON_START};
    SDL_Joystick *s = stick_of(pad);
    size_t b = size_t(button);
    if (!s || b >= std::size(sdl) || SDL_JoystickSetVirtualButton(s, sdl[b], down ? SDL_PRESSED : SDL_RELEASED) != 0) {
        return false;
    }
    SDL_JoystickUpdate();
    return true;
}

void velk_virtual_pad_detach(int pad)
{
    SDL_Joystick *s = stick_of(pad);
    if (!s) {
        return;
    }
    // The index is found before closing, because detaching a virtual device needs its index.
    // Clearing the slot frees it, and the subsystem quit balances the init done in attach.
    int index = index_of(pads[size_t(pad)].instance);
    SDL_JoystickClose(s);
    if (index >= 0) {
        SDL_JoystickDetachVirtual(index);
    }
    pads[size_t(pad)] = virtual_pad{};
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
}
