// The services of the layers above, their defaults, and the small helpers
// every track file uses: stages, paths, whole-file writing.

#include "track/track_local.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstring>

namespace {

void default_stage(const char *name) {
    velk_log("%s\n", name);
}
void default_stage_done(const char *name) {
    // The name is cut to at most 64 characters before "...done" is appended.
    velk_log("%.64s...done\n", name);
}
void default_tick() {}

// Each missing stage, stage_done or tick hook gets a default, so stage_begin, stage_end and
// loading_tick can call them without null checks. Optional services such as load_texture stay as
// given and are checked wherever they are used.
track_services with_defaults(track_services s)
{
    if (!s.stage)
        s.stage = default_stage;
    if (!s.stage_done)
        s.stage_done = default_stage_done;
    if (!s.tick)
        s.tick = default_tick;
    return s;
}

// The defaults are in place from static initialisation, so stages can be reported before
// track_set_services is ever called.
track_services g_services = with_defaults({});

}  // namespace

void track_set_services(const track_services &s) {
    // The whole set is replaced, and any hook the caller left null gets its default again.
    g_services = with_defaults(s);
}

const track_services &track_get_services() {
    return g_services;
}

const track_services &services() {
    return g_services;
}

void stage_begin(const char *name) {
    g_services.stage(name);
}

void stage_end(const char *name) {
    g_services.stage_done(name);
}

void loading_tick() {
    g_services.tick();
}

uint32_t texture_handle(const std::string &name) {
    // A handle of 0 means no texture. It is returned when no loader is installed or the name is
    // empty, and callers such as first_texture test for it.
    if (!g_services.load_texture || name.empty())
        return 0;
    return g_services.load_texture(name.c_str());
}

// No separator check is made: folder "a/" and file "b" give "a//b".
std::string folder_file(const char *folder, const char *file) {
    std::string path(folder);
    path += '/';
    path += file;
    return path;
}

// Writes go to p + ".tmp", and only commit renames that onto p, so a failed or abandoned write
// leaves the existing file in place.
bool whole_file_writer::open(const std::string &p) {
    path = p;
    temp = p + ".tmp";
    f = data_open(temp.c_str(), "wb");
    failed = f == nullptr;
    return f != nullptr;
}

// Output is formatted into a 1024-byte stack buffer first. vsnprintf returns the full length even
// when it truncates, so for a 1500-character line n = 1500 ≥ 1024. The arguments are then walked
// again from a fresh va_start into a string of 1501 bytes, and 1500 of them are written without
// the terminator.
void whole_file_writer::printf(const char *fmt, ...) {
    if (!f || failed)
        return;
    char small[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    // A negative count is a formatting error. It marks the writer failed so that commit refuses
    // the rename.
    if (n < 0) {
        failed = true;
        return;
    }
    if (size_t(n) < sizeof small) {
        write(small, size_t(n));
        return;
    }
    std::string big(size_t(n) + 1, '\0');
    va_start(ap, fmt);
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    va_end(ap);
    write(big.data(), size_t(n));
}

void whole_file_writer::write(const void *data, size_t n) {
    if (!f || failed)
        return;
    // A short write sets failed, and every later printf and write is then skipped.
    if (data_write(f, data, n) != n)
        failed = true;
}

// A writer that was never opened returns false. Otherwise the file is flushed and closed whatever
// happened, and the rename runs only when every write and the flush succeeded; its result is
// returned.
bool whole_file_writer::commit() {
    if (!f)
        return false;
    if (data_flush(f) != 0)
        failed = true;
    data_close(f);
    f = nullptr;
    if (failed)
        return false;
    return data_rename(temp.c_str(), path.c_str());
}

// The destructor closes without renaming, so a writer dropped before commit never replaces its
// target.
whole_file_writer::~whole_file_writer() {
    if (f)
        data_close(f);
}
