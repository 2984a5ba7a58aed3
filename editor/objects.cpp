// The editor's object modes: timing gates, billboards, statues and decals
// picked, moved, turned, added and removed at the cursor; the gradient end
// points and profile points.

#include "editor/editor_local.h"

#include "platform/platform.h"
#include "race/race.h"
#include "render/render.h"
#include "track/track.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <random>

namespace {

constexpr float k_two_pi = 6.28318530717958647692f;

float ground(const editor_state &e, float x, float z)
{
    const Terrain *t = e.track.terrain;
    return t && t->loaded ? terrain_height_at(t, x, z) : 0.0f;
}

bool near(float ax, float az, float bx, float bz, float reach)
{
    return std::hypot(ax - bx, az - bz) <= reach;
}

// The direction handle of a statue or decal with angle a.
void handle_of(float x, float z, float a, float k, float *hx, float *hz)
{
    *hx = x + std::sin(a) * 4 * k;
    *hz = z + std::cos(a) * 4 * k;
}

// ---------------------------------------------------------------- timing gates

void gate_click(editor_state *e, float x, float z)
{
    // The first pass checks each gate's centre and then its direction handle at centre + normal ×
    // radius, so where the two overlap the earlier gate wins and moving beats turning.
    race_timing *rt = e->track.timing;
    if (!rt)
        return;
    float half = editor_pick_size(*e) / 2;
    for (size_t k = 0; k < rt->checkpoints.size(); ++k) {
        const checkpoint &c = rt->checkpoints[k];
        if (near(c.x, c.z, x, z, half)) {
            e->gate = int(k);
            e->drag = editor_drag::gate_move;
            return;
        }
        if (near(c.x + c.nx * c.radius, c.z + c.nz * c.radius, x, z, half)) {
            e->gate = int(k);
            e->drag = editor_drag::gate_turn;
            return;
        }
    }
    e->gate = -1;
    // Clicking inside a gate's circle on the side away from its handle (dot product with the
    // normal below zero) only selects it; no drag starts, and a miss leaves the selection at -1.
    for (size_t k = 0; k < rt->checkpoints.size(); ++k) {
        const checkpoint &c = rt->checkpoints[k];
        float ox = x - c.x, oz = z - c.z;
        if (std::hypot(ox, oz) <= c.radius && ox * c.nx + oz * c.nz < 0) {
            e->gate = int(k);
            return;
        }
    }
}

void gate_drag(editor_state *e, float x, float z)
{
    race_timing *rt = e->track.timing;
    if (!rt || e->gate < 0 || size_t(e->gate) >= rt->checkpoints.size())
        return;
    checkpoint &c = rt->checkpoints[size_t(e->gate)];
    if (e->drag == editor_drag::gate_move) {
        // Keeps the gate's height above the ground: y 12 over ground 10 is 2 above, so on ground
        // 15 it becomes 17.
        float above = c.y - ground(*e, c.x, c.z);
        c.x = x;
        c.z = z;
        c.y = ground(*e, x, z) + above;
        return;
    }
    // Turning points the normal at the cursor: an offset of (3, 4) gives len 5, normal (0.6, 0,
    // 0.8) and radius 5. A zero offset would divide by zero, so it is ignored.
    float dx = x - c.x, dz = z - c.z, len = std::hypot(dx, dz);
    if (len <= 0)
        return;
    // The direction keeps unit length; its length is the gate's width.
    c.nx = dx / len;
    c.ny = 0;
    c.nz = dz / len;
    c.radius = len;
}

// ---------------------------------------------------------------- statues

void statue_click(editor_state *e, float x, float z)
{
    track_objects *o = e->track.objects;
    if (!o)
        return;
    // Flagger statues and starting-gate pieces cannot be picked. The handle sits 4 × pick size
    // from the centre, and both are hit within half the pick size.
    float k = editor_pick_size(*e);
    for (size_t s = 0; s < o->statues.size(); ++s) {
        const statue &st = o->statues[s];
        if (st.flagger || editor_is_gate_piece(*e, int(s)))
            continue;
        float hx, hz;
        handle_of(st.x, st.z, st.angle, k, &hx, &hz);
        if (near(st.x, st.z, x, z, k / 2)) {
            e->statue = int(s);
            e->drag = editor_drag::statue_move;
            return;
        }
        if (near(hx, hz, x, z, k / 2)) {
            e->statue = int(s);
            e->drag = editor_drag::statue_turn;
            return;
        }
    }
}

// Re-places a statue with its own names so that its tilt follows the ground.
void replace_statue(editor_state *e, int index, float x, float z, float angle)
{
    track_objects *o = e->track.objects;
    statue old = o->statues[size_t(index)];
    // The new statue takes the old one's height above ground, model, texture and shape.
    int made = add_statue(o, e->track.terrain, x, old.rel_y, z, angle, old.model_name.c_str(), old.texture_name.c_str(),
                          old.shape_name.c_str());
    if (made < 0)
        return;
    // Moving the new statue into the old slot and dropping the last entry keeps the selected index
    // and the gates' object numbers pointing at the same place.
    o->statues[size_t(index)] = std::move(o->statues[size_t(made)]);
    o->statues.pop_back();
}

void statue_drag(editor_state *e, float x, float z)
{
    track_objects *o = e->track.objects;
    if (!o || e->statue < 0 || size_t(e->statue) >= o->statues.size())
        return;
    statue &st = o->statues[size_t(e->statue)];
    if (e->drag == editor_drag::statue_move) {
        replace_statue(e, e->statue, x, z, st.angle);
        return;
    }
    if (st.angle >= 3.25f)
        return;  // a statue that faces the camera has no heading
    // The new heading is the direction from the cursor to the statue. A cursor 10 units straight
    // down z from it gives atan2(0, 10) = 0.
    float a = std::atan2(st.x - x, st.z - z);
    if (st.angle <= -k_two_pi)
        a -= 2 * k_two_pi;  // keeps the no-tilt encoding
    replace_statue(e, e->statue, st.x, st.z, a);
}

bool statue_key(editor_state *e, uint32_t code, float x, float z)
{
    track_objects *o = e->track.objects;
    if (!o)
        return false;
    // 'd' lays a copy at the cursor with the source's height above ground, heading and names, and
    // selects the copy.
    if (code == 'd') {
        int from = e->statue;
        // Without a selection the newest statue of the track is copied.
        for (int s = int(o->statues.size()) - 1; from < 0 && s >= 0; --s)
            if (!o->statues[size_t(s)].flagger && !editor_is_gate_piece(*e, s))
                from = s;
        if (from < 0 || size_t(from) >= o->statues.size())
            return true;
        statue src = o->statues[size_t(from)];
        int made = add_statue(o, e->track.terrain, x, src.rel_y, z, src.angle, src.model_name.c_str(),
                              src.texture_name.c_str(), src.shape_name.c_str());
        if (made >= 0)
            e->statue = made;
        return true;
    }
    // Deletion searches from the selected index (or 0) upward and removes the first pickable
    // statue under the cursor. The key is consumed even when nothing is hit.
    if (code == 'x' || code == VELK_KEY_BASE + 0x153) {
        float half = editor_pick_size(*e) / 2;
        for (size_t s = size_t(std::max(e->statue, 0)); s < o->statues.size(); ++s) {
            if (o->statues[s].flagger || editor_is_gate_piece(*e, int(s)) ||
                !near(o->statues[s].x, o->statues[s].z, x, z, half))
                continue;
            o->statues.erase(o->statues.begin() + std::ptrdiff_t(s));
            // Gate pieces after it move down one place.
            if (e->track.timing)
                for (starting_gate &g : e->track.timing->gates)
                    if (g.object > int(s))
                        --g.object;
            e->statue = -1;
            break;
        }
        return true;
    }
    if (code == 'i') {
        // 'i' takes the selection as the first statue and the highest-indexed non-gate statue
        // after it as the last. Every statue between them must share the first one's model and
        // texture.
        int first = e->statue, last = -1;
        for (int s = int(o->statues.size()) - 1; s > first && last < 0; --s)
            if (!editor_is_gate_piece(*e, s))
                last = s;
        if (first < 0 || last < 0)
            return true;
        const statue &a = o->statues[size_t(first)], &b = o->statues[size_t(last)];
        for (int s = first; s <= last; ++s) {
            const statue &m = o->statues[size_t(s)];
            if (m.model_name != a.model_name || m.texture_name != a.texture_name) {
                e->status = "Bad match for interpolate!";
                return true;
            }
        }
        // The end points are copied first because replace_statue changes the statue vector, which
        // can leave the references a and b dangling.
        float ax = a.x, az = a.z, bx = b.x, bz = b.z;
        for (int s = first + 1; s < last; ++s) {
            // Inner statues are spaced evenly on the straight line by index. With first 2 and last
            // 6, statue 3 goes a quarter of the way, at f = 0.25.
            float f = float(s - first) / float(last - first);
            replace_statue(e, s, ax + (bx - ax) * f, az + (bz - az) * f, o->statues[size_t(s)].angle);
        }
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- billboards

int billboard_at(const editor_state &e, float x, float z)
{
    const track_objects *o = e.track.objects;
    size_t n = o->billboards.size();
    float half = editor_pick_size(e) / 2;
    // The search starts just after the current selection and wraps, so repeated clicks step
    // through billboards stacked in one spot. With 5 billboards and selection 2 it tries 3, 4, 0,
    // 1, 2. With none, it returns -1 without taking a modulo by zero.
    for (size_t step = 1; step <= n; ++step) {
        size_t b = (size_t(e.billboard + 1) + step - 1) % n;
        if (!o->billboards[b].flagger && near(o->billboards[b].x, o->billboards[b].z, x, z, half))
            return int(b);
    }
    return -1;
}

void billboard_add(editor_state *e, float x, float z)
{
    track_objects *o = e->track.objects;
    int from = e->billboard;
    // The selection is copied, or else the newest non-flagger billboard. With neither there is
    // nothing to copy.
    for (int b = int(o->billboards.size()) - 1; from < 0 && b >= 0; --b)
        if (!o->billboards[size_t(b)].flagger)
            from = b;
    if (from < 0)
        return;
    billboard src = o->billboards[size_t(from)];
    std::string name = src.texture_name;
    // A tint other than white is carried as a name prefix. r 255, g 128, b 0 gives "#ff8000#". The
    // 16-byte buffer holds those 9 characters and the terminator.
    if (src.r != 255 || src.g != 255 || src.b != 255) {
        char tint[16];
        std::snprintf(tint, sizeof tint, "#%02x%02x%02x#", src.r, src.g, src.b);
        name = tint + name;
    }
    int made = add_billboard(o, e->track.terrain, x, src.rel_y, z, src.size, src.aspect, name.c_str());
    if (made >= 0)
        e->billboard = made;
}

void billboard_click(editor_state *e, float x, float z)
{
    if (!e->track.objects)
        return;
    int b = billboard_at(*e, x, z);
    if (b >= 0) {
        e->billboard = b;
        // The height slider shows the picked billboard's height above ground, so
        // editor_slider_changed edits that billboard.
        e->sliders[SL_HEIGHT].value = e->track.objects->billboards[size_t(b)].rel_y;
        e->drag = editor_drag::billboard_move;
        return;
    }
    // A click on empty ground lays a copy there and starts laying more along the drag.
    billboard_add(e, x, z);
    e->drag = editor_drag::billboard_lay;
}

// While the button is held on empty ground: another billboard of the
// selected kind wherever none stands within its width x "Spacing".
void billboard_lay_along(editor_state *e, float x, float z)
{
    const track_objects *o = e->track.objects;
    if (!o || e->billboard < 0 || size_t(e->billboard) >= o->billboards.size())
        return;
    const billboard &sel = o->billboards[size_t(e->billboard)];
    // The clear distance is width × spacing slider. A size of 4, aspect 1.5 and spacing 2 keep any
    // billboard from being laid within 12 units of another.
    float reach = sel.size * sel.aspect * e->sliders[SL_BB_SPACING].value;
    for (const billboard &b : o->billboards)
        if (!b.flagger && near(b.x, b.z, x, z, reach))
            return;
    billboard_add(e, x, z);
}

// ---------------------------------------------------------------- decals

bool decal_counts(const editor_state &e, const terrain_decal &d)
{
    const Terrain *t = e.track.terrain;
    // Treadmarks never count for picking or deleting. With "hide different" on and a valid
    // selection, only decals with the selected decal's texture count.
    if (d.treadmark)
        return false;
    if (e.choices[CH_HIDE_DIFFERENT] == 0 || e.decal < 0 || size_t(e.decal) >= t->decals.size())
        return true;
    return d.texture_name == t->decals[size_t(e.decal)].texture_name;
}

void decal_lay(editor_state *e, float x, float z, float angle)
{
    Terrain *t = e->track.terrain;
    if (e->decal < 0 || size_t(e->decal) >= t->decals.size())
        return;
    // The new decal copies the selected one except for position and heading. Sine and cosine are
    // cached alongside the angle.
    terrain_decal d = t->decals[size_t(e->decal)];
    d.x = x;
    d.z = z;
    d.angle = angle;
    d.sin_angle = std::sin(angle);
    d.cos_angle = std::cos(angle);
    // With a renderer, the append goes through terrain_decal_append so drawing data follows.
    // Either way the last decal, the new one, becomes the selection.
    if (t->render) {
        terrain_decal_append(t, d);
    } else {
        t->decals.push_back(d);
    }
    e->decal = int(t->decals.size()) - 1;
}

void decal_click(editor_state *e, float x, float z)
{
    Terrain *t = e->track.terrain;
    if (!t)
        return;
    float k = editor_pick_size(*e);
    for (size_t d = 0; d < t->decals.size(); ++d) {
        const terrain_decal &dc = t->decals[d];
        if (!decal_counts(*e, dc))
            continue;
        float hx, hz;
        handle_of(dc.x, dc.z, dc.angle, k, &hx, &hz);
        // The centre test is made again so that a click hitting both the centre and the handle
        // moves the decal rather than turning it.
        if (near(dc.x, dc.z, x, z, k / 2) || near(hx, hz, x, z, k / 2)) {
            e->decal = int(d);
            e->drag = near(dc.x, dc.z, x, z, k / 2) ? editor_drag::decal_move : editor_drag::decal_turn;
            return;
        }
    }
    // On empty ground, a copy with the selection's heading is laid, and dragging then lays more.
    if (e->decal >= 0 && size_t(e->decal) < t->decals.size()) {
        decal_lay(e, x, z, t->decals[size_t(e->decal)].angle);
        e->drag = editor_drag::decal_lay;
    }
}

// Copies along a drag on empty ground, each "Spacing" x its size from the
// last, turned by the "Orientation" choice.
void decal_lay_along(editor_state *e, float x, float z)
{
    Terrain *t = e->track.terrain;
    if (e->decal < 0 || size_t(e->decal) >= t->decals.size())
        return;
    const terrain_decal &last = t->decals[size_t(e->decal)];
    float dx = x - last.x, dz = z - last.z;
    // Nothing is laid until the cursor is spacing × size from the last decal. A spacing of 1.5 and
    // size 2 need 3 units.
    if (std::hypot(dx, dz) < e->sliders[SL_DECAL_SPACING].value * last.size)
        return;
    // The fixed seed makes the random headings repeat from one run of the program to the next.
    // Choice 0 and any other unlisted value keep the last decal's heading.
    static std::minstd_rand random_angles(12345);
    float flow = std::atan2(dx, dz), angle = last.angle;
    switch (e->choices[CH_ORIENTATION]) {
    case 1:
        angle = std::uniform_real_distribution<float>(-3.14159265f, 3.14159265f)(random_angles);
        break;
    case 2:
        angle = flow;
        break;
    case 3: {
        // Flow2: half way between the last decal's heading and the drag's.
        float turn = std::remainder(flow - last.angle, k_two_pi);
        angle = last.angle + turn / 2;
        break;
    }
    case 4: {
        // Uphill: against the fall line of the ground under the new decal.
        std::array<float, 3> n = terrain_face_normal(t, x, z);
        // The normal's horizontal part points downhill, so its negation points uphill. A level
        // face has no such direction and falls back to the drag direction.
        angle = std::hypot(n[0], n[2]) > 0 ? std::atan2(-n[0], -n[2]) : flow;
        break;
    }
    default:
        break;
    }
    decal_lay(e, x, z, angle);
}

void decal_drag(editor_state *e, float x, float z)
{
    Terrain *t = e->track.terrain;
    if (e->decal < 0 || size_t(e->decal) >= t->decals.size())
        return;
    // The edit is made on a copy and then stored through terrain_decal_replace when a renderer
    // exists, so drawing data stays in step.
    terrain_decal d = t->decals[size_t(e->decal)];
    if (e->drag == editor_drag::decal_move) {
        d.x = x;
        d.z = z;
    } else {
        d.angle = std::atan2(x - d.x, z - d.z);
        d.sin_angle = std::sin(d.angle);
        d.cos_angle = std::cos(d.angle);
    }
    if (t->render)
        terrain_decal_replace(t, e->decal, d);
    else
        t->decals[size_t(e->decal)] = d;
}

bool decal_key(editor_state *e, uint32_t code, float x, float z)
{
    Terrain *t = e->track.terrain;
    if (!t)
        return false;
    float reach = editor_pick_size(*e) / 2;
    // Capital 'X' deletes every counting decal within the brush's outer radius; 'x' uses half the
    // pick size.
    if (code == 'X')
        reach = editor_brush(*e).outer;
    if (code == 'x' || code == 'X' || code == VELK_KEY_BASE + 0x153) {
        // Going from the end lets erase remove entries without shifting ones not yet checked.
        for (size_t d = t->decals.size(); d-- > 0;) {
            if (!decal_counts(*e, t->decals[d]) || !near(t->decals[d].x, t->decals[d].z, x, z, reach))
                continue;
            if (t->render)
                terrain_decal_remove(t, int(d));
            else
                t->decals.erase(t->decals.begin() + std::ptrdiff_t(d));
        }
        // The selection is clamped to the last remaining index, which is -1 once no decals are
        // left.
        e->decal = std::min(e->decal, int(t->decals.size()) - 1);
        return true;
    }
    if (e->decal < 0 || size_t(e->decal) >= t->decals.size())
        return code == 'd' || code == '{' || code == '}';
    terrain_decal &cur = t->decals[size_t(e->decal)];
    if (code == 'd') {
        // 'd' lays a copy one spacing step from the current decal toward the cursor. From (0, 0)
        // toward (10, 0), with spacing 1 and size 3, it lands at (3, 0). A cursor exactly on the
        // decal lays nothing.
        float dx = x - cur.x, dz = z - cur.z, len = std::hypot(dx, dz);
        float step = e->sliders[SL_DECAL_SPACING].value * cur.size;
        if (len > 0)
            decal_lay(e, cur.x + dx / len * step, cur.z + dz / len * step, cur.angle);
        return true;
    }
    if (code == '{' || code == '}') {
        terrain_decal d = cur;
        // The two factors are 15/16 and 16/15, so one '{' and one '}' cancel out.
        d.size *= code == '{' ? 0.9375f : 1.0666667f;
        if (t->render)
            terrain_decal_replace(t, e->decal, d);
        else
            cur = d;
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- gradients

// Mode 10 picks on the selected gradient's profile, drawn from its start
// with the position along x and the height up the screen (-z): a point
// within reach is taken; on the curve between two points a new point is
// put there (a segment of the same type) and taken.
bool profile_click(editor_state *e, float x, float z, float half)
{
    if (e->grad < 0 || size_t(e->grad) >= e->gradients.size())
        return false;
    gradient &g = e->gradients[size_t(e->grad)];
    for (size_t p = 0; p < g.points.size(); ++p) {
        // A profile point at s 20 and h 5, on a gradient starting at (100, 50), is drawn at (120,
        // 45).
        if (near(g.x0 + g.points[p].s, g.z0 - g.points[p].h, x, z, half)) {
            e->grad_point = int(p);
            e->choices[CH_SEGMENT] = g.points[p].type;
            e->drag = editor_drag::gradient_point;
            return true;
        }
    }
    float s = x - g.x0;
    // New points are made only strictly between the first and last points, and only when the click
    // is within reach of the drawn curve vertically.
    if (g.points.size() < 2 || !(s > g.points.front().s && s < g.points.back().s) ||
        std::fabs(g.z0 - gradient_height(g, s) - z) > half)
        return false;
    // upper_bound keeps the points sorted by position. The new point takes the type of the segment
    // it splits, and since it lies on the curve the profile's shape is unchanged.
    auto after = std::upper_bound(g.points.begin(), g.points.end(), s,
                                  [](float v, const gradient_point &q) { return v < q.s; });
    int type = std::prev(after)->type;
    after = g.points.insert(after, gradient_point{type, s, gradient_height(g, s)});
    e->grad_point = int(after - g.points.begin());
    e->choices[CH_SEGMENT] = type;
    e->drag = editor_drag::gradient_point;
    return true;
}

void gradient_click(editor_state *e, float x, float z)
{
    float half = editor_pick_size(*e) / 2;
    // In edit mode a hit on the profile takes priority over the end points.
    if (e->mode == ED_GRAD_EDIT && profile_click(e, x, z, half))
        return;
    for (size_t g = 0; g < e->gradients.size(); ++g) {
        const gradient &gr = e->gradients[g];
        if (near(gr.x0, gr.z0, x, z, half) || near(gr.x1, gr.z1, x, z, half)) {
            e->grad = int(g);
            // The start maps to point 0 and the end to the last point. Place mode moves the ends
            // on the map, while edit mode drags that end point's height.
            e->grad_point = near(gr.x0, gr.z0, x, z, half) ? 0 : int(gr.points.size()) - 1;
            e->drag = e->mode == ED_GRAD_PLACE ? editor_drag::gradient_end : editor_drag::gradient_point;
            return;
        }
    }
}

void gradient_drag(editor_state *e, float x, float z)
{
    if (e->grad < 0 || size_t(e->grad) >= e->gradients.size())
        return;
    gradient &g = e->gradients[size_t(e->grad)];
    if (g.points.empty())
        gradient_flatten(&g);
    bool start = e->grad_point == 0;
    if (e->drag == editor_drag::gradient_end) {
        // A shaped profile keeps its length: its start moves the whole
        // gradient and its end turns it; a flat two-point one stretches.
        bool shaped = g.points.size() > 2 || g.points[0].h != 0 || (g.points.size() > 1 && g.points[1].h != 0);
        if (start && shaped) {
            g.x1 += x - g.x0;
            g.z1 += z - g.z0;
            g.x0 = x;
            g.z0 = z;
        } else if (start) {
            g.x0 = x;
            g.z0 = z;
        } else if (shaped) {
            // Turning keeps the length equal to the last point's position. Start (0, 0), cursor
            // (3, 4) and length 20 put the end at (12, 16).
            float dx = x - g.x0, dz = z - g.z0, d = std::hypot(dx, dz), len = g.points.back().s;
            if (d > 0) {
                g.x1 = g.x0 + dx / d * len;
                g.z1 = g.z0 + dz / d * len;
            }
        } else {
            g.x1 = x;
            g.z1 = z;
        }
        e->status = "OK";
        return;
    }
    // Profile editing: x offset is the position, the negated z offset the height.
    size_t p = size_t(std::clamp(e->grad_point, 0, int(g.points.size()) - 1));
    float s = x - g.x0, h = -(z - g.z0);
    float gran = e->sliders[SL_GRANULARITY].value;
    if (gran > 0) {
        // Position and height snap to the granularity. With 0.5, s 3.3 becomes 3.5.
        s = std::round(s / gran) * gran;
        h = std::round(h / gran) * gran;
    }
    // The height is set before the end check, so the first and last points still change height.
    g.points[p].h = h;
    if (p == 0 || p + 1 >= g.points.size())
        return;  // the first and the last point keep their positions
    // An inner point dragged onto or past a neighbour is gone.
    if (s <= g.points[p - 1].s || s >= g.points[p + 1].s) {
        g.points.erase(g.points.begin() + std::ptrdiff_t(p));
        e->grad_point = -1;
        e->drag = editor_drag::none;
        return;
    }
    g.points[p].s = s;
}

}  // namespace

bool editor_is_gate_piece(const editor_state &e, int statue)
{
    if (!e.track.timing)
        return false;
    // A statue is a gate piece when any starting gate's object index equals its index.
    for (const starting_gate &g : e.track.timing->gates)
        if (g.object == statue)
            return true;
    return false;
}

void editor_slider_changed(editor_state *e, int slider)
{
    track_objects *o = e->track.objects;
    // Only the height slider in billboard mode, with a valid selection, changes anything. The
    // billboard's absolute y is rebuilt from the ground under it.
    if (slider != SL_HEIGHT || e->mode != ED_BILLBOARDS || !o || e->billboard < 0 ||
        size_t(e->billboard) >= o->billboards.size())
        return;
    billboard &b = o->billboards[size_t(e->billboard)];
    b.rel_y = e->sliders[SL_HEIGHT].value;
    b.y = ground(*e, b.x, b.z) + b.rel_y;
}

void editor_objects_click(editor_state *e, float x, float z)
{
    const Terrain *t = e->track.terrain;
    // A frozen terrain blocks only gate and statue clicks. Billboards, decals and gradients can
    // still be edited.
    if (t && t->frozen && (e->mode == ED_GATES || e->mode == ED_STATUES))
        return;
    switch (e->mode) {
    case ED_GATES:
        gate_click(e, x, z);
        break;
    case ED_STATUES:
        statue_click(e, x, z);
        break;
    case ED_BILLBOARDS:
        billboard_click(e, x, z);
        break;
    case ED_DECALS:
        decal_click(e, x, z);
        break;
    case ED_GRAD_PLACE:
    case ED_GRAD_EDIT:
        gradient_click(e, x, z);
        break;
    default:
        break;
    }
}

void editor_objects_drag(editor_state *e, float x, float z)
{
    // The drag kind set by the last click decides which handler runs, so a mode change during a
    // drag does not redirect it.
    switch (e->drag) {
    case editor_drag::gate_move:
    case editor_drag::gate_turn:
        gate_drag(e, x, z);
        break;
    case editor_drag::statue_move:
    case editor_drag::statue_turn:
        statue_drag(e, x, z);
        break;
    case editor_drag::billboard_move: {
        track_objects *o = e->track.objects;
        if (o && e->billboard >= 0 && size_t(e->billboard) < o->billboards.size()) {
            billboard &b = o->billboards[size_t(e->billboard)];
            b.x = x;
            b.z = z;
            // A moved billboard keeps its height above the ground under its new spot.
            b.y = ground(*e, x, z) + b.rel_y;
        }
        break;
    }
    case editor_drag::billboard_lay:
        billboard_lay_along(e, x, z);
        break;
    case editor_drag::decal_move:
    case editor_drag::decal_turn:
        decal_drag(e, x, z);
        break;
    case editor_drag::decal_lay:
        decal_lay_along(e, x, z);
        break;
    case editor_drag::gradient_end:
    case editor_drag::gradient_point:
        gradient_drag(e, x, z);
        break;
    default:
        break;
    }
}

// The return value tells the caller whether the mode used the key.
bool editor_objects_key(editor_state *e, uint32_t code, float x, float z)
{
    if (e->mode == ED_STATUES)
        return statue_key(e, code, x, z);
    if (e->mode == ED_DECALS)
        return decal_key(e, code, x, z);
    if (e->mode == ED_BILLBOARDS && (code == 'x' || code == VELK_KEY_BASE + 0x153) && e->track.objects) {
        int b = billboard_at(*e, x, z);
        if (b >= 0) {
            track_objects *o = e->track.objects;
            // Flaggers refer to billboards by index, so indices above the removed one drop by one.
            // The key is consumed even when nothing is under the cursor.
            o->billboards.erase(o->billboards.begin() + b);
            // The flaggers' billboards after it move down one place.
            auto shift = [b](int *i) { *i -= *i > b ? 1 : 0; };
            for (auto &f : o->walking_flaggers)
                shift(&f.billboard);
            for (auto &f : o->standing_flaggers)
                shift(&f.billboard);
            for (auto &f : o->gate_flaggers)
                shift(&f.billboard);
            e->billboard = -1;
        }
        return true;
    }
    return false;
}
