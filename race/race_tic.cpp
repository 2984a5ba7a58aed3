// The race tic: one 1/128 s step of everything on the track, in a fixed
// order, and the roost particles the wheels throw.
//
// The physics tic makes the contacts and rider collisions, steps the world
// and runs the rider updates; around it come the roost, the digging and the
// timing. Roost is thrown after the step, from the contacts the step used,
// so that the physics layer's hook table stays with the simulation code.

#include "race/race_local.h"

#include "hash/hash.h"
#include "sim/sim.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

double uniform(race_state *rs) {
    return std::uniform_real_distribution<double>(0.0, 1.0)(rs->rng);
}

// Rotates p about the axis (unit) through c by angle (right-handed).
v3 rotate_about(v3 p, v3 c, v3 axis, double angle)
{
    v3 r = p - c;
    double cs = std::cos(angle), sn = std::sin(angle);
    v3 out = r * cs + cross(axis, r) * sn + axis * (dot(axis, r) * (1 - cs));
    return out + c;
}

// One wheel's roost for one tic; A is the draw from the roost frequency.
void wheel_roost(race_state *rs, const WheelContact &w, double angle_cap, int A) {
    if (!(w.depth > 0) || !w.body || !rs->terrain || rs->terrain->tile_types.empty())
        return;
    const Terrain *t = rs->terrain;
    int tile = terrain_tile_at(t, float(w.point[0]), float(w.point[2]));
    if (tile < 0 || size_t(tile) >= t->tile_types.size())
        return;
    const double h = RACE_TIC_LENGTH;
    v3 P = to_v3(w.point), vc = to_v3(w.velocity), N = to_v3(w.normal);
    const body_state wheel = read_body_state(w.body);
    v3 v = to_v3(wheel.velocity), om = to_v3(wheel.angular_velocity);
    for (const RoostType &type : t->tile_types[size_t(tile)].roost) {
        if (type.kind == 0)
            break;
        int C = int(std::floor(type.count));
        if (uniform(rs) < type.count - std::floor(type.count))
            ++C;
        int n = std::min(A, C);
        if (n <= 0)
            continue;
        auto jitter = [&] {
            return v3{(uniform(rs) - 0.5) * type.randomize, (uniform(rs) - 0.5) * type.randomize,
                      (uniform(rs) - 0.5) * type.randomize};
        };
        if (type.kind == 2) {
            v3 tv = v - N * dot(v, N);
            double s = length(tv);
            if (!(s > 0))
                continue;
            v3 k = tv * (1.0 / s);
            v3 kn = cross(k, N);
            v3 d1 = (N - kn) * (s / std::numbers::sqrt2);
            v3 d2 = (N + kn) * (s / std::numbers::sqrt2);
            for (int i = 0; i < n; ++i) {
                const v3 &d = ((i ^ rs->clock.tic) & 1) == 0 ? d1 : d2;
                v3 pos = P + d * (i * h / n);
                double speed = type.vscale * uniform(rs);  // drawn before the jitter
                v3 vel = (d + jitter()) * speed;
                (void)roost_start(&rs->roost, type, to_array_f(pos), to_array_f(vel));
            }
        } else if (type.kind == 1) {
            if (length(vc) < type.slip_threshold)
                continue;
            double S = std::numbers::pi / 64;
            if (dot(v, vc) < 0) {
                double span = double(type.fast_speed) * type.fast_speed - double(type.slow_speed) * type.slow_speed;
                double f = span != 0 ? (dot(om, om) - double(type.slow_speed) * type.slow_speed) / span : 1.0;
                f = std::clamp(f, 0.0, 1.0);
                S = std::min(type.slow_angle + (type.fast_angle - type.slow_angle) * f, angle_cap);
            }
            v3 axis = to_v3(body_vector_to_world(w.body, {1, 0, 0}));
            double len = length(axis);
            if (!(len > 0))
                continue;
            axis = axis * (1.0 / len);
            v3 c = to_v3(wheel.position);
            for (int i = 0; i < n; ++i) {
                double theta = uniform(rs) * S;
                v3 Q = rotate_about(P, c, axis, -theta);
                v3 W = to_v3(body_point_velocity(w.body, to_array(Q)));
                v3 pos = Q + W * (i * h / n);
                v3 vel = (W + jitter()) * double(type.vscale);
                (void)roost_start(&rs->roost, type, to_array_f(pos), to_array_f(vel));
            }
        }
    }
}

// The contact of a wheel as the digging takes it.
dig_contact dig_from_wheel(const WheelContact &w) {
    dig_contact c;
    c.touching = w.depth > 0 && w.body;
    if (!c.touching)
        return c;
    for (int i = 0; i < 3; ++i) {
        c.point[size_t(i)] = float(w.point[i]);
        c.force[size_t(i)] = float(w.feedback.f1[i]);
        c.point_velocity[size_t(i)] = float(w.velocity[i]);
    }
    c.wheel_velocity = to_array_f(to_v3(read_body_state(w.body).velocity));
    return c;
}

bool has_bike(int slot) {
    const RiderState *r = rider_slot(slot);
    return r && r->built;
}

// Every part of a rider lies within this distance of its frame body.
double rider_reach(const RiderState *r) {
    v3 c = to_v3(read_body_state(r->body[BODY_FRAME].get()).position);
    double reach = 0;
    for (int part = 0; part < BODY_COUNT; ++part) {
        double size = 0;
        if (part == BODY_FRONT_WHEEL || part == BODY_REAR_WHEEL) {
            const WheelContact &w = r->wheel[part == BODY_FRONT_WHEEL ? 0 : 1];
            size = w.ring_radius + w.tube_radius;
        } else if (const Shape *s = r->shape[size_t(part)].shape) {
            size = s->bounding_radius;
        }
        v3 d = to_v3(read_body_state(r->body[size_t(part)].get()).position) - c;
        reach = std::max(reach, length(d) + size);
    }
    return reach;
}

// One solid per statue; remade (the only allocation) when the statues or
// their shapes change. The gate marks are set afresh every tic.
void sync_solids(race_state *rs) {
    const std::vector<statue> &st = rs->objects->statues;
    bool same = rs->solids.size() == st.size();
    for (size_t i = 0; same && i < st.size(); ++i)
        same = rs->solids[i].shape == st[i].shape;
    if (!same) {
        rs->solids.assign(st.size(), solid_object{});
        for (size_t i = 0; i < st.size(); ++i) {
            rs->solids[i].shape = st[i].shape;
            rs->solids[i].placed = InstanceShape(shape_from_handle(st[i].shape));
        }
    }
    for (solid_object &o : rs->solids)
        o.gate = -1;
    if (!rs->timing)
        return;
    for (size_t g = 0; g < rs->timing->gates.size(); ++g) {
        int k = rs->timing->gates[g].object;
        if (k >= 0 && size_t(k) < rs->solids.size())
            rs->solids[size_t(k)].gate = int(g);
    }
}

// The statue's shape where the statue stands. Its orientation rows are the
// model's axes in the world; ODE's layout holds them as columns.
void place_solid(solid_object *o, const statue &s) {
    const double pos[3] = {s.x, s.y, s.z};
    double rot[12] = {};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            rot[4 * r + c] = s.orientation[size_t(3 * c + r)];
    place_shape(&o->placed, pos, rot);
}

// Offline contacts of the bikes with the track objects: a bike driven here
// touches every statue, a replayed bike only the standing gate pieces.
void object_contacts(race_state *rs) {
    if (!prepare_solids(rs))
        return;
    for (int k = 0; k < RACE_SLOTS; ++k) {
        if (has_bike(k))
            bike_object_contacts(rs, k, rs->mode[size_t(k)] == SLOT_REPLAYED);
    }
}

// A fallen rider realigns towards its own path point (a computer rider),
// the fastest recorded line of its section (anyone else), or, without
// either, the next gate.
bool realign_to_next_gate(void *ctx, RiderState *r, double target[3]) {
    const race_state &rs = *static_cast<const race_state *>(ctx);
    std::array<double, 3> p;
    if (!realign_target(rs, r->slot, &p))
        return false;
    struct v3 point;
    if (rs.mode[size_t(r->slot)] == SLOT_COMPUTER) {
        if (autopilot_path_point(rs, r->slot, &point))
            p = to_array(point);
    } else if (realign_line_point(rs, r->slot, to_v3(read_body_state(r->body[BODY_FRAME].get()).position), &point)) {
        p = to_array(point);
    }
    std::copy(p.begin(), p.end(), target);
    return true;
}

// Just before a rider's update: a computer rider's driving; online, the
// local rider's false-start hold over whatever drives it.
void drive_before_update(void *ctx, RiderState *r, int32_t) {
    race_state *rs = static_cast<race_state *>(ctx);
    if (r->slot < 0 || r->slot >= RACE_SLOTS)
        return;
    if (rs->mode[size_t(r->slot)] == SLOT_COMPUTER)
        drive_auto_pilot(rs, r->slot);
    if (rs->clock.online && r->slot == rs->online.my_slot)
        apply_start_hold(r, false_start_step(&rs->riders[size_t(r->slot)], rs->clock));
}

// The running order's leader's progress (-1 without riders): the highest.
int32_t leader_progress(const race_state &rs, std::span<const int> bikes) {
    int32_t best = -1;
    for (int k : bikes)
        best = std::max(best, rs.riders[size_t(k)].progress);
    return best;
}

// Before anything moves: every replayed bike set from its history at the
// replay delay.
void set_replayed_bikes(race_state *rs)
{
    const int32_t t = std::max(rs->clock.tic - rs->clock.replay_delay, 0);
    for (int k = 0; k < RACE_SLOTS; ++k) {
        RiderState *r = rider_slot(k);
        if (!r || !r->built || rs->mode[size_t(k)] != SLOT_REPLAYED)
            continue;
        rider_pose pose;
        if (history_pose_at(rs->history[size_t(k)], t, sample_scale_for(rs->terrain, r->model), &pose))
            set_rider_pose(r, pose);
    }
}

// Offline packets are decoded at once; while a demo is recorded they go
// into it as well.
void record_and_queue(void *ctx, const uint8_t *packet, int length)
{
    race_state *rs = static_cast<race_state *>(ctx);
    if (length <= 0)
        return;
    demo_record_event(rs, DEMO_DEFORM, packet, uint32_t(length));
    queue_erode_packet(rs->erosion, rs->terrain, packet, size_t(length));
}

}  // namespace

bool gate_pieces_solid(const race_clock &clock)
{
    // The gate pieces are solid while they stand, up to 10 s after the
    // start: a time trial, whose clock starts past that, rides through.
    return int64_t(clock.tic) <= int64_t(clock.start_tic) + 10 * RACE_TICS_PER_SECOND;
}

bool prepare_solids(race_state *rs)
{
    if (!rs->objects)
        return false;
    sync_solids(rs);
    return !rs->solids.empty();
}

// Contacts made in this tic's contact group alongside the ground contacts.
void bike_object_contacts(race_state *rs, int slot, bool gates_only)
{
    RiderState *r = rider_slot(slot);
    if (!r || !r->built || !(r->presence > 0.25f) || !rs->objects)
        return;
    const bool gate_time = gate_pieces_solid(rs->clock);
    if (gates_only && !gate_time)
        return;
    const std::vector<statue> &st = rs->objects->statues;
    v3 c = to_v3(read_body_state(r->body[BODY_FRAME].get()).position);
    double reach = rider_reach(r);
    for (size_t i = 0; i < rs->solids.size() && i < st.size(); ++i) {
        solid_object &o = rs->solids[i];
        if (!o.placed.shape)
            continue;
        if (o.gate >= 0 ? !(gate_time && rs->timing->gates[size_t(o.gate)].up > 0) : gates_only)
            continue;
        const statue &s = st[i];
        v3 d = c - v3{s.x, s.y, s.z};
        double near = reach + o.placed.shape->bounding_radius;
        if (!(length2(d) <= near * near))
            continue;
        place_solid(&o, s);
        (void)collide_with_object(r, &o.placed, nullptr);
    }
}

void roost_pool_reset(roost_pool *p) {
    p->particles.assign(ROOST_POOL_SIZE, roost_particle{});
    p->free_list.resize(ROOST_POOL_SIZE);
    // Popped from the back: particle 0 is started first.
    for (int i = 0; i < ROOST_POOL_SIZE; ++i)
        p->free_list[size_t(i)] = ROOST_POOL_SIZE - 1 - i;
    p->active.clear();
    p->active.reserve(ROOST_POOL_SIZE);
}

bool roost_start(roost_pool *p, const RoostType &type, const std::array<float, 3> &position,
                 const std::array<float, 3> &velocity) {
    if (p->free_list.empty())
        return false;
    int k = p->free_list.back();
    p->free_list.pop_back();
    roost_particle &q = p->particles[size_t(k)];
    q.position = position;
    q.velocity = velocity;
    q.type = type;
    q.size = type.size;
    q.colour = {type.r, type.g, type.b, type.a};
    q.active = true;
    p->active.push_back(k);
    return true;
}

void roost_move(roost_pool *p, const Terrain *t) {
    const float h = float(RACE_TIC_LENGTH);
    size_t kept = 0;
    // The particles in flight lie scattered over the pool, which the physics
    // step pushes out of the cache: each is fetched a few particles ahead.
    constexpr size_t ahead = 8;
    for (size_t n = 0; n < p->active.size(); ++n) {
        if (n + ahead < p->active.size())
            __builtin_prefetch(&p->particles[size_t(p->active[n + ahead])]);
        int k = p->active[n];
        roost_particle &q = p->particles[size_t(k)];
        for (int i = 0; i < 3; ++i)
            q.position[size_t(i)] += q.velocity[size_t(i)] * h;
        float m = 1.0f - q.type.drag * h;
        q.velocity[0] *= m;
        q.velocity[1] *= m;
        q.velocity[2] *= m;
        q.velocity[1] -= 32.0f * h;
        q.size += q.type.grow * h;
        const int8_t fade[4] = {q.type.fade_r, q.type.fade_g, q.type.fade_b, q.type.fade_a};
        for (int c = 0; c < 4; ++c)
            q.colour[size_t(c)] = uint8_t(std::clamp(int(q.colour[size_t(c)]) + fade[c], 0, 255));
        bool landed = q.velocity[1] < 0 && t && t->loaded &&
                      q.position[1] < terrain_height_at(t, q.position[0], q.position[2]);
        bool lost = !std::isfinite(q.position[0]) || !std::isfinite(q.position[1]) || !std::isfinite(q.position[2]);
        if (landed || lost) {
            q.active = false;
            p->free_list.push_back(k);
        } else {
            p->active[kept++] = k;
        }
    }
    p->active.resize(kept);
}

void throw_roost(race_state *rs, int slot) {
    RiderState *r = rider_slot(slot);
    if (!r || !r->built)
        return;
    int A = rs->roost_frequency / 100;
    if (uniform(rs) < double(rs->roost_frequency % 100) / 100.0)
        ++A;
    if (A <= 0)
        return;
    const WheelContact *front = rider_wheel(r, 0, rs->terrain, rs->clock.tic);
    const WheelContact *rear = rider_wheel(r, 1, rs->terrain, rs->clock.tic);
    if (front)
        wheel_roost(rs, *front, std::numbers::pi / 8, A);
    if (rear)
        wheel_roost(rs, *rear, 2 * std::numbers::pi, A);
}

void lay_treadmarks(race_state *rs, int slot)
{
    RiderState *r = rider_slot(slot);
    if (!rs->lay_treadmark || !r || !r->built || slot < 0 || slot >= RACE_SLOTS)
        return;
    for (int k = 0; k < 2; ++k) {
        // r->wheel[0] is the front wheel, which the marks number 1.
        const WheelContact *w = rider_wheel(r, k, rs->terrain, rs->clock.tic);
        treadmark_trail &trail = rs->treads[size_t(slot)][size_t(k)];
        if (!w || !(w->depth > 0) || !w->body) {
            trail.broken = true;
            continue;
        }
        const std::array<float, 3> point = to_array_f(to_v3(w->point));
        if (trail.broken) {
            trail.broken = false;
            trail.last = point;
            continue;
        }
        const body_state b = read_body_state(w->body);
        const float slip = float(length(to_v3(w->velocity)));
        const float speed = float(length(to_v3(b.velocity)));
        (void)rs->lay_treadmark(rs->terrain, trail.last.data(), point.data(), slip, speed, k == 0 ? 1 : 0);
    }
}

void race_tic(race_state *rs) {
    if (rs->script_tic)
        rs->script_tic(rs->ctx);
    set_replayed_bikes(rs);

    // Which bikes collide: offline every bike driven here with each other,
    // replayed bikes only with the starting-gate pieces; online the local
    // bike with the remote ones it meets (online_contacts).
    for (int k = 0; k < RACE_SLOTS; ++k) {
        RiderState *r = rider_slot(k);
        if (!r || !r->built)
            continue;
        bool replayed = rs->mode[size_t(k)] == SLOT_REPLAYED;
        r->simulated = !replayed;
        r->collides = !replayed;
        r->ride.race_start_tic = rs->clock.start_tic;
    }

    if (rs->clock.online)
        online_contacts(rs);
    else
        object_contacts(rs);

    // Ground contacts, collisions, the step, the contact group emptied and
    // the rider updates.
    physics_tic_params p;
    p.terrain = rs->terrain;
    p.tic = rs->clock.tic;
    p.rider_collisions = !rs->clock.online;
    p.before_update = drive_before_update;
    p.ctx = rs;
    set_realign_target(realign_to_next_gate, rs);
    physics_tic(p);
    set_realign_target(nullptr, nullptr);

    // Roost and tyre marks: the slots with bikes, starting at tic mod their count.
    std::array<int, RACE_SLOTS> bikes{};
    int count = 0;
    for (int k = 0; k < RACE_SLOTS; ++k)
        if (has_bike(k))
            bikes[size_t(count++)] = k;
    if (count > 0) {
        int first = int(((int64_t(rs->clock.tic) % count) + count) % count);
        for (int n = 0; n < count; ++n) {
            int k = bikes[size_t((first + n) % count)];
            throw_roost(rs, k);
            lay_treadmarks(rs, k);
        }
    }

    // Digging: front wheel, then rear, for every bike driven here (online
    // not in warmup).
    if (rs->erosion && rs->terrain && rs->erosion->level > 0 && !(rs->clock.online && rs->online.warmup)) {
        dig_env env;
        env.terrain = rs->terrain;
        env.erosion = rs->erosion;
        env.tic = rs->clock.tic;
        if (rs->send_deform) {
            env.send = rs->send_deform;
            env.send_ctx = rs;
        } else if (demo_recording_on(*rs)) {
            env.send = record_and_queue;
            env.send_ctx = rs;
        }
        for (int n = 0; n < count; ++n) {
            int k = bikes[size_t(n)];
            if (rs->mode[size_t(k)] == SLOT_REPLAYED)
                continue;
            RiderState *r = rider_slot(k);
            rs->erosion->debug = {};
            dig_wheel(&rs->dig[size_t(k)][0], dig_from_wheel(r->wheel[0]), true, env);
            const dig_debug front = rs->erosion->debug;
            rs->erosion->debug = {};
            dig_wheel(&rs->dig[size_t(k)][1], dig_from_wheel(r->wheel[1]), false, env);
            if (rs->wheels_dug)
                rs->wheels_dug(rs->ctx, k, front, rs->erosion->debug);
        }
    }

    if (rs->clock.online)
        fade_remote_presence(rs);

    // Gate progress for every bike (online the local one: the others' gates
    // come from the server), in slot order, against the leader; then line
    // learning, which reads the progress just made.
    for (int n = 0; n < count; ++n) {
        int k = bikes[size_t(n)];
        race_rider &rr = rs->riders[size_t(k)];
        rr.slot = k;
        race_rider_move(&rr, body_position(rider_slot(k), BODY_FRONT_WHEEL));
    }
    if (rs->timing) {
        int32_t leader = leader_progress(*rs, std::span<const int>(bikes.data(), size_t(count)));
        for (int n = 0; n < count; ++n) {
            int k = bikes[size_t(n)];
            if (rs->clock.online && k != rs->online.my_slot)
                continue;
            RiderState *r = rider_slot(k);
            race_rider &rr = rs->riders[size_t(k)];
            gate_progress_result g = update_gate_progress(*rs->timing, &rr, rs->clock, leader);
            if (g.lap_done && rs->lap_done)
                rs->lap_done(rs->ctx, k);
            if (g.gate >= 0)
                refresh_results(rs);
            if (r->simulated)
                record_lines(rs, k);
        }
    }

    roost_move(&rs->roost, rs->terrain);

    if (rs->timing)
        update_starting_gates(rs->timing, rs->clock, rs->objects);

    if (rs->clock.tic < INT32_MAX)
        ++rs->clock.tic;
    // Online the other riders' gates arrive between stamps of our own, and a
    // rider whose states stopped stops holding up the end: look every 512 tics.
    if (rs->clock.online && rs->clock.tic % 512 == 0 && !rs->results.final)
        refresh_results(rs);

    demo_record_step(rs, false);
    demo_playback_step(rs);

    time_trial_laps(rs);
}
