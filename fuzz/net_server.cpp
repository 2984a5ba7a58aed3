// The server's handling of the clients' datagrams. The input is a run of
// datagrams, each a sender byte (one of four addresses), a 16-bit
// little-endian length and its bytes, fed in order to one fresh server
// without a socket; the server's timers run a tenth of a second after each.

#include "fuzz/fuzz.h"

#include "server/server.h"

#include <algorithm>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static auto s = std::make_unique<server_state>();
    *s = server_state{};
    server_options o;
    std::vector<server_track> tracks(1);
    tracks[0].name = "tracks/practice";
    tracks[0].digest.fill(0xAB);
    if (!server_start(s.get(), o, tracks, false))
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
