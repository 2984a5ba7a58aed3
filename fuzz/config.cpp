// The configuration file, read over the defaults and written back.
#include "fuzz/fuzz.h"

#include "files/files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string path = fuzz_put("config", data, size);
    config_set_defaults();
    config_read_from(path.c_str());
    (void)preset_label();
    (void)config_write_to((fuzz_scratch() + "config.out").c_str());
    return 0;
}
