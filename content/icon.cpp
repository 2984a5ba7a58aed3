// The desktop icon: a dirt bike in the air over a brown hill against the
// sky, on a rounded square with transparent corners. Drawn from distance
// functions at any size, so every size is sharp and the bytes are the same
// on each run.
#include "content/content.h"
#include "render/render.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

using colour = std::array<double, 3>;

struct point {
    double x, y;  // 0..1 across and down the icon
};

double length(double x, double y)
{
    return std::sqrt(x * x + y * y);
}

// Distance to a disc (negative inside).
double disc(point p, point c, double r)
{
    return length(p.x - c.x, p.y - c.y) - r;
}

// Distance to a stroke of half-width r from a to b.
double stroke(point p, point a, point b, double r)
{
    double dx = b.x - a.x, dy = b.y - a.y;
    double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return length(p.x - a.x - t * dx, p.y - a.y - t * dy) - r;
}

// Distance to a square of half-side h centred at 0.5 with corners of radius r.
double rounded_square(point p, double h, double r)
{
    double qx = std::abs(p.x - 0.5) - (h - r), qy = std::abs(p.y - 0.5) - (h - r);
    return length(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - r;
}

// The hill's surface height (down from the top) at x.
double hill_top(double x)
{
    return 0.74 - 0.16 * std::exp(-(x - 0.18) * (x - 0.18) * 18.0) + 0.015 * std::sin(x * 31.0);
}

// A wheel: tyre ring and hub.
double wheel(point p, point c)
{
    double ring = std::abs(disc(p, c, 0.095)) - 0.024;
    return std::min(ring, disc(p, c, 0.022));
}

// The bike's dark parts (wheels, frame, forks, rider) and its bright plastics.
double bike_dark(point p)
{
    const point rear{0.44, 0.47}, front{0.78, 0.40};
    double d = std::min(wheel(p, rear), wheel(p, front));
    d = std::min(d, stroke(p, rear, {0.58, 0.35}, 0.018));   // swingarm and frame
    d = std::min(d, stroke(p, front, {0.70, 0.25}, 0.016));  // forks
    d = std::min(d, stroke(p, {0.58, 0.35}, {0.70, 0.27}, 0.02));
    d = std::min(d, stroke(p, {0.55, 0.27}, {0.60, 0.17}, 0.035));    // rider's body
    d = std::min(d, disc(p, {0.64, 0.12}, 0.04));                     // helmet
    d = std::min(d, stroke(p, {0.60, 0.19}, {0.69, 0.24}, 0.016));    // arm to the bars
    return std::min(d, stroke(p, {0.56, 0.29}, {0.60, 0.36}, 0.02));  // leg
}

double bike_plastics(point p)
{
    double d = stroke(p, {0.50, 0.30}, {0.63, 0.29}, 0.03);            // seat and tank
    return std::min(d, stroke(p, {0.72, 0.24}, {0.81, 0.30}, 0.014));  // front fender
}

// Coverage of a shape at distance d for a pixel of size px.
double cover(double d, double px)
{
    return std::clamp(0.5 - d / px, 0.0, 1.0);
}

colour mix(colour a, colour b, double t)
{
    return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}

// The colour and opacity at p.
std::array<double, 4> shade(point p, double px)
{
    colour c = mix(colour{62, 140, 210}, colour{180, 220, 240}, std::clamp(p.y / 0.75, 0.0, 1.0));
    double ground = p.y - hill_top(p.x);
    colour dirt = mix(colour{150, 100, 55}, colour{95, 62, 35}, std::clamp((p.y - 0.6) / 0.35, 0.0, 1.0));
    // Ruts: darker bands across the dirt.
    double rut = 0.5 + 0.5 * std::sin((p.y - 0.3 * p.x) * 70.0);
    dirt = mix(dirt, colour{80, 52, 30}, 0.25 * rut * std::clamp(ground * 20.0, 0.0, 1.0));
    c = mix(c, dirt, cover(-ground, px));
    c = mix(c, colour{28, 28, 32}, cover(bike_dark(p), px));
    c = mix(c, colour{240, 120, 20}, cover(bike_plastics(p), px));
    double alpha = cover(rounded_square(p, 0.47, 0.12), px);
    return {c[0], c[1], c[2], alpha * 255.0};
}

uint8_t byte_of(double v)
{
    return uint8_t(std::clamp(std::lround(v), 0L, 255L));
}

}  // namespace

bool generate_icon(const char *path, int size)
{
    if (size < 16 || size > 1024) {
        std::fprintf(stderr, "Icon size %d is outside 16..1024\n", size);
        return false;
    }
    std::vector<uint8_t> rgba(size_t(size) * size_t(size) * 4);
    double px = 1.0 / size;
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++) {
            std::array<double, 4> s = shade({(x + 0.5) * px, (y + 0.5) * px}, px);
            uint8_t *out = &rgba[(size_t(y) * size_t(size) + size_t(x)) * 4];
            for (size_t i = 0; i < 4; i++) {
                out[i] = byte_of(s[i]);
            }
        }
    }
    if (!write_png_rgba_top_down(path, rgba.data(), size, size)) {
        std::fprintf(stderr, "Can't write %s\n", path);
        return false;
    }
    return true;
}
