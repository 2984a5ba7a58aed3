// Text: the program's three bitmap fonts (the text font, uploaded as one
// texture, and the two number-plate digit fonts, kept as pixels), text
// drawing with colour escape sequences and a drop shadow, measurement, the
// software composer that blends digits into plate images, and the 3D log
// labels. Glyph cells are found by scanning marker pixels in the images.

#include "platform/platform.h"
#include "render/render_local.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// The fonts and the log labels: program lifetime, from LoadFonts (labels:
// from the first one added) to DeleteFonts.
struct text_state {
    // Indexed by font_kind cast to size_t. Each entry is reset by reset_font, so an unloaded font
    // has texture 0 and no pixels, and every drawing and composing path checks for that.
    std::array<font_record, 3> fonts;
    std::vector<log_label> labels;
    // Reused by DrawLabels on every call and handed to log_label_order, which refills them.
    std::vector<uint32_t> order, scratch;  // the labels' sort buffers
};
text_state g_text;

// Indexed by flags & 15. The second eight entries are full-intensity copies of the first eight,
// which use 0.75.
constexpr std::array<std::array<float, 3>, 16> PALETTE = {{
    {0, 0, 0},
    {0.75f, 0, 0},
    {0, 0.75f, 0},
    {0.75f, 0.75f, 0},
    {0, 0, 0.75f},
    {0.75f, 0, 0.75f},
    {0, 0.75f, 0.75f},
    {0.75f, 0.75f, 0.75f},
    {0, 0, 0},
    {1, 0, 0},
    {0, 1, 0},
    {1, 1, 0},
    {0, 0, 1},
    {1, 0, 1},
    {0, 1, 1},
    {1, 1, 1},
}};

// An escape with more numbers than this stops parsing at the cap.
constexpr int MAX_ESCAPE_NUMBERS = 64;
// Longer label text is cut to this many bytes when the label is added.
constexpr size_t MAX_LABEL_TEXT = 1023;

// A byte from '@' to '~' ends an escape sequence.
bool is_final(char c)
{
    return c >= '@' && c <= '~';
}
// Space, tab, newline, vertical tab, form feed and carriage return.
bool is_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// An empty text counts as blank, because all_of over nothing is true, so drawable refuses it.
bool blank(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), is_space);
}

// The index just past the escape sequence whose ESC is at i.
size_t skip_escape(std::string_view text, size_t i)
{
    // An unterminated escape returns text.size(), which swallows the rest of the text. Example:
    // "\x1b[31mA" with ESC at 0 returns 5, the index of 'A'.
    ++i;
    if (i < text.size() && text[i] == '[')
        ++i;
    while (i < text.size() && !is_final(text[i]))
        ++i;
    return i < text.size() ? i + 1 : i;
}

// Applies the escape sequence at i (ESC) to the flags word.
void apply_escape(std::string_view text, size_t i, int *flags)
{
    // Only the "ESC[" form can change flags. Any other escape is skipped without effect.
    if (i + 1 >= text.size() || text[i + 1] != '[')
        return;
    size_t p = i + 2;
    std::array<int, MAX_ESCAPE_NUMBERS> numbers{};
    int count = 0;
    // Reads semicolon-separated decimal numbers. Each one is capped at 1000000 so long digit runs
    // cannot overflow int.
    while (count < MAX_ESCAPE_NUMBERS && p < text.size() && text[p] >= '0' && text[p] <= '9') {
        int n = 0;
        while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
            n = std::min(n * 10 + (text[p] - '0'), 1000000);
            ++p;
        }
        numbers[size_t(count++)] = n;
        // A number not followed by ';' ends the list.
        if (p < text.size() && text[p] == ';')
            ++p;
        else
            break;
    }
    // Only a sequence ending in 'm' is applied. Other final bytes leave flags unchanged.
    while (p < text.size() && !is_final(text[p]))
        ++p;
    if (p >= text.size() || text[p] != 'm')
        return;
    // "ESC[m" with no numbers acts like "ESC[0m".
    if (count == 0) {
        *flags = TEXT_GIVEN_COLOUR;
        return;
    }
    // Numbers apply left to right, so "0;31" resets and then picks red. Codes 30–37 apply only
    // outside a shadow pass and 40–47 only inside one, so the shadow takes its colour from the
    // background code. Example: 31 gives palette index 1 with only the bright bit kept.
    for (int k = 0; k < count; ++k) {
        const int n = numbers[size_t(k)];
        if (n == 0)
            *flags = TEXT_GIVEN_COLOUR;
        else if (n == 1)
            *flags |= TEXT_BRIGHT;
        else if (n == 22)
            *flags &= ~TEXT_BRIGHT;
        else if (n >= 30 && n <= 37 && !(*flags & TEXT_SHADOW_PASS))
            *flags = (n - 30) | (*flags & TEXT_BRIGHT);
        else if (n >= 40 && n <= 47 && (*flags & TEXT_SHADOW_PASS))
            *flags = (n - 40) | (*flags & TEXT_BRIGHT);
    }
}

// A palette colour still keeps the given alpha, so a shadow drawn at half alpha stays at half
// alpha. With the given colour, bright adds 0.25 per channel, capped at 1: 0.9 becomes 1.0.
std::array<float, 4> glyph_colour(int flags, const std::array<float, 4> &given)
{
    if (!(flags & TEXT_GIVEN_COLOUR)) {
        const auto &p = PALETTE[size_t(flags & 15)];
        return {p[0], p[1], p[2], given[3]};
    }
    if (flags & TEXT_BRIGHT)
        return {std::min(given[0] + 0.25f, 1.0f), std::min(given[1] + 0.25f, 1.0f), std::min(given[2] + 0.25f, 1.0f),
                given[3]};
    return given;
}

// Walks a text as it is drawn: `emit` gets each glyph (character, pen x, y,
// width, colour); returns the largest x reached.
template <class Emit>
float walk_text(const font_record &f, std::string_view text, int flags, const std::array<float, 4> &given, Emit emit)
{
    // Units are line heights. Each glyph fills y to y+1, and each newline moves one line down.
    float x = 0, y = 0, widest = 0;
    // font_scan copies the hyphen's advance to space, so a space is as wide as '-'.
    const float space = f.advance[' '];
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '\x1b') {
            apply_escape(text, i, &flags);
            i = skip_escape(text, i);
            continue;
        }
        ++i;
        // Space, CR, LF and tab move the pen but emit no glyph.
        if (c == ' ') {
            x += space;
        } else if (c == '\r') {
            x = 0;
        } else if (c == '\n') {
            x = 0;
            y -= 1;
        } else if (c == '\t') {
            // Tab stops fall every eight spaces. With a space of 0.5, stop is 4, so x = 5 jumps to
            // 8. The stop > 0 guard avoids dividing by zero when space has no width.
            const float stop = 8 * space;
            if (stop > 0)
                x = (std::floor(x / stop) + 1) * stop;
        } else {
            // The advance is the glyph cell's width divided by its band height, as set by
            // font_scan.
            const float d = f.advance[uint8_t(c)];
            emit(uint8_t(c), x, y, d, glyph_colour(flags, given));
            x += d;
        }
        // Updated after every byte, so a later CR or LF cannot shrink it. Multi-line text returns
        // its longest line.
        widest = std::max(widest, x);
    }
    return widest;
}

// Deletes the GL texture before the value reset drops the pixels and glyph tables.
void reset_font(font_record *f)
{
    if (f->texture)
        krglDeleteTexture(f->texture);
    *f = font_record{};
}

// Compares all four RGBA bytes.
bool same_pixel(const uint8_t *p, const std::array<uint8_t, 4> &m)
{
    return std::memcmp(p, m.data(), 4) == 0;
}

// The next marker in column 0 below row y, or the image's height.
int next_band(const kr_image &img, int y, const std::array<uint8_t, 4> &m)
{
    // Only column 0 is searched. Markers there mark the top row of each band of glyphs.
    for (int r = y + 1; r < img.height; ++r)
        if (same_pixel(&img.pixels[size_t(r) * size_t(img.width) * 4], m))
            return r;
    return img.height;
}

// The next marker right of column x in row y, or -1.
int next_marker(const kr_image &img, int x, int y, const std::array<uint8_t, 4> &m)
{
    // Searches only row y, which callers pass as the band's top row, holding the cell separators.
    for (int c = x + 1; c < img.width; ++c)
        if (same_pixel(&img.pixels[(size_t(y) * size_t(img.width) + size_t(c)) * 4], m))
            return c;
    return -1;
}

// On any failure the font stays reset and the failure is reported. The text font is uploaded and
// its pixels dropped with the local image. The digit fonts keep their pixels for ComposeText and
// get no texture.
void load_font(font_record *f, const char *name, std::string_view chars, bool texture)
{
    reset_font(f);
    kr_image img;
    if (!image_read_rgba(name, &img) || !font_scan(&img, chars, f)) {
        velk_say(VELK_LINE, "Can't open font '%.512s'", name);
        return;
    }
    if (texture) {
        // font_scan ended with build_mip_chain, and CreateTexture reads successive levels one
        // after another from this buffer.
        f->texture = CreateTexture(img.pixels.data(), img.width, img.height, 4);
        return;
    }
    f->pixels = std::move(img.pixels);
}

}  // namespace

// The top-left pixel is the marker colour. Inside a band, each character of chars takes the cell
// from the previous marker on the band's top row to the next. When a row runs out, the scan moves
// to the next band and restarts at x = 0. Characters left when markers run out keep reset cells,
// and the call still returns true.
bool font_scan(kr_image *img, std::string_view chars, font_record *f)
{
    *f = font_record{};
    // Requires RGBA and enough bytes for the top level. Extra bytes are trimmed and levels set to
    // 1 so the mip chain is rebuilt from the top level only.
    if (!img || img->components != 4 || img->width <= 0 || img->height <= 0 ||
        img->pixels.size() < size_t(img->width) * size_t(img->height) * 4)
        return false;
    img->pixels.resize(size_t(img->width) * size_t(img->height) * 4);
    img->levels = 1;
    f->width = img->width;
    f->height = img->height;
    std::array<uint8_t, 4> m;
    // The marker colour is pixel (0,0).
    std::memcpy(m.data(), img->pixels.data(), 4);

    std::vector<int> band_tops = {0};
    // The first band starts at row 0, since pixel (0,0) is itself a marker.
    int top = 0, bottom = next_band(*img, 0, m), x0 = 0;
    const float fw = float(img->width), fh = float(img->height);
    for (char ch : chars) {
        // Example: markers at columns 0, 10 and 22 on the top row give the first character 0..10
        // and the second 10..22.
        int x1 = next_marker(*img, x0, top, m);
        while (x1 < 0 && bottom < img->height) {
            top = bottom;
            band_tops.push_back(top);
            bottom = next_band(*img, top, m);
            x0 = 0;
            x1 = next_marker(*img, x0, top, m);
        }
        if (x1 < 0)
            break;
        const auto c = uint8_t(ch);
        f->glyph[c] = {float(x0) / fw, float(top) / fh, float(x1) / fw, float(bottom) / fh};
        // Example: a cell 10 px wide in a 20 px band advances 0.5 line heights.
        f->advance[c] = float(x1 - x0) / float(bottom - top);
        x0 = x1;
    }
    f->advance[' '] = f->advance['-'];
    // Every marker used lies on a band's top row. Those pixels become transparent white so they
    // neither show nor bleed into filtered neighbours.
    for (int y : band_tops) {
        for (int x = 0; x < img->width; ++x) {
            uint8_t *p = &img->pixels[(size_t(y) * size_t(img->width) + size_t(x)) * 4];
            if (same_pixel(p, m)) {
                p[0] = p[1] = p[2] = 255;
                p[3] = 0;
            }
        }
    }
    // Built after the markers are cleared, so the lower levels do not average them in.
    build_mip_chain(img, "font");
    return true;
}

void LoadFonts()
{
    // Covers '!' to '~', 94 characters. Space never needs a cell because it only advances.
    std::string printable;
    for (int c = '!'; c <= '~'; ++c)
        printable += char(c);
    load_font(&g_text.fonts[size_t(font_kind::text)], "@font.png", printable, true);
    load_font(&g_text.fonts[size_t(font_kind::digits)], "@numbers.png", "0123456789", false);
    load_font(&g_text.fonts[size_t(font_kind::condensed)], "@numbers-condensed.png", "0123456789", false);
}

void DeleteFonts()
{
    for (font_record &f : g_text.fonts)
        reset_font(&f);
}

const font_record &font(font_kind kind)
{
    return g_text.fonts[size_t(kind)];
}

// Gives the positions and colours DrawTextFlags would draw. out is cleared first.
void text_layout(const font_record &f, std::string_view text, int flags, const std::array<float, 4> &rgba,
                 std::vector<text_glyph> *out)
{
    out->clear();
    walk_text(f, text, flags, rgba, [&](uint8_t c, float x, float y, float d, const std::array<float, 4> &col) {
        out->push_back({char(c), x, y, d, col});
    });
}

// One quad per glyph, one unit tall. Texture row q[1] maps to the top edge (y + 1) and q[3] to the
// bottom. Position and scale come from the current matrix. Blending is off on return.
void DrawTextFlags(float r, float g, float b, float a, std::string_view text, int flags)
{
    const font_record &f = font(font_kind::text);
    if (!f.texture)
        return;
    krglUseProgram(KRGL_UNLIT);
    krglEnable(GL_BLEND);
    krglBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    krglBindTexture(GL_TEXTURE_2D, f.texture);
    // All glyphs of the text go between one Begin/End pair.
    krglBegin(KRGL_QUADS);
    walk_text(f, text, flags, {r, g, b, a},
              [&f](uint8_t c, float x, float y, float d, const std::array<float, 4> &col) {
                  const std::array<float, 4> &q = f.glyph[c];
                  krglColor(col[0], col[1], col[2], col[3]);
                  krglTexCoord(q[0], q[1], 0, 1);
                  krglVertex(x, y + 1);
                  krglTexCoord(q[0], q[3], 0, 1);
                  krglVertex(x, y);
                  krglTexCoord(q[2], q[3], 0, 1);
                  krglVertex(x + d, y);
                  krglTexCoord(q[2], q[1], 0, 1);
                  krglVertex(x + d, y + 1);
              });
    krglEnd();
    krglDisable(GL_BLEND);
}

namespace {

bool drawable(std::string_view text)
{
    return font(font_kind::text).texture && !blank(text);
}

// The shadow is offset 1/16 of a line height right and down. TEXT_SHADOW_PASS makes foreground
// codes ignored and background codes colour the shadow.
void shadowed(float r, float g, float b, float a, std::string_view text)
{
    krglPushMatrix();
    krglTranslate(1.0f / 16, -1.0f / 16, 0);
    DrawTextFlags(r, g, b, a, text, TEXT_GIVEN_COLOUR | TEXT_SHADOW_PASS);
    krglPopMatrix();
}

// The matrix is restored afterwards, so x does not carry over to later drawing.
void placed(float x, float r, float g, float b, float a, std::string_view text, bool shadow)
{
    krglPushMatrix();
    krglTranslate(x, 0, 0);
    if (shadow)
        shadowed(0, 0, 0, a / 2, text);
    DrawTextFlags(r, g, b, a, text, TEXT_GIVEN_COLOUR);
    krglPopMatrix();
}

}  // namespace

void DrawText(float r, float g, float b, float a, std::string_view text)
{
    if (drawable(text))
        DrawTextFlags(r, g, b, a, text, TEXT_GIVEN_COLOUR);
}

void DrawTextWhite(std::string_view text)
{
    DrawText(1, 1, 1, 1, text);
}

void DrawTextShadowed(float r, float g, float b, float a, std::string_view text)
{
    if (!drawable(text))
        return;
    // The shadow is drawn first, at half the text's alpha, so the text lands on top of it.
    shadowed(0, 0, 0, a / 2, text);
    DrawTextFlags(r, g, b, a, text, TEXT_GIVEN_COLOUR);
}

void DrawTextGrey(std::string_view text)
{
    if (!drawable(text))
        return;
    shadowed(0, 0, 0, 0.5f, text);
    // Draws grey 0.75 text over a black shadow at alpha 0.5.
    DrawTextFlags(0.75f, 0.75f, 0.75f, 1, text, TEXT_GIVEN_COLOUR);
}

void DrawTextCentered(float r, float g, float b, float a, float left, float right, std::string_view text)
{
    // Example: left 0, right 10 and width 4 give x = 3.
    if (drawable(text))
        placed(left + (right - left - TextWidth(text)) / 2, r, g, b, a, text, false);
}

void DrawTextCenteredShadowed(float r, float g, float b, float a, float left, float right, std::string_view text)
{
    if (drawable(text))
        placed(left + (right - left - TextWidth(text)) / 2, r, g, b, a, text, true);
}

void DrawTextRightShadowed(float r, float g, float b, float a, float right, std::string_view text)
{
    if (drawable(text))
        placed(right - TextWidth(text), r, g, b, a, text, true);
}

// Walks with an empty emit. The colour arguments do not affect the width, which is in line
// heights.
float TextWidth(std::string_view text)
{
    return walk_text(font(font_kind::text), text, TEXT_GIVEN_COLOUR, {1, 1, 1, 1},
                     [](uint8_t, float, float, float, const std::array<float, 4> &) {});
}

// Escapes are skipped. Every other byte, spaces and newlines included, adds its glyph cell's pixel
// width, and the height is that of the tallest cell.
pixel_size PixelTextSize(const font_record &f, std::string_view text)
{
    pixel_size s;
    const float w = float(f.width), h = float(f.height);
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '\x1b') {
            i = skip_escape(text, i);
            continue;
        }
        const std::array<float, 4> &q = f.glyph[uint8_t(text[i++])];
        s.width += int(q[2] * w) - int(q[0] * w);
        s.height = std::max(s.height, int(q[3] * h) - int(q[1] * h));
    }
    return s;
}

// Blends text, centred, into a w×h RGBA image using the digit font. The condensed font is used
// when the text is wider than 9/8 of the image. Example: w = 128 allows 144 px, so 150 px switches
// fonts.
void ComposeText(uint8_t *image, int w, int h, float r, float g, float b, float a, std::string_view text)
{
    const font_record *f = &font(font_kind::digits);
    if (!image || w <= 0 || h <= 0 || f->pixels.empty())
        return;
    pixel_size size = PixelTextSize(*f, text);
    const font_record &narrow = font(font_kind::condensed);
    if (w * 9 / 8 < size.width && !narrow.pixels.empty()) {
        f = &narrow;
        size = PixelTextSize(*f, text);
    }
    const std::array<float, 3> tint = {r, g, b};
    // The pen starts negative for wide text. Columns outside the image are clipped one pixel at a
    // time below.
    int pen_x = w / 2 - size.width / 2;
    const int pen_y = h / 2 - size.height / 2;
    const float fw = float(f->width), fh = float(f->height);
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '\x1b') {
            i = skip_escape(text, i);
            continue;
        }
        const std::array<float, 4> &q = f->glyph[uint8_t(text[i++])];
        const int sx0 = int(q[0] * fw), sx1 = int(q[2] * fw), sy0 = int(q[1] * fh), sy1 = int(q[3] * fh);
        // Source rows are kept inside the font image, and destination rows outside the target are
        // skipped.
        for (int sy = std::max(sy0, 0); sy < std::min(sy1, f->height); ++sy) {
            const int dy = pen_y + sy - sy0;
            if (dy < 0 || dy >= h)
                continue;
            for (int sx = std::max(sx0, 0); sx < std::min(sx1, f->width); ++sx) {
                const int dx = pen_x + sx - sx0;
                if (dx < 0 || dx >= w)
                    continue;
                const uint8_t *s = &f->pixels[(size_t(sy) * size_t(f->width) + size_t(sx)) * 4];
                uint8_t *c = &image[(size_t(dy) * size_t(w) + size_t(dx)) * 4];
                // e is the glyph's alpha times a. Each channel becomes dest·(1−e) + glyph·tint·e,
                // clamped.
                const float e = float(s[3]) * a / 255.0f;
                for (size_t k = 0; k < 3; ++k)
                    c[k] =
                        uint8_t(255.0f * std::clamp(c[k] / 255.0f * (1 - e) + s[k] / 255.0f * tint[k] * e, 0.0f, 1.0f));
                c[3] = uint8_t(255.0f * std::clamp(c[3] / 255.0f * (1 - e) + e * e, 0.0f, 1.0f));
            }
        }
        // Advances by the cell's pixel width, so glyphs abut as they do in the font image.
        pen_x += sx1 - sx0;
    }
}

// ---------------------------------------------------------------- number plates

namespace {

// Uses the first occurrence of tag. A missing tag or fewer than three floats leaves *out
// unchanged. NaN becomes 0, and values are clamped to 0..1 and truncated: 0.5 gives 127.
void read_colour_tag(const char *info, const char *tag, std::array<uint8_t, 3> *out)
{
    const char *at = std::strstr(info, tag);
    if (!at)
        return;
    float c[3];
    if (std::sscanf(at + std::strlen(tag), "%f,%f,%f", &c[0], &c[1], &c[2]) != 3)
        return;
    for (size_t k = 0; k < 3; ++k)
        (*out)[k] = uint8_t(std::clamp(std::isnan(c[k]) ? 0.0f : c[k], 0.0f, 1.0f) * 255);
}

}  // namespace

// Each output keeps its prior value when its tag is absent, and both do when info is null.
void number_plate_colours(const char *info, std::array<uint8_t, 3> *background, std::array<uint8_t, 3> *foreground)
{
    if (!info)
        return;
    read_colour_tag(info, "[numberbackground:", background);
    read_colour_tag(info, "[numberforeground:", foreground);
}

// Starts with transparent white, draws white-tinted digits, then maps each colour channel
// linearly: 255 goes to the background colour and 0 to the foreground. Example: bg 0 and fg 255
// turn 255 into 0. Alpha stays as ComposeText left it, 0 where no glyph was blended.
void compose_number_plate(std::string_view number, int w, int h, const std::array<uint8_t, 3> &background,
                          const std::array<uint8_t, 3> &foreground, kr_image *out)
{
    out->width = w;
    out->height = h;
    out->components = 4;
    out->levels = 1;
    out->info.clear();
    out->pixels.assign(size_t(w) * size_t(h) * 4, 0);
    for (size_t i = 0; i < out->pixels.size(); i += 4)
        out->pixels[i] = out->pixels[i + 1] = out->pixels[i + 2] = 255;
    ComposeText(out->pixels.data(), w, h, 1, 1, 1, 1, number);
    for (size_t i = 0; i < out->pixels.size(); i += 4)
        for (size_t k = 0; k < 3; ++k) {
            const double bg = background[k], fg = foreground[k];
            out->pixels[i + k] = uint8_t((bg - fg) * out->pixels[i + k] / 255.0 + fg);
        }
    // The chain is needed because CreateTexture uploads every mip level from this buffer.
    build_mip_chain(out, "number plate");
}

GLuint ComposeNumberPlate(std::string_view number, const std::array<uint8_t, 3> &background,
                          const std::array<uint8_t, 3> &foreground)
{
    kr_image plate;
    // A track texture, so it is stamped with the current generation and freed by
    // DeleteStaleTextures like the others.
    compose_number_plate(number, 128, 128, background, foreground, &plate);
    const std::string name = "number plate " + std::string(number);
    return CreateTrackTexture(name.c_str(), plate.pixels.data(), plate.width, plate.height, 4);
}

// ---------------------------------------------------------------- log labels

void log_label_add(float x, float y, float z, std::string_view text)
{
    // Labels accumulate until log_labels_clear.
    log_label l;
    l.position = {x, y, z};
    l.text.assign(text.substr(0, MAX_LABEL_TEXT));
    g_text.labels.push_back(std::move(l));
}

void log_labels_clear()
{
    g_text.labels.clear();
}

std::span<const log_label> log_labels()
{
    return g_text.labels;
}

// The key is the position's projection on back in 1/1024 units, offset by 2^24 so it stays
// non-negative for projections above −16384. A four-pass byte radix sort then orders the kept
// labels by ascending key, which draws the farthest first with depth testing off.
void log_label_order(std::span<log_label> labels, const float camera[3], const float back[3],
                     std::vector<uint32_t> *order, std::vector<uint32_t> *scratch)
{
    auto key_of = [back](const float p[3]) {
        return int32_t(std::floor(double(p[0] * back[0] + p[1] * back[1] + p[2] * back[2]) * 1024.0 + 16777216.0));
    };
    // Labels closer than 2 ft in front of the eye, or behind it, are left out.
    const double eye = double(camera[0] * back[0] + camera[1] * back[1] + camera[2] * back[2]);
    const auto limit = int32_t(std::floor((eye - 2) * 1024.0 + 16777216.0));
    order->clear();
    for (size_t i = 0; i < labels.size(); ++i) {
        labels[i].key = key_of(labels[i].position.data());
        if (labels[i].key < limit)
            order->push_back(uint32_t(i));
    }
    scratch->resize(order->size());
    for (int pass = 0; pass < 4; ++pass) {
        const int shift = pass * 8;
        // Counts go into start[byte + 1], so the prefix sum leaves start[b] at bucket b's first
        // slot. Example: 2 keys in bucket 0 and 1 in bucket 1 give start[1] = 2.
        std::array<size_t, 257> start{};
        for (uint32_t i : *order)
            ++start[((uint32_t(labels[i].key) >> shift) & 255) + 1];
        for (size_t k = 1; k < start.size(); ++k)
            start[k] += start[k - 1];
        // Stable within each bucket, which keeps earlier passes' lower-byte order.
        for (uint32_t i : *order)
            (*scratch)[start[(uint32_t(labels[i].key) >> shift) & 255]++] = i;
        // After four swaps the sorted list is back in order.
        order->swap(*scratch);
    }
}

void DrawLabels(const float camera[3], const float rotation[9])
{
    // With no font texture there is no text, so not even the boxes are drawn.
    if (g_text.labels.empty() || !font(font_kind::text).texture)
        return;
    const float back[3] = {rotation[2], rotation[5], rotation[8]};
    log_label_order(g_text.labels, camera, back, &g_text.order, &g_text.scratch);
    const float m2 = rotation[2], m8 = rotation[8];
    // Rotates about the vertical axis only, from the back vector's x and z, so labels face the
    // camera horizontally and stay upright.
    const float turn[16] = {m8, 0, -m2, 0, 0, 1, 0, 0, m2, 0, m8, 0, 0, 0, 0, 1};
    // Labels overlay the scene, and the back-to-front order from log_label_order decides how they
    // overlap.
    krglDisable(GL_DEPTH_TEST);
    for (uint32_t i : g_text.order) {
        const log_label &l = g_text.labels[i];
        const float n = 1.0f + float(std::count(l.text.begin(), l.text.end(), '\n'));
        const float w = TextWidth(l.text);
        krglPushMatrix();
        krglTranslate(l.position[0], l.position[1], l.position[2]);
        krglMultMatrix(turn);
        krglScale(0.5f, 0.5f, 0.5f);
        // Reset for every label, because DrawTextCentered binds the font texture and leaves
        // blending off.
        krglUseProgram(KRGL_UNLIT);
        krglBindTexture(GL_TEXTURE_2D, krgl_white_texture());
        krglDisable(GL_BLEND);
        krglColor(1, 1, 1, 1);
        krglBegin(GL_TRIANGLE_FAN);
        // A white box, n lines tall, from y = 1 to n + 1 and width w, with a pointer down to the
        // label's position at the origin. The fan's centre is the box's centre.
        const float fan[9][2] = {{0, n / 2 + 1}, {-w / 2, n + 1}, {-w / 2, 1},    {-1, 1},        {0, 0},
                                 {1, 1},         {w / 2, 1},      {w / 2, n + 1}, {-w / 2, n + 1}};
        for (const auto &p : fan)
            krglVertex(p[0], p[1]);
        krglEnd();
        // The first line fills n..n+1 and each later line sits one lower, so n lines fill the box
        // exactly.
        krglTranslate(0, n, 0);
        // Centring between −w and w puts the text from −w/2 to w/2, over the box.
        DrawTextCentered(0, 0, 0, 1, -w, w, l.text);
        krglPopMatrix();
    }
    krglEnable(GL_DEPTH_TEST);
}
