// hash.h -- message digests and other small shared helpers.
//
// Owns: RIPEMD-160 (a context that is started, fed any number of byte runs
// and finished into a 20-byte digest), the hex writer for digest text, and
// the one 3-vector kit (`v3` with its operators) that every folder doing
// vector arithmetic uses.
// Depends on: nothing but the standard library.
// Called by: start-up's shape-file digest, the track digest, the network
// identity and password digests and the script seed; the vector kit by the
// physics, the race tic, the computer riders, the cameras and the renderer.
// Lifetime: stateless; a ripemd160_ctx is a plain value owned by the caller.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr size_t ripemd160_digest_size = 20;

struct ripemd160_ctx {
    uint32_t h[5];        // chaining state
    uint64_t total;       // bytes fed so far (bit count = total * 8, mod 2^64)
    uint8_t block[64];    // pending partial block
    size_t used;          // bytes pending in block, 0..63
};

void ripemd160_start(ripemd160_ctx *c);
// Accepts any number of runs of any length, including 0 (data may then be null).
void ripemd160_feed(ripemd160_ctx *c, const void *data, size_t n);
// Pads, writes the digest and leaves the context spent; start it again to reuse.
void ripemd160_finish(ripemd160_ctx *c, uint8_t out[ripemd160_digest_size]);

std::array<uint8_t, ripemd160_digest_size> ripemd160(std::span<const uint8_t> data);

// Writes 2n lower-case hex digits and a terminating zero into out (2n + 1 bytes).
void digest_to_hex(const uint8_t *digest, size_t n, char *out);

// ---------------------------------------------------------------- 3-vectors
//
// Doubles, world or body coordinates as the caller says; y is up.

struct v3 {
    double x = 0, y = 0, z = 0;
};
inline v3 operator+(v3 a, v3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline v3 operator-(v3 a, v3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline v3 operator-(v3 a) { return {-a.x, -a.y, -a.z}; }
inline v3 operator*(v3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline v3 operator*(double s, v3 a) { return a * s; }
inline double dot(v3 a, v3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline v3 cross(v3 a, v3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double length2(v3 a) { return dot(a, a); }
inline double length(v3 a) { return std::sqrt(dot(a, a)); }
// The horizontal (x, z) part's length.
inline double length_xz(v3 a) { return std::sqrt(a.x * a.x + a.z * a.z); }
inline v3 to_v3(const double *p) { return {p[0], p[1], p[2]}; }
inline v3 to_v3(const float *p) { return {p[0], p[1], p[2]}; }
inline v3 to_v3(const std::array<double, 3> &p) { return {p[0], p[1], p[2]}; }
inline v3 to_v3(const std::array<float, 3> &p) { return {p[0], p[1], p[2]}; }
inline std::array<double, 3> to_array(v3 a) { return {a.x, a.y, a.z}; }
inline std::array<float, 3> to_array_f(v3 a) { return {float(a.x), float(a.y), float(a.z)}; }
inline void store(double out[3], v3 a) { out[0] = a.x, out[1] = a.y, out[2] = a.z; }
// a/|a|, or `fallback` when |a|^2 is below `min2` (a zero or tiny vector has
// no direction to keep).
inline v3 unit_or(v3 a, v3 fallback, double min2 = 1e-24)
{
    double l2 = length2(a);
    if (!(l2 >= min2) || !std::isfinite(l2))
        return fallback;
    return a * (1.0 / std::sqrt(l2));
}
inline bool finite(v3 a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); }
