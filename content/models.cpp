// models.cpp -- the ".jm" models and their textures: every bike part the
// bike models name (frame with tank, seat, shrouds and plates; upper and
// lower forks; swing arm; the two wheels), the rider (body skinned to nine
// bones, helmet) with coarser "_lod" companions, the starting-gate piece
// and the hay-bale, flag-tower and banner statues. Everything is built from simple
// solids in each part's body coordinates (the model position less the
// body's rest position), so that a model drawn on its body sits where the
// simulation has the part. Each texture is a 4 x 4 grid of swatches; a
// solid takes its colour from one swatch, so a colour scheme is only a
// different set of swatch colours.

#include "content/content.h"
#include "render/render.h"
#include "sim/sim.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include <zlib.h>

namespace {

constexpr double PI = std::numbers::pi;

struct vec {
    double x = 0, y = 0, z = 0;
};
vec operator+(vec a, vec b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
vec operator-(vec a, vec b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
vec operator*(vec a, double s)
{
    return {a.x * s, a.y * s, a.z * s};
}
double dot(vec a, vec b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
vec cross(vec a, vec b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
vec unit(vec a)
{
    double l = std::sqrt(dot(a, a));
    return l > 0 ? a * (1 / l) : vec{0, 1, 0};
}
vec of(vec3f v)
{
    return {v.x, v.y, v.z};
}

// Two unit vectors square to `d` and to each other.
void basis(vec d, vec *e1, vec *e2)
{
    vec h = std::abs(d.x) < 0.9 ? vec{1, 0, 0} : vec{0, 1, 0};
    *e1 = unit(cross(d, h));
    *e2 = cross(d, *e1);
}

constexpr int BONES = 9;

struct vertex {
    vec p, n;
    double s = 0, t = 0;
    std::array<double, BONES> w{};
};

struct part {
    double shininess = 24, reflectivity = 1, r = 0.5, g = 0.5, b = 0.5;
    std::vector<vertex> v;
    std::vector<std::array<int, 3>> tri;
};

// A texture swatch: the texture-coordinate rectangle of grid cell `cell`.
struct swatch {
    double s0, t0, s1, t1;
};
swatch cell(int k)
{
    constexpr double inset = 4.0 / 256;
    double s = (k % 4) * 0.25, t = (k / 4) * 0.25;
    return {s + inset, t + inset, s + 0.25 - inset, t + 0.25 - inset};
}

// What every solid added to a mesh takes: its swatch and bone weights.
struct brush {
    swatch sw = cell(0);
    std::array<double, BONES> w{};
    bool skinned = false;
};

brush paint(int k)
{
    brush b;
    b.sw = cell(k);
    return b;
}
brush paint(int k, int bone)
{
    brush b = paint(k);
    b.skinned = true;
    b.w[size_t(bone)] = 1;
    return b;
}
brush paint(int k, int bone_a, int bone_b)
{
    brush b = paint(k);
    b.skinned = true;
    b.w[size_t(bone_a)] = 0.5;
    b.w[size_t(bone_b)] = 0.5;
    return b;
}

void add_vertex(part *m, const brush &b, vec p, vec n, double u, double v)
{
    vertex x;
    x.p = p;
    x.n = unit(n);
    x.s = b.sw.s0 + (b.sw.s1 - b.sw.s0) * std::clamp(u, 0.0, 1.0);
    x.t = b.sw.t0 + (b.sw.t1 - b.sw.t0) * std::clamp(v, 0.0, 1.0);
    x.w = b.w;
    m->v.push_back(x);
}

// A (cols+1) x (rows+1) grid of vertices from f(u, v) -> position, normal.
void grid(part *m, const brush &b, int cols, int rows, const std::function<void(double, double, vec *, vec *)> &f)
{
    int base = int(m->v.size());
    for (int j = 0; j <= rows; ++j)
        for (int i = 0; i <= cols; ++i) {
            double u = double(i) / cols, v = double(j) / rows;
            vec p, n;
            f(u, v, &p, &n);
            add_vertex(m, b, p, n, u, v);
        }
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < cols; ++i) {
            int a = base + j * (cols + 1) + i, c = a + cols + 1;
            m->tri.push_back({a, a + 1, c + 1});
            m->tri.push_back({a, c + 1, c});
        }
}

double spow(double c, double e)
{
    return (c < 0 ? -1 : 1) * std::pow(std::abs(c), e);
}

// A superellipsoid: radii along the axes ax, ay, az round `c`; e = 1 is an
// ellipsoid, small e a rounded box.
void blob(part *m, const brush &b, vec c, vec r, vec ax, vec ay, vec az, double e, int segs, int rings)
{
    grid(m, b, segs, rings, [&](double u, double v, vec *p, vec *n) {
        double th = 2 * PI * u, ph = PI * (v - 0.5);
        double cp = std::cos(ph), sp = std::sin(ph), ct = std::cos(th), st = std::sin(th);
        vec q{r.x * spow(cp, e) * spow(ct, e), r.y * spow(sp, e), r.z * spow(cp, e) * spow(st, e)};
        vec k{spow(cp, 2 - e) * spow(ct, 2 - e) / r.x, spow(sp, 2 - e) / r.y, spow(cp, 2 - e) * spow(st, 2 - e) / r.z};
        *p = c + ax * q.x + ay * q.y + az * q.z;
        *n = ax * k.x + ay * k.y + az * k.z;
    });
}
void blob(part *m, const brush &b, vec c, vec r, double e, int segs, int rings)
{
    blob(m, b, c, r, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, e, segs, rings);
}

// A closed tube from a to b, radius ra at a and rb at b, with flat ends.
void tube(part *m, const brush &b, vec a, vec bb, double ra, double rb, int segs)
{
    vec d = unit(bb - a), e1, e2;
    basis(d, &e1, &e2);
    double slope = (ra - rb) / std::max(1e-6, std::sqrt(dot(bb - a, bb - a)));
    grid(m, b, segs, 1, [&](double u, double v, vec *p, vec *n) {
        vec rad = e1 * std::cos(2 * PI * u) + e2 * std::sin(2 * PI * u);
        *p = a + (bb - a) * v + rad * (ra + (rb - ra) * v);
        *n = rad + d * slope;
    });
    for (int end = 0; end < 2; ++end) {
        vec c = end ? bb : a, nn = end ? d : d * -1;
        double r = end ? rb : ra;
        grid(m, b, segs, 1, [&](double u, double v, vec *p, vec *n) {
            double th = 2 * PI * (end ? u : 1 - u);
            *p = c + (e1 * std::cos(th) + e2 * std::sin(th)) * (r * v);
            *n = nn;
        });
    }
}

// A box: centre and three half-edge vectors (need not be square).
void box(part *m, const brush &b, vec c, vec hx, vec hy, vec hz)
{
    const vec axes[3] = {hx, hy, hz};
    for (int f = 0; f < 6; ++f) {
        int k = f / 2;
        double sgn = f % 2 ? 1 : -1;
        vec nrm = axes[k] * sgn, u = axes[(k + 1) % 3], v = axes[(k + 2) % 3];
        vec facing = unit(cross(u, v));
        if (dot(facing, nrm) < 0)
            u = u * -1;
        vec n = unit(cross(u, v));
        int base = int(m->v.size());
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i)
                add_vertex(m, b, c + nrm + u * (i ? 1 : -1) + v * (j ? 1 : -1), n, i, j);
        m->tri.push_back({base, base + 1, base + 3});
        m->tri.push_back({base, base + 3, base + 2});
    }
}
void box(part *m, const brush &b, vec c, vec half)
{
    box(m, b, c, {half.x, 0, 0}, {0, half.y, 0}, {0, 0, half.z});
}

// A torus round the x axis at c: ring radius R, cross-section radii
// radial (in the wheel plane) and lateral (along x).
void torus(part *m, const brush &b, vec c, double R, double radial, double lateral, int segs, int sides)
{
    grid(m, b, segs, sides, [&](double u, double v, vec *p, vec *n) {
        double a = 2 * PI * u, s = 2 * PI * v;
        vec out{0, std::cos(a), std::sin(a)};
        *p = c + out * (R + radial * std::cos(s)) + vec{lateral * std::sin(s), 0, 0};
        *n = out * (std::cos(s) / radial) + vec{std::sin(s) / lateral, 0, 0};
    });
}

// ---------------------------------------------------------------- writing

void append(std::string *text, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void append(std::string *text, const char *fmt, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n > 0)
        text->append(buf, size_t(std::min(n, int(sizeof buf) - 1)));
}

// Writes a model; `packed` writes it gzip-compressed as name + ".gz" (the
// data lookup finds either), for the many per-bike copies.
bool write_model(const std::string &dir, const std::string &name, int bones, std::vector<part> parts,
                 bool packed = false)
{
    // Every triangle turns counter-clockwise seen from outside: the side its
    // vertex normals face.
    // Triangles that vanish at the written precision (the poles and the
    // centres of end caps) are left out.
    auto written = [](vec p) {
        return vec{std::round(p.x * 1e4) / 1e4, std::round(p.y * 1e4) / 1e4, std::round(p.z * 1e4) / 1e4};
    };
    for (part &p : parts) {
        std::vector<std::array<int, 3>> kept;
        for (auto &t : p.tri) {
            const vertex &a = p.v[size_t(t[0])], &b = p.v[size_t(t[1])], &c = p.v[size_t(t[2])];
            vec area = cross(written(b.p) - written(a.p), written(c.p) - written(a.p));
            if (dot(area, area) < 1e-20)
                continue;
            if (dot(area, a.n + b.n + c.n) < 0)
                std::swap(t[1], t[2]);
            kept.push_back(t);
        }
        p.tri = std::move(kept);
    }
    std::string text = bones > 0 ? "JM2\n" + std::to_string(bones) + " kessrun\n" : "JM1\n";
    for (const part &p : parts) {
        append(&text, "%g %g %g %g %g %d %d\n", p.shininess, p.reflectivity, p.r, p.g, p.b, int(p.v.size()),
               int(p.tri.size()));
        for (const vertex &v : p.v) {
            // The file's t runs up the image; the loader turns it over.
            append(&text, "%.4f %.4f %.4f %.3f %.3f %.3f %.4f %.4f", v.p.x, v.p.y, v.p.z, v.n.x, v.n.y, v.n.z, v.s,
                   1 - v.t);
            for (int k = 0; k < bones; ++k)
                append(&text, " %g", v.w[size_t(k)]);
            text += '\n';
        }
        for (const auto &t : p.tri)
            append(&text, "%d %d %d\n", t[0], t[1], t[2]);
    }
    std::string path = dir + "/" + name;
    bool ok;
    if (packed) {
        gzFile g = gzopen((path + ".gz").c_str(), "wb6");
        ok = g && gzwrite(g, text.data(), unsigned(text.size())) == int(text.size());
        ok = g && gzclose(g) == Z_OK && ok;
    } else {
        FILE *f = std::fopen(path.c_str(), "wb");
        ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
        ok = f && std::fclose(f) == 0 && ok;
    }
    if (!ok)
        std::fprintf(stderr, "kessrun_content: can't write %s\n", path.c_str());
    return ok;
}

// ---------------------------------------------------------------- textures

using rgb = std::array<int, 3>;

struct texture_sheet {
    std::array<rgb, 16> colour{};
    // Extra marks per swatch: 0 plain, 1 two stripes, 2 knobs, 3 mesh, 4 dots.
    std::array<int, 16> pattern{};
    std::array<rgb, 16> mark{};
};

uint8_t byte(int v)
{
    return uint8_t(std::clamp(v, 0, 255));
}

bool write_sheet(const std::string &dir, const std::string &name, const texture_sheet &s)
{
    constexpr int W = 256;
    std::vector<uint8_t> px(size_t(W * W * 3));
    for (int y = 0; y < W; ++y)
        for (int x = 0; x < W; ++x) {
            int k = (y / 64) * 4 + x / 64, lx = x % 64, ly = y % 64;
            rgb c = s.colour[size_t(k)];
            const rgb &m = s.mark[size_t(k)];
            bool marked = false;
            switch (s.pattern[size_t(k)]) {
            case 1:
                marked = (ly > 18 && ly < 28) || (ly > 36 && ly < 42);
                break;
            case 2:
                marked = (lx % 8 < 5) && (ly % 8 < 5);
                break;
            case 3:
                marked = lx % 4 == 0 || ly % 4 == 0;
                break;
            case 4:
                marked = (lx * 7 + ly * 13) % 11 == 0;
                break;
            default:
                break;
            }
            if (marked)
                c = m;
            // A faint coarse grain so that large surfaces do not look flat.
            int grain = int(((unsigned(x / 8) * 73856093u) ^ (unsigned(y / 8) * 19349663u)) % 5u) - 2;
            size_t o = size_t(y * W + x) * 3;
            px[o] = byte(c[0] + grain);
            px[o + 1] = byte(c[1] + grain);
            px[o + 2] = byte(c[2] + grain);
        }
    std::string path = dir + "/" + name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".ppm") == 0) {
        FILE *f = std::fopen(path.c_str(), "wb");
        if (!f)
            return false;
        std::fprintf(f, "P6\n%d %d\n255\n", W, W);
        bool ok = std::fwrite(px.data(), 1, px.size(), f) == px.size();
        return std::fclose(f) == 0 && ok;
    }
    if (!write_png_rgb_top_down(path.c_str(), px.data(), W, W)) {
        std::fprintf(stderr, "kessrun_content: can't write %s\n", path.c_str());
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- the bike

// Swatches of a bike texture.
enum bike_swatch {
    PLASTIC,
    ACCENT,
    SHROUD,
    SEAT,
    FRAME,
    ENGINE,
    CASES,
    EXHAUST,
    FORK_TUBE,
    BLACK_PLASTIC,
    PLATE,
    RUBBER,
    CHROME,
    CHAIN,
    RADIATOR,
    TANK,
};

// The geometry all rows share (the first row stands for all) and the
// part's rest position that its model is relative to.
struct bike_geometry {
    const BikeModel &m = bike_models()[0];
    vec axis = unit(of(m.upper_fork) - of(m.lower_fork));  // steering axis, up the fork
};

// Segments round a solid: fine close up, coarse in the far level of detail.
// Levels of detail: 1 close, 0 from 32 ft ("_lod5"), -1 from 128 ft ("_lod7").
int segs(int detail, int fine)
{
    return detail > 0 ? fine : detail == 0 ? std::max(4, fine / 2) : std::max(3, fine / 4);
}
std::string lod_suffix(int detail)
{
    return detail > 0 ? "" : detail == 0 ? "_lod5" : "_lod7";
}

struct placed {
    part *m;
    vec origin;  // the body's rest position
    vec at(double x, double y, double z) const { return vec{x, y, z} - origin; }
    vec at(vec p) const { return p - origin; }
};

void frame_exhaust(const placed &P, bool two_stroke, int d)
{
    brush pipe = paint(EXHAUST), muffler = paint(CHROME), black = paint(BLACK_PLASTIC);
    if (two_stroke) {
        // The expansion chamber swells under the right radiator and tucks
        // in under the seat to the silencer.
        tube(P.m, pipe, P.at(0.1, 2.3, 2.9), P.at(0.28, 1.75, 2.55), 0.09, 0.13, segs(d, 10));
        tube(P.m, pipe, P.at(0.28, 1.75, 2.55), P.at(0.42, 1.9, 3.4), 0.13, 0.22, segs(d, 12));
        tube(P.m, pipe, P.at(0.42, 1.9, 3.4), P.at(0.4, 2.55, 4.3), 0.22, 0.08, segs(d, 12));
        tube(P.m, muffler, P.at(0.4, 2.6, 4.3), P.at(0.38, 2.95, 5.6), 0.15, 0.13, segs(d, 12));
    } else {
        tube(P.m, muffler, P.at(0.12, 2.4, 2.85), P.at(0.3, 1.85, 2.95), 0.08, 0.08, segs(d, 8));
        tube(P.m, muffler, P.at(0.3, 1.85, 2.95), P.at(0.42, 2.45, 4.2), 0.08, 0.08, segs(d, 8));
        tube(P.m, pipe, P.at(0.42, 2.5, 4.2), P.at(0.42, 2.95, 5.55), 0.17, 0.17, segs(d, 12));
        tube(P.m, black, P.at(0.42, 2.95, 5.55), P.at(0.42, 3.0, 5.7), 0.1, 0.08, segs(d, 8));
    }
}

part bike_frame(const bike_geometry &G, bool two_stroke, int d)
{
    const BikeModel &m = G.m;
    part out;
    out.shininess = 40;
    out.r = out.g = out.b = 0.6;
    placed P{&out, of(m.frame)};
    brush frame = paint(FRAME), plastic = paint(PLASTIC), seat = paint(SEAT), engine = paint(ENGINE);
    vec head = of(m.upper_fork);
    // Steering head and the frame rails.
    tube(&out, frame, P.at(head + G.axis * 0.05), P.at(head - G.axis * 0.6), 0.12, 0.12, segs(d, 10));
    vec neck = head - G.axis * 0.45;
    for (double sx : {-1.0, 1.0}) {
        vec spar0 = neck + vec{0, 0.25, 0.1}, spar1{sx * 0.3, 2.7, 3.3}, spar2{sx * 0.3, 2.45, 4.1};
        tube(&out, frame, P.at(spar0), P.at(spar1), 0.09, 0.08, segs(d, 8));
        tube(&out, frame, P.at(spar1), P.at(spar2), 0.08, 0.08, segs(d, 8));
        vec down0 = neck, down1{sx * 0.22, 1.35, 2.75}, down2{sx * 0.25, 1.15, 3.7}, pivot{sx * 0.3, 1.6, 4.1};
        tube(&out, frame, P.at(down0), P.at(down1), 0.07, 0.07, segs(d, 8));
        tube(&out, frame, P.at(down1), P.at(down2), 0.07, 0.07, segs(d, 8));
        tube(&out, frame, P.at(down2), P.at(pivot), 0.07, 0.07, segs(d, 8));
        tube(&out, frame, P.at(pivot), P.at(spar2), 0.08, 0.08, segs(d, 8));
        // Subframe to the back of the seat.
        tube(&out, frame, P.at(spar2), P.at(sx * 0.2, 3.05, 5.6), 0.05, 0.05, segs(d, 6));
        tube(&out, frame, P.at(sx * 0.3, 2.0, 4.15), P.at(sx * 0.2, 3.0, 5.2), 0.04, 0.04, segs(d, 6));
        // Foot pegs.
        vec peg = sx < 0 ? of(m.left_peg) : of(m.right_peg);
        peg = peg + of(m.frame);
        box(&out, paint(CHROME), P.at(peg + vec{-sx * 0.08, 0, 0}), {0.16, 0.035, 0.07});
    }
    // Engine: crankcase, cylinder, the side covers.
    box(&out, engine, P.at(0, 1.72, 3.35), {0.26, 0.42, 0.45});
    tube(&out, engine, P.at(0, 2.0, 3.05), P.at(0, 2.55, 2.85), 0.24, 0.22, segs(d, 10));
    blob(&out, paint(CASES), P.at(-0.27, 1.62, 3.45), {0.1, 0.33, 0.36}, 0.6, segs(d, 12), segs(d, 6));
    blob(&out, paint(CASES), P.at(0.27, 1.68, 3.3), {0.1, 0.3, 0.32}, 0.6, segs(d, 12), segs(d, 6));
    // Tank, radiators and the shrouds carrying the graphics.
    blob(&out, paint(TANK), P.at(0, 2.98, 2.95), {0.4, 0.3, 0.6}, 0.5, segs(d, 16), segs(d, 8));
    for (double sx : {-1.0, 1.0}) {
        box(&out, paint(RADIATOR), P.at(sx * 0.34, 2.45, 2.6), {0.06, 0.34, 0.26});
        blob(&out, paint(SHROUD), P.at(sx * 0.42, 2.72, 2.62), {0.07, 0.42, 0.5}, 0.35, segs(d, 12), segs(d, 8));
        // Side panels round the number plates, and the airbox between them.
        blob(&out, paint(PLATE), P.at(sx * 0.33, 2.88, 4.75), {0.06, 0.3, 0.5}, 0.3, segs(d, 12), segs(d, 6));
    }
    box(&out, paint(BLACK_PLASTIC), P.at(0, 2.75, 4.0), {0.26, 0.3, 0.45});
    // Seat from the tank back to the fender, and the rear fender itself.
    blob(&out, seat, P.at(0, 3.3, 4.3), {0.28, 0.14, 1.25}, 0.35, segs(d, 16), segs(d, 8));
    vec fz = unit({0, 0.25, 1});
    blob(&out, plastic, P.at(0, 3.12, 5.9), {0.27, 0.05, 0.85}, {1, 0, 0}, cross(fz, {1, 0, 0}), fz, 0.45, segs(d, 12),
         segs(d, 6));
    // Rear shock: body and spring.
    tube(&out, paint(CHROME), P.at(0, 2.7, 4.15), P.at(0, 1.75, 4.45), 0.07, 0.07, segs(d, 8));
    tube(&out, paint(ACCENT), P.at(0, 2.55, 4.2), P.at(0, 2.0, 4.37), 0.13, 0.13, segs(d, 10));
    frame_exhaust(P, two_stroke, d);
    return out;
}

part bike_fork_upper(const bike_geometry &G, int d)
{
    const BikeModel &m = G.m;
    part out;
    out.shininess = 60;
    out.r = out.g = out.b = 0.8;
    vec head = of(m.upper_fork);
    placed P{&out, head};
    double half = m.fork_tube_spacing / 2;
    for (double sx : {-half, half})
        tube(&out, paint(FORK_TUBE), P.at(head + G.axis * 0.25 + vec{sx, 0, 0}),
             P.at(head - G.axis * 1.0 + vec{sx, 0, 0}), 0.12, 0.12, segs(d, 12));
    // Clamps.
    vec side{1, 0, 0}, fwd = cross(side, G.axis);
    for (double a : {0.15, -0.55})
        box(&out, paint(CHROME), P.at(head + G.axis * a), side * (half + 0.14), G.axis * 0.05, fwd * 0.16);
    // Handlebar: risers, the bent bar, the grips and levers.
    vec lg = of(m.left_grip) + head, rg = of(m.right_grip) + head;
    vec bar_mid = (lg + rg) * 0.5 + vec{0, -0.08, -0.08};
    for (double sx : {-1.0, 1.0}) {
        vec grip = sx < 0 ? lg : rg;
        vec bend = grip + vec{-sx * 0.4, -0.02, -0.03};
        vec low = bar_mid + vec{sx * 0.3, 0, 0};
        tube(&out, paint(FRAME), P.at(bend), P.at(low), 0.05, 0.05, segs(d, 8));
        tube(&out, paint(FRAME), P.at(bend), P.at(grip + vec{-sx * 0.25, 0, 0}), 0.05, 0.05, segs(d, 8));
        tube(&out, paint(RUBBER), P.at(grip + vec{-sx * 0.25, 0, 0}), P.at(grip + vec{sx * 0.2, 0, 0}), 0.075, 0.075,
             segs(d, 8));
        box(&out, paint(BLACK_PLASTIC), P.at(grip + vec{-sx * 0.05, 0.02, -0.22}), {0.28, 0.02, 0.03});
        tube(&out, paint(CHROME), P.at(head + G.axis * 0.2 + vec{sx * 0.18, 0, 0}), P.at(low + vec{0, 0, 0.02}), 0.05,
             0.05, segs(d, 6));
    }
    tube(&out, paint(FRAME), P.at(bar_mid + vec{-0.32, 0, 0}), P.at(bar_mid + vec{0.32, 0, 0}), 0.055, 0.055,
         segs(d, 8));
    // Front fender under the lower clamp, clear of the tyre at full travel.
    vec fz = unit({0, -0.35, 1});
    blob(&out, paint(PLASTIC), P.at(0, 2.72, 1.25), {0.27, 0.05, 0.95}, {1, 0, 0}, cross(fz, {1, 0, 0}), fz, 0.45,
         segs(d, 12), segs(d, 6));
    // The number plate's backing, in front of the bar.
    box(&out, paint(PLATE), P.at(head + G.axis * 0.45 + fwd * 0.3), side * 0.4, G.axis * 0.4, fwd * 0.03);
    return out;
}

part bike_fork_lower(const bike_geometry &G, int d)
{
    const BikeModel &m = G.m;
    part out;
    out.shininess = 80;
    out.r = out.g = out.b = 0.9;
    placed P{&out, of(m.lower_fork)};
    double half = m.fork_tube_spacing / 2;
    vec head = of(m.upper_fork), axle = of(m.front_wheel);
    // The stanchions run on the steering axis; a foot above the axle they
    // slide into the upper tubes.
    double along = (head.y - (axle.y + 0.05)) / G.axis.y;
    vec bottom = head - G.axis * along;
    for (double sx : {-half, half}) {
        vec s{sx, 0, 0};
        tube(&out, paint(CHROME), P.at(bottom + s), P.at(bottom + s + G.axis * 1.75), 0.085, 0.085, segs(d, 10));
        tube(&out, paint(BLACK_PLASTIC), P.at(bottom + s - G.axis * 0.1), P.at(bottom + s + G.axis * 0.65), 0.11, 0.1,
             segs(d, 10));
        box(&out, paint(BLACK_PLASTIC), P.at((bottom + axle) * 0.5 + s), {0.06, 0.09, 0.14});
    }
    return out;
}

part bike_swing_arm(const bike_geometry &G, int d)
{
    const BikeModel &m = G.m;
    part out;
    out.shininess = 50;
    out.r = out.g = out.b = 0.7;
    placed P{&out, of(m.swing_arm)};
    vec pivot = of(m.swing_arm_pivot), axle = of(m.rear_wheel);
    vec dir = unit(axle - pivot), up = unit(cross(dir, {1, 0, 0})) * -1;
    double len = std::sqrt(dot(axle - pivot, axle - pivot));
    for (double sx : {-0.33, 0.33}) {
        vec c = (pivot + axle) * 0.5 + vec{sx, 0, 0};
        box(&out, paint(CASES), P.at(c), {0.05, 0, 0}, up * 0.11, dir * (len * 0.55));
        box(&out, paint(BLACK_PLASTIC), P.at(axle + vec{sx, 0, 0}), {0.06, 0.08, 0.12});
    }
    tube(&out, paint(CASES), P.at(pivot + vec{-0.36, 0, 0}), P.at(pivot + vec{0.36, 0, 0}), 0.09, 0.09, segs(d, 10));
    box(&out, paint(CASES), P.at(pivot + dir * 0.6), {0.33, 0, 0}, up * 0.07, dir * 0.1);
    // Chain runs on the left, from the countershaft to the sprocket.
    vec cs{-0.4, 1.78, 3.85}, sp{-0.4, axle.y, axle.z};
    box(&out, paint(CHAIN), P.at((cs + sp) * 0.5 + vec{0, 0.2, 0}), {0.03, 0, 0}, up * 0.025, unit(sp - cs) * 1.1);
    box(&out, paint(CHAIN), P.at((cs + sp) * 0.5 + vec{0, -0.18, 0}), {0.03, 0, 0}, up * 0.025, unit(sp - cs) * 1.1);
    box(&out, paint(BLACK_PLASTIC), P.at(pivot + dir * 0.7 + vec{-0.33, 0.13, 0}), {0.03, 0, 0}, up * 0.03, dir * 0.6);
    return out;
}

// The number plates: thin panels over the plate backings, mapped to the
// whole number-plate texture.
part plate_panel(vec centre, vec hx, vec hy, vec hz)
{
    part out;
    brush b;
    b.sw = {0, 0, 1, 1};
    box(&out, b, centre, hx, hy, hz);
    return out;
}

// A wheel round the x axis: tyre with knobs, rim, spokes, hub, brake disc
// (and on the rear the sprocket). Radii follow the physical ring.
part wheel(double ring, double tube_r, double rim, bool rear, int d)
{
    enum { TYRE, RIM, SPOKE, HUB, DISC, KNOB };
    part out;
    out.shininess = 20;
    out.r = out.g = out.b = 0.4;
    double outer = ring + tube_r;
    double section = (outer - rim) * 0.5;
    double width = rear ? 0.22 : 0.19;
    torus(&out, paint(TYRE), {}, rim + section - 0.01, section * 0.92, width, segs(d, 32), segs(d, 8));
    torus(&out, paint(RIM), {}, rim, 0.04, 0.07, segs(d, 32), 4);
    if (d > 0) {
        int knobs = rear ? 36 : 32;
        for (int k = 0; k < knobs; ++k) {
            double a = 2 * PI * k / knobs, ca = std::cos(a), sa = std::sin(a);
            vec out_dir{0, ca, sa}, along{0, -sa, ca};
            double r = outer - 0.05;
            for (double sx : {-1.0, 1.0}) {
                double x = (k % 2 ? 0.5 : 0.25) * width * sx;
                box(&out, paint(KNOB), out_dir * r + vec{x, 0, 0}, {0.045, 0, 0}, out_dir * 0.045, along * 0.045);
            }
            box(&out, paint(KNOB), out_dir * (r - 0.02) + vec{0, 0, 0}, {0.04, 0, 0}, out_dir * 0.04, along * 0.04);
        }
        int spokes = 16;
        for (int k = 0; k < spokes; ++k) {
            double a = 2 * PI * k / spokes, b = a + 0.35;
            double sx = k % 2 ? 0.16 : -0.16;
            vec hub{sx, 0.12 * std::cos(a), 0.12 * std::sin(a)},
                rimp{sx * 0.2, (rim - 0.03) * std::cos(b), (rim - 0.03) * std::sin(b)};
            tube(&out, paint(SPOKE), hub, rimp, 0.012, 0.012, 4);
        }
    } else {
        // Far away the spokes blur into a disc.
        tube(&out, paint(SPOKE), {-0.02, 0, 0}, {0.02, 0, 0}, rim - 0.03, rim - 0.03, segs(d, 16));
    }
    tube(&out, paint(HUB), {-0.22, 0, 0}, {0.22, 0, 0}, 0.11, 0.11, segs(d, 12));
    tube(&out, paint(HUB), {-0.18, 0, 0}, {-0.15, 0, 0}, 0.16, 0.16, segs(d, 12));
    tube(&out, paint(HUB), {0.15, 0, 0}, {0.18, 0, 0}, 0.16, 0.16, segs(d, 12));
    double disc_x = rear ? 0.2 : -0.2;
    tube(&out, paint(DISC), {disc_x, 0, 0}, {disc_x + 0.02, 0, 0}, rear ? 0.3 : 0.38, rear ? 0.3 : 0.38, segs(d, 20));
    if (rear)
        tube(&out, paint(DISC), {-0.27, 0, 0}, {-0.25, 0, 0}, 0.33, 0.33, segs(d, 24));
    return out;
}

// ---------------------------------------------------------------- the rider

// Swatches of a riding-gear texture.
enum gear_swatch { JERSEY, JERSEY_ACCENT, SLEEVE, PANTS, PANTS_ACCENT, BOOT, SOLE, GLOVE, BRACE, KNEE };
// Bones in the bike model's order of its nine drawing points.
enum rider_bone { L_FOREARM, R_FOREARM, L_UPPER_ARM, R_UPPER_ARM, L_SHIN, R_SHIN, L_THIGH, R_THIGH, TORSO };

// The rider in its T pose (arms out along -x and +x at shoulder height,
// legs straight down from the hips), each solid on its bone. `torso`
// false leaves only the limbs (the first-person body).
part rider_body(const BikeModel &m, bool torso, int d)
{
    part out;
    out.shininess = 8;
    out.r = out.g = out.b = 0.3;
    const vec3f *c = m.drawing_points;
    double y_sh = c[2].y, y_hip = c[6].y;
    if (torso) {
        blob(&out, paint(JERSEY, TORSO), {0, 0.05, 0.05}, {0.52, 0.86, 0.34}, 0.65, segs(d, 16), segs(d, 10));
        blob(&out, paint(JERSEY_ACCENT, TORSO), {0, y_sh - 0.1, 0.05}, {0.66, 0.22, 0.32}, 0.7, segs(d, 14),
             segs(d, 6));
        blob(&out, paint(PANTS, TORSO), {0, y_hip + 0.05, 0.06}, {0.48, 0.32, 0.37}, 0.7, segs(d, 14), segs(d, 6));
        tube(&out, paint(BRACE, TORSO), {0, y_sh + 0.05, 0.02}, {0, y_sh + 0.4, -0.02}, 0.2, 0.16, segs(d, 10));
    }
    double hand = m.upper_arm_length + m.forearm_length;
    for (int side = 0; side < 2; ++side) {
        double sx = side ? 1 : -1;
        int fore = side ? R_FOREARM : L_FOREARM, upper = side ? R_UPPER_ARM : L_UPPER_ARM;
        int shin = side ? R_SHIN : L_SHIN, thigh = side ? R_THIGH : L_THIGH;
        vec shoulder = of(c[2 + side]), elbow = of(c[side]), hip = of(c[6 + side]), knee = of(c[4 + side]);
        vec wrist = shoulder + vec{sx * (hand - 0.12), 0, 0};
        vec foot = hip + vec{0, -(m.thigh_length + m.shin_length), 0};
        blob(&out, paint(SLEEVE, upper, TORSO), shoulder, {0.2, 0.2, 0.2}, 1, segs(d, 10), segs(d, 6));
        tube(&out, paint(SLEEVE, upper), shoulder, elbow, 0.17, 0.14, segs(d, 10));
        blob(&out, paint(SLEEVE, upper, fore), elbow, {0.14, 0.14, 0.14}, 1, segs(d, 10), segs(d, 6));
        tube(&out, paint(JERSEY, fore), elbow, wrist, 0.13, 0.11, segs(d, 10));
        blob(&out, paint(GLOVE, fore), wrist + vec{sx * 0.02, 0, 0}, {0.07, 0.12, 0.12}, 1, segs(d, 8), segs(d, 4));
        blob(&out, paint(GLOVE, fore), wrist + vec{sx * 0.15, -0.02, 0}, {0.14, 0.09, 0.11}, 0.8, segs(d, 10),
             segs(d, 6));
        blob(&out, paint(PANTS, thigh, TORSO), hip, {0.26, 0.26, 0.28}, 1, segs(d, 10), segs(d, 6));
        tube(&out, paint(PANTS_ACCENT, thigh), hip, knee, 0.25, 0.19, segs(d, 12));
        blob(&out, paint(KNEE, thigh, shin), knee + vec{0, 0, -0.05}, {0.2, 0.22, 0.2}, 0.9, segs(d, 10), segs(d, 6));
        tube(&out, paint(PANTS, shin), knee, knee + vec{0, -0.35, 0}, 0.19, 0.19, segs(d, 10));
        tube(&out, paint(BOOT, shin), knee + vec{0, -0.3, 0}, foot + vec{0, 0.1, 0.05}, 0.21, 0.17, segs(d, 12));
        box(&out, paint(BOOT, shin), foot + vec{0, 0.08, -0.18}, {0.13, 0.11, 0.38});
        box(&out, paint(SOLE, shin), foot + vec{0, -0.04, -0.18}, {0.14, 0.03, 0.4});
    }
    return out;
}

// Helmet in head coordinates: origin at the rider point, y up, z back.
part rider_head(int d)
{
    enum { SHELL, STRIPE, PEAK, STRAP, LENS };
    part out;
    out.shininess = 60;
    out.r = out.g = out.b = 1;
    blob(&out, paint(SHELL), {0, 0.45, 0.03}, {0.4, 0.44, 0.48}, 0.9, segs(d, 20), segs(d, 12));
    blob(&out, paint(STRIPE), {0, 0.46, 0.03}, {0.405, 0.1, 0.485}, 0.9, segs(d, 20), 4);
    blob(&out, paint(STRIPE), {0, 0.12, -0.36}, {0.26, 0.16, 0.2}, 0.7, segs(d, 12), segs(d, 6));
    vec pz = unit({0, 0.35, -1});
    blob(&out, paint(PEAK), {0, 0.74, -0.5}, {0.3, 0.03, 0.25}, {1, 0, 0}, cross(pz, {1, 0, 0}) * -1, pz * -1, 0.5,
         segs(d, 12), 4);
    blob(&out, paint(STRAP), {0, 0.43, 0.0}, {0.42, 0.06, 0.5}, 0.9, segs(d, 20), 4);
    blob(&out, paint(LENS), {0, 0.45, -0.44}, {0.28, 0.1, 0.07}, 0.5, segs(d, 12), segs(d, 6));
    return out;
}

// ---------------------------------------------------------------- track objects

// One starting-gate piece: a 3 ft grate hinged at the origin, lying back
// (towards +z) when down, with a hinge beam and a painted front.
part starting_gate_piece()
{
    part out;
    out.shininess = 30;
    out.r = out.g = out.b = 0.6;
    box(&out, paint(0), {0, 0.12, 0.05}, {1.45, 0.12, 0.1});
    for (double x : {-1.4, 1.4})
        box(&out, paint(0), {x, 0.06, 1.8}, {0.06, 0.06, 1.75});
    box(&out, paint(1), {0, 0.06, 3.5}, {1.45, 0.06, 0.06});
    for (int k = 0; k < 7; ++k)
        box(&out, paint(2), {0, 0.05, 0.35 + 0.5 * k}, {1.38, 0.035, 0.05});
    box(&out, paint(1), {0, 0.08, 0.3}, {1.4, 0.02, 0.2});
    return out;
}

part hay_bale()
{
    part out;
    out.shininess = 2;
    out.r = out.g = out.b = 0.1;
    box(&out, paint(0), {0, 1.2, 0}, {3.0, 1.2, 1.2});
    for (double x : {-1.5, 1.5})
        box(&out, paint(2), {x, 1.2, 0}, {0.04, 1.22, 1.22});
    return out;
}

part flag_tower(int d)
{
    part out;
    out.shininess = 20;
    out.r = out.g = out.b = 0.5;
    for (int leg = 0; leg < 4; ++leg) {
        double x = leg & 1 ? 1.75 : -1.75, z = leg & 2 ? 1.75 : -1.75;
        tube(&out, paint(0), {x, 0, z}, {x, 14.7, z}, 0.1, 0.1, segs(d, 8));
    }
    for (int level = 1; level < 4; ++level) {
        double y = 3.5 * level;
        for (double s : {-1.75, 1.75}) {
            tube(&out, paint(0), {-1.75, y, s}, {1.75, y, s}, 0.06, 0.06, 6);
            tube(&out, paint(0), {s, y, -1.75}, {s, y, 1.75}, 0.06, 0.06, 6);
        }
    }
    box(&out, paint(1), {0, 12.2, 0}, {2.1, 0.1, 2.1});
    box(&out, paint(1), {0, 14.0, 0}, {2.1, 0.08, 2.1});
    for (double s : {-2.0, 2.0})
        box(&out, paint(1), {0, 13.0, s}, {2.0, 0.4, 0.04});
    tube(&out, paint(0), {1.75, 14.7, 1.75}, {1.75, 21, 1.75}, 0.05, 0.05, 6);
    box(&out, paint(3), {1.75, 20.2, 0.65}, {0.02, 0, 0}, {0, 0.7, 0}, {0, 0, 1.1});
    return out;
}

// A track-side banner, 13 ft wide: two poles 7 ft high and a cloth panel
// between them facing both ways along z. It wears "banner.png" whole: the
// panel the sponsor part of the image (its name reading the right way round
// from either side), the poles the grey strip below it.
part banner()
{
    constexpr double inset = 2.0 / 128;
    brush cloth, pole;
    cloth.sw = {inset, inset, 1 - inset, 112.0 / 128 - inset};
    pole.sw = {inset, 114.0 / 128, 1 - inset, 126.0 / 128};
    part out;
    out.shininess = 4;
    out.r = out.g = out.b = 0.4;
    for (double x : {-6.5, 6.5})
        tube(&out, pole, {x, 0, 0}, {x, 7, 0}, 0.12, 0.1, 8);
    for (double side : {1.0, -1.0})
        grid(&out, cloth, 1, 1, [side](double u, double v, vec *p, vec *n) {
            *p = {(u - 0.5) * 12.8 * side, 6.4 - 2.8 * v, 0.02 * side};
            *n = {0, 0, side};
        });
    return out;
}

// ---------------------------------------------------------------- colour schemes

struct scheme {
    const char *suffix;  // "" for the default texture
    rgb main, accent, dark;
};

const scheme k_gear[] = {
    {"", {30, 70, 170}, {235, 235, 240}, {25, 25, 35}},      {"-red", {190, 30, 30}, {250, 250, 250}, {30, 30, 30}},
    {"-green", {40, 150, 50}, {20, 20, 20}, {20, 20, 20}},   {"-yellow", {235, 200, 30}, {30, 30, 160}, {25, 25, 25}},
    {"-orange", {240, 110, 20}, {30, 30, 30}, {30, 30, 30}}, {"-black", {35, 35, 40}, {220, 40, 140}, {15, 15, 15}},
};

texture_sheet gear_sheet(const scheme &s)
{
    texture_sheet t;
    t.colour.fill({60, 60, 60});
    t.colour[JERSEY] = s.main;
    t.colour[JERSEY_ACCENT] = s.accent;
    t.colour[SLEEVE] = s.main;
    t.pattern[SLEEVE] = 1;
    t.mark[SLEEVE] = s.accent;
    t.colour[PANTS] = s.dark;
    t.colour[PANTS_ACCENT] = s.dark;
    t.pattern[PANTS_ACCENT] = 1;
    t.mark[PANTS_ACCENT] = s.main;
    t.colour[BOOT] = {225, 225, 225};
    t.pattern[BOOT] = 1;
    t.mark[BOOT] = s.main;
    t.colour[SOLE] = {30, 30, 30};
    t.colour[GLOVE] = s.accent;
    t.colour[BRACE] = {30, 30, 30};
    t.colour[KNEE] = s.accent;
    return t;
}

texture_sheet helmet_sheet(const scheme &s)
{
    texture_sheet t;
    t.colour.fill({60, 60, 60});
    t.colour[0] = s.accent;
    t.pattern[0] = 4;
    t.mark[0] = s.main;
    t.colour[1] = s.main;
    t.colour[2] = s.main;
    t.colour[3] = s.dark;
    t.colour[4] = {40, 45, 60};
    return t;
}

texture_sheet wheel_sheet(rgb rim)
{
    texture_sheet t;
    t.colour.fill({60, 60, 60});
    t.colour[0] = {28, 28, 28};
    t.colour[1] = rim;
    t.colour[2] = {170, 170, 175};
    t.colour[3] = {150, 150, 155};
    t.colour[4] = {120, 120, 125};
    t.pattern[4] = 3;
    t.mark[4] = {80, 80, 80};
    t.colour[5] = {34, 34, 34};
    return t;
}

// The brand colour a bike name suggests.
rgb brand_colour(const std::string &name)
{
    if (name.rfind("cr", 0) == 0)
        return {200, 25, 25};
    if (name.rfind("kx", 0) == 0)
        return {60, 180, 40};
    if (name.rfind("yz", 0) == 0)
        return {25, 60, 190};
    if (name.rfind("rm", 0) == 0)
        return {240, 210, 20};
    if (name.find("sx") != std::string::npos)
        return {245, 115, 15};
    return {230, 230, 230};
}

texture_sheet bike_sheet(rgb main, rgb accent, rgb frame, const char *info_plate)
{
    texture_sheet t;
    t.colour.fill({60, 60, 60});
    t.colour[PLASTIC] = main;
    t.colour[ACCENT] = accent;
    t.colour[SHROUD] = main;
    t.pattern[SHROUD] = 1;
    t.mark[SHROUD] = accent;
    t.colour[SEAT] = {25, 25, 28};
    t.pattern[SEAT] = 4;
    t.mark[SEAT] = {45, 45, 50};
    t.colour[FRAME] = frame;
    t.colour[ENGINE] = {50, 50, 55};
    t.colour[CASES] = {165, 165, 170};
    t.colour[EXHAUST] = {70, 65, 60};
    t.colour[FORK_TUBE] = {200, 160, 60};
    t.colour[BLACK_PLASTIC] = {30, 30, 32};
    t.colour[PLATE] = std::string(info_plate) == "black" ? rgb{20, 20, 20} : rgb{240, 240, 240};
    t.colour[RUBBER] = {20, 20, 20};
    t.colour[CHROME] = {190, 190, 195};
    t.colour[CHAIN] = {45, 40, 38};
    t.colour[RADIATOR] = {55, 55, 60};
    t.pattern[RADIATOR] = 3;
    t.mark[RADIATOR] = {30, 30, 30};
    t.colour[TANK] = main;
    return t;
}

// The bike's file base: the model name with "(" made "_" and ")" dropped.
std::string file_base(const char *name)
{
    std::string base;
    for (const char *p = name; *p; ++p)
        if (*p != ')')
            base += *p == '(' ? '_' : *p;
    return base;
}

bool two_stroke(const BikeModel &m)
{
    size_t n = std::strlen(m.bike_class);
    return n == 0 || m.bike_class[n - 1] != 'f';
}

bool write_bike(const std::string &dir, const BikeModel &row, const bike_geometry &G)
{
    std::string base = file_base(row.name);
    const BikeModel &m = G.m;
    vec side_plate{0.39, 2.88, 4.75};
    bool ok = true;
    for (int d = 1; d >= -1; --d) {
        std::string lod = lod_suffix(d);
        ok = ok && write_model(dir, base + "_frame" + lod + ".jm", 0, {bike_frame(G, two_stroke(row), d)}, true) &&
             write_model(dir, base + "_fork_upper" + lod + ".jm", 0, {bike_fork_upper(G, d)}, true) &&
             write_model(dir, base + "_fork_lower" + lod + ".jm", 0, {bike_fork_lower(G, d)}, true);
    }
    ok = ok && write_model(dir, base + "_swingarm.jm", 0, {bike_swing_arm(G, 1)}, true);
    vec fwd = cross({1, 0, 0}, G.axis);
    vec plate_c = of(m.upper_fork) + G.axis * 0.45 + fwd * 0.34 - of(m.upper_fork);
    ok = ok && write_model(dir, base + "_frontplate.jm", 0,
                           {plate_panel(plate_c, {0.36, 0, 0}, G.axis * 0.36, fwd * 0.005)}, true);
    part sides = plate_panel(side_plate - of(m.frame), {0.005, 0, 0}, {0, 0.27, 0}, {0, 0, 0.42});
    part other = plate_panel(vec{-side_plate.x, side_plate.y, side_plate.z} - of(m.frame), {0.005, 0, 0}, {0, 0.27, 0},
                             {0, 0, -0.42});
    for (auto &t : other.tri)
        t[0] += int(sides.v.size()), t[1] += int(sides.v.size()), t[2] += int(sides.v.size());
    sides.v.insert(sides.v.end(), other.v.begin(), other.v.end());
    sides.tri.insert(sides.tri.end(), other.tri.begin(), other.tri.end());
    ok = ok && write_model(dir, base + "_sideplates.jm", 0, {sides}, true);
    rgb main = brand_colour(base);
    rgb white{240, 240, 240}, black{25, 25, 25};
    ok = ok && write_sheet(dir, base + ".png", bike_sheet(main, white, {170, 170, 175}, "white"));
    ok = ok && write_sheet(dir, base + "-alt1.png", bike_sheet(white, main, main, "white"));
    ok = ok && write_sheet(dir, base + "-alt2.png", bike_sheet(black, main, {40, 40, 40}, "black"));
    return ok;
}

bool write_riders(const std::string &dir, const BikeModel &m)
{
    bool ok = true;
    for (int d = 1; d >= -1; --d) {
        std::string lod = lod_suffix(d);
        ok = ok && write_model(dir, "rider_body" + lod + ".jm", BONES, {rider_body(m, true, d)}) &&
             write_model(dir, "rider_head" + lod + ".jm", 0, {rider_head(d)});
    }
    ok = ok && write_model(dir, "rider_body_1st.jm", BONES, {rider_body(m, false, 1)});
    // The back number on the jersey: a panel on the torso bone.
    part back = plate_panel({0, 0.25, 0.37}, {0.3, 0, 0}, {0, 0.3, 0}, {0, 0, 0.005});
    for (vertex &v : back.v)
        v.w[TORSO] = 1;
    ok = ok && write_model(dir, "rider_plate.jm", BONES, {back});
    for (const scheme &s : k_gear) {
        ok = ok && write_sheet(dir, std::string("rider_body") + s.suffix + ".png", gear_sheet(s)) &&
             write_sheet(dir, std::string("rider_head") + s.suffix + ".png", helmet_sheet(s));
    }
    return ok;
}

bool write_wheels(const std::string &dir, const BikeModel &m)
{
    bool ok = true;
    for (int d = 1; d >= -1; --d) {
        std::string lod = lod_suffix(d);
        ok = ok &&
             write_model(dir, "front_wheel" + lod + ".jm", 0,
                         {wheel(m.front_ring_radius, m.front_tube_radius, 0.875, false, d)}) &&
             write_model(dir, "rear_wheel" + lod + ".jm", 0,
                         {wheel(m.rear_ring_radius, m.rear_tube_radius, 0.79, true, d)});
    }
    return ok && write_sheet(dir, "wheels.png", wheel_sheet({30, 30, 32})) &&
           write_sheet(dir, "wheels-silver.png", wheel_sheet({190, 190, 195})) &&
           write_sheet(dir, "wheels-gold.png", wheel_sheet({210, 160, 40})) &&
           write_sheet(dir, "wheels-blue.png", wheel_sheet({30, 70, 200}));
}

bool write_objects(const std::string &dir)
{
    texture_sheet gate;
    gate.colour.fill({60, 60, 60});
    gate.colour[0] = {150, 150, 155};
    gate.colour[1] = {230, 190, 20};
    gate.pattern[1] = 3;
    gate.mark[1] = {20, 20, 20};
    gate.colour[2] = {110, 110, 115};
    texture_sheet hay;
    hay.colour.fill({200, 170, 90});
    hay.pattern[0] = 4;
    hay.mark[0] = {160, 130, 60};
    hay.colour[2] = {120, 90, 40};
    texture_sheet tower;
    tower.colour.fill({60, 60, 60});
    tower.colour[0] = {160, 160, 165};
    tower.colour[1] = {140, 100, 60};
    tower.pattern[1] = 4;
    tower.mark[1] = {110, 80, 45};
    tower.colour[3] = {250, 250, 250};
    tower.pattern[3] = 2;
    tower.mark[3] = {10, 10, 10};
    return write_model(dir, "startgate.jm", 0, {starting_gate_piece()}) && write_sheet(dir, "startgate.ppm", gate) &&
           write_model(dir, "haybale.jm", 0, {hay_bale()}) && write_sheet(dir, "haybale.png", hay) &&
           write_model(dir, "flagtower.jm", 0, {flag_tower(1)}) && write_sheet(dir, "flagtower.png", tower) &&
           write_model(dir, "banner.jm", 0, {banner()});
}

}  // namespace

bool generate_models(const char *out_dir)
{
    std::string dir = out_dir;
    bike_geometry G;
    for (const BikeModel &row : bike_models())
        if (!write_bike(dir, row, G))
            return false;
    return write_riders(dir, G.m) && write_wheels(dir, G.m) && write_objects(dir);
}
