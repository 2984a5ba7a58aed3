// The scene's models each frame: the model view (camera, frustum, sun and
// fog of the track's lighting, the detail setting), the riders in the
// opaque and the faded pass, and the statues.
#include "core/lifecycle_local.h"
#include "core/rider_draw_local.h"
#include "core/views_local.h"
#include "render/render.h"

void scene_model_view(const views_state *v, const view_camera &cam, int width, int height)
{
    const track_lighting &l = v->track->lighting;
    const config_settings &c = config();
    model_view mv;
    mv.camera = to_array_f(cam.eye);
    mv.right = to_array_f(cam.x);
    mv.up = to_array_f(cam.y);
    mv.forward = to_array_f(-cam.z);
    mv.fov_y = float(cam.fov_y);
    mv.aspect = float(width) / float(height > 0 ? height : 1);
    mv.near_plane = l.near_plane;
    mv.far_plane = l.far_plane;
    mv.model_detail = int(c.model_detail.value);
    mv.reflections = c.reflections.selected != 0;
    for (size_t k = 0; k < 3; ++k)
        mv.ambient[k] = l.ambient[k] + l.global_ambient[k];
    mv.sun_colour = l.sun_colour;
    mv.sun_vector = l.sun_vector;
    mv.fog_colour = l.fog_colour;
    mv.fog_density = l.fog_density;
    models_set_view(mv);
}

int draw_scene_bikes(const views_state *v, bool ghosts)
{
    const track_state *ts = v->track;
    bool hide = config().hide_rider.selected != 0;
    int drawn = 0;
    for (int k = 0; k < RACE_SLOTS; ++k) {
        float opacity = v->opacity[size_t(k)];
        // Absent slots (opacity 0) would show nothing lit: they are passed over.
        if (ghosts ? !(opacity > 0 && opacity < 1) : opacity < 1)
            continue;
        const RiderState *r = rider_slot(k);
        if (!r || !r->built)
            continue;
        rider_kind kind = rider_kind::whole;
        if (!ghosts && v->ride_view && k == ts->viewed_slot)
            kind = hide ? rider_kind::first_person_hidden : rider_kind::first_person;
        if (DrawRider(r, ts->slots[size_t(k)].graphics, kind, opacity))
            ++drawn;
    }
    return drawn;
}

void draw_scene_statues(const views_state *v)
{
    draw_statues(v->track->objects);
}
