// An image file of any format the reader takes (PNG, PPM, J6, J7), with its
// mip chain, then converted for the atlases.
#include "fuzz/fuzz.h"

#include "render/render.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string path = fuzz_put("fuzz.img", data, size);
    kr_image img;
    if (image_read(path.c_str(), &img))
        (void)image_resample_pow2(&img, "fuzz");
    kr_image rgb, rgba;
    (void)image_read_rgb(path.c_str(), &rgb);
    (void)image_read_rgba(path.c_str(), &rgba);
    return 0;
}
