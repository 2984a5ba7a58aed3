// audio_local.h -- private to audio/: sound tables and their sample files,
// engine sound definitions, the per-slot engine voice and its synthesiser.
#pragma once

#include "audio/audio.h"
#include "platform/platform.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Limits on what a definition, a sound table or a sample file may ask for.
constexpr int MAX_TABLE_AXIS = 64;  // rows, and columns
constexpr int MAX_TABLE_CELLS = 1024;
constexpr int MAX_REMAP = 4096;  // entries in one cell's remap list
constexpr uint32_t MAX_SAMPLE_BYTES = 16u << 20;
constexpr double MAX_CYCLE_LENGTH = 65536;
constexpr int MAX_LIST = 100;  // bias and scale numbers
constexpr double MAX_RPM = 100000;
constexpr double MAX_PIPE_FEET = 400;  // 30930 samples there and back

// One cell of a sound table: a recording holding `cycle_length` engine
// cycles (a sample of length 0 is a silent cell), and the cycles to start
// grains at (empty: the cycle counter).
struct sound_cell {
    std::shared_ptr<const std::vector<float>> sample;
    double cycle_length = 1;
    std::vector<int32_t> remap;
};

// Rows by rpm, columns by load (both ascending).
struct sound_table {
    std::string name;
    int rows = 0, cols = 0;
    std::vector<double> row_axis, col_axis;
    std::vector<sound_cell> cells;  // row by row
    [[nodiscard]] const sound_cell &cell(int r, int c) const { return cells[size_t(r * cols + c)]; }
};

// The built-in one-cell tables, "default_four_stroke" and "default_two_stroke".
[[nodiscard]] const sound_table *builtin_table(bool four_stroke);
// A built-in or already loaded table of that name, else the table file of
// that name, read and kept ("Error reading '%.512s'" and null when it
// cannot be read or parsed).
[[nodiscard]] const sound_table *find_sound_table(const std::string &name);
// Parses a sound table from text; samples are read through `sample_of`
// (null: the shared sample cache). False (logged) when the text is bad.
struct data_file;
[[nodiscard]] bool read_sound_table(data_file *f, const std::string &name, sound_table *out);
// A sample file (signed 16-bit little-endian mono) as floats, shared by
// name; null (logged by the caller) when missing, empty or too large.
[[nodiscard]] std::shared_ptr<const std::vector<float>> load_sample_file(const std::string &name);
void free_sound_tables();

struct pipe_tap {
    int delay = 0;  // samples
    float gain = 0;
};
using pipe_taps = std::array<pipe_tap, PIPE_TAPS>;

// The pipe before any directive of a definition file: delays 77 .. 0, gains 0.
[[nodiscard]] pipe_taps reset_pipe();
// The pipe directive: taps first..last (first clamped to 0..15, last to at
// most 15), tap first + k of n + 1 with gain c / (n + 1) and a delay of
// (a - (k^2/n^2 + k) min(a, b) / (n + 1)) feet; a single tap (gain c, delay
// a feet) when last <= first.
void pipe_set_taps(pipe_taps *taps, double a, double b, double c, int first, int last);

// A voice's definition values.
struct engine_definition {
    std::string name;           // the file read, or the built-in's name
    double cycles_per_rev = 1;  // fixed by the class
    double min_rpm = 1000;
    double low_torque = -3.5, high_torque = 3.5;
    std::vector<float> bias, scale;  // empty: 0 and 1
    pipe_taps pipe{};
    const sound_table *table = nullptr;
};

// The class defaults: a four-stroke for classes ending in "f", the "50"
// class's own torques, a two-stroke otherwise; the built-in table.
[[nodiscard]] engine_definition class_defaults(const std::string &bike_class);
// Reads a ".braap" file over `d` (pipe reset, lists emptied first). False,
// with `d` unchanged, when the file does not open.
[[nodiscard]] bool read_engine_definition(const std::string &name, engine_definition *d);
// The names tried for a bike: from the texture (extension replaced by
// ".braap", then cut at each last "-"), then the class default.
[[nodiscard]] std::vector<std::string> definition_candidates(const std::string &texture, const std::string &bike_class);

// One grain: a recorded cycle played at the engine's speed.
struct engine_grain {
    const std::vector<float> *sample = nullptr;  // null: silent
    uint64_t pos = 0;                            // 10 fractional bits
    uint64_t step = 0;
    float weight = 0;
};

// EngineVoice: one per rider slot with a bike while an output is open.
struct EngineVoice {
    bool loaded = false;
    velk_voice *stream = nullptr;
    engine_definition def;
    std::vector<float> ring;     // ENGINE_RING synthesised samples
    std::vector<uint8_t> bytes;  // conversion scratch for the stream
    uint32_t write = 11025;
    uint32_t phase = 1u << 24;  // a cycle starts at the first sample
    uint32_t increment = 0;
    uint32_t cycle = 0;
    double rpm_prev = 0;
    std::array<engine_grain, 4> grains{};
    int volume = 0, pan = 0, rate = 0;  // last set on the stream
};

// The voice of a slot (for the synthesiser's tests and the bench).
[[nodiscard]] EngineVoice *engine_voice(int slot);
// Synthesises `count` samples into the voice's ring from its write
// position, the rpm moving from the previous update's towards `rpm`.
void engine_synthesise(EngineVoice *v, double rpm, double load, uint32_t count);
// The load 0..1 of an engine torque for the definition.
[[nodiscard]] double engine_load(const engine_definition &d, double torque);
// How many samples to make so the write position stays `lead` samples
// (4410 at least) ahead of the play position; a stream that ran past the
// write position restarts there.
[[nodiscard]] uint32_t samples_to_make(uint32_t *write, uint32_t play, uint32_t lead = 4410);
// The lead for updates `interval` seconds apart at `rate` samples a second:
// one and a half intervals, 4410 (0.1 s at 44100 Hz) at least, half the
// ring at most.
[[nodiscard]] uint32_t stream_lead(double interval, int rate);
