// The scene effects in the views' drawing order: sky, fog and sun before the
// terrain, the billboards with the flying roost, and at the end the fog
// cleared, the console's log labels and the lens flares.
#include "core/lifecycle_local.h"
#include "core/views_local.h"
#include "files/files.h"
#include "render/render.h"

#include <cmath>

void views_scene_begin(views_state *v, const scene_view &sv)
{
    const track_lighting &light = v->track->lighting;
    scene_load_view(sv);
    DrawSky(light, v->fugly);
    scene_fog(light);
    scene_translate(sv);
    SetSunLight(light, sv);
}

void views_draw_billboards(views_state *v, const scene_view &sv)
{
    track_state *ts = v->track;
    const roost_pool &pool = ts->race.roost;
    std::vector<billboard> &sprites = v->roost_sprites;
    if (sprites.capacity() < size_t(ROOST_POOL_SIZE))
        sprites.reserve(size_t(ROOST_POOL_SIZE));
    sprites.clear();
    for (int k : pool.active) {
        if (k < 0 || size_t(k) >= pool.particles.size() || sprites.size() >= size_t(ROOST_POOL_SIZE))
            continue;
        const roost_particle &q = pool.particles[size_t(k)];
        if (!q.active || !(q.size > 0))
            continue;
        billboard &b = sprites.emplace_back();
        // The clod's centre is the particle's position.
        b.x = q.position[0];
        b.y = q.position[1] - q.size * 0.5f;
        b.z = q.position[2];
        b.size = q.size;
        b.aspect = 1;
        b.texture = q.type.texture;
        b.r = q.colour[0];
        b.g = q.colour[1];
        b.b = q.colour[2];
        b.a = q.colour[3];
    }
    (void)DrawBillboards(sprites, ts->objects.billboards, sv, config().billboard_optimize_lookahead);
}

void views_scene_end(views_state *v, const scene_view &sv)
{
    scene_fog_off();
    const float rotation[9] = {sv.side[0], sv.up[0], sv.back[0], sv.side[1], sv.up[1], sv.back[1],
                               sv.side[2], sv.up[2], sv.back[2]};
    DrawLabels(sv.eye.data(), rotation);
    if (config().lens_flare.selected != 0)
        DrawLensFlares(v->track->lighting, sv);
}
