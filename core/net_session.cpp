// The program's side of a server connection: the one client record of the
// run, the hooks through which the protocol loads the ordered race and
// reads and feeds the riders, the frame loop's network step (once a frame,
// before the step, which follows the server's clock while connected), the
// track script's messages both ways, the menus' and the console's use of
// the connection, and the leave message at shutdown.

#include "core/core_local.h"
#include "core/lifecycle_local.h"
#include "net/net.h"
#include "race/race.h"
#include "script/script.h"
#include "sim/sim.h"
#include "ui/ui.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <string_view>

namespace {

struct net_session {
    program_state *program = nullptr;
    ride_session *ride = nullptr;
    net_client client;
    double next_report = 0;  // game clock of the next remote-rider log line
};
net_session g_net;

track_state &track()
{
    return *g_net.ride->track;
}

// The slot the server gave us (the player's, or with "--robot-rider" the
// computer rider's that rides for us); RACE_SLOTS for none.
int my_slot()
{
    uint32_t s = g_net.client.my_slot;
    return s < NET_SLOTS ? int(s) : RACE_SLOTS;
}

bool hook_track_known(void *, const char *name)
{
    for (const track_entry &t : g_net.program->tracks)
        if (t.folder == name)
            return true;
    return false;
}

const char *title_of(const std::string &folder)
{
    for (const track_entry &t : g_net.program->tracks)
        if (t.folder == folder)
            return t.description.c_str();
    return folder.c_str();
}

// Online the wheels' ruts go to the server, which sends them back to every
// client; offline (after a disconnect) they are applied here.
void send_deform(void *, const uint8_t *packet, int length)
{
    if (length <= 0)
        return;
    track_state &ts = track();
    if (net_connected(g_net.client)) {
        net_send_deform(&g_net.client, packet, size_t(length));
        return;
    }
    demo_record_event(&ts.race, DEMO_DEFORM, packet, uint32_t(length));
    queue_erode_packet(&ts.erosion, &ts.terrain, packet, size_t(length));
}

// A texture the other program names: only a data name ("@..."), looked up
// in the file index; anything else would be a path on this machine.
std::string remote_texture(const std::string &name)
{
    return name.size() > 1 && name[0] == '@' && name.find("..") == std::string::npos ? name : std::string();
}

// The riders the server described, each on its own bike and in its own
// graphics; with "--robot-rider" the computer rider in our slot rides the
// bike our description names, so that the others decode its states right.
void describe_remote_riders(const net_race_order &order, bool robot, load_track_request *rq)
{
    rq->described.clear();
    for (uint32_t k = 0; k < NET_SLOTS; ++k) {
        if ((*order.lineup)[k] != 5 && !(robot && k == order.my_slot))
            continue;
        net_rider_fields f = net_split_description((*order.descriptions)[k]);
        described_rider d;
        d.slot = int(k);
        d.model = f.bike;
        d.name = f.name;
        d.look.body = remote_texture(f.gear);
        d.look.head = remote_texture(f.helmet);
        d.look.bike = remote_texture(f.bike_graphics);
        d.look.wheels = remote_texture(f.wheel_graphics);
        d.look.number = f.number;
        rq->described.push_back(std::move(d));
    }
}

bool hook_load(void *, const net_race_order &order, uint8_t digest[20])
{
    const startup_switches &sw = g_net.program->sw;
    load_track_request rq = g_net.ride->request;
    rq.folder = order.track;
    rq.title = title_of(order.track);
    rq.time_trial = false;
    rq.demo.clear();
    rq.ghost = false;
    rq.robot = false;  // the slot the server gives is turned over below
    rq.lineup.fill(0);
    std::copy(order.lineup->begin(), order.lineup->end(), rq.lineup.begin());
    describe_remote_riders(order, sw.robot_rider, &rq);
    if (sw.robot_rider && order.my_slot < NET_SLOTS)
        rq.lineup[order.my_slot] = 2;  // a computer rider in the player's slot
    rq.race_length = order.race_length;
    rq.laps = order.laps;
    rq.erode_amount = 0;  // until the server sends the level
    rq.record = sw.record;
    rq.online = true;
    rq.start_tic = order.start_tic;
    rq.warmup = order.riding_slot == NET_NO_SLOT;
    rq.my_slot = order.my_slot < NET_SLOTS ? int(order.my_slot) : RACE_SLOTS;
    bool ok = ride_session_load(g_net.ride, rq);
    track_state &ts = track();
    ts.race.send_deform = send_deform;
    ts.race.online.off_course_bias = g_net.client.off_course_bias;
    ts.race.online.off_course_scale = g_net.client.off_course_scale;
    if (order.my_slot < NET_SLOTS && ok)
        ts.viewed_slot = int(order.my_slot);
    std::memcpy(digest, ts.digest.data(), 20);
    g_net.program->loop.warmup = rq.warmup;
    return ok;
}

bool hook_local_sample(void *, uint8_t out[NET_SAMPLE_BYTES])
{
    track_state &ts = track();
    int slot = my_slot();
    RiderState *r = slot < RACE_SLOTS ? rider_slot(slot) : nullptr;
    if (!r || !r->built)
        return false;
    encode_state_sample(read_rider_pose(r), sample_scale_for(&ts.terrain, r->model), out);
    return true;
}

bool hook_remote_sample(void *, uint32_t slot, int32_t tic, const uint8_t sample[NET_SAMPLE_BYTES])
{
    track_state &ts = track();
    RiderState *r = rider_slot(int(slot));
    if (!r || !r->built || ts.race.mode[slot] != SLOT_REPLAYED)
        return false;
    note_remote_state(&ts.race, int(slot));
    return add_state_to_history(&ts.race, int(slot), sample, tic);
}

void hook_remote_gate(void *, uint32_t slot, uint32_t gate, uint32_t stamp)
{
    track_state &ts = track();
    RiderState *r = rider_slot(int(slot));
    if (!r || !r->built || gate >= uint32_t(MAX_GATE_INDEX))
        return;
    race_rider &rr = ts.race.riders[slot];
    if (set_gate_time(&rr, int32_t(gate), int32_t(stamp)))
        rr.progress = int32_t(gate) + 1;
}

void hook_deform(void *, const uint8_t *record, size_t length, bool apply)
{
    track_state &ts = track();
    if (apply)
        queue_erode_packet(&ts.erosion, &ts.terrain, record, length);
    demo_record_event(&ts.race, DEMO_DEFORM, record, uint32_t(length));
}

void hook_demo_event(void *, int kind, const uint8_t *bytes, size_t length)
{
    demo_record_event(&track().race, demo_block_type(kind), bytes, uint32_t(length));
}

void fill_hooks(net_client_hooks *h)
{
    h->track_known = hook_track_known;
    h->load = hook_load;
    h->local_sample = hook_local_sample;
    h->tic = [](void *) { return track().race.clock.tic; };
    h->set_tic = [](void *, int32_t tic) { track().race.clock.tic = tic; };
    h->remote_sample = hook_remote_sample;
    h->local_progress = [](void *) {
        int slot = my_slot();
        return slot < RACE_SLOTS ? track().race.riders[size_t(slot)].progress : 0;
    };
    h->local_gate_time = [](void *, int32_t gate) {
        int slot = my_slot();
        return slot < RACE_SLOTS ? gate_time(track().race.riders[size_t(slot)], gate) : 0;
    };
    h->remote_gate = hook_remote_gate;
    h->gates_done = [](void *) {
        if (!track().race.results.final)
            refresh_results(&track().race);
    };
    h->deform = hook_deform;
    h->demo_event = hook_demo_event;
    h->erosion = [](void *) { return track().erosion.level; };
    h->set_erosion = [](void *, int32_t level) { track().erosion.level = level; };
    h->off_course = [](void *, float bias, float scale) {
        if (!g_net.ride || !g_net.ride->track)
            return;
        track().race.online.off_course_bias = bias;
        track().race.online.off_course_scale = scale;
    };
    h->description = [](void *, std::string *out) {
        char buf[1024];
        bike_description(buf, sizeof buf);
        *out = buf;
    };
}

// Once a second, each remote rider with fresh samples: where its newest
// sample puts it, at that sample's tic (the log shows that the other riders
// move, and where, for comparing with the other program's telemetry).
void report_remote_riders(double now)
{
    if (now < g_net.next_report)
        return;
    g_net.next_report = now + 1.0;
    track_state &ts = track();
    for (uint32_t k = 0; k < NET_SLOTS; ++k) {
        RiderState *r = rider_slot(int(k));
        if (!r || !r->built || !net_slot_fresh(g_net.client, k))
            continue;
        const replay_history &h = ts.race.history[k];
        size_t newest = size_t((h.write + REPLAY_HISTORY - 1) % REPLAY_HISTORY);
        if (h.tic[newest] < 0)
            continue;
        rider_pose pose = decode_state_sample(h.sample[newest].data(), sample_scale_for(&ts.terrain, r->model));
        velk_say(VELK_LOG, "Remote rider %u at tic %d: %.4f %.4f %.4f\n", k, h.tic[newest], pose.frame_position[0],
                 pose.frame_position[1], pose.frame_position[2]);
    }
}

// The frame step follows the server's clock: slower when ahead of it,
// faster (up to four times before the start) when behind.
double step_scale(const net_client &c)
{
    if (!net_clock_running(c))
        return 1.0;
    track_state &ts = track();
    double d = (double(c.server_tic) - double(ts.race.clock.tic) - 1.0) * TIC_LENGTH;
    if (d < 0)
        return (std::clamp(d + 1.0, 0.0, 1.0) + 1.0) * 0.5;
    if (ts.race.clock.tic < ts.race.clock.start_tic)
        return std::clamp(d, 0.0, 1.0) * 3.0 + 1.0;
    return std::clamp(8.0 * d, 0.0, 1.0) * 0.125 + 1.0;
}

void hook_net_frame(void *, frame_loop *L)
{
    net_client &c = g_net.client;
    net_frame(&c, L->game_clock);
    L->connected = net_connected(c);
    L->net_hold = L->connected && !net_clock_running(c);
    L->net_busy = L->connected && !net_idle(c);
    L->step_scale = L->connected ? step_scale(c) : 1.0;
    if (L->connected)
        report_remote_riders(L->game_clock);
}

// ---------------------------------------------------------------- script messages

// A script message of the current race from the server: the track script's
// message hook runs (the client records it into the demo).
void on_script_message(void *, const char *text, size_t length)
{
    std::string line(text, length);
    script_message(line.c_str());
}

// The scripts broadcast once the server's race is loaded: the riders of a
// race all run their scripts from the same start.
bool can_broadcast(void *)
{
    const net_client &c = g_net.client;
    return c.state == net_state::waiting || c.state == net_state::racing;
}

void fill_script_table()
{
    script_net_table t;
    t.can_broadcast = can_broadcast;
    t.send = [](void *, std::string_view text) {
        (void)net_send_reliable(&g_net.client, NET_SUB_SCRIPT, reinterpret_cast<const uint8_t *>(text.data()),
                                text.size());
    };
    t.race_number = [](void *) { return int32_t(g_net.client.race); };
    script_set_net_table(t);
    if (!net_add_script_handler(on_script_message, nullptr))
        velk_say(VELK_LOG, "No room for the script message handler\n");
}

// ---------------------------------------------------------------- menus and console

// The number field of a rider description ("...\n<number>\n<name>").
std::string_view description_number(std::string_view d)
{
    size_t a = d.find('\n');
    if (a == std::string_view::npos)
        return {};
    d.remove_prefix(a + 1);
    return d.substr(0, std::min(d.find('\n'), size_t(3)));
}

int ping_ms(uint32_t lag_tics)
{
    return int(std::lround(double(lag_tics) * TIC_LENGTH * 1000.0));
}

// Every slot with a bike in the server's race: the local rider and the
// replayed ones.
size_t slot_rows(void *, std::span<ui_slot_row> rows)
{
    const net_client &c = g_net.client;
    if (!g_net.ride || !g_net.ride->track)
        return 0;
    track_state &ts = track();
    size_t n = 0;
    for (uint32_t k = 0; k < NET_SLOTS && n < rows.size(); ++k) {
        RiderState *r = rider_slot(int(k));
        bool mine = k == c.my_slot;
        if (!r || !r->built || (!mine && ts.race.mode[k] != SLOT_REPLAYED))
            continue;
        ui_slot_row &row = rows[n++];
        row.slot = int(k);
        row.ping_ms = mine ? ping_ms(uint32_t(std::max(c.my_lag, 0))) : ping_ms(c.lag[k]);
        row.number = description_number(c.descriptions[k]);
        row.bike = ts.slots[k].bike;
        row.name = ts.slots[k].name;
    }
    return n;
}

void fill_ui_hooks()
{
    ui_net_hooks h;
    h.connected = [](void *) { return net_connected(g_net.client); };
    h.racing = [](void *) { return g_net.client.state == net_state::racing; };
    h.connect = [](void *, const char *server) { net_connect(&g_net.client, server); };
    h.disconnect = [](void *) { net_disconnect(&g_net.client); };
    h.request_restart = [](void *) { net_request_restart(&g_net.client); };
    h.chat = [](void *, const char *text) { (void)net_send_chat(&g_net.client, text); };
    h.send_file = [](void *, const char *name) { (void)net_send_file(&g_net.client, name); };
    h.slot_rows = slot_rows;
    ui_set_net_hooks(h);
}

}  // namespace

void net_session_start(program_state *p, ride_session *s)
{
    g_net.program = p;
    g_net.ride = s;
    net_client &c = g_net.client;
    fill_hooks(&c.hooks);
    net_client_init(&c);
    c.fixed_file_match = p->fixed_file_match;
    c.password = p->sw.password;
    c.pending_chat = p->sw.chat;
    velk_net_set_simulation(p->sw.fake_lag, p->sw.fake_loss);
    if (!p->sw.connect.empty())
        net_connect(&c, p->sw.connect.c_str());
    p->loop.hooks.net_frame = hook_net_frame;
    fill_script_table();
    fill_ui_hooks();
}

void net_session_stop()
{
    net_client &c = g_net.client;
    net_remove_script_handler(on_script_message, nullptr);
    script_set_net_table(script_net_table{});
    if (!net_connected(c))
        return;
    uint8_t p[9];
    p[0] = NET_DISCONNECT;
    net_put_u32(p + 1, c.my_slot);
    net_put_u32(p + 5, c.session);
    (void)velk_net_send(c.socket, p, sizeof p, c.server);
    velk_say(VELK_LINE, "Disconnecting\n");
    net_close(&c);
}

bool net_session_ping(int *round_trip_ms, int *offset_ms)
{
    const net_client &c = g_net.client;
    if (!g_net.ride || !g_net.ride->track || !net_connected(c) || !net_clock_running(c))
        return false;
    *round_trip_ms = ping_ms(uint32_t(std::max(c.my_lag, 0)));
    *offset_ms = int(std::lround((double(c.server_tic) - double(track().race.clock.tic)) * TIC_LENGTH * 1000.0));
    return true;
}
