// The sound's CPU cost with 40 engines: the synthesiser keeping 40 streams
// ahead and the mixer making their fragments, per second of audio, at the
// device's default rate. The device mixes 1/64 s at a time; a fragment
// whose synthesis and mixing took more processor time than 1/64 s would
// have reached the device late (counted: the mixer underran). Processor
// time, not wall time, so other programs on the machine do not count.

#include "audio/audio.h"
#include "platform/platform.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

constexpr int ENGINES = 40;
constexpr int RATE = 22050;          // the device's default rate
constexpr int FRAGMENT = RATE / 64;  // one fragment: 1/64 s

void BM_forty_engines_second_of_audio(benchmark::State &state)
{
    if (!velk_audio_open_readback(RATE, FRAGMENT)) {
        state.SkipWithError("no mixer");
        return;
    }
    const char *classes[] = {"50", "125", "250", "250f", "450f"};
    std::vector<engine_sound_input> in(ENGINES);
    for (int i = 0; i < ENGINES; ++i) {
        load_engine_voice(i, classes[i % 5], "");
        in[size_t(i)].present = true;
        in[size_t(i)].viewed = i == 0;
        in[size_t(i)].position = {double(i) * 10, 0, -20};
        in[size_t(i)].velocity = {40, 0, 0};
    }
    audio_listener ear;
    int64_t late = 0, fragments = 0;
    double slowest = 0;
    double rpm = 3000;
    for (auto _ : state) {
        // One second of audio: 64 fragments, the streams topped up before
        // each, as frames at 64 a second would.
        for (int f = 0; f < 64; ++f) {
            std::clock_t t0 = std::clock();
            rpm = rpm > 12000 ? 3000 : rpm + 50;
            for (int i = 0; i < ENGINES; ++i) {
                in[size_t(i)].rpm = rpm + i * 37;
                in[size_t(i)].torque = 1.5;
            }
            update_engine_sounds(1, 10, 8, ear, in, 1.0 / 64);
            benchmark::DoNotOptimize(velk_audio_render().data());
            double took = double(std::clock() - t0) / CLOCKS_PER_SEC;
            ++fragments;
            slowest = std::max(slowest, took);
            if (took > 1.0 / 64)
                ++late;
        }
    }
    state.counters["late_fragments"] = double(late);
    state.counters["fragments"] = double(fragments);
    state.counters["slowest_fragment_ms"] = slowest * 1000;
    free_engine_voices();
    velk_audio_close();
}
// Each iteration is one second of audio: its CPU time in milliseconds, over
// 1000, is the share of one core (goal: under 5 %, 50 ms).
BENCHMARK(BM_forty_engines_second_of_audio)->Unit(benchmark::kMillisecond);

}  // namespace
