// audio.h -- sound: the recording of "--record-audio" (the readback mixer's
// fragments written to a file; the audio device itself is the platform's,
// velk_audio_open_device), the placement
// of voices around the listener (distance, pan, Doppler), and the engine
// sound of every rider slot, synthesised from the bike's sound definition
// (".braap"): grains of recorded engine cycles chosen by rpm and load, fed
// through a 16-tap exhaust delay line, streamed into a looping mixer voice.
//
// Owns:      the recording file of "--record-audio",
//            the 160 per-slot engine voices, the sound tables and sample
//            files loaded by name (kept for the run, freed at shutdown),
//            the voices of a track script's sounds and their shared samples.
// Depends:   platform (the voice interface and mixer, log, options), files
//            (data streams for definitions, tables and samples), hash (the
//            3-vector kit).
// Called by: start-up (audio_open_recording, after the lists, before the
//            first frame) and shutdown (audio_close_output at "Closing
//            audio", then free_engine_definitions); the track lifecycle
//            (load_engine_voice with each bike, free_engine_voice when bikes
//            go); the frame loop (update_engine_sounds once a frame, and
//            audio_record_tic each tic while recording); core's sound
//            session (the script sound functions, through the script's
//            sound table, and place_script_voice once a frame); the
//            console's "pipe" through core (engine_voice_set_pipe).
// Lifetime:  the recording from audio_open_recording to audio_close_output; an
//            engine voice from load_engine_voice to free_engine_voice (its
//            mixer voice lives as long); tables and samples until
//            free_engine_definitions; a script voice from script_voice_new
//            to script_voice_free (the script's unload), its sample until
//            the last voice sharing it is freed.
//
// "--record-audio" file: raw signed 16-bit little-endian mono samples at
// 88320 Hz, 690 samples (1380 bytes) for each simulation tic, no header.
#pragma once

#include "hash/hash.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>

// ---------------------------------------------------------------- output

constexpr int RECORD_RATE = 88320;         // Hz: 690 samples per tic of 1/128 s
constexpr int RECORD_FRAGMENT = 690;       // samples per tic
constexpr int ENGINE_STREAM_RATE = 44100;  // Hz of the synthesised engine streams

// "--record-audio": the readback mixer and the file ("Can't open '%s' for
// audio recording" when it cannot be written: no sound then). The audio
// device is opened by start-up itself (velk_audio_open_device). False when
// the program runs silently.
[[nodiscard]] bool audio_open_recording(const std::string &file);
// Whether the output is the readback mixer writing a file.
[[nodiscard]] bool audio_recording();
// One tic of the recording: the next fragment mixed and appended to the
// file. A failed write stops the recording (logged).
void audio_record_tic();
// "Closing audio": the mixer's back end closed, and the record file.
void audio_close_output();

// ---------------------------------------------------------------- placement

// The camera as the ear: its position, its side (x) axis and its velocity.
struct audio_listener {
    v3 position{};
    v3 side{1, 0, 0};
    v3 velocity{};
};

constexpr double SPEED_OF_SOUND_RECIPROCAL = 0.0008767085;  // s/ft

// 1 / max(1, 1 + (d - 1) / 48).
[[nodiscard]] double distance_gain(double d);
// -32767 x (unit vector from source to listener . listener's side),
// truncated; 0 when they are closer than 1/32 ft.
[[nodiscard]] int pan_from(const audio_listener &ear, v3 source);
// (1 - (listener velocity . u) / c) / (1 - (source velocity . u) / c), u the
// unit vector from source to listener; 1 closer than 1/32 ft. Bounded to
// 1/8..8 (a source near or above the speed of sound towards the listener
// rises by at most three octaves).
[[nodiscard]] double doppler_factor(const audio_listener &ear, v3 source, v3 source_velocity);
// A playback rate in Hz, clamped to 100..1000000.
[[nodiscard]] int clamp_rate(double hz);
// A 0..1 volume as a voice volume 0..32767.
[[nodiscard]] int voice_volume(double v);

// ---------------------------------------------------------------- engine sound

constexpr int ENGINE_SLOTS = 160;
constexpr int ENGINE_RING = 32768;
constexpr int PIPE_TAPS = 16;
constexpr double PIPE_SAMPLES_PER_FOOT = 77.325688;

// What the synthesiser needs of a slot each frame.
struct engine_sound_input {
    bool present = false;  // a bike is shown in the slot
    bool viewed = false;   // the slot the views follow: heard at full volume
    double rpm = 0;
    double torque = 0;  // lbf ft
    v3 position{};      // the bike's frame
    v3 velocity{};
};

// Makes slot `slot`'s voice for a bike of class `bike_class` ("50",
// "125", "250", "250f", "450f"): the class defaults, then the definition
// named `definition`, else the one found from the bike's graphics texture
// name (its extension replaced by ".braap", then everything from each last
// "-" cut off in turn), else "@default<class>.braap"; the built-in
// definition when none opens. Without an open output the slot stays
// silent. A voice already in the slot is freed first.
void load_engine_voice(int slot, const std::string &bike_class, const std::string &texture,
                       const std::string &definition = "");
// Frees the slot's voice (nothing when there is none).
void free_engine_voice(int slot);
// Every slot's voice freed (start-up's clearing, and shutdown).
void free_engine_voices();
// Once a frame: x is the frame's sound factor (0 paused or in the editor,
// 0.25 behind a menu, 1 otherwise); `volume` and `comp_volume` the 0..10
// settings. Each slot's stream is kept 4410 samples (0.1 s) ahead, or one
// and a half `interval`s (the seconds until the next update is expected)
// when that is more, so slow frames do not run the mixer dry.
void update_engine_sounds(double x, double volume, double comp_volume, const audio_listener &ear,
                          std::span<const engine_sound_input> slots, double interval = 0);
// The console's "pipe": the slot's exhaust taps set as a definition's pipe
// directive does (a, b, c feet and gain, taps first..last). False when the
// slot has no voice.
[[nodiscard]] bool engine_voice_set_pipe(int slot, double a, double b, double c, int first, int last);
// The sound tables and sample files loaded so far, freed (shutdown).
void free_engine_definitions();

// What a slot's voice plays, for the console and the tests.
struct engine_voice_info {
    bool loaded = false;
    std::string definition;  // the file read, or "default_four_stroke" / "default_two_stroke"
    std::string table;       // the sound table's name
    double cycles_per_rev = 0;
    double min_rpm = 0, low_torque = 0, high_torque = 0;
    int bias_count = 0, scale_count = 0;
    std::array<int, PIPE_TAPS> pipe_delay{};
    std::array<double, PIPE_TAPS> pipe_gain{};
    int volume = 0;  // the mixer volume last set
    int pan = 0;
    int rate = 0;
};
[[nodiscard]] engine_voice_info engine_voice_describe(int slot);

// ---------------------------------------------------------------- script sounds

// A voice for a track script's sound: 8-bit unsigned samples, shared by
// every voice made under the same name while one of them lives. Stopped, not
// looping and silent until placed; -1 without an open output or samples.
[[nodiscard]] int script_voice_new(const std::string &name, std::span<const uint8_t> samples);
void script_voice_start(int voice);
void script_voice_stop(int voice);
void script_voice_set_loop(int voice, bool loop);
// Unknown or freed numbers are ignored.
void script_voice_free(int voice);
[[nodiscard]] bool script_voice_playing(int voice);

// Where a script sound is and how the script wants it heard.
struct script_voice_placement {
    v3 position{}, velocity{};
    double frequency = 0;  // Hz before the Doppler shift
    double volume = 0;
};
// The frame's sound factor and the 0..10 volume settings.
struct script_voice_mix {
    double factor = 1, volume = 10, comp_volume = 8;
};
// Once a frame: volume clamp(distance gain x its volume, 0, 1) x 0.1 x
// volume x factor x 0.1 x comp_volume; rate its frequency x the Doppler
// factor (100..1000000 Hz); pan from the listener's side.
void place_script_voice(int voice, const script_voice_placement &p, const script_voice_mix &mix,
                        const audio_listener &ear);
