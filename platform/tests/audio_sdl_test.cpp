// The audio device on SDL's dummy driver: it opens, pulls fragments from
// the mixer on SDL's thread while the main thread changes voices, and
// closes cleanly; a driver that does not exist leaves the program silent.

#include "platform/platform.h"
#include "platform/platform_local.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

struct driver_env {
    explicit driver_env(const char *driver) { setenv("SDL_AUDIODRIVER", driver, 1); }
    ~driver_env() { unsetenv("SDL_AUDIODRIVER"); }
};

TEST(audio_sdl, dummy_driver_opens_mixes_and_closes)
{
    driver_env env("dummy");
    ASSERT_TRUE(velk_audio_open_device());
    EXPECT_EQ(velk_audio_rate(), 22050);
    std::vector<uint8_t> tone(2205);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = (i / 25) % 2 ? 60 : 196;
    velk_voice *v = velk_voice_new(tone.data(), uint32_t(tone.size()), 0);
    ASSERT_NE(v, nullptr);
    velk_voice_set_loop(v, true);
    velk_voice_start(v);
    // The device pulls fragments on its own thread while the volume and the
    // rate change here.
    for (int i = 0; i < 50; ++i) {
        velk_voice_set_volume(v, (i * 997) % 32768);
        velk_voice_set_rate(v, 11025 + i * 100);
        velk_sleep(0, 4000);
    }
    EXPECT_GT(velk_audio_get_stats().fragments, 0u);
    EXPECT_TRUE(velk_voice_playing(v));
    velk_audio_close();
    EXPECT_FALSE(velk_audio_is_open());
    // The voice outlives the device and is freed afterwards.
    velk_voice_free(v);
    // The device opens again after a close.
    ASSERT_TRUE(velk_audio_open_device());
    velk_audio_close();
}

TEST(audio_sdl, no_such_driver_means_no_sound)
{
    driver_env env("no-such-driver");
    EXPECT_FALSE(velk_audio_open_device());
    EXPECT_FALSE(velk_audio_is_open());
    uint8_t b = 128;
    EXPECT_EQ(velk_voice_new(&b, 1, 0), nullptr);
}

}  // namespace
