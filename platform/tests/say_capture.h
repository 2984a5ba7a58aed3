// The tests' view of velk_say: every folder's tests catch what the code says
// here instead of in the log. One capture for the whole test program.
#pragma once

#include "platform/platform.h"

#include <string>
#include <string_view>
#include <vector>

// Texts said since the capture began or was last cleared. A message line
// gets its newline from whoever shows it, so it is kept without one; a log
// text is kept exactly as said, newline and all.
struct said_texts {
    std::vector<std::string> lines;
    std::vector<std::string> logs;
};

// Sets the sink to the capture (emptied) and the verbosity to `verbosity`.
said_texts &say_capture_begin(int verbosity = 0);
// Restores the default sink and verbosity 0.
void say_capture_end();
[[nodiscard]] said_texts &said();
void said_clear();

// Whether a message line / a log text equals `text` whole.
[[nodiscard]] bool said_line(std::string_view text);
[[nodiscard]] bool said_log(std::string_view text);
// Whether any text, of either kind, contains `part`.
[[nodiscard]] bool said_part(std::string_view part);
