// content_local.h -- what the track builder hands to the riding lines, the
// sky box that the images and the tracks both write, and the tracks' maps.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// One foot of a track's closed centre line.
struct line_centre_point {
    double x, z;
    double tx, tz;     // unit tangent along the direction of travel
    double curvature;  // signed, 1/ft, positive turning left
};

// A jump along the centre line, in feet from the start line: the lip where
// the take-off face ends and the knuckle where the landing slope begins.
// A table top (`rollable`) may be landed short or rolled; a double may not.
struct line_jump {
    double lip = 0, knuckle = 0;
    bool rollable = false;
};

// A rough stretch (whoops, rhythm) ridden no faster than `max_speed`.
struct line_rough {
    double from = 0, to = 0;  // feet from the start line
    double max_speed = 0;     // ft/s
};

// A starter track as its lines need it: the path it was designed along,
// the ground under it, the timing gates that cut it into sections, the
// jumps and the grip of each surface.
struct line_track {
    std::vector<line_centre_point> centre;  // one per foot, closed
    size_t start_index = 0;                 // the start line
    double half_width = 0;
    // The height field as written: dim x dim samples `spacing` ft apart.
    int dim = 0;
    double spacing = 1;
    const std::vector<float> *heights = nullptr;
    // The tile map (tiles x tiles cells of two samples) and the first
    // friction coefficient of each surface it names.
    int tiles = 0;
    const std::vector<uint8_t> *tilemap = nullptr;
    std::vector<double> grip;
    // Centre-line index of each checkpoint, and the two laps' entries as
    // written to "timing_gates" (100000 + i: a gate that starts no section).
    std::vector<size_t> checkpoints;
    std::vector<int> first_lap, normal_lap;
    std::vector<line_jump> jumps;
    std::vector<line_rough> rough;
};

// One sample of a line as the file stores it.
struct line_sample {
    double x, y, z, speed, lean;
};

struct line_record {
    std::vector<line_sample> samples;
    int time_a = 0, time_b = 0;  // tics through this section, and this and the next
};

// A skill's lines: per section, the lines side by side across the track,
// in the order of line_offsets. Section k begins at the k-th counting gate
// (the first lap's, then the normal lap's) and ends at the next one; the
// first section's lines begin at the grid, 12 ft behind the start line, and
// run through its gate (their times still count from the gate).
struct skill_lines {
    std::vector<std::vector<line_record>> sections;
};

// The skills in file order: Novice, Amateur, Expert.
constexpr int LINE_SKILLS = 3;
extern const char *const k_line_files[LINE_SKILLS];

// Sideways offsets of the lines of a section, ft, positive to the left,
// the centre first and then outwards in pairs.
extern const std::vector<double> k_line_offsets;
// The share of the track's half width that the outermost lines reach.
constexpr double k_line_spread = 0.65;
// The offsets used on a track of this half width: a prefix of
// k_line_offsets, at least five, none beyond k_line_spread of the half
// width (but for the first five).
[[nodiscard]] std::span<const double> line_offsets(double half_width);

// The frame body's height above level ground for a bike at rest, ft.
extern const double k_frame_height;

// The lines of every skill for one track; false when its timing has fewer
// than one section per lap.
[[nodiscard]] bool plan_lines(const line_track &t, std::array<skill_lines, LINE_SKILLS> *out);

// The test statistics of one line, in the file's order: tests, best A,
// best B, sum A, sum B, failures.
using line_stats = std::array<int, 6>;
constexpr line_stats k_fresh_stats = {0, 1000000, 1000000, 0, 0, 0};

// The text of one lines file; with `stats`, one per line in file order,
// the lines carry them, else fresh statistics.
[[nodiscard]] std::string lines_text(const skill_lines &lines, const std::vector<line_stats> *stats = nullptr);

// The POSIX cksum of a text (CRC-32 over the bytes and then the length).
[[nodiscard]] uint32_t posix_cksum(std::string_view text);

// One lines file's statistics from the line tests file: the track folder's
// name, the lines file, the cksum of the file's text with fresh statistics
// (the lines they were measured on) and one entry per line.
struct line_tests_entry {
    std::string track, file;
    uint32_t cksum = 0;
    std::vector<line_stats> stats;
};
// Reads the line tests file: "#" comment lines; per lines file a line
// "lines TRACK FILE CKSUM COUNT" and COUNT lines of six integers. False
// (after a line on standard error) when it cannot be read or is malformed.
[[nodiscard]] bool read_line_tests(const char *path, std::vector<line_tests_entry> *out);

// Plans and writes "lines_novice", "lines_amateur" and "lines_expert" into
// the track folder `dir`, with the statistics of `tests` that were measured
// on exactly these lines.
[[nodiscard]] bool write_lines(const std::filesystem::path &dir, const line_track &t,
                               const std::vector<line_tests_entry> &tests);

// A jump of a starter track on the map: its centre line from the toe of
// the face to the end of the landing, one point per foot, and its lip and
// knuckle in feet from that toe.
struct jump_zone {
    std::vector<std::array<double, 2>> path;
    double lip = 0, knuckle = 0;
    bool rollable = false;
};

// The jumps of the starter track in tracks/`folder`; none for an unknown
// folder.
[[nodiscard]] std::vector<jump_zone> starter_jump_zones(const char *folder);

// The six sky images ("sky-n.ppm" .. "sky-u.ppm", "sky-env.ppm") into dir,
// with the sun (a unit vector towards it) painted in.
[[nodiscard]] bool write_sky_box(const std::string &dir, const std::array<double, 3> &sun);

// The map image of a track, "map.png" in `dir`: the height field's dim x
// dim samples `spacing` ft apart, each with its distance from the centre
// line; the track is the band within `half_width` of it.
[[nodiscard]] bool write_track_map(const std::string &dir, int dim, double spacing, const std::vector<float> &distance,
                                   double half_width);
