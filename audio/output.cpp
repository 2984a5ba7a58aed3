// The sound output the program opens at start-up, the recording of
// "--record-audio", and the placement of voices around the listener.
//
// Recording: the readback mixer runs at 88320 Hz, so one simulation tic of
// 1/128 s is exactly 690 samples; each tic the next fragment is mixed and
// appended to the file as signed 16-bit little-endian mono (1380 bytes).

#include "audio/audio_local.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

struct file_closer {
    void operator()(std::FILE *f) const { std::fclose(f); }
};

struct output_state {
    std::unique_ptr<std::FILE, file_closer> record;
    std::string record_name;
};
output_state &output()
{
    static output_state o;
    return o;
}

}  // namespace

bool audio_open_recording(const std::string &file)
{
    output_state &o = output();
    if (o.record)
        return true;
    o.record.reset(std::fopen(file.c_str(), "wb"));
    if (!o.record) {
        velk_say(VELK_LOG, "Can't open '%s' for audio recording\n", file.c_str());
        return false;
    }
    o.record_name = file;
    if (!velk_audio_open_readback(RECORD_RATE, RECORD_FRAGMENT))
        o.record.reset();
    return o.record != nullptr;
}

bool audio_recording()
{
    return output().record != nullptr;
}

void audio_record_tic()
{
    output_state &o = output();
    if (!o.record)
        return;
    std::span<const int16_t> s = velk_audio_render();
    std::array<uint8_t, RECORD_FRAGMENT * 2> bytes{};
    size_t n = std::min(s.size(), size_t(RECORD_FRAGMENT));
    for (size_t i = 0; i < n; ++i) {
        auto u = uint16_t(s[i]);
        bytes[2 * i] = uint8_t(u & 0xFF);
        bytes[2 * i + 1] = uint8_t(u >> 8);
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), o.record.get()) != bytes.size()) {
        velk_say(VELK_LOG, "Audio recording stopped: can't write '%s'\n", o.record_name.c_str());
        o.record.reset();
    }
}

void audio_close_output()
{
    output_state &o = output();
    if (velk_audio_is_open())
        velk_audio_close();
    if (o.record && std::fclose(o.record.release()) != 0)
        velk_say(VELK_LOG, "Can't write '%s'\n", o.record_name.c_str());
}

// ---------------------------------------------------------------- placement

double distance_gain(double d)
{
    return 1.0 / std::max(1.0, 1.0 + (d - 1.0) / 48.0);
}

namespace {

constexpr double NEAR2 = 1.0 / 1024.0;  // (1/32 ft)^2

}  // namespace

int pan_from(const audio_listener &ear, v3 source)
{
    v3 to_ear = ear.position - source;
    double d2 = length2(to_ear);
    if (!(d2 >= NEAR2))
        return 0;
    double p = -32767.0 * dot(to_ear * (1.0 / std::sqrt(d2)), ear.side);
    return int(std::clamp(p, -32767.0, 32767.0));
}

double doppler_factor(const audio_listener &ear, v3 source, v3 source_velocity)
{
    v3 to_ear = ear.position - source;
    double d2 = length2(to_ear);
    if (!(d2 >= NEAR2))
        return 1.0;
    v3 u = to_ear * (1.0 / std::sqrt(d2));
    double num = 1.0 - dot(ear.velocity, u) * SPEED_OF_SOUND_RECIPROCAL;
    double den = 1.0 - dot(source_velocity, u) * SPEED_OF_SOUND_RECIPROCAL;
    // A source at or past the speed of sound towards the ear, and any
    // ratio beyond three octaves, is held at the bound.
    if (!(den > 0) || num > 8 * den)
        return 8.0;
    if (!(num > den / 8))
        return 0.125;
    return num / den;
}

int clamp_rate(double hz)
{
    if (!std::isfinite(hz))
        return 100;
    return int(std::clamp(hz, 100.0, 1000000.0));
}

int voice_volume(double v)
{
    if (!std::isfinite(v))
        return 0;
    return int(std::clamp(v * 32767.0, 0.0, 32767.0));
}
