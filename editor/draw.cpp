// The editor's map view: the terrain and statues from straight above with
// an orthographic projection, the mode's overlays, the panel and the
// status line.

#include "editor/editor_local.h"

#include "race/race.h"
#include "render/render.h"
#include "sim/sim.h"
#include "track/track.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr float k_pi = 3.14159265f;
constexpr int k_detail_steps = 8;  // detail-texture update steps a frame

struct overlay {
    float y;  // drawn above everything
};

// Emits a pair of vertices at the overlay height. It must be called between krglBegin(GL_LINES)
// and krglEnd, which draw_overlays provides.
void line(const overlay &o, float x0, float z0, float x1, float z1)
{
    krglVertex(x0, o.y, z0);
    krglVertex(x1, o.y, z1);
}

// The circle is approximated by a 32-sided polygon of line pairs.
void circle(const overlay &o, float x, float z, float r)
{
    constexpr int n = 32;
    for (int k = 0; k < n; ++k) {
        float a0 = 2 * k_pi * float(k) / n, a1 = 2 * k_pi * float(k + 1) / n;
        line(o, x + r * std::cos(a0), z + r * std::sin(a0), x + r * std::cos(a1), z + r * std::sin(a1));
    }
}

// h is half the side length.
void square(const overlay &o, float x, float z, float h)
{
    line(o, x - h, z - h, x + h, z - h);
    line(o, x + h, z - h, x + h, z + h);
    line(o, x + h, z + h, x - h, z + h);
    line(o, x - h, z + h, x - h, z - h);
}

// The selected gate is yellow, the others red. The crossing line runs perpendicular to the
// direction (nx, nz) and is 2*radius long. The handle line runs one radius along that direction. k
// is the pick size in feet.
void draw_gates(const editor_state &e, const overlay &o, float k)
{
    const race_timing *rt = e.track.timing;
    if (!rt)
        return;
    for (size_t g = 0; g < rt->checkpoints.size(); ++g) {
        const checkpoint &c = rt->checkpoints[g];
        bool sel = int(g) == e.gate;
        krglColor(sel ? 1.0f : 1.0f, sel ? 1.0f : 0.2f, sel ? 0.2f : 0.2f, 1.0f);
        // The gate's line across the track, its handle along the direction.
        line(o, c.x - c.nz * c.radius, c.z + c.nx * c.radius, c.x + c.nz * c.radius, c.z - c.nx * c.radius);
        line(o, c.x, c.z, c.x + c.nx * c.radius, c.z + c.nz * c.radius);
        square(o, c.x, c.z, k / 2);
        square(o, c.x + c.nx * c.radius, c.z + c.nz * c.radius, k / 4);
    }
}

// The selected gradient's profile from its start: position along x,
// height up the screen (-z), its points as squares.
void draw_profile(const editor_state &e, const overlay &o, float k, const gradient &g)
{
    if (g.points.empty())
        return;
    // The curve is sampled at 256 even steps between the first and last point; it is skipped when
    // they coincide. The selected point gets the larger square.
    float s0 = g.points.front().s, s1 = g.points.back().s;
    krglColor(1.0f, 1.0f, 1.0f, 1.0f);
    line(o, g.x0 + s0, g.z0, g.x0 + s1, g.z0);  // height 0
    krglColor(1.0f, 0.5f, 0.0f, 1.0f);
    constexpr int steps = 256;
    for (int n = 0; n < steps && s1 > s0; ++n) {
        float a = s0 + (s1 - s0) * float(n) / steps, b = s0 + (s1 - s0) * float(n + 1) / steps;
        line(o, g.x0 + a, g.z0 - gradient_height(g, a), g.x0 + b, g.z0 - gradient_height(g, b));
    }
    for (size_t p = 0; p < g.points.size(); ++p) {
        bool sel = int(p) == e.grad_point;
        krglColor(1.0f, sel ? 1.0f : 0.5f, sel ? 0.2f : 0.0f, 1.0f);
        square(o, g.x0 + g.points[p].s, g.z0 - g.points[p].h, sel ? k / 2 : k / 4);
    }
}

// Flaggers and gate pieces are left out of the statue squares. The statue highlight appears only
// in statue mode, while the billboard highlight shows in any mode. Decals appear only in decal
// mode, with treadmarks skipped.
void draw_objects(const editor_state &e, const overlay &o, float k)
{
    if (const track_objects *ob = e.track.objects) {
        for (size_t s = 0; s < ob->statues.size(); ++s) {
            const statue &st = ob->statues[s];
            if (st.flagger || editor_is_gate_piece(e, int(s)))
                continue;
            bool sel = int(s) == e.statue && e.mode == ED_STATUES;
            krglColor(sel ? 1.0f : 0.9f, sel ? 1.0f : 0.9f, sel ? 0.2f : 0.9f, 1.0f);
            square(o, st.x, st.z, k / 2);
            if (st.angle < 3.25f)
                line(o, st.x, st.z, st.x + std::sin(st.angle) * 4 * k, st.z + std::cos(st.angle) * 4 * k);
        }
        krglColor(0.3f, 1.0f, 0.3f, 1.0f);
        for (size_t b = 0; b < ob->billboards.size(); ++b)
            if (!ob->billboards[b].flagger)
                circle(o, ob->billboards[b].x, ob->billboards[b].z, int(b) == e.billboard ? k : k / 2);
    }
    if (e.mode == ED_DECALS && e.track.terrain) {
        const auto &decals = e.track.terrain->decals;
        for (size_t d = 0; d < decals.size(); ++d) {
            const terrain_decal &dc = decals[d];
            if (dc.treadmark)
                continue;
            krglColor(int(d) == e.decal ? 1.0f : 0.6f, 0.6f, 1.0f, 1.0f);
            square(o, dc.x, dc.z, dc.size / 2);
            line(o, dc.x, dc.z, dc.x + std::sin(dc.angle) * 4 * k, dc.z + std::cos(dc.angle) * 4 * k);
        }
    }
    for (size_t g = 0; g < e.gradients.size(); ++g) {
        const gradient &gr = e.gradients[g];
        krglColor(int(g) == e.grad ? 1.0f : 0.5f, 0.5f, int(g) == e.grad ? 0.0f : 1.0f, 1.0f);
        line(o, gr.x0, gr.z0, gr.x1, gr.z1);
        square(o, gr.x0, gr.z0, k / 2);
        circle(o, gr.x1, gr.z1, k / 2);
    }
    if (e.mode == ED_GRAD_EDIT && e.grad >= 0 && size_t(e.grad) < e.gradients.size())
        draw_profile(e, o, k, e.gradients[size_t(e.grad)]);
}

// "Show Collidable": each statue's collision spheres, as seen from above.
void draw_collidable(const editor_state &e, const overlay &o)
{
    const track_objects *ob = e.track.objects;
    if (!ob || e.mode != ED_STATUES || e.choices[CH_COLLIDABLE] == 0)
        return;
    for (size_t s = 0; s < ob->statues.size(); ++s) {
        const statue &st = ob->statues[s];
        const Shape *shape = shape_from_handle(st.shape);
        if (!shape)
            continue;
        bool sel = int(s) == e.statue;
        krglColor(1.0f, sel ? 0.6f : 0.3f, sel ? 0.6f : 0.3f, 1.0f);
        // Each sphere centre is rotated by the orientation rows and shifted by the statue
        // position. Only x and z are kept because the view is from above, and the radius is drawn
        // unscaled.
        const auto &m = st.orientation;  // rows: where the model's axes go
        for (const shape_sphere &sp : shape->spheres) {
            const float *c = sp.centre;
            float x = st.x + c[0] * m[0] + c[1] * m[3] + c[2] * m[6];
            float z = st.z + c[0] * m[2] + c[1] * m[5] + c[2] * m[8];
            circle(o, x, z, sp.radius);
        }
    }
}

// "Show Wireframe": the statues' models as lines over the lit drawing.
void draw_wireframes(const editor_state &e)
{
    const track_objects *ob = e.track.objects;
    if (!ob || e.choices[CH_WIREFRAME] == 0)
        return;
    krglUseProgram(KRGL_UNLIT);
    krglActiveTexture(GL_TEXTURE0);
    krglBindTexture(GL_TEXTURE_2D, krgl_white_texture());
    krglDisable(GL_DEPTH_TEST);
    krglDisable(GL_CULL_FACE);
    krglColor(0.1f, 0.1f, 0.1f, 1.0f);
    for (const statue &st : ob->statues) {
        if (!model_is_loaded(st.model))
            continue;
        const auto &o = st.orientation;
        // The 3x3 orientation and the position are laid out as a column-major 4x4, with the
        // translation in elements 12-14, for krglMultMatrix. Depth test is off, so the lines show
        // through terrain.
        const float m[16] = {o[0], o[1], o[2], 0, o[3], o[4], o[5], 0, o[6], o[7], o[8], 0, st.x, st.y, st.z, 1};
        krglPushMatrix();
        krglMultMatrix(m);
        DrawModelWireframe(st.model);
        krglPopMatrix();
    }
}

void draw_overlays(const editor_state &e)
{
    const Terrain *t = e.track.terrain;
    // Overlay lines sit 1 foot above the highest terrain. All helpers add to a single GL_LINES
    // batch with depth testing off. Needs a terrain, which draw_map ensures.
    overlay o{t->max_height + 1};
    float k = editor_pick_size(e);
    krglUseProgram(KRGL_UNLIT);
    krglActiveTexture(GL_TEXTURE0);
    krglBindTexture(GL_TEXTURE_2D, krgl_white_texture());
    krglDisable(GL_DEPTH_TEST);
    krglDisable(GL_CULL_FACE);
    krglBegin(GL_LINES);
    draw_gates(e, o, k);
    draw_objects(e, o, k);
    draw_collidable(e, o);
    // The brush at the cursor.
    float x, z;
    editor_cursor(e, &x, &z);
    brush_shape b = editor_brush(e);
    krglColor(1, 1, 1, 1);
    // Sculpt, gradient and tile modes show the brush circles; any other mode shows a pick-sized
    // square.
    if (e.mode <= ED_GRAD_RADIAL_ADD || e.mode == ED_TILES) {
        circle(o, x, z, b.outer);
        if (b.inner > 0)
            circle(o, x, z, b.inner);
    } else {
        square(o, x, z, k / 2);
    }
    krglEnd();
}

void draw_map(editor_state *e, int width, int height)
{
    Terrain *t = e->track.terrain;
    float zoom = e->sliders[SL_ZOOM].value;
    float yh = 1, xh = float(width) / float(std::max(height, 1));
    krglMatrixMode(KRGL_PROJECTION);
    krglLoadIdentity();
    krglOrtho(-xh, xh, -yh, yh, -1000, 1000);
    krglMatrixMode(KRGL_MODELVIEW);
    krglLoadIdentity();
    krglRotate(90, 1, 0, 0);
    krglTranslate(0, -1, 0);
    // With the ortho view 2 units tall, this scale fits extent/2^zoom feet into the window height,
    // which matches editor_feet_per_pixel so cursor and brush line up. For example, extent 1024 at
    // zoom 1 gives s = 4/1024, so 512 feet are visible.
    float s = yh * std::exp2(zoom + 1) / t->extent;
    krglScale(s, s, s);
    krglTranslate(-e->centre_x, 0, -e->centre_z);

    // The detail textures are drawn into with their own viewport: the
    // window's is set again after them.
    for (int k = 0; k < k_detail_steps; ++k)
        terrain_update_detail_textures(t);
    krglViewport(0, 0, width, height);
    krglClearColor(0.196078f, 0.6f, 0.8f, 0);
    krglClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    // A camera above the centre for the level of detail, the sun and the models.
    float visible = t->extent / std::exp2(zoom);
    float above = t->max_height + visible;
    terrain_camera tc;
    tc.position[0] = e->centre_x;
    tc.position[1] = above;
    tc.position[2] = e->centre_z;
    tc.forward[0] = 0;
    tc.forward[1] = -1;
    tc.forward[2] = 0;
    tc.up[0] = 0;
    tc.up[1] = 0;
    tc.up[2] = -1;
    tc.width = width;
    tc.height = height;
    // Vertical field of view from `above` that spans the visible width at the lowest terrain,
    // widened by 20%. The far plane reaches 1000 feet past the lowest point.
    tc.fov_y = 2 * std::atan(0.5f * visible / std::max(above - t->min_height, 1.0f)) * 180 / k_pi * 1.2f;
    tc.near_plane = 1;
    tc.far_plane = above - t->min_height + 1000;
    const scene_view sv = scene_view_of(tc);
    static const track_lighting k_default_light;
    const track_lighting &light = e->track.lighting ? *e->track.lighting : k_default_light;
    SetSunLight(light, sv);
    const float down[3] = {0, -1, 0};
    krglEnable(GL_DEPTH_TEST);
    terrain_draw(t, tc.position, down, &light, nullptr);

    if (e->track.objects) {
        model_view mv;
        mv.camera = {tc.position[0], tc.position[1], tc.position[2]};
        mv.right = {1, 0, 0};
        mv.up = {0, 0, -1};
        mv.forward = {0, -1, 0};
        mv.fov_y = tc.fov_y;
        mv.aspect = xh;
        mv.near_plane = tc.near_plane;
        mv.far_plane = tc.far_plane;
        for (size_t c = 0; c < 3; ++c)
            mv.ambient[c] = light.ambient[c] + light.global_ambient[c];
        mv.sun_colour = light.sun_colour;
        mv.sun_vector = light.sun_vector;
        models_set_view(mv);
        draw_statues(*e->track.objects);
        models_end_pass();
        // Wireframes come after the model pass, so they sit over the lit statues.
        draw_wireframes(*e);
    }
    draw_overlays(*e);
}

void rect(float x0, float y0, float x1, float y1)
{
    krglBegin(KRGL_QUADS);
    krglVertex(x0, y0);
    krglVertex(x1, y0);
    krglVertex(x1, y1);
    krglVertex(x0, y1);
    krglEnd();
}

// The white texture is rebound afterwards, so that later plain fills such as rect are not tinted
// by whatever texture the text drawing left bound.
void text_at(float x, float y, float size, float r, float g, float b, const std::string &s)
{
    krglPushMatrix();
    krglTranslate(x, y, 0);
    krglScale(size, size, 1);
    DrawTextShadowed(r, g, b, 1, s);
    krglPopMatrix();
    krglBindTexture(GL_TEXTURE_2D, krgl_white_texture());
}

// The panel's lines under the widgets: what the mode shows.
std::string mode_info(const editor_state &e)
{
    // snprintf truncates to the 160-byte buffer. Later sections are appended with leading
    // newlines, so a mode without the radius line starts with a blank line.
    char text[160] = "";
    brush_shape b = editor_brush(e);
    if (e.mode <= ED_GRAD_RADIAL_ADD || e.mode == ED_TILES) {
        std::snprintf(text, sizeof text, "Actual Radius: %.2f (%.2f)\nActual Strength: %.3f", double(b.outer),
                      double(b.inner), double(b.amount));
    }
    std::string out = text;
    if (e.mode == ED_TILES && e.track.terrain && !e.track.terrain->tile_types.empty()) {
        size_t tile = size_t(std::clamp(int(e.sliders[SL_TILE].value), 0, int(e.track.terrain->tile_types.size()) - 1));
        out += "\nTile: " + e.track.terrain->tile_types[tile].name;
    }
    if (e.mode == ED_GRAD_PLACE && e.grad >= 0 && size_t(e.grad) < e.gradients.size()) {
        const gradient &g = e.gradients[size_t(e.grad)];
        std::snprintf(text, sizeof text, "\nLength: %.2f", double(std::hypot(g.x1 - g.x0, g.z1 - g.z0)));
        out += text;
    }
    if (e.mode == ED_GRAD_EDIT && e.grad >= 0 && size_t(e.grad) < e.gradients.size()) {
        const gradient &g = e.gradients[size_t(e.grad)];
        if (e.grad_point >= 0 && size_t(e.grad_point) < g.points.size()) {
            std::snprintf(text, sizeof text, "\nSlope: %.3f\nHeight: %.2f",
                          double(gradient_slope(g, size_t(e.grad_point))),
                          double(g.points[size_t(e.grad_point)].h));
            out += text;
        }
    }
    if (e.mode == ED_GATES && e.gate >= 0 && e.track.timing) {
        // Sequence entries at or above GATE_NO_LEARN are gate numbers offset by GATE_NO_LEARN. All
        // plain references read Yes, all marked ones No, and a mix reads Mixed.
        int plain = 0, marked = 0;
        for (int32_t entry : e.track.timing->sequence) {
            bool m = entry >= GATE_NO_LEARN;
            if ((m ? entry - GATE_NO_LEARN : entry) == e.gate)
                ++(m ? marked : plain);
        }
        out += plain + marked == 0 ? "\nGate not referenced"
               : marked == 0       ? "\nSwitch Point: Yes"
               : plain == 0        ? "\nSwitch Point: No"
                                   : "\nSwitch Point: Mixed";
    }
    return out;
}

}  // namespace

void editor_draw_panel(const editor_state &e)
{
    float w = float(e.width), h = float(e.height);
    krglMatrixMode(KRGL_PROJECTION);
    krglLoadIdentity();
    // A pixel ortho with its origin at the bottom left, so panel rows are counted down from the
    // top. The panel occupies the rightmost editor_panel_width pixels.
    krglOrtho(0, w, 0, h, -1, 1);
    krglMatrixMode(KRGL_MODELVIEW);
    krglLoadIdentity();
    krglUseProgram(KRGL_UNLIT);
    krglActiveTexture(GL_TEXTURE0);
    krglBindTexture(GL_TEXTURE_2D, krgl_white_texture());
    krglDisable(GL_DEPTH_TEST);
    krglEnable(GL_BLEND);
    krglBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    float left = w - float(editor_panel_width(e));
    krglColor(0, 0, 0, 0.6f);
    rect(left, 0, w, h);

    std::vector<std::pair<std::string, bool>> rows;
    float row = 0;
    editor_panel_rows(e, &rows, &row);
    float size = row * 0.8f;
    for (size_t k = 0; k < rows.size(); ++k) {
        float top = h - row * float(k + 1);
        // Rows flagged true get a translucent yellow bar behind their text.
        if (rows[k].second) {
            krglColor(1, 0.85f, 0.2f, 0.5f);
            rect(left, top - row, w, top);
        }
        text_at(left + 4, top - row * 0.9f, size, 1, 1, 1, rows[k].first);
    }
    std::string info = mode_info(e);
    float info_top = h - row * float(rows.size() + 1);
    size_t start = 0;
    // The info text is drawn one line per row below the widgets. Empty lines are not drawn but
    // still take a row.
    for (int line_no = 0; start < info.size(); ++line_no) {
        size_t end = info.find('\n', start);
        if (end == std::string::npos)
            end = info.size();
        if (end > start)
            text_at(left + 4, info_top - row * float(line_no + 1), size, 0.8f, 1, 0.8f,
                    info.substr(start, end - start));
        start = end + 1;
    }
    // The status line along the bottom of the map.
    krglColor(0, 0, 0, 0.6f);
    rect(0, 0, left, row * 1.2f);
    text_at(4, row * 0.15f, size, 1, 1, 1, e.status);
    krglDisable(GL_BLEND);
}

void editor_draw(editor_state *e, int width, int height)
{
    // The size is stored before drawing because the cursor, brush and pick size read it. The floor
    // of 1 keeps feet-per-pixel finite. The map is drawn only for a loaded terrain with heights;
    // the panel is drawn always.
    e->width = std::max(width, 1);
    e->height = std::max(height, 1);
    Terrain *t = e->track.terrain;
    if (t && t->loaded && !t->heights.empty())
        draw_map(e, width, height);
    editor_draw_panel(*e);
}
