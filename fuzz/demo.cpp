// A demo played from its start: the header, then the blocks of every tic
// (states, messages, erode levels, deformations) into the replay histories.
#include "fuzz/fuzz.h"

#include "race/race.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string path = fuzz_put("fuzz.krdemo", data, size);
    static auto rs = std::make_unique<race_state>();
    static terrain_erosion erosion;
    rs->erosion = &erosion;
    rs->clock.tic = 0;
    for (replay_history &h : rs->history)
        clear_replay_history(&h);
    if (!demo_open_playback(rs.get(), path.c_str(), false))
        return 0;
    while (demo_take_rider(rs.get(), rs->demo.play.next_rider)) {
    }
    for (int32_t t = 0; t < 4096 && !rs->demo.play.ended; t += 8) {
        rs->clock.tic = t;
        demo_playback_step(rs.get());
    }
    demo_close_playback(rs.get());
    return 0;
}
