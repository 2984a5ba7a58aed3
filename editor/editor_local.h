// editor_local.h -- private to editor/: the pieces the editor's files share.
#pragma once

#include "editor/editor.h"

#include <string>
#include <utility>
#include <vector>

struct Terrain;

// Brush geometry of the current sliders: outer and inner radius in feet,
// the amount 2^Strength.
struct brush_shape {
    float outer = 1, inner = 0, amount = 1;
};
[[nodiscard]] brush_shape editor_brush(const editor_state &e);
// Pick size k: things are picked within k/2 of the cursor.
[[nodiscard]] float editor_pick_size(const editor_state &e);
// The world point under the pointer.
void editor_cursor(const editor_state &e, float *x, float *z);

// Applies one brush segment (modes Raise..Smudge and the gradient brushes).
void editor_stroke(editor_state *e, float x0, float z0, float x1, float z1);
// Snap: the block of samples under (x, z).
void editor_snap(editor_state *e, float x, float z);
// Paints the tile cells along a segment with the "Tile" slider's value.
void editor_paint_tiles(editor_state *e, float x0, float z0, float x1, float z1);
// Starts a stroke: commits, then takes the base heights as they are.
void editor_stroke_begin(editor_state *e);
void editor_stroke_end(editor_state *e);

// The gradient profile: height at s, slope at point i.
[[nodiscard]] float gradient_height(const gradient &g, float s);
[[nodiscard]] float gradient_slope(const gradient &g, size_t i);
void gradient_flatten(gradient *g);

// Object modes: a click at the cursor, a drag step, a key. The key
// handlers return true when the key meant something in the mode.
void editor_objects_click(editor_state *e, float x, float z);
void editor_objects_drag(editor_state *e, float x, float z);
bool editor_objects_key(editor_state *e, uint32_t code, float x, float z);
// A slider's value changed on the panel: "Height" lifts the selected
// billboard to it above the ground.
void editor_slider_changed(editor_state *e, int slider);
// Statue and gate indices that belong to the starting gates (not saved as
// statues, not picked).
[[nodiscard]] bool editor_is_gate_piece(const editor_state &e, int statue);

// Panel: the widget under a pixel and its operation; the drawing.
[[nodiscard]] bool editor_panel_click(editor_state *e, int x, int y);
[[nodiscard]] int editor_panel_width(const editor_state &e);
void editor_draw_panel(const editor_state &e);

void editor_set_mode(editor_state *e, int mode);
[[nodiscard]] const char *editor_mode_name(int mode);
[[nodiscard]] const char *editor_choice_name(int choice, int value);
[[nodiscard]] const char *editor_choice_label(int choice);
[[nodiscard]] int editor_choice_count(int choice);
void editor_panel_rows(const editor_state &e, std::vector<std::pair<std::string, bool>> *rows, float *row);

// Whether a track folder "@tracks/<name>" holds a height field already.
[[nodiscard]] bool editor_track_exists(const char *name);
