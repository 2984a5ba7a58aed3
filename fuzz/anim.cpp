// An ANIM1 ".seq" animation with its J6/J7 frames. The decoder is private
// to render/, reached here as its own tests reach it.
#include "fuzz/fuzz.h"

#include "render/render_local.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    anim_sequence a;
    if (decode_anim({data, size}, "fuzz", &a))
        for (int tic = 0; tic < 64; tic += 5)
            (void)anim_frame_at(a, 3, tic);
    return 0;
}
