// The script host's cost: a tic and a frame of the starter track's script
// ("frills.js" on the motocross track, one rider on the grid), and the same
// hooks once a runaway script has been stopped.

#include "files/files.h"
#include "race/race.h"
#include "script/script.h"
#include "sim/sim.h"
#include "track/track.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

struct bench_track {
    Terrain terrain;
    track_objects objects;
    race_timing timing;
    std::unique_ptr<race_state> rs = std::make_unique<race_state>();
    int first_statue = 0, first_billboard = 0;

    bench_track()
    {
        setenv("KR_HOME", KR_DATA_DIR, 1);
        (void)file_index_build();
        std::string folder = std::string(KR_DATA_DIR) + "/tracks/motocross";
        // A missing track is only logged and setup carries on; the tic benchmark then reports an
        // error if the script fails to load.
        if (!terrain_load(&terrain, folder.c_str()))
            std::fprintf(stderr, "script_bench: no motocross track in %s\n", KR_DATA_DIR);
        track_objects_reset(&objects, folder.c_str());
        (void)read_timing(&timing, folder.c_str(), &objects, &terrain);
        load_flaggers(&objects, &terrain, int(timing.checkpoints.size()));
        // Taken after the flaggers but before load_statues, so these counts mark where the statues
        // and billboards added by load_statues begin in the script world.
        first_statue = int(objects.statues.size());
        first_billboard = int(objects.billboards.size());
        load_statues(&objects, &terrain);
        (void)physics_init();
        rs->terrain = &terrain;
        rs->timing = &timing;
        rs->objects = &objects;
        rs->mode[0] = SLOT_LOCAL;
        (void)build_rider(0, bike_model_index("rm125"));
        results_reset(&rs->results);
        refresh_results(rs.get());
    }
    script_world world() const
    {
        script_world w;
        w.track = "motocross";
        w.race = rs.get();
        // The const_casts are needed because world() is const but script_world holds mutable
        // pointers; objects the script adds are trimmed back by script_unload.
        w.terrain = const_cast<Terrain *>(&terrain);
        w.objects = const_cast<track_objects *>(&objects);
        w.first_statue = first_statue;
        w.first_billboard = first_billboard;
        return w;
    }
};

bench_track &track()
{
    // This function-local static loads the track once, on first use, and all three benchmarks
    // share it.
    static bench_track t;
    return t;
}

void BM_StarterScriptTic(benchmark::State &state)
{
    bench_track &t = track();
    script_load("@tracks/motocross/frills.js", t.world());
    if (!script_running())
        state.SkipWithError("the starter script did not load");
    for (auto _ : state) {
        // The clock moves on each iteration so every handler call gets a new tic text, which is
        // the tic minus the replay delay.
        ++t.rs->clock.tic;
        script_tic();
    }
    script_unload();
}
BENCHMARK(BM_StarterScriptTic);

void BM_StarterScriptFrame(benchmark::State &state)
{
    bench_track &t = track();
    script_load("@tracks/motocross/frills.js", t.world());
    for (auto _ : state) {
        ++t.rs->clock.tic;
        script_frame();
    }
    script_unload();
}
BENCHMARK(BM_StarterScriptFrame);

void BM_StoppedScriptFrameAndTic(benchmark::State &state)
{
    bench_track &t = track();
    std::filesystem::path p = std::filesystem::temp_directory_path() / "kessrun_bench_runaway.js";
    // This handler loops forever, so with a call budget of 0.05 seconds the first script_tic
    // passes its deadline and the host stops the script.
    std::ofstream(p) << "kr.tic_handler = function () { for (;;) {} };\n";
    script_limits l;
    l.call_seconds = 0.05;
    script_set_limits(l);
    script_load(p.c_str(), t.world());
    script_tic();  // runs away and is stopped
    if (!script_stopped())
        state.SkipWithError("the runaway script was not stopped");
    // Once the script is stopped, script_current returns null, so this measures hooks that return
    // at once.
    for (auto _ : state) {
        script_frame();
        script_tic();
    }
    script_unload();
    // Setting default-constructed limits keeps the short call budget from carrying over into later
    // loads.
    script_set_limits({});
    std::filesystem::remove(p);
}
BENCHMARK(BM_StoppedScriptFrameAndTic);

}  // namespace
