// The server's handling of the clients' datagrams. The input is a run of
// datagrams, each a sender byte (one of four addresses), a 16-bit
// little-endian length and its bytes, fed in order to one fresh server
// without a socket; the server's timers run a tenth of a second after each.

#include "fuzz/fuzz.h"

#include "server/server.h"

#include <algorithm>
#include <memory>

namespace {

// A server as server_start leaves it. The client table (15 MB) is made once
// and its used records cleared in place: made afresh for every input, its
// allocation was most of the harness's time.
bool fresh_server(server_state *s)
{
    server_options o;
    std::vector<server_track> tracks(1);
    tracks[0].name = "tracks/practice";
    tracks[0].digest.fill(0xAB);
    if (!s->clients)
        return server_start(s, o, tracks, false);
    auto clients = std::move(s->clients);
    *s = server_state{};
    s->options = o;
    s->tracks = std::move(tracks);
    s->clients = std::move(clients);
    // A free record is always a fresh one (a drop makes it anew).
    for (server_client &c : *s->clients)
        if (c.phase != server_phase::free)
            c = server_client{};
    server_new_race(s, false);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static auto s = std::make_unique<server_state>();
    if (!fresh_server(s.get()))
        return 0;
    double now = 0;
    size_t at = 0;
    while (at + 3 <= size) {
        velk_net_address from;
        from.host = 0x0100007F + (uint32_t(data[at] & 3) << 24);
        from.port = uint16_t(6000 + (data[at] & 3));
        size_t length = std::min(size_t(data[at + 1]) | size_t(data[at + 2]) << 8, size - at - 3);
        at += 3;
        server_handle_datagram(s.get(), from, data + at, length);
        at += length;
        now += 0.1;
        server_poll(s.get(), now);
    }
    server_stop(s.get());
    return 0;
}
