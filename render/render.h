// render.h -- the krgl GL layer (deferred command queue, immediate-mode
// emulation, matrix stacks, the six shader programs, default textures,
// context facts, statistics), images and textures (PPM, PGM, PNG, the
// predictive J6/J7 format, ANIM1 animations, the texture cache with its
// per-track lifetime and memory count, PNG writers), ".jm" models (the
// model cache with its per-track lifetime, level of detail, the lit and
// reflection passes, the editor's wireframes, the view-frustum test,
// statues), screenshots, messages
// drawn with a built-in block font, the fonts and text drawing with the
// log labels, the head-up display's instruments, the terrain renderer and
// the scene
// effects (sky box, fog, sun, billboards, lens flares, tyre marks, the view
// frustum of the terrain).
//
// Owns:      the GL entry-point table, the command queue and vertex batch,
//            the programs, every texture, the alias table, the image cache,
//            the animation records, the texture memory counter, the model
//            cache and the frame's model view, the billboards' sort
//            buffers, the three fonts and the log labels.
// Depends:   platform/ (velk_gl_proc, log, message lines, verbosity, error output), files/ (data
//            streams, search directories), track/ (the terrain it draws and
//            the track_services hooks it fills), hash/ (the 3-vector kit),
//            libpng. GL types and enums
//            come from <GL/glcorearb.h>.
// Called by: start-up (krglInit, krglCreatePrograms, fonts, HUD images, shutdown),
//            the frame loop (drawing, statistics, screenshots, video frames),
//            and every drawing subsystem. Image decoding without GL
//            (image_decode_*, image_read_png_grey16) serves the track code;
//            the race tic lays tyre marks through LayTreadmark (a hook the
//            track lifecycle sets).
// Lifetime:  the layer lives from krglInit (a current context exists) to
//            krglShutdown; textures and models from their load until
//            DeleteStaleTextures / DeleteStaleModels. Single-threaded: the thread owning the
//            GL context calls everything except the pure decoders.
#pragma once

#include <GL/glcorearb.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Fixed-function enums the core headers leave out; the layer emulates them.
constexpr GLenum KRGL_QUADS = 0x0007;
constexpr GLenum KRGL_QUAD_STRIP = 0x0008;
constexpr GLenum KRGL_POLYGON = 0x0009;
constexpr GLenum KRGL_MODELVIEW = 0x1700;
constexpr GLenum KRGL_PROJECTION = 0x1701;
constexpr GLenum KRGL_TEXTURE = 0x1702;
constexpr GLenum KRGL_CLAMP = 0x2900;

// ---------------------------------------------------------------- context facts and start-up

struct gl_facts {
    std::string vendor;      // "NULL" when the driver gives none
    std::string renderer;
    std::string version;
    std::string extensions;
    int major = 0;
    int minor = 0;
    bool es = false;
};

// Reads the context facts, loads the entry points, creates the immediate
// buffers and the default textures, resets the matrix stacks. False when an
// entry point is missing (logged by name); the layer is then unusable.
[[nodiscard]] bool krglInit();
[[nodiscard]] const gl_facts &krgl_facts();
// Builds the six programs; on failure everything made so far is deleted.
[[nodiscard]] bool krglCreatePrograms();
void krglDeletePrograms();
// Deletes programs, buffers and default textures; the layer is uninitialised.
void krglShutdown();
// The "--novertexarrays" switch (kept for the drawing code).
void krgl_set_no_vertex_arrays(bool on);
[[nodiscard]] bool krgl_no_vertex_arrays();

// Default 1x1 textures: white (default specular map), black, flat normal.
[[nodiscard]] GLuint krgl_white_texture();
[[nodiscard]] GLuint krgl_black_texture();
[[nodiscard]] GLuint krgl_flat_normal_texture();

// ---------------------------------------------------------------- queued operations

void krglActiveTexture(GLenum unit);
void krglBindTexture(GLenum target, GLuint texture);
void krglBlendFunc(GLenum source, GLenum destination);
void krglDepthFunc(GLenum func);
void krglDepthMask(bool flag);
void krglDisable(GLenum cap);
void krglEnable(GLenum cap);
void krglMatrixMode(GLenum mode);
void krglLoadIdentity();
void krglLoadMatrix(const float m[16]);
void krglMultMatrix(const float m[16]);
void krglTranslate(float x, float y, float z);
void krglRotate(float degrees, float x, float y, float z);
void krglScale(float x, float y, float z);
void krglFrustum(float left, float right, float bottom, float top, float near_z, float far_z);
void krglOrtho(float left, float right, float bottom, float top, float near_z, float far_z);
void krglPushMatrix();
void krglPopMatrix();

// ---------------------------------------------------------------- immediate mode

// Modes: GL_POINTS 0 .. GL_TRIANGLE_FAN 6, KRGL_QUADS, KRGL_QUAD_STRIP, KRGL_POLYGON.
void krglBegin(GLenum mode);
void krglVertex(float x, float y);
void krglVertex(float x, float y, float z);
void krglTexCoord(float s, float t);
void krglTexCoord(float s, float t, float r, float q);
void krglColor(float r, float g, float b);
void krglColor(float r, float g, float b, float a);
void krglEnd();

// Hands the queued commands and the vertex batch to GL; it does not call
// glFlush (krglFinish waits for the GPU). Every flushing operation runs it first.
void krglFlush();

// ---------------------------------------------------------------- flushing operations

void krglClear(GLbitfield mask);
void krglClearColor(float r, float g, float b, float a);
void krglViewport(int x, int y, int width, int height);
void krglCullFace(GLenum mode);
[[nodiscard]] GLuint krglGenTexture();
void krglDeleteTexture(GLuint texture);
void krglTexImage2D(GLenum target, int level, GLint internal_format, int width, int height, GLenum format,
                    GLenum type, const void *pixels);
void krglTexSubImage2D(GLenum target, int level, int x, int y, int width, int height, GLenum format, GLenum type,
                       const void *pixels);
void krglTexParameteri(GLenum target, GLenum name, GLint value);
void krglTexParameterfv(GLenum target, GLenum name, const float *values);
void krglPixelStorei(GLenum name, GLint value);
// False where the context cannot query levels (OpenGL ES 3.0).
[[nodiscard]] bool krglGetTexLevelParameteriv(GLenum target, int level, GLenum name, GLint *value);
void krglGenerateMipmap(GLenum target);
void krglReadPixels(int x, int y, int width, int height, GLenum format, GLenum type, void *pixels);
[[nodiscard]] GLenum krglGetError();
void krglFinish();
[[nodiscard]] GLuint krglGenFramebuffer();
void krglBindFramebuffer(GLenum target, GLuint framebuffer);
void krglFramebufferTexture2D(GLenum target, GLenum attachment, GLenum textarget, GLuint texture, int level);
[[nodiscard]] GLenum krglCheckFramebufferStatus(GLenum target);
void krglDeleteFramebuffer(GLuint framebuffer);
[[nodiscard]] GLuint krglGenBuffer();
void krglBindBuffer(GLenum target, GLuint buffer);
void krglBufferData(GLenum target, size_t size, const void *data, GLenum usage);
void krglBufferSubData(GLenum target, size_t offset, size_t size, const void *data);
void krglDeleteBuffer(GLuint buffer);
[[nodiscard]] GLuint krglGenVertexArray();
void krglBindVertexArray(GLuint array);
void krglDeleteVertexArray(GLuint array);
void krglVertexAttribPointer(GLuint index, int size, GLenum type, bool normalized, int stride, size_t offset);
void krglEnableVertexAttribArray(GLuint index);
void krglDisableVertexAttribArray(GLuint index);
void krglVertexAttrib4f(GLuint index, float x, float y, float z, float w);
// Direct draws: the current program's dirty matrices are uploaded first.
void krglDrawArrays(GLenum mode, int first, int count);
void krglDrawElements(GLenum mode, int count, GLenum type, size_t offset);
void krglDrawRangeElements(GLenum mode, GLuint start, GLuint end, int count, GLenum type, size_t offset);

// ---------------------------------------------------------------- programs and uniforms

enum krgl_program : int {
    KRGL_NO_PROGRAM = 0,
    KRGL_UNLIT = 1,
    KRGL_NORM_ENV = 2,
    KRGL_NORM_SPEC_LIT = 3,
    KRGL_TERRAIN_NORMALS = 4,
    KRGL_TERRAIN = 5,
    KRGL_TILEMAP = 6,
};

void krglUseProgram(int index);
[[nodiscard]] int krgl_current_program();
// The GL name of program 1..6, 0 for any other index.
[[nodiscard]] GLuint krgl_program_name(int index);
void krglFog(const float color[3], float density);
void krglAmbient(const float rgba[4]);
void krglDiffuse(const float rgb[3]);
void krglShininess(float s);
void krglSpecularColor(const float rgb[3]);
void krglLightPosition(const float xyz[3]);
// count bones: centres and translations (3 floats each), rotations (9 floats
// each, column order). Nothing unless a program 1..6 is current.
void krglBones(int count, const float *centres, const float *translations, const float *rotations);
void krglTerrainSpacing(float spacing);
void krglMeshOffset(float x, float y, float scale);
void krglTexOffset(float x, float y, float scale);
void krglHeightsDimInv(float v);
void krglTilemapSizes(float spacing_inv, float atlas_dim_inv, float tilemap_dim_inv);
// Makes program 2 current, uploads the row-order 3x3 matrix as u_envmat,
// and leaves program 1 current.
void krglEnvMatrix(const float rows[9]);

// ---------------------------------------------------------------- statistics

struct render_counter {
    int count = 0;
    int max = 0;
};
struct render_stats {
    render_counter ground_polygons;
    render_counter model_polygons;
    render_counter billboards;
    render_counter decals;
    render_counter texture_changes;
    render_counter shader_changes;
};
[[nodiscard]] render_stats &krgl_stats();
// Folds the frame's counts into the maxima and zeroes them (frame start).
void krgl_stats_new_frame();

// ---------------------------------------------------------------- images

// 8-bit RGB or RGBA (components 3 or 4; 1 for PGM), rows top to bottom,
// followed by the whole mip chain unless `levels` is 1.
struct kr_image {
    int width = 0;
    int height = 0;
    int components = 0;
    int levels = 0;  // mip levels held in pixels
    std::vector<uint8_t> pixels;
    std::string info;  // PNG text chunks and the ".info" side file
};

// Pure decoders from a file's bytes (no GL). `label` names the image in
// error lines. False on bad or short data (logged). No mip chain is built.
[[nodiscard]] bool image_decode_ppm(std::span<const uint8_t> data, const char *label, kr_image *out);
[[nodiscard]] bool image_decode_pgm(std::span<const uint8_t> data, const char *label, kr_image *out);
[[nodiscard]] bool image_decode_predictive(std::span<const uint8_t> data, const char *label, kr_image *out);
// PNG expanded to 8-bit RGB or RGBA; text chunks go to out->info.
[[nodiscard]] bool image_decode_png(std::span<const uint8_t> data, const char *label, kr_image *out);
// PNG as 16-bit grey samples (colour converted to grey, 8-bit widened by 257).
// `tick`, when given, runs after every megabyte read (loading screens).
[[nodiscard]] bool image_decode_png_grey16(std::span<const uint8_t> data, const char *label,
                                           std::vector<uint16_t> *samples, int *width, int *height,
                                           void (*tick)() = nullptr);
// The same from a data name or path.
[[nodiscard]] bool image_read_png_grey16(const char *name, std::vector<uint16_t> *samples, int *width, int *height,
                                         void (*tick)() = nullptr);
// A data name or path as an image of any format, with its mip chain (none for
// PGM); ".info" appended to the name is read into the info text.
[[nodiscard]] bool image_read(const char *name, kr_image *out);
// PGM shadow maps, RGB and RGBA images for atlases (converted as needed).
[[nodiscard]] bool image_read_pgm(const char *name, kr_image *out);
[[nodiscard]] bool image_read_rgb(const char *name, kr_image *out);
[[nodiscard]] bool image_read_rgba(const char *name, kr_image *out);

// Mip chains. Bytes of a chain of `levels` levels starting at width x height.
[[nodiscard]] int mip_level_count(int width, int height);
[[nodiscard]] size_t mip_chain_bytes(int width, int height, int components, int levels);
// Appends every smaller level to level 0 (honours "[mip_max_alpha]" and
// "[mip_custom]" in the info text).
void build_mip_chain(kr_image *img, const char *label);
// Nearest resampling to the largest powers of two not above the size, chain
// rebuilt. False when already a power of two.
bool image_resample_pow2(kr_image *img, const char *label);
// Drops `count` levels from the top of the chain.
void image_drop_levels(kr_image *img, int count);
// Levels a texture load drops for the reduction level.
[[nodiscard]] int detail_levels_to_drop(int width, int height, int reduction_level);
// Levels a texture load can drop because a smaller level holds the detail.
[[nodiscard]] int automatic_levels_to_drop(const kr_image &img);

// PNG writers (through data streams: "@" names land in the home directory).
[[nodiscard]] bool WritePng16(const char *path, const uint16_t *samples, int width, int height);
// `pixels` rows bottom-up (a framebuffer read-back); written top-down, so
// the file is upright.
[[nodiscard]] bool WritePngRgb(const char *path, const uint8_t *pixels, int width, int height);
// Writers of images whose rows are already top-down (content generator,
// tools): rows go out in the order given.
[[nodiscard]] bool write_png_rgb_top_down(const char *path, const uint8_t *rgb, int width, int height);
[[nodiscard]] bool write_png_rgba_top_down(const char *path, const uint8_t *rgba, int width, int height);

// ---------------------------------------------------------------- textures

enum texture_flags : unsigned {
    TEX_REPEAT_S = 1,
    TEX_REPEAT_T = 2,
    TEX_COMPRESS = 4,
    TEX_NO_MIPMAPS = 8,
};
enum class texture_compress { no, yes, always };

// clamp(10 - model_texture_detail, 0, 10), or the "--texture-detail" level.
void texture_set_reduction_level(int level);
void texture_set_compress(texture_compress mode);

[[nodiscard]] GLuint LoadTexture(const char *name);
[[nodiscard]] const char *TextureName(GLuint handle);
[[nodiscard]] const char *TextureInfo(GLuint handle);
[[nodiscard]] GLuint CreateTexture(const uint8_t *pixels, int width, int height, int components, unsigned flags);
// Clamped, mipmapped, not compressed; `pixels` holds the whole chain.
[[nodiscard]] GLuint CreateTexture(const uint8_t *pixels, int width, int height, int components);
// A generated image (mip chain included) made a texture of the current
// track load: counted and deleted with the track's stale textures. `name`
// labels it in the cache and the log.
[[nodiscard]] GLuint CreateTrackTexture(const char *name, const uint8_t *pixels, int width, int height,
                                        int components);
// Decoded images kept by name (number-plate composers); null on failure.
[[nodiscard]] const kr_image *LoadImageCached(const char *name);

// A track load begins: new generation, memory counter back to 0.
void texture_begin_track_load();
[[nodiscard]] uint32_t texture_memory_used();
[[nodiscard]] uint32_t texture_generation();
void DeleteStaleTextures(bool all);

// Animations ("ANIM1").
void AdvanceAnimations(int tic);
void restart_animation(GLuint texture, int start_tic);
void pause_animation(GLuint texture);
// Current frame and frame count of a texture's animation; false when none.
[[nodiscard]] bool animation_frame(GLuint texture, int *frame, int *frames);

// Painted textures (track scripts): frame `frame` of a texture's frame set
// (an animation's frame with its mip chain, or the decoded image of a plain
// texture as frame 0); false when there is none. texture_paint uploads a
// whole mip chain into the texture (an animation stops advancing).
[[nodiscard]] bool texture_frame(GLuint texture, int frame, const uint8_t **pixels, int *width, int *height,
                                 int *components);
void texture_paint(GLuint texture, const uint8_t *pixels, int width, int height, int components);

// ---------------------------------------------------------------- models
//
// ".jm" models: parts with their own material, rigid or skinned to at most
// 32 bones (four influences a vertex), cached by name with the texture
// generation of the track load that last asked for them, with "_lodN"
// companions drawn from 2^N ft on. Handles are 1-based indices into the
// cache; 0 is none. Drawing goes through the lit program (3) and, for
// reflection parts, the environment program (2).

constexpr int MAX_MODEL_BONES = 32;
constexpr size_t MAX_MODEL_PARTS = 64;
constexpr long long MAX_MODEL_VERTICES = 1 << 20;
constexpr long long MAX_MODEL_TRIANGLES = 1 << 21;

// One part as read, before upload.
struct jm_part {
    float shininess = 32;  // -1 reflection part, -2 self-lit
    float reflectivity = 1;
    std::array<float, 3> colour{1, 1, 1};
    int bones = 0;
    std::vector<float> position, normal, tangent, texcoord;  // 3, 3, 3, 2 a vertex
    std::vector<float> weights, bone_index;                  // 4 a vertex when bones > 0
    std::vector<uint32_t> triangles;                         // 3 a triangle
};
struct jm_model {
    long long bones = 0;
    std::vector<jm_part> parts;
    float density_s = 0, density_t = 0;  // largest texture-coordinate change per ft
    bool reflective = false;
    float radius = 0;  // largest distance of a vertex from the origin
    int degenerate = 0;
};
// Parses ".jm" text; `label` names the file in messages. False (logged)
// for an unknown version, a count the data cannot hold, a bone count past
// MAX_MODEL_BONES or any number that fails to read.
[[nodiscard]] bool parse_jm(std::string_view text, const char *label, jm_model *out);

// The cached model of a data name or path (a case-only mismatch is taken
// with a warning), loading it and its level-of-detail companions on first
// use; 0 when it cannot be loaded. Without a GL context nothing is loaded.
[[nodiscard]] uint32_t LoadModel(const char *name);
// The bounding radius about the model's origin; 0 for a bad handle.
[[nodiscard]] float model_radius(uint32_t model);
[[nodiscard]] bool model_is_loaded(uint32_t model);
// After a track load (false): models no longer stamped with the current
// texture generation go; at shutdown (true): every model.
void DeleteStaleModels(bool all);

// What the model passes need from the frame: the camera, the light, the
// detail setting and the view frustum (world-space planes a x + b y + c z
// + d >= 0 inside).
struct model_view {
    std::array<float, 3> camera{};
    std::array<float, 3> right{1, 0, 0}, up{0, 1, 0}, forward{0, 0, -1};
    float fov_y = 60, aspect = 1, near_plane = 0.25f, far_plane = 5000;
    int model_detail = 50;  // the "model_detail" setting, 0..100
    bool reflections = false;
    std::array<float, 3> ambient{0.7f, 0.7f, 0.7f};  // ambient + global ambient
    std::array<float, 3> sun_colour{1, 1, 1};
    std::array<float, 3> sun_vector{0.577f, 0.577f, 0.577f};  // towards the sun, world
    std::array<float, 3> fog_colour{};
    float fog_density = 0;
};
// Sets the frame's view: frustum planes, level-of-detail factors and the
// light and fog of programs 2 and 3 (leaves program 1 current).
void models_set_view(const model_view &v);
// Whether a sphere can be seen in the current view.
[[nodiscard]] bool sphere_in_view(const float centre[3], float radius);
// The six planes of a view (left, right, bottom, top, near, far).
void view_frustum_planes(const model_view &v, float planes[6][4]);

// Bones for a skinned draw: count, centres and translations (3 floats
// each), rotations (9 floats each, column order).
struct model_bones {
    int count = 0;
    const float *centres = nullptr, *translations = nullptr, *rotations = nullptr;
};
// The lit pass with program 3 current, the caller's textures bound and
// model-view matrix set: the level of detail for `position` (world), the
// bones, then each part up to the first reflection part. `alpha` is the
// model alpha; `specular_map` whether a real specular map is bound.
void DrawModelLit(uint32_t model, const float position[3], const model_bones &bones, float alpha, bool specular_map);
// The reflection pass (program 2, environment texture bound, additive
// blending set by the caller): the reflection parts only. Nothing unless
// reflections are on and the model has a reflection part.
void DrawModelReflection(uint32_t model, const float position[3], const model_bones &bones);
[[nodiscard]] bool model_has_reflection(uint32_t model);
// The finest level's edges as lines in immediate mode, with the caller's
// program, colour and model-view matrix (the editor's wireframe view).
void DrawModelWireframe(uint32_t model);
// After the model passes: the extra texture units unbound, unit 0 active,
// blending and face culling off, program 1 current.
void models_end_pass();

// Statues (the starting-gate pieces among them): each with a model and in
// view, drawn lit with its texture and companions. Leaves program 1
// current and face culling off.
struct track_objects;
void draw_statues(const track_objects &objects);

// ---------------------------------------------------------------- messages

// Draws the text (lines split at '\n') centred in a width x height viewport,
// white on a dark band across the window, with a built-in 5x7 block font:
// upper-case letters, digits and punctuation (lower case is shown as upper
// case, other characters as '?'). Needs no font or image file. Leaves the
// unlit program current, depth testing off and face culling on, and the
// queue flushed.
void draw_message_text(std::string_view text, int width, int height);

// ---------------------------------------------------------------- text
//
// The program's fonts: the text font "@font.png" (the 94 printable ASCII
// characters, one texture) and the plate digit fonts "@numbers.png" and
// "@numbers-condensed.png" (pixels only, for ComposeText). Glyph cells are
// found by marker pixels: the top-left pixel's colour marks each band's top
// row at every cell boundary and column 0 at every band's top. Text units:
// a line is 1 high, the first line covers y 0..1, later lines lie lower;
// callers place and scale text with the matrix stack. Loaded once after the
// GL layer (LoadFonts) and deleted at shutdown (DeleteFonts).

enum class font_kind { text = 0, digits = 1, condensed = 2 };

struct font_record {
    GLuint texture = 0;           // the text font only
    std::vector<uint8_t> pixels;  // RGBA with mip chain, the digit fonts only
    int width = 0, height = 0;
    std::array<std::array<float, 4>, 256> glyph{};  // u0, v0, u1, v1 (v0 the top edge)
    std::array<float, 256> advance = [] {
        std::array<float, 256> a{};
        a.fill(2.0f / 3.0f);
        return a;
    }();
};

// The flags word of a text draw: bits 0..3 a palette index (bit 3 bright).
constexpr int TEXT_BRIGHT = 8;
constexpr int TEXT_GIVEN_COLOUR = 16;  // the caller's colour, not the palette
constexpr int TEXT_SHADOW_PASS = 32;

// Scans an RGBA image's marker pixels for the glyph cells of `chars` (in
// order, band by band), then turns the markers transparent white and
// rebuilds the mip chain. False for an image that is not RGBA.
[[nodiscard]] bool font_scan(kr_image *img, std::string_view chars, font_record *out);
// Reads the three fonts; one that cannot be read says "Can't open font
// '%.512s'" and stays empty (no text, blank plates).
void LoadFonts();
void DeleteFonts();
[[nodiscard]] const font_record &font(font_kind kind);

// The core primitive: the text at the current origin with the flags word
// (colour escapes "ESC[...m" change it as the text goes). Nothing while the
// text font has no texture. Leaves program 1 current and blending off.
void DrawTextFlags(float r, float g, float b, float a, std::string_view text, int flags);
// The variants skip empty and all-white-space texts. Shadowed ones draw a
// shadow (0, 0, 0, a/2) offset by (1/16, -1/16) first.
void DrawText(float r, float g, float b, float a, std::string_view text);
void DrawTextWhite(std::string_view text);
void DrawTextShadowed(float r, float g, float b, float a, std::string_view text);
void DrawTextGrey(std::string_view text);
void DrawTextCentered(float r, float g, float b, float a, float left, float right, std::string_view text);
void DrawTextCenteredShadowed(float r, float g, float b, float a, float left, float right, std::string_view text);
void DrawTextRightShadowed(float r, float g, float b, float a, float right, std::string_view text);
// The widest line in text units (escapes skipped, TAB to the next stop of
// eight spaces).
[[nodiscard]] float TextWidth(std::string_view text);

// One glyph as DrawTextFlags places it (the layout without GL, for tests
// and tools): pen position, width and colour.
struct text_glyph {
    char c = 0;
    float x = 0, y = 0, width = 0;
    std::array<float, 4> colour{};
};
void text_layout(const font_record &f, std::string_view text, int flags, const std::array<float, 4> &rgba,
                 std::vector<text_glyph> *out);

struct pixel_size {
    int width = 0, height = 0;
};
// A text's size in a font's image pixels (the digit fonts).
[[nodiscard]] pixel_size PixelTextSize(const font_record &f, std::string_view text);
// Blends the text in the digit font (the condensed one when the text is
// wider than 9/8 of the image) centred into an RGBA image of w x h (level 0).
void ComposeText(uint8_t *image, int w, int h, float r, float g, float b, float a, std::string_view text);

// Number plates. The colours of a bike texture's info text:
// "[numberbackground:%f,%f,%f" and "[numberforeground:%f,%f,%f", each clamped
// to 0..1 and scaled to 0..255; a tag whose numbers do not all convert is
// ignored (the colours passed in stay).
void number_plate_colours(const char *info, std::array<uint8_t, 3> *background, std::array<uint8_t, 3> *foreground);
// A w x h RGBA plate with its mip chain: transparent white, the number
// composed in white, then each colour channel c mapped to
// (bg - fg) c / 255 + fg, so the digits' dark parts take the foreground and
// their light rims the background; transparent outside the digits.
void compose_number_plate(std::string_view number, int w, int h, const std::array<uint8_t, 3> &background,
                          const std::array<uint8_t, 3> &foreground, kr_image *out);
// The plate as a texture of the current track load (0 without GL).
[[nodiscard]] GLuint ComposeNumberPlate(std::string_view number, const std::array<uint8_t, 3> &background,
                                        const std::array<uint8_t, 3> &foreground);

// The console's log labels: 3D speech bubbles with text (at most 1023
// characters), kept until cleared; the list grows by doubling.
struct log_label {
    std::array<float, 3> position{};
    int32_t key = 0;  // depth key, filled in by the drawing
    std::string text;
};
void log_label_add(float x, float y, float z, std::string_view text);
void log_labels_clear();
[[nodiscard]] std::span<const log_label> log_labels();
// The labels to draw, far to near, for a camera with backward axis `back`:
// fills each key and leaves out those closer than 2 ft in front of the eye
// or behind it.
void log_label_order(std::span<log_label> labels, const float camera[3], const float back[3],
                     std::vector<uint32_t> *order, std::vector<uint32_t> *scratch);
// Draws the labels facing the camera. `rotation` is the view rotation, row
// major, whose columns are the camera's side, up and back axes in the world.
void DrawLabels(const float camera[3], const float rotation[9]);

// ---------------------------------------------------------------- head-up display
//
// The view projection the instruments are measured against, and the ride
// view's instruments drawn from values the caller gathers (core/ reads the
// race and the bikes). The HUD frame (xh, yh) is the half width and height
// of the view at distance 1; instruments are drawn at z = -1 with an
// identity model-view. State: the last frame set, program lifetime.

struct hud_frame {
    float xh = 1, yh = 0.75f;
};
// The frame of a viewport for the `fov` setting in degrees: horizontal on
// a 4:3 screen, wider screens see more at the sides.
[[nodiscard]] hud_frame hud_frame_of(int width, int height, float fov);
// Viewport, the perspective projection of that frame between the planes,
// model-view identity; remembers the frame for the instruments.
void SetViewProjection(int width, int height, float fov, float near_plane, float far_plane);
[[nodiscard]] const hud_frame &current_hud_frame();
// A filled, alpha-blended rectangle in the current frame; blending off after.
void FillRect(float r, float g, float b, float a, float x0, float y0, float x1, float y1);
// A text frame in which the screen is n lines high: the first line touches
// the top edge, x = 0 is the left edge, the screen is 2 xh / s wide (s =
// 2 yh / n). Pushes the matrix; EndTextLines pops it.
void BeginTextLines(int n);
void EndTextLines();

// The needle's turn about (0, 0, -1) in degrees: the lower left at 0 rpm,
// straight up at 8000, the lower right at 16000.
[[nodiscard]] float tachometer_needle_degrees(float rpm);
// The gear image's cell (u0, v0, u1, v1) of gear index k (0 first gear):
// column k mod 3, row (k div 3) mod 3.
[[nodiscard]] std::array<float, 4> gear_cell(int gear);

// The suspension graph's history: six rings (fork position, fork speed,
// fork low-speed share; swing-arm position, shock speed, shock low-speed
// share) and the write index; 1024 means empty, and the first sample then
// zeroes the rings. The oldest sample is the one at the index.
constexpr int SUSPENSION_SAMPLES = 1024;
struct suspension_history {
    std::array<std::array<float, SUSPENSION_SAMPLES>, 6> rings{};
    int index = SUSPENSION_SAMPLES;
};
void suspension_record(suspension_history *h, const std::array<float, 6> &sample);
// The suspension graph of the HUD: switched by the console ("togglegraph"),
// its history recorded each race tic while on. Program lifetime; switching
// it on starts an empty history.
[[nodiscard]] bool hud_graph_on();
void hud_set_graph(bool on);
void hud_graph_record(const std::array<float, 6> &sample);
[[nodiscard]] const suspension_history &hud_graph_history();

// A rider's square on the map, (x, z) in map units 0..1.
struct hud_map_dot {
    float x = 0, z = 0;
    std::array<float, 3> colour{1, 1, 1};
};
// The viewed rider's arrow: map position and forward direction on the ground.
struct hud_map_arrow {
    bool shown = false;
    float x = 0, z = 0;
    float forward_x = 0, forward_z = -1;
};

// What the instruments show; texts are drawn as given (empty: nothing).
struct hud_input {
    bool graph = false;
    const suspension_history *history = nullptr;
    GLuint tach = 0, shifter = 0, pitboard = 0;
    float rpm = 0;
    int gear = 0;
    std::string_view number, lap_position, gap, last_lap, best_lap, lapping_warning;
    std::string_view replay_name;
    bool lean_indicator = false;
    float lean = 0;  // atan2 of the ground normal's x and y in the bike frame
    GLuint map = 0;
    float map_scale = 1;
    std::span<const hud_map_dot> dots;  // drawn in this order (last of the running order first)
    hud_map_arrow arrow;
    float title_alpha = 0;
    std::string_view title, subtitle;
};
// The instruments in their fixed order: suspension graph, tachometer with
// needle and gear, pitboard (and lapping warning), replayed rider's name,
// lean indicator, map, title card. Depth testing is off meanwhile and on
// after; face culling is left off.
void hud_draw(const hud_input &in);

// ---------------------------------------------------------------- screenshots and video

// The first free screenshot number: one more than the highest N among the
// names read with "screenshot%u" (so .png and .ppm both count).
[[nodiscard]] int64_t screenshot_first_number(const char *const *names);
// Reads the framebuffer (width x height) and saves "@screenshot%03d.png"
// with the next number that names no existing file; the saved file name
// (without "@") goes to `saved`. False on failure (logged).
[[nodiscard]] bool save_screenshot(const char *const *names, int width, int height, std::string *saved);
// A block of the framebuffer as 8-bit RGB, rows bottom-up as GL gives them.
[[nodiscard]] bool read_pixels_rgb(int x, int y, int width, int height, uint8_t *rgb);
// The framebuffer as 8-bit RGB rows top to bottom.
[[nodiscard]] bool read_frame_rgb(int width, int height, std::vector<uint8_t> *rgb);

// ---------------------------------------------------------------- terrain renderer
//
// Draws the loaded `Terrain` (track/) and keeps its GPU copies in step with a
// height field that ruts: a float height texture the terrain program lifts
// one shared patch mesh from, a quadtree level of detail with 16 stitching
// variants, detail textures composed on the GPU from the tile atlas, the
// shadow map and the ground decals, refreshed a little every frame.
// The load-time steps reach it through the track_services hooks
// (terrain_render_fill_services); start-up hands it the settings, the frame
// loop calls terrain_render_update every frame, and the views call
// terrain_update_detail_textures and then the draw.
// Its data hang off Terrain::render from the track load to the unload.

struct Terrain;
struct track_services;
struct track_lighting;
struct terrain_decal;

struct terrain_render_settings {
    float detail = 0.125f / 70.0f;   // terrain detail factor: 0.125 / ground_detail, or "--detail"
    int mesh_exponent = 4;           // "ground_mesh_dim" choice: patches of 2^m x 2^m blocks
    int texture_levels = 5;          // "ground_texture_levels" bit set (High 1, Mid 2, Low 4, ExtraLow 8)
    int texture_dim = 1024;          // "ground_texture_dim_new" in texels
    int texture_update_rate = 1;     // sub-squares per step of the detail-texture machine
    bool mipmaps = true;             // "ground_mipmaps"
    int treadmark_limit = 100000;
    bool wireframe = false;          // "--terrain-wireframe" and the console toggle
    bool disable_tmesh = false;      // "--disable-tmesh": one block per patch
    float max_detail_distance = 0;   // "--max-detail-distance" (0: not given)
    float detail_fade_distance = 0;
    bool frustum_culling = true;  // patches outside the view are not drawn
};
void terrain_render_configure(const terrain_render_settings &s);
[[nodiscard]] const terrain_render_settings &terrain_render_config();
void terrain_render_set_wireframe(bool on);

// Sets the renderer's load steps, release and the "terrain.png" reader and
// writer in the services (other members are left as they are).
void terrain_render_fill_services(track_services *s);
// Only the "terrain.png" reader and writer, which need no GL context
// (headless runs read height images too).
void height_image_fill_services(track_services *s);

// The load-time steps (also reachable one by one for tests and tools).
void terrain_render_upload_heights(Terrain *t);
void terrain_render_build_tile_atlas(Terrain *t);
void terrain_render_load_treadmarks(Terrain *t);
void terrain_render_upload_tilemap(Terrain *t);
void terrain_render_build_lod(Terrain *t);
void terrain_render_sort_decals(Terrain *t);
// Cleanup: every texture, buffer and array made for the terrain.
void terrain_render_unload(Terrain *t);

// Per frame (the frame loop's terrain update): re-uploads at most
// `height_budget` dirty height blocks (< 0: all) and advances the split radii
// (8000 units; all with an unlimited budget).
void terrain_render_update(Terrain *t, int height_budget);
[[nodiscard]] int terrain_update_heights(Terrain *t, int budget);
// Per frame, before the scene is drawn (the views): one step of the
// detail-texture update, around the camera of the last draw.
void terrain_update_detail_textures(Terrain *t);

// The draw with the matrices already set: camera position and view direction;
// with a frustum (and frustum culling on) the patches outside it are skipped.
struct view_frustum;
void terrain_draw(Terrain *t, const float camera[3], const float view_dir[3], const track_lighting *light,
                  const view_frustum *frustum = nullptr);

// A camera for terrain_draw_view: position, orientation as forward and up
// vectors, vertical field of view in degrees, viewport and clip planes.
struct terrain_camera {
    float position[3] = {0, 0, 0};
    float forward[3] = {0, 0, -1};
    float up[3] = {0, 1, 0};
    float fov_y = 60.0f;
    int x = 0, y = 0, width = 640, height = 480;
    float near_plane = 0.25f, far_plane = 5000.0f;
};
// Sets viewport, projection, modelview and the light, then draws the terrain.
// The matrices are left as set. Light null: the lighting defaults.
void terrain_draw_view(Terrain *t, const terrain_camera &camera, const track_lighting *light);

// Ground decals. Bad indices answer "Out of range decal index" and change nothing.
void terrain_decal_append(Terrain *t, const terrain_decal &d);
void terrain_decal_insert(Terrain *t, int index, const terrain_decal &d);
void terrain_decal_replace(Terrain *t, int index, const terrain_decal &d);
void terrain_decal_remove(Terrain *t, int index);
// "toggledecals": hidden decals stay in the list but are not drawn.
void terrain_toggle_decals(Terrain *t);
// Hides or shows the decals; redraws the detail levels only on a change.
void terrain_set_decals_hidden(Terrain *t, bool hidden);
// Whether another treadmark may be laid ("treadmark_limit"); counts it when so.
[[nodiscard]] bool terrain_lay_treadmark(Terrain *t);

// ---------------------------------------------------------------- scene effects
//
// What surrounds the terrain and the bikes in a frame: the sky box, the sun
// handed to the lit programs, fog, camera-facing billboards (the roost among
// them), lens flares, and the tyre marks laid as ground decals. The views
// call them in the scene's order: scene_load_view, DrawSky, scene_fog,
// scene_translate, SetSunLight, the terrain and the models, DrawBillboards,
// scene_fog_off, DrawLensFlares. State: the frame's environment texture and
// the billboards' sort buffers (grown to the most billboards seen, never
// per frame once a track has been shown).

struct billboard;

// Six planes (a, b, c, d) with inward unit normals: a point p is inside a
// plane when a*p.x + b*p.y + c*p.z + d >= 0. Near, far, left, right, bottom, top.
struct view_frustum {
    std::array<std::array<float, 4>, 6> planes{};
};
// False when the axis-aligned box lies wholly outside one plane (it may
// still be outside near a corner: the test is conservative).
[[nodiscard]] bool box_in_frustum(const view_frustum &f, const float lo[3], const float hi[3]);

// A camera made ready for drawing: the eye, its side, up and back axes in
// the world (the view looks along -back), the half-angle tangents of the
// projection, the clip planes, the viewport and the frustum.
struct scene_view {
    std::array<float, 3> eye{};
    std::array<float, 3> side{1, 0, 0}, up{0, 1, 0}, back{0, 0, 1};
    float tan_x = 1, tan_y = 1;
    float near_plane = 0.25f, far_plane = 5000.0f;
    int x = 0, y = 0, width = 640, height = 480;
    view_frustum frustum;
};
[[nodiscard]] scene_view scene_view_of(const terrain_camera &c);
// Viewport, projection, and the view rotation alone on the modelview stack.
void scene_load_view(const scene_view &v);
// Adds the translation by the negated eye to the modelview.
void scene_translate(const scene_view &v);

// The sky box, drawn first with the view rotation alone; with `fugly` the
// colour and depth buffers are cleared to a flat blue instead. Leaves the
// depth test on with GL_LEQUAL and depth writes on.
void DrawSky(const track_lighting &light, bool fugly);
// Fog of the lighting on the unlit, lit-model and terrain programs (density
// 0: none); scene_fog_off clears it before labels and the head-up display.
void scene_fog(const track_lighting &light);
void scene_fog_off();

// The sun handed to the lit programs: its direction (towards it) turned
// into eye space as u_light_position of programs 3 and 5; u_envmat from the
// view's rotation (eye to world) and the lighting's environment texture
// ("sky_env", 0 without one) for the reflection pass.
void SetSunLight(const track_lighting &light, const scene_view &v);
[[nodiscard]] GLuint scene_env_texture();

// Camera-facing billboards, far to near: the roost particles' (depth key
// widened by their size) and the track's. Billboards without a texture or
// with alpha 0 are skipped; `lookahead` above 1 lets a billboard with the
// current texture move forward past up to lookahead-1 others it does not
// overlap. Returns the number drawn (also the billboard statistic).
int DrawBillboards(std::span<const billboard> particles, std::span<const billboard> boards, const scene_view &v,
                   int lookahead);
// The sort itself (no GL): indices into particles then boards (particles
// first, boards numbered from particles.size()), far to near, reordered.
void billboard_draw_order(std::span<const billboard> particles, std::span<const billboard> boards, const scene_view &v,
                          int lookahead, std::vector<uint32_t> *order);

// Lens flares of the lighting whose spot on screen shows bright sky (one
// colour and one depth pixel read back per flare), drawn additively on top.
void DrawLensFlares(const track_lighting &light, const scene_view &v);
// A flare's intensity from its place on screen (x, y in the units of
// tan_x, tan_y): 1 inside, fading to 0 within 1/32 of the smaller
// half-extent from each edge.
[[nodiscard]] float flare_edge_intensity(float x, float y, float tan_x, float tan_y);

// Tyre marks. The last mark of a wheel (x, y, z; y is 0 once a mark was
// laid) moves on as marks are laid behind the wheel at `wheel`; slip is the
// contact point's speed, speed the wheel's; wheel_index 0 rear, 1 front.
// True when a mark was laid. Nothing is laid where the terrain is not drawn.
[[nodiscard]] bool LayTreadmark(Terrain *t, float last[3], const float wheel[3], float slip, float speed,
                                int wheel_index);
