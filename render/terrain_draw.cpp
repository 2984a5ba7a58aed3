// Terrain draw: the patches chosen by the level of detail, each one drawn
// from the shared mesh with the stitching variant its neighbours need and
// the detail level that holds it; the wireframe pass; and a draw from a
// whole camera for the views.
#include "hash/hash.h"
#include "render/render_local.h"
#include "track/track.h"

#include <cmath>

namespace {

// The first composed detail level whose region holds the node; the whole
// level last.
const terrain_detail_level *level_for(const terrain_gpu *g, int dim, const terrain_patch &p) {
    // s is the node's side in height elements, (dim-1) halved once per patch level. For example,
    // dim 1025 at level 2 gives s = 256, so the patch with a = 1 and b = 3 starts at element (256,
    // 768).
    int s = (dim - 1) >> p.level;
    int x0 = p.a * s, z0 = p.b * s;
    // The levels run in plan order, from the smallest region to the largest. The first composed
    // level that wholly holds the patch is therefore the finest one that covers it.
    for (const terrain_detail_level &l : g->levels)
        if (l.composed && x0 >= l.x && z0 >= l.z && x0 + s <= l.x + l.size && z0 + s <= l.z + l.size)
            return &l;
    // This falls back to the whole-field level, which is last in the list, whether or not it is
    // composed yet. The result is null only when there are no levels.
    return g->levels.empty() ? nullptr : &g->levels.back();
}

// Draws every selected patch from the shared mesh. With `lines` set it uses the line variants and
// binds no textures, so whatever texture the caller left on unit 0 is used.
void draw_patches(const Terrain *t, const terrain_gpu *g, bool lines) {
    const terrain_detail_level *bound = nullptr;
    for (const terrain_patch &p : g->patches) {
        // s is the patch's world side, its height elements times the spacing. For example, dim
        // 1025, level 2 and spacing 2 give 512.
        float s = float((t->dim - 1) >> p.level) * t->spacing;
        krglMeshOffset(float(p.a) * s, float(p.b) * s, s);
        if (!lines) {
            const terrain_detail_level *l = level_for(g, t->dim, p);
            // `bound` remembers the level last bound, so a run of patches in one level skips the
            // three binds. If `l` is null, the previous textures stay bound.
            if (l && l != bound) {
                krglActiveTexture(GL_TEXTURE0);
                krglBindTexture(GL_TEXTURE_2D, l->colour);
                krglActiveTexture(GL_TEXTURE1);
                krglBindTexture(GL_TEXTURE_2D, l->normal);
                krglActiveTexture(GL_TEXTURE2);
                krglBindTexture(GL_TEXTURE_2D, l->specular);
                krglActiveTexture(GL_TEXTURE0);
                // The origin is passed negated and the size inverted, so that (x - origin) / size
                // runs 0..1 across the level's region. For example, a level at x = 256 with size
                // 256 and spacing 1 maps world x 384 to 0.5.
                krglTexOffset(-float(l->x) * t->spacing, -float(l->z) * t->spacing,
                              1.0f / (float(l->size) * t->spacing));
                bound = l;
            }
        }
        // The patch flags pick the stitching variant; build_meshes made one VAO and one index
        // count per variant.
        size_t v = size_t(p.flags);
        krglBindVertexArray(lines ? g->line_vao[v] : g->tri_vao[v]);
        krglDrawElements(lines ? GL_LINES : GL_TRIANGLES, lines ? g->line_indices[v] : g->tri_indices[v],
                         GL_UNSIGNED_SHORT, 0);
        if (!lines)
            krgl_stats().ground_polygons.count += g->tri_indices[v] / 3;
    }
    // Unbinds the VAO so later draws do not pick up the last patch's vertex arrays.
    krglBindVertexArray(0);
}

}  // namespace

void terrain_draw(Terrain *t, const float camera[3], const float view_dir[3], const track_lighting *light,
                  const view_frustum *frustum)
{
    if (!t->loaded || !t->render || !krgl.ready)
        return;
    terrain_gpu *g = terrain_gpu_of(t);
    // Nothing is drawn until terrain_render_upload_heights and build_meshes have run.
    if (!g->heights || !g->tri_vao[0])
        return;
    g->camera = {camera[0], camera[1], camera[2]};
    // The detail texture update reads these to move the finer levels and to let them make their
    // first composition.
    g->have_camera = true;

    krglBindBuffer(GL_ARRAY_BUFFER, g->stream);
    krglActiveTexture(GL_TEXTURE3);
    // Heights sit on unit 3, because draw_patches binds colour, normal and specular on units 0 to
    // 2.
    krglBindTexture(GL_TEXTURE_2D, g->heights);
    krglActiveTexture(GL_TEXTURE0);

    // At most 8 detail regions go to the split marking; the plan gives at most five levels.
    std::array<terrain_region, 8> regions{};
    int region_count = 0;
    for (const terrain_detail_level &l : g->levels)
        if (region_count < int(regions.size()))
            regions[size_t(region_count++)] = {l.x, l.z, l.size};
    terrain_mark_splits(t, g->mesh_exponent, camera, regions.data(), region_count);
    terrain_select_patches(t, g->mesh_exponent, camera, view_dir, &g->patches,
                           terrain_render_config().frustum_culling ? frustum : nullptr);

    krglDisable(GL_BLEND);
    krglUseProgram(KRGL_TERRAIN);
    track_lighting defaults;
    // Without lighting, a default-constructed track_lighting is used.
    const track_lighting &lit = light ? *light : defaults;
    const float ambient[4] = {lit.ambient[0], lit.ambient[1], lit.ambient[2], 1.0f};
    krglAmbient(ambient);
    krglDiffuse(lit.sun_colour.data());
    krglSpecularColor(lit.sun_colour.data());
    krglTerrainSpacing(t->spacing);
    krglHeightsDimInv(1.0f / float(t->dim - 1));
    draw_patches(t, g, false);

    if (terrain_render_config().wireframe) {
        krglActiveTexture(GL_TEXTURE0);
        // The line pass samples black from unit 0 in place of the colour texture.
        krglBindTexture(GL_TEXTURE_2D, krgl_black_texture());
        draw_patches(t, g, true);
    }

    krglUseProgram(KRGL_UNLIT);
    // Units are cleared down to 0, so unit 0 is left active.
    constexpr GLenum units[] = {GL_TEXTURE3, GL_TEXTURE2, GL_TEXTURE1, GL_TEXTURE0};
    for (GLenum unit : units) {
        krglActiveTexture(unit);
        krglBindTexture(GL_TEXTURE_2D, 0);
    }
    krglBindBuffer(GL_ARRAY_BUFFER, 0);
}

void terrain_draw_view(Terrain *t, const terrain_camera &c, const track_lighting *light) {
    if (!krgl.ready)
        return;
    track_lighting defaults;
    const track_lighting &lit = light ? *light : defaults;
    const scene_view v = scene_view_of(c);
    scene_load_view(v);
    scene_translate(v);
    krglEnable(GL_DEPTH_TEST);
    krglDepthFunc(GL_LEQUAL);
    krglDepthMask(true);
    SetSunLight(lit, v);
    scene_fog(lit);
    // The view direction passed on is the view's back vector reversed.
    const float forward[3] = {-v.back[0], -v.back[1], -v.back[2]};
    terrain_draw(t, c.position, forward, &lit, &v.frustum);
    scene_fog_off();
}
