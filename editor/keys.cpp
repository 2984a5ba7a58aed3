// The editor's keys and mouse buttons, the pointer, the once-a-frame update
// and the panel's widgets (layout shared with the drawing).

#include "editor/editor_local.h"

#include "platform/platform.h"
#include "race/race.h"
#include "track/track.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

namespace {

// Turns the editor's keys and mouse buttons into edits and view changes. A left press goes first
// to the panel; otherwise it starts a brush stroke or an object click, and `editor_update` repeats
// the held action once a frame through `held_step`. A right drag pans the map. The panel is one
// ordered list of modes, sliders, choices and buttons: `editor_panel_click` maps a pixel row to an
// item and `editor_panel_rows` draws the same list, so both follow `panel_items`. The mode names
// are indexed by `editor_mode` and must stay in its order.
constexpr const char *k_mode_names[ED_MODES] = {
    "Raise",
    "Lower",
    "Smooth",
    "Smudge",
    "Snap",
    "Gradient Linear Paint",
    "Gradient Linear Add",
    "Gradient Radial Paint",
    "Gradient Radial Add",
    "Gradient Placement",
    "Gradient Edit",
    "Timing Gate",
    "Billboards",
    "Statues",
    "Tilemap Edit",
    "Decals",
};
// '1'..'9' choose these modes.
constexpr int k_digit_modes[9] = {ED_SMOOTH,
                                  ED_SNAP,
                                  ED_GRAD_LINEAR_PAINT,
                                  ED_GRAD_LINEAR_ADD,
                                  ED_GRAD_RADIAL_PAINT,
                                  ED_GRAD_RADIAL_ADD,
                                  ED_GRAD_PLACE,
                                  ED_GRAD_EDIT,
                                  ED_GATES};

// Arrow keys and Tab as platform key codes. `editor_key` also rejects Tab when it arrives as
// character 9.
constexpr uint32_t KEY_UP = VELK_KEY_BASE + 0x148;
constexpr uint32_t KEY_DOWN = VELK_KEY_BASE + 0x150;
constexpr uint32_t KEY_LEFT = VELK_KEY_BASE + 0x14B;
constexpr uint32_t KEY_RIGHT = VELK_KEY_BASE + 0x14D;
constexpr uint32_t KEY_TAB = VELK_KEY_BASE + 0x0F;

// The modes whose stroke continues from a stored point: Raise to Smudge, every gradient mode from
// Linear Paint to Edit, and Tiles. Snap and the object modes are left out. The 'l' key and the
// release in `button_left` use this to decide whether the stored point matters.
bool strokes_from_point(int mode)
{
    return (mode >= ED_RAISE && mode <= ED_SMUDGE) || (mode >= ED_GRAD_LINEAR_PAINT && mode <= ED_GRAD_EDIT) ||
           mode == ED_TILES;
}

// One arrow press moves a quarter of the track extent, divided by 2^Zoom. For example, extent 1024
// at zoom 2 gives 1024 / 4 / 4 = 64 feet. Without a terrain an extent of 1024 is assumed.
void pan(editor_state *e, float dx, float dz)
{
    float extent = e->track.terrain ? e->track.terrain->extent : 1024.0f;
    float step = extent / std::exp2(e->sliders[SL_ZOOM].value) / 4;
    e->centre_x += dx * step;
    e->centre_z += dz * step;
}

// Moves the slider by whole steps and clamps the result to [min, max], so a slider already at its
// max stays there.
void nudge(editor_slider *s, float steps)
{
    s->value = std::clamp(s->value + s->step * steps, s->min, s->max);
}

// Declared ahead because `button_left` runs the first step at once.
void held_step(editor_state *e);

// On release it ends the brush stroke or a gradient end drag. On press the panel gets the click
// first, then the brush modes begin a stroke, and every other mode gets an object click.
void button_left(editor_state *e, bool pressed)
{
    float x, z;
    editor_cursor(*e, &x, &z);
    if (!pressed) {
        if (e->drag == editor_drag::brush) {
            editor_stroke_end(e);
            // The stored point is dropped so the next click starts a fresh stroke rather than
            // joining this one.
            if (strokes_from_point(e->mode))
                e->have_prev = false;
        }
        // A flat two-point gradient takes its new length.
        if (e->drag == editor_drag::gradient_end && e->grad >= 0 && size_t(e->grad) < e->gradients.size()) {
            gradient &g = e->gradients[size_t(e->grad)];
            if (g.points.size() <= 2 &&
                std::all_of(g.points.begin(), g.points.end(), [](const gradient_point &p) { return p.h == 0; }))
                gradient_flatten(&g);
        }
        // The drag is read above before it is cleared here.
        e->left_held = false;
        e->drag = editor_drag::none;
        return;
    }
    // A click on the panel is consumed without setting `left_held`, so `editor_update` does
    // nothing for it.
    if (editor_panel_click(e, e->pointer_x, e->pointer_y))
        return;
    e->left_held = true;
    e->frame = 0;
    // By enum order this covers Raise through Gradient Radial Add, Snap included, plus Tiles.
    // Placement, Edit and the object modes fall through to the object click.
    if (e->mode <= ED_GRAD_RADIAL_ADD || e->mode == ED_TILES) {
        editor_stroke_begin(e);
        e->drag = editor_drag::brush;
        // After 'l' the stroke starts from the stored point, giving a straight segment to this
        // click. Otherwise it starts at the cursor, so the first segment has zero length.
        if (!(e->straight_from_prev && e->have_prev)) {
            e->prev_x = x;
            e->prev_z = z;
        }
        e->straight_from_prev = false;
        e->have_prev = true;
        // The smudge anchor is the press point for the whole stroke.
        e->anchor_x = x;
        e->anchor_z = z;
        held_step(e);  // a click that is released at once still strokes
        return;
    }
    e->drag = editor_drag::none;
    editor_objects_click(e, x, z);
    e->frame = 1;
}

// The characters and keys with a meaning in every mode.
bool common_key(editor_state *e, uint32_t code)
{
    float x, z;
    editor_cursor(*e, &x, &z);
    switch (code) {
    // Zoom moves in half steps and stays between -3 and 8.
    case '-':
        e->sliders[SL_ZOOM].value = std::max(e->sliders[SL_ZOOM].value - 0.5f, -3.0f);
        return true;
    case '=':
        e->sliders[SL_ZOOM].value = std::min(e->sliders[SL_ZOOM].value + 0.5f, 8.0f);
        return true;
    case '[':
        nudge(&e->sliders[SL_STRENGTH], -1);
        return true;
    case ']':
        nudge(&e->sliders[SL_STRENGTH], +1);
        return true;
    // Character 8 is backspace.
    case 8:
        editor_undo(e);
        return true;
    case 'r':
        editor_redo(e);
        return true;
    // The result is ignored; `editor_save` reports a failure itself.
    case 's':
        (void)editor_save(e);
        return true;
    case 'u':
        editor_commit(e);
        return true;
    case 'p':
        // The status changes only when the export succeeds.
        if (editor_export_pov(*e, ("@" + e->track.folder + "/track.pov").c_str()))
            e->status = "Pov!";
        return true;
    case 'f':
        if (e->grad >= 0 && size_t(e->grad) < e->gradients.size())
            gradient_flatten(&e->gradients[size_t(e->grad)]);
        else
            e->status = "No gradient selected";
        return true;
    // The key toggles. With a point stored it forgets the point; without one it stores the cursor
    // and marks the next press to stroke straight from it. In other modes the key is not taken.
    case 'l':
        if (!strokes_from_point(e->mode))
            return false;
        if (e->have_prev) {
            e->have_prev = false;
            e->straight_from_prev = false;
        } else {
            e->have_prev = e->straight_from_prev = true;
            e->prev_x = x;
            e->prev_z = z;
        }
        return true;
    default:
        break;
    }
    // For example, '3' gives k_digit_modes[2], Gradient Linear Paint. Raise and Lower have no
    // digit.
    if (code >= '1' && code <= '9') {
        editor_set_mode(e, k_digit_modes[code - '1']);
        return true;
    }
    // Up and down move along z, matching screen y growing downward.
    if (code == KEY_UP || code == KEY_DOWN || code == KEY_LEFT || code == KEY_RIGHT) {
        pan(e,
            code == KEY_LEFT    ? -1.0f
            : code == KEY_RIGHT ? 1.0f
                                : 0.0f,
            code == KEY_UP     ? -1.0f
            : code == KEY_DOWN ? 1.0f
                               : 0.0f);
        return true;
    }
    return false;
}

}  // namespace

const char *editor_mode_name(int mode)
{
    return mode >= 0 && mode < ED_MODES ? k_mode_names[mode] : "";
}

// The pending height change is committed first, so each undo level ends at a mode change. The same
// mode or an out-of-range one changes nothing, and an active drag is dropped.
void editor_set_mode(editor_state *e, int mode)
{
    if (mode == e->mode || mode < 0 || mode >= ED_MODES)
        return;
    editor_commit(e);
    e->mode = mode;
    e->drag = editor_drag::none;
}

// Tab is never taken, and both mouse buttons are taken whether pressed or released. Other releases
// are not taken. Presses go to the mode's object handler before `common_key`, so a mode's own
// meaning for a key comes first.
bool editor_key(editor_state *e, uint32_t code, bool pressed)
{
    if (code == KEY_TAB || code == 9)
        return false;
    if (code == VELK_MOUSE_LEFT) {
        button_left(e, pressed);
        return true;
    }
    if (code == VELK_MOUSE_RIGHT) {
        // The press or release point becomes the pan origin, so `editor_update` measures movement
        // from here.
        e->right_held = pressed;
        e->prev_pointer_x = e->pointer_x;
        e->prev_pointer_y = e->pointer_y;
        return true;
    }
    if (!pressed)
        return false;
    // Every typed character is echoed on the status line as hex, with the glyph when printable.
    if (code < 256) {
        char text[48];
        if (code >= 32 && code < 127)
            std::snprintf(text, sizeof text, "Pressed 0x%02x ('%c')", unsigned(code), char(code));
        else
            std::snprintf(text, sizeof text, "Pressed 0x%02x", unsigned(code));
        e->status = text;
    }
    float x, z;
    editor_cursor(*e, &x, &z);
    if (editor_objects_key(e, code, x, z) || common_key(e, code))
        return true;
    // Typed characters mean nothing else in the editor view.
    return code < 256;
}

void editor_pointer(editor_state *e, int x, int y, int w, int h)
{
    e->pointer_x = x;
    e->pointer_y = y;
    // Width and height are kept at least 1.
    e->width = std::max(w, 1);
    e->height = std::max(h, 1);
}

namespace {

// The held button's action for one frame.
void held_step(editor_state *e)
{
    float x, z;
    editor_cursor(*e, &x, &z);
    int f = e->frame++;
    // Object drags, and presses in modes that are not brushes, go to the object handler every
    // frame.
    if (e->drag != editor_drag::brush) {
        editor_objects_drag(e, x, z);
        return;
    }
    if (e->mode == ED_SNAP) {
        if (f % 16 == 0)
            editor_snap(e, x, z);
        return;
    }
    if (e->mode == ED_TILES) {
        if (f % 32 == 0) {
            editor_paint_tiles(e, e->prev_x, e->prev_z, x, z);
            e->prev_x = x;
            e->prev_z = z;
        }
        return;
    }
    editor_stroke(e, e->prev_x, e->prev_z, x, z);
    e->prev_x = x;
    e->prev_z = z;
}

}  // namespace

// The right drag moves the centre opposite to the pointer, scaled by feet per pixel. If the
// pointer moves 10 pixels left, centre_x grows by 10 * c, so the map follows the pointer.
void editor_update(editor_state *e)
{
    if (e->right_held) {
        float c = editor_feet_per_pixel(*e);
        e->centre_x += float(e->prev_pointer_x - e->pointer_x) * c;
        e->centre_z += float(e->prev_pointer_y - e->pointer_y) * c;
        e->prev_pointer_x = e->pointer_x;
        e->prev_pointer_y = e->pointer_y;
    }
    // The press made the first step; the frames after it make the rest.
    if (e->left_held)
        held_step(e);
}

// ---------------------------------------------------------------- panel

namespace {

enum class item_kind { mode, slider, choice, button };
struct panel_item {
    item_kind kind;
    int index;
};
// Indexes `k_button_names`, in panel order.
enum button_id {
    BT_SAVE,
    BT_NEW_GRADIENT,
    BT_COPY_GRADIENT,
    BT_SET_FROM_TERRAIN,
    BT_FLATTEN,
    BT_SET_SWITCH,
    BT_CLEAR_SWITCH,
    BT_SNAP_TO_GRADIENT,
    BT_NEW_TRACK,
    BT_COUNT
};
constexpr const char *k_button_names[BT_COUNT] = {
    "Save",      "New Gradient",        "Copy Gradient",         "Set From Terrain",
    "Flatten",   "Set AI Switch Point", "Clear AI Switch Point", "Snap to Gradient",
    "New Track",
};
constexpr const char *k_choice_labels[CH_COUNT] = {"SubMode",        "Segment Type",   "Orientation",
                                                   "Show Collidable", "Show Wireframe", "Hide different",
                                                   "New Size",        "New Spacing",    "New Surface"};
// The "New Track" choices: the size exponent n (2^(n+1)+1 samples a side),
// the spacing, and the default surfaces by their tile numbers.
constexpr int k_new_sizes[] = {5, 6, 7, 8, 9};
// Each name is 2^(n+1)+1 for the size above it; for example, n = 5 gives 65.
constexpr const char *k_new_size_names[] = {"65", "129", "257", "513", "1025"};
constexpr float k_new_spacings[] = {1, 2, 4};
constexpr const char *k_new_spacing_names[] = {"1 ft", "2 ft", "4 ft"};
constexpr const char *k_new_surface_names[] = {"hard-pack", "loam", "sand", "grass"};

// This order is the panel: row k of a click and row k of the drawing are the same item.
std::vector<panel_item> panel_items()
{
    std::vector<panel_item> items;
    for (int m = 0; m < ED_MODES; ++m)
        items.push_back({item_kind::mode, m});
    for (int s = 0; s < SL_COUNT; ++s)
        items.push_back({item_kind::slider, s});
    for (int c = 0; c < CH_COUNT; ++c)
        items.push_back({item_kind::choice, c});
    for (int b = 0; b < BT_COUNT; ++b)
        items.push_back({item_kind::button, b});
    return items;
}

// The window height is divided into one row per item plus three. With 16 modes, 9 sliders, 9
// choices and 9 buttons that is 46 rows, about 10.4 pixels at 480.
float row_height(const editor_state &e)
{
    return float(e.height) / float(int(ED_MODES) + int(SL_COUNT) + int(CH_COUNT) + int(BT_COUNT) + 3);
}

// Changes every sequence entry that refers to the selected gate. An entry at or above
// GATE_NO_LEARN counts as marked and its index is the entry minus that offset. `plain` writes the
// bare index, otherwise the index plus GATE_NO_LEARN. "Set" passes true and "Clear" passes false.
void set_switch_points(editor_state *e, bool plain)
{
    race_timing *rt = e->track.timing;
    if (!rt || e->gate < 0)
        return;
    for (int32_t &entry : rt->sequence) {
        bool marked = entry >= GATE_NO_LEARN;
        int32_t index = marked ? entry - GATE_NO_LEARN : entry;
        if (index == e->gate)
            entry = index + (plain ? 0 : GATE_NO_LEARN);
    }
}

// Samples the terrain every `spacing` feet along the gradient line, capped at 65536 samples, plus
// its end, each as a Curve point. It then keeps a point only where the slope bends by at least
// 1/8192. Slopes are measured from the last kept point, so on flat ground only the two ends
// survive. A zero-length line yields a single point.
void set_from_terrain(editor_state *e)
{
    const Terrain *t = e->track.terrain;
    if (e->grad < 0 || size_t(e->grad) >= e->gradients.size() || !t) {
        e->status = "No gradient selected";
        return;
    }
    gradient &g = e->gradients[size_t(e->grad)];
    float len = std::hypot(g.x1 - g.x0, g.z1 - g.z0);
    float ux = len > 0 ? (g.x1 - g.x0) / len : 0, uz = len > 0 ? (g.z1 - g.z0) / len : 0;
    std::vector<gradient_point> pts;
    for (float s = 0; s < len && pts.size() < 65536; s += t->spacing)
        pts.push_back({1, s, terrain_height_at(t, g.x0 + ux * s, g.z0 + uz * s)});
    pts.push_back({1, len, terrain_height_at(t, g.x1, g.z1)});
    // Points on a straight stretch carry nothing.
    std::vector<gradient_point> kept = {pts.front()};
    for (size_t i = 1; i + 1 < pts.size(); ++i) {
        const gradient_point &a = kept.back(), &b = pts[i], &c = pts[i + 1];
        float s1 = (b.h - a.h) / std::max(b.s - a.s, 1e-6f), s2 = (c.h - b.h) / std::max(c.s - b.s, 1e-6f);
        if (std::fabs(s1 - s2) >= 1.0f / 8192.0f)
            kept.push_back(b);
    }
    if (pts.size() > 1)
        kept.push_back(pts.back());
    g.points = std::move(kept);
}

// "New Track": the first free "newtrackNN", a flat field of the size,
// spacing and surface the "New ..." choices hold.
void press_new_track(editor_state *e)
{
    // Each choice is clamped into its table, so a stale value picks the nearest entry.
    int n = k_new_sizes[size_t(std::clamp(e->choices[CH_NEW_SIZE], 0, int(std::size(k_new_sizes)) - 1))];
    float spacing =
        k_new_spacings[size_t(std::clamp(e->choices[CH_NEW_SPACING], 0, int(std::size(k_new_spacings)) - 1))];
    int surface = std::clamp(e->choices[CH_NEW_SURFACE], 0, int(std::size(k_new_surface_names)) - 1);
    char name[32];
    // Tries newtrack01 to newtrack99 and skips existing folders. Only the first free name is
    // attempted; if making it fails, no other name is tried.
    for (int k = 1; k < 100; ++k) {
        std::snprintf(name, sizeof name, "newtrack%02d", k);
        if (editor_track_exists(name))
            continue;
        if (editor_new_track(name, n, spacing, surface)) {
            e->status = std::string("New track tracks/") + name;
            // For example, n = 7 gives 257 x 257 samples.
            velk_say(VELK_LINE, "New track tracks/%s: %d x %d samples %g ft apart, all %s (listed after a restart)",
                     name, (1 << (n + 1)) + 1, (1 << (n + 1)) + 1, double(spacing), k_new_surface_names[surface]);
        } else {
            e->status = "New track not made";
        }
        return;
    }
    e->status = "New track not made";
}

void press_button(editor_state *e, int b)
{
    float x, z;
    editor_cursor(*e, &x, &z);
    switch (b) {
    case BT_SAVE:
        (void)editor_save(e);
        break;
    case BT_NEW_GRADIENT: {
        // A flat gradient starting at the view centre, running along +x for 20 pick sizes, and
        // selected.
        gradient g;
        g.x0 = e->centre_x;
        g.z0 = e->centre_z;
        g.x1 = g.x0 + editor_pick_size(*e) * 20;
        g.z1 = g.z0;
        gradient_flatten(&g);
        e->gradients.push_back(g);
        e->grad = int(e->gradients.size()) - 1;
        break;
    }
    case BT_COPY_GRADIENT:
        if (e->grad < 0 || size_t(e->grad) >= e->gradients.size()) {
            e->status = "No gradient selected";
            break;
        }
        // The copy lies exactly on the original until it is moved.
        e->gradients.push_back(e->gradients[size_t(e->grad)]);
        e->grad = int(e->gradients.size()) - 1;
        break;
    case BT_SET_FROM_TERRAIN:
        set_from_terrain(e);
        break;
    case BT_FLATTEN:
        (void)editor_key(e, 'f', true);
        break;
    case BT_SET_SWITCH:
        set_switch_points(e, true);
        break;
    case BT_CLEAR_SWITCH:
        set_switch_points(e, false);
        break;
    // Projects the selected statue onto the gradient line, clamped to its ends, and turns it to
    // face along the line. A new statue is made through `add_statue` and then moved into the
    // selected slot, so the selection index stays valid. The statue is copied first because
    // growing the vector may move it.
    case BT_SNAP_TO_GRADIENT: {
        track_objects *o = e->track.objects;
        if (!o || e->statue < 0 || size_t(e->statue) >= o->statues.size() || e->grad < 0 ||
            size_t(e->grad) >= e->gradients.size())
            break;
        const gradient &g = e->gradients[size_t(e->grad)];
        statue &st = o->statues[size_t(e->statue)];
        float len = std::hypot(g.x1 - g.x0, g.z1 - g.z0);
        if (len <= 0)
            break;
        float ux = (g.x1 - g.x0) / len, uz = (g.z1 - g.z0) / len;
        float s = std::clamp((st.x - g.x0) * ux + (st.z - g.z0) * uz, 0.0f, len);
        float angle = std::atan2(ux, uz) - (st.angle <= -6.2831853f ? 4 * 3.14159265f : 0.0f);
        statue copy = st;
        int made = add_statue(o, e->track.terrain, g.x0 + ux * s, copy.rel_y, g.z0 + uz * s, angle,
                              copy.model_name.c_str(), copy.texture_name.c_str(), copy.shape_name.c_str());
        if (made >= 0) {
            o->statues[size_t(e->statue)] = std::move(o->statues[size_t(made)]);
            o->statues.pop_back();
        }
        break;
    }
    case BT_NEW_TRACK:
        press_new_track(e);
        break;
    default:
        break;
    }
}

}  // namespace

// A quarter of the window, but at least 160 pixels.
int editor_panel_width(const editor_state &e)
{
    return std::max(e.width / 4, 160);
}

// A click left of the panel returns false and goes to the map. Any click inside the panel is
// taken, even below the last row.
bool editor_panel_click(editor_state *e, int x, int y)
{
    int left = e->width - editor_panel_width(*e);
    if (x < left)
        return false;
    float row = row_height(*e);
    // Row 0 is above the items. For example, y = 25 with 10-pixel rows gives k = 1, the second
    // item, Lower.
    int k = int(float(y) / row) - 1;
    std::vector<panel_item> items = panel_items();
    if (k < 0 || size_t(k) >= items.size())
        return true;
    const panel_item &it = items[size_t(k)];
    // On a slider row the right half steps up and the left half steps down.
    bool right_half = x >= left + editor_panel_width(*e) / 2;
    switch (it.kind) {
    case item_kind::mode:
        editor_set_mode(e, it.index);
        break;
    case item_kind::slider:
        nudge(&e->sliders[size_t(it.index)], right_half ? 1.0f : -1.0f);
        editor_slider_changed(e, it.index);
        break;
    case item_kind::choice: {
        int &c = e->choices[size_t(it.index)];
        // Choices cycle and wrap. Changing the segment type also retypes the selected point of the
        // selected gradient.
        c = (c + 1) % editor_choice_count(it.index);
        if (it.index == CH_SEGMENT && e->grad >= 0 && size_t(e->grad) < e->gradients.size()) {
            gradient &g = e->gradients[size_t(e->grad)];
            if (e->grad_point >= 0 && size_t(e->grad_point) < g.points.size())
                g.points[size_t(e->grad_point)].type = c;
        }
        break;
    }
    case item_kind::button:
        press_button(e, it.index);
        break;
    }
    return true;
}

const char *editor_choice_label(int choice)
{
    return choice >= 0 && choice < CH_COUNT ? k_choice_labels[choice] : "";
}

// The default of 2 covers Segment Type and the yes/no choices.
int editor_choice_count(int choice)
{
    switch (choice) {
    case CH_SUBMODE:
        return 3;
    case CH_ORIENTATION:
        return 5;
    case CH_NEW_SIZE:
        return int(std::size(k_new_sizes));
    case CH_NEW_SPACING:
        return int(std::size(k_new_spacings));
    case CH_NEW_SURFACE:
        return int(std::size(k_new_surface_names));
    default:
        return 2;
    }
}

const char *editor_choice_name(int choice, int value)
{
    static const char *const submode[] = {"Assign", "Raise Only", "Lower Only"};
    static const char *const segment[] = {"Line", "Curve"};
    static const char *const orientation[] = {"Copy", "Random", "Flow", "Flow2", "Uphill"};
    static const char *const yes_no[] = {"No", "Yes"};
    // An out-of-range value shows the first or last name.
    int v = std::clamp(value, 0, editor_choice_count(choice) - 1);
    switch (choice) {
    case CH_SUBMODE:
        return submode[v];
    case CH_SEGMENT:
        return segment[v];
    case CH_ORIENTATION:
        return orientation[v];
    case CH_NEW_SIZE:
        return k_new_size_names[v];
    case CH_NEW_SPACING:
        return k_new_spacing_names[v];
    case CH_NEW_SURFACE:
        return k_new_surface_names[v];
    default:
        return yes_no[v];
    }
}

// The panel's rows, for the drawing: label and value text and whether the
// row is highlighted, in order; the row height in pixels.
void editor_panel_rows(const editor_state &e, std::vector<std::pair<std::string, bool>> *rows, float *row)
{
    *row = row_height(e);
    rows->clear();
    char text[128];
    // The same `panel_items` order as `editor_panel_click`, so what is drawn matches what is
    // clicked.
    for (const panel_item &it : panel_items()) {
        switch (it.kind) {
        case item_kind::mode:
            rows->push_back({k_mode_names[it.index], it.index == e.mode});
            break;
        case item_kind::slider: {
            const editor_slider &s = e.sliders[size_t(it.index)];
            std::snprintf(text, sizeof text, "%s: %g", s.name, double(s.value));
            rows->push_back({text, false});
            break;
        }
        case item_kind::choice:
            std::snprintf(text, sizeof text, "%s: %s", k_choice_labels[it.index],
                          editor_choice_name(it.index, e.choices[size_t(it.index)]));
            rows->push_back({text, false});
            break;
        case item_kind::button:
            rows->push_back({std::string("[") + k_button_names[it.index] + "]", false});
            break;
        }
    }
}

// The axes are opened once, at the first call. If either one is missing, the last pointer position
// is kept but the window size is still updated.
void editor_read_pointer(editor_state *e, int w, int h)
{
    // Opened at the first use; the axes live for the run.
    static velk_axis *axes[2] = {input_axis_open("cursor-x"), input_axis_open("cursor-y")};
    if (axes[0] && axes[1])
        editor_pointer(e, input_axis_read(axes[0]), input_axis_read(axes[1]), w, h);
    else
        editor_pointer(e, e->pointer_x, e->pointer_y, w, h);
}
