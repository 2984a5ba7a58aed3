/*
 * Builds one temporary directory tree per test process and points the data-name environment at it,
 * then supplies the fixture writers: plain files, raw deflate, gzip files with chosen header flags
 * and trailer, and ".saf" archives. g_dirs is made during static initialisation, so XDG_DATA_HOME
 * and KR_HOME already name the tree before any test asks for the user's directories. Each test's
 * SetUp empties the home and data directories, resets the library's search state and starts
 * capturing said texts. TearDown frees any index the test built, ends the capture and clears the
 * tick hook. The whole tree is removed when the process exits.
 */
#include "files/tests/test_util.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <zlib.h>

namespace {

test_dirs make_dirs()
{
    test_dirs d;
    std::random_device rd;
    // Two random numbers in the name keep concurrent or repeated runs from sharing a tree.
    d.root = fs::temp_directory_path() / ("kr_files_test_" + std::to_string(rd()) + std::to_string(rd()));
    d.xdg = d.root / "xdg";
    d.home = d.xdg / "Kessrun";
    d.data = d.root / "data";
    d.scratch = d.root / "scratch";
    fs::create_directories(d.scratch);
    // Before anything asks for the user's directories, which are read once.
    setenv("XDG_DATA_HOME", d.xdg.c_str(), 1);
    setenv("KR_HOME", d.data.c_str(), 1);
    return d;
}

const test_dirs g_dirs = make_dirs();

// Its destructor runs at process exit. The error_code form of remove_all means a failed removal
// does not throw.
struct remove_at_exit {
    ~remove_at_exit()
    {
        std::error_code ec;
        fs::remove_all(g_dirs.root, ec);
    }
} g_remove;

}  // namespace

const test_dirs &dirs()
{
    return g_dirs;
}

void write_file(const fs::path &path, std::string_view bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // On a failed write this fatal assertion leaves only this helper, and the failure message
    // names the path.
    ASSERT_TRUE(out.good()) << path;
}

std::string read_all(data_file *f)
{
    std::string s;
    int c;
    // A negative value from data_getc ends the read.
    while ((c = data_getc(f)) >= 0)
        s += char(c);
    return s;
}

data_file *open_text(std::string_view text)
{
    // The counter gives each call its own scratch file, so earlier streams keep their files.
    static int serial = 0;
    fs::path p = dirs().scratch / ("text" + std::to_string(serial++));
    write_file(p, text);
    return data_open(p.c_str(), "rb");
}

std::string deflate_raw(std::string_view data)
{
    z_stream zs{};
    // Level 6 and windowBits -15 give raw deflate data with no zlib header or trailer, which is
    // what a gzip body holds.
    EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound is the worst-case output size, so a single Z_FINISH call completes. The string
    // is then trimmed to total_out.
    std::string out(deflateBound(&zs, uLong(data.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

std::string gzip(std::string_view data, const gzip_options &o)
{
    // The gzip header has magic 1f 8b, the method and flag bytes as given, a zero modification
    // time, extra flags 0 and OS byte 3.
    std::string g = {'\x1f', '\x8b', char(o.method), char(o.flags), 0, 0, 0, 0, 0, 3};
    // The optional fields are written in gzip's order: extra (a two-byte little-endian length,
    // then the bytes), name, comment, then a header CRC. The header CRC is two fixed bytes, not a
    // computed value.
    if (o.flags & 4) {
        g += char(o.extra.size() & 0xFF);
        g += char(o.extra.size() >> 8);
        g += o.extra;
    }
    if (o.flags & 8)
        g += o.name + '\0';
    if (o.flags & 16)
        g += o.comment + '\0';
    if (o.flags & 2)
        g += "\x12\x34";
    g += deflate_raw(data);
    if (o.trailer) {
        // The trailer is CRC-32 then the input size, each four bytes little-endian. bad_crc flips
        // the CRC's lowest bit.
        uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef *>(data.data()), uInt(data.size())));
        if (o.bad_crc)
            crc ^= 1;
        auto size = uint32_t(data.size());
        for (uint32_t v : {crc, size})
            for (int i = 0; i < 4; i++)
                g += char(v >> (8 * i));
    }
    return g;
}

// Example: {"script.js","var a = 1;"},{"next","xx"} gives "10 script.js\n2 next\n-\nvar a = 1;xx".
// Bodies follow "-\n" in header order, with no separators.
std::string saf(const std::vector<std::pair<std::string, std::string>> &members)
{
    std::string header, body;
    for (const auto &[name, bytes] : members) {
        header += std::to_string(bytes.size()) + " " + name + "\n";
        body += bytes;
    }
    return header + "-\n" + body;
}

void files_test::SetUp()
{
    // Removing xdg also removes home beneath it, which is why home is made again afterwards.
    for (const fs::path &p : {g_dirs.xdg, g_dirs.data}) {
        fs::remove_all(p);
        fs::create_directories(p);
    }
    fs::create_directories(g_dirs.home);
    setenv("KR_HOME", g_dirs.data.c_str(), 1);
    files_reset_for_tests();
    say_capture_begin();
}

void files_test::TearDown()
{
    // Frees any index a test built, for example with file_index_build, so the next test starts
    // without one.
    file_index_free();
    say_capture_end();
    file_index_set_tick(nullptr);
}
