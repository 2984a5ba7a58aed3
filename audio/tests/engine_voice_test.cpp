// The engine synthesiser: one cycle per firing at the rpm asked for, the
// minimum rpm, the bias list's lumpy idle, the stream kept ahead of the
// mixer, two-strokes told from four-strokes, and the voices of the slots
// through the readback mixer.

#include <gtest/gtest.h>

#include "audio/audio_local.h"
#include "platform/tests/say_capture.h"

#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A voice with a class's built-in definition, synthesising into its ring.
EngineVoice bare_voice(const char *cls)
{
    EngineVoice v;
    v.def = class_defaults(cls);
    v.ring.assign(ENGINE_RING, 0.0f);
    v.rpm_prev = v.def.min_rpm;
    return v;
}

// `n` samples at a steady rpm and load, after one second to settle.
std::vector<float> steady(EngineVoice *v, double rpm, double load, uint32_t n)
{
    std::vector<float> out;
    for (int i = 0; i < 10; ++i)
        engine_synthesise(v, rpm, load, 4410);
    while (out.size() < n) {
        uint32_t start = v->write;
        uint32_t count = std::min<uint32_t>(4410, uint32_t(n - out.size()));
        engine_synthesise(v, rpm, load, count);
        for (uint32_t i = 0; i < count; ++i)
            out.push_back(v->ring[(start + i) % ENGINE_RING]);
    }
    return out;
}

// The period in samples by autocorrelation: the shortest lag in
// [min_lag, max_lag] that reaches 90 % of the best correlation.
double period_of(const std::vector<float> &s, int min_lag, int max_lag)
{
    std::vector<double> r(size_t(max_lag + 1), 0.0);
    double best = 0;
    for (int lag = min_lag; lag <= max_lag; ++lag) {
        double sum = 0;
        for (size_t i = 0; i + size_t(lag) < s.size(); ++i)
            sum += double(s[i]) * s[i + size_t(lag)];
        r[size_t(lag)] = sum;
        best = std::max(best, sum);
    }
    for (int lag = min_lag; lag <= max_lag; ++lag)
        if (r[size_t(lag)] >= 0.9 * best && r[size_t(lag)] >= r[size_t(lag - 1)] &&
            (lag == max_lag || r[size_t(lag)] >= r[size_t(lag + 1)]))
            return lag;
    return 0;
}

TEST(engine_sound, firing_frequency_follows_rpm)
{
    struct row {
        const char *cls;
        double rpm;
        double fires_per_second;
    };
    const row rows[] = {
        {"250f", 3000, 25}, {"250f", 6000, 50}, {"250f", 12000, 100},
        {"125", 3000, 50},  {"125", 6000, 100}, {"125", 12000, 200},
    };
    for (const row &r : rows) {
        EngineVoice v = bare_voice(r.cls);
        std::vector<float> s = steady(&v, r.rpm, 0.5, 8820);
        double period = period_of(s, 44100 / 400, 44100 / 20);
        EXPECT_NEAR(44100.0 / period, r.fires_per_second, r.fires_per_second * 0.03) << r.cls << " " << r.rpm;
    }
}

TEST(engine_sound, min_rpm_holds_a_stopped_engine_at_idle)
{
    EngineVoice v = bare_voice("125");
    v.def.min_rpm = 1500;
    v.def.pipe = reset_pipe();  // no pipe: the grains alone
    std::vector<float> s = steady(&v, 0, 0, 8820);
    double period = period_of(s, 44100 / 400, 44100 / 10);
    EXPECT_NEAR(44100.0 / period, 25.0, 1.0);  // 1500 rpm, one firing a turn
}

TEST(engine_sound, a_bias_list_alternates_the_cycle_rpm)
{
    EngineVoice v = bare_voice("125");
    v.def.bias = {0, 3000};
    v.def.pipe = reset_pipe();
    (void)steady(&v, 3000, 0.5, 4410);
    // Cycle lengths alternate between 3000 and 6000 rpm: 882 and 441 samples.
    std::vector<uint32_t> lengths;
    uint32_t last_cycle = v.cycle, run = 0;
    for (int i = 0; i < 6000; ++i) {
        engine_synthesise(&v, 3000, 0.5, 1);
        ++run;
        if (v.cycle != last_cycle) {
            lengths.push_back(run);
            run = 0;
            last_cycle = v.cycle;
        }
    }
    ASSERT_GE(lengths.size(), 6u);
    for (size_t i = 2; i + 1 < lengths.size(); ++i)
        EXPECT_NEAR(double(lengths[i] + lengths[i + 1]), 882.0 + 441.0, 2.0) << i;
    EXPECT_NE(lengths[2], lengths[3]);
}

// The share of the energy below 2 kHz that lies within 12 Hz of the odd
// multiples of `hz`, by a plain DFT of 4096 samples.
double odd_harmonic_share(const std::vector<float> &s, double hz)
{
    const size_t n = 4096;
    double band = 0, total = 0;
    for (size_t k = 1; k * 44100 < 2000 * n; ++k) {
        std::complex<double> acc = 0;
        for (size_t i = 0; i < n; ++i)
            acc += double(s[i]) * std::polar(1.0, -2 * M_PI * double(k * i) / double(n));
        double e = std::norm(acc);
        double f = double(k) * 44100.0 / double(n);
        total += e;
        double h = f / hz;
        int odd = int(std::lround((h - 1) / 2)) * 2 + 1;
        if (std::fabs(f - odd * hz) < 12)
            band += e;
    }
    return total > 0 ? band / total : 0;
}

TEST(engine_sound, a_two_stroke_and_a_four_stroke_at_one_rpm_differ)
{
    EngineVoice four = bare_voice("250f");
    EngineVoice two = bare_voice("250");
    std::vector<float> a = steady(&four, 9000, 1, 4096);
    std::vector<float> b = steady(&two, 9000, 1, 4096);
    // The four-stroke fires every other turn: 75 Hz, the two-stroke 150 Hz.
    EXPECT_NEAR(44100.0 / period_of(a, 100, 2000), 75, 3);
    EXPECT_NEAR(44100.0 / period_of(b, 100, 2000), 150, 5);
    // In the spectra: the four-stroke's firing at every other turn puts
    // energy at the odd multiples of 75 Hz, where the two-stroke has none.
    double a_odd = odd_harmonic_share(a, 75), b_odd = odd_harmonic_share(b, 75);
    EXPECT_GT(a_odd, 0.2) << a_odd;
    EXPECT_LT(b_odd, 0.05) << b_odd;
}

TEST(engine_sound, the_stream_is_kept_ahead_of_the_mixer)
{
    uint32_t write = 11025;
    EXPECT_EQ(samples_to_make(&write, 0), 0u);  // far ahead: nothing
    write = 1000;
    EXPECT_EQ(samples_to_make(&write, 0), 3410u);  // 1000 ahead: top up to 4410
    write = 4410;
    EXPECT_EQ(samples_to_make(&write, 0), 0u);
    write = 200;  // across the ring's end: 968 ahead
    EXPECT_EQ(samples_to_make(&write, 32000), 4410u - 968u);
    write = 100;  // the mixer ran past: start again there
    EXPECT_EQ(samples_to_make(&write, 9000), 4410u);
    EXPECT_EQ(write, 9000u);
    // Slow frames: the lead grows with the interval between updates.
    EXPECT_EQ(stream_lead(0.0078125, 44100), 4410u);
    EXPECT_EQ(stream_lead(0.2, 44100), 13230u);
    EXPECT_EQ(stream_lead(5, 44100), uint32_t(ENGINE_RING / 2));
    write = 0;
    EXPECT_EQ(samples_to_make(&write, 0, 13230), 13230u);
}

TEST(engine_sound, loads_are_bounded_and_odd_torques_are_quiet)
{
    engine_definition d = class_defaults("250f");
    EXPECT_EQ(engine_load(d, -2.5), 0.0);
    EXPECT_EQ(engine_load(d, 2.5), 1.0);
    EXPECT_EQ(engine_load(d, 0), 0.5);
    EXPECT_EQ(engine_load(d, 100), 1.0);
    EXPECT_EQ(engine_load(d, std::nan("")), 0.0);
    d.high_torque = d.low_torque;
    EXPECT_EQ(engine_load(d, 1), 0.0);
}

// The slots' voices on the readback mixer: a viewed engine is heard, a
// slot without a bike shown is not, and freeing is clean.
TEST(engine_sound, slot_voices_play_through_the_mixer)
{
    say_capture_begin();
    fs::path rec = fs::temp_directory_path() / "kr_engine_rec.raw";
    ASSERT_TRUE(audio_open_recording(rec.string()));
    ASSERT_TRUE(audio_recording());
    load_engine_voice(0, "250f", "");
    load_engine_voice(1, "125", "");
    ASSERT_NE(engine_voice(0), nullptr);
    // No graphics name: the class default of the game data (this program's
    // KR_HOME is the build's, see starter_sounds_test.cpp).
    EXPECT_EQ(engine_voice_describe(0).definition, "@default250f.braap");
    EXPECT_EQ(engine_voice_describe(1).table, "@sounds/125.soundtable");
    // A definition that is nowhere: the class default still.
    load_engine_voice(1, "125", "@no-such-bike-red.png");
    EXPECT_EQ(engine_voice_describe(1).definition, "@default125.braap");
    // A class without a default file: the built-in definition.
    load_engine_voice(2, "500cc", "");
    EXPECT_EQ(engine_voice_describe(2).definition, "default_two_stroke");
    std::vector<engine_sound_input> in(2);
    in[0].present = true;
    in[0].viewed = true;
    in[0].rpm = 8000;
    in[1].present = false;
    in[1].rpm = 8000;
    audio_listener ear;
    double peak = 0;
    for (int tic = 0; tic < 128; ++tic) {
        update_engine_sounds(1, 10, 8, ear, in);
        std::span<const int16_t> s = velk_audio_render();
        for (int16_t x : s)
            peak = std::max(peak, std::fabs(double(x)));
    }
    EXPECT_GT(peak, 1000);
    EXPECT_EQ(engine_voice_describe(0).volume, 32767);
    EXPECT_EQ(engine_voice_describe(1).volume, 0);
    free_engine_voices();
    EXPECT_EQ(engine_voice(0), nullptr);
    audio_close_output();
    EXPECT_FALSE(audio_recording());
    EXPECT_FALSE(velk_audio_is_open());
    // Without an output no voice is made.
    load_engine_voice(0, "250f", "");
    EXPECT_EQ(engine_voice(0), nullptr);
    fs::remove(rec);
    say_capture_end();
}

// The console's "pipe" reaches a slot's voice; an empty slot says no.
TEST(engine_sound, the_console_pipe_sets_a_slots_taps)
{
    say_capture_begin();
    ASSERT_TRUE(velk_audio_open_readback(RECORD_RATE, RECORD_FRAGMENT));
    load_engine_voice(3, "250f", "");
    EXPECT_FALSE(engine_voice_set_pipe(4, 1.75, 0.3, -0.75, 0, 15));
    EXPECT_FALSE(engine_voice_set_pipe(-1, 1.75, 0.3, -0.75, 0, 15));
    ASSERT_TRUE(engine_voice_set_pipe(3, 2, 1, -0.5, 6, 6));
    engine_voice_info info = engine_voice_describe(3);
    EXPECT_FLOAT_EQ(float(info.pipe_gain[6]), -0.5f);
    EXPECT_EQ(info.pipe_delay[6], int(2 * PIPE_SAMPLES_PER_FOOT));
    free_engine_voices();
    velk_audio_close();
    say_capture_end();
}

}  // namespace
