// race_local.h -- private to race/: the services with their defaults.
#pragma once

#include "race/race.h"

#include "hash/hash.h"

#include <span>

// Formats (at most 1023 characters) and hands the text on.
void race_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void race_message(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
[[nodiscard]] int race_verbosity();

// Turns a statue into a starting-gate piece raised by `up`: its heading
// about the vertical, tilted about its hinge (the piece's own x axis).
void tilt_gate_object(const starting_gate &g, track_objects *objects);

// ---------------------------------------------------------------- learned lines

constexpr int32_t MAX_LINE_SAMPLES = 100000;  // per line, read or recorded

// What recording takes from a rider's bodies each tic.
struct line_input {
    v3 position;            // frame
    double speed = 0;       // |frame velocity|
    bool airborne = false;  // neither wheel touches
    double lean = 0;        // lean_angle of the frame
    bool trouble = false;   // a part touched the ground, or stuck slow
};
// record_lines with the body data given.
void record_lines_with(race_state *rs, int slot, const line_input &in);
// The leader's lead over the second rider in seconds: at the second
// rider's latest gate, when both have a time there and the leader's is the
// earlier; else 0.
[[nodiscard]] double leader_lead(const race_rider &leader, const race_rider &second);
// pick_line with the frame position given.
int pick_line_at(race_state *rs, int slot, int section, v3 frame);

// The section number gate index k starts, counting on over the laps (-1
// for a marked gate); the gate index that starts section number n.
[[nodiscard]] int32_t section_number(const race_timing &rt, int32_t k);
[[nodiscard]] int32_t section_start_gate(const race_timing &rt, int32_t n);
// Section number n as an index into learned_lines::sections.
[[nodiscard]] int wrap_section(const learned_lines &ll, int32_t n);

// A line's time for scoring by mode 0..3 (tics).
[[nodiscard]] double line_time(const LineSlot &l, int mode);
// Whether line b can follow line a (b continues a's arc).
[[nodiscard]] bool lines_connect(const LineSlot &a, const LineSlot &b);
// The slot to evict from a full section.
[[nodiscard]] int eviction_choice(const std::array<LineSlot, LINES_PER_SECTION> &slots);
// Offers a recorded line to section s with its times A and B (tics).
// Returns the slot it went into, -1 when rejected.
int offer_line(learned_lines *ll, int s, std::span<const LineSample> samples, int32_t a, int32_t b);
// The statistics of a line read from a file brought into range.
void normalise_line_stats(LineSlot *l);
// The look-ahead score of each line of section number n for a mode (1
// for lines without data), before the fastest-lap and first-section terms.
void lookahead_scores(const learned_lines &ll, int32_t n, int mode, std::array<double, LINES_PER_SECTION> *out);
