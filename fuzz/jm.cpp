// A ".jm" model's text.
#include "fuzz/fuzz.h"

#include "render/render.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The input bytes go in as a string_view, so zero bytes and an unterminated end reach the
    // parser.
    jm_model m;
    (void)parse_jm(std::string_view(reinterpret_cast<const char *>(data), size), "fuzz", &m);
    return 0;
}
