// The server's CPU per client per second of racing: light clients (the
// protocol alone, no program around them) ride on loopback, each sending
// its state every 4 tics and receiving everybody else's; one iteration is
// one second of game clock, 128 frames. Only the server's polls are timed.

#include "net/net.h"
#include "server/server.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct light_client {
    net_client c;
    int32_t tic = 0;
    uint8_t byte = 0;
};

void hook_up(light_client *l)
{
    net_client_hooks &h = l->c.hooks;
    h.ctx = l;
    h.track_known = [](void *, const char *) { return true; };
    h.load = [](void *ctx, const net_race_order &, uint8_t digest[20]) {
        static_cast<light_client *>(ctx)->tic = 0;
        std::memset(digest, 0x5A, 20);
        return true;
    };
    h.local_sample = [](void *ctx, uint8_t out[NET_SAMPLE_BYTES]) {
        std::memset(out, static_cast<light_client *>(ctx)->byte, NET_SAMPLE_BYTES);
        return true;
    };
    h.tic = [](void *ctx) { return static_cast<light_client *>(ctx)->tic; };
    h.set_tic = [](void *ctx, int32_t t) { static_cast<light_client *>(ctx)->tic = t; };
    h.remote_sample = [](void *, uint32_t, int32_t, const uint8_t *) { return true; };
    h.description = [](void *, std::string *out) { *out = "rm125\n1\nBench"; };
}

void server_per_client(benchmark::State &state)
{
    const int n = int(state.range(0));
    const int port = 19895;
    velk_set_verbosity(0);
    server_options o;
    o.port = port;
    o.start_delay = 2;
    o.race_limit = 1e6;
    std::vector<server_track> tracks(1);
    tracks[0].name = "tracks/bench";
    tracks[0].digest.fill(0x5A);
    auto server = std::make_unique<server_state>();
    if (!server_start(server.get(), o, tracks, true)) {
        state.SkipWithError("can't open the port");
        return;
    }
    std::vector<std::unique_ptr<light_client>> clients;
    for (int k = 0; k < n; ++k) {
        clients.push_back(std::make_unique<light_client>());
        hook_up(clients.back().get());
        net_client_init(&clients.back()->c);
        clients.back()->c.fixed_file_match = true;
        clients.back()->byte = uint8_t(k);
        net_connect(&clients.back()->c, ("127.0.0.1:" + std::to_string(port)).c_str());
    }
    double now = 0;
    double server_seconds = 0;
    auto frame = [&] {
        for (auto &l : clients) {
            net_frame(&l->c, now);
            if (net_clock_running(l->c))
                ++l->tic;
        }
        auto t0 = std::chrono::steady_clock::now();
        server_poll(server.get(), now);
        server_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        now += 1.0 / 128.0;
    };
    // Everybody joins and the race starts (joining restarts it for all).
    for (int f = 0; f < 128 * 20; ++f)
        frame();
    int racing = 0;
    for (auto &l : clients)
        racing += l->c.state == net_state::racing;
    if (racing != n) {
        state.SkipWithError("not every client reached the race");
        return;
    }
    double total = 0;
    int64_t seconds = 0;
    for (auto _ : state) {
        server_seconds = 0;
        for (int f = 0; f < 128; ++f)
            frame();
        state.SetIterationTime(server_seconds);
        total += server_seconds;
        ++seconds;
    }
    state.counters["clients"] = n;
    // Microseconds of server time per client per second of racing.
    state.counters["us_per_client_s"] = seconds > 0 ? total * 1e6 / double(n) / double(seconds) : 0.0;
    for (auto &l : clients)
        net_close(&l->c);
    server_stop(server.get());
}

}  // namespace

BENCHMARK(server_per_client)->Arg(40)->UseManualTime()->Unit(benchmark::kMillisecond);
