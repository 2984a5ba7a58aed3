// An erode packet (a datagram from the server, or a demo's deformation
// block), queued and applied to a copy of the small terrain.
#include "fuzz/fuzz.h"

#include "track/track.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Terrain t;
    t = fuzz_terrain();
    (void)decode_erode_packet(data, size, t.extent);
    static terrain_erosion e;  // its queue is made once: 128 Ki strokes
    reset_erode_queue(&e);
    e.level = 4 * 1024;
    queue_erode_packet(&e, &t, data, size);
    apply_erode_queue(&e, &t, nullptr, 4.0f, 100);
    return 0;
}
