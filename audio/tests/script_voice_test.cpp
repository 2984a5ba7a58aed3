// The voices of a track script's sounds through the readback mixer: shared
// samples by name, silent until placed, the frame's factor and the distance
// in the volume, a sound that ends by itself, and nothing without output.

#include <gtest/gtest.h>

#include "audio/audio.h"
#include "platform/platform.h"
#include "platform/tests/say_capture.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// A square wave of `n` 8-bit unsigned samples, loud.
std::vector<uint8_t> square(size_t n)
{
    std::vector<uint8_t> s(n);
    for (size_t i = 0; i < n; ++i)
        s[i] = (i / 8) % 2 ? 228 : 28;
    return s;
}

// The loudest sample of the next `fragments` mixed fragments, after one
// fragment in which a changed volume takes hold (at a zero crossing).
double peak_of(int fragments)
{
    (void)velk_audio_render();
    double peak = 0;
    for (int k = 0; k < fragments; ++k)
        for (int16_t x : velk_audio_render())
            peak = std::max(peak, std::fabs(double(x)));
    return peak;
}

TEST(script_voices, placed_shared_and_freed)
{
    say_capture_begin();
    ASSERT_TRUE(velk_audio_open_readback(RECORD_RATE, RECORD_FRAGMENT));
    std::vector<uint8_t> wave = square(4000);
    int a = script_voice_new("@horn.raw", wave);
    ASSERT_GE(a, 0);
    // The same name shares the first sound's samples; a new empty one has none.
    int b = script_voice_new("@horn.raw", {});
    EXPECT_GE(b, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(script_voice_new("@empty.raw", {}), -1);

    audio_listener ear;
    script_voice_placement p;
    p.frequency = 11025;
    p.volume = 1;
    script_voice_mix full{1, 10, 10};
    script_voice_start(a);
    EXPECT_EQ(peak_of(2), 0) << "silent until placed";
    place_script_voice(a, p, full, ear);
    double loud = peak_of(2);
    EXPECT_GT(loud, 1000);
    place_script_voice(a, p, {0.25, 10, 10}, ear);
    double menu = peak_of(2);
    EXPECT_NEAR(menu / loud, 0.25, 0.05);
    place_script_voice(a, p, {0, 10, 10}, ear);
    EXPECT_EQ(peak_of(2), 0);
    // 49 ft away: half the volume.
    p.position = {49, 0, 0};
    place_script_voice(a, p, full, ear);
    EXPECT_NEAR(peak_of(2) / loud, 0.5, 0.05);
    // Not looping: 4000 samples at 11025 Hz end within 0.4 s (51 tics).
    (void)peak_of(51);
    EXPECT_FALSE(script_voice_playing(a));
    EXPECT_EQ(peak_of(1), 0);

    script_voice_free(a);
    script_voice_free(a);  // twice: ignored
    script_voice_start(a);
    EXPECT_FALSE(script_voice_playing(a));
    script_voice_free(b);
    // The last voice of the name gone, its sample went with it.
    EXPECT_EQ(script_voice_new("@horn.raw", {}), -1);
    velk_audio_close();
    EXPECT_EQ(script_voice_new("@horn.raw", wave), -1) << "no voice without an output";
    say_capture_end();
}

}  // namespace
