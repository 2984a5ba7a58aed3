// An engine sound definition (".braap") and a sound table, both from the
// input: the input is read once as the definition of slot 0 and once as the
// table a fixed definition names for slot 1; then one update synthesises a
// few milliseconds from each voice through the readback mixer.
#include "fuzz/fuzz.h"

#include "audio/audio.h"
#include "platform/platform.h"

#include <array>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool open = velk_audio_open_readback(RECORD_RATE, RECORD_FRAGMENT);
    if (!open)
        return 0;
    (void)fuzz_put("home/Kessrun/fuzz.braap", data, size);
    (void)fuzz_put("home/Kessrun/fuzz.soundtable", data, size);
    static const uint8_t names_table[] = "soundtable @fuzz.soundtable\n";
    (void)fuzz_put("home/Kessrun/table.braap", names_table, sizeof names_table - 1);
    load_engine_voice(0, "250f", "", "@fuzz.braap");
    load_engine_voice(1, "125", "", "@table.braap");
    std::array<engine_sound_input, 2> in{};
    for (engine_sound_input &e : in) {
        e.present = true;
        e.rpm = 7000;
        e.torque = 12;
        e.position = {10, 0, 0};
    }
    in[0].viewed = true;
    update_engine_sounds(1, 10, 8, audio_listener{}, in, 0.01);
    (void)velk_audio_render();
    free_engine_voices();
    free_engine_definitions();
    return 0;
}
