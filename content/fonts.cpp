// The program's fonts, rendered at build time from a system TrueType font
// through FreeType: the text font "font.png" (the 94 printable ASCII
// characters, white with coverage in alpha, so any colour tints them) and
// the number-plate digit fonts "numbers.png" and "numbers-condensed.png"
// (black digits inside a white rim). Each image marks its glyph cells with
// marker pixels: the top-left pixel's colour, repeated in each band's top
// row at every cell boundary, with column 0 marking the top row of every
// band. Also the gear image "shifter.png" (the digits 1..9 in a 3x3 grid)
// and the menus' title image "title.png".
#include "content/content.h"
#include "render/render.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char *FONT_FILE = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
constexpr std::array<uint8_t, 4> MARKER = {255, 0, 255, 255};

struct rgba_image {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    rgba_image(int width, int height) : w(width), h(height), px(size_t(width) * size_t(height) * 4, 0)
    {
        // Transparent white, so filtering at glyph edges blends towards white.
        for (size_t i = 0; i < px.size(); i += 4)
            px[i] = px[i + 1] = px[i + 2] = 255;
    }
    uint8_t *at(int x, int y) { return &px[(size_t(y) * size_t(w) + size_t(x)) * 4]; }
};

struct ft_library_deleter {
    void operator()(FT_Library l) const { FT_Done_FreeType(l); }
};
struct ft_face_deleter {
    void operator()(FT_Face f) const { FT_Done_Face(f); }
};
using ft_library = std::unique_ptr<std::remove_pointer_t<FT_Library>, ft_library_deleter>;
using ft_face = std::unique_ptr<std::remove_pointer_t<FT_Face>, ft_face_deleter>;

// A rendered glyph: its coverage bitmap, where it sits against the pen and
// the baseline, and how far it moves the pen (whole pixels).
struct glyph_bitmap {
    int w = 0, h = 0, left = 0, top = 0, advance = 0;
    std::vector<uint8_t> coverage;
};

bool render_glyph(FT_Face face, char c, glyph_bitmap *out)
{
    if (FT_Load_Char(face, FT_ULong(uint8_t(c)), FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) != 0)
        return false;
    const FT_GlyphSlot g = face->glyph;
    const FT_Bitmap &b = g->bitmap;
    out->w = int(b.width);
    out->h = int(b.rows);
    out->left = g->bitmap_left;
    out->top = g->bitmap_top;
    out->advance = int((g->advance.x + 32) >> 6);
    out->coverage.assign(size_t(out->w) * size_t(out->h), 0);
    for (int y = 0; y < out->h; y++)
        for (int x = 0; x < out->w; x++)
            out->coverage[size_t(y) * size_t(out->w) + size_t(x)] = b.buffer[y * b.pitch + x];
    return true;
}

// Coverage of a glyph at (x, y) of its bitmap, 0 outside, 0..1.
double coverage_at(const glyph_bitmap &g, int x, int y)
{
    if (x < 0 || y < 0 || x >= g.w || y >= g.h)
        return 0;
    return g.coverage[size_t(y) * size_t(g.w) + size_t(x)] / 255.0;
}

enum class glyph_style { white, rimmed };

// Paints a glyph into the cell whose left edge is x0 with the baseline at
// row `baseline`, between rows top and bottom (exclusive), clipped to the
// cell's columns [x0, x1). `rim` is the rim's width in pixels for rimmed
// digits (black inside a white rim) and the glyph's offset into the cell.
void paint_glyph(rgba_image *img, const glyph_bitmap &g, glyph_style style, int rim, int x0, int x1, int top,
                 int bottom, int baseline)
{
    const int gx = x0 + rim + g.left, gy = baseline - g.top;
    for (int y = top; y < bottom; y++) {
        for (int x = x0; x < x1; x++) {
            const double core = coverage_at(g, x - gx, y - gy);
            double rim_cover = core;
            if (style == glyph_style::rimmed) {
                // The rim: the largest coverage within a disc of radius `rim`.
                for (int dy = -rim; dy <= rim; dy++)
                    for (int dx = -rim; dx <= rim; dx++)
                        if (dx * dx + dy * dy <= rim * rim)
                            rim_cover = std::max(rim_cover, coverage_at(g, x - gx + dx, y - gy + dy));
            }
            const double alpha = core + rim_cover * (1 - core);
            if (alpha <= 0)
                continue;
            uint8_t *p = img->at(x, y);
            const double white = style == glyph_style::white ? 1.0 : rim_cover * (1 - core) / alpha;
            const auto v = uint8_t(std::lround(white * 255));
            p[0] = p[1] = p[2] = v;
            p[3] = uint8_t(std::lround(alpha * 255));
        }
    }
}

struct font_sheet {
    int width, height;  // image size
    int band;           // band height in pixels (the line height)
    glyph_style style;
    int rim = 0;
};

// Lays out `chars` band by band with their marker pixels; false when they
// do not fit into the image.
bool layout_font(FT_Face face, std::string_view chars, const font_sheet &s, rgba_image *img)
{
    // The glyphs' extent above and below the baseline, rim included: they
    // sit centred in the band below its marker row.
    int above = 0, below = 0;
    for (char c : chars) {
        glyph_bitmap g;
        if (!render_glyph(face, c, &g))
            return false;
        above = std::max(above, g.top + s.rim);
        below = std::max(below, g.h - g.top + s.rim);
    }
    if (above + below > s.band - 1)
        return false;
    const int baseline = 1 + (s.band - 1 - above - below) / 2 + above;
    int x = 0, band_top = 0;
    bool band_open = false;
    for (char c : chars) {
        glyph_bitmap g;
        if (!render_glyph(face, c, &g))
            return false;
        const int cell = g.advance + 2 * s.rim;
        if (band_open && x + cell >= s.width) {
            band_top += s.band;
            band_open = false;
        }
        if (!band_open) {
            if (band_top + s.band > s.height || cell >= s.width)
                return false;
            x = 0;
            std::copy(MARKER.begin(), MARKER.end(), img->at(0, band_top));
            band_open = true;
        }
        paint_glyph(img, g, s.style, s.rim, x, x + cell, band_top + 1, band_top + s.band, band_top + baseline);
        x += cell;
        std::copy(MARKER.begin(), MARKER.end(), img->at(x, band_top));
    }
    // The last band used ends where the next one starts, not at the image's
    // bottom edge: every band left over is marked in column 0.
    for (int y = band_top + s.band; y < s.height; y += s.band)
        std::copy(MARKER.begin(), MARKER.end(), img->at(0, y));
    return true;
}

bool save(const std::string &dir, const char *name, const rgba_image &img)
{
    const std::string path = dir + "/" + name;
    if (!write_png_rgba_top_down(path.c_str(), img.px.data(), img.w, img.h)) {
        std::fprintf(stderr, "Can't write %s\n", path.c_str());
        return false;
    }
    return true;
}

// Sets the face's size in pixels and its horizontal squeeze (1: none).
bool set_size(FT_Face face, int pixels, double squeeze)
{
    if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixels)) != 0)
        return false;
    FT_Matrix m = {FT_Fixed(std::lround(squeeze * 65536)), 0, 0, 0x10000};
    FT_Set_Transform(face, &m, nullptr);
    return true;
}

// The 3x3 grid of gears: cell k (column k mod 3, row k div 3) shows k + 1.
bool write_shifter(FT_Face face, const std::string &dir)
{
    const int size = 192, cell = size / 3;
    rgba_image img(size, size);
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            uint8_t *p = img.at(x, y);
            p[0] = p[1] = p[2] = 24;
            p[3] = 0;
        }
    if (!set_size(face, 56, 1))
        return false;
    for (int k = 0; k < 9; k++) {
        const int cx = (k % 3) * cell, cy = (k / 3) * cell;
        // A dark rounded badge behind the digit.
        for (int y = cy; y < cy + cell; y++)
            for (int x = cx; x < cx + cell; x++) {
                const double d = std::hypot(x + 0.5 - cx - cell / 2.0, y + 0.5 - cy - cell / 2.0);
                img.at(x, y)[3] = uint8_t(std::lround(std::clamp(cell / 2.0 - 2 - d, 0.0, 1.0) * 210));
            }
        glyph_bitmap g;
        if (!render_glyph(face, char('1' + k), &g))
            return false;
        const int gx = cx + (cell - g.w) / 2, gy = cy + (cell - g.h) / 2;
        for (int y = 0; y < g.h; y++)
            for (int x = 0; x < g.w; x++) {
                const double a = coverage_at(g, x, y);
                uint8_t *p = img.at(gx + x, gy + y);
                const double base = p[3] / 255.0, out = a + base * (1 - a);
                if (out <= 0)
                    continue;
                const double v = (a * 250 + base * (1 - a) * p[0]) / out;
                p[0] = p[1] = p[2] = uint8_t(std::lround(v));
                p[3] = uint8_t(std::lround(out * 255));
            }
    }
    return save(dir, "shifter.png", img);
}


// Sets the face's size and a shear that slants the glyphs forward by
// `slant` (horizontal shift per unit of height).
bool set_slanted(FT_Face face, int pixels, double slant)
{
    if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixels)) != 0)
        return false;
    FT_Matrix m = {0x10000, FT_Fixed(std::lround(slant * 65536)), 0, 0x10000};
    FT_Set_Transform(face, &m, nullptr);
    return true;
}

// Blends `colour` (RGB) at coverage `a` (0..1) over the pixel at (x, y).
void blend(rgba_image *img, int x, int y, std::array<double, 3> colour, double a)
{
    if (a <= 0 || x < 0 || y < 0 || x >= img->w || y >= img->h)
        return;
    uint8_t *p = img->at(x, y);
    const double base = p[3] / 255.0, out = a + base * (1 - a);
    for (size_t i = 0; i < 3; i++)
        p[i] = uint8_t(std::lround((colour[i] * 255 * a + p[i] * base * (1 - a)) / out));
    p[3] = uint8_t(std::lround(out * 255));
}

// One line of the title: its glyphs laid out from the centre column `cx` on
// the baseline `baseline`, `spacing` extra pixels between letters. Each
// layer paints the whole line before the next: shadow, dark outline, face.
bool paint_title_line(FT_Face face, std::string_view line, int cx, int baseline, int spacing, int outline,
                      std::array<double, 3> colour, rgba_image *img)
{
    std::vector<glyph_bitmap> glyphs;
    int width = 0;
    for (char c : line) {
        glyph_bitmap g;
        if (!render_glyph(face, c, &g))
            return false;
        width += g.advance + spacing;
        glyphs.push_back(std::move(g));
    }
    width -= spacing;
    struct layer {
        int dx, dy, grow;
        std::array<double, 3> rgb;
        double alpha;
    };
    const std::array<layer, 3> layers = {{{outline * 2, outline * 2, outline, {0, 0, 0}, 0.45},
                                          {0, 0, outline, {0.08, 0.06, 0.05}, 1.0},
                                          {0, 0, 0, colour, 1.0}}};
    for (const layer &l : layers) {
        int pen = cx - width / 2;
        for (const glyph_bitmap &g : glyphs) {
            const int gx = pen + g.left + l.dx, gy = baseline - g.top + l.dy;
            for (int y = -l.grow; y < g.h + l.grow; y++)
                for (int x = -l.grow; x < g.w + l.grow; x++) {
                    double a = coverage_at(g, x, y);
                    for (int dy = -l.grow; dy <= l.grow && a < 1; dy++)
                        for (int dx = -l.grow; dx <= l.grow; dx++)
                            if (dx * dx + dy * dy <= l.grow * l.grow)
                                a = std::max(a, coverage_at(g, x + dx, y + dy));
                    blend(img, gx + x, gy + y, l.rgb, a * l.alpha);
                }
            pen += g.advance + spacing;
        }
    }
    return true;
}

// The title image the menus stretch over the screen: clear but for the name
// in slanted orange capitals with a dark outline and a shadow, a speed
// stripe under it and the kind of game in spaced white capitals.
bool write_title(FT_Face face, const std::string &dir)
{
    const int w = 1024, h = 768;
    rgba_image img(w, h);
    for (size_t i = 0; i < img.px.size(); i += 4)
        img.px[i] = img.px[i + 1] = img.px[i + 2] = 0;
    // The stripe: three bars that thin out towards the left.
    for (int bar = 0; bar < 3; bar++) {
        const int y0 = 160 + bar * 10, left = 250 + bar * 70;
        for (int y = y0; y < y0 + 6; y++)
            for (int x = left; x < 790; x++) {
                const double fade = std::clamp((x - left) / 160.0, 0.0, 1.0);
                blend(&img, x + (y0 + 6 - y), y, {0.95, 0.45, 0.05}, 0.9 * fade);
            }
    }
    return set_slanted(face, 120, 0.22) &&
           paint_title_line(face, "KESSRUN", w / 2, 148, 3, 5, {1.0, 0.6, 0.08}, &img) &&
           set_slanted(face, 28, 0.22) &&
           paint_title_line(face, "MOTOCROSS SIMULATOR", w / 2, 222, 8, 2, {1, 1, 1}, &img) &&
           save(dir, "title.png", img);
}
}  // namespace

bool generate_fonts(const char *out_dir)
{
    const std::string dir = out_dir;
    FT_Library lib_raw = nullptr;
    if (FT_Init_FreeType(&lib_raw) != 0) {
        std::fprintf(stderr, "Can't start FreeType\n");
        return false;
    }
    ft_library lib(lib_raw);
    FT_Face face_raw = nullptr;
    if (FT_New_Face(lib.get(), FONT_FILE, 0, &face_raw) != 0) {
        std::fprintf(stderr, "Can't open the font %s\n", FONT_FILE);
        return false;
    }
    ft_face face(face_raw);

    std::string printable;
    for (int c = '!'; c <= '~'; c++)
        printable += char(c);
    // Text: 64-pixel lines, four bands of 1024; the mip chain serves small
    // screens.
    rgba_image text(1024, 256);
    const font_sheet text_sheet = {1024, 256, 64, glyph_style::white, 0};
    // Plate digits: a 128-pixel plate holds three wide digits or four
    // condensed ones.
    rgba_image digits(512, 64), condensed(512, 64);
    const font_sheet digit_sheet = {512, 64, 64, glyph_style::rimmed, 3};
    if (!set_size(face.get(), 46, 1) || !layout_font(face.get(), printable, text_sheet, &text) ||
        !set_size(face.get(), 52, 1) || !layout_font(face.get(), "0123456789", digit_sheet, &digits) ||
        !set_size(face.get(), 52, 0.72) || !layout_font(face.get(), "0123456789", digit_sheet, &condensed)) {
        std::fprintf(stderr, "Can't lay out the fonts from %s\n", FONT_FILE);
        return false;
    }
    return save(dir, "font.png", text) && save(dir, "numbers.png", digits) &&
           save(dir, "numbers-condensed.png", condensed) && write_shifter(face.get(), dir) &&
           write_title(face.get(), dir);
}
