// ui.h -- the user interface: message lines, the chat line and console
// commands, and the menus drawn over the scene or the title screen.
//
// Owns:      the message-line ring (1000 lines) with its visible lines and
//            deadline, the hide-spam switch, the chat limiter and history,
//            the console's switches, the camera keyframes (keycam), the open
//            menu with its widgets and highlight, the list pickers, the
//            control binding capture and the quit request.
// Depends:   platform/ (message sink, key names, axes, verbosity, the
//            game controller's menu navigation), files/ (configuration
//            settings, presets and bindings, data files), sim/ (the bike
//            setup items, setup files and bike models), render/ (the GL
//            layer, the text font, the title image, the terrain wireframe,
//            the HUD's suspension graph switch).
// Called by: core: start-up gives the hooks and lists (ui_start), the
//            server connection its hooks (ui_set_net_hooks), and ends
//            with ui_stop; the frame loop hands keys, the pointer and the
//            game clock, asks which menu is open (the race stands still
//            behind one while the player rides offline), runs the binding
//            capture each tic and draws the menus after the HUD.
// Lifetime:  program: ui_start sets the message sink (every velk_say line
//            becomes a message line) and ui_stop removes it. Keyframes
//            persist across track loads until cleared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

constexpr int MESSAGE_RING_LINES = 1000;
constexpr int MESSAGE_LINE_BYTES = 256;
constexpr double MESSAGE_SHOW_SECONDS = 2.0;
constexpr double MESSAGE_EXPIRE_SECONDS = 5.0;

// Menu ids.
enum menu_id : int {
    MENU_NONE = -1,
    MENU_MAIN = 0,
    MENU_NEW_RACE = 1,
    MENU_PICKER = 2,
    MENU_PLAYBACK = 3,
    MENU_SERIES = 4,
    MENU_STANDINGS = 5,
    MENU_TIME_TRIAL = 6,
    MENU_BIKE_SETUP = 7,
    MENU_SUSPENSION = 8,
    MENU_STABILITY = 9,
    MENU_CONTROLS = 10,
    MENU_GRAPHICS = 11,
    MENU_ADVANCED_GRAPHICS = 12,
    MENU_MULTIPLAYER = 13,
    MENU_CHAT = 16,
    MENU_QUIT = 18,
};

// One camera keyframe: position, orientation quaternion, field of view, tic.
struct camera_key {
    float pos[3];
    float rot[4];
    float fov;
    int32_t tic;
};

// The free camera, as the console's "addkey" and "camangle" see it.
struct ui_camera {
    float pos[3];
    float yaw;    // radians
    float pitch;  // radians
    float fov;    // degrees
};

// What "savetrackinfo" writes.
struct ui_track_info {
    std::string name;  // the track's short name (file name of the info)
    std::string folder;
    std::string title;
    int first_lap = 0;
    int normal_lap = 0;
    int gate_count = 0;
    uint8_t digest[20] = {};
};

// What the rest of the program does for the menus and the console; core
// fills it. A null entry leaves its item or command without effect.
struct ui_hooks {
    void *ctx = nullptr;
    // menus
    void (*start_race)(void *ctx, int track, bool time_trial) = nullptr;
    void (*play_demo)(void *ctx, int demo, bool race_against) = nullptr;
    void (*series_event)(void *ctx, int series, bool record) = nullptr;
    void (*series_reset)(void *ctx, int series) = nullptr;
    // The standings lines of a series for its menu.
    void (*series_standings)(void *ctx, int series, std::string *text) = nullptr;
    bool (*local_rider_active)(void *ctx) = nullptr;
    // A bike setup value changed in the menus: apply it to the local bike.
    void (*setup_changed)(void *ctx) = nullptr;
    // The bike setup's graphics lists for the chosen bike, with the
    // configured graphics selected again ("readsetup", a new bike).
    void (*graphics_lists)(void *ctx) = nullptr;
    // "Switch To Selected Mode Now": the display mode list's entry.
    void (*set_video_mode)(void *ctx, int mode) = nullptr;
    // console
    bool (*track_info)(void *ctx, ui_track_info *out) = nullptr;
    std::span<uint32_t> (*frame_histogram)(void *ctx) = nullptr;
    std::vector<float> *(*frame_times)(void *ctx) = nullptr;
    void (*force_reload)(void *ctx) = nullptr;
    // "namedemo": the message to show.
    const char *(*name_demo)(void *ctx, const char *name) = nullptr;
    bool (*get_camera)(void *ctx, ui_camera *out) = nullptr;
    void (*aim_camera)(void *ctx, float yaw, float pitch) = nullptr;
    // "pipe": the viewed bike's engine-sound pipe; false without one.
    bool (*set_pipe)(void *ctx, double a, double b, double c, int first, int last) = nullptr;
    int32_t (*tic)(void *ctx) = nullptr;
    void (*set_stutter)(void *ctx, double seconds) = nullptr;
    bool (*terrain_volume)(void *ctx, double *out) = nullptr;
    void (*terrain_switches)(void *ctx, bool hide_decals) = nullptr;
    void (*render_stats)(void *ctx) = nullptr;
    void (*clear_log_labels)(void *ctx) = nullptr;
};

// The lists the menus show; the texts must live for the run.
struct ui_lists {
    std::vector<const char *> tracks;         // track titles
    std::vector<const char *> demos;          // display names
    std::vector<const char *> series;         // series names
    const char *const *data_names = nullptr;  // every data file ("listfiles")
    int track = 0;                            // the track the menus start with
};

// One row of the Multiplayer menu's slot table.
struct ui_slot_row {
    int slot = 0;
    int ping_ms = 0;
    std::string number, bike, name;
};

// The server connection as the menus, the chat line and the console use
// it; core fills it when it makes the client. A null entry means offline.
struct ui_net_hooks {
    void *ctx = nullptr;
    bool (*connected)(void *ctx) = nullptr;
    // The server's race is running (the race clock follows the server).
    bool (*racing)(void *ctx) = nullptr;
    void (*connect)(void *ctx, const char *server) = nullptr;
    // Closes at once while contacting ("Disconnected"), else says goodbye.
    void (*disconnect)(void *ctx) = nullptr;
    void (*request_restart)(void *ctx) = nullptr;
    // A chat line to the server.
    void (*chat)(void *ctx, const char *text) = nullptr;
    // Offers "@outgoing/" + name to the server.
    void (*send_file)(void *ctx, const char *name) = nullptr;
    // The racing and replayed slots, at most rows.size(); the count filled.
    size_t (*slot_rows)(void *ctx, std::span<ui_slot_row> rows) = nullptr;
};

// Sets the sink and resolves the menu keys by name.
void ui_start(const ui_hooks &hooks, ui_lists lists);
// The connection's hooks (any time; kept until ui_stop).
void ui_set_net_hooks(const ui_net_hooks &hooks);
void ui_stop();
// The game clock, each frame, before anything below.
void ui_set_clock(double game_clock);

// ---------------------------------------------------------------- message lines and chat

// Shows a message line (logged, stored, made visible).
void ui_message_line(const char *text);
// Once a frame: a line disappears each time the deadline passes.
void ui_messages_expire();
[[nodiscard]] int ui_visible_lines();
// The n-th most recent line (0 the newest); "" past the ring.
[[nodiscard]] const char *ui_message_back(int n);
// A line from the chat field: a command with "/" or "\", else chat.
void ui_submit_chat(const char *line);
// Console switches the HUD reads.
[[nodiscard]] bool ui_hide_spam();
// "toggledecals": the terrain leaves its decals out while this is on.
[[nodiscard]] bool ui_hide_decals();
[[nodiscard]] bool ui_suspension_graph();
[[nodiscard]] unsigned ui_log_flags();
[[nodiscard]] double ui_log_spacing();

// ---------------------------------------------------------------- keycam

[[nodiscard]] std::span<const camera_key> ui_camera_keys();
[[nodiscard]] bool ui_keycam_on();
// The keycam camera at a tic: position, quaternion, field of view. False
// without keyframes.
[[nodiscard]] bool ui_keycam_at(double tic, float pos[3], float rot[4], float *fov);

// ---------------------------------------------------------------- menus

[[nodiscard]] int ui_open_menu_id();
// Esc: opens the main menu when none is open, else closes it.
void ui_escape();
void ui_open_menu(int id);
// The Chat key opens the chat line; the character that key types is not
// taken into the line.
void ui_open_chat(uint32_t key_code);
// A key or button press while a menu is open (or the chat key with none).
void ui_menu_key(uint32_t code);
// The pointer in window pixels, once a frame; `drag` with the button held.
void ui_pointer(int x, int y, bool moved, bool button_held);
// Reads the cursor axes and hands them to ui_pointer.
void ui_pointer_frame();
// The pointing button ("cursor-left") went down or up.
void ui_pointer_button(bool held);
// A binding capture is running (the frame loop sends it Esc and keys).
[[nodiscard]] bool ui_capturing();
// Each tic: samples the watched axes, binds a settled axis or a key.
void ui_capture_tic();
// The quit screen took a key.
[[nodiscard]] bool ui_quit_requested();
// The title screen (no track), the message lines, then the open menu.
void ui_draw(int width, int height, bool have_track);
