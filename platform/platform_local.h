// platform_local.h -- internals shared inside platform/: the hooks between
// platform_common and the window half (SDL or null), and test-only resets.
// Nothing outside platform/ includes this.
#pragma once

// Shows a modal box with an OK button. Defined by the window half: the SDL
// build shows one when a display is available; the null build returns false.
// Returns whether a box was shown. velk_message_box has already written the
// text to standard error. log.cpp holds a weak fallback returning false, so
// programs that link no window object still link.
bool velk_show_system_message_box(const char *caption, const char *text);

// Whether the window half refuses a video driver that shows nothing
// ("offscreen", "dummy", "evdev"): it does unless `asked` (SDL_VIDEODRIVER,
// a comma-separated list, null when unset) names it.
bool invisible_driver_refused(const char *driver, const char *asked);

// Whether SIGINT or SIGTERM arrived since the last call (clears it). The
// event queue turns it into a VELK_CLOSE event.
bool velk_take_interrupt();

// Test hooks: put the log back to its never-opened state (closing any open
// file), and make the options be read again from VELK_OPTIONS.
void velk_log_reset_for_tests();
void velk_options_reset_for_tests();
// Makes velk_local_data_dir and velk_executable_dir look their folders up
// again (they are found once and kept).
void velk_dirs_reset_for_tests();

// The game controller buttons that navigate the menus (pad_navigation.cpp);
// the SDL half hands each press and release of them over.
#include "platform/platform.h"
void pad_navigation_event(velk_pad_button button, bool down, velk_clock t);
// ---------------------------------------------------------------- audio mixer and its back ends

// The mixer's output as a back end opens it.
struct audio_mixer_format {
    int rate = 22050;       // frames per second
    int channels = 1;       // 1 or 2
    int budget = 16;        // channel parts that sound at once
    int fragment = 344;     // frames mixed at a time
    bool readback = false;  // 16-bit mono fragments on request; else 8-bit for the device
};
// Starts the mixer for a back end; `close_device` (may be null) is called
// by velk_audio_close before the mixer stops. False (logged) when audio is
// open already or memory is short.
[[nodiscard]] bool audio_mixer_start(const audio_mixer_format &f, void (*close_device)());
// Stops the mixer; voices stay, silent, until freed.
void audio_mixer_stop();
// The device's callback: fills `bytes` of 8-bit output (interleaved when
// stereo) under the mixer mutex, mixing fragments as they are used up.
void audio_mixer_fill_u8(uint8_t *out, int bytes);
// The volume table entry for level 1..31 and unsigned sample u (level 0: 0).
[[nodiscard]] int audio_volume_entry(int level, int u);
// The mix-ahead in fragments of 1/64 s for "sound-mixahead" milliseconds.
[[nodiscard]] int audio_mixahead_fragments(int ms);
