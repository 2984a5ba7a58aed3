// server.h -- kessrun-server: the multiplayer server the LAN parties and
// the tests race on. It accepts clients, orders tracks and races from a
// rotation, relays the riders' state samples, keeps a reliable channel per
// client, relays chat, gate times, terrain changes and script messages,
// sends the erosion level and its off-course values, gives a rider who
// loads a race late the gates reported so far, restarts races, drops
// silent clients and, when allowed, takes the files clients send.
//
// Owns:      the one `server_state` of the run (made by main, kept to exit).
// Depends:   net/ (the wire and the reliable channel), track/ (the track
//            list and the statues whose shapes the track digest covers),
//            race/ (the starting-gate pieces of the timing file),
//            files/ (the data index, the received files), hash/ (digests),
//            platform/ (sockets, clock, log).
// Called by: server/main.cpp, the server tests and benchmark, the fuzz
//            harness (server_handle_datagram).
// Lifetime:  a client's record lives from its contact to its disconnect or
//            its timeout; a race from its order to the next restart.
#pragma once

#include "files/files.h"
#include "net/net.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

constexpr uint32_t SERVER_FILE_MAX = 1u << 20;         // bytes of one received file
constexpr uint64_t SERVER_INCOMING_MAX = 64ull << 20;  // bytes received in one run

struct server_options {
    int port = NET_DEFAULT_PORT;
    std::vector<std::string> rotation;  // track folders; empty: every track
    int32_t laps = 3;
    double minutes = 0;         // a timed race when above 0
    int32_t erode = 1024;       // erosion level sent to the clients (1/1024 units)
    double timeout = 10.0;      // seconds of silence before a client is dropped
    double start_delay = 15.0;  // seconds from a race's order to its gate drop
    double race_limit = 600.0;  // seconds after the start before the next race is ordered
    std::string password;       // "" none
    // The clients' off-course test: sent when they differ from the
    // clients' own defaults (10 s and 1.5).
    float off_course_bias = 10.0f;
    float off_course_scale = 1.5f;
    bool accept_files = false;  // "--accept-files": clients may send files into "incoming/"
    double quit_after = 0;      // seconds, 0 run until interrupted
};

constexpr size_t SERVER_GATES_KEPT = 2048;  // gate reports kept per rider and race

struct server_track {
    std::string name;  // folder, "tracks/motocross"
    std::array<uint8_t, 20> digest{};
};

enum class server_phase { free, hello, ordered, loaded, racing };

struct server_client {
    server_phase phase = server_phase::free;
    velk_net_address address{};
    uint32_t session = 0;
    double last_heard = 0;
    std::string description;  // at most 1023 bytes
    uint32_t race = 0;        // the race it acknowledged
    bool riding = false;      // has a race slot in the current race
    uint32_t erode_race = 0;  // the race whose erosion level it was sent
    bool have_sample = false;
    std::array<uint8_t, NET_SAMPLE_BYTES> sample{};
    uint32_t sample_tic = 0;  // the client's tic of the latest sample
    uint32_t lag = 0;
    // The gates it reported in the current race (gate index, stamp), for
    // the riders who load the race later; at most SERVER_GATES_KEPT.
    std::vector<std::array<uint32_t, 2>> gates;
    uint32_t ruts_sent = 0, gates_sent = 0;  // relayed over the connection, logged when it ends
    net_reliable_out out;
    net_reliable_in in;
    // A file being received: a temporary file in the incoming folder,
    // renamed to the name the client gives at its end.
    data_file_ptr upload;
    uint32_t upload_bytes = 0;
};

struct server_state {
    server_options options;
    std::vector<server_track> tracks;
    int track = 0;  // index into tracks
    int socket = VELK_NET_NONE;
    std::unique_ptr<std::array<server_client, NET_SLOTS>> clients;
    uint32_t next_session = 1;
    uint32_t race = 0;
    double race_started = 0;  // clock when the race was ordered
    int32_t start_tic = 0;
    uint32_t last_broadcast_tic = 0;
    double now = 0;
    // Counters for the log and the tests.
    uint64_t datagrams_in = 0, datagrams_out = 0, dropped = 0;
    uint64_t incoming_bytes = 0;  // of the files received and being received this run
    uint32_t files_received = 0;
    std::array<uint8_t, VELK_NET_MAX_DATAGRAM> buffer{};
};

// The digest of a track folder's files, as a client's load computes it.
[[nodiscard]] bool server_track_digest(const std::string &folder, std::array<uint8_t, 20> *out);
// The tracks of the rotation (every track of the data when none is named),
// with their digests. False when a named track is missing or none exists.
[[nodiscard]] bool server_load_tracks(const server_options &o, std::vector<server_track> *out);
// A server record with the tracks; the socket is opened when `bind` (the
// tests and the fuzz harness run without one). False when it cannot bind.
[[nodiscard]] bool server_start(server_state *s, const server_options &o, std::vector<server_track> tracks, bool bind);
void server_stop(server_state *s);
// Orders the next race: the same track (restart) or the next of the
// rotation; every client is told to restart.
void server_new_race(server_state *s, bool next_track);
// One datagram from `from`: the entry the tests and the fuzz harness use.
// Every length is checked before a field is read; a client speaks only for
// its own slot.
void server_handle_datagram(server_state *s, const velk_net_address &from, const uint8_t *data, size_t length);
// Receives everything waiting, then the timers: clocks and state relays,
// reliable resends, timeouts, the end of a race.
void server_poll(server_state *s, double now);
// The server's tic of the current race.
[[nodiscard]] uint32_t server_tic(const server_state &s);
// A file transfer command from a client ("sendfile", "sendpart -" and the
// bytes, "namefile " and the name): answered "sendready" or "senddenied";
// a file whose size stays within SERVER_FILE_MAX (and the run's total
// within SERVER_INCOMING_MAX) and whose name holds only letters, digits,
// "_" and "." (not first) lands whole in the home's "incoming/" folder.
// True when the text was one of them.
bool server_file_command(server_state *s, uint32_t slot, std::string_view text);
// Drops the slot's unfinished file, if any.
void server_cancel_file(server_state *s, uint32_t slot);
// Where received files land: the home directory's "incoming/", "/"-ended.
[[nodiscard]] std::string server_incoming_dir();
[[nodiscard]] int server_client_count(const server_state &s);
