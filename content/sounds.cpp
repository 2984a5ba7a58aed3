// The starter engine sounds: one definition per engine class with its
// sound table and recordings, synthesised here from a small model of an
// engine, so every class sounds its own without any outside recording.
//
// Each recording is a few engine cycles at one rpm and one load. A cycle
// is one firing (every turn on a two-stroke, every other turn on a
// four-stroke): a combustion pressure pulse, stronger and sharper with
// load, drives two resonators, the engine body (low) and the exhaust
// (higher). A four-stroke's exhaust is short and heavily damped, so each
// firing is a thump; a two-stroke's expansion chamber rings on through the
// cycle. A little deterministic noise (intake and mechanical) and a cycle-
// to-cycle wobble in strength keep the cycles from being identical.
//
// Files: "default<class>.braap" in the data directory, "sounds/<class>.
// soundtable", and "sounds/<class>_r<row>_c<column>.raw" (signed 16-bit
// little-endian mono at 44100 Hz, `CYCLES` cycles each).

#include "content/content.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr double RATE = 44100;
constexpr int CYCLES = 4;  // cycles per recording

struct engine_class_sound {
    const char *cls;
    bool four_stroke;
    double body_hz, body_decay;  // engine body resonance: frequency, decay time (s)
    double pipe_hz, pipe_decay;  // exhaust resonance
    double pipe_share;           // exhaust against body in the mix
    double pulse_ms;             // combustion pulse rise time at full load
    double noise;                // intake and mechanical noise
    const char *pipe_line;       // the definition's pipe directive
};

constexpr engine_class_sound k_classes[] = {
    {"50", false, 320, 0.004, 1500, 0.010, 0.75, 0.30, 0.05, "pipe 1.2 0.3 -0.35 0 15"},
    {"125", false, 230, 0.005, 950, 0.012, 0.70, 0.40, 0.04, "pipe 1.75 0.3 -0.35 0 15"},
    {"250", false, 170, 0.006, 640, 0.014, 0.65, 0.50, 0.04, "pipe 2.1 0.35 -0.35 0 15"},
    {"250f", true, 95, 0.010, 210, 0.004, 0.45, 0.80, 0.03, "pipe 5 0.918207 -0.3 0 15"},
    {"450f", true, 68, 0.014, 150, 0.005, 0.40, 1.10, 0.03, "pipe 6 0.918207 -0.3 0 15"},
};

constexpr double k_rpm_rows[] = {1500, 3000, 5000, 7500, 10000, 12500, 15000};
constexpr double k_load_cols[] = {0, 0.5, 1};

// A damped two-pole resonator.
struct resonator {
    double a1 = 0, a2 = 0, y1 = 0, y2 = 0;
    resonator(double hz, double decay)
    {
        double r = std::exp(-1.0 / (decay * RATE));
        a1 = 2 * r * std::cos(2 * M_PI * hz / RATE);
        a2 = -r * r;
    }
    double step(double x)
    {
        double y = x + a1 * y1 + a2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// A deterministic generator for the noise and the wobble.
struct lcg {
    uint32_t s;
    double next()
    {
        s = s * 1664525u + 1013904223u;
        return double(s >> 8) / double(1u << 24) * 2 - 1;
    }
};

// The combustion pulse at time t after firing: rises in `rise` seconds
// and falls away, t e^(1 - t / rise) / rise.
double pulse(double t, double rise)
{
    return t < 0 ? 0 : (t / rise) * std::exp(1 - t / rise);
}

// CYCLES cycles of a class at rpm and load (after three cycles to settle).
std::vector<double> record_cycles(const engine_class_sound &c, double rpm, double load, uint32_t seed)
{
    double cycle_s = (c.four_stroke ? 120.0 : 60.0) / rpm;
    size_t per_cycle = size_t(std::lround(cycle_s * RATE));
    resonator body(c.body_hz, c.body_decay), pipe(c.pipe_hz, c.pipe_decay);
    lcg rng{seed};
    // Sharper pulses with load; an idle or closed throttle fires softly.
    double rise = c.pulse_ms / 1000.0 * (1.6 - 0.6 * load);
    double strength = 0.2 + 0.8 * load;
    std::vector<double> out;
    out.reserve(per_cycle * CYCLES);
    double hum = 0;
    for (int cycle = 0; cycle < CYCLES + 3; ++cycle) {
        double wobble = 1 + 0.08 * rng.next();
        // Closed throttle on a two-stroke: some cycles fire weakly.
        if (!c.four_stroke && load < 0.25 && rng.next() > 0.3)
            wobble *= 0.7;
        for (size_t i = 0; i < per_cycle; ++i) {
            double t = double(i) / RATE;
            double x = strength * wobble * pulse(t, rise) * 0.02;
            hum = 0.97 * hum + 0.03 * rng.next();
            x += c.noise * (0.3 + 0.7 * std::min(1.0, rpm / 12000)) * hum * 0.02;
            double y = (1 - c.pipe_share) * body.step(x) + c.pipe_share * pipe.step(x);
            if (cycle >= 3)
                out.push_back(y);
        }
    }
    return out;
}

bool write_raw(const fs::path &path, const std::vector<double> &s, double gain)
{
    std::ofstream f(path, std::ios::binary);
    for (double v : s) {
        auto q = int16_t(std::clamp(std::lround(v * gain * 32767.0), -32767L, 32767L));
        auto u = uint16_t(q);
        f.put(char(u & 0xFF));
        f.put(char(u >> 8));
    }
    return bool(f);
}

bool write_text(const fs::path &path, const std::string &text)
{
    std::ofstream f(path, std::ios::binary);
    f << text;
    return bool(f);
}

// One class: its recordings, scaled together so the loudest peaks at 0.6,
// its sound table and its definition.
bool generate_class(const fs::path &out, const engine_class_sound &c)
{
    const int rows = int(std::size(k_rpm_rows)), cols = int(std::size(k_load_cols));
    std::vector<std::vector<double>> cells;
    double peak = 0;
    for (int r = 0; r < rows; ++r)
        for (int col = 0; col < cols; ++col) {
            cells.push_back(record_cycles(c, k_rpm_rows[r], k_load_cols[col], uint32_t(1 + r * 31 + col * 7)));
            for (double v : cells.back())
                peak = std::max(peak, std::fabs(v));
        }
    double gain = peak > 0 ? 0.6 / peak : 1;
    std::string cls = c.cls;
    std::string table = "SOUNDTABLE " + std::to_string(rows) + " " + std::to_string(cols) + "\n";
    for (double r : k_rpm_rows)
        table += std::to_string(int(r)) + " ";
    table += "\n";
    for (double l : k_load_cols)
        table += std::to_string(l) + " ";
    table += "\n";
    for (int r = 0; r < rows; ++r)
        for (int col = 0; col < cols; ++col) {
            std::string name = cls + "_r" + std::to_string(r) + "_c" + std::to_string(col) + ".raw";
            if (!write_raw(out / "sounds" / name, cells[size_t(r * cols + col)], gain))
                return false;
            table += "-1 " + std::to_string(CYCLES) + " @sounds/" + name + "\n";
        }
    if (!write_text(out / "sounds" / (cls + ".soundtable"), table))
        return false;
    std::string def = "# The starter " + cls + " engine: its recordings and its pipe.\n";
    def += "soundtable @sounds/" + cls + ".soundtable\n";
    def += std::string(c.pipe_line) + "\n";
    def += "minrpm 1400\n";
    def += c.four_stroke ? "lowtorque -2.5\nhightorque 2.5\n"
           : cls == "50" ? "lowtorque -3.5\nhightorque 1.5\n"
                         : "lowtorque -3.5\nhightorque 3.5\n";
    // A little unevenness from cycle to cycle.
    def += "scale 1 1.004 0.997 1.002 0.996 1.003\n";
    return write_text(out / ("default" + cls + ".braap"), def);
}

}  // namespace

bool generate_sounds(const char *out_dir)
{
    fs::path out(out_dir);
    std::error_code ec;
    fs::create_directories(out / "sounds", ec);
    for (const engine_class_sound &c : k_classes)
        if (!generate_class(out, c)) {
            std::fprintf(stderr, "Can't write the engine sounds of class %s\n", c.cls);
            return false;
        }
    return true;
}
