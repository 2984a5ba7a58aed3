// Engine sound definitions (".braap"), sound tables and their sample files.
//
// A definition sets how an engine's cycles are chosen and filtered: the
// cycles per revolution (fixed by the class), the minimum rpm, the torques
// that map to load 0 and 1, bias and scale lists that make the cycles
// uneven, the exhaust pipe's taps, and the sound table. A sound table is a
// grid of recordings by rpm (rows) and load (columns); each recording holds
// a number of engine cycles. Tables and samples are loaded once by name
// and kept for the run; a definition is read each time a bike is loaded.
//
// Everything read is bounded by the file and by the limits in
// audio_local.h; a sample that is missing or too short leaves its cell
// silent, which the synthesiser skips.

#include "audio/audio_local.h"
#include "files/files.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>

namespace {

// Tables loaded by name for the run; a std::list keeps their addresses.
struct table_cache {
    std::list<sound_table> tables;
    std::map<std::string, std::weak_ptr<const std::vector<float>>> samples;
    std::vector<std::shared_ptr<const std::vector<float>>> kept;  // samples stay loaded for the run
};
table_cache &cache()
{
    static table_cache c;
    return c;
}

// The built-in cycle waveforms: 1024 samples, one cycle.
sound_table make_builtin(bool four_stroke)
{
    auto wave = std::make_shared<std::vector<float>>(1024);
    for (int i = 0; i < 1024; ++i) {
        double d = i / 1023.0;
        double v;
        if (four_stroke) {
            double e = (std::fabs(std::sin(9.424778 * i / 1023.0 + 0.5246)) - 0.5) * 0.5;
            v = d < 0.25 ? 0.25 * ((1 - 4 * d) * std::sin(50.265482 * d) + e) : 0.25 * e;
        } else {
            v = d < 0.25 ? 0.25 * (1 - 4 * d) * std::sin(25.132741 * d) : 0.0;
        }
        (*wave)[size_t(i)] = float(v);
    }
    sound_table t;
    t.name = four_stroke ? "default_four_stroke" : "default_two_stroke";
    t.rows = t.cols = 1;
    t.row_axis = {0};
    t.col_axis = {0};
    sound_cell c;
    c.sample = wave;
    c.cycle_length = 1;
    t.cells.push_back(c);
    return t;
}

bool same_name(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Reads n ascending finite numbers.
bool read_axis(data_file *f, int n, std::vector<double> *out)
{
    out->clear();
    for (int i = 0; i < n; ++i) {
        float v = 0;
        data_skip_comments(f);
        if (data_scanf(f, "%f", &v) != 1 || !std::isfinite(v) || (i > 0 && double(v) < out->back()))
            return false;
        out->push_back(double(v));
    }
    return true;
}

enum class cell_result { ok, bad_remap, bad_cell };

// One cell: its remap list up to -1, then the cycle length and the sample
// file's name. A sample that cannot be read leaves the cell silent.
cell_result read_cell(data_file *f, int r, int c, sound_cell *cell)
{
    cell->remap.clear();
    for (;;) {
        int v = 0;
        data_skip_comments(f);
        if (data_scanf(f, "%d", &v) != 1) {
            velk_say(VELK_LOG, "(%d, %d) Bad remap entry\n", r, c);
            return cell_result::bad_remap;
        }
        if (v == -1)
            break;
        if (int(cell->remap.size()) >= MAX_REMAP) {
            velk_say(VELK_LOG, "(%d, %d) Bad remap entry\n", r, c);
            return cell_result::bad_remap;
        }
        cell->remap.push_back(v);
    }
    float cycles = 0;
    char name[1024] = "";
    data_skip_comments(f);
    if (data_scanf(f, "%f %1023s", &cycles, name) != 2 || !std::isfinite(cycles) || cycles <= 0 ||
        double(cycles) > MAX_CYCLE_LENGTH)
        return cell_result::bad_cell;
    cell->cycle_length = double(cycles);
    // Remap entries are cycles of the recording.
    int32_t whole = std::max<int32_t>(1, int32_t(cycles));
    for (int32_t &e : cell->remap)
        e = ((e % whole) + whole) % whole;
    cell->sample = load_sample_file(name);
    // A recording needs at least one sample per cycle it holds.
    if (!cell->sample || double(cell->sample->size()) < cell->cycle_length) {
        velk_say(VELK_LOG, "(%d, %d) Error reading '%.512s'\n", r, c, name);
        cell->sample.reset();
    }
    return cell_result::ok;
}

}  // namespace

const sound_table *builtin_table(bool four_stroke)
{
    static const sound_table four = make_builtin(true);
    static const sound_table two = make_builtin(false);
    return four_stroke ? &four : &two;
}

std::shared_ptr<const std::vector<float>> load_sample_file(const std::string &name)
{
    table_cache &c = cache();
    auto found = c.samples.find(name);
    if (found != c.samples.end())
        if (auto s = found->second.lock())
            return s;
    data_file_ptr f(data_open(name.c_str(), "rb"));
    if (!f)
        return nullptr;
    std::vector<uint8_t> bytes;
    uint8_t block[16384];
    size_t n;
    while ((n = data_read(f.get(), block, sizeof block)) > 0) {
        if (bytes.size() + n > MAX_SAMPLE_BYTES) {
            velk_say(VELK_LOG, "Sample file '%.512s' is larger than %u bytes\n", name.c_str(), MAX_SAMPLE_BYTES);
            return nullptr;
        }
        bytes.insert(bytes.end(), block, block + n);
    }
    if (bytes.size() < 2)
        return nullptr;
    auto samples = std::make_shared<std::vector<float>>(bytes.size() / 2);
    for (size_t i = 0; i < samples->size(); ++i) {
        auto v = int16_t(uint16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
        (*samples)[i] = float(v) / 32768.0f;
    }
    c.samples[name] = samples;
    c.kept.push_back(samples);
    return samples;
}

bool read_sound_table(data_file *f, const std::string &name, sound_table *out)
{
    sound_table t;
    t.name = name;
    data_skip_comments(f);
    if (data_scanf(f, "SOUNDTABLE %d %d", &t.rows, &t.cols) != 2 || t.rows < 1 || t.cols < 1 ||
        t.rows > MAX_TABLE_AXIS || t.cols > MAX_TABLE_AXIS || t.rows * t.cols > MAX_TABLE_CELLS)
        return false;
    if (!read_axis(f, t.rows, &t.row_axis) || !read_axis(f, t.cols, &t.col_axis))
        return false;
    t.cells.resize(size_t(t.rows * t.cols));
    for (int r = 0; r < t.rows; ++r)
        for (int c = 0; c < t.cols; ++c)
            if (read_cell(f, r, c, &t.cells[size_t(r * t.cols + c)]) != cell_result::ok)
                return false;
    *out = std::move(t);
    return true;
}

const sound_table *find_sound_table(const std::string &name)
{
    for (bool four : {true, false})
        if (same_name(name, builtin_table(four)->name))
            return builtin_table(four);
    table_cache &c = cache();
    for (const sound_table &t : c.tables)
        if (t.name == name)
            return &t;
    data_file_ptr f(data_open(name.c_str(), "r"));
    sound_table t;
    if (!f || !read_sound_table(f.get(), name, &t)) {
        velk_say(VELK_LOG, "Error reading '%.512s'\n", name.c_str());
        return nullptr;
    }
    c.tables.push_back(std::move(t));
    return &c.tables.back();
}

void free_sound_tables()
{
    table_cache &c = cache();
    c.tables.clear();
    c.samples.clear();
    c.kept.clear();
}

pipe_taps reset_pipe()
{
    static constexpr int delays[PIPE_TAPS] = {77, 72, 67, 62, 57, 52, 47, 42, 37, 32, 26, 21, 16, 10, 5, 0};
    pipe_taps p{};
    for (int i = 0; i < PIPE_TAPS; ++i)
        p[size_t(i)] = {delays[i], 0.0f};
    return p;
}

void pipe_set_taps(pipe_taps *taps, double a, double b, double c, int first, int last)
{
    if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c))
        return;
    a = std::clamp(a, 0.0, MAX_PIPE_FEET);
    b = std::max(b, 0.0);
    c = std::clamp(c, -1.0, 1.0);  // a louder pipe only feeds back into clipping
    first = std::clamp(first, 0, PIPE_TAPS - 1);
    last = std::min(last, PIPE_TAPS - 1);
    auto delay = [](double feet) { return std::clamp(int(feet * PIPE_SAMPLES_PER_FOOT), 0, ENGINE_RING - 1); };
    if (last <= first) {
        (*taps)[size_t(first)] = {delay(a), float(c)};
        return;
    }
    int n = last - first;
    double m = std::min(a, b);
    for (int k = 0; k <= n; ++k) {
        double kk = double(k);
        double feet = a - (kk * kk / (double(n) * n) + kk) * m / (n + 1);
        (*taps)[size_t(first + k)] = {delay(feet), float(c / (n + 1))};
    }
}

engine_definition class_defaults(const std::string &bike_class)
{
    engine_definition d;
    bool four = !bike_class.empty() && (bike_class.back() == 'f' || bike_class.back() == 'F');
    d.cycles_per_rev = four ? 0.5 : 1.0;
    d.low_torque = four ? -2.5 : -3.5;
    d.high_torque = four ? 2.5 : bike_class == "50" ? 1.5 : 3.5;
    d.min_rpm = 1000;
    d.table = builtin_table(four);
    d.name = d.table->name;
    d.pipe = reset_pipe();
    if (four)
        pipe_set_taps(&d.pipe, 5, 0.918207, -0.85, 0, 15);
    else
        pipe_set_taps(&d.pipe, 1.75, 0.3, -0.75, 0, 15);
    return d;
}

namespace {

// Up to MAX_LIST finite numbers after the directive word; false for a bad one.
bool read_list(const char *p, std::vector<float> *out)
{
    std::vector<float> v;
    for (;;) {
        while (*p == ' ' || *p == '\t')
            ++p;
        if (*p == '\0' || *p == '\r' || *p == '\n')
            break;
        char *end = nullptr;
        float x = std::strtof(p, &end);
        if (end == p || !std::isfinite(x))
            return false;
        if (int(v.size()) < MAX_LIST)
            v.push_back(x);
        p = end;
    }
    *out = std::move(v);
    return true;
}

// One directive line of a definition (comment already cut off).
void definition_line(engine_definition *d, const char *line, const std::string &file)
{
    char word[32] = "";
    int used = 0;
    if (std::sscanf(line, " %31s%n", word, &used) != 1)
        return;
    const char *rest = line + used;
    float a = 0, b = 0;
    if (std::strcmp(word, "pipe") == 0) {
        float pa = 5, pb = 0.918207f, pc = -0.85f;
        int first = 0, last = 15;
        (void)std::sscanf(rest, "%f %f %f %d %d", &pa, &pb, &pc, &first, &last);
        pipe_set_taps(&d->pipe, pa, pb, pc, first, last);
    } else if (std::strcmp(word, "minrpm") == 0 && std::sscanf(rest, "%f", &a) == 1 && std::isfinite(a)) {
        d->min_rpm = std::clamp(double(a), 0.0, MAX_RPM);
    } else if (std::strcmp(word, "lowtorque") == 0 && std::sscanf(rest, "%f", &a) == 1 && std::isfinite(a)) {
        d->low_torque = a;
    } else if (std::strcmp(word, "hightorque") == 0 && std::sscanf(rest, "%f", &b) == 1 && std::isfinite(b)) {
        d->high_torque = b;
    } else if (std::strcmp(word, "bias") == 0) {
        if (!read_list(rest, &d->bias))
            velk_say(VELK_LOG, "%.512s: bad bias list\n", file.c_str());
    } else if (std::strcmp(word, "scale") == 0) {
        if (!read_list(rest, &d->scale))
            velk_say(VELK_LOG, "%.512s: bad scale list\n", file.c_str());
    } else if (std::strcmp(word, "soundtable") == 0) {
        char name[1024] = "";
        if (std::sscanf(rest, " %1023s", name) == 1)
            if (const sound_table *t = find_sound_table(name))
                d->table = t;  // else the previous table stays
    } else {
        velk_say(VELK_LOG, "%.512s: unknown line '%.64s'\n", file.c_str(), word);
    }
}

}  // namespace

bool read_engine_definition(const std::string &name, engine_definition *d)
{
    data_file_ptr f(data_open(name.c_str(), "r"));
    if (!f)
        return false;
    d->pipe = reset_pipe();
    d->bias.clear();
    d->scale.clear();
    d->name = name;
    char line[1024];
    while (data_get_line(f.get(), line, sizeof line)) {
        if (char *hash = std::strchr(line, '#'))
            *hash = '\0';
        definition_line(d, line, name);
    }
    return true;
}

std::vector<std::string> definition_candidates(const std::string &texture, const std::string &bike_class)
{
    std::vector<std::string> names;
    if (!texture.empty()) {
        size_t slash = texture.rfind('/');
        size_t start = slash == std::string::npos ? 0 : slash + 1;
        size_t dot = texture.rfind('.');
        std::string base = dot != std::string::npos && dot >= start ? texture.substr(0, dot) : texture;
        names.push_back(base + ".braap");
        for (;;) {
            size_t dash = base.rfind('-');
            if (dash == std::string::npos || dash < start)
                break;
            base.resize(dash);
            names.push_back(base + ".braap");
        }
    }
    for (const char *c : {"50", "125", "250f", "250", "450f"})
        if (bike_class == c)
            names.push_back(std::string("@default") + c + ".braap");
    return names;
}
