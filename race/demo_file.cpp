// The demo file: its text header and its chain of blocks. Every size and
// count read here is checked against the bytes the file holds, so a
// damaged or hostile demo ends or skips cleanly.

#include "race/race_local.h"

#include "platform/platform.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int HEADER_LINE = 1024;
constexpr int32_t MAX_BLOCK_TIC = 1 << 30;

// One line of at most HEADER_LINE - 1 bytes with its "\n" (not stored);
// `offset` counts the bytes taken. False at the end of the stream, for a
// longer line, or one holding a zero byte.
bool read_header_line(data_file *f, int64_t size, char *buf, uint32_t *offset)
{
    int n = 0;
    while (true) {
        if (int64_t(*offset) >= size)
            return false;
        int c = data_getc(f);
        if (c < 0)
            return false;
        ++*offset;
        if (c == '\n')
            break;
        if (c == 0 || n >= HEADER_LINE - 1)
            return false;
        buf[n++] = char(c);
    }
    if (n > 0 && buf[n - 1] == '\r')
        --n;
    buf[n] = '\0';
    return true;
}

// Splits "a|b|c|d|e" into the rider's model and graphics; a line without
// bars is the model alone.
void split_rider_line(const char *line, demo_rider_info *r)
{
    std::string *fields[] = {&r->model, &r->body, &r->bike, &r->wheel, &r->head};
    size_t k = 0;
    for (const char *p = line; *p; ++p) {
        if (*p == '|') {
            if (++k >= std::size(fields))
                break;
        } else {
            fields[k]->push_back(*p);
        }
    }
}

std::string header_line(const demo_header &h)
{
    char line[128];
    std::snprintf(line, sizeof line, "KR%02d %d %d %d %4d\n", h.version, h.riders, h.race_length, h.extra_laps,
                  h.start_tic);
    return line;
}

bool bad_header(const char *name, const char *why)
{
    velk_say(VELK_LOG, "%s: not a demo (%s)\n", name, why);
    return false;
}

void put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
uint32_t get32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

bool write_demo_header(data_file *f, const demo_header &h)
{
    std::string text = header_line(h) + h.track + "\n";
    for (const demo_rider_info &r : h.rider)
        text += r.model + "|" + r.body + "|" + r.bike + "|" + r.wheel + "|" + r.head + "\n" + r.number + "\n" + r.name +
                "\n\n";
    return data_write(f, text.data(), text.size()) == text.size();
}

bool rewrite_demo_header_line(data_file *f, const demo_header &h, size_t written_length)
{
    std::string line = header_line(h);
    if (line.size() != written_length || !data_seek(f, 0))
        return false;
    return data_write(f, line.data(), line.size()) == line.size();
}

size_t demo_header_line_length(const demo_header &h)
{
    return header_line(h).size();
}

bool read_demo_header(data_file *f, int64_t size, const char *name, demo_header *h, uint32_t *first_block)
{
    char line[HEADER_LINE];
    uint32_t at = 0;
    *h = demo_header{};
    if (size <= 0 || !read_header_line(f, size, line, &at))
        return bad_header(name, "no first line");
    int v = 0, r = 0, len = 0, extra = 0, start = DEMO_DEFAULT_START_TIC;
    int got = std::sscanf(line, "KR%d %d %d %d %d", &v, &r, &len, &extra, &start);
    if (got < 3)
        return bad_header(name, "bad first line");
    if (v < 4 || v > 6)
        return bad_header(name, "unknown version");
    // Every rider takes at least two header lines: a rider count the file
    // cannot hold is refused before anything is made for it.
    if (r < 0 || r > DEMO_MAX_RIDERS || int64_t(r) * 2 > size)
        return bad_header(name, "bad rider count");
    if (len < 0 || extra < 0 || start < 0 || start >= MAX_BLOCK_TIC)
        return bad_header(name, "bad race numbers");
    h->version = v;
    h->riders = r;
    h->race_length = len;
    h->extra_laps = extra;
    h->start_tic = start;
    if (!read_header_line(f, size, line, &at))
        return bad_header(name, "no track line");
    h->track = line;
    if (h->track.empty() || h->track.find("..") != std::string::npos)
        return bad_header(name, "bad track name");
    h->rider.resize(size_t(r));
    for (demo_rider_info &ri : h->rider) {
        if (!read_header_line(f, size, line, &at))
            return bad_header(name, "broken rider header");
        split_rider_line(line, &ri);
        if (!read_header_line(f, size, line, &at))
            return bad_header(name, "broken rider header");
        ri.number = std::string(line).substr(0, 3);
        if (v < 6)
            continue;
        if (!read_header_line(f, size, line, &at))
            return bad_header(name, "broken rider header");
        ri.name = line;
        if (!read_header_line(f, size, line, &at) || line[0] != '\0')
            return bad_header(name, "broken rider header");
    }
    *first_block = at;
    return true;
}

bool demo_write_block(demo_writer *w, int32_t tic, uint8_t type, const uint8_t *payload, uint32_t size)
{
    if (!w->f || w->failed)
        return false;
    uint8_t head[DEMO_BLOCK_HEAD];
    put32(head, size ^ w->previous_payload);
    put32(head + 4, uint32_t(tic));
    head[8] = type;
    if (data_write(w->f, head, sizeof head) != sizeof head || (size && data_write(w->f, payload, size) != size)) {
        w->failed = true;
        velk_say(VELK_LOG, "Can't write the demo\n");
        return false;
    }
    w->previous_payload = size;
    return true;
}

bool read_demo_block_head(data_file *f, int64_t size, uint32_t offset, uint32_t *link, int32_t *tic, uint8_t *type)
{
    if (int64_t(offset) + DEMO_BLOCK_HEAD > size || !data_seek(f, offset))
        return false;
    uint8_t head[DEMO_BLOCK_HEAD];
    if (data_read(f, head, sizeof head) != sizeof head)
        return false;
    *link = get32(head);
    *tic = int32_t(get32(head + 4));
    *type = head[8];
    return true;
}

demo_read read_demo_block(data_file *f, int64_t size, uint32_t offset, uint32_t previous_payload, demo_block *out)
{
    uint32_t link = 0;
    if (!read_demo_block_head(f, size, offset, &link, &out->tic, &out->type))
        return demo_read::end;
    out->offset = offset;
    out->payload = link ^ previous_payload;
    if (int64_t(out->payload) > size - int64_t(offset) - DEMO_BLOCK_HEAD)
        return demo_read::end;  // runs past the end: a recording cut off
    if (out->tic < 0 || out->tic > MAX_BLOCK_TIC)
        return demo_read::bad;
    return demo_read::ok;
}
