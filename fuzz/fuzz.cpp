// The harnesses' shared scratch directory, small track folder and terrain.
#include "fuzz/fuzz.h"

#include "files/files.h"
#include "platform/platform.h"
#include "track/track.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#ifndef KR_DATA_DIR
#error "KR_DATA_DIR names the build directory with the generated data"
#endif

namespace fs = std::filesystem;

namespace {

// The small track: 5 x 5 samples 4 ft apart rising from 0 to 10 ft, its
// 2 x 2 tile map on the first surface type.
constexpr char k_folder[] = "track";

// Shared by every harness through state(). scratch and tileinfo are filled once by
// LLVMFuzzerInitialize, and terrain points to the static Terrain loaded there.
struct fuzz_state {
    std::string scratch;
    std::string tileinfo;  // the generated practice track's
    Terrain *terrain = nullptr;
};

fuzz_state &state()
{
    static fuzz_state s;
    return s;
}

// Message sink that drops every text said, so fuzzing output stays quiet.
void discard(velk_said, const char *, void *) {}

// Registered with atexit. The error_code form keeps a failed removal from throwing during exit.
void remove_scratch()
{
    std::error_code ec;
    fs::remove_all(state().scratch, ec);
}

std::string slurp(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// After the text header come 25 little-endian 16-bit samples, k * 2730 for k = 0 to 24, running
// from 0 up to 65520.
std::string small_height_field()
{
    std::string hf = "1 4 0 10:";
    for (int k = 0; k < 25; ++k) {
        auto v = uint16_t(k * 2730);
        hf.push_back(char(v & 0xff));
        hf.push_back(char(v >> 8));
    }
    return hf;
}

// The folder's own copy of a file, or nothing (false) for files it lacks.
bool own_copy(const std::string &file, std::string *out)
{
    // Returning false for every other file is what lets the destructor of fuzz_track_file delete a
    // replaced file the folder never had.
    if (file == "terrain.hf")
        *out = small_height_field();
    else if (file == "tileinfo")
        *out = state().tileinfo;
    else if (file == "tilemap")
        *out = std::string(4, '\0');
    else
        return false;
    return true;
}

void put_text(const std::string &relative, const std::string &text)
{
    (void)fuzz_put(relative, reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_state &st = state();
    std::random_device rd;
    fs::path dir = fs::temp_directory_path() / ("kr-fuzz-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir / "home" / "Kessrun");
    fs::create_directories(dir / "data");
    st.scratch = dir.string() + "/";
    std::atexit(remove_scratch);
    // Data names stay inside the scratch directory.
    setenv("XDG_DATA_HOME", (dir / "home").c_str(), 1);
    setenv("KR_HOME", (dir / "data").c_str(), 1);
    velk_set_sink(discard, nullptr);

    // An empty read, for example when the file is missing, aborts before any input is run, because
    // the small track cannot be made without tileinfo.
    st.tileinfo = slurp(fs::path(KR_DATA_DIR) / "tracks" / "practice" / "tileinfo");
    if (st.tileinfo.empty()) {
        std::fprintf(stderr, "fuzz: no generated tileinfo under %s\n", KR_DATA_DIR);
        std::abort();
    }
    // Writes the folder's three own files before the terrain load below reads them.
    for (const char *file : {"terrain.hf", "tileinfo", "tilemap"}) {
        std::string text;
        (void)own_copy(file, &text);
        put_text(std::string(k_folder) + "/" + file, text);
    }
    static Terrain t;
    // Loaded once. If the load fails, every harness that relies on fuzz_terrain would be
    // meaningless, so the process aborts.
    if (!terrain_load(&t, (st.scratch + k_folder).c_str())) {
        std::fprintf(stderr, "fuzz: the small track does not load\n");
        std::abort();
    }
    st.terrain = &t;
    return 0;
}

const std::string &fuzz_scratch()
{
    return state().scratch;
}

const char *fuzz_data_dir()
{
    return KR_DATA_DIR;
}

std::string fuzz_put(std::string_view relative, const uint8_t *data, size_t size)
{
    fs::path p = fs::path(state().scratch) / relative;
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), std::streamsize(size));
    return p.string();
}

std::string fuzz_text(const uint8_t *data, size_t size)
{
    std::string s(reinterpret_cast<const char *>(data), size);
    // Cuts the string at the first zero byte: input "ab\0cd" gives "ab".
    s.resize(std::strlen(s.c_str()));
    return s;
}

// Overwrites the folder's file of that name with the input until this record is destroyed.
fuzz_track_file::fuzz_track_file(const char *file, const uint8_t *data, size_t size) : name(file)
{
    (void)fuzz_put(std::string(k_folder) + "/" + name, data, size);
}

// Restores the folder's own copy, or removes a file the folder lacks, so the next input sees the
// folder unchanged.
fuzz_track_file::~fuzz_track_file()
{
    std::string text;
    if (own_copy(name, &text)) {
        put_text(std::string(k_folder) + "/" + name, text);
    } else {
        std::error_code ec;
        fs::remove(fs::path(state().scratch) / k_folder / name, ec);
    }
}

const char *fuzz_track_file::folder() const
{
    // Computed on first call. scratch is fixed once LLVMFuzzerInitialize has run.
    static const std::string f = state().scratch + k_folder;
    return f.c_str();
}

// Dereferences the pointer set in LLVMFuzzerInitialize, so this is only valid after it has run.
const Terrain &fuzz_terrain()
{
    return *state().terrain;
}
