// Camera-facing billboards, the roost particles among them: a depth key per
// billboard, a radix sort far to near, a bounded reorder that groups equal
// textures where nothing overlaps, and one immediate-mode batch per texture.
#include "render/render_local.h"
#include "track/track.h"

#include <algorithm>
#include <cmath>

namespace {

// Each key unit is 1/1024 of a world unit, so this bias keeps keys positive for depths down to
// -16384 units; for example, depth -1 gives 16777216 - 1024 = 16776192.
constexpr double KEY_BIAS = 16777216.0;  // 2^24: keys of points behind the origin stay positive

// Sort scratch, grown to the most billboards seen.
struct billboard_scratch {
    // keys holds one depth key for each entry of order, at the same position; keys_tmp and
    // order_tmp are the radix sort's second buffers, which it swaps with keys and order on every
    // pass.
    std::vector<uint32_t> keys, keys_tmp;
    std::vector<uint32_t> order_tmp;
    // DrawBillboards sorts its draw list into this vector; because radix_sort swaps storage, its
    // buffer and order_tmp's trade places from pass to pass.
    std::vector<uint32_t> order;
};
// One instance for the whole file, so its buffers keep their capacity from frame to frame instead
// of being reallocated.
billboard_scratch scratch;

// Fixed point at 1024 steps per unit plus the bias, so ascending keys mean ascending depth; for
// example, depth 2.5 gives 2560 + 16777216 = 16779776. Results below 0 or above the uint32 range
// are clamped to its ends.
uint32_t depth_key(double along)
{
    double k = std::floor(along * 1024.0 + KEY_BIAS);
    return uint32_t(std::clamp(k, 0.0, 4294967295.0));
}

// Particles and boards share one index space: indices below particles.size() are particles and the
// rest are boards, so i must be below the sum of both sizes.
const billboard &board_at(std::span<const billboard> particles, std::span<const billboard> boards, uint32_t i)
{
    return i < particles.size() ? particles[i] : boards[i - particles.size()];
}

// Least significant byte first, stable: equal keys keep their order.
void radix_sort(std::vector<uint32_t> *keys, std::vector<uint32_t> *order, std::vector<uint32_t> *keys_tmp,
                std::vector<uint32_t> *order_tmp)
{
    // Counts go one slot up, so after the prefix sum count[b] is where bucket b starts; for
    // example, bytes {2,0,2} give count[0]=0 and count[2]=1, so the two 2s land at positions 1 and
    // 2.
    size_t n = keys->size();
    keys_tmp->resize(n);
    order_tmp->resize(n);
    for (int pass = 0; pass < 4; ++pass) {
        std::array<size_t, 257> count{};
        int shift = pass * 8;
        for (uint32_t k : *keys)
            ++count[((k >> shift) & 0xFF) + 1];
        for (size_t b = 1; b < count.size(); ++b)
            count[b] += count[b - 1];
        for (size_t i = 0; i < n; ++i) {
            // The post-increment hands out slots in input order, which keeps the sort stable
            // across passes.
            size_t at = count[((*keys)[i] >> shift) & 0xFF]++;
            (*keys_tmp)[at] = (*keys)[i];
            (*order_tmp)[at] = (*order)[i];
        }
        // Swapping rather than copying leaves this pass's result in *keys and *order for the next
        // pass and for the caller.
        keys->swap(*keys_tmp);
        order->swap(*order_tmp);
    }
}

// The horizontal extent of a billboard on screen, in units of the view's
// side axis over its depth: the footprint seen from the camera.
struct footprint {
    // Side offsets divided by depth: the billboard's left and right edges as seen from the eye in
    // the ground plane.
    double lo, hi;
};
footprint footprint_of(const billboard &b, const scene_view &v)
{
    const double dx = b.x - v.eye[0], dz = b.z - v.eye[2];
    double side = dx * v.side[0] + dz * v.side[2];
    double depth = -(dx * v.back[0] + dz * v.back[2]);
    double w = b.size * b.aspect * 0.5;
    // Keeps the divisor positive for billboards at or behind the eye so that lo stays below hi.
    depth = std::max(depth, 1e-3);
    return {(side - w) / depth, (side + w) / depth};
}

// Moves the next billboard of the same texture up behind each one when the
// billboards it jumps over do not overlap it on screen.
void reorder(std::span<const billboard> particles, std::span<const billboard> boards, const scene_view &v,
             int lookahead, std::vector<uint32_t> *order)
{
    std::vector<uint32_t> &o = *order;
    // A single greedy pass: for each position it pulls at most one same-texture billboard forward,
    // and it never lets two billboards that overlap on screen swap their far-to-near order.
    for (size_t i = 0; i + 1 < o.size(); ++i) {
        const uint32_t tex = board_at(particles, boards, o[i]).texture;
        // The window covers o[i+1] up to o[i+lookahead-1].
        size_t end = std::min(o.size(), i + size_t(lookahead));
        size_t j = i + 1;
        while (j < end && board_at(particles, boards, o[j]).texture != tex)
            ++j;
        // Either there is no match in the window, or the match already follows directly.
        if (j >= end || j == i + 1)
            continue;
        footprint f = footprint_of(board_at(particles, boards, o[j]), v);
        bool clear = true;
        for (size_t k = i + 1; k < j && clear; ++k) {
            footprint g = footprint_of(board_at(particles, boards, o[k]), v);
            // Edges that only touch count as clear.
            clear = f.hi <= g.lo || g.hi <= f.lo;
        }
        if (!clear)
            continue;
        uint32_t moved = o[j];
        // Shifts [i+1, j) up by one into [i+2, j+1), which overwrites o[j]; its value was saved in
        // moved first.
        std::copy_backward(o.begin() + std::ptrdiff_t(i + 1), o.begin() + std::ptrdiff_t(j),
                           o.begin() + std::ptrdiff_t(j + 1));
        o[i + 1] = moved;
    }
}

}  // namespace

void billboard_draw_order(std::span<const billboard> particles, std::span<const billboard> boards, const scene_view &v,
                          int lookahead, std::vector<uint32_t> *order)
{
    // Depth along the view's back axis: visible points lie below the eye's value, so the eye's key
    // is the cutoff.
    const double d[3] = {v.back[0], v.back[1], v.back[2]};
    const uint32_t camera = depth_key(v.eye[0] * d[0] + v.eye[1] * d[1] + v.eye[2] * d[2]);
    size_t total = particles.size() + boards.size();
    // The capacity of keys decides for all three scratch buffers, and growth doubles so that small
    // increases don't reallocate every frame.
    if (scratch.keys.capacity() < total) {
        scratch.keys.reserve(total * 2);
        scratch.keys_tmp.reserve(total * 2);
        scratch.order_tmp.reserve(total * 2);
    }
    if (order->capacity() < total)
        order->reserve(total * 2);
    scratch.keys.clear();
    order->clear();
    for (uint32_t i = 0; i < uint32_t(total); ++i) {
        const billboard &b = board_at(particles, boards, i);
        // Billboards with no texture or zero alpha get no key and are never drawn.
        if (!b.texture || b.a == 0)
            continue;
        double along = b.x * d[0] + b.y * d[1] + b.z * d[2];
        // Adding size times aspect sorts a particle as that much nearer the eye, and it can push a
        // particle past the cutoff.
        if (i < particles.size())
            along += double(b.size) * double(b.aspect);
        uint32_t key = depth_key(along);
        // Because of floor, a point less than 1/1024 unit in front of the eye can share the eye's
        // key and is dropped too.
        if (key >= camera)
            continue;  // level with or behind the camera
        scratch.keys.push_back(key);
        order->push_back(i);
    }
    // Ascending keys put the farthest billboards first; equal keys keep index order, particles
    // before boards.
    radix_sort(&scratch.keys, order, &scratch.keys_tmp, &scratch.order_tmp);
    if (lookahead > 1)
        reorder(particles, boards, v, lookahead, order);
}

int DrawBillboards(std::span<const billboard> particles, std::span<const billboard> boards, const scene_view &v,
                   int lookahead)
{
    // The order is rebuilt even when GL is not ready; in that case nothing is drawn and the result
    // is 0.
    billboard_draw_order(particles, boards, v, lookahead, &scratch.order);
    if (scratch.order.empty() || !krgl.ready)
        return 0;
    // Across the view in the ground plane.
    double rx = v.side[0], rz = v.side[2];
    // The quads turn only about the vertical axis: their width runs along the view's side axis
    // flattened onto the ground, or along x when that axis is almost vertical.
    double len = std::hypot(rx, rz);
    if (len < 1e-6) {
        rx = 1;
        rz = 0;
    } else {
        rx /= len;
        rz /= len;
    }
    krglUseProgram(KRGL_UNLIT);
    krglEnable(GL_DEPTH_TEST);
    // Depth is tested but not written, so overlapping translucent quads all blend in the sorted
    // far-to-near order.
    krglDepthMask(false);
    krglEnable(GL_BLEND);
    krglBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    krglActiveTexture(GL_TEXTURE0);
    // open starts false, so the first billboard always binds its texture and begins a batch.
    uint32_t bound = 0;
    bool open = false;
    for (uint32_t i : scratch.order) {
        const billboard &b = board_at(particles, boards, i);
        // Each run of equal textures becomes one Begin/End batch with one bind, which is what
        // reorder makes longer.
        if (b.texture != bound || !open) {
            if (open)
                krglEnd();
            krglBindTexture(GL_TEXTURE_2D, b.texture);
            ++krgl_stats().texture_changes.count;
            bound = b.texture;
            krglBegin(KRGL_QUADS);
            open = true;
        }
        // The quad is size tall and size times aspect wide, centred on (x, z) with its base at y.
        const float w = b.size * b.aspect * 0.5f;
        const float ox = float(rx) * w, oz = float(rz) * w;
        krglColor(float(b.r) / 255.0f, float(b.g) / 255.0f, float(b.b) / 255.0f, float(b.a) / 255.0f);
        krglTexCoord(0, 1);
        krglVertex(b.x - ox, b.y, b.z - oz);
        krglTexCoord(1, 1);
        krglVertex(b.x + ox, b.y, b.z + oz);
        krglTexCoord(1, 0);
        krglVertex(b.x + ox, b.y + b.size, b.z + oz);
        krglTexCoord(0, 0);
        krglVertex(b.x - ox, b.y + b.size, b.z - oz);
    }
    if (open)
        krglEnd();
    // Colour, texture, depth writes and blending are put back; depth testing stays enabled.
    krglColor(1, 1, 1, 1);
    krglBindTexture(GL_TEXTURE_2D, 0);
    krglDepthMask(true);
    krglDisable(GL_BLEND);
    // Every entry of the order was drawn as one quad.
    int drawn = int(scratch.order.size());
    krgl_stats().billboards.count += drawn;
    return drawn;
}
