// A control binding's value text ("(k)name", "(low,high)axis"), parsed and
// formatted back.
#include "fuzz/fuzz.h"

#include "files/files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text = fuzz_text(data, size);
    control_binding b{};
    b.label = "Throttle";
    binding_parse(&b, text.c_str());
    char buf[512];
    (void)binding_format(buf, sizeof buf, "throttle_key", &b);
    (void)binding_axis_value(int(size) * 331 - 32768, b.low, b.high);
    return 0;
}
