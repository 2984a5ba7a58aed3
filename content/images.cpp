// The images the drawing needs: a ground texture per surface type, the sky
// box faces with their reflection map (PPM, the names the lighting defaults
// give), the roost clod, the tyre tread mark, the lens-flare elements and the
// head-up images that start-up loads. All procedural, with fixed seeds.
#include "content/content.h"
#include "content/content_local.h"
#include "render/render.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct canvas {
    int w, h, comp;
    std::vector<uint8_t> px;
    canvas(int width, int height, int components)
        : w(width), h(height), comp(components), px(size_t(width) * size_t(height) * size_t(components), 0)
    {
    }
    uint8_t *at(int x, int y) { return &px[(size_t(y) * size_t(w) + size_t(x)) * size_t(comp)]; }
    // Blends a colour over the pixel with coverage a (0..1).
    void blend(int x, int y, std::array<int, 4> c, double a)
    {
        if (x < 0 || y < 0 || x >= w || y >= h || a <= 0) {
            return;
        }
        a = std::min(1.0, a) * c[3] / 255.0;
        uint8_t *p = at(x, y);
        for (int i = 0; i < 3; i++) {
            p[i] = uint8_t(std::lround(p[i] * (1 - a) + c[size_t(i)] * a));
        }
        if (comp == 4) {
            p[3] = uint8_t(std::lround(p[3] + (255 - p[3]) * a));
        }
    }
};

uint8_t byte_of(double v)
{
    return uint8_t(std::clamp(std::lround(v), 0L, 255L));
}

// Value noise that wraps at `period` lattice cells, so textures tile.
struct tiling_noise {
    int period;
    std::vector<double> lattice;
    tiling_noise(int cells, uint32_t seed) : period(cells), lattice(size_t(cells) * size_t(cells))
    {
        for (double &v : lattice) {
            seed = seed * 1664525u + 1013904223u;
            v = double(seed >> 8) / double(1u << 24);
        }
    }
    double cell(int x, int y) const
    {
        x = ((x % period) + period) % period;
        y = ((y % period) + period) % period;
        return lattice[size_t(y) * size_t(period) + size_t(x)];
    }
    // u, v in 0..1 over the whole texture.
    double sample(double u, double v) const
    {
        double x = u * period, y = v * period;
        int x0 = int(std::floor(x)), y0 = int(std::floor(y));
        double fx = x - x0, fy = y - y0;
        fx = fx * fx * (3 - 2 * fx);
        fy = fy * fy * (3 - 2 * fy);
        double a = cell(x0, y0) + (cell(x0 + 1, y0) - cell(x0, y0)) * fx;
        double b = cell(x0, y0 + 1) + (cell(x0 + 1, y0 + 1) - cell(x0, y0 + 1)) * fx;
        return a + (b - a) * fy;
    }
};

// Five layers of tiling noise, built once per seed.
struct fractal {
    std::vector<tiling_noise> layers;
    explicit fractal(uint32_t seed)
    {
        for (int o = 0; o < 5; o++) {
            layers.emplace_back(4 << o, seed + uint32_t(o) * 7919u);
        }
    }
    double sample(double u, double v) const
    {
        double sum = 0, amp = 0.5;
        for (const tiling_noise &n : layers) {
            sum += n.sample(u, v) * amp;
            amp *= 0.5;
        }
        return sum / 0.97;
    }
};

// Binary PPM of an RGB canvas, rows top to bottom.
bool save_ppm(const std::string &dir, const char *name, const canvas &c)
{
    std::string path = dir + "/" + name;
    std::FILE *f = std::fopen(path.c_str(), "wb");
    bool ok = f != nullptr && c.comp == 3;
    if (ok) {
        ok = std::fprintf(f, "P6\n%d %d\n255\n", c.w, c.h) > 0 &&
             std::fwrite(c.px.data(), 1, c.px.size(), f) == c.px.size();
    }
    if (f && std::fclose(f) != 0) {
        ok = false;
    }
    if (!ok) {
        std::fprintf(stderr, "Can't write %s\n", path.c_str());
    }
    return ok;
}

bool save(const std::string &dir, const char *name, const canvas &c)
{
    std::string path = dir + "/" + name;
    bool ok = c.comp == 4 ? write_png_rgba_top_down(path.c_str(), c.px.data(), c.w, c.h)
                          : write_png_rgb_top_down(path.c_str(), c.px.data(), c.w, c.h);
    if (!ok) {
        std::fprintf(stderr, "Can't write %s\n", path.c_str());
    }
    return ok;
}

// ---------------------------------------------------------------- ground

struct ground_kind {
    const char *file;
    std::array<double, 3> dark;
    std::array<double, 3> light;
    double grain;  // fine speckle amount
    double blades; // grass streaks
    uint32_t seed;
};

canvas ground(const ground_kind &g)
{
    const int size = 256;
    canvas c(size, size, 3);
    uint32_t speck = g.seed;
    fractal base(g.seed), warp(g.seed + 3);
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++) {
            double u = double(x) / size, v = double(y) / size;
            double t = base.sample(u, v);
            speck = speck * 1103515245u + 12345u;
            double s = (double((speck >> 16) & 0xFF) / 255.0 - 0.5) * g.grain;
            double streak = g.blades * std::max(0.0, std::sin((u * 97 + warp.sample(v, u) * 6) * 6.283));
            for (int i = 0; i < 3; i++) {
                double col = g.dark[size_t(i)] + (g.light[size_t(i)] - g.dark[size_t(i)]) * std::clamp(t + s + streak, 0.0, 1.0);
                c.at(x, y)[i] = uint8_t(std::clamp(col, 0.0, 255.0));
            }
        }
    }
    return c;
}

// ---------------------------------------------------------------- sky

std::array<double, 3> sky_colour(double elevation)
{
    // elevation -1 (below) .. 1 (zenith)
    const std::array<double, 3> horizon = {196, 220, 236}, zenith = {50, 120, 204}, ground_c = {120, 116, 104};
    std::array<double, 3> out;
    double e = std::clamp(elevation, -1.0, 1.0);
    for (size_t i = 0; i < 3; i++) {
        out[i] = e >= 0 ? horizon[i] + (zenith[i] - horizon[i]) * std::pow(e, 0.6)
                        : horizon[i] + (ground_c[i] - horizon[i]) * std::min(1.0, -e * 8);
    }
    return out;
}

const fractal &clouds()
{
    static const fractal f(99);
    return f;
}

// The sun as the sky shows it: a white disc of about 1.5 degrees radius in
// a glow, so the lens flares' test sees bright sky right under it.
void add_sun(std::array<double, 3> &col, double cos_angle)
{
    double a = std::acos(std::clamp(cos_angle, -1.0, 1.0)) * 180.0 / M_PI;
    double glow = a < 1.5 ? 1.0 : 0.7 * std::exp(-std::pow((a - 1.5) / 5.0, 2.0));
    for (double &v : col) {
        v = v + (255 - v) * glow;
    }
}

void put_sky(canvas &c, int x, int y, double dx, double dy, double dz, const std::array<double, 3> &sun)
{
    double len = std::sqrt(dx * dx + dy * dy + dz * dz);
    std::array<double, 3> col = sky_colour(dy / len);
    if (dy > 0) {
        // Thin clouds on a flat layer overhead, thinning out towards the
        // horizon, so they keep their shape across the faces.
        double cloud = clouds().sample(dx / dy * 0.12, dz / dy * 0.12);
        double a = std::clamp((cloud - 0.55) * 3.0, 0.0, 0.8) * std::min(1.0, dy / len * 3);
        for (double &v : col) {
            v = v + (250 - v) * a;
        }
    }
    add_sun(col, (dx * sun[0] + dy * sun[1] + dz * sun[2]) / len);
    for (size_t i = 0; i < 3; i++) {
        c.at(x, y)[i] = uint8_t(std::clamp(col[i], 0.0, 255.0));
    }
}

// One cube face seen from inside; (right, up, forward) give the face's axes.
canvas sky_face(std::array<double, 3> forward, std::array<double, 3> right, std::array<double, 3> up,
                const std::array<double, 3> &sun)
{
    const int size = 256;
    canvas c(size, size, 3);
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++) {
            double a = (x + 0.5) / size * 2 - 1, b = 1 - (y + 0.5) / size * 2;
            std::array<double, 3> d;
            for (size_t i = 0; i < 3; i++) {
                d[i] = forward[i] + right[i] * a + up[i] * b;
            }
            put_sky(c, x, y, d[0], d[1], d[2], sun);
        }
    }
    return c;
}

// The polar reflection map: the centre looks straight up.
canvas sky_env(const std::array<double, 3> &sun)
{
    const int size = 128;
    canvas c(size, size, 3);
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++) {
            double tx = (x + 0.5) / size - 0.5, ty = (y + 0.5) / size - 0.5;
            double r = std::sqrt(tx * tx + ty * ty);
            double angle = r / 0.15915494309189535;  // acos(v.y)
            double vy = std::cos(angle), h = std::sin(angle);
            double dx = r > 0 ? tx / r * h : 0, dz = r > 0 ? ty / r * h : 0;
            put_sky(c, x, y, dx, vy, dz, sun);
        }
    }
    return c;
}

// ---------------------------------------------------------------- head-up images

void disc(canvas &c, double cx, double cy, double r, std::array<int, 4> col)
{
    for (int y = int(cy - r - 1); y <= int(cy + r + 1); y++) {
        for (int x = int(cx - r - 1); x <= int(cx + r + 1); x++) {
            double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            c.blend(x, y, col, r + 0.5 - d);
        }
    }
}

void line(canvas &c, double x0, double y0, double x1, double y1, double width, std::array<int, 4> col)
{
    double len = std::hypot(x1 - x0, y1 - y0);
    int minx = int(std::min(x0, x1) - width - 1), maxx = int(std::max(x0, x1) + width + 1);
    int miny = int(std::min(y0, y1) - width - 1), maxy = int(std::max(y0, y1) + width + 1);
    for (int y = miny; y <= maxy; y++) {
        for (int x = minx; x <= maxx; x++) {
            double px = x + 0.5 - x0, py = y + 0.5 - y0;
            double t = len > 0 ? std::clamp((px * (x1 - x0) + py * (y1 - y0)) / (len * len), 0.0, 1.0) : 0;
            double d = std::hypot(px - t * (x1 - x0), py - t * (y1 - y0));
            c.blend(x, y, col, width / 2 + 0.5 - d);
        }
    }
}

void rect(canvas &c, int x0, int y0, int x1, int y1, std::array<int, 4> col)
{
    for (int y = y0; y < y1; y++) {
        for (int x = x0; x < x1; x++) {
            c.blend(x, y, col, 1);
        }
    }
}

// Block letters 5 wide and 7 high, one row per 5-bit number.
void text(canvas &c, const char *s, int x, int y, int scale, std::array<int, 4> col)
{
    struct glyph {
        char ch;
        uint8_t rows[7];
    };
    static const glyph font[] = {
        {'K', {17, 18, 20, 24, 20, 18, 17}}, {'E', {31, 16, 16, 30, 16, 16, 31}},
        {'S', {15, 16, 16, 14, 1, 1, 30}},   {'R', {30, 17, 17, 30, 20, 18, 17}},
        {'U', {17, 17, 17, 17, 17, 17, 14}}, {'N', {17, 25, 21, 19, 17, 17, 17}},
        {'P', {30, 17, 17, 30, 16, 16, 16}}, {'1', {4, 12, 4, 4, 4, 4, 14}},
        {'2', {14, 17, 1, 2, 4, 8, 31}},     {'3', {30, 1, 1, 14, 1, 1, 30}},
        {'4', {2, 6, 10, 18, 31, 2, 2}},     {'5', {31, 16, 30, 1, 1, 17, 14}},
        {'M', {17, 27, 21, 21, 17, 17, 17}}, {'X', {17, 17, 10, 4, 10, 17, 17}},
    };
    for (; *s; s++, x += 6 * scale) {
        for (const glyph &g : font) {
            if (g.ch != *s) {
                continue;
            }
            for (int r = 0; r < 7; r++) {
                for (int b = 0; b < 5; b++) {
                    if (g.rows[r] & (16 >> b)) {
                        rect(c, x + b * scale, y + r * scale, x + (b + 1) * scale, y + (r + 1) * scale, col);
                    }
                }
            }
        }
    }
}

// ---------------------------------------------------------------- effects

// A clod of dirt: a lumpy light-grey blob (tinted by the surface's roost
// colour) with soft edges.
canvas roost_clod()
{
    const int size = 64;
    canvas c(size, size, 4);
    fractal lumps(57);
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++) {
            double u = (x + 0.5) / size - 0.5, v = (y + 0.5) / size - 0.5;
            double r = std::sqrt(u * u + v * v) * 2;
            double edge = 0.75 + 0.3 * (lumps.sample(std::atan2(v, u) / 6.2832 + 0.5, 0.5) - 0.5);
            double a = std::clamp((edge - r) * 6.0, 0.0, 1.0);
            double shade = 150 + 105 * lumps.sample(u + 0.5, v + 0.5);
            uint8_t *p = c.at(x, y);
            p[0] = p[1] = p[2] = uint8_t(std::clamp(shade, 0.0, 255.0));
            p[3] = uint8_t(std::lround(a * 255));
        }
    }
    return c;
}

// One stretch of tyre track, laid along the image's height: dark knob
// prints in two staggered rows over a darker groove of pressed dirt.
canvas tread_mark()
{
    const int w = 32, h = 64;
    canvas c(w, h, 4);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            double u = (x + 0.5) / w;
            double groove = std::clamp(1.0 - std::abs(u - 0.5) * 2.4, 0.0, 1.0);
            uint8_t *p = c.at(x, y);
            p[0] = 34;
            p[1] = 26;
            p[2] = 20;
            p[3] = uint8_t(std::lround(std::sqrt(groove) * 150));
        }
    }
    for (int k = 0; k < 12; k++) {
        double y = 3 + k * 5.33;
        double x = k % 2 ? 11 : 21;
        line(c, x - 4, y, x + 4, y + 1, 2.5, {20, 15, 11, 210});
    }
    return c;
}

// A lens-flare element on black (drawn additively): a soft glow, a ring or
// a disc with a bright rim.
enum class flare_shape { glow, ring, disc };

canvas flare_image(flare_shape shape)
{
    const int size = 64;
    canvas c(size, size, 3);
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++) {
            double r = std::hypot((x + 0.5) / size - 0.5, (y + 0.5) / size - 0.5) * 2;
            double i = 0;
            switch (shape) {
            case flare_shape::glow:
                i = std::pow(std::max(0.0, 1 - r), 3.0);
                break;
            case flare_shape::ring:
                i = std::exp(-std::pow((r - 0.8) / 0.08, 2.0));
                break;
            case flare_shape::disc:
                i = r < 0.9 ? 0.25 + 0.5 * std::pow(r / 0.9, 6.0) : std::max(0.0, 1 - (r - 0.9) * 10);
                break;
            }
            uint8_t v = uint8_t(std::lround(std::clamp(i, 0.0, 1.0) * 255));
            uint8_t *p = c.at(x, y);
            p[0] = p[1] = p[2] = v;
        }
    }
    return c;
}

canvas tachometer()
{
    canvas c(256, 256, 4);
    const double cx = 128, cy = 128;
    disc(c, cx, cy, 124, {20, 20, 24, 230});
    disc(c, cx, cy, 116, {240, 240, 236, 255});
    disc(c, cx, cy, 110, {28, 28, 32, 255});
    // Ticks over 270 degrees, the last fifth in red.
    for (int i = 0; i <= 60; i++) {
        double a = (135 + 270.0 * i / 60) * M_PI / 180;
        double inner = i % 5 == 0 ? 84 : 96;
        std::array<int, 4> col = i >= 48 ? std::array<int, 4>{220, 40, 30, 255} : std::array<int, 4>{235, 235, 235, 255};
        line(c, cx + std::cos(a) * inner, cy + std::sin(a) * inner, cx + std::cos(a) * 106, cy + std::sin(a) * 106,
             i % 5 == 0 ? 4 : 2, col);
    }
    disc(c, cx, cy, 10, {200, 40, 30, 255});
    return c;
}

// Square, as the HUD draws it: the board fills rows 48..224 (the part
// shown), a dark frame round a white face for black text.
canvas pitboard()
{
    canvas c(256, 256, 4);
    rect(c, 0, 48, 256, 224, {30, 30, 30, 235});
    rect(c, 6, 54, 250, 218, {245, 245, 240, 255});
    rect(c, 124, 224, 132, 256, {90, 70, 50, 255});
    return c;
}

// ---------------------------------------------------------------- track side

// A conifer for a billboard, twice as high as wide: a short trunk under six
// tiers of ragged boughs, lit from the left, clear around it.
canvas tree_conifer()
{
    const int w = 128, h = 256;
    canvas c(w, h, 4);
    fractal needles(71);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            double u = (x + 0.5 - w / 2.0) / (w / 2.0), v = (y + 0.5) / h;  // u -1..1, v 0 top
            double crown = 0;
            if (v > 0.02 && v < 0.88) {
                // Each tier widens downwards and steps back in at the next.
                double tiers = (v - 0.02) / 0.86 * 6, tier = std::floor(tiers), f = tiers - tier;
                double half = (0.18 + 0.8 * (tier + 1) / 6) * (0.35 + 0.65 * f);
                half *= 0.85 + 0.3 * needles.sample(u * 0.5 + 0.5, v * 4);
                crown = std::clamp((half - std::fabs(u)) * w * 0.5, 0.0, 1.0);
            }
            double trunk = v > 0.8 ? std::clamp((0.07 - std::fabs(u)) * w * 0.5, 0.0, 1.0) : 0;
            uint8_t *p = c.at(x, y);
            double n = needles.sample(u * 2 + 0.5, v * 2);
            if (crown > 0) {
                double light = 0.55 + 0.45 * (0.5 - u * 0.5) * (0.6 + 0.8 * n);
                p[0] = byte_of(30 * light);
                p[1] = byte_of(95 * light + 10);
                p[2] = byte_of(40 * light);
                p[3] = byte_of(255 * crown);
            } else if (trunk > 0) {
                p[0] = byte_of(90 + 30 * n);
                p[1] = byte_of(60 + 20 * n);
                p[2] = byte_of(35 + 10 * n);
                p[3] = byte_of(255 * trunk);
            }
        }
    }
    return c;
}

// A broad-leaved tree for a billboard, as high as wide: a forked trunk under
// a crown of overlapping leaf clumps, each lighter towards the upper left.
canvas tree_leafy()
{
    const int size = 256;
    canvas c(size, size, 4);
    line(c, 128, 256, 126, 150, 16, {96, 70, 45, 255});
    line(c, 126, 170, 92, 118, 8, {96, 70, 45, 255});
    line(c, 127, 165, 166, 112, 8, {96, 70, 45, 255});
    fractal leaves(83);
    uint32_t seed = 9173;
    auto next = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1u << 24);
    };
    for (int k = 0; k < 40; k++) {
        double a = next() * 6.2832, r = std::sqrt(next());
        double cx = 128 + std::cos(a) * r * 78, cy = 100 + std::sin(a) * r * 62, rad = 22 + next() * 16;
        for (int y = int(cy - rad - 1); y <= int(cy + rad + 1); y++) {
            for (int x = int(cx - rad - 1); x <= int(cx + rad + 1); x++) {
                double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
                double rim = rad * (0.8 + 0.35 * leaves.sample(x / 256.0, y / 256.0));
                double cover = rim + 0.5 - std::hypot(dx, dy);
                double light = std::clamp(0.75 - (dx + dy) / (3 * rad), 0.3, 1.0) *
                               (0.7 + 0.5 * leaves.sample(x / 64.0, y / 64.0));
                c.blend(x, y, {int(45 * light), int(120 * light + 15), int(35 * light), 255}, cover);
            }
        }
    }
    return c;
}

// The cloth of the track-side banners, 512 x 128: the sponsor panel in the
// top 112 rows (red bands round the name on white) and the poles' grey in
// the strip below it.
canvas banner_cloth()
{
    canvas c(512, 128, 3);
    rect(c, 0, 0, 512, 112, {245, 245, 240, 255});
    rect(c, 0, 0, 512, 14, {200, 30, 30, 255});
    rect(c, 0, 98, 512, 112, {200, 30, 30, 255});
    text(c, "KESSRUN MX", 19, 31, 8, {20, 30, 110, 255});
    rect(c, 0, 112, 512, 128, {150, 150, 155, 255});
    return c;
}

} // namespace

bool write_sky_box(const std::string &dir, const std::array<double, 3> &sun)
{
    // Faces seen from the eye at the cube's centre: north is -z, east +x.
    const struct {
        const char *file;
        std::array<double, 3> forward, right, up;
    } faces[] = {
        {"sky-n.ppm", {0, 0, -1}, {1, 0, 0}, {0, 1, 0}}, {"sky-e.ppm", {1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
        {"sky-s.ppm", {0, 0, 1}, {-1, 0, 0}, {0, 1, 0}}, {"sky-w.ppm", {-1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
        {"sky-u.ppm", {0, 1, 0}, {1, 0, 0}, {0, 0, 1}},
    };
    for (const auto &f : faces) {
        if (!save_ppm(dir, f.file, sky_face(f.forward, f.right, f.up, sun))) {
            return false;
        }
    }
    return save_ppm(dir, "sky-env.ppm", sky_env(sun));
}

bool generate_images(const char *out_dir)
{
    std::string dir = out_dir;
    const ground_kind grounds[] = {
        {"ground-hardpack.png", {118, 100, 84}, {176, 160, 138}, 0.25, 0.0, 11},
        {"ground-loam.png", {58, 40, 26}, {122, 92, 64}, 0.3, 0.0, 23},
        {"ground-sand.png", {176, 152, 108}, {232, 214, 170}, 0.35, 0.0, 37},
        {"ground-grass.png", {40, 76, 26}, {104, 150, 60}, 0.3, 0.35, 41},
    };
    for (const ground_kind &g : grounds) {
        if (!save(dir, g.file, ground(g))) {
            return false;
        }
    }
    // The shared sky has its sun where the lighting's default sun vector is.
    const double d = 1 / std::sqrt(3.0);
    if (!write_sky_box(dir, {d, d, d})) {
        return false;
    }
    return save(dir, "roost.png", roost_clod()) && save(dir, "treadmark.png", tread_mark()) &&
           save(dir, "flare-glow.png", flare_image(flare_shape::glow)) &&
           save(dir, "flare-ring.png", flare_image(flare_shape::ring)) &&
           save(dir, "flare-disc.png", flare_image(flare_shape::disc)) && save(dir, "tach.png", tachometer()) &&
           save(dir, "pitboard.png", pitboard()) &&
           save(dir, "tree-conifer.png", tree_conifer()) &&
           save(dir, "tree-leafy.png", tree_leafy()) && save(dir, "banner.png", banner_cloth());
}
