// The voices of a track script's sounds: one mixer voice per sound, the
// sample data shared by every sound made from the same file name, placed
// around the listener each frame like the engines (distance, pan, Doppler),
// at the competitors' volume.

#include "audio/audio_local.h"

#include <algorithm>
#include <vector>

namespace {

struct script_voice {
    velk_voice *voice = nullptr;
    int volume = -1, pan = 0, rate = 0;  // as last set
};

// The sample of a file name, kept as a stopped voice to duplicate.
struct shared_sample {
    std::string name;
    velk_voice *original = nullptr;
};

struct script_voices {
    std::vector<script_voice> voices;  // by number; a freed one is null
    std::vector<shared_sample> samples;
    int live = 0;
};

script_voices &pool()
{
    static script_voices p;
    return p;
}

script_voice *voice_at(int k)
{
    script_voices &p = pool();
    if (k < 0 || size_t(k) >= p.voices.size() || !p.voices[size_t(k)].voice)
        return nullptr;
    return &p.voices[size_t(k)];
}

velk_voice *original_of(const std::string &name, std::span<const uint8_t> samples)
{
    script_voices &p = pool();
    for (const shared_sample &s : p.samples)
        if (s.name == name)
            return s.original;
    if (samples.empty() || samples.size() > MAX_SAMPLE_BYTES)
        return nullptr;
    velk_voice *v = velk_voice_new(samples.data(), uint32_t(samples.size()), 0);
    if (v)
        p.samples.push_back({name, v});
    return v;
}

// With the last script voice gone (the track's script unloaded) the shared
// samples go too.
void drop_samples_when_unused()
{
    script_voices &p = pool();
    if (p.live > 0)
        return;
    for (shared_sample &s : p.samples)
        velk_voice_free(s.original);
    p.samples.clear();
    p.voices.clear();
}

}  // namespace

int script_voice_new(const std::string &name, std::span<const uint8_t> samples)
{
    velk_voice *original = original_of(name, samples);
    velk_voice *v = original ? velk_voice_duplicate(original) : nullptr;
    if (!v)
        return -1;
    // Silent until the first placement.
    velk_voice_set_volume(v, 0);
    velk_voice_set_loop(v, false);
    script_voices &p = pool();
    auto free_slot = std::find_if(p.voices.begin(), p.voices.end(), [](const script_voice &s) { return !s.voice; });
    if (free_slot == p.voices.end())
        free_slot = p.voices.insert(p.voices.end(), script_voice{});
    *free_slot = script_voice{v, 0, 0, 0};
    ++p.live;
    return int(free_slot - p.voices.begin());
}

void script_voice_start(int voice)
{
    if (script_voice *s = voice_at(voice))
        velk_voice_start(s->voice);
}

void script_voice_stop(int voice)
{
    if (script_voice *s = voice_at(voice))
        velk_voice_stop(s->voice);
}

void script_voice_set_loop(int voice, bool loop)
{
    if (script_voice *s = voice_at(voice))
        velk_voice_set_loop(s->voice, loop);
}

void script_voice_free(int voice)
{
    script_voice *s = voice_at(voice);
    if (!s)
        return;
    velk_voice_free(s->voice);
    *s = script_voice{};
    --pool().live;
    drop_samples_when_unused();
}

void place_script_voice(int voice, const script_voice_placement &p, const script_voice_mix &mix,
                        const audio_listener &ear)
{
    script_voice *s = voice_at(voice);
    if (!s)
        return;
    double g = distance_gain(length(ear.position - p.position));
    double master = 0.1 * mix.volume * mix.factor;
    double level = std::clamp(std::isfinite(g * p.volume) ? g * p.volume : 0.0, 0.0, 1.0);
    int volume = voice_volume(level * master * 0.1 * mix.comp_volume);
    int pan = pan_from(ear, p.position);
    int rate = clamp_rate(p.frequency * doppler_factor(ear, p.position, p.velocity));
    if (volume != s->volume)
        velk_voice_set_volume(s->voice, s->volume = volume);
    if (pan != s->pan)
        velk_voice_set_pan(s->voice, s->pan = pan);
    if (rate != s->rate)
        velk_voice_set_rate(s->voice, s->rate = rate);
}

bool script_voice_playing(int voice)
{
    script_voice *s = voice_at(voice);
    return s && velk_voice_playing(s->voice);
}
