// The track editor in the frame loop: in the editor view the views hand it
// the loaded track (reset at each new load), the pointer, its
// once-a-frame update and the drawing; the loop hands it keys first. On
// leaving the view the bikes are lifted out of any ground raised under them.

#include "core/lifecycle_local.h"
#include "core/views_local.h"
#include "editor/editor.h"
#include "sim/sim.h"

namespace {

constexpr int MAX_LIFT_STEPS = 4096;  // 1024 ft of quarter-foot raises

void raise_bike(RiderState *r, double dy)
{
    for (const ode_body &b : r->body) {
        if (!b)
            continue;
        body_state s = read_body_state(b.get());
        const double pos[3] = {s.position[0], s.position[1] + dy, s.position[2]};
        set_body_pose(b.get(), pos, s.quaternion.data());
    }
}

}  // namespace

void lift_bikes_clear(const Terrain *t)
{
    if (!t || !t->loaded)
        return;
    for (int slot = 0; slot < MAX_RIDERS; ++slot) {
        RiderState *r = rider_slot(slot);
        if (!r || !r->built)
            continue;
        raise_bike(r, 0.125);
        for (int n = 0; n < MAX_LIFT_STEPS && rider_touches_terrain(r, t); ++n)
            raise_bike(r, 0.25);
        raise_bike(r, -0.125);
    }
}

void hook_leave_editor(void *ctx)
{
    auto *v = static_cast<views_state *>(ctx);
    if (v->track && v->track->terrain.loaded)
        lift_bikes_clear(&v->track->terrain);
}

void views_draw_editor(views_state *v, int width, int height)
{
    track_state *ts = v->track;
    editor_state &e = editor();
    editor_track t;
    t.folder = ts->folder;
    t.terrain = &ts->terrain;
    t.objects = &ts->objects;
    t.timing = &ts->timing;
    t.lighting = &ts->lighting;
    editor_attach(&e, t, ts->full_loads);
    editor_read_pointer(&e, width, height);
    editor_update(&e);
    editor_draw(&e, width, height);
}

bool hook_editor_key(void *ctx, uint32_t code, bool pressed)
{
    auto *v = static_cast<views_state *>(ctx);
    // Keys before the first drawn frame find no track in the editor yet.
    if (!v->track || !v->track->terrain.loaded || editor().track.terrain != &v->track->terrain)
        return false;
    editor_state &e = editor();
    // A click acts where the pointer is now, not where the last frame saw it.
    if (code == VELK_MOUSE_LEFT || code == VELK_MOUSE_RIGHT)
        editor_read_pointer(&e, e.width, e.height);
    return editor_key(&e, code, pressed);
}
