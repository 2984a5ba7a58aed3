// "timing_gates" of a track folder, with the starting gate's pieces placed
// on the small terrain.
#include "fuzz/fuzz.h"

#include "race/race.h"
#include "track/track.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_track_file input("timing_gates", data, size);
    track_objects o;
    track_objects_reset(&o, input.folder());
    race_timing rt;
    if (read_timing(&rt, input.folder(), &o, &fuzz_terrain()) && !rt.sequence.empty())
        for (int32_t k = 0; k < 3 * int32_t(rt.sequence.size()); k += 7)
            (void)gate_entry(rt, k);
    return 0;
}
