// The scene's camera and surroundings: the view made ready for drawing and
// its frustum, the sky box drawn first around the eye, the fog of the lit
// and unlit programs, and the sun handed to the lit programs.
#include "hash/hash.h"
#include "render/render_local.h"
#include "track/track.h"

#include <cmath>

namespace {

GLuint env_texture = 0;  // the lighting's "sky_env" of the frame

// A plane through `point` with inward normal n (normalised here).
std::array<float, 4> plane(const v3 &n, const v3 &point)
{
    const v3 u = unit_or(n, n);
    return {float(u.x), float(u.y), float(u.z), float(-dot(u, point))};
}

// One face of the unit cube as seen from inside: corners top-left,
// bottom-left, bottom-right, top-right, inset texture coordinates so clamped
// linear filtering stays inside the face.
struct sky_quad {
    int face;
    float corner[4][3];
};
constexpr sky_quad sky_quads[] = {
    {SKY_N, {{-1, 1, -1}, {-1, -1, -1}, {1, -1, -1}, {1, 1, -1}}},
    {SKY_E, {{1, 1, -1}, {1, -1, -1}, {1, -1, 1}, {1, 1, 1}}},
    {SKY_S, {{1, 1, 1}, {1, -1, 1}, {-1, -1, 1}, {-1, 1, 1}}},
    {SKY_W, {{-1, 1, 1}, {-1, -1, 1}, {-1, -1, -1}, {-1, 1, -1}}},
    // Looking up from facing north: the image's top is to the south.
    {SKY_U, {{-1, 1, 1}, {-1, 1, -1}, {1, 1, -1}, {1, 1, 1}}},
};
constexpr float SKY_T0 = 1.0f / 128.0f, SKY_T1 = 127.0f / 128.0f;
constexpr float sky_uv[4][2] = {{SKY_T0, SKY_T0}, {SKY_T0, SKY_T1}, {SKY_T1, SKY_T1}, {SKY_T1, SKY_T0}};

void set_fog(const float colour[3], float density)
{
    int was = krgl_current_program();
    for (int p : {KRGL_NORM_SPEC_LIT, KRGL_TERRAIN, KRGL_UNLIT}) {
        krglUseProgram(p);
        krglFog(colour, density);
    }
    if (was != KRGL_NO_PROGRAM)
        krglUseProgram(was);
}

}  // namespace

bool box_in_frustum(const view_frustum &f, const float lo[3], const float hi[3])
{
    for (const std::array<float, 4> &p : f.planes) {
        // The corner furthest along the plane's normal.
        float x = p[0] >= 0 ? hi[0] : lo[0];
        float y = p[1] >= 0 ? hi[1] : lo[1];
        float z = p[2] >= 0 ? hi[2] : lo[2];
        if (p[0] * x + p[1] * y + p[2] * z + p[3] < 0)
            return false;
    }
    return true;
}

scene_view scene_view_of(const terrain_camera &c)
{
    scene_view v;
    // The view's axes, square to each other; a direction too short to have
    // one is left as given.
    const v3 f = unit_or(to_v3(c.forward), to_v3(c.forward));
    const v3 side = cross(f, to_v3(c.up));
    const v3 s = unit_or(side, side);
    const v3 u = cross(s, f);
    const v3 e = to_v3(c.position);
    v.eye = to_array_f(e);
    v.side = to_array_f(s);
    v.up = to_array_f(u);
    v.back = to_array_f(-f);
    v.tan_y = std::tan(c.fov_y * 3.14159265f / 360.0f);
    v.tan_x = v.tan_y * float(c.width) / float(c.height > 0 ? c.height : 1);
    v.near_plane = c.near_plane;
    v.far_plane = c.far_plane;
    v.x = c.x;
    v.y = c.y;
    v.width = c.width;
    v.height = c.height;
    const double tx = v.tan_x, ty = v.tan_y;
    v.frustum.planes = {
        plane(f, e + f * double(c.near_plane)),
        plane(-f, e + f * double(c.far_plane)),
        plane(s + f * tx, e),
        plane(-s + f * tx, e),
        plane(u + f * ty, e),
        plane(-u + f * ty, e),
    };
    return v;
}

void scene_load_view(const scene_view &v)
{
    krglViewport(v.x, v.y, v.width, v.height);
    float top = v.near_plane * v.tan_y, right = v.near_plane * v.tan_x;
    krglMatrixMode(KRGL_PROJECTION);
    krglLoadIdentity();
    krglFrustum(-right, right, -top, top, v.near_plane, v.far_plane);
    krglMatrixMode(KRGL_MODELVIEW);
    const float rotation[16] = {v.side[0], v.up[0], v.back[0], 0, v.side[1], v.up[1], v.back[1], 0,
                                v.side[2], v.up[2], v.back[2], 0, 0,         0,       0,         1};
    krglLoadMatrix(rotation);
}

void scene_translate(const scene_view &v)
{
    krglTranslate(-v.eye[0], -v.eye[1], -v.eye[2]);
}

void DrawSky(const track_lighting &light, bool fugly)
{
    if (fugly) {
        krglClearColor(0.196078f, 0.6f, 0.8f, 0.0f);
        krglClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        krglEnable(GL_DEPTH_TEST);
        krglDepthFunc(GL_LEQUAL);
        krglDepthMask(true);
        return;
    }
    krglClear(GL_DEPTH_BUFFER_BIT);
    krglEnable(GL_DEPTH_TEST);
    krglDepthFunc(GL_ALWAYS);
    krglDepthMask(false);
    krglDisable(GL_BLEND);
    krglUseProgram(KRGL_UNLIT);
    const float no_fog[3] = {0, 0, 0};
    krglFog(no_fog, 0);
    krglActiveTexture(GL_TEXTURE0);
    krglColor(1, 1, 1, 1);
    for (const sky_quad &q : sky_quads) {
        krglBindTexture(GL_TEXTURE_2D, light.sky[size_t(q.face)]);
        ++krgl_stats().texture_changes.count;
        krglBegin(KRGL_QUADS);
        for (int k = 0; k < 4; ++k) {
            krglTexCoord(sky_uv[k][0], sky_uv[k][1]);
            krglVertex(q.corner[k][0], q.corner[k][1], q.corner[k][2]);
        }
        krglEnd();
    }
    krglBindTexture(GL_TEXTURE_2D, 0);
    krglDepthMask(true);
    krglDepthFunc(GL_LEQUAL);
}

void scene_fog(const track_lighting &light)
{
    set_fog(light.fog_colour.data(), light.fog_density > 0 ? light.fog_density : 0.0f);
}

void scene_fog_off()
{
    const float black[3] = {0, 0, 0};
    set_fog(black, 0);
}

void SetSunLight(const track_lighting &light, const scene_view &v)
{
    const v3 w = unit_or(to_v3(light.sun_vector), v3{0, 1, 0});
    const float eye_sun[3] = {float(dot(to_v3(v.side), w)), float(dot(to_v3(v.up), w)), float(dot(to_v3(v.back), w))};
    for (int p : {KRGL_NORM_SPEC_LIT, KRGL_TERRAIN}) {
        krglUseProgram(p);
        krglLightPosition(eye_sun);
    }
    // Eye space back to the world: the columns of the view rotation.
    const float eye_to_world[9] = {v.side[0], v.up[0],   v.back[0], v.side[1], v.up[1],
                                   v.back[1], v.side[2], v.up[2],   v.back[2]};
    krglEnvMatrix(eye_to_world);  // leaves the unlit program current
    env_texture = light.sky[SKY_ENV];
}

GLuint scene_env_texture()
{
    return env_texture;
}
