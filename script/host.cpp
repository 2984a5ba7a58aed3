// The script host: the interpreter heap with its cap, the execution budget
// of every call, loading a track's script, the hooks, stopping a script that
// runs away.

#include "script/script_local.h"

#include "files/files.h"
#include "hash/hash.h"
#include "platform/platform.h"
#include "race/race.h"
#include "track/track.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Program lifetime: the tables start-up fills, the limits, the context of
// the loaded track's script and the camera of the last frame.
struct script_host {
    script_sound_table sounds;
    script_net_table net;
    script_texture_table textures;
    script_limits limits;
    std::unique_ptr<script_context> current;
    std::array<float, 3> camera_position{};
    std::array<float, 9> camera_rotation{1, 0, 0, 0, 1, 0, 0, 0, 1};
};
script_host host;

// ---------------------------------------------------------------- the capped heap
//
// Every block carries its size in front, so the heap's use is known and an
// allocation past the cap is refused (the interpreter then collects garbage
// and, failing that, throws "alloc failed" into the script).

constexpr size_t BLOCK_HEAD = 16;

// Native code (joining, concatenating, sorting) can run long between two
// interrupts of the bytecode; its allocations look at the clock too, and
// past the deadline they are refused.
bool past_deadline(script_context *s)
{
    if (!s->timed_out && ++s->allocs_since_check >= 64) {
        s->allocs_since_check = 0;
        s->timed_out = velk_seconds() > s->deadline;
    }
    return s->timed_out;
}

void *heap_alloc(void *udata, duk_size_t size)
{
    auto *s = static_cast<script_context *>(udata);
    if (past_deadline(s))
        return nullptr;
    if (size > s->heap_cap || s->heap_used > s->heap_cap - size) {
        s->heap_refused = true;
        return nullptr;
    }
    auto *p = static_cast<uint8_t *>(kr_malloc(size + BLOCK_HEAD));
    if (!p)
        return nullptr;
    std::memcpy(p, &size, sizeof size);
    s->heap_used += size;
    return p + BLOCK_HEAD;
}

void heap_free(void *udata, void *ptr)
{
    if (!ptr)
        return;
    auto *s = static_cast<script_context *>(udata);
    uint8_t *p = static_cast<uint8_t *>(ptr) - BLOCK_HEAD;
    size_t size = 0;
    std::memcpy(&size, p, sizeof size);
    s->heap_used -= size;
    kr_free(p);
}

void *heap_realloc(void *udata, void *ptr, duk_size_t size)
{
    auto *s = static_cast<script_context *>(udata);
    if (!ptr)
        return heap_alloc(udata, size);
    if (size == 0) {
        heap_free(udata, ptr);
        return nullptr;
    }
    uint8_t *p = static_cast<uint8_t *>(ptr) - BLOCK_HEAD;
    size_t old = 0;
    std::memcpy(&old, p, sizeof old);
    if (past_deadline(s))
        return nullptr;
    if (size > old && (size - old > s->heap_cap || s->heap_used > s->heap_cap - (size - old))) {
        s->heap_refused = true;
        return nullptr;
    }
    auto *q = static_cast<uint8_t *>(kr_realloc(p, size + BLOCK_HEAD));
    if (!q)
        return nullptr;
    std::memcpy(q, &size, sizeof size);
    s->heap_used = s->heap_used - old + size;
    return q + BLOCK_HEAD;
}

// Only reached by an error outside a protected call, which the host never
// makes; nothing can go on after it.
void heap_fatal(void *, const char *msg)
{
    velk_log("Script interpreter failed: %s\n", msg ? msg : "");
    std::abort();
}

// ---------------------------------------------------------------- the budget

void begin_budget(script_context *s, double seconds)
{
    s->deadline = velk_seconds() + seconds;
    s->timed_out = false;
    s->heap_refused = false;
}

// Between calls there is no deadline (the heap's own work, unloading).
void end_budget(script_context *s)
{
    s->deadline = 1e300;
}

// The errors the interpreter raises when a script recurses without end.
bool recursion_error(const char *text)
{
    return std::strstr(text, "RangeError: callstack limit") || std::strstr(text, "RangeError: C stack depth limit") ||
           std::strstr(text, "RangeError: compiler recursion limit");
}

// After a failed call: whether the script ran away, and why.
const char *runaway_reason(const script_context &s)
{
    if (s.timed_out)
        return "ran past its time budget";
    if (s.heap_refused)
        return "ran out of its heap";
    if (recursion_error(s.error))
        return "recursed without end";
    return nullptr;
}

// One log line, and the game goes on without the script: its heap is
// freed and its sounds stopped; statues and billboards stay where they are.
void stop_script(script_context *s, const char *handler, const char *reason)
{
    velk_say(VELK_LOG, "Track script of '%s' stopped in %s: it %s\n", s->world.track.c_str(), handler, reason);
    s->stopped = true;
    free_sound_voices(s);
    s->heap.reset();
}

void set_error(script_context *s, const char *text)
{
    std::snprintf(s->error, sizeof s->error, "%s", text);
}

// The error on top of the stack as text, then popped.
void take_error(script_context *s, duk_context *c)
{
    set_error(s, duk_safe_to_string(c, -1));
    duk_pop(c);
}

// Runs a source text as a global program under the load budget; false
// (error kept) when it fails.
bool run_text(script_context *s, const char *text, const char *label)
{
    duk_context *c = s->heap.get();
    duk_push_string(c, label);
    if (duk_pcompile_string_filename(c, 0, text) != 0) {
        take_error(s, c);
        return false;
    }
    if (duk_pcall(c, 0) != DUK_EXEC_SUCCESS) {
        take_error(s, c);
        return false;
    }
    duk_pop(c);
    return true;
}

void put_functions(duk_context *c)
{
    duk_push_global_object(c);
    duk_push_object(c);
    for (const script_function &f : script_functions()) {
        duk_push_c_function(c, f.fn, f.nargs);
        duk_put_prop_string(c, -2, f.name);
    }
    duk_put_prop_string(c, -2, "kr");
    duk_pop(c);
}

// Walks the dotted path from the global object, leaving the function on
// the stack; false (error text set, stack as before) when it cannot.
bool find_function(script_context *s, duk_context *c, const char *path)
{
    duk_push_global_object(c);
    const char *at = path;
    char part[SCRIPT_ERROR_SIZE];
    for (;;) {
        const char *dot = std::strchr(at, '.');
        size_t n = dot ? size_t(dot - at) : std::strlen(at);
        n = std::min(n, sizeof part - 1);
        if (!duk_is_object(c, -1)) {
            std::snprintf(s->error, sizeof s->error, "can't find %.800s", at);
            duk_pop(c);
            return false;
        }
        std::memcpy(part, at, n);
        part[n] = 0;
        (void)duk_get_prop_string(c, -1, part);
        duk_remove(c, -2);
        if (!dot)
            break;
        at = dot + 1;
    }
    if (!duk_is_callable(c, -1)) {
        std::snprintf(s->error, sizeof s->error, "%.800s is not a function", path);
        duk_pop(c);
        return false;
    }
    return true;
}

// The lookup of the path runs inside a protected call: getters on the way
// may throw or loop.
struct lookup_args {
    script_context *s;
    const char *path;
    std::span<const char *const> args;
    bool found;
};

duk_ret_t call_in_safety(duk_context *c, void *udata)
{
    auto *a = static_cast<lookup_args *>(udata);
    a->found = find_function(a->s, c, a->path);
    if (!a->found)
        return 0;
    for (const char *arg : a->args)
        duk_push_string(c, arg ? arg : "");
    duk_call(c, duk_idx_t(a->args.size()));
    duk_pop(c);
    return 0;
}

void hook(const char *path, const char *arg, uint32_t script_context::*count)
{
    script_context *s = script_current();
    ++(s->*count);
    const char *args[1] = {arg};
    if (!script_call(path, args) && script_current())
        ++s->failed_calls;
}

// The hooks' argument: max(0, tic - replay delay) in decimal.
void tic_text(char (&out)[16])
{
    script_context *s = script_current();
    int32_t t = 0;
    if (s && s->world.race)
        t = std::max<int32_t>(0, s->world.race->clock.tic - s->world.race->clock.replay_delay);
    std::snprintf(out, sizeof out, "%d", int(t));
}

}  // namespace

bool charge_outside(script_context *s, size_t bytes)
{
    if (bytes > s->heap_cap || s->outside_used > s->heap_cap - bytes)
        return false;
    s->outside_used += bytes;
    return true;
}

extern "C" int kr_script_timeout_check(void *udata)
{
    auto *s = static_cast<script_context *>(udata);
    if (!s->timed_out && velk_seconds() > s->deadline)
        s->timed_out = true;
    return s->timed_out ? 1 : 0;
}

script_context *script_current()
{
    script_context *s = host.current.get();
    return s && s->heap && !s->stopped ? s : nullptr;
}

const script_sound_table &sound_table()
{
    return host.sounds;
}
const script_net_table &net_table()
{
    return host.net;
}
const script_texture_table &texture_table()
{
    return host.textures;
}
void script_set_sound_table(const script_sound_table &t)
{
    host.sounds = t;
}
void script_set_net_table(const script_net_table &t)
{
    host.net = t;
}
void script_set_texture_table(const script_texture_table &t)
{
    host.textures = t;
}
void script_set_limits(const script_limits &l)
{
    host.limits = l;
}

bool script_running()
{
    return script_current() != nullptr;
}
bool script_stopped()
{
    return host.current && host.current->stopped;
}
const char *script_error()
{
    return host.current ? host.current->error : "";
}

uint16_t script_seed(int32_t start_tic)
{
    char text[64];
    int n = std::snprintf(text, sizeof text, "Gone in %d tics!", int(start_tic));
    ripemd160_ctx h;
    ripemd160_start(&h);
    ripemd160_feed(&h, text, size_t(n));
    uint8_t d[ripemd160_digest_size];
    ripemd160_finish(&h, d);
    uint16_t seed = 0;
    for (size_t i = 0; i < ripemd160_digest_size; ++i)
        seed = uint16_t(seed ^ (i % 2 == 0 ? d[i] : uint16_t(d[i] << 8)));
    return seed;
}

bool script_data_name_ok(std::string_view name)
{
    if (name.empty() || name.find('\\') != std::string_view::npos || name.find(':') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        return false;
    std::string_view rest = name[0] == '@' ? name.substr(1) : name;
    if (rest.empty() || rest[0] == '/' || rest[0] == '~')
        return false;
    size_t at = 0;
    while (at <= rest.size()) {
        size_t slash = rest.find('/', at);
        std::string_view part = rest.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
        if (part == "..")
            return false;
        if (slash == std::string_view::npos)
            break;
        at = slash + 1;
    }
    return true;
}

void script_set_camera(const float position[3], const float rotation[9])
{
    std::copy(position, position + 3, host.camera_position.begin());
    std::copy(rotation, rotation + 9, host.camera_rotation.begin());
}

void script_camera(float position[3], float rotation[9])
{
    std::copy(host.camera_position.begin(), host.camera_position.end(), position);
    std::copy(host.camera_rotation.begin(), host.camera_rotation.end(), rotation);
}

void script_load(const char *name, const script_world &world)
{
    script_unload();
    char *text = file_to_string(name);
    if (!text)
        return;
    auto s = std::make_unique<script_context>();
    s->world = world;
    s->name = name;
    s->heap_cap = host.limits.heap_bytes;
    if (world.objects) {
        s->statues_at_load = world.objects->statues.size();
        s->billboards_at_load = world.objects->billboards.size();
    }
    s->heap.reset(duk_create_heap(heap_alloc, heap_realloc, heap_free, s.get(), heap_fatal));
    if (!s->heap) {
        velk_say(VELK_LOG, "Can't create the script interpreter for '%s'\n", world.track.c_str());
        kr_free(text);
        return;
    }
    s->loading = true;
    s->seed = script_seed(world.race ? world.race->clock.start_tic : 0);
    host.current = std::move(s);
    script_context *c = host.current.get();
    put_functions(c->heap.get());
    begin_budget(c, host.limits.load_seconds);
    bool ok = run_text(c, script_prelude(), "prelude") && run_text(c, text, name);
    end_budget(c);
    kr_free(text);
    c->loading = false;
    if (ok) {
        c->error[0] = 0;
        velk_say(VELK_LOG, "Track script '%s' loaded (%zu KB of heap)\n", name, c->heap_used >> 10);
        return;
    }
    if (const char *why = runaway_reason(*c)) {
        stop_script(c, "loading", why);
        return;
    }
    velk_say(VELK_LINE, "javascript error: %.900s\n", c->error);
}

void script_unload()
{
    if (!host.current)
        return;
    script_context *s = host.current.get();
    velk_say(VELK_LOG, "Track script of '%s': %u tic, %u frame and %u message handler calls, %u failed%s\n",
             s->world.track.c_str(), s->tic_calls, s->frame_calls, s->message_calls, s->failed_calls,
             s->stopped ? ", stopped" : "");
    free_sound_voices(s);
    track_objects *o = s->world.objects;
    if (o) {
        if (o->statues.size() > s->statues_at_load)
            o->statues.resize(s->statues_at_load);
        if (o->billboards.size() > s->billboards_at_load)
            o->billboards.resize(s->billboards_at_load);
    }
    s->heap.reset();
    host.current.reset();
}

bool script_call(const char *path, std::span<const char *const> args)
{
    script_context *s = script_current();
    if (!s)
        return false;
    duk_context *c = s->heap.get();
    begin_budget(s, host.limits.call_seconds);
    lookup_args a{s, path, args, false};
    if (duk_safe_call(c, call_in_safety, &a, 0, 1) != DUK_EXEC_SUCCESS) {
        take_error(s, c);
        end_budget(s);
        if (const char *why = runaway_reason(*s)) {
            stop_script(s, path, why);
        }
        return false;
    }
    duk_pop(c);
    end_budget(s);
    if (!a.found)
        return false;
    s->error[0] = 0;
    return true;
}

void script_frame()
{
    if (!script_current())
        return;
    char t[16];
    tic_text(t);
    hook("kr.frame_handler_", t, &script_context::frame_calls);
}

void script_tic()
{
    if (!script_current())
        return;
    char t[16];
    tic_text(t);
    hook("kr.tic_handler_", t, &script_context::tic_calls);
}

void script_message(const char *text)
{
    if (script_current())
        hook("kr.script_message_handler_", text ? text : "", &script_context::message_calls);
}
