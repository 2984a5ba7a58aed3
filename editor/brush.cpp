// The editor's record, its reset for a track, the height brushes, the tile
// brush, the gradient profile and the undo ring.

#include "editor/editor_local.h"

#include "platform/platform.h"
#include "race/race.h"
#include "render/render.h"
#include "track/track.h"

#include <algorithm>
#include <cmath>

namespace {

// Default slider table, one entry per SL_ index, copied into the state by editor(). The Zoom and
// Strength values are used as base-2 exponents in this file. The Tile entry's max is replaced in
// editor_attach by the loaded track's tile-type count.
constexpr std::array<editor_slider, SL_COUNT> k_sliders = {{
    {"Zoom", 1, 0.125f, -3, 8},
    {"Strength", 3, 0.25f, -5, 5},
    {"Focus", 0.5f, 0.03125f, 0, 1},
    {"Radius", 64, 1, 1, 128},
    {"Spacing", 1, 0.25f, 0.25f, 1000},
    {"Height", 0, 0.25f, -50, 50},
    {"Granularity", 0, 0.0625f, 0, 1},
    {"Tile", 0, 1, 0, 255},
    {"Spacing", 0.75f, 0.0625f, 0.25f, 4},
}};

// Row-major index of sample (i, j), with j as the row. The product is done in size_t so it cannot
// overflow int on large grids; for dim 257, (3, 2) gives 2*257+3 = 517. There is no bounds check:
// callers keep i and j in [0, dim).
size_t sample(const Terrain *t, int i, int j)
{
    return size_t(j) * size_t(t->dim) + size_t(i);
}

// The rectangle of samples within `r` of the segment, clamped to the grid.
struct sample_box {
    int i0, j0, i1, j1;
};
// Feet become sample indices through inv_spacing, with floor for the low corner and ceil for the
// high one, so the disc is fully covered. For example, with spacing 2, x from 10 to 20 and r 5,
// columns run from floor(2.5)=2 to ceil(12.5)=13. Clamping keeps at least one sample even when the
// segment lies off the grid; the distance test in the caller then rejects it.
sample_box box_of(const Terrain *t, float x0, float z0, float x1, float z1, float r)
{
    auto lo = [t](float v) { return std::clamp(int(std::floor(v * t->inv_spacing)), 0, t->dim - 1); };
    auto hi = [t](float v) { return std::clamp(int(std::ceil(v * t->inv_spacing)), 0, t->dim - 1); };
    return {lo(std::min(x0, x1) - r), lo(std::min(z0, z1) - r), hi(std::max(x0, x1) + r), hi(std::max(z0, z1) + r)};
}

// Projects the point onto the segment with t clamped to [0,1], so the ends are rounded caps. A
// zero-length segment measures from (x0, z0). For example, segment (0,0)-(10,0) and point (15,3):
// t=1.5 clamps to 1, giving hypot(5,3) ≈ 5.83.
float segment_distance(float px, float pz, float x0, float z0, float x1, float z1)
{
    float dx = x1 - x0, dz = z1 - z0;
    float len2 = dx * dx + dz * dz;
    float t = len2 > 0 ? std::clamp(((px - x0) * dx + (pz - z0) * dz) / len2, 0.0f, 1.0f) : 0.0f;
    return std::hypot(px - (x0 + t * dx), pz - (z0 + t * dz));
}

// Mean of the base heights over a disc of `radius` samples.
float disc_mean(const Terrain *t, int ci, int cj, int radius)
{
    // Reads base_heights, not the live heights, so repeated passes within one stroke all smooth
    // towards the same pre-stroke mean. The centre always counts when it is on the grid; the zero
    // guard covers an empty disc.
    double sum = 0;
    int count = 0;
    for (int j = std::max(cj - radius, 0); j <= std::min(cj + radius, t->dim - 1); ++j)
        for (int i = std::max(ci - radius, 0); i <= std::min(ci + radius, t->dim - 1); ++i)
            if ((i - ci) * (i - ci) + (j - cj) * (j - cj) <= radius * radius) {
                sum += t->base_heights[sample(t, i, j)];
                ++count;
            }
    return count ? float(sum / count) : 0.0f;
}

// Bilinear sample of base_heights at a point in feet, clamped to the grid. i and j are capped at
// dim-2 so that i+1 and j+1 stay valid: at the far edge u = dim-1 gives i = dim-2 and fu = 1,
// which is exactly the last sample. Needs dim >= 2.
float base_at(const Terrain *t, float x, float z)
{
    float u = std::clamp(x * t->inv_spacing, 0.0f, float(t->dim - 1));
    float v = std::clamp(z * t->inv_spacing, 0.0f, float(t->dim - 1));
    int i = std::min(int(u), t->dim - 2), j = std::min(int(v), t->dim - 2);
    float fu = u - float(i), fv = v - float(j);
    auto b = [t](int a, int c) { return t->base_heights[sample(t, a, c)]; };
    return (b(i, j) * (1 - fu) + b(i + 1, j) * fu) * (1 - fv) + (b(i, j + 1) * (1 - fu) + b(i + 1, j + 1) * fu) * fv;
}

// Mean of the base heights every half spacing from the sample towards the anchor.
float smudge_mean(const editor_state &e, const Terrain *t, float x, float z, float amount)
{
    // Unit direction towards the anchor. Samples begin at s=0 and advance half a spacing until
    // reach = amount*spacing. For example, amount 2 and spacing 2 give reach 4 and step 1, so 5
    // samples. The count cap of 4096 bounds the loop for huge strengths.
    float dx = e.anchor_x - x, dz = e.anchor_z - z;
    float len = std::hypot(dx, dz);
    if (len <= 0)
        return base_at(t, x, z);
    dx /= len;
    dz /= len;
    float reach = amount * t->spacing, step = t->spacing * 0.5f;
    double sum = 0;
    int count = 0;
    for (float s = 0; s <= reach && count < 4096; s += step, ++count)
        sum += base_at(t, x + dx * s, z + dz * s);
    return count ? float(sum / count) : base_at(t, x, z);
}

// The gradient distance of a point for the linear and radial brushes.
float gradient_distance(const gradient &g, float x, float z, bool radial)
{
    // A zero-length gradient falls back to the +x axis. Linear mode returns the signed projection,
    // which is negative behind the start. Radial mode returns the distance from the start, but
    // behind the start it uses the perpendicular distance to the line. For example, with a
    // gradient from (0,0) to (10,0), (3,4) gives 5 and (-3,4) gives 4.
    float dx = g.x1 - g.x0, dz = g.z1 - g.z0;
    float len = std::hypot(dx, dz);
    float ux = len > 0 ? dx / len : 1, uz = len > 0 ? dz / len : 0;
    float along = (x - g.x0) * ux + (z - g.z0) * uz;
    if (!radial)
        return along;
    if (along < 0)
        return std::fabs((x - g.x0) * -uz + (z - g.z0) * ux);
    return std::hypot(x - g.x0, z - g.z0);
}

// The new height of one sample under the brush; false when it stays.
bool brush_height(editor_state *e, const Terrain *t, int i, int j, float k, const brush_shape &b, float *out)
{
    // `done` is how far this sample has already moved from its pre-stroke base. A sample changes
    // only when the new offset is larger in magnitude, so dragging over the same spot never stacks
    // beyond k*m. Written as !(x > done), the test also rejects NaN.
    size_t s = sample(t, i, j);
    float base = t->base_heights[s], live = t->heights[s];
    float x = float(i) * t->spacing, z = float(j) * t->spacing;
    float done = std::fabs(live - base), result;
    // Modes up to ED_SMUDGE in enum order take this branch; any of them that is not raise, lower
    // or smooth is treated as smudge. Smooth uses the strength, clamped to 1..1024, as its radius
    // in samples.
    if (e->mode <= ED_SMUDGE) {
        float m = 0;
        if (e->mode == ED_RAISE)
            m = b.amount;
        else if (e->mode == ED_LOWER)
            m = -b.amount;
        else if (e->mode == ED_SMOOTH)
            m = disc_mean(t, i, j, std::clamp(int(b.amount), 1, 1024)) - base;
        else
            m = smudge_mean(*e, t, x, z, b.amount) - base;
        if (!(std::fabs(k * m) > done))
            return false;
        result = base + k * m;
    } else {
        // Gradient modes need a valid selected gradient. Paint modes subtract base, so the profile
        // is an absolute height to reach. Add modes use the profile height as an offset.
        if (e->grad < 0 || size_t(e->grad) >= e->gradients.size())
            return false;
        const gradient &g = e->gradients[size_t(e->grad)];
        bool radial = e->mode == ED_GRAD_RADIAL_PAINT || e->mode == ED_GRAD_RADIAL_ADD;
        bool paint = e->mode == ED_GRAD_LINEAR_PAINT || e->mode == ED_GRAD_RADIAL_PAINT;
        float n = gradient_height(g, gradient_distance(g, x, z, radial));
        if (paint)
            n -= base;
        float target = k * n;
        if (!(std::fabs(target) > done))
            return false;
        // Each pass moves a fraction (strength clamped to 0..1) of the target. For example, target
        // 4 with strength 0.25 moves 1, 2, 3, then 4 over successive passes, and min/max stop it
        // at the target.
        float step = target * std::clamp(b.amount, 0.0f, 1.0f);
        float moved = (live - base) + step;
        // Towards base + target without passing it.
        result = base + (target >= 0 ? std::min(moved, target) : std::max(moved, target));
    }
    // Submode 1 only allows raising relative to base; submode 2 only allows lowering.
    if (e->choices[CH_SUBMODE] == 1)
        result = std::max(result, base);
    else if (e->choices[CH_SUBMODE] == 2)
        result = std::min(result, base);
    // An unchanged sample reports false, so it neither counts as a change nor triggers a dirty
    // mark.
    if (result == live)
        return false;
    *out = result;
    return true;
}

// Marks the box for the terrain's refresh and bumps change_counter. It also sets pending, so the
// next commit records an undo level.
void heights_changed(editor_state *e, Terrain *t, const sample_box &box)
{
    terrain_mark_dirty(t, box.i0, box.j0, box.i1, box.j1);
    ++t->change_counter;
    e->pending = true;
    e->status = "Update needed!";
}

}  // namespace

// One shared state, built on first call by a function-local static (thread-safe initialisation in
// C++11 and later).
editor_state &editor()
{
    static editor_state e = [] {
        editor_state s;
        s.sliders = k_sliders;
        s.choices[CH_NEW_SIZE] = 2;     // 257 samples a side
        s.choices[CH_NEW_SPACING] = 1;  // 2 ft apart
        return s;
    }();
    return e;
}

// The radius slider is in screen pixels and becomes feet through feet-per-pixel, so the brush
// keeps its on-screen size at any zoom. For example, radius 64 at 2 ft/px gives outer 128; focus
// 0.5 then gives inner 64; strength 3 gives amount 8.
brush_shape editor_brush(const editor_state &e)
{
    float c = editor_feet_per_pixel(e);
    brush_shape b;
    b.outer = e.sliders[SL_RADIUS].value * c;
    b.inner = e.sliders[SL_FOCUS].value * b.outer;
    b.amount = std::exp2(e.sliders[SL_STRENGTH].value);
    return b;
}

// At zoom 0 the whole extent spans the window height, and each zoom step halves the feet per
// pixel. For example, extent 512, height 512 and zoom 1 give 0.5. The 1024 fallback and the height
// floor of 1 keep this defined without a terrain.
float editor_feet_per_pixel(const editor_state &e)
{
    float extent = e.track.terrain ? e.track.terrain->extent : 1024.0f;
    return extent / (float(std::max(e.height, 1)) * std::exp2(e.sliders[SL_ZOOM].value));
}

// Handle size used by the overlays: 1% of the visible extent, never below 1 foot.
float editor_pick_size(const editor_state &e)
{
    float extent = e.track.terrain ? e.track.terrain->extent : 1024.0f;
    return std::max(0.01f * extent / std::exp2(e.sliders[SL_ZOOM].value), 1.0f);
}

// Window pixel offsets from the window centre are scaled by feet per pixel and added to the view
// centre, so the middle of the window maps to (centre_x, centre_z).
void editor_screen_to_world(const editor_state &e, float u, float v, float *x, float *z)
{
    float c = editor_feet_per_pixel(e);
    *x = e.centre_x + (u - float(e.width) / 2) * c;
    *z = e.centre_z + (v - float(e.height) / 2) * c;
}

void editor_cursor(const editor_state &e, float *x, float *z)
{
    editor_screen_to_world(e, float(e.pointer_x), float(e.pointer_y), x, z);
}

// Returns early when the same load and terrain are attached again, so repeated calls keep the
// selection and undo history. Otherwise it resets all editing state for the new track.
void editor_attach(editor_state *e, const editor_track &t, int load)
{
    if (e->attached_load == load && e->track.terrain == t.terrain)
        return;
    e->attached_load = load;
    e->track = t;
    e->mode = ED_RAISE;
    e->drag = editor_drag::none;
    e->left_held = e->right_held = false;
    e->have_prev = e->straight_from_prev = false;
    e->gate = e->statue = e->billboard = e->decal = e->grad = e->grad_point = -1;
    e->decal_selected.clear();
    e->gradients.clear();
    for (auto &r : e->ring)
        r.clear();
    e->ring_index = 0;
    e->levels = 0;
    e->redo_levels = 0;
    e->pending = false;
    Terrain *tr = t.terrain;
    // base_heights is made equal to heights, so the first stroke measures from zero offset. Ring
    // slot 0 holds the starting terrain and levels = 1; undo needs at least 2 levels.
    if (tr && tr->loaded) {
        e->centre_x = e->centre_z = tr->extent / 2;
        tr->base_heights = tr->heights;
        e->ring[0] = tr->heights;
        e->ring_index = 1;
        e->levels = 1;
        e->sliders[SL_TILE].max = float(std::max(int(tr->tile_types.size()) - 1, 0));
        e->sliders[SL_TILE].value = std::min(e->sliders[SL_TILE].value, e->sliders[SL_TILE].max);
    }
    // Gradients are cleared above before any saved ones are read back from the track folder.
    if (!t.folder.empty())
        editor_read_edinfo(&e->gradients, ("@" + t.folder + "/edinfo").c_str());
    e->status = "OK";
}

// The status is reset even when nothing is pending. The current heights are written to slot
// ring_index and the index advances, keeping the newest saved state at ring_index-1. Once levels
// reaches ED_UNDO_LEVELS, the oldest slot is overwritten. For example, right after attach (index
// 1, levels 1), a commit writes slot 1 and moves to index 2 with levels 2.
void editor_commit(editor_state *e)
{
    e->status = "OK";
    Terrain *t = e->track.terrain;
    if (!e->pending || !t)
        return;
    e->pending = false;
    // Resetting base makes the next stroke measure its offsets from the committed terrain.
    t->base_heights = t->heights;
    e->ring[size_t(e->ring_index)] = t->heights;
    e->ring_index = (e->ring_index + 1) % ED_UNDO_LEVELS;
    e->levels = std::min(e->levels + 1, ED_UNDO_LEVELS);
    e->redo_levels = 0;  // a new state ends the undone branch
}

namespace {

// Loads the slot before ring_index into both height arrays. min/max height are only widened, never
// recomputed. The whole grid is marked dirty. Callers make sure a terrain is attached.
void restore_ring(editor_state *e)
{
    Terrain *t = e->track.terrain;
    const std::vector<float> &h = e->ring[size_t((e->ring_index + ED_UNDO_LEVELS - 1) % ED_UNDO_LEVELS)];
    t->heights = h;
    t->base_heights = h;
    auto [lo, hi] = std::minmax_element(h.begin(), h.end());
    t->min_height = std::min(t->min_height, *lo);
    t->max_height = std::max(t->max_height, *hi);
    terrain_mark_dirty(t, 0, 0, t->dim - 1, t->dim - 1);
    ++t->change_counter;
}

}  // namespace

// Two levels are needed because the newest saved level is the current terrain. A pending edit is
// first committed as its own level, which clears redo. For example, with slots 0-2 saved (index 3,
// levels 3), undo moves to index 2 and restores slot 1; slot 2 stays intact for redo.
void editor_undo(editor_state *e)
{
    if (!e->track.terrain || e->levels < 2) {
        e->status = "No more undo levels!";
        return;
    }
    editor_commit(e);
    if (e->levels < 2) {
        e->status = "No more undo levels!";
        return;
    }
    --e->levels;
    ++e->redo_levels;
    e->ring_index = (e->ring_index + ED_UNDO_LEVELS - 1) % ED_UNDO_LEVELS;
    restore_ring(e);
    e->status = "Undo!";
}

// Refused while an edit is pending, since restoring a slot would overwrite those heights.
// Advancing the index restores the slot undo stepped back over; continuing the example, index 3
// restores slot 2.
void editor_redo(editor_state *e)
{
    if (!e->track.terrain || e->redo_levels < 1 || e->pending) {
        e->status = "No more redo levels!";
        return;
    }
    --e->redo_levels;
    ++e->levels;
    e->ring_index = (e->ring_index + 1) % ED_UNDO_LEVELS;
    restore_ring(e);
    e->status = "Redo!";
}

// Commits anything left pending, so each stroke starts from base = heights and becomes its own
// undo level.
void editor_stroke_begin(editor_state *e)
{
    editor_commit(e);
}

// Only modes up to ED_SNAP in enum order commit here; other modes leave their changes pending
// until the next commit.
void editor_stroke_end(editor_state *e)
{
    if (e->mode <= ED_SNAP)
        editor_commit(e);
}

void editor_stroke(editor_state *e, float x0, float z0, float x1, float z1)
{
    Terrain *t = e->track.terrain;
    // Requires base_heights to match heights in size, because brush_height indexes both with the
    // same sample.
    if (!t || !t->loaded || t->frozen || t->base_heights.size() != t->heights.size())
        return;
    brush_shape b = editor_brush(*e);
    // The smudge anchor trails one foot behind the cursor: once the cursor is more than 1 foot
    // away, the anchor is pulled to exactly 1 foot. For example, anchor (0,0) and end point (5,0)
    // give anchor (4,0), so smudge_mean samples behind the motion.
    if (e->mode == ED_SMUDGE) {
        float dx = x1 - e->anchor_x, dz = z1 - e->anchor_z, d = std::hypot(dx, dz);
        if (d > 1) {
            e->anchor_x = x1 - dx / d;
            e->anchor_z = z1 - dz / d;
        }
    }
    sample_box box = box_of(t, x0, z0, x1, z1, b.outer);
    bool any = false;
    for (int j = box.j0; j <= box.j1; ++j) {
        for (int i = box.i0; i <= box.i1; ++i) {
            float d = segment_distance(float(i) * t->spacing, float(j) * t->spacing, x0, z0, x1, z1);
            // Written as !(d < outer), this skips samples outside the brush and NaN distances.
            if (!(d < b.outer))
                continue;
            float k = 1;
            // Full strength inside the inner radius. Between inner and outer, k = 1 - 3w² + 2w³
            // falls smoothly from 1 to 0; for example, w = 0.5 gives 0.5. When inner equals outer
            // there is no falloff.
            if (d >= b.inner && b.outer > b.inner) {
                float w = (d - b.inner) / (b.outer - b.inner);
                k = (2 * w - 3) * w * w + 1;
            }
            float h;
            if (!brush_height(e, t, i, j, k, b, &h))
                continue;
            t->heights[sample(t, i, j)] = h;
            t->min_height = std::min(t->min_height, h);
            t->max_height = std::max(t->max_height, h);
            any = true;
        }
    }
    // The whole box is marked dirty even if only some of its samples changed.
    if (any)
        heights_changed(e, t, box);
}

// Flattens a block of samples into two planar triangles through its four corner base heights.
void editor_snap(editor_state *e, float x, float z)
{
    Terrain *t = e->track.terrain;
    if (!t || !t->loaded || t->frozen)
        return;
    float amount = editor_brush(*e).amount;
    int s = 1;
    // The block side is a power of two, just enough to span the strength in feet. For example,
    // spacing 2 and amount 8 try s=2 (4 ft) and then s=4 (8 ft), so s=4. It is capped at dim-1.
    if (amount > t->spacing) {
        s = 2;
        while (float(s) * t->spacing < amount && s < t->dim - 1)
            s *= 2;
    }
    s = std::min(s, t->dim - 1);
    // The pointer's sample index is rounded down to a multiple of s, then clamped so that all of
    // bi..bi+s lies on the grid.
    int bi = std::clamp(int(x * t->inv_spacing) / s * s, 0, t->dim - 1 - s);
    int bj = std::clamp(int(z * t->inv_spacing) / s * s, 0, t->dim - 1 - s);
    auto b = [t](int i, int j) { return t->base_heights[sample(t, i, j)]; };
    float h00 = b(bi, bj), h10 = b(bi + s, bj), h01 = b(bi, bj + s), h11 = b(bi + s, bj + s);
    for (int j = 0; j <= s; ++j) {
        for (int i = 0; i <= s; ++i) {
            float u = float(i) / float(s), v = float(j) / float(s);
            // The block's two triangles split along the diagonal from (0,0) to (1,1).
            float h = u >= v ? h00 + (h10 - h00) * u + (h11 - h10) * v : h00 + (h01 - h00) * v + (h11 - h01) * u;
            t->heights[sample(t, bi + i, bj + j)] = h;
            t->min_height = std::min(t->min_height, h);
            t->max_height = std::max(t->max_height, h);
        }
    }
    // Every sample of the block is rewritten and the block always marked dirty, even when the
    // heights come out unchanged.
    heights_changed(e, t, {bi, bj, bi + s, bj + s});
}

// Sets every tile cell whose centre lies within the brush radius of the segment to the tile chosen
// on the slider. Tile changes neither touch the undo ring nor set pending.
void editor_paint_tiles(editor_state *e, float x0, float z0, float x1, float z1)
{
    Terrain *t = e->track.terrain;
    if (!t || !t->loaded || t->frozen || t->tilemap.empty() || t->tile_types.empty())
        return;
    uint8_t tile = uint8_t(std::clamp(int(e->sliders[SL_TILE].value), 0, int(t->tile_types.size()) - 1));
    // Cell width in feet. Rows whose centres lie beyond the segment's z range plus radius and one
    // cell are skipped before the per-cell distance test.
    float cell = t->extent / float(t->tiles);
    float r = editor_brush(*e).outer;
    bool any = false;
    for (int cj = 0; cj < t->tiles; ++cj) {
        float cz = (float(cj) + 0.5f) * cell;
        if (cz < std::min(z0, z1) - r - cell || cz > std::max(z0, z1) + r + cell)
            continue;
        for (int ci = 0; ci < t->tiles; ++ci) {
            float cx = (float(ci) + 0.5f) * cell;
            if (segment_distance(cx, cz, x0, z0, x1, z1) >= r)
                continue;
            uint8_t &m = t->tilemap[size_t(cj) * size_t(t->tiles) + size_t(ci)];
            any = any || m != tile;
            m = tile;
        }
    }
    // The GPU copy is refreshed only when some cell really changed and the terrain has render
    // data.
    if (!any || !t->render)
        return;
    terrain_render_upload_tilemap(t);
    // The ground textures are composed again (hiding and showing the decals
    // marks every detail level for it).
    terrain_toggle_decals(t);
    terrain_toggle_decals(t);
}

// ---------------------------------------------------------------- gradient profile

float gradient_slope(const gradient &g, size_t i)
{
    // Slope at point i, built from chords (rise over run; a zero run gives 0). End points use
    // their single chord. A point next to a straight segment (type 0) takes that segment's slope.
    // Otherwise it uses the average of both chords: points at s 0, 10, 20 with heights 0, 5, 5
    // give (0.5 + 0)/2 = 0.25 at the middle.
    const auto &p = g.points;
    size_t n = p.size();
    if (n < 2)
        return 0;
    auto chord = [&p](size_t a) {
        float ds = p[a + 1].s - p[a].s;
        return ds != 0 ? (p[a + 1].h - p[a].h) / ds : 0.0f;
    };
    if (i == 0)
        return chord(0);
    if (i >= n - 1)
        return chord(n - 2);
    if (p[i - 1].type == 0)
        return chord(i - 1);
    if (p[i].type == 0)
        return chord(i);
    return (chord(i - 1) + chord(i)) / 2;
}

// Heights are clamped to the end values outside the profile. The scan assumes points sorted by s
// and stops on the last segment. A segment whose start point has type 0 is straight; any other
// type uses a cubic Hermite curve with the slopes scaled by ds. For example, (0,0)-(10,10) with
// both slopes 1 gives 5 at s=5.
float gradient_height(const gradient &g, float s)
{
    const auto &p = g.points;
    if (p.empty())
        return 0;
    if (s <= p.front().s)
        return p.front().h;
    if (s >= p.back().s)
        return p.back().h;
    size_t i = 0;
    while (i + 2 < p.size() && s >= p[i + 1].s)
        ++i;
    float ds = p[i + 1].s - p[i].s;
    float t = ds > 0 ? (s - p[i].s) / ds : 0;
    float h0 = p[i].h, h1 = p[i + 1].h;
    if (p[i].type == 0)
        return h0 + (h1 - h0) * t;
    float m0 = gradient_slope(g, i) * ds, m1 = gradient_slope(g, i + 1) * ds;
    return h0 + m0 * t + (3 * (h1 - h0) - m1 - 2 * m0) * t * t + (m0 + m1 + 2 * (h0 - h1)) * t * t * t;
}

// Resets the profile to two points built from zero and the on-map length of the gradient line.
void gradient_flatten(gradient *g)
{
    float len = std::hypot(g->x1 - g->x0, g->z1 - g->z0);
    g->points = {{0, 0, 0}, {0, len, 0}};
}
