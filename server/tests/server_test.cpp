// The server's handling of datagrams without a socket: contacts and slots,
// a client that speaks for another's slot, a table of malformed datagrams,
// the gates a late rider is sent, the start after the last bike, a short
// fuzz from many addresses, and the files clients send.

#include "net/net.h"
#include "platform/tests/say_capture.h"
#include "server/server.h"
#include "server/tests/test_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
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

// The reliable messages waiting for a client with the sub-type given.
std::vector<std::vector<uint8_t>> queued(const server_state &s, uint32_t slot, uint8_t sub)
{
    std::vector<std::vector<uint8_t>> out;
    const net_reliable_out &o = (*s.clients)[slot].out;
    for (int i = 0; i < o.count; ++i) {
        const net_message &m = o.ring[size_t((o.head + i) % NET_RELIABLE_QUEUE)];
        if (m.length > 0 && m.body[0] == sub)
            out.emplace_back(m.body.begin() + 1, m.body.begin() + m.length);
    }
    return out;
}

// A rider who joins after the gates dropped (in warmup) is sent the gates
// the riders reported so far, so that its results do not count their
// earlier gates as cut; its own gate reports reach nobody.
TEST(Server, LateRiderGetsTheGatesSoFar)
{
    say_capture_begin();
    static server_state s;
    server_options o;
    o.start_delay = 1;
    o.timeout = 100;
    std::vector<server_track> tracks(1);
    tracks[0].name = "tracks/loop";
    ASSERT_TRUE(server_start(&s, o, tracks, false));
    velk_net_address a = addr(0x0100007F, 6000), b = addr(0x0200007F, 6000);
    join(&s, a, 0, "rm125\n1\nOne");
    server_poll(&s, 5.0);  // past the start
    uint32_t sa = (*s.clients)[0].session;
    for (uint32_t gate = 0; gate < 40; ++gate)
        feed(
            &s, a,
            packet().u8(NET_RELIABLE).u32(0).u32(sa).u32(gate).u8(NET_SUB_GATES).u32(s.race).u32(gate).u32(500 + gate));
    join(&s, b, 1, "kx125\n2\nTwo");
    ASSERT_TRUE((*s.clients)[0].riding);
    ASSERT_FALSE((*s.clients)[1].riding);
    std::vector<std::vector<uint8_t>> got = queued(s, 1, NET_SUB_GATES);
    ASSERT_EQ(got.size(), 2u) << "38 entries a message";
    uint32_t entries = 0;
    for (const std::vector<uint8_t> &m : got) {
        ASSERT_GE(m.size(), 8u);
        EXPECT_EQ(net_get_u32(m.data()), s.race);
        uint32_t n = net_get_u32(m.data() + 4);
        ASSERT_EQ(m.size(), 8 + 12 * size_t(n));
        for (uint32_t k = 0; k < n; ++k, ++entries) {
            const uint8_t *e = m.data() + 8 + 12 * k;
            EXPECT_EQ(net_get_u32(e), 0u);
            EXPECT_EQ(net_get_u32(e + 4), entries);
            EXPECT_EQ(net_get_u32(e + 8), 500 + entries);
        }
    }
    EXPECT_EQ(entries, 40u);
    // The rider in warmup reports a gate: nobody hears of it.
    uint32_t sb = (*s.clients)[1].session;
    size_t before = queued(s, 0, NET_SUB_GATES).size();
    feed(&s, b, packet().u8(NET_RELIABLE).u32(1).u32(sb).u32(0).u8(NET_SUB_GATES).u32(s.race).u32(0).u32(700));
    EXPECT_EQ(queued(s, 0, NET_SUB_GATES).size(), before);
    EXPECT_TRUE((*s.clients)[1].gates.empty());
    // A new race forgets the gates.
    server_new_race(&s, false);
    EXPECT_TRUE((*s.clients)[0].gates.empty());
    server_stop(&s);
    say_capture_end();
}

// The datagrams waiting at a socket, after the server has run a round.
std::vector<std::vector<uint8_t>> replies(server_state *s, int socket, double now)
{
    server_poll(s, now);
    velk_sleep(0, 20000);
    std::vector<std::vector<uint8_t>> out;
    uint8_t buf[VELK_NET_MAX_DATAGRAM];
    velk_net_address from;
    for (int n; (n = velk_net_receive(socket, buf, sizeof buf, &from)) > 0;)
        out.emplace_back(buf, buf + n);
    return out;
}

size_t count_type(const std::vector<std::vector<uint8_t>> &d, uint8_t type)
{
    size_t n = 0;
    for (const std::vector<uint8_t> &p : d)
        n += !p.empty() && p[0] == type;
    return n;
}

// The start follows only the acknowledgment of the last bike: a bike info
// lost on the way is sent again, never passed by the start.
TEST(Server, StartWaitsForTheLastBike)
{
    say_capture_begin();
    static server_state s;
    server_options o;
    o.port = server_test_port(5);
    std::vector<server_track> tracks(1);
    tracks[0].name = "tracks/loop";
    ASSERT_TRUE(server_start(&s, o, tracks, true));
    join(&s, addr(0x0200007F, 7000), 0, "rm125\n1\nOne");
    int h = velk_net_open(0);
    ASSERT_NE(h, VELK_NET_NONE);
    velk_net_address server;
    ASSERT_TRUE(velk_net_resolve("127.0.0.1", o.port, &server));
    auto send = [&](const packet &p) { ASSERT_GE(velk_net_send(h, p.b.data(), int(p.b.size()), server), 0); };
    send(contact());
    std::vector<std::vector<uint8_t>> got = replies(&s, h, 0.1);
    ASSERT_EQ(count_type(got, NET_HELLO), 1u);
    uint32_t slot = net_get_u32(got[0].data() + 1), session = net_get_u32(got[0].data() + 5);
    ASSERT_EQ(slot, 1u);
    send(packet().u8(NET_CLIENT_INFO).u32(slot).u32(session).u32(0).u32(0).u32(0).fill(20, 0).text("kx125\n2\nTwo"));
    got = replies(&s, h, 0.2);
    ASSERT_EQ(count_type(got, NET_TRACK_INFO), 1u);
    for (int round = 0; round < 2; ++round) {  // the bike info lost once: acknowledged the track again
        send(packet().u8(NET_TRACK_ACK).u32(slot).u32(session).u32(s.race));
        got = replies(&s, h, 0.3 + round);
        EXPECT_EQ(count_type(got, NET_BIKE_INFO), 1u);
        EXPECT_EQ(count_type(got, NET_START), 0u);
    }
    send(packet().u8(NET_BIKE_ACK).u32(slot).u32(session).u32(s.race).u32(0));
    got = replies(&s, h, 3.0);
    EXPECT_EQ(count_type(got, NET_BIKE_INFO), 0u);
    EXPECT_EQ(count_type(got, NET_START), 1u);
    velk_net_close(h);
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

// ---------------------------------------------------------------- received files

namespace fs = std::filesystem;

// The text of the newest reliable message queued for a slot.
std::string last_said(const server_state &s, uint32_t slot)
{
    const net_reliable_out &o = (*s.clients)[slot].out;
    if (o.count == 0)
        return "";
    const net_message &m = o.ring[size_t((o.head + o.count - 1) % NET_RELIABLE_QUEUE)];
    return std::string(reinterpret_cast<const char *>(m.body.data()) + 1, size_t(m.length) - 1);
}

bool command(server_state *s, uint32_t slot, const std::string &text)
{
    return server_file_command(s, slot, text);
}

std::vector<std::string> incoming_names()
{
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(server_incoming_dir(), ec))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::string read_all(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class ServerFiles : public ::testing::Test {
  protected:
    void SetUp() override
    {
        (void)server_test_home();
        std::error_code ec;
        fs::remove_all(server_incoming_dir(), ec);
        say_capture_begin();
        s = server_state();  // the counters of the run start over
        server_options o;
        o.accept_files = true;
        std::vector<server_track> tracks(1);
        tracks[0].name = "tracks/loop";
        ASSERT_TRUE(server_start(&s, o, tracks, false));
        join(&s, addr(0x0100007F, 6000), 0, "rm125\n1\nOne");
    }
    void TearDown() override
    {
        server_stop(&s);
        say_capture_end();
    }
    // Offers, sends `bytes` in parts of 256 and names the file.
    void send(const std::string &name, const std::string &bytes)
    {
        ASSERT_TRUE(command(&s, 0, "sendfile"));
        ASSERT_EQ(last_said(s, 0), "sendready");
        for (size_t at = 0; at < bytes.size(); at += NET_FILE_PART)
            ASSERT_TRUE(command(&s, 0, "sendpart -" + bytes.substr(at, NET_FILE_PART)));
        ASSERT_TRUE(command(&s, 0, "namefile " + name));
    }
    static inline server_state s;
};

TEST_F(ServerFiles, AWholeFileLandsUnderItsName)
{
    std::string bytes;
    for (int k = 0; k < 1000; ++k)
        bytes += char(k * 13);
    send("lap_times.txt", bytes);
    EXPECT_EQ(incoming_names(), std::vector<std::string>{"lap_times.txt"});
    EXPECT_EQ(read_all(server_incoming_dir() + "lap_times.txt"), bytes);
    EXPECT_EQ(last_said(s, 0), "Server received 'lap_times.txt' (1000 bytes)");
    EXPECT_EQ(s.files_received, 1u);
    // An empty file; a text that is no file command is not taken.
    send("empty.txt", "");
    EXPECT_EQ(read_all(server_incoming_dir() + "empty.txt"), "");
    EXPECT_FALSE(command(&s, 0, "sendfiles"));
}

// Names that would leave the folder or hide there are refused, and the
// partial file goes with them.
TEST_F(ServerFiles, NamesNeverLeaveTheFolder)
{
    for (const std::string &bad :
         {std::string(""), std::string(".hidden"), std::string("../escape.txt"), std::string("sub/dir.txt"),
          std::string("a b"), std::string("..."), std::string("/etc/passwd"), std::string(200, 'n')}) {
        SCOPED_TRACE(bad);
        send(bad, "data");
        EXPECT_EQ(last_said(s, 0), "senddenied");
        EXPECT_TRUE(incoming_names().empty());
        EXPECT_EQ(s.incoming_bytes, 0u);
    }
    EXPECT_FALSE(fs::exists(server_test_home() / "Kessrun" / "escape.txt"));
}

// A file past its limit is refused at the part that crosses it: nothing of
// it is kept, and the parts sent after that and its name are ignored.
TEST_F(ServerFiles, ATooLargeFileIsDropped)
{
    ASSERT_TRUE(command(&s, 0, "sendfile"));
    std::string part(NET_FILE_PART, 'z');
    for (uint32_t sent = 0; sent <= SERVER_FILE_MAX; sent += NET_FILE_PART)
        (void)command(&s, 0, "sendpart -" + part);
    EXPECT_EQ(last_said(s, 0), "senddenied");
    EXPECT_TRUE(incoming_names().empty());
    (void)command(&s, 0, "sendpart -" + part);
    (void)command(&s, 0, "namefile big.bin");
    EXPECT_TRUE(incoming_names().empty());
    EXPECT_EQ(s.incoming_bytes, 0u);
}

// A new offer drops the unfinished file; so do leaving and going silent.
TEST_F(ServerFiles, UnfinishedFilesAreRemoved)
{
    ASSERT_TRUE(command(&s, 0, "sendfile"));
    ASSERT_TRUE(command(&s, 0, "sendpart -first"));
    EXPECT_EQ(incoming_names().size(), 1u);  // the slot's temporary file
    send("second.txt", "second");
    EXPECT_EQ(incoming_names(), std::vector<std::string>{"second.txt"});
    EXPECT_EQ(read_all(server_incoming_dir() + "second.txt"), "second");
    ASSERT_TRUE(command(&s, 0, "sendfile"));
    ASSERT_TRUE(command(&s, 0, "sendpart -half"));
    server_poll(&s, 100.0);  // silent for longer than the timeout
    EXPECT_EQ(server_client_count(s), 0);
    EXPECT_EQ(incoming_names(), std::vector<std::string>{"second.txt"});
}

TEST_F(ServerFiles, RefusedWhenNotAccepting)
{
    s.options.accept_files = false;
    ASSERT_TRUE(command(&s, 0, "sendfile"));
    EXPECT_EQ(last_said(s, 0), "senddenied");
    (void)command(&s, 0, "sendpart -data");
    (void)command(&s, 0, "namefile x.txt");
    EXPECT_TRUE(incoming_names().empty());
}

}  // namespace
