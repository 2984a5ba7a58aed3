// A ".shp" shape file, loaded and placed.
#include "fuzz/fuzz.h"

#include "sim/sim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string path = fuzz_put("fuzz.shp", data, size);
    if (const Shape *s = LoadShape(path.c_str())) {
        ShapeInstance in = InstanceShape(s);
        const double pos[3] = {1, 2, 3};
        const double rot[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
        place_shape(&in, pos, rot);
    }
    // Cleared after each input so no loaded shape carries into the next run.
    shape_cache_clear();
    return 0;
}
