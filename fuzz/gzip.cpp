// gzip data: a name opened without its ".gz" inflates the ".gz" file, read
// through each of the stream readers.
#include "fuzz/fuzz.h"

#include "files/files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string path = fuzz_put("packed.gz", data, size);
    path.resize(path.size() - 3);
    data_file_ptr f(data_open(path.c_str(), "rb"));
    if (!f)
        return 0;
    char line[256];
    (void)data_gets(f.get(), line, sizeof line);
    int n = 0;
    float v = 0;
    (void)data_scanf(f.get(), "%d %f %255s", &n, &v, line);
    data_skip_comments(f.get());
    (void)data_size(f.get());
    char block[4096];
    while (data_read(f.get(), block, sizeof block) > 0) {
    }
    (void)data_getc(f.get());
    return 0;
}
