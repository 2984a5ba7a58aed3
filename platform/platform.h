// platform.h -- VELK, the platform layer: the only code that talks to the
// operating system (POSIX) and to SDL2.
//
// Owns:      the log file, the message sink and the verbosity, the UDP
//            sockets and the simulated delay queue of received datagrams, the
//            platform options (VELK_OPTIONS), the clock and precise sleep,
//            the message box, the user's directories, the file system calls
//            the data-file code needs, the one window with its GL context,
//            the display mode list, the time-stamped input event queue (with
//            the game controllers' menu navigation switch), the
//            standard descriptors and the interrupt signals; for tests, the
//            scripted-input hook and the virtual joysticks.
// Depends:   nothing in the program; SDL2 and POSIX underneath.
// Called by: every other folder (log, messages, verbosity, clock); start-up
//            and the frame loop (window, events); the data-file code
//            (directories, files).
// Lifetime:  the log opens on its first message and closes with
//            velk_log(nullptr) at the very end of shutdown. The sink and the
//            verbosity are set at start-up and kept for the run. The window
//            lives from velk_window_open to velk_window_close. Options are
//            read once.
//
// Two implementations of the window half exist: platform_sdl (the game) and
// platform_null (tests, headless runs). Both share platform_common: log,
// options, clock, files and the event queue.
#pragma once

#include <cstdint>
#include <span>

// ---------------------------------------------------------------- log

// printf-style; the message carries its own newline. A message that starts
// with "VELK_LOGFILE=" is a directive naming the log file (an environment
// VELK_LOGFILE wins over it). A null format closes the log for good.
void velk_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Logs "Error: %s\n".
void velk_error(const char *text);
// A modal box with an OK button when a display is available; always also
// writes "caption: text" to standard error, so a run without a display
// never blocks. Formats at most 1023 characters.
void velk_message_box(const char *caption, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// ---------------------------------------------------------------- messages

// What a text said through velk_say is: a message line for the user during
// play (also logged), or a line for the log alone.
enum velk_said : int { VELK_LINE = 0, VELK_LOG = 1 };
// Whoever shows message lines listens here: it receives every text said,
// formatted, exactly as the caller wrote it; `context` is the pointer given
// with it.
using velk_sink_fn = void (*)(velk_said kind, const char *text, void *context);

// The one way the folders tell the user or the log something. printf-style,
// at most 2047 characters, no allocation. With a sink set, the sink gets the
// text; without one, velk_say_to_log writes it.
void velk_say(velk_said kind, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// The default: a log text is logged as it is (it carries its own newline), a
// message line with a newline added when it has none.
void velk_say_to_log(velk_said kind, const char *text);
// Replaces the sink; null restores the default. Thread-safe.
void velk_set_sink(velk_sink_fn fn, void *context);
// How much the program logs: 0, 1 ("--debug") or 2 ("--super-debug"). Set
// once at start-up from the command line; 0 until then.
void velk_set_verbosity(int level);
[[nodiscard]] int velk_verbosity();

// ---------------------------------------------------------------- options

// Platform options from VELK_OPTIONS, "[name:value]" anywhere in the text.
[[nodiscard]] bool velk_option_bool(const char *name, bool def);
[[nodiscard]] int velk_option_int(const char *name, int def);

// ---------------------------------------------------------------- clock

// A reading of the monotonic clock: whole seconds and microseconds 0..999999.
// 64-bit seconds: a reading never wraps and never goes backwards.
struct velk_clock {
    int64_t sec;
    int32_t usec;
};
[[nodiscard]] velk_clock velk_time();
// The same reading in seconds, for arithmetic.
[[nodiscard]] double velk_seconds();
// Processor seconds used by the whole process (every thread) since it
// started: steadier than the clock for speed figures on a busy machine.
[[nodiscard]] double velk_cpu_seconds();
[[nodiscard]] inline double velk_clock_seconds(velk_clock c) { return double(c.sec) + double(c.usec) * 1e-6; }
[[nodiscard]] velk_clock velk_clock_from_seconds(double s);
// Sleeps for the duration, waking on time although the system sleep is
// coarse: sleeps a millisecond short, then yields until the deadline.
void velk_sleep(int64_t sec, int32_t usec);

// ---------------------------------------------------------------- directories and files

// The user's local application data folder ($XDG_DATA_HOME, else
// ~/.local/share), without a trailing "/"; null when neither can be found.
[[nodiscard]] const char *velk_local_data_dir();
// The folder holding the running executable, without a trailing "/"; null
// when it cannot be read.
[[nodiscard]] const char *velk_executable_dir();
// Creates every missing directory along the path (each prefix up to a "/";
// a trailing part without "/" is taken as a file name and not created).
[[nodiscard]] bool velk_make_dirs_for(const char *path);
// Whether the path names an existing directory.
[[nodiscard]] bool velk_is_dir(const char *path);
// Opens a folder in the desktop's file browser (xdg-open), without waiting.
[[nodiscard]] bool velk_open_folder(const char *path);

// First thing at start-up: closed standard descriptors 0-2 are opened on
// /dev/null, so no file opened later takes their place ("--record-video"
// frames never land in the log); a reader of standard output that goes away
// makes writes fail instead of killing the process; SIGINT and SIGTERM
// become the close request (VELK_CLOSE), taken from the event queue like any
// other event, and a second such signal ends the process at once.
void velk_prepare_process();

// ---------------------------------------------------------------- display modes

struct velk_display_mode {
    int width;
    int height;
    int bpp;
};
// Built on first call: the desktop's mode first, then each further mode the
// display lists, duplicates and unusable depths left out.
[[nodiscard]] std::span<const velk_display_mode> velk_display_modes();
// The full-screen mode for a requested size: of the modes at least that
// large, the one with the smallest width + height (first on a tie); the
// default (first) mode when none fits or no size is asked for; 640 x 480
// when the list is empty.
[[nodiscard]] velk_display_mode velk_choose_mode(std::span<const velk_display_mode> modes, int width, int height);

// ---------------------------------------------------------------- window and GL context

enum class velk_gl_kind : int { compatibility = 0, core = 1, es = 2 };

struct velk_gl_request {
    int major;
    int minor;
    velk_gl_kind kind;
};
void velk_set_gl_request(int major, int minor, velk_gl_kind kind);
// Headless runs: before the first display-mode query, so that the video
// system is never started (the mode list is one fixed mode).
void velk_set_headless(bool on);
[[nodiscard]] velk_gl_request velk_get_gl_request();

struct velk_window;

// Window titled `title` with a GL context of the requested version and kind.
// Full screen at the mode chosen for width x height (0 x 0: the desktop's),
// or windowed at that client size. Null on failure (logged).
[[nodiscard]] velk_window *velk_window_open(const char *title, int width, int height, int colour_bits,
                                            bool fullscreen, int alpha_bits, int depth_bits, int stencil_bits,
                                            int accum_bits);
void velk_window_close(velk_window *w);
// Why the last velk_window_open failed, one line without a newline (already
// logged); empty after a success.
[[nodiscard]] const char *velk_window_error();
// The version and kind of the context actually created.
[[nodiscard]] velk_gl_request velk_window_gl(const velk_window *w);
// Whether the window is shown (mapped and not minimised).
[[nodiscard]] bool velk_window_visible(const velk_window *w);
// Whether the window has been closed (by the system, after a close request
// the game accepted, or a failed swap).
[[nodiscard]] bool velk_window_closed(const velk_window *w);
// Drains pending window-system events into the input queue.
void velk_pump_events(velk_window *w);
// False when nothing should be drawn (hidden, minimised, paused); otherwise
// takes the frame mutex and gives the client size in pixels.
[[nodiscard]] bool velk_frame_begin(velk_window *w, int *width, int *height);
// Swaps the buffers and releases the frame mutex.
void velk_frame_end(velk_window *w);
// Switches to full screen at the mode for the size, or to a window of that
// client size (0 x 0: the desktop's size).
void velk_set_mode(velk_window *w, int width, int height, bool fullscreen);
// Address of a GL entry point, null when absent.
[[nodiscard]] void *velk_gl_proc(const char *name);

// ---------------------------------------------------------------- input events

// Button codes: 0..255 typed characters; 0x1000 + scan code for keys (PC set-1
// scan codes, bit 8 for extended keys); 0x2000..0x2002 mouse buttons; 0xDEAD
// the window's close request; device id | n for controller buttons.
constexpr uint32_t VELK_KEY_BASE = 0x1000;
constexpr uint32_t VELK_MOUSE_LEFT = 0x2000;
constexpr uint32_t VELK_MOUSE_MIDDLE = 0x2001;
constexpr uint32_t VELK_MOUSE_RIGHT = 0x2002;
constexpr uint32_t VELK_CLOSE = 0xDEAD;
constexpr int VELK_EVENT_QUEUE_SIZE = 256;

struct velk_event {
    uint32_t code;
    bool pressed;
    velk_clock time;
};

// Queues an event; a full queue drops it. Thread-safe.
void input_queue_event(uint32_t code, bool pressed, velk_clock time);
void input_queue_event_now(uint32_t code, bool pressed);
// The oldest queued event, if any.
[[nodiscard]] bool input_next_event(velk_event *out);
// The oldest queued event only if its time is not later than `until`.
[[nodiscard]] bool input_next_event_until(velk_clock until, velk_event *out);
// Empties the queue (window close, tests).
void input_clear_events();

// ---------------------------------------------------------------- directory walk and file system (data files)

// One entry met by velk_walk_dir. `path` is the root joined with `relative`
// (the name below the root, no leading "/"); `size` is a file's size in bytes.
struct velk_dir_entry {
    const char *path;
    const char *relative;
    uint64_t size;
    bool is_dir;
};
// Called for each entry; for a directory the return value says whether to
// walk into it (it is reported before its contents). Files: ignored.
using velk_walk_fn = bool (*)(const velk_dir_entry *entry, void *context);
// Walks the tree under `root` depth first, skipping "." and "..", and every
// entry whose status cannot be read. Symbolic links are followed, but a
// directory is never entered again while it is being walked, so a link back
// up the tree does not loop. Order within a directory is the system's.
// False when the root cannot be read as a directory.
[[nodiscard]] bool velk_walk_dir(const char *root, velk_walk_fn fn, void *context);
// Whether anything (file, directory, link) exists at the path.
[[nodiscard]] bool velk_path_exists(const char *path);
// Moves `from` to `to`, atomically replacing an existing `to`; on failure
// both are left as they were.
[[nodiscard]] bool velk_rename(const char *from, const char *to);
// Removes a file.
[[nodiscard]] bool velk_remove(const char *path);
// Total physical memory in bytes; 0 when unknown.
[[nodiscard]] uint64_t velk_physical_memory();
// Linux has no working-set range for a process: nothing is changed and the
// result is always false.
[[nodiscard]] bool velk_set_working_set(uint64_t min_bytes, uint64_t max_bytes);
// Raises the process's scheduling priority (a nice value of -10), which
// needs privilege on Linux; false when the system refuses.
[[nodiscard]] bool velk_raise_priority();

// ---------------------------------------------------------------- control names and input devices

// Device button codes are the device's id (bits 16..30) | the button (0..255).
constexpr uint32_t VELK_DEVICE_ID_MASK = 0x7FFF0000;

// The one shared copy of a text for the run (equal texts, equal pointers).
// Null for null. Thread-safe.
[[nodiscard]] const char *input_intern(const char *text);
// Adds an alias; a second alias for the same name is logged and ignored.
// The standard aliases ("cursor-x", "mouse-left", "joystick-a-1" ...) exist
// from the first use of any name function.
void input_alias(const char *alias, const char *target);
// The alias's target, or the name itself.
[[nodiscard]] const char *input_resolve_alias(const char *name);
// Resolves a key or button name: alias; exact match of the special names,
// the system key names and the built-in key names; the same regardless of
// case with "_" and white space as a blank; "0x%x" scan code up to 0x1FF;
// "Device.key[n]" / "Device button n" of an existing device, which switches
// its button events on. False when the name means nothing.
[[nodiscard]] bool input_key_code(const char *name, uint32_t *code);
// The display name of a code (interned), or null for codes without names
// (typed characters, unknown devices).
[[nodiscard]] const char *input_code_name(uint32_t code);

// An open axis of a device. Values are -32767..32767 for absolute axes.
struct velk_axis;
// "Device.axis[n]" or "Device axis n" (aliases first); null when there is no
// such device or axis. The first handle of a device opens it.
[[nodiscard]] velk_axis *input_axis_open(const char *name);
// The axis's raw value now; 0 for null or an unplugged device.
[[nodiscard]] int input_axis_read(velk_axis *a);
// Releases a handle; the last one closes the device. Null is ignored.
void input_axis_close(velk_axis *a);
// Every absolute axis found ("XInputGamepad0 axis 2", "Device axis 1"), for
// the controls menu's axis capture.
[[nodiscard]] std::span<const char *const> input_axis_names();
// While on (a menu is open), a game controller's direction buttons, A and B
// also arrive as the arrow keys, Enter and Esc; Start is Esc at any time.
void velk_set_pad_navigation(bool on);
// The game controller buttons that navigate the menus.
enum class velk_pad_button { up, down, left, right, a, b, start, other };
// Queues the changed buttons of every device whose buttons are bound.
void input_poll_devices();
// How many devices have been added since start; grows when one is plugged in.
[[nodiscard]] uint32_t input_device_additions();

// ---------------------------------------------------------------- scripted input (SDL build, tests)

// Tests that drive the whole program with input: a hook run each time the
// window's events are read (the frame loop reads them at every tic, and
// long loads between their stages); then what the hook posts arrives as if
// typed, pressed or pushed.
using velk_pump_hook = void (*)(void *ctx);
void velk_set_pump_hook(velk_pump_hook hook, void *ctx);
// A key (VELK_KEY_BASE + scan code) pressed or released on the keyboard;
// false for codes with no key.
bool velk_post_key(uint32_t code, bool down);
// Text typed (at most 31 bytes of UTF-8).
bool velk_post_text(const char *text);
// A virtual device plugged in: a game controller or, else, a wheel of
// `axes` axes and `buttons` buttons. Its number (0..3), or -1.
int velk_virtual_pad_attach(bool controller, int axes, int buttons);
// Whether SDL took the device as a game controller (it has a mapping).
[[nodiscard]] bool velk_virtual_pad_is_controller(int pad);
bool velk_virtual_pad_axis(int pad, int axis, int value);
// A controller's button by its menu role.
bool velk_virtual_pad_button(int pad, velk_pad_button button, bool down);
void velk_virtual_pad_detach(int pad);

// ---------------------------------------------------------------- audio voices

// One software mixer serves every back end: voices are unsigned 8-bit mono
// samples (128 is silence) with a rate, a volume, a pan and a loop flag,
// mixed through 32-level volume tables with nearest-sample stepping. At
// most "sound-channels" channel parts sound at once, the loudest first; a
// change of level or a restart waits for a zero crossing. Back ends: the
// audio device (SDL2, fed from SDL's audio thread; the null build has no
// device) and "readback", which mixes 16-bit mono fragments when asked.
// Every voice call takes the mixer mutex; with no mixer open, voice calls
// do nothing and velk_voice_new returns null. Closing the mixer does not
// free the voices.
struct velk_voice;

// The audio device: "sound-channels" voices budget (16), "sound-rate" Hz
// (22050), "sound-mixahead" ms (125) from the platform options. False, and
// no sound, when there is none or it cannot be opened (logged).
[[nodiscard]] bool velk_audio_open_device();
// The readback mixer: 16-bit signed mono at `rate`, `fragment` frames per
// velk_audio_render. False when memory is short or audio is open already.
[[nodiscard]] bool velk_audio_open_readback(int rate, int fragment);
// Closes whichever back end is open ("Closing audio"); logs
// "Can't close audio, not open" when none is.
void velk_audio_close();
[[nodiscard]] bool velk_audio_is_open();
// The output rate of the open mixer in Hz; 0 when closed.
[[nodiscard]] int velk_audio_rate();
// Readback: mixes the next fragment and returns its samples; empty for the
// device back end or when closed.
[[nodiscard]] std::span<const int16_t> velk_audio_render();
// Fragments mixed, and fragments the device asked for before the mixer
// had them ready (always 0 for readback).
struct velk_audio_stats {
    uint64_t fragments = 0;
    uint64_t late = 0;
};
[[nodiscard]] velk_audio_stats velk_audio_get_stats();

// A new stopped voice with its own copy of `length` bytes: not looping,
// full volume, centred (mono pan on mono output). With a rate the bytes are
// resampled once to the output rate; 0 takes them as being at it.
[[nodiscard]] velk_voice *velk_voice_new(const uint8_t *bytes, uint32_t length, int rate);
// A stopped voice sharing the sample, with the same settings.
[[nodiscard]] velk_voice *velk_voice_duplicate(velk_voice *v);
// Stops the voice and drops its sample reference. Null is ignored.
void velk_voice_free(velk_voice *v);
// Plays from the start (a playing voice restarts at its next zero crossing).
void velk_voice_start(velk_voice *v);
// Finishes at the end of the fragment being mixed.
void velk_voice_stop(velk_voice *v);
void velk_voice_set_rate(velk_voice *v, int hz);
// 0..32767, clamped.
void velk_voice_set_volume(velk_voice *v, int volume);
// -32768..32767, clamped; forced to -32768 on mono output.
void velk_voice_set_pan(velk_voice *v, int pan);
void velk_voice_set_loop(velk_voice *v, bool loop);
[[nodiscard]] bool velk_voice_playing(velk_voice *v);
// Bytes into the sample while playing, 0 otherwise.
[[nodiscard]] uint32_t velk_voice_position(velk_voice *v);
// Copies `count` bytes into the sample from `offset`, wrapping at its end;
// only the last sample-length bytes when `count` is larger.
void velk_voice_write(velk_voice *v, uint32_t count, const uint8_t *bytes, uint32_t offset);
// ---------------------------------------------------------------- network transport
//
// One non-blocking IPv4 UDP socket per connection (net_posix.cpp). The last
// error of a socket call is kept as a name ("ECONNREFUSED"; a code without
// a name as "%d"); would-block and interrupted leave it null.

constexpr int VELK_NET_NONE = -1;  // no socket
constexpr int VELK_NET_MAX_DATAGRAM = 1024;

struct velk_net_address {
    uint32_t host = 0;  // network byte order
    uint16_t port = 0;  // network byte order
    [[nodiscard]] bool operator==(const velk_net_address &) const = default;
};

// "host" or "host:port" (split at the last ':' when a decimal number
// follows). False when the host does not resolve.
[[nodiscard]] bool velk_net_resolve(const char *text, int default_port, velk_net_address *out);
// A non-blocking UDP socket; `port` > 0 binds it there (the server),
// 0 leaves the port to the system. VELK_NET_NONE on failure.
[[nodiscard]] int velk_net_open(int port);
void velk_net_close(int handle);
// One datagram; the bytes sent or -1.
int velk_net_send(int handle, const uint8_t *data, int length, const velk_net_address &to);
// One waiting datagram into `buf`; its length, or -1 (also when none waits).
int velk_net_receive(int handle, uint8_t *buf, int size, velk_net_address *from);
// The last error's name, or null (none, would block, interrupted).
[[nodiscard]] const char *velk_net_error_name();
// "a.b.c.d:port" for the log.
void velk_net_address_text(const velk_net_address &a, char *buf, int size);
// Simulated delay (seconds, 0..1) and loss (percent, 0..100) of received
// datagrams; both 0 switch it off. Empties the delay queue.
void velk_net_set_simulation(double delay, int loss_percent);
[[nodiscard]] bool velk_net_simulating();
// The receive used while a simulation is on: fills the delay queue (at most
// 1024 datagrams) stamped with `now` (game clock), drops some, and hands
// over the oldest once `now` is past its arrival plus the delay.
int velk_net_receive_simulated(int handle, uint8_t *buf, int size, velk_net_address *from, double now);
