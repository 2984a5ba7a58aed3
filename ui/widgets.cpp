// The widgets' key rules: choices (with type-ahead search), sliders and
// text fields. Buttons and binding rows only activate; the menus do that.

#include "ui/ui_local.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string_view>

namespace {

// Case-insensitive substring test that tries each start position and compares byte by byte through
// tolower. An empty needle matches at position 0, so it is held by any text, even an empty one.
bool contains_ci(const char *text, const std::string &needle)
{
    size_t n = std::strlen(text);
    if (needle.size() > n)
        return false;
    for (size_t i = 0; i + needle.size() <= n; ++i) {
        size_t j = 0;
        while (j < needle.size() && std::tolower(static_cast<unsigned char>(text[i + j])) ==
                                        std::tolower(static_cast<unsigned char>(needle[j])))
            ++j;
        if (j == needle.size())
            return true;
    }
    return false;
}

// The first option from `from` on (wrapping) whose name holds the text; -1 none.
int find_option(const choice_setting *c, int from, const std::string &text)
{
    for (int i = 0; i < c->count; ++i) {
        // The index wraps around the list: with count 5 and from 3, options 3, 4, 0, 1 and 2 are
        // checked, in that order.
        int o = (from + i) % c->count;
        if (contains_ci(c->names[o], text))
            return o;
    }
    return -1;
}

}  // namespace

bool printable(uint32_t code)
{
    return code >= 32 && code <= 255 && code != CHAR_DELETE;
}

bool graphics_key(const char *key)
{
    for (const char *k : {"rider_texture", "head_texture", "bike_texture", "wheel_texture"})
        if (std::strcmp(key, k) == 0)
            return true;
    return false;
}

// A name starting with '@' is shown as a file stem. Any path up to the last '/' (or just the '@')
// is dropped, then a ".png" ending, then everything up to the first '-'. For example
// "@skins/03-red.png" becomes "red". Other names, and null, come back unchanged, with null giving
// an empty string.
std::string shown_name(const char *name)
{
    std::string_view n = name ? name : "";
    if (n.empty() || n[0] != '@')
        return std::string(n);
    n = n.substr(n.find_last_of('/') == std::string_view::npos ? 1 : n.find_last_of('/') + 1);
    if (n.size() > 4 && n.substr(n.size() - 4) == ".png")
        n.remove_suffix(4);
    size_t dash = n.find('-');
    return std::string(dash == std::string_view::npos ? n : n.substr(dash + 1));
}

bool choice_key(choice_setting *c, uint32_t code, const ui_keys &k, choice_search *search)
{
    if (!c || c->count <= 0)
        return false;
    // The type-ahead text belongs to one choice, so keys sent to a different choice start a fresh
    // search.
    if (search->owner != c) {
        search->owner = c;
        search->text.clear();
    }
    int before = c->selected;
    // A zero in ui_keys means the key is unbound, so a code of 0 never matches it. Space is taken
    // here, before the printable case, so it never enters the search text.
    if (code == CHAR_ENTER || code == ' ' || (code == k.right && k.right != 0)) {
        c->selected = (c->selected + 1) % c->count;
    } else if (code == k.left && k.left != 0) {
        c->selected = (c->selected + c->count - 1) % c->count;
    } else if (code == CHAR_BACKSPACE) {
        search->text.clear();
    } else if (code == CHAR_TAB) {
        // Tab moves on to the next match after the current option, or stays put if nothing else
        // matches.
        if (!search->text.empty()) {
            int o = find_option(c, (c->selected + 1) % c->count, search->text);
            if (o >= 0)
                c->selected = o;
        }
    } else if (printable(code)) {
        if (search->text.size() >= SEARCH_CHARS)
            return false;
        std::string tried = search->text + char(code);
        // The search starts at the current option, so typing more letters keeps the selection as
        // long as it still matches.
        int o = find_option(c, std::clamp(c->selected, 0, c->count - 1), tried);
        if (o < 0)
            return false;  // the character is dropped
        search->text = tried;
        c->selected = o;
    }
    // Only a change of selection counts, so Backspace and a Tab that finds nothing return false.
    return c->selected != before;
}

bool slider_key(number_setting *n, uint32_t code, const ui_keys &k)
{
    double before = n->value;
    if (code == k.left && k.left != 0)
        (void)number_setting_set(n, n->value - n->step);
    else if (code == k.right && k.right != 0)
        (void)number_setting_set(n, n->value + n->step);
    // Success is judged by the value changing, not by the setter's result.
    return n->value != before;
}

bool slider_set_fraction(number_setting *n, double fraction)
{
    double before = n->value;
    fraction = std::clamp(fraction, 0.0, 1.0);
    double step = n->step > 0 ? n->step : 1.0;
    // The value snaps to whole steps from min. With min 0, max 10, step 2 and fraction 0.33: 10 ×
    // 0.33 / 2 = 1.65, which rounds to 2, giving 4.
    double v = n->min + std::round((n->max - n->min) * fraction / step) * step;
    (void)number_setting_set(n, std::clamp(v, n->min, n->max));
    return n->value != before;
}

bool text_key(text_setting *t, uint32_t code, const ui_keys &k)
{
    // One byte of the buffer is kept for the terminator.
    int capacity = std::clamp(t->max_length, 0, TEXT_SETTING_SIZE - 1);
    int len = int(::strnlen(t->text, TEXT_SETTING_SIZE - 1));
    t->cursor = std::clamp(t->cursor, 0, len);
    // Cursor moves change no text, so they return false.
    if (code == k.left && k.left != 0) {
        t->cursor = std::max(0, t->cursor - 1);
        return false;
    }
    if (code == k.right && k.right != 0) {
        t->cursor = std::min(len, t->cursor + 1);
        return false;
    }
    if (code == CHAR_BACKSPACE) {
        if (t->cursor == 0)
            return false;
        // The copy includes the terminator, which is why it moves len − cursor + 1 bytes.
        std::memmove(t->text + t->cursor - 1, t->text + t->cursor, size_t(len - t->cursor + 1));
        --t->cursor;
        return true;
    }
    if (code == CHAR_DELETE || (code == k.del && k.del != 0)) {
        if (t->cursor >= len)
            return false;
        std::memmove(t->text + t->cursor, t->text + t->cursor + 1, size_t(len - t->cursor));
        return true;
    }
    // Inserting shifts the tail and its terminator right by one byte. This needs len < capacity,
    // so the string can never overflow the buffer.
    if (printable(code) && len < capacity) {
        std::memmove(t->text + t->cursor + 1, t->text + t->cursor, size_t(len - t->cursor + 1));
        t->text[t->cursor] = char(code);
        ++t->cursor;
        return true;
    }
    return false;
}
