// The server's protocol: contacts, the race order for each client (track
// info, the other riders, the start), the clock and the relayed states
// every 4 tics, the reliable channel per client with the relays of chat,
// gate times, terrain changes and script messages, restarts, timeouts.

#include "server/server.h"
#include "hash/hash.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// The number of state records that fit in one datagram after the header; send_states sends a
// packet each time this many records are filled.
constexpr int k_records_per_packet = (NET_MAX_DATAGRAM - NET_STATES_HEADER) / NET_STATE_RECORD;  // 21

// A server started without binding has no socket, so every send is skipped; datagrams_out counts
// only the sends the platform accepted.
void send_to(server_state *s, const velk_net_address &to, const uint8_t *data, size_t length)
{
    if (s->socket == VELK_NET_NONE)
        return;
    if (velk_net_send(s->socket, data, int(length), to) >= 0)
        ++s->datagrams_out;
}

void send_client(server_state *s, uint32_t slot, const uint8_t *data, size_t length)
{
    send_to(s, (*s->clients)[slot].address, data, length);
}

// The rider's name is the last line of its description; a description with no newline is the name
// as a whole.
std::string rider_name(const server_client &c)
{
    size_t nl = c.description.rfind('\n');
    return nl == std::string::npos ? c.description : c.description.substr(nl + 1);
}

void push(server_state *s, uint32_t slot, uint8_t sub, const uint8_t *p, size_t n)
{
    (void)net_reliable_push(&(*s->clients)[slot].out, sub, p, n);
}

void push_text(server_state *s, uint32_t slot, uint8_t sub, const std::string &text)
{
    push(s, slot, sub, reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

// Every client past its hello.
template <typename F>
void each_client(server_state *s, F f)
{
    // Visits slots in order and skips only free ones, so clients still in the hello phase are
    // included.
    for (uint32_t k = 0; k < NET_SLOTS; ++k)
        if ((*s->clients)[k].phase != server_phase::free)
            f(k, (*s->clients)[k]);
}

// After logging and cancelling any upload, the record is destroyed and rebuilt in place with its
// defaults, which frees the slot (phase free) and clears its reliable queues, address and session
// for the next contact.
void drop_client(server_state *s, uint32_t slot, const char *why)
{
    server_client &c = (*s->clients)[slot];
    velk_say(VELK_LOG, "Client %u (%s) %s; it sent %u terrain changes and %u gate times\n", slot, rider_name(c).c_str(),
             why, c.ruts_sent, c.gates_sent);
    server_cancel_file(s, slot);
    c.~server_client();
    new (&c) server_client();
}

// ---------------------------------------------------------------- the race order

void send_restart(server_state *s, uint32_t slot)
{
    uint8_t p[5];
    p[0] = NET_RESTART;
    net_put_u32(p + 1, s->race);
    send_client(s, slot, p, sizeof p);
}

// The order of the current race; a client restarting into an older race
// gets that race's number, and catches up through its waiting state.
void send_track_info(server_state *s, uint32_t slot, uint32_t race)
{
    const server_track &t = s->tracks[size_t(s->track)];
    uint8_t p[NET_MAX_DATAGRAM];
    p[0] = NET_TRACK_INFO;
    net_put_u32(p + 1, race);
    // A timed race's length in tics at 128 per second: 2 minutes gives 2 * 60 * 128 = 15360; 0
    // marks a lap race.
    int32_t length = s->options.minutes > 0 ? int32_t(s->options.minutes * 60.0 * 128.0) : 0;
    net_put_u32(p + 5, uint32_t(length));
    net_put_u32(p + 9, uint32_t(s->options.laps));
    net_put_u32(p + 13, uint32_t(s->start_tic));
    // The layout is type, race, length, laps and start tic, then the 20-byte track digest at
    // offset 17 and the track name from offset 37, cut to fit one datagram.
    std::memcpy(p + 17, t.digest.data(), 20);
    size_t n = std::min(t.name.size(), sizeof p - 37);
    std::memcpy(p + 37, t.name.data(), n);
    send_client(s, slot, p, 37 + n);
}

// The other riders of the race past `after`; the start only once the
// client has acknowledged the last of them, so that a lost bike info never
// leaves a rider out of its lineup. A client still acknowledging an older
// race gets it finished under that race's number, so it reaches the waiting
// state, where a restart can reach it.
void send_lineup(server_state *s, uint32_t slot, uint32_t after, uint32_t race)
{
    uint8_t p[NET_MAX_DATAGRAM];
    bool bikes = false;
    // NET_NO_SLOT (a track acknowledgement) starts from slot 0, and a bike acknowledgement resumes
    // after the slot it names. For a client in slot 0 with riders in slots 2 and 5: the track ack
    // sends both bike infos, an ack of 2 resends 5, and an ack of 5 finds none left and sends the
    // start.
    for (uint32_t k = after == NET_NO_SLOT ? 0 : after + 1; k < NET_SLOTS; ++k) {
        const server_client &o = (*s->clients)[k];
        if (k == slot || o.phase == server_phase::free || !o.riding)
            continue;
        bikes = true;
        p[0] = NET_BIKE_INFO;
        net_put_u32(p + 1, race);
        net_put_u32(p + 5, k);
        size_t n = std::min(o.description.size(), sizeof p - 9);
        std::memcpy(p + 9, o.description.data(), n);
        send_client(s, slot, p, 9 + n);
    }
    if (bikes)
        return;
    const server_client &c = (*s->clients)[slot];
    p[0] = NET_START;
    net_put_u32(p + 1, race);
    // The start carries the client's own slot when it rides, or NET_NO_SLOT for a rider in warmup,
    // followed by its own description.
    net_put_u32(p + 5, c.riding ? slot : NET_NO_SLOT);
    size_t n = std::min(c.description.size(), sizeof p - 9);
    std::memcpy(p + 9, c.description.data(), n);
    send_client(s, slot, p, 9 + n);
}

// A client that joins before the gates drop rides: everybody reloads with
// it in the lineup. After the drop it waits in warmup for the next race.
void order_race_for(server_state *s, uint32_t slot)
{
    server_client &c = (*s->clients)[slot];
    // Only the first client info moves a client out of hello; a repeated one just gets the track
    // info again.
    if (c.phase == server_phase::hello) {
        c.phase = server_phase::ordered;
        bool before_start = int32_t(server_tic(*s)) < s->start_tic;
        int others = 0;
        each_client(s, [&](uint32_t k, const server_client &o) {
            if (k != slot && o.phase >= server_phase::ordered && o.riding)
                ++others;
        });
        // For example, with start_tic 1920 and another rider already ordered, a client joining at
        // tic 3000 goes to warmup; had it joined at tic 1000, it would ride.
        c.riding = before_start || others == 0;
        // The others reload with it; a lone rider after the drop gets a fresh start.
        if (c.riding && (others > 0 || !before_start))
            server_new_race(s, false);
    }
    send_track_info(s, slot, s->race);
}

// ---------------------------------------------------------------- reliable messages from a client

struct reliable_ctx {
    server_state *s;
    uint32_t slot;
};

// A rider in warmup has no place in the race: its gates are nobody's.
void relay_gate(server_state *s, uint32_t from, const uint8_t *p, size_t n)
{
    net_reader r{p, n, 0};
    uint32_t race = r.u32(), gate = r.u32(), stamp = r.u32();
    server_client &c = (*s->clients)[from];
    // Reports for another race, or from a rider in warmup, are neither kept nor relayed.
    if (!r.ok || race != s->race || !c.riding)
        return;
    // Only the first SERVER_GATES_KEPT reports are kept for late loaders, but every report is
    // still counted and relayed.
    if (c.gates.size() < SERVER_GATES_KEPT)
        c.gates.push_back({gate, stamp});
    ++c.gates_sent;
    // The body is race, an entry count of 1 and one entry of slot, gate and stamp, which is the
    // entry layout send_gates_so_far uses.
    uint8_t out[20];
    net_put_u32(out, race);
    net_put_u32(out + 4, 1);
    net_put_u32(out + 8, from);
    net_put_u32(out + 12, gate);
    net_put_u32(out + 16, stamp);
    each_client(s, [&](uint32_t k, server_client &) {
        if (k != from)
            push(s, k, NET_SUB_GATES, out, sizeof out);
    });
}

void client_command(server_state *s, uint32_t from, const uint8_t *p, size_t n)
{
    (void)server_file_command(s, from, std::string_view(reinterpret_cast<const char *>(p), n));
}

void on_reliable_body(void *ctx, const uint8_t *body, size_t length)
{
    reliable_ctx *rc = static_cast<reliable_ctx *>(ctx);
    server_state *s = rc->s;
    server_client &c = (*s->clients)[rc->slot];
    // The first body byte is the message's sub type; everything after it is that message's
    // payload.
    const uint8_t *p = body + 1;
    size_t n = length - 1;
    switch (body[0]) {
    case NET_SUB_DESCRIPTION:
        // Capped at 1023 bytes, the limit the client record keeps for descriptions.
        c.description.assign(reinterpret_cast<const char *>(p), std::min(n, size_t(1023)));
        break;
    case NET_SUB_TEXT: {
        // The chat line is prefixed with the sender's name and goes to every client, the sender
        // included.
        std::string line = rider_name(c) + ": " + std::string(reinterpret_cast<const char *>(p), n);
        velk_say(VELK_LOG, "Chat %s\n", line.c_str());
        each_client(s, [&](uint32_t k, server_client &) { push_text(s, k, NET_SUB_TEXT, line); });
        break;
    }
    case NET_SUB_GATES:
        relay_gate(s, rc->slot, p, n);
        break;
    case NET_SUB_COMMAND:
        client_command(s, rc->slot, p, n);
        break;
    case NET_SUB_DEFORM:
        // The sender applies its own ruts only when they come back.
        if (n >= 4 && net_get_u32(p) == s->race) {
            ++c.ruts_sent;
            each_client(s, [&](uint32_t k, server_client &) { push(s, k, NET_SUB_DEFORM, p, n); });
        }
        break;
    case NET_SUB_SCRIPT:
        // Script messages are relayed unread to every client, the sender included.
        each_client(s, [&](uint32_t k, server_client &) { push(s, k, NET_SUB_SCRIPT, p, n); });
        break;
    default:  // keep-alives and presence answers: being heard is enough
        break;
    }
}

// The gates the other riders have reported in this race, for a rider
// that has just loaded it (joining late, or reloading): as many entries as
// fit in each message.
void send_gates_so_far(server_state *s, uint32_t slot)
{
    // The number of 12-byte entries (slot, gate, stamp) that fit in one reliable body after the
    // sub type byte and the 8-byte race and count header.
    constexpr size_t per_message = (NET_RELIABLE_BODY - 1 - 8) / 12;
    uint8_t out[8 + per_message * 12];
    size_t count = 0;
    auto flush = [&] {
        if (count == 0)
            return;
        net_put_u32(out, s->race);
        net_put_u32(out + 4, uint32_t(count));
        push(s, slot, NET_SUB_GATES, out, 8 + count * 12);
        count = 0;
    };
    // Only the reports of riders are ever kept, and server_new_race clears them, so these are all
    // from the current race.
    each_client(s, [&](uint32_t k, server_client &o) {
        if (k == slot)
            return;
        for (const std::array<uint32_t, 2> &g : o.gates) {
            uint8_t *e = out + 8 + count * 12;
            net_put_u32(e, k);
            net_put_u32(e + 4, g[0]);
            net_put_u32(e + 8, g[1]);
            if (++count == per_message)
                flush();
        }
    });
    flush();
}

// The off-course test's values, when this server's differ from the
// clients' defaults (each client keeps them for its connection).
void send_off_course(server_state *s, uint32_t slot)
{
    char text[64];
    // Exact float comparison against the same literals as the option defaults; only a value
    // changed on the command line is sent.
    if (s->options.off_course_bias != 10.0f) {
        std::snprintf(text, sizeof text, "off_course_bias %g", double(s->options.off_course_bias));
        push_text(s, slot, NET_SUB_COMMAND, text);
    }
    if (s->options.off_course_scale != 1.5f) {
        std::snprintf(text, sizeof text, "off_course_scale %g", double(s->options.off_course_scale));
        push_text(s, slot, NET_SUB_COMMAND, text);
    }
}

// ---------------------------------------------------------------- datagrams

void on_contact(server_state *s, const velk_net_address &from, net_reader &r)
{
    // Contacts shorter than 21 bytes are ignored; no field of a contact is read.
    if (r.size < 21)
        return;
    uint32_t slot = NET_NO_SLOT;
    // A second contact from a known address keeps its slot and session, so a hello lost on the way
    // is simply sent again.
    each_client(s, [&](uint32_t k, server_client &c) {
        if (c.address == from)
            slot = k;
    });
    if (slot == NET_NO_SLOT) {
        // A new client takes the lowest free slot; with none, it gets a one-byte refusal and no
        // record.
        for (uint32_t k = 0; k < NET_SLOTS && slot == NET_NO_SLOT; ++k)
            if ((*s->clients)[k].phase == server_phase::free)
                slot = k;
        if (slot == NET_NO_SLOT) {
            uint8_t full = NET_FULL;
            send_to(s, from, &full, 1);
            return;
        }
        server_client &c = (*s->clients)[slot];
        c.phase = server_phase::hello;
        c.address = from;
        // Each new contact gets the next session number; every later packet must carry it together
        // with its slot.
        c.session = s->next_session++;
        c.last_heard = s->now;
        c.gates.reserve(SERVER_GATES_KEPT);
        char text[32];
        velk_net_address_text(from, text, sizeof text);
        velk_say(VELK_LOG, "Client %u contacts from %s\n", slot, text);
    }
    uint8_t p[13];
    p[0] = NET_HELLO;
    net_put_u32(p + 1, slot);
    net_put_u32(p + 5, (*s->clients)[slot].session);
    net_put_u32(p + 9, NET_PROTOCOL_VERSION);
    send_to(s, from, p, sizeof p);
}

bool password_ok(const server_state *s, const server_client &c, uint32_t check)
{
    if (s->options.password.empty())
        return true;
    // The expected check is RIPEMD-160 over the password followed by the session as written by
    // net_put_u32, and the check is compared with the digest's first four bytes taken in the
    // reverse of net_get_u32's order, so the value differs for every session.
    ripemd160_ctx h;
    ripemd160_start(&h);
    ripemd160_feed(&h, s->options.password.data(), s->options.password.size());
    uint8_t b[4];
    net_put_u32(b, c.session);
    ripemd160_feed(&h, b, 4);
    uint8_t d[20];
    ripemd160_finish(&h, d);
    uint8_t rev[4] = {d[3], d[2], d[1], d[0]};
    return net_get_u32(rev) == check;
}

void on_client_info(server_state *s, uint32_t slot, net_reader &r)
{
    // The info carries the check, two ignored words and 20 further bytes; a packet too short for
    // them is ignored, and the rest of it becomes the description.
    uint32_t check = r.u32();
    (void)r.u32();  // user number
    (void)r.u32();  // nonce
    if (!r.bytes(20))
        return;
    server_client &c = (*s->clients)[slot];
    if (!password_ok(s, c, check)) {
        static const char text[] = "\x10Wrong password";
        // Sent without the array's terminating NUL; the client stays in hello and may send its
        // info again.
        send_client(s, slot, reinterpret_cast<const uint8_t *>(text), sizeof text - 1);
        return;
    }
    c.description.assign(reinterpret_cast<const char *>(r.data + r.at), std::min(r.left(), size_t(1023)));
    order_race_for(s, slot);
}

void on_state(server_state *s, uint32_t slot, net_reader &r)
{
    uint32_t race = r.u32();
    (void)r.u32();  // the highest server tic the client saw
    uint32_t tic = r.u32();
    const uint8_t *sample = r.bytes(NET_SAMPLE_BYTES);
    server_client &c = (*s->clients)[slot];
    // A complete sample from another race brings a restart; a packet too short for a sample is
    // ignored whatever its race.
    if (sample && race != s->race) {
        send_restart(s, slot);  // still racing an older race
        return;
    }
    if (!sample || !c.riding)
        return;
    // A sample no newer than the last one kept, whether repeated or out of order, is dropped; the
    // first sample of a race is taken at any tic.
    if (c.have_sample && tic <= c.sample_tic)
        return;
    c.phase = server_phase::racing;
    c.have_sample = true;
    c.sample_tic = tic;
    uint32_t st = server_tic(*s);
    // Lag is the server tic minus the sample's tic, 0 when the client is ahead, and at most 65535
    // to fit the two bytes of a state record: server tic 1000 and sample tic 990 give 10.
    c.lag = tic < st ? std::min<uint32_t>(st - tic, 65535) : 0;
    std::memcpy(c.sample.data(), sample, NET_SAMPLE_BYTES);
}

void on_reliable(server_state *s, uint32_t slot, net_reader &r)
{
    // Every reliable packet with a body is acknowledged before it is handed on, whether or not it
    // turns out to be new.
    uint32_t seq = r.u32();
    if (!r.ok || r.left() < 1)
        return;
    uint8_t ack[5];
    ack[0] = NET_ACK;
    net_put_u32(ack + 1, seq);
    send_client(s, slot, ack, sizeof ack);
    reliable_ctx rc{s, slot};
    net_reliable_receive(&(*s->clients)[slot].in, seq, r.data + r.at, r.left(), on_reliable_body, &rc);
}

// The packets of a known client, after its slot and session were checked.
void on_client_packet(server_state *s, uint32_t slot, uint8_t type, net_reader &r)
{
    server_client &c = (*s->clients)[slot];
    // Any packet that passed the slot and session check resets the client's timeout.
    c.last_heard = s->now;
    switch (type) {
    case NET_CLIENT_INFO:
        on_client_info(s, slot, r);
        break;
    case NET_TRACK_ACK:
    case NET_BIKE_ACK: {
        uint32_t race = r.u32();
        // A track acknowledgement names no slot, so its lineup starts from slot 0; a bike
        // acknowledgement names the last rider received.
        uint32_t last = type == NET_BIKE_ACK ? r.u32() : NET_NO_SLOT;
        // Race 0 and races not yet ordered are rejected; an older race is accepted so a lagging
        // client can finish its lineup and reach the waiting state.
        if (!r.ok || race == 0 || race > s->race)
            return;
        c.race = race;
        send_lineup(s, slot, last, race);
        break;
    }
    case NET_WAITING: {
        uint32_t race = r.u32();
        if (!r.ok)
            return;
        if (race != s->race) {
            send_restart(s, slot);
            return;
        }
        // Taking the maximum keeps a racing client from falling back to loaded.
        c.phase = std::max(c.phase, server_phase::loaded);
        // Once per race and client, the erosion level (for example "erode 7 1024"), any changed
        // off-course values and the gates reported so far are queued on its reliable channel.
        if (c.erode_race != s->race) {
            c.erode_race = s->race;
            char text[48];
            std::snprintf(text, sizeof text, "erode %u %d", s->race, s->options.erode);
            push_text(s, slot, NET_SUB_COMMAND, text);
            send_off_course(s, slot);
            send_gates_so_far(s, slot);
        }
        break;
    }
    case NET_STATES:
        on_state(s, slot, r);
        break;
    case NET_RESTART_REQUEST:
        velk_say(VELK_LOG, "Client %u asks for a restart\n", slot);
        // Any client's request restarts the race for everybody on the same track.
        server_new_race(s, false);
        break;
    case NET_RESTART: {
        uint32_t race = r.u32();
        // The track info for an older race number still describes the current track and start.
        if (r.ok && race != 0 && race <= s->race)
            send_track_info(s, slot, race);
        break;
    }
    case NET_DISCONNECT: {
        // The goodbye is sent before drop_client resets the record, since the reset clears the
        // address.
        uint8_t bye = NET_DISCONNECT;
        send_client(s, slot, &bye, 1);
        drop_client(s, slot, "left");
        break;
    }
    case NET_RELIABLE:
        on_reliable(s, slot, r);
        break;
    case NET_ACK: {
        uint32_t seq = r.u32();
        if (r.ok)
            net_reliable_acked(&c.out, seq);
        break;
    }
    default:
        break;
    }
}

// ---------------------------------------------------------------- timers

void send_states(server_state *s, uint32_t slot, uint32_t tic)
{
    const server_client &c = (*s->clients)[slot];
    uint8_t p[NET_MAX_DATAGRAM];
    // The header is type, race, server tic, and the client's latest sample tic (0 while it has
    // none).
    auto head = [&](uint8_t type) {
        p[0] = type;
        net_put_u32(p + 1, s->race);
        net_put_u32(p + 5, tic);
        net_put_u32(p + 9, c.have_sample ? c.sample_tic : 0);
    };
    int count = 0;
    bool sent = false;
    auto flush = [&] {
        head(NET_STATES);
        net_put_u32(p + 13, uint32_t(count));
        send_client(s, slot, p, size_t(NET_STATES_HEADER + count * NET_STATE_RECORD));
        count = 0;
        sent = true;
    };
    for (uint32_t k = 0; k < NET_SLOTS; ++k) {
        const server_client &o = (*s->clients)[k];
        // One record per other non-free client with a sample: slot and lag as two bytes each, low
        // byte first, then its sample tic and sample.
        if (k == slot || o.phase == server_phase::free || !o.have_sample)
            continue;
        uint8_t *rec = p + NET_STATES_HEADER + count * NET_STATE_RECORD;
        rec[0] = uint8_t(k);
        rec[1] = uint8_t(k >> 8);
        rec[2] = uint8_t(o.lag);
        rec[3] = uint8_t(o.lag >> 8);
        net_put_u32(rec + 4, o.sample_tic);
        std::memcpy(rec + 8, o.sample.data(), NET_SAMPLE_BYTES);
        // With 30 other riders, the loop sends one packet of 21 records and the flush below one of
        // 9.
        if (++count == k_records_per_packet)
            flush();
    }
    // When no other client has a sample, a bare 13-byte clock still gives the client the server
    // tic and the echo of its own sample tic.
    if (count > 0 || !sent) {
        if (count > 0) {
            flush();
        } else {
            head(NET_CLOCK);
            send_client(s, slot, p, 13);
        }
    }
}

void resend_reliable(server_state *s, uint32_t slot)
{
    server_client &c = (*s->clients)[slot];
    // At most one due message is resent per client on each poll.
    const net_message *m = net_reliable_due(&c.out, s->now);
    if (!m)
        return;
    uint8_t p[NET_RELIABLE_BYTES + 8];
    p[0] = NET_RELIABLE;
    net_put_u32(p + 1, m->seq);
    std::memcpy(p + 5, m->body.data(), m->length);
    send_client(s, slot, p, size_t(5 + m->length));
}

void check_race_end(server_state *s)
{
    // Measured from the gate drop: with start_delay 15, race_limit 600 and a lap race, the next
    // track is ordered 615 seconds after the order.
    double limit = s->options.race_limit + (s->options.minutes > 0 ? s->options.minutes * 60.0 : 0.0);
    double started = s->race_started + double(s->start_tic) / 128.0;
    if (s->now - started > limit) {
        velk_say(VELK_LOG, "Race %u is over\n", s->race);
        server_new_race(s, true);
    }
}

}  // namespace

uint32_t server_tic(const server_state &s)
{
    // Tic 1 at the order and 128 per second after it: 2 seconds later gives 257. The clamp keeps
    // the conversion in range; a clock before the order gives 1.
    double t = (s.now - s.race_started) * 128.0;
    return t <= 0 ? 1 : uint32_t(std::min(t, 2.0e9)) + 1;
}

int server_client_count(const server_state &s)
{
    int n = 0;
    // Clients still in hello count too.
    for (const server_client &c : *s.clients)
        n += c.phase != server_phase::free;
    return n;
}

bool server_start(server_state *s, const server_options &o, std::vector<server_track> tracks, bool bind)
{
    s->options = o;
    s->tracks = std::move(tracks);
    // The client array exists even when false is returned for an empty track list, so later calls
    // that dereference it stay valid.
    s->clients = std::make_unique<std::array<server_client, NET_SLOTS>>();
    if (s->tracks.empty())
        return false;
    if (bind) {
        s->socket = velk_net_open(o.port);
        if (s->socket == VELK_NET_NONE) {
            const char *e = velk_net_error_name();
            velk_log("Can't open port %d (%s)\n", o.port, e ? e : "?");
            return false;
        }
    }
    s->track = 0;
    // server_new_race raises this to race 1; with no clients yet, no restarts go out.
    s->race = 0;
    server_new_race(s, false);
    return true;
}

void server_stop(server_state *s)
{
    // Clients can be null when server_start never ran on this record.
    if (s->clients) {
        uint8_t bye = NET_DISCONNECT;
        each_client(s, [&](uint32_t k, server_client &) {
            send_client(s, k, &bye, 1);
            server_cancel_file(s, k);
        });
    }
    velk_net_close(s->socket);
    s->socket = VELK_NET_NONE;
}

void server_new_race(server_state *s, bool next_track)
{
    // The rotation wraps from its last track back to the first.
    if (next_track && !s->tracks.empty())
        s->track = (s->track + 1) % int(s->tracks.size());
    ++s->race;
    s->race_started = s->now;
    // The gate drop in server tics: the default 15 seconds gives 1920.
    s->start_tic = int32_t(s->options.start_delay * 128.0);
    // The new race's tic starts near 1, so the broadcast tic is reset to keep the clock cadence
    // from comparing against the old race.
    s->last_broadcast_tic = 0;
    velk_say(VELK_LOG, "Race %u on %s\n", s->race, s->tracks[size_t(s->track)].name.c_str());
    // Every client past contact, warmup riders included, rides the new race and loses its samples,
    // gates and acknowledgement; clients past hello drop back to ordered and are told to restart,
    // while those in hello are not.
    each_client(s, [&](uint32_t k, server_client &c) {
        c.have_sample = false;
        c.sample_tic = 0;
        c.gates.clear();
        c.riding = true;
        c.race = 0;
        if (c.phase >= server_phase::ordered) {
            c.phase = server_phase::ordered;
            send_restart(s, k);
        }
    });
}

void server_handle_datagram(server_state *s, const velk_net_address &from, const uint8_t *data, size_t length)
{
    ++s->datagrams_in;
    // Empty or oversized datagrams and unknown type bytes are counted as dropped before anything
    // is read.
    if (length < 1 || length > size_t(NET_MAX_DATAGRAM) || data[0] > NET_LAST_TYPE) {
        ++s->dropped;
        return;
    }
    // The reader starts after the type byte.
    net_reader r{data, length, 1};
    uint8_t type = data[0];
    if (type == NET_CONTACT) {
        on_contact(s, from, r);
        return;
    }
    // Every other packet names its slot and session: both must be the
    // sender's own.
    uint32_t slot = r.u32(), session = r.u32();
    if (!r.ok || slot >= NET_SLOTS) {
        ++s->dropped;
        return;
    }
    server_client &c = (*s->clients)[slot];
    // The slot must be taken, and both the sending address and the session must be that slot's
    // own.
    if (c.phase == server_phase::free || !(c.address == from) || c.session != session) {
        ++s->dropped;
        return;
    }
    on_client_packet(s, slot, type, r);
}

void server_poll(server_state *s, double now)
{
    s->now = now;
    // Every waiting datagram is handled before the timers run; a negative result ends the
    // draining.
    while (s->socket != VELK_NET_NONE) {
        velk_net_address from;
        int n = velk_net_receive(s->socket, s->buffer.data(), int(s->buffer.size()), &from);
        if (n < 0)
            break;
        server_handle_datagram(s, from, s->buffer.data(), size_t(n));
    }
    uint32_t tic = server_tic(*s);
    // Due whenever the tic crosses into the next multiple of 4, about 32 times a second: going
    // from tic 7 to 8 gives 7 / 4 = 1 against 8 / 4 = 2.
    bool clock_due = tic / 4 != s->last_broadcast_tic / 4;
    if (clock_due)
        s->last_broadcast_tic = tic;
    for (uint32_t k = 0; k < NET_SLOTS; ++k) {
        server_client &c = (*s->clients)[k];
        if (c.phase == server_phase::free)
            continue;
        if (now - c.last_heard > s->options.timeout) {
            drop_client(s, k, "timed out");
            continue;
        }
        resend_reliable(s, k);
        // States and clocks go only to clients that have loaded the race or are racing.
        if (clock_due && c.phase >= server_phase::loaded)
            send_states(s, k, tic);
    }
    // While nobody is connected, the race's order is kept within one second of now, so the tic
    // stays under about 129 and the race never ends; since the start delay is at least 1 second,
    // the first client to join arrives before the drop and rides.
    if (server_client_count(*s) > 0)
        check_race_end(s);
    else
        s->race_started = std::max(s->race_started, now - 1.0);  // an empty server keeps its race fresh
}
