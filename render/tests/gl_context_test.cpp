// The layer on real contexts (Mesa under Xvfb): every program compiles on a
// core, a compatibility and an ES context and draws; textures load through
// the cache with their reductions; screenshots are numbered and saved.
#include "platform/platform.h"
#include "render/render_local.h"
#include "render/tests/test_util.h"

#include <png.h>

#include <cmath>
#include <cstdlib>

namespace {

// True only when DISPLAY is set and not empty; every test that needs a window checks this first
// and skips without one.
bool have_display()
{
    const char *d = std::getenv("DISPLAY");
    return d && *d;
}

// Owns one test window, which may be null if the requested context kind could not be opened, so
// callers assert on it. The destructor deletes every cached texture and shuts the layer down
// before closing the window, so the GL objects go while their context still exists.
struct gl_window {
    velk_window *window = nullptr;
    explicit gl_window(int major, int minor, velk_gl_kind kind)
    {
        velk_set_gl_request(major, minor, kind);
        window = velk_window_open("render test", 64, 48, 24, false, 8, 24, 0, 0);
    }
    ~gl_window()
    {
        DeleteStaleTextures(true);
        krglShutdown();
        velk_window_close(window);
    }
};

// Reads one pixel back; if the read fails, an expectation fails and the pixel stays all zero.
std::array<uint8_t, 3> pixel_at(int x, int y)
{
    std::array<uint8_t, 3> p{};
    EXPECT_TRUE(read_pixels_rgb(x, y, 1, 1, p.data()));
    return p;
}

// Allows 2 per channel, because colours given as floats round when stored as bytes.
void expect_near(std::array<uint8_t, 3> got, std::array<int, 3> want, const char *what)
{
    for (size_t i = 0; i < 3; i++) {
        EXPECT_NEAR(int(got[i]), want[i], 2) << what << " channel " << i;
    }
}

// The bytes of clear_to_sky's colour: 0.196078, 0.6 and 0.8 times 255 give about 50, 153 and 204.
constexpr std::array<int, 3> sky = {50, 153, 204};

void clear_to_sky(int w, int h)
{
    krglViewport(0, 0, w, h);
    krglClearColor(0.196078f, 0.6f, 0.8f, 0.0f);
    krglClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

TEST(GlContext, EveryContextKindCompilesTheProgramsAndDraws)
{
    if (!have_display()) {
        GTEST_SKIP() << "no display";
    }
    const struct {
        int major, minor;
        velk_gl_kind kind;
    } cases[] = {{3, 1, velk_gl_kind::core}, {3, 3, velk_gl_kind::compatibility}, {3, 0, velk_gl_kind::es}};
    // Each pass builds its own gl_window, so the previous context is shut down and closed before
    // the next kind is requested.
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.major << "." << c.minor << " kind " << int(c.kind));
        gl_window w(c.major, c.minor, c.kind);
        ASSERT_NE(w.window, nullptr);
        ASSERT_TRUE(krglInit());
        const gl_facts &f = krgl_facts();
        EXPECT_EQ(f.es, c.kind == velk_gl_kind::es) << f.version;
        // Versions are compared as major*10+minor, so a 3.3 context (33) satisfies a 3.1 request
        // (31); this holds only while minor stays below 10.
        EXPECT_GE(f.major * 10 + f.minor, c.major * 10 + c.minor);
        EXPECT_NE(f.extensions, "NULL");
        ASSERT_TRUE(krglCreatePrograms());
        for (int i = 1; i <= 6; i++) {
            EXPECT_NE(krgl_program_name(i), 0u) << i;
        }
        // Creating the programs must leave no program bound.
        EXPECT_EQ(krgl_current_program(), 0);

        int width = 0, height = 0;
        // The drawable size comes back from the frame, and the clear and all pixel positions use
        // it rather than the requested 64x48.
        ASSERT_TRUE(velk_frame_begin(w.window, &width, &height));
        clear_to_sky(width, height);
        expect_near(pixel_at(width / 2, height / 2), sky, "clear");

        // A red quad over the left half, drawn through the queue.
        krglUseProgram(KRGL_UNLIT);
        krglActiveTexture(GL_TEXTURE0);
        krglBindTexture(GL_TEXTURE_2D, krgl_white_texture());
        krglMatrixMode(KRGL_PROJECTION);
        krglLoadIdentity();
        // The projection is two units wide, so the unit quad covers the left half: width/4 falls
        // inside it and width*3/4 shows the sky.
        krglOrtho(0, 2, 0, 1, -1, 1);
        krglMatrixMode(KRGL_MODELVIEW);
        krglLoadIdentity();
        krglColor(1, 0, 0);
        krglBegin(KRGL_QUADS);
        krglVertex(0, 0);
        krglVertex(1, 0);
        krglVertex(1, 1);
        krglVertex(0, 1);
        krglEnd();
        expect_near(pixel_at(width / 4, height / 2), {255, 0, 0}, "quad");
        expect_near(pixel_at(width * 3 / 4, height / 2), sky, "outside the quad");
        EXPECT_EQ(krglGetError(), GLenum(GL_NO_ERROR));
        velk_frame_end(w.window);
    }
}

void write_png_file(const fs::path &path, const png_fixture &f)
{
    std::vector<uint8_t> png = make_png(f);
    write_file(path, std::string_view(reinterpret_cast<const char *>(png.data()), png.size()));
}

// Fixed-seed linear congruential bytes, taking the top 8 bits of each step, so every run writes
// the same varied image, unlike the single-valued flat.png.
std::vector<uint8_t> noise(size_t n)
{
    std::vector<uint8_t> v(n);
    uint32_t s = 12345;
    for (uint8_t &b : v) {
        s = s * 1664525u + 1013904223u;
        b = uint8_t(s >> 24);
    }
    return v;
}

// Flushes the queue first so pending layer commands are issued before the texture is bound
// directly through gl and level 0's width is read.
int texture_width(GLuint t)
{
    krglFlush();
    gl.BindTexture(GL_TEXTURE_2D, t);
    GLint w = 0;
    EXPECT_TRUE(krglGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w));
    return w;
}

// Every test gets a fresh 3.3 compatibility window, and the log is emptied so said_part only sees
// lines from that test.
class Textures : public ::testing::Test {
protected:
    std::unique_ptr<gl_window> w;
    void SetUp() override
    {
        if (!have_display()) {
            GTEST_SKIP() << "no display";
        }
        w = std::make_unique<gl_window>(3, 3, velk_gl_kind::compatibility);
        ASSERT_NE(w->window, nullptr);
        ASSERT_TRUE(krglInit());
        ASSERT_TRUE(krglCreatePrograms());
        said().lines.clear();
    }
};

TEST_F(Textures, SizesAreReducedAsTheNameAndContentAsk)
{
    const fs::path &data = dirs().data;
    write_png_file(data / "npot.png", {300, 200, PNG_COLOR_TYPE_RGB, 8, noise(300 * 200 * 3)});
    write_png_file(data / "flat.png", {512, 512, PNG_COLOR_TYPE_RGB, 8, std::vector<uint8_t>(512 * 512 * 3, 60)});
    write_png_file(data / "big.png", {1024, 1024, PNG_COLOR_TYPE_RGB, 8, noise(1024 * 1024 * 3)});

    // 300x200 is not a power of two; the loader warns and stores it 256 wide.
    GLuint npot = LoadTexture("@npot.png");
    ASSERT_NE(npot, 0u);
    EXPECT_EQ(texture_width(npot), 256);
    EXPECT_TRUE(said_part("Warning: Non power of 2 texture '@npot.png'"));

    // A 512x512 image of one colour comes back reduced to 16x16, with a log line.
    GLuint flat = LoadTexture("@flat.png");
    EXPECT_EQ(texture_width(flat), 16);
    EXPECT_TRUE(said_part("@flat.png reduced to 16x16 (originally 512x512)"));

    // At reduction level 10, a name prefixed with '!' keeps its full 1024, while the plain name
    // drops to 256; the level is reset to 0 so later loads are unaffected.
    texture_set_reduction_level(10);
    EXPECT_EQ(texture_width(LoadTexture("!@big.png")), 1024);
    EXPECT_EQ(texture_width(LoadTexture("@big.png")), 256);
    texture_set_reduction_level(0);

    // The same name again, and in other letter case: the same texture.
    EXPECT_EQ(LoadTexture("@npot.png"), npot);
    // Cleared here so the case warning checked next can only come from the upper-case load.
    said().lines.clear();
    EXPECT_EQ(LoadTexture("@NPOT.png"), npot);
    EXPECT_TRUE(said_part("Warning: case mismatch on '@NPOT.png'"));
    // The cached name keeps the spelling it was first loaded with.
    EXPECT_STREQ(TextureName(npot), "@npot.png");
}

TEST_F(Textures, WrapFlagsLinksInfoAndAnimations)
{
    const fs::path &data = dirs().data;
    // The "-hrepeat" name gives S repeat and T clamp-to-edge, and the .info file's text is kept
    // with the texture.
    write_png_file(data / "fence-hrepeat.png", {4, 4, PNG_COLOR_TYPE_RGB_ALPHA, 8, noise(64)});
    write_file(data / "fence-hrepeat.png.info", "[mip_max_alpha]\n");
    GLuint t = LoadTexture("@fence-hrepeat.png");
    ASSERT_NE(t, 0u);
    auto get_param = reinterpret_cast<PFNGLGETTEXPARAMETERIVPROC>(velk_gl_proc("glGetTexParameteriv"));
    GLint s = 0, tt = 0;
    krglFlush();
    gl.BindTexture(GL_TEXTURE_2D, t);
    get_param(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &s);
    get_param(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &tt);
    EXPECT_EQ(s, GL_REPEAT);
    EXPECT_EQ(tt, GL_CLAMP_TO_EDGE);
    ASSERT_NE(TextureInfo(t), nullptr);
    EXPECT_NE(std::string(TextureInfo(t)).find("[mip_max_alpha]"), std::string::npos);

    // A file whose text is LINK plus a name, spaces around it allowed, resolves to that texture,
    // and a second load yields the same one.
    write_file(data / "alias.png", "LINK   @fence-hrepeat.png  \n");
    EXPECT_EQ(LoadTexture("@alias.png"), t);
    EXPECT_EQ(LoadTexture("@alias.png"), t);
    // Links that name each other end instead of recursing.
    write_file(data / "loop_a.png", "LINK @loop_b.png");
    write_file(data / "loop_b.png", "LINK @loop_a.png");
    // Two links naming each other give 0.
    EXPECT_EQ(LoadTexture("@loop_a.png"), 0u);

    // Each frame body is 12 bytes of one value, and the two values differ, so the frames are
    // distinct.
    std::string j6a = "J6\n2 2\n" + std::string(12, '\x0a');
    std::string j6b = "J6\n2 2\n" + std::string(12, '\x14');
    write_file(data / "flag.seq", "ANIM1\n2 2 4 1\n0 1\n" + j6a + "\n" + j6b + "\n");
    GLuint anim = LoadTexture("@flag.seq");
    ASSERT_NE(anim, 0u);
    int frame = -1, frames = 0;
    // Restarted at 100 and advanced to 104, the sequence is on frame 1 of 2; once paused,
    // advancing to 108 leaves it there.
    restart_animation(anim, 100);
    AdvanceAnimations(104);
    ASSERT_TRUE(animation_frame(anim, &frame, &frames));
    EXPECT_EQ(frame, 1);
    EXPECT_EQ(frames, 2);
    pause_animation(anim);
    AdvanceAnimations(108);
    ASSERT_TRUE(animation_frame(anim, &frame, &frames));
    EXPECT_EQ(frame, 1);
    EXPECT_EQ(krglGetError(), GLenum(GL_NO_ERROR));

    said().lines.clear();
    // Verbosity is raised only around the failed load, then restored to 0.
    velk_set_verbosity(1);
    EXPECT_EQ(LoadTexture("@missing.png"), 0u);
    velk_set_verbosity(0);
    EXPECT_TRUE(said_part("Can't open texture \"@missing.png\""));

    // Compression asked for by the setting: uploaded and counted.
    texture_set_compress(texture_compress::always);
    uint32_t before = texture_memory_used();
    write_png_file(data / "packed.png", {64, 64, PNG_COLOR_TYPE_RGB, 8, noise(64 * 64 * 3)});
    EXPECT_NE(LoadTexture("@packed.png"), 0u);
    texture_set_compress(texture_compress::no);
    EXPECT_GT(texture_memory_used(), before);
    EXPECT_EQ(krglGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(Textures, StaleTexturesGoAtTheNextTrackAndMemoryIsCounted)
{
    const fs::path &data = dirs().data;
    write_png_file(data / "a.png", {32, 32, PNG_COLOR_TYPE_RGB, 8, noise(32 * 32 * 3)});
    write_png_file(data / "b.png", {32, 32, PNG_COLOR_TYPE_RGB, 8, noise(32 * 32 * 3)});
    GLuint hud = LoadTexture("@a.png");  // loaded before any track: kept
    // Starting a track load resets the count to 0, so the texture loaded before it is not counted.
    texture_begin_track_load();
    EXPECT_EQ(texture_memory_used(), 0u);
    GLuint b = LoadTexture("@b.png");
    // A 32x32 RGB chain has 6 levels: 32, 16, 8, 4, 2 and 1.
    EXPECT_EQ(texture_memory_used(), uint32_t(mip_chain_bytes(32, 32, 3, 6)));
    texture_begin_track_load();
    (void)LoadTexture("@a.png");  // used again by the new track
    // After the second track begins, only a has been asked for again, so the unforced sweep
    // removes b and keeps it; the forced sweep then removes that one too.
    DeleteStaleTextures(false);
    EXPECT_EQ(TextureName(b), nullptr);
    EXPECT_STREQ(TextureName(hud), "@a.png");
    DeleteStaleTextures(true);
    EXPECT_EQ(TextureName(hud), nullptr);
}

TEST_F(Textures, ScreenshotsMatchTheWindowAndNeverOverwrite)
{
    int width = 0, height = 0;
    ASSERT_TRUE(velk_frame_begin(w->window, &width, &height));
    clear_to_sky(width, height);
    // The name list ends in nullptr; the .ppm, .png and unrelated names all count toward the
    // numbering.
    const char *names[] = {"screenshot7.ppm", "screenshot005.png", "readme.txt", nullptr};
    // A file the index does not know about yet holds the next number.
    write_file(dirs().home / "screenshot008.png", "taken");
    std::string saved;
    // 005 is the highest listed name, but screenshot008.png already sits on disk, so the shot
    // becomes 009 and that file keeps its 5 bytes.
    ASSERT_TRUE(save_screenshot(names, width, height, &saved));
    EXPECT_EQ(saved, "screenshot009.png");
    EXPECT_EQ(read_bytes(dirs().home / "screenshot008.png").size(), 5u);
    ASSERT_TRUE(save_screenshot(names, width, height, &saved));
    EXPECT_EQ(saved, "screenshot010.png");
    velk_frame_end(w->window);

    kr_image img;
    ASSERT_TRUE(image_decode_png(read_bytes(dirs().home / "screenshot009.png"), "shot", &img));
    EXPECT_EQ(img.width, width);
    EXPECT_EQ(img.height, height);
    // Samples the first pixel, one near the middle (rounded down to a multiple of 3 so it starts a
    // pixel) and the last.
    for (size_t i : {size_t(0), img.pixels.size() / 2 / 3 * 3, img.pixels.size() - 3}) {
        expect_near({img.pixels[i], img.pixels[i + 1], img.pixels[i + 2]}, sky, "screenshot");
    }
}

// The built-in block font: white glyph pixels on a dark band across the
// window, the sky above and below; lower case is drawn as upper case, and a
// character without a glyph as '?'.
TEST_F(Textures, MessageTextIsDrawnWithTheBlockFont)
{
    int width = 0, height = 0;
    ASSERT_TRUE(velk_frame_begin(w->window, &width, &height));
    // Clears, draws the text, and counts the pixels within 2 per channel of the colour.
    auto count = [&](std::string_view text, std::array<int, 3> colour) {
        clear_to_sky(width, height);
        draw_message_text(text, width, height);
        std::vector<uint8_t> rgb;
        EXPECT_TRUE(read_frame_rgb(width, height, &rgb));
        int n = 0;
        for (size_t k = 0; k + 2 < rgb.size(); k += 3) {
            n += std::abs(rgb[k] - colour[0]) <= 2 && std::abs(rgb[k + 1] - colour[1]) <= 2 &&
                 std::abs(rgb[k + 2] - colour[2]) <= 2;
        }
        return n;
    };
    const std::array<int, 3> white = {255, 255, 255};
    int lit_i = count("I", white);
    // "I" has 11 lit font pixels, each a square of whole screen pixels.
    ASSERT_GT(lit_i, 0);
    EXPECT_EQ(lit_i % 11, 0) << lit_i;
    // The font scale comes from the lit count: for instance 44 pixels give 44/11 = 4, whose square
    // root is 2.
    int scale = int(std::lround(std::sqrt(lit_i / 11)));
    EXPECT_EQ(lit_i, 11 * scale * scale);
    EXPECT_EQ(count("i", white), lit_i);
    // '~' has no glyph and is drawn as '?', so both light the same pixel count.
    EXPECT_EQ(count("~", white), count("?", white));
    EXPECT_EQ(count(" ", white), 0);
    // The band spans the width at the middle; the sky stays at the top. The
    // text is on the screen without a further flush (the frame swap follows).
    clear_to_sky(width, height);
    draw_message_text("I", width, height);
    uint8_t direct[4] = {};
    // Read straight through gl, with no queue flush, to show that the band is already in the
    // framebuffer.
    gl.ReadPixels(0, height / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, direct);
    expect_near({direct[0], direct[1], direct[2]}, {25, 25, 25}, "band read back directly");
    expect_near(pixel_at(0, height / 2), {25, 25, 25}, "band at the left edge");
    expect_near(pixel_at(width - 1, height / 2), {25, 25, 25}, "band at the right edge");
    expect_near(pixel_at(0, height - 1), sky, "sky at the top");
    EXPECT_EQ(krglGetError(), GLenum(GL_NO_ERROR));
    velk_frame_end(w->window);
}

TEST(Screenshot, FirstNumberFollowsTheHighestBelowTheLimit)
{
    // Each row gives the names present and the number expected first.
    struct row {
        std::vector<const char *> names;
        int64_t first;
    };
    const row rows[] = {
        {{}, 1},
        {{"screenshot7.ppm", "screenshot012.png", "screenshotx.png", "shot99.png"}, 13},
        // A number at or above 2^31 is left out; the count goes on below it.
        {{"screenshot2147483648.png"}, 1},
        {{"screenshot99999999999999.png", "screenshot004.png"}, 5},
        {{"screenshot4294967297.png", "screenshot0012.png"}, 13},
        // The top number itself is taken: the first free one.
        {{"screenshot2147483647.png"}, 1},
        {{"screenshot001.png", "screenshot2.ppm", "screenshot2147483647.png", "screenshot004.png"}, 3},
    };
    for (const row &r : rows) {
        std::vector<const char *> names = r.names;
        names.push_back(nullptr);
        // Failures are labelled with the row's first name, or "none" for the empty row.
        EXPECT_EQ(screenshot_first_number(names.data()), r.first) << (r.names.empty() ? "none" : r.names[0]);
    }
}

} // namespace

namespace {

// A short, well-formed model text written out as cube.jm; its radius is expected to be 1.
const char k_triangle_jm[] = "JM1\n32 1 1 1 1 3 1\n0 0 0 0 0 1 0 0\n1 0 0 0 0 1 1 0\n0 1 0 0 0 1 0 1\n0 1 2\n";

TEST_F(Textures, ModelsAreCachedByNameAndGoWithTheirTrack)
{
    const fs::path &data = dirs().data;
    write_file(data / "cube.jm", k_triangle_jm);
    write_file(data / "broken.jm", "JM1\n32 1 1 1 1 3 1\n0 0 0\n");
    // A track load is started first, so the model belongs to this track.
    texture_begin_track_load();
    uint32_t m = LoadModel("@cube.jm");
    ASSERT_NE(m, 0u);
    EXPECT_TRUE(model_is_loaded(m));
    EXPECT_NEAR(model_radius(m), 1.0f, 1e-6f);
    EXPECT_EQ(LoadModel("@cube.jm"), m);
    said().lines.clear();
    EXPECT_EQ(LoadModel("@CUBE.jm"), m);
    // The upper-case name hits the same cache entry but logs a case-mismatch warning.
    EXPECT_TRUE(said_line("Warning: case mismatch on '@CUBE.jm'"));
    // A broken file is skipped with a log line, never cached.
    EXPECT_EQ(LoadModel("@broken.jm"), 0u);
    EXPECT_TRUE(said_part("Model @broken.jm: bad or short data"));
    EXPECT_EQ(LoadModel("@missing.jm"), 0u);
    // Drawn lit without complaint from GL.
    krglUseProgram(KRGL_NORM_SPEC_LIT);
    const float at[3] = {0, 0, 0};
    DrawModelLit(m, at, model_bones{}, 1.0f, false);
    krglUseProgram(KRGL_UNLIT);
    EXPECT_EQ(krglGetError(), GLenum(GL_NO_ERROR));
    // The next track does not ask for it: it goes.
    texture_begin_track_load();
    DeleteStaleModels(false);
    EXPECT_FALSE(model_is_loaded(m));
    DeleteStaleModels(true);
}

}  // namespace
