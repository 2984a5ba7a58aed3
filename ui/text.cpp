// Text for the menus in window pixels (y down), through the program's text
// font: a line `size` pixels high with its top at y.

#include "render/render.h"
#include "ui/ui_draw.h"

float ui_text_width(std::string_view text, float size)
{
    return TextWidth(text) * size;
}

void ui_text(float x, float y, float size, const ui_colour &c, std::string_view text)
{
    // Text units run up from the baseline; the menus' pixels run down.
    krglPushMatrix();
    krglTranslate(x, y + size, 0);
    krglScale(size, -size, 1);
    DrawTextShadowed(c.r, c.g, c.b, c.a, text);
    krglPopMatrix();
    // The text leaves blending off and its font texture bound.
    krglEnable(GL_BLEND);
    krglBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    krglActiveTexture(GL_TEXTURE0);
    krglBindTexture(GL_TEXTURE_2D, krgl_white_texture());
}
