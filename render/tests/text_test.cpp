// Text: the marker-pixel scan of the font images, the layout rules (tabs,
// line ends, colour escapes, shadow pass), measurement, the digit composer,
// the log labels' order, and text drawn into a real frame under Xvfb.
#include "platform/platform.h"
#include "render/render_local.h"
#include "render/tests/test_util.h"

#include <png.h>

#include <cmath>
#include <cstdlib>

namespace {

constexpr std::array<uint8_t, 4> MARK = {255, 0, 255, 255};

// An RGBA font image with cells of the given widths laid out band by band
// (band height `band`, image `width` wide); every glyph cell below its
// marker row is `ink`.
kr_image font_image(const std::vector<int> &cells, int width, int band, int bands, std::array<uint8_t, 4> ink)
{
    kr_image img;
    img.width = width;
    img.height = band * bands;
    img.components = 4;
    img.levels = 1;
    img.pixels.assign(size_t(img.width) * size_t(img.height) * 4, 0);
    auto put = [&](int x, int y, std::array<uint8_t, 4> c) {
        std::copy(c.begin(), c.end(), &img.pixels[(size_t(y) * size_t(width) + size_t(x)) * 4]);
    };
    int x = 0, top = 0;
    put(0, 0, MARK);
    for (int w : cells) {
        if (x + w >= width) {
            top += band;
            x = 0;
            put(0, top, MARK);
        }
        for (int y = top + 1; y < top + band; ++y)
            for (int i = x; i < x + w; ++i)
                put(i, y, ink);
        x += w;
        put(x, top, MARK);
    }
    return img;
}

void write_png_rgba(const fs::path &path, const kr_image &img)
{
    ASSERT_TRUE(write_png_rgba_top_down(path.c_str(), img.pixels.data(), img.width, img.height));
}

// The test fonts in the data directory: the text font (cells 8 high, 4..7
// wide, opaque white), digits 6 wide and condensed digits 3 wide (8 high,
// white with alpha 255).
void write_test_fonts()
{
    std::vector<int> cells;
    for (int c = '!'; c <= '~'; ++c)
        cells.push_back(4 + c % 4);
    write_png_rgba(dirs().data / "font.png", font_image(cells, 128, 8, 8, {255, 255, 255, 255}));
    write_png_rgba(dirs().data / "numbers.png", font_image(std::vector<int>(10, 6), 64, 8, 1, {255, 255, 255, 255}));
    write_png_rgba(dirs().data / "numbers-condensed.png",
                   font_image(std::vector<int>(10, 3), 32, 8, 1, {255, 255, 255, 255}));
}

TEST(FontScan, CellsComeFromMarkersBandByBand)
{
    // Two cells in the first band (5 and 3 wide), one in the second; a
    // fourth character finds no cell.
    kr_image img = font_image({5, 3, 4}, 10, 6, 2, {9, 9, 9, 200});
    font_record f;
    ASSERT_TRUE(font_scan(&img, "AB-Z", &f));
    EXPECT_EQ(f.width, 10);
    EXPECT_EQ(f.height, 12);
    const struct {
        char c;
        std::array<float, 4> rect;
        float advance;
    } cases[] = {
        {'A', {0, 0, 0.5f, 0.5f}, 5 / 6.0f},
        {'B', {0.5f, 0, 0.8f, 0.5f}, 3 / 6.0f},
        {'-', {0, 0.5f, 0.4f, 1}, 4 / 6.0f},
        {'Z', {0, 0, 0, 0}, 2 / 3.0f},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.c);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(f.glyph[uint8_t(k.c)][i], k.rect[i]);
        EXPECT_FLOAT_EQ(f.advance[uint8_t(k.c)], k.advance);
    }
    EXPECT_FLOAT_EQ(f.advance[' '], f.advance['-']);
    // Every marker is transparent white now; the ink is kept.
    for (int x : {0, 5, 8})
        EXPECT_EQ(img.pixels[size_t(x) * 4 + 3], 0) << x;
    EXPECT_EQ(img.pixels[(6 * 10 + 4) * 4 + 0], 255);
    EXPECT_EQ(img.pixels[(1 * 10 + 1) * 4 + 3], 200);
    EXPECT_EQ(img.levels, mip_level_count(10, 12));
}

TEST(FontScan, AnEmptyStringStillGivesSpaceTheDashAdvance)
{
    kr_image img = font_image({5}, 8, 4, 1, {255, 255, 255, 255});
    font_record f;
    ASSERT_TRUE(font_scan(&img, "", &f));
    EXPECT_FLOAT_EQ(f.advance[' '], 2 / 3.0f);
    kr_image grey;
    grey.width = grey.height = 2;
    grey.components = 1;
    grey.pixels.assign(4, 0);
    EXPECT_FALSE(font_scan(&grey, "A", &f));
}

// A hand-made font: ' ' advances 0.5, 'a' 1, 'b' 0.25.
font_record layout_font()
{
    font_record f;
    f.advance[' '] = 0.5f;
    f.advance['a'] = 1;
    f.advance['b'] = 0.25f;
    return f;
}

TEST(TextLayout, TabsLineEndsAndEscapesPlaceTheGlyphs)
{
    const font_record f = layout_font();
    const struct {
        const char *text;
        std::vector<std::array<float, 2>> pens;  // x, y of each glyph
    } cases[] = {
        {"a\ta", {{0, 0}, {4, 0}}},                             // tab stop of eight spaces
        {"aaaa\ta", {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {8, 0}}},  // at a stop: one full stop on
        {"a a", {{0, 0}, {1.5f, 0}}},
        {"ab\na", {{0, 0}, {1, 0}, {0, -1}}},
        {"aa\ra", {{0, 0}, {1, 0}, {0, 0}}},
        {"\x1b[31ma", {{0, 0}}},
        {"\x1bXa", {{0, 0}}},  // a sequence without '[' is skipped unread
        {"\x1b[1;2;3", {}},    // to the end of the text
        {"a\x1b[12;;Hb", {{0, 0}, {1, 0}}},
    };
    std::vector<text_glyph> out;
    for (const auto &k : cases) {
        SCOPED_TRACE(k.text);
        text_layout(f, k.text, TEXT_GIVEN_COLOUR, {1, 1, 1, 1}, &out);
        ASSERT_EQ(out.size(), k.pens.size());
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_FLOAT_EQ(out[i].x, k.pens[i][0]) << i;
            EXPECT_FLOAT_EQ(out[i].y, k.pens[i][1]) << i;
        }
    }
}

TEST(TextLayout, ColourEscapesFollowThePaletteAndTheShadowPass)
{
    const font_record f = layout_font();
    const std::array<float, 4> given = {0.2f, 0.4f, 0.9f, 0.5f};
    const struct {
        const char *text;
        int flags;
        std::array<float, 4> colour;
    } cases[] = {
        {"a", TEXT_GIVEN_COLOUR, given},
        {"\x1b[1;31ma", TEXT_GIVEN_COLOUR, {1, 0, 0, 0.5f}},
        {"\x1b[31;1ma", TEXT_GIVEN_COLOUR, {1, 0, 0, 0.5f}},
        {"\x1b[32m\x1b[ma", TEXT_GIVEN_COLOUR, given},
        {"\x1b[32m\x1b[0ma", TEXT_GIVEN_COLOUR, given},
        {"\x1b[1ma", TEXT_GIVEN_COLOUR, {0.45f, 0.65f, 1, 0.5f}},
        {"\x1b[1;22ma", TEXT_GIVEN_COLOUR, given},
        {"\x1b[36ma", TEXT_GIVEN_COLOUR, {0, 0.75f, 0.75f, 0.5f}},
        {"\x1b[99;5ma", 7, {0.75f, 0.75f, 0.75f, 0.5f}},  // unknown codes ignored
        {"\x1b[31Ka", TEXT_GIVEN_COLOUR, given},          // only 'm' acts
        // The shadow pass keeps its colour through foreground codes and takes
        // background ones.
        {"\x1b[31ma", TEXT_GIVEN_COLOUR | TEXT_SHADOW_PASS, given},
        {"\x1b[41ma", TEXT_GIVEN_COLOUR | TEXT_SHADOW_PASS, {0.75f, 0, 0, 0.5f}},
        {"\x1b[41ma", TEXT_GIVEN_COLOUR, given},
        {"\x1b[41m\x1b[32ma", TEXT_GIVEN_COLOUR | TEXT_SHADOW_PASS, {0, 0.75f, 0, 0.5f}},
    };
    std::vector<text_glyph> out;
    for (const auto &k : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << k.flags << " text " << (k.text + 1));
        text_layout(f, k.text, k.flags, given, &out);
        ASSERT_EQ(out.size(), 1u);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(out[0].colour[i], k.colour[i]) << i;
    }
}

TEST(TextLayout, WidthIsTheWidestLine)
{
    write_test_fonts();
    LoadFonts();  // no GL: the text font keeps its advances without a texture
    const float a = font(font_kind::text).advance['a'], b = font(font_kind::text).advance['b'];
    const float space = font(font_kind::text).advance['-'];
    EXPECT_FLOAT_EQ(a, (4 + 'a' % 4) / 8.0f);
    EXPECT_FLOAT_EQ(TextWidth(""), 0);
    EXPECT_FLOAT_EQ(TextWidth("ab"), a + b);
    EXPECT_FLOAT_EQ(TextWidth("a\nabb"), a + 2 * b);
    EXPECT_FLOAT_EQ(TextWidth("abb\ra"), a + 2 * b);
    EXPECT_FLOAT_EQ(TextWidth("\x1b[31ma "), a + space);
    EXPECT_FLOAT_EQ(TextWidth("a\t"), 8 * space);
}

TEST(ComposeText, DigitsBlendIntoThePlateCentredAndCondensedWhenWide)
{
    write_test_fonts();
    LoadFonts();
    const font_record &digits = font(font_kind::digits);
    pixel_size s = PixelTextSize(digits, "12\x1b[31m3");
    EXPECT_EQ(s.width, 18);
    EXPECT_EQ(s.height, 8);

    // "12" is 12 px wide: on a 16-wide image the wide digits, centred.
    std::vector<uint8_t> img(16 * 8 * 4, 0);
    ComposeText(img.data(), 16, 8, 1, 0.5f, 0, 1, "12");
    auto px = [&](int x, int y) { return &img[(size_t(y) * 16 + size_t(x)) * 4]; };
    EXPECT_EQ(px(1, 4)[3], 0);
    EXPECT_EQ(px(2, 4)[0], 255);
    EXPECT_EQ(px(2, 4)[1], 127);
    EXPECT_EQ(px(2, 4)[3], 255);
    EXPECT_EQ(px(13, 4)[3], 255);
    EXPECT_EQ(px(14, 4)[3], 0);
    EXPECT_EQ(px(5, 0)[3], 0);  // the cleared marker row

    // On an 8-wide image (9/8 of it is 9 < 12): the condensed digits, 6 wide.
    std::vector<uint8_t> small(8 * 8 * 4, 0);
    ComposeText(small.data(), 8, 8, 1, 1, 1, 0.5f, "12");
    EXPECT_EQ(small[(4 * 8 + 0) * 4 + 3], 0);
    EXPECT_EQ(small[(4 * 8 + 1) * 4 + 3], 63);   // alpha E*E with E = 0.5
    EXPECT_EQ(small[(4 * 8 + 1) * 4 + 0], 127);  // colour weighted by E
    EXPECT_EQ(small[(4 * 8 + 7) * 4 + 3], 0);

    // A text wider than the image is clipped at both edges without harm.
    std::vector<uint8_t> tiny(2 * 2 * 4, 0);
    ComposeText(tiny.data(), 2, 2, 1, 1, 1, 1, "9999999");
    EXPECT_EQ(tiny[3 * 4 + 3], 255);
}

TEST(LogLabels, FarthestFirstAndNoneCloserThanTwoFeet)
{
    std::vector<log_label> labels(4);
    labels[0].position = {0, 0, -10};  // 10 ft ahead
    labels[1].position = {0, 0, -1};   // 1 ft ahead: left out
    labels[2].position = {0, 0, 5};    // behind
    labels[3].position = {3, 0, -50};  // 50 ft ahead
    const float camera[3] = {0, 0, 0}, back[3] = {0, 0, 1};
    std::vector<uint32_t> order, scratch;
    log_label_order(labels, camera, back, &order, &scratch);
    EXPECT_EQ(order, (std::vector<uint32_t>{3, 0}));
    EXPECT_EQ(labels[0].key, int32_t(std::floor(-10 * 1024.0 + 16777216.0)));

    log_labels_clear();
    log_label_add(1, 2, 3, std::string(2000, 'x'));
    ASSERT_EQ(log_labels().size(), 1u);
    EXPECT_EQ(log_labels()[0].text.size(), 1023u);
    log_labels_clear();
    EXPECT_TRUE(log_labels().empty());
}

bool have_display()
{
    const char *d = std::getenv("DISPLAY");
    return d && *d;
}

TEST(TextDrawing, GlyphsAndShadowLandInTheFrame)
{
    if (!have_display())
        GTEST_SKIP() << "no display";
    write_test_fonts();
    velk_set_gl_request(3, 3, velk_gl_kind::compatibility);
    velk_window *w = velk_window_open("text test", 64, 48, 24, false, 8, 24, 0, 0);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(krglInit());
    ASSERT_TRUE(krglCreatePrograms());
    LoadFonts();
    ASSERT_NE(font(font_kind::text).texture, 0u);
    int width = 0, height = 0;
    ASSERT_TRUE(velk_frame_begin(w, &width, &height));
    krglViewport(0, 0, width, height);
    krglClearColor(0, 0, 1, 0);
    krglClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    krglMatrixMode(KRGL_PROJECTION);
    krglLoadIdentity();
    krglOrtho(0, float(width), 0, float(height), -1, 1);
    krglMatrixMode(KRGL_MODELVIEW);
    krglLoadIdentity();
    // 'a' (5/8 wide) at 16 px a line from (8, 16), red, shadowed.
    krglTranslate(8, 16, 0);
    krglScale(16, 16, 1);
    DrawTextShadowed(1, 0, 0, 1, "a");
    krglFlush();
    std::array<uint8_t, 3> p{};
    ASSERT_TRUE(read_pixels_rgb(12, 22, 1, 1, p.data()));
    EXPECT_GT(p[0], 240);
    EXPECT_LT(p[1], 16);
    EXPECT_LT(p[2], 16);
    // The shadow, half-transparent black, shows in the pixel row below the
    // glyph (filtered at the cell's edge).
    ASSERT_TRUE(read_pixels_rgb(12, 15, 1, 1, p.data()));
    EXPECT_GT(p[2], 110);
    EXPECT_LT(p[2], 200);
    EXPECT_LT(p[0], 8);
    // Outside both: the clear colour.
    ASSERT_TRUE(read_pixels_rgb(40, 22, 1, 1, p.data()));
    EXPECT_EQ(p[2], 255);
    EXPECT_EQ(krglGetError(), GLenum(GL_NO_ERROR));
    velk_frame_end(w);
    DeleteFonts();
    EXPECT_EQ(font(font_kind::text).texture, 0u);
    DeleteStaleTextures(true);
    krglShutdown();
    velk_window_close(w);
}

TEST(TextDrawing, AMissingFontSaysSoOnceAndDrawsNothing)
{
    say_capture_begin();  // other tests may have ended the capture
    said().lines.clear();
    std::error_code ec;
    fs::remove(dirs().data / "font.png", ec);
    LoadFonts();
    EXPECT_TRUE(said_part("Can't open font '@font.png'"));
    EXPECT_EQ(font(font_kind::text).texture, 0u);
    DrawTextWhite("nothing");  // no texture, no GL: nothing happens
    write_test_fonts();
}

}  // namespace

namespace {

TEST(NumberPlate, ColoursComeFromTheInfoTextAndBadTagsAreIgnored)
{
    const struct {
        const char *info;
        std::array<uint8_t, 3> bg, fg;
    } cases[] = {
        {"", {255, 255, 255}, {0, 0, 0}},
        {"[numberbackground:1,0,0.5][numberforeground:0.2,2,-1]", {255, 0, 127}, {51, 255, 0}},
        {"[numberbackground:0.5,x,0.5]", {255, 255, 255}, {0, 0, 0}},
        {"[numberforeground:0.5,0.5]", {255, 255, 255}, {0, 0, 0}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.info);
        std::array<uint8_t, 3> bg{255, 255, 255}, fg{0, 0, 0};
        number_plate_colours(k.info, &bg, &fg);
        EXPECT_EQ(bg, k.bg);
        EXPECT_EQ(fg, k.fg);
    }
    std::array<uint8_t, 3> bg{1, 2, 3}, fg{4, 5, 6};
    number_plate_colours(nullptr, &bg, &fg);
    EXPECT_EQ(bg, (std::array<uint8_t, 3>{1, 2, 3}));
}

TEST(NumberPlate, DigitsTakeTheForegroundAndThePlateStaysClearAround)
{
    write_test_fonts();
    LoadFonts();
    kr_image plate;
    // The test digits are white: composed white they take the background.
    compose_number_plate("7", 16, 16, {200, 100, 0}, {0, 0, 50}, &plate);
    EXPECT_EQ(plate.levels, mip_level_count(16, 16));
    auto px = [&](int x, int y) { return &plate.pixels[(size_t(y) * 16 + size_t(x)) * 4]; };
    // "7" is 6 wide, centred: columns 5..10, rows 4..11 (row 4 the cleared marker row).
    EXPECT_EQ(px(7, 8)[0], 200);
    EXPECT_EQ(px(7, 8)[1], 100);
    EXPECT_EQ(px(7, 8)[2], 0);
    EXPECT_EQ(px(7, 8)[3], 255);
    EXPECT_EQ(px(1, 1)[3], 0);
    EXPECT_EQ(px(7, 4)[3], 0);
}

}  // namespace
