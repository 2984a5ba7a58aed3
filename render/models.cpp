// The model cache: ".jm" files parsed, uploaded once into static buffers
// and kept by name with the texture generation of the last track load that
// asked for them; their "_lodN" companions; the lit and reflection passes;
// the view's frustum test; and the statues drawn with them.
#include "files/files.h"
#include "platform/platform.h"
#include "render/render_local.h"
#include "track/track.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <strings.h>

namespace {

// The GPU copy of one part: a vertex array whose vertex buffer and element buffer hold the data,
// the index count for the draw, and the material. The drawing passes read shininess -1 as a
// reflection part and -2 as a self-lit part.
struct gpu_part {
    float shininess = 32, reflectivity = 1;
    std::array<float, 3> colour{1, 1, 1};
    GLuint vao = 0, vbo = 0, ebo = 0;
    int indices = 0;
};

// distance is 2^N for a "_lodN" file, as find_lods sets it, and model is that companion's cache
// handle.
struct lod_entry {
    float distance;
    uint32_t model;
};

struct Model {
    std::string name;
    uint32_t generation = 0;
    std::vector<gpu_part> parts;
    std::vector<lod_entry> lods;  // ascending distance
    float density_s = 0, density_t = 0;
    bool reflective = false;
    // LoadModel's name lookup and DeleteStaleModels skip companions. A companion is freed only
    // through its owner's lods list.
    bool is_lod = false;  // owned by another model's list
    float radius = 0;
    // The finest level's edges (two points, six floats each) for the
    // wireframe, read from the file again at its first drawing.
    std::vector<float> wire;
    bool wire_read = false;
};

struct model_cache {
    // Handle h lives at slots[h - 1]. A freed model leaves a null slot that load_file reuses, so
    // the same handle can later name another model.
    std::vector<std::unique_ptr<Model>> slots;  // handle - 1
    model_view view;
    // These are the inward planes from view_frustum_planes for the last models_set_view. Before
    // any view is set they are all zero, so sphere_in_view then passes every sphere with a
    // non-negative radius.
    float planes[6][4] = {};
    float lod_factor = 1, lod_bias = 0;
};
model_cache cache;

// This gives null for handle 0, a handle past the end, or a freed slot.
Model *model_of(uint32_t handle)
{
    if (handle == 0 || handle > cache.slots.size())
        return nullptr;
    return cache.slots[handle - 1].get();
}

// The vertex buffer is not interleaved: all positions, then all normals, tangents, texcoords, and
// then weights and bone indices. attr gives each attribute a tightly packed block at a running
// byte offset. For example, 100 vertices put normals at 1200, tangents at 2400, texcoords at 3600,
// weights at 4400 and bones at 6000.
void upload_part(const jm_part &p, gpu_part *g)
{
    size_t v = p.position.size() / 3;
    std::vector<float> data;
    // The reserve is 11 floats a vertex (3+3+3+2), or 19 with the four weights and four bone
    // indices.
    data.reserve(v * (p.bones > 0 ? 19 : 11));
    for (const std::vector<float> *a : {&p.position, &p.normal, &p.tangent, &p.texcoord, &p.weights, &p.bone_index})
        data.insert(data.end(), a->begin(), a->end());
    g->vao = krglGenVertexArray();
    krglBindVertexArray(g->vao);
    g->vbo = krglGenBuffer();
    krglBindBuffer(GL_ARRAY_BUFFER, g->vbo);
    krglBufferData(GL_ARRAY_BUFFER, data.size() * sizeof(float), data.data(), GL_STATIC_DRAW);
    size_t off = 0;
    auto attr = [&](GLuint loc, int size) {
        krglVertexAttribPointer(loc, size, GL_FLOAT, false, 0, off);
        krglEnableVertexAttribArray(loc);
        off += v * size_t(size) * sizeof(float);
    };
    attr(ATTR_POSITION, 3);
    attr(ATTR_NORMAL, 3);
    attr(ATTR_TANGENT, 3);
    attr(ATTR_TEXCOORD, 2);
    if (p.bones > 0) {
        attr(ATTR_WEIGHTS, 4);
        attr(ATTR_BONES, 4);
    }
    g->ebo = krglGenBuffer();
    krglBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g->ebo);
    krglBufferData(GL_ELEMENT_ARRAY_BUFFER, p.triangles.size() * sizeof(uint32_t), p.triangles.data(), GL_STATIC_DRAW);
    // The vertex array is unbound before the array buffer, so it keeps the element buffer and the
    // attribute pointers recorded above.
    krglBindVertexArray(0);
    krglBindBuffer(GL_ARRAY_BUFFER, 0);
    g->indices = int(p.triangles.size());
    g->shininess = p.shininess;
    g->reflectivity = p.reflectivity;
    g->colour = p.colour;
}

// Only the GL objects are deleted here. The caller must still reset the slot.
void free_model(Model *m)
{
    for (gpu_part &g : m->parts) {
        krglDeleteVertexArray(g.vao);
        krglDeleteBuffer(g.vbo);
        krglDeleteBuffer(g.ebo);
    }
    m->parts.clear();
}

// Reads, parses and uploads one file into a new cache slot; 0 on failure.
uint32_t load_file(const char *name, uint32_t generation, bool is_lod)
{
    // kr_free releases the text on every return path, including a parse failure.
    std::unique_ptr<char, void (*)(void *)> text(file_to_string(name), kr_free);
    if (!text)
        return 0;
    jm_model jm;
    if (!parse_jm(std::string_view(text.get()), name, &jm))
        return 0;
    auto m = std::make_unique<Model>();
    m->name = name;
    m->generation = generation;
    m->density_s = jm.density_s;
    m->density_t = jm.density_t;
    m->reflective = jm.reflective;
    m->radius = jm.radius;
    m->is_lod = is_lod;
    m->parts.resize(jm.parts.size());
    for (size_t i = 0; i < jm.parts.size(); ++i)
        upload_part(jm.parts[i], &m->parts[i]);
    // The first empty slot is reused before the vector grows, which keeps handles small after
    // deletions.
    auto free_slot = std::find(cache.slots.begin(), cache.slots.end(), nullptr);
    if (free_slot != cache.slots.end()) {
        *free_slot = std::move(m);
        return uint32_t(free_slot - cache.slots.begin()) + 1;
    }
    cache.slots.push_back(std::move(m));
    return uint32_t(cache.slots.size());
}

// "_lodN" companions of an "@" name among the indexed files.
void find_lods(Model *m, uint32_t generation)
{
    // The stem drops the leading '@' and an extension, but only a dot after the last slash counts.
    // For example, "@bikes/rider.jm" gives "bikes/rider_lod". An index entry
    // "bikes/rider_lod3.jm.gz" then yields level 3, file "@bikes/rider_lod3.jm" and distance 8.
    std::string stem = m->name.substr(1);
    size_t dot = stem.rfind('.'), slash = stem.rfind('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        stem.erase(dot);
    stem += "_lod";
    const char *const *names = file_index_build();
    for (; names && *names; ++names) {
        const char *n = *names;
        if (strncasecmp(n, stem.c_str(), stem.size()) != 0)
            continue;
        const char *digits = n + stem.size();
        char *after = nullptr;
        long level = std::strtol(digits, &after, 10);
        // Entries without digits after the stem, or with a level outside 0..30, are ignored, which
        // keeps ldexp's exponent small.
        if (after == digits || level < 0 || level > 30)
            continue;
        std::string file = std::string("@") + n;
        if (file.size() > 3 && strcasecmp(file.c_str() + file.size() - 3, ".gz") == 0)
            file.erase(file.size() - 3);
        if (uint32_t h = load_file(file.c_str(), generation, true))
            m->lods.push_back({std::ldexp(1.0f, int(level)), h});
    }
    // level_for depends on this ascending order so it can stop at the first companion that is not
    // admitted.
    std::sort(m->lods.begin(), m->lods.end(),
              [](const lod_entry &a, const lod_entry &b) { return a.distance < b.distance; });
}

// The model to draw at a squared distance: the last companion whose
// distance the rule admits.
const Model *level_for(const Model *m, float d2)
{
    // A companion at distance D is admitted when D - bias <= 0, or when (D - bias)^2 <= d2 * F^2,
    // that is, when D - bias is at most F times the camera distance. With model_detail 50, F is 1
    // and bias is 0, so the level-3 companion (D = 8) is used from 8 ft on. With model_detail 100,
    // F is 0, so the finest model is always drawn.
    float f = d2 * cache.lod_factor * cache.lod_factor, b = cache.lod_bias;
    const Model *pick = m;
    for (const lod_entry &l : m->lods) {
        float x = l.distance - b;
        if (!(x <= 0 || x * x <= f))
            break;
        // A companion whose slot is gone leaves the previous pick in place.
        if (const Model *lm = model_of(l.model))
            pick = lm;
    }
    return pick;
}

float distance2(const float p[3])
{
    float dx = p[0] - cache.view.camera[0], dy = p[1] - cache.view.camera[1], dz = p[2] - cache.view.camera[2];
    return dx * dx + dy * dy + dz * dz;
}

}  // namespace

uint32_t LoadModel(const char *name)
{
    // Without a GL context nothing is looked up or loaded.
    if (!name || !*name || !krgl.ready)
        return 0;
    uint32_t generation = texture_generation();
    for (size_t i = 0; i < cache.slots.size(); ++i) {
        Model *m = cache.slots[i].get();
        if (m && !m->is_lod && m->name == name) {
            // Stamping the current generation on reuse keeps the model alive through the next
            // DeleteStaleModels.
            m->generation = generation;
            return uint32_t(i) + 1;
        }
    }
    for (size_t i = 0; i < cache.slots.size(); ++i) {
        Model *m = cache.slots[i].get();
        if (m && !m->is_lod && strcasecmp(m->name.c_str(), name) == 0) {
            velk_say(VELK_LINE, "Warning: case mismatch on '%.900s'", name);
            m->generation = generation;
            return uint32_t(i) + 1;
        }
    }
    uint32_t h = load_file(name, generation, false);
    // Only "@" names look for companions, because find_lods strips that first character.
    if (h && name[0] == '@')
        find_lods(model_of(h), generation);
    return h;
}

float model_radius(uint32_t model)
{
    const Model *m = model_of(model);
    return m ? m->radius : 0;
}

bool model_is_loaded(uint32_t model)
{
    return model_of(model) != nullptr;
}

bool model_has_reflection(uint32_t model)
{
    const Model *m = model_of(model);
    return m && m->reflective;
}

void DeleteStaleModels(bool all)
{
    uint32_t generation = texture_generation();
    for (auto &slot : cache.slots) {
        Model *m = slot.get();
        // A model is stale when it is stamped with a nonzero generation other than the current
        // one. Generation 0 survives unless all is set.
        if (!m || m->is_lod || !(all || (m->generation != 0 && m->generation != generation)))
            continue;
        if (velk_verbosity() > 0)
            velk_say(VELK_LINE, "deleting model %.900s", m->name.c_str());
        // Companions go with their owner, and their slots are emptied in place so that other
        // handles stay valid.
        for (const lod_entry &l : m->lods)
            if (Model *lm = model_of(l.model)) {
                free_model(lm);
                cache.slots[l.model - 1].reset();
            }
        free_model(m);
        slot.reset();
    }
    if (all)
        cache.slots.clear();
}

void view_frustum_planes(const model_view &v, float planes[6][4])
{
    const float *e = v.camera.data();
    auto plane = [&](int k, std::array<float, 3> n, const float *through) {
        // Each normal is normalised, and a zero normal falls back to length 1 so there is no
        // division by zero. d is then set so the given point lies on the plane.
        float l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        l = l > 0 ? l : 1;
        for (int i = 0; i < 3; ++i)
            planes[k][i] = n[size_t(i)] / l;
        planes[k][3] = -(planes[k][0] * through[0] + planes[k][1] * through[1] + planes[k][2] * through[2]);
    };
    // fov_y * pi / 360 is the half angle in radians. For example, fov 60 gives ty ≈ 0.577, and
    // aspect 4/3 gives tx ≈ 0.770.
    float ty = std::tan(v.fov_y * 3.14159265f / 360.0f), tx = ty * v.aspect;
    const auto &r = v.right, &u = v.up, &f = v.forward;
    auto comb = [](std::array<float, 3> a, float sa, std::array<float, 3> b, float sb) {
        return std::array<float, 3>{a[0] * sa + b[0] * sb, a[1] * sa + b[1] * sb, a[2] * sa + b[2] * sb};
    };
    // Side planes pass through the eye; their normals point inwards.
    plane(0, comb(r, 1, f, tx), e);
    plane(1, comb(r, -1, f, tx), e);
    plane(2, comb(u, 1, f, ty), e);
    plane(3, comb(u, -1, f, ty), e);
    float pn[3] = {e[0] + f[0] * v.near_plane, e[1] + f[1] * v.near_plane, e[2] + f[2] * v.near_plane};
    float pf[3] = {e[0] + f[0] * v.far_plane, e[1] + f[1] * v.far_plane, e[2] + f[2] * v.far_plane};
    plane(4, f, pn);
    // The far plane's normal is -forward, through the far point. comb with weight 0 just negates
    // f.
    plane(5, comb(f, -1, f, 0), pf);
}

void models_set_view(const model_view &v)
{
    cache.view = v;
    view_frustum_planes(v, cache.planes);
    // F is 0.02 * (100 - detail), so 0 at detail 100 and 1 at detail 50. Values above 1 are cubed:
    // detail 0 gives 2, cubed to 8, which makes companions appear much nearer.
    float F = 0.02f * std::clamp(100.0f - float(v.model_detail), 0.0f, 100.0f);
    if (F > 1)
        F = F * F * F;
    cache.lod_factor = F;
    // The bias is 50 for detail 10 or less, falls by 2.5 per detail step, and is 0 from detail 30.
    // While the bias is 50, companions up to 32 ft are always admitted.
    cache.lod_bias = 50.0f - 50.0f * std::clamp((float(v.model_detail) - 10.0f) * 0.05f, 0.0f, 1.0f);
    if (!krgl.ready)
        return;
    // The light in eye space: the view's axes are the modelview's rows.
    const auto &s = v.sun_vector;
    // y is the sun's dot with up. The eye looks down -z, so the z component is the negated dot
    // with forward.
    float eye_sun[3] = {s[0] * v.right[0] + s[1] * v.right[1] + s[2] * v.right[2],
                        s[0] * v.up[0] + s[1] * v.up[1] + s[2] * v.up[2],
                        -(s[0] * v.forward[0] + s[1] * v.forward[1] + s[2] * v.forward[2])};
    // Program 3 gets the light and the fog, program 2 only the fog, and program 1 is left current
    // as the header promises.
    krglUseProgram(KRGL_NORM_SPEC_LIT);
    krglLightPosition(eye_sun);
    krglFog(v.fog_colour.data(), v.fog_density);
    krglUseProgram(KRGL_NORM_ENV);
    krglFog(v.fog_colour.data(), v.fog_density);
    krglUseProgram(KRGL_UNLIT);
}

bool sphere_in_view(const float c[3], float radius)
{
    // A sphere is rejected only when its centre lies more than radius behind some plane. Spheres
    // near a frustum corner can pass without being visible.
    for (const auto &p : cache.planes)
        if (p[0] * c[0] + p[1] * c[1] + p[2] * c[2] + p[3] < -radius)
            return false;
    return true;
}

void DrawModelLit(uint32_t model, const float position[3], const model_bones &bones, float alpha, bool specular_map)
{
    const Model *top = model_of(model);
    if (!top || !krgl.ready)
        return;
    // The level is chosen from the world position's distance to the camera of the last
    // models_set_view.
    const Model *m = level_for(top, distance2(position));
    krglBones(bones.count, bones.centres, bones.translations, bones.rotations);
    const model_view &v = cache.view;
    for (const gpu_part &p : m->parts) {
        // The lit pass stops at the first reflection part, so later parts of that level are not
        // drawn here.
        if (p.shininess == -1)
            break;
        // A self-lit part shows its own colour as ambient, with no diffuse or specular light.
        if (p.shininess == -2) {
            const float ambient[4] = {p.colour[0], p.colour[1], p.colour[2], alpha};
            const float zero[3] = {0, 0, 0};
            krglAmbient(ambient);
            krglDiffuse(zero);
            krglSpecularColor(zero);
            krglShininess(1);
        } else {
            const float ambient[4] = {v.ambient[0], v.ambient[1], v.ambient[2], alpha};
            float spec[3] = {v.sun_colour[0], v.sun_colour[1], v.sun_colour[2]};
            // The sun's specular colour is tinted by the part colour only when no real specular
            // map is bound.
            if (!specular_map)
                for (int k = 0; k < 3; ++k)
                    spec[k] *= p.colour[size_t(k)];
            krglAmbient(ambient);
            krglDiffuse(v.sun_colour.data());
            krglSpecularColor(spec);
            krglShininess(std::max(p.shininess, 0.125f));
        }
        krglBindVertexArray(p.vao);
        krglDrawElements(GL_TRIANGLES, p.indices, GL_UNSIGNED_INT, 0);
        krgl_stats().model_polygons.count += p.indices / 3;
    }
    krglBindVertexArray(0);
}

void DrawModelReflection(uint32_t model, const float position[3], const model_bones &bones)
{
    const Model *top = model_of(model);
    // The reflective flag is read from the top model, while the parts come from the chosen level.
    if (!top || !top->reflective || !cache.view.reflections || !krgl.ready)
        return;
    const Model *m = level_for(top, distance2(position));
    krglBones(bones.count, bones.centres, bones.translations, bones.rotations);
    for (const gpu_part &p : m->parts) {
        if (p.shininess != -1)
            continue;
        const float spec[3] = {p.reflectivity * p.colour[0], p.reflectivity * p.colour[1],
                               p.reflectivity * p.colour[2]};
        krglSpecularColor(spec);
        krglBindVertexArray(p.vao);
        krglDrawElements(GL_TRIANGLES, p.indices, GL_UNSIGNED_INT, 0);
        krgl_stats().model_polygons.count += p.indices / 3;
    }
    krglBindVertexArray(0);
}

namespace {

// Each edge of the model's triangles once, as point pairs.
void read_wire(Model *m)
{
    // wire_read is set first, so a file that fails to load is not read again on every frame.
    m->wire_read = true;
    std::unique_ptr<char, void (*)(void *)> text(file_to_string(m->name.c_str()), kr_free);
    jm_model jm;
    if (!text || !parse_jm(std::string_view(text.get()), m->name.c_str(), &jm))
        return;
    std::vector<std::pair<uint32_t, uint32_t>> edges;
    for (const jm_part &p : jm.parts) {
        edges.clear();
        uint32_t vertices = uint32_t(p.position.size() / 3);
        // Each triangle adds its three edges as (min, max) pairs, and indices past the vertex
        // count are dropped. Sorting and unique then keep each edge of a part once. For example,
        // triangles (0,1,2) and (2,1,3) give 5 edges, because (1,2) is shared.
        for (size_t t = 0; t + 2 < p.triangles.size(); t += 3)
            for (size_t k = 0; k < 3; ++k) {
                uint32_t a = p.triangles[t + k], b = p.triangles[t + (k + 1) % 3];
                if (a < vertices && b < vertices)
                    edges.push_back({std::min(a, b), std::max(a, b)});
            }
        std::sort(edges.begin(), edges.end());
        edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
        m->wire.reserve(m->wire.size() + edges.size() * 6);
        // Positions are copied from the parsed file, since the GPU buffers cannot be read here.
        // Each edge becomes six floats.
        for (auto [a, b] : edges) {
            m->wire.insert(m->wire.end(), p.position.begin() + 3 * std::ptrdiff_t(a),
                           p.position.begin() + 3 * std::ptrdiff_t(a) + 3);
            m->wire.insert(m->wire.end(), p.position.begin() + 3 * std::ptrdiff_t(b),
                           p.position.begin() + 3 * std::ptrdiff_t(b) + 3);
        }
    }
}

}  // namespace

void DrawModelWireframe(uint32_t model)
{
    Model *m = model_of(model);
    if (!m || !krgl.ready)
        return;
    if (!m->wire_read)
        read_wire(m);
    if (m->wire.empty())
        return;
    krglBegin(GL_LINES);
    // Every three floats form one vertex, and GL_LINES pairs consecutive vertices into the edges
    // stored above.
    for (size_t k = 0; k + 2 < m->wire.size(); k += 3)
        krglVertex(m->wire[k], m->wire[k + 1], m->wire[k + 2]);
    krglEnd();
}

void models_end_pass()
{
    // Units 2 and 1 are cleared first and unit 0 is made active last, so later texture binds reach
    // unit 0.
    constexpr GLenum units[] = {GL_TEXTURE2, GL_TEXTURE1};
    for (GLenum unit : units) {
        krglActiveTexture(unit);
        krglBindTexture(GL_TEXTURE_2D, 0);
    }
    krglActiveTexture(GL_TEXTURE0);
    krglDisable(GL_BLEND);
    krglDisable(GL_CULL_FACE);
    krglUseProgram(KRGL_UNLIT);
}

void draw_statues(const track_objects &objects)
{
    if (!krgl.ready || objects.statues.empty())
        return;
    krglUseProgram(KRGL_NORM_SPEC_LIT);
    krglDisable(GL_BLEND);
    krglEnable(GL_CULL_FACE);
    for (const statue &s : objects.statues) {
        const float pos[3] = {s.x, s.y, s.z};
        if (!model_is_loaded(s.model) || !sphere_in_view(pos, model_radius(s.model)))
            continue;
        krglActiveTexture(GL_TEXTURE2);
        // Missing textures are replaced by the default white or flat-normal textures, so the lit
        // program always samples something. Unit 0 is bound last and stays active.
        krglBindTexture(GL_TEXTURE_2D, s.specular_texture ? s.specular_texture : krgl_white_texture());
        krglActiveTexture(GL_TEXTURE1);
        krglBindTexture(GL_TEXTURE_2D, s.normal_texture ? s.normal_texture : krgl_flat_normal_texture());
        krglActiveTexture(GL_TEXTURE0);
        krglBindTexture(GL_TEXTURE_2D, s.texture ? s.texture : krgl_white_texture());
        const auto &o = s.orientation;  // rows: where the model's x, y and z axes go
        // The matrix is column-major. Orientation rows become the first three columns, and the
        // statue's position is the translation.
        const float m[16] = {o[0], o[1], o[2], 0, o[3], o[4], o[5], 0, o[6], o[7], o[8], 0, s.x, s.y, s.z, 1};
        krglPushMatrix();
        krglMultMatrix(m);
        // pose holds 15 floats a bone: all centres (3 each), then translations (3 each), then
        // rotations (9 each). For example, 2 bones need 30 floats, with translations from 6 and
        // rotations from 12. Any other size draws the statue without bones.
        const size_t b = size_t(std::max(s.bones, 0));
        const model_bones bones =
            s.bones > 0 && s.pose.size() == 15 * b
                ? model_bones{s.bones, s.pose.data(), s.pose.data() + 3 * b, s.pose.data() + 6 * b}
                : model_bones{};
        // specular_map is true only when the statue has its own specular texture, so the white
        // default still gets the part tint.
        DrawModelLit(s.model, pos, bones, 1.0f, s.specular_texture != 0);
        krglPopMatrix();
    }
    models_end_pass();
}
