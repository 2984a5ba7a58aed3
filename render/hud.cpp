// The head-up display: the view projection the instruments are measured
// against (the HUD frame, half extents xh and yh at distance 1), screen
// frames for text, and the instruments of the ride view drawn from the
// values core/ gathers: suspension graph, tachometer and needle, gear,
// pitboard, replayed rider's name, lean indicator, track map with the
// riders, title card.

#include "render/render_local.h"

#include <algorithm>
#include <cmath>

namespace {

// Written by SetViewProjection and read by every instrument, by the text frames and by
// current_hud_frame.
hud_frame g_frame;

constexpr float PI = 3.14159265358979f;
constexpr float CORNER_SCALE = 0.23340251f;  // tachometer and graph boxes, times yh

// An instrument frame: identity, translated to a screen point at z = -1,
// scaled uniformly. Pushes the matrix.
void instrument_frame(float x, float y, float scale)
{
    // Every caller must pop this matrix; each instrument ends with krglPopMatrix. z = -1 is where
    // xh and yh reach the screen edges, because the frustum is scaled to distance 1.
    krglPushMatrix();
    krglLoadIdentity();
    krglTranslate(x, y, -1);
    krglScale(scale, scale, scale);
}

// A texture of 0 falls back to the white texture. v0 goes on the top edge (y1) and v1 on the
// bottom edge (y0), so a caller can take any band of the texture. Blending is left enabled.
void textured_square(GLuint texture, float x0, float y0, float x1, float y1, float v0, float v1)
{
    krglUseProgram(KRGL_UNLIT);
    krglBindTexture(GL_TEXTURE_2D, texture ? texture : krgl_white_texture());
    krglEnable(GL_BLEND);
    krglBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    krglColor(1, 1, 1, 1);
    krglBegin(KRGL_QUADS);
    krglTexCoord(0, v0);
    krglVertex(x0, y1);
    krglTexCoord(0, v1);
    krglVertex(x0, y0);
    krglTexCoord(1, v1);
    krglVertex(x1, y0);
    krglTexCoord(1, v0);
    krglVertex(x1, y1);
    krglEnd();
}

// Binds white so the unlit program shows plain vertex colours.
void untextured()
{
    krglUseProgram(KRGL_UNLIT);
    krglBindTexture(GL_TEXTURE_2D, krgl_white_texture());
}

// ---------------------------------------------------------------- suspension graph

// One box of the graph: outline, zero line, a position trace in white and a
// speed trace coloured by its low-speed share.
void graph_box(const suspension_history &h, size_t position, size_t speed, size_t share, float speed_scale)
{
    // The box spans -1 to 1 on both axes of the current frame.
    untextured();
    krglColor(1, 1, 1, 1);
    krglBegin(GL_LINE_LOOP);
    krglVertex(-1, -1);
    krglVertex(1, -1);
    krglVertex(1, 1);
    krglVertex(-1, 1);
    krglEnd();
    krglBegin(GL_LINES);
    krglVertex(-1, 0);
    krglVertex(1, 0);
    krglEnd();
    // suspension_record leaves index on the oldest sample, so the trace runs from oldest at the
    // left to newest at the right; with index 3 the samples read 3, 4, ..., SUSPENSION_SAMPLES-1,
    // 0, 1, 2. Indices out of range start at 0.
    const int start = h.index >= SUSPENSION_SAMPLES ? 0 : h.index;
    auto sample = [&](size_t ring, int i) { return h.rings[ring][size_t((start + i) % SUSPENSION_SAMPLES)]; };
    krglBegin(GL_LINE_STRIP);
    for (int i = 0; i < SUSPENSION_SAMPLES; ++i)
        krglVertex(2.0f * float(i) / SUSPENSION_SAMPLES - 1, std::clamp(sample(position, i), -1.0f, 1.0f));
    krglEnd();
    krglBegin(GL_LINE_STRIP);
    for (int i = 0; i < SUSPENSION_SAMPLES; ++i) {
        const float q = sample(share, i);
        // Each vertex is coloured from the share ring: 0 gives pure green and 1 gives pure red.
        krglColor(q, 1 - q, 0, 1);
        // Speed is negated and scaled before clamping, so positive speeds plot below the zero
        // line.
        krglVertex(2.0f * float(i) / SUSPENSION_SAMPLES - 1, std::clamp(-speed_scale * sample(speed, i), -1.0f, 1.0f));
    }
    krglEnd();
}

void caption_lines(const char *const lines[3])
{
    // White, green and red match the colours of the position trace and of the two ends of the
    // speed trace's colour range.
    const std::array<std::array<float, 3>, 3> colours = {{{1, 1, 1}, {0, 1, 0}, {1, 0, 0}}};
    for (size_t k = 0; k < 3; ++k) {
        // Each caption steps two units down before it is drawn, so the first one sits below the
        // starting point.
        krglTranslate(0, -2, 0);
        DrawText(colours[k][0], colours[k][1], colours[k][2], 1, lines[k]);
    }
}

void draw_graph(const suspension_history &h)
{
    const hud_frame &f = g_frame;
    // Bottom-right corner; the right box (centre x -4) draws rings 3 to 5 at speed scale 1, and
    // the left box (centre x -7) draws rings 0 to 2 at scale 0.25.
    instrument_frame(f.xh, -f.yh, CORNER_SCALE * f.yh);
    krglTranslate(-4, 1, 0);
    graph_box(h, 3, 4, 5, 1);
    krglTranslate(-3, 0, 0);
    graph_box(h, 0, 1, 2, 0.25f);
    // Captions from the left box's top-right corner.
    krglTranslate(1, 1, 0);
    // Text units are 1/12 of a box unit from here on.
    krglScale(1.0f / 12, 1.0f / 12, 1);
    static const char *const fork[3] = {" Fork Position", " Fork Speed (High)", " Fork Speed (Low)"};
    static const char *const shock[3] = {" Swingarm Position", " Shock Speed (High)", " Shock Speed (Low)"};
    // The push and pop return the shock captions to the left box's corner before they move on.
    krglPushMatrix();
    caption_lines(fork);
    krglPopMatrix();
    // 36 text units are 3 box units, which reaches the right box's top-right corner; the 4 units
    // raise the shock captions by a third of a box unit.
    krglTranslate(36, 4, 0);
    caption_lines(shock);
    // Matches the push made by instrument_frame.
    krglPopMatrix();
}

// ---------------------------------------------------------------- tachometer and gear

void draw_tachometer_and_gear(const hud_input &in)
{
    const hud_frame &f = g_frame;
    // Same bottom-right frame as the graph; moving by (-1, 1) puts the tachometer's two-unit
    // square in the corner.
    instrument_frame(f.xh, -f.yh, CORNER_SCALE * f.yh);
    krglTranslate(-1, 1, 0);
    textured_square(in.tach, -1, -1, 1, 1, 0, 1);
    // The needle: 270 degrees clockwise from 0 to 16000 rpm, straight up at 8000.
    krglDisable(GL_BLEND);
    untextured();
    krglPushMatrix();
    // Turning about -z makes positive degrees clockwise on screen.
    krglRotate(tachometer_needle_degrees(in.rpm), 0, 0, -1);
    krglColor(0.75f, 0, 0, 1);
    krglBegin(GL_TRIANGLES);
    krglVertex(0, 0.75f);
    krglVertex(-0.1f, 0.25f);
    krglVertex(0.1f, 0.25f);
    krglEnd();
    krglPopMatrix();
    // The gear: one cell of the 3x3 grid at the tachometer's centre.
    const std::array<float, 4> cell = gear_cell(in.gear);
    krglUseProgram(KRGL_UNLIT);
    // Same fallback to white as textured_square, but it keeps the current blend function and draws
    // a single grid cell instead of the whole texture.
    krglBindTexture(GL_TEXTURE_2D, in.shifter ? in.shifter : krgl_white_texture());
    krglEnable(GL_BLEND);
    krglColor(1, 1, 1, 1);
    const float s = 1.0f / 3;
    krglBegin(KRGL_QUADS);
    // cell[1] goes on the top edge, and cell[3] on the bottom edge.
    krglTexCoord(cell[0], cell[1]);
    krglVertex(-s, s);
    krglTexCoord(cell[0], cell[3]);
    krglVertex(-s, -s);
    krglTexCoord(cell[2], cell[3]);
    krglVertex(s, -s);
    krglTexCoord(cell[2], cell[1]);
    krglVertex(s, s);
    krglEnd();
    krglDisable(GL_BLEND);
    krglPopMatrix();
}

// ---------------------------------------------------------------- pitboard

void draw_pitboard(const hud_input &in)
{
    const hud_frame &f = g_frame;
    // Bottom-left corner; the pitboard's texture band from 0.1875 to 0.875 fills the quad from y
    // 0.125 to 0.8125.
    instrument_frame(-f.xh, -f.yh, 0.6227179f * f.yh);
    textured_square(in.pitboard, 0, 0.125f, 1, 0.8125f, 0.1875f, 0.875f);
    krglTranslate(0.37109375f, 0.6796875f, 0);
    krglScale(0.0703125f, 0.0703125f, 1);
    DrawText(0, 0, 0, 1, in.number);
    krglTranslate(0, -2, 0);
    // After this scale, every later step of 1 moves 1.25 of the earlier text units.
    krglScale(1.25f, 1.25f, 1);
    DrawText(0, 0, 0, 1, in.lap_position);
    krglTranslate(0, -1, 0);
    DrawText(0, 0, 0, 1, in.gap);
    krglTranslate(-2, -1, 0);
    DrawText(0, 0, 0, 1, in.last_lap);
    krglTranslate(0, -1, 0);
    DrawText(0, 0, 0, 1, in.best_lap);
    // The pitboard frame is popped before the warning, which uses a frame of its own.
    krglPopMatrix();
    if (in.lapping_warning.empty())
        return;
    // The warning across the bottom line of a 30-line screen.
    const float width = 30 * f.xh / f.yh;
    // At scale yh/15 the screen is 30 units tall and 30·xh/yh units wide, with its origin at the
    // bottom-left. The strip from y 0 to 1 is filled with colour (0, 0.5, 1) at alpha 0.5, and the
    // warning is centred across its full width.
    instrument_frame(-f.xh, -f.yh, f.yh / 15);
    FillRect(0, 0.5f, 1, 0.5f, 0, 1, width, 0);
    DrawTextCentered(1, 1, 1, 1, 0, width, in.lapping_warning);
    krglPopMatrix();
}

// ---------------------------------------------------------------- lean indicator

void draw_lean(float u)
{
    const hud_frame &f = g_frame;
    // Centred on the screen, with the ring running from radius 0.5 to 1.
    instrument_frame(0, 0, 0.93361005f * f.yh);
    untextured();
    krglEnable(GL_BLEND);
    krglBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Turns red once the lean passes PI/5 either way.
    const bool red = std::fabs(u) > PI / 5;
    // Angles run clockwise from straight up (x = sin, y = cos). A negative lean fills from the
    // right horizontal to u + PI/2, and any other lean fills from u - PI/2 to the left horizontal;
    // u = 0 leaves an arc of zero width.
    const float t0 = u < 0 ? PI / 2 : u - PI / 2;
    const float t1 = u < 0 ? u + PI / 2 : -PI / 2;
    // About 31 spokes per PI radians, and at least 2 so the strip has a segment; for example, u =
    // -0.3 gives floor(2.96) + 2 = 4.
    const int spokes = int(std::floor(std::fabs(t1 - t0) * 31 / PI)) + 2;
    krglBegin(KRGL_QUAD_STRIP);
    for (int i = 0; i < spokes; ++i) {
        const float t = t0 + (t1 - t0) * float(i) / float(spokes - 1);
        // Alpha 0 on the inner edge and 0.25 on the outer edge, so the band fades inward.
        krglColor(red ? 1.0f : 0.0f, 0, 0, 0);
        krglVertex(0.5f * std::sin(t), 0.5f * std::cos(t));
        krglColor(red ? 1.0f : 0.0f, 0, 0, 0.25f);
        krglVertex(std::sin(t), std::cos(t));
    }
    krglEnd();
    krglDisable(GL_BLEND);
    krglPopMatrix();
}

// ---------------------------------------------------------------- map

void map_square(float x, float z, float half, const std::array<float, 3> &c)
{
    // Adds four vertices to a KRGL_QUADS batch the caller has already begun, in the plane y = 0.
    krglColor(c[0], c[1], c[2], 1);
    krglVertex(x - half, 0, z - half);
    krglVertex(x - half, 0, z + half);
    krglVertex(x + half, 0, z + half);
    krglVertex(x + half, 0, z - half);
}

// A triangle of the arrow, its points given with the tip along -z, turned
// to the heading (fx, fz) and placed at (x, z).
void arrow_triangle(const hud_map_arrow &a, const std::array<std::array<float, 2>, 3> &pts)
{
    for (const auto &p : pts) {
        // Local x runs to the right of the heading, local -z along it.
        const float wx = p[0] * -a.forward_z - p[1] * a.forward_x;
        const float wz = p[0] * a.forward_x - p[1] * a.forward_z;
        krglVertex(a.x + wx, 0, a.z + wz);
    }
}

void draw_map(const hud_input &in)
{
    const hud_frame &f = g_frame;
    // Clamped to the range 1/8 to 8; dot and arrow sizes are divided by it below, so they keep
    // their size on screen as the map grows.
    const float ms = std::clamp(in.map_scale, 0.125f, 8.0f);
    instrument_frame(f.xh, f.yh, 0.46680503f * f.yh * ms);
    krglTranslate(-1, 0, 0);
    // Rotating +90 degrees about x sends map z to screen -y, so the unit map square hangs down and
    // left from the top-right corner.
    krglRotate(90, 1, 0, 0);
    krglUseProgram(KRGL_UNLIT);
    krglBindTexture(GL_TEXTURE_2D, in.map);
    krglEnable(GL_BLEND);
    krglBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    krglColor(1, 1, 1, 1);
    krglBegin(KRGL_QUADS);
    krglTexCoord(0, 0);
    krglVertex(0, 0, 0);
    krglTexCoord(0, 1);
    krglVertex(0, 0, 1);
    krglTexCoord(1, 1);
    krglVertex(1, 0, 1);
    krglTexCoord(1, 0);
    krglVertex(1, 0, 0);
    krglEnd();
    untextured();
    krglBegin(KRGL_QUADS);
    // Black squares of half-size 1/64 go down first and coloured ones of half-size 1/128 go on
    // top, so every dot gets a black border.
    for (const hud_map_dot &d : in.dots)
        map_square(d.x, d.z, (1.0f / 64) / ms, {0, 0, 0});
    for (const hud_map_dot &d : in.dots)
        map_square(d.x, d.z, (1.0f / 128) / ms, d.colour);
    krglEnd();
    if (in.arrow.shown) {
        // The same pattern as the dots: two larger black triangles, then two smaller red ones over
        // them.
        const float l = 0.03515625f / ms, m = 0.0234375f / ms, u = 0.01171875f / ms;
        krglBegin(GL_TRIANGLES);
        krglColor(0, 0, 0, 1);
        arrow_triangle(in.arrow, {{{0, -l}, {-l, l}, {l, l}}});
        arrow_triangle(in.arrow, {{{0, -l}, {-m / 2 - u, u + 2 * m}, {m / 2 + u, u + 2 * m}}});
        krglColor(1, 0, 0, 1);
        arrow_triangle(in.arrow, {{{0, -m}, {-m, m}, {m, m}}});
        arrow_triangle(in.arrow, {{{0, -m}, {-m / 2, 2 * m}, {m / 2, 2 * m}}});
        krglEnd();
    }
    krglDisable(GL_BLEND);
    krglPopMatrix();
}

}  // namespace

hud_frame hud_frame_of(int width, int height, float fov)
{
    hud_frame f;
    // fov is in degrees, and t is the tangent of half of it.
    const float t = std::tan(fov * PI / 360);
    // Screens wider than 4:3 keep the height a 4:3 screen would have and widen xh; others keep xh
    // = t. For example, 1920x1080 at fov 90 gives yh 0.75 and xh 1.333, and 800x600 gives xh 1 and
    // yh 0.75. A height of 0 takes the second branch and gives yh 0; a width of 0 gives yh = t.
    if (height > 0 && float(width) / float(height) > 4.0f / 3.0f) {
        f.yh = 0.75f * t;
        f.xh = float(width) * f.yh / float(height);
    } else {
        f.xh = t;
        f.yh = width > 0 ? float(height) * t / float(width) : t;
    }
    return f;
}

void SetViewProjection(int width, int height, float fov, float near_plane, float far_plane)
{
    krglViewport(0, 0, width, height);
    krglMatrixMode(KRGL_PROJECTION);
    krglLoadIdentity();
    g_frame = hud_frame_of(width, height, fov);
    const float n = near_plane;
    // Scaling the half-extents by n makes them exactly xh and yh at distance 1, which is the plane
    // the HUD draws on.
    krglFrustum(-g_frame.xh * n, g_frame.xh * n, -g_frame.yh * n, g_frame.yh * n, n, far_plane);
    krglMatrixMode(KRGL_MODELVIEW);
    krglLoadIdentity();
}

const hud_frame &current_hud_frame()
{
    return g_frame;
}

// Leaves the white texture bound and blending disabled.
void FillRect(float r, float g, float b, float a, float x0, float y0, float x1, float y1)
{
    untextured();
    krglEnable(GL_BLEND);
    krglBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    krglColor(r, g, b, a);
    krglBegin(KRGL_QUADS);
    krglVertex(x0, y0);
    krglVertex(x0, y1);
    krglVertex(x1, y1);
    krglVertex(x1, y0);
    krglEnd();
    krglDisable(GL_BLEND);
}

void BeginTextLines(int n)
{
    // Fits n lines into the height 2·yh, and any n below 1 counts as 1; for example, 30 lines
    // gives s = yh/15. The origin starts at the bottom of the top line at the left edge, so
    // translating by -k moves down k lines. Pair each call with EndTextLines.
    const float s = 2 * g_frame.yh / float(std::max(n, 1));
    krglPushMatrix();
    krglLoadIdentity();
    krglTranslate(-g_frame.xh, g_frame.yh - s, -1);
    krglScale(s, s, s);
}

void EndTextLines()
{
    krglPopMatrix();
}

float tachometer_needle_degrees(float rpm)
{
    // 0 rpm gives -135 degrees, 8000 gives 0 (straight up) and 16000 gives 135.
    return (rpm * 4.6875e-5f - 0.375f) * 360;
}

std::array<float, 4> gear_cell(int gear)
{
    // Negative gears count as 0, and gears wrap every 9 cells; for example, gear 4 gives column 1
    // and row 1, so {1/3, 1/3, 2/3, 2/3}.
    const int k = std::max(gear, 0);
    const float col = float(k % 3), row = float((k / 3) % 3);
    return {col / 3, row / 3, (col + 1) / 3, (row + 1) / 3};
}

void suspension_record(suspension_history *h, const std::array<float, 6> &sample)
{
    // An index out of range clears all six rings and restarts at slot 0.
    if (h->index >= SUSPENSION_SAMPLES || h->index < 0) {
        for (auto &ring : h->rings)
            ring.fill(0);
        h->index = 0;
    }
    for (size_t k = 0; k < sample.size(); ++k)
        h->rings[k][size_t(h->index)] = sample[k];
    // After the write, index names the oldest slot, which is where graph_box starts reading.
    h->index = (h->index + 1) % SUSPENSION_SAMPLES;
}

void hud_draw(const hud_input &in)
{
    // Culling stays disabled after the HUD and only depth testing is restored. Later instruments
    // draw over earlier ones.
    krglDisable(GL_DEPTH_TEST);
    krglDisable(GL_CULL_FACE);
    krglMatrixMode(KRGL_MODELVIEW);
    if (in.graph && in.history)
        draw_graph(*in.history);
    draw_tachometer_and_gear(in);
    draw_pitboard(in);
    const hud_frame &f = g_frame;
    if (!in.replay_name.empty()) {
        BeginTextLines(30);
        krglTranslate(0, -28, 0);
        DrawTextCenteredShadowed(1, 1, 1, 1, 0, 30 * f.xh / f.yh, in.replay_name);
        EndTextLines();
    }
    if (in.lean_indicator)
        draw_lean(in.lean);
    if (in.map)
        draw_map(in);
    if (in.title_alpha > 0) {
        krglPushMatrix();
        krglLoadIdentity();
        // At scale 0.1 on the z = -1 plane, the range -10 to 10 spans 2 units, so the title and
        // the subtitle line below it are centred on the screen.
        krglTranslate(0, 0, -1);
        krglScale(0.1f, 0.1f, 0.1f);
        DrawTextCenteredShadowed(1, 1, 1, in.title_alpha, -10, 10, in.title);
        krglTranslate(0, -1, 0);
        DrawTextCenteredShadowed(1, 1, 1, in.title_alpha, -10, 10, in.subtitle);
        krglPopMatrix();
    }
    krglEnable(GL_DEPTH_TEST);
}
