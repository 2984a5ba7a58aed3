// The generated fonts and maps as the program reads them: every character
// of each font finds its cell, every cell is one band high, and each
// starter track has a map image.
#include "render/render.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

TEST(GeneratedFonts, EveryCharacterHasACellOneBandHigh)
{
    std::string printable;
    for (int c = '!'; c <= '~'; ++c)
        printable += char(c);
    const struct {
        const char *file;
        std::string chars;
        float min_advance, max_advance;
    } fonts[] = {
        {"font.png", printable, 0.1f, 1.5f},
        {"numbers.png", "0123456789", 0.3f, 1.0f},
        {"numbers-condensed.png", "0123456789", 0.2f, 0.8f},
    };
    for (const auto &f : fonts) {
        SCOPED_TRACE(f.file);
        const fs::path path = fs::path(KR_DATA_DIR) / f.file;
        kr_image img;
        ASSERT_TRUE(image_read_rgba(path.c_str(), &img)) << "the build writes " << path;
        font_record font;
        ASSERT_TRUE(font_scan(&img, f.chars, &font));
        // Bands are 64 pixels: the last one must not run on to the image's end.
        const float band = 64.0f / float(font.height);
        for (char c : f.chars) {
            const auto &g = font.glyph[uint8_t(c)];
            EXPECT_GT(g[2], g[0]) << c;
            EXPECT_FLOAT_EQ(g[3] - g[1], band) << c;
            EXPECT_GE(font.advance[uint8_t(c)], f.min_advance) << c;
            EXPECT_LE(font.advance[uint8_t(c)], f.max_advance) << c;
        }
    }
}

TEST(GeneratedFonts, ThreeDigitsFitAPlateAndFourCondensedOnes)
{
    for (const char *file : {"numbers.png", "numbers-condensed.png"}) {
        kr_image img;
        ASSERT_TRUE(image_read_rgba((fs::path(KR_DATA_DIR) / file).c_str(), &img));
        font_record font;
        ASSERT_TRUE(font_scan(&img, "0123456789", &font));
        const bool condensed = std::string(file).find("condensed") != std::string::npos;
        EXPECT_LE(PixelTextSize(font, condensed ? "8888" : "888").width, 128) << file;
    }
}

TEST(GeneratedMaps, EveryStarterTrackHasAMap)
{
    int tracks = 0;
    for (const auto &e : fs::directory_iterator(fs::path(KR_DATA_DIR) / "tracks")) {
        if (!fs::exists(e.path() / "desc"))
            continue;
        ++tracks;
        kr_image img;
        ASSERT_TRUE(image_read_rgba((e.path() / "map.png").c_str(), &img)) << e.path();
        EXPECT_EQ(img.width, img.height);
    }
    EXPECT_GE(tracks, 3);
}

}  // namespace
