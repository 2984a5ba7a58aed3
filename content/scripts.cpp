// The starter track script: a marshal (the rider model, posed) beside the
// start straight who waves at riders going by, a sponsor banner that turns
// on its post, and an air horn for the holeshot -- "frills.js" and its sound
// "holeshot.raw" in the track folder.

#include "content/content_local.h"
#include "sim/sim.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <fstream>

namespace {

constexpr double k_pi = 3.14159265358979323846;
// The script body sets the horn's playback rate to the literal 11025, so this rate has to stay
// equal to it or the horn plays at the wrong pitch and length.
constexpr int HORN_RATE = 11025;

// The format attribute lets GCC and Clang check each call's arguments against its printf-style
// format string; argument 2 is the format and the variable arguments start at 3.
void append(std::string *text, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void append(std::string *text, const char *fmt, ...)
{
    // vsnprintf always null-terminates inside the buffer, so output longer than 255 characters is
    // cut short rather than overrunning it.
    char line[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    *text += line;
}

// The rider model's bone centres (its drawing points), 27 numbers.
std::string rest_centres(const BikeModel &m)
{
    std::string out = "[";
    // Nine bone centres of three coordinates each give the 27-number array that the script's REST
    // and its 3 * bone indexing expect.
    for (int k = 0; k < 9; ++k) {
        char part[96];
        // The separator is left off before the first point, so a point (0.1, 2, 0.5) comes out as
        // "0.1000, 2.0000, 0.5000" with no leading comma.
        std::snprintf(part, sizeof part, "%s%.4f, %.4f, %.4f", k ? ", " : "", double(m.drawing_points[k].x),
                      double(m.drawing_points[k].y), double(m.drawing_points[k].z));
        out += part;
    }
    return out + "]";
}

// The script's body, after the places and the rest centres: the bones are
// the rider model's (0, 1 forearms; 2, 3 upper arms; 4..7 legs; 8 torso).
constexpr const char *k_script_body = R"js(
var marshal = kr.add_statue(MARSHAL[0], STAND, MARSHAL[1], MARSHAL[2], '@rider_body.jm', '@rider_body-orange.png', '');
var banner = kr.add_statue(BANNER[0], 0, BANNER[1], -4 * Math.PI, '@banner.jm', '@banner.png', '');
var horn = kr.add_sound('@tracks/motocross/holeshot.raw');
kr.set_sound_freq(horn, 11025);
kr.set_sound_vol(horn, 1);
kr.set_sound_pos(horn, HORN[0], kr.get_elevation(HORN[0], HORN[1]) + 6, HORN[1]);
var wave_until = -1, waves = 0, holeshot = false;

function rz(a) {
    var c = Math.cos(a), s = Math.sin(a);
    return [c, -s, 0, s, c, 0, 0, 0, 1];
}

// An arm turned about the z axis at its shoulder: upper arm by au, forearm by af.
function arm(centres, rot, upper, fore, au, af) {
    var s = REST.slice(3 * upper, 3 * upper + 3), e = REST.slice(3 * fore, 3 * fore + 3);
    var r = rz(au), d = [e[0] - s[0], e[1] - s[1], e[2] - s[2]];
    for (var i = 0; i < 3; i++)
        centres[3 * fore + i] = s[i] + r[3 * i] * d[0] + r[3 * i + 1] * d[1] + r[3 * i + 2] * d[2];
    var rf = rz(af);
    for (var k = 0; k < 9; k++) {
        rot[9 * upper + k] = r[k];
        rot[9 * fore + k] = rf[k];
    }
}

// Made once: the pose is written into the same arrays every frame.
var centres = REST.slice(), rot = [];
for (var b = 0; b < 9; b++)
    rot.push(1, 0, 0, 0, 1, 0, 0, 0, 1);

function pose(t, waving) {
    for (var k = 0; k < REST.length; k++)
        centres[k] = REST[k];
    arm(centres, rot, 2, 0, Math.PI / 2, Math.PI / 2);  // left arm down
    if (waving) {
        var up = Math.PI / 2 - 0.35;
        arm(centres, rot, 3, 1, up, up + 0.55 + 0.5 * Math.sin(t * 9));
    } else {
        arm(centres, rot, 3, 1, -Math.PI / 2, -Math.PI / 2);
    }
    kr.pose_statue(marshal, 9, REST, centres, rot);
}
pose(0, false);

kr.tic_handler = function (seconds) {
    var n = kr.get_running_count();
    if (!holeshot && n > 0 && kr.get_running_order_position(0) >= 1) {
        holeshot = true;
        kr.start_sound(horn);
        kr.message('Holeshot: ' + kr.get_rider_name(kr.get_running_order_slot(0)));
    }
    if (Math.round(seconds * 128) % 16 != 0)
        return;
    for (var i = 0; i < n; i++) {
        var p = kr.get_position(kr.get_running_order_slot(i));
        if (!p)
            continue;
        var dx = p[0] - MARSHAL[0], dz = p[2] - MARSHAL[1];
        if (dx * dx + dz * dz < 20 * 20) {
            if (seconds > wave_until && ++waves == 1)
                kr.message('The marshal waves at ' + kr.get_rider_name(kr.get_running_order_slot(i)));
            wave_until = seconds + 2.5;
        }
    }
};

kr.frame_handler = function (seconds) {
    pose(seconds, seconds < wave_until);
    kr.move_statue(banner, BANNER[0], 0, BANNER[1], -4 * Math.PI - (seconds * 1.5) % (2 * Math.PI));
};
)js";

// Two-tone air horn, 1.2 s of 16-bit signed little-endian samples.
std::string horn_samples()
{
    std::string out;
    // 11025 * 6 / 5 = 13230 samples, which is 1.2 s at the horn rate; the release ramp below also
    // ends at t = 1.2.
    int n = HORN_RATE * 6 / 5;
    for (int i = 0; i < n; ++i) {
        double t = double(i) / HORN_RATE;
        // The attack reaches full level after 1/40 s (0.0125 s gives 0.5), and the release falls
        // over the last 1/8 s to zero at 1.2 s.
        double env = std::min(1.0, t * 40.0) * std::min(1.0, (1.2 - t) * 8.0);
        double v = std::sin(2 * k_pi * 370.0 * t) + 0.8 * std::sin(2 * k_pi * 466.0 * t);
        v += 0.3 * std::sin(2 * k_pi * 740.0 * t);
        // The three partials sum to at most 2.1, and 2.1 * 0.45 = 0.945, so the clamp rarely acts;
        // scaling by 32000 keeps the peaks under the 16-bit limit of 32767.
        int s = int(std::lround(std::clamp(v * env * 0.45, -1.0, 1.0) * 32000.0));
        // The low byte goes first for little-endian order. With two's complement, s = -1 gives
        // 0xff and then 0xff, the signed 16-bit encoding.
        out.push_back(char(s & 0xff));
        out.push_back(char((s >> 8) & 0xff));
    }
    return out;
}

bool write_bytes(const std::filesystem::path &path, const std::string &data)
{
    // The trunc flag replaces any earlier file of the same name.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), std::streamsize(data.size()));
    // A failed open leaves the stream failed, so this one check catches both an open failure and a
    // write failure.
    if (!out) {
        std::fprintf(stderr, "kessrun_content: can't write %s\n", path.string().c_str());
        return false;
    }
    return true;
}

}  // namespace

std::string frills_script_text(const frills_places &p)
{
    // The stand height and the rest centres both come from the first model, so the posed statue
    // matches that model's geometry.
    const BikeModel &m = bike_models()[0];
    // The feet stand on the ground: the hips, less the legs and the soles.
    double stand = -(double(m.drawing_points[6].y) - double(m.thigh_length) - double(m.shin_length)) + 0.07;
    std::string text = "// Ridgeback Motocross: the marshal by the start straight waves at riders going by,\n"
                       "// the sponsor banner turns on its post, an air horn sounds for the holeshot.\n";
    // The angle gets five decimals, while the positions get three.
    append(&text, "var MARSHAL = [%.3f, %.3f, %.5f];\n", p.marshal[0], p.marshal[1], p.marshal_angle);
    append(&text, "var BANNER = [%.3f, %.3f];\n", p.banner[0], p.banner[1]);
    append(&text, "var HORN = [%.3f, %.3f];\n", p.horn[0], p.horn[1]);
    append(&text, "var STAND = %.3f;\n", stand);
    // Every constant the body uses (MARSHAL, BANNER, HORN, STAND and REST) is emitted before the
    // body, because the body's top-level code reads them as soon as it runs.
    text += "var REST = " + rest_centres(m) + ";\n";
    return text + k_script_body;
}

bool write_frills_script(const std::filesystem::path &dir, const frills_places &p)
{
    // Because && short-circuits, a failed script write skips the horn file, and the function
    // returns false.
    return write_bytes(dir / "frills.js", frills_script_text(p)) && write_bytes(dir / "holeshot.raw", horn_samples());
}
