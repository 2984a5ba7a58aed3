// fuzz.h -- what every libFuzzer harness of this folder shares: a scratch
// directory for the files a reader opens, a small track folder whose files a
// harness replaces one at a time, and the small terrain loaded from it.
//
// Owns:      the scratch directory (removed at exit), the small track folder
//            and its loaded Terrain.
// Depends:   files/ (streams), track/ (terrain load), platform/ (the message
//            sink, silenced).
// Called by: the harnesses (LLVMFuzzerTestOneInput); libFuzzer calls
//            LLVMFuzzerInitialize, defined here, once before the first input.
// Lifetime:  everything lives for the fuzzing process.
//
// Each harness is one file with LLVMFuzzerTestOneInput and one
// kr_add_fuzzer line in fuzz/CMakeLists.txt, which also names its seeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct Terrain;

// The scratch directory ("/"-terminated). Also the home directory of data
// names: "@x" opens fuzz_scratch() + "home/Kessrun/x".
[[nodiscard]] const std::string &fuzz_scratch();
// The generated game data of the fuzz build (its build directory).
[[nodiscard]] const char *fuzz_data_dir();
// Writes bytes to a file under the scratch directory (folders made as
// needed) and returns its path.
std::string fuzz_put(std::string_view relative, const uint8_t *data, size_t size);
// The input as text: its bytes up to the first zero, zero-ended.
[[nodiscard]] std::string fuzz_text(const uint8_t *data, size_t size);

// The small track folder with `file` holding the input for the lifetime of
// this record; the folder's own copy comes back afterwards. The folder holds
// "terrain.hf" (a 5 x 5 height field), "tileinfo" (the generated one) and
// "tilemap"; every other file is absent unless it is the replaced one.
struct fuzz_track_file {
    fuzz_track_file(const char *file, const uint8_t *data, size_t size);
    ~fuzz_track_file();
    fuzz_track_file(const fuzz_track_file &) = delete;
    fuzz_track_file &operator=(const fuzz_track_file &) = delete;
    [[nodiscard]] const char *folder() const;

    std::string name;
};
// The small track folder's terrain, loaded once (never replaced).
[[nodiscard]] const Terrain &fuzz_terrain();
