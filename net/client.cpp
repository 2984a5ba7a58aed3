// The client: connecting, the packets each connection state sends once a
// second, the state stream while racing, and the handling of every
// datagram the server sends. Strictly polled: net_frame receives all, then
// sends; the game clock is the only timer.

#include "hash/hash.h"
#include "net/net_local.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

namespace {

// Seconds between the periodic packets of every state but racing; net_frame compares it with now -
// last_send.
constexpr double k_periodic = 1.0;
// Seconds between presence messages while racing without a riding slot.
constexpr double k_keep_alive = 10.0;
// File parts wait while this many reliable messages are queued: a long
// round trip paces them, and chat and reports still find room.
constexpr int k_part_backlog = 8;

// [1..4] my slot, [5..8] session: the head of most client packets.
size_t put_head(const net_client *c, uint8_t *p, uint8_t type)
{
    // Every head is 9 bytes (type, slot, session); callers write their body from p + 9.
    p[0] = type;
    net_put_u32(p + 1, c->my_slot);
    net_put_u32(p + 5, c->session);
    return 9;
}

void set_state(net_client *c, net_state s)
{
    c->state = s;
    c->last_send = 0;  // the new state's first packet leaves in the next frame
}

bool state_is(const net_client *c, std::initializer_list<net_state> states)
{
    for (net_state s : states)
        if (c->state == s)
            return true;
    return false;
}

void clear_race_records(net_client *c)
{
    // Called on new track info and on close; stale tics kept here would make the new race's states
    // look older than the last accepted ones and be skipped in on_clock.
    c->lineup.fill(0);
    for (std::string &d : c->descriptions)
        d.clear();
    c->last_state_tic.fill(0);
    c->lag.fill(0);
    c->last_state_time.fill(0);
    c->riding_slot = NET_NO_SLOT;
    c->last_bike = NET_NO_SLOT;
    c->server_tic = 0;
    c->have_server_tic = false;
    c->reported_progress = 0;
}

// ---------------------------------------------------------------- handlers of the server's packets

void on_hello(net_client *c, net_reader &r)
{
    // All three fields are read before r.ok is checked, so a short packet is ignored whole.
    uint32_t slot = r.u32(), session = r.u32(), version = r.u32();
    if (!r.ok || c->state != net_state::contacting)
        return;
    // An out-of-range slot leaves the state contacting, so the contact packet keeps being resent.
    if (slot >= NET_SLOTS)
        return;
    c->my_slot = slot;
    c->session = session;
    // Slot and session are kept even on a version mismatch, so the disconnect packet's head
    // carries them.
    if (version != NET_PROTOCOL_VERSION) {
        velk_say(VELK_LINE, "Server version does not match client version\n");
        set_state(c, net_state::disconnecting);
        return;
    }
    set_state(c, net_state::client_info);
}

void on_track_info(net_client *c, net_reader &r)
{
    uint32_t race = r.u32();
    int32_t length = int32_t(r.u32()), laps = int32_t(r.u32()), start = int32_t(r.u32());
    const uint8_t *digest = r.bytes(20);
    if (!r.ok || c->my_slot == NET_NO_SLOT)
        return;
    if (!state_is(c, {net_state::client_info, net_state::restarting}))
        return;
    // Race 0 means none yet; once one is set, info for another race is dropped.
    if (c->race != 0 && c->race != race)
        return;
    // The track name is the rest of the packet, at most 255 bytes, with no terminator expected.
    size_t n = std::min(r.left(), size_t(255));
    std::string name(reinterpret_cast<const char *>(r.data + r.at), n);
    // Without a track_known hook every track counts as unknown.
    if (!c->hooks.track_known || !c->hooks.track_known(c->hooks.ctx, name.c_str())) {
        velk_say(VELK_LINE, "Can't find track '%.150s'\n", name.c_str());
        set_state(c, net_state::disconnecting);
        return;
    }
    c->race = race;
    c->race_length = length;
    c->laps = laps;
    c->start_tic = start;
    // Kept for on_start, which compares it with the digest of the track actually loaded.
    std::memcpy(c->server_digest.data(), digest, 20);
    c->track = name;
    clear_race_records(c);
    set_state(c, net_state::track_ack);
}

std::string text_of(net_reader &r, size_t limit)
{
    size_t n = std::min(r.left(), limit);
    return std::string(reinterpret_cast<const char *>(r.data + r.at), n);
}

void on_bike_info(net_client *c, net_reader &r)
{
    uint32_t race = r.u32(), slot = r.u32();
    if (!r.ok || c->my_slot == NET_NO_SLOT || !state_is(c, {net_state::track_ack, net_state::bike_ack}))
        return;
    if (race != c->race || slot >= NET_SLOTS)
        return;
    // Bike info must arrive in rising slot order: with last_bike 3, slot 3 or 2 is ignored, so a
    // resent packet cannot move the acknowledged slot back.
    if (c->last_bike != NET_NO_SLOT && slot <= c->last_bike)
        return;
    c->descriptions[slot] = text_of(r, 1023);
    c->lineup[slot] = 5;
    c->last_bike = slot;
    set_state(c, net_state::bike_ack);
}

void on_start(net_client *c, net_reader &r)
{
    uint32_t race = r.u32(), riding = r.u32();
    if (!r.ok || c->my_slot == NET_NO_SLOT || !state_is(c, {net_state::track_ack, net_state::bike_ack}))
        return;
    if (race != c->race)
        return;
    c->lineup[c->my_slot] = 1;
    c->descriptions[c->my_slot] = text_of(r, 1023);
    // An out-of-range riding value becomes NET_NO_SLOT, which send_state and the keep-alive in
    // racing_sends test for.
    c->riding_slot = riding < NET_SLOTS ? riding : NET_NO_SLOT;
    // Waiting is set before loading, so a failed or mismatched load below overrides it with
    // disconnecting.
    set_state(c, net_state::waiting);
    net_race_order order;
    order.track = c->track;
    order.race = c->race;
    order.race_length = c->race_length;
    order.laps = c->laps;
    order.start_tic = c->start_tic;
    order.riding_slot = c->riding_slot;
    order.my_slot = c->my_slot;
    order.lineup = &c->lineup;
    order.descriptions = &c->descriptions;
    // Zeroed first; a missing load hook counts as a failed load.
    uint8_t digest[20] = {};
    bool loaded = c->hooks.load && c->hooks.load(c->hooks.ctx, order, digest);
    if (!loaded || std::memcmp(digest, c->server_digest.data(), 20) != 0) {
        velk_say(VELK_LINE, "Client track modified - does not match server's track (%.100s)\n", c->track.c_str());
        set_state(c, net_state::disconnecting);
    }
}

void enter_racing(net_client *c)
{
    char text[64];
    net_race_length_text(c->race_length, c->laps, text, sizeof text);
    velk_say(VELK_LINE, "%s", text);
    set_state(c, net_state::racing);
    // Keep-alive timing starts from entering the race, so the first presence message comes
    // k_keep_alive seconds later.
    c->last_send = c->now;
    c->last_keep_alive = c->now;
}

// Types 10 and 11: the race number, the server's tic and the echo.
void take_clock(net_client *c, uint32_t server_tic, uint32_t echo)
{
    // A tic above NET_MAX_TIC is ignored whole, including the move to racing.
    if (server_tic > NET_MAX_TIC)
        return;
    int32_t now_tic = c->hooks.tic ? c->hooks.tic(c->hooks.ctx) : 0;
    // The echo is a tic this client sent; one that is not (ahead of now, or
    // too far back for a lag) is left unmeasured.
    int64_t lag = int64_t(now_tic) - int64_t(int32_t(echo));
    // Example: now_tic 100 and echo 92 give a lag of 8; echo 0 means no echo.
    if (echo != 0 && lag >= 0 && lag <= INT32_MAX)
        c->my_lag = int32_t(lag);
    // Only the first clock sets the local tic through set_tic; later ones only raise server_tic,
    // so an older packet arriving late never lowers it.
    if (!c->have_server_tic) {
        c->have_server_tic = true;
        c->server_tic = server_tic;
        if (c->hooks.set_tic)
            c->hooks.set_tic(c->hooks.ctx, int32_t(server_tic));
    } else if (server_tic > c->server_tic) {
        c->server_tic = server_tic;
    }
    // The first valid clock received while waiting starts the race.
    if (c->state != net_state::racing)
        enter_racing(c);
}

void on_clock(net_client *c, net_reader &r, bool states)
{
    uint32_t race = r.u32(), server_tic = r.u32(), echo = r.u32();
    if (!r.ok || c->my_slot == NET_NO_SLOT || !state_is(c, {net_state::waiting, net_state::racing}))
        return;
    if (race != c->race)
        return;
    if (states) {
        uint32_t n = r.u32();
        if (!r.ok)
            return;
        if (n > 0 && r.size < 64) {
            velk_say(VELK_LINE, "State packet too small");
            return;
        }
        // Each record is NET_STATE_RECORD bytes: 2-byte slot, 2-byte lag, 4-byte tic, then the
        // sample handed to the hook from rec + 8.
        for (uint32_t k = 0; k < n; ++k) {
            const uint8_t *rec = r.bytes(NET_STATE_RECORD);
            if (!rec) {
                velk_say(VELK_LINE, "State packet too small");
                break;
            }
            uint32_t slot = uint32_t(rec[0]) | uint32_t(rec[1]) << 8;
            uint32_t lag = uint32_t(rec[2]) | uint32_t(rec[3]) << 8;
            uint32_t tic = net_get_u32(rec + 4);
            // Own slot and records no newer than the last accepted tic are skipped: with 40
            // stored, tic 40 is dropped and 44 taken.
            if (slot >= NET_SLOTS || slot == c->my_slot || tic <= c->last_state_tic[slot])
                continue;
            // Counters and times change only when the hook accepts the sample.
            if (!c->hooks.remote_sample || !c->hooks.remote_sample(c->hooks.ctx, slot, int32_t(tic), rec + 8))
                continue;
            ++c->states_received;
            c->last_state_tic[slot] = tic;
            c->lag[slot] = lag;
            c->last_state_time[slot] = c->now;
        }
    }
    // The clock is still taken when the record loop stops early on a short packet.
    take_clock(c, server_tic, echo);
}

void on_redirect(net_client *c, net_reader &r)
{
    uint32_t nonce = r.u32();
    // Only answers our own contact: the nonce must be the one sent while contacting.
    if (!r.ok || c->state != net_state::contacting || nonce != c->nonce)
        return;
    std::string name = text_of(r, NET_NAME_MAX);
    // net_close clears target, so the new target is set after it.
    net_close(c);
    c->target = name;
}

void on_reliable(net_client *c, net_reader &r)
{
    uint32_t seq = r.u32();
    if (!r.ok)
        return;
    // The ack goes out for every sequence number read, before the body is passed on.
    uint8_t ack[13];
    put_head(c, ack, NET_ACK);
    net_put_u32(ack + 9, seq);
    (void)client_send(c, ack, sizeof ack);
    net_reliable_receive(&c->in, seq, r.data + r.at, r.left(), client_handle_reliable, c);
}

void dispatch(net_client *c, net_reader &r, uint8_t type)
{
    switch (type) {
    case NET_FULL:
        velk_say(VELK_LINE, "Server is full\n");
        break;
    case NET_HELLO:
        on_hello(c, r);
        break;
    case NET_TRACK_INFO:
        on_track_info(c, r);
        break;
    case NET_BIKE_INFO:
        on_bike_info(c, r);
        break;
    case NET_START:
        on_start(c, r);
        break;
    case NET_CLOCK:
        on_clock(c, r, false);
        break;
    case NET_STATES:
        on_clock(c, r, true);
        break;
    // Only a higher race number restarts, so a repeated restart packet changes nothing.
    case NET_RESTART: {
        uint32_t race = r.u32();
        if (r.ok && c->my_slot != NET_NO_SLOT && state_is(c, {net_state::waiting, net_state::racing}) &&
            race > c->race) {
            c->race = race;
            set_state(c, net_state::restarting);
        }
        break;
    }
    case NET_DISCONNECT:
        velk_say(VELK_LINE, "Disconnected\n");
        c->redirect.clear();  // a pending redirect dies with the connection
        net_close(c);
        break;
    case NET_KICK:
        velk_say(VELK_LINE, "%s", text_of(r, 1023).c_str());
        set_state(c, net_state::disconnecting);
        break;
    case NET_RELIABLE:
        on_reliable(c, r);
        break;
    case NET_ACK: {
        uint32_t seq = r.u32();
        if (r.ok)
            net_reliable_acked(&c->out, seq);
        break;
    }
    case NET_REDIRECT:
        on_redirect(c, r);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------- sending while racing

void send_gate_report(net_client *c)
{
    if (!c->hooks.local_progress)
        return;
    int32_t progress = c->hooks.local_progress(c->hooks.ctx);
    // Only a change is reported; reported_progress is updated even below 1, so a drop to 0 is not
    // re-examined each frame.
    if (progress == c->reported_progress)
        return;
    c->reported_progress = progress;
    if (progress < 1)
        return;
    uint8_t p[12];
    net_put_u32(p, c->race);
    // Progress 3 reports gate index 2 with that gate's time.
    net_put_u32(p + 4, uint32_t(progress - 1));
    int32_t stamp = c->hooks.local_gate_time ? c->hooks.local_gate_time(c->hooks.ctx, progress - 1) : 0;
    net_put_u32(p + 8, uint32_t(stamp));
    (void)net_reliable_push(&c->out, NET_SUB_GATES, p, sizeof p);
}

void send_state(net_client *c)
{
    int32_t tic = c->hooks.tic ? c->hooks.tic(c->hooks.ctx) : 0;
    // States go only on tics divisible by 4: tic 8 sends, 9 does not.
    if (tic % 4 != 0 || c->my_slot == NET_NO_SLOT || c->riding_slot == NET_NO_SLOT)
        return;
    uint8_t p[NET_STATE_PACKET];
    put_head(c, p, NET_STATES);
    // The sample fills from p + 21, after the head and the three words at 9, 13 and 17; a failed
    // sample sends nothing.
    if (!c->hooks.local_sample || !c->hooks.local_sample(c->hooks.ctx, p + 21))
        return;
    net_put_u32(p + 9, c->race);
    net_put_u32(p + 13, c->server_tic);
    net_put_u32(p + 17, uint32_t(tic));
    (void)client_send(c, p, sizeof p);
}

void racing_sends(net_client *c)
{
    send_gate_report(c);
    send_state(c);
    if (c->riding_slot == NET_NO_SLOT && c->now - c->last_keep_alive >= k_keep_alive) {
        c->last_keep_alive = c->now;
        static const char alive[] = "Hello server, I'm still here!";
        (void)net_reliable_push(&c->out, NET_SUB_PRESENCE, reinterpret_cast<const uint8_t *>(alive), 29);
    }
    if (c->hooks.description) {
        std::string d;
        c->hooks.description(c->hooks.ctx, &d);
        // A description is sent only when it differs from one already recorded; an empty record
        // just takes the first value.
        if (!c->sent_description.empty() && d != c->sent_description)
            (void)net_reliable_push(&c->out, NET_SUB_DESCRIPTION, reinterpret_cast<const uint8_t *>(d.data()),
                                    d.size());
        c->sent_description = d;
    }
    int32_t tic = c->hooks.tic ? c->hooks.tic(c->hooks.ctx) : 0;
    // Chat queued before the race's start tic waits until the start tic is reached.
    if (!c->pending_chat.empty() && tic >= c->start_tic) {
        (void)net_send_chat(c, c->pending_chat.c_str());
        c->pending_chat.clear();
    }
    c->last_send = c->now;
}

void start_connection(net_client *c)
{
    // Each failure clears target, so net_frame does not retry the connection every frame.
    std::string target = c->target;
    if (!c->fixed_file_match) {
        velk_say(VELK_LINE, "Fixed file mismatch\n");
        c->target.clear();
        return;
    }
    if (!velk_net_resolve(target.c_str(), NET_DEFAULT_PORT, &c->server)) {
        velk_say(VELK_LINE, "Can't resolve address\n");
        c->target.clear();
        return;
    }
    c->socket = velk_net_open(0);
    if (c->socket == VELK_NET_NONE) {
        velk_say(VELK_LINE, "Can't create socket\n");
        c->target.clear();
        return;
    }
    c->state = net_state::contacting;
    // Wall-clock seconds; on_redirect checks it, and the contact packet and identity digest carry
    // it.
    c->nonce = uint32_t(std::time(nullptr));
    c->last_send = c->now;
    // The first contact leaves at once rather than after k_periodic.
    client_send_periodic(c);
}

// The next part of the file the server is ready for, every 0.25 s while
// the reliable queue has room (a part is never dropped for a full queue);
// at the end of the file its name, which closes the transfer.
void send_file_part(net_client *c)
{
    if (!c->send_allowed || !c->sending || c->now < c->next_part || c->out.count >= k_part_backlog)
        return;
    c->next_part = c->now + NET_PART_PERIOD;
    static const char head[] = "sendpart -";
    constexpr size_t h = sizeof head - 1;
    // Room for the 10-byte "sendpart -" head and one part of the file.
    uint8_t p[h + NET_FILE_PART];
    std::memcpy(p, head, h);
    size_t n = data_read(c->sending.get(), p + h, NET_FILE_PART);
    if (n > 0) {
        (void)net_reliable_push(&c->out, NET_SUB_COMMAND, p, h + n);
        return;
    }
    // A read of nothing means the file is done: the name is sent and the transfer stopped.
    std::string close = "namefile " + c->offered_file;
    (void)net_reliable_push(&c->out, NET_SUB_COMMAND, reinterpret_cast<const uint8_t *>(close.data()), close.size());
    velk_say(VELK_LOG, "File \"%s\" sent\n", c->offered_file.c_str());
    net_stop_file(c);
}

// A datagram from an address other than the server's: dropped, logged once
// per address (a few addresses, then quietly).
void stranger(net_client *c, const velk_net_address &from)
{
    // Known addresses return quietly; once the table is full new ones are dropped without a log
    // line.
    for (int k = 0; k < c->stranger_count; ++k)
        if (c->strangers[size_t(k)] == from)
            return;
    if (c->stranger_count >= int(c->strangers.size()))
        return;
    c->strangers[size_t(c->stranger_count++)] = from;
    char text[32];
    velk_net_address_text(from, text, sizeof text);
    velk_say(VELK_LOG, "Datagram from %s (not the server) dropped\n", text);
}

void receive_all(net_client *c)
{
    for (;;) {
        // Checked on every pass because handling a datagram, such as a disconnect, can close the
        // socket.
        if (c->socket == VELK_NET_NONE)
            return;
        velk_net_address from;
        int n = velk_net_simulating()
                    ? velk_net_receive_simulated(c->socket, c->buffer, VELK_NET_MAX_DATAGRAM, &from, c->now)
                    : velk_net_receive(c->socket, c->buffer, VELK_NET_MAX_DATAGRAM, &from);
        if (n < 0) {
            if (const char *e = velk_net_error_name())
                velk_say(VELK_LINE, "%s", e);
            return;
        }
        if (!(from == c->server)) {
            stranger(c, from);
            continue;
        }
        // Handled length is capped at NET_MAX_DATAGRAM.
        net_handle_datagram(c, c->buffer, size_t(std::min(n, NET_MAX_DATAGRAM)));
    }
}

}  // namespace

// ---------------------------------------------------------------- sending

bool client_send(net_client *c, const uint8_t *data, size_t length)
{
    // False with no socket or when the send fails; the error is logged when the platform names
    // one.
    if (c->socket == VELK_NET_NONE)
        return false;
    if (velk_net_send(c->socket, data, int(length), c->server) < 0) {
        if (const char *e = velk_net_error_name())
            velk_say(VELK_LINE, "sendto error (%.100s)", e);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- the interface

void net_client_init(net_client *c)
{
    // Resets by destroying and rebuilding in place; hooks, password and fixed_file_match survive
    // the reset.
    net_client_hooks hooks = c->hooks;
    std::string password = c->password;
    bool fixed = c->fixed_file_match;
    c->~net_client();
    new (c) net_client();
    c->hooks = hooks;
    c->password = password;
    c->fixed_file_match = fixed;
}

void net_connect(net_client *c, const char *server)
{
    // A null server gives an empty target, which net_frame treats as nothing to connect to; a
    // leading "kessrun:" (8 characters) is stripped.
    std::string s = server ? server : "";
    if (s.rfind("kessrun:", 0) == 0)
        s.erase(0, 8);
    c->target = s.substr(0, NET_NAME_MAX);
}

void net_close(net_client *c)
{
    // The received counts are logged only when a socket existed.
    if (c->socket != VELK_NET_NONE) {
        velk_net_close(c->socket);
        velk_say(VELK_LOG, "Connection closed: %u states, %u terrain changes, %u gate times received\n",
                 c->states_received, c->deforms_received, c->gates_received);
    }
    c->states_received = c->deforms_received = c->gates_received = 0;
    c->socket = VELK_NET_NONE;
    c->state = net_state::offline;
    c->my_slot = NET_NO_SLOT;
    c->session = 0;
    c->race = 0;
    c->race_length = c->laps = c->start_tic = 0;
    clear_race_records(c);
    net_reliable_reset(&c->out, &c->in);
    // Off-course values return to 10 and 1.5 and are passed to the hook below.
    c->off_course_bias = 10.0f;
    c->off_course_scale = 1.5f;
    c->no_arcade = false;
    c->sent_description.clear();
    net_stop_file(c);
    c->target.clear();
    if (c->hooks.off_course)
        c->hooks.off_course(c->hooks.ctx, c->off_course_bias, c->off_course_scale);
    // A redirect already due becomes the new target, so the next net_frame connects there; target
    // was cleared above first.
    if (!c->redirect.empty() && c->now >= c->redirect_due) {
        c->target = c->redirect;
        c->redirect.clear();
    }
}

void net_disconnect(net_client *c)
{
    // In contacting no slot is held yet, so the client closes at once; other connected states go
    // through disconnecting to send the disconnect packet.
    if (c->state == net_state::contacting) {
        velk_say(VELK_LINE, "Disconnected\n");
        net_close(c);
    } else if (c->state != net_state::offline) {
        set_state(c, net_state::disconnecting);
    }
}

void net_request_restart(net_client *c)
{
    if (c->state == net_state::offline)
        return;
    uint8_t p[13];
    put_head(c, p, NET_RESTART_REQUEST);
    net_put_u32(p + 9, 1);
    if (client_send(c, p, sizeof p))
        velk_say(VELK_LINE, "Requesting restart\n");
}

bool net_send_reliable(net_client *c, uint8_t sub, const uint8_t *payload, size_t length)
{
    if (c->state == net_state::offline) {
        velk_say(VELK_LINE, "Not connected to server");
        return false;
    }
    return net_reliable_push(&c->out, sub, payload, length);
}

bool net_send_chat(net_client *c, const char *text)
{
    return net_send_reliable(c, NET_SUB_TEXT, reinterpret_cast<const uint8_t *>(text), std::strlen(text));
}

bool net_send_file(net_client *c, const char *name)
{
    if (c->state == net_state::offline) {
        velk_say(VELK_LINE, "Not connected to server");
        return false;
    }
    std::string_view n = name ? name : "";
    // Every character is checked, so "../x" fails at '.'? no, at '/'; letters, digits, '_' and '.'
    // pass.
    if (n.empty() || !std::all_of(n.begin(), n.end(), [](char ch) {
            return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '.';
        })) {
        velk_say(VELK_LINE, "Filename may only contain alphanumeric characters, '_' or '.'");
        return false;
    }
    std::string path = "@outgoing/" + std::string(n);
    // The "@outgoing/" prefix is 10 characters, so names over 1013 characters are refused.
    if (path.size() >= 1024) {
        velk_say(VELK_LINE, "Filename too long");
        return false;
    }
    if (!c->offered_file.empty()) {
        velk_say(VELK_LINE, "Stopping previous transfer");
        net_stop_file(c);
    }
    data_file_ptr f(data_open(path.c_str(), "rb"));
    if (!f) {
        velk_say(VELK_LINE, "Can't open file");
        return false;
    }
    static const char offer[] = "sendfile";
    // If the queue refuses the offer, f closes on return and no transfer is recorded.
    if (!net_reliable_push(&c->out, NET_SUB_COMMAND, reinterpret_cast<const uint8_t *>(offer), sizeof offer - 1))
        return false;
    c->offered_file = n;
    c->sending = std::move(f);
    velk_say(VELK_LINE, "Sending file");
    return true;
}

void net_stop_file(net_client *c)
{
    c->offered_file.clear();
    c->sending.reset();
    c->send_allowed = false;
}

void net_send_deform(net_client *c, const uint8_t *record, size_t length)
{
    if (c->state == net_state::offline)
        return;
    uint8_t p[NET_RELIABLE_BODY];
    if (length + 4 > sizeof p - 1)
        return;  // a record longer than a message: never made here
    // The race number takes the first four bytes, ahead of the record.
    net_put_u32(p, c->race);
    std::memcpy(p + 4, record, length);
    (void)net_reliable_push(&c->out, NET_SUB_DEFORM, p, length + 4);
}

bool net_broadcast_script(net_client *c, const char *text)
{
    char p[160];
    // Race number then at most 128 characters of text; a negative result from snprintf becomes
    // length 0.
    int n = std::snprintf(p, sizeof p, "%u %.128s", c->race, text);
    return net_send_reliable(c, NET_SUB_SCRIPT, reinterpret_cast<const uint8_t *>(p), size_t(std::max(n, 0)));
}

bool net_connected(const net_client &c)
{
    return c.state != net_state::offline;
}

bool net_clock_running(const net_client &c)
{
    return c.have_server_tic;
}

bool net_idle(const net_client &c)
{
    // Idle means nothing reliable is queued and, while racing, no progress is left unreported.
    if (c.out.count > 0)
        return false;
    if (c.state != net_state::racing || !c.hooks.local_progress)
        return true;
    return c.hooks.local_progress(c.hooks.ctx) == c.reported_progress;
}

bool net_slot_fresh(const net_client &c, uint32_t slot)
{
    // Fresh means a state accepted within the last second; time 0 means none yet.
    return slot < NET_SLOTS && c.last_state_time[slot] > 0 && c.now - c.last_state_time[slot] < 1.0;
}

void net_handle_datagram(net_client *c, const uint8_t *data, size_t length)
{
    if (length < 1 || length > size_t(VELK_NET_MAX_DATAGRAM))
        return;
    uint8_t type = data[0];
    // Types above NET_LAST_TYPE are dropped before dispatch; the reader starts at 1, past the type
    // byte.
    if (type > NET_LAST_TYPE)
        return;
    net_reader r{data, length, 1};
    dispatch(c, r, type);
}

void net_frame(net_client *c, double now)
{
    // Order per frame: connect if a target waits, receive all, one file part, one due reliable
    // message, the redirect check, then racing sends or the periodic packet.
    c->now = now;
    if (c->socket == VELK_NET_NONE) {
        if (c->target.empty())
            return;
        start_connection(c);
        if (c->socket == VELK_NET_NONE)
            return;
    }
    receive_all(c);
    if (c->socket == VELK_NET_NONE)
        return;
    send_file_part(c);
    // At most one reliable message per frame; its body follows a 13-byte head of 9 bytes plus the
    // sequence number.
    if (const net_message *m = net_reliable_due(&c->out, now)) {
        uint8_t p[NET_RELIABLE_BYTES];
        put_head(c, p, NET_RELIABLE);
        net_put_u32(p + 9, m->seq);
        std::memcpy(p + 13, m->body.data(), m->length);
        (void)client_send(c, p, size_t(13 + m->length));
    }
    // A due redirect first disconnects; net_close then turns the redirect into the target.
    if (!c->redirect.empty() && now >= c->redirect_due && c->state != net_state::disconnecting) {
        velk_say(VELK_LINE, "Redirecting to '%s'", c->redirect.c_str());
        set_state(c, net_state::disconnecting);
    }
    // Racing returns here, so periodic packets never go while racing.
    if (c->state == net_state::racing) {
        racing_sends(c);
        return;
    }
    if (now - c->last_send >= k_periodic) {
        client_send_periodic(c);
        c->last_send = now;
    }
}

// ---------------------------------------------------------------- periodic packets

namespace {

// The client-info digests: the password check and the identity.
uint32_t password_check(const net_client *c)
{
    // 0 without a password; otherwise the digest's first four bytes are reversed before
    // net_get_u32 reads them (01 02 03 04 becomes 04 03 02 01).
    if (c->password.empty())
        return 0;
    ripemd160_ctx h;
    ripemd160_start(&h);
    ripemd160_feed(&h, c->password.data(), c->password.size());
    uint8_t s[4];
    net_put_u32(s, c->session);
    ripemd160_feed(&h, s, 4);
    uint8_t d[20];
    ripemd160_finish(&h, d);
    uint8_t rev[4] = {d[3], d[2], d[1], d[0]};
    return net_get_u32(rev);
}

void identity(const net_client *c, uint8_t out[20])
{
    // Digest of session, nonce and user token, 20 bytes into out.
    ripemd160_ctx h;
    ripemd160_start(&h);
    uint8_t b[8];
    net_put_u32(b, c->session);
    net_put_u32(b + 4, c->nonce);
    ripemd160_feed(&h, b, 8);
    ripemd160_feed(&h, c->user_token.data(), c->user_token.size());
    ripemd160_finish(&h, out);
}

void send_contact(net_client *c)
{
    // Zeroed, so bytes 2 to 4 stay 0; byte 1 flags a password. The product at offset 17 wraps
    // modulo 2^32.
    uint8_t p[21] = {};
    p[0] = NET_CONTACT;
    p[1] = c->password.empty() ? 0 : 1;
    net_put_u32(p + 5, c->user_number);
    net_put_u32(p + 9, 43);
    net_put_u32(p + 13, c->nonce);
    net_put_u32(p + 17, c->nonce * (c->user_number - 0x21524111u));
    if (client_send(c, p, sizeof p))
        velk_say(VELK_LINE, "Contacting server\n");
}

void send_client_info(net_client *c)
{
    std::string d;
    if (c->hooks.description)
        c->hooks.description(c->hooks.ctx, &d);
    // Recorded here so racing_sends only reports later changes.
    c->sent_description = d;
    uint8_t p[NET_MAX_DATAGRAM];
    size_t n = put_head(c, p, NET_CLIENT_INFO);
    net_put_u32(p + 9, password_check(c));
    net_put_u32(p + 13, c->user_number);
    net_put_u32(p + 17, c->nonce);
    identity(c, p + 21);
    // 41 is the 9-byte head, three 4-byte words and the 20-byte identity; the description fills
    // the rest up to NET_MAX_DATAGRAM.
    n = 41;
    size_t t = std::min(d.size(), sizeof p - n);
    std::memcpy(p + n, d.data(), t);
    if (client_send(c, p, n + t))
        velk_say(VELK_LINE, "Sending client info\n");
}

}  // namespace

// One packet for the current state; offline and racing send none here.
void client_send_periodic(net_client *c)
{
    uint8_t p[17];
    switch (c->state) {
    case net_state::offline:
    case net_state::racing:
        break;
    case net_state::contacting:
        send_contact(c);
        break;
    case net_state::client_info:
        send_client_info(c);
        break;
    case net_state::track_ack:
    case net_state::waiting:
    case net_state::restarting:
        // These three states share one 13-byte layout, head plus race number, and differ only in
        // type.
        put_head(c, p,
                 c->state == net_state::track_ack ? NET_TRACK_ACK
                 : c->state == net_state::waiting ? NET_WAITING
                                                  : NET_RESTART);
        net_put_u32(p + 9, c->race);
        if (client_send(c, p, 13)) {
            if (c->state == net_state::track_ack)
                velk_say(VELK_LINE, "Sending track acknowledgment\n");
            else if (c->state == net_state::restarting)
                velk_say(VELK_LINE, "Sending restart\n");
        }
        break;
    case net_state::bike_ack:
        put_head(c, p, NET_BIKE_ACK);
        net_put_u32(p + 9, c->race);
        // Acknowledges the highest bike slot taken so far.
        net_put_u32(p + 13, c->last_bike);
        if (client_send(c, p, 17))
            velk_say(VELK_LINE, "Sending bike acknowledgment %d\n", int(c->last_bike));
        break;
    case net_state::disconnecting:
        put_head(c, p, NET_DISCONNECT);
        if (client_send(c, p, 9))
            velk_say(VELK_LINE, "Disconnecting\n");
        break;
    }
}
