// Demo recording and playback of the loaded track's race: the recorded
// slots' samples go out as state blocks every 16 tics; a played demo's
// blocks come back into the replayed slots' histories a little ahead of the
// race clock; seeking moves the clock 1 s either way; the time trial keeps
// its fastest lap as a ghost.

#include "race/race_local.h"

#include "platform/platform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// Each recorded slot is sampled when tic % 4 == 0, or on any forced step; see demo_record_step.
constexpr int32_t SAMPLE_TICS = 4;
// Pending samples go out as one DEMO_STATE block when tic % 16 == 0, so a block normally holds
// four samples per recorded slot.
constexpr int32_t BLOCK_TICS = 16;
// step_blocks reads the next block once clock.tic reaches next_tic - 64; demo_seek also walks back
// to 64 tics before its target, so the blocks feeding the target are read again.
constexpr int64_t READ_AHEAD = 64;     // tics a block is read before its time
constexpr int64_t ROW_READ_AHEAD = 8;  // the same for old demos' rows
// Caps the blocks or rows one playback step consumes, so one call does bounded work even when the
// clock is far past the file, as right after a seek.
constexpr int MAX_BLOCKS_PER_STEP = 128;
// A sample whose tic falls outside 0..2^30 after the ghost offset is dropped before it is cast to
// int32_t.
constexpr int64_t MAX_SAMPLE_TIC = int64_t(1) << 30;
// This lies below any int32_t clock tic by far more than READ_AHEAD, so step_blocks reads the next
// block on its very next call.
constexpr int64_t DEMO_READ_NOW = -(int64_t(1) << 40);  // next_tic: read at once

// False when rider_slot gives null, so an empty slot counts as having no bike.
bool has_bike(int slot)
{
    const RiderState *r = rider_slot(slot);
    return r && r->built;
}

sample_scale scale_of(const race_state &rs, int slot)
{
    // With no rider in the slot, -1 is passed as the model.
    const RiderState *r = rider_slot(slot);
    return sample_scale_for(rs.terrain, r ? r->model : -1);
}

// Data names compared as the file index compares keys.
bool same_file(const std::string &a, const std::string &b)
{
    // strcasecmp ignores case, so "Run.krdemo" and "run.krdemo" name the same file here.
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Backups shift from the highest index down, so each file moves before its name is reused. For
// example, 3 backups renames 01 to 02, then 00 to 01, then the default demo to 00. Zero or fewer
// backups renames nothing. Rename results are ignored, so a missing file just leaves a gap.
void rotate_backups(int backups)
{
    // The cap keeps every index two digits long, from 00 to 99.
    int b = std::min(backups, 100);
    char from[64], to[64];
    for (int n = b - 2; n >= 0; --n) {
        std::snprintf(from, sizeof from, "@demos/default%02d.krdemo", n);
        std::snprintf(to, sizeof to, "@demos/default%02d.krdemo", n + 1);
        (void)data_rename(from, to);
    }
    if (b > 0)
        (void)data_rename(DEMO_DEFAULT_FILE, "@demos/default00.krdemo");
}

// A new file under `name` that never truncates one already there (a
// demo being played keeps its contents): written beside it and moved over
// it at once.
data_file *create_demo_file(const std::string &name)
{
    std::string part = name + ".part";
    data_file *f = data_open(part.c_str(), "wb");
    if (!f)
        return nullptr;
    // The file is moved over the target while its handle stays open. If the move fails, the handle
    // is closed and null is returned.
    if (!data_rename(part.c_str(), name.c_str())) {
        data_close(f);
        return nullptr;
    }
    return f;
}

// The payload text of a block (at most DEMO_MAX_TEXT bytes kept).
void read_text(data_file *f, uint32_t size, char *text)
{
    // Bytes past DEMO_MAX_TEXT are left unread. That is harmless, because step_blocks finds the
    // next block by offset, not by file position.
    uint32_t n = std::min(size, DEMO_MAX_TEXT);
    size_t got = data_read(f, text, n);
    // `text` needs DEMO_MAX_TEXT + 1 bytes. The end is put after the bytes actually read, so a
    // short read gives shorter text.
    text[got] = '\0';
}

// Each DEMO_RECORD_BYTES record holds the rider's index in header order at byte 0, the tic in
// bytes 1-4 as write_pending_samples packs it, and the sample from byte 5.
void apply_state_block(race_state *rs, const demo_block &b)
{
    demo_playback &p = rs->demo.play;
    // A payload that is not a whole number of records is skipped whole.
    if (b.payload % DEMO_RECORD_BYTES != 0)
        return;
    // The first state block fixes the time base. A ghost keeps the race clock and shifts every
    // demo tic by the difference. For example, clock 5000 and first block tic 320 give offset
    // 4680, so a sample at 324 lands at 5004. Plain playback instead moves the clock to the
    // block's tic.
    if (!p.have_state) {
        p.have_state = true;
        if (p.ghost) {
            p.tic_offset = int64_t(rs->clock.tic) - b.tic;
        } else {
            rs->clock.tic = b.tic;
            p.tic_offset = 0;
        }
    }
    uint32_t n = b.payload / DEMO_RECORD_BYTES;
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t rec[DEMO_RECORD_BYTES];
        if (data_read(p.file.get(), rec, sizeof rec) != sizeof rec)
            return;  // a short read ends the block
        int rider = rec[0];
        // Records for riders beyond the header, or for riders never bound to a slot by
        // demo_take_rider, are skipped.
        if (rider >= p.header.riders || p.slot_of[size_t(rider)] < 0)
            continue;
        // The tic is read as signed 32-bit, then shifted by tic_offset.
        int64_t t = int64_t(int32_t(demo_get32(rec + 1))) + p.tic_offset;
        if (t < 0 || t > MAX_SAMPLE_TIC)
            continue;
        (void)add_state_to_history(rs, p.slot_of[size_t(rider)], rec + 5, int32_t(t));
        p.last_tic = std::max(p.last_tic, t);
    }
}

void apply_block(race_state *rs, const demo_block &b)
{
    demo_playback &p = rs->demo.play;
    // The extra byte holds the end that read_text writes.
    char text[DEMO_MAX_TEXT + 1];
    switch (b.type) {
    case DEMO_STATE:
        apply_state_block(rs, b);
        break;
    case DEMO_MESSAGE:
        read_text(p.file.get(), b.payload, text);
        velk_say(VELK_LINE, "%s", text);
        break;
    case DEMO_ERODE_LEVEL: {
        read_text(p.file.get(), b.payload, text);
        int level = 0;
        // The level changes only when erosion exists and the text parses; it is clamped to
        // 0..102400.
        if (rs->erosion && std::sscanf(text, "erode %d", &level) == 1)
            rs->erosion->level = std::clamp(level, 0, 100 * 1024);
        break;
    }
    case DEMO_DEFORM: {
        // Each deform packet is applied once. A block at or before the furthest offset already
        // applied, met again after a seek back, is skipped, as is one larger than the packet
        // buffer.
        if (int64_t(b.offset) <= p.furthest_deform || b.payload > uint32_t(ERODE_PACKET_MAX))
            break;
        uint8_t packet[ERODE_PACKET_MAX];
        // A short read queues only the bytes actually read.
        size_t got = data_read(p.file.get(), packet, b.payload);
        if (rs->erosion && rs->terrain)
            queue_erode_packet(rs->erosion, rs->terrain, packet, got);
        p.furthest_deform = b.offset;
        break;
    }
    case DEMO_SCRIPT:
        read_text(p.file.get(), b.payload, text);
        if (rs->script_message)
            rs->script_message(rs->ctx, text);
        break;
    // The payload needs no reading here, because step_blocks moves the offset past it.
    default:  // unknown types are skipped
        break;
    }
}

// Version 6 blocks are read while the clock is within READ_AHEAD of next_tic. Each one is applied,
// then next_tic becomes its tic plus the ghost offset.
void step_blocks(race_state *rs)
{
    demo_playback &p = rs->demo.play;
    for (int n = 0; n < MAX_BLOCKS_PER_STEP; ++n) {
        // For example, with next_tic 1000 the next block is read once the clock reaches 936.
        if (int64_t(rs->clock.tic) < p.next_tic - READ_AHEAD)
            return;
        demo_block b;
        demo_read got = read_demo_block(p.file.get(), p.size, p.offset, p.previous_payload, &b);
        // End comes from an unreadable head or a payload running past the file. Setting ended
        // stops demo_playback_step until a seek clears it.
        if (got == demo_read::end) {
            p.ended = true;
            if (velk_verbosity() > 0)
                velk_say(VELK_LOG, "%s: end of demo at tic %d\n", p.name.c_str(), int(rs->clock.tic));
            return;
        }
        if (got == demo_read::ok) {
            apply_block(rs, b);
            p.next_tic = int64_t(b.tic) + p.tic_offset;
        } else if (p.bad_blocks++ == 0) {
            velk_say(VELK_LOG, "%s: block at %u skipped (tic %d)\n", p.name.c_str(), unsigned(b.offset), int(b.tic));
        }
        // The next block's link is its size XORed with this payload size, so this size is needed
        // to decode it.
        p.previous_payload = b.payload;
        p.offset = b.offset + DEMO_BLOCK_HEAD + b.payload;
    }
}

// Versions 4 and 5: one sample per rider and tic, in rows.
void step_rows(race_state *rs)
{
    demo_playback &p = rs->demo.play;
    // A row holds R samples of STATE_SAMPLE_BYTES in header rider order, one row per tic. next_tic
    // is the current row's tic and grows by one per row.
    const int R = p.header.riders;
    // Rows are read up to 8 tics ahead of the clock, at most 128 per call.
    for (int n = 0; n < MAX_BLOCKS_PER_STEP && int64_t(rs->clock.tic) >= p.next_tic - ROW_READ_AHEAD; ++n) {
        // A zero rider count, a row that would pass the file's end, or a failed seek ends
        // playback.
        if (R == 0 || int64_t(p.offset) + int64_t(R) * STATE_SAMPLE_BYTES > p.size ||
            !data_seek(p.file.get(), p.offset)) {
            p.ended = true;
            return;
        }
        for (int i = 0; i < R; ++i) {
            uint8_t s[STATE_SAMPLE_BYTES];
            if (data_read(p.file.get(), s, sizeof s) != sizeof s) {
                p.ended = true;
                return;
            }
            // A sample is kept only for a bound slot and an in-range tic, but the row is consumed
            // either way.
            if (p.slot_of[size_t(i)] >= 0 && p.next_tic >= 0 && p.next_tic <= MAX_SAMPLE_TIC) {
                (void)add_state_to_history(rs, p.slot_of[size_t(i)], s, int32_t(p.next_tic));
                p.last_tic = std::max(p.last_tic, p.next_tic);
            }
        }
        p.offset += uint32_t(R * STATE_SAMPLE_BYTES);
        ++p.next_tic;
    }
}

// Back through the links to the first block at or before `limit` (or the
// first block of all).
void step_back(demo_playback *p, int64_t limit)
{
    // The block before starts previous_payload + DEMO_BLOCK_HEAD bytes back. The walk stops at the
    // first block whose shifted tic is at or before `limit`, at first_block, or at an unreadable
    // head.
    while (p->offset > p->first_block) {
        int64_t prev = int64_t(p->offset) - int64_t(p->previous_payload) - DEMO_BLOCK_HEAD;
        uint32_t link = 0;
        int32_t tic = 0;
        uint8_t type = 0;
        if (prev < int64_t(p->first_block) ||
            !read_demo_block_head(p->file.get(), p->size, uint32_t(prev), &link, &tic, &type))
            break;  // a broken link: read on from here
        p->offset = uint32_t(prev);
        // A link is its block's size XORed with the size before it. With block sizes 40 and then
        // 60, standing after the 60-byte block: prev lands on it, and its link (60 ^ 40) ^ 60
        // gives 40.
        p->previous_payload = link ^ p->previous_payload;
        if (int64_t(tic) + p->tic_offset <= limit)
            break;
    }
    // Reading resumes at once from the block reached, and ended is cleared so step_blocks runs
    // again.
    p->next_tic = DEMO_READ_NOW;
    p->ended = false;
}

// Going back: every rider's gate times after the target go.
void cut_gate_times(race_state *rs, int64_t target)
{
    for (race_rider &rr : rs->riders) {
        // Only the first min(gate count, progress) times are looked at; a negative progress looks
        // at none.
        int32_t n = int32_t(std::min<size_t>(rr.gate_times.size(), size_t(std::max(rr.progress, 0))));
        // Progress is cut back at the lowest index whose gate time is past the target.
        for (int32_t k = 0; k < n; ++k)
            if (rr.gate_times[size_t(k)] > target) {
                rewind_progress(&rr, k);
                break;
            }
    }
}

// Also true when no slot has a bike.
bool every_bike_replayed(const race_state &rs)
{
    for (int k = 0; k < RACE_SLOTS; ++k)
        if (has_bike(k) && rs.mode[size_t(k)] != SLOT_REPLAYED)
            return false;
    return true;
}

}  // namespace

bool demo_playing(const race_state &rs)
{
    // Still true after the demo has ended, until demo_close_playback.
    return rs.demo.play.file != nullptr;
}

bool demo_recording_on(const race_state &rs)
{
    return rs.demo.rec.file != nullptr;
}

bool demo_open_playback(race_state *rs, const char *name, bool ghost)
{
    // Any open playback is closed first, so on each failure below no playback remains and
    // data_file_ptr closes the new file.
    demo_close_playback(rs);
    data_file_ptr f(data_open(name, "rb"));
    if (!f) {
        velk_say(VELK_LOG, "%s: can't open the demo\n", name);
        return false;
    }
    int64_t size = data_size(f.get());
    if (size < 0) {
        velk_say(VELK_LOG, "%s: a compressed demo can't be played\n", name);
        return false;
    }
    demo_header h;
    uint32_t first = 0;
    if (!read_demo_header(f.get(), size, name, &h, &first))
        return false;
    if (h.version == 4) {
        velk_say(VELK_LOG, "%s: version 4 demos are not played\n", name);
        return false;
    }
    demo_playback &p = rs->demo.play;
    // The reset clears every field, including ended, bad_blocks and next_rider.
    p = demo_playback{};
    p.file = std::move(f);
    p.name = name;
    p.header = std::move(h);
    p.size = size;
    p.first_block = p.offset = first;
    p.ghost = ghost;
    // Version 6 reads its first block at once; rows start at tic 0.
    p.next_tic = p.header.version == 6 ? DEMO_READ_NOW : 0;
    // Each demo rider starts unbound, so its samples are dropped until demo_take_rider binds it.
    p.slot_of.fill(-1);
    return true;
}

void demo_close_playback(race_state *rs)
{
    rs->demo.play = demo_playback{};
}

// Header riders are handed out in order, one per call, binding rider i to `slot`. The result
// points into the playback header, so it lives only until that playback is closed or reopened.
const demo_rider_info *demo_take_rider(race_state *rs, int slot)
{
    demo_playback &p = rs->demo.play;
    if (!p.file || p.next_rider >= p.header.riders || slot < 0 || slot >= RACE_SLOTS)
        return nullptr;
    int i = p.next_rider++;
    p.slot_of[size_t(i)] = slot;
    return &p.header.rider[size_t(i)];
}

bool demo_start_recording(race_state *rs, const demo_record_request &rq)
{
    demo_finish_recording(rs);
    demo_state &d = rs->demo;
    demo_recording &rec = d.rec;
    d.track = rq.track;
    rec.time_trial = rs->time_trial;
    // A time trial writes the track's lastlap file; anything else writes the default file after
    // rotating backups.
    std::string name = rec.time_trial ? "@" + rq.track + "/lastlap.krdemo" : std::string(DEMO_DEFAULT_FILE);
    if (demo_playing(*rs) && same_file(d.play.name, name)) {
        velk_say(VELK_LINE, "Can't record and play from same file - recording disabled");
        return false;
    }
    if (!rec.time_trial)
        rotate_backups(rq.backups);
    data_file *f = create_demo_file(name);
    if (!f)
        return false;
    rec.file.reset(f);
    rec.name = name;
    // Starting with previous payload 0 makes the first block's link equal to its own size.
    rec.writer = demo_writer{f, 0, false};
    rec.count = 0;
    demo_header &h = rec.header;
    h = demo_header{};
    h.race_length = rs->clock.race_length;
    h.extra_laps = rs->clock.extra_laps;
    h.start_tic = std::max(rs->clock.start_tic, 0);
    h.track = rq.track;
    // Online the other riders, replayed from the server's stream, are
    // recorded too.
    for (int k = 0; k < RACE_SLOTS; ++k) {
        int32_t mode = rs->mode[size_t(k)];
        // rec.slots maps each demo rider index to its race slot; offline, replayed slots are left
        // out.
        if (!has_bike(k) || (mode == SLOT_REPLAYED && !rs->clock.online))
            continue;
        rec.slots[size_t(rec.count++)] = k;
        demo_rider_info info = rq.riders ? (*rq.riders)[size_t(k)] : demo_rider_info{};
        // An empty model name is filled from the bike model table, using the rider's model.
        if (info.model.empty())
            info.model = bike_models()[size_t(rider_slot(k)->model)].name;
        h.rider.push_back(std::move(info));
        // Clearing pending keeps samples taken before recording began out of the file.
        rs->history[size_t(k)].pending = 0;
    }
    h.riders = rec.count;
    // The length is kept so demo_finish_recording can rewrite the line in place. That rewrite
    // fails if the line's length changes.
    rec.header_line = demo_header_line_length(h);
    rec.payload.reserve(size_t(rec.count) * REPLAY_HISTORY * DEMO_RECORD_BYTES);
    if (!write_demo_header(f, h)) {
        velk_say(VELK_LOG, "Can't write the demo header of %s\n", name.c_str());
        rec.file.reset();
        return false;
    }
    // The current erode level goes in as the first event, so playback starts at the same level.
    if (rs->erosion) {
        char text[32];
        int n = std::snprintf(text, sizeof text, "erode %d", int(rs->erosion->level));
        demo_record_event(rs, DEMO_ERODE_LEVEL, reinterpret_cast<const uint8_t *>(text), uint32_t(n));
    }
    (void)data_flush(f);
    return true;
}

void demo_finish_recording(race_state *rs)
{
    demo_recording &rec = rs->demo.rec;
    if (!rec.file)
        return;
    // Remaining samples are written before the header line is rewritten at offset 0.
    write_pending_samples(rs);
    if (!rewrite_demo_header_line(rec.file.get(), rec.header, rec.header_line))
        velk_say(VELK_LOG, "Can't rewrite the header of %s\n", rec.name.c_str());
    if (data_flush(rec.file.get()) != 0)
        velk_say(VELK_LOG, "Can't write the demo %s\n", rec.name.c_str());
    rec.file.reset();
    rec.count = 0;
    // A name set by demo_set_name is applied only after the file is closed, by moving it into
    // @demos.
    if (!rec.pending_name.empty()) {
        std::string to = "@demos/" + rec.pending_name;
        if (!data_rename(rec.name.c_str(), to.c_str()))
            velk_say(VELK_LOG, "Can't rename %s to %s\n", rec.name.c_str(), to.c_str());
        rec.pending_name.clear();
    }
}

void demo_record_step(race_state *rs, bool forced)
{
    demo_recording &rec = rs->demo.rec;
    if (!rec.file || rec.writer.failed)
        return;
    const int32_t tic = rs->clock.tic;
    // A forced step both samples every slot and writes a block at once.
    if (forced || tic % SAMPLE_TICS == 0) {
        for (int i = 0; i < rec.count; ++i) {
            int k = rec.slots[size_t(i)];
            RiderState *r = rider_slot(k);
            if (!r->built || rs->mode[size_t(k)] == SLOT_REPLAYED)
                continue;  // a replayed rider's samples come from the server
            uint8_t s[STATE_SAMPLE_BYTES];
            // The sample goes into the slot's history; write_pending_samples writes it out later.
            encode_state_sample(read_rider_pose(r), scale_of(*rs, k), s);
            (void)add_state_to_history(rs, k, s, tic);
        }
    }
    if (forced || tic % BLOCK_TICS == 0)
        write_pending_samples(rs);
}

// For each recorded rider, the h.pending newest history entries are packed oldest first as rider
// index, 4-byte little-endian tic, then sample, which is the layout apply_state_block reads.
// Nothing is written when none is pending.
void write_pending_samples(race_state *rs)
{
    demo_recording &rec = rs->demo.rec;
    if (!rec.file || rec.writer.failed)
        return;
    const int32_t tic = rs->clock.tic;
    rec.payload.clear();
    for (int i = 0; i < rec.count; ++i) {
        replay_history &h = rs->history[size_t(rec.slots[size_t(i)])];
        for (int k = h.pending - 1; k >= 0; --k) {
            // `write` is the next free entry, so k = pending - 1 is the oldest. The double modulo
            // keeps the index non-negative: write 0 and k 0 give ((-1) % N + N) % N = N - 1.
            size_t at = size_t(((h.write - 1 - k) % REPLAY_HISTORY + REPLAY_HISTORY) % REPLAY_HISTORY);
            // Byte 0 is the demo rider index, not the race slot.
            uint8_t head[5] = {uint8_t(i)};
            uint32_t t = uint32_t(h.tic[at]);
            for (int b = 0; b < 4; ++b)
                head[1 + b] = uint8_t(t >> (8 * b));
            rec.payload.insert(rec.payload.end(), head, head + 5);
            rec.payload.insert(rec.payload.end(), h.sample[at].begin(), h.sample[at].end());
        }
        h.pending = 0;
    }
    if (rec.payload.empty())
        return;
    (void)demo_write_block(&rec.writer, tic, DEMO_STATE, rec.payload.data(), uint32_t(rec.payload.size()));
    (void)data_flush(rec.file.get());
}

void demo_record_event(race_state *rs, demo_block_type type, const uint8_t *payload, uint32_t size)
{
    demo_recording &rec = rs->demo.rec;
    if (rec.file)
        (void)demo_write_block(&rec.writer, rs->clock.tic, type, payload, size);
}

void demo_playback_step(race_state *rs)
{
    demo_playback &p = rs->demo.play;
    // Nothing happens with no file or after the end; a seek clears ended.
    if (!p.file || p.ended)
        return;
    if (p.header.version == 6)
        step_blocks(rs);
    else
        step_rows(rs);
}

bool demo_seek(race_state *rs, int direction)
{
    demo_playback &p = rs->demo.play;
    // Seeking is refused while recording, for direction 0, and unless every bike is replayed.
    if (!p.file || rs->demo.rec.file || direction == 0 || !every_bike_replayed(*rs))
        return false;
    direction = direction < 0 ? -1 : 1;
    const int32_t tic = rs->clock.tic;
    // The target is tic - 1 plus or minus one second of tics, floored at 0.
    const int64_t target = std::max<int64_t>(0, int64_t(tic) - 1 + int64_t(direction) * RACE_TICS_PER_SECOND);
    // Forward on version 6, or with accurate_skip, runs the race a second of tics with roost off,
    // then restores it.
    if (direction > 0 && (p.header.version == 6 || rs->demo.accurate_skip)) {
        int roost = rs->roost_frequency;
        rs->roost_frequency = 0;
        const int64_t until = int64_t(tic) + RACE_TICS_PER_SECOND;
        for (int n = 0; n < RACE_TICS_PER_SECOND && rs->clock.tic < until; ++n)
            race_tic(rs);
        rs->roost_frequency = roost;
        return true;
    }
    if (p.header.version == 6) {
        // Stepping back to at least READ_AHEAD before the target lets the blocks feeding the
        // target be read again.
        step_back(&p, target < READ_AHEAD ? 0 : target - READ_AHEAD);
    } else {
        // Rows are fixed-size, so the offset is direct: for example, 2 riders and target 300 give
        // first_block + 600 × STATE_SAMPLE_BYTES, clamped to the file size.
        int64_t at = int64_t(p.first_block) + int64_t(p.header.riders) * target * STATE_SAMPLE_BYTES;
        p.offset = uint32_t(std::min(at, p.size));
        p.next_tic = target;
        p.ended = false;
    }
    if (direction < 0)
        cut_gate_times(rs, target);
    rs->clock.tic = int32_t(target);
    // Histories are cleared so no sample from the old time remains. One playback step then refills
    // them and one race tic runs.
    for (replay_history &h : rs->history)
        clear_replay_history(&h);
    demo_playback_step(rs);
    race_tic(rs);
    // The running order follows the cut gate times at once, not at the next
    // gate a rider passes.
    if (direction < 0)
        refresh_results(rs);
    return true;
}

std::string demo_set_name(race_state *rs, const char *args)
{
    // Only a running recording outside the time trial can be renamed.
    if (rs->time_trial || !rs->demo.rec.file)
        return "Not currently recording a demo";
    const char *p = args ? args : "";
    while (*p == ' ' || *p == '\t')
        ++p;
    // Only the first word after leading blanks is used.
    size_t n = std::strcspn(p, " \t\r\n");
    std::string name(p, n);
    if (name.size() + 8 > 1024)
        return "Name too long";
    // The name stays a file in the demos folder.
    if (name.empty() || name.find_first_of("/\\") != std::string::npos || name[0] == '.')
        return "Bad demo name";
    const std::string ending = ".krdemo";
    // For example, "run1" becomes "run1.krdemo", while "run1.krdemo" is left as it is.
    if (name.size() < ending.size() || name.compare(name.size() - ending.size(), ending.size(), ending) != 0)
        name += ending;
    // The name takes effect in demo_finish_recording.
    rs->demo.rec.pending_name = name;
    return "Demo name updated";
}
