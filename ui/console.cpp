// The console: a chat line that starts with "/" or "\" runs the command
// its first word names. Commands are matched in table order: "exact" takes
// the whole rest of the line, "word" the word followed by white space or
// the end, "prefix" the name followed directly by its arguments.

#include "render/render.h"
#include "sim/sim.h"
#include "ui/ui_local.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Exact and prefix compare from the very first character of the text they are given; only word
// matching skips leading blanks first, so " fov 90" finds no prefix entry but can still find a
// word entry.
enum class match { exact, word, prefix };

// The run function receives a pointer into the same line just past the matched name. For an exact
// match this is the terminating NUL, so the arguments are empty.
struct command {
    const char *name;
    match how;
    void (*run)(const char *args);
};

// Each hook may be null. Callers test it before calling, and pass ctx as its first argument.
const ui_hooks &hooks()
{
    return ui().hooks;
}

// The label is cut to 60 characters by the format, and the new state is reported as ON or OFF.
void toggle(bool *flag, const char *label)
{
    *flag = !*flag;
    velk_say(VELK_LINE, *flag ? "%.60s ON" : "%.60s OFF", label);
}

// Any nonzero value counts as on, so toggling 5 gives 0 and toggling again gives 1. The int is
// always left as 0 or 1.
void toggle_int(int *flag, const char *label)
{
    bool on = *flag != 0;
    toggle(&on, label);
    *flag = on ? 1 : 0;
}

// Returns a pointer to the first non-space character, or to the terminating NUL. The cast to
// unsigned char keeps isspace defined for bytes above 127.
const char *skip_blanks(const char *s)
{
    while (*s && std::isspace(static_cast<unsigned char>(*s)))
        ++s;
    return s;
}

// The argument as a file name with trailing blanks cut; empty when absent.
std::string file_argument(const char *args)
{
    // Only the outer blanks go: "  my setup  " becomes "my setup", with the inner blank kept.
    std::string name(skip_blanks(args));
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back())))
        name.pop_back();
    return name;
}

// A file name for a command; refused with a line naming it.
bool file_name_ok(const std::string &name)
{
    if (safe_file_name(name.c_str()))
        return true;
    // The name is cut to 200 characters in the message so a long argument cannot flood the line.
    velk_say(VELK_LINE, "Bad file name \"%.200s\"", name.c_str());
    return false;
}

void cmd_savetrackinfo(const char *)
{
    ui_track_info info;
    // Without a hook, a failed hook, or a name that safe_file_name refuses, nothing is written and
    // nothing is said.
    if (!hooks().track_info || !hooks().track_info(hooks().ctx, &info) || !safe_file_name(info.name.c_str()))
        return;
    std::string file = "@" + info.name + ".trackinfo";
    data_file *f = data_open(file.c_str(), "w");
    if (!f) {
        velk_say(VELK_LINE, "Error opening \"%s.trackinfo\" for writing", info.name.c_str());
        return;
    }
    data_printf(f, "dir=%s\n", info.folder.c_str());
    data_printf(f, "longname=%s\n", info.title.c_str());
    data_printf(f, "firstlap=%d\n", info.first_lap);
    data_printf(f, "normallap=%d\n", info.normal_lap);
    data_printf(f, "gatecount=%d\n", info.gate_count);
    data_printf(f, "hash=");
    // Each digest byte becomes two lowercase hex digits, so 0x0a is written as "0a", giving one
    // unbroken string on the hash line.
    for (uint8_t b : info.digest)
        data_printf(f, "%02x", b);
    data_printf(f, "\n");
    data_close(f);
    velk_say(VELK_LINE, "Track info saved to %s.trackinfo", info.name.c_str());
}

void cmd_renderstats(const char *)
{
    if (hooks().render_stats)
        hooks().render_stats(hooks().ctx);
}

void cmd_togglespy(const char *)
{
    toggle_int(&config().spy, "Spy mode");
}

void cmd_togglegraph(const char *)
{
    toggle(&ui().suspension_graph, "Suspension graph");
    hud_set_graph(ui().suspension_graph);
}

void cmd_bbopt(const char *args)
{
    // atoi gives 0 for text that is not a number, and no range is applied.
    config().billboard_optimize_lookahead = std::atoi(args);
    velk_say(VELK_LINE, "Billboard optimization window is now %d", config().billboard_optimize_lookahead);
}

// Values not given keep their defaults: a 1.75 ft pipe, 0.3 ft spread,
// gain -0.75 over taps 0..15.
void cmd_pipe(const char *args)
{
    float a = 1.75f, b = 0.3f, c = -0.75f;
    int first = 0, last = 15;
    (void)std::sscanf(args, "%f %f %f %d %d", &a, &b, &c, &first, &last);
    // "Pipe updated" is shown only when the hook exists and accepts the values.
    if (hooks().set_pipe && hooks().set_pipe(hooks().ctx, a, b, c, first, last))
        velk_say(VELK_LINE, "Pipe updated");
}

void cmd_namedemo(const char *args)
{
    if (!hooks().name_demo) {
        velk_say(VELK_LINE, "Not currently recording a demo");
        return;
    }
    // The hook's reply goes through "%s", so any '%' in it is printed as text rather than read as
    // a format.
    velk_say(VELK_LINE, "%s", hooks().name_demo(hooks().ctx, skip_blanks(args)));
}

void cmd_fov(const char *args)
{
    float degrees = 0;
    // A missing number, NaN or an infinity is refused with the usage line before the setting is
    // touched.
    if (std::sscanf(args, "%f", &degrees) != 1 || !std::isfinite(degrees)) {
        velk_say(VELK_LINE, "Usage: fov <degrees>");
        return;
    }
    (void)number_setting_set(&config().fov, double(degrees));
    velk_say(VELK_LINE, "fov set");
}

void cmd_camangle(const char *args)
{
    ui_camera cam;
    // The camera must be available through get_camera, and aim_camera must be present, before any
    // arguments are parsed.
    if (!hooks().get_camera || !hooks().get_camera(hooks().ctx, &cam) || !hooks().aim_camera)
        return;
    float yaw = 0, pitch = 0;
    if (std::sscanf(args, "%f %f", &yaw, &pitch) != 2) {
        velk_say(VELK_LINE, "Usage: camangle <yaw> <pitch>");
        return;
    }
    // Degrees become radians, so a yaw of 90 is passed as about 1.5708.
    constexpr float to_radians = 3.14159265358979f / 180.0f;
    hooks().aim_camera(hooks().ctx, yaw * to_radians, pitch * to_radians);
    velk_say(VELK_LINE, "Camera aimed");
}

void cmd_fpshist(const char *)
{
    if (!hooks().frame_histogram)
        return;
    std::span<uint32_t> h = hooks().frame_histogram(hooks().ctx);
    char line[256];
    int at = 0;
    // Bucket i is labelled 128 >> i, so the eight labels run 128, 64, 32 and so on down to 1, each
    // written as, for example, "128=5 ". At most eight buckets are printed.
    for (size_t i = 0; i < h.size() && i < 8; ++i)
        at += std::snprintf(line + at, sizeof line - size_t(at), "%d=%d ", 128 >> i, int(h[i]));
    // Every bucket is zeroed after printing, including any beyond the eighth, so the next report
    // counts only later frames.
    std::fill(h.begin(), h.end(), 0u);
    velk_say(VELK_LINE, "%s", line);
}

void cmd_saveframetimes(const char *)
{
    if (!hooks().frame_times)
        return;
    std::vector<float> *times = hooks().frame_times(hooks().ctx);
    data_file *f = data_open("@frametimes.txt", "w");
    if (!f) {
        velk_say(VELK_LINE, "Error opening \"frametimes.txt\" for writing");
        return;
    }
    for (float t : *times)
        data_printf(f, "%f\n", double(t));
    data_close(f);
    // The samples are cleared after writing, so the next save holds only frames recorded since
    // this one.
    times->clear();
    velk_say(VELK_LINE, "Frame times saved to \"frametimes.txt\"");
}

void cmd_forcereload(const char *)
{
    if (hooks().force_reload)
        hooks().force_reload(hooks().ctx);
    velk_say(VELK_LINE, "Track will be reloaded on next restart");
}

void cmd_readsetup(const char *args)
{
    std::string name = file_argument(args);
    if (!file_name_ok(name))
        return;
    // A failed read stops here, before either hook runs.
    if (!read_setup_file(name.c_str())) {
        velk_say(VELK_LINE, "Error reading setup");
        return;
    }
    // The file may name another bike and other graphics: the lists follow.
    if (hooks().graphics_lists)
        hooks().graphics_lists(hooks().ctx);
    velk_say(VELK_LINE, "Setup updated");
    // setup_changed runs last, after the graphics lists have been refreshed and the message has
    // been shown.
    if (hooks().setup_changed)
        hooks().setup_changed(hooks().ctx);
}

void cmd_writesetup(const char *args)
{
    std::string name = file_argument(args);
    if (!file_name_ok(name))
        return;
    velk_say(VELK_LINE, write_setup_file(name.c_str()) ? "Setup written" : "Error writing setup");
}

void cmd_randdump(const char *) {}

// The free camera's orientation from yaw y and pitch p.
void camera_quaternion(float y, float p, float q[4])
{
    // The half angles give a quaternion with w last. Yaw 0 and pitch 0 give (0,0,0,1); yaw π and
    // pitch 0 give (1,0,0,0).
    q[0] = std::cos(p / 2) * std::sin(y / 2);
    q[1] = std::sin(p / 2) * std::cos(y / 2);
    q[2] = -std::sin(p / 2) * std::sin(y / 2);
    q[3] = std::cos(p / 2) * std::cos(y / 2);
}

void cmd_addkey(const char *)
{
    ui_camera cam;
    if (!hooks().get_camera || !hooks().get_camera(hooks().ctx, &cam))
        return;
    camera_key key{};
    std::copy(std::begin(cam.pos), std::end(cam.pos), key.pos);
    camera_quaternion(cam.yaw, cam.pitch, key.rot);
    key.fov = cam.fov;
    // Without a tic hook the key is stamped at tic 0.
    key.tic = hooks().tic ? hooks().tic(hooks().ctx) : 0;
    std::vector<camera_key> &list = ui().keys_list;
    // After the last keyframe whose tic is not later.
    auto at =
        std::upper_bound(list.begin(), list.end(), key.tic, [](int32_t t, const camera_key &k) { return t < k.tic; });
    // The list stays sorted by tic. With tics 0, 128, 128, 256, a new key at 128 goes in at index
    // 3, after both existing 128s.
    list.insert(at, key);
    velk_say(VELK_LINE, "Keyframe added");
}

void cmd_deletekey(const char *)
{
    std::vector<camera_key> &list = ui().keys_list;
    int32_t now = hooks().tic ? hooks().tic(hooks().ctx) : 0;
    // With zero or one key, the list is simply emptied whatever the current tic is.
    if (list.size() < 2) {
        list.clear();
    } else {
        auto later = std::find_if(list.begin(), list.end(), [now](const camera_key &k) { return k.tic > now; });
        // The first key later than now is removed, or the last key when none is later. With tics
        // 0, 128, 256: now = 100 removes 128, and now = 300 removes 256.
        list.erase(later != list.end() ? later : list.end() - 1);
    }
    velk_say(VELK_LINE, "Keyframe deleted");
}

void cmd_clearkeys(const char *)
{
    ui().keys_list.clear();
    velk_say(VELK_LINE, "Keyframes cleared");
}

void cmd_listkeys(const char *)
{
    // Tics are shown as seconds at 128 per second, so tic 192 is listed as time = 1.50.
    for (const camera_key &k : ui().keys_list)
        velk_say(VELK_LINE, "pos = { %.2f, %.2f, %.2f }, rot = { %.2f, %.2f, %.2f, %.2f }, time = %.2f",
                 double(k.pos[0]), double(k.pos[1]), double(k.pos[2]), double(k.rot[0]), double(k.rot[1]),
                 double(k.rot[2]), double(k.rot[3]), double(k.tic) / 128.0);
}

void cmd_readkeys(const char *args)
{
    std::string name = file_argument(args);
    if (!file_name_ok(name))
        return;
    // The file is read into a separate list, so a failed read leaves the current keyframes as they
    // were.
    std::vector<camera_key> read;
    if (!read_camera_keys(name.c_str(), &read)) {
        velk_say(VELK_LINE, "Error reading camera keys");
        return;
    }
    ui().keys_list = std::move(read);
    velk_say(VELK_LINE, "Camera keys updated");
}

void cmd_writekeys(const char *args)
{
    std::string name = file_argument(args);
    if (!file_name_ok(name))
        return;
    velk_say(VELK_LINE,
             write_camera_keys(name.c_str(), ui().keys_list) ? "Camera keys saved" : "Error saving camera keys");
}

void cmd_togglekeycam(const char *)
{
    toggle(&ui().keycam, "Keycam mode");
}

void cmd_togglefps(const char *)
{
    toggle_int(&config().draw_fps, "FPS display");
}

void cmd_toggletime(const char *)
{
    toggle_int(&config().draw_time, "Time display");
}

void cmd_toggleping(const char *)
{
    toggle_int(&config().draw_ping, "Ping display");
}

void cmd_togglespam(const char *)
{
    toggle(&ui().hide_spam, "Hide spam");
}

void cmd_togglespeed(const char *)
{
    toggle_int(&config().draw_speed, "Speed display");
}

void cmd_sendfile(const char *args)
{
    std::string name = file_argument(args);
    // An empty name passes this loop but is refused by safe_file_name below.
    for (char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.') {
            velk_say(VELK_LINE, "Filename may only contain alphanumeric characters, '_' or '.'");
            return;
        }
    }
    // Names longer than 1013 characters are refused.
    if (name.size() + 11 > 1024) {
        velk_say(VELK_LINE, "Filename too long");
        return;
    }
    if (!safe_file_name(name.c_str())) {
        velk_say(VELK_LINE, "Bad file name \"%.200s\"", name.c_str());
        return;
    }
    // The file is opened only to confirm it can be read, and is closed again before the send hook
    // gets its name.
    data_file *f = data_open(("@outgoing/" + name).c_str(), "rb");
    if (!f) {
        velk_say(VELK_LINE, "Can't open file");
        return;
    }
    data_close(f);
    const ui_net_hooks &n = ui().net;
    // The connection is checked after the file, so a missing file is reported even when offline.
    if (!ui_connected() || !n.send_file) {
        velk_say(VELK_LINE, "Not connected to server");
        return;
    }
    n.send_file(n.ctx, name.c_str());
}

void cmd_listfiles(const char *args)
{
    std::string text = file_argument(args);
    for (const char *const *n = ui().lists.data_names; n && *n; ++n) {
        // With no argument, every name is listed.
        if (text.empty()) {
            velk_say(VELK_LINE, "%s", *n);
            continue;
        }
        // Both the name and the search text are lowercased, so the match is a case-insensitive
        // substring: "TRACK" finds "mytrack.zip".
        std::string lower(*n), needle(text);
        for (char &c : lower)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        for (char &c : needle)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (lower.find(needle) != std::string::npos)
            velk_say(VELK_LINE, "%s", *n);
    }
}

void cmd_messagelines(const char *args)
{
    // Text that is not a number gives 0. The value is kept within 0 to MESSAGE_RING_LINES.
    int n = std::clamp(std::atoi(args), 0, MESSAGE_RING_LINES);
    config().message_lines = n;
    // The lines currently visible are cut down to the new maximum, so lowering it takes effect at
    // once.
    ui().visible = std::min(ui().visible, n);
    velk_say(VELK_LINE, "Maximum showing messages is now %d", n);
}

void cmd_demobackups(const char *args)
{
    // A count of numbered files: kept within what a demo folder can hold.
    config().demo_backups = std::clamp(std::atoi(args), 0, 999);
    velk_say(VELK_LINE, "Now keeping %d demo backups", config().demo_backups);
}

void cmd_mapscale(const char *args)
{
    double v = std::atof(args);
    // atof accepts "inf" and "nan", which fall back to 1. The result is then held between 0.125
    // and 8, so "0" gives 0.125 and "20" gives 8.
    if (!std::isfinite(v))
        v = 1;
    config().map_scale = std::clamp(v, 0.125, 8.0);
    velk_say(VELK_LINE, "Map scale set to %f", config().map_scale);
}

void cmd_hfvol(const char *)
{
    double v = 0;
    if (hooks().terrain_volume && hooks().terrain_volume(hooks().ctx, &v))
        velk_say(VELK_LINE, "%f\n", v);
}

void cmd_toggledecals(const char *)
{
    toggle(&ui().hide_decals, "Hide decals");
    // The terrain hook receives the new hide state right after it is toggled.
    if (hooks().terrain_switches)
        hooks().terrain_switches(hooks().ctx, ui().hide_decals);
}

void cmd_clearlog(const char *)
{
    if (hooks().clear_log_labels)
        hooks().clear_log_labels(hooks().ctx);
}

void cmd_log(const char *args)
{
    char letters[64] = "";
    float spacing = 10;
    // The first word is read into at most 63 letters, then a spacing. Fewer than two fields, a
    // non-finite value or a value of 0 or less leaves the spacing at 10.
    int n = std::sscanf(args, "%63s %f", letters, &spacing);
    if (n < 2 || !std::isfinite(spacing) || spacing <= 0)
        spacing = 10;
    unsigned flags = 0;
    // Only 'e' means something: it sets bit 0, and every other letter is ignored. "e 2.5" gives
    // flags 1 and spacing 2.5; "xe" also gives flags 1.
    for (const char *c = letters; *c; ++c)
        if (*c == 'e')
            flags |= 1u;
    ui().log_flags = flags;
    ui().log_spacing = spacing;
    velk_say(VELK_LINE, "Logging 0x%x, spacing %f", flags, double(spacing));
}

void cmd_reportstutter(const char *args)
{
    double s = std::atof(args);
    // A non-finite threshold becomes 0. The message is shown even when there is no hook.
    if (!std::isfinite(s))
        s = 0;
    if (hooks().set_stutter)
        hooks().set_stutter(hooks().ctx, s);
    velk_say(VELK_LINE, "Stutter threshold set to %f", s);
}

void cmd_toggleterrainwireframe(const char *)
{
    // The current wireframe state is read, flipped by toggle, and written back through the setter.
    bool on = terrain_render_config().wireframe;
    toggle(&on, "Terrain wireframe");
    terrain_render_set_wireframe(on);
}

// Entries are tried in this order and the first match wins. Because prefix entries need no space
// after the name, "bbopt12" runs bbopt with "12", and "fov 90" passes " 90", which sscanf reads
// past the blank.
constexpr std::array commands = {
    command{"savetrackinfo", match::exact, cmd_savetrackinfo},
    command{"renderstats", match::exact, cmd_renderstats},
    command{"togglespy", match::exact, cmd_togglespy},
    command{"togglegraph", match::exact, cmd_togglegraph},
    command{"bbopt", match::prefix, cmd_bbopt},
    command{"pipe", match::prefix, cmd_pipe},
    command{"namedemo", match::prefix, cmd_namedemo},
    command{"fov", match::prefix, cmd_fov},
    command{"camangle", match::prefix, cmd_camangle},
    command{"fpshist", match::prefix, cmd_fpshist},
    command{"saveframetimes", match::exact, cmd_saveframetimes},
    command{"forcereload", match::exact, cmd_forcereload},
    command{"readsetup", match::prefix, cmd_readsetup},
    command{"writesetup", match::prefix, cmd_writesetup},
    command{"randdump", match::exact, cmd_randdump},
    command{"addkey", match::exact, cmd_addkey},
    command{"deletekey", match::exact, cmd_deletekey},
    command{"rmkey", match::exact, cmd_deletekey},
    command{"clearkeys", match::exact, cmd_clearkeys},
    command{"listkeys", match::exact, cmd_listkeys},
    command{"readkeys", match::prefix, cmd_readkeys},
    command{"writekeys", match::prefix, cmd_writekeys},
    command{"togglekeycam", match::exact, cmd_togglekeycam},
    command{"togglefps", match::exact, cmd_togglefps},
    command{"toggletime", match::exact, cmd_toggletime},
    command{"toggleping", match::exact, cmd_toggleping},
    command{"togglespam", match::exact, cmd_togglespam},
    command{"togglespeed", match::exact, cmd_togglespeed},
    command{"sendfile", match::word, cmd_sendfile},
    command{"listfiles", match::word, cmd_listfiles},
    command{"messagelines", match::word, cmd_messagelines},
    command{"demobackups", match::word, cmd_demobackups},
    command{"mapscale", match::word, cmd_mapscale},
    command{"hfvol", match::exact, cmd_hfvol},
    command{"toggledecals", match::exact, cmd_toggledecals},
    command{"clearlog", match::word, cmd_clearlog},
    command{"log", match::word, cmd_log},
    command{"reportstutter", match::word, cmd_reportstutter},
    command{"toggleterrainwireframe", match::exact, cmd_toggleterrainwireframe},
};

// The arguments when the line matches the command, else null.
const char *matches(const command &c, const char *rest)
{
    size_t n = std::strlen(c.name);
    switch (c.how) {
    case match::exact:
        // The whole rest of the line must equal the name, so "togglespy x" matches nothing here.
        return std::strcmp(rest, c.name) == 0 ? rest + n : nullptr;
    case match::prefix:
        return std::strncmp(rest, c.name, n) == 0 ? rest + n : nullptr;
    case match::word: {
        const char *s = skip_blanks(rest);
        if (std::strncmp(s, c.name, n) != 0)
            return nullptr;
        char after = s[n];
        // The name must end at the end of the line or at white space, so "log" does not match
        // "logging". For "  log e 5" the arguments are " e 5".
        return after == '\0' || std::isspace(static_cast<unsigned char>(after)) ? s + n : nullptr;
    }
    }
    return nullptr;
}

}  // namespace

bool safe_file_name(const char *name)
{
    // Null or empty names are refused.
    if (!name || !*name)
        return false;
    // Any slash or backslash is refused, and so is ".." anywhere in the name, so "a..b" fails
    // while "setup.txt" passes.
    if (std::strchr(name, '/') || std::strchr(name, '\\') || std::strstr(name, ".."))
        return false;
    // "C:name" is a drive on the systems that have them.
    if (std::strchr(name, ':'))
        return false;
    // A leading '~' is refused as well.
    return name[0] != '~';
}

bool run_command(const char *rest)
{
    // The first command whose match succeeds is run with its arguments. false means no entry
    // matched the text.
    for (const command &c : commands) {
        if (const char *args = matches(c, rest)) {
            c.run(args);
            return true;
        }
    }
    return false;
}
