// A ".series" file and, after a zero byte, its standings; every track name
// is installed except those starting with "x".
#include "fuzz/fuzz.h"

#include "race/race.h"

#include <cstring>

namespace {

int track_index(const void *, const char *name)
{
    return name[0] == 'x' ? -1 : int(std::strlen(name) % 3);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string series = fuzz_text(data, size);
    size_t rest = std::min(size, series.size() + 1);
    std::string standings = fuzz_text(data + rest, size - rest);
    points_series s;
    if (!parse_series(series.c_str(), track_index, nullptr, &s))
        return 0;
    read_standings(&s, standings.c_str());
    (void)standings_text(s);
    return 0;
}
