// How long the file index takes to build for 10,000 loose files and for a
// 10,000-member archive, how fast a ".gz" member streams next to its plain
// copy, and how long a small file takes to read whole.
#include "files/files_local.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <zlib.h>

namespace {

namespace fs = std::filesystem;

// Each index benchmark reports this many items per build; the loose tree puts 100 files in each of
// 100 directories, with file i in dir i/100.
constexpr int k_files = 10000;
// 8 << 20 is 8,388,608 bytes, the uncompressed size that each streaming pass must read back in
// full.
constexpr size_t k_stream_bytes = 8 << 20;

// A random suffix keeps separate runs apart, and XDG_DATA_HOME is pointed at a directory inside
// the root before any benchmark body runs.
fs::path make_root()
{
    std::random_device rd;
    fs::path root = fs::temp_directory_path() / ("kr_files_bench_" + std::to_string(rd()));
    fs::create_directories(root / "xdg");
    setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
    return root;
}

// Initialised during static initialisation, so the root directory and the environment variable
// exist before main starts the benchmarks.
const fs::path g_root = make_root();

struct remove_at_exit {
    // g_remove is constructed after g_root in this file, so it is destroyed first while the path
    // is still valid; the error_code overload keeps a failed removal from throwing at exit.
    ~remove_at_exit()
    {
        std::error_code ec;
        fs::remove_all(g_root, ec);
    }
} g_remove;

// Creates any missing parent directories first; the temporary stream closes at the end of the
// statement, and nothing reports a failed write.
void write(const fs::path &p, const std::string &bytes)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// Switches the game data directory to `name` under the root.
void use_data_dir(const char *name)
{
    // KR_HOME is changed before the reset, so whatever is rebuilt after the reset sees the new
    // directory.
    setenv("KR_HOME", (g_root / name).c_str(), 1);
    files_reset_for_tests();
}

// Appends numbered text lines until at least n bytes exist, then cuts to exactly n, which can end
// mid-line; for i = 3 the line is "vertex 3 23757 0.25".
std::string sample_text(size_t n)
{
    std::string s;
    for (size_t i = 0; s.size() < n; i++)
        s += "vertex " + std::to_string(i % 977) + " " + std::to_string(i * 7919 % 100003) + " 0.25\n";
    s.resize(n);
    return s;
}

// Compresses in a single deflate call with Z_FINISH; the output buffer is sized by deflateBound so
// the whole stream fits, and it is then cut down to total_out.
std::string gzip(const std::string &data)
{
    z_stream zs{};
    deflateInit2(&zs, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);  // 31: with a gzip wrapper
    std::string out(deflateBound(&zs, uLong(data.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Frees before each build so every iteration times a full build from nothing, and frees after the
// loop so the next benchmark starts without an index.
void build_index(benchmark::State &state)
{
    for (auto _ : state) {
        file_index_free();
        const char *const *names = file_index_build();
        benchmark::DoNotOptimize(names);
    }
    state.SetItemsProcessed(state.iterations() * k_files);
    file_index_free();
}

void BM_index_loose_files(benchmark::State &state)
{
    // The tree is written once per process; later runs of this benchmark reuse it.
    if (!fs::exists(g_root / "loose"))
        for (int i = 0; i < k_files; i++)
            write(g_root / "loose" / ("dir" + std::to_string(i / 100)) / ("file" + std::to_string(i) + ".txt"), "x");
    use_data_dir("loose");
    build_index(state);
}
BENCHMARK(BM_index_loose_files)->Unit(benchmark::kMillisecond);

void BM_index_archive(benchmark::State &state)
{
    if (!fs::exists(g_root / "archive")) {
        // Archive layout as written here: one header line per member, "<byte count> <name>", then
        // a "-" line, then the member bodies in header order; member 0 is "member 0\n", so its
        // header line is "9 tracks/t0/file0".
        std::string header, body;
        for (int i = 0; i < k_files; i++) {
            std::string data = "member " + std::to_string(i) + "\n";
            header += std::to_string(data.size()) + " tracks/t" + std::to_string(i / 100) + "/file" + std::to_string(i) + "\n";
            body += data;
        }
        write(g_root / "archive" / "data.saf", header + "-\n" + body);
    }
    use_data_dir("archive");
    build_index(state);
}
BENCHMARK(BM_index_archive)->Unit(benchmark::kMillisecond);

// Both copies as members of one archive, so both come through the index.
void stream_setup()
{
    if (fs::exists(g_root / "stream"))
        return;
    std::string text = sample_text(k_stream_bytes);
    std::string packed = gzip(text);
    // The plain text comes first and the gzip bytes second, matching the order of the header
    // lines.
    std::string header = std::to_string(text.size()) + " plain.txt\n" + std::to_string(packed.size()) + " packed.txt.gz\n-\n";
    write(g_root / "stream" / "s.saf", header + text + packed);
}

void stream_read(benchmark::State &state, const char *name, bool by_char)
{
    stream_setup();
    use_data_dir("stream");
    // The index is built once outside the timed loop, so each iteration only opens and reads.
    if (!file_index_build()) {
        state.SkipWithError("index");
        return;
    }
    std::string block(65536, '\0');
    for (auto _ : state) {
        // The gz benchmarks open "@packed.txt" without its ".gz" suffix and still require
        // k_stream_bytes, so the member is expected to come back decompressed.
        data_file_ptr f(data_open(name, "rb"));
        size_t total = 0;
        if (by_char) {
            while (data_getc(f.get()) >= 0)
                total++;
        } else {
            size_t n;
            while ((n = data_read(f.get(), block.data(), block.size())) > 0)
                total += n;
        }
        // A count other than the uncompressed size flags the run instead of reporting a rate for a
        // partial read.
        if (total != k_stream_bytes)
            state.SkipWithError("short read");
    }
    // Both variants report the uncompressed byte count, so plain and gzip rates compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(k_stream_bytes));
    file_index_free();
}

void BM_stream_plain_read(benchmark::State &state) { stream_read(state, "@plain.txt", false); }
void BM_stream_gz_read(benchmark::State &state) { stream_read(state, "@packed.txt", false); }
void BM_stream_plain_getc(benchmark::State &state) { stream_read(state, "@plain.txt", true); }
void BM_stream_gz_getc(benchmark::State &state) { stream_read(state, "@packed.txt", true); }
BENCHMARK(BM_stream_plain_read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_stream_gz_read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_stream_plain_getc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_stream_gz_getc)->Unit(benchmark::kMillisecond);

// A small text file read whole, the way track object files and scripts are.
void BM_file_to_string_small(benchmark::State &state)
{
    // The file is named by a full file-system path rather than an "@" name.
    fs::path path = g_root / "small.txt";
    if (!fs::exists(path))
        write(path, sample_text(4096));
    for (auto _ : state) {
        char *s = file_to_string(path.c_str());
        if (!s) {
            state.SkipWithError("read");
            return;
        }
        benchmark::DoNotOptimize(s);
        // The buffer is freed inside the loop, so every iteration allocates and reads anew.
        kr_free(s);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 4096);
}
BENCHMARK(BM_file_to_string_small)->Unit(benchmark::kMicrosecond);

}  // namespace
