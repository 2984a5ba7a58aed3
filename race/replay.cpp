// The 39-byte state sample that demos and the server's state stream carry,
// the replay history of a slot (128 samples in tic order) and the pose of a
// replayed bike at a tic, interpolated between two samples.

#include "race/race_local.h"

#include "hash/hash.h"
#include "platform/platform.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double PI = std::numbers::pi;
constexpr double STEER_SCALE = 162.33803;   // 255 / (pi / 2)
constexpr double WHEEL_SCALE = 40.584507;   // 255 / (2 pi)
constexpr double OFFSET_SCALE = 2047.9688;  // 65535 / 32
constexpr double RPM_SCALE = 1.9999695;     // 65535 / 32768
// A quaternion component in [-1, 1] is shifted by 1 before scaling, so -1 codes as 0 and 1 as 2 ×
// 32767.5 = 65535, the full 16-bit range.
constexpr double Q16_SCALE = 32767.5;
constexpr double U24 = 16777215.0;

// clamp that takes NaN to the low end, so no value escapes the range.
double bounded(double v, double lo, double hi)
{
    // The negated test also catches NaN, which fails every comparison.
    if (!(v >= lo))
        return lo;
    return v > hi ? hi : v;
}

uint32_t quantise(double v, double lo, double hi, double scale)
{
    // Shifts the clamped value so lo codes as 0, scales and rounds to the nearest code. With steer
    // 0: (0 + pi/4) × 162.338 = 127.5, plus 0.5 floors to 128. Nothing masks the result, so each
    // caller's scale must keep hi within its field's width.
    return uint32_t(std::floor((bounded(v, lo, hi) - lo) * scale + 0.5));
}

void put16(uint8_t *p, uint32_t v)
{
    // Little-endian: low byte first, matching get16.
    p[0] = uint8_t(v & 0xFF);
    p[1] = uint8_t((v >> 8) & 0xFF);
}
void put24(uint8_t *p, uint32_t v)
{
    put16(p, v);
    p[2] = uint8_t((v >> 16) & 0xFF);
}
uint32_t get16(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
uint32_t get24(const uint8_t *p)
{
    return get16(p) | uint32_t(p[2]) << 16;
}

void put_quaternion(uint8_t *p, const std::array<double, 4> &q)
{
    for (size_t i = 0; i < 4; ++i)
        put16(p + 2 * i, quantise(q[i], -1, 1, Q16_SCALE));
}
std::array<double, 4> get_quaternion(const uint8_t *p)
{
    std::array<double, 4> q{};
    // Inverse of put_quaternion: code 0 decodes to -1 and 65535 to 1, so the result is only close
    // to unit length.
    for (size_t i = 0; i < 4; ++i)
        q[i] = get16(p + 2 * i) / Q16_SCALE - 1.0;
    return q;
}

// A range of positive size, so that a flat terrain or a model without
// travel does not divide by zero.
double span(double v)
{
    // Zero, negative, near-zero, NaN or infinite ranges all fall back to 1.
    return v > 1e-6 && std::isfinite(v) ? v : 1.0;
}

// Index of the k-th sample counted back from the newest (k = 0 newest).
size_t back(const replay_history &h, int k)
{
    // write is the slot the next sample will fill, so k = 0 is the one before it. The double
    // modulo keeps the index non-negative: with write 0 and k 0, (-1 % 128 + 128) % 128 gives 127.
    return size_t(((h.write - 1 - k) % REPLAY_HISTORY + REPLAY_HISTORY) % REPLAY_HISTORY);
}

// Normalised spherical interpolation along the shorter arc.
std::array<double, 4> slerp(const std::array<double, 4> &a, std::array<double, 4> b, double f)
{
    // q and -q are the same rotation, so flipping b when the dot product is negative takes the
    // shorter arc.
    double c = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
    if (c < 0) {
        for (double &x : b)
            x = -x;
        c = -c;
    }
    double wa = 1 - f, wb = f;
    // Near-parallel quaternions keep the linear weights, since sin(th) would be close to zero as a
    // divisor; the normalising below makes the result a unit quaternion either way.
    if (c < 0.9995) {
        double th = std::acos(std::min(c, 1.0)), s = std::sin(th);
        wa = std::sin((1 - f) * th) / s;
        wb = std::sin(f * th) / s;
    }
    std::array<double, 4> q{};
    double l2 = 0;
    for (size_t i = 0; i < 4; ++i) {
        q[i] = wa * a[i] + wb * b[i];
        l2 += q[i] * q[i];
    }
    if (l2 > 1e-12)
        for (double &x : q)
            x /= std::sqrt(l2);
    return q;
}

double lerp(double a, double b, double f)
{
    return a + (b - a) * f;
}

// An angle that wraps at +-pi, along the shorter way round.
double lerp_angle(double a, double b, double f)
{
    // remainder brings the difference into [-pi, pi]. For a = 3 and b = -3 it gives about 0.283,
    // so the wheel turns forward through pi rather than back through 0.
    double d = std::remainder(b - a, 2 * PI);
    return std::remainder(a + d * f, 2 * PI);
}

}  // namespace

sample_scale sample_scale_for(const Terrain *t, int model)
{
    // Without a terrain or a known model, the fields keep the defaults that sample_scale gives
    // them.
    sample_scale s;
    if (t) {
        s.width = span(t->extent);
        s.y0 = t->sample_base;
    }
    if (model >= 0 && size_t(model) < bike_models().size()) {
        const BikeModel &m = bike_models()[size_t(model)];
        s.swing_range = span(m.linkage[2]);
        s.fork_travel = span(m.fork_travel);
    }
    return s;
}

// Layout: bytes 0-8 frame position, 9-16 frame quaternion, 17 steer, 18 swing arm, 19 fork, 20-25
// rider offset, 26-33 rider quaternion, 34-35 wheel angles, 36 status, 37-38 rpm. Decoding must
// use the same sample_scale, or positions and travels come back scaled wrongly.
void encode_state_sample(const rider_pose &p, const sample_scale &s, uint8_t out[STATE_SAMPLE_BYTES])
{
    const double W = span(s.width), F = span(s.swing_range), T = span(s.fork_travel);
    put24(out + 0, quantise(p.frame_position[0], 0, W, U24 / W));
    // Height is measured up from the terrain's base over the same width W as x and z.
    put24(out + 3, quantise(p.frame_position[1], s.y0, s.y0 + W, U24 / W));
    put24(out + 6, quantise(p.frame_position[2], 0, W, U24 / W));
    put_quaternion(out + 9, p.frame_quaternion);
    out[17] = uint8_t(quantise(p.steer, -PI / 4, PI / 4, STEER_SCALE));
    // Travel from -F to 0 at 255/F spans exactly one byte.
    out[18] = uint8_t(quantise(p.swing_arm, -F, 0, 255.0 / F) | 1u);
    out[19] = uint8_t(quantise(p.fork, -T, 0, 255.0 / T) & 0xFEu);
    for (size_t i = 0; i < 3; ++i)
        put16(out + 20 + 2 * i, quantise(p.rider_offset[i], -16, 16, OFFSET_SCALE));
    put_quaternion(out + 26, p.rider_quaternion);
    out[34] = uint8_t(quantise(p.front_wheel, -PI, PI, WHEEL_SCALE));
    out[35] = uint8_t(quantise(p.rear_wheel, -PI, PI, WHEEL_SCALE));
    uint32_t status;
    if (p.crashed) {
        // A crash is marked by 7 in the low three bits, which a gear clamped to 0..6 never
        // reaches. The timer is packed into four bits: 128 gives (1920 - 15) / 127 = 15, and
        // decode returns 15 × 127 / 15 + 1 = 128.
        int64_t c = (int64_t(std::max(p.crash_timer, 0)) * 15 - 15) / 127;
        status = 7u | uint32_t(std::clamp<int64_t>(c, 0, 15)) << 4;
    } else {
        // Throttle 0..1 becomes 0..15, truncated. Bit 3 holds the foot.
        status = uint32_t(std::clamp(p.gear, 0, 6)) | (p.foot_down ? 8u : 0u) |
                 uint32_t(bounded(15 * p.throttle, 0, 15)) << 4;
    }
    out[36] = uint8_t(status);
    put16(out + 37, quantise(p.rpm, 0, 32768, RPM_SCALE));
}

rider_pose decode_state_sample(const uint8_t in[STATE_SAMPLE_BYTES], const sample_scale &s)
{
    const double W = span(s.width), F = span(s.swing_range), T = span(s.fork_travel);
    rider_pose p;
    // Each field reverses its encoding: the code divided by its scale, then shifted back by the
    // range's low end.
    p.frame_position = {get24(in) / U24 * W, s.y0 + get24(in + 3) / U24 * W, get24(in + 6) / U24 * W};
    p.frame_quaternion = get_quaternion(in + 9);
    p.steer = in[17] / STEER_SCALE - PI / 4;
    // Bit 0 of these two carries nothing: the byte stands for either code
    // of its pair, read as their middle.
    p.swing_arm = ((in[18] & 0xFE) + 0.5) / 255.0 * F - F;
    p.fork = ((in[19] & 0xFE) + 0.5) / 255.0 * T - T;
    for (size_t i = 0; i < 3; ++i)
        p.rider_offset[i] = get16(in + 20 + 2 * i) / OFFSET_SCALE - 16.0;
    p.rider_quaternion = get_quaternion(in + 26);
    p.front_wheel = in[34] / WHEEL_SCALE - PI;
    p.rear_wheel = in[35] / WHEEL_SCALE - PI;
    uint32_t status = in[36];
    if ((status & 7u) == 7u) {
        p.crashed = true;
        p.crash_timer = int32_t((status >> 4) * 127 / 15 + 1);
    } else {
        p.gear = int(status & 7u);
        p.foot_down = (status & 8u) != 0;
        p.throttle = (status >> 4) / 15.0;
    }
    p.rpm = get16(in + 37) / RPM_SCALE;
    return p;
}

rider_pose interpolate_pose(const rider_pose &a, const rider_pose &b, double f)
{
    // f is not limited to [0, 1]. Positions, steer, travel and wheel angles follow f linearly,
    // while the quaternions, throttle and rpm use fq, which holds at b once f passes 1.
    rider_pose p = f < 0.5 ? a : b;  // gear, foot, crash: the nearer sample's
    for (size_t i = 0; i < 3; ++i) {
        p.frame_position[i] = lerp(a.frame_position[i], b.frame_position[i], f);
        p.rider_offset[i] = lerp(a.rider_offset[i], b.rider_offset[i], f);
    }
    double fq = std::min(f, 1.0);
    p.frame_quaternion = slerp(a.frame_quaternion, b.frame_quaternion, fq);
    p.rider_quaternion = slerp(a.rider_quaternion, b.rider_quaternion, fq);
    p.steer = lerp(a.steer, b.steer, f);
    p.swing_arm = lerp(a.swing_arm, b.swing_arm, f);
    p.fork = lerp(a.fork, b.fork, f);
    p.front_wheel = lerp_angle(a.front_wheel, b.front_wheel, f);
    p.rear_wheel = lerp_angle(a.rear_wheel, b.rear_wheel, f);
    p.throttle = lerp(a.throttle, b.throttle, fq);
    p.rpm = lerp(a.rpm, b.rpm, fq);
    return p;
}

void clear_replay_history(replay_history *h)
{
    // A tic of -1 marks an empty slot, and every reader stops walking back at the first one.
    h->tic.fill(-1);
    h->write = 0;
    h->pending = 0;
}

bool add_state_to_history(race_state *rs, int slot, const uint8_t sample[STATE_SAMPLE_BYTES], int32_t tic)
{
    if (slot < 0 || slot >= RACE_SLOTS) {
        velk_say(VELK_LINE, "add_state_to_history: slot out of range");
        return false;
    }
    if (tic < 0)
        return false;
    replay_history &h = rs->history[size_t(slot)];
    // Count the stored samples newer than this one; drop a repeated tic.
    int later = 0;
    // Going back from the newest sample, tics only fall, so the walk stops at the first older or
    // empty slot.
    while (later < REPLAY_HISTORY) {
        int32_t t = h.tic[back(h, later)];
        if (t < 0 || t < tic)
            break;
        if (t == tic)
            return false;
        ++later;
    }
    if (later == REPLAY_HISTORY)
        return false;  // older than a full ring holds
    // Move the later samples up one place; the oldest falls out when full.
    for (int k = 0; k < later; ++k) {
        size_t from = back(h, k), to = (from + 1) % REPLAY_HISTORY;
        h.sample[to] = h.sample[from];
        h.tic[to] = h.tic[from];
    }
    size_t at = (back(h, later) + 1) % REPLAY_HISTORY;
    std::copy(sample, sample + STATE_SAMPLE_BYTES, h.sample[at].begin());
    h.tic[at] = tic;
    h.write = (h.write + 1) % REPLAY_HISTORY;
    // pending counts the samples added, capped at the ring's size.
    h.pending = std::min(h.pending + 1, REPLAY_HISTORY);
    return true;
}

bool history_pose_at(const replay_history &h, int32_t t, const sample_scale &s, rider_pose *out)
{
    // The latest sample at or before t (d) and the next later one (e).
    int d = -1, e = -1;
    // Walking back from the newest: d is the first sample at or before t, and e is the one just
    // newer than it.
    for (int k = 0; k < REPLAY_HISTORY; ++k) {
        int32_t tk = h.tic[back(h, k)];
        if (tk < 0)
            break;
        if (tk <= t) {
            d = k;
            break;
        }
        e = k;
    }
    if (d < 0)
        return false;
    const size_t id = back(h, d);
    rider_pose a = decode_state_sample(h.sample[id].data(), s);
    int32_t td = h.tic[id];
    // With no newer sample, or an exact match, the older sample is used as it stands.
    if (e < 0 || td >= t) {
        *out = a;
        return true;
    }
    const size_t ie = back(h, e);
    int32_t te = h.tic[ie];
    // f is the fraction of the way from td to te. With td 100, te 108 and t 104 it is 0.5.
    double f = double(std::min<int64_t>(t, int64_t(te) + RACE_TICS_PER_SECOND / 2) - td) / double(te - td);
    *out = interpolate_pose(a, decode_state_sample(h.sample[ie].data(), s), f);
    return true;
}

bool history_present(const replay_history &h, int32_t now)
{
    // The history counts as present when its newest sample is no more than a second behind now and
    // its oldest is no more than a second ahead.
    int32_t newest = h.tic[back(h, 0)];
    if (newest < 0)
        return false;
    int32_t oldest = newest;
    for (int k = 1; k < REPLAY_HISTORY; ++k) {
        int32_t t = h.tic[back(h, k)];
        if (t < 0)
            break;
        oldest = t;
    }
    return int64_t(newest) >= int64_t(now) - RACE_TICS_PER_SECOND &&
           int64_t(oldest) <= int64_t(now) + RACE_TICS_PER_SECOND;
}
