// Textures by name: the cache with its per-track lifetime, links and
// aliases, the two size reductions, uploads with wrap, filter and
// compression options, the memory count, and ANIM1 animations.
#include "platform/platform.h"
#include "render/render_local.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

namespace {

struct texture_record {
    // stamp is the generation of the last track load that used the texture. bytes is that
    // texture's share of memory_used.
    GLuint texture = 0;
    uint32_t stamp = 0;
    uint32_t bytes = 0;
    std::string info;
    // Separates no info from empty info. TextureInfo returns null only in the first case.
    bool has_info = false;
    std::string name;
};

// Held through unique_ptr so pointers returned by LoadImageCached survive growth of the vector.
struct cached_image {
    std::string name;
    uint32_t stamp = 0;
    kr_image image;
};

struct anim_record {
    GLuint texture = 0;
    anim_sequence seq;
    int start_tic = 0;
    bool paused = false;
    // The frame index most recently uploaded, which AdvanceAnimations compares against.
    int current = 0;
};

std::vector<texture_record> textures;
// Link name to target. load_texture uses the first match.
std::vector<std::pair<std::string, std::string>> aliases;
std::vector<std::unique_ptr<cached_image>> images;
std::vector<anim_record> animations;
// Counts the track loads of the run: a texture carries the count of the last
// load that used it and the end of a load deletes those it did not use, so
// the count outlives every track.
uint32_t generation = 0;
// Bytes uploaded since the last texture_begin_track_load. Full uploads in upload_levels add to it.
uint32_t memory_used = 0;
int reduction_level = 0;
texture_compress compress_mode = texture_compress::no;

// Links may name links; a cycle must not recurse for ever.
constexpr int MAX_LINK_DEPTH = 16;

// Lengths must match, and bytes are passed to tolower as unsigned char.
bool equal_ci(const std::string &a, const char *b)
{
    size_t n = std::strlen(b);
    if (a.size() != n) {
        return false;
    }
    for (size_t i = 0; i < n; i++) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Linear search. The first record with this handle wins.
const texture_record *find_record(GLuint handle)
{
    for (const texture_record &r : textures) {
        if (r.texture == handle) {
            return &r;
        }
    }
    return nullptr;
}

GLenum pixel_format(int components)
{
    // Any component count other than 3 or 4 uploads as single-channel.
    return components == 4 ? GL_RGBA : components == 3 ? GL_RGB : GL_RED;
}

// Compressed formats exist here for RGBA and RGB only. Every other count gets compressed RGB.
GLint internal_format(int components, bool compressed)
{
    if (compressed) {
        return components == 4 ? GL_COMPRESSED_RGBA : GL_COMPRESSED_RGB;
    }
    return components == 4 ? GL_RGBA8 : components == 3 ? GL_RGB8 : GL_R8;
}

// The border colour of an RGB image: the mean of the most common colour
// (by 4-bit cells) along its edge.
void border_colour(const uint8_t *px, int w, int h, int comp, float out[4])
{
    std::vector<int> cells(4096, 0);
    std::vector<std::array<int, 3>> sums(4096, {0, 0, 0});
    auto add = [&](int x, int y) {
        const uint8_t *p = px + (size_t(y) * size_t(w) + size_t(x)) * size_t(comp);
        // A 12-bit cell from the top 4 bits of each channel. Example: (0xAB, 0x12, 0xF0) falls in
        // cell 0xA1F.
        int cell = (p[0] >> 4) << 8 | (p[1] >> 4) << 4 | (p[2] >> 4);
        cells[size_t(cell)]++;
        for (int ch = 0; ch < 3; ch++) {
            sums[size_t(cell)][size_t(ch)] += p[ch];
        }
    };
    // Corners are counted twice, once from each edge.
    for (int x = 0; x < w; x++) {
        add(x, 0);
        add(x, h - 1);
    }
    for (int y = 0; y < h; y++) {
        add(0, y);
        add(w - 1, y);
    }
    // On a tie the lowest cell index wins, because max_element returns the first maximum.
    size_t best = size_t(std::max_element(cells.begin(), cells.end()) - cells.begin());
    for (size_t ch = 0; ch < 3; ch++) {
        out[ch] = float(sums[best][ch]) / float(cells[best]) / 255.0f;
    }
    out[3] = 1.0f;
}

void set_wrap(GLenum name, bool repeat)
{
    if (repeat) {
        gl.TexParameteri(GL_TEXTURE_2D, name, GL_REPEAT);
        return;
    }
    // GL_CLAMP is gone from core and ES contexts; the error it raises there
    // is cleared and the edge clamp used instead.
    gl.TexParameteri(GL_TEXTURE_2D, name, GLint(KRGL_CLAMP));
    // Drains every pending error, including any raised before this call. The edge clamp is then
    // set in every case.
    while (gl.GetError() != GL_NO_ERROR) {
    }
    gl.TexParameteri(GL_TEXTURE_2D, name, GL_CLAMP_TO_EDGE);
}

// Replaces every level of the bound texture from a chain.
void upload_levels(const uint8_t *pixels, int w, int h, int comp, int levels, bool compressed, bool sub)
{
    GLenum format = pixel_format(comp);
    size_t offset = 0;
    for (int level = 0; level < levels; level++) {
        if (sub) {
            gl.TexSubImage2D(GL_TEXTURE_2D, level, 0, 0, w, h, format, GL_UNSIGNED_BYTE, pixels + offset);
        } else {
            gl.TexImage2D(GL_TEXTURE_2D, level, internal_format(comp, compressed), w, h, 0, format, GL_UNSIGNED_BYTE,
                          pixels + offset);
            uint32_t bytes = uint32_t(size_t(w) * size_t(h) * size_t(comp));
            GLint size = 0;
            // Counts the driver's compressed size when it reports one, otherwise the raw w×h×comp
            // bytes.
            if (compressed && krglGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_COMPRESSED_IMAGE_SIZE,
                                                         &size) &&
                size > 0) {
                bytes = uint32_t(size);
            }
            memory_used += bytes;
        }
        offset += size_t(w) * size_t(h) * size_t(comp);
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
}

// "-repeat." is tested first. "-hrepeat." and "-vrepeat." do not contain it, because the hyphen
// comes before h or v.
unsigned name_wrap_flags(const std::string &name)
{
    if (name.find("-repeat.") != std::string::npos) {
        return TEX_REPEAT_S | TEX_REPEAT_T;
    }
    if (name.find("-hrepeat.") != std::string::npos) {
        return TEX_REPEAT_S;
    }
    if (name.find("-vrepeat.") != std::string::npos) {
        return TEX_REPEAT_T;
    }
    return 0;
}

// The memory the GL texture took, from the counter around its creation.
GLuint create_counted(const uint8_t *px, int w, int h, int comp, unsigned flags, uint32_t *bytes)
{
    uint32_t before = memory_used;
    GLuint t = CreateTexture(px, w, h, comp, flags);
    *bytes = memory_used - before;
    return t;
}

GLuint load_animation(const std::string &name, const std::string &file, std::span<const uint8_t> data)
{
    anim_sequence seq;
    if (!decode_anim(data, file.c_str(), &seq)) {
        return 0;
    }
    const anim_frame &f = seq.frames[size_t(seq.sequence[0])];
    uint32_t bytes = 0;
    // The first frame in the sequence is uploaded. AdvanceAnimations later replaces its levels in
    // place.
    GLuint t = create_counted(f.pixels.data(), f.width, f.height, f.components, name_wrap_flags(name), &bytes);
    if (!t) {
        return 0;
    }
    textures.push_back(texture_record{t, generation, bytes, {}, false, name});
    anim_record a;
    a.texture = t;
    a.current = seq.sequence[0];
    a.seq = std::move(seq);
    animations.push_back(std::move(a));
    return t;
}

GLuint load_texture(const char *requested, int depth);

GLuint load_link(const std::string &name, std::span<const uint8_t> data, int depth)
{
    // The word "LINK", then the other name.
    size_t i = 0;
    // load_texture already checked that the first word is LINK, so the 4 bytes skipped after the
    // leading whitespace are that word.
    while (i < data.size() && std::isspace(data[i])) {
        i++;
    }
    i += 4;
    while (i < data.size() && std::isspace(data[i])) {
        i++;
    }
    // At most 1023 bytes of target. Trailing whitespace is then trimmed.
    size_t n = std::min<size_t>(data.size() - std::min(i, data.size()), 1023);
    std::string target(reinterpret_cast<const char *>(data.data()) + std::min(i, data.size()), n);
    while (!target.empty() && std::isspace(static_cast<unsigned char>(target.back()))) {
        target.pop_back();
    }
    if (target.empty()) {
        return 0;
    }
    // Recorded before loading, so later requests for name go straight to the target. The depth
    // count catches links that form a cycle.
    aliases.emplace_back(name, target);
    return load_texture(target.c_str(), depth + 1);
}

GLuint load_texture(const char *requested, int depth)
{
    // Nothing loads before GL is ready, and an empty name returns 0.
    if (!requested || !*requested || !krgl.ready) {
        return 0;
    }
    if (depth > MAX_LINK_DEPTH) {
        velk_say(VELK_LINE, "Too many links for texture '%.900s'", requested);
        return 0;
    }
    std::string name = requested;
    // One alias step only. Longer chains are followed by load_link recursing when a link file is
    // read.
    for (const auto &a : aliases) {
        if (a.first == name) {
            name = a.second;
            break;
        }
    }
    // An exact match is tried first, then a case-insensitive one with a warning. Both stamp the
    // record with the current generation, so DeleteStaleTextures keeps it.
    for (texture_record &r : textures) {
        if (r.name == name) {
            r.stamp = generation;
            return r.texture;
        }
    }
    for (texture_record &r : textures) {
        if (equal_ci(r.name, name.c_str())) {
            velk_say(VELK_LINE, "Warning: case mismatch on '%.900s'", name.c_str());
            r.stamp = generation;
            return r.texture;
        }
    }
    // A leading '!' is dropped from the file name and exempts the image from the reduction level.
    // The cache name keeps the '!', so the two spellings are cached apart.
    bool exempt = name[0] == '!';
    std::string file = exempt ? name.substr(1) : name;
    std::vector<uint8_t> data;
    if (!read_whole_file(file.c_str(), &data)) {
        if (velk_verbosity() > 0) {
            velk_say(VELK_LINE, "Can't open texture \"%.900s\"", file.c_str());
        }
        return 0;
    }
    // The first whitespace-delimited word, up to 15 bytes. The zeroed array keeps it terminated.
    char word[16] = {};
    {
        size_t i = 0, n = 0;
        while (i < data.size() && std::isspace(data[i])) {
            i++;
        }
        while (i < data.size() && !std::isspace(data[i]) && n < 15) {
            word[n++] = char(data[i++]);
        }
    }
    if (std::strcmp(word, "LINK") == 0) {
        return load_link(name, data, depth);
    }
    if (std::strcmp(word, "ANIM1") == 0) {
        return load_animation(name, file, data);
    }
    kr_image img;
    if (!decode_any(data, file.c_str(), &img)) {
        return 0;
    }
    // A side ".info" file is appended to any info from the image itself. Either source sets
    // has_info.
    std::string side = file + ".info";
    std::vector<uint8_t> info;
    bool has_info = !img.info.empty();
    if (read_whole_file(side.c_str(), &info)) {
        img.info.append(reinterpret_cast<const char *>(info.data()), info.size());
        has_info = true;
    }
    build_mip_chain(&img, file.c_str());
    bool npot = image_resample_pow2(&img, file.c_str());

    int detail = exempt ? 0 : reduction_level;
    image_drop_levels(&img, detail_levels_to_drop(img.width, img.height, detail));
    // The log reports the size before the automatic drop only. The reduction-level drop has
    // already happened.
    int before_w = img.width, before_h = img.height;
    int automatic = automatic_levels_to_drop(img);
    if (automatic > 0) {
        image_drop_levels(&img, automatic);
        velk_say(VELK_LINE, "%.64s reduced to %dx%d (originally %dx%d)", name.c_str(), img.width, img.height, before_w,
                 before_h);
    }

    // "always" compresses everything, and "yes" compresses only images whose info holds
    // "[compress]". Both need desktop GL with major version above 1.
    bool requested_compress = img.info.find("[compress]") != std::string::npos;
    bool compress = compress_mode == texture_compress::always ||
                    (compress_mode == texture_compress::yes && requested_compress);
    compress = compress && krgl.facts.major > 1 && !krgl.facts.es;
    unsigned flags = name_wrap_flags(name) | (compress ? TEX_COMPRESS : 0u);
    uint32_t bytes = 0;
    GLuint t = create_counted(img.pixels.data(), img.width, img.height, img.components, flags, &bytes);
    if (!t) {
        return 0;
    }
    // img.info is moved only here, after its last read.
    textures.push_back(texture_record{t, generation, bytes, std::move(img.info), has_info, name});
    if (npot) {
        velk_say(VELK_LINE, "Warning: Non power of 2 texture '%.950s'", name.c_str());
    }
    return t;
}

} // namespace

// Levels outside 0..10 are clamped.
void texture_set_reduction_level(int level) { reduction_level = std::clamp(level, 0, 10); }
void texture_set_compress(texture_compress mode) { compress_mode = mode; }

GLuint LoadTexture(const char *name) { return load_texture(name, 0); }

// Points into a record, so it should not be kept past the next load, which may move records, or
// past a deletion.
const char *TextureName(GLuint handle)
{
    const texture_record *r = find_record(handle);
    return r ? r->name.c_str() : nullptr;
}

const char *TextureInfo(GLuint handle)
{
    const texture_record *r = find_record(handle);
    return r && r->has_info ? r->info.c_str() : nullptr;
}

// Leaves the new texture bound. Unpack alignment 1 lets rows of any byte width be read tightly.
// With mipmaps, pixels must hold the whole chain of mip_level_count levels.
GLuint CreateTexture(const uint8_t *pixels, int width, int height, int components, unsigned flags)
{
    if (!krgl.ready || !pixels || width <= 0 || height <= 0 || components < 1 || components > 4) {
        return 0;
    }
    GLuint t = krglGenTexture();
    if (!t) {
        return 0;
    }
    gl.BindTexture(GL_TEXTURE_2D, t);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    set_wrap(GL_TEXTURE_WRAP_S, flags & TEX_REPEAT_S);
    set_wrap(GL_TEXTURE_WRAP_T, flags & TEX_REPEAT_T);
    bool mipmaps = !(flags & TEX_NO_MIPMAPS);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, mipmaps ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    // When the driver rejects linear filtering, nearest filtering of the same mipmap kind is used.
    if (gl.GetError() != GL_NO_ERROR) {
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, mipmaps ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST);
    }
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Border colours exist on desktop GL only (ES before 3.2 lacks them).
    if (!krgl.facts.es && components >= 3) {
        // RGBA images get transparent black. RGB images get their dominant edge colour.
        float border[4] = {0, 0, 0, 0};
        if (components == 3) {
            border_colour(pixels, width, height, components, border);
        }
        gl.TexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
    }
    int levels = mipmaps ? mip_level_count(width, height) : 1;
    // Max level 0 makes a single-level texture complete without mipmaps.
    if (!mipmaps) {
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    }
    upload_levels(pixels, width, height, components, levels, (flags & TEX_COMPRESS) != 0, false);
    return t;
}

GLuint CreateTexture(const uint8_t *pixels, int width, int height, int components)
{
    // Flags 0 means clamped on both axes, with mipmaps.
    return CreateTexture(pixels, width, height, components, 0);
}

// Looked up by exact name, and a hit refreshes the stamp. A failed read is not cached, so it is
// retried on every call.
const kr_image *LoadImageCached(const char *name)
{
    if (!name) {
        return nullptr;
    }
    for (auto &c : images) {
        if (c->name == name) {
            c->stamp = generation;
            return &c->image;
        }
    }
    auto c = std::make_unique<cached_image>();
    if (!image_read(name, &c->image)) {
        return nullptr;
    }
    c->name = name;
    c->stamp = generation;
    images.push_back(std::move(c));
    return &images.back()->image;
}

// No wrap flags. Stamped with the current generation, with an empty name when name is null.
GLuint CreateTrackTexture(const char *name, const uint8_t *pixels, int width, int height, int components)
{
    uint32_t bytes = 0;
    GLuint t = create_counted(pixels, width, height, components, 0, &bytes);
    if (t) {
        textures.push_back(texture_record{t, generation, bytes, "", false, name ? name : ""});
    }
    return t;
}

void texture_begin_track_load()
{
    // Textures reused from earlier loads are not counted again, so memory_used covers only this
    // load's uploads.
    generation++;
    memory_used = 0;
}

uint32_t texture_memory_used() { return memory_used; }
uint32_t texture_generation() { return generation; }

void DeleteStaleTextures(bool all)
{
    // A stamp of 0 marks items made before any track load, which survive unless all is set.
    auto stale = [all](uint32_t stamp) { return all || (stamp != 0 && stamp != generation); };
    for (auto it = textures.begin(); it != textures.end();) {
        if (!stale(it->stamp)) {
            ++it;
            continue;
        }
        if (velk_verbosity() > 0) {
            velk_say(VELK_LINE, "deleting tid %d (%.900s)", int(it->texture), it->name.c_str());
        }
        krglDeleteTexture(it->texture);
        it = textures.erase(it);
    }
    for (auto it = images.begin(); it != images.end();) {
        if (!stale((*it)->stamp)) {
            ++it;
            continue;
        }
        if (velk_verbosity() > 0) {
            velk_say(VELK_LINE, "deleting image %.900s", (*it)->name.c_str());
        }
        it = images.erase(it);
    }
    // Animations whose texture record was just deleted go too.
    for (size_t i = 0; i < animations.size();) {
        if (find_record(animations[i].texture)) {
            i++;
            continue;
        }
        if (velk_verbosity() > 0) {
            velk_say(VELK_LINE, "deleting anim %d for tid %d", int(i), int(animations[i].texture));
        }
        animations.erase(animations.begin() + std::ptrdiff_t(i));
    }
    // Aliases survive ordinary cleanups and are cleared only by a full one.
    if (all) {
        aliases.clear();
    }
}

// ---------------------------------------------------------------- animations

int anim_frame_at(const anim_sequence &a, int start_tic, int tic)
{
    // An empty sequence gives frame 0.
    int q = int(a.sequence.size());
    if (q == 0) {
        return 0;
    }
    // Time before start_tic counts as step 0, and tics_per_step is at least 1. Example: sequence
    // {3,1,2}, 5 tics per step and start 100. Tic 112 is step 2, so frame 2. Tic 120 is step 4:
    // looping gives step 1 (frame 1), otherwise step 2 (frame 2).
    int64_t step = std::max<int64_t>(0, int64_t(tic) - start_tic) / std::max(1, a.tics_per_step);
    step = a.loop ? step % q : std::min<int64_t>(step, q - 1);
    return a.sequence[size_t(step)];
}

void AdvanceAnimations(int tic)
{
    for (anim_record &a : animations) {
        if (a.paused) {
            continue;
        }
        int f = anim_frame_at(a.seq, a.start_tic, tic);
        // Pixels are uploaded only when the frame changes.
        if (f == a.current) {
            continue;
        }
        a.current = f;
        const anim_frame &fr = a.seq.frames[size_t(f)];
        // krglFlush is called before the texture is rebound and its levels replaced.
        krglFlush();
        gl.BindTexture(GL_TEXTURE_2D, a.texture);
        // A sub upload into existing storage, so each frame must match the size of the first frame
        // uploaded.
        upload_levels(fr.pixels.data(), fr.width, fr.height, fr.components, mip_level_count(fr.width, fr.height),
                      false, true);
    }
}

// Every record with this texture is restarted and unpaused.
void restart_animation(GLuint texture, int start_tic)
{
    for (anim_record &a : animations) {
        if (a.texture == texture) {
            a.start_tic = start_tic;
            a.paused = false;
        }
    }
}

void pause_animation(GLuint texture)
{
    for (anim_record &a : animations) {
        if (a.texture == texture) {
            a.paused = true;
        }
    }
}

// frame and frames are written only when an animation is found.
bool animation_frame(GLuint texture, int *frame, int *frames)
{
    for (const anim_record &a : animations) {
        if (a.texture == texture) {
            *frame = a.current;
            *frames = int(a.seq.frames.size());
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------- painted textures

namespace {

const anim_record *find_animation(GLuint texture)
{
    for (const anim_record &a : animations) {
        if (a.texture == texture) {
            return &a;
        }
    }
    return nullptr;
}

// The decoded image a plain texture was made from (kept by name).
const kr_image *source_image(GLuint texture)
{
    // The name is looked up again through the image cache, which decodes the file if it is not
    // cached.
    const char *name = TextureName(texture);
    return name ? LoadImageCached(name) : nullptr;
}

}  // namespace

bool texture_frame(GLuint texture, int frame, const uint8_t **pixels, int *width, int *height, int *components)
{
    // Animations serve any valid frame index from their decoded frames.
    if (const anim_record *a = find_animation(texture)) {
        if (frame < 0 || size_t(frame) >= a->seq.frames.size()) {
            return false;
        }
        const anim_frame &f = a->seq.frames[size_t(frame)];
        *pixels = f.pixels.data();
        *width = f.width;
        *height = f.height;
        *components = f.components;
        return true;
    }
    // A plain texture has only frame 0, served from its cached decoded image.
    const kr_image *img = frame == 0 ? source_image(texture) : nullptr;
    if (!img || img->pixels.empty()) {
        return false;
    }
    *pixels = img->pixels.data();
    *width = img->width;
    *height = img->height;
    *components = img->components;
    return true;
}

void texture_paint(GLuint texture, const uint8_t *pixels, int width, int height, int components)
{
    // Only textures known to the cache can be painted.
    if (!krgl.ready || !find_record(texture) || width <= 0 || height <= 0) {
        return;
    }
    // A painted animation shows what was painted, not its next frame.
    pause_animation(texture);
    krglFlush();
    gl.BindTexture(GL_TEXTURE_2D, texture);
    GLenum format = pixel_format(components);
    size_t offset = 0;
    int w = width, h = height;
    // Each level is respecified in full, so pixels must hold a whole mip chain for width×height.
    // These uploads are not added to memory_used.
    for (int level = 0; level < mip_level_count(width, height); level++) {
        gl.TexImage2D(GL_TEXTURE_2D, level, internal_format(components, false), w, h, 0, format, GL_UNSIGNED_BYTE,
                      pixels + offset);
        offset += size_t(w) * size_t(h) * size_t(components);
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
}
