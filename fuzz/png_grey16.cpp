// A PNG read as 16-bit grey samples ("terrain.png").
#include "fuzz/fuzz.h"

#include "render/render.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint16_t> samples;
    int w = 0, h = 0;
    (void)image_decode_png_grey16({data, size}, "fuzz", &samples, &w, &h);
    return 0;
}
