// The rules of an online race on the generated motocross track: off
// course against the rider ahead, which remote riders the local rider meets
// and sees, its collisions with them and what a touch does to their
// presence, the warmup, the false-start hold on the local rider's controls
// and the end of the race when the other riders' states stop.

#include "race/tests/race_test_util.h"

#include "sim/sim.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

const fs::path &test_home = race_test_home();
const bool data_dir_set = !test_home.empty();

constexpr int32_t k_second = RACE_TICS_PER_SECOND;

class online_test : public race_test {
  protected:
    void SetUp() override
    {
        race_test::SetUp();
        ASSERT_TRUE(data_dir_set);
        fs::path folder;
        ASSERT_NO_FATAL_FAILURE(load_generated_track("motocross", &folder, &terrain, &objects, &rt));
        ASSERT_TRUE(physics_init());
        rs = std::make_unique<race_state>();
        rs->terrain = &terrain;
        rs->timing = &rt;
        rs->objects = &objects;
        rs->mode.fill(SLOT_REPLAYED);
        rs->mode[0] = SLOT_LOCAL;
        rs->clock.online = true;
        rs->clock.lap_target = 2;
        rs->clock.start_tic = 10 * k_second;
        rs->clock.tic = 20 * k_second;
        rs->online.my_slot = 0;
        rs->online.viewed_slot = &viewed;
        roost_pool_reset(&rs->roost);
        for (int k = 0; k < RACE_SLOTS; ++k)
            rs->riders[size_t(k)].slot = k;
        for (int k = 0; k < 3; ++k)
            ASSERT_TRUE(build_rider(k, bike_model_index("rm125")));
        for (int k = 1; k < 3; ++k)
            set_presence(rider_slot(k), 0);
    }
    void TearDown() override
    {
        physics_set_hooks({});
        physics_shutdown();
        terrain_unload(&terrain);
        track_set_services({});
        race_test::TearDown();
    }

    // A bike standing on the start straight, x ft to the side of the first
    // gate's line, 40 ft before it.
    void stand(int slot, double x)
    {
        const checkpoint &g = gate_checkpoint(rt, 0);
        const double px = g.x - g.nx * 40.0 - g.nz * x, pz = g.z - g.nz * 40.0 + g.nx * x;
        RiderState *r = rider_slot(slot);
        double y = terrain_height_at(&terrain, float(px), float(pz));
        for (int n = 0; n < 400; ++n) {
            place_rider(r, px, y, pz, std::atan2(-g.nx, -g.nz));
            if (!rider_touches_terrain(r, &terrain))
                break;
            y += 0.25;
        }
        race_rider &rr = rs->riders[size_t(slot)];
        rr.position = rr.previous_position = rr.grid = body_position(r, BODY_FRONT_WHEEL);
    }
    // The remote rider's bike where it stands now, as the server's state
    // at the current tic (which also makes it fresh).
    void hear(int slot)
    {
        RiderState *r = rider_slot(slot);
        uint8_t sample[STATE_SAMPLE_BYTES];
        encode_state_sample(read_rider_pose(r), sample_scale_for(&terrain, r->model), sample);
        note_remote_state(rs.get(), slot);
        (void)add_state_to_history(rs.get(), slot, sample, rs->clock.tic);  // a tic heard twice keeps the first
    }
    // Gate times: `gates` stamps from `first`, `step` tics apart.
    void stamp(int slot, int32_t gates, int32_t first, int32_t step)
    {
        race_rider &r = rs->riders[size_t(slot)];
        for (int32_t k = 0; k < gates; ++k)
            ASSERT_TRUE(set_gate_time(&r, k, first + k * step));
        r.progress = gates;
    }
    void order() { rs->results.order = running_order(std::span<const race_rider>(rs->riders.data(), 3)); }

    Terrain terrain;
    track_objects objects;
    race_timing rt;
    std::unique_ptr<race_state> rs;
    int viewed = 0;
};

// Off course: no gate reached; riding towards the next gate for 1.5 times
// the time the rider ahead took between the two gates plus 10 s (the
// defaults), or what the server's values make of it; a past stretch ridden
// that slowly counts too, while it lies within the last three gates.
TEST_F(online_test, OffCourseAgainstTheRiderAhead)
{
    const int32_t t0 = rs->clock.start_tic;
    // The leader: gates 0..5, 5 s apart. Slot 1: gates 0 and 1, faster.
    stamp(0, 6, t0 + 640, 640);
    stamp(1, 2, t0 + 640, 600);
    const int32_t last = t0 + 1240;  // slot 1's stamp at gate 1
    order();
    EXPECT_TRUE(off_course(*rs, 2)) << "no gate reached";
    EXPECT_FALSE(off_course(*rs, 0)) << "the leader has nobody ahead to be slow against";
    const struct {
        float bias, scale;
        int32_t riding;  // tics since its last gate
        bool off;
    } cases[] = {
        {10, 1.5f, 17 * k_second + 63, false}, {10, 1.5f, 17 * k_second + 64, true},  // 1.5 x 5 s + 10 s
        {0, 1, 5 * k_second - 1, false},       {0, 1, 5 * k_second, true},           {20, 1, 25 * k_second - 1, false},
    };
    for (const auto &c : cases) {
        rs->online.off_course_bias = c.bias;
        rs->online.off_course_scale = c.scale;
        rs->clock.tic = last + c.riding;
        EXPECT_EQ(off_course(*rs, 1), c.off) << c.bias << " " << c.scale << " " << c.riding;
    }
    // Gate 2 reached at last, 30 s late: still off course for that stretch
    // until it drops out of the last three gates.
    rs->online.off_course_bias = 10;
    rs->online.off_course_scale = 1.5f;
    ASSERT_TRUE(set_gate_time(&rs->riders[1], 2, last + 30 * k_second));
    rs->riders[1].progress = 3;
    rs->clock.tic = last + 30 * k_second + 1;
    order();
    EXPECT_TRUE(off_course(*rs, 1));
    for (int32_t k = 3; k < 6; ++k)
        ASSERT_TRUE(set_gate_time(&rs->riders[1], k, last + 30 * k_second + (k - 2) * 640));
    rs->riders[1].progress = 6;
    rs->clock.tic = last + 30 * k_second + 3 * 640 + 1;
    order();
    EXPECT_FALSE(off_course(*rs, 1));
}

// Whom the local rider meets and sees: a remote rider with a fresh state
// and samples around the clock; not one whose states stopped a second ago;
// once the bias has passed since the start, not one that finished or went
// off course while the local rider still races, but again when the local
// rider has finished too. Offline (no slot of the server's) the meeting
// rule always admits.
TEST_F(online_test, MeetingRuleAndPresence)
{
    stand(0, 0);
    stand(1, 10);
    stand(2, 20);
    stamp(0, 3, rs->clock.start_tic + 640, 640);
    stamp(1, 3, rs->clock.start_tic + 600, 640);
    stamp(2, 2, rs->clock.start_tic + 600, 640);
    order();
    hear(1);
    hear(2);
    EXPECT_TRUE(meeting_rule(*rs, 1));
    EXPECT_TRUE(slot_present(*rs, 1));
    EXPECT_TRUE(slot_present(*rs, 0));
    EXPECT_FALSE(meeting_rule(*rs, 5)) << "no bike";

    // States stop: stale after a second.
    rs->clock.tic += k_second - 1;
    EXPECT_TRUE(slot_present(*rs, 1));
    rs->clock.tic += 1;
    EXPECT_FALSE(meeting_rule(*rs, 1));
    EXPECT_FALSE(slot_present(*rs, 1));
    hear(1);
    hear(2);
    EXPECT_TRUE(slot_present(*rs, 1));

    // Slot 1 finishes: once the bias has passed, a racing local rider no
    // longer meets it; a finished local rider does.
    rs->riders[1].finished = true;
    rs->clock.tic = rs->clock.start_tic + 10 * k_second - 1;
    hear(1);
    hear(2);
    EXPECT_TRUE(meeting_rule(*rs, 1)) << "before the bias has passed";
    rs->clock.tic += 1;
    hear(1);
    hear(2);
    EXPECT_FALSE(meeting_rule(*rs, 1));
    EXPECT_FALSE(slot_present(*rs, 1));
    EXPECT_TRUE(slot_present(*rs, 2));
    rs->riders[0].finished = true;
    EXPECT_TRUE(slot_present(*rs, 1));
    rs->riders[0].finished = false;

    // Slot 2 rides on from its last gate far too long: off course.
    rs->clock.tic = rs->clock.start_tic + 600 + 640 + 30 * k_second;
    hear(2);
    EXPECT_FALSE(slot_present(*rs, 2));

    // Offline every replayed rider with samples is met.
    rs->online.my_slot = RACE_SLOTS;
    EXPECT_TRUE(meeting_rule(*rs, 2));
    EXPECT_TRUE(slot_present(*rs, 2));
}

// In warmup the local bike is present only while it is viewed.
TEST_F(online_test, WarmupLocalBikeIsPresentWhileViewed)
{
    rs->online.warmup = true;
    viewed = 0;
    EXPECT_TRUE(slot_present(*rs, 0));
    viewed = 1;
    EXPECT_FALSE(slot_present(*rs, 0));
    rs->online.warmup = false;
    EXPECT_TRUE(slot_present(*rs, 0));
}

// The local bike standing where a remote one stands, for one race tic: it
// collides with a remote bike it meets, unless in warmup; a touched bike
// out of the world comes in at full presence, one on its way out (a
// quarter or less) stays at a quarter, one in the world keeps its value;
// each then fades by a tic.
TEST_F(online_test, TouchBringsARemoteBikeIntoTheWorld)
{
    const float h = float(RACE_TIC_LENGTH);
    const struct {
        const char *what;
        bool warmup, fresh;
        float before, after;
    } cases[] = {
        {"met", false, true, 0.0f, 1.0f - h},          {"warmup", true, true, 0.0f, 0.0f},
        {"stale", false, false, 0.0f, 0.0f},           {"on its way out", false, true, 0.2f, 0.25f - h},
        {"in the world", false, true, 0.5f, 0.5f - h},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        rs->clock.tic = 20 * k_second;
        stand(1, 0.5);
        stand(0, 0);
        stand(2, 40);
        clear_replay_history(&rs->history[1]);
        rs->online.heard.fill(NEVER_HEARD);
        if (c.fresh)
            hear(1);
        else
            ASSERT_TRUE(add_state_to_history(rs.get(), 1, std::array<uint8_t, STATE_SAMPLE_BYTES>{}.data(), 0));
        set_presence(rider_slot(1), c.before);
        set_presence(rider_slot(2), 0);
        rs->online.warmup = c.warmup;
        race_tic(rs.get());
        EXPECT_FLOAT_EQ(rider_slot(1)->presence, c.after);
        EXPECT_FLOAT_EQ(rider_slot(2)->presence, 0.0f) << "far away: untouched";
        EXPECT_FALSE(rider_slot(1)->simulated);
    }
}

// Online only the local rider's gates are counted here; a remote rider
// carried through a gate keeps the progress the server gave it.
TEST_F(online_test, OnlyTheLocalRiderCountsGates)
{
    const checkpoint &g = gate_checkpoint(rt, 0);
    ASSERT_GT(g.radius, 6.0f);
    const double heading = std::atan2(-g.nx, -g.nz);
    for (int k = 0; k < 2; ++k) {
        // The front wheel 2 ft past the gate's centre, the two bikes 5 ft apart.
        RiderState *r = rider_slot(k);
        const double side = k == 0 ? -2.5 : 2.5;
        const double x = g.x + g.nx * 2.0 - g.nz * side, z = g.z + g.nz * 2.0 + g.nx * side;
        const double y = terrain_height_at(&terrain, float(x), float(z)) + 2.0;
        place_rider(r, 0, 0, 0, heading);
        const std::array<float, 3> at = body_position(r, BODY_FRONT_WHEEL);
        place_rider(r, x - at[0], y - at[1], z - at[2], heading);
    }
    hear(1);
    race_tic(rs.get());
    EXPECT_EQ(rs->riders[0].progress, 1);
    EXPECT_EQ(rs->riders[1].progress, 0);
}

// The false start: until the start the local rider dabs; moved 3 ft from
// its grid place before it, it is held (brakes on, throttle and clutch
// engagement off) until 15 s after the start, with the message said once.
TEST_F(online_test, FalseStartHoldsTheLocalRider)
{
    physics_set_hooks(standard_rider_hooks());
    rs->clock.start_tic = rs->clock.tic + 10 * k_second;
    stand(0, 0);
    rider_slot(0)->params.arcade = true;  // holds the bike up
    set_throttle(rider_slot(0), 0.3f);
    race_tic(rs.get());
    EXPECT_FLOAT_EQ(rider_slot(0)->controls.sit, 1.0f);
    EXPECT_FLOAT_EQ(rider_slot(0)->controls.throttle, 0.3f);
    EXPECT_FALSE(said_part("false start"));
    // Carried 4 ft on: the next tics find it off its place.
    RiderState *r = rider_slot(0);
    const checkpoint &g = gate_checkpoint(rt, 0);
    const std::array<float, 3> f = body_position(r, BODY_FRAME);
    place_rider(r, 0, 0, 0, std::atan2(-g.nx, -g.nz));
    const std::array<float, 3> o = body_position(r, BODY_FRAME);
    place_rider(r, f[0] - o[0] + g.nx * 4.0, f[1] - o[1] + 0.5, f[2] - o[2] + g.nz * 4.0, std::atan2(-g.nx, -g.nz));
    for (int n = 0; n < 2; ++n) {
        set_throttle(r, 1);
        set_clutch(r, 1);
        race_tic(rs.get());
    }
    EXPECT_TRUE(said_line("15 second false start penalty"));
    EXPECT_FLOAT_EQ(r->controls.front_brake, 1.0f);
    EXPECT_FLOAT_EQ(r->controls.rear_brake, 1.0f);
    EXPECT_FLOAT_EQ(r->controls.throttle, 0.0f);
    EXPECT_FLOAT_EQ(r->controls.clutch, 0.0f);
    EXPECT_EQ(rs->riders[0].hold_until, rs->clock.start_tic + 15 * k_second);
    // Released 15 s after the start.
    rs->clock.tic = rs->clock.start_tic + 15 * k_second;
    set_throttle(r, 1);
    set_front_brake(r, 0);
    race_tic(rs.get());
    EXPECT_FLOAT_EQ(r->controls.front_brake, 0.0f);
    EXPECT_FLOAT_EQ(r->controls.throttle, 1.0f);
}

// The end of an online race: the local rider finished; a remote rider
// still racing holds the end up while its states keep coming, and no
// longer once they have stopped for a second. A rider in warmup does not
// count, but a race nobody counts in does not end.
TEST_F(online_test, RemoteRiderHoldsTheEndUpWhileItsStatesCome)
{
    rs->clock.lap_target = 1;
    results_reset(&rs->results);
    rs->mode[2] = SLOT_REPLAYED;
    destroy_rider(rider_slot(2));
    stamp(0, rt.first_lap, rs->clock.start_tic + 640, 640);
    rs->riders[0].finished = true;
    stamp(1, 2, rs->clock.start_tic + 640, 640);
    rs->clock.tic = rs->clock.start_tic + 640 * (rt.first_lap + 1);
    hear(1);
    refresh_results(rs.get());
    EXPECT_FALSE(rs->results.final);
    rs->clock.tic += k_second - 1;
    refresh_results(rs.get());
    EXPECT_FALSE(rs->results.final) << "still fresh";
    rs->clock.tic += 1;
    refresh_results(rs.get());
    EXPECT_TRUE(rs->results.final);
    EXPECT_TRUE(said_line("Final Results"));

    // In warmup, with the other rider's states stopped: nobody counts.
    results_reset(&rs->results);
    rs->online.warmup = true;
    refresh_results(rs.get());
    EXPECT_FALSE(rs->results.final);
    // Its states come again and it finishes: the race ends.
    hear(1);
    rs->riders[1].finished = true;
    refresh_results(rs.get());
    EXPECT_TRUE(rs->results.final);
    fs::remove(test_home / "Kessrun" / "results.txt");
}

// In warmup the local rider's times set no cutting reference: a remote
// rider who left a gate out is measured against the others alone (60 s
// without any), and the results order takes the same view.
TEST_F(online_test, WarmupTimesSetNoCuttingReference)
{
    const int32_t t0 = rs->clock.start_tic;
    // Slot 0 (local) stamps gates 0..3, 2 s apart; slot 1 leaves gate 2
    // out and takes 10 s from gate 1 to gate 3.
    stamp(0, 4, t0 + 256, 256);
    race_rider &r = rs->riders[1];
    ASSERT_TRUE(set_gate_time(&r, 0, t0 + 256));
    ASSERT_TRUE(set_gate_time(&r, 1, t0 + 512));
    ASSERT_TRUE(set_gate_time(&r, 3, t0 + 512 + 10 * k_second));
    r.progress = 4;
    const std::span<const race_rider> field(rs->riders.data(), 3);
    EXPECT_EQ(cutting_penalty(rt, r, field), 0) << "the local rider's 4 s + 1 s is under its 10 s";
    EXPECT_EQ(cutting_penalty(rt, r, field, 0), 51 * k_second) << "no reference: 60 s + 1 s less its 10 s";
    order();
    std::vector<results_entry> results;
    build_results(rt, field, rs->results.order, &results, 0);
    ASSERT_EQ(results.size(), 3u);
    const auto late = std::find_if(results.begin(), results.end(), [](const results_entry &e) { return e.slot == 1; });
    ASSERT_NE(late, results.end());
    EXPECT_EQ(late->time - late->own_time, 51 * k_second);
}

}  // namespace
