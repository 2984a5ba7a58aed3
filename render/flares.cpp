// Lens flares: each flare of the lighting whose spot on screen shows open
// sky (a bright pixel with nothing near in front of it) strings its
// elements through the screen centre, drawn additively over the scene.
#include "hash/hash.h"
#include "render/render_local.h"
#include "track/track.h"

#include <algorithm>
#include <cmath>

namespace {

// Whether the flare's pixel shows open sky: bright colour, and depth far
// enough (linear 0 at the near plane, 1 at the far plane).
bool flare_visible(const lens_flare &f, const scene_view &v, float sx, float sy, float eye_z)
{
    int px = v.x + int(std::floor((sx / v.tan_x * 0.5f + 0.5f) * float(v.width)));
    int py = v.y + int(std::floor((sy / v.tan_y * 0.5f + 0.5f) * float(v.height)));
    px = std::clamp(px, v.x, v.x + v.width - 1);
    py = std::clamp(py, v.y, v.y + v.height - 1);
    uint8_t rgba[4] = {0, 0, 0, 0};
    krglReadPixels(px, py, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    if (rgba[0] <= 223 || rgba[1] <= 223 || rgba[2] <= 223)
        return false;
    if (krgl.facts.es)
        return true;  // no depth read-back on OpenGL ES
    float depth = 1;
    krglReadPixels(px, py, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    const float n = v.near_plane, fa = v.far_plane;
    const float ndc = depth * 2 - 1;
    const float distance = 2 * fa * n / ((fa + n) - ndc * (fa - n));
    const float linear = fa > n ? (distance - n) / (fa - n) : 1.0f;
    const float need = f.kind == 1 ? 0.4f : std::clamp((-0.25f - eye_z) * 2.0001e-4f, 0.0f, 1.0f);
    return linear >= need;
}

void draw_elements(const lens_flare &f, float sx, float sy, float intensity)
{
    for (const flare_element &e : f.elements) {
        if (!e.texture)
            continue;
        krglBindTexture(GL_TEXTURE_2D, e.texture);
        ++krgl_stats().texture_changes.count;
        // The element's place: the flare's position times (a, b) taken as a
        // complex factor, so elements line up through the centre.
        const float cx = sx * e.a1 + sy * e.a0, cy = sy * e.a1 - sx * e.a0;
        const float s = e.scale;
        krglColor(e.r * intensity, e.g * intensity, e.b * intensity, 1);
        krglBegin(KRGL_QUADS);
        krglTexCoord(0, 1);
        krglVertex(cx - s, cy - s, -1);
        krglTexCoord(1, 1);
        krglVertex(cx + s, cy - s, -1);
        krglTexCoord(1, 0);
        krglVertex(cx + s, cy + s, -1);
        krglTexCoord(0, 0);
        krglVertex(cx - s, cy + s, -1);
        krglEnd();
    }
}

}  // namespace

float flare_edge_intensity(float x, float y, float tan_x, float tan_y)
{
    const float band = std::min(tan_x, tan_y) / 32.0f;
    if (!(band > 0))
        return 0;
    const float fx = std::clamp((tan_x - std::fabs(x)) / band, 0.0f, 1.0f);
    const float fy = std::clamp((tan_y - std::fabs(y)) / band, 0.0f, 1.0f);
    return std::min(fx, fy);
}

void DrawLensFlares(const track_lighting &light, const scene_view &v)
{
    if (light.flares.empty() || !krgl.ready)
        return;
    bool begun = false;
    for (const lens_flare &f : light.flares) {
        const v3 w = f.kind == 1 ? to_v3(f.v) : to_v3(f.v) - to_v3(v.eye);
        const float x = float(dot(w, to_v3(v.side))), y = float(dot(w, to_v3(v.up))), z = float(dot(w, to_v3(v.back)));
        if (!(z < 0) || std::fabs(x) > v.tan_x * -z || std::fabs(y) > v.tan_y * -z)
            continue;
        const float sx = x / -z, sy = y / -z;
        if (!flare_visible(f, v, sx, sy, z))
            continue;
        const float intensity = flare_edge_intensity(sx, sy, v.tan_x, v.tan_y);
        if (!(intensity > 0))
            continue;
        if (!begun) {
            krglUseProgram(KRGL_UNLIT);
            krglMatrixMode(KRGL_MODELVIEW);
            krglPushMatrix();
            krglLoadIdentity();
            krglDepthFunc(GL_ALWAYS);
            krglDepthMask(false);
            krglEnable(GL_BLEND);
            krglBlendFunc(GL_SRC_ALPHA, GL_ONE);
            krglActiveTexture(GL_TEXTURE0);
            begun = true;
        }
        draw_elements(f, sx, sy, intensity);
    }
    if (!begun)
        return;
    krglColor(1, 1, 1, 1);
    krglBindTexture(GL_TEXTURE_2D, 0);
    krglDisable(GL_BLEND);
    krglDepthMask(true);
    krglDepthFunc(GL_LEQUAL);
    krglPopMatrix();
}
