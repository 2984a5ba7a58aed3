// Terrain deformation: dig vectors from the wheel contacts, strokes, erode
// packets and the erode queue that every client applies alike.

#include "platform/platform.h"
#include "track/track_local.h"

#include <algorithm>
#include <cmath>

namespace {

// Range headers are clamped to ±1024 before being coded as 16-bit values, so a wider step range
// cannot be expressed in a packet.
constexpr float k_step_limit = 1024.0f;        // steps travel as -1024..1024
// This equals 65535/2048, so (1024 + 1024) * scale gives 65535 and the top of the range still fits
// in uint16_t. Zero travels as 32768, which step_value decodes to about +0.016.
constexpr float k_step_scale = 31.999512f;     // 65535 / 2048, a shade under
// The largest position code, which a position equal to the terrain size maps to, is 2^24 - 1, so
// it fits the three bytes that put24 writes.
constexpr double k_position_scale = 16777215;  // 2^24 - 1
// Step bytes have 255 levels across the packet's range, so at a full 64 ft each level is about
// 0.25 ft. commit_stroke starts a new packet rather than let the spread on either axis go past
// this.
constexpr float k_max_step_range = 64.0f;      // ft of step range per packet
// This is the most wheel samples averaged into one stroke. The count becomes the stroke's
// intensity, which put_vector clamps to 15.
constexpr int k_max_samples = 16;
// dig_wheel's timeout commits and sends the pending strokes once more than this many tics have
// passed since the last commit.
constexpr int32_t k_send_after = 64;           // tics without a commit
// A queued stroke that lies within the rider clearance holds the queue back for this many tics,
// counted from the first hit.
constexpr int32_t k_postpone_tics = 256;
// The clearance is compared squared against the horizontal distance from the queue head's stroke
// to the rider.
constexpr float k_rider_clearance = 10.0f;     // ft

// clamp((x - lo) / (hi - lo), 0, 1); a step at hi when the range is empty,
// 0 for NaN.
float ramp(float x, float lo, float hi) {
    // This test also catches NaN bounds, which then fall into the step case.
    if (!(hi > lo))
        return x >= hi ? 1.0f : 0.0f;
    float r = (x - lo) / (hi - lo);
    // The negated test sends both negative ratios and NaN to 0. Example: ramp(0.5, 0.125, 1) =
    // 0.375 / 0.875 ≈ 0.43.
    if (!(r > 0.0f))
        return 0.0f;
    return std::min(r, 1.0f);
}

// ---------------------------------------------------------------- packet coding

uint16_t step_code(float value) {
    // NaN is coded as zero. Other values are clamped to ±1024, shifted to 0..2048 and scaled to
    // 0..65535 with rounding.
    float v = std::isnan(value) ? 0.0f : std::clamp(value, -k_step_limit, k_step_limit);
    return uint16_t(std::floor((v + k_step_limit) * k_step_scale + 0.5f));
}

float step_value(uint16_t q) {
    return float(q) / 65535.0f * 2048.0f - 1024.0f;
}

uint32_t position_code(float w, float size) {
    // A NaN or non-positive size or position codes to 0. A position past the size is clamped to
    // it. Example: with size 2048 and w = 1024, 0.5 * 16777215 rounds to 8388608.
    if (!(size > 0.0f) || !(w > 0.0f))
        return 0;
    double f = std::min(double(w), double(size)) / double(size);
    return uint32_t(std::lround(f * k_position_scale));
}

float position_value(uint32_t q, float size) {
    return float(double(q) / k_position_scale * double(size));
}

// The 6-bit code of a dig vector component: the nearest of the 64 values the
// decoder produces (code / 64 * 2 - 1), so 1 travels as 63.
uint8_t vector_code(float a) {
    if (!std::isfinite(a))
        a = 0.0f;
    // Example: a = 0 gives code 32, which decodes to 0; a = -1 gives code 0. A NaN or infinite
    // component travels as 0.
    float c = std::round((std::clamp(a, -1.0f, 1.0f) + 1.0f) * 32.0f);
    return uint8_t(std::min(c, 63.0f));
}

float vector_value(uint8_t code) {
    return float(code) / 64.0f * 2.0f - 1.0f;
}

// A step byte against the packet's range.
uint8_t step_byte(float step, float lo, float hi) {
    // A step below lo, a NaN step, or an empty range all give byte 0, which decodes to lo. Steps
    // above hi are clamped to 255.
    if (!(step >= lo) || !(hi > lo))
        return 0;
    // Example: lo = -1, hi = 3, step = 1 gives 2 * 255 / 4 = 127.5, which rounds to 128 and
    // decodes to about 1.008.
    float s = std::round((std::min(step, hi) - lo) * 255.0f / (hi - lo));
    return uint8_t(std::clamp(s, 0.0f, 255.0f));
}

float step_byte_value(uint8_t s, float lo, float hi) {
    return lo + float(s) / 255.0f * (hi - lo);
}

// All multi-byte packet fields are little-endian: low byte first.
void put16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put24(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
}
uint16_t get16(const uint8_t *p) {
    return uint16_t(p[0] | (p[1] << 8));
}
uint32_t get24(const uint8_t *p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
}

// The two bytes of a stroke's dig vector and intensity.
void put_vector(uint8_t *p, const ErodeStroke &s) {
    // Four bits carry the intensity: a full accumulation of 16 samples
    // travels as 15 rather than wrapping to 0.
    int i = std::clamp(int(s.intensity), 0, 15);
    // Each byte holds two intensity bits in its low bits and a 6-bit vector code in its high bits.
    // Example: intensity 6 (0b0110) puts 2 into p[0] and 1 into p[1].
    p[0] = uint8_t((i & 3) | (vector_code(s.a) << 2));
    p[1] = uint8_t(((i >> 2) & 3) | (vector_code(s.b) << 2));
}
void get_vector(const uint8_t *p, ErodeStroke *s) {
    // This reassembles the intensity from the two 2-bit halves, the inverse of put_vector.
    s->intensity = (p[0] & 3) | ((p[1] & 3) << 2);
    s->a = vector_value(uint8_t(p[0] >> 2));
    s->b = vector_value(uint8_t(p[1] >> 2));
}

// Calls `each` for every stroke a packet holds, in order; false for a packet
// that is too short or of another type.
template <typename F>
bool decode_each(const uint8_t *p, size_t length, float size, F each) {
    // The header holds the type byte, four 16-bit range codes (min dx, min dz, max dx, max dz),
    // two 24-bit positions at bytes 9 and 12, and the first stroke's vector bytes at 15.
    if (!p || length < size_t(ERODE_PACKET_HEADER) || p[0] != ERODE_PACKET_TYPE)
        return false;
    float min_dx = step_value(get16(p + 1)), min_dz = step_value(get16(p + 3));
    float max_dx = step_value(get16(p + 5)), max_dz = step_value(get16(p + 7));
    ErodeStroke s;
    s.x = position_value(get24(p + 9), size);
    s.z = position_value(get24(p + 12), size);
    get_vector(p + 15, &s);
    each(s);
    // Each further 4-byte record is an x step byte, a z step byte and two vector bytes. A step is
    // added to the previous decoded position, and a trailing record shorter than 4 bytes is
    // ignored.
    for (size_t at = ERODE_PACKET_HEADER; at + 4 <= length; at += 4) {
        s.x += step_byte_value(p[at], min_dx, max_dx);
        s.z += step_byte_value(p[at + 1], min_dz, max_dz);
        get_vector(p + at + 2, &s);
        each(s);
    }
    return true;
}

// ---------------------------------------------------------------- base heights

// Height of the loaded (undug) surface under a point, on the same triangles
// as terrain_height_at.
float base_height_at(const Terrain *t, float x, float z) {
    // Without a base table that matches dim × dim, the current height stands in, so the dig depth
    // passed to limit_factors becomes zero.
    if (t->base_heights.size() != size_t(t->dim) * size_t(t->dim) || t->dim < 1)
        return terrain_height_at(t, x, z);
    auto coord = [t](float w) {
        float u = w / t->spacing;
        // Grid coordinates are kept within [-1, dim], and NaN maps to -1. The at lambda then
        // clamps indices to the edge samples.
        if (!(u >= -1.0f))
            return -1.0f;
        return std::min(u, float(t->dim));
    };
    auto at = [t](int i, int j) {
        i = std::clamp(i, 0, t->dim - 1);
        j = std::clamp(j, 0, t->dim - 1);
        return t->base_heights[size_t(j) * size_t(t->dim) + size_t(i)];
    };
    float u = coord(x), v = coord(z);
    int i = int(std::floor(u)), j = int(std::floor(v));
    float du = u - float(i), dv = v - float(j);
    int i0, j0, ix, jx, iz, jz;
    float fx, fz;
    // The cell's diagonal depends on the parity of i + j. Example: in an even cell with du = 0.2
    // and dv = 0.7, the corner is (i, j+1), with fx = 0.2 toward (i+1, j+1) and fz = 0.3 toward
    // (i, j).
    if (((i + j) & 1) == 0) {
        if (dv > du) {
            i0 = i, j0 = j + 1, ix = i + 1, jx = j + 1, iz = i, jz = j, fx = du, fz = 1.0f - dv;
        } else {
            i0 = i + 1, j0 = j, ix = i, jx = j, iz = i + 1, jz = j + 1, fx = 1.0f - du, fz = dv;
        }
    } else if (du + dv > 1.0f) {
        i0 = i + 1, j0 = j + 1, ix = i, jx = j + 1, iz = i + 1, jz = j, fx = 1.0f - du, fz = 1.0f - dv;
    } else {
        i0 = i, j0 = j, ix = i + 1, jx = j, iz = i, jz = j + 1, fx = du, fz = dv;
    }
    float h0 = at(i0, j0);
    // The height is the corner height plus the two edge differences weighted by fx and fz.
    return h0 + fx * (at(ix, jx) - h0) + fz * (at(iz, jz) - h0);
}

// The depth-limit factors of a surface for a dig depth g.
void limit_factors(const ErodeParams &p, float g, float *f1, float *f2) {
    int k = std::min(p.limit_count, ERODE_LIMITS);
    if (k < 1) {
        // A tile that never went through "addtile" has no table; the
        // committed default is the single entry (0, 1, 1).
        *f1 = *f2 = 1.0f;
        return;
    }
    int i = 0;
    float t = 0.0f;
    const auto &d = p.limit_depth;
    // Depths before the first table entry, and tables with a single entry, use entry 0 with t = 0.
    // Depths past the last entry fall through to entry k-1.
    if (k > 1 && g >= d[0]) {
        i = k - 1;
        for (int m = 0; m + 1 < k; ++m) {
            if (g < d[size_t(m) + 1]) {
                i = m;
                float span = d[size_t(m) + 1] - d[size_t(m)];
                // Example: with depths {0, 2, 4} and g = 3, m = 1 and t = 0.5, so the factors lie
                // halfway between entries 1 and 2. A zero span avoids dividing by zero.
                t = span > 0.0f ? (g - d[size_t(m)]) / span : 0.0f;
                break;
            }
        }
    }
    // Clamping b makes the last entry interpolate with itself.
    size_t a = size_t(i), b = size_t(std::min(i + 1, k - 1));
    *f1 = p.limit_factor1[a] + (p.limit_factor1[b] - p.limit_factor1[a]) * t;
    *f2 = p.limit_factor2[a] + (p.limit_factor2[b] - p.limit_factor2[a]) * t;
}

const ErodeParams &erode_params_at(const Terrain *t, float x, float z) {
    static const ErodeParams defaults{};
    // With no tile types the static defaults are used. A tile index past the table falls back to
    // tile 0.
    if (t->tile_types.empty())
        return defaults;
    size_t k = size_t(terrain_tile_at(t, x, z));
    return k < t->tile_types.size() ? t->tile_types[k].erode : t->tile_types[0].erode;
}

// One stroke on the height field.
void apply_stroke(Terrain *t, const ErodeStroke &s, float level) {
    const ErodeParams &p = erode_params_at(t, s.x, s.z);
    // The stroke removes material around its centre and sets it down w feet away, against the
    // direction of the dig vector.
    float u = terrain_height_at(t, s.x, s.z);
    float v = std::hypot(s.a, s.b);
    // Vectors shorter than 0.125 move nothing. Displacement reaches its full length at 1, which
    // matches the 0.125..1 lengths that dig_wheel produces.
    float w = ramp(v, 0.125f, 1.0f) * p.displacement;
    // A stroke without a direction (or too short for one) puts its dirt back
    // at its own centre.
    float dx = s.x, dz = s.z;
    if (w > 0.0f && v > 0.0f) {
        dx = s.x - s.a / v * w;
        dz = s.z - s.b / v * w;
    } else {
        w = 0.0f;
    }
    float b = terrain_height_at(t, dx, dz);
    // Strokes whose destination is too far above or below the centre for the distance are dropped
    // whole. When w is 0 the destination is the centre itself, so b equals u and the test passes.
    if (b - u > p.max_slope * w || b - u < p.min_slope * w)
        return;
    float n = level * 0.00048828125f;  // 2^-11
    // Dumping downhill strengthens the stroke. Example: u - b = 2, w = 4 and downhill_scale 1 give
    // n × 1.5.
    if (b < u && w > 0.0f)
        n *= 1.0f + (u - b) * p.downhill_scale / w;
    float f1, f2;
    // The dig depth is how far the current surface lies below the loaded surface, so the limit
    // table shapes how deep holes are allowed to go.
    limit_factors(p, base_height_at(t, s.x, s.z) - u, &f1, &f2);
    // The negated results of the outer and inner bumps are summed and handed to
    // terrain_spread_bump at the destination.
    float v1 = -terrain_add_bump(t, s.x, s.z, p.radius, -float(s.intensity) * p.depth * n * f1);
    float v2 = -terrain_add_bump(t, s.x, s.z, p.inner_radius, -p.inner_depth * n * f2);
    terrain_spread_bump(t, dx, dz, p.radius, v1 + v2);
}

void push_stroke(terrain_erosion *e, const ErodeStroke &s) {
    // When the ring is full, new strokes are dropped, and the message is printed only once.
    if (e->length >= uint32_t(ERODE_QUEUE_SIZE)) {
        if (!e->full_reported) {
            e->full_reported = true;
            velk_say(VELK_LINE, "Erode queue full!");
        }
        return;
    }
    // The ring is allocated on first use. The tail slot is head + length, wrapped around the ring.
    if (e->ring.size() != size_t(ERODE_QUEUE_SIZE))
        e->ring.assign(size_t(ERODE_QUEUE_SIZE), ErodeStroke{});
    e->ring[(e->head + e->length) % uint32_t(ERODE_QUEUE_SIZE)] = s;
    e->length++;
}

}  // namespace

// ---------------------------------------------------------------- packets

int encode_erode_packet(const ErodeStroke *strokes, int count, float min_dx, float max_dx, float min_dz,
                        float max_dz, float terrain_size, uint8_t out[ERODE_PACKET_MAX]) {
    if (!strokes || count < 1)
        return 0;
    // Strokes past ERODE_PACKET_STROKES are dropped. The return value counts the header plus 4
    // bytes for each further stroke.
    count = std::min(count, ERODE_PACKET_STROKES);
    // Rounded outwards, so every step fits the decoded range.
    uint16_t q_min_dx = step_code(min_dx - 0.0625f), q_max_dx = step_code(max_dx + 0.0625f);
    uint16_t q_min_dz = step_code(min_dz - 0.0625f), q_max_dz = step_code(max_dz + 0.0625f);
    // The decoded range values are used, so the step bytes here match what decode_each
    // reconstructs.
    float lo_x = step_value(q_min_dx), hi_x = step_value(q_max_dx);
    float lo_z = step_value(q_min_dz), hi_z = step_value(q_max_dz);
    out[0] = ERODE_PACKET_TYPE;
    put16(out + 1, q_min_dx);
    put16(out + 3, q_min_dz);
    put16(out + 5, q_max_dx);
    put16(out + 7, q_max_dz);
    uint32_t qx = position_code(strokes[0].x, terrain_size), qz = position_code(strokes[0].z, terrain_size);
    put24(out + 9, qx);
    put24(out + 12, qz);
    put_vector(out + 15, strokes[0]);
    // Each step is taken from the position the decoder will have reached,
    // so the rounding errors do not add up along the packet.
    float x = position_value(qx, terrain_size), z = position_value(qz, terrain_size);
    int at = ERODE_PACKET_HEADER;
    for (int k = 1; k < count; ++k, at += 4) {
        const ErodeStroke &s = strokes[k];
        uint8_t sx = step_byte(s.x - x, lo_x, hi_x), sz = step_byte(s.z - z, lo_z, hi_z);
        out[at] = sx;
        out[at + 1] = sz;
        put_vector(out + at + 2, s);
        x += step_byte_value(sx, lo_x, hi_x);
        z += step_byte_value(sz, lo_z, hi_z);
    }
    return at;
}

// A packet that is rejected yields an empty vector.
std::vector<ErodeStroke> decode_erode_packet(const uint8_t *packet, size_t length, float terrain_size) {
    std::vector<ErodeStroke> out;
    (void)decode_each(packet, length, terrain_size, [&out](const ErodeStroke &s) { out.push_back(s); });
    return out;
}

void queue_erode_packet(terrain_erosion *e, const Terrain *t, const uint8_t *packet, size_t length) {
    // Without a terrain the size is 0, so every decoded position becomes 0.
    float size = t ? t->extent : 0.0f;
    (void)decode_each(packet, length, size, [e](const ErodeStroke &s) { push_stroke(e, s); });
}

void reset_erode_queue(terrain_erosion *e) {
    // Only the indices and the postponement are cleared. Old ring contents stay, and full_reported
    // is left unchanged.
    e->head = 0;
    e->length = 0;
    e->postponed = false;
    e->postpone_until = 0;
}

void apply_erode_queue(terrain_erosion *e, Terrain *t, const float *rider, float level, int32_t now) {
    // An expired postponement, or a backlog over 8192 strokes, makes this call ignore the rider,
    // so the queue cannot stall forever.
    if ((e->postponed && now >= e->postpone_until) || e->length > 8192u) {
        rider = nullptr;
        e->postponed = false;
    }
    if (rider && !all_finite(rider[0], rider[2]))
        rider = nullptr;
    // The budget grows with the backlog. Example: 1024 queued gives 2 + 0 + 4 = 6 strokes; 10000
    // queued gives 19 + 28 + 4 = 51.
    uint32_t budget = e->length / 512 + (e->length > 8192u ? (e->length - 8192u) / 64 : 0) + 4;
    // Without a height field, strokes are still dequeued so that the queue drains.
    bool have_ground = !t->heights.empty();
    for (; budget > 0 && e->length > 0; --budget) {
        const ErodeStroke &s = e->ring[e->head];
        if (rider) {
            float dx = s.x - rider[0], dz = s.z - rider[2];
            // The head stroke is kept rather than skipped, so every client applies the strokes in
            // the same order.
            if (dx * dx + dz * dz <= k_rider_clearance * k_rider_clearance) {
                int32_t until = now + k_postpone_tics;
                // An earlier deadline is kept, so repeated hits cannot push the postponement out
                // indefinitely.
                e->postpone_until = e->postponed ? std::min(e->postpone_until, until) : until;
                e->postponed = true;
                return;
            }
        }
        // The stroke is copied before its slot is released.
        ErodeStroke stroke = s;
        e->head = (e->head + 1) % uint32_t(ERODE_QUEUE_SIZE);
        e->length--;
        if (have_ground)
            apply_stroke(t, stroke, level);
    }
}

// ---------------------------------------------------------------- digging

void send_erode_packet(dig_accumulator *acc, const dig_env &env) {
    if (acc->stroke_count < 1)
        return;
    uint8_t packet[ERODE_PACKET_MAX];
    float size = env.terrain ? env.terrain->extent : 0.0f;
    int n = encode_erode_packet(acc->strokes.data(), acc->stroke_count, acc->min_dx, acc->max_dx, acc->min_dz,
                                acc->max_dz, size, packet);
    // The packet state is cleared before sending. Without a send callback the packet goes to the
    // local queue; with neither, it is dropped.
    acc->stroke_count = 0;
    acc->min_dx = acc->max_dx = acc->min_dz = acc->max_dz = 0.0f;
    if (env.send)
        env.send(env.send_ctx, packet, n);
    else if (env.erosion)
        queue_erode_packet(env.erosion, env.terrain, packet, size_t(n));
}

void commit_stroke(dig_accumulator *acc, const dig_env &env) {
    if (acc->count < 1)
        return;
    ErodeStroke s;
    double n = acc->count;
    // The stroke is the mean position and vector of its samples. Its intensity is the sample
    // count.
    s.x = float(acc->sum_x / n);
    s.z = float(acc->sum_z / n);
    s.a = float(acc->sum_a / n);
    s.b = float(acc->sum_b / n);
    s.intensity = acc->count;
    acc->count = 0;
    acc->sum_x = acc->sum_z = acc->sum_a = acc->sum_b = 0.0;
    acc->distance = 0.0f;

    // A full packet is sent first, so the slot written below always exists.
    if (acc->stroke_count >= ERODE_PACKET_STROKES)
        send_erode_packet(acc, env);
    // Each packet's range starts at 0 and widens to cover every step. The negated test also
    // catches NaN steps.
    if (acc->stroke_count > 0) {
        const ErodeStroke &prev = acc->strokes[size_t(acc->stroke_count) - 1];
        float dx = s.x - prev.x, dz = s.z - prev.z;
        float lo_x = std::min(acc->min_dx, dx), hi_x = std::max(acc->max_dx, dx);
        float lo_z = std::min(acc->min_dz, dz), hi_z = std::max(acc->max_dz, dz);
        if (!(hi_x - lo_x <= k_max_step_range) || !(hi_z - lo_z <= k_max_step_range)) {
            // After the flush, stroke_count is 0, so this stroke is written as the next packet's
            // first stroke with an absolute position.
            send_erode_packet(acc, env);  // this stroke starts the next packet
        } else {
            acc->min_dx = lo_x, acc->max_dx = hi_x, acc->min_dz = lo_z, acc->max_dz = hi_z;
        }
    }
    acc->strokes[size_t(acc->stroke_count++)] = s;
    acc->last_commit_tic = env.tic;
}

void dig_wheel(dig_accumulator *acc, const dig_contact &c, bool is_front, const dig_env &env) {
    auto timeout = [acc, &env] {
        // A partial stroke is committed and sent so that the strokes do not wait for more samples
        // that may never come.
        if (acc->stroke_count > 0 && env.tic - acc->last_commit_tic > k_send_after) {
            commit_stroke(acc, env);
            send_erode_packet(acc, env);
        }
    };
    // Without contact or terrain, only the timeout check runs.
    if (!c.touching || !env.terrain) {
        timeout();
        return;
    }
    const Terrain *t = env.terrain;
    const ErodeParams &p = erode_params_at(t, c.point[0], c.point[2]);
    const auto &f = c.force;
    const auto &vw = c.wheel_velocity;
    std::array<float, 3> n = terrain_face_normal(t, c.point[0], c.point[2]);
    float speed = std::sqrt(vw[0] * vw[0] + vw[1] * vw[1] + vw[2] * vw[2]);
    float hlen = std::hypot(vw[0], vw[2]);
    const auto &pv = c.point_velocity;
    float slip = std::sqrt(pv[0] * pv[0] + pv[1] * pv[1] + pv[2] * pv[2]);

    // The slip factor moves from slip_base_scale to slip_scale as slip goes from slip_lower to
    // slip_upper. The speed factor fades digging in between off_speed and on_speed.
    float ks = p.slip_base_scale + ramp(slip, p.slip_lower, p.slip_upper) * (p.slip_scale - p.slip_base_scale);
    float kv = ramp(speed, p.off_speed, p.on_speed);
    float nn = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
    // This removes project_to_ground times the force's component along the face normal. Dividing
    // by nn removes the need for a unit normal.
    float fn = nn > 0.0f ? p.project_to_ground * (f[0] * n[0] + f[1] * n[1] + f[2] * n[2]) / nn : 0.0f;
    float dpx = (f[0] - fn * n[0]) * kv * ks;
    float dpz = (f[2] - fn * n[2]) * kv * ks;
    if (hlen > 0.0f) {
        float lx = -vw[2] / hlen, lz = vw[0] / hlen;  // horizontal normal of the travel
        // Adding (lateral_scale - 1) times the part across the horizontal travel leaves that part
        // multiplied by lateral_scale.
        float lat = (dpx * lx + dpz * lz) * (p.lateral_scale - 1.0f);
        dpx += lat * lx;
        dpz += lat * lz;
    }
    if (is_front) {
        dpx *= p.front_scale;
        dpz *= p.front_scale;
    }
    if (env.erosion)
        env.erosion->debug = {speed, slip, f[0], f[2], dpx, dpz};

    float len = std::hypot(dpx, dpz);
    // No sample is taken when the push is at or below p.lower, shorter than 1/32, or not finite.
    // Only the timeout runs then.
    if (!(len > p.lower) || !(len * len > 1.0f / 1024.0f) || !std::isfinite(len)) {
        timeout();
        return;
    }
    // The dig vector is rescaled to a length between 0.125 (at p.lower) and 1 (at p.upper or
    // above).
    float s = (ramp(len, p.lower, p.upper) * 0.875f + 0.125f) / len;
    float x = c.point[0], z = c.point[2];
    float a = dpx * s, b = dpz * s;
    float d = acc->count > 0 ? std::hypot(x - acc->last_x, z - acc->last_z) : 0.0f;

    // Samples are accumulated until 16 are held or the travel reaches 1 ft.
    if (acc->count == 0 || (acc->count < k_max_samples && acc->distance + d < 1.0f)) {
        acc->distance += d;
    } else {
        int old_count = acc->count;
        float travelled = acc->distance + d;
        commit_stroke(acc, env);
        // Travel past 1 ft carries over to the new stroke unless the stroke was full or the travel
        // reached 2 ft. Example: 0.8 + 0.5 commits and leaves 0.3.
        acc->distance = (old_count == k_max_samples || travelled >= 2.0f) ? 0.0f : travelled - 1.0f;
    }
    // The current sample is added after any commit, so it starts the next stroke.
    acc->sum_x += x;
    acc->sum_z += z;
    acc->sum_a += a;
    acc->sum_b += b;
    acc->count++;
    acc->last_x = x;
    acc->last_z = z;
}
