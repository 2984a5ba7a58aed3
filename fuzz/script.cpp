// A track script: hostile text loaded into the sandbox over the small
// track, then one frame, one tic and one script message run through it.
// The budgets are cut short so a script that spins costs a fuzz run little.
#include "fuzz/fuzz.h"

#include "race/race.h"
#include "script/script.h"
#include "track/track.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool limited = [] {
        script_limits l;
        l.load_seconds = 0.25;
        l.call_seconds = 0.05;
        l.heap_bytes = size_t(32) << 20;
        script_set_limits(l);
        return true;
    }();
    (void)limited;
    fuzz_track_file input("frills.js", data, size);
    // The script moves and adds statues: its own copy of the small terrain.
    static Terrain terrain = fuzz_terrain();
    static auto rs = std::make_unique<race_state>();
    track_objects objects;
    track_objects_reset(&objects, input.folder());
    rs->terrain = &terrain;
    rs->objects = &objects;
    script_world world;
    world.track = "fuzz";
    world.race = rs.get();
    world.terrain = &terrain;
    world.objects = &objects;
    script_load((std::string(input.folder()) + "/frills.js").c_str(), world);
    script_frame();
    script_tic();
    script_message("fuzz");
    script_unload();
    return 0;
}
