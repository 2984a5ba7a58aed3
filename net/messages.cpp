// The client's reliable sub-messages from the server: text lines, presence
// checks, gate times, text commands, terrain changes and script messages.

#include "net/net_local.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Routes the server's reliable sub-messages by their first byte. client_handle_reliable strips
// that byte and passes the rest to one handler per sub-type. Gate times and script messages are
// dropped unless they belong to the current race (c->race); terrain changes always reach the hook
// but are applied only for it. A presence check is answered by pushing an alive message on the
// outgoing queue. Text commands are matched by their first word and set client fields or call
// hooks; "senddenied" and "sendready" steer the file transfer that net_frame sends.
void on_text(net_client *c, const uint8_t *p, size_t n)
{
    std::string text(reinterpret_cast<const char *>(p), n);
    velk_say(VELK_LINE, "%s", text.c_str());
    if (c->hooks.demo_event)
        c->hooks.demo_event(c->hooks.ctx, 2, p, n);
}

void on_gates(net_client *c, const uint8_t *p, size_t n)
{
    net_reader r{p, n, 0};
    uint32_t race = r.u32(), count = r.u32();
    if (!r.ok || race != c->race)
        return;
    // Each entry is three u32 fields, 12 bytes, so 30 bytes left allow 2 entries whatever count
    // was sent, and the loop never reads past the message.
    count = std::min<uint32_t>(count, uint32_t(r.left() / 12));  // bounded by the message
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t slot = r.u32(), gate = r.u32(), stamp = r.u32();
        // Skipped slots are not counted, and gates_done still runs after the loop.
        if (slot >= NET_SLOTS || slot == c->my_slot)
            continue;
        ++c->gates_received;
        if (c->hooks.remote_gate)
            c->hooks.remote_gate(c->hooks.ctx, slot, gate, stamp);
    }
    if (c->hooks.gates_done)
        c->hooks.gates_done(c->hooks.ctx);
}

void on_deform(net_client *c, const uint8_t *p, size_t n)
{
    if (n < 4)
        return;
    // The first u32 names the race; only a record of the current race is counted and applied,
    // while others reach the hook to be recorded.
    bool current = net_get_u32(p) == c->race;
    c->deforms_received += current;
    if (c->hooks.deform)
        c->hooks.deform(c->hooks.ctx, p + 4, n - 4, current);
}

void on_script(net_client *c, const uint8_t *p, size_t n)
{
    std::string text(reinterpret_cast<const char *>(p), n);
    char *end = nullptr;
    // The payload is "race text": "12 hello" in race 12 passes "hello", length 5; no leading
    // number, no space after it, or another race drops it.
    long race = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != ' ' || race != long(c->race))
        return;
    ++end;
    size_t length = text.size() - size_t(end - text.c_str());
    script_handlers_call(end, length);
    if (c->hooks.demo_event)
        c->hooks.demo_event(c->hooks.ctx, 6, reinterpret_cast<const uint8_t *>(end), length);
}

// Matches only a whole first word: "erode5" fails, "erode  3 4" gives rest "3 4", and "erode"
// alone gives an empty rest.
bool word_is(const std::string &text, const char *word, std::string *rest)
{
    size_t n = std::strlen(word);
    if (text.compare(0, n, word) != 0)
        return false;
    if (text.size() > n && text[n] != ' ')
        return false;
    size_t start = text.find_first_not_of(' ', n);
    *rest = start == std::string::npos ? "" : text.substr(start);
    return true;
}

void command_erode(net_client *c, const std::string &args)
{
    int race = 0, amount = 0;
    if (std::sscanf(args.c_str(), "%d %d", &race, &amount) != 2) {
        velk_say(VELK_LINE, "Malformed erode command received");
        return;
    }
    if (uint32_t(race) != c->race)
        return;
    // The level is read before it is set, so the demo event records the previous level; the event
    // is skipped when both levels are zero.
    int32_t previous = c->hooks.erosion ? c->hooks.erosion(c->hooks.ctx) : 0;
    // For example, -5 becomes 0 and 2000000 becomes 1048576.
    amount = std::clamp(amount, 0, 1 << 20);
    if (c->hooks.set_erosion)
        c->hooks.set_erosion(c->hooks.ctx, amount);
    if ((previous != 0 || amount != 0) && c->hooks.demo_event) {
        char line[32];
        int n = std::snprintf(line, sizeof line, "erode %d", previous);
        c->hooks.demo_event(c->hooks.ctx, 3, reinterpret_cast<const uint8_t *>(line), size_t(n));
    }
    if (amount > 0)
        c->reload_on_restart = true;
}

void command_knockout(net_client *c, const std::string &args)
{
    const char *p = args.c_str();
    int32_t previous = 0;
    // Each of the 16 entries takes the next number, clamped to 0..460800; once the numbers run out
    // the rest repeat the last one, so "5 7" gives 5, 7, 7, … and an empty list gives all zeros.
    for (int32_t &k : c->knockout) {
        char *end = nullptr;
        long v = std::strtol(p, &end, 10);
        if (end != p) {
            previous = int32_t(std::clamp(v, 0L, 460800L));
            p = end;
        }
        k = previous;
    }
}

void command_redirect(net_client *c, const std::string &args)
{
    // At most NET_NAME_MAX characters, trailing spaces trimmed; an empty name leaves any earlier
    // redirect as it was.
    std::string name = args.substr(0, NET_NAME_MAX);
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    if (name.empty())
        return;
    c->redirect = name;
    c->redirect_due = c->now + 10.0;
    velk_say(VELK_LINE, "Redirecting to '%s' in 10 seconds", name.c_str());
}

}  // namespace

void client_handle_command(net_client *c, const char *text, size_t length)
{
    std::string t(text, length);
    // Leading spaces are dropped; no_arcade, senddenied and sendready must then match the whole
    // text exactly.
    size_t start = t.find_first_not_of(' ');
    t = start == std::string::npos ? "" : t.substr(start);
    std::string rest;
    if (t == "no_arcade") {
        c->no_arcade = true;
    } else if (word_is(t, "off_course_bias", &rest)) {
        // strtof gives 0 when no number follows; the hook always receives both current values.
        c->off_course_bias = std::strtof(rest.c_str(), nullptr);
        if (c->hooks.off_course)
            c->hooks.off_course(c->hooks.ctx, c->off_course_bias, c->off_course_scale);
    } else if (word_is(t, "off_course_scale", &rest)) {
        c->off_course_scale = std::strtof(rest.c_str(), nullptr);
        if (c->hooks.off_course)
            c->hooks.off_course(c->hooks.ctx, c->off_course_bias, c->off_course_scale);
    } else if (word_is(t, "knockout", &rest)) {
        command_knockout(c, rest);
    } else if (word_is(t, "erode", &rest)) {
        command_erode(c, rest);
    } else if (word_is(t, "redirect", &rest)) {
        command_redirect(c, rest);
    } else if (t == "senddenied" && !c->offered_file.empty()) {
        velk_say(VELK_LINE, "Send file denied");
        net_stop_file(c);
    } else if (t == "sendready" && c->sending && !c->send_allowed) {
        c->send_allowed = true;
        c->next_part = c->now;
    }
}

void client_handle_reliable(void *ctx, const uint8_t *body, size_t length)
{
    net_client *c = static_cast<net_client *>(ctx);
    if (length < 1)
        return;
    const uint8_t *p = body + 1;
    size_t n = length - 1;
    switch (body[0]) {
    case NET_SUB_TEXT:
        on_text(c, p, n);
        break;
    case NET_SUB_PRESENCE: {
        static const char alive[] = "Roger that!  Still alive!";
        (void)net_reliable_push(&c->out, NET_SUB_ALIVE, reinterpret_cast<const uint8_t *>(alive), 25);
        break;
    }
    case NET_SUB_GATES:
        on_gates(c, p, n);
        break;
    case NET_SUB_COMMAND:
        client_handle_command(c, reinterpret_cast<const char *>(p), n);
        break;
    case NET_SUB_DEFORM:
        on_deform(c, p, n);
        break;
    case NET_SUB_SCRIPT:
        on_script(c, p, n);
        break;
    default:
        break;
    }
}
