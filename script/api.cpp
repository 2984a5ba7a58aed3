// The functions of `kr` that read the race: slots, the running order, gate
// times, riders' positions and wheel contacts, the terrain, the clock; and
// the table of all 62 in their order. Nothing here throws into the script:
// a bad index gives 0, -1 or an empty text.

#include "script/script_local.h"

#include "platform/platform.h"
#include "race/race.h"
#include "sim/sim.h"
#include "track/track.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

// Gives the race state of the script context that is running now, or null when no script is
// current. Every race reader below checks for null and returns its fallback value.
race_state *race()
{
    script_context *s = script_current();
    return s ? s->world.race : nullptr;
}

// Slots run from 0 to SCRIPT_SLOTS - 1. Negative or too-large indices fail here, before any
// per-slot array is indexed.
bool slot_ok(int slot)
{
    return slot >= 0 && slot < SCRIPT_SLOTS;
}

// The slot's rider when it has a built bike.
RiderState *rider_of(int slot)
{
    if (!slot_ok(slot))
        return nullptr;
    // rider_slot is reached only after the range check. A slot whose bike is not built counts as
    // empty, so readers return their fallback for it.
    RiderState *r = rider_slot(slot);
    return r && r->built ? r : nullptr;
}

// Each ret_ helper pushes exactly one value and returns 1, so Duktape takes the top of the stack
// as the call's result.
duk_ret_t ret_number(duk_context *c, double v)
{
    duk_push_number(c, v);
    return 1;
}
duk_ret_t ret_int(duk_context *c, int v)
{
    duk_push_int(c, v);
    return 1;
}
duk_ret_t ret_string(duk_context *c, const std::string &v)
{
    duk_push_lstring(c, v.data(), v.size());
    return 1;
}

// The index is bounded by both SCRIPT_SLOTS and the order's actual size. A running order longer
// than the slot count is therefore clipped, the same way get_running_count clips it.
const order_entry *order_at(int i)
{
    race_state *rs = race();
    if (!rs || i < 0 || i >= SCRIPT_SLOTS || size_t(i) >= rs->results.order.size())
        return nullptr;
    return &rs->results.order[size_t(i)];
}

// ---------------------------------------------------------------- messages

duk_ret_t kr_message(duk_context *c)
{
    // The script text goes through "%s", so a percent sign in it prints as itself rather than
    // being read as a format directive. A non-string argument prints as an empty line.
    velk_say(VELK_LINE, "%s", arg_string(c, 0));
    return 0;
}

duk_ret_t kr_broadcast_script_message(duk_context *c)
{
    // The call returns silently unless a sender is installed and can_broadcast both exists and
    // says yes. The script gets no result either way.
    const script_net_table &n = net_table();
    if (!n.send || !n.can_broadcast || !n.can_broadcast(n.ctx))
        return 0;
    char text[SCRIPT_MESSAGE_MAX + 16];
    // The text is the race number (0 without a race_number callback), a space, then at most 128
    // bytes of the script's text.
    int len =
        std::snprintf(text, sizeof text, "%d %.128s", int(n.race_number ? n.race_number(n.ctx) : 0), arg_string(c, 0));
    // snprintf returns the length it would have written, which can exceed the buffer, or a
    // negative value on error. Clamping to 0..sizeof text - 1 keeps the view inside the bytes
    // actually written; for example, a would-be length of 300 in a 200-byte buffer sends 199
    // bytes.
    n.send(n.ctx, std::string_view(text, size_t(std::clamp(len, 0, int(sizeof text) - 1))));
    return 0;
}

// ---------------------------------------------------------------- the race

duk_ret_t kr_get_max_slots(duk_context *c)
{
    return ret_int(c, SCRIPT_SLOTS);
}

duk_ret_t kr_get_running_count(duk_context *c)
{
    race_state *rs = race();
    // The count is capped at SCRIPT_SLOTS, so a script looping from 0 to count - 1 over the
    // running-order readers always stays in range.
    return ret_int(c, rs ? int(std::min<size_t>(rs->results.order.size(), SCRIPT_SLOTS)) : 0);
}

duk_ret_t kr_get_running_order_slot(duk_context *c)
{
    const order_entry *e = order_at(arg_int(c, 0));
    // A missing entry gives 0, which is also a real slot number, so a script must only ask for
    // indices below get_running_count.
    return ret_int(c, e ? e->slot : 0);
}

duk_ret_t kr_get_running_order_position(duk_context *c)
{
    const order_entry *e = order_at(arg_int(c, 0));
    return ret_int(c, e ? int(e->progress) : -1);
}

duk_ret_t kr_get_running_order_time(duk_context *c)
{
    const order_entry *e = order_at(arg_int(c, 0));
    // The time is in tics, not seconds, and is given only once the entry's progress is above 0;
    // before that it is 0.
    return ret_int(c, e && e->progress > 0 ? int(e->tic) : 0);
}

duk_ret_t kr_get_rider_down(duk_context *c)
{
    const RiderState *r = rider_of(arg_int(c, 0));
    return ret_int(c, r && r->down ? 1 : 0);
}

duk_ret_t kr_get_seconds_per_tic(duk_context *c)
{
    return ret_number(c, RACE_TIC_LENGTH);
}

duk_ret_t kr_get_first_lap_length(duk_context *c)
{
    race_state *rs = race();
    // The lap lengths are 0 until timing exists and is marked valid.
    return ret_int(c, rs && rs->timing && rs->timing->valid ? rs->timing->first_lap : 0);
}

duk_ret_t kr_get_normal_lap_length(duk_context *c)
{
    race_state *rs = race();
    return ret_int(c, rs && rs->timing && rs->timing->valid ? rs->timing->normal_lap : 0);
}

duk_ret_t kr_get_timing_position(duk_context *c)
{
    int slot = arg_int(c, 0);
    race_state *rs = race();
    // rider_of range-checks the slot before riders[slot] is indexed, so an empty or out-of-range
    // slot gives -1.
    if (!rs || !rider_of(slot))
        return ret_int(c, -1);
    return ret_int(c, int(rs->riders[size_t(slot)].progress));
}

duk_ret_t kr_get_timing(duk_context *c)
{
    int slot = arg_int(c, 0), index = arg_int(c, 1);
    race_state *rs = race();
    if (!rs || !rider_of(slot))
        return ret_number(c, -1);
    // The gate time in tics times RACE_TIC_LENGTH gives seconds. Having no race or no rider gives
    // -1.
    return ret_number(c, double(gate_time(rs->riders[size_t(slot)], index)) * RACE_TIC_LENGTH);
}

duk_ret_t kr_gate_from_timing_position(duk_context *c)
{
    race_state *rs = race();
    if (!rs || !rs->timing || !rs->timing->valid || rs->timing->sequence.empty())
        return ret_int(c, -1);
    // A negative position is raised to 0. An entry at or above GATE_NO_LEARN carries that offset
    // as a flag; subtracting it gives the gate number, so GATE_NO_LEARN + 5 returns 5.
    int32_t e = gate_entry(*rs->timing, std::max(0, arg_int(c, 0)));
    return ret_int(c, int(e >= GATE_NO_LEARN ? e - GATE_NO_LEARN : e));
}

duk_ret_t kr_get_rider_number(duk_context *c)
{
    int slot = arg_int(c, 0);
    race_state *rs = race();
    return ret_string(c, rs && rider_of(slot) ? rs->results.number[size_t(slot)] : std::string());
}

duk_ret_t kr_get_rider_name(duk_context *c)
{
    int slot = arg_int(c, 0);
    script_context *s = script_current();
    // The name callback is optional. A missing callback, an empty slot or a null name all give "".
    const char *name = s && s->world.rider_name && rider_of(slot) ? s->world.rider_name(s->world.ctx, slot) : nullptr;
    duk_push_string(c, name ? name : "");
    return 1;
}

duk_ret_t kr_get_bike_model(duk_context *c)
{
    int slot = arg_int(c, 0);
    race_state *rs = race();
    return ret_string(c, rs && rider_of(slot) ? rs->results.bike[size_t(slot)] : std::string());
}

duk_ret_t kr_get_elevation(duk_context *c)
{
    script_context *s = script_current();
    if (!s || !s->world.terrain)
        return ret_number(c, 0);
    // The arguments are x then z. Non-number arguments read as 0, and having no terrain gives
    // height 0.
    return ret_number(c, terrain_height_at(s->world.terrain, float(arg_number(c, 0)), float(arg_number(c, 1))));
}

duk_ret_t kr_get_tile_number(duk_context *c)
{
    script_context *s = script_current();
    if (!s || !s->world.terrain)
        return ret_int(c, 0);
    return ret_int(c, terrain_tile_at(s->world.terrain, float(arg_number(c, 0)), float(arg_number(c, 1))));
}

// Writes three floats into the array passed as argument 1, zeros when the slot has no rider. The
// result (1 or 0) reports only whether a rider was found, even if argument 1 was not an array and
// nothing was written.
duk_ret_t body_vector(duk_context *c, bool velocity)
{
    const RiderState *r = rider_of(arg_int(c, 0));
    std::array<float, 3> v{};
    if (r)
        v = velocity ? body_velocity(r, BODY_FRAME) : body_position(r, BODY_FRAME);
    (void)put_array(c, 1, v.data(), 3);
    return ret_int(c, r ? 1 : 0);
}
duk_ret_t kr_get_position_(duk_context *c)
{
    return body_vector(c, false);
}
duk_ret_t kr_get_velocity_(duk_context *c)
{
    return body_vector(c, true);
}

duk_ret_t kr_get_finish_laps(duk_context *c)
{
    race_state *rs = race();
    if (!rs)
        return ret_int(c, 0);
    // When race_length is above 0 the race is run to a time, and the extra laps after it are
    // reported; otherwise the lap target is reported.
    return ret_int(c, int(rs->clock.race_length > 0 ? rs->clock.extra_laps : rs->clock.lap_target));
}

duk_ret_t kr_get_finish_time(duk_context *c)
{
    race_state *rs = race();
    return ret_number(c, rs ? double(rs->clock.race_length) * RACE_TIC_LENGTH : 0);
}

duk_ret_t kr_get_gate_drop_time(duk_context *c)
{
    race_state *rs = race();
    // Until the clock reaches start_tic this gives -1. After that it gives the start tic converted
    // to seconds.
    if (!rs || rs->clock.tic < rs->clock.start_tic)
        return ret_number(c, -1);
    return ret_number(c, double(rs->clock.start_tic) * RACE_TIC_LENGTH);
}

duk_ret_t kr_get_seed(duk_context *c)
{
    script_context *s = script_current();
    return ret_int(c, s ? int(s->seed) : 0);
}

duk_ret_t kr_get_player_slot(duk_context *c)
{
    script_context *s = script_current();
    race_state *rs = race();
    if (!s || !rs)
        return ret_int(c, -1);
    // Online, the context's own slot is trusted only if it is in range. Offline, the first local
    // slot with a built rider is chosen, scanning up from 0.
    if (s->world.online)
        return ret_int(c, slot_ok(s->world.my_slot) ? s->world.my_slot : -1);
    for (int k = 0; k < SCRIPT_SLOTS; ++k)
        if (rs->mode[size_t(k)] == SLOT_LOCAL && rider_of(k))
            return ret_int(c, k);
    return ret_int(c, -1);
}

duk_ret_t kr_get_camera_location(duk_context *c)
{
    float p[3], r[9];
    // script_camera fills three values and nine values, which go into the arrays at arguments 0
    // and 1. The call always returns 1.
    script_camera(p, r);
    (void)put_array(c, 0, p, 3);
    (void)put_array(c, 1, r, 9);
    return ret_int(c, 1);
}

// ---------------------------------------------------------------- wheel contacts

enum class contact_value { position, slip, velocity };

// The rider comes from argument 0, and the wheel number comes from the caller (0 for front, 1 for
// rear in the readers below). The contact is asked for at the current clock tic.
const WheelContact *contact_of(duk_context *c, int wheel)
{
    RiderState *r = rider_of(arg_int(c, 0));
    race_state *rs = race();
    if (!r || !rs)
        return nullptr;
    return rider_wheel(r, wheel, rs->terrain, rs->clock.tic);
}

duk_ret_t contact_depth(duk_context *c, int wheel)
{
    const WheelContact *w = contact_of(c, wheel);
    return ret_number(c, w ? w->depth : 0);
}

duk_ret_t contact_vector(duk_context *c, int wheel, contact_value what)
{
    const WheelContact *w = contact_of(c, wheel);
    // A wheel counts as touching only when its depth is above 0; otherwise the vector stays zero
    // and the result is 0. For slip, the result is whatever wheel_slip_velocity reports.
    bool touching = w && w->depth > 0;
    double v[3] = {0, 0, 0};
    if (touching) {
        if (what == contact_value::position)
            std::copy(w->point, w->point + 3, v);
        else if (what == contact_value::velocity)
            std::copy(w->velocity, w->velocity + 3, v);
        else
            touching = wheel_slip_velocity(*w, v);
    }
    // The contact values are doubles. They are narrowed to floats because put_array writes floats.
    const float f[3] = {float(v[0]), float(v[1]), float(v[2])};
    (void)put_array(c, 1, f, 3);
    return ret_int(c, touching ? 1 : 0);
}

duk_ret_t kr_get_front_contact_depth(duk_context *c)
{
    return contact_depth(c, 0);
}
duk_ret_t kr_get_front_contact_position(duk_context *c)
{
    return contact_vector(c, 0, contact_value::position);
}
duk_ret_t kr_get_front_contact_slip(duk_context *c)
{
    return contact_vector(c, 0, contact_value::slip);
}
duk_ret_t kr_get_front_contact_velocity(duk_context *c)
{
    return contact_vector(c, 0, contact_value::velocity);
}
duk_ret_t kr_get_rear_contact_depth(duk_context *c)
{
    return contact_depth(c, 1);
}
duk_ret_t kr_get_rear_contact_position(duk_context *c)
{
    return contact_vector(c, 1, contact_value::position);
}
duk_ret_t kr_get_rear_contact_slip(duk_context *c)
{
    return contact_vector(c, 1, contact_value::slip);
}
duk_ret_t kr_get_rear_contact_velocity(duk_context *c)
{
    return contact_vector(c, 1, contact_value::velocity);
}

// Resolves a name from the object-function table in api_objects.cpp. A name missing from that
// table yields a null function.
duk_c_function obj(const char *name)
{
    return script_object_function(name);
}

}  // namespace

// ---------------------------------------------------------------- argument readers

double arg_number(duk_context *c, duk_idx_t i)
{
    // A non-number argument, including one the script left out, reads as 0.
    return duk_is_number(c, i) ? duk_get_number(c, i) : 0.0;
}

int arg_int(duk_context *c, duk_idx_t i)
{
    // The value is truncated toward zero, then clamped into int range: -2.7 gives -2 and 1e12
    // gives INT_MAX. NaN and infinities fail the finite check and give 0.
    double d = std::trunc(arg_number(c, i));
    if (!std::isfinite(d))
        return 0;
    return int(std::clamp(d, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
}

const char *arg_string(duk_context *c, duk_idx_t i)
{
    // A non-string gives "" rather than null, so callers can test *name without checking for null
    // first.
    return duk_is_string(c, i) ? duk_get_string(c, i) : "";
}

bool arg_array(duk_context *c, duk_idx_t i, float *out, int n)
{
    // The output is zeroed first, so a non-array argument, or missing or non-number elements,
    // leave zeros behind. The result is false only when the argument is not an object.
    std::fill(out, out + n, 0.0f);
    if (!duk_is_object(c, i))
        return false;
    for (int k = 0; k < n; ++k) {
        (void)duk_get_prop_index(c, i, duk_uarridx_t(k));
        out[k] = duk_is_number(c, -1) ? float(duk_get_number(c, -1)) : 0.0f;
        duk_pop(c);
    }
    return true;
}

bool put_array(duk_context *c, duk_idx_t i, const float *values, int n)
{
    // This fills an array the script already passed in; it creates nothing. It returns false when
    // the argument is not an object.
    if (!duk_is_object(c, i))
        return false;
    for (int k = 0; k < n; ++k) {
        // The pushed number is popped by duk_put_prop_index, which stores it at index k.
        duk_push_number(c, double(values[k]));
        (void)duk_put_prop_index(c, i, duk_uarridx_t(k));
    }
    return true;
}

std::span<const script_function> script_functions()
{
    // Each entry's count matches the argument indices its function reads, e.g. paste_custom_frame
    // reads 0 to 7, so 8. The obj() lookups run once, when this static is first built. The
    // declared size of 62 must match the number of entries.
    static const std::array<script_function, 62> table = {{
        {"message", kr_message, 1},
        {"broadcast_script_message", kr_broadcast_script_message, 1},
        {"read_texture", obj("read_texture"), 1},
        {"begin_custom_frame", obj("begin_custom_frame"), 1},
        {"end_custom_frame", obj("end_custom_frame"), 1},
        {"paste_custom_frame", obj("paste_custom_frame"), 8},
        {"get_max_slots", kr_get_max_slots, 0},
        {"get_running_count", kr_get_running_count, 0},
        {"get_running_order_slot", kr_get_running_order_slot, 1},
        {"get_running_order_position", kr_get_running_order_position, 1},
        {"get_running_order_time", kr_get_running_order_time, 1},
        {"get_rider_down", kr_get_rider_down, 1},
        {"get_seconds_per_tic", kr_get_seconds_per_tic, 0},
        {"get_first_lap_length", kr_get_first_lap_length, 0},
        {"get_normal_lap_length", kr_get_normal_lap_length, 0},
        {"get_timing_position", kr_get_timing_position, 1},
        {"get_timing", kr_get_timing, 2},
        {"gate_from_timing_position", kr_gate_from_timing_position, 1},
        {"get_rider_number", kr_get_rider_number, 1},
        {"get_rider_name", kr_get_rider_name, 1},
        {"get_bike_model", kr_get_bike_model, 1},
        {"get_elevation", kr_get_elevation, 2},
        {"get_tile_number", kr_get_tile_number, 2},
        {"get_position_", kr_get_position_, 2},
        {"get_velocity_", kr_get_velocity_, 2},
        {"get_finish_laps", kr_get_finish_laps, 0},
        {"get_finish_time", kr_get_finish_time, 0},
        {"get_gate_drop_time", kr_get_gate_drop_time, 0},
        {"get_seed", kr_get_seed, 0},
        {"get_player_slot", kr_get_player_slot, 0},
        {"pose_statue", obj("pose_statue"), 5},
        {"create_pose_sequence", obj("create_pose_sequence"), 2},
        {"set_pose_sequence_rest", obj("set_pose_sequence_rest"), 3},
        {"set_pose_sequence_frame", obj("set_pose_sequence_frame"), 5},
        {"pose_statue_from_sequence", obj("pose_statue_from_sequence"), 3},
        {"move_statue", obj("move_statue"), 5},
        {"move_statue_absolute", obj("move_statue_absolute"), 5},
        {"move_billboard", obj("move_billboard"), 4},
        {"move_billboard_absolute", obj("move_billboard_absolute"), 4},
        {"size_billboard", obj("size_billboard"), 2},
        {"color_billboard", obj("color_billboard"), 5},
        {"add_sound", obj("add_sound"), 1},
        {"start_sound", obj("start_sound"), 1},
        {"stop_sound", obj("stop_sound"), 1},
        {"set_sound_loop", obj("set_sound_loop"), 2},
        {"set_sound_freq", obj("set_sound_freq"), 2},
        {"set_sound_vol", obj("set_sound_vol"), 2},
        {"set_sound_pos", obj("set_sound_pos"), 4},
        {"set_sound_vel", obj("set_sound_vel"), 4},
        {"get_camera_location", kr_get_camera_location, 2},
        {"get_front_contact_depth", kr_get_front_contact_depth, 1},
        {"get_front_contact_position", kr_get_front_contact_position, 2},
        {"get_front_contact_slip", kr_get_front_contact_slip, 2},
        {"get_front_contact_velocity", kr_get_front_contact_velocity, 2},
        {"get_rear_contact_depth", kr_get_rear_contact_depth, 1},
        {"get_rear_contact_position", kr_get_rear_contact_position, 2},
        {"get_rear_contact_slip", kr_get_rear_contact_slip, 2},
        {"get_rear_contact_velocity", kr_get_rear_contact_velocity, 2},
        {"find_statue", obj("find_statue"), 3},
        {"add_statue", obj("add_statue"), 7},
        {"find_billboard", obj("find_billboard"), 2},
        {"add_billboard", obj("add_billboard"), 6},
    }};
    // The span refers to a function-local static, so it stays valid for the whole run.
    return table;
}
