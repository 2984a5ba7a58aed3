/*
 * Tests for the frame loop, run against a fake world in which time moves only when a test or the
 * loop's own sleep moves it, and events come from a queue with time stamps. attach wires every
 * clock, input and game hook of a frame_loop to that world and then initialises the loop. Each
 * test drives frame_round and checks the tic count, the sleep total, the histogram, the view and
 * menu state, and the hook calls. The menu, config and setup state outlive a single test, so the
 * tests that change them put them back at the end.
 */
#include "core/core_local.h"
#include "files/files.h"
#include "sim/sim.h"
#include "track/track.h"
#include "ui/ui.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>

namespace {

// A clock that only moves when told to, and an event list with time stamps.
struct fake_world {
    double t = 0;
    // Total time handed to the sleep hook, so a test can tell how long the loop waited for its
    // next tic.
    double slept = 0;
    // Events are taken from the front, so a test must push them in time order.
    std::deque<velk_event> events;
    int race_tics = 0;
    bool track = true;
    bool bike = true;
    bool local = true;
    int cameras = 3;
    // Starts at a value the camera keys never produce in these tests, so a changed value shows
    // that select_camera was called.
    int selected_camera = -100;
    // Lets a test see how many race tics had run before the loop took a given event.
    std::vector<int> event_tics;  // race tic count when each event was taken
};

velk_event key_at(uint32_t code, bool pressed, double t) {
    // Stamps a key event with the fake time t, turned into the loop's clock units.
    return velk_event{code, pressed, velk_clock_from_seconds(t)};
}

// frame_loop_init runs last, after every hook is in place.
void attach(frame_loop *L, fake_world *w) {
    L->clock.now = [](void *c) { return static_cast<fake_world *>(c)->t; };
    // Sleeping moves the fake clock forward by the same amount; zero or negative requests leave
    // the clock and the sleep total unchanged.
    L->clock.sleep = [](void *c, double s) {
        auto *fw = static_cast<fake_world *>(c);
        if (s > 0) {
            fw->t += s;
            fw->slept += s;
        }
    };
    L->clock.ctx = w;
    // Hands out the front event only if it is due by the deadline; a later event stays queued for
    // a later call.
    L->input.next_until = [](void *c, double deadline, velk_event *ev) {
        auto *fw = static_cast<fake_world *>(c);
        if (fw->events.empty() || velk_clock_seconds(fw->events.front().time) > deadline)
            return false;
        *ev = fw->events.front();
        fw->events.pop_front();
        fw->event_tics.push_back(fw->race_tics);
        return true;
    };
    L->input.ctx = w;
    L->keys = default_loop_keys();
    L->hooks.ctx = w;
    L->hooks.track_loaded = [](void *c) { return static_cast<fake_world *>(c)->track; };
    L->hooks.viewed_slot_has_bike = [](void *c) { return static_cast<fake_world *>(c)->bike; };
    L->hooks.viewed_slot_local = [](void *c) { return static_cast<fake_world *>(c)->local; };
    // Each race tic only bumps a counter, so tests count tics without running a simulation.
    L->hooks.race_tic = [](void *c) { static_cast<fake_world *>(c)->race_tics++; };
    L->hooks.camera_count = [](void *c) { return static_cast<fake_world *>(c)->cameras; };
    L->hooks.select_camera = [](void *c, int cam) { static_cast<fake_world *>(c)->selected_camera = cam; };
    frame_loop_init(L);
}

// Runs one round whose own work takes `cost` seconds of wall time.
void round_taking(frame_loop *L, fake_world *w, double cost) {
    // The round's own work is the time added before frame_round, since the fake clock stands still
    // inside it.
    w->t += cost;
    ASSERT_TRUE(frame_round(L));
}

// Half a second is 64 tics of wall time. The step is capped at 0.125 s, which is 16 tics of 1/128
// s, and the frame falls in the top histogram bucket.
TEST(FrameStep, LongFrameIsCappedAtSixteenTics) {
    frame_loop L;
    fake_world w;
    attach(&L, &w);
    round_taking(&L, &w, 0.5);
    EXPECT_DOUBLE_EQ(L.target_time, 0.125);
    EXPECT_DOUBLE_EQ(L.game_clock, 0.125);
    EXPECT_EQ(w.race_tics, 16);
    EXPECT_EQ(L.histogram[7], 1u);
}

// Each 1 ms round sleeps the rest of one tic, so ten rounds run ten tics and land in bucket 0.
TEST(FrameStep, FastFramesSleepToOneTic) {
    frame_loop L;
    fake_world w;
    attach(&L, &w);
    for (int i = 0; i < 10; ++i)
        round_taking(&L, &w, 0.001);
    EXPECT_EQ(w.race_tics, 10);
    EXPECT_NEAR(w.slept, 10 * (TIC_LENGTH - 0.001), 1e-9);
    EXPECT_EQ(L.histogram[0], 10u);
    EXPECT_NEAR(L.max_step, TIC_LENGTH, 1e-12);
}

// With a locked rate every step is exactly 1/30 s, whether the round was fast, and slept, or slow,
// and did not.
TEST(FrameStep, LockedRateIgnoresWallTime) {
    frame_loop L;
    fake_world w;
    attach(&L, &w);
    L.lock_fps = 30;
    round_taking(&L, &w, 0.001);  // sleeps the rest of 1/30 s
    round_taking(&L, &w, 0.5);    // too slow: no sleep, still 1/30 s
    EXPECT_NEAR(w.slept, 1.0 / 30 - 0.001, 1e-12);
    EXPECT_DOUBLE_EQ(L.min_step, 1.0 / 30);
    EXPECT_DOUBLE_EQ(L.max_step, 1.0 / 30);
    EXPECT_DOUBLE_EQ(L.game_clock, 2.0 / 30);
    // 2/30 s holds 8.53 tics: 9 have been started.
    EXPECT_EQ(w.race_tics, 9);
}

// In warp mode each round runs 100 tics and never calls sleep.
TEST(FrameStep, WarpRunsHundredTicsWithoutWaiting) {
    frame_loop L;
    fake_world w;
    attach(&L, &w);
    L.warp = true;
    round_taking(&L, &w, 0.0);
    round_taking(&L, &w, 0.0);
    EXPECT_EQ(w.race_tics, 200);
    EXPECT_EQ(w.slept, 0.0);
}

TEST(FrameStep, HistogramBuckets) {
    // Frame lengths in tics chosen so that each of buckets 1 to 7 gets one frame.
    const double elapsed_in_tics[] = {1.5, 3, 5, 9, 20, 40, 70};
    frame_loop L;
    fake_world w;
    attach(&L, &w);
    for (double e : elapsed_in_tics)
        round_taking(&L, &w, e * TIC_LENGTH);
    for (int b = 1; b <= 7; ++b)
        EXPECT_EQ(L.histogram[size_t(b)], 1u) << "bucket " << b;
    EXPECT_EQ(L.history.size(), 7u);
    // The history holds one entry per round and is reserved up front to at least
    // FRAME_HISTORY_SIZE.
    EXPECT_GE(L.history.capacity(), size_t(FRAME_HISTORY_SIZE));
}

// Without a track the view is no_track and no race tic runs, but sim_time still advances.
TEST(TicLoop, NoRaceTicsWithoutTrack) {
    frame_loop L;
    fake_world w;
    w.track = false;
    attach(&L, &w);
    round_taking(&L, &w, 0.1);
    EXPECT_EQ(L.view, view_mode::no_track);
    EXPECT_EQ(w.race_tics, 0);
    EXPECT_GT(L.sim_time, 0.09);
}

TEST(TicLoop, PauseAndStepThreeTimes) {
    frame_loop L;
    fake_world w;
    attach(&L, &w);
    // A first round gets the race running before the pause.
    round_taking(&L, &w, 0.05);
    int before = w.race_tics;
    double t = w.t + 0.001;
    // Pause is pressed 1 ms after the round starts, and the three step presses follow 10, 20 and
    // 30 ms later.
    w.events.push_back(key_at(L.keys.pause, true, t));
    w.events.push_back(key_at(L.keys.pause, false, t));
    for (int i = 0; i < 3; ++i) {
        w.events.push_back(key_at(L.keys.step, true, t + 0.01 * (i + 1)));
        w.events.push_back(key_at(L.keys.step, false, t + 0.01 * (i + 1)));
    }
    round_taking(&L, &w, 0.1);
    EXPECT_TRUE(L.paused);
    // Tics before the pause tic ran normally; while paused only the steps.
    int steps_and_early = w.race_tics - before;
    // The pause event was taken after this many tics of the second round had already run.
    int early = w.event_tics[0] - before;
    EXPECT_EQ(steps_and_early - early, 3);
    round_taking(&L, &w, 0.1);
    // A paused round with no step keys runs no tics.
    EXPECT_EQ(w.race_tics - before, steps_and_early);
    w.events.push_back(key_at(L.keys.pause, true, w.t + 0.001));
    round_taking(&L, &w, 0.1);
    EXPECT_FALSE(L.paused);
    EXPECT_GT(w.race_tics - before, steps_and_early);
}

TEST(TicLoop, EventReachesTheTicItFallsIn) {
    frame_loop L;
    fake_world w;
    attach(&L, &w);
    // One frame of 8 tics from 0 to 0.0625; tic k falls due at k/128 s.
    w.events.push_back(key_at(L.keys.pause, true, 0.03));
    round_taking(&L, &w, 0.0625);
    // Due at 0.03125, tic 4 takes the event: tics 1 to 3 ran before it.
    ASSERT_EQ(w.event_tics.size(), 1u);
    // The event is taken before tic 4 runs, so the count is 3. The pause then stops the other tics
    // of the frame.
    EXPECT_EQ(w.event_tics[0], 3);
    EXPECT_EQ(w.race_tics, 3);
}

TEST(TicLoop, LateEventStaysForItsTic) {
    frame_loop L;
    fake_world w;
    attach(&L, &w);
    // The event is due at 0.2 s, after the round ends at 0.1 s, so it stays queued and the pause
    // has not happened yet.
    w.events.push_back(key_at(L.keys.pause, true, 0.2));
    round_taking(&L, &w, 0.1);
    EXPECT_EQ(w.events.size(), 1u);
    EXPECT_FALSE(L.paused);
}

TEST(TicLoop, DigitKeysPickCameras) {
    frame_loop L;
    fake_world w;
    attach(&L, &w);
    round_taking(&L, &w, 0.01);
    // With three cameras the test expects digit 0 to select -1, digit 9 to select 2 and digit 2 to
    // select 1.
    w.events.push_back(key_at(L.keys.digits[0], true, w.t));
    round_taking(&L, &w, 0.01);
    EXPECT_EQ(w.selected_camera, -1);
    w.events.push_back(key_at(L.keys.digits[9], true, w.t));
    round_taking(&L, &w, 0.01);
    EXPECT_EQ(w.selected_camera, 2);
    w.events.push_back(key_at(L.keys.digits[2], true, w.t));
    round_taking(&L, &w, 0.01);
    EXPECT_EQ(w.selected_camera, 1);
}

TEST(TicLoop, TabCyclesViews) {
    frame_loop L;
    fake_world w;
    w.local = false;  // a watched rider keeps the trackside view
    attach(&L, &w);
    round_taking(&L, &w, 0.01);
    ASSERT_EQ(L.view, view_mode::ride);
    // Order of the Tab cycle for a rider who is not local, starting from ride.
    const view_mode expected[] = {view_mode::orbit, view_mode::trackside, view_mode::ride};
    for (view_mode v : expected) {
        w.events.push_back(key_at(L.keys.tab, true, w.t));
        round_taking(&L, &w, 0.01);
        EXPECT_EQ(L.view, v);
    }
    // Once the editor is enabled, Tab from ride goes to the editor view.
    L.editor_enabled = true;
    w.events.push_back(key_at(L.keys.tab, true, w.t));
    round_taking(&L, &w, 0.01);
    EXPECT_EQ(L.view, view_mode::editor);
}

TEST(TicLoop, CloseEndsTheLoop) {
    frame_loop L;
    fake_world w;
    attach(&L, &w);
    // The close event makes frame_round return false and set quit. Later rounds keep returning
    // false.
    w.events.push_back(key_at(VELK_CLOSE, true, 0.001));
    w.t += 0.02;
    EXPECT_FALSE(frame_round(&L));
    EXPECT_TRUE(L.quit);
    EXPECT_FALSE(frame_round(&L));
}

// Each 0.125 s round is 16 tics, the cap, so a watched demo gains exactly 16 tics while the menu
// is open.
TEST(TicLoop, EscOpensTheMenuWhichHoldsTheRideOffline) {
    frame_loop L;
    fake_world w;
    attach(&L, &w);
    uint32_t esc = L.keys.esc;
    w.events.push_back(key_at(esc, true, 0.001));
    round_taking(&L, &w, 0.125);
    EXPECT_EQ(ui_open_menu_id(), MENU_MAIN);
    EXPECT_FALSE(L.quit);
    int tics = w.race_tics;
    round_taking(&L, &w, 0.125);
    EXPECT_EQ(w.race_tics, tics);  // the local rider's race stands still
    w.local = false;               // a demo being watched keeps running
    round_taking(&L, &w, 0.125);
    EXPECT_EQ(w.race_tics, tics + 16);
    w.events.push_back(key_at(esc, true, w.t + 0.001));
    round_taking(&L, &w, 0.125);
    // A second Esc closes the menu, which leaves the shared menu state clear for later tests.
    EXPECT_EQ(ui_open_menu_id(), MENU_NONE);
}

// The factor the sound hook gets: full in play, silent while paused, behind
// a menu silent while the player rides and a quarter otherwise.
TEST(TicLoop, SoundFactorFollowsPauseAndMenus) {
    frame_loop L;
    fake_world w;
    attach(&L, &w);
    // The hook lambda captures nothing, so it reports through a static.
    static double heard = -1;
    L.hooks.sound = [](void *, double x) { heard = x; };
    round_taking(&L, &w, 0.01);
    EXPECT_EQ(heard, 1.0);
    ui_open_menu(MENU_MAIN);
    round_taking(&L, &w, 0.01);
    EXPECT_EQ(heard, 0.0);
    w.local = false;
    round_taking(&L, &w, 0.01);
    EXPECT_EQ(heard, 0.25);
    ui_open_menu(MENU_NONE);
    // paused is set directly rather than through a key.
    L.paused = true;
    round_taking(&L, &w, 0.01);
    EXPECT_EQ(heard, 0.0);
    L.paused = false;
    round_taking(&L, &w, 0.01);
    EXPECT_EQ(heard, 1.0);
}

TEST(TicLoop, QuittingGoesThroughTheMenu) {
    frame_loop L;
    fake_world w;
    attach(&L, &w);
    ui_open_menu(MENU_QUIT);
    // With the quit menu open, Esc closes the menu and play goes on.
    w.events.push_back(key_at(L.keys.esc, true, 0.001));  // Esc keeps playing
    round_taking(&L, &w, 0.02);
    EXPECT_FALSE(L.quit);
    EXPECT_EQ(ui_open_menu_id(), MENU_NONE);
    ui_open_menu(MENU_QUIT);
    // The 'y' key in the quit menu makes this round return false with quit set.
    w.events.push_back(key_at('y', true, w.t + 0.001));
    w.t += 0.02;
    EXPECT_FALSE(frame_round(&L));
    EXPECT_TRUE(L.quit);
    // Closes the shared menu so later tests start with no menu open.
    ui_open_menu(MENU_NONE);
}

TEST(TicLoop, EditorViewStopsTheRaceOffline) {
    frame_loop L;
    fake_world w;
    attach(&L, &w);
    L.editor_enabled = true;
    round_taking(&L, &w, 0.01);
    w.events.push_back(key_at(L.keys.tab, true, w.t));
    round_taking(&L, &w, 0.01);
    ASSERT_EQ(L.view, view_mode::editor);
    int before = w.race_tics;
    round_taking(&L, &w, 0.1);
    EXPECT_EQ(w.race_tics, before);
    // Online the race goes on behind the editor.
    L.connected = true;
    round_taking(&L, &w, 0.1);
    EXPECT_GT(w.race_tics, before);
    // Tab out: the bikes are put clear of the edited ground first.
    static int lifts = 0;
    L.hooks.leave_editor = [](void *) { ++lifts; };
    w.events.push_back(key_at(L.keys.tab, true, w.t));
    round_taking(&L, &w, 0.01);
    // Leaving the editor goes to orbit, and the leave_editor hook runs once.
    EXPECT_EQ(L.view, view_mode::orbit);
    EXPECT_EQ(lifts, 1);
}

// The Previous and Next Bike keys: a spectator moves along the running
// order; a rider may not, unless in spy mode or waiting online for a slot.
TEST(TicLoop, PreviousAndNextBikeKeys) {
    struct key_case {
        bool local, spy, connected, warmup;
        bool moves;
    };
    // Each case lists local, spy, connected and warmup, then whether the keys should move the
    // view.
    const key_case cases[] = {
        {false, false, false, false, true},
        {true, false, false, false, false},
        {true, true, false, false, true},
        {true, false, true, true, true},
        {true, false, true, false, false},
        {true, false, false, true, false},  // warmup means nothing offline
    };
    for (const key_case &c : cases) {
        frame_loop L;
        fake_world w;
        w.local = c.local;
        attach(&L, &w);
        static std::vector<int> steps;
        steps.clear();
        L.hooks.step_viewed_rider = [](void *, int direction) { steps.push_back(direction); };
        // spy lives in the shared config, so it is set to 0 again after the round.
        config().spy = c.spy ? 1 : 0;
        L.connected = c.connected;
        L.warmup = c.warmup;
        // The next key gives +1 and the previous key gives -1. Releasing the previous key must not
        // step again, so a case that moves expects exactly {1, -1}.
        w.events.push_back(key_at(L.keys.next_rider, true, 0.001));
        w.events.push_back(key_at(L.keys.prev_rider, true, 0.002));
        w.events.push_back(key_at(L.keys.prev_rider, false, 0.003));
        round_taking(&L, &w, 0.01);
        config().spy = 0;
        EXPECT_EQ(steps, c.moves ? std::vector<int>({1, -1}) : std::vector<int>()) << c.local << c.spy << c.connected;
    }
}

// The warmup banner: online, while the local rider rides without a race
// slot; not for a spectator, offline, or with a slot.
TEST(TicLoop, WarmupBannerWhileRidingWithoutASlot)
{
    struct banner_case {
        bool local, connected, warmup, shown;
    };
    const banner_case cases[] = {
        {true, true, true, true},
        {false, true, true, false},
        {true, false, true, false},
        {true, true, false, false},
    };
    for (const banner_case &c : cases) {
        frame_loop L;
        fake_world w;
        w.local = c.local;
        attach(&L, &w);
        L.connected = c.connected;
        L.warmup = c.warmup;
        // The banner is checked straight from the loop's flags, without running a round.
        EXPECT_EQ(warmup_banner_shown(&L), c.shown) << c.local << c.connected << c.warmup;
    }
}

TEST(TicLoop, WarpRestartsAFinishedRace) {
    frame_loop L;
    fake_world w;
    attach(&L, &w);
    static bool finished;
    static int restarts;
    // The statics are set again here because they keep their values from any earlier run of this
    // test.
    finished = false;
    restarts = 0;
    L.hooks.race_finished = [](void *) { return finished; };
    L.hooks.restart_race = [](void *) { ++restarts; };
    round_taking(&L, &w, 0.0);
    EXPECT_EQ(restarts, 0);
    finished = true;
    round_taking(&L, &w, 0.0);
    // A finished race is restarted only in warp mode.
    EXPECT_EQ(restarts, 0);  // only with "--warp"
    L.warp = true;
    round_taking(&L, &w, 0.0);
    EXPECT_EQ(restarts, 1);
}

// Ruts at any frame rate: every race tic queues a stroke behind a rider
// moving over a flat field, and the heights seen at each of 600 tics must
// not depend on how the tics were grouped into frames.
struct rut_world : fake_world {
    Terrain terrain;
    terrain_erosion erosion;
    int tics = 0;
    std::vector<uint64_t> seen;  // a hash of the heights at the start of each tic
    std::vector<float> heights;  // after 600 tics
    // The rider moves 0.08 units per tic from x = 12, so it gets past x = 60 by tic 600.
    float rider_x() const { return 12.0f + 0.08f * float(tics); }
};

// A level field, 65 by 65 height points at height 50 and spacing 1, giving an extent of 64, with
// one default tile type.
void flat_field(Terrain *t) {
    t->n = 5;
    t->dim = 65;
    t->tiles = 32;
    t->spacing = t->inv_spacing = 1.0f;
    t->extent = 64.0f;
    t->heights.assign(65 * 65, 50.0f);
    t->base_heights = t->heights;
    t->tilemap.assign(32 * 32, 0);
    t->tile_types = {tile_type_defaults()};
}

struct rut_ride {
    std::vector<uint64_t> seen;
    std::vector<float> heights;
};

// Rides 600 tics at a locked frame rate, or headless, and records the terrain seen at the start of
// each tic and the heights after tic 600.
rut_ride ride_in_frames(double fps, bool headless) {
    frame_loop L;
    rut_world w;
    flat_field(&w.terrain);
    // Erosion level for the ride's erosion state.
    w.erosion.level = 100 * 1024;
    attach(&L, &w);
    L.terrain = &w.terrain;
    L.erosion = &w.erosion;
    L.lock_fps = fps;
    L.headless = headless;
    L.hooks.race_tic = [](void *c) {
        // ctx holds a fake_world pointer, so it is cast to that first and only then down to
        // rut_world.
        auto *rw = static_cast<rut_world *>(static_cast<fake_world *>(c));
        // Folds each height's exact bit pattern into the hash by xor then multiply, so any
        // difference between two runs, however small, changes the hash.
        uint64_t hash = 1469598103934665603ull;
        for (float h : rw->terrain.heights) {
            uint32_t bits;
            // memcpy reads the float's bits without breaking aliasing rules.
            std::memcpy(&bits, &h, sizeof bits);
            hash = (hash ^ bits) * 1099511628211ull;
        }
        // The hash is taken before this tic queues its stroke, so seen[i] is the state that tic i
        // starts from.
        rw->seen.push_back(hash);
        if (rw->tics == 600)
            rw->heights = rw->terrain.heights;
        // Most strokes lie clear of the rider; every 50 tics a few lie close
        // enough to wait for it.
        float behind = rw->tics % 50 < 10 ? 6.0f : 12.0f;
        // The stroke's x trails the rider by 6 or 12 units, and its second coordinate weaves
        // around 32 with a sine of the tic count.
        ErodeStroke s{rw->rider_x() - behind, 32.0f + 3.0f * std::sin(0.05f * float(rw->tics)), 0.0f, 0.9f, 15};
        uint8_t packet[ERODE_PACKET_MAX];
        int n = encode_erode_packet(&s, 1, 0, 0, 0, 0, rw->terrain.extent, packet);
        queue_erode_packet(&rw->erosion, &rw->terrain, packet, size_t(n));
        rw->tics++;
    };
    // Puts the rider on the field's surface at height 50, on the line at 32 that the strokes weave
    // around.
    L.hooks.local_position = [](void *c, float out[3]) {
        auto *rw = static_cast<rut_world *>(static_cast<fake_world *>(c));
        out[0] = rw->rider_x();
        out[1] = 50.0f;
        out[2] = 32.0f;
        return true;
    };
    // A frame can hold several tics, so the last one may run past tic 600. resize(601) drops the
    // extra hashes so every run is compared over the same tics.
    while (w.tics <= 600)
        EXPECT_TRUE(frame_round(&L));
    w.seen.resize(601);
    return {w.seen, w.heights};
}

TEST(TicLoop, RutsDoNotDependOnTheFrameRate) {
    // At 128 fps each frame holds one tic, and that run is the reference.
    rut_ride one_tic_frames = ride_in_frames(128, false);
    ASSERT_FALSE(one_tic_frames.heights.empty());
    // The ride must have cut ruts below the flat height of 50, or the comparison would prove
    // nothing.
    EXPECT_LT(*std::min_element(one_tic_frames.heights.begin(), one_tic_frames.heights.end()), 49.9f);
    struct frames {
        double fps;
        bool headless;
    };
    // A rate of 47.3 makes the frames hold uneven numbers of tics.
    const frames cases[] = {{0, true}, {30, false}, {60, false}, {144, false}, {200, false}, {47.3, false}};
    for (const frames &f : cases) {
        rut_ride r = ride_in_frames(f.fps, f.headless);
        size_t tics_that_differ = 0;
        for (size_t i = 0; i < r.seen.size(); ++i)
            tics_that_differ += r.seen[i] != one_tic_frames.seen[i];
        EXPECT_EQ(tics_that_differ, 0u) << (f.headless ? "headless" : "") << " " << f.fps << " fps";
        EXPECT_TRUE(r.heights == one_tic_frames.heights) << (f.headless ? "headless" : "") << " " << f.fps << " fps";
    }
}

TEST(SetupWatch, ChangedValuesAreAnnouncedByLetter) {
    // The setup values are global, so the test starts and ends on the defaults.
    setup_set_defaults();
    setup_watch_snapshot();
    std::string line;
    EXPECT_FALSE(setup_watch_report(&line));
    // Changed but not applied: nothing to say yet.
    setup_item("leveling")->number.value += 1;
    setup_item("rider_mass_distribution")->number.value = 0.4;
    setup_item("fork_compression_adjustment")->number.value = 10;
    EXPECT_FALSE(setup_watch_report(&line));
    setup_watch_applied();
    ASSERT_TRUE(setup_watch_report(&line));
    // The line shows three letters for the three changed items, with dashes in the other places.
    EXPECT_EQ(line, "[SPAM] Setup change l---------------------C----------------m\n");
    // Reported once: the report takes new snapshots.
    setup_watch_applied();
    EXPECT_FALSE(setup_watch_report(&line));
    // A load's snapshot forgets changes applied before it.
    setup_item("leveling")->number.value += 1;
    setup_watch_applied();
    // Taking a snapshot after the change was applied means the next report finds nothing new.
    setup_watch_snapshot();
    EXPECT_FALSE(setup_watch_report(&line));
    setup_set_defaults();
}

TEST(SetupWatch, TheLoopLooksEveryFiveSeconds) {
    setup_set_defaults();
    setup_watch_snapshot();
    frame_loop L;
    fake_world w;
    attach(&L, &w);
    // Applied before the loop starts, so only the timed check can report it.
    setup_item("shock_preload_adjustment")->number.value = 70;
    setup_watch_applied();
    while (L.game_clock < 4.9)
        round_taking(&L, &w, 0.1);
    // Every round here is 0.1 s, below the 16-tic cap, so the game clock moves 0.1 s per round and
    // has not yet reached the first check at 5 s.
    EXPECT_DOUBLE_EQ(L.next_setup_check, 5.0);
    while (L.game_clock < 5.0)
        round_taking(&L, &w, 0.1);
    // The loop has said it and taken new snapshots.
    std::string line;
    EXPECT_FALSE(setup_watch_report(&line));
    // After reporting, the loop schedules its next check 5 s on.
    EXPECT_DOUBLE_EQ(L.next_setup_check, L.game_clock + 5.0);
    setup_set_defaults();
}

TEST(RecordVideo, FailedStreamStopsRecording) {
    const uint8_t rgb[2 * 2 * 3] = {};
    // On Linux every write to /dev/full fails for lack of space, so the frame writer must report
    // failure.
    std::FILE *full = std::fopen("/dev/full", "wb");
    if (!full)
        GTEST_SKIP() << "no /dev/full";
    EXPECT_FALSE(write_ppm_frame(full, rgb, 2, 2));
    std::fclose(full);

    std::FILE *tmp = std::tmpfile();
    ASSERT_TRUE(tmp);
    ASSERT_TRUE(write_ppm_frame(tmp, rgb, 2, 2));
    // A binary PPM file is its text header followed by 3 bytes per pixel, here 12 bytes for a 2 by
    // 2 image.
    EXPECT_EQ(std::ftell(tmp), long(std::strlen("P6\n2 2\n255\n") + sizeof rgb));
    std::fclose(tmp);
}

}  // namespace
