// Mip chains and the two texture size reductions: the detail level set by
// the user, and the automatic one that drops levels carrying no more detail
// than the next smaller level rebuilt by bilinear upsampling.
#include "platform/platform.h"
#include "render/render_local.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Halves a side but never goes below 1, so 5 becomes 2 and 1 stays 1. Every level-size walk in
// this file uses it, so sizes and offsets agree everywhere.
int half(int v) { return v > 1 ? v / 2 : 1; }

// Bytes of one tightly packed level, with comp bytes per texel and no row padding. The factors are
// widened to size_t before multiplying, so large levels do not overflow int.
size_t level_bytes(int w, int h, int comp) { return size_t(w) * size_t(h) * size_t(comp); }

// The next level of `src` (w x h) into `dst` (half size).
void reduce_level(const uint8_t *src, int w, int h, int comp, uint8_t *dst, bool max_alpha)
{
    int w2 = half(w), h2 = half(h);
    for (int y = 0; y < h2; y++) {
        for (int x = 0; x < w2; x++) {
            // The clamp matters only when a side is 1, and then both picks are texel 0. For an odd
            // side such as 5, w2 is 2, so columns 0 to 3 are read and column 4 never is.
            int xs[2] = {std::min(2 * x, w - 1), std::min(2 * x + 1, w - 1)};
            int ys[2] = {std::min(2 * y, h - 1), std::min(2 * y + 1, h - 1)};
            // Along a side of length 1 only one tap is taken, so n is 4, 2 or 1 and no texel is
            // counted twice in the average.
            int nx = w > 1 ? 2 : 1, ny = h > 1 ? 2 : 1;
            const uint8_t *t[4];
            int n = 0;
            for (int j = 0; j < ny; j++) {
                for (int i = 0; i < nx; i++) {
                    t[n++] = src + (size_t(ys[j]) * size_t(w) + size_t(xs[i])) * size_t(comp);
                }
            }
            uint8_t *d = dst + (size_t(y) * size_t(w2) + size_t(x)) * size_t(comp);
            // Formats without four channels take a plain box average, truncated by the integer
            // division.
            if (comp != 4) {
                for (int ch = 0; ch < comp; ch++) {
                    int s = 0;
                    for (int k = 0; k < n; k++) {
                        s += t[k][ch];
                    }
                    d[ch] = uint8_t(s / n);
                }
                continue;
            }
            int asum = 0, amax = 0;
            bool opaque = true;
            for (int k = 0; k < n; k++) {
                asum += t[k][3];
                amax = std::max(amax, int(t[k][3]));
                opaque = opaque && t[k][3] == 255;
            }
            // With [mip_max_alpha] the level keeps the strongest tap instead of the mean. Taps
            // with alpha 0, 0, 0, 255 give 255 rather than 63, so thin opaque detail does not fade
            // out in small levels.
            d[3] = uint8_t(max_alpha ? amax : asum / n);
            for (int ch = 0; ch < 3; ch++) {
                int s = 0, ws = 0;
                for (int k = 0; k < n; k++) {
                    s += t[k][ch];
                    ws += t[k][ch] * t[k][3];
                }
                // Colour is weighted by alpha so that transparent texels do not bleed their
                // colour. With two taps, red 200 at alpha 255 and red 0 at alpha 0, ws/asum gives
                // 51000/255 = 200 where the plain mean would give 100. Fully opaque blocks and
                // all-zero alpha fall back to the plain mean.
                d[ch] = uint8_t(asum == 0 || opaque ? s / n : ws / asum);
            }
        }
    }
}

// Copies a w x h block at (x, y) of an image `stride` texels wide.
void copy_block(const uint8_t *src, int stride, int x, int y, int w, int h, int comp, uint8_t *dst)
{
    for (int r = 0; r < h; r++) {
        // Source rows step by stride, the full image width, while destination rows are packed at
        // w.
        std::memcpy(dst + size_t(r) * size_t(w) * size_t(comp),
                    src + ((size_t(y) + size_t(r)) * size_t(stride) + size_t(x)) * size_t(comp),
                    size_t(w) * size_t(comp));
    }
}

// "[mip_custom]": every level is drawn by hand inside the image: level 0 in
// the top two thirds, the others left to right in the strip below.
void build_custom_chain(kr_image *img, const char *label, bool max_alpha)
{
    int W = img->width, H = img->height, comp = img->components;
    // When 2H is not a multiple of 3 the code only warns, and level 0 still takes floor(2H/3)
    // rows.
    if ((2 * H) % 3 != 0) {
        velk_say(VELK_LINE, "Warning: Invalid height for custom MIP map in '%.950s'", label);
    }
    int h0 = std::max(1, H * 2 / 3);
    int levels = mip_level_count(W, h0);
    std::vector<uint8_t> out(mip_chain_bytes(W, h0, comp, levels));
    copy_block(img->pixels.data(), W, 0, 0, W, h0, comp, out.data());
    size_t offset = level_bytes(W, h0, comp);
    // x is the sum of the widths of earlier strip levels. For W = 256 and h0 = 256, level 1
    // (128x128) sits at x = 0, level 2 (64x64) at x = 128 and level 3 at x = 192, all at row h0.
    int w = W, h = h0, x = 0, prev_w = 0;
    for (int level = 1; level < levels; level++) {
        int nw = half(w), nh = half(h);
        x += prev_w;
        int y = h0;
        uint8_t *dst = out.data() + offset;
        // A level is copied only when it lies wholly inside the image. Otherwise it is reduced
        // from the previous level, which was just written to out directly before dst.
        if (x + nw <= W && y + nh <= H) {
            copy_block(img->pixels.data(), W, x, y, nw, nh, comp, dst);
        } else {
            // The level is not in the image: make it from the one above.
            reduce_level(dst - level_bytes(w, h, comp), w, h, comp, dst, max_alpha);
        }
        offset += level_bytes(nw, nh, comp);
        prev_w = nw;
        w = nw;
        h = nh;
    }
    // The strip is discarded along with the old pixels, and height drops to h0 so that width and
    // height describe level 0.
    img->pixels = std::move(out);
    img->height = h0;
    img->levels = levels;
}

// Whether bilinear upsampling of `small` rebuilds every channel of `big`
// within 4.
bool upsamples_within(const uint8_t *big, int w, int h, const uint8_t *small, int w2, int h2, int comp)
{
    for (int y = 0; y < h; y++) {
        // Maps big texel centres onto small. For h = 8 and h2 = 4, y = 0 gives -0.25 and clamps to
        // 0, while y = 3 gives 1.25, so y0 = 1 and ty = 0.25. Equal sizes, which happen once a
        // side is 1, map one to one.
        float fy = h2 == h ? float(y) : (float(y) + 0.5f) * float(h2) / float(h) - 0.5f;
        fy = std::clamp(fy, 0.0f, float(h2 - 1));
        int y0 = int(fy), y1 = std::min(y0 + 1, h2 - 1);
        float ty = fy - float(y0);
        for (int x = 0; x < w; x++) {
            float fx = w2 == w ? float(x) : (float(x) + 0.5f) * float(w2) / float(w) - 0.5f;
            fx = std::clamp(fx, 0.0f, float(w2 - 1));
            int x0 = int(fx), x1 = std::min(x0 + 1, w2 - 1);
            float tx = fx - float(x0);
            const uint8_t *a = small + (size_t(y0) * size_t(w2) + size_t(x0)) * size_t(comp);
            const uint8_t *b = small + (size_t(y0) * size_t(w2) + size_t(x1)) * size_t(comp);
            const uint8_t *c = small + (size_t(y1) * size_t(w2) + size_t(x0)) * size_t(comp);
            const uint8_t *d = small + (size_t(y1) * size_t(w2) + size_t(x1)) * size_t(comp);
            const uint8_t *o = big + (size_t(y) * size_t(w) + size_t(x)) * size_t(comp);
            for (int ch = 0; ch < comp; ch++) {
                float top = float(a[ch]) + (float(b[ch]) - float(a[ch])) * tx;
                float bottom = float(c[ch]) + (float(d[ch]) - float(c[ch])) * tx;
                float v = top + (bottom - top) * ty;
                // One channel of one texel off by more than 4 rejects the whole level.
                if (std::fabs(v - float(o[ch])) > 4.0f) {
                    return false;
                }
            }
        }
    }
    return true;
}

} // namespace

// Counts level 0 and every halving until both sides are 1. For 256x64 this is 9 levels, because
// the height stays at 1 for the last two steps.
int mip_level_count(int width, int height)
{
    int n = 1;
    while (width > 1 || height > 1) {
        width = half(width);
        height = half(height);
        n++;
    }
    return n;
}

// Levels are laid out largest first, each directly after the previous one. Every offset computed
// in this file assumes this layout.
size_t mip_chain_bytes(int width, int height, int components, int levels)
{
    size_t total = 0;
    for (int i = 0; i < levels; i++) {
        total += level_bytes(width, height, components);
        width = half(width);
        height = half(height);
    }
    return total;
}

void build_mip_chain(kr_image *img, const char *label)
{
    // Both flags are plain substring tests on the info text.
    bool max_alpha = img->info.find("[mip_max_alpha]") != std::string::npos;
    if (img->info.find("[mip_custom]") != std::string::npos) {
        build_custom_chain(img, label, max_alpha);
        return;
    }
    int w = img->width, h = img->height, comp = img->components;
    int levels = mip_level_count(w, h);
    // The resize keeps level 0 at the front, and each loop pass reduces the level just written
    // into the next slot.
    img->pixels.resize(mip_chain_bytes(w, h, comp, levels));
    size_t offset = 0;
    for (int level = 1; level < levels; level++) {
        size_t next = offset + level_bytes(w, h, comp);
        reduce_level(img->pixels.data() + offset, w, h, comp, img->pixels.data() + next, max_alpha);
        offset = next;
        w = half(w);
        h = half(h);
    }
    img->levels = levels;
}

// Rounds each side down to a power of two, so 300x200 becomes 256x128, using nearest-texel
// sampling. Returns false and leaves the image untouched when both sides already fit. Only level 0
// is read.
bool image_resample_pow2(kr_image *img, const char *label)
{
    int w = img->width, h = img->height, comp = img->components;
    int nw = 1, nh = 1;
    while (nw * 2 <= w) {
        nw *= 2;
    }
    while (nh * 2 <= h) {
        nh *= 2;
    }
    if (nw == w && nh == h) {
        return false;
    }
    std::vector<uint8_t> out(level_bytes(nw, nh, comp));
    for (int y = 0; y < nh; y++) {
        // The int64_t product keeps y * h from overflowing int on large images.
        int sy = int(int64_t(y) * h / nh);
        for (int x = 0; x < nw; x++) {
            int sx = int(int64_t(x) * w / nw);
            std::memcpy(&out[(size_t(y) * size_t(nw) + size_t(x)) * size_t(comp)],
                        &img->pixels[(size_t(sy) * size_t(w) + size_t(sx)) * size_t(comp)], size_t(comp));
        }
    }
    img->pixels = std::move(out);
    img->width = nw;
    img->height = nh;
    img->levels = 1;
    // Removing [mip_custom] makes build_mip_chain box-filter the new chain. The saved text is then
    // put back, so the info string ends unchanged.
    std::string info = img->info;
    // A hand-made chain cannot survive resampling.
    for (size_t p; (p = img->info.find("[mip_custom]")) != std::string::npos;) {
        // 12 is the length of "[mip_custom]".
        img->info.erase(p, 12);
    }
    build_mip_chain(img, label);
    img->info = info;
    return true;
}

void image_drop_levels(kr_image *img, int count)
{
    // At least one level always survives, and a count of zero or less does nothing.
    count = std::min(count, img->levels - 1);
    if (count <= 0) {
        return;
    }
    // Because the largest levels come first, the first count levels occupy exactly
    // mip_chain_bytes(..., count) bytes. Erasing them makes level count the new level 0.
    size_t offset = mip_chain_bytes(img->width, img->height, img->components, count);
    img->pixels.erase(img->pixels.begin(), img->pixels.begin() + std::ptrdiff_t(offset));
    for (int i = 0; i < count; i++) {
        img->width = half(img->width);
        img->height = half(img->height);
    }
    img->levels -= count;
}

int detail_levels_to_drop(int width, int height, int reduction_level)
{
    // Images with either side at 128 or below are never reduced. Once past that test, the first
    // drop is unconditional.
    if (reduction_level <= 0 || width <= 128 || height <= 128) {
        return 0;
    }
    int drop = 1;
    width = half(width);
    height = half(height);
    // Further drops need both halved sides to be at least 258. For 1024x1024 at reduction 3: drop
    // 1 gives 512, drop 2 gives 256, then 256 < 258 stops it at 2.
    while (drop < reduction_level && width >= 258 && height >= 258) {
        drop++;
        width = half(width);
        height = half(height);
    }
    return drop;
}

int automatic_levels_to_drop(const kr_image &img)
{
    int w = img.width, h = img.height, comp = img.components;
    // Images no larger than 16x16 on both sides are never reduced.
    if (w <= 16 && h <= 16) {
        return 0;
    }
    int drop = 0;
    size_t offset = 0;
    for (int level = 0; level + 1 < img.levels; level++) {
        size_t next = offset + level_bytes(w, h, comp);
        int w2 = half(w), h2 = half(h);
        // Only an unbroken run of top levels can be dropped, since the walk stops at the first
        // level that its smaller neighbour cannot rebuild.
        if (!upsamples_within(img.pixels.data() + offset, w, h, img.pixels.data() + next, w2, h2, comp)) {
            break;
        }
        drop++;
        // Once the level just accepted is at most 33 on both sides, the walk stops. From 64x64,
        // for example, at most 2 levels go, leaving 16x16.
        if (w <= 33 && h <= 33) {
            break;
        }
        offset = next;
        w = w2;
        h = h2;
    }
    return drop;
}
