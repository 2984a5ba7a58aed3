// The audio device on SDL2: the mixer's 8-bit output at "sound-rate",
// pulled by SDL's audio thread through a callback that mixes fragments of
// 1/64 s under the mixer mutex. SDL converts to whatever the device takes.
// A device that fails to open, or goes away while playing, leaves the game
// running without sound: nothing here waits on the device.

#include "platform/platform.h"
#include "platform/platform_local.h"

#include <SDL.h>

#include <algorithm>

namespace {

SDL_AudioDeviceID g_device = 0;

void SDLCALL audio_callback(void *, Uint8 *stream, int len)
{
    audio_mixer_fill_u8(stream, len);
}

void close_device()
{
    if (g_device != 0) {
        SDL_PauseAudioDevice(g_device, 1);
        SDL_CloseAudioDevice(g_device);
        g_device = 0;
    }
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// SDL's buffer in frames: the mix-ahead, to a power of two of at least 256.
Uint16 buffer_frames(int fragments, int fragment)
{
    int want = std::max(256, fragments * fragment);
    int frames = 256;
    while (frames * 2 <= want && frames < 32768)
        frames *= 2;
    return Uint16(frames);
}

}  // namespace

bool velk_audio_open_device()
{
    velk_log("Opening audio...\n");
    if (velk_audio_is_open()) {
        velk_log("Audio already open\n");
        return false;
    }
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        velk_log("No audio device\n");
        return false;
    }
    const char *driver = SDL_GetCurrentAudioDriver();
    const char *device = SDL_GetNumAudioDevices(0) > 0 ? SDL_GetAudioDeviceName(0, 0) : nullptr;
    if (device)
        velk_log("Found a %s\n", device);
    else
        velk_log("Found a %s output\n", driver ? driver : "sound");
    int budget = std::max(1, velk_option_int("sound-channels", 16));
    int rate = std::clamp(velk_option_int("sound-rate", 22050), 8000, 192000);
    int fragment = rate / 64;
    int ahead = audio_mixahead_fragments(velk_option_int("sound-mixahead", 125));
    velk_log("Audio rate: %d\n", rate);
    velk_log("Audio channels: %d\n", budget);
    velk_log("Audio mixahead: %d\n", ahead * 1000 / 64);

    SDL_AudioSpec want{}, have{};
    want.freq = rate;
    want.format = AUDIO_U8;
    want.channels = 2;
    want.samples = buffer_frames(ahead, fragment);
    want.callback = audio_callback;
    g_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    if (g_device == 0) {
        velk_log("Can't open audio device: %s\n", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    audio_mixer_format f;
    f.rate = rate;
    f.channels = have.channels == 1 ? 1 : 2;
    f.budget = budget;
    f.fragment = fragment;
    if (have.channels > 2) {
        // More channels than two: SDL spreads our stereo over them.
        SDL_CloseAudioDevice(g_device);
        want.channels = 2;
        g_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (g_device == 0) {
            velk_log("Can't open audio device: %s\n", SDL_GetError());
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return false;
        }
    }
    if (!audio_mixer_start(f, close_device)) {
        close_device();
        return false;
    }
    SDL_PauseAudioDevice(g_device, 0);
    velk_log("Audio opened!\n");
    return true;
}
