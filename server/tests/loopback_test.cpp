// The client and the server over loopback sockets, in one process with a
// made-up clock: two clients join, load the ordered track, get the
// server's off-course values, race, see each other's states, chat, report
// gates, dig, send a file, restart; the same with the clients' receives
// delayed by 200 ms and 10% of them lost.

#include "net/net.h"
#include "platform/tests/say_capture.h"
#include "server/server.h"
#include "server/tests/test_home.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One client's program around the protocol, as the hooks see it.
struct rider_world {
    int loads = 0;
    int32_t tic = 0;
    int32_t progress = 0;
    int32_t erosion = 0;
    std::array<int32_t, NET_SLOTS> lineup{};
    std::vector<std::pair<uint32_t, int32_t>> samples;
    std::vector<std::array<uint32_t, 3>> gates;
    int deforms_applied = 0;
    float off_course_bias = 10, off_course_scale = 1.5f;
    uint8_t my_byte = 0;     // fills the local sample
    uint8_t their_byte = 0;  // the last remote sample's first byte
};

const std::array<uint8_t, 20> k_digest = [] {
    std::array<uint8_t, 20> d;
    d.fill(0x5A);
    return d;
}();

rider_world &W(void *ctx)
{
    return *static_cast<rider_world *>(ctx);
}

void hook_up(net_client *c, rider_world *w)
{
    net_client_hooks &h = c->hooks;
    h.ctx = w;
    h.track_known = [](void *, const char *name) { return std::strcmp(name, "tracks/loop") == 0; };
    h.load = [](void *ctx, const net_race_order &o, uint8_t digest[20]) {
        ++W(ctx).loads;
        W(ctx).lineup = *o.lineup;
        W(ctx).tic = 0;
        W(ctx).progress = 0;
        W(ctx).erosion = 0;
        std::memcpy(digest, k_digest.data(), 20);
        return true;
    };
    h.local_sample = [](void *ctx, uint8_t out[NET_SAMPLE_BYTES]) {
        std::memset(out, W(ctx).my_byte, NET_SAMPLE_BYTES);
        return true;
    };
    h.tic = [](void *ctx) { return W(ctx).tic; };
    h.set_tic = [](void *ctx, int32_t t) { W(ctx).tic = t; };
    h.remote_sample = [](void *ctx, uint32_t slot, int32_t tic, const uint8_t *s) {
        W(ctx).samples.push_back({slot, tic});
        W(ctx).their_byte = s[0];
        return true;
    };
    h.local_progress = [](void *ctx) { return W(ctx).progress; };
    h.local_gate_time = [](void *ctx, int32_t gate) { return 1000 + gate; };
    h.remote_gate = [](void *ctx, uint32_t slot, uint32_t gate, uint32_t stamp) {
        W(ctx).gates.push_back({slot, gate, stamp});
    };
    h.deform = [](void *ctx, const uint8_t *, size_t, bool apply) { W(ctx).deforms_applied += apply; };
    h.erosion = [](void *ctx) { return W(ctx).erosion; };
    h.off_course = [](void *ctx, float bias, float scale) {
        W(ctx).off_course_bias = bias;
        W(ctx).off_course_scale = scale;
    };
    h.set_erosion = [](void *ctx, int32_t level) { W(ctx).erosion = level; };
    h.description = [](void *ctx, std::string *out) { *out = W(ctx).my_byte == 1 ? "rm125\n1\nOne" : "kx125\n2\nTwo"; };
}

struct party {
    server_state server;
    std::array<std::unique_ptr<net_client>, 2> clients;
    std::array<rider_world, 2> worlds;
    double now = 0;
    int port = 0;

    explicit party(int p) : port(p)
    {
        server_options o;
        o.port = port;
        o.laps = 2;
        o.start_delay = 3;
        o.off_course_bias = 20;
        o.off_course_scale = 2;
        o.accept_files = true;
        std::vector<server_track> tracks(1);
        tracks[0].name = "tracks/loop";
        tracks[0].digest = k_digest;
        EXPECT_TRUE(server_start(&server, o, tracks, true));
        for (int k = 0; k < 2; ++k) {
            clients[size_t(k)] = std::make_unique<net_client>();
            hook_up(clients[size_t(k)].get(), &worlds[size_t(k)]);
            net_client_init(clients[size_t(k)].get());
            clients[size_t(k)]->fixed_file_match = true;
            worlds[size_t(k)].my_byte = uint8_t(k + 1);
        }
    }
    ~party() { server_stop(&server); }

    // Runs frames of 1/128 s; the race clocks advance one tic a frame.
    void run(double seconds)
    {
        for (double end = now + seconds; now < end; now += 1.0 / 128.0) {
            for (int k = 0; k < 2; ++k) {
                net_client *c = clients[size_t(k)].get();
                net_frame(c, now);
                if (net_clock_running(*c))
                    ++worlds[size_t(k)].tic;
            }
            server_poll(&server, now);
            if (int(now * 128) % 16 == 0)
                velk_sleep(0, 200);  // lets the loopback deliver
        }
    }
    bool both(net_state s) const { return clients[0]->state == s && clients[1]->state == s; }
};

std::string read_all(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void race_together(int port, const char *what)
{
    SCOPED_TRACE(what);
    // A file to send, not a whole number of parts long.
    const std::string file = "notes" + std::to_string(port) + ".txt";
    std::string bytes;
    for (int k = 0; k < 1000; ++k)
        bytes += char(k * 31 + 5);
    std::ofstream(server_test_home() / "Kessrun" / "outgoing" / file, std::ios::binary) << bytes;
    say_capture_begin();
    party p(port);
    std::string target = "127.0.0.1:" + std::to_string(port);
    net_connect(p.clients[0].get(), target.c_str());
    p.run(2.0);
    net_connect(p.clients[1].get(), target.c_str());
    p.run(8.0);
    ASSERT_TRUE(p.both(net_state::racing)) << int(p.clients[0]->state) << " " << int(p.clients[1]->state) << "\n"
                                           << [] {
                                                  std::string all;
                                                  for (auto &l : said().lines)
                                                      all += l + "\n";
                                                  for (auto &l : said().logs)
                                                      all += l;
                                                  return all;
                                              }();
    // Both loaded the ordered track with the other in the lineup.
    uint32_t s0 = p.clients[0]->my_slot, s1 = p.clients[1]->my_slot;
    EXPECT_EQ(p.worlds[0].lineup[s1], 5);
    EXPECT_EQ(p.worlds[1].lineup[s0], 5);
    EXPECT_EQ(p.worlds[0].lineup[s0], 1);
    // Each receives the other's states.
    EXPECT_FALSE(p.worlds[0].samples.empty());
    EXPECT_FALSE(p.worlds[1].samples.empty());
    EXPECT_EQ(p.worlds[0].their_byte, 2);
    EXPECT_EQ(p.worlds[1].their_byte, 1);
    EXPECT_EQ(p.worlds[0].samples.back().first, s1);
    // The erosion level and the off-course values came.
    EXPECT_EQ(p.worlds[0].erosion, 1024);
    EXPECT_EQ(p.worlds[1].off_course_bias, 20.0f);
    EXPECT_EQ(p.worlds[1].off_course_scale, 2.0f);
    // Chat, a gate report and a rut.
    said_clear();
    ASSERT_TRUE(net_send_chat(p.clients[0].get(), "hello there"));
    p.worlds[0].progress = 1;
    const uint8_t rut[17] = {1};
    net_send_deform(p.clients[0].get(), rut, sizeof rut);
    ASSERT_TRUE(net_send_file(p.clients[1].get(), file.c_str()));
    p.run(4.0);
    EXPECT_TRUE(said_part("One: hello there"));
    ASSERT_FALSE(p.worlds[1].gates.empty());
    EXPECT_EQ(p.worlds[1].gates.back()[0], s0);
    EXPECT_EQ(p.worlds[1].gates.back()[2], 1000u);
    EXPECT_EQ(p.worlds[0].deforms_applied, 1);  // the sender's own comes back
    EXPECT_EQ(p.worlds[1].deforms_applied, 1);
    // The file arrived whole under its name.
    p.run(2.0);
    EXPECT_EQ(read_all(server_incoming_dir() + file), bytes);
    EXPECT_TRUE(said_part("Server received '" + file + "' (1000 bytes)"));
    // A restart reloads both.
    int loads0 = p.worlds[0].loads, loads1 = p.worlds[1].loads;
    net_request_restart(p.clients[1].get());
    p.run(6.0);
    EXPECT_EQ(p.worlds[0].loads, loads0 + 1);
    EXPECT_EQ(p.worlds[1].loads, loads1 + 1);
    EXPECT_TRUE(p.both(net_state::racing));
    // Leaving: the server lets the slot go.
    net_disconnect(p.clients[0].get());
    p.run(3.0);
    EXPECT_EQ(p.clients[0]->state, net_state::offline);
    EXPECT_EQ(server_client_count(p.server), 1);
    EXPECT_EQ(p.worlds[0].off_course_bias, 10.0f) << "the defaults again, offline";
    say_capture_end();
}

TEST(NetLoopback, TwoClientsRace)
{
    race_together(server_test_port(2), "plain");
}

TEST(NetLoopback, TwoClientsRaceWithLagAndLoss)
{
    velk_net_set_simulation(0.2, 10);
    race_together(server_test_port(3), "--fake-lag 200 --fake-loss 10");
    velk_net_set_simulation(0, 0);
}

// With every datagram lost the client keeps contacting once a second and
// its memory stays as it was made.
TEST(NetLoopback, TotalLossKeepsContacting)
{
    say_capture_begin();
    velk_net_set_simulation(0, 100);
    party p(server_test_port(4));
    net_connect(p.clients[0].get(), ("127.0.0.1:" + std::to_string(server_test_port(4))).c_str());
    p.run(5.0);
    EXPECT_EQ(p.clients[0]->state, net_state::contacting);
    int contacts = 0;
    for (const std::string &l : said().lines)
        contacts += l == "Contacting server";
    EXPECT_GE(contacts, 4);
    EXPECT_LE(contacts, 6);
    net_disconnect(p.clients[0].get());
    EXPECT_EQ(p.clients[0]->state, net_state::offline);
    velk_net_set_simulation(0, 0);
    say_capture_end();
}

}  // namespace
