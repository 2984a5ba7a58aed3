// race.h -- timing: the checkpoint gates of a track and the two lap
// sequences over them, every rider's gate progress and gate times, laps and
// lap times, the running order, the cutting penalty, the starting-gate
// pieces and their drop, the false-start rule and the time-trial back-up;
// the race's results (its end by laps or by time plus extra laps, penalties
// as lost laps and time, the results file, the time trial's laps); points
// series (".series" files, standings, grids); the computer riders' learned
// lines (recording, picking, the lines files) and their driving along the
// picked lines; the roost and the wheels' tyre-mark trails (the marks
// themselves are laid through a hook); the state sample and the slots'
// replay histories; demos (".krdemo": recording, playback, seeking, the
// time trial's ghost); the online race's rules (off course, which remote
// riders the local rider meets and sees, its collisions with them).
//
// Owns:      the `race_timing` of the loaded track (read from and written to
//            "timing_gates"), the learned lines of the loaded track (read
//            from and written to its lines files, atomically), the race's
//            `race_results` (appended to "@results.txt"), the demo being
//            recorded ("@demos/default.krdemo" with its numbered backups, or
//            the track's "lastlap.krdemo" and "fastlap.krdemo") and the demo
//            being played; nothing global. A `points_series` is its
//            caller's; its standings file is written here, atomically.
// Depends:   files/ (data streams), track/ (terrain heights, the track
//            objects that draw the starting-gate pieces, digging), sim/ (the
//            race tic steps the physics world and collides the bikes with the
//            track objects' shapes), hash/ (the 3-vector kit), platform/
//            (log, message lines, verbosity).
// Called by: the track lifecycle (read, raise the gates, back-up; load,
//            analyse and save the lines; results reset and refreshed at each
//            load; open, start and finish demos), the race tic (gate
//            progress, results refresh, starting gates, false start, driving
//            and line recording, replayed bikes from their histories, the
//            demo steps, the time trial's laps, each tic), the HUD (laps,
//            order, penalties, results), the core's series handling (parse,
//            standings, grids, recording), the editor (write), the frame
//            loop's Rewind and Skip keys (seek), start-up ("--demo-name"),
//            the headless summary (distance to the lines), the net session
//            (remote states heard, off-course values), the drawing and the
//            sound (presence).
// Lifetime:  a race_timing lives from a track load to the next; a
//            race_rider's timing record and the race_results from the
//            rider's creation (the load) to the next load. The race tic fills
//            each rider's positions every tic. A demo is recorded or played
//            from the load that opens it to the next load (or shutdown, which
//            finishes a recording).
#pragma once

#include "hash/hash.h"
#include "sim/sim.h"
#include "track/track.h"

#include <array>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>


constexpr int MAX_CHECKPOINTS = 1024;
constexpr int MAX_LAP_ENTRIES = 1024;     // per sequence
constexpr int MAX_STARTING_GATES = 160;
constexpr int32_t GATE_NO_LEARN = 100000; // entry mark: no line learning at this gate
// Gate times are kept for this many gate indices at most: 1000 laps of the
// longest lap. A stamp or a gate index from outside beyond it is refused.
constexpr int32_t MAX_GATE_INDEX = 1 << 20;
constexpr int32_t RACE_TICS_PER_SECOND = 128;
constexpr double RACE_TIC_LENGTH = 1.0 / RACE_TICS_PER_SECOND;

// ---------------------------------------------------------------- timing data

struct checkpoint {
    float x = 0, y = 0, z = 0;     // centre
    float nx = 0, ny = 0, nz = 0;  // direction of travel through the gate
    float radius = 0;
};

struct starting_gate {
    float x = 0, y = 0, z = 0;  // as in the file (y absolute)
    float heading = 0;          // radians, -pi..pi
    std::string model, texture, shape;  // "" = none
    int object = -1;            // statue drawing it, -1 none
    float up = 1;               // 1 raised, 0 down
    float speed = 0;            // fall speed, per second
};

struct race_timing {
    std::vector<checkpoint> checkpoints;  // at most 1024
    // The first-lap entries followed by the normal-lap entries: checkpoint
    // indices, + GATE_NO_LEARN for gates that take no part in line learning.
    std::vector<int32_t> sequence;
    int first_lap = 0;        // entries in the first lap
    int normal_lap = 0;       // entries in every later lap
    int counting_first = 0;   // unmarked first-lap entries
    int counting_normal = 0;  // unmarked normal-lap entries
    bool valid = false;       // false: the track has no timing
    std::vector<starting_gate> gates;  // kept even when the timing is not valid
};

// Reads folder + "/timing_gates". The starting-gate pieces become statues
// of `objects` (when not null) placed 3 ft behind their position. False,
// and no timing, on any error (see the log).
bool read_timing(race_timing *rt, const char *folder, track_objects *objects, const Terrain *t);
// Writes folder + "/timing_gates"; "Can't open 'timing_gates'\n" on failure.
[[nodiscard]] bool write_timing(const race_timing &rt, const char *folder);

// The sequence entry (mark kept) / checkpoint of gate index k >= 0.
[[nodiscard]] int32_t gate_entry(const race_timing &rt, int32_t k);
[[nodiscard]] const checkpoint &gate_checkpoint(const race_timing &rt, int32_t k);
// Whether gate index k is the finish line of a lap.
[[nodiscard]] bool is_finish_gate(const race_timing &rt, int32_t k);
// Gate index of the finish line of lap n >= 1.
[[nodiscard]] int32_t finish_gate(const race_timing &rt, int32_t lap);

// ---------------------------------------------------------------- riders

// The race clock values the track lifecycle sets.
struct race_clock {
    int32_t tic = 0;
    int32_t start_tic = 0;      // the gates drop
    int32_t replay_delay = 0;   // tics
    int32_t race_length = 0;    // tics, 0 for a lap race
    int32_t extra_laps = 0;
    int32_t halfway_lap = 0;
    int32_t lap_target = 0;
    bool online = false;
};

// A rider as timing sees it. The race tic moves `position` to
// `previous_position` and sets `position` from the bike's front wheel body
// each tic (race_rider_move).
struct race_rider {
    int slot = 0;
    std::array<float, 3> position{};
    std::array<float, 3> previous_position{};
    int32_t progress = 0;               // gates reached; the next gate's index
    std::vector<int32_t> gate_times;    // tic per gate index, -1 none
    bool finished = false;
    // false start (online, local rider)
    std::array<float, 3> grid{};        // where it was placed
    int32_t hold_until = 0;             // tic the false-start hold ends
    bool false_started = false;
};

void race_rider_move(race_rider *r, const std::array<float, 3> &front_wheel);

// Stamp of gate index k, -1 when it has none.
[[nodiscard]] int32_t gate_time(const race_rider &r, int32_t k);
// Sets a stamp, appending -1 entries up to k. False (nothing changes) for a
// negative index or one at or past MAX_GATE_INDEX.
[[nodiscard]] bool set_gate_time(race_rider *r, int32_t k, int32_t tic);
// Rewinds to progress a: cuts the times to a entries and clears the
// finished flag when a is below the progress. False for a negative a.
bool rewind_progress(race_rider *r, int32_t a);

[[nodiscard]] int32_t completed_laps(const race_timing &rt, const race_rider &r);
// Lap time of lap n >= 1 in seconds, 0 when a stamp is missing.
[[nodiscard]] double lap_time(const race_timing &rt, const race_rider &r, int32_t lap, int32_t start_tic);

struct gate_progress_result {
    int32_t gate = -1;       // the gate stamped this tic, -1 none
    bool lap_done = false;   // the stamp completed a lap: refresh the results
};
// One tic of gate progress for a rider (nothing for a finished rider or a
// track without timing). `leader_progress` is the running order's first
// rider's progress (-1 when there is none). After a stamp the caller feeds
// line learning, and refreshes the results when a lap was completed.
gate_progress_result update_gate_progress(const race_timing &rt, race_rider *r, const race_clock &clock,
                                          int32_t leader_progress);

// ---------------------------------------------------------------- order and penalties

struct order_entry {
    int slot = 0;
    int32_t progress = 0;
    int32_t tic = 0;  // stamp of gate progress - 1, 0 when progress is 0
};
// Higher progress first; equal progress, earlier tic first; then lower slot.
[[nodiscard]] std::vector<order_entry> running_order(std::span<const race_rider> riders);

// Cutting penalty in tics: for every stretch of gates without time, the
// reference time of the `field` for that stretch (60 s when none has one)
// plus 1 s, less the rider's own time, when that is positive. The rider in
// slot `unrated` (online, the local player in warmup) gives no reference.
[[nodiscard]] int32_t cutting_penalty(const race_timing &rt, const race_rider &r, std::span<const race_rider> field,
                                      int unrated = -1);

// Finished: the flag, or the leader has a stamp at the last lap's finish line
// and the rider's last completed lap ended no earlier than it.
[[nodiscard]] bool rider_finished(const race_timing &rt, const race_rider &r, const race_rider *leader,
                                  int32_t lap_target);

// ---------------------------------------------------------------- results

struct race_state;

// One record of the results order: the rider's standing after its cutting
// penalty became lost laps (whole best laps) and lost time (the rest).
struct results_entry {
    int slot = 0;
    int32_t progress = 0;  // gates, less the laps lost
    int32_t time = 0;      // tic at the last gate reached, plus the time lost
    int32_t own_time = 0;  // tic at the last gate reached
    int32_t laps_lost = 0;
};

// The hooks of the time trial's recordings, filled by whoever records and
// plays the lap demos; a null hook is skipped.
struct time_trial_hooks {
    void *ctx = nullptr;
    // The local rider completed a lap: the ghost playback ends and the
    // last-lap recording is finished.
    void (*lap_end)(void *ctx) = nullptr;
    // The lap's time is known (best: it is the new best lap): the
    // fastest-lap file is updated and the ghost bikes are made again.
    void (*lap_recorded)(void *ctx, bool best) = nullptr;
    // A new last-lap recording starts.
    void (*lap_start)(void *ctx) = nullptr;
};

// The race's results: the running order of the bikes, the final results
// order, the time-trial lap records, what the results file names. Reset at
// every load (results_reset); the arrays are reserved then.
struct race_results {
    bool final = false;
    std::vector<order_entry> order;      // the bikes, rebuilt at every refresh
    std::vector<results_entry> results;  // the final results order, once final
    std::vector<int> counted;            // scratch: the slots that count
    // Per slot, what the results file and texts name: number and bike model.
    std::array<std::string, MAX_RIDERS> number;
    std::array<std::string, MAX_RIDERS> bike;
    std::string track;  // the track folder's name
    // Time trial: lap times in tics, 0 none; the completed-lap counts of the
    // local rider and of the first ghost last seen.
    int32_t current_lap = 0;
    int32_t best_lap = 0;
    int32_t rider_laps = 0;
    int32_t ghost_laps = 0;
    time_trial_hooks ghosts;
    // The newest replay sample's tic of a replayed slot (-1 none); null: a
    // replayed rider never holds up the end of a race.
    int32_t (*newest_sample)(void *ctx, int slot) = nullptr;
    // The results became final (the points series records its event).
    void (*final_results)(void *ctx) = nullptr;
    void *ctx = nullptr;
};

// The best lap of a rider: lap 1 never counts; with two completed laps it is
// lap 2; otherwise the fastest lap from 2 on with both stamps. 0 (time 0)
// without one. `time` in tics.
[[nodiscard]] int32_t best_lap(const race_timing &rt, const race_rider &r, int32_t *time);

// The results order of the riders in `order` (slots into `riders`): each
// rider's cutting penalty against the whole field turned into lost laps
// while it exceeds the best lap, the rest into lost time; sorted by the
// running order's keys.
void build_results(const race_timing &rt, std::span<const race_rider> riders, std::span<const order_entry> order,
                   std::vector<results_entry> *out, int unrated = -1);

// A timed race on a refresh: the half-way lap at half time, then the lap
// target once the time has run out (X laps after the first lap the leader
// completes after the time).
void timed_race_targets(const race_timing &rt, std::span<const race_rider> riders, int32_t leader_slot,
                        race_clock *clock);

// "%d laps", "%d minutes" or "%d minutes + %d laps".
void race_length_text(const race_clock &clock, char *buf, size_t size);

// Appends the final results to `name` (the results file "@results.txt"),
// CR LF line ends: the race line, the table of finished riders, then each
// finished rider's gate times. False when it cannot be written.
[[nodiscard]] bool write_results_file(const char *name, const race_state &rs);

// Every load: not final, the time-trial records cleared, the arrays
// reserved; numbers, bikes and track named by the caller afterwards.
void results_reset(race_results *res);
// Rebuilds the running order of the bikes and, unless final, checks for the
// end of the race: when every rider that counts has finished the results
// order is built, the results file written (when its winner finished), the
// results told as message lines and final_results called.
void refresh_results(race_state *rs);
// The time trial's lap step (each race tic, last): best laps from the first
// ghost's and the local rider's completed laps, the rider's lap restarted
// at the finish line, the ghost hooks called.
void time_trial_laps(race_state *rs);

// ---------------------------------------------------------------- points series

constexpr int SERIES_MAX_ENTRANTS = 159;
constexpr int SERIES_TABLE_SIZE = 40;  // event points and round points

struct series_event {
    std::string name;
    std::string track_name;  // as the file names it
    int track = -1;          // index in the track list
    int minutes = 0;
    int laps = 0;
    std::vector<int> points;        // A: per finishing position, at most 40
    std::vector<int> round_points;  // B: per round rank; a non-zero first value ends a round
    std::vector<int> positions;     // per participant (entrants, then the player), 0 first
    std::vector<int> round_ranks;   // per participant, at a round's last event
};

// One ".series" file: the entrants (roster numbers), the skill, the events,
// the standings (events with results) and the points they give. Kept for
// the whole run.
struct points_series {
    std::string file;  // its data name
    std::string name;
    int skill = 2;  // 0 Novice, 1 Amateur, 2 Expert
    std::vector<int> entrants;
    std::vector<series_event> events;
    int with_results = 0;     // events with results, from the first
    std::string standings;    // "@" + file + "_standings"
    std::vector<int> totals;  // per participant: round points of the completed rounds
};

[[nodiscard]] inline bool round_ends(const series_event &e)
{
    return !e.round_points.empty() && e.round_points[0] != 0;
}

// A series from its text; `track_index` gives a track folder's index in the
// track list, -1 when it is not installed. False (logged) for a file that is
// cut short, has more than 159 entrants, impossible values or a track that
// is not installed: the series is refused whole.
[[nodiscard]] bool parse_series(const char *text, int (*track_index)(const void *ctx, const char *name),
                                const void *ctx, points_series *out);
// The standings text into a parsed series: one line of participant
// positions + 1 per event, from the first. A line that is short or holds a
// position past the field ends the reading (logged); the lines before it
// stand. Then the points and ranks are computed.
void read_standings(points_series *s, const char *text);
// Points and ranks of the events with results, and the series totals.
void series_points(points_series *s);
// The standings text of the events with results.
[[nodiscard]] std::string standings_text(const points_series &s);
// Writes the standings file through a temporary file renamed over it; the
// old file stays when the write fails. False then (logged).
[[nodiscard]] bool write_standings(const points_series &s);

// The lineup of event k: the first event puts the entrants (1000 + roster
// number) in slots 0..N-1 and the player (1) after them; later events fill
// the grid table in reverse order of event k-1's positions. False when k is
// not an event index.
[[nodiscard]] bool series_lineup(const points_series &s, int k, std::array<int32_t, MAX_RIDERS> *lineup);

// A rider of the results order as the series sees it.
struct series_finisher {
    bool player = false;         // the local player's slot
    bool player_counts = false;  // final results, or finished without a cutting penalty
    int number = -1;             // a computer rider's roster number, -1 none
};
// Records event k (only when k is the next event without results): every
// participant last, then positions from the results order; one more event
// has results and the points are computed again.
bool record_series_event(points_series *s, int k, std::span<const series_finisher> order);

// ---------------------------------------------------------------- starting gates

// Every piece up (up 1, speed 0), its statue tilted to match.
void raise_starting_gates(race_timing *rt, track_objects *objects);
// One tic: raised before start tic + replay delay, then falling for 10 s.
void update_starting_gates(race_timing *rt, const race_clock &clock, track_objects *objects);

// ---------------------------------------------------------------- false start

enum class start_hold {
    none,
    dab,      // before the start: sit/dab 1
    penalty,  // false-start hold: front and rear brake 1, throttle 0,
              // clutch engagement 0, back up 0, sit/dab 1
};
// Online, local rider, each tic: the hold to apply to its controls. A move
// of 3 ft or more from the grid before the start begins a hold until
// start tic + 15 s, with the message "15 second false start penalty".
start_hold false_start_step(race_rider *r, const race_clock &clock);

// ---------------------------------------------------------------- time-trial back-up

struct backup_pose {
    int32_t gate = 0;               // gate index the bike stands at
    std::array<float, 3> position{};  // the gate's centre (y: the ground, when a terrain is given)
    float heading = 0;              // facing along the gate's direction
};
// Puts the rider `count` gates before the first lap's finish line: rewinds
// its progress to that gate (the next to stamp) and returns where the bike
// goes. False without timing.
bool time_trial_backup(const race_timing &rt, race_rider *r, int32_t count, const Terrain *t, backup_pose *out);

// ---------------------------------------------------------------- learned lines
//
// Computer riders ride lines recorded on the same track. The track is cut
// into sections at the counting gates: the first lap's, then a normal lap's
// (entries marked GATE_NO_LEARN start no section); section indices past the
// first lap wrap around the normal lap. Each section keeps up to 45 lines,
// each a list of samples taken every 32 tics with the statistics of how
// fast and how reliably computer riders rode it. Lines are stored per skill
// level in the track folder ("lines_novice", "lines_amateur",
// "lines_expert").

constexpr int LINES_PER_SECTION = 45;
constexpr int32_t LINE_NO_TIME = 1000000;   // a fresh line's times, tics
constexpr int LINE_SAMPLE_TICS = 32;        // tics between two samples
constexpr int SKILL_COUNT = 3;              // 0 Novice, 1 Amateur, 2 Expert
constexpr int LINE_MODES = 3;               // modes with a fastest lap chain

struct LineSample {
    float x = 0, y = 0, z = 0;  // ft
    float speed = 0;  // ft/s; its sign bit set when both wheels were off the ground
    float lean = 0;   // rad, lean_angle of the frame
};

struct LineSlot {
    std::vector<LineSample> samples;
    int32_t sample_count = 0;
    int32_t time_a = LINE_NO_TIME;  // tics through the section
    int32_t time_b = LINE_NO_TIME;  // tics through this and the next section
    int32_t tests = 0;              // times a computer rider finished it
    int32_t best_a = LINE_NO_TIME, best_b = LINE_NO_TIME;
    int32_t sum_a = 0, sum_b = 0;
    int32_t failures = 0;           // times a computer rider failed on it
    int32_t last_picked = 0;        // tic it was last picked
    int32_t serial = 0;             // unique, increasing; 0 for an empty slot
};

// The lines of the loaded track for one skill. Made at track load (every
// slot fresh, sized from the timing), read from the lines file, analysed,
// and written back when the track is left with learning on.
struct learned_lines {
    int first_sections = 0;   // counting gates of the first lap
    int normal_sections = 0;  // counting gates of a normal lap
    std::vector<std::array<LineSlot, LINES_PER_SECTION>> sections;  // first + normal
    int32_t next_serial = 1;
    // Per mode 0..2, per section: the serial of the line on the fastest lap
    // chain (0 none).
    std::array<std::vector<int32_t>, LINE_MODES> fastest;
    bool present = false;  // the lines file was read for this track
};

// Per rider: line recording and the line-picking memory. Reset at every
// load with the rider (line_rider_reset). Section numbers here count on
// over the laps (they are not wrapped), so that consecutive sections always
// differ in parity and in the ring position.
struct line_rider {
    std::array<std::vector<LineSample>, 2> buffer;  // even and odd sections, reserved at load
    std::array<bool, 2> canceled{};
    std::array<int32_t, 2> buffer_section{-1, -1};  // the section each buffer holds, -1 none
    int personality = 0;  // 0 a human, 1..4 a computer rider
    std::array<int32_t, 4> picked{};  // serials of the last 4 picked lines, by section mod 4
    // Lines picked for sections not yet begun (a path reaches several
    // short sections ahead): they take their place in `picked` when the
    // rider begins their section, so that a pick far ahead never
    // overwrites one that is still to be credited. By section mod 16.
    struct pending_pick {
        int32_t section = -1;
        int32_t serial = 0;
    };
    std::array<pending_pick, 16> pending{};
    bool done = false;
    int32_t gate = 0;           // the progress the recording has seen
    int32_t section = -1;       // the section being ridden, -1 before the first
    bool trouble_seen = false;  // trouble noted; cancels the section at the next gate
};

// Per computer rider: the path it drives along and its driving state.
// Reset at every load (autopilot_reset); the path is reserved then.
struct autopilot_state {
    std::vector<LineSample> path;  // picked lines, joined; speeds signed as recorded
    int index = 0;                 // current path point (the look-ahead horizon)
    int next_section = 0;          // the section whose line is appended next
    bool first_line = true;        // the race's first line is still to come
    int stuck = 0;                 // 0..3
    int32_t progress_tic = 0;      // tic of the last path progress
    // start: s on the race clock; 0 not drawn, positive the next blip's
    // start, negative while a blip lasts (minus its end)
    float start_timer = 0;
    bool start_drawn = false;  // hold_end and release_time drawn
    double hold_end = 0;       // s: throttle held open from here
    double release_time = 0;   // s: the launch begins
    float throttle_ramp = 0;
    int32_t lean_limited_tic = INT32_MIN / 2;
    int32_t failed_gate = -1;  // the gate whose section has counted a failure
    // the wheels' load over the rider's weight, smoothed over about a
    // quarter second: a bump's landing is not a banked turn
    float load = 1;
    int lead_in = 0;  // path points laid from the start to a far first line
    std::array<float, 2> launch_facing{};  // x, z: the way the bike faced off the line
    // The tic since which the bike has barely moved with another slow bike
    // within a bike length ahead of or beside it; -1 when it has not; a
    // tic to come while it drives as usual after a heap that stayed put.
    int32_t tangle_tic = -1;
    // Stuck recovery that does not move the bike at all (wedged against a
    // bale or a bike): the tic it stood still since (-1 moving) and where,
    // and the tic up to which the bike is walked back out.
    int32_t still_tic = -1;
    std::array<float, 2> still_at{};  // x, z
    int32_t back_out_until = INT32_MIN / 2;
    // the last driving tic's targets (for tests and displays)
    float lean_target = 0;
    float target_speed = 0;
};

// The lines file of a skill ("lines_novice" ...); skill clamped to 0..2.
[[nodiscard]] const char *lines_file_name(int skill);
// Every slot fresh, one section per counting gate of the timing (none
// without timing); present false. Recording runs whenever there are
// sections, so a track without a lines file learns from scratch.
void lines_reset(learned_lines *ll, const race_timing &rt);
// Reads folder + "/" + lines_file_name(skill), the folder named as
// read_timing takes it (an "@" name), into freshly reset lines: "ct03 %d"
// must equal the track's section count (else the file is ignored); a file
// that is cut short or lies about its counts is read as far as it is whole;
// lines with samples that are not finite are dropped. True when lines were
// read (present set).
bool load_lines(learned_lines *ll, const race_timing &rt, const char *folder, int skill);
// The lines file text from a stream into lines sized by lines_reset (tests
// and load_lines); false when the header is missing or its count differs.
bool read_lines(learned_lines *ll, data_file *f);
// Writes the file through a temporary file beside it, renamed over the old
// one; a failed write keeps the old file. Lines without samples are not
// written; with no line at all nothing is written (an ignored file is not
// wiped). False on failure (logged).
[[nodiscard]] bool save_lines(const learned_lines &ll, const char *folder, int skill);
// False when a write failed.
bool write_lines(const learned_lines &ll, data_file *f);
// "Analyzing lines": the fastest lap chains per mode ("First lap: %f",
// "Normal lap: %f" with verbosity on).
void analyze_lines(learned_lines *ll, const race_timing &rt);
// A rider's recording and picking memory made fresh at a load: buffers
// emptied and reserved, personality 0 (human) or 1..4.
void line_rider_reset(line_rider *lr, int personality);

// Personality by name ("steady", "charger", "sprinter", "tester"); an
// unknown name gives 1 and the message "auto pilot personality '%s' not
// found\n".
[[nodiscard]] int personality_by_name(const char *name);
struct personality_info {
    int m0, m1;          // normal and leading line-picking modes
    double lead;         // s the leader must be ahead to use m1
    double react_min, react_max;  // start reaction, s
};
[[nodiscard]] const personality_info &personality(int p);

struct race_state;
// Per tic, after the rider update and gate progress, for every rider
// simulated here: sampling, section bookkeeping, the trouble flag, the
// done flag (which also slows a computer rider's remaining path).
void record_lines(race_state *rs, int slot);
// The next line of section s for a computer rider: its index in the
// section, -1 when there is none (or the rider is done). s may count on
// over the laps (it is wrapped here). The line's serial goes into the
// rider's ring of the last 4 picked (learners[slot].picked[s % 4]) when
// the rider begins section s, at once when it has begun it already.
int pick_line(race_state *rs, int slot, int section);
// Counts a failure on the line the rider is riding in the section that
// gate index `gate` lies in (normally the last gate passed: progress - 1).
// The line then leaves the ring, so it counts at most one failure per ride
// through and no test.
void line_failed(race_state *rs, int slot, int32_t gate);

// ---------------------------------------------------------------- computer rider driving

// Once per tic for every computer rider, before its rider update: keeps the
// path filled with picked lines and sets the rider's controls, its assist
// flags and its steering lock.
void drive_auto_pilot(race_state *rs, int slot);
// A fresh state with the path reserved for lines of up to `longest_line`
// samples (at most 4096 taken into account); call at every load, after the
// lines are read, for every computer rider.
void autopilot_reset(autopilot_state *a, size_t longest_line);
// The most samples of any line of the loaded lines (for autopilot_reset).
[[nodiscard]] size_t longest_line(const learned_lines &ll);
// The horizontal distance from p to the nearest line of the loaded lines
// (a straight piece between two samples); infinity without lines.
[[nodiscard]] double distance_to_lines(const learned_lines &ll, v3 p);
// A grid for a track without starting gates: FIELD_GRID_COLUMNS places
// across, FIELD_GRID_SPACING ft apart, rows FIELD_GRID_ROWS ft back, the
// front row where the race's first lines begin, facing along them. Place k
// as x, z and a heading as the starting gates give it (the bike faces
// away from (sin, cos) of it). False without lines. Five across, a bike
// and a half apart: a field that starts ten abreast, elbow to elbow, piles
// up in the first turn.
constexpr int FIELD_GRID_COLUMNS = 5;
constexpr double FIELD_GRID_SPACING = 5;
constexpr double FIELD_GRID_ROWS = 12;
[[nodiscard]] bool first_line_grid(const learned_lines &ll, int k, double *x, double *z, double *heading);
// The computer rider's current path point; false without a path.
[[nodiscard]] bool autopilot_path_point(const race_state &rs, int slot, v3 *out);

// ---------------------------------------------------------------- race tic
//
// One tic of the whole simulation: contacts with the ground and the track
// objects, rider collisions (online only the local bike's with the remote
// ones it meets), the physics step, roost, digging,
// the rider updates (which get the race start tic and, for realigning after
// a fall, the next gate), gate progress, the roost particles' flight, the
// starting gates, the tic count.

constexpr int RACE_SLOTS = MAX_RIDERS;  // one per slot of sim's rider table
constexpr int ROOST_POOL_SIZE = 2000;

// A track object that bikes collide with: the collision shape of a statue,
// placed where the statue stands when a bike comes near it.
struct solid_object {
    uint32_t shape = 0;  // the statue's shape handle it was made from
    int gate = -1;       // the starting-gate piece the statue draws, -1 none
    ShapeInstance placed;
};

// Slot modes.
constexpr int32_t SLOT_LOCAL = 0;
constexpr int32_t SLOT_REPLAYED = 1;
constexpr int32_t SLOT_COMPUTER = 2;

// A clod of thrown dirt (simulated here, drawn by the scene effects).
struct roost_particle {
    std::array<float, 3> position{}, velocity{};
    RoostType type{};  // a copy: the particle may outlive a terrain edit
    float size = 0;
    std::array<uint8_t, 4> colour{};
    bool active = false;
};

struct roost_pool {
    std::vector<roost_particle> particles;  // ROOST_POOL_SIZE once created
    std::vector<int> free_list;              // indices of free particles
    std::vector<int> active;                 // indices in flight, in start order
};
// (Re)creates the pool: every particle free.
void roost_pool_reset(roost_pool *p);
// Starts a particle of the type; false (nothing started) when none is free.
bool roost_start(roost_pool *p, const RoostType &type, const std::array<float, 3> &position,
                 const std::array<float, 3> &velocity);
// One tic of flight for every particle; those that fall below the ground end.
void roost_move(roost_pool *p, const Terrain *t);

// A wheel's tyre-mark trail: where its last mark ends, and whether the trail
// broke (the wheel left the ground) so the next touch starts it afresh.
struct treadmark_trail {
    std::array<float, 3> last{};
    bool broken = true;
};
// Lays one tyre mark behind a wheel when it has run far enough (the scene
// effects' LayTreadmark): last mark in/out, wheel position, slip, speed,
// wheel index (0 rear, 1 front). True when a mark was laid.
using lay_treadmark_fn = bool (*)(Terrain *t, float last[3], const float wheel[3], float slip, float speed,
                                  int wheel_index);

// ---------------------------------------------------------------- replay
//
// A bike and rider at one tic as 39 bytes (the state sample): demos and the
// server's state stream carry it. Every slot keeps a history of the last 128
// samples in tic order; the race tic sets a replayed bike from it.

constexpr int STATE_SAMPLE_BYTES = 39;
constexpr int REPLAY_HISTORY = 128;

// What the sample's ranges are measured against: the terrain's width and
// lowest height, the bike model's swing-arm range and fork travel.
struct sample_scale {
    double width = 1, y0 = 0;
    double swing_range = 1, fork_travel = 1;
};
[[nodiscard]] sample_scale sample_scale_for(const Terrain *t, int model);
// Quantised as the sample's table lays out; values outside a range (NaN
// counts as its low end) are clamped into it.
void encode_state_sample(const rider_pose &p, const sample_scale &s, uint8_t out[STATE_SAMPLE_BYTES]);
[[nodiscard]] rider_pose decode_state_sample(const uint8_t in[STATE_SAMPLE_BYTES], const sample_scale &s);
// Linear values at f (extrapolated past 1), turns along the shorter arc
// with f capped at 1; gear, foot and crash from the nearer sample.
[[nodiscard]] rider_pose interpolate_pose(const rider_pose &a, const rider_pose &b, double f);

// A slot's samples with their tics (-1 empty); `write` is one past the
// newest; `pending` counts the newest samples not yet written to a demo.
struct replay_history {
    std::array<std::array<uint8_t, STATE_SAMPLE_BYTES>, REPLAY_HISTORY> sample{};
    std::array<int32_t, REPLAY_HISTORY> tic = [] {
        std::array<int32_t, REPLAY_HISTORY> t;
        t.fill(-1);
        return t;
    }();
    int write = 0;
    int pending = 0;
};
void clear_replay_history(replay_history *h);
// The pose at tic t: the latest sample at or before t, interpolated towards
// the next one (at most 0.5 s past it). False when no sample is that old.
[[nodiscard]] bool history_pose_at(const replay_history &h, int32_t t, const sample_scale &s, rider_pose *out);
// Samples that reach within 1 s of `now` from both sides.
[[nodiscard]] bool history_present(const replay_history &h, int32_t now);

// ---------------------------------------------------------------- demo files
//
// "KR06": a text header (riders R, race length, extra laps, start tic; the
// track folder; per rider its model and graphics, number and name), then
// blocks to the end of the file: a 32-bit link (this payload's size XOR the
// previous one's), the 32-bit tic, a type byte and the payload. Versions 4
// and 5 hold one sample per rider and tic after the header and no blocks.

constexpr int DEMO_RECORD_BYTES = 44;    // rider index, sample tic, sample
constexpr uint32_t DEMO_BLOCK_HEAD = 9;  // link, tic, type
constexpr int32_t DEMO_DEFAULT_START_TIC = 1792;
constexpr int DEMO_MAX_RIDERS = 160;
constexpr uint32_t DEMO_MAX_TEXT = 1023;  // longest message or erode line kept
constexpr const char *DEMO_DEFAULT_FILE = "@demos/default.krdemo";

enum demo_block_type : uint8_t {
    DEMO_STATE = 1,
    DEMO_MESSAGE = 2,
    DEMO_ERODE_LEVEL = 3,
    DEMO_DEFORM = 5,
    DEMO_SCRIPT = 6,
};

struct demo_rider_info {
    std::string model, body, bike, wheel, head;  // "" for the defaults
    std::string number, name;
};

struct demo_header {
    int version = 6;
    int riders = 0;
    int32_t race_length = 0;  // tics, 0 for a lap race
    int32_t extra_laps = 0;
    int32_t start_tic = DEMO_DEFAULT_START_TIC;
    std::string track;
    std::vector<demo_rider_info> rider;  // `riders` entries
};

// The header as written (the first line always the same length for the same
// numbers). False when a write fails.
[[nodiscard]] bool write_demo_header(data_file *f, const demo_header &h);
// The first line again at the start of the file, only when it keeps the
// length it was written with; false otherwise or when the write fails.
[[nodiscard]] bool rewrite_demo_header_line(data_file *f, const demo_header &h, size_t written_length);
[[nodiscard]] size_t demo_header_line_length(const demo_header &h);
// Reads and checks a header from the start of a stream of `size` bytes:
// version 4..6, 0..160 riders, no negative numbers, each rider's lines
// whole. `first_block` gets the offset just past it. False (logged with
// `name`) for anything else.
[[nodiscard]] bool read_demo_header(data_file *f, int64_t size, const char *name, demo_header *h,
                                    uint32_t *first_block);

struct demo_writer {
    data_file *f = nullptr;
    uint32_t previous_payload = 0;
    bool failed = false;
};
// One block; the link chains it to the previous one. False (and `failed`
// set) when the write fails.
bool demo_write_block(demo_writer *w, int32_t tic, uint8_t type, const uint8_t *payload, uint32_t size);

// A block head as read: where it starts, its payload and tic.
struct demo_block {
    uint32_t offset = 0;
    uint32_t payload = 0;
    int32_t tic = 0;
    uint8_t type = 0;
};
enum class demo_read { ok, end, bad };
// The head of the block at `offset` whose predecessor's payload was
// `previous_payload`: `end` when fewer than a head's bytes remain or the
// payload would run past the end of the file (a recording cut off), `bad`
// for a block tic outside 0..2^30 (the caller skips the block).
[[nodiscard]] demo_read read_demo_block(data_file *f, int64_t size, uint32_t offset, uint32_t previous_payload,
                                        demo_block *out);

// ---------------------------------------------------------------- demo recording and playback

struct race_state;

// The race being recorded: from the load that starts it to the next load
// or shutdown.
struct demo_recording {
    data_file_ptr file;  // null: not recording
    demo_writer writer;
    demo_header header;
    size_t header_line = 0;    // length of the first line as written
    std::string name;          // data name being written
    std::string pending_name;  // "namedemo": the name it gets when finished
    bool time_trial = false;
    std::array<int, RACE_SLOTS> slots{};  // the recorded slots, in slot order
    int count = 0;
    std::vector<uint8_t> payload;  // a state block's records, reserved at the start
};

// The demo being played: from the load that opens it to the next load.
struct demo_playback {
    data_file_ptr file;  // null: not playing
    std::string name;
    demo_header header;
    int64_t size = 0;
    uint32_t first_block = 0;
    uint32_t offset = 0;            // the next block (version 6) or sample row to read
    uint32_t previous_payload = 0;  // of the block before `offset`
    int64_t next_tic = 0;           // of the next block or row, on the race clock
    int64_t tic_offset = 0;         // race clock less demo tics
    bool ghost = false;
    bool have_state = false;  // the first state block was read
    bool ended = false;
    int64_t furthest_deform = -1;                // offset of the furthest deformation applied
    std::array<int, DEMO_MAX_RIDERS> slot_of{};  // recorded rider -> slot, -1 none
    int next_rider = 0;                          // the header rider the next code-0 slot takes
    int bad_blocks = 0;                          // skipped (logged once)
    int64_t last_tic = -1;                       // the latest sample tic read
};

struct demo_state {
    demo_recording rec;
    demo_playback play;
    std::string track;           // the folder of the recording's track
    bool accurate_skip = false;  // "--accurate-skip": old demos seek by running tics
    // Between a time-trial lap's end and the next lap's recording: the local
    // slot (-1 none) and the rider it records.
    int lap_slot = -1;
    demo_rider_info lap_rider;
};

// Opens a demo (a data name or a path) for playback; false, nothing open
// and logged, when it cannot be opened or its header is broken. A ghost's
// tics follow the race clock instead of setting it.
[[nodiscard]] bool demo_open_playback(race_state *rs, const char *name, bool ghost);
void demo_close_playback(race_state *rs);
[[nodiscard]] bool demo_playing(const race_state &rs);
// The next rider of the played demo for a code-0 slot (the slot is mapped
// to it); null when the demo has no more riders.
[[nodiscard]] const demo_rider_info *demo_take_rider(race_state *rs, int slot);

// What starting a recording needs beyond the race state: the track, the
// riders' header entries by slot, the backups kept.
struct demo_record_request {
    std::string track;  // folder, without "@"
    const std::array<demo_rider_info, RACE_SLOTS> *riders = nullptr;
    int backups = 0;  // `demo_backups`
};
// Time trial: the track's "lastlap.krdemo"; otherwise "@demos/default.krdemo"
// after the backups rotate ("@demos/default%02d.krdemo"), never over the
// demo being played ("Can't record and play from same file - recording
// disabled"). A file that cannot be opened leaves recording off.
bool demo_start_recording(race_state *rs, const demo_record_request &rq);
// Rewrites the header line, closes, and gives the file its pending name.
void demo_finish_recording(race_state *rs);
[[nodiscard]] bool demo_recording_on(const race_state &rs);
// Every 4 tics (or forced) a sample of each recorded slot into its
// history; every 16 (or forced) the pending samples as one state block.
void demo_record_step(race_state *rs, bool forced);
// An event block at the current tic (message line, erode level, terrain
// deformation, script message); nothing when not recording.
void demo_record_event(race_state *rs, demo_block_type type, const uint8_t *payload, uint32_t size);
// Reads what the clock has reached into the replayed slots' histories.
void demo_playback_step(race_state *rs);
// Rewind (-1) or Skip (+1) by 1 s; only while playing, not recording, and
// every bike replayed. False when it did not move.
bool demo_seek(race_state *rs, int direction);
// "namedemo": the name the finished recording gets; the message to show.
[[nodiscard]] std::string demo_set_name(race_state *rs, const char *args);
// Time trial, after each lap the local rider completes, in this order: the
// last-lap recording finished; the lap kept as "fastlap.krdemo" when it is
// the best (or there is none yet) and the ghost bikes made again from it;
// the next lap's recording started. `demo_ghost_hooks` hands them to the
// results' time-trial lap step.
void demo_ghost_lap_end(race_state *rs);
void demo_ghost_lap_recorded(race_state *rs, bool best);
void demo_ghost_lap_start(race_state *rs);
[[nodiscard]] time_trial_hooks demo_ghost_hooks(race_state *rs);

// ---------------------------------------------------------------- online rules
//
// An online race: what the server says of the local player, and when the
// other riders' states last arrived. Reset by every load; an online load
// sets the slot and warmup, the connection the off-course values and the
// arrival tics. Offline my_slot stays RACE_SLOTS and none of it is read.

constexpr int32_t REMOTE_STATE_STALE = RACE_TICS_PER_SECOND;  // a remote rider's state this old is stale
constexpr int32_t NEVER_HEARD = INT32_MIN;

struct race_online {
    int my_slot = RACE_SLOTS;  // the slot the server gave the local player, RACE_SLOTS none yet
    bool warmup = false;       // no race slot: the local bike meets no other bike and digs nothing
    // The views' viewed slot (the track's), read by the warmup's presence
    // rule; null: none.
    const int *viewed_slot = nullptr;
    float off_course_bias = 10.0f;  // seconds
    float off_course_scale = 1.5f;
    // Per slot, the race tic at which the last state from the server arrived.
    std::array<int32_t, RACE_SLOTS> heard = [] {
        std::array<int32_t, RACE_SLOTS> h;
        h.fill(NEVER_HEARD);
        return h;
    }();
};

// Everything the race tic works on. Owned by the track lifecycle, which
// fills it at each load; the race tic changes the clock, riders, digging,
// roost and starting gates.
struct race_state {
    Terrain *terrain = nullptr;
    terrain_erosion *erosion = nullptr;
    race_timing *timing = nullptr;
    track_objects *objects = nullptr;
    race_clock clock;
    // SLOT_*; every slot is replayed (and empty) until a load says otherwise
    std::array<int32_t, RACE_SLOTS> mode = [] {
        std::array<int32_t, RACE_SLOTS> m;
        m.fill(SLOT_REPLAYED);
        return m;
    }();
    std::array<race_rider, RACE_SLOTS> riders{};
    std::array<std::array<dig_accumulator, 2>, RACE_SLOTS> dig{};  // front, rear
    learned_lines lines;  // the loaded track's, for the race's skill
    std::array<line_rider, RACE_SLOTS> learners{};
    std::array<autopilot_state, RACE_SLOTS> pilots{};
    std::array<replay_history, RACE_SLOTS> history{};
    demo_state demo;
    bool learn = false;  // human laps become lines ("--learn")
    roost_pool roost;
    std::array<std::array<treadmark_trail, 2>, RACE_SLOTS> treads{};  // front, rear
    lay_treadmark_fn lay_treadmark = nullptr;                         // null: no tyre marks (headless)
    // One per statue of `objects`, remade when the statues change.
    std::vector<solid_object> solids;
    int roost_frequency = 1000;  // 0..1000
    bool time_trial = false;
    // Time trial: how many gates before the finish line a back-up reset
    // puts the bike.
    int32_t backup_count = 2;
    std::mt19937 rng{1};
    // Online: the wheels' deformation packets go here (to the server)
    // instead of the erode queue, with the race state; null offline.
    void (*send_deform)(void *ctx, const uint8_t *packet, int length) = nullptr;
    // A rider's lap was completed (results refresh); may be null.
    void (*lap_done)(void *ctx, int slot) = nullptr;
    // A bike's wheels dug this tic: the front and rear wheel's digging
    // values (zero for a wheel off the ground); may be null.
    void (*wheels_dug)(void *ctx, int slot, const dig_debug &front, const dig_debug &rear) = nullptr;
    // The track script: its tic handler at the start of every race tic, and
    // a played demo's script messages; null: none.
    void (*script_tic)(void *ctx) = nullptr;
    void (*script_message)(void *ctx, const char *text) = nullptr;
    void *ctx = nullptr;
    race_results results;
    race_online online;
};

// Stores a sample in the slot's history at its place by tic (a tic already
// there is dropped, as is one older than a full ring); the pending count
// grows to at most 128. A slot outside 0..159 shows "add_state_to_history:
// slot out of range". False when nothing was stored.
bool add_state_to_history(race_state *rs, int slot, const uint8_t sample[STATE_SAMPLE_BYTES], int32_t tic);

// The race tic. Slots with a built bike in sim's slot table take part.
// Bikes driven here touch every statue with a shape, and the starting-gate
// pieces while these stand (up above 0) up to the start tic + 10 s; a
// replayed bike touches only those gate pieces.
void race_tic(race_state *rs);

// Where a rider that realigns after a fall turns to: the next gate it must
// pass. False without timing, before its first gate and once it has
// finished (or the leader has finished and it has crossed a finish line
// since).
[[nodiscard]] bool realign_target(const race_state &rs, int slot, std::array<double, 3> *out);

// Whether a slot counts as present on the track (drawing, sound): a bike
// driven here (local or computer), except online in warmup, where the local
// bike is present only while it is viewed; a replayed slot needs replay
// samples within 1 s of the clock on both sides (which only demos and the
// server give, so offline it is absent) and the meeting rule's yes.
[[nodiscard]] bool slot_present(const race_state &rs, int slot);

// A state for the slot arrived from the server now.
void note_remote_state(race_state *rs, int slot);
// Whether the last state from the server for the slot arrived less than
// 1 s (of race tics) ago.
[[nodiscard]] bool remote_state_fresh(const race_state &rs, int slot);
// Off course: a rider that has reached no gate, or whose time on one of its
// last stretches (up to its next gate) reaches the off-course scale times
// the time of the first rider ahead of it in the running order that rode
// the same stretch, plus the bias.
[[nodiscard]] bool off_course(const race_state &rs, int slot);
// Whether a replayed rider may meet the local rider: always without a
// local player's bike (offline); never without its own bike or, for
// another's slot, with a stale state; otherwise yes, except that once the
// bias has passed since the start a local rider still racing properly
// meets no rider who finished or went off course.
[[nodiscard]] bool meeting_rule(const race_state &rs, int slot);
// Online: the hold of the false-start rule on the local rider's controls
// (dab before the start; brakes on, throttle and clutch engagement off,
// no backing up and dab during a false start's penalty).
void apply_start_hold(RiderState *r, start_hold hold);

// The roost a bike throws this tic (front wheel, then rear), drawn from the
// roost frequency.
void throw_roost(race_state *rs, int slot);
// The tyre marks a bike lays this tic (front wheel, then rear) through
// rs->lay_treadmark; a wheel off the ground breaks its trail.
void lay_treadmarks(race_state *rs, int slot);
