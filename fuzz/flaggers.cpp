// "flaggers" of a track folder, placed on the small terrain, on a track of
// eight gates.
#include "fuzz/fuzz.h"

#include "track/track.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_track_file input("flaggers", data, size);
    track_objects o;
    track_objects_reset(&o, input.folder());
    load_flaggers(&o, &fuzz_terrain(), 8);
    return 0;
}
