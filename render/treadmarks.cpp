// Tyre marks: a wheel lays a decal of its surface's treadmark type each time
// it has run a type's spacing on from its last mark, while its slip and
// speed pass the type's thresholds. The decals go into the terrain's list
// and map, so the detail textures bake them in.
#include "render/render_local.h"
#include "track/track.h"

#include <cmath>

namespace {

// A threshold t >= 0 asks for value >= t; a negative one for value < -t.
bool passes(float value, float threshold)
{
    return threshold >= 0 ? value >= threshold : value < -threshold;
}

}  // namespace

bool LayTreadmark(Terrain *t, float last[3], const float wheel[3], float slip, float speed, int wheel_index)
{
    if (!t || !t->loaded || !t->render || t->tile_types.empty())
        return false;
    terrain_gpu *g = terrain_gpu_of(t);
    if (g->treadmarks > terrain_render_config().treadmark_limit)
        return false;
    const int tile = terrain_tile_at(t, last[0], last[2]);
    if (tile < 0 || size_t(tile) >= t->tile_types.size())
        return false;
    const float dx = wheel[0] - last[0], dz = wheel[2] - last[2];
    const float m = std::hypot(dx, dz);
    if (!std::isfinite(m))
        return false;
    const TileType &type = t->tile_types[size_t(tile)];
    float widest = 0;
    for (size_t k = 0; k < type.treadmark.size() && type.treadmark[k].defined; ++k) {
        const TreadmarkType &mark = type.treadmark[k];
        widest = std::max(widest, mark.spacing);
        if (!(m >= mark.spacing) || !(m > 0) || !passes(slip, mark.slip_threshold) ||
            !passes(speed, mark.speed_threshold) || (mark.front != -1 && mark.front != wheel_index))
            continue;
        const float ux = dx / m, uz = dz / m;
        const float along = mark.spacing / 2 - mark.offset;
        terrain_decal d;
        d.texture = g->tread_colour;
        d.normal_texture = g->tread_normal;
        d.specular_texture = g->tread_specular;
        d.x = last[0] + ux * along;
        d.z = last[2] + uz * along;
        d.angle = std::atan2(-ux, -uz);
        d.sin_angle = std::sin(d.angle);
        d.cos_angle = std::cos(d.angle);
        d.size = mark.size;
        d.aspect = mark.aspect;
        size_t slot = size_t(tile) * TREADMARK_TYPES + k;
        d.uv = slot < g->tread_uv.size() ? g->tread_uv[slot] : std::array<float, 8>{};
        d.treadmark = true;
        terrain_decal_append(t, d);
        last[0] += ux * mark.spacing;
        last[1] = 0;
        last[2] += uz * mark.spacing;
        ++g->treadmarks;
        return true;
    }
    if (m > widest) {
        last[0] = wheel[0];
        last[1] = wheel[1];
        last[2] = wheel[2];
    }
    return false;
}
