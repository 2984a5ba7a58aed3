// No audio device in builds without a window system (tests): opening one
// fails and the program runs silently; the readback mixer still works.

#include "platform/platform.h"

bool velk_audio_open_device()
{
    velk_log("Opening audio...\n");
    velk_log("No audio device\n");
    return false;
}
