// Menu navigation with a game controller: while the menus ask for it, the
// pad's direction buttons, A, B and Start arrive as the keyboard's arrows,
// Enter and Esc. The pad's own button events are queued as well, so the
// control bindings keep deciding the riding controls.

#include "platform/platform.h"
#include "platform/platform_local.h"

#include <atomic>

namespace {

std::atomic<bool> navigation{false};

// Set-1 scan codes (bit 8 for the extended keys).
constexpr uint32_t SCAN_ESC = 0x01;
constexpr uint32_t SCAN_UP = 0x148;
constexpr uint32_t SCAN_DOWN = 0x150;
constexpr uint32_t SCAN_LEFT = 0x14B;
constexpr uint32_t SCAN_RIGHT = 0x14D;
constexpr uint32_t CHAR_ENTER = 13;

}  // namespace

void velk_set_pad_navigation(bool on)
{
    navigation.store(on);
}

void pad_navigation_event(velk_pad_button button, bool down, velk_clock t)
{
    // Start opens and closes the menus at any time; the rest only navigate them.
    if (button == velk_pad_button::start) {
        input_queue_event(VELK_KEY_BASE | SCAN_ESC, down, t);
        return;
    }
    if (!navigation.load())
        return;
    switch (button) {
    case velk_pad_button::up:
        input_queue_event(VELK_KEY_BASE | SCAN_UP, down, t);
        break;
    case velk_pad_button::down:
        input_queue_event(VELK_KEY_BASE | SCAN_DOWN, down, t);
        break;
    case velk_pad_button::left:
        input_queue_event(VELK_KEY_BASE | SCAN_LEFT, down, t);
        break;
    case velk_pad_button::right:
        input_queue_event(VELK_KEY_BASE | SCAN_RIGHT, down, t);
        break;
    case velk_pad_button::a:
        if (down)
            input_queue_event(CHAR_ENTER, true, t);
        break;
    case velk_pad_button::b:
        input_queue_event(VELK_KEY_BASE | SCAN_ESC, down, t);
        break;
    default:
        break;
    }
}
