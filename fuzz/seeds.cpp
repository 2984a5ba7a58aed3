// kr_fuzz_seeds <dir>: seeds for the harnesses whose files the starter
// content does not hold, written with the program's own writers where it
// has them: <dir>/<harness>/<seed>.
#include "files/files.h"
#include "race/race.h"
#include "sim/sim.h"
#include "track/track.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Root folder for every seed, taken from the first argument in main; put writes each seed beneath
// it.
fs::path g_dir;

// Makes <g_dir>/<harness> if needed and writes the bytes as file <seed>, overwriting a seed of the
// same name.
void put(const char *harness, const char *seed, const std::string &bytes)
{
    fs::path p = g_dir / harness;
    fs::create_directories(p);
    std::ofstream out(p / seed, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// Whole file as bytes; a file that cannot be opened yields an empty string, since the iterator
// starts at its end.
std::string slurp(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A "J6" header then w*h*3 bytes of v: j6(2, 2, 10) is "J6\n2 2\n" and twelve bytes of value 10.
std::string j6(int w, int h, uint8_t v)
{
    return "J6\n" + std::to_string(w) + " " + std::to_string(h) + "\n" + std::string(size_t(w * h * 3), char(v));
}

// A demo written through the program's own writers: header, an erode block, six state blocks, a
// message and a deform block. A failed open or header returns early, leaving whatever was written.
void write_demo(const fs::path &p)
{
    data_file_ptr f(data_open(p.c_str(), "wb"));
    if (!f)
        return;
    demo_header h;
    h.riders = 2;
    h.extra_laps = 1;
    h.start_tic = 64;
    h.track = "tracks/practice";
    h.rider = {{"cr125", "", "", "", "", "7", "Ann"}, {"rm125", "a", "b", "c", "d", "12", "Bo"}};
    if (!write_demo_header(f.get(), h))
        return;
    demo_writer w{f.get(), 0, false};
    // sizeof counts the terminating zero, so one is taken off to write only the ten characters.
    const uint8_t erode[] = "erode 2048";
    (void)demo_write_block(&w, 0, DEMO_ERODE_LEVEL, erode, sizeof erode - 1);
    // Blocks at tics 0, 16, ..., 80, each holding two riders as a rider byte, the tic in four
    // low-first bytes and STATE_SAMPLE_BYTES bytes of b*31+i cut to a byte (b 2, i 0 gives 62).
    for (int b = 0; b < 6; ++b) {
        std::vector<uint8_t> payload;
        for (int r = 0; r < 2; ++r) {
            uint32_t tic = uint32_t(b * 16);
            payload.push_back(uint8_t(r));
            for (int i = 0; i < 4; ++i)
                payload.push_back(uint8_t(tic >> (8 * i)));
            for (int i = 0; i < STATE_SAMPLE_BYTES; ++i)
                payload.push_back(uint8_t(b * 31 + i));
        }
        (void)demo_write_block(&w, b * 16, DEMO_STATE, payload.data(), uint32_t(payload.size()));
    }
    // Message and deform go at tic 96, after the last state block at 80.
    const uint8_t text[] = "Lap 1";
    (void)demo_write_block(&w, 96, DEMO_MESSAGE, text, sizeof text - 1);
    uint8_t packet[ERODE_PACKET_MAX];
    ErodeStroke s[2];
    s[0] = {4, 4, 0.5f, -0.25f, 3};
    s[1] = {6, 5, -0.5f, 0.75f, 9};
    int n = encode_erode_packet(s, 2, -4, 4, -4, 4, 16, packet);
    (void)demo_write_block(&w, 96, DEMO_DEFORM, packet, uint32_t(n));
}

// One packet with all three strokes and one with only the first and all four bounds zero.
void erode_packets()
{
    ErodeStroke s[3];
    s[0] = {4, 4, 0.5f, -0.25f, 3};
    s[1] = {6, 5, -0.5f, 0.75f, 9};
    s[2] = {2, 9, 1, 1, 15};
    uint8_t packet[ERODE_PACKET_MAX];
    int n = encode_erode_packet(s, 3, -8, 8, -8, 8, 16, packet);
    put("erode_packet", "three", std::string(reinterpret_cast<char *>(packet), size_t(n)));
    n = encode_erode_packet(s, 1, 0, 0, 0, 0, 16, packet);
    put("erode_packet", "one", std::string(reinterpret_cast<char *>(packet), size_t(n)));
}

void text_seeds(const fs::path &data)
{
    // Each index line gives a member's byte count: "hello" is 5 bytes and "abc" 3, matching the
    // two lines before "-".
    put("saf", "two", "5 a.txt\n3 b/c.txt\n-\nhello\nabc");
    // The index declares 20 bytes and exactly the first 20 bytes of the packed banner follow.
    put("saf", "packed", "20 m.jm.gz\n-\n" + slurp(data / "banner.jm.gz").substr(0, 20));
    put("bindings", "key", "(k)space");
    put("bindings", "axis", "(0.1,0.9)Joystick 0 axis 1");
    put("texturelist", "two", "0.8 5 15 dirt.png\ngrass.png\n");
    // The length is given because the bytes include zeros; built from the literal alone the string
    // would stop at the first one.
    put("tilemap", "map", std::string("\x00\x01\x02\x00", 4));
    // A 5 by 5 binary grey image with maximum 255, one byte of 0x40 per pixel.
    put("shadows", "p5", "P5\n5 5\n255\n" + std::string(25, '\x40'));
    put("shadows", "p2", "P2 5 5 15 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 0 1 2 3 4 5 6 7 8 9 10\n");
    put("decals", "two", "[ 4 4 ] 0.5 3 1 @mud.png\n[ 1 2 ] 0 1 2 @tyre.png\n");
    put("flaggers", "all",
        "[ 1 0 1 ] [ 5 0 5 ] 3 1 4 @w0.png @w1.png @w2.png @w3.png @w4.png\n"
        "[ 2 0 2 ] 3 1 @s0.png @s1.png @s2.png @s3.png\n"
        "[ 3 0 3 ] 3 1 0 1 -1 7 @g0.png @g1.png\n");
    // The frame points at /dev/zero, a file that never reaches its end.
    put("anim", "endless_frame", "ANIM1 1 1 1 0\n0\nPNG\n/dev/zero\n");
    put("anim", "j6", "ANIM1\n3 2 4 1\n0 1 0\n" + j6(2, 2, 10) + "\n" + j6(2, 2, 20) + "\n");
    // The series harness splits its input at the first zero byte, so the standings follow the
    // starter series after one.
    put("series", "with_standings",
        slurp(data / "series" / "starter.series") + std::string(1, '\0') + "1 2 3 4\n2 1 4 3\n");
}

}  // namespace

// Exit status 2 for wrong arguments, 1 when the config or setup seed cannot be written.
int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: kr_fuzz_seeds <dir> <data dir>\n");
        return 2;
    }
    g_dir = argv[1];
    fs::path data = argv[2];
    fs::create_directories(g_dir);
    text_seeds(data);
    erode_packets();
    // The demo is opened through data_open rather than put, so its folder is made here.
    fs::create_directories(g_dir / "demo");
    write_demo(g_dir / "demo" / "two_riders");

    // Defaults are set first so the written config seed holds them.
    config_set_defaults();
    fs::create_directories(g_dir / "config");
    if (!config_write_to((g_dir / "config" / "defaults").c_str()))
        return 1;
    setup_set_defaults();
    fs::create_directories(g_dir / "setup");
    // Like config, the setup seed is the defaults written by the program's own writer.
    data_file_ptr f(data_open((g_dir / "setup" / "defaults").c_str(), "wb"));
    if (!f)
        return 1;
    write_setup(f.get());
    return 0;
}
