// Image files: PPM, PGM, the predictive J6/J7 format and PNG (through
// libpng) decoded from memory, and the PNG writers. No GL here: the track
// code reads its height and map images through these without a context.
//
// Every size read from a file is checked against the data that follows it
// before anything is allocated or copied.
#include "files/files.h"
#include "platform/platform.h"
#include "render/render_local.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace {

// ---------------------------------------------------------------- header text

struct cursor {
    // p is the next byte and end is one past the last; every reader stops at end.
    const uint8_t *p;
    const uint8_t *end;
};

bool is_space(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A comment runs up to its newline, and the outer loop then consumes that newline as white space.
void skip_space_and_comments(cursor &c)
{
    while (c.p < c.end) {
        if (is_space(*c.p)) {
            c.p++;
        } else if (*c.p == '#') {
            while (c.p < c.end && *c.p != '\n') {
                c.p++;
            }
        } else {
            break;
        }
    }
}

// The first word: at most 15 characters after leading white space.
void read_word(cursor &c, char word[16])
{
    // Skips white space but not comments. A word longer than 15 characters is cut there and its
    // rest stays at the cursor; word is always NUL-terminated.
    while (c.p < c.end && is_space(*c.p)) {
        c.p++;
    }
    int n = 0;
    while (c.p < c.end && !is_space(*c.p) && n < 15) {
        word[n++] = char(*c.p++);
    }
    word[n] = 0;
}

// A decimal number up to `max`, after comments; false when there is none or
// it is too large.
bool read_number(cursor &c, int64_t max, int64_t *out)
{
    skip_space_and_comments(c);
    // The first byte after any white space and comments must be a digit, or this fails with the
    // cursor left on that byte.
    if (c.p >= c.end || *c.p < '0' || *c.p > '9') {
        return false;
    }
    int64_t v = 0;
    while (c.p < c.end && *c.p >= '0' && *c.p <= '9') {
        v = v * 10 + (*c.p++ - '0');
        // The check after each digit means v never exceeds about ten times max, so it cannot
        // overflow; with max 65535, "70000" fails at its fifth digit.
        if (v > max) {
            return false;
        }
    }
    *out = v;
    return true;
}

bool read_dimensions(cursor &c, int64_t *w, int64_t *h)
{
    // Width first, then height; each is capped while being read, and then the pair must pass
    // image_size_ok.
    return read_number(c, MAX_IMAGE_DIM, w) && read_number(c, MAX_IMAGE_DIM, h) && image_size_ok(*w, *h);
}

// PPM and PGM share their grammar; `components` is 3 or 1.
bool decode_netpbm(std::span<const uint8_t> data, const char *label, int components, kr_image *out)
{
    const char *kind = components == 3 ? "PPM" : "PGM";
    cursor c{data.data(), data.data() + data.size()};
    char word[16];
    read_word(c, word);
    // Any magic word other than the binary one is parsed as plain-text samples.
    bool binary = std::strcmp(word, components == 3 ? "P6" : "P5") == 0;
    int64_t w = 0, h = 0, max = 0;
    // maxval must be between 1 and 65535.
    if (!read_dimensions(c, &w, &h) || !read_number(c, 65535, &max) || max < 1) {
        velk_say(VELK_LINE, "Can't get %s dimensions", kind);
        return false;
    }
    // image_size_ok has already bounded w·h, so this product is within the checked pixel count.
    size_t count = size_t(w * h) * size_t(components);
    std::vector<uint8_t> px(count);
    if (binary) {
        // One white-space byte ends the header.
        if (c.p >= c.end) {
            velk_say(VELK_LINE, "%s data ends early in %.900s", kind, label);
            return false;
        }
        // Skips exactly one byte, whatever it is.
        c.p++;
        // Samples take two bytes, high byte first, once maxval reaches 256.
        size_t bytes_per_sample = max < 256 ? 1 : 2;
        // Dividing instead of multiplying keeps the size check itself from overflowing.
        if (size_t(c.end - c.p) / bytes_per_sample < count) {
            velk_say(VELK_LINE, "%s data ends early in %.900s", kind, label);
            return false;
        }
        for (size_t i = 0; i < count; i++) {
            // Binary samples above maxval are clamped to it.
            int64_t v = bytes_per_sample == 1 ? c.p[i] : (c.p[2 * i] << 8 | c.p[2 * i + 1]);
            if (v > max) {
                v = max;
            }
            // Scaling truncates; for example, with maxval 1023 a sample of 512 becomes 127.
            px[i] = uint8_t(max == 255 ? v : v * 255 / max);
        }
    } else {
        for (size_t i = 0; i < count; i++) {
            int64_t v = 0;
            // Text samples above maxval make read_number fail instead of being clamped.
            if (!read_number(c, max, &v)) {
                velk_say(VELK_LINE, "%s data ends early in %.900s", kind, label);
                return false;
            }
            px[i] = uint8_t(max == 255 ? v : v * 255 / max);
        }
    }
    out->width = int(w);
    out->height = int(h);
    out->components = components;
    // Only level 0; image_read builds the mip chain after decoding.
    out->levels = 1;
    out->pixels = std::move(px);
    out->info.clear();
    return true;
}

// ---------------------------------------------------------------- PNG

// Bytes read or decoded between two calls of a loading tick.
constexpr size_t TICK_BYTES = size_t(1) << 20;

// pos is the offset of the next byte to read, and last_tick is the offset at the last tick call.
struct png_source {
    std::span<const uint8_t> data;
    size_t pos;
    const char *label;
    void (*tick)() = nullptr;
    size_t last_tick = 0;
};

void png_read_bytes(png_structp png, png_bytep out, size_t n)
{
    auto *src = static_cast<png_source *>(png_get_io_ptr(png));
    // pos never passes the end of data, so this subtraction cannot wrap. A short read raises a
    // libpng error, which unwinds through png_fail.
    if (n > src->data.size() - src->pos) {
        png_error(png, "data ends early");
    }
    std::memcpy(out, src->data.data() + src->pos, n);
    src->pos += n;
    // The tick fires once per TICK_BYTES of input.
    if (src->tick && src->pos - src->last_tick >= TICK_BYTES) {
        src->last_tick = src->pos;
        src->tick();
    }
}

void png_fail(png_structp png, png_const_charp message)
{
    // The label given as the error pointer when the read or write struct was created; this
    // function never returns.
    const char *label = static_cast<const char *>(png_get_error_ptr(png));
    velk_say(VELK_LINE, "PNG error in %.900s: %s", label ? label : "", message);
    png_longjmp(png, 1);
}

// Warnings are dropped.
void png_warn(png_structp, png_const_charp) {}

// The layout after the transforms requested in png_read_header, not the layout stored in the file.
struct png_header {
    int width;
    int height;
    int channels;
    int bit_depth;
};

// libpng reports errors by longjmp back to the setjmp below; the two phase
// functions hold nothing that needs destroying, and everything they fill
// belongs to the caller, which cleans up after either outcome.
bool png_read_header(png_structp png, png_infop info, bool grey16, png_header *out)
{
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    // Images larger than MAX_IMAGE_DIM in either direction fail inside png_read_info.
    png_set_user_limits(png, MAX_IMAGE_DIM, MAX_IMAGE_DIM);
    png_read_info(png, info);
    png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    int color = png_get_color_type(png, info);
    int depth = png_get_bit_depth(png, info);
    bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    // Palettes and grey below 8 bits are expanded on both paths.
    if (color == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
    }
    if (color == PNG_COLOR_TYPE_GRAY && depth < 8) {
        png_set_expand_gray_1_2_4_to_8(png);
    }
    bool colour = (color & PNG_COLOR_MASK_COLOR) != 0;
    // For grey16, alpha is dropped and colour is reduced to grey; the negative weights ask libpng
    // for its default coefficients. 16-bit depth is kept, so the caller sees 8- or 16-bit grey.
    if (grey16) {
        if (color & PNG_COLOR_MASK_ALPHA) {
            png_set_strip_alpha(png);
        }
        if (colour) {
            png_set_rgb_to_gray_fixed(png, 1, -1, -1);
        }
    } else {
        // Otherwise, transparency becomes an alpha channel, 16 bits become 8, and grey becomes
        // RGB, so the result is 8-bit RGB or RGBA.
        if (trns) {
            png_set_tRNS_to_alpha(png);
        }
        if (depth == 16) {
            png_set_strip_16(png);
        }
        if (!colour) {
            png_set_gray_to_rgb(png);
        }
    }
    (void)png_set_interlace_handling(png);
    // Without this, the channel count and bit depth below would still describe the file instead of
    // the transformed output.
    png_read_update_info(png, info);
    out->width = int(w);
    out->height = int(h);
    out->channels = png_get_channels(png, info);
    out->bit_depth = png_get_bit_depth(png, info);
    // Depths below 8 would give 0 bytes per sample, so the row check rejects any layout that isn't
    // whole bytes per sample. The image_size_ok check adds the total pixel cap.
    size_t expected = size_t(w) * size_t(out->channels) * size_t(out->bit_depth / 8);
    if (png_get_rowbytes(png, info) != expected || !image_size_ok(w, h)) {
        png_error(png, "unexpected row layout");
    }
    return true;
}

// rows must hold height pointers, each to rowbytes of writable space.
bool png_read_rows(png_structp png, png_infop info, png_infop end_info, png_bytep *rows)
{
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_read_image(png, rows);
    png_read_end(png, end_info);
    return true;
}

void append_text_chunks(png_structp png, png_infop info, std::string *text)
{
    // Only the text of each chunk is kept, one chunk per line; its key is ignored.
    png_textp chunks = nullptr;
    int n = 0;
    if (png_get_text(png, info, &chunks, &n) > 0) {
        for (int i = 0; i < n; i++) {
            if (chunks[i].text) {
                text->append(chunks[i].text, chunks[i].text_length ? chunks[i].text_length : std::strlen(chunks[i].text));
                text->push_back('\n');
            }
        }
    }
}

struct png_read_handles {
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_infop end_info = nullptr;
    // Frees whatever was created, passing null for info structs that were never made.
    ~png_read_handles() { png_destroy_read_struct(&png, info ? &info : nullptr, end_info ? &end_info : nullptr); }
};

// Decodes into bytes of `header.channels` samples of bit_depth 8 or 16.
bool decode_png_bytes(std::span<const uint8_t> data, const char *label, bool grey16, png_header *header,
                      std::vector<uint8_t> *bytes, std::string *text, void (*tick)() = nullptr)
{
    // The 8-byte signature is checked before libpng is involved.
    if (data.size() < 8 || png_sig_cmp(data.data(), 0, 8) != 0) {
        velk_say(VELK_LINE, "Not a PNG file: %.900s", label);
        return false;
    }
    png_read_handles h;
    // The label becomes the error pointer, so png_fail can name the file.
    h.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, const_cast<char *>(label), png_fail, png_warn);
    if (!h.png) {
        return false;
    }
    h.info = png_create_info_struct(h.png);
    h.end_info = png_create_info_struct(h.png);
    if (!h.info || !h.end_info) {
        return false;
    }
    // The source lives on this stack frame, which is enough because both read phases run inside
    // this call.
    png_source src{data, 0, label, tick};
    png_set_read_fn(h.png, &src, png_read_bytes);
    if (!png_read_header(h.png, h.info, grey16, header)) {
        return false;
    }
    // This matches the rowbytes that png_read_header already checked.
    size_t row = size_t(header->width) * size_t(header->channels) * size_t(header->bit_depth / 8);
    bytes->assign(row * size_t(header->height), 0);
    std::vector<png_bytep> rows(size_t(header->height));
    for (size_t y = 0; y < rows.size(); y++) {
        rows[y] = bytes->data() + y * row;
    }
    if (!png_read_rows(h.png, h.info, h.end_info, rows.data())) {
        return false;
    }
    // Text chunks can come before or after the image data, so both info structs are read.
    if (text) {
        append_text_chunks(h.png, h.info, text);
        append_text_chunks(h.png, h.end_info, text);
    }
    return true;
}

// ---------------------------------------------------------------- PNG writing

struct png_write_handles {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~png_write_handles() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

void png_write_bytes(png_structp png, png_bytep data, size_t n)
{
    // A short write raises a libpng error, which unwinds to the setjmp in png_write_rows.
    if (data_write(static_cast<data_file *>(png_get_io_ptr(png)), data, n) != n) {
        png_error(png, "write failed");
    }
}

// Nothing is flushed during writing; write_png calls data_flush once at the end.
void png_flush_nothing(png_structp) {}

bool png_write_rows(png_structp png, png_infop info, int width, int height, int depth, int color, png_bytep *rows)
{
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), depth, color, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    return true;
}

// Writes rows (each `row_bytes` long) as a PNG file at `path`.
bool write_png(const char *path, int width, int height, int depth, int color, std::vector<png_bytep> &rows)
{
    // There must be exactly one row pointer per line.
    if (width <= 0 || height <= 0 || rows.size() != size_t(height)) {
        return false;
    }
    data_file_ptr f(data_open(path, "wb"));
    if (!f) {
        velk_log("Can't open %s for writing\n", path);
        return false;
    }
    png_write_handles h;
    h.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, const_cast<char *>(path), png_fail, png_warn);
    if (!h.png) {
        return false;
    }
    h.info = png_create_info_struct(h.png);
    if (!h.info) {
        return false;
    }
    png_set_write_fn(h.png, f.get(), png_write_bytes, png_flush_nothing);
    if (!png_write_rows(h.png, h.info, width, height, depth, color, rows.data())) {
        return false;
    }
    // The result also reports whether the final flush succeeded.
    return data_flush(f.get()) == 0;
}

bool write_png_8(const char *path, const uint8_t *px, int width, int height, int components, bool bottom_up)
{
    if (!px || width <= 0 || height <= 0) {
        return false;
    }
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    size_t row = size_t(width) * size_t(components);
    for (size_t y = 0; y < rows.size(); y++) {
        // With bottom_up, the last row in memory is written first, for buffers that store the
        // image's bottom row first.
        size_t src = bottom_up ? rows.size() - 1 - y : y;
        // libpng's row pointer type is non-const.
        rows[y] = const_cast<png_bytep>(px + src * row);
    }
    // Only 4 components select RGBA; any other count is written as RGB.
    return write_png(path, width, height, 8, components == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                     rows);
}

} // namespace

// ---------------------------------------------------------------- decoders

bool image_size_ok(int64_t width, int64_t height)
{
    // Zero or negative sizes fail, as do sizes beyond MAX_IMAGE_DIM or a total beyond
    // MAX_IMAGE_PIXELS.
    return width > 0 && height > 0 && width <= MAX_IMAGE_DIM && height <= MAX_IMAGE_DIM &&
           uint64_t(width) * uint64_t(height) <= MAX_IMAGE_PIXELS;
}

bool image_decode_ppm(std::span<const uint8_t> data, const char *label, kr_image *out)
{
    return decode_netpbm(data, label, 3, out);
}

bool image_decode_pgm(std::span<const uint8_t> data, const char *label, kr_image *out)
{
    return decode_netpbm(data, label, 1, out);
}

namespace {

// A predictive image at the cursor; the cursor ends after its pixels.
bool decode_predictive_at(cursor &c, const char *label, kr_image *out)
{
    char word[16];
    read_word(c, word);
    // J7 means four components and J6 means three; anything else fails.
    int comp = std::strcmp(word, "J7") == 0 ? 4 : std::strcmp(word, "J6") == 0 ? 3 : 0;
    int64_t w = 0, h = 0;
    if (comp == 0 || !read_dimensions(c, &w, &h)) {
        velk_say(VELK_LINE, "Can't get predictive image dimensions in %.900s", label);
        return false;
    }
    size_t row = size_t(w) * size_t(comp);
    size_t count = row * size_t(h);
    // c.p < c.end is tested first, so the subtraction is at least 0. The data must hold the
    // separator byte plus count bytes.
    if (c.p >= c.end || size_t(c.end - c.p - 1) < count) {
        velk_say(VELK_LINE, "Predictive image data ends early in %.900s", label);
        return false;
    }
    c.p++;  // the byte after the header
    std::vector<uint8_t> px(count);
    // Each stored byte is a difference from a prediction. The first pixel is predicted as 0, the
    // top row from the left, the left column from above, and the rest as left + above -
    // upper-left, clamped to 0..255. For example, 100 + 120 - 110 gives a prediction of 110, so a
    // stored 5 becomes 115 and a stored 250 wraps to 104.
    for (size_t y = 0; y < size_t(h); y++) {
        for (size_t x = 0; x < size_t(w); x++) {
            for (size_t ch = 0; ch < size_t(comp); ch++) {
                size_t i = y * row + x * size_t(comp) + ch;
                int pred;
                if (x == 0 && y == 0) {
                    pred = 0;
                } else if (y == 0) {
                    pred = px[i - size_t(comp)];
                } else if (x == 0) {
                    pred = px[i - row];
                } else {
                    pred = px[i - size_t(comp)] + px[i - row] - px[i - row - size_t(comp)];
                    pred = pred < 0 ? 0 : pred > 255 ? 255 : pred;
                }
                px[i] = uint8_t(c.p[i] + pred);
            }
        }
    }
    // The cursor moves past the pixels so that decode_anim can read the next frame.
    c.p += count;
    out->width = int(w);
    out->height = int(h);
    out->components = comp;
    out->levels = 1;
    out->pixels = std::move(px);
    out->info.clear();
    return true;
}

} // namespace

bool image_decode_predictive(std::span<const uint8_t> data, const char *label, kr_image *out)
{
    cursor c{data.data(), data.data() + data.size()};
    return decode_predictive_at(c, label, out);
}

bool image_decode_png(std::span<const uint8_t> data, const char *label, kr_image *out)
{
    // The header transforms give 3 or 4 components of 8 bits, and the text chunks become info.
    png_header hd{};
    std::vector<uint8_t> bytes;
    std::string text;
    if (!decode_png_bytes(data, label, false, &hd, &bytes, &text)) {
        return false;
    }
    out->width = hd.width;
    out->height = hd.height;
    out->components = hd.channels;
    out->levels = 1;
    out->pixels = std::move(bytes);
    out->info = std::move(text);
    return true;
}

bool image_decode_png_grey16(std::span<const uint8_t> data, const char *label, std::vector<uint16_t> *samples,
                             int *width, int *height, void (*tick)())
{
    png_header hd{};
    std::vector<uint8_t> bytes;
    // The transforms must leave exactly one channel.
    if (!decode_png_bytes(data, label, true, &hd, &bytes, nullptr, tick) || hd.channels != 1) {
        return false;
    }
    size_t n = size_t(hd.width) * size_t(hd.height);
    samples->resize(n);
    for (size_t i = 0; i < n; i++) {
        (*samples)[i] = hd.bit_depth == 16 ? uint16_t(bytes[2 * i] << 8 | bytes[2 * i + 1]) : uint16_t(bytes[i] * 257);
    }
    *width = hd.width;
    *height = hd.height;
    return true;
}

bool read_whole_file(const char *name, std::vector<uint8_t> *out, void (*tick)())
{
    // If the file can't be opened, out is left as it was.
    data_file_ptr f(data_open(name, "rb"));
    if (!f) {
        return false;
    }
    out->clear();
    uint8_t block[65536];
    size_t n, last_tick = 0;
    // The file is read in 64 KiB blocks until a read returns 0.
    while ((n = data_read(f.get(), block, sizeof block)) > 0) {
        // Crossing MAX_IMAGE_FILE empties out and fails.
        if (out->size() + n > MAX_IMAGE_FILE) {
            velk_say(VELK_LINE, "%.900s is larger than %zu bytes", name, MAX_IMAGE_FILE);
            out->clear();
            return false;
        }
        out->insert(out->end(), block, block + n);
        if (tick && out->size() - last_tick >= TICK_BYTES) {
            last_tick = out->size();
            tick();
        }
    }
    return true;
}

bool decode_any(std::span<const uint8_t> data, const char *label, kr_image *out)
{
    cursor c{data.data(), data.data() + data.size()};
    char word[16];
    read_word(c, word);
    // The magic word picks the decoder. Any other word, P5 included, goes to the PNG decoder,
    // whose signature check rejects data that isn't PNG.
    if (std::strcmp(word, "J7") == 0 || std::strcmp(word, "J6") == 0) {
        return image_decode_predictive(data, label, out);
    }
    if (std::strcmp(word, "P6") == 0 || std::strcmp(word, "P3") == 0) {
        return image_decode_ppm(data, label, out);
    }
    return image_decode_png(data, label, out);
}

bool image_read_png_grey16(const char *name, std::vector<uint16_t> *samples, int *width, int *height,
                           void (*tick)())
{
    std::vector<uint8_t> data;
    if (!read_whole_file(name, &data, tick)) {
        return false;
    }
    // The tick is called while reading and while decoding.
    return image_decode_png_grey16(data, name, samples, width, height, tick);
}

bool image_read(const char *name, kr_image *out)
{
    std::vector<uint8_t> data;
    // Unlike read_converted, this adds the side file and builds the mip chain.
    if (!read_whole_file(name, &data)) {
        return false;
    }
    if (!decode_any(data, name, out)) {
        return false;
    }
    // For example, "a.png" gives "a.png.info"; if that file is missing, the image still loads.
    std::string side = std::string(name) + ".info";
    if (read_whole_file(side.c_str(), &data)) {
        out->info.append(reinterpret_cast<const char *>(data.data()), data.size());
    }
    // Runs last, after info is complete.
    build_mip_chain(out, name);
    return true;
}

bool image_read_pgm(const char *name, kr_image *out)
{
    std::vector<uint8_t> data;
    // Adds no side file and builds no mip chain.
    return read_whole_file(name, &data) && image_decode_pgm(data, name, out);
}

namespace {

// Level 0 only, with the components changed (alpha 255 added or dropped).
void convert_components(kr_image *img, int components)
{
    // Only level 0 is read, and levels drops to 1. Grey is copied into each colour channel, a
    // missing alpha becomes 255, and converting to one component keeps the first channel.
    if (img->components == components) {
        return;
    }
    size_t n = size_t(img->width) * size_t(img->height);
    std::vector<uint8_t> px(n * size_t(components));
    for (size_t i = 0; i < n; i++) {
        const uint8_t *s = &img->pixels[i * size_t(img->components)];
        uint8_t *d = &px[i * size_t(components)];
        for (int ch = 0; ch < components; ch++) {
            d[ch] = ch < 3 ? (img->components == 1 ? s[0] : s[ch]) : (img->components == 4 ? s[3] : 255);
        }
    }
    img->pixels = std::move(px);
    img->components = components;
    img->levels = 1;
}

bool read_converted(const char *name, int components, kr_image *out)
{
    std::vector<uint8_t> data;
    // The same decoding as image_read, but with no side file and no mip chain.
    if (!read_whole_file(name, &data) || !decode_any(data, name, out)) {
        return false;
    }
    convert_components(out, components);
    return true;
}

} // namespace

bool image_read_rgb(const char *name, kr_image *out) { return read_converted(name, 3, out); }
bool image_read_rgba(const char *name, kr_image *out) { return read_converted(name, 4, out); }

// ---------------------------------------------------------------- writers

bool WritePng16(const char *path, const uint16_t *samples, int width, int height)
{
    if (!samples || width <= 0 || height <= 0) {
        return false;
    }
    std::vector<uint8_t> bytes(size_t(width) * size_t(height) * 2);
    // Each sample is split high byte first, which is the byte order PNG uses for 16-bit data;
    // samples run row by row from the top.
    for (size_t i = 0; i < bytes.size() / 2; i++) {
        bytes[2 * i] = uint8_t(samples[i] >> 8);
        bytes[2 * i + 1] = uint8_t(samples[i]);
    }
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (size_t y = 0; y < rows.size(); y++) {
        rows[y] = bytes.data() + y * size_t(width) * 2;
    }
    return write_png(path, width, height, 16, PNG_COLOR_TYPE_GRAY, rows);
}

bool WritePngRgb(const char *path, const uint8_t *pixels, int width, int height)
{
    // The buffer's first row is the bottom of the image.
    return write_png_8(path, pixels, width, height, 3, true);
}

bool write_png_rgb_top_down(const char *path, const uint8_t *rgb, int width, int height)
{
    return write_png_8(path, rgb, width, height, 3, false);
}

bool write_png_rgba_top_down(const char *path, const uint8_t *rgba, int width, int height)
{
    return write_png_8(path, rgba, width, height, 4, false);
}

// ---------------------------------------------------------------- animations

namespace {

// The rest of the current line, then the next line with trailing white
// space removed; false at the end of the data.
bool read_next_line(cursor &c, std::string *line)
{
    while (c.p < c.end && *c.p != '\n') {
        c.p++;
    }
    if (c.p >= c.end) {
        return false;
    }
    // Skips the newline; the line itself is what follows.
    c.p++;
    const uint8_t *start = c.p;
    while (c.p < c.end && *c.p != '\n') {
        c.p++;
    }
    const uint8_t *end = c.p;
    while (end > start && is_space(end[-1])) {
        end--;
    }
    line->assign(reinterpret_cast<const char *>(start), size_t(end - start));
    // An empty line also returns false, even when more data follows.
    return !line->empty();
}

bool read_signed(cursor &c, int *out)
{
    skip_space_and_comments(c);
    // The minus sign must come first; white space and comments after it are still skipped by
    // read_number.
    bool negative = c.p < c.end && *c.p == '-';
    if (negative) {
        c.p++;
    }
    int64_t v = 0;
    // Magnitudes above 2^30 fail.
    if (!read_number(c, 1 << 30, &v)) {
        return false;
    }
    *out = int(negative ? -v : v);
    return true;
}

} // namespace

bool decode_anim(std::span<const uint8_t> data, const char *label, anim_sequence *out)
{
    cursor c{data.data(), data.data() + data.size()};
    char word[16];
    read_word(c, word);
    int q = 0, p = 0, tics = 0, loop = 0;
    // After ANIM1 come the sequence length q, the frame count p, the tics per step and the loop
    // flag; any failure is reported as EOF.
    if (std::strcmp(word, "ANIM1") != 0 || !read_signed(c, &q) || !read_signed(c, &p) || !read_signed(c, &tics) ||
        !read_signed(c, &loop)) {
        velk_say(VELK_LINE, "EOF while reading .seq");
        return false;
    }
    // A sequence must show something, and every index must name a frame.
    if (q < 1 || p < 1 || q > 65536 || p > 4096) {
        velk_say(VELK_LINE, "Bad sequence size in %.900s", label);
        return false;
    }
    // Zero or negative tics become 1.
    out->tics_per_step = tics > 0 ? tics : 1;
    out->loop = loop != 0;
    out->sequence.assign(size_t(q), 0);
    for (int i = 0; i < q; i++) {
        if (!read_signed(c, &out->sequence[size_t(i)])) {
            velk_say(VELK_LINE, "EOF while reading .seq");
            return false;
        }
        // Every entry must name a frame from 0 to p-1.
        if (out->sequence[size_t(i)] < 0 || out->sequence[size_t(i)] >= p) {
            velk_say(VELK_LINE, "Bad frame index %d in %.900s", out->sequence[size_t(i)], label);
            return false;
        }
    }
    out->frames.clear();
    for (int f = 0; f < p; f++) {
        kr_image img;
        skip_space_and_comments(c);
        if (c.p >= c.end) {
            velk_say(VELK_LINE, "EOF while reading .seq");
            return false;
        }
        // The cursor is saved because decode_predictive_at reads the magic word itself.
        cursor at = c;
        read_word(c, word);
        if (std::strcmp(word, "J6") == 0 || std::strcmp(word, "J7") == 0) {
            c = at;
            if (!decode_predictive_at(c, label, &img)) {
                return false;
            }
        } else if (std::strcmp(word, "PNG") == 0) {
            std::string file;
            // The rest of the PNG line is skipped, and the file name is the whole next line.
            if (!read_next_line(c, &file)) {
                velk_say(VELK_LINE, "EOF while reading .seq");
                return false;
            }
            std::vector<uint8_t> bytes;
            if (!read_whole_file(file.c_str(), &bytes) || !image_decode_png(bytes, file.c_str(), &img)) {
                velk_say(VELK_LINE, "Can't read %.900s", file.c_str());
                return false;
            }
        } else {
            velk_say(VELK_LINE, "Error reading .seq frame %d", f);
            return false;
        }
        // Every frame must match the first frame's width, height and component count.
        if (!out->frames.empty()) {
            const anim_frame &first = out->frames.front();
            if (img.width != first.width || img.height != first.height) {
                velk_say(VELK_LINE, "Width/height mismatch reading .seq");
                return false;
            }
            if (img.components != first.components) {
                velk_say(VELK_LINE, "Depth mismatch reading .seq");
                return false;
            }
        }
        // Runs before the pixels are moved into the frame.
        build_mip_chain(&img, label);
        out->frames.push_back(anim_frame{img.width, img.height, img.components, std::move(img.pixels)});
    }
    return true;
}
