// Drawing the menus, the title and quit screens, the chat line and the
// message lines over the frame, in window pixels.

#include "render/render.h"
#include "sim/sim.h"
#include "ui/ui_draw.h"
#include "ui/ui_local.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr ui_colour WHITE = {1, 1, 1, 1};
constexpr ui_colour GREY = {0.75f, 0.75f, 0.75f, 1};
constexpr ui_colour YELLOW = {1, 0.85f, 0.2f, 1};
constexpr ui_colour DIM = {0.6f, 0.6f, 0.6f, 1};

struct layout {
    float width, height, scale, row, text, left, value, right, top;
};

// Fills an axis-aligned quad with a flat colour, using whatever texture is bound. With the
// downward-growing y set up in ui_draw, y0 is the top edge. ui_draw binds the white texture first
// and draw_title_image rebinds it afterwards, so the colour comes through unchanged.
void rect(float x0, float y0, float x1, float y1, float r, float g, float b, float a)
{
    krglColor(r, g, b, a);
    krglBegin(KRGL_QUADS);
    krglVertex(x0, y1);
    krglVertex(x1, y1);
    krglVertex(x1, y0);
    krglVertex(x0, y0);
    krglEnd();
}

// Centres across the whole window, not between the layout's left and right columns.
void centred(const layout &L, float y, float size, const ui_colour &c, std::string_view text)
{
    ui_text((L.width - ui_text_width(text, size)) / 2, y, size, c, text);
}

// The value column of an item: a choice's name, a slider's bar and value,
// a text field's box, a binding's name.
void draw_value(const layout &L, menu_item &it, bool highlighted, float y)
{
    // 1100 bytes holds the "%.1000s" axis name plus a space and "(Negative)" with room to spare,
    // so the binding text is never cut short.
    char buf[1100] = "";
    float x = L.value;
    switch (it.kind) {
    case widget_kind::button:
        // A button that opens a picker shows what is picked now.
        if (it.action == item_action::pick_choice && it.choice)
            ui_text(x, y, L.text, highlighted ? YELLOW : WHITE, shown_name(choice_setting_name(it.choice)));
        // A negative track index turns into a huge size_t, so "nothing picked" fails this test
        // just like an index past the end, and no name is drawn.
        if (it.action == item_action::pick_track && size_t(ui().track) < ui().lists.tracks.size())
            ui_text(x, y, L.text, highlighted ? YELLOW : WHITE, ui().lists.tracks[size_t(ui().track)]);
        return;
    case widget_kind::choice:
        ui_text(x, y, L.text, highlighted ? YELLOW : WHITE, choice_setting_name(it.choice));
        return;
    case widget_kind::slider: {
        const number_setting &n = *it.number;
        // The bar takes 55% of the space from the value column to the right edge, leaving the rest
        // for the number and the physical value. it.track keeps the bar's box for this frame;
        // draw_items clears it first, so an item scrolled out of view has none.
        float bar = (L.right - x) * 0.55f;
        it.track = {x, y, x + bar, y + L.text};
        float mid = y + L.text / 2;
        rect(x, mid - L.scale, x + bar, mid + L.scale, 0.8f, 0.8f, 0.8f, 0.9f);
        // Fraction of the way from min to max. A range with max not above min puts the knob at the
        // left end instead of dividing by zero. For example, min 0, max 200 and value 50 give
        // 0.25, so the knob sits a quarter of the way along.
        double f = n.max > n.min ? (n.value - n.min) / (n.max - n.min) : 0;
        float knob = x + float(f) * bar;
        // The knob is 6 scale units wide, centred on the value's position, and as tall as the
        // text.
        rect(knob - 3 * L.scale, y, knob + 3 * L.scale, y + L.text, 1, 0.85f, 0.2f, 1);
        std::snprintf(buf, sizeof buf, "%g", n.value);
        const ui_colour &c = highlighted ? YELLOW : WHITE;
        ui_text(x + bar + 8 * L.scale, y, L.text, c, buf);
        // The physical value in a column of its own beside the numbers.
        if (it.display_key) {
            // The physical value depends on the bike currently chosen in the "bike" setup item. A
            // negative model (no match) leaves the column empty. The column starts the width of
            // five zeros past the number.
            int model = bike_model_for(choice_setting_name(&setup_item("bike")->choice), nullptr, 0);
            char shown[64];
            if (model >= 0 && setup_display(it.display_key, bike_models()[size_t(model)], shown, sizeof shown))
                ui_text(x + bar + 8 * L.scale + ui_text_width("00000", L.text), y, L.text, c, shown);
        }
        return;
    }
    case widget_kind::text: {
        const text_setting &t = *it.text;
        // One 'M' width for each allowed character plus one for the cursor, at most 41 widths, and
        // never past the right edge. For example, a max_length of 10 gives a box 11 widths long.
        float w = std::min(L.right - x, ui_text_width("M", L.text) * float(std::min(t.max_length, 40) + 1));
        rect(x - 2, y - 2, x + w, y + L.text + 2, 0, 0, 0, 0.6f);
        ui_text(x, y, L.text, WHITE, t.text);
        if (highlighted) {
            // The caret sits after the first cursor characters of the text; a negative cursor is
            // treated as 0.
            float cx = x + ui_text_width(std::string_view(t.text, size_t(std::max(0, t.cursor))), L.text);
            rect(cx, y, cx + L.scale * 2, y + L.text, 1, 0.85f, 0.2f, 1);
        }
        return;
    }
    case widget_kind::binding: {
        const control_binding &b = config().controls[it.control];
        // While this control is being captured, the prompt replaces the binding. An axis is shown
        // with its direction: high below low reads as negative.
        if (ui().capture.active && ui().capture.control == it.control)
            std::snprintf(buf, sizeof buf, "<<PRESS A KEY>>");
        else if (b.axis_name)
            std::snprintf(buf, sizeof buf, "%.1000s %s", b.axis_name, b.high < b.low ? "(Negative)" : "(Positive)");
        else if (b.key_name)
            std::snprintf(buf, sizeof buf, "%s", b.key_name);
        else
            std::snprintf(buf, sizeof buf, "None");
        ui_text(x, y, L.text, highlighted ? YELLOW : WHITE, buf);
        return;
    }
    }
}

// An item's label: a list entry's name, else the item's own.
std::string item_label(const menu_item &it)
{
    const ui_state &u = ui();
    if (it.action == item_action::connect)
        return ui_connected() ? "Disconnect" : "Connect";  // the connection may end while the menu is open
    if (it.action != item_action::entry)
        return it.label;
    // For list entries, arg indexes the current page's list. An index past the end gives an empty
    // label instead of reading outside the list.
    size_t i = size_t(it.arg);
    switch (u.page.id) {
    case MENU_PICKER:
        return i < u.picker.names.size() ? shown_name(u.picker.names[i]) : "";
    case MENU_PLAYBACK:
        return i < u.lists.demos.size() ? u.lists.demos[i] : "";
    case MENU_SERIES:
        return i < u.lists.series.size() ? u.lists.series[i] : "";
    default:
        return "";
    }
}

// "Prev Page" on the first page and "Next Page" on the last lead nowhere:
// they show dimmed.
bool idle_page_button(const menu_item &it)
{
    const ui_state &u = ui();
    const bool picker = u.page.id == MENU_PICKER;
    // Series pages count as a single page 0 whose total is capped at PAGE_ENTRIES, so both page
    // buttons are always dimmed there. Elsewhere "Next Page" is idle once the next page would
    // start at or past the end. With 25 entries and 10 per page, page 2 gives 3 × 10 ≥ 25.
    const int page = picker ? u.picker.page : u.page.id == MENU_SERIES ? 0 : u.list_page;
    const size_t total = picker                       ? u.picker.names.size()
                         : u.page.id == MENU_PLAYBACK ? u.lists.demos.size()
                                                      : std::min(u.lists.series.size(), size_t(PAGE_ENTRIES));
    if (it.action == item_action::prev_page)
        return page == 0;
    if (it.action == item_action::next_page)
        return size_t(page + 1) * PAGE_ENTRIES >= total;
    return false;
}

// The Multiplayer menu's table of the riders in the server's race, rows
// alternately shaded, as many as fit the window.
void draw_slot_table(const layout &L, float y)
{
    ui_state &u = ui();
    const ui_net_hooks &n = u.net;
    // Nothing is drawn unless connected, the server reports a race, and both hooks are set.
    // slot_rows fills u.slot_rows and returns how many rows it wrote.
    if (!ui_connected() || !n.racing || !n.racing(n.ctx) || !n.slot_rows)
        return;
    size_t count = n.slot_rows(n.ctx, u.slot_rows);
    const float span = L.right - L.left;
    // Column starts as fractions of the span from the left to the right column.
    const float column[5] = {0, 0.08f, 0.18f, 0.26f, 0.5f};
    const char *heads[5] = {"Slot", "Ping", "No.", "Bike", "Name"};
    for (int c = 0; c < 5; ++c)
        ui_text(L.left + column[c] * span, y, L.text, YELLOW, heads[c]);
    y += L.row;
    // Rows stop once one would start within two rows of the window's bottom. Even rows get a faint
    // white band.
    for (size_t i = 0; i < count && y < L.height - 2 * L.row; ++i, y += L.row) {
        const ui_slot_row &r = u.slot_rows[i];
        if (i % 2 == 0)
            rect(L.left - 6 * L.scale, y - 2 * L.scale, L.right, y + L.row - 2 * L.scale, 1, 1, 1, 0.12f);
        char slot[16], ping[16];
        std::snprintf(slot, sizeof slot, "%d", r.slot);
        std::snprintf(ping, sizeof ping, "%d", r.ping_ms);
        const std::string_view cells[5] = {slot, ping, r.number, r.bike, r.name};
        for (int c = 0; c < 5; ++c)
            ui_text(L.left + column[c] * span, y, L.text, WHITE, cells[c]);
    }
}

// The page's extra lines under its items.
void draw_notes(const layout &L, float y)
{
    const ui_state &u = ui();
    if (u.page.id == MENU_MULTIPLAYER) {
        draw_slot_table(L, y);
    } else if (u.page.id == MENU_GRAPHICS) {
        ui_text(L.left, y, L.text, GREY, preset_label());
        ui_text(L.left, y + L.row, L.text, GREY, "Some settings will not take effect until next restart");
        ui_text(L.left, y + 2 * L.row, L.text, GREY, "Driver info:");
        float line = y + 3 * L.row;
        const gl_facts &gl = krgl_facts();
        // Driver strings are drawn at 80% of the text size and row spacing.
        for (const std::string *s : {&gl.vendor, &gl.renderer, &gl.version}) {
            ui_text(L.left, line, L.text * 0.8f, DIM, *s);
            line += L.row * 0.8f;
        }
    } else if (u.page.id == MENU_STANDINGS && u.hooks.series_standings) {
        // The hook writes newline-separated text. Each line gets its own row until the window runs
        // out, keeping the last row free. A trailing newline leaves rest empty and ends the loop;
        // an empty line in the middle draws an empty row.
        std::string text;
        u.hooks.series_standings(u.hooks.ctx, u.series, &text);
        std::string_view rest = text;
        while (!rest.empty() && y < L.height - L.row) {
            size_t nl = rest.find('\n');
            ui_text(L.left, y, L.text, WHITE, rest.substr(0, nl));
            y += L.row;
            rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        }
    }
}

void draw_items(const layout &L)
{
    ui_state &u = ui();
    menu_page &p = u.page;
    // An empty title is skipped. Otherwise it sits 2.2 rows above the first item at 1.5 times the
    // text size.
    if (p.title[0])
        centred(L, L.top - 2.2f * L.row, L.text * 1.5f, WHITE, p.title);
    // A window of rows that keeps the highlight in view.
    int rows = std::max(1, int((L.height - L.top - L.row) / L.row));
    // rows counts the full rows between top and one row above the bottom, at least 1. first
    // centres the highlight, then is clamped so the window neither starts before item 0 nor runs
    // past the last item. With 30 items, 10 rows and the highlight at 27: 27 − 5 = 22, clamped to
    // 20, showing items 20 to 29.
    int first = std::clamp(u.highlight - rows / 2, 0, std::max(0, p.count - rows));
    // The main menu sits on the title image: a dark panel keeps it readable.
    if (p.id == MENU_MAIN)
        rect(L.left - 14 * L.scale, L.top - 10 * L.scale, L.right + 8 * L.scale,
             L.top + float(std::min(rows, p.count)) * L.row + 6 * L.scale, 0, 0, 0, 0.8f);
    for (int i = 0; i < p.count; ++i) {
        menu_item &it = p.items[size_t(i)];
        // Every item's hit boxes are cleared each frame, so only the rows drawn this frame keep a
        // rect or track.
        it.rect = {};
        it.track = {};
        if (i < first || i >= first + rows)
            continue;
        float y = L.top + float(i - first) * L.row;
        bool hl = i == u.highlight;
        // The row's band with its text in the middle.
        const float pad = (L.row - L.text) / 2;
        it.rect = {L.left - 6 * L.scale, y - pad, L.right, y + L.row - pad};
        if (hl)
            rect(it.rect.x0, it.rect.y0, it.rect.x1, it.rect.y1, 0.2f, 0.35f, 0.6f, 0.7f);
        const std::string label = item_label(it);
        // The highlight colour wins over dimming an idle page button.
        ui_text(L.left, y, L.text, hl ? YELLOW : idle_page_button(it) ? DIM : WHITE, label);
        draw_value(L, it, hl, y);
    }
    // The notes start one blank row below the last visible item.
    draw_notes(L, L.top + float(std::min(rows, p.count)) * L.row + L.row);
}

void draw_messages(const layout &L, float x, int count, int back, float bottom)
{
    for (int i = 0; i < count; ++i) {
        // Line i + back goes i + 1 rows above bottom, so higher indices stack upward. Drawing
        // stops at the window's top.
        float y = bottom - float(i + 1) * L.row;
        if (y < 0)
            break;
        ui_text(x, y, L.text, WHITE, ui_message_back(i + back));
    }
}

void draw_chat(const layout &L)
{
    const ui_state &u = ui();
    // The chat darkens the whole screen. Up to 50 lines are shown above the input field, starting
    // view_back lines back. The carets at the top mark that the view is scrolled back.
    rect(0, 0, L.width, L.height, 0, 0, 0, 0.6f);
    float field_y = L.height - 2 * L.row;
    if (u.view_back > 0)
        ui_text(L.left * 0.3f, L.row * 0.5f, L.text, GREY, "^    ^    ^    ^    ^");
    draw_messages(L, L.left * 0.3f, 50, u.view_back, field_y - L.row * 0.5f);
    ui_text(L.left * 0.3f, field_y, L.text, YELLOW, "> ");
    float x = L.left * 0.3f + ui_text_width("> ", L.text);
    ui_text(x, field_y, L.text, WHITE, u.chat_field.text);
    // The caret goes after the first cursor characters of the field; a negative cursor is treated
    // as 0.
    float cx = x + ui_text_width(std::string_view(u.chat_field.text, size_t(std::max(0, u.chat_field.cursor))), L.text);
    rect(cx, field_y, cx + 2 * L.scale, field_y + L.text, 1, 0.85f, 0.2f, 1);
}

// The title image stretched over the screen (loaded at start-up; the cache
// hands back the same texture).
bool draw_title_image(const layout &L)
{
    // The static means the load runs on the first call only. A 0 texture makes every later call
    // return false, and the title screen falls back to centred text.
    static GLuint title = LoadTexture("!@title.png");
    if (!title)
        return false;
    krglBindTexture(GL_TEXTURE_2D, title);
    krglColor(1, 1, 1, 1);
    krglBegin(KRGL_QUADS);
    krglTexCoord(0, 1);
    krglVertex(0, L.height);
    krglTexCoord(1, 1);
    krglVertex(L.width, L.height);
    krglTexCoord(1, 0);
    krglVertex(L.width, 0);
    krglTexCoord(0, 0);
    krglVertex(0, 0);
    krglEnd();
    // The white texture is rebound so the rect calls that follow draw flat colours.
    krglBindTexture(GL_TEXTURE_2D, krgl_white_texture());
    return true;
}

void draw_title_screen(const layout &L)
{
    const ui_state &u = ui();
    if (!draw_title_image(L))
        centred(L, L.height * 0.12f, L.text * 3, WHITE, "Kessrun");
    const float small = L.text * 0.8f;
    ui_text(L.width - ui_text_width("2024-07-22-1670 snapshot", small) - 8 * L.scale, L.height - small - 6 * L.scale,
            small, GREY, "2024-07-22-1670 snapshot");
    // The notice is fully opaque until clock 9, then fades linearly to transparent at 10. At clock
    // 9.5, alpha is 0.5.
    if (u.clock < 10) {
        float a = float(std::clamp(10 - u.clock, 0.0, 1.0));
        ui_colour c = {1, 1, 1, a};
        centred(L, L.height - 4 * L.row, L.text * 0.8f, c,
                "Although this software depicts real objects and places, it is not");
        centred(L, L.height - 3 * L.row, L.text * 0.8f, c,
                "endorsed by or affiliated with any of the subjects depicted.");
    }
}

}  // namespace

void ui_draw(int width, int height, bool have_track)
{
    // A zero or negative size draws nothing and leaves the GL state untouched.
    if (width <= 0 || height <= 0)
        return;
    ui_state &u = ui();
    layout L;
    L.width = float(width);
    L.height = float(height);
    // Scale stays at 1 up to 600 pixels of height, then grows with it. At 1200 pixels tall it is
    // 2, giving text 28 and rows 40.
    L.scale = std::max(1.0f, float(height) / 600.0f);
    L.text = 14 * L.scale;
    L.row = 20 * L.scale;
    L.left = L.width * 0.08f;
    L.value = L.width * 0.5f;
    L.right = L.width * 0.95f;
    L.top = 3.5f * L.row;
    if (u.open == MENU_MAIN) {
        // Under the title image's lettering, in the middle.
        L.top = L.height * 0.345f;
        // As wide as its longest item, centred.
        float widest = 0;
        for (int i = 0; i < u.page.count; ++i)
            widest = std::max(widest, ui_text_width(u.page.items[size_t(i)].label, L.text));
        // The main menu block is centred on its widest label. In an 800-wide window with a widest
        // label of 200, left is 300 and right is 506.
        L.left = (L.width - widest) / 2;
        L.right = L.left + widest + 6 * L.scale;
    }

    krglUseProgram(KRGL_UNLIT);
    krglActiveTexture(GL_TEXTURE0);
    krglBindTexture(GL_TEXTURE_2D, krgl_white_texture());
    krglDisable(GL_DEPTH_TEST);
    krglDisable(GL_CULL_FACE);
    krglEnable(GL_BLEND);
    krglBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    krglMatrixMode(KRGL_PROJECTION);
    krglPushMatrix();
    krglLoadIdentity();
    // The top edge maps to y 0, so y grows downward in window pixels. Both matrices pushed here
    // are popped at the end.
    krglOrtho(0, L.width, L.height, 0, -1, 1);
    krglMatrixMode(KRGL_MODELVIEW);
    krglPushMatrix();
    krglLoadIdentity();

    // No track, or the main menu: the title screen under it.
    bool title = !have_track || u.open == MENU_MAIN;
    if (title)
        draw_title_screen(L);
    // Over the ride the message lines start right of the head-up display's
    // lap box in the bottom left corner; a menu's rows reach down to where
    // they would be, so they wait while one is open (the title screen's
    // menu and the quit screen leave room).
    if (u.open == MENU_NONE || u.open == MENU_MAIN || u.open == MENU_QUIT)
        draw_messages(L, have_track && u.open == MENU_NONE ? std::max(L.left * 0.3f, L.height * 0.34f) : L.left * 0.3f,
                      u.visible, 0, L.height - L.row);
    if (u.open == MENU_CHAT) {
        draw_chat(L);
    } else if (u.open == MENU_QUIT) {
        rect(0, 0, L.width, L.height, 0, 0, 0, 0.6f);
        centred(L, L.height * 0.35f, L.text * 3, WHITE, "Kessrun");
        centred(L, L.height * 0.5f, L.text, WHITE, "Press any key to exit or ESC to keep playing");
    } else if (u.open != MENU_NONE) {
        // The darkening is only drawn over the ride; the title screen already forms the
        // background.
        if (have_track && !title)
            rect(0, 0, L.width, L.height, 0, 0, 0, 0.75f);
        draw_items(L);
    }

    krglMatrixMode(KRGL_PROJECTION);
    krglPopMatrix();
    krglMatrixMode(KRGL_MODELVIEW);
    krglPopMatrix();
    // The end leaves blending off and culling and depth testing on, whatever their state was
    // before.
    krglDisable(GL_BLEND);
    krglEnable(GL_CULL_FACE);
    krglEnable(GL_DEPTH_TEST);
}
