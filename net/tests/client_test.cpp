// The client's handling of the server's datagrams: the handshake, the race
// order, the state stream, the reliable sub-messages, restarts, redirects,
// a table of malformed datagrams and a short fuzz.

#include "net/net.h"
#include "platform/tests/say_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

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
    packet &u16(uint32_t v)
    {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
        return *this;
    }
    packet &text(const std::string &t)
    {
        b.insert(b.end(), t.begin(), t.end());
        return *this;
    }
    packet &fill(size_t n, uint8_t v)
    {
        b.insert(b.end(), n, v);
        return *this;
    }
};

// What the hooks saw.
struct world {
    int loads = 0;
    std::array<int32_t, NET_SLOTS> lineup{};
    std::array<uint8_t, 20> digest{};
    int32_t tic = 0;
    std::vector<std::pair<uint32_t, int32_t>> samples;  // slot, tic
    std::vector<std::array<uint32_t, 3>> gates;
    std::vector<std::pair<size_t, bool>> deforms;
    int32_t erosion = 0;
    std::vector<int> demo_kinds;
};
world g;

void set_hooks(net_client *c)
{
    net_client_hooks &h = c->hooks;
    h.track_known = [](void *, const char *name) { return std::strcmp(name, "tracks/motocross") == 0; };
    h.load = [](void *, const net_race_order &o, uint8_t digest[20]) {
        ++g.loads;
        g.lineup = *o.lineup;
        std::memcpy(digest, g.digest.data(), 20);
        return true;
    };
    h.local_sample = [](void *, uint8_t out[NET_SAMPLE_BYTES]) {
        std::memset(out, 7, NET_SAMPLE_BYTES);
        return true;
    };
    h.tic = [](void *) { return g.tic; };
    h.set_tic = [](void *, int32_t t) { g.tic = t; };
    h.remote_sample = [](void *, uint32_t slot, int32_t tic, const uint8_t *) {
        g.samples.push_back({slot, tic});
        return true;
    };
    h.remote_gate = [](void *, uint32_t slot, uint32_t gate, uint32_t stamp) {
        g.gates.push_back({slot, gate, stamp});
    };
    h.deform = [](void *, const uint8_t *, size_t n, bool apply) { g.deforms.push_back({n, apply}); };
    h.demo_event = [](void *, int kind, const uint8_t *, size_t) { g.demo_kinds.push_back(kind); };
    h.erosion = [](void *) { return g.erosion; };
    h.set_erosion = [](void *, int32_t level) { g.erosion = level; };
    h.description = [](void *, std::string *out) { *out = "rm125|a|b|c|d\n7\nTester"; };
}

std::unique_ptr<net_client> fresh_client()
{
    g = world{};
    auto c = std::make_unique<net_client>();
    set_hooks(c.get());
    net_client_init(c.get());
    c->state = net_state::contacting;
    c->nonce = 1234;
    return c;
}

void feed(net_client *c, const packet &p)
{
    net_handle_datagram(c, p.b.data(), p.b.size());
}

packet track_info(uint32_t race, const std::string &name = "tracks/motocross")
{
    packet p;
    p.u8(NET_TRACK_INFO).u32(race).u32(0).u32(3).u32(1920).fill(20, 0xAB).text(name);
    return p;
}

// A client through hello, track info and start: waiting in race 1, slot 2.
std::unique_ptr<net_client> waiting_client()
{
    auto c = fresh_client();
    g.digest.fill(0xAB);
    feed(c.get(), packet().u8(NET_HELLO).u32(2).u32(77).u32(6));
    feed(c.get(), track_info(1));
    feed(c.get(), packet().u8(NET_START).u32(1).u32(2).text("rm125\n7\nTester"));
    return c;
}

packet reliable(uint32_t seq, uint8_t sub, const std::string &payload)
{
    packet p;
    p.u8(NET_RELIABLE).u32(seq).u8(sub).text(payload);
    return p;
}

TEST(NetClient, HandshakeToRacing)
{
    say_capture_begin();
    auto c = fresh_client();
    g.digest.fill(0xAB);
    feed(c.get(), packet().u8(NET_HELLO).u32(2).u32(77).u32(6));
    EXPECT_EQ(c->state, net_state::client_info);
    EXPECT_EQ(c->my_slot, 2u);
    EXPECT_EQ(c->session, 77u);
    feed(c.get(), track_info(1));
    EXPECT_EQ(c->state, net_state::track_ack);
    // Bikes 3 then 2: the second is not newer and is ignored.
    feed(c.get(), packet().u8(NET_BIKE_INFO).u32(1).u32(3).text("kx125\n3\nOther"));
    feed(c.get(), packet().u8(NET_BIKE_INFO).u32(1).u32(2).text("kx125\n2\nLate"));
    EXPECT_EQ(c->state, net_state::bike_ack);
    EXPECT_EQ(c->last_bike, 3u);
    EXPECT_EQ(c->descriptions[3], "kx125\n3\nOther");
    EXPECT_TRUE(c->descriptions[2].empty());
    feed(c.get(), packet().u8(NET_START).u32(1).u32(2).text("rm125\n7\nTester"));
    EXPECT_EQ(c->state, net_state::waiting);
    EXPECT_EQ(g.loads, 1);
    EXPECT_EQ(g.lineup[2], 1);
    EXPECT_EQ(g.lineup[3], 5);
    // A clock past the last tic the race clock can count to is ignored.
    feed(c.get(), packet().u8(NET_CLOCK).u32(1).u32(0x7FFFFFFF).u32(0));
    EXPECT_EQ(c->state, net_state::waiting);
    EXPECT_EQ(g.tic, 0);
    // The clock starts the race: the local tic follows the server's.
    feed(c.get(), packet().u8(NET_CLOCK).u32(1).u32(500).u32(0));
    EXPECT_EQ(c->state, net_state::racing);
    EXPECT_EQ(g.tic, 500);
    EXPECT_TRUE(said_line("3 laps"));
    say_capture_end();
}

// The echo gives the lag: a tic this client could have sent; an echo ahead
// of now or at the far end of the range leaves the lag as it was.
TEST(NetClient, EchoedTicsGiveTheLag)
{
    auto c = waiting_client();
    g.tic = 600;
    feed(c.get(), packet().u8(NET_CLOCK).u32(1).u32(500).u32(590));
    EXPECT_EQ(c->my_lag, 10);
    for (uint32_t echo : {700u, 0x80000000u, 0x7FFFFFFFu}) {
        feed(c.get(), packet().u8(NET_CLOCK).u32(1).u32(500).u32(echo));
        EXPECT_EQ(c->my_lag, 10) << echo;
    }
}

TEST(NetClient, RefusedOrders)
{
    say_capture_begin();
    auto c = fresh_client();
    feed(c.get(), packet().u8(NET_HELLO).u32(2).u32(77).u32(5));
    EXPECT_EQ(c->state, net_state::disconnecting);
    EXPECT_TRUE(said_part("Server version does not match client version"));

    c = fresh_client();
    feed(c.get(), packet().u8(NET_HELLO).u32(2).u32(77).u32(6));
    feed(c.get(), track_info(1, "tracks/nowhere"));
    EXPECT_EQ(c->state, net_state::disconnecting);
    EXPECT_TRUE(said_part("Can't find track 'tracks/nowhere'"));

    // The load's digest differs from the server's.
    c = fresh_client();
    feed(c.get(), packet().u8(NET_HELLO).u32(2).u32(77).u32(6));
    feed(c.get(), track_info(1));
    g.digest.fill(0x11);
    feed(c.get(), packet().u8(NET_START).u32(1).u32(2));
    EXPECT_EQ(c->state, net_state::disconnecting);
    EXPECT_TRUE(said_part("Client track modified - does not match server's track (tracks/motocross)"));
    say_capture_end();
}

TEST(NetClient, StatePackets)
{
    say_capture_begin();
    auto c = waiting_client();
    // 63 bytes with one record announced: too small.
    packet small;
    small.u8(NET_STATES).u32(1).u32(600).u32(0).u32(1).fill(63 - 17, 0);
    ASSERT_EQ(small.b.size(), 63u);
    feed(c.get(), small);
    EXPECT_TRUE(said_line("State packet too small"));
    EXPECT_TRUE(g.samples.empty());
    // One good record for slot 3 at tic 596.
    packet one;
    one.u8(NET_STATES).u32(1).u32(600).u32(0).u32(1).u16(3).u16(4).u32(596).fill(39, 1);
    ASSERT_EQ(one.b.size(), 64u);
    feed(c.get(), one);
    ASSERT_EQ(g.samples.size(), 1u);
    EXPECT_EQ(g.samples[0].first, 3u);
    EXPECT_EQ(c->lag[3], 4u);
    // The same tic again, a slot past 159 and my own slot: ignored.
    feed(c.get(), one);
    packet odd;
    odd.u8(NET_STATES).u32(1).u32(604).u32(0).u32(2).u16(160).u16(0).u32(700).fill(39, 1);
    odd.u16(2).u16(0).u32(700).fill(39, 1);
    feed(c.get(), odd);
    EXPECT_EQ(g.samples.size(), 1u);
    // A count larger than the records: those that are whole are kept.
    said_clear();
    packet lying;
    lying.u8(NET_STATES).u32(1).u32(608).u32(0).u32(1000000).u16(4).u16(0).u32(604).fill(39, 1).fill(10, 0);
    feed(c.get(), lying);
    EXPECT_EQ(g.samples.size(), 2u);
    EXPECT_TRUE(said_line("State packet too small"));
    // Another race's states: ignored.
    packet other;
    other.u8(NET_STATES).u32(9).u32(612).u32(0).u32(1).u16(5).u16(0).u32(612).fill(39, 1);
    feed(c.get(), other);
    EXPECT_EQ(g.samples.size(), 2u);
    say_capture_end();
}

TEST(NetClient, ReliableSubMessages)
{
    say_capture_begin();
    auto c = waiting_client();
    // Arriving as 2, 0, 1: handled as 0, 1, 2.
    feed(c.get(), reliable(2, NET_SUB_TEXT, "third"));
    feed(c.get(), reliable(0, NET_SUB_TEXT, "first"));
    feed(c.get(), reliable(1, NET_SUB_TEXT, "second"));
    ASSERT_GE(said().lines.size(), 3u);
    size_t n = said().lines.size();
    EXPECT_EQ(said().lines[n - 3], "first");
    EXPECT_EQ(said().lines[n - 2], "second");
    EXPECT_EQ(said().lines[n - 1], "third");
    EXPECT_EQ(c->in.expected, 3u);
    // Gate times of race 1 for slots 3 and 200 (ignored), and for race 9 (ignored).
    packet gates;
    gates.u8(NET_RELIABLE).u32(3).u8(NET_SUB_GATES).u32(1).u32(2).u32(3).u32(0).u32(900).u32(200).u32(0).u32(1);
    feed(c.get(), gates);
    ASSERT_EQ(g.gates.size(), 1u);
    EXPECT_EQ(g.gates[0][2], 900u);
    packet big_count;
    big_count.u8(NET_RELIABLE).u32(4).u8(NET_SUB_GATES).u32(1).u32(0xFFFFFFFF).u32(3).u32(1).u32(950);
    feed(c.get(), big_count);
    EXPECT_EQ(g.gates.size(), 2u);
    // Erosion: the level, an erode event recorded, then a malformed command.
    feed(c.get(), reliable(5, NET_SUB_COMMAND, "erode 1 1024"));
    EXPECT_EQ(g.erosion, 1024);
    EXPECT_TRUE(c->reload_on_restart);
    feed(c.get(), reliable(6, NET_SUB_COMMAND, "erode x"));
    EXPECT_TRUE(said_line("Malformed erode command received"));
    feed(c.get(), reliable(7, NET_SUB_COMMAND, "erode 2 5"));  // another race
    EXPECT_EQ(g.erosion, 1024);
    // Deformation records: applied for this race, recorded for another.
    packet d1;
    d1.u8(NET_RELIABLE).u32(8).u8(NET_SUB_DEFORM).u32(1).fill(17, 1);
    packet d2;
    d2.u8(NET_RELIABLE).u32(9).u8(NET_SUB_DEFORM).u32(5).fill(17, 1);
    feed(c.get(), d1);
    feed(c.get(), d2);
    ASSERT_EQ(g.deforms.size(), 2u);
    EXPECT_TRUE(g.deforms[0].second);
    EXPECT_FALSE(g.deforms[1].second);
    // Knockout times: clamped, missing ones repeat the previous.
    feed(c.get(), reliable(10, NET_SUB_COMMAND, "knockout 5 999999"));
    EXPECT_EQ(c->knockout[0], 5);
    EXPECT_EQ(c->knockout[1], 460800);
    EXPECT_EQ(c->knockout[15], 460800);
    // A presence check is answered.
    int before = c->out.count;
    feed(c.get(), reliable(11, NET_SUB_PRESENCE, ""));
    EXPECT_EQ(c->out.count, before + 1);
    say_capture_end();
}

struct script_seen {
    std::vector<std::string> texts;
};
script_seen g_script;

TEST(NetClient, ScriptMessagesGoToTheRegisteredHandlers)
{
    auto c = waiting_client();
    net_script_fn fn = [](void *ctx, const char *text, size_t n) {
        static_cast<script_seen *>(ctx)->texts.emplace_back(text, n);
    };
    ASSERT_TRUE(net_add_script_handler(fn, &g_script));
    feed(c.get(), reliable(0, NET_SUB_SCRIPT, "1 wave flag"));
    feed(c.get(), reliable(1, NET_SUB_SCRIPT, "2 other race"));
    feed(c.get(), reliable(2, NET_SUB_SCRIPT, "nonsense"));
    net_remove_script_handler(fn, &g_script);
    feed(c.get(), reliable(3, NET_SUB_SCRIPT, "1 after removal"));
    ASSERT_EQ(g_script.texts.size(), 1u);
    EXPECT_EQ(g_script.texts[0], "wave flag");
}

// A home of its own with files to send in "outgoing/", made once (the
// search directories are fixed on their first use) and removed when the
// test program ends.
struct temp_dir {
    fs::path path;
    ~temp_dir()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

const fs::path &test_home()
{
    static const temp_dir home = [] {
        fs::path h =
            fs::temp_directory_path() /
            ("kessrun_netclient_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(h / "Kessrun" / "outgoing");
        setenv("XDG_DATA_HOME", h.c_str(), 1);
        return temp_dir{h};
    }();
    return home.path;
}

std::string outgoing(const char *name, size_t size)
{
    std::string bytes(size, '\0');
    for (size_t k = 0; k < size; ++k)
        bytes[k] = char(k * 7 + 3);
    std::ofstream(test_home() / "Kessrun" / "outgoing" / name, std::ios::binary) << bytes;
    return bytes;
}

std::string body_of(const net_message &m)
{
    return std::string(reinterpret_cast<const char *>(m.body.data()), m.length);
}

TEST(NetClient, FileOffersAnsweredByTheServer)
{
    say_capture_begin();
    (void)outgoing("lap.txt", 10);
    (void)outgoing("best.txt", 10);
    auto off = fresh_client();
    net_close(off.get());
    EXPECT_FALSE(net_send_file(off.get(), "lap.txt"));
    EXPECT_TRUE(said_line("Not connected to server"));
    auto c = waiting_client();
    // Names that could leave the folder, and files that are not there.
    for (const char *bad : {"a-b", "../lap.txt", "", "sub/lap.txt"}) {
        said_clear();
        EXPECT_FALSE(net_send_file(c.get(), bad)) << bad;
        EXPECT_TRUE(said_line("Filename may only contain alphanumeric characters, '_' or '.'")) << bad;
    }
    EXPECT_FALSE(net_send_file(c.get(), "missing.txt"));
    EXPECT_TRUE(said_line("Can't open file"));
    EXPECT_FALSE(net_send_file(c.get(), std::string(1020, 'x').c_str()));
    EXPECT_TRUE(said_line("Filename too long"));
    EXPECT_EQ(c->out.count, 0);
    said_clear();
    ASSERT_TRUE(net_send_file(c.get(), "lap.txt"));
    EXPECT_TRUE(said_line("Sending file"));
    const net_message &m = c->out.ring[size_t((c->out.head + c->out.count - 1) % NET_RELIABLE_QUEUE)];
    EXPECT_EQ(body_of(m), std::string(1, char(NET_SUB_COMMAND)) + "sendfile");
    // A second offer before the answer stops the first.
    ASSERT_TRUE(net_send_file(c.get(), "best.txt"));
    EXPECT_TRUE(said_line("Stopping previous transfer"));
    said_clear();
    feed(c.get(), reliable(0, NET_SUB_COMMAND, "senddenied"));
    EXPECT_TRUE(said_line("Send file denied"));
    EXPECT_TRUE(c->offered_file.empty());
    EXPECT_FALSE(c->sending);
    // An answer to no offer says and starts nothing.
    said_clear();
    feed(c.get(), reliable(1, NET_SUB_COMMAND, "senddenied"));
    feed(c.get(), reliable(2, NET_SUB_COMMAND, "sendready"));
    EXPECT_FALSE(said_line("Send file denied"));
    EXPECT_FALSE(c->send_allowed);
    say_capture_end();
}

// Once the server is ready the file goes in parts of 256 bytes, one every
// 0.25 s while the reliable queue has room, then its name; the parts put
// together are the file.
TEST(NetClient, FileGoesInPartsThenItsName)
{
    say_capture_begin();
    const std::string bytes = outgoing("lines.dat", 3000);
    auto c = waiting_client();
    c->socket = velk_net_open(0);
    ASSERT_NE(c->socket, VELK_NET_NONE);
    ASSERT_TRUE(velk_net_resolve("127.0.0.1", 9, &c->server));
    ASSERT_TRUE(net_send_file(c.get(), "lines.dat"));
    double now = 1.0;
    net_frame(c.get(), now);  // the offer leaves
    feed(c.get(), packet().u8(NET_ACK).u32(0));
    feed(c.get(), reliable(0, NET_SUB_COMMAND, "sendready"));
    std::string got, name;
    int most_queued = 0;
    for (int frame = 0; frame < 2000 && name.empty(); ++frame) {
        now += 1.0 / 64;
        net_frame(c.get(), now);
        most_queued = std::max(most_queued, c->out.count);
        // The server acknowledges slowly: one message every 0.5 s.
        if (frame % 32 != 0 || c->out.count == 0)
            continue;
        const net_message &head = c->out.ring[size_t(c->out.head)];
        std::string b = body_of(head);
        ASSERT_EQ(b[0], char(NET_SUB_COMMAND));
        if (b.compare(1, 10, "sendpart -") == 0) {
            EXPECT_LE(b.size(), size_t(11 + NET_FILE_PART));
            got += b.substr(11);
        } else if (b.compare(1, 9, "namefile ") == 0) {
            name = b.substr(10);
        }
        feed(c.get(), packet().u8(NET_ACK).u32(head.seq));
    }
    EXPECT_EQ(name, "lines.dat");
    EXPECT_EQ(got, bytes);
    EXPECT_LE(most_queued, 8);  // the parts wait for room: none is dropped
    EXPECT_FALSE(said_part("Reliable queue full"));
    EXPECT_FALSE(c->sending);
    net_close(c.get());
    say_capture_end();
}

TEST(NetClient, RestartsAndRedirects)
{
    say_capture_begin();
    auto c = waiting_client();
    feed(c.get(), packet().u8(NET_RESTART).u32(1));  // the current race: ignored
    EXPECT_EQ(c->state, net_state::waiting);
    feed(c.get(), packet().u8(NET_RESTART).u32(2));
    EXPECT_EQ(c->state, net_state::restarting);
    EXPECT_EQ(c->race, 2u);
    feed(c.get(), track_info(1));  // the old race's order: ignored
    EXPECT_EQ(c->state, net_state::restarting);
    feed(c.get(), track_info(2));
    EXPECT_EQ(c->state, net_state::track_ack);

    // A redirect, then the server closes before the 10 s: the target is not used.
    feed(c.get(), reliable(0, NET_SUB_COMMAND, "redirect other.example:27000  "));
    EXPECT_EQ(c->redirect, "other.example:27000");
    EXPECT_TRUE(said_line("Redirecting to 'other.example:27000' in 10 seconds"));
    feed(c.get(), packet().u8(NET_DISCONNECT));
    EXPECT_EQ(c->state, net_state::offline);
    EXPECT_TRUE(c->target.empty());
    EXPECT_EQ(c->my_slot, NET_NO_SLOT);

    // A type-25 redirect while contacting needs the nonce.
    c = fresh_client();
    feed(c.get(), packet().u8(NET_REDIRECT).u32(999).text("elsewhere"));
    EXPECT_EQ(c->state, net_state::contacting);
    feed(c.get(), packet().u8(NET_REDIRECT).u32(1234).text("elsewhere"));
    EXPECT_EQ(c->state, net_state::offline);
    EXPECT_EQ(c->target, "elsewhere");
    say_capture_end();
}

// Each of these must leave the client as it was: no state change, no
// hook called, nothing read past the end.
TEST(NetClient, MalformedDatagramsChangeNothing)
{
    say_capture_begin();
    std::vector<packet> cases = {
        packet(),                                        // empty
        packet().u8(26),                                 // unknown type
        packet().u8(255).fill(100, 0),                   // unknown type
        packet().u8(NET_HELLO).u32(2).u32(77),           // short hello
        packet().u8(NET_HELLO).u32(500).u32(77).u32(6),  // slot past 159
        packet().u8(NET_TRACK_INFO).u32(1).u32(0),       // short track info
        packet().u8(NET_BIKE_INFO).u32(1),               // short bike info
        packet().u8(NET_START).u32(1),                   // short start
        packet().u8(NET_CLOCK).u32(1).u32(5),            // short clock
        packet().u8(NET_STATES).u32(1).u32(5).u32(0),    // no count
        packet().u8(NET_RESTART).u8(1),                  // short restart
        packet().u8(NET_RELIABLE).u8(0).u8(0),           // short reliable
        packet().u8(NET_RELIABLE).u32(0),                // no sub-type
        packet().u8(NET_ACK).u8(1),                      // short ack
        packet().u8(NET_REDIRECT).u8(1),                 // short redirect
    };
    for (size_t k = 0; k < cases.size(); ++k) {
        auto c = waiting_client();
        int loads = g.loads;
        uint32_t expected = c->in.expected;
        feed(c.get(), cases[k]);
        EXPECT_EQ(c->state, net_state::waiting) << "case " << k;
        EXPECT_EQ(c->my_slot, 2u) << "case " << k;
        EXPECT_EQ(g.loads, loads) << "case " << k;
        EXPECT_EQ(c->in.expected, expected) << "case " << k;
        EXPECT_TRUE(g.samples.empty()) << "case " << k;
    }
    say_capture_end();
}

// Random and mutated datagrams in every state: nothing crashes and nothing
// grows past what the record reserved.
TEST(NetClient, FuzzedDatagrams)
{
    say_capture_begin();
    std::mt19937 rng(20261213);
    std::vector<packet> seeds = {
        packet().u8(NET_HELLO).u32(2).u32(77).u32(6),
        track_info(1),
        packet().u8(NET_BIKE_INFO).u32(1).u32(3).text("kx125\n3\nOther"),
        packet().u8(NET_START).u32(1).u32(2).text("rm125\n7\nTester"),
        packet().u8(NET_STATES).u32(1).u32(600).u32(0).u32(1).u16(3).u16(4).u32(596).fill(39, 1),
        reliable(0, NET_SUB_TEXT, "hello"),
        reliable(1, NET_SUB_COMMAND, "erode 1 1024"),
        reliable(2, NET_SUB_GATES, std::string(20, '\1')),
        packet().u8(NET_RESTART).u32(2),
    };
    auto c = waiting_client();
    uint8_t buf[VELK_NET_MAX_DATAGRAM];
    for (int n = 0; n < 100000; ++n) {
        size_t length;
        if (n % 2 == 0) {
            length = rng() % sizeof buf;
            for (size_t k = 0; k < length; ++k)
                buf[k] = uint8_t(rng());
            if (length > 0)
                buf[0] = uint8_t(rng() % 27);
        } else {
            const packet &s = seeds[rng() % seeds.size()];
            length = std::min(s.b.size(), sizeof buf);
            std::memcpy(buf, s.b.data(), length);
            for (int flips = int(rng() % 4); flips >= 0 && length > 0; --flips)
                buf[rng() % length] = uint8_t(rng());
            if (rng() % 4 == 0)
                length = rng() % (length + 1);
        }
        net_handle_datagram(c.get(), buf, length);
        if (n % 1000 == 0)
            said_clear();
        if (c->state == net_state::offline || c->state == net_state::disconnecting) {
            c = waiting_client();
            said_clear();
        }
        ASSERT_LE(c->out.count, NET_RELIABLE_QUEUE);
        ASSERT_LE(c->in.count, NET_RELIABLE_WINDOW);
        ASSERT_LE(c->redirect.size(), size_t(NET_NAME_MAX));
    }
    for (const std::string &d : c->descriptions)
        EXPECT_LE(d.size(), 1023u);
    said_clear();
    say_capture_end();
}

}  // namespace
