// ".saf" archives: the index reads the archive's header, then every member
// it lists is opened through its data name and read to its end (members
// named ".gz" inflate).
#include "fuzz/fuzz.h"

#include "files/files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    (void)fuzz_put("data/fuzz.saf", data, size);
    file_index_free();
    const char *const *names = file_index_build();
    for (int k = 0; names && names[k] && k < 64; ++k) {
        std::string name = std::string("@") + names[k];
        data_file_ptr f(data_open(name.c_str(), "rb"));
        char block[4096];
        while (f && data_read(f.get(), block, sizeof block) > 0) {
        }
    }
    return 0;
}
