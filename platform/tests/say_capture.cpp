/*
 * Catches velk_say for tests. capture is installed as the sink and fills one said_texts, made on
 * first use. Message lines are stored with one trailing newline removed, and log texts are stored
 * as they are. say_capture_begin empties the store before it installs the sink. The said_* queries
 * then search the store, either for a whole text or for a part of one.
 */
#include "platform/tests/say_capture.h"

#include <algorithm>

namespace {

// Made on first use: a test program may begin the capture from a static
// initialiser.
said_texts &texts()
{
    static said_texts t;
    return t;
}

void capture(velk_said kind, const char *text, void *)
{
    std::string s(text);
    if (kind == VELK_LOG) {
        texts().logs.push_back(std::move(s));
        return;
    }
    // Only one trailing newline is removed, so "a\n\n" is kept as "a\n" and an empty line stays
    // empty.
    if (!s.empty() && s.back() == '\n')
        s.pop_back();
    texts().lines.push_back(std::move(s));
}

bool has(const std::vector<std::string> &list, std::string_view text)
{
    return std::find(list.begin(), list.end(), text) != list.end();
}

}  // namespace

said_texts &say_capture_begin(int verbosity)
{
    said_clear();
    velk_set_sink(capture, nullptr);
    velk_set_verbosity(verbosity);
    return texts();
}

void say_capture_end()
{
    velk_set_sink(nullptr, nullptr);
    velk_set_verbosity(0);
}

said_texts &said()
{
    return texts();
}

void said_clear()
{
    texts().lines.clear();
    texts().logs.clear();
}

bool said_line(std::string_view text)
{
    return has(texts().lines, text);
}

bool said_log(std::string_view text)
{
    return has(texts().logs, text);
}

bool said_part(std::string_view part)
{
    // Lines are searched before logs, and the first text containing part ends the search.
    for (const std::vector<std::string> *list : {&texts().lines, &texts().logs})
        for (const std::string &s : *list)
            if (s.find(part) != std::string::npos)
                return true;
    return false;
}
