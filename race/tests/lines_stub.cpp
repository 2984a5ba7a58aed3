// Stand-ins for the line-picking functions until they are built: the first
// line with samples of a section, no failure bookkeeping.
#include "race/race.h"

#include <algorithm>

int pick_line(race_state *rs, int slot, int section)
{
    if (rs->learners[size_t(slot)].done || section < 0 || size_t(section) >= rs->lines.sections.size())
        return -1;
    auto &lines = rs->lines.sections[size_t(section)];
    for (size_t i = 0; i < lines.size(); ++i)
        if (!lines[i].samples.empty()) {
            lines[i].last_picked = rs->clock.tic;
            return int(i);
        }
    return -1;
}

void line_failed(race_state *, int, int32_t) {}

const personality_info &personality(int p)
{
    static const personality_info table[4] = {
        {0, 0, 1.0, 0.2, 0.4}, {2, 1, 10.0, 0.2, 0.4}, {1, 0, 10.0, 0.0, 0.1}, {3, 3, 1.0, 0.2, 0.4}};
    return table[std::clamp(p, 1, 4) - 1];
}
