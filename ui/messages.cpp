// Message lines and chat: the ring of the last 1000 lines, the few shown at
// the bottom of the screen for a while, and the chat line's dispatch between
// chat and console commands.

#include "ui/ui_local.h"

#include <algorithm>
#include <cstring>

namespace {

// Every velk_say line becomes a message line; log texts go to the log.
void message_sink(velk_said kind, const char *text, void *)
{
    if (kind == VELK_LINE)
        ui_message_line(text);
    else
        velk_say_to_log(kind, text);
}

}  // namespace

ui_state &ui()
{
    // A function-local static, built on the first call. The chat field's label, length and insert
    // mode are set once here and are never reset by ui_start.
    static ui_state state = [] {
        ui_state u;
        u.chat_field.label = "> ";
        u.chat_field.max_length = CHAT_FIELD;
        u.chat_field.insert = true;
        return u;
    }();
    return state;
}

void ui_set_clock(double game_clock)
{
    ui().clock = game_clock;
}

void ui_message_line(const char *text)
{
    ui_state &u = ui();
    if (!text)
        return;
    // Hidden spam is dropped before it reaches the log or the ring.
    if (u.hide_spam && std::strstr(text, "[SPAM]"))
        return;
    size_t len = std::strlen(text);
    // A line coloured with escape sequences resets the terminal's colour.
    const char *reset = std::strchr(text, 27) ? "\033[0m" : "";
    // A line that already ends in a newline is logged without a second one.
    if (len > 0 && text[len - 1] == '\n')
        velk_log("%s%s", text, reset);
    else
        velk_log("%s%s\n", text, reset);
    // The ring keeps at most MESSAGE_LINE_BYTES - 1 bytes of each line, always terminated.
    std::array<char, MESSAGE_LINE_BYTES> &slot = u.ring[size_t(u.write_index)];
    size_t n = std::min(len, size_t(MESSAGE_LINE_BYTES - 1));
    std::memcpy(slot.data(), text, n);
    slot[n] = '\0';
    u.write_index = (u.write_index + 1) % MESSAGE_RING_LINES;
    // visible grows by one per line, up to message_lines clamped to 0..MESSAGE_RING_LINES. A
    // lowered setting shrinks it on the next line. Each line also restarts the deadline.
    u.visible = std::min(u.visible + 1, std::clamp(config().message_lines, 0, MESSAGE_RING_LINES));
    u.deadline = u.clock + MESSAGE_SHOW_SECONDS;
}

void ui_messages_expire()
{
    ui_state &u = ui();
    // At most one line leaves per call. Each later line waits another MESSAGE_EXPIRE_SECONDS, so
    // lines leave one by one rather than all at the first deadline.
    if (u.visible > 0 && u.clock > u.deadline) {
        --u.visible;
        u.deadline += MESSAGE_EXPIRE_SECONDS;
    }
}

int ui_visible_lines()
{
    return ui().visible;
}

const char *ui_message_back(int n)
{
    const ui_state &u = ui();
    if (n < 0 || n >= MESSAGE_RING_LINES)
        return "";
    // The outer modulo keeps the index non-negative. With write_index 0 and n 0, (-1 % R + R) % R
    // gives R - 1, the newest line.
    int i = ((u.write_index - 1 - n) % MESSAGE_RING_LINES + MESSAGE_RING_LINES) % MESSAGE_RING_LINES;
    return u.ring[size_t(i)].data();
}

void ui_submit_chat(const char *line)
{
    ui_state &u = ui();
    if (!line || !*line)
        return;
    // Commands start with '/' or '\' and run without the rate limit or a connection. The prefix is
    // removed before running.
    if (line[0] == '/' || line[0] == '\\') {
        (void)run_command(line + 1);
        return;
    }
    // Any chat line starts the interval, even one then refused because there is no connection.
    // last_chat is set before the connection check.
    if (u.chatted && u.clock - u.last_chat < CHAT_INTERVAL) {
        velk_say(VELK_LINE, "No one likes a spammer");
        return;
    }
    u.chatted = true;
    u.last_chat = u.clock;
    if (!ui_connected() || !u.net.chat) {
        velk_say(VELK_LINE, "Not connected to server");
        return;
    }
    u.net.chat(u.net.ctx, line);
}

bool ui_connected()
{
    const ui_net_hooks &n = ui().net;
    return n.connected && n.connected(n.ctx);
}

void ui_set_net_hooks(const ui_net_hooks &hooks)
{
    ui().net = hooks;
}

bool ui_hide_decals()
{
    return ui().hide_decals;
}

bool ui_hide_spam()
{
    return ui().hide_spam;
}

bool ui_suspension_graph()
{
    return ui().suspension_graph;
}

unsigned ui_log_flags()
{
    return ui().log_flags;
}

double ui_log_spacing()
{
    return ui().log_spacing;
}

void ui_start(const ui_hooks &hooks, ui_lists lists)
{
    ui_state &u = ui();
    u.hooks = hooks;
    // The track is clamped while lists is still whole, before the move below empties it. An empty
    // track list gives 0.
    u.track = std::clamp(lists.track, 0, std::max(0, int(lists.tracks.size()) - 1));
    u.lists = std::move(lists);
    // An unknown key name gives 0, which the key checks treat as unset.
    auto code = [](const char *name) {
        uint32_t c = 0;
        return input_key_code(name, &c) ? c : 0u;
    };
    u.keys.up = code("up");
    u.keys.down = code("down");
    u.keys.left = code("left");
    u.keys.right = code("right");
    u.keys.page_up = code("page up");
    u.keys.page_down = code("page down");
    u.keys.del = code("delete");
    u.cursor[0] = input_axis_open("cursor-x");
    u.cursor[1] = input_axis_open("cursor-y");
    // From here on, every VELK_LINE said goes into the message ring.
    velk_set_sink(message_sink, nullptr);
}

void ui_stop()
{
    ui_state &u = ui();
    velk_set_sink(nullptr, nullptr);
    u.net = ui_net_hooks{};
    capture_cancel();
    // The axes are closed and set to null, so later pointer frames and clicks skip reading them.
    for (velk_axis *&a : u.cursor) {
        input_axis_close(a);
        a = nullptr;
    }
}
