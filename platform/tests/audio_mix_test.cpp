// The software mixer through the readback back end: levels, the voice
// budget, zero-crossing volume changes, finishing, writing, conversion.

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/platform_local.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// Opens the readback mixer at 1000 Hz with `fragment` frames and the voice
// budget given through the options; closes it at the end.
class mixer_test : public ::testing::Test {
  protected:
    std::vector<velk_voice *> voices;

    void open(int fragment = 100, int budget = 16)
    {
        std::string opts = "[sound-channels:" + std::to_string(budget) + "]";
        setenv("VELK_OPTIONS", opts.c_str(), 1);
        velk_options_reset_for_tests();
        ASSERT_TRUE(velk_audio_open_readback(1000, fragment));
    }
    velk_voice *voice(const std::vector<uint8_t> &bytes, int rate = 0)
    {
        velk_voice *v = velk_voice_new(bytes.data(), uint32_t(bytes.size()), rate);
        voices.push_back(v);
        return v;
    }
    void TearDown() override
    {
        for (velk_voice *v : voices)
            velk_voice_free(v);
        if (velk_audio_is_open())
            velk_audio_close();
        unsetenv("VELK_OPTIONS");
        velk_options_reset_for_tests();
    }
};

std::vector<uint8_t> constant(size_t n, uint8_t u)
{
    return std::vector<uint8_t>(n, u);
}

std::vector<int16_t> render()
{
    std::span<const int16_t> s = velk_audio_render();
    return {s.begin(), s.end()};
}

}  // namespace

TEST(audio_tables, volume_entries_follow_the_rules)
{
    EXPECT_EQ(audio_volume_entry(31, 128), 0);
    EXPECT_EQ(audio_volume_entry(0, 255), 0);
    EXPECT_EQ(audio_volume_entry(31, 255), (255 - 129) * 31 / 32);
    EXPECT_EQ(audio_volume_entry(31, 129), 0);
    EXPECT_EQ(audio_volume_entry(16, 1), -(126 * 16 / 32));
    // u = 0 goes one further when 127 L / 32 passes a whole number that
    // 126 L / 32 does not reach.
    for (int L = 1; L < 32; ++L) {
        int a = 127 * L / 32;
        EXPECT_EQ(audio_volume_entry(L, 0), a > 126 * L / 32 ? -a - 1 : -a) << L;
    }
}

TEST(audio_tables, mixahead_in_fragments)
{
    EXPECT_EQ(audio_mixahead_fragments(10), 1);
    EXPECT_EQ(audio_mixahead_fragments(125), 8);
    EXPECT_EQ(audio_mixahead_fragments(1000), 32);
}

TEST_F(mixer_test, a_voice_sounds_at_its_level_and_converts_to_16_bits)
{
    open();
    velk_voice *v = voice(constant(1000, 200));
    velk_voice_set_loop(v, true);
    velk_voice_start(v);
    std::vector<int16_t> out = render();
    ASSERT_EQ(out.size(), 100u);
    // Mono output: full volume is level 31.
    EXPECT_EQ(out[0], int16_t((200 - 129) * 31 / 32 * 256));
    EXPECT_EQ(out[99], out[0]);
}

TEST_F(mixer_test, sums_past_the_limits_are_clipped)
{
    open();
    for (int i = 0; i < 3; ++i) {
        velk_voice *v = voice(constant(1000, 255));
        velk_voice_start(v);
        velk_voice *w = voice(constant(1000, 0));
        (void)w;
    }
    std::vector<int16_t> out = render();
    EXPECT_EQ(out[0], 32512);  // 3 x 122 = 366 > 126
    for (velk_voice *v : voices)
        velk_voice_stop(v);
    (void)render();
    for (int i = 0; i < 3; ++i)
        velk_voice_start(voices[size_t(i * 2 + 1)]);
    out = render();
    EXPECT_EQ(out[0], -32512);
}

TEST_F(mixer_test, the_budget_silences_the_quietest_voice)
{
    open(100, 2);
    // Three voices at levels 31, 20 and 5 (volume (L << 10) | 1023 is level
    // L on mono output); u = 150 is 20, 13 and 3 at those levels.
    velk_voice *loud = voice(constant(1000, 150));
    velk_voice *mid = voice(constant(1000, 150));
    velk_voice *quiet = voice(constant(1000, 150));
    velk_voice_set_volume(mid, (20 << 10) | 1023);
    velk_voice_set_volume(quiet, (5 << 10) | 1023);
    for (velk_voice *v : {loud, mid, quiet})
        velk_voice_start(v);
    std::vector<int16_t> out = render();
    EXPECT_EQ(out[0], (20 + 13) * 256);
    // The silent one still moves through its sample.
    EXPECT_EQ(velk_voice_position(quiet), 100u);
    // Once the loudest has gone, the quiet one is heard.
    velk_voice_stop(loud);
    (void)render();
    out = render();
    EXPECT_EQ(out[0], (13 + 3) * 256);
}

TEST_F(mixer_test, a_volume_change_waits_for_the_zero_crossing)
{
    open();
    // Half-waves of 40 frames: 0..39 positive, 40..79 negative, 80..119 positive.
    std::vector<uint8_t> wave(1000);
    for (size_t i = 0; i < wave.size(); ++i)
        wave[i] = (i / 40) % 2 == 0 ? 200 : 56;
    velk_voice *v = voice(wave);
    velk_voice_set_loop(v, true);
    velk_voice_start(v);
    (void)render();
    // At frame 100, in the middle of a positive half-wave, the volume goes to 0.
    velk_voice_set_volume(v, 0);
    std::vector<int16_t> out = render();
    for (int i = 0; i < 20; ++i)
        EXPECT_GT(out[size_t(i)], 0) << i;
    for (int i = 20; i < 100; ++i)
        EXPECT_EQ(out[size_t(i)], 0) << i;
}

TEST_F(mixer_test, a_one_shot_voice_finishes_in_the_fragment_its_sample_ends)
{
    open();
    velk_voice *v = voice(constant(150, 200));
    velk_voice_start(v);
    std::vector<int16_t> out = render();
    EXPECT_TRUE(velk_voice_playing(v));
    EXPECT_EQ(velk_voice_position(v), 100u);
    out = render();
    EXPECT_GT(out[49], 0);
    EXPECT_EQ(out[50], 0);
    EXPECT_FALSE(velk_voice_playing(v));
    EXPECT_EQ(velk_voice_position(v), 0u);
}

TEST_F(mixer_test, rate_steps_through_the_sample)
{
    open();
    std::vector<uint8_t> ramp(1000);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = uint8_t(129 + (i % 100));
    velk_voice *v = voice(ramp);
    velk_voice_set_loop(v, true);
    velk_voice_set_rate(v, 2500);  // 2.5 samples per output frame at 1000 Hz
    velk_voice_start(v);
    (void)render();
    EXPECT_EQ(velk_voice_position(v), 250u);
    // A voice made at another rate is resampled to the output rate once.
    velk_voice *half = voice(constant(500, 200), 500);
    velk_voice_start(half);
    (void)render();
    (void)render();
    (void)render();
    (void)render();
    (void)render();
    (void)render();
    (void)render();
    (void)render();
    (void)render();
    EXPECT_TRUE(velk_voice_playing(half));  // 1000 frames long at the output rate
    (void)render();
    EXPECT_FALSE(velk_voice_playing(half));
}

TEST_F(mixer_test, writing_wraps_and_keeps_only_the_last_bytes)
{
    open(100);
    velk_voice *v = voice(constant(32768, 128));
    std::vector<uint8_t> data(40000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7);
    velk_voice_write(v, uint32_t(data.size()), data.data(), 0);
    // The last 32768 bytes, each where it would have landed.
    velk_voice_set_loop(v, true);
    velk_voice_start(v);
    std::vector<int16_t> out = render();
    for (size_t i = 0; i < 100; ++i) {
        size_t src = i < 40000 - 32768 ? 32768 + i : i;
        EXPECT_EQ(out[i], int16_t(audio_volume_entry(31, data[src]) * 256)) << i;
    }
    // A small write that wraps at the end.
    const uint8_t two[4] = {255, 255, 0, 0};
    velk_voice_write(v, 4, two, 32766);
    velk_voice *w = velk_voice_duplicate(v);  // shares the sample
    voices.push_back(w);
    velk_voice_stop(v);
    (void)render();
    velk_voice_start(w);
    out = render();
    // Bytes 0 and 1 became 0 (the lowest sample), 32766 and 32767 the highest.
    EXPECT_EQ(out[0], int16_t(audio_volume_entry(31, 0) * 256));
    EXPECT_EQ(out[1], out[0]);
    EXPECT_EQ(out[2], int16_t(audio_volume_entry(31, data[32768 + 2]) * 256));
}

TEST_F(mixer_test, closed_mixer_makes_no_voices_and_closing_twice_is_said)
{
    uint8_t b = 128;
    EXPECT_EQ(velk_voice_new(&b, 1, 0), nullptr);
    EXPECT_TRUE(velk_audio_render().empty());
    velk_voice_start(nullptr);
    velk_voice_set_volume(nullptr, 5);
    EXPECT_EQ(velk_voice_position(nullptr), 0u);
    open();
    EXPECT_FALSE(velk_audio_open_readback(1000, 10));  // already open
    velk_audio_close();
    EXPECT_FALSE(velk_audio_is_open());
}
