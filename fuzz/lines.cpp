// A lines file, read for the generated practice track's timing (the seeds
// are that track's lines files).
#include "fuzz/fuzz.h"

#include "race/race.h"

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static race_timing rt = [] {
        race_timing r;
        std::string folder = std::string(fuzz_data_dir()) + "/tracks/practice";
        if (!read_timing(&r, folder.c_str(), nullptr, &fuzz_terrain())) {
            std::fprintf(stderr, "fuzz: the practice track's timing does not read\n");
            std::abort();
        }
        return r;
    }();
    fuzz_track_file input(lines_file_name(1), data, size);
    static learned_lines ll;
    (void)load_lines(&ll, rt, input.folder(), 1);
    return 0;
}
