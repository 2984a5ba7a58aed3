// The engines heard in the frame loop: each frame, every slot's engine
// (its rpm, torque, place and speed, whether its bike is shown) goes to the
// synthesiser with the listener, the camera of the frame just drawn (the
// viewed bike's frame when nothing was drawn, as in headless runs). While
// "--record-audio" records, each tic tops the streams up and appends its
// fragment, so a frame of many tics never outruns the synthesis. The
// track script's sounds play through audio's script voices and are placed
// with the engines.

#include "audio/audio.h"
#include "core/core_local.h"
#include "core/lifecycle_local.h"
#include "core/views_local.h"
#include "script/script.h"
#include "sim/sim.h"

namespace {

// The model row's bike graphics (files[2]): the texture whose name finds
// the engine sound definition when the rider wears the default.
constexpr int BIKE_TEXTURE_FILE = 2;

struct sound_session {
    ride_session *ride = nullptr;
    views_state *views = nullptr;
    std::array<engine_sound_input, RACE_SLOTS> inputs{};
    double factor = 1;      // the frame's sound factor, kept for the tics
    double last_frame = 0;  // wall time of the last frame's update
};

v3 v3_of(const std::array<float, 3> &a)
{
    return {a[0], a[1], a[2]};
}

audio_listener listener(const sound_session &s)
{
    audio_listener ear;
    if (s.views && s.views->listener_placed) {
        ear.position = s.views->listener_position;
        ear.side = s.views->listener_side;
        ear.velocity = s.views->listener_velocity;
        return ear;
    }
    const RiderState *r = s.ride->track ? rider_slot(s.ride->track->viewed_slot) : nullptr;
    if (r && r->built) {
        ear.position = v3_of(body_position(r, BODY_FRAME));
        ear.velocity = v3_of(body_velocity(r, BODY_FRAME));
    }
    return ear;
}

void gather(sound_session *s)
{
    const track_state *ts = s->ride->track;
    for (int k = 0; k < RACE_SLOTS; ++k) {
        engine_sound_input &in = s->inputs[size_t(k)];
        const RiderState *r = ts ? rider_slot(k) : nullptr;
        in = engine_sound_input{};
        if (!r || !r->built || ts->folder.empty())
            continue;
        in.present = slot_present(ts->race, k);
        in.viewed = k == ts->viewed_slot;
        in.rpm = engine_rpm(r);
        in.torque = r->ride.engine_torque;
        in.position = v3_of(body_position(r, BODY_FRAME));
        in.velocity = v3_of(body_velocity(r, BODY_FRAME));
    }
}

void place_script_sounds(const script_voice_mix &mix, const audio_listener &ear)
{
    for (const script_sound &snd : script_sounds()) {
        if (snd.voice < 0)
            continue;
        script_voice_placement p;
        p.position = v3_of(snd.position);
        p.velocity = v3_of(snd.velocity);
        p.frequency = snd.frequency;
        p.volume = snd.volume;
        place_script_voice(snd.voice, p, mix, ear);
    }
}

// `interval`: seconds of sound the mixer plays before the next update.
void update(sound_session *s, double interval)
{
    gather(s);
    const config_settings &c = config();
    audio_listener ear = listener(*s);
    update_engine_sounds(s->factor, c.volume.value, c.comp_volume.value, ear, s->inputs, interval);
    place_script_sounds({s->factor, c.volume.value, c.comp_volume.value}, ear);
}

// The script's sound functions, played by audio's script voices.
script_sound_table script_voices_table()
{
    script_sound_table t;
    t.create_voice = [](void *, const char *name, std::span<const uint8_t> samples) {
        return script_voice_new(name, samples);
    };
    t.start = [](void *, int voice) { script_voice_start(voice); };
    t.stop = [](void *, int voice) { script_voice_stop(voice); };
    t.set_loop = [](void *, int voice, bool loop) { script_voice_set_loop(voice, loop); };
    // Placement is read from the sounds each frame.
    t.changed = [](void *, int) {};
    t.free_voice = [](void *, int voice) { script_voice_free(voice); };
    return t;
}

void hook_sound(void *ctx, double factor)
{
    auto *s = static_cast<sound_session *>(ctx);
    s->factor = factor;
    // The next frame is expected as far off as this one was.
    double now = velk_seconds();
    double interval = s->last_frame > 0 ? now - s->last_frame : 0;
    s->last_frame = now;
    if (velk_audio_is_open() && !audio_recording())
        update(s, interval);
}

void hook_audio_tic(void *ctx)
{
    auto *s = static_cast<sound_session *>(ctx);
    if (!audio_recording())
        return;
    update(s, TIC_LENGTH);
    audio_record_tic();
}

}  // namespace

void attach_sound(frame_loop *L, ride_session *ride, views_state *views)
{
    static sound_session s;
    s.ride = ride;
    s.views = views;
    L->hooks.sound_ctx = &s;
    L->hooks.sound = hook_sound;
    L->hooks.audio_tic = hook_audio_tic;
}

void use_script_sounds()
{
    script_set_sound_table(script_voices_table());
}

void load_slot_engine_sound(int slot, const BikeModel &row, const std::string &texture)
{
    const std::string &graphics = texture.empty() ? std::string(row.files[BIKE_TEXTURE_FILE]) : texture;
    load_engine_voice(slot, row.bike_class, graphics);
    if (velk_verbosity() > 0) {
        engine_voice_info info = engine_voice_describe(slot);
        if (info.loaded)
            velk_log("Slot %d engine sound: %s\n", slot, info.definition.c_str());
    }
}
