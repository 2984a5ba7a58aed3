// "lighting" of a track folder.
#include "fuzz/fuzz.h"

#include "track/track.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The input stands in as the folder's "lighting" until this record is destroyed at return.
    fuzz_track_file input("lighting", data, size);
    // One static record is reused by every input, not made fresh each time.
    static track_lighting l;
    load_lighting(&l, input.folder());
    return 0;
}
