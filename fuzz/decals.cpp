// "decals" in the small track folder, loaded with the rest of the terrain.
#include "fuzz/fuzz.h"

#include "track/track.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_track_file input("decals", data, size);
    static Terrain t;
    (void)terrain_load(&t, input.folder());
    terrain_unload(&t);
    return 0;
}
