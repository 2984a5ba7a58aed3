// The engine sound of each rider slot: synthesised, not looped.
//
// Each engine cycle starts four grains, the recorded cycles of the sound
// table's four cells around the cycle's rpm and the engine's load, weighted
// bilinearly and played so that one recorded cycle spans one engine cycle.
// The sum goes through a 16-tap delay line (the exhaust pipe's echo) into a
// ring of 32768 samples at 44100 Hz, which is copied into a looping 8-bit
// mixer voice of the same length, about 0.1 s ahead of where the mixer
// plays. The voice's rate carries the Doppler shift; its volume and pan
// the listener's distance and side.

#include "audio/audio_local.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

constexpr uint32_t RING_MASK = ENGINE_RING - 1;
constexpr uint32_t PHASE_ONE = 1u << 24;
constexpr uint32_t LEAD = 4410;  // samples the synthesis keeps ahead of the mixer

std::array<std::unique_ptr<EngineVoice>, ENGINE_SLOTS> &voices()
{
    static std::array<std::unique_ptr<EngineVoice>, ENGINE_SLOTS> v;
    return v;
}

// The pair of axis entries around x and the weight of the second.
void axis_pair(const std::vector<double> &axis, double x, int *i, double *h)
{
    int n = int(axis.size());
    if (n <= 1 || !(x > axis[0])) {
        *i = 0;
        *h = 0;
        return;
    }
    if (x >= axis[size_t(n - 1)]) {
        *i = n - 1;
        *h = 0;
        return;
    }
    int k = 0;
    while (k + 1 < n - 1 && axis[size_t(k + 1)] <= x)
        ++k;
    double span = axis[size_t(k + 1)] - axis[size_t(k)];
    *i = k;
    *h = span > 0 ? (x - axis[size_t(k)]) / span : 0;
}

// The next engine cycle: its rpm, its speed, and four new grains.
void start_cycle(EngineVoice *v, double rpm, double load, uint32_t k, uint32_t count)
{
    const engine_definition &d = v->def;
    double r = v->rpm_prev + (rpm - v->rpm_prev) * double(k) / double(std::max<uint32_t>(count, 1));
    if (!d.bias.empty())
        r += d.bias[v->cycle % d.bias.size()];
    if (!d.scale.empty())
        r *= d.scale[v->cycle % d.scale.size()];
    r = std::isfinite(r) ? std::clamp(r, d.min_rpm, MAX_RPM) : d.min_rpm;
    double U = std::max(d.cycles_per_rev / 60.0 * r, 5.0);
    v->increment = uint32_t(std::lround(double(PHASE_ONE) * U / ENGINE_STREAM_RATE));
    const sound_table *t = d.table;
    if (!t || t->cells.empty()) {
        v->grains = {};
        ++v->cycle;
        return;
    }
    int f, e;
    double h, w;
    axis_pair(t->row_axis, r, &f, &h);
    axis_pair(t->col_axis, load, &e, &w);
    const int rows[2] = {f, std::min(f + 1, t->rows - 1)};
    const int cols[2] = {e, std::min(e + 1, t->cols - 1)};
    const double rw[2] = {1 - h, h}, cw[2] = {1 - w, w};
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b) {
            engine_grain &g = v->grains[size_t(a * 2 + b)];
            const sound_cell &c = t->cell(rows[a], cols[b]);
            g.weight = float(rw[a] * cw[b]);
            g.sample = c.sample.get();
            if (!g.sample || g.weight == 0.0f) {
                g.sample = nullptr;
                continue;
            }
            double per_cycle = double(g.sample->size()) / c.cycle_length;
            uint32_t at = c.remap.empty() ? v->cycle : uint32_t(c.remap[v->cycle % c.remap.size()]);
            double start = std::fmod(double(at), c.cycle_length) * per_cycle;
            g.pos = uint64_t(start * 1024.0);
            g.step = uint64_t(per_cycle * U / ENGINE_STREAM_RATE * 1024.0);
        }
    ++v->cycle;
}

// The stream gets the new samples as 8-bit unsigned bytes.
void write_stream(EngineVoice *v, uint32_t start, uint32_t count)
{
    v->bytes.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        double s = v->ring[(start + i) & RING_MASK];
        v->bytes[i] = uint8_t(std::clamp(std::lround((s + 1.0) * 127.0), 0L, 255L));
    }
    velk_voice_write(v->stream, count, v->bytes.data(), start);
}

// The stream's volume, pan and rate from the slot's place and the listener.
void place_voice(EngineVoice *v, double t, const audio_listener &ear, const engine_sound_input &in)
{
    double g = distance_gain(length(ear.position - in.position));
    int volume = voice_volume(t * g);
    int pan = pan_from(ear, in.position);
    int rate = clamp_rate(doppler_factor(ear, in.position, in.velocity) * ENGINE_STREAM_RATE);
    if (volume != v->volume)
        velk_voice_set_volume(v->stream, v->volume = volume);
    if (pan != v->pan)
        velk_voice_set_pan(v->stream, v->pan = pan);
    if (rate != v->rate)
        velk_voice_set_rate(v->stream, v->rate = rate);
}

}  // namespace

EngineVoice *engine_voice(int slot)
{
    if (slot < 0 || slot >= ENGINE_SLOTS)
        return nullptr;
    return voices()[size_t(slot)].get();
}

double engine_load(const engine_definition &d, double torque)
{
    double span = d.high_torque - d.low_torque;
    if (!(std::fabs(span) > 1e-9) || !std::isfinite(torque))
        return 0;
    return std::clamp((torque - d.low_torque) / span, 0.0, 1.0);
}

uint32_t stream_lead(double interval, int rate)
{
    double want = 1.5 * interval * rate;
    if (!(want > LEAD))
        return LEAD;
    return uint32_t(std::min(want, double(ENGINE_RING / 2)));
}

uint32_t samples_to_make(uint32_t *write, uint32_t play, uint32_t lead_wanted)
{
    play &= RING_MASK;
    // The write position's lead on the play position, signed.
    constexpr uint32_t HALF = ENGINE_RING / 2;
    int32_t lead = int32_t(((*write - play) & RING_MASK) ^ HALF) - int32_t(HALF);
    if (lead < 0) {
        // The mixer ran past what was made: start again at the play position.
        *write = play;
        lead = 0;
    }
    return lead >= int32_t(lead_wanted) ? 0 : lead_wanted - uint32_t(lead);
}

void engine_synthesise(EngineVoice *v, double rpm, double load, uint32_t count)
{
    // Only the taps that sound.
    std::array<pipe_tap, PIPE_TAPS> taps;
    int ntaps = 0;
    for (const pipe_tap &p : v->def.pipe)
        if (p.gain != 0.0f)
            taps[size_t(ntaps++)] = p;
    float *ring = v->ring.data();
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t w = v->write & RING_MASK;
        float s = 0;
        for (int i = 0; i < ntaps; ++i)
            s += taps[size_t(i)].gain * ring[(w - uint32_t(taps[size_t(i)].delay)) & RING_MASK];
        for (engine_grain &g : v->grains) {
            if (!g.sample)
                continue;
            const std::vector<float> &smp = *g.sample;
            uint64_t len = uint64_t(smp.size()) << 10;
            if (g.pos >= len)
                g.pos %= len;
            s += g.weight * smp[size_t(g.pos >> 10)];
            g.pos += g.step;
        }
        ring[w] = std::clamp(s, -16.0f, 16.0f);
        v->write = (w + 1) & RING_MASK;
        v->phase += v->increment;
        if (v->phase >= PHASE_ONE) {
            v->phase -= PHASE_ONE;
            start_cycle(v, rpm, load, k, count);
        }
    }
    v->rpm_prev = rpm;
}

void load_engine_voice(int slot, const std::string &bike_class, const std::string &texture,
                       const std::string &definition)
{
    if (slot < 0 || slot >= ENGINE_SLOTS)
        return;
    free_engine_voice(slot);
    if (!velk_audio_is_open())
        return;
    auto v = std::make_unique<EngineVoice>();
    v->def = class_defaults(bike_class);
    for (const std::string &name : definition_candidates(definition.empty() ? texture : definition, bike_class))
        if (read_engine_definition(name, &v->def))
            break;
    v->ring.assign(ENGINE_RING, 0.0f);
    v->bytes.reserve(2 * LEAD);
    std::vector<uint8_t> silence(ENGINE_RING, 127);
    v->stream = velk_voice_new(silence.data(), ENGINE_RING, 0);
    if (!v->stream)
        return;
    v->rpm_prev = v->def.min_rpm;
    velk_voice_set_loop(v->stream, true);
    velk_voice_set_volume(v->stream, 0);
    v->rate = ENGINE_STREAM_RATE;
    velk_voice_set_rate(v->stream, v->rate);
    velk_voice_start(v->stream);
    v->loaded = true;
    voices()[size_t(slot)] = std::move(v);
}

void free_engine_voice(int slot)
{
    if (slot < 0 || slot >= ENGINE_SLOTS)
        return;
    std::unique_ptr<EngineVoice> &v = voices()[size_t(slot)];
    if (v)
        velk_voice_free(v->stream);
    v.reset();
}

void free_engine_voices()
{
    for (int slot = 0; slot < ENGINE_SLOTS; ++slot)
        free_engine_voice(slot);
}

void free_engine_definitions()
{
    free_sound_tables();
}

void update_engine_sounds(double x, double volume, double comp_volume, const audio_listener &ear,
                          std::span<const engine_sound_input> slots, double interval)
{
    double master = 0.1 * volume * x;
    for (int slot = 0; slot < ENGINE_SLOTS; ++slot) {
        EngineVoice *v = voices()[size_t(slot)].get();
        if (!v || !v->loaded)
            continue;
        engine_sound_input in = size_t(slot) < slots.size() ? slots[size_t(slot)] : engine_sound_input{};
        double t = !in.present ? 0.0 : in.viewed ? master : master * 0.1 * comp_volume;
        double rpm = std::isfinite(in.rpm) ? in.rpm : 0.0;
        uint32_t count = samples_to_make(&v->write, velk_voice_position(v->stream), stream_lead(interval, v->rate));
        uint32_t start = v->write;
        if (count > 0) {
            engine_synthesise(v, rpm, engine_load(v->def, in.torque), count);
            write_stream(v, start, count);
        }
        place_voice(v, t, ear, in);
    }
}

bool engine_voice_set_pipe(int slot, double a, double b, double c, int first, int last)
{
    EngineVoice *v = engine_voice(slot);
    if (!v || !v->loaded)
        return false;
    pipe_set_taps(&v->def.pipe, a, b, c, first, last);
    return true;
}

engine_voice_info engine_voice_describe(int slot)
{
    engine_voice_info info;
    const EngineVoice *v = engine_voice(slot);
    if (!v)
        return info;
    const engine_definition &d = v->def;
    info.loaded = v->loaded;
    info.definition = d.name;
    info.table = d.table ? d.table->name : "";
    info.cycles_per_rev = d.cycles_per_rev;
    info.min_rpm = d.min_rpm;
    info.low_torque = d.low_torque;
    info.high_torque = d.high_torque;
    info.bias_count = int(d.bias.size());
    info.scale_count = int(d.scale.size());
    for (size_t i = 0; i < PIPE_TAPS; ++i) {
        info.pipe_delay[i] = d.pipe[i].delay;
        info.pipe_gain[i] = d.pipe[i].gain;
    }
    info.volume = v->volume;
    info.pan = v->pan;
    info.rate = v->rate;
    return info;
}
