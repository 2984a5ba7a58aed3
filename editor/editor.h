// editor.h -- the track editor ("--editor"): a top-down map of the loaded
// track on which brushes shape the height field (raise, lower, smooth,
// smudge, snap, gradient profiles), the tile map is painted, and timing
// gates, billboards, statues and decals are placed; eight levels of height
// undo (and redo), saving every track file it changes, a POV-Ray scene
// export, and new flat tracks.
//
// Owns:      the editor's program-lifetime record (mode, sliders, choices,
//            view, selections, gradients, the undo ring, the status text).
// Depends:   track/ (terrain, objects, saving them), race/ (timing gates and
//            their file), render/ (map view, text, model wireframes),
//            sim/ (the statues' collision shapes, drawn as outlines),
//            files/ (data names, renames), platform/ (key codes, cursor
//            axes, messages).
// Called by: core/: the views draw it (with its once-a-frame update) in the
//            editor view, the frame loop hands it keys first in that view
//            (reading the pointer at each click); leaving the view lifts
//            the bikes clear of the edited ground (core/editor_session.cpp).
// Lifetime:  editor() lives for the run; editor_attach resets it for each
//            track load (the views notice a new load). The track pointers
//            it holds belong to the track state and live until the next load.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct Terrain;
struct track_objects;
struct track_lighting;
struct race_timing;

// The loaded track as the editor edits it.
struct editor_track {
    std::string folder;  // data folder without "@", e.g. "tracks/valley"
    Terrain *terrain = nullptr;
    track_objects *objects = nullptr;
    race_timing *timing = nullptr;
    const track_lighting *lighting = nullptr;
};

enum editor_mode : int {
    ED_RAISE,
    ED_LOWER,
    ED_SMOOTH,
    ED_SMUDGE,
    ED_SNAP,
    ED_GRAD_LINEAR_PAINT,
    ED_GRAD_LINEAR_ADD,
    ED_GRAD_RADIAL_PAINT,
    ED_GRAD_RADIAL_ADD,
    ED_GRAD_PLACE,
    ED_GRAD_EDIT,
    ED_GATES,
    ED_BILLBOARDS,
    ED_STATUES,
    ED_TILES,
    ED_DECALS,
    ED_MODES
};
constexpr int ED_UNDO_LEVELS = 8;

struct editor_slider {
    const char *name;
    float value, step, min, max;
};
enum editor_slider_id : int {
    SL_ZOOM,
    SL_STRENGTH,
    SL_FOCUS,
    SL_RADIUS,
    SL_BB_SPACING,
    SL_HEIGHT,
    SL_GRANULARITY,
    SL_TILE,
    SL_DECAL_SPACING,
    SL_COUNT
};
enum editor_choice_id : int {
    CH_SUBMODE,
    CH_SEGMENT,
    CH_ORIENTATION,
    CH_COLLIDABLE,
    CH_WIREFRAME,
    CH_HIDE_DIFFERENT,
    CH_NEW_SIZE,     // "New Track": samples a side
    CH_NEW_SPACING,  // "New Track": feet between samples
    CH_NEW_SURFACE,  // "New Track": the surface of every tile
    CH_COUNT
};

struct gradient_point {
    int type = 0;  // 0 "Line", 1 "Curve": the segment that starts here
    float s = 0;   // position along the profile
    float h = 0;   // height
};
struct gradient {
    float x0 = 0, z0 = 0, x1 = 0, z1 = 0;
    std::vector<gradient_point> points;  // sorted by s
};

// What the held mouse button is doing.
enum class editor_drag {
    none,
    brush,
    gate_move,
    gate_turn,
    statue_move,
    statue_turn,
    billboard_move,
    billboard_lay,
    decal_move,
    decal_turn,
    decal_lay,
    gradient_end,
    gradient_point,
    map_pan
};

struct editor_state {
    editor_track track;
    int attached_load = -1;  // the track load the editor was reset for

    int mode = ED_RAISE;
    std::array<editor_slider, SL_COUNT> sliders{};
    std::array<int, CH_COUNT> choices{};

    // view: centre in feet; the zoom exponent is the "Zoom" slider
    float centre_x = 0, centre_z = 0;
    int width = 640, height = 480;  // window pixels of the last frame
    int pointer_x = 0, pointer_y = 0;
    int prev_pointer_x = 0, prev_pointer_y = 0;
    bool left_held = false, right_held = false;
    editor_drag drag = editor_drag::none;
    int frame = 0;  // frames the button has been held

    // brush stroke
    bool have_prev = false;  // a stroke point is stored
    float prev_x = 0, prev_z = 0;
    bool straight_from_prev = false;   // 'l': the next click strokes from the stored point
    float anchor_x = 0, anchor_z = 0;  // the smudge anchor

    // selections (-1 none)
    int gate = -1, statue = -1, billboard = -1, decal = -1, grad = -1, grad_point = -1;
    std::vector<uint8_t> decal_selected;
    std::vector<gradient> gradients;

    // undo ring of committed heights
    std::array<std::vector<float>, ED_UNDO_LEVELS> ring;
    int ring_index = 0;
    int levels = 0;
    int redo_levels = 0;   // undone levels that redo can bring back
    bool pending = false;  // heights changed since the last commit

    std::string status = "OK";
};

// The editor's record for the run.
[[nodiscard]] editor_state &editor();

// Resets the editor for a newly loaded track: mode "Raise", the view centred
// (zoom kept), nothing selected, the undo ring holding the loaded heights,
// the gradients read from "edinfo", status "OK". `load` is the track
// load's number; the same number again changes nothing.
void editor_attach(editor_state *e, const editor_track &t, int load);

// A key or button, pressed or released; true when the editor took it (Tab
// never). Typed characters are codes below 256.
bool editor_key(editor_state *e, uint32_t code, bool pressed);
// The pointer in window pixels (x right, y down) of a w x h window.
void editor_pointer(editor_state *e, int x, int y, int w, int h);
// Reads the pointer from the cursor axes ("cursor-x", "cursor-y").
void editor_read_pointer(editor_state *e, int w, int h);
// Once a frame: map dragging and the held button's action.
void editor_update(editor_state *e);
// The map view, the mode overlays, the panel and the status line.
void editor_draw(editor_state *e, int width, int height);

// Commits a pending height change into the undo ring.
void editor_commit(editor_state *e);
void editor_undo(editor_state *e);
void editor_redo(editor_state *e);

// Writes every track file the editor changes into the track folder in the
// home directory: all are written under a staging folder first; only when
// all are written are the old ones kept as numbered backups ("file.~N~")
// and replaced. A failure leaves the track as it was, with a message.
[[nodiscard]] bool editor_save(editor_state *e);
// "edinfo": the gradients, written and read.
[[nodiscard]] bool editor_write_edinfo(const std::vector<gradient> &g, const char *path);
void editor_read_edinfo(std::vector<gradient> *g, const char *path);

// The scene as a POV-Ray file: the terrain as a height field mesh, the
// statues, billboards, decals and timing gates, each named in a comment.
[[nodiscard]] bool editor_export_pov(const editor_state &e, const char *path);

// A new track folder "@tracks/<name>": a flat field of 2^(n+1)+1 samples a
// side, `spacing` feet apart, every tile of surface `tile` of the default
// surfaces ("hard-pack", "loam", "sand", "grass"). False, with a message,
// for a bad name (empty, "/", "\", "..") or one that is taken. The panel's
// "New Track" takes n, the spacing and the surface from its "New Size",
// "New Spacing" and "New Surface" choices and the first free "newtrackNN".
[[nodiscard]] bool editor_new_track(const char *name, int n, float spacing, int tile);
[[nodiscard]] bool editor_track_name_ok(const char *name);

// Screen pixel to world (x, z) with the current view, and feet per pixel.
void editor_screen_to_world(const editor_state &e, float u, float v, float *x, float *z);
[[nodiscard]] float editor_feet_per_pixel(const editor_state &e);
