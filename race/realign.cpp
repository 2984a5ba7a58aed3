// Where a fallen rider turns to before it is put back on its way: a
// computer rider to its own path point, anyone else to the fastest
// recorded line of the section it is in, a few samples on; without lines,
// the next gate.

#include "race/race_local.h"

#include <cmath>

namespace {

// The line of section number n with the smallest recorded section time
// among those with samples; null when the section has none.
const LineSlot *fastest_line(const learned_lines &ll, int32_t n)
{
    int s = wrap_section(ll, n);
    if (s < 0 || size_t(s) >= ll.sections.size())
        return nullptr;
    const LineSlot *best = nullptr;
    for (const LineSlot &l : ll.sections[size_t(s)])
        if (!l.samples.empty() && (!best || l.time_a < best->time_a))
            best = &l;
    return best;
}

// The sample of a line nearest to p, horizontally.
size_t nearest_sample(const LineSlot &l, v3 p)
{
    size_t best = 0;
    double best_d2 = INFINITY;
    for (size_t i = 0; i < l.samples.size(); ++i) {
        double dx = l.samples[i].x - p.x, dz = l.samples[i].z - p.z;
        double d2 = dx * dx + dz * dz;
        if (d2 < best_d2) {
            best_d2 = d2;
            best = i;
        }
    }
    return best;
}

// The section number of the last counting gate the rider passed; -1 when
// it has passed none.
int32_t current_section(const race_timing &rt, const race_rider &rr)
{
    for (int32_t k = rr.progress - 1; k >= 0; --k) {
        int32_t n = section_number(rt, k);
        if (n >= 0)
            return n;
    }
    return -1;
}

} // namespace

bool realign_line_point(const race_state &rs, int slot, v3 frame, v3 *out)
{
    if (!rs.timing || !rs.lines.present || slot < 0 || slot >= RACE_SLOTS)
        return false;
    int32_t n = current_section(*rs.timing, rs.riders[size_t(slot)]);
    const LineSlot *line = n >= 0 ? fastest_line(rs.lines, n) : nullptr;
    if (!line)
        return false;
    size_t j = nearest_sample(*line, frame);
    if (j + 1 == line->samples.size()) {
        // At the line's end: the next section's fastest line takes over.
        const LineSlot *next = fastest_line(rs.lines, n + 1);
        if (next) {
            line = next;
            ++n;
            j = nearest_sample(*line, frame);
        }
    }
    j += 4;
    if (j >= line->samples.size()) {
        // Past the end: on into the next section's fastest line.
        size_t past = j - line->samples.size();
        const LineSlot *next = fastest_line(rs.lines, n + 1);
        if (next && past < next->samples.size()) {
            line = next;
            j = past;
        } else {
            j = line->samples.size() - 1;
        }
    }
    const LineSample &s = line->samples[j];
    *out = {s.x, s.y, s.z};
    return finite(*out);
}
