// Private to ui/: drawing in window pixels (origin top left, y down).
#pragma once

#include <string_view>

struct ui_colour {
    float r, g, b, a;
};

// Text whose line is `size` pixels high, its top left at (x, y).
void ui_text(float x, float y, float size, const ui_colour &c, std::string_view text);
[[nodiscard]] float ui_text_width(std::string_view text, float size);
