// bindings.cpp -- control bindings: their two text forms in the
// configuration, resolving them to key codes and axis handles through the
// platform's control names, and the values that drive the rider.
#include "files/files_local.h"
#include "platform/platform.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Every control in the file's order: its configuration key and the rider
// input it feeds with its sign (none for the keys of the game rather than
// of the rider).
struct control_entry {
    const char *key;
    // Pointer to the rider_input field this control adds to, or null for game controls, which
    // bindings_rider_input skips.
    float rider_input::*input;
    // Multiplier on the binding's value; opposite signs on one field let two controls share it,
    // such as left (+1) and right (-1) on steer.
    float sign;
};

// Index i here is the same index into config().controls, so this order fixes which binding each
// key names and the order of binding keys in the file.
constexpr control_entry controls[CONTROL_COUNT] = {
    {"throttle_key", &rider_input::throttle, 1},
    {"front_brake_key", &rider_input::front_brake, 1},
    {"rear_brake_key", &rider_input::rear_brake, 1},
    {"left_key", &rider_input::steer, 1},
    {"right_key", &rider_input::steer, -1},
    {"clutch_key", &rider_input::clutch, 1},
    {"upshift_key", &rider_input::shift, 1},
    {"downshift_key", &rider_input::shift, -1},
    {"dab_key", &rider_input::sit, 1},
    {"back_up_key", &rider_input::back_up, 1},
    {"lean_forward_key", &rider_input::lean, -1},
    {"lean_backward_key", &rider_input::lean, 1},
    {"pause_key", nullptr, 0},
    {"step_key", nullptr, 0},
    {"rewind_key", nullptr, 0},
    {"skip_key", nullptr, 0},
    {"prev_key", nullptr, 0},
    {"next_key", nullptr, 0},
    {"console_key", nullptr, 0},
    {"screenshot_key", nullptr, 0},
};

} // namespace

const char *control_key(int i)
{
    // Out-of-range indexes give null instead of reading past the table.
    return i >= 0 && i < CONTROL_COUNT ? controls[i].key : nullptr;
}

control_binding *binding_for_key(const char *key)
{
    // Linear search by exact key; the result points into the live settings record, not into a
    // copy.
    for (int i = 0; i < CONTROL_COUNT; i++) {
        if (std::strcmp(controls[i].key, key) == 0) {
            return &config().controls[i];
        }
    }
    return nullptr;
}

// Resets the binding to an unbound key with range 0..1, then tries the axis form "(low,high)name",
// so "(-1,0.5)pad y" gives low -1, high 0.5 and axis name "pad y"; otherwise it strips an optional
// "(k)" and takes the rest as a key name. It does not close an open axis, so callers release
// first.
void binding_parse(control_binding *b, const char *value)
{
    while (*value && std::isspace(static_cast<unsigned char>(*value))) {
        value++;
    }
    b->key_name = nullptr;
    b->axis_name = nullptr;
    b->low = 0.0f;
    b->high = 1.0f;
    b->has_code = false;
    b->value = 0;
    const char *close = std::strchr(value, ')');
    if (value[0] == '(' && close) {
        float low = 0, high = 0;
        // Unparsable or non-finite bounds fall through to the key form, which then keeps the whole
        // text, parentheses included.
        if (std::sscanf(value, "(%f,%f)", &low, &high) == 2 && std::isfinite(low) && std::isfinite(high)) {
            b->low = low;
            b->high = high;
            b->axis_name = input_intern(close + 1);
            return;
        }
    }
    if (std::strncmp(value, "(k)", 3) == 0) {
        value += 3;
    }
    b->key_name = input_intern(value);
}

// Returns the snprintf count, which can exceed size when the line is cut; an unbound control
// yields 0 and an empty buffer.
int binding_format(char *buf, size_t size, const char *name, const control_binding *b)
{
    if (b->axis_name) {
        return std::snprintf(buf, size, "%s=(%f,%f)%s\n", name, double(b->low), double(b->high), b->axis_name);
    }
    if (b->key_name) {
        return std::snprintf(buf, size, "%s=(k)%s\n", name, b->key_name);
    }
    if (size > 0) {
        buf[0] = 0;
    }
    return 0;
}

bool binding_bind(control_binding *b)
{
    // Releasing first closes any open axis and clears the old key code before rebinding; an axis
    // name takes precedence over a key name.
    binding_release(b);
    if (b->axis_name) {
        b->axis = input_axis_open(b->axis_name);
        return b->axis != nullptr;
    }
    if (b->key_name) {
        b->has_code = input_key_code(b->key_name, &b->code);
        return b->has_code;
    }
    return false;
}

void binding_release(control_binding *b)
{
    input_axis_close(b->axis);
    b->axis = nullptr;
    b->has_code = false;
    b->code = 0;
    // Zeroing value keeps a control from staying held after its binding goes away.
    b->value = 0;
}

void bindings_bind_all()
{
    for (control_binding &b : config().controls) {
        // Unnamed bindings fail silently; only a named one that the platform can't resolve is
        // logged.
        if (!binding_bind(&b) && (b.key_name || b.axis_name)) {
            velk_log("Can't bind %s to \"%s\"\n", b.label, b.axis_name ? b.axis_name : b.key_name);
        }
    }
}

int bindings_bind_missing()
{
    int bound = 0;
    for (control_binding &b : config().controls) {
        bool named = b.key_name || b.axis_name;
        // Skips unnamed controls and ones already holding a code or an axis, so only earlier
        // failures are retried; the return counts the ones that succeeded this time.
        if (!named || b.has_code || b.axis) {
            continue;
        }
        if (binding_bind(&b)) {
            velk_log("Bound %s to \"%s\"\n", b.label, b.axis_name ? b.axis_name : b.key_name);
            ++bound;
        }
    }
    return bound;
}

void bindings_release_all()
{
    for (control_binding &b : config().controls) {
        binding_release(&b);
    }
}

void bindings_key_event(uint32_t code, bool pressed)
{
    for (control_binding &b : config().controls) {
        // Every binding with this code changes, so one key bound to two controls drives both.
        if (b.has_code && b.code == code) {
            b.value = pressed ? 1.0f : 0.0f;
        }
    }
}

// Scales the raw reading by 1/32768 to about -1..1, then maps low..high onto 0..1 and clamps; raw
// 24576 gives 0.75, which with low 0.5 and high 1 gives 0.5. Swapping low and high inverts the
// axis.
float binding_axis_value(int raw, float low, float high)
{
    float a = float(raw) * (1.0f / 32768.0f);
    if (high == low) {
        // A range of no width is a switch at that point.
        return a >= high ? 1.0f : 0.0f;
    }
    float v = (a - low) / (high - low);
    return v < 0 ? 0.0f : v > 1 ? 1.0f : v;
}

void bindings_update_axes()
{
    for (control_binding &b : config().controls) {
        if (b.axis) {
            b.value = binding_axis_value(input_axis_read(b.axis), b.low, b.high);
        }
    }
}

rider_input bindings_rider_input()
{
    rider_input in;
    const config_settings &c = config();
    for (int i = 0; i < CONTROL_COUNT; i++) {
        if (controls[i].input) {
            // Each control adds value times sign, so with left and right both held at 1 the steer
            // total is 0.
            in.*controls[i].input += c.controls[i].value * controls[i].sign;
        }
    }
    return in;
}
