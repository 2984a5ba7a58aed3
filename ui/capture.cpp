// Control binding capture (the Customize Controls menu): every axis the
// platform offers is watched from its rest value; an axis pushed more than
// half way and held still for 0.25 s is bound with its calibrated range,
// else the first key pressed is bound once nothing has moved for 0.25 s.

#include "ui/ui_local.h"

#include <cstdlib>

namespace {

constexpr double SETTLE_SECONDS = 0.25;
constexpr int HALF_TRAVEL = 16384;  // 0.5 of the raw range
constexpr double TIC = 1.0 / 128.0;

void end_watch()
{
    binding_capture &c = ui().capture;
    for (watched_axis &w : c.axes)
        input_axis_close(w.axis);
    c.axes.clear();
    c.active = false;
    c.have_key = false;
    if (velk_verbosity() > 0)
        velk_log("Done watching pots\n");
}

// Releases the control's binding and forgets its names.
control_binding *clear_control(int control)
{
    if (control < 0 || control >= CONTROL_COUNT)
        return nullptr;
    control_binding *b = &config().controls[control];
    binding_release(b);
    b->key_name = nullptr;
    b->axis_name = nullptr;
    return b;
}

}  // namespace

void bind_control_axis(int control, const char *axis_name, int rest, int furthest)
{
    control_binding *b = clear_control(control);
    if (!b)
        return;
    b->axis_name = input_intern(axis_name);
    float r = float(rest) / 32768.0f, f = float(furthest) / 32768.0f;
    b->low = r + (f - r) / 16.0f;
    b->high = r + (f - r) * 15.0f / 16.0f;
    (void)binding_bind(b);
}

void bind_control_key(int control, uint32_t code)
{
    control_binding *b = clear_control(control);
    if (!b)
        return;
    b->key_name = input_intern(input_code_name(code));
    (void)binding_bind(b);
}

void capture_start(int control)
{
    binding_capture &c = ui().capture;
    if (c.active)
        end_watch();
    c = binding_capture{};
    c.active = true;
    c.control = control;
    bool verbose = velk_verbosity() > 0;
    if (verbose)
        velk_log("Watching pots\n");
    for (const char *name : input_axis_names()) {
        velk_axis *a = input_axis_open(name);
        if (verbose)
            velk_log("\t%s %s\n", name, a ? "Ok" : "Failed");
        if (!a)
            continue;
        int v = input_axis_read(a);
        c.axes.push_back({name, a, v, v});
    }
}

void capture_cancel()
{
    if (ui().capture.active)
        end_watch();
}

void capture_key(uint32_t code, bool esc)
{
    binding_capture &c = ui().capture;
    if (!c.active)
        return;
    if (esc) {
        end_watch();
        return;
    }
    // Keys with names only: typed characters come with their key's own event.
    if (!c.have_key && input_code_name(code)) {
        c.have_key = true;
        c.key = code;
        c.last_change = c.now;
    }
}

bool ui_capturing()
{
    return ui().capture.active;
}

void ui_capture_tic()
{
    binding_capture &c = ui().capture;
    if (!c.active)
        return;
    c.now += TIC;
    for (watched_axis &w : c.axes) {
        int v = input_axis_read(w.axis);
        if (std::abs(v - w.rest) > std::abs(w.furthest - w.rest)) {
            w.furthest = v;
            c.last_change = c.now;
        }
    }
    if (c.now - c.last_change < SETTLE_SECONDS)
        return;
    for (const watched_axis &w : c.axes) {
        if (std::abs(w.furthest - w.rest) > HALF_TRAVEL) {
            bind_control_axis(c.control, w.name, w.rest, w.furthest);
            end_watch();
            return;
        }
    }
    if (c.have_key) {
        bind_control_key(c.control, c.key);
        end_watch();
    }
}
