// Private to ui/: the program-lifetime state and the helpers the files share.
#pragma once

#include "files/files.h"
#include "platform/platform.h"
#include "ui/ui.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// ---------------------------------------------------------------- keys

// Codes of the keys the menus read by name; 0 when a name means nothing.
// Enter, space, Backspace, Tab and typed text arrive as characters.
struct ui_keys {
    uint32_t up = 0, down = 0, left = 0, right = 0, page_up = 0, page_down = 0, del = 0;
    uint32_t mouse_left = VELK_MOUSE_LEFT;
};
constexpr uint32_t CHAR_BACKSPACE = 8;
constexpr uint32_t CHAR_TAB = 9;
constexpr uint32_t CHAR_ENTER = 13;
constexpr uint32_t CHAR_ESC = 27;
constexpr uint32_t CHAR_DELETE = 127;

// ---------------------------------------------------------------- widgets

struct ui_rect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    [[nodiscard]] bool contains(float x, float y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

enum class widget_kind { button, choice, slider, text, binding };

// What activating a button does.
enum class item_action {
    none,
    go,    // open menu `arg`
    back,  // back to menu `arg`, first item highlighted
    start_race,
    start_time_trial,
    pick_track,   // open the picker over the track list
    pick_choice,  // open the picker over the choice's names
    prev_page,
    next_page,
    entry,   // entry `arg` of the page's list
    preset,  // graphics preset `arg`
    switch_mode,
    series_enter,
    series_practice,
    series_reset,
    connect,  // "Connect" or "Disconnect" by the connection's state
    request_restart,
};

struct menu_item {
    widget_kind kind = widget_kind::button;
    const char *label = "";
    item_action action = item_action::none;
    int arg = 0;
    choice_setting *choice = nullptr;
    number_setting *number = nullptr;
    text_setting *text = nullptr;
    int control = -1;                   // binding row: the control's index
    bool setup = false;                 // a bike setup value
    const char *display_key = nullptr;  // setup key whose physical value shows beside it
    ui_rect rect;                       // set when drawn
    ui_rect track;                      // a slider's track
};

constexpr int MENU_ITEMS = 64;
constexpr int PAGE_ENTRIES = 20;
constexpr int SEARCH_CHARS = 255;

struct menu_page {
    int id = MENU_NONE;
    const char *title = "";
    int count = 0;
    std::array<menu_item, MENU_ITEMS> items;
};

// The list picker (menu 2) and the paged lists (3, 4).
struct list_picker {
    int opener = MENU_MAIN;
    int opener_item = 0;
    std::string title;
    std::vector<const char *> names;   // picker entries
    choice_setting *choice = nullptr;  // the choice the picker sets, or null for the track
    bool setup = false;
    int page = 0;
};

// Choice type-ahead: the text typed so far and the choice it belongs to.
struct choice_search {
    const choice_setting *owner = nullptr;
    std::string text;
};

// Widget keys: true when the key changed the widget's value.
bool choice_key(choice_setting *c, uint32_t code, const ui_keys &k, choice_search *search);
bool slider_key(number_setting *n, uint32_t code, const ui_keys &k);
// The value at a fraction (0..1, beyond is clamped) of the slider's track.
bool slider_set_fraction(number_setting *n, double fraction);
bool text_key(text_setting *t, uint32_t code, const ui_keys &k);
// A typed character the widgets take (printable, 32..255 without 127).
[[nodiscard]] bool printable(uint32_t code);
// The setup keys whose choices are graphics lists of texture names.
[[nodiscard]] bool graphics_key(const char *key);
// How a list entry shows: a texture name ("@rider_body-red.png") by its
// file name without the list's prefix and ".png" ("red"), else as it is.
[[nodiscard]] std::string shown_name(const char *name);

// ---------------------------------------------------------------- binding capture

struct watched_axis {
    const char *name = nullptr;
    velk_axis *axis = nullptr;
    int rest = 0;
    int furthest = 0;
};

struct binding_capture {
    bool active = false;
    int control = -1;
    std::vector<watched_axis> axes;
    double now = 0;          // seconds since the capture began (tics)
    double last_change = 0;  // time the furthest values last changed
    bool have_key = false;
    uint32_t key = 0;
};
// Starts watching every axis the platform offers for control i.
void capture_start(int control);
// Ends the capture without binding.
void capture_cancel();
// A key pressed while capturing (Esc cancels; others are remembered).
void capture_key(uint32_t code, bool esc);
// Binds control i to an axis with its rest and furthest raw values.
void bind_control_axis(int control, const char *axis_name, int rest, int furthest);
void bind_control_key(int control, uint32_t code);

// ---------------------------------------------------------------- program state

constexpr int CHAT_HISTORY = 100;
constexpr int CHAT_CHARS = 120;
constexpr int CHAT_FIELD = 119;
constexpr int MESSAGE_VIEW_BACK = 950;
constexpr double CHAT_INTERVAL = 2.0;

constexpr int SLOT_TABLE_ROWS = 160;

struct ui_state {
    ui_hooks hooks;
    ui_net_hooks net;
    ui_lists lists;
    ui_keys keys;
    double clock = 0;
    // message lines
    std::array<std::array<char, MESSAGE_LINE_BYTES>, MESSAGE_RING_LINES> ring{};
    int write_index = 0;
    int visible = 0;
    double deadline = 0;
    bool hide_spam = false;
    // chat
    bool chatted = false;
    double last_chat = 0;
    std::array<std::array<char, CHAT_CHARS>, CHAT_HISTORY> chat_history{};
    int chat_count = 0;
    int chat_browse = -1;
    int view_back = 0;
    text_setting chat_field{};
    bool swallow_char = false;  // the Chat key's own character is still to come
    // console switches
    bool suspension_graph = false;
    bool keycam = false;
    bool hide_decals = false;
    unsigned log_flags = 0;
    double log_spacing = 10;
    std::vector<camera_key> keys_list;
    // menus
    int open = MENU_NONE;
    int highlight = 0;
    menu_page page;
    list_picker picker;
    int list_page = 0;  // the demo and series lists' page
    int series = 0;     // the series whose standings are open
    choice_search search;
    binding_capture capture;
    bool quit = false;
    int track = 0;  // the track chosen for races and time trials
    float pointer_x = 0, pointer_y = 0;
    bool pointer_held = false;
    velk_axis *cursor[2] = {};
    std::array<ui_slot_row, SLOT_TABLE_ROWS> slot_rows;  // the Multiplayer menu's table, refilled each draw
};
// Whether the connection hooks say a connection is open.
[[nodiscard]] bool ui_connected();
[[nodiscard]] ui_state &ui();

// Builds the page of menu id into ui().page.
void build_menu(int id);
// Runs a command line (without its "/" or "\"); false when nothing matched.
bool run_command(const char *rest);
// Keyframes: file reading into a temporary list, then applied whole.
[[nodiscard]] bool read_camera_keys(const char *name, std::vector<camera_key> *out);
[[nodiscard]] bool write_camera_keys(const char *name, std::span<const camera_key> keys);
// A name a command may give for a file in its folder: not empty, no "/",
// "\", ".." nor a drive or absolute form.
[[nodiscard]] bool safe_file_name(const char *name);
