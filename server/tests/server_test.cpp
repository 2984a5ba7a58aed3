// The server's handling of datagrams without a socket: contacts and slots,
// a client that speaks for another's slot, a table of malformed datagrams,
// and a short fuzz from many addresses.

#include "net/net.h"
#include "platform/tests/say_capture.h"
#include "server/server.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

struct packet {
    std::vector<uint8_t> b;
    packet &u8(uint8_t v)
    {
        b.push_back(v);
        return *this;
    }
    packet &u32(uint32_t v)
    {
        for (int k = 0; k < 4; ++k)
            b.push_back(uint8_t(v >> (8 * k)));
        return *this;
    }
    packet &fill(size_t n, uint8_t v)
    {
        b.insert(b.end(), n, v);
        return *this;
    }
    packet &text(const char *t)
    {
        b.insert(b.end(), t, t + std::strlen(t));
        return *this;
    }
};

velk_net_address addr(uint32_t host, uint16_t port)
{
    velk_net_address a;
    a.host = host;
    a.port = port;
    return a;
}

void start(server_state *s)
{
    server_options o;
    std::vector<server_track> tracks(1);
    tracks[0].name = "tracks/loop";
    ASSERT_TRUE(server_start(s, o, tracks, false));
}

void feed(server_state *s, const velk_net_address &from, const packet &p)
{
    server_handle_datagram(s, from, p.b.data(), p.b.size());
}

packet contact()
{
    return packet().u8(NET_CONTACT).fill(20, 0);
}

// Through contact and client info: the client rides in the current race.
void join(server_state *s, const velk_net_address &a, uint32_t slot, const char *name)
{
    feed(s, a, contact());
    uint32_t session = (*s->clients)[slot].session;
    feed(s, a, packet().u8(NET_CLIENT_INFO).u32(slot).u32(session).u32(0).u32(0).u32(0).fill(20, 0).text(name));
    feed(s, a, packet().u8(NET_WAITING).u32(slot).u32(session).u32(s->race));
}

TEST(Server, ContactsGetSlotsAndSessions)
{
    say_capture_begin();
    static server_state s;
    start(&s);
    velk_net_address a = addr(0x0100007F, 1000), b = addr(0x0100007F, 1001);
    feed(&s, a, contact());
    feed(&s, a, contact());  // again: the same slot
    feed(&s, b, contact());
    EXPECT_EQ(server_client_count(s), 2);
    EXPECT_TRUE((*s.clients)[0].address == a);
    EXPECT_TRUE((*s.clients)[1].address == b);
    EXPECT_NE((*s.clients)[0].session, (*s.clients)[1].session);
    feed(&s, a, packet().u8(NET_CONTACT).fill(5, 0));  // short contact: nothing
    EXPECT_EQ(server_client_count(s), 2);
    server_stop(&s);
    say_capture_end();
}

TEST(Server, NoClientSpeaksForAnother)
{
    say_capture_begin();
    static server_state s;
    start(&s);
    velk_net_address a = addr(0x0100007F, 2000), b = addr(0x0200007F, 2000);
    join(&s, a, 0, "rm125\n1\nOne");
    join(&s, b, 1, "kx125\n2\nTwo");
    uint32_t sa = (*s.clients)[0].session;
    uint64_t dropped = s.dropped;
    // B sends a state in A's slot with A's session: dropped.
    feed(&s, b, packet().u8(NET_STATES).u32(0).u32(sa).u32(s.race).u32(0).u32(50).fill(39, 9));
    EXPECT_FALSE((*s.clients)[0].have_sample);
    EXPECT_EQ(s.dropped, dropped + 1);
    // A's own, with the wrong session: dropped; with its own: kept.
    feed(&s, a, packet().u8(NET_STATES).u32(0).u32(sa + 1).u32(s.race).u32(0).u32(50).fill(39, 9));
    EXPECT_FALSE((*s.clients)[0].have_sample);
    feed(&s, a, packet().u8(NET_STATES).u32(0).u32(sa).u32(s.race).u32(0).u32(50).fill(39, 9));
    EXPECT_TRUE((*s.clients)[0].have_sample);
    // B disconnecting A: refused.
    feed(&s, b, packet().u8(NET_DISCONNECT).u32(0).u32(sa));
    EXPECT_EQ(server_client_count(s), 2);
    server_stop(&s);
    say_capture_end();
}

TEST(Server, SilentClientsAreDropped)
{
    say_capture_begin();
    static server_state s;
    start(&s);
    server_poll(&s, 1.0);
    join(&s, addr(0x0100007F, 3000), 0, "rm125\n1\nOne");
    server_poll(&s, 5.0);
    EXPECT_EQ(server_client_count(s), 1);
    server_poll(&s, 12.0);
    EXPECT_EQ(server_client_count(s), 0);
    EXPECT_TRUE(said_part("timed out"));
    server_stop(&s);
    say_capture_end();
}

TEST(Server, MalformedDatagramsChangeNothing)
{
    say_capture_begin();
    static server_state s;
    start(&s);
    velk_net_address a = addr(0x0100007F, 4000);
    join(&s, a, 0, "rm125\n1\nOne");
    uint32_t sa = (*s.clients)[0].session;
    std::vector<packet> cases = {
        packet(),
        packet().u8(26),
        packet().u8(NET_STATES).u32(0),                                                // no session
        packet().u8(NET_STATES).u32(200).u32(sa).u32(s.race).u32(0).u32(9),            // slot past 159
        packet().u8(NET_STATES).u32(0).u32(sa).u32(s.race).u32(0).u32(9).fill(38, 1),  // a byte short
        packet().u8(NET_CLIENT_INFO).u32(0).u32(sa).u32(0),                            // short client info
        packet().u8(NET_RELIABLE).u32(0).u32(sa).u32(0),                               // no sub-type
        packet().u8(NET_RELIABLE).u32(0).u32(sa).u8(1),                                // short sequence
        packet().u8(NET_ACK).u32(0).u32(sa).u8(0),                                     // short ack
        packet().u8(NET_TRACK_ACK).u32(0).u32(sa),                                     // no race
        packet().u8(NET_BIKE_ACK).u32(0).u32(sa).u32(s.race),                          // no last bike
    };
    for (size_t k = 0; k < cases.size(); ++k) {
        feed(&s, a, cases[k]);
        EXPECT_EQ(server_client_count(s), 1) << "case " << k;
        EXPECT_FALSE((*s.clients)[0].have_sample) << "case " << k;
        EXPECT_EQ((*s.clients)[0].in.expected, 0u) << "case " << k;
    }
    server_stop(&s);
    say_capture_end();
}

TEST(Server, FuzzedDatagrams)
{
    say_capture_begin();
    static server_state s;
    start(&s);
    std::mt19937 rng(4242);
    std::vector<velk_net_address> from;
    for (uint32_t k = 0; k < 200; ++k)
        from.push_back(addr(0x0100007F + (k << 24), uint16_t(5000 + k)));
    uint8_t buf[VELK_NET_MAX_DATAGRAM];
    double now = 0;
    for (int n = 0; n < 100000; ++n) {
        const velk_net_address &a = from[rng() % from.size()];
        size_t length = rng() % sizeof buf;
        for (size_t k = 0; k < length; ++k)
            buf[k] = uint8_t(rng());
        if (length > 0)
            buf[0] = uint8_t(rng() % 26);
        // Half of them name a real slot and session, so they get past the check.
        if (length >= 9 && n % 2 == 0) {
            uint32_t slot = uint32_t(rng() % NET_SLOTS);
            net_put_u32(buf + 1, slot);
            net_put_u32(buf + 5, (*s.clients)[slot].session);
        }
        if (n % 3 == 0 && length > 0)
            buf[0] = NET_CONTACT;
        server_handle_datagram(&s, a, buf, length);
        if (n % 1000 == 0) {
            now += 0.5;
            server_poll(&s, now);
            said_clear();
        }
        ASSERT_LE(server_client_count(s), int(NET_SLOTS));
    }
    for (const server_client &c : *s.clients) {
        EXPECT_LE(c.description.size(), 1023u);
        EXPECT_LE(c.out.count, NET_RELIABLE_QUEUE);
        EXPECT_LE(c.in.count, NET_RELIABLE_WINDOW);
    }
    server_stop(&s);
    said_clear();
    say_capture_end();
}

}  // namespace
