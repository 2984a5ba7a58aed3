// What the keys and the pointer do to the open menu: moving the highlight,
// the widgets' keys, and the items' actions.

#include "sim/sim.h"
#include "ui/ui_local.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr float SLIDER_SLACK = 15;  // pixels beyond a slider's ends that still set it

// Entries without a target, and "Prev Page" on the first page, are skipped.
bool selectable(int i)
{
    const ui_state &u = ui();
    const menu_item &it = u.page.items[size_t(i)];
    // A button whose action is none is never highlighted, such as the blank slots paged_entries
    // adds past the end of a list.
    if (it.kind == widget_kind::button && it.action == item_action::none)
        return false;
    if (it.action == item_action::prev_page) {
        // The picker keeps its own page number, while the playback list uses list_page. The series
        // list is always built on page 0, so its Prev Page is never selectable whatever list_page
        // holds.
        int page = u.page.id == MENU_PICKER ? u.picker.page : u.list_page;
        return page > 0 && u.page.id != MENU_SERIES;
    }
    return true;
}

void move_highlight(int direction)
{
    ui_state &u = ui();
    // Steps one item at a time in the given direction, skipping unselectable items. If it runs off
    // either end first, the highlight stays where it was. For example, with nine selectable items
    // and the highlight on 8, a step of +1 gives next 9, which is not below count, so it returns
    // and the highlight stays on 8.
    int i = u.highlight;
    while (true) {
        int next = i + direction;
        if (next < 0 || next >= u.page.count)
            return;  // clamped: no wrap
        i = next;
        if (selectable(i)) {
            u.highlight = i;
            return;
        }
    }
}

void open_at(int id, int highlight)
{
    ui_state &u = ui();
    // A binding capture started on the old page is dropped before the page is replaced.
    capture_cancel();
    u.open = id;
    u.quit = false;  // only a key on the quit screen, while it is open, ends the program
    // The page is built before the clamp, because the clamp needs the new page's count. An empty
    // page (MENU_QUIT builds none) gives count 0, so the clamp range is 0..0 and the highlight
    // becomes 0.
    build_menu(id);
    u.highlight = std::clamp(highlight, 0, std::max(0, u.page.count - 1));
}

void changed(const menu_item &it)
{
    // Only items tied to a setup value call the setup_changed hook. Configuration items change
    // without telling anyone here.
    if (it.setup && ui().hooks.setup_changed)
        ui().hooks.setup_changed(ui().hooks.ctx);
}

void open_picker(const menu_item &it, std::vector<const char *> names, std::string title)
{
    ui_state &u = ui();
    // The opener menu and its item are recorded so that pick_entry can return to both. Cancel
    // returns only to the menu, with item 0 highlighted.
    u.picker.opener = u.open;
    u.picker.opener_item = u.highlight;
    u.picker.names = std::move(names);
    u.picker.title = std::move(title);
    u.picker.choice = it.choice;
    u.picker.setup = it.setup;
    // A choice picker starts from the choice's selection, and the track picker (no choice) from
    // the current track. A negative selection counts as 0. The picker opens on the page that holds
    // it: at 20 entries a page, selection 45 opens page 45 / 20 = 2.
    int current = it.choice ? it.choice->selected : u.track;
    u.picker.page = std::max(0, current) / PAGE_ENTRIES;
    // The picker always opens with item 0, its Cancel button, highlighted, not the current entry.
    open_at(MENU_PICKER, 0);
}

// A setup choice picked from its list: a graphics choice names the texture
// the next bike is built with ("default", its first entry, names none); a
// new bike brings its own graphics list.
void picked_setup_choice(const choice_setting *c)
{
    ui_state &u = ui();
    // The choice is matched to its setup item by address. A graphics key stores the picked texture
    // name as the pending value, and the bike key has the host rebuild its graphics lists. Other
    // keys only reach the hook below.
    for (SetupItem &s : setup_items()) {
        if (s.kind != setup_kind::choice || &s.choice != c)
            continue;
        if (graphics_key(s.key))
            (void)setup_set_key(s.key, c->selected == 0 ? "" : choice_setting_name(c));
        else if (std::strcmp(s.key, "bike") == 0 && u.hooks.graphics_lists)
            u.hooks.graphics_lists(u.hooks.ctx);
    }
    // setup_changed is called once after the loop, even if no setup item matched.
    if (u.hooks.setup_changed)
        u.hooks.setup_changed(u.hooks.ctx);
}

void pick_entry(int index)
{
    ui_state &u = ui();
    // index is the entry's absolute list position, taken from the item's arg.
    switch (u.page.id) {
    case MENU_PICKER:
        if (u.picker.choice) {
            // The index is clamped into the choice's range, and a choice with count 0 gets 0.
            u.picker.choice->selected = std::clamp(index, 0, std::max(0, u.picker.choice->count - 1));
            if (u.picker.setup)
                picked_setup_choice(u.picker.choice);
        } else {
            // The track picker stores the index as given. Entry buttons exist only for indices
            // below the list size.
            u.track = index;
        }
        // Returns to the opener with the item that opened the picker highlighted again.
        open_at(u.picker.opener, u.picker.opener_item);
        break;
    case MENU_PLAYBACK:
        if (u.hooks.play_demo) {
            // The menu closes before play_demo runs. The last argument is true when the second
            // playback_mode entry (index 1) is selected. Without the hook, picking an entry does
            // nothing and the menu stays.
            u.open = MENU_NONE;
            u.hooks.play_demo(u.hooks.ctx, index, config().playback_mode.selected == 1);
        }
        break;
    case MENU_SERIES:
        u.series = index;
        // The chosen series becomes the one the standings page and its buttons act on.
        open_at(MENU_STANDINGS, 0);
        break;
    default:
        break;
    }
}

void turn_page(int direction)
{
    ui_state &u = ui();
    // The page number and the total must match what build_lists pages by. Here the picker uses its
    // names, and any other list uses the demo list.
    int *page = u.page.id == MENU_PICKER ? &u.picker.page : &u.list_page;
    size_t total = u.page.id == MENU_PICKER ? u.picker.names.size() : u.lists.demos.size();
    // The number of pages is ceil(total / PAGE_ENTRIES), at least 1. For example, 45 names at 20 a
    // page give 3 pages, numbered 0..2, so Next Page on page 2 stays on page 2, and an empty list
    // stays on page 0.
    int pages = std::max(1, int((total + PAGE_ENTRIES - 1) / PAGE_ENTRIES));
    *page = std::clamp(*page + direction, 0, pages - 1);
    // The rebuild leaves the highlight on the same slot, the Prev or Next Page button just
    // pressed.
    int keep = u.highlight;
    build_menu(u.page.id);
    u.highlight = keep;
}

void close_and(void (*f)(void *, int, bool), int arg, bool flag)
{
    ui_state &u = ui();
    // A missing hook leaves the menu open and does nothing.
    if (!f)
        return;
    u.open = MENU_NONE;
    u.highlight = 0;
    // The hook runs after the menu is closed, so it sees MENU_NONE and highlight 0.
    f(u.hooks.ctx, arg, flag);
}

void close_menu()
{
    ui_state &u = ui();
    u.open = MENU_NONE;
    u.highlight = 0;
}

// Not connected: the server field names the server to join and the menu
// closes. Connected: the connection ends and the menu stays, its button
// now "Connect".
void connect_or_disconnect()
{
    ui_state &u = ui();
    const ui_net_hooks &n = u.net;
    if (ui_connected()) {
        if (n.disconnect)
            n.disconnect(n.ctx);
    } else if (n.connect && config().server_name.text[0]) {
        close_menu();
        n.connect(n.ctx, config().server_name.text);
    }
    // The menu is rebuilt only if it is still open (after a disconnect or an empty name). The
    // button label then follows ui_connected(), and the highlight stays on the button.
    if (u.open == MENU_MULTIPLAYER) {
        int keep = u.highlight;
        build_menu(MENU_MULTIPLAYER);
        u.highlight = keep;
    }
}

void activate(const menu_item &it)
{
    ui_state &u = ui();
    const ui_hooks &h = u.hooks;
    switch (it.action) {
    case item_action::none:
        break;
    // Both open the menu named by arg with its first item highlighted.
    case item_action::go:
    case item_action::back:
        open_at(it.arg, 0);
        break;
    case item_action::start_race:
        // Both start the current track. The flag is false here and true for a time trial.
        close_and(h.start_race, u.track, false);
        break;
    case item_action::start_time_trial:
        close_and(h.start_race, u.track, true);
        break;
    case item_action::pick_track:
        open_picker(it, u.lists.tracks, "Choose Track");
        break;
    case item_action::pick_choice:
        // The picker gets a copy of the choice's names, titled "Choose " followed by the item's
        // label.
        if (it.choice)
            open_picker(it, std::vector<const char *>(it.choice->names, it.choice->names + it.choice->count),
                        std::string("Choose ") + it.label);
        break;
    case item_action::prev_page:
        turn_page(-1);
        break;
    case item_action::next_page:
        turn_page(+1);
        break;
    case item_action::entry:
        pick_entry(it.arg);
        break;
    case item_action::preset:
        preset_apply(it.arg);
        break;
    case item_action::switch_mode:
        // The switch uses whatever the video_mode choice holds. Changing that choice alone does
        // not switch the mode.
        if (h.set_video_mode)
            h.set_video_mode(h.ctx, config().video_mode.selected);
        break;
    case item_action::series_enter:
        // series_event gets true to enter the next event and false to practise it, always for the
        // series chosen last.
        close_and(h.series_event, u.series, true);
        break;
    case item_action::series_practice:
        close_and(h.series_event, u.series, false);
        break;
    case item_action::series_reset:
        if (h.series_reset)
            h.series_reset(h.ctx, u.series);
        break;
    case item_action::connect:
        connect_or_disconnect();
        break;
    case item_action::request_restart:
        // The racing hook is checked for null before it is called. Offline, or while not racing,
        // the button does nothing and the menu stays open.
        if (u.net.racing && u.net.request_restart && u.net.racing(u.net.ctx)) {
            close_menu();
            u.net.request_restart(u.net.ctx);
        }
        break;
    }
}

// The chat line: Enter submits, Up and Down browse the history, Page Up
// and Page Down scroll the message view.
void chat_key(uint32_t code)
{
    ui_state &u = ui();
    const ui_keys &k = u.keys;
    text_setting &f = u.chat_field;
    // ui_open_chat sets swallow_char when the key that opened the chat has a one-character name.
    // Only the first key after opening is checked, and only a printable one is dropped, so that
    // key's character does not start the line.
    if (u.swallow_char) {
        u.swallow_char = false;
        if (printable(code))
            return;
    }
    if (code == CHAR_ENTER) {
        if (f.text[0]) {
            // The history is a ring indexed by chat_count modulo CHAT_HISTORY. With 8 slots, for
            // example, the ninth line sent (count 8) overwrites slot 0.
            std::array<char, CHAT_CHARS> &slot = u.chat_history[size_t(u.chat_count % CHAT_HISTORY)];
            // The field holds at most 119 characters: the entry takes them all.
            size_t n = ::strnlen(f.text, slot.size() - 1);
            std::memcpy(slot.data(), f.text, n);
            slot[n] = '\0';
            ++u.chat_count;
            // The line is copied out before the field is emptied, and the chat closes before the
            // line is submitted.
            std::string line = f.text;
            f.text[0] = '\0';
            f.cursor = 0;
            u.chat_browse = -1;
            u.open = MENU_NONE;
            ui_submit_chat(line.c_str());
        } else {
            u.open = MENU_NONE;
        }
        return;
    }
    // A key code of 0 means the key is unset. The second test stops code 0 from counting as Up or
    // Down.
    if ((code == k.up && k.up) || (code == k.down && k.down)) {
        int kept = std::min(u.chat_count, CHAT_HISTORY);
        if (kept == 0)
            return;
        // Up goes one entry further back and Down one entry nearer. Browse -1 is the empty line.
        // Entry b sits at (chat_count - 1 - b) mod CHAT_HISTORY: with chat_count 3 and b 0, that
        // is index 2, the last line sent.
        int b = u.chat_browse + (code == k.up ? 1 : -1);
        b = std::clamp(b, -1, kept - 1);
        u.chat_browse = b;
        if (b < 0)
            text_setting_set(&f, "");
        else
            text_setting_set(&f, u.chat_history[size_t((u.chat_count - 1 - b) % CHAT_HISTORY)].data());
        // The cursor goes to the end of the recalled text.
        f.cursor = int(std::strlen(f.text));
        return;
    }
    if (code == k.page_up && k.page_up) {
        // view_back counts how far the message view is scrolled back, kept within
        // 0..MESSAGE_VIEW_BACK.
        u.view_back = std::min(u.view_back + 1, MESSAGE_VIEW_BACK);
        return;
    }
    if (code == k.page_down && k.page_down) {
        u.view_back = std::max(u.view_back - 1, 0);
        return;
    }
    (void)text_key(&f, code, k);
}

// Page Up and Page Down browse the server history.
void server_history_key(uint32_t code)
{
    // browse lasts across calls, and -1 means not browsing. Page Up moves to the next higher slot
    // and Page Down to the next lower one. An empty slot blocks the move, so browsing stops at the
    // last filled slot. Returning to -1 leaves the field's text as it was.
    static int browse = -1;
    const ui_keys &k = ui().keys;
    config_settings &c = config();
    int step = code == k.page_up ? 1 : -1;
    int next = std::clamp(browse + step, -1, SERVER_HISTORY - 1);
    if (next >= 0 && !c.server_history[next].text[0])
        return;
    browse = next;
    if (browse >= 0)
        text_setting_set(&c.server_name, c.server_history[browse].text);
}

void item_key(menu_item &it, uint32_t code)
{
    ui_state &u = ui();
    const ui_keys &k = u.keys;
    // Enter and Space activate buttons and start binding captures. Choices, sliders and text
    // fields handle every key themselves.
    bool activate_key = code == CHAR_ENTER || code == ' ';
    switch (it.kind) {
    case widget_kind::button:
        if (activate_key)
            activate(it);
        break;
    case widget_kind::choice:
        // choice_key and the other widget key functions return true only when the value changed.
        // Only then is setup_changed called.
        if (choice_key(it.choice, code, k, &u.search))
            changed(it);
        break;
    case widget_kind::slider:
        if (slider_key(it.number, code, k))
            changed(it);
        break;
    case widget_kind::text:
        // On the multiplayer page, the only text item is the server field. There, Page Up and Page
        // Down browse the server history instead of editing the field.
        if (u.page.id == MENU_MULTIPLAYER && ((code == k.page_up && k.page_up) || (code == k.page_down && k.page_down)))
            server_history_key(code);
        else if (text_key(it.text, code, k))
            changed(it);
        break;
    case widget_kind::binding:
        if (activate_key)
            capture_start(it.control);
        break;
    }
}

// A click on an item: buttons activate, choices advance, sliders jump.
void click(menu_item &it, float x)
{
    ui_state &u = ui();
    switch (it.kind) {
    case widget_kind::button:
        activate(it);
        break;
    case widget_kind::choice:
        // A click on a choice acts as Enter on it.
        if (choice_key(it.choice, CHAR_ENTER, u.keys, &u.search))
            changed(it);
        break;
    case widget_kind::slider: {
        // The click's x becomes a fraction of the track, accepted up to SLIDER_SLACK pixels past
        // either end. For a track from 200 to 300, x 250 gives 0.5 and x 310 gives 1.1, which
        // slider_set_fraction clamps to the maximum. w > 0 skips a track that has no width.
        float w = it.track.x1 - it.track.x0;
        if (w > 0 && x >= it.track.x0 - SLIDER_SLACK && x <= it.track.x1 + SLIDER_SLACK &&
            slider_set_fraction(it.number, double((x - it.track.x0) / w)))
            changed(it);
        break;
    }
    case widget_kind::text:
        // A click on a text field only moves the highlight to it, which ui_menu_key has already
        // done.
        break;
    case widget_kind::binding:
        capture_start(it.control);
        break;
    }
}

int item_at(float x, float y)
{
    const ui_state &u = ui();
    // Returns the first selectable item in page order whose rect holds the point, or -1 if there
    // is none. An unselectable item under the point does not block a later one.
    for (int i = 0; i < u.page.count; ++i)
        if (u.page.items[size_t(i)].rect.contains(x, y) && selectable(i))
            return i;
    return -1;
}

}  // namespace

int ui_open_menu_id()
{
    return ui().open;
}

void ui_open_menu(int id)
{
    // Closing also drops a binding capture and a pending quit, as open_at does when it opens a
    // menu.
    if (id == MENU_NONE) {
        capture_cancel();
        ui().quit = false;
        ui().open = MENU_NONE;
        ui().highlight = 0;
        return;
    }
    // Opening the chat scrolls the message view back to the newest lines.
    if (id == MENU_CHAT)
        ui().view_back = 0;
    open_at(id, 0);
}

void ui_open_chat(uint32_t key_code)
{
    const char *name = input_code_name(key_code);
    ui_open_menu(MENU_CHAT);
    // Set after ui_open_menu, because opening leaves swallow_char as it was. See chat_key.
    ui().swallow_char = name && std::strlen(name) == 1;
}

void ui_escape()
{
    ui_state &u = ui();
    // Esc during a capture only ends the capture, and the menu stays as it is.
    if (u.capture.active) {
        capture_key(0, true);
        return;
    }
    // Esc opens the main menu when nothing is open and closes any open menu otherwise. On the quit
    // screen, Esc closes it without quitting.
    ui_open_menu(u.open == MENU_NONE ? MENU_MAIN : MENU_NONE);
    // A controller's next presses already navigate the menu just opened.
    velk_set_pad_navigation(u.open != MENU_NONE);
}

bool ui_quit_requested()
{
    return ui().quit;
}

void ui_menu_key(uint32_t code)
{
    ui_state &u = ui();
    // Esc never reaches a widget or the quit screen here, because ui_escape handles it.
    if (u.open == MENU_NONE || code == CHAR_ESC)
        return;
    // While a binding is being captured, every key goes to the capture.
    if (u.capture.active) {
        capture_key(code, false);
        return;
    }
    if (u.open == MENU_QUIT) {
        // Any key but Esc (handled before the menus) ends the program.
        u.quit = true;
        return;
    }
    if (u.open == MENU_CHAT) {
        chat_key(code);
        return;
    }
    // The quit and chat pages were handled above, so any other page without items ignores keys.
    if (u.page.count == 0)
        return;
    const ui_keys &k = u.keys;
    if (code == k.up && k.up) {
        move_highlight(-1);
        return;
    }
    if (code == k.down && k.down) {
        move_highlight(+1);
        return;
    }
    if (code == k.mouse_left) {
        // Where the pointer is now: it may have moved since the frame began.
        if (u.cursor[0] && u.cursor[1]) {
            u.pointer_x = float(input_axis_read(u.cursor[0]));
            u.pointer_y = float(input_axis_read(u.cursor[1]));
        }
        int i = item_at(u.pointer_x, u.pointer_y);
        if (i >= 0) {
            u.highlight = i;
            click(u.page.items[size_t(i)], u.pointer_x);
        }
        return;
    }
    // The highlight is clamped before indexing, so a highlight left from an earlier page never
    // reads past count.
    u.highlight = std::clamp(u.highlight, 0, u.page.count - 1);
    item_key(u.page.items[size_t(u.highlight)], code);
    velk_set_pad_navigation(u.open != MENU_NONE);
}

void ui_pointer(int x, int y, bool moved, bool button_held)
{
    ui_state &u = ui();
    // The position is stored even with no menu open, so a later click uses it.
    u.pointer_x = float(x);
    u.pointer_y = float(y);
    // A pointer that did not move leaves the highlight alone, and with it whatever the keys
    // selected.
    if (u.open == MENU_NONE || !moved || u.capture.active)
        return;
    if (button_held) {
        // A drag moves the slider under the pointer.
        if (u.highlight >= 0 && u.highlight < u.page.count) {
            menu_item &it = u.page.items[size_t(u.highlight)];
            if (it.kind == widget_kind::slider && u.pointer_y >= it.rect.y0 && u.pointer_y < it.rect.y1)
                click(it, float(x));
        }
        return;
    }
    int i = item_at(float(x), float(y));
    if (i >= 0)
        u.highlight = i;
}

void ui_pointer_frame()
{
    ui_state &u = ui();
    // The last position lasts across frames. Starting at -1, the first frame that reads anything
    // else counts as a move.
    static int last_x = -1, last_y = -1;
    velk_set_pad_navigation(u.open != MENU_NONE);
    // Without both cursor axes, only pad navigation is updated.
    if (!u.cursor[0] || !u.cursor[1])
        return;
    int x = input_axis_read(u.cursor[0]), y = input_axis_read(u.cursor[1]);
    bool moved = x != last_x || y != last_y;
    last_x = x;
    last_y = y;
    ui_pointer(x, y, moved, u.pointer_held);
}

void ui_pointer_button(bool held)
{
    ui().pointer_held = held;
}
