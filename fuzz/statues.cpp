// "statues" of a track folder, placed on the small terrain.
#include "fuzz/fuzz.h"

#include "track/track.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_track_file input("statues", data, size);
    track_objects o;
    track_objects_reset(&o, input.folder());
    load_statues(&o, &fuzz_terrain());
    return 0;
}
