// Learned lines: the sections of a track, recording human riders' lines,
// the statistics computer riders gather on them, picking the next line for
// a computer rider, the fastest lap chains, and the lines files.

#include "race/race_local.h"

#include "files/files.h"
#include "platform/platform.h"
#include "sim/sim.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace {

// Failure costs are in tics, so 128 tics make one second; line_time and slot_cost add this 640 in
// proportion to a line's failure rate.
constexpr int32_t k_fail_cost = 640;       // 5 s: the cost of a failure
constexpr int32_t k_trouble_window = 128;  // 1 s: trouble just after a gate also blames the line before
constexpr int k_lookahead = 8;             // sections a pick looks ahead
constexpr double k_far = 1000000.0;        // ft: the centre of a straight line's "circle"
// Marks a line with no usable chain; comparisons written as `<` skip it, and lookahead_scores
// turns it into a score of 0.
constexpr double k_inf = std::numeric_limits<double>::infinity();
// Ceilings that normalise_line_stats applies to loaded statistics: counts stop at 65535, sums at
// 100000000.
constexpr int32_t k_stat_cap = 65535;
constexpr int32_t k_sum_cap = 100000000;
constexpr size_t k_buffer_reserve = 1024;  // samples: a section of 4 minutes

// Indexed by skill; lines_file_name clamps the skill into 0..SKILL_COUNT-1 first, so an
// out-of-range skill reads the nearest file.
const char *const k_file_names[SKILL_COUNT] = {"lines_novice", "lines_amateur", "lines_expert"};

// Personality numbers are 1-based: name i is number i + 1, and row i of k_personalities holds that
// number's picking parameters.
const char *const k_personality_names[4] = {"steady", "charger", "sprinter", "tester"};
const personality_info k_personalities[4] = {
    {0, 0, 1.0, 0.2, 0.4},
    {2, 1, 10.0, 0.2, 0.4},
    {1, 0, 10.0, 0.0, 0.1},
    {3, 3, 1.0, 0.2, 0.4},
};

// The sum is formed in 64 bits and clamped, so sat_add(INT32_MAX, 1) stays INT32_MAX; counters and
// serials grown with it stop at the top instead of wrapping to negative.
int32_t sat_add(int32_t a, int64_t b)
{
    return int32_t(std::clamp<int64_t>(int64_t(a) + b, INT32_MIN, INT32_MAX));
}

// A slot holds a line exactly when it has samples; offer_line fills empty slots first, and
// searches skip unused ones.
bool line_used(const LineSlot &l)
{
    return !l.samples.empty();
}

// Gate entries at or above GATE_NO_LEARN open no section, so section numbering skips them.
bool is_marked(int32_t entry)
{
    return entry >= GATE_NO_LEARN;
}

// Horizontal distance only (x and z), ignoring height, as used for circle radii.
double hdist(v3 a, const LineSample &s)
{
    double dx = double(s.x) - a.x, dz = double(s.z) - a.z;
    return std::sqrt(dx * dx + dz * dz);
}

v3 at(const LineSample &s)
{
    return {double(s.x), double(s.y), double(s.z)};
}

double dist2(const LineSample &a, const LineSample &b)
{
    return length2(at(a) - at(b));
}

// The centre of the circle through a, b, c in the horizontal plane; when
// they lie on a line (or so nearly that the centre is lost), a point
// 1000000 ft away along the perpendicular at c.
v3 circle_centre(v3 a, v3 b, v3 c)
{
    // Coordinates are taken relative to a; d is twice the signed area of triangle a, b, c in the
    // x/z plane, and d == 0 means the three points are collinear.
    double bx = b.x - a.x, bz = b.z - a.z, cx = c.x - a.x, cz = c.z - a.z;
    double d = 2.0 * (bx * cz - bz * cx);
    if (d != 0.0) {
        double b2 = bx * bx + bz * bz, c2 = cx * cx + cz * cz;
        // Circumcentre of the triangle, shifted back by a; height is dropped.
        v3 p{a.x + (cz * b2 - bz * c2) / d, 0.0, a.z + (bx * c2 - cx * b2) / d};
        double dx = p.x - c.x, dz = p.z - c.z;
        // A centre more than k_far from c, or a non-finite one from a tiny d, counts as straight.
        if (std::isfinite(p.x) && std::isfinite(p.z) && dx * dx + dz * dz <= k_far * k_far)
            return p;
    }
    // Direction of travel at c, falling back to a→c and then to -z when points coincide; the
    // centre is then placed k_far to one side, so with dir (1,0,0) it sits at (c.x, c.z +
    // 1000000).
    v3 dir = unit_or(v3{c.x - b.x, 0.0, c.z - b.z}, unit_or(v3{c.x - a.x, 0.0, c.z - a.z}, v3{0.0, 0.0, -1.0}));
    return {c.x - dir.z * k_far, 0.0, c.z + dir.x * k_far};
}

// A slot's cost when a candidate would replace it (tics).
int64_t slot_cost(const LineSlot &l)
{
    int64_t t = std::max(l.tests, 0), f = std::max(l.failures, 0);
    // A tested slot costs its failure share of 640 plus its mean B time: tests 8, failures 2,
    // sum_b 2000 give 640·2/10 + 2000/8 = 128 + 250 = 378 tics.
    if (t > 0)
        return k_fail_cost * f / (t + f) + int64_t(l.sum_b) / t;
    // An untested slot costs its recorded B time plus 25%, and a further 640 if it has already
    // failed.
    return int64_t(l.time_b) * 5 / 4 + (f > 0 ? k_fail_cost : 0);
}

int find_serial(const std::array<LineSlot, LINES_PER_SECTION> &slots, int32_t serial)
{
    // Serial 0 stands for "no pick" and never matches; a serial matches only a slot that still
    // holds a line.
    if (serial == 0)
        return -1;
    for (int i = 0; i < LINES_PER_SECTION; ++i)
        if (slots[size_t(i)].serial == serial && line_used(slots[size_t(i)]))
            return i;
    return -1;
}

// Same sample count, every sample within 1/16 ft and within 1/16 in speed; the `!(x <= y)` form
// makes a NaN count as different.
bool duplicate(const LineSlot &l, std::span<const LineSample> c)
{
    if (!line_used(l) || l.samples.size() != c.size())
        return false;
    for (size_t i = 0; i < c.size(); ++i) {
        if (!(dist2(l.samples[i], c[i]) <= 1.0 / 256.0))
            return false;
        if (!(std::fabs(double(l.samples[i].speed) - double(c[i].speed)) <= 1.0 / 16.0))
            return false;
    }
    return true;
}

double seconds(int64_t tics)
{
    return double(tics) * RACE_TIC_LENGTH;
}

}  // namespace

// ---------------------------------------------------------------- sections

int32_t section_number(const race_timing &rt, int32_t k)
{
    // -1 for invalid timing, a negative index, or a course with no counting gates per lap.
    if (!rt.valid || k < 0 || rt.counting_normal <= 0 || rt.normal_lap <= 0)
        return -1;
    const int32_t D = rt.first_lap, M = rt.normal_lap;
    // First-lap gates are numbered from zero, skipping marked ones: with gates unmarked, marked,
    // unmarked, gate 2 opens section 1; a marked gate itself gives -1.
    if (k < D) {
        if (is_marked(rt.sequence[size_t(k)]))
            return -1;
        int32_t n = 0;
        for (int32_t i = 0; i < k; ++i)
            n += is_marked(rt.sequence[size_t(i)]) ? 0 : 1;
        return n;
    }
    // Later gates repeat the normal-lap pattern after first_lap: with first_lap 4, normal_lap 3
    // and k 11, lap is 2 and j is 1, giving counting_first + 2·counting_normal + unmarked gates
    // before j.
    int32_t lap = (k - D) / M, j = (k - D) % M;
    if (is_marked(rt.sequence[size_t(D + j)]))
        return -1;
    int32_t n = 0;
    for (int32_t i = 0; i < j; ++i)
        n += is_marked(rt.sequence[size_t(D + i)]) ? 0 : 1;
    // Computed in 64 bits so a huge lap count yields -1 instead of wrapping.
    int64_t total = int64_t(rt.counting_first) + int64_t(lap) * rt.counting_normal + n;
    return total > INT32_MAX ? -1 : int32_t(total);
}

// Inverse of section_number: the gate index that opens section number n, or -1.
int32_t section_start_gate(const race_timing &rt, int32_t n)
{
    if (!rt.valid || n < 0 || rt.counting_normal <= 0)
        return -1;
    const int32_t D = rt.first_lap, M = rt.normal_lap;
    int32_t lap = 0, want = n;
    int32_t base = 0, count = D;
    // Numbers past the first lap land in a repeated normal lap: with counting_first 3,
    // counting_normal 2 and n 6, lap is 1 and want is 1, the second unmarked normal gate one lap
    // on.
    if (n >= rt.counting_first) {
        lap = (n - rt.counting_first) / rt.counting_normal;
        want = (n - rt.counting_first) % rt.counting_normal;
        base = D;
        count = M;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (is_marked(rt.sequence[size_t(base + i)]))
            continue;
        // want counts down through unmarked gates only, so the want-th unmarked one is returned.
        if (want-- == 0) {
            int64_t k = int64_t(base) + int64_t(lap) * M + i;
            return k > INT32_MAX ? -1 : int32_t(k);
        }
    }
    return -1;
}

// First-lap sections stand alone and later numbers repeat with period normal_sections: with first
// 3, normal 5 and n 14, the stored section is 3 + 11 % 5 = 4.
int wrap_section(const learned_lines &ll, int32_t n)
{
    if (n < 0 || ll.normal_sections <= 0 || ll.sections.empty())
        return -1;
    if (n < ll.first_sections)
        return n;
    return ll.first_sections + (n - ll.first_sections) % ll.normal_sections;
}

// ---------------------------------------------------------------- names and personalities

const char *lines_file_name(int skill)
{
    return k_file_names[std::clamp(skill, 0, SKILL_COUNT - 1)];
}

int personality_by_name(const char *name)
{
    // An unknown or null name is logged and falls back to personality 1.
    for (int i = 0; i < 4; ++i)
        if (name && std::string(name) == k_personality_names[i])
            return i + 1;
    velk_say(VELK_LINE, "auto pilot personality '%s' not found\n", name ? name : "");
    return 1;
}

const personality_info &personality(int p)
{
    // Any number outside 1..4 uses the first row.
    return k_personalities[(p >= 1 && p <= 4) ? p - 1 : 0];
}

// ---------------------------------------------------------------- reset

void lines_reset(learned_lines *ll, const race_timing &rt)
{
    // With no normal sections the track cannot be learned; both counts become 0, leaving sections
    // empty, which record_lines_with, line_failed, wrap_section and analyze_lines check.
    ll->first_sections = rt.valid ? rt.counting_first : 0;
    ll->normal_sections = rt.valid ? rt.counting_normal : 0;
    if (ll->normal_sections <= 0)
        ll->first_sections = ll->normal_sections = 0;
    ll->sections.clear();
    ll->sections.resize(size_t(ll->first_sections + ll->normal_sections));
    // Serials start at 1 because 0 means "no pick".
    ll->next_serial = 1;
    // One fastest-line serial per section and mode, 0 meaning none chosen yet.
    for (std::vector<int32_t> &f : ll->fastest)
        f.assign(ll->sections.size(), 0);
    ll->present = false;
}

void line_rider_reset(line_rider *lr, int personality)
{
    // Both parity buffers are emptied but keep reserved room, so recording avoids growing them
    // mid-ride.
    for (std::vector<LineSample> &b : lr->buffer) {
        b.clear();
        b.reserve(k_buffer_reserve);
    }
    lr->canceled = {};
    // -1: the buffer holds no section, so begin_section offers nothing from it.
    lr->buffer_section = {-1, -1};
    lr->personality = personality;
    lr->picked = {};
    lr->pending = {};
    lr->done = false;
    lr->gate = 0;
    lr->section = -1;
    lr->trouble_seen = false;
}

// ---------------------------------------------------------------- line times and connections

double line_time(const LineSlot &l, int mode)
{
    // Negative statistics read as zero; modes 0–2 weigh the failure rate differently and add the
    // mean A time.
    double t = std::max(l.tests, 0), f = std::max(l.failures, 0), sa = std::max(l.sum_a, 0);
    switch (mode) {
    // Fewer than 5 tests costs 1000000, so tried lines win; tests 10, failures 2, sum_a 1500 give
    // 2/12·640 + 150 ≈ 256.7.
    case 0:
        return t < 5 ? 1000000.0 : std::clamp(f / (t + f), 0.0, 1.0) * k_fail_cost + sa / t;
    // Failures weigh 8/7 as much as in mode 0.
    case 1:
        return t < 5 ? 1000000.0 : std::clamp(f * 8.0 / 7.0 / (t + f), 0.0, 1.0) * k_fail_cost + sa / t;
    // One test is enough, and failures count four times: the same numbers give 8/12·640 + 150 ≈
    // 576.7.
    case 2:
        return t <= 0 ? 1000000.0 : std::clamp(4.0 * f / (t + f), 0.0, 1.0) * k_fail_cost + sa / t;
    // Favours little-tried lines: cost is 4000 + 1000 × bit length of tests + 4·failures, so tests
    // 3, failures 1 (value 7, 3 bits) cost 7000 and an untouched line costs 0; lines failing over
    // four times their tests after more than 5 tries cost 100000.
    default: {
        if (t + f > 5 && 4 * t < f)
            return 100000.0;
        if (t == 0 && f == 0)
            return 0.0;
        uint64_t v = uint64_t(t) + 4 * uint64_t(f);
        int k = 0;
        while (v) {
            ++k;
            v >>= 1;
        }
        return 1000.0 * k + 4000.0;
    }
    }
}

bool lines_connect(const LineSlot &a, const LineSlot &b)
{
    // Needs a's last three samples for a curve and b's first two.
    if (a.samples.size() < 3 || b.samples.size() < 2)
        return false;
    const LineSample &a0 = a.samples[a.samples.size() - 3], &a1 = a.samples[a.samples.size() - 2],
                     &a2 = a.samples.back();
    // Absolute speeds, since airborne samples store speed negated: b may start any amount faster
    // than a ends, but no more than 15 slower.
    if (!(std::fabs(double(a2.speed)) - std::fabs(double(b.samples[0].speed)) <= 15.0))
        return false;
    // b connects when its first sample lies within 2.5 ft of the radius of the circle through a's
    // last three samples and its second stays within 2 ft of the first's radius: with r0 40, d1
    // must lie in 37.5–42.5.
    v3 p = circle_centre(at(a0), at(a1), at(a2));
    double r0 = hdist(p, a2);
    double d1 = hdist(p, b.samples[0]), d2 = hdist(p, b.samples[1]);
    return d1 >= std::max(r0 - 2.5, 0.0) && d1 <= r0 + 2.5 && std::fabs(d2 - d1) <= 2.0;
}

// ---------------------------------------------------------------- storing recorded lines

int eviction_choice(const std::array<LineSlot, LINES_PER_SECTION> &slots)
{
    // Picks the slot offer_line replaces once every slot is used.
    std::array<int64_t, LINES_PER_SECTION> cost{};
    int reliable = 0;
    for (size_t i = 0; i < slots.size(); ++i) {
        const LineSlot &l = slots[i];
        cost[i] = slot_cost(l);
        // A slot whose first sample is more than 2 ft from every other used slot's first sample is
        // the only line starting there; its cost drops by a quarter so it is kept longer.
        bool alone = true;
        for (size_t j = 0; alone && j < slots.size(); ++j)
            if (j != i && line_used(slots[j]) && line_used(l) && dist2(slots[j].samples[0], l.samples[0]) <= 4.0)
                alone = false;
        if (alone)
            cost[i] = cost[i] * 3 / 4;
        // Reliable: failed fewer times than tested.
        if (l.failures < l.tests)
            ++reliable;
    }
    int best = -1;
    for (size_t i = 0; i < slots.size(); ++i) {
        // While 22 or fewer slots are reliable, those are protected and only unreliable ones
        // compete; otherwise the costliest slot of all is chosen.
        if (reliable <= 22 && slots[i].failures < slots[i].tests)
            continue;
        if (best < 0 || cost[i] > cost[size_t(best)])
            best = int(i);
    }
    return best;
}

int offer_line(learned_lines *ll, int s, std::span<const LineSample> samples, int32_t a, int32_t b)
{
    // Returns the slot filled, or -1 when rejected; a bad section index or empty samples are
    // rejected outright.
    if (s < 0 || size_t(s) >= ll->sections.size() || samples.empty())
        return -1;
    std::array<LineSlot, LINES_PER_SECTION> &slots = ll->sections[size_t(s)];
    for (const LineSlot &l : slots) {
        if (duplicate(l, samples)) {
            if (velk_verbosity() > 0)
                velk_say(VELK_LOG, "auto pilot: %d rejected (duplicate)\n", s);
            return -1;
        }
    }
    int target = -1;
    for (int i = 0; i < LINES_PER_SECTION && target < 0; ++i)
        if (!line_used(slots[size_t(i)]))
            target = i;
    bool empty = target >= 0;
    if (!empty)
        target = eviction_choice(slots);
    LineSlot &l = slots[size_t(target)];
    // A full section keeps its lines when the slot to evict costs less than the candidate's B time
    // plus 25%: with B 400 the bar is 500 tics, so a slot costing 480 stays.
    if (!empty && slot_cost(l) < int64_t(b) * 5 / 4) {
        if (velk_verbosity() > 0)
            velk_say(VELK_LOG, "auto pilot: %d rejected (too slow)\n", s);
        return -1;
    }
    if (velk_verbosity() > 0) {
        double avg_a = l.tests > 0 ? seconds(l.sum_a / l.tests) : 0.0;
        double avg_b = l.tests > 0 ? seconds(l.sum_b / l.tests) : 0.0;
        velk_say(VELK_LOG, "auto pilot: evicting %d (times: %.2f %.2f tested (%d %d): %.2f %.2f repl: %f %f)\n",
                 target, seconds(l.time_a), seconds(l.time_b), l.tests, l.failures, avg_a, avg_b, seconds(a),
                 seconds(b));
    }
    std::vector<LineSample> keep = std::move(l.samples);  // its room is reused
    l = LineSlot{};
    l.samples = std::move(keep);
    // assign copies into the kept vector's room.
    l.samples.assign(samples.begin(), samples.end());
    l.sample_count = int32_t(l.samples.size());
    l.time_a = a;
    l.time_b = b;
    // A fresh serial means picks that named the evicted line no longer find it through
    // find_serial.
    l.serial = ll->next_serial;
    ll->next_serial = sat_add(ll->next_serial, 1);
    return target;
}

// ---------------------------------------------------------------- computer riders' statistics

namespace {

// The slot of section number n that the rider rode, found by its serial
// among the last 4 picked; -1 when none.
int ridden_line(const learned_lines &ll, const line_rider &lr, int32_t n, int *ring)
{
    // Searches all four entries of the picked ring, not only n % 4, and reports which one matched
    // so the caller can clear it.
    int s = wrap_section(ll, n);
    if (s < 0)
        return -1;
    for (int i = 0; i < 4; ++i) {
        int k = find_serial(ll.sections[size_t(s)], lr.picked[size_t(i)]);
        if (k >= 0) {
            *ring = i;
            return k;
        }
    }
    return -1;
}

void count_failure(learned_lines *ll, line_rider *lr, int32_t n)
{
    // Clearing the pick after counting means one ride of a line is charged at most once.
    int ring = 0;
    int k = ridden_line(*ll, *lr, n, &ring);
    if (k < 0)
        return;
    LineSlot &l = ll->sections[size_t(wrap_section(*ll, n))][size_t(k)];
    l.failures = sat_add(l.failures, 1);
    lr->picked[size_t(ring)] = 0;
}

// Section number n was ridden in a tics and, with the next one, in b tics.
void count_test(learned_lines *ll, line_rider *lr, int32_t n, int32_t a, int32_t b)
{
    int ring = 0;
    int k = ridden_line(*ll, *lr, n, &ring);
    if (k < 0)
        return;
    LineSlot &l = ll->sections[size_t(wrap_section(*ll, n))][size_t(k)];
    // tests, sums and bests all grow from one call, so sum/tests stays a mean over the same rides.
    l.tests = sat_add(l.tests, 1);
    l.best_a = std::min(l.best_a, a);
    l.best_b = std::min(l.best_b, b);
    l.sum_a = sat_add(l.sum_a, a);
    l.sum_b = sat_add(l.sum_b, b);
    lr->picked[size_t(ring)] = 0;
}

// The section that gate index k lies in: begun at the last counting gate
// at or before it; -1 before the first.
int32_t section_at_gate(const race_timing &rt, int32_t k)
{
    if (!rt.valid || rt.normal_lap <= 0)
        return -1;
    // Searches back one whole lap at most, so a stretch of marked gates ends the search instead of
    // scanning to zero.
    int64_t lowest = std::max<int64_t>(int64_t(k) - rt.first_lap - rt.normal_lap, 0);
    for (int64_t g = k; g >= lowest; --g)
        if (!is_marked(gate_entry(rt, int32_t(g))))
            return section_number(rt, int32_t(g));
    return -1;
}

// Section number n's times from the rider's gate stamps: A through it, B
// through it and the next; false when a stamp is missing.
bool section_times(const race_timing &rt, const race_rider &r, int32_t n, int32_t *a, int32_t *b)
{
    // A spans the gates opening n and n+1, B those opening n and n+2; a negative or out-of-order
    // stamp gives false. Stamps 1000, 1300, 1700 give A 300 and B 700.
    int32_t g0 = section_start_gate(rt, n), g1 = section_start_gate(rt, n + 1), g2 = section_start_gate(rt, n + 2);
    int32_t t0 = gate_time(r, g0), t1 = gate_time(r, g1), t2 = gate_time(r, g2);
    if (g0 < 0 || g1 < 0 || g2 < 0 || t0 < 0 || t1 < t0 || t2 < t1)
        return false;
    *a = t1 - t0;
    *b = t2 - t0;
    return true;
}

// The rider passed counting gate k, which begins section number n: the
// section two back now has both its times, so its line is offered (a
// human's) or credited (a computer rider's); then the buffer of n's
// parity starts afresh.
void begin_section(race_state *rs, int slot, int32_t n)
{
    line_rider &lr = rs->learners[size_t(slot)];
    learned_lines &ll = rs->lines;
    const race_rider &r = rs->riders[size_t(slot)];
    // Buffers alternate by parity: buffer n & 1 still holds section n-2, which is offered now that
    // its B time through n-1 is known, just before the buffer is cleared for n.
    size_t p = size_t(n & 1);
    int32_t done = n - 2;
    int32_t a = 0, b = 0;
    // Times count only when the rider came through n-1 in order, so after a skip or a rewind
    // nothing is offered or credited.
    bool timed = done >= 0 && lr.section == n - 1 && section_times(*rs->timing, r, done, &a, &b);
    if (rs->mode[size_t(slot)] == SLOT_LOCAL) {
        // The buffer must still hold exactly the section being offered; a rewind sets
        // buffer_section to -1.
        if (timed && lr.buffer_section[p] == done) {
            if (lr.canceled[p]) {
                if (velk_verbosity() > 0)
                    velk_say(VELK_LOG, "auto pilot: %d canceled\n", wrap_section(ll, done));
            } else {
                (void)offer_line(&ll, wrap_section(ll, done), lr.buffer[p], a, b);
            }
        }
    } else {
        if (timed)
            count_test(&ll, &lr, done, a, b);
        // The line picked for n is ridden from here on.
        line_rider::pending_pick &pick = lr.pending[size_t(n) % lr.pending.size()];
        // A pending pick counts only if made for this very section; a stale one leaves no line
        // picked.
        lr.picked[size_t(n % 4)] = pick.section == n ? pick.serial : 0;
        pick = {};
    }
    lr.buffer[p].clear();
    lr.canceled[p] = false;
    lr.buffer_section[p] = n;
    lr.section = n;
}

// The race is over for the rider: no more recording, and a computer rider
// eases off along the rest of its path, from full speed to a quarter.
void finish_riding(race_state *rs, int slot)
{
    rs->learners[size_t(slot)].done = true;
    if (rs->mode[size_t(slot)] != SLOT_COMPUTER)
        return;
    autopilot_state &ap = rs->pilots[size_t(slot)];
    size_t from = size_t(std::max(ap.index, 0));
    size_t n = ap.path.size();
    if (from >= n)
        return;
    // The factor falls linearly from 1 at the current path point to 0.25 at the end: 5 points get
    // 1, 0.8125, 0.625, 0.4375 and 0.25; a single point gets 0.25.
    size_t span = n - 1 - from;
    for (size_t i = from; i < n; ++i) {
        double t = span > 0 ? double(i - from) / double(span) : 1.0;
        ap.path[i].speed *= float(1.0 - 0.75 * t);
    }
}

// Trouble: the first tic that sees it counts failures on a computer
// rider's lines and forgets its picks; the next gate cancels the section.
void note_trouble(race_state *rs, int slot)
{
    line_rider &lr = rs->learners[size_t(slot)];
    // While set, record_lines_with stops calling here until gate_passed clears it at the next
    // gate.
    lr.trouble_seen = true;
    if (rs->mode[size_t(slot)] != SLOT_COMPUTER)
        return;
    const race_rider &r = rs->riders[size_t(slot)];
    if (lr.section >= 0) {
        count_failure(&rs->lines, &lr, lr.section);
        // Trouble soon after a gate also blames the previous section: a gate stamped at tic 5000
        // and trouble at 5100 is 100 < 128 apart, so both get a failure.
        int32_t last = gate_time(r, r.progress - 1);
        if (lr.section > 0 && last >= 0 && int64_t(rs->clock.tic) - last < k_trouble_window)
            count_failure(&rs->lines, &lr, lr.section - 1);
    }
    // All picks are forgotten, so no line ridden through the trouble is later credited a test.
    lr.picked = {};
}

// The rider's progress moved on to `progress` (the gate progress - 1 was
// stamped this tic).
void gate_passed(race_state *rs, int slot, int32_t progress)
{
    line_rider &lr = rs->learners[size_t(slot)];
    // Trouble since the last gate spoils the section being recorded: its buffer is marked
    // canceled, so begin_section two sections later logs instead of offering it.
    if (lr.trouble_seen) {
        if (lr.section >= 0)
            lr.canceled[size_t(lr.section & 1)] = true;
        lr.trouble_seen = false;
    }
    // A marked gate gives -1 and opens no section.
    int32_t n = section_number(*rs->timing, progress - 1);
    if (n >= 0)
        begin_section(rs, slot, n);
}

}  // namespace

void record_lines_with(race_state *rs, int slot, const line_input &in)
{
    // Silently ignores bad slots, missing or invalid timing, and tracks with no sections.
    if (slot < 0 || slot >= RACE_SLOTS || !rs->timing || !rs->timing->valid || rs->lines.sections.empty())
        return;
    int32_t mode = rs->mode[size_t(slot)];
    if (mode != SLOT_LOCAL && mode != SLOT_COMPUTER)
        return;
    line_rider &lr = rs->learners[size_t(slot)];
    if (lr.done)
        return;
    // Only a human rider is sampled, every LINE_SAMPLE_TICS tics, into the buffer of the current
    // section's parity; before any section lr.section is -1, and -1 & 1 is 1.
    if (mode == SLOT_LOCAL && rs->clock.tic % LINE_SAMPLE_TICS == 0) {
        size_t p = size_t(lr.section & 1);
        double speed = std::fabs(in.speed);
        // Airborne samples store negative speed; lines_connect and join_quality read them through
        // fabs.
        LineSample s{float(in.position.x), float(in.position.y), float(in.position.z),
                     float(in.airborne ? -speed : speed), float(in.lean)};
        bool finite = std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.z) && std::isfinite(s.speed) &&
                      std::isfinite(s.lean);
        if (finite && lr.buffer[p].size() < size_t(MAX_LINE_SAMPLES))
            lr.buffer[p].push_back(s);
        else
            lr.canceled[p] = true;  // a broken sample, or a section never closed: no line
    }
    // Only the first tic of a trouble spell calls note_trouble.
    if (in.trouble && !lr.trouble_seen)
        note_trouble(rs, slot);

    const race_rider &r = rs->riders[size_t(slot)];
    if (r.progress < lr.gate) {
        // Put back (a back-up or a rewind): what was recorded is no line.
        lr.canceled = {true, true};
        lr.buffer_section = {-1, -1};
        lr.section = -1;
        lr.gate = r.progress;
    } else if (r.progress > lr.gate) {
        lr.gate = r.progress;
        gate_passed(rs, slot, r.progress);
    }
    if (r.finished)
        finish_riding(rs, slot);
}

void record_lines(race_state *rs, int slot)
{
    RiderState *r = rider_slot(slot);
    if (!r || !r->built)
        return;
    dxBody *frame = r->body[BODY_FRAME].get();
    const body_state b = read_body_state(frame);
    line_input in;
    in.position = to_v3(b.position);
    in.speed = length(to_v3(b.velocity));
    // Airborne when neither wheel has positive depth; the `!(x > 0)` form treats NaN as not
    // touching.
    in.airborne = !(r->wheel[0].depth > 0) && !(r->wheel[1].depth > 0);
    in.lean = lean_angle(frame);
    in.trouble = r->trouble || r->ride.in_trouble;
    record_lines_with(rs, slot, in);
}

void line_failed(race_state *rs, int slot, int32_t gate)
{
    // The failure is charged to the section holding that gate, on whatever line the rider picked
    // there.
    if (slot < 0 || slot >= RACE_SLOTS || !rs->timing || rs->lines.sections.empty())
        return;
    int32_t n = section_at_gate(*rs->timing, gate);
    if (n >= 0)
        count_failure(&rs->lines, &rs->learners[size_t(slot)], n);
}

// ---------------------------------------------------------------- picking

void lookahead_scores(const learned_lines &ll, int32_t n, int mode, std::array<double, LINES_PER_SECTION> *out)
{
    // A score of 1 everywhere means no preference.
    out->fill(1.0);
    if (n < 0 || ll.sections.empty())
        return;
    // Best chain totals from the last of the sections back to section n.
    std::array<double, LINES_PER_SECTION> next{}, cur{};
    // Works backward over 8 sections from n: cur[i] is line i's time plus the cheapest connected
    // continuation; unused lines, and lines with no connected successor, stay infinite.
    for (int j = k_lookahead - 1; j >= 0; --j) {
        const auto &slots = ll.sections[size_t(wrap_section(ll, n + j))];
        for (size_t i = 0; i < slots.size(); ++i) {
            cur[i] = k_inf;
            if (!line_used(slots[i]))
                continue;
            double rest = 0.0;
            if (j < k_lookahead - 1) {
                rest = k_inf;
                const auto &after = ll.sections[size_t(wrap_section(ll, n + j + 1))];
                for (size_t k = 0; k < after.size(); ++k)
                    if (next[k] < rest && lines_connect(slots[i], after[k]))
                        rest = next[k];
            }
            cur[i] = line_time(slots[i], mode) + rest;
        }
        next = cur;
    }
    double best = k_inf;
    for (double t : cur)
        best = std::min(best, t);
    // Scores are best/own: the best chain scores 1, one twice as costly 0.5, one with no chain 0.
    for (size_t i = 0; i < cur.size(); ++i) {
        if (!std::isfinite(best) || !(cur[i] > 0.0))
            (*out)[i] = 1.0;  // no chain anywhere, or nothing to compare with
        else
            (*out)[i] = std::isfinite(cur[i]) ? best / cur[i] : 0.0;
    }
}

double leader_lead(const race_rider &leader, const race_rider &second)
{
    // Compares stamps at the gate the second rider passed last: second at 3200 and leader at 2944
    // give 256 tics, a 2 s lead; otherwise 0.
    int32_t g = second.progress - 1;
    int32_t t2 = gate_time(second, g), t1 = gate_time(leader, g);
    return (t2 >= 0 && t1 >= 0 && t1 < t2) ? seconds(int64_t(t2) - t1) : 0.0;
}

namespace {

// The leader's mode: m1 while it leads by more than T seconds at the second
// rider's latest gate, else m0.
int picking_mode(const race_state &rs, int slot, const personality_info &pi)
{
    // Ranking: more progress first, then the earlier stamp at the latest gate, then the lower
    // slot.
    const race_rider *first = nullptr, *second = nullptr;
    int32_t first_tic = 0, second_tic = 0;
    auto ahead = [](const race_rider &a, int32_t ta, const race_rider *b, int32_t tb) {
        if (!b)
            return true;
        if (a.progress != b->progress)
            return a.progress > b->progress;
        if (ta != tb)
            return ta < tb;
        return a.slot < b->slot;
    };
    for (int k = 0; k < RACE_SLOTS; ++k) {
        const RiderState *b = rider_slot(k);
        if (!b || !b->built)
            continue;
        const race_rider &r = rs.riders[size_t(k)];
        int32_t t = r.progress > 0 ? gate_time(r, r.progress - 1) : 0;
        if (ahead(r, t, first, first_tic)) {
            second = first;
            second_tic = first_tic;
            first = &r;
            first_tic = t;
        } else if (ahead(r, t, second, second_tic)) {
            second = &r;
            second_tic = t;
        }
    }
    // Only the rider leading the race can switch to m1; with fewer than two built riders, m0 is
    // used.
    if (!first || !second || first != &rs.riders[size_t(slot)])
        return pi.m0;
    return leader_lead(*first, *second) > pi.lead ? pi.m1 : pi.m0;
}

// How well a line joins the end of the rider's path (or, with a path too
// short for a curve, how near it starts to the frame).
double join_quality(const std::vector<LineSample> &path, v3 frame, const LineSlot &l)
{
    if (l.samples.size() < 2)
        return 0.0;
    // With under three path points: 10 × the cube of closeness, full within 4 ft and zero beyond
    // 100 ft; 52 ft gives q 0.5 and 1.25.
    if (path.size() < 3) {
        double d = length(frame - at(l.samples[0]));
        double q = std::clamp((100.0 - d) / 96.0, 0.0, 1.0);
        return std::isfinite(q) ? 10.0 * q * q * q : 0.0;
    }
    const LineSample &end = path.back();
    v3 p = circle_centre(at(path[path.size() - 3]), at(path[path.size() - 2]), at(end));
    double r0 = hdist(p, end);
    double d1 = hdist(p, l.samples[0]), d2 = hdist(p, l.samples[1]);
    // a is 1 when the first two samples differ in radius by at most 1 ft and the first lies within
    // 1.5 ft of the path's radius, falling to 0 at 3 ft and 5 ft.
    double a = std::clamp((3.0 - std::fabs(d2 - d1)) / 2.0, 0.0, 1.0) *
               std::clamp((5.0 - std::fabs(r0 - d1)) * 2.0 / 7.0, 0.0, 1.0);
    // b fades from 1 to 0 as the path's end outruns the line's start by 10 to 15.
    double b =
        std::clamp((15.0 + std::fabs(double(l.samples[0].speed)) - std::fabs(double(end.speed))) / 5.0, 0.0, 1.0);
    double q = a * a * a * b;
    return std::isfinite(q) ? q : 0.0;
}

}  // namespace

int pick_line_at(race_state *rs, int slot, int section, v3 frame)
{
    if (slot < 0 || slot >= RACE_SLOTS || section < 0)
        return -1;
    learned_lines &ll = rs->lines;
    line_rider &lr = rs->learners[size_t(slot)];
    int s = wrap_section(ll, section);
    if (lr.done || s < 0)
        return -1;
    std::array<LineSlot, LINES_PER_SECTION> &slots = ll.sections[size_t(s)];
    const personality_info &pi = personality(lr.personality);
    int mode = picking_mode(*rs, slot, pi);
    std::array<double, LINES_PER_SECTION> score;
    lookahead_scores(ll, section, mode, &score);
    const int32_t now = rs->clock.tic;
    double clock_s = seconds(now);
    // drift grows from 0 at 40 s of race clock to 1 at 60 s.
    double drift = std::clamp((clock_s - 40.0) * 0.05, 0.0, 1.0);
    const std::vector<LineSample> &path = rs->pilots[size_t(slot)].path;
    int picked = -1;
    double best = 0.0, best_score = 0.0, best_q = 0.0, best_damp = 0.0;
    for (int i = 0; i < LINES_PER_SECTION; ++i) {
        const LineSlot &l = slots[size_t(i)];
        if (!line_used(l))
            continue;
        double sc = score[size_t(i)];
        if (mode < LINE_MODES && size_t(s) < ll.fastest[size_t(mode)].size() &&
            ll.fastest[size_t(mode)][size_t(s)] == l.serial)
            sc += (1.0 - sc) * drift;
        // In section 0 scores are squeezed into 0.8–1, so join quality (up to 10) mostly decides.
        if (section == 0)
            sc = 0.2 * sc + 0.8;
        double q = join_quality(path, frame, l);
        // A line picked under 3 s ago has its score scaled toward 0; join quality is added
        // undamped.
        double damp = std::clamp(seconds(int64_t(now) - l.last_picked) / 3.0, 0.0, 1.0);
        double v = damp * sc + q;
        if (picked < 0 || v > best) {
            picked = i;
            best = v;
            best_score = sc;
            best_q = q;
            best_damp = damp;
        }
    }
    if (picked < 0)
        return -1;
    if (velk_verbosity() > 0)
        velk_say(VELK_LOG, "auto pilot: picking %d score = %f match = %f last_picked = %f\n", picked, best_score,
                 best_q, best_damp);
    LineSlot &chosen = slots[size_t(picked)];
    chosen.last_picked = now;
    // Lines ending within 3 ft of the chosen one's end are damped too, so the next picks favour
    // other endings.
    for (LineSlot &l : slots)
        if (line_used(l) && dist2(l.samples.back(), chosen.samples.back()) <= 9.0)
            l.last_picked = now;
    // A section already begun takes its line at once; one ahead when the
    // rider begins it (begin_section).
    if (section <= lr.section)
        lr.picked[size_t(section % 4)] = chosen.serial;
    else
        lr.pending[size_t(section) % lr.pending.size()] = {section, chosen.serial};
    return picked;
}

int pick_line(race_state *rs, int slot, int section)
{
    const RiderState *r = rider_slot(slot);
    v3 frame{k_far, k_far, k_far};  // no bike: nothing starts near it
    if (r && r->built)
        frame = to_v3(body_position(r, BODY_FRAME));
    return pick_line_at(rs, slot, section, frame);
}

// ---------------------------------------------------------------- fastest lap chains

namespace {

// Entries per section in the connection table: every line paired with every line of the next
// section.
constexpr size_t k_pair = size_t(LINES_PER_SECTION) * LINES_PER_SECTION;

// Which line of each section connects to which of the next one's.
struct connections {
    std::vector<uint8_t> c;  // per section: a * 45 + b, line a to the next section's line b
    // Flat index s·k_pair + a·LINES_PER_SECTION + b.
    bool at(size_t s, size_t a, size_t b) const { return c[s * k_pair + a * LINES_PER_SECTION + b] != 0; }
};

connections connect_all(const learned_lines &ll)
{
    connections k;
    k.c.assign(ll.sections.size() * k_pair, 0);
    for (size_t s = 0; s < ll.sections.size(); ++s) {
        const auto &from = ll.sections[s];
        // The last section's successor wraps to the first normal section, so lap chains can close.
        const auto &to = ll.sections[size_t(wrap_section(ll, int32_t(s) + 1))];
        for (size_t a = 0; a < from.size(); ++a)
            for (size_t b = 0; b < to.size(); ++b)
                k.c[s * k_pair + a * LINES_PER_SECTION + b] = lines_connect(from[a], to[b]) ? 1 : 0;
    }
    return k;
}

struct chain_search {
    const learned_lines &ll;
    const connections &conn;
    int mode;
    int32_t first;  // section number of the chain's first section
    int32_t count;  // sections in the chain
    // For each chain position j and line b, the line at j-1 that led to it, or -1.
    std::vector<std::array<int8_t, LINES_PER_SECTION>> pred;
};

// Best chains through the sections from the given start costs; totals in
// dist (of the last section's lines), predecessors in cs.pred.
void run_chain(chain_search &cs, std::array<double, LINES_PER_SECTION> *dist)
{
    // Relaxes one section at a time: next[b] is the cheapest connected dist[a] plus b's own time;
    // infinite entries stay infinite.
    for (int32_t j = 1; j < cs.count; ++j) {
        size_t prev = size_t(cs.first + j - 1);
        const auto &slots = cs.ll.sections[size_t(cs.first + j)];
        std::array<double, LINES_PER_SECTION> next;
        for (size_t b = 0; b < slots.size(); ++b) {
            next[b] = k_inf;
            cs.pred[size_t(j)][b] = -1;
            if (!line_used(slots[b]))
                continue;
            for (size_t a = 0; a < slots.size(); ++a) {
                // The strict `<` keeps the lowest-indexed a among equal costs.
                if ((*dist)[a] < next[b] && cs.conn.at(prev, a, b)) {
                    next[b] = (*dist)[a];
                    cs.pred[size_t(j)][b] = int8_t(a);
                }
            }
            next[b] += line_time(slots[b], cs.mode);
        }
        *dist = next;
    }
}

void trace_chain(const chain_search &cs, int last, std::vector<int> *chain)
{
    // Filled from the last position back along pred; positions stay -1 if the trail ends.
    chain->assign(size_t(cs.count), -1);
    for (int32_t j = cs.count - 1; j >= 0 && last >= 0; --j) {
        (*chain)[size_t(j)] = last;
        last = j > 0 ? cs.pred[size_t(j)][size_t(last)] : -1;
    }
}

// The cheapest chain through the sections; `closed`: its last line must
// connect back to its first (a whole lap). Infinite when there is none.
double best_chain(chain_search &cs, bool closed, std::vector<int> *chain)
{
    cs.pred.assign(size_t(cs.count), {});
    const auto &start = cs.ll.sections[size_t(cs.first)];
    double best = k_inf;
    // Open search runs once (l0 = -1) with every used first line as a start; closed search runs
    // once per used first line, fixing it, and the last line must connect back to it.
    for (int l0 = closed ? 0 : -1; l0 < (closed ? LINES_PER_SECTION : 0); ++l0) {
        if (closed && !line_used(start[size_t(l0)]))
            continue;
        std::array<double, LINES_PER_SECTION> dist;
        for (size_t a = 0; a < start.size(); ++a)
            dist[a] = (line_used(start[a]) && (l0 < 0 || int(a) == l0)) ? line_time(start[a], cs.mode) : k_inf;
        run_chain(cs, &dist);
        size_t last_section = size_t(cs.first + cs.count - 1);
        int last = -1;
        double total = k_inf;
        for (size_t a = 0; a < dist.size(); ++a) {
            if (!(dist[a] < total) || (closed && !cs.conn.at(last_section, a, size_t(l0))))
                continue;
            total = dist[a];
            last = int(a);
        }
        if (last >= 0 && total < best) {
            best = total;
            trace_chain(cs, last, chain);
        }
    }
    return best;
}

}  // namespace

void analyze_lines(learned_lines *ll, const race_timing &rt)
{
    (void)rt;
    for (std::vector<int32_t> &f : ll->fastest)
        f.assign(ll->sections.size(), 0);
    if (ll->sections.empty() || ll->normal_sections <= 0)
        return;
    connections conn = connect_all(*ll);
    std::vector<int> chain;
    for (int mode = 0; mode < LINE_MODES; ++mode) {
        std::vector<int32_t> &fast = ll->fastest[size_t(mode)];
        // The first lap is searched open, since it leads into the normal lap; the normal lap is
        // searched closed, falling back to open when no loop exists.
        if (ll->first_sections > 0) {
            chain_search cs{*ll, conn, mode, 0, ll->first_sections, {}};
            double t = best_chain(cs, false, &chain);
            if (std::isfinite(t)) {
                for (int32_t j = 0; j < cs.count; ++j)
                    fast[size_t(j)] = ll->sections[size_t(j)][size_t(chain[size_t(j)])].serial;
                if (velk_verbosity() > 0)
                    velk_say(VELK_LOG, "First lap: %f\n", t * RACE_TIC_LENGTH);
            }
        }
        chain_search cs{*ll, conn, mode, ll->first_sections, ll->normal_sections, {}};
        double t = best_chain(cs, true, &chain);
        if (!std::isfinite(t))
            t = best_chain(cs, false, &chain);
        if (std::isfinite(t)) {
            for (int32_t j = 0; j < cs.count; ++j) {
                size_t s = size_t(cs.first + j);
                fast[s] = ll->sections[s][size_t(chain[size_t(j)])].serial;
            }
            if (velk_verbosity() > 0)
                velk_say(VELK_LOG, "Normal lap: %f\n", t * RACE_TIC_LENGTH);
        }
    }
}

// ---------------------------------------------------------------- lines files

void normalise_line_stats(LineSlot *l)
{
    for (int32_t *v : {&l->tests, &l->failures, &l->sum_a, &l->sum_b})
        *v = std::max(*v, 0);
    for (int32_t *v : {&l->time_a, &l->time_b, &l->best_a, &l->best_b})
        if (*v < 0)
            *v = LINE_NO_TIME;
    // Halves tests, failures and both sums together until within bounds, keeping integer means:
    // tests 100000 and sum_a 5000000 become 50000 and 50000·50 = 2500000. At most 17 rounds, then
    // hard caps.
    for (int round = 0; round < 17; ++round) {
        if (!(l->failures >= 65536 || l->tests > k_stat_cap || l->sum_b > k_sum_cap))
            break;
        int32_t old = l->tests;
        // Stops when tests would halve to 0, leaving the caps below to bound the values.
        if (old / 2 == 0)
            break;
        l->tests = old / 2;
        l->failures /= 2;
        l->sum_a = int32_t(int64_t(l->tests) * (l->sum_a / old));
        l->sum_b = int32_t(int64_t(l->tests) * (l->sum_b / old));
    }
    l->tests = std::min(l->tests, k_stat_cap);
    l->failures = std::min(l->failures, k_stat_cap);
    l->sum_a = std::min(l->sum_a, k_sum_cap);
    l->sum_b = std::min(l->sum_b, k_sum_cap);
}

namespace {

enum class line_read { ok, dropped, end };

// One line record: its nine integers and its samples. A malformed sample
// ends the line, which is dropped, and the reading: what follows a count
// that lies cannot be trusted to line up.
line_read read_line_record(data_file *f, LineSlot *l)
{
    // Sample count, then time_a, time_b, tests, best_a, best_b, sum_a, sum_b and failures,
    // matching write_lines.
    int32_t v[9];
    if (data_scanf(f, " %d %d %d %d %d %d %d %d %d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8]) !=
        9)
        return line_read::end;
    // A count outside 0..MAX_LINE_SAMPLES ends the reading.
    if (v[0] < 0 || v[0] > MAX_LINE_SAMPLES)
        return line_read::end;
    *l = LineSlot{};
    l->time_a = v[1];
    l->time_b = v[2];
    l->tests = v[3];
    l->best_a = v[4];
    l->best_b = v[5];
    l->sum_a = v[6];
    l->sum_b = v[7];
    l->failures = v[8];
    bool finite = true;
    for (int32_t i = 0; i < v[0]; ++i) {
        LineSample s;
        // Each sample is written as "[x y z] speed lean".
        int got = data_scanf(f, " [ %f %f %f ] %f %f", &s.x, &s.y, &s.z, &s.speed, &s.lean);
        if (got != 5)
            return line_read::end;
        finite = finite && std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.z) && std::isfinite(s.speed) &&
                 std::isfinite(s.lean);
        l->samples.push_back(s);
    }
    // Non-finite or zero samples drop the record, but its count was honoured, so the next record
    // starts where expected.
    if (!finite || l->samples.empty())
        return line_read::dropped;
    l->sample_count = int32_t(l->samples.size());
    normalise_line_stats(l);
    return line_read::ok;
}

}  // namespace

bool read_lines(learned_lines *ll, data_file *f)
{
    int32_t n = 0;
    // Header "ct03 N", with N matching this track's section count; false makes load_lines reset.
    if (data_scanf(f, " ct03 %d", &n) != 1 || n != int32_t(ll->sections.size()) || n <= 0)
        return false;
    // Once the header is accepted the lines count as present; a cut-short body still returns true
    // with what was read.
    ll->present = true;
    for (size_t s = 0; s < ll->sections.size(); ++s) {
        int32_t count = 0;
        if (data_scanf(f, " %d", &count) != 1 || count < 0)
            return true;
        int kept = 0;
        for (int32_t i = 0; i < count; ++i) {
            LineSlot l;
            line_read r = read_line_record(f, &l);
            if (r == line_read::end)
                return true;
            // Records beyond the slots are still read and thrown away, keeping later sections in
            // step.
            if (r == line_read::dropped || kept >= LINES_PER_SECTION)
                continue;
            // Serials are not stored; each loaded line gets a fresh one.
            l.serial = ll->next_serial;
            ll->next_serial = sat_add(ll->next_serial, 1);
            ll->sections[s][size_t(kept++)] = std::move(l);
        }
        if (velk_verbosity() > 0)
            velk_say(VELK_LOG, "%d: %d\n", int(s), kept);
    }
    return true;
}

bool load_lines(learned_lines *ll, const race_timing &rt, const char *folder, int skill)
{
    // Resetting first sizes sections from the timing, which read_lines checks the file against.
    lines_reset(ll, rt);
    if (ll->sections.empty())
        return false;
    std::string path = std::string(folder) + "/" + lines_file_name(skill);
    data_file_ptr f(data_open(path.c_str(), "rb"));
    if (!f)
        return false;
    if (!read_lines(ll, f.get())) {
        lines_reset(ll, rt);
        return false;
    }
    return true;
}

bool write_lines(const learned_lines &ll, data_file *f)
{
    // ok accumulates: writing goes on after a failure, and putting `&& ok` last keeps each printf
    // running.
    bool ok = data_printf(f, "ct03 %d\n", int(ll.sections.size())) >= 0;
    for (const auto &slots : ll.sections) {
        int count = 0;
        for (const LineSlot &l : slots)
            count += line_used(l) ? 1 : 0;
        ok = data_printf(f, "%d\n", count) >= 0 && ok;
        for (const LineSlot &l : slots) {
            if (!line_used(l))
                continue;
            ok = data_printf(f, "%d %d %d %d %d %d %d %d %d\n", int(l.samples.size()), l.time_a, l.time_b, l.tests,
                             l.best_a, l.best_b, l.sum_a, l.sum_b, l.failures) >= 0 &&
                 ok;
            for (const LineSample &s : l.samples)
                ok = data_printf(f, "[%f %f %f] %f %f\n", double(s.x), double(s.y), double(s.z), double(s.speed),
                                 double(s.lean)) >= 0 &&
                     ok;
        }
    }
    return data_flush(f) == 0 && ok;
}

bool save_lines(const learned_lines &ll, const char *folder, int skill)
{
    bool any = false;
    for (const auto &slots : ll.sections)
        for (const LineSlot &l : slots)
            any = any || line_used(l);
    if (!any)
        return true;  // nothing learned: an existing file stays as it is
    std::string path = std::string(folder) + "/" + lines_file_name(skill);
    // The target is only replaced by data_rename after a complete, flushed and closed write.
    std::string temp = path + ".tmp";
    data_file_ptr f(data_open(temp.c_str(), "wb"));
    if (!f) {
        velk_say(VELK_LOG, "Can't write '%s'\n", temp.c_str());
        return false;
    }
    bool ok = write_lines(ll, f.get());
    // Closed before the rename.
    f.reset();
    if (!ok) {
        velk_say(VELK_LOG, "Can't write '%s'\n", temp.c_str());
        return false;
    }
    if (!data_rename(temp.c_str(), path.c_str())) {
        velk_say(VELK_LOG, "Can't replace '%s'\n", path.c_str());
        return false;
    }
    return true;
}
