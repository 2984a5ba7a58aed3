// The starter points series: a field of computer riders over the three
// starter tracks, in three rounds.

#include "content/content.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Points per finishing place; the table is written in full (40 places) so
// that a reader taking at most 40 event points finds the round points next.
constexpr int k_event_points[] = {25, 22, 20, 18, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
// Points per round rank, written after a round's last event.
constexpr int k_round_points[] = {50, 44, 40, 36, 32, 30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10};

struct starter_event {
    const char *name;
    const char *track;
    int minutes, laps;
    bool round_end;
};

constexpr starter_event k_events[] = {
    {"Practice Field Moto 1", "practice", 0, 3, false},          {"Practice Field Moto 2", "practice", 0, 3, true},
    {"Valley Motocross Moto 1", "motocross", 0, 2, false},       {"Valley Motocross Moto 2", "motocross", 5, 1, true},
    {"Stadium Supercross Main Event", "supercross", 0, 4, true},
};

std::string series_text()
{
    std::string t = "\"Kessrun Starter Series\"\n7 Amateur\n21 34 45 52 67 78 89\n";
    t += std::to_string(std::size(k_events)) + "\n";
    for (const starter_event &e : k_events) {
        t += std::string("\"") + e.name + "\" " + e.track + " " + std::to_string(e.minutes) + " " +
             std::to_string(e.laps) + "\n ";
        for (size_t i = 0; i < 40; ++i)
            t += " " + std::to_string(i < std::size(k_event_points) ? k_event_points[i] : 0);
        t += "\n ";
        if (e.round_end)
            for (int p : k_round_points)
                t += " " + std::to_string(p);
        else
            t += " 0";
        t += "\n";
    }
    return t;
}

}  // namespace

bool generate_series(const char *out_dir)
{
    fs::path dir = fs::path(out_dir) / "series";
    std::error_code ec;
    fs::create_directories(dir, ec);
    std::ofstream out(dir / "starter.series", std::ios::binary | std::ios::trunc);
    out << series_text();
    out.close();
    if (ec || !out) {
        std::fprintf(stderr, "kessrun_content: can't write %s\n", (dir / "starter.series").string().c_str());
        return false;
    }
    return true;
}
