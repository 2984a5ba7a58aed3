// A PGM image (shadow maps).
#include "fuzz/fuzz.h"

#include "render/render.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kr_image img;
    (void)image_decode_pgm({data, size}, "fuzz", &img);
    return 0;
}
