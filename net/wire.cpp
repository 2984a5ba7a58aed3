// The wire: little-endian fields, the bounded reader, the reliable channel
// shared by the client and the server, and the table of script-message
// handlers.

#include "net/net_local.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

// Writes v low byte first into four bytes at p, which must have room for them; 0x04030201 becomes
// 1, 2, 3, 4.
void net_put_u32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

uint32_t net_get_u32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A failed read returns 0 and leaves `at` where it was; once `ok` is false, every read fails.
uint8_t net_reader::u8()
{
    if (!ok || left() < 1) {
        ok = false;
        return 0;
    }
    return data[at++];
}

uint32_t net_reader::u32()
{
    if (!ok || left() < 4) {
        ok = false;
        return 0;
    }
    uint32_t v = net_get_u32(data + at);
    at += 4;
    return v;
}

// Returns a pointer into the reader's own data, not a copy, so it is valid only while that data
// lives; a refusal gives nullptr.
const uint8_t *net_reader::bytes(size_t n)
{
    if (!ok || left() < n) {
        ok = false;
        return nullptr;
    }
    const uint8_t *p = data + at;
    at += n;
    return p;
}

// The first line splits at '|' into at most five fields of up to 127 bytes each. The second line
// is the number, cut to 3 bytes, and the third is the name, cut to 63. Lines after these and
// pieces after the fifth '|' are dropped, and fields with no text stay empty.
net_rider_fields net_split_description(std::string_view text)
{
    net_rider_fields f;
    // Takes the text up to the next newline and removes it along with that newline. With no
    // newline it takes everything, and on empty text it returns an empty view.
    auto line = [&text]() {
        size_t nl = std::min(text.find('\n'), text.size());
        std::string_view l = text.substr(0, nl);
        text.remove_prefix(std::min(text.size(), nl + 1));
        return l;
    };
    auto keep = [](std::string_view v, size_t most) { return std::string(v.substr(0, most)); };
    std::string_view head = line();
    std::string *fields[5] = {&f.bike, &f.gear, &f.bike_graphics, &f.wheel_graphics, &f.helmet};
    for (std::string *field : fields) {
        size_t bar = std::min(head.find('|'), head.size());
        *field = keep(head.substr(0, bar), 127);
        head.remove_prefix(std::min(head.size(), bar + 1));
        // Stops as soon as the line is used up, so "yz125|a|b" fills three fields and leaves the
        // others empty.
        if (head.empty())
            break;
    }
    f.number = keep(line(), 3);
    f.name = keep(line(), 63);
    return f;
}

void net_race_length_text(int32_t tics, int32_t laps, char *buf, size_t size)
{
    if (tics <= 0) {
        std::snprintf(buf, size, "%d laps", laps);
        return;
    }
    // lround rounds halves away from zero: 38400 tics is exactly 5 minutes, and 11520 tics is 1.5,
    // which becomes 2.
    int minutes = int(std::lround(double(tics) / 128.0 / 60.0));
    if (laps < 1)
        std::snprintf(buf, size, "%d minutes", minutes);
    else
        std::snprintf(buf, size, "%d minutes + %d laps", minutes, laps);
}

// ---------------------------------------------------------------- reliable channel

void net_reliable_reset(net_reliable_out *o, net_reliable_in *i)
{
    // Either side may be null and is then left alone. The rings are not cleared; a count of zero
    // marks them unused.
    if (o) {
        o->head = o->count = 0;
        o->next_seq = 0;
        o->full_reported = false;
    }
    if (i) {
        i->expected = 0;
        i->count = 0;
    }
}

bool net_reliable_push(net_reliable_out *o, uint8_t sub, const uint8_t *payload, size_t length)
{
    // The drop is reported only once, until a reset clears full_reported. A dropped message uses
    // no sequence number.
    if (o->count >= NET_RELIABLE_QUEUE) {
        if (!o->full_reported)
            velk_say(VELK_LOG, "Reliable queue full: messages dropped\n");
        o->full_reported = true;
        return false;
    }
    // The free slot just after the last queued message, wrapping around the ring.
    net_message &m = o->ring[size_t((o->head + o->count) % NET_RELIABLE_QUEUE)];
    ++o->count;
    // body[0] holds the sub-type, so the payload is cut to NET_RELIABLE_BODY - 1 bytes.
    size_t n = std::min(length, size_t(NET_RELIABLE_BODY - 1));
    m.seq = o->next_seq++;
    m.resend = 0;
    m.body[0] = sub;
    if (n > 0 && payload)
        std::memcpy(m.body.data() + 1, payload, n);
    m.length = uint16_t(n + 1);
    return true;
}

const net_message *net_reliable_due(net_reliable_out *o, double now)
{
    if (o->count == 0)
        return nullptr;
    // Only the head is ever handed out, so one message is in flight at a time; the rest wait until
    // the head is acknowledged.
    net_message &m = o->ring[size_t(o->head)];
    if (now < m.resend)
        return nullptr;
    m.resend = now + NET_RESEND_PERIOD;
    return &m;
}

void net_reliable_acked(net_reliable_out *o, uint32_t seq)
{
    // An ack for any sequence other than the head's, including a repeated one, changes nothing.
    if (o->count == 0 || o->ring[size_t(o->head)].seq != seq)
        return;
    o->head = (o->head + 1) % NET_RELIABLE_QUEUE;
    --o->count;
}

void net_reliable_receive(net_reliable_in *in, uint32_t seq, const uint8_t *body, size_t length, net_body_fn fn,
                          void *ctx)
{
    if (length < 1 || length > size_t(NET_RELIABLE_BODY))
        return;  // no sub-type, or more than a message holds
    if (seq != in->expected) {
        // Unsigned subtraction makes an old message look far ahead: with 5 expected, seq 3 gives
        // 0xFFFFFFFE, which is past the window and is dropped.
        uint32_t ahead = seq - in->expected;  // wraps: an old one is far ahead
        if (ahead > uint32_t(NET_RELIABLE_WINDOW))
            return;
        int k = 0;
        // The early messages stay sorted by their distance from `expected`; this finds the first
        // one that is not nearer than seq.
        while (k < in->count && in->early[size_t(k)].seq - in->expected < ahead)
            ++k;
        if (k < in->count && in->early[size_t(k)].seq == seq)
            return;  // already kept
        if (in->count >= NET_RELIABLE_WINDOW)
            return;
        for (int j = in->count; j > k; --j)
            in->early[size_t(j)] = in->early[size_t(j - 1)];
        net_message &m = in->early[size_t(k)];
        m.seq = seq;
        m.length = uint16_t(length);
        std::memcpy(m.body.data(), body, length);
        ++in->count;
        return;
    }
    // The counter moves before the callback runs, so the callback already sees `expected` past
    // this message.
    ++in->expected;
    fn(ctx, body, length);
    while (in->count > 0 && in->early[0].seq == in->expected) {
        // Copied out before the shift below overwrites early[0].
        net_message m = in->early[0];
        for (int j = 1; j < in->count; ++j)
            in->early[size_t(j - 1)] = in->early[size_t(j)];
        --in->count;
        ++in->expected;
        fn(ctx, m.body.data(), m.length);
    }
    // Early ones the expected number has passed are gone for good.
    while (in->count > 0 && in->early[0].seq - in->expected > uint32_t(NET_RELIABLE_WINDOW)) {
        for (int j = 1; j < in->count; ++j)
            in->early[size_t(j - 1)] = in->early[size_t(j)];
        --in->count;
    }
}

// ---------------------------------------------------------------- script messages

namespace {

// A slot is free when fn is null.
struct script_handler {
    net_script_fn fn = nullptr;
    void *ctx = nullptr;
};
std::array<script_handler, NET_SCRIPT_HANDLERS> g_script_handlers{};

}  // namespace

// Takes the first free slot; returns false when all NET_SCRIPT_HANDLERS slots are in use. The same
// pair can be added twice.
bool net_add_script_handler(net_script_fn fn, void *ctx)
{
    for (script_handler &h : g_script_handlers)
        if (!h.fn) {
            h = {fn, ctx};
            return true;
        }
    return false;
}

void net_remove_script_handler(net_script_fn fn, void *ctx)
{
    // Clears every slot whose fn and ctx both match.
    for (script_handler &h : g_script_handlers)
        if (h.fn == fn && h.ctx == ctx)
            h = {};
}

// Calls the handlers in slot order. The text is passed with its length, so handlers must use
// `length`.
void script_handlers_call(const char *text, size_t length)
{
    for (const script_handler &h : g_script_handlers)
        if (h.fn)
            h.fn(h.ctx, text, length);
}
