// The prelude: script-language helpers put on `kr` before the track's
// script runs (the handlers' defaults and wrappers, laps and progress
// indices, positions as arrays, pose sequences from objects, the constants).

#include "script/script_local.h"

namespace {

// Copies the host's constants onto kr once, at load, and defines empty default handlers. The
// underscore wrappers the host calls turn tics into kr.seconds, then call a handler only while it
// is an own property of kr. Example lap indices, with a first lap of 10 and a normal lap of 8:
// lap_to_index(2) is 17, while index_to_lap(17) is 1 and index_to_lap(18) is 2. get_position and
// get_velocity return null when the host call fails. cache_pose_sequence passes a negative
// creation result back unchanged and copies one bone's slices per call.
constexpr const char *k_prelude = R"js(
kr.max_slots = kr.get_max_slots();
kr.first_lap_length = kr.get_first_lap_length();
kr.normal_lap_length = kr.get_normal_lap_length();
kr.seconds_per_tic = kr.get_seconds_per_tic();
kr.tics_per_second = 1 / kr.seconds_per_tic;
kr.seed = kr.get_seed();
kr.get_running_order = function () {
    var n = kr.get_running_count(), out = [];
    for (var i = 0; i < n; i++)
        out.push({slot: kr.get_running_order_slot(i), position: kr.get_running_order_position(i),
                  time: kr.get_running_order_time(i) * kr.seconds_per_tic});
    return out;
};
kr.frame_handler = function (seconds) {};
kr.tic_handler = function (seconds) {};
kr.script_message_handler = function (msg) {};
kr.frame_handler_ = function (tics) {
    kr.seconds = tics * kr.seconds_per_tic;
    if (kr.hasOwnProperty('frame_handler'))
        kr.frame_handler(kr.seconds);
};
kr.tic_handler_ = function (tics) {
    kr.seconds = tics * kr.seconds_per_tic;
    if (kr.hasOwnProperty('tic_handler'))
        kr.tic_handler(kr.seconds);
};
kr.script_message_handler_ = function (msg) {
    if (kr.hasOwnProperty('script_message_handler'))
        kr.script_message_handler(msg);
};
kr.lap_to_index = function (lap) {
    if (lap == 0)
        return 0;
    return kr.first_lap_length + kr.normal_lap_length * (lap - 1) - 1;
};
kr.index_to_lap = function (index) {
    if (kr.normal_lap_length == 0 || index < kr.first_lap_length)
        return 0;
    return 1 + Math.floor((index - kr.first_lap_length) / kr.normal_lap_length);
};
kr.get_position = function (slot) {
    var a = [0, 0, 0];
    return kr.get_position_(slot, a) ? a : null;
};
kr.get_velocity = function (slot) {
    var a = [0, 0, 0];
    return kr.get_velocity_(slot, a) ? a : null;
};
kr.cache_pose_sequence = function (anim) {
    var seq = kr.create_pose_sequence(anim.frame_count, anim.bone_count);
    if (seq < 0)
        return seq;
    for (var b = 0; b < anim.bone_count; b++) {
        kr.set_pose_sequence_rest(seq, b, anim.rest_centers.slice(3 * b, 3 * b + 3));
        for (var f = 0; f < anim.frame_count; f++)
            kr.set_pose_sequence_frame(seq, f, b, anim.poses[f].centers.slice(3 * b, 3 * b + 3),
                                       anim.poses[f].rotations.slice(9 * b, 9 * b + 9));
    }
    return seq;
};
)js";

}  // namespace

// The prelude text is a string literal with static storage, so the returned pointer stays valid
// for the whole program.
const char *script_prelude()
{
    return k_prelude;
}
