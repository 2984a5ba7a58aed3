// A track's "desc", read while the track list is made (beside a second
// track, so the list is sorted by it).
#include "fuzz/fuzz.h"

#include "track/track.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    (void)fuzz_put("home/Kessrun/tracks/fuzz/desc", data, size);
    static const uint8_t other[] = "Other track\n";
    (void)fuzz_put("home/Kessrun/tracks/other/desc", other, sizeof other - 1);
    const char *const names[] = {"tracks/fuzz/terrain.hf", "tracks/other/terrain.hf.gz", nullptr};
    (void)scan_tracks(names);
    return 0;
}
