// The client's handling of the server's datagrams. The input is a run of
// datagrams, each a 16-bit little-endian length and its bytes, fed in
// order to one fresh client; with the first byte's low bit set the client
// first goes through hello, track info and start, so the run reaches the
// racing state's handlers (states, reliable messages, restarts).

#include "fuzz/fuzz.h"

#include "net/net.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace {

int32_t g_tic = 0;

void set_hooks(net_client *c)
{
    net_client_hooks &h = c->hooks;
    h.track_known = [](void *, const char *name) { return std::strcmp(name, "tracks/practice") == 0; };
    h.load = [](void *, const net_race_order &, uint8_t digest[20]) {
        std::memset(digest, 0xAB, 20);
        return true;
    };
    h.local_sample = [](void *, uint8_t out[NET_SAMPLE_BYTES]) {
        std::memset(out, 7, NET_SAMPLE_BYTES);
        return true;
    };
    h.tic = [](void *) { return g_tic; };
    h.set_tic = [](void *, int32_t t) { g_tic = t; };
    h.remote_sample = [](void *, uint32_t, int32_t, const uint8_t *) { return true; };
    h.local_progress = [](void *) { return int32_t(0); };
    h.description = [](void *, std::string *out) { *out = "rm125|a|b|c|d\n7\nTester"; };
}

void feed(net_client *c, std::initializer_list<std::pair<uint8_t, uint32_t>> words, const char *text)
{
    std::array<uint8_t, 128> b{};
    size_t n = 0;
    for (const auto &[type, value] : words) {
        if (type == 1) {
            b[n++] = uint8_t(value);
        } else if (type == 4) {
            net_put_u32(b.data() + n, value);
            n += 4;
        } else {  // a run of `value` bytes 0xAB (the digest)
            std::memset(b.data() + n, 0xAB, value);
            n += value;
        }
    }
    size_t t = std::min(std::strlen(text), b.size() - n);
    std::memcpy(b.data() + n, text, t);
    net_handle_datagram(c, b.data(), n + t);
}

// Hello (slot 2, session 77), track info of race 1, start: waiting.
void reach_waiting(net_client *c)
{
    feed(c, {{1, NET_HELLO}, {4, 2}, {4, 77}, {4, NET_PROTOCOL_VERSION}}, "");
    feed(c, {{1, NET_TRACK_INFO}, {4, 1}, {4, 0}, {4, 3}, {4, 1920}, {20, 20}}, "tracks/practice");
    feed(c, {{1, NET_START}, {4, 1}, {4, 2}}, "rm125\n7\nTester");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static auto c = std::make_unique<net_client>();
    if (size < 1)
        return 0;
    g_tic = 0;
    set_hooks(c.get());
    net_client_init(c.get());
    c->state = net_state::contacting;
    c->nonce = 1234;
    if (data[0] & 1)
        reach_waiting(c.get());
    size_t at = 1;
    while (at + 2 <= size) {
        size_t length = std::min(size_t(data[at]) | size_t(data[at + 1]) << 8, size - at - 2);
        at += 2;
        net_handle_datagram(c.get(), data + at, length);
        at += length;
        g_tic += 4;
    }
    net_close(c.get());
    return 0;
}
