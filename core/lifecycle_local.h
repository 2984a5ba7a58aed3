// lifecycle_local.h -- private to core/: the track lifecycle. Load track
// tears down the previous ride, loads the track's files when the track
// differs from the one in memory, builds the riders of a lineup on the grid
// and restarts the race clock; opens the demo it plays (its riders take the
// code-0 slots) and starts and finishes the recording of a race; free track
// releases it all. Owns the rider
// slot table's names (the modes live in the race state), the roster order
// and the track digest.
#pragma once

#include "core/rider_draw_local.h"
#include "files/files.h"
#include "race/race.h"
#include "track/track.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

constexpr int ROSTER_SIZE = 80;

// One computer rider of the built-in roster.
struct roster_entry {
    char number[4];            // "20".."99"
    const char *personality;
    const char *bike;
    const char *textures[4];   // rider body, head, bike, wheels; null = default
};
[[nodiscard]] const std::array<roster_entry, ROSTER_SIZE> &roster();

// A fresh roster order: 0..79 shuffled uniformly (every permutation equally
// likely) by a 32-bit Mersenne generator seeded with `seed`.
[[nodiscard]] std::array<int, ROSTER_SIZE> shuffle_roster(uint32_t seed);

struct rider_slot_entry {
    std::string name;
    std::string bike;     // model name the bike was built from, "" = no bike
    int roster = -1;      // roster entry of a computer rider
    std::string personality;
    rider_graphics graphics;  // made with the bike; none in headless runs
    graphics_choice look;     // the texture names the bike was built with
    std::string number;  // the rider number a demo header names
};

// What a slot's lineup code resolves to.
struct slot_plan {
    int32_t mode = SLOT_REPLAYED;
    bool bike = false;  // a bike is built
    std::string model;  // after the aliases
    std::string name;
    int roster = -1;
    std::string personality;
    bool described = false;  // a rider the server described: `look` is its graphics
    graphics_choice look;
};

// A rider the server describes (lineup code 5): the bike, graphics, number
// and name its own program sent.
struct described_rider {
    int slot = 0;
    std::string model;
    std::string name;
    graphics_choice look;  // look.number: the rider number
};

// The state of one lineup's resolution: the roster order and how far it
// has been used, whether the local player's slot was given.
struct lineup_cursor {
    std::array<int, ROSTER_SIZE> order{};
    int next = 0;
    bool local_taken = false;
};

// The local player as the configuration gives it.
struct local_rider_info {
    std::string name = "Rider";
    std::string bike = "rm125";
};

// The model name a requested bike name builds ("crf250" -> "crf250(2008)"...).
[[nodiscard]] std::string bike_alias(const std::string &name);
// Resolves one code (no demo is playing: code 0 leaves the slot empty).
[[nodiscard]] slot_plan resolve_lineup_code(int32_t code, lineup_cursor *c, const local_rider_info &me);
// Code 0 with a demo rider: replayed, with the demo's bike and name.
[[nodiscard]] slot_plan demo_rider_plan(const demo_rider_info &d);
// Reads the header of a demo without playing it (the track it needs);
// false, logged, when it is not a demo that can be played.
[[nodiscard]] bool peek_demo(const char *name, demo_header *h);

struct load_track_request {
    std::string folder;  // data folder without "@", e.g. "tracks/motocross"
    std::string title;
    bool time_trial = false;        // no lineup given: slot 0 the local player
    std::array<int32_t, RACE_SLOTS> lineup{};
    int32_t race_length = 0;        // tics, 0: a lap race
    int32_t laps = 0;
    local_rider_info me;
    int erode_amount = 0;           // erosion level (1/1024 units)
    int roost_frequency = 1000;
    uint32_t seed = 0;              // roster shuffle and start time
    int skill = 0;                  // lines file: 0 "lines_novice", 1 amateur, 2 expert
    bool learn = false;             // human laps become lines, written when the track is left
    bool practice = false;          // every computer rider is a "tester"
    bool robot = false;             // offline: a computer rider rides the first local slot, still the viewed one
    std::string demo;               // the demo to play (its riders take the code-0 slots), "" none
    bool ghost = false;             // the demo follows the race clock (time trial)
    bool record = false;            // record the race as a demo
    int demo_backups = 0;           // `demo_backups`: numbered copies of the last demos kept
    bool accurate_skip = false;     // "--accurate-skip"
    bool online = false;            // the server's race: its start tic, erosion off until it sends the level
    int32_t start_tic = 0;          // online
    bool warmup = false;            // online, no race slot: the replayed riders run 127 tics behind
    int my_slot = RACE_SLOTS;       // online: the slot the server gave the local rider
    std::vector<described_rider> described;  // online: the code-5 slots' riders
};

// Everything a loaded track owns. One per run (heap: it is large).
struct track_state {
    std::string folder;  // empty: no track
    std::string title;
    std::array<uint8_t, 20> digest{};
    bool force_reload = false;
    Terrain terrain;
    terrain_erosion erosion;
    track_lighting lighting;
    track_objects objects;
    race_timing timing;
    race_state race;
    std::array<rider_slot_entry, RACE_SLOTS> slots;
    int bike_count = 0;
    int viewed_slot = RACE_SLOTS;
    int local_slot = RACE_SLOTS;
    std::array<int, ROSTER_SIZE> roster_order{};
    int lines_skill = 0;  // the skill whose lines file the loaded lines came from
    // The track script's first statue and billboard: those after the flaggers.
    int script_first_statue = 0, script_first_billboard = 0;
    int full_loads = 0;  // loads that read the track's files
    double max_delay = 0;
    std::string max_delay_stage;
    double stage_time = 0;  // wall time of the last stage text
    std::string stage_name;
};

// Load track. False when the track cannot be loaded (no track afterwards).
bool load_track(track_state *ts, const load_track_request &rq);
// Releases the track's data and bikes ("Deallocating track").
void free_track(track_state *ts);
// "Remembering lines": with learning on, writes the loaded track's lines to
// its lines file; then every line record is cleared. Load track and
// shutdown call it before the track goes.
void remember_lines(track_state *ts);
// The time trial's back-up reset: the local bike the back-up count of gates
// before the finish line, facing along that gate, on the ground; the
// current lap time cleared, the results refreshed.
void time_trial_back_up(track_state *ts);
// Puts slot k's bike on the grid and drops it onto the ground.
void place_on_grid(track_state *ts, int slot, int k);
// The track digest as 40 hex digits.
[[nodiscard]] std::string track_digest_hex(const track_state &ts);

// ---------------------------------------------------------------- the ride in the frame loop

struct frame_loop;
struct RiderState;

// One line of a controls file: the rider's inputs from `time` (game seconds
// after the load) until the next line.
struct controls_line {
    double time = 0;
    rider_input inputs{};
};
// Reads "SECONDS v0 .. v8" lines ("#" comments and blank lines skipped),
// the values in the order of rider_input_fields; times may not decrease.
// False for a file that cannot be read or a bad line.
[[nodiscard]] bool read_controls_file(const char *path, std::vector<controls_line> *out);
// The inputs in force at game time t (all 0 before the first line).
[[nodiscard]] rider_input controls_at(const std::vector<controls_line> &lines, double t);

// Each race tic (core/hud.cpp) while the suspension graph is on: the viewed rider's
// suspension values into the graph's history.
void hud_record_suspension(const track_state &ts);

// The telemetry CSV: the header, and one line for a rider after a tic.
void write_telemetry_header(std::FILE *f);
void write_telemetry_line(std::FILE *f, const track_state &ts, int slot);

// ---------------------------------------------------------------- engine sounds

struct views_state;
struct BikeModel;
struct ride_session;
// The frame loop's sound hooks: the engines of the ride's slots heard from
// the views' camera (the viewed bike without one).
void attach_sound(frame_loop *L, ride_session *ride, views_state *views);
// Gives track scripts their sound functions (audio's script voices): at
// start-up, after the audio output opens and before the first track loads.
void use_script_sounds();
// Slot `slot`'s engine voice for a bike of the row wearing `texture` (""
// the row's own graphics), whose name finds the sound definition.
void load_slot_engine_sound(int slot, const BikeModel &row, const std::string &texture);

// ---------------------------------------------------------------- results and points series

// The points series of the run and the event in progress. Program lifetime.
struct series_state {
    std::vector<points_series> list;
    int series = -1;  // the event in progress: its series and event index, -1 none
    int event = -1;
    // The event being entered: in progress once its track has loaded.
    int entering_series = -1;
    int entering_event = -1;
};

// Every data name ending ".series", parsed against the track list, with its
// standings; a file that fails is left out (logged).
void load_all_series(series_state *ss, const char *const *names, const std::vector<track_entry> &tracks);
// The series whose data name, file name without ".series" or name is
// `name` (ignoring case); -1 for none.
[[nodiscard]] int find_series(const series_state &ss, const std::string &name);
// The next event of series i: its lineup and race in `rq` (folder, title,
// length, laps, skill); with `enter` it becomes the event in progress once
// its track has loaded (results_after_load). False when every event has
// results.
[[nodiscard]] bool series_next_event(series_state *ss, int i, const std::vector<track_entry> &tracks, bool enter,
                                     load_track_request *rq);
// Records the event in progress from the race on the track (its final
// results, else its running order) and writes the standings; then no
// event is in progress. Nothing when none is.
void series_record_in_progress(series_state *ss, track_state *ts);

// What the frame loop's hooks work on: the track, the local rider's inputs
// (the loop's input vector, or a controls file), the telemetry stream.
struct ride_session {
    track_state *track = nullptr;
    frame_loop *loop = nullptr;
    std::vector<controls_line> controls;
    bool use_controls = false;
    std::FILE *telemetry = nullptr;
    int32_t tics_since_load = 0;
    load_track_request request;  // the last load's (a restart repeats it)
    bool fixed_seed = false;     // "--seed": the loads' seeds come from `seeds`
    std::mt19937 seeds;
    double slowest_tic = 0;      // wall seconds of the slowest race tic of the run
    int largest_island = 0;      // riders in the largest contact island of the run
    double slowest_tic_cpu = 0;  // processor seconds of the slowest race tic by that measure
    // The race tics of the run by the riders in their largest contact island
    // (the last entry holds that many or more): how many, and their processor
    // seconds. Where the step's time goes when riders touch.
    static constexpr int ISLAND_BUCKETS = 17;
    std::array<int64_t, ISLAND_BUCKETS> island_tics{};
    std::array<double, ISLAND_BUCKETS> island_seconds{};
    // Wall and processor clocks at the first race tic since the load.
    double first_tic_wall = 0, first_tic_cpu = 0;
    series_state *series = nullptr;  // the points series (null: none)
    bool back_up_released = false;   // time trial: the back-up input was below 0.5
    // Looked at once a second of the race: seconds each slot's rider spent
    // off the track area (outside the height field or far from every line),
    // and the passes in the running order since the start (pairs of riders
    // that changed places).
    std::array<int32_t, RACE_SLOTS> off_area_seconds{};
    std::array<int32_t, RACE_SLOTS> place{};  // in the running order at the last look, 0 none
    int32_t passes = 0;
};
// Where the loads' seeds come from: a generator seeded with `seed` when
// `fixed`, so that a run repeats exactly; else the clock at each load.
void ride_session_seed(ride_session *s, bool fixed, uint32_t seed);
// Load track with a fresh seed. After it the configured track names the
// loaded one (so the next start finds it), the watched setup values are
// snapshotted and the process's memory and priority tuned. False when the
// track could not be loaded.
bool ride_session_load(ride_session *s, load_track_request rq);
// Whether the running order's leader has completed the race's laps.
[[nodiscard]] bool ride_session_race_finished(const ride_session *s);
// The next race: every lineup code one slot on (modulo 160), the race
// length and laps from the configuration, the track loaded again.
void ride_session_restart(ride_session *s);
// Moves the viewed slot to the rider before (-1) or after (+1) it in the
// running order of the riders on the track, clamped to the first and last.
void ride_session_step_viewed(ride_session *s, int direction);
// Fills the loop's hooks (track loaded, viewed slot, rider inputs, race tic,
// local position).
void attach_ride_session(frame_loop *L, ride_session *s);
// The viewed local rider takes the inputs (those of the controls file
// when one was given).
void ride_session_inputs(ride_session *s, const rider_input &in);
// One tic: the race tic, the telemetry line.
void ride_session_tic(ride_session *s);
// After a load: the results made fresh with the riders' numbers and bikes
// and the track's name, their hooks (replay samples, the series), the
// title card's texts as message lines, a first refresh.
void results_after_load(ride_session *s);
// Whether the race's results are final.
[[nodiscard]] bool ride_session_results_final(const ride_session *s);
// The end of a batch run in the log: the slowest tic and the largest
// contact island, then one line per rider in the running order (slot, name,
// laps completed, best lap, crashes).
void log_ride_summary(const ride_session *s);
