// ".jm" model text to parts in memory, without GL: the variants, bone
// weights folded to four influences, tangents, degenerate triangles
// dropped, texture-coordinate density. Counts from the file are bounded by
// the bytes left and by the tables, so a broken or hostile file fails to
// load (with a log line) and never makes the loader read past its data or
// allocate without bound.
#include "platform/platform.h"
#include "render/render_local.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// Whitespace-separated numbers, as scanf's "%f" and "%d" would read them.
struct jm_cursor {
    // p is the read position and end is one past the last byte. No member reads at or beyond end.
    const char *p, *end;

    void skip()
    {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v'))
            ++p;
    }
    size_t left()
    {
        // Whitespace is skipped first, so the count covers only bytes that could still hold data.
        // read_part_body bounds the file's counts with it.
        skip();
        return size_t(end - p);
    }
    bool number(float *out)
    {
        skip();
        const char *q = p;
        // std::from_chars rejects a leading '+', which scanf accepts, so the sign is stepped over
        // here.
        if (q < end && *q == '+')
            ++q;
        auto r = std::from_chars(q, end, *out);
        if (r.ec == std::errc::result_out_of_range) {
            // scanf saturates to infinity or zero; either is refused below
            // for positions, kept for the rest.
            double d = std::strtod(std::string(q, size_t(r.ptr - q)).c_str(), nullptr);
            *out = float(d);
        } else if (r.ec != std::errc()) {
            return false;
        }
        p = r.ptr;
        return true;
    }
    bool integer(long long *out)
    {
        skip();
        const char *q = p;
        if (q < end && *q == '+')
            ++q;
        auto r = std::from_chars(q, end, *out);
        // Unlike floats, integers too large for long long fail the read.
        if (r.ec != std::errc())
            return false;
        p = r.ptr;
        return true;
    }
    bool literal(const char *word)
    {
        skip();
        size_t n = std::strlen(word);
        // Matches the exact bytes after whitespace. On a mismatch p stays just past the skipped
        // whitespace.
        if (size_t(end - p) < n || std::memcmp(p, word, n) != 0)
            return false;
        p += n;
        return true;
    }
    void word()
    {
        // Skips one token of any content, for example the unused field after the bone count.
        skip();
        while (p < end && !(*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            ++p;
    }
};

// The shortest text a vertex or a triangle can take: eight (or three)
// one-digit numbers with one separator each.
constexpr size_t MIN_VERTEX_BYTES = 16;
constexpr size_t MIN_TRIANGLE_BYTES = 6;

// Folds one weight into the four slots: the slot with the smallest weight
// takes it (lower slots win ties). True when it displaced a weight above 0.
bool fold_weight(float *w, float *bone, float value, int index)
{
    // Picks the smallest slot, with lower slots winning ties. For weights {0.5, 0.2, 0.2, 0.4}
    // slot 1 is chosen, because w[2] is not strictly below w[1].
    int s = w[1] < w[0] ? 1 : 0;
    if (w[2] < w[0] && w[2] < w[1])
        s = 2;
    if (w[3] < w[0] && w[3] < w[1] && w[3] < w[2])
        s = 3;
    // Empty slots hold 0 from the assign in read_vertices, so the first four positive weights fill
    // slots without counting as displaced.
    bool displaced = w[s] > 0;
    w[s] = value;
    bone[s] = float(index);
    return displaced;
}

// Each vertex is eight floats: position, normal and texture coordinate. When the model has bones,
// one weight per bone follows, and the weight's position in the list is its bone index. Buffers
// are sized up front from a count the caller has already bounded.
bool read_vertices(jm_cursor *c, jm_part *p, int count, const char *label)
{
    size_t v = size_t(count);
    p->position.resize(v * 3);
    p->normal.resize(v * 3);
    p->texcoord.resize(v * 2);
    if (p->bones > 0) {
        p->weights.assign(v * 4, 0.0f);
        p->bone_index.assign(v * 4, 0.0f);
    }
    bool warned = false;
    for (size_t i = 0; i < v; ++i) {
        float f[8];
        for (float &x : f)
            if (!c->number(&x))
                return false;
        // Only positions must be finite. Infinite or NaN normals and texture coordinates are kept.
        for (int k = 0; k < 3; ++k)
            if (!std::isfinite(f[k]))
                return false;
        std::memcpy(&p->position[i * 3], f, sizeof(float) * 3);
        std::memcpy(&p->normal[i * 3], f + 3, sizeof(float) * 3);
        p->texcoord[i * 2] = f[6];
        // t is flipped, so 0.25 in the file is stored as 0.75.
        p->texcoord[i * 2 + 1] = 1.0f - f[7];
        if (p->bones <= 0)
            continue;
        float *w = &p->weights[i * 4], *b = &p->bone_index[i * 4];
        for (int k = 0; k < p->bones; ++k) {
            float x;
            if (!c->number(&x))
                return false;
            // Zero and negative weights never take a slot. The warning is printed at most once per
            // call.
            if (x > 0 && fold_weight(w, b, x, k) && !warned) {
                velk_say(VELK_LINE, "Warning: vertex with more than 4 bone influences in '%.900s'", label);
                warned = true;
            }
        }
        // Weights are scaled to sum to 1, so 2 and 6 become 0.25 and 0.75. A vertex with no
        // positive weight gets 0.25 in each slot, with bone index 0.
        float sum = w[0] + w[1] + w[2] + w[3];
        for (int k = 0; k < 4; ++k)
            w[k] = sum > 0 ? w[k] / sum : 0.25f;
    }
    return true;
}

// Keeps the triangles whose indices lie inside the part and whose area is
// not vanishing; returns how many were dropped.
int read_triangles(jm_cursor *c, jm_part *p, int count, bool *ok)
{
    size_t v = p->position.size() / 3;
    p->triangles.clear();
    p->triangles.reserve(size_t(count) * 3);
    int dropped = 0;
    for (int i = 0; i < count; ++i) {
        long long idx[3];
        for (long long &x : idx)
            if (!c->integer(&x)) {
                *ok = false;
                return dropped;
            }
        bool inside = true;
        // Indices below 0 or at or above this part's vertex count are rejected before any position
        // is looked up.
        for (long long x : idx)
            inside = inside && x >= 0 && size_t(x) < v;
        if (inside) {
            const float *a = &p->position[size_t(idx[0]) * 3], *b = &p->position[size_t(idx[1]) * 3],
                        *d = &p->position[size_t(idx[2]) * 3];
            double e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, e2[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
            double x = e1[1] * e2[2] - e1[2] * e2[1], y = e1[2] * e2[0] - e1[0] * e2[2],
                   z = e1[0] * e2[1] - e1[1] * e2[0];
            // The squared cross product equals four times the squared area. Below 2^-80 the
            // triangle counts as degenerate, as happens for example with a repeated index. Doubles
            // keep tiny edges from underflowing.
            inside = x * x + y * y + z * z >= std::ldexp(1.0, -80);
        }
        if (!inside) {
            ++dropped;
            continue;
        }
        for (long long x : idx)
            p->triangles.push_back(uint32_t(x));
    }
    return dropped;
}

// Per-vertex tangents from each triangle's texture-space gradient.
void compute_tangents(jm_part *p)
{
    size_t v = p->position.size() / 3;
    p->tangent.assign(v * 3, 0.0f);
    for (size_t t = 0; t + 2 < p->triangles.size(); t += 3) {
        const uint32_t *i = &p->triangles[t];
        const float *a = &p->position[i[0] * 3], *b = &p->position[i[1] * 3], *c = &p->position[i[2] * 3];
        const float *ta = &p->texcoord[i[0] * 2], *tb = &p->texcoord[i[1] * 2], *tc = &p->texcoord[i[2] * 2];
        float s1 = tb[0] - ta[0], s2 = tc[0] - ta[0], t1 = tb[1] - ta[1], t2 = tc[1] - ta[1];
        float det = s1 * t2 - s2 * t1;
        // Triangles whose texture coordinates are collinear have no gradient and add nothing.
        if (std::abs(det) < 1e-12f)
            continue;
        float r = 1.0f / det;
        for (int k = 0; k < 3; ++k) {
            // g is component k of the direction in which s increases. It is added to all three
            // corners, so a shared vertex sums the gradients of its triangles, weighted by their
            // magnitude.
            float g = ((b[k] - a[k]) * t2 - (c[k] - a[k]) * t1) * r;
            for (int j = 0; j < 3; ++j)
                p->tangent[i[j] * 3 + size_t(k)] += g;
        }
    }
    for (size_t k = 0; k < v; ++k) {
        float *t = &p->tangent[k * 3];
        const float *n = &p->normal[k * 3];
        // Removes the part of the sum along the normal, then normalises what is left.
        float d = t[0] * n[0] + t[1] * n[1] + t[2] * n[2];
        for (int j = 0; j < 3; ++j)
            t[j] -= d * n[j];
        float l = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
        if (l > 1e-12f) {
            for (int j = 0; j < 3; ++j)
                t[j] /= l;
        } else {
            // No gradient: any direction square to the normal.
            bool x_ok = std::abs(n[0]) < 0.9f;
            float h[3] = {x_ok ? 1.0f : 0.0f, x_ok ? 0.0f : 1.0f, 0.0f};
            float hd = h[0] * n[0] + h[1] * n[1];
            float u[3] = {h[0] - hd * n[0], h[1] - hd * n[1], -hd * n[2]};
            float ul = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
            for (int j = 0; j < 3; ++j)
                t[j] = ul > 0 ? u[j] / ul : float(j == 0);
        }
    }
}

// Records the largest texture-coordinate change per unit of edge length over all edges of all
// parts. An edge of length 2 whose s changes by 0.5 gives 0.25. Edges shorter than 1/16 are
// skipped so they cannot inflate the ratio.
void raise_density(const jm_part &p, jm_model *m)
{
    for (size_t t = 0; t + 2 < p.triangles.size(); t += 3)
        for (int e = 0; e < 3; ++e) {
            uint32_t a = p.triangles[t + size_t(e)], b = p.triangles[t + size_t((e + 1) % 3)];
            const float *pa = &p.position[a * 3], *pb = &p.position[b * 3];
            float d = std::sqrt((pb[0] - pa[0]) * (pb[0] - pa[0]) + (pb[1] - pa[1]) * (pb[1] - pa[1]) +
                                (pb[2] - pa[2]) * (pb[2] - pa[2]));
            if (d < 0.0625f)
                continue;
            m->density_s = std::max(m->density_s, std::abs(p.texcoord[b * 2] - p.texcoord[a * 2]) / d);
            m->density_t = std::max(m->density_t, std::abs(p.texcoord[b * 2 + 1] - p.texcoord[a * 2 + 1]) / d);
        }
}

// One part after its header: vertices, triangles, tangents.
bool read_part_body(jm_cursor *c, jm_part *p, long long v, long long t, const char *label, int *dropped)
{
    // Negative counts are refused before any size_t cast. With 1000 bytes left and v = 50, the
    // vertices may take 800 bytes (50 is within 1000/16 = 62), and t may be at most 200/6 + 1 =
    // 34.
    if (v < 0 || t < 0 || v > MAX_MODEL_VERTICES || t > MAX_MODEL_TRIANGLES ||
        size_t(v) > c->left() / MIN_VERTEX_BYTES ||
        size_t(t) > (c->left() - size_t(v) * MIN_VERTEX_BYTES) / MIN_TRIANGLE_BYTES + 1) {
        velk_say(VELK_LOG, "Model %.900s: %lld vertices and %lld triangles do not fit the file\n", label, v, t);
        return false;
    }
    if (!read_vertices(c, p, int(v), label))
        return false;
    bool ok = true;
    *dropped += read_triangles(c, p, int(t), &ok);
    if (!ok)
        return false;
    compute_tangents(p);
    return true;
}

}  // namespace

// Text starting with "JM" is version 1 or 2; version 2 adds a bone count and one skipped token.
// Parts then follow, each with a five-float header and two counts, until a header fails to parse
// or the part limit is reached. Text without "JM" is a single part given by its two counts.
bool parse_jm(std::string_view text, const char *label, jm_model *out)
{
    *out = jm_model{};
    jm_cursor c{text.data(), text.data() + text.size()};
    int dropped = 0;
    bool ok = true;
    if (c.literal("JM")) {
        long long version = 0;
        if (!c.integer(&version) || (version != 1 && version != 2)) {
            velk_say(VELK_LOG, "Model %.900s: unknown version\n", label);
            return false;
        }
        if (version == 2) {
            if (!c.integer(&out->bones) || out->bones < 0 || out->bones > MAX_MODEL_BONES) {
                velk_say(VELK_LOG, "Model %.900s: bad bone count\n", label);
                return false;
            }
            c.word();
        }
        while (ok && out->parts.size() < MAX_MODEL_PARTS) {
            float h[5];
            long long v = 0, t = 0;
            bool header = true;
            for (float &x : h)
                header = header && c.number(&x);
            // A header that does not parse ends the part list normally and is not treated as an
            // error.
            if (!header || !c.integer(&v) || !c.integer(&t))
                break;
            jm_part p;
            p.shininess = h[0];
            // A negative shininess means h[1] holds the reflectivity. A shininess of exactly -1
            // later marks the whole model reflective.
            p.reflectivity = h[0] < 0 ? h[1] : 1.0f;
            p.colour = {h[2], h[3], h[4]};
            p.bones = int(out->bones);
            ok = read_part_body(&c, &p, v, t, label, &dropped);
            if (ok)
                out->parts.push_back(std::move(p));
        }
    } else {
        long long v = 0, t = 0;
        ok = c.integer(&v) && c.integer(&t);
        jm_part p;
        ok = ok && read_part_body(&c, &p, v, t, label, &dropped);
        if (ok)
            out->parts.push_back(std::move(p));
    }
    // Any failure resets out, so the caller never sees a partly parsed model.
    if (!ok) {
        velk_say(VELK_LOG, "Model %.900s: bad or short data\n", label);
        *out = jm_model{};
        return false;
    }
    if (dropped > 0)
        velk_say(VELK_LINE, "%d degenerate triangles deleted in %.100s", dropped, label);
    out->degenerate = dropped;
    for (const jm_part &p : out->parts) {
        raise_density(p, out);
        if (p.shininess == -1)
            out->reflective = true;
        // The radius is the largest distance of any vertex from the origin, taken over all parts.
        for (size_t k = 0; k + 2 < p.position.size(); k += 3)
            out->radius =
                std::max(out->radius, std::sqrt(p.position[k] * p.position[k] + p.position[k + 1] * p.position[k + 1] +
                                                p.position[k + 2] * p.position[k + 2]));
    }
    return true;
}
