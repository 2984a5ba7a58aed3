// net.h -- the multiplayer protocol: the wire layout of the datagrams the
// client and the server exchange (little-endian fields, at most 1023
// bytes), the reliable channel built on them, and the client: its
// connection states, handshake, track and race orders, the lineup, the
// state stream both ways, chat, gate times, terrain changes, script
// messages, redirects and restarts. The server (server/) shares the wire
// helpers and the reliable channel.
//
// Owns:      nothing global. A `net_client` is its owner's (the program
//            keeps one for the run); the script-message handler table is
//            program-lifetime.
// Depends:   platform/ (sockets, clock, message lines), hash/ (RIPEMD-160
//            for the client-info digests), files/ (the file a client sends).
// Called by: the core's frame loop (net_frame once a frame, the step that
//            follows the server's clock), its track lifecycle (the online
//            loads through the hooks), the race tic's digging (terrain
//            changes go to the server), its net session (the track
//            script's messages both ways, the menus' connect, disconnect
//            and restart, chat and file offers), the server, the tests and
//            the fuzz harnesses (net_handle_datagram).
// Lifetime:  a connection lives from net_connect to net_close; the
//            per-race records are cleared by each track info the server
//            sends. Everything is reserved when the client is made: nothing
//            grows while connected, whatever arrives.
#pragma once

#include "files/files.h"
#include "platform/platform.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr int NET_DEFAULT_PORT = 19800;
constexpr uint32_t NET_PROTOCOL_VERSION = 6;
constexpr uint32_t NET_SLOTS = 160;
constexpr uint32_t NET_NO_SLOT = 160;
constexpr int NET_MAX_DATAGRAM = 1023;
constexpr int NET_SAMPLE_BYTES = 39;     // one state sample
constexpr int NET_STATE_RECORD = 47;     // slot, lag, tic, sample
constexpr int NET_STATES_HEADER = 17;    // type, race, server tic, echo, count
constexpr int NET_STATE_PACKET = 60;     // the client's own state
constexpr int NET_RELIABLE_BYTES = 480;  // a reliable message's datagram at most
constexpr int NET_RELIABLE_HEADER = 13;  // client to server: type, slot, session, sequence
constexpr int NET_RELIABLE_BODY = NET_RELIABLE_BYTES - 1 - NET_RELIABLE_HEADER;  // sub-type + payload
constexpr int NET_RELIABLE_QUEUE = 128;                                          // messages waiting to be sent
constexpr int NET_RELIABLE_WINDOW = 64;  // early messages kept, ahead of the expected one
constexpr double NET_RESEND_PERIOD = 0.5;
// The latest server tic a client takes for its race clock (about 97 days at
// 128 tics a second): a clock past it would overflow as the race goes on.
constexpr uint32_t NET_MAX_TIC = 1u << 30;
constexpr int NET_NAME_MAX = 127;  // server names
constexpr int NET_FILE_PART = 256;        // bytes of a file per "sendpart -" message
constexpr double NET_PART_PERIOD = 0.25;  // seconds between parts

enum net_packet : uint8_t {
    NET_CONTACT = 0,
    NET_FULL = 1,
    NET_HELLO = 2,
    NET_CLIENT_INFO = 3,
    NET_TRACK_INFO = 4,
    NET_TRACK_ACK = 5,
    NET_BIKE_INFO = 6,
    NET_BIKE_ACK = 7,
    NET_START = 8,
    NET_WAITING = 9,
    NET_CLOCK = 10,
    NET_STATES = 11,  // the server's state records; the client's own state
    NET_RESTART_REQUEST = 13,
    NET_RESTART = 14,
    NET_DISCONNECT = 15,
    NET_KICK = 16,
    NET_RELIABLE = 17,
    NET_ACK = 18,
    NET_REDIRECT = 25,
    NET_LAST_TYPE = 25,
};

enum net_sub : uint8_t {
    NET_SUB_DESCRIPTION = 3,
    NET_SUB_TEXT = 19,
    NET_SUB_PRESENCE = 20,  // from the server: are you there; from the client: keep-alive
    NET_SUB_GATES = 21,
    NET_SUB_COMMAND = 24,
    NET_SUB_DEFORM = 27,
    NET_SUB_ALIVE = 31,
    NET_SUB_SCRIPT = 32,
};

// ---------------------------------------------------------------- wire

void net_put_u32(uint8_t *p, uint32_t v);
[[nodiscard]] uint32_t net_get_u32(const uint8_t *p);

// Reads fields from a datagram: every read checks the length first; a read
// past the end gives 0 and clears `ok`.
struct net_reader {
    const uint8_t *data = nullptr;
    size_t size = 0;
    size_t at = 0;
    bool ok = true;
    [[nodiscard]] uint8_t u8();
    [[nodiscard]] uint32_t u32();
    [[nodiscard]] const uint8_t *bytes(size_t n);  // null when fewer remain
    [[nodiscard]] size_t left() const { return at < size ? size - at : 0; }
};

// The "%d laps" / "%d minutes" / "%d minutes + %d laps" text of a race.
void net_race_length_text(int32_t tics, int32_t laps, char *buf, size_t size);

// A rider description split into its fields: "bike|gear|bike graphics|wheel
// graphics|helmet\nnumber\nname", or the short "bike\nnumber\nname". The
// number keeps at most 3 characters, the name 63, the other fields 127;
// missing fields are empty.
struct net_rider_fields {
    std::string bike, gear, bike_graphics, wheel_graphics, helmet, number, name;
};
[[nodiscard]] net_rider_fields net_split_description(std::string_view text);

// ---------------------------------------------------------------- reliable channel

struct net_message {
    uint32_t seq = 0;
    double resend = 0;
    uint16_t length = 0;  // of body: the sub-type byte and the payload
    std::array<uint8_t, NET_RELIABLE_BODY> body{};
};

// Outgoing: a ring of messages, the head in flight until acknowledged.
struct net_reliable_out {
    std::array<net_message, NET_RELIABLE_QUEUE> ring{};
    int head = 0, count = 0;
    uint32_t next_seq = 0;
    bool full_reported = false;
};
// Incoming: the next expected sequence number and the early ones.
struct net_reliable_in {
    uint32_t expected = 0;
    std::array<net_message, NET_RELIABLE_WINDOW> early{};  // sorted by seq
    int count = 0;
};

void net_reliable_reset(net_reliable_out *o, net_reliable_in *i);
// Appends a message (the payload cut to what fits). False when the queue
// is full (the message is dropped; "Reliable queue full" said once).
[[nodiscard]] bool net_reliable_push(net_reliable_out *o, uint8_t sub, const uint8_t *payload, size_t length);
// The head message when it is due for (re)sending at `now`; its next
// resend time is set. Null otherwise.
[[nodiscard]] const net_message *net_reliable_due(net_reliable_out *o, double now);
// The peer acknowledged `seq`: the head is removed when it has it.
void net_reliable_acked(net_reliable_out *o, uint32_t seq);
// One received message: handled at once when expected (then every early
// one that follows), kept when ahead within the window, dropped otherwise.
using net_body_fn = void (*)(void *ctx, const uint8_t *body, size_t length);
void net_reliable_receive(net_reliable_in *in, uint32_t seq, const uint8_t *body, size_t length, net_body_fn fn,
                          void *ctx);

// ---------------------------------------------------------------- script messages

// Where received script messages go: a table the script host fills.
// Each handler gets the message text (not terminated) of the current race.
using net_script_fn = void (*)(void *ctx, const char *text, size_t length);
constexpr int NET_SCRIPT_HANDLERS = 4;
// False when the table is full.
[[nodiscard]] bool net_add_script_handler(net_script_fn fn, void *ctx);
void net_remove_script_handler(net_script_fn fn, void *ctx);

// ---------------------------------------------------------------- the client

enum class net_state {
    offline,
    contacting,
    client_info,
    track_ack,
    bike_ack,
    waiting,
    racing,
    restarting,
    disconnecting,
};

// The race the server orders: what an online load needs.
struct net_race_order {
    std::string track;
    uint32_t race = 0;
    int32_t race_length = 0;  // tics
    int32_t laps = 0;
    int32_t start_tic = 0;
    uint32_t riding_slot = NET_NO_SLOT;  // NET_NO_SLOT: warmup
    uint32_t my_slot = NET_NO_SLOT;
    const std::array<int32_t, NET_SLOTS> *lineup = nullptr;  // codes: 1 me, 5 a remote rider
    const std::array<std::string, NET_SLOTS> *descriptions = nullptr;
};

// What the client asks of the program around it. A null entry is skipped.
struct net_client_hooks {
    void *ctx = nullptr;
    // Whether the track list holds the track (exact name).
    bool (*track_known)(void *ctx, const char *name) = nullptr;
    // Loads the ordered race; the digest the load computed goes to `digest`.
    bool (*load)(void *ctx, const net_race_order &order, uint8_t digest[20]) = nullptr;
    // The local rider's sample now; false when there is no local bike.
    bool (*local_sample)(void *ctx, uint8_t out[NET_SAMPLE_BYTES]) = nullptr;
    int32_t (*tic)(void *ctx) = nullptr;
    void (*set_tic)(void *ctx, int32_t tic) = nullptr;
    // A remote rider's sample; the hook checks the slot is a replayed bike.
    bool (*remote_sample)(void *ctx, uint32_t slot, int32_t tic, const uint8_t sample[NET_SAMPLE_BYTES]) = nullptr;
    // The local rider's gates reached and the stamp of gate k.
    int32_t (*local_progress)(void *ctx) = nullptr;
    int32_t (*local_gate_time)(void *ctx, int32_t gate) = nullptr;
    // Another rider's gate stamp; then the results refresh.
    void (*remote_gate)(void *ctx, uint32_t slot, uint32_t gate, uint32_t stamp) = nullptr;
    void (*gates_done)(void *ctx) = nullptr;
    // A terrain deformation record of the current race (apply it) or of
    // another (record it only).
    void (*deform)(void *ctx, const uint8_t *record, size_t length, bool apply) = nullptr;
    // Demo events: a message line (kind 2), an erode level (kind 3), a
    // script message (kind 6).
    void (*demo_event)(void *ctx, int kind, const uint8_t *bytes, size_t length) = nullptr;
    // The erosion level (1/1024 units).
    int32_t (*erosion)(void *ctx) = nullptr;
    void (*set_erosion)(void *ctx, int32_t level) = nullptr;
    // The off-course parameters, knockout times, arcade switch.
    void (*off_course)(void *ctx, float bias, float scale) = nullptr;
    // The local rider's description text.
    void (*description)(void *ctx, std::string *out) = nullptr;
};

struct net_client {
    net_client_hooks hooks;
    std::string target;  // "" none
    std::string password;
    bool fixed_file_match = false;
    int socket = VELK_NET_NONE;
    velk_net_address server{};
    net_state state = net_state::offline;
    uint32_t my_slot = NET_NO_SLOT;
    uint32_t session = 0;
    uint32_t race = 0;
    uint32_t riding_slot = NET_NO_SLOT;
    int32_t race_length = 0, laps = 0, start_tic = 0;
    std::array<uint8_t, 20> server_digest{};
    std::string track;
    uint32_t nonce = 0;
    uint32_t user_number = 0;
    std::array<uint8_t, 16> user_token{};
    double last_send = 0;
    double last_keep_alive = 0;
    uint32_t last_bike = NET_NO_SLOT;
    uint32_t server_tic = 0;  // highest seen, 0 none
    bool have_server_tic = false;
    int32_t my_lag = 0;
    std::array<uint32_t, NET_SLOTS> last_state_tic{};
    std::array<uint32_t, NET_SLOTS> lag{};
    std::array<double, NET_SLOTS> last_state_time{};  // game clock of the last state, 0 none
    std::array<int32_t, NET_SLOTS> lineup{};
    std::array<std::string, NET_SLOTS> descriptions;
    int32_t reported_progress = 0;
    std::string sent_description;
    net_reliable_out out;
    net_reliable_in in;
    std::string redirect;  // "" none
    double redirect_due = 0;
    float off_course_bias = 10.0f, off_course_scale = 1.5f;
    bool no_arcade = false;
    std::array<int32_t, 16> knockout{};
    bool reload_on_restart = false;
    std::string pending_chat;  // said once the race has started ("--chat")
    // The file offered to the server ("@outgoing/" + name), open from the
    // offer to its last part; its parts go out once the server is ready.
    std::string offered_file;  // "" none
    data_file_ptr sending;
    bool send_allowed = false;
    double next_part = 0;  // game clock
    // Counted over the connection, logged when it closes.
    uint32_t states_received = 0, deforms_received = 0, gates_received = 0;
    double now = 0;  // game clock of the frame being handled
    // Addresses other than the server's already logged (a few, then quiet).
    std::array<velk_net_address, 8> strangers{};
    int stranger_count = 0;
    uint8_t buffer[VELK_NET_MAX_DATAGRAM];
};

// A fresh record (offline) with the hooks kept.
void net_client_init(net_client *c);
// Sets the target; the next net_frame connects ("kessrun:" prefix removed).
void net_connect(net_client *c, const char *server);
// Once per frame: every waiting datagram, then what the state sends.
void net_frame(net_client *c, double now);
// The user leaves: closed at once while contacting, else disconnecting.
void net_disconnect(net_client *c);
// Closes the socket and resets the connection; a due redirect target
// becomes the new target.
void net_close(net_client *c);
void net_request_restart(net_client *c);
// A reliable message to the server; "Not connected to server" and false
// without a connection.
[[nodiscard]] bool net_send_reliable(net_client *c, uint8_t sub, const uint8_t *payload, size_t length);
// A chat line (reliable type 19).
[[nodiscard]] bool net_send_chat(net_client *c, const char *text);
// Offers "@outgoing/" + name to the server (reliable type 24 "sendfile",
// "Sending file"); a transfer still running is stopped first ("Stopping
// previous transfer"). The server answers "senddenied" ("Send file
// denied") or "sendready"; then net_frame sends the file in parts of 256
// bytes ("sendpart -" and the bytes), one every 0.25 s while the reliable
// queue has room, and ends with "namefile " and the name. The name holds
// only letters, digits, "_" and "."; false, with the message, for a bad
// name, a file that does not open, or no connection.
[[nodiscard]] bool net_send_file(net_client *c, const char *name);
// Ends the file transfer, if any: the file is closed, nothing more is sent.
void net_stop_file(net_client *c);
// A terrain deformation record of the local rider for the current race.
void net_send_deform(net_client *c, const uint8_t *record, size_t length);
// A script message broadcast ("%d %.128s" with the race number).
[[nodiscard]] bool net_broadcast_script(net_client *c, const char *text);
// Whether a connection is open (any state past offline).
[[nodiscard]] bool net_connected(const net_client &c);
// Whether the race clock has been set from the server.
[[nodiscard]] bool net_clock_running(const net_client &c);
// One datagram from the server, as net_frame handles it: the entry the
// tests and the fuzz harness use. Every length is checked before a read.
void net_handle_datagram(net_client *c, const uint8_t *data, size_t length);
// Nothing left to tell the server: the reliable queue is empty and the
// last gate reached has been reported (a run may end now).
[[nodiscard]] bool net_idle(const net_client &c);
// Whether another rider's state arrived within the last second.
[[nodiscard]] bool net_slot_fresh(const net_client &c, uint32_t slot);
