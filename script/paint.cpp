// The pure helpers of the script functions: pose sequences and statue
// poses, painting a texture's image (pasting, mip levels), sound files
// turned into 8-bit samples.

#include "script/script_local.h"

#include "track/track.h"

#include <algorithm>
#include <cmath>

// ---------------------------------------------------------------- poses

void pose_at(const pose_sequence &s, double t, float *centres, float *rotations)
{
    // Frames are stored one after another, each holding B*3 centres and B*9 rotation entries, so
    // frame a begins at a*B*3 in centres and at a*B*9 in rotations.
    const size_t B = size_t(s.bones);
    int last = s.frames - 1;
    int a = 0, b = 0;
    double f = 0;
    // The test `!(t > 0)` also sends NaN and negative positions to frame 0 with f = 0, and
    // positions at or past the last frame use that frame alone, so a and b stay inside the
    // sequence. Example with 3 frames: t = 0.25 gives a 0, b 1, f 0.25; t = 2.25 gives a = b = 2.
    if (!(t > 0)) {
        a = b = 0;
    } else if (t >= double(last)) {
        a = b = last;
    } else {
        a = int(std::floor(t));
        b = a + 1;
        f = t - double(a);
    }
    const float *ca = s.centres.data() + size_t(a) * B * 3, *cb = s.centres.data() + size_t(b) * B * 3;
    const float *ra = s.rotations.data() + size_t(a) * B * 9, *rb = s.rotations.data() + size_t(b) * B * 9;
    // Centres and rotation matrices are both mixed entry by entry, so a mixed matrix need not be a
    // rotation. Mixing an identity with a matrix whose [0][0] is 0 at f = 0.25 gives 0.75 there.
    for (size_t k = 0; k < B * 3; ++k)
        centres[k] = float(ca[k] + (cb[k] - ca[k]) * f);
    for (size_t k = 0; k < B * 9; ++k)
        rotations[k] = float(ra[k] + (rb[k] - ra[k]) * f);
}

bool pose_statue(track_objects *o, int statue_index, int bones, const float *rest, const float *centres,
                 const float *rotations)
{
    // Every check comes before any write, so a refused call leaves the statue untouched.
    if (!o || statue_index < 0 || size_t(statue_index) >= o->statues.size() || bones < 1 || bones > SCRIPT_MAX_BONES)
        return false;
    statue &s = o->statues[size_t(statue_index)];
    // The first accepted pose fixes the statue's bone count. A later pose with a different count
    // returns false and keeps the old pose.
    if (s.bones != 0 && s.bones != bones)
        return false;
    const size_t B = size_t(bones);
    // The pose buffer holds 15 floats per bone: rest centres from 0, posed centres from 3B and
    // rotations from 6B. The caller must pass 3B rest values, 3B centres and 9B rotation entries.
    if (s.bones == 0) {
        s.bones = bones;
        s.pose.assign(15 * B, 0.0f);
    }
    std::copy(rest, rest + 3 * B, s.pose.begin());
    std::copy(centres, centres + 3 * B, s.pose.begin() + std::ptrdiff_t(3 * B));
    // Rows in, columns out: the skinned draw takes column order.
    for (size_t k = 0; k < B; ++k)
        for (size_t r = 0; r < 3; ++r)
            for (size_t c = 0; c < 3; ++c)
                s.pose[6 * B + 9 * k + 3 * c + r] = rotations[9 * k + 3 * r + c];
    return true;
}

// ---------------------------------------------------------------- painting

size_t mip_chain_bytes(int w, int h, int components)
{
    size_t total = 0;
    // Adds each level's bytes, halving each side with a floor of 1, until it has counted the 1x1
    // level. A 4x4 RGBA image gives 64 + 16 + 4 = 84 bytes.
    for (;;) {
        total += size_t(w) * size_t(h) * size_t(components);
        if (w == 1 && h == 1)
            return total;
        w = std::max(1, w / 2);
        h = std::max(1, h / 2);
    }
}

void paste_rect(painted_image *dst, const uint8_t *src, int sw, int sh, int scomp, int sx, int sy, int dx, int dy,
                int w, int h)
{
    // Clip to the source, then to the destination, moving both corners.
    if (sx < 0) {
        // A source corner left of 0 shortens the rectangle and moves the destination right by the
        // same amount. For example, sx -1, dx 0, w 3 becomes sx 0, dx 1, w 2.
        w += sx;
        dx -= sx;
        sx = 0;
    }
    if (sy < 0) {
        h += sy;
        dy -= sy;
        sy = 0;
    }
    if (dx < 0) {
        // The same rule applies in reverse: a destination corner off the image moves the source
        // corner inward.
        w += dx;
        sx -= dx;
        dx = 0;
    }
    if (dy < 0) {
        h += dy;
        sy -= dy;
        dy = 0;
    }
    // With both corners now at 0 or above, the size is cut to what is left of the source and of
    // the destination.
    w = std::min({w, sw - sx, dst->width - dx});
    h = std::min({h, sh - sy, dst->height - dy});
    // An empty rectangle after clipping, or a source that is not RGB or RGBA, draws nothing.
    if (w <= 0 || h <= 0 || (scomp != 3 && scomp != 4))
        return;
    const int dc = dst->components;
    for (int y = 0; y < h; ++y) {
        const uint8_t *s = src + (size_t(sy + y) * size_t(sw) + size_t(sx)) * size_t(scomp);
        uint8_t *d = dst->pixels.data() + (size_t(dy + y) * size_t(dst->width) + size_t(dx)) * size_t(dc);
        for (int x = 0; x < w; ++x, s += scomp, d += dc) {
            // An RGB source counts as opaque. The rounded blend gives the source colour at alpha
            // 255 and leaves the destination unchanged at alpha 0.
            int a = scomp == 4 ? s[3] : 255;
            for (int k = 0; k < 3; ++k)
                d[k] = uint8_t((s[k] * a + d[k] * (255 - a) + 127) / 255);
            // The destination alpha keeps the larger of its old value and the source's alpha, so
            // pasting never makes a pixel more transparent.
            if (dc == 4)
                d[3] = scomp == 4 ? uint8_t(std::max<int>(d[3], a)) : 255;
        }
    }
}

void build_mips(painted_image *img)
{
    int w = img->width, h = img->height;
    const size_t c = size_t(img->components);
    // `at` is the byte offset of the current level. Each smaller level is written directly after
    // the one it is built from, so pixels must already be mip_chain_bytes long.
    size_t at = 0;
    while (w > 1 || h > 1) {
        int nw = std::max(1, w / 2), nh = std::max(1, h / 2);
        const uint8_t *src = img->pixels.data() + at;
        uint8_t *dst = img->pixels.data() + at + size_t(w) * size_t(h) * c;
        for (int y = 0; y < nh; ++y)
            for (int x = 0; x < nw; ++x)
                for (size_t k = 0; k < c; ++k) {
                    // Clamping to the last row or column repeats the edge pixel for odd or 1-wide
                    // levels. Each output is the rounded mean of four inputs: 0, 255, 0, 255 gives
                    // (510 + 2) / 4 = 128.
                    int x0 = std::min(2 * x, w - 1), x1 = std::min(2 * x + 1, w - 1);
                    int y0 = std::min(2 * y, h - 1), y1 = std::min(2 * y + 1, h - 1);
                    auto px = [&](int xx, int yy) { return int(src[(size_t(yy) * size_t(w) + size_t(xx)) * c + k]); };
                    dst[(size_t(y) * size_t(nw) + size_t(x)) * c + k] =
                        uint8_t((px(x0, y0) + px(x1, y0) + px(x0, y1) + px(x1, y1) + 2) / 4);
                }
        at += size_t(w) * size_t(h) * c;
        w = nw;
        h = nh;
    }
}

// ---------------------------------------------------------------- sounds

std::vector<uint8_t> sound_samples(std::span<const uint8_t> file)
{
    // Integer division drops an odd last byte. Each output is the pair's second byte minus 128,
    // wrapping modulo 256, so 0x80 becomes 0x00 and 0x00 becomes 0x80.
    std::vector<uint8_t> out(file.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = uint8_t(file[2 * i + 1] - 128);
    return out;
}
