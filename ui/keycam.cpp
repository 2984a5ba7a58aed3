// Camera keyframes: the files under "@keycam/" and the path the trackside
// camera follows in keycam mode (a cubic Hermite curve through the keys).

#include "ui/ui_local.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

// A tangent over the keyframe interval (t0, t1): the outer difference scaled
// to the interval, averaged with the inner one; 0 when the outer key is
// missing (no time difference).
float tangent(float outer, float inner, double interval, double outer_interval)
{
    // The negated test also turns a NaN interval into 0. Example: outer 4 over an outer_interval
    // of 20, inner 3, interval 10 gives (4 × 10 / 20 + 3) / 2 = 2.5.
    if (!(outer_interval > 0))
        return 0;
    return float((double(outer) * interval / outer_interval + double(inner)) / 2);
}

// Cubic Hermite basis: u 0 gives p0 and u 1 gives p1. m0 and m1 are tangents scaled to the
// interval.
float hermite(float p0, float p1, float m0, float m1, float u)
{
    float u2 = u * u, u3 = u2 * u;
    return (2 * u3 - 3 * u2 + 1) * p0 + (u3 - 2 * u2 + u) * m0 + (-2 * u3 + 3 * u2) * p1 + (u3 - u2) * m1;
}

}  // namespace

bool read_camera_keys(const char *name, std::vector<camera_key> *out)
{
    if (!safe_file_name(name))
        return false;
    data_file_ptr f(data_open(("@keycam/" + std::string(name)).c_str(), "r"));
    if (!f)
        return false;
    std::vector<camera_key> list;
    list.reserve(16);
    char line[1024];
    // Lines of only spaces, tabs or CR are skipped. Any other line must give all nine fields with
    // finite floats, or the whole read fails and *out is left unchanged.
    while (data_get_line(f.get(), line, sizeof line)) {
        bool blank = std::all_of(line, line + std::char_traits<char>::length(line),
                                 [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
        if (blank)
            continue;
        camera_key k{};
        if (std::sscanf(line, "%f %f %f %f %f %f %f %f %d", &k.pos[0], &k.pos[1], &k.pos[2], &k.rot[0], &k.rot[1],
                        &k.rot[2], &k.rot[3], &k.fov, &k.tic) != 9)
            return false;
        bool finite = std::isfinite(k.pos[0]) && std::isfinite(k.pos[1]) && std::isfinite(k.pos[2]) &&
                      std::isfinite(k.rot[0]) && std::isfinite(k.rot[1]) && std::isfinite(k.rot[2]) &&
                      std::isfinite(k.rot[3]) && std::isfinite(k.fov);
        if (!finite)
            return false;
        list.push_back(k);
    }
    // The path needs the keys in time order; equal times keep file order.
    std::stable_sort(list.begin(), list.end(), [](const camera_key &a, const camera_key &b) { return a.tic < b.tic; });
    *out = std::move(list);
    return true;
}

bool write_camera_keys(const char *name, std::span<const camera_key> keys)
{
    if (!safe_file_name(name))
        return false;
    data_file_ptr f(data_open(("@keycam/" + std::string(name)).c_str(), "w"));
    if (!f)
        return false;
    // Keys are written in the order given, with four decimals for position and rotation and two
    // for the field of view. The first failed write ends the call; the flush result decides
    // success.
    for (const camera_key &k : keys)
        if (data_printf(f.get(), "%.4f %.4f %.4f %.4f %.4f %.4f %.4f %.2f %d\n", double(k.pos[0]), double(k.pos[1]),
                        double(k.pos[2]), double(k.rot[0]), double(k.rot[1]), double(k.rot[2]), double(k.rot[3]),
                        double(k.fov), k.tic) < 0)
            return false;
    return data_flush(f.get()) == 0;
}

std::span<const camera_key> ui_camera_keys()
{
    return ui().keys_list;
}

bool ui_keycam_on()
{
    return ui().keycam;
}

bool ui_keycam_at(double tic, float pos[3], float rot[4], float *fov)
{
    const std::vector<camera_key> &keys = ui().keys_list;
    if (keys.empty())
        return false;
    int n = int(keys.size());
    int next = 0;  // k + 1: the first key later than the tic
    // A key exactly at tic counts as passed, so the segment runs from the last key at or before
    // tic to the first after it.
    while (next < n && !(double(keys[size_t(next)].tic) > tic))
        ++next;
    auto stand_at = [&](const camera_key &k) {
        std::copy(k.pos, k.pos + 3, pos);
        std::copy(k.rot, k.rot + 4, rot);
        *fov = k.fov;
        return true;
    };
    // Before the first key or after the last, the camera holds still at that end key.
    if (next == 0)
        return stand_at(keys.front());
    if (next == n)
        return stand_at(keys.back());
    auto key = [&](int i) -> const camera_key & { return keys[size_t(std::clamp(i, 0, n - 1))]; };
    // Indices are clamped at the ends. On the first segment a is b, and on the last d is c. That
    // gives a zero time difference, so tangent makes that end's whole tangent 0.
    const camera_key &a = key(next - 2), &b = key(next - 1), &c = key(next), &d = key(next + 1);
    double tb = b.tic, tc = c.tic;
    double interval = tc - tb;
    // Keys at equal times have no interval: the later one stands.
    float u = interval > 0 ? float(std::clamp((tic - tb) / interval, 0.0, 1.0)) : 1.0f;
    double before = tb - double(a.tic), after = double(d.tic) - tc;
    for (int i = 0; i < 3; ++i) {
        float m0 = tangent(b.pos[i] - a.pos[i], c.pos[i] - b.pos[i], interval, before);
        float m1 = tangent(d.pos[i] - c.pos[i], c.pos[i] - b.pos[i], interval, after);
        pos[i] = hermite(b.pos[i], c.pos[i], m0, m1, u);
    }
    // Quaternions on the same side as key k + 1's.
    float qa[4], qb[4], qd[4];
    // q and −q are the same rotation. Flipping a, b and d to a non-negative dot with c keeps the
    // curve from blending the long way round.
    auto aligned = [&](const camera_key &k, float q[4]) {
        float dot = k.rot[0] * c.rot[0] + k.rot[1] * c.rot[1] + k.rot[2] * c.rot[2] + k.rot[3] * c.rot[3];
        float s = dot < 0 ? -1.0f : 1.0f;
        for (int i = 0; i < 4; ++i)
            q[i] = s * k.rot[i];
    };
    aligned(a, qa);
    aligned(b, qb);
    aligned(d, qd);
    float len = 0;
    for (int i = 0; i < 4; ++i) {
        float m0 = tangent(qb[i] - qa[i], c.rot[i] - qb[i], interval, before);
        float m1 = tangent(qd[i] - c.rot[i], c.rot[i] - qb[i], interval, after);
        rot[i] = hermite(qb[i], c.rot[i], m0, m1, u);
        len += rot[i] * rot[i];
    }
    // The blended quaternion is renormalised to unit length; a zero result is left as it is.
    len = std::sqrt(len);
    if (len > 0)
        for (int i = 0; i < 4; ++i)
            rot[i] /= len;
    *fov = b.fov + (c.fov - b.fov) * u;
    return true;
}
