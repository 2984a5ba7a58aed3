// Demo files: the header and the block chain, a reader fed thousands of
// damaged demos, a race recorded and played back on the generated motocross
// track (every rider where it rode, seeking back and forth), the backups and
// the demo's name.

#include "race/tests/race_test_util.h"

#include "sim/sim.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>

namespace {

// "@" names: shapes from the generated data, demos written to the test
// program's home. Set before any name is looked up.
const fs::path &test_home = race_test_home();
const bool dirs_set = !test_home.empty();

std::string slurp(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void put_bytes(const fs::path &p, const std::string &bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

demo_header three_riders()
{
    demo_header h;
    h.riders = 3;
    h.race_length = 0;
    h.extra_laps = 2;
    h.start_tic = 1700;
    h.track = "tracks/motocross";
    h.rider = {{"cr125", "", "", "", "", "7", "Ann"},
               {"rm125", "a", "b", "c", "d", "12", "Bo"},
               {"kx250f(2008)", "", "", "", "", "99", ""}};
    return h;
}

// A demo of three riders: 40 state blocks of 4 samples each, with a message,
// an erode level and a deformation block among them.
void write_sample_demo(const fs::path &p)
{
    data_file_ptr f(data_open(p.c_str(), "wb"));
    ASSERT_TRUE(f);
    ASSERT_TRUE(write_demo_header(f.get(), three_riders()));
    demo_writer w{f.get(), 0, false};
    std::mt19937 g(3);
    const uint8_t erode[] = "erode 2048";
    ASSERT_TRUE(demo_write_block(&w, 0, DEMO_ERODE_LEVEL, erode, sizeof erode - 1));
    for (int b = 0; b < 40; ++b) {
        std::vector<uint8_t> payload;
        for (int r = 0; r < 3; ++r)
            for (int s = 0; s < 4; ++s) {
                uint32_t tic = uint32_t(b * 16 + s * 4);
                payload.push_back(uint8_t(r));
                for (int i = 0; i < 4; ++i)
                    payload.push_back(uint8_t(tic >> (8 * i)));
                for (int i = 0; i < STATE_SAMPLE_BYTES; ++i)
                    payload.push_back(uint8_t(g()));
            }
        ASSERT_TRUE(demo_write_block(&w, b * 16, DEMO_STATE, payload.data(), uint32_t(payload.size())));
        if (b == 10) {
            const uint8_t text[] = "Lap 1";
            ASSERT_TRUE(demo_write_block(&w, b * 16, DEMO_MESSAGE, text, sizeof text - 1));
        }
        if (b == 20) {
            uint8_t packet[ERODE_PACKET_HEADER] = {ERODE_PACKET_TYPE};
            ASSERT_TRUE(demo_write_block(&w, b * 16, DEMO_DEFORM, packet, sizeof packet));
        }
    }
}

class demo_file_test : public race_test {
  protected:
    void SetUp() override
    {
        race_test::SetUp();
        ASSERT_TRUE(dirs_set);
        rs = std::make_unique<race_state>();
        rs->erosion = &erosion;
    }
    std::unique_ptr<race_state> rs;
    terrain_erosion erosion;
    // Opens a demo and gives its riders slots 0, 1, 2 (no bikes needed to
    // fill histories).
    bool open(const fs::path &p)
    {
        rs->clock.tic = 0;
        for (replay_history &h : rs->history)
            clear_replay_history(&h);
        if (!demo_open_playback(rs.get(), p.c_str(), false))
            return false;
        while (demo_take_rider(rs.get(), int(rs->demo.play.next_rider)))
            ;
        return true;
    }
};

TEST_F(demo_file_test, header_reads_back_as_written)
{
    fs::path p = dir / "a.krdemo";
    write_sample_demo(p);
    std::string text = slurp(p);
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), "KR06 3 0 2 1700\n");
    EXPECT_NE(text.find("rm125|a|b|c|d\n12\nBo\n\n"), std::string::npos);
    data_file_ptr f(data_open(p.c_str(), "rb"));
    demo_header h;
    uint32_t first = 0;
    ASSERT_TRUE(read_demo_header(f.get(), data_size(f.get()), "a", &h, &first));
    EXPECT_EQ(h.riders, 3);
    EXPECT_EQ(h.extra_laps, 2);
    EXPECT_EQ(h.start_tic, 1700);
    EXPECT_EQ(h.track, "tracks/motocross");
    EXPECT_EQ(h.rider[1].wheel, "c");
    EXPECT_EQ(h.rider[2].model, "kx250f(2008)");
    EXPECT_EQ(h.rider[0].name, "Ann");
    EXPECT_EQ(text.substr(first, 0).size(), 0u);
    EXPECT_EQ(text.find("99\n\n\n") + 5, first) << "blocks begin right after the last rider";
}

TEST_F(demo_file_test, broken_headers_are_refused_with_a_log_line)
{
    const char *bad[] = {
        "",
        "KR06 1\ntracks/motocross\n",           // two numbers
        "KR07 0 0 0 1792\ntracks/motocross\n",  // version
        "KR03 0 0 0 1792\ntracks/motocross\n",
        "KR06 1000000 0 0 1792\ntracks/motocross\n",  // a million riders
        "KR06 161 0 0 1792\ntracks/motocross\n",
        "KR06 -1 0 0 1792\ntracks/motocross\n",
        "KR06 1 0 0 -5\ntracks/motocross\ncr125||||\n1\nA\n\n",  // negative start tic
        "KR06 1 -3 0 1792\ntracks/motocross\ncr125||||\n1\nA\n\n",
        "KR06 2 0 0 1792\ntracks/motocross\ncr125||||\n1\nA\n\n",   // a rider short
        "KR06 1 0 0 1792\ntracks/motocross\ncr125||||\n1\nA\nx\n",  // no empty line
        "KR06 0 0 0 1792\n",                                        // no track
        "KR06 0 0 0 1792\n../../etc\n",
        "XX06 0 0 0 1792\ntracks/motocross\n",
    };
    for (const char *text : bad) {
        fs::path p = dir / "bad.krdemo";
        put_bytes(p, text);
        EXPECT_FALSE(demo_open_playback(rs.get(), p.c_str(), false)) << text;
        EXPECT_FALSE(demo_playing(*rs));
    }
    EXPECT_TRUE(said_part("not a demo"));
    // Three numbers are enough; the start tic defaults to 14 s.
    fs::path p = dir / "short.krdemo";
    put_bytes(p, "KR05 0 0\ntracks/motocross\n");
    ASSERT_TRUE(demo_open_playback(rs.get(), p.c_str(), false));
    EXPECT_EQ(rs->demo.play.header.start_tic, DEMO_DEFAULT_START_TIC);
}

TEST_F(demo_file_test, playback_fills_histories_ahead_of_the_clock_and_applies_events)
{
    fs::path p = dir / "a.krdemo";
    write_sample_demo(p);
    ASSERT_TRUE(open(p));
    demo_playback_step(rs.get());
    EXPECT_EQ(erosion.level, 2048) << "the erode line";
    // Read ahead: blocks up to 64 tics past the clock.
    EXPECT_EQ(rs->demo.play.last_tic, 80 + 12);
    for (int32_t t = 0; t < 700; ++t) {
        rs->clock.tic = t;
        demo_playback_step(rs.get());
    }
    EXPECT_TRUE(said_line("Lap 1"));
    EXPECT_TRUE(rs->demo.play.ended);
    EXPECT_EQ(rs->demo.play.last_tic, 39 * 16 + 12);
    EXPECT_EQ(rs->demo.play.furthest_deform, int64_t(rs->demo.play.furthest_deform));
    EXPECT_GE(rs->demo.play.furthest_deform, 0);
}

// Recorded script messages go to the track script, in order, each once.
TEST_F(demo_file_test, script_messages_reach_the_script_hook)
{
    fs::path p = dir / "script.krdemo";
    {
        data_file_ptr f(data_open(p.c_str(), "wb"));
        ASSERT_TRUE(f);
        ASSERT_TRUE(write_demo_header(f.get(), three_riders()));
        demo_writer w{f.get(), 0, false};
        const uint8_t a[] = "3 wave", b[] = "3 horn";
        ASSERT_TRUE(demo_write_block(&w, 16, DEMO_SCRIPT, a, sizeof a - 1));
        ASSERT_TRUE(demo_write_block(&w, 200, DEMO_SCRIPT, b, sizeof b - 1));
    }
    static std::vector<std::string> got;
    got.clear();
    rs->script_message = [](void *, const char *text) { got.emplace_back(text); };
    ASSERT_TRUE(open(p));
    for (int32_t t = 0; t < 400; ++t) {
        rs->clock.tic = t;
        demo_playback_step(rs.get());
    }
    EXPECT_EQ(got, (std::vector<std::string>{"3 wave", "3 horn"}));
}

// A recording cut off anywhere (the program killed) plays to where it
// stopped: every whole block is read, the cut one ends the demo.
TEST_F(demo_file_test, a_cut_off_recording_plays_to_where_it_stopped)
{
    fs::path p = dir / "a.krdemo";
    write_sample_demo(p);
    const std::string whole = slurp(p);
    int64_t previous = -1;
    for (size_t cut = whole.size(); cut > whole.size() / 2; cut -= 97) {
        put_bytes(p, whole.substr(0, cut));
        ASSERT_TRUE(open(p));
        for (int32_t t = 0; t < 700; t += 8) {
            rs->clock.tic = t;
            demo_playback_step(rs.get());
        }
        EXPECT_TRUE(rs->demo.play.ended);
        if (previous >= 0) {
            EXPECT_LE(rs->demo.play.last_tic, previous) << cut;
        }
        previous = rs->demo.play.last_tic;
        EXPECT_GT(previous, 0);
    }
}

// Thousands of damaged demos: flipped bytes, extreme numbers, cuts,
// doubled pieces. None may crash, hang or grow anything past its bounds.
TEST_F(demo_file_test, damaged_demos_end_or_skip_cleanly)
{
    ASSERT_TRUE(physics_init());
    fs::path p = dir / "a.krdemo";
    write_sample_demo(p);
    const std::string base = slurp(p);
    std::mt19937 g(11);
    auto pick = [&](size_t n) { return size_t(g() % std::max<size_t>(n, 1)); };
    int played = 0;
    for (int n = 0; n < 3000; ++n) {
        std::string d = base;
        switch (n % 5) {
        case 0:
            for (int k = 1 + int(pick(8)); k > 0; --k)
                d[pick(d.size())] = char(g());
            break;
        case 1: {  // a 32-bit field (link, tic, record tic) at its limits
            const uint32_t values[] = {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0x7FFFFFC0u, 0};
            uint32_t v = values[pick(std::size(values))];
            size_t at = pick(d.size() - 4);
            for (int i = 0; i < 4; ++i)
                d[at + size_t(i)] = char(v >> (8 * i));
            break;
        }
        case 2:
            d.resize(pick(d.size()));
            break;
        case 3: {
            size_t at = pick(d.size()), len = pick(200);
            d.insert(at, d.substr(pick(d.size()), len));
            break;
        }
        default:  // the header's numbers
            d.replace(0, d.find('\n'),
                      "KR06 " + std::to_string(int32_t(g())) + " " + std::to_string(int32_t(g() % 3)) + " 2 " +
                          std::to_string(int32_t(g()) >> pick(31)));
            break;
        }
        // A new file each time: rewriting one in place makes the file system
        // wait for its blocks.
        fs::path each = dir / ("fuzz" + std::to_string(n) + ".krdemo");
        put_bytes(each, d);
        bool ok = open(each);
        fs::remove(each);
        if (!ok)
            continue;
        ++played;
        for (int32_t t = 0; t < 800 && !rs->demo.play.ended; t += 16) {
            rs->clock.tic = t;
            demo_playback_step(rs.get());
            ASSERT_LE(rs->demo.play.offset, uint32_t(d.size()));
            ASSERT_GE(rs->demo.play.offset, rs->demo.play.first_block);
        }
        if (n % 50 == 0) {
            (void)demo_seek(rs.get(), -1);
            (void)demo_seek(rs.get(), -1);
            ASSERT_GE(rs->demo.play.offset, rs->demo.play.first_block);
        }
        for (const replay_history &h : rs->history)
            ASSERT_LE(h.pending, REPLAY_HISTORY);
    }
    EXPECT_GT(played, 1000);
    demo_close_playback(rs.get());
}

// ---------------------------------------------------------------- a race recorded and played back

class demo_race_test : public race_test {
  protected:
    static constexpr int RIDERS = 4;
    void SetUp() override
    {
        race_test::SetUp();
        ASSERT_TRUE(dirs_set);
        ASSERT_NO_FATAL_FAILURE(load_generated_track("motocross", &folder, &terrain, &objects, &rt));
        ASSERT_TRUE(physics_init());
        physics_set_hooks(standard_rider_hooks());
    }
    void TearDown() override
    {
        for (int k = 0; k < MAX_RIDERS; ++k)
            destroy_rider(rider_slot(k));
        physics_set_hooks({});
        physics_shutdown();
        terrain_unload(&terrain);
        track_set_services({});
        std::error_code ec;
        fs::remove_all(test_home, ec);
        race_test::TearDown();
    }
    std::unique_ptr<race_state> fresh(int32_t mode, int riders = RIDERS)
    {
        auto rs = std::make_unique<race_state>();
        rs->terrain = &terrain;
        rs->timing = &rt;
        rs->objects = &objects;
        rs->erosion = &erosion;
        rs->mode.fill(SLOT_REPLAYED);
        rs->clock.start_tic = -2000;  // the starting gate long down: ride off at once
        rs->clock.lap_target = 2;
        roost_pool_reset(&rs->roost);
        for (int k = 0; k < riders; ++k) {
            rs->mode[size_t(k)] = mode;
            EXPECT_TRUE(build_rider(k, bike_model_index(k % 2 ? "cr125" : "rm125")));
            RiderState *r = rider_slot(k);
            const starting_gate &gate = rt.gates[size_t(k) % rt.gates.size()];
            double x = gate.x + std::sin(double(gate.heading)) * 0.625,
                   z = gate.z + std::cos(double(gate.heading)) * 0.625;
            double y = terrain_height_at(&terrain, float(x), float(z));
            for (int n = 0; n < 400; ++n) {
                place_rider(r, x, y, z, gate.heading);
                if (!rider_touches_terrain(r, &terrain))
                    break;
                y += 0.25;
            }
            r->simulated = r->collides = mode != SLOT_REPLAYED;
            if (mode == SLOT_REPLAYED)
                set_presence(r, 0);
        }
        return rs;
    }
    // The recorded race: riders ride off at their own throttles; the frame
    // positions at every sample tic.
    std::vector<std::array<std::array<double, 3>, RIDERS>> record(int tics, int backups)
    {
        auto rs = fresh(SLOT_LOCAL);
        demo_record_request rq;
        rq.track = "tracks/motocross";
        rq.backups = backups;
        EXPECT_TRUE(demo_start_recording(rs.get(), rq));
        demo_record_step(rs.get(), true);
        std::vector<std::array<std::array<double, 3>, RIDERS>> at(size_t(tics) + 1);
        for (int n = 0; n < tics; ++n) {
            for (int k = 0; k < RIDERS; ++k) {
                RiderState *r = rider_slot(k);
                set_throttle(r, rs->clock.tic > 80 ? 0.5f + 0.1f * float(k) : 0.0f);
                set_clutch(r, 1);
                set_steer(r, 0.05f * float(k - 1));
            }
            race_tic(rs.get());
            if (rs->clock.tic % 4 == 0)
                for (int k = 0; k < RIDERS; ++k)
                    at[size_t(rs->clock.tic)][size_t(k)] = read_rider_pose(rider_slot(k)).frame_position;
        }
        demo_finish_recording(rs.get());
        return at;
    }
    std::unique_ptr<race_state> playback(const char *name)
    {
        auto rs = fresh(SLOT_REPLAYED);
        EXPECT_TRUE(demo_open_playback(rs.get(), name, false));
        for (int k = 0; k < RIDERS; ++k)
            EXPECT_NE(demo_take_rider(rs.get(), k), nullptr);
        demo_playback_step(rs.get());
        return rs;
    }
    std::array<rider_pose, RIDERS> poses()
    {
        std::array<rider_pose, RIDERS> out;
        for (int k = 0; k < RIDERS; ++k)
            out[size_t(k)] = read_rider_pose(rider_slot(k));
        return out;
    }
    fs::path folder;
    Terrain terrain;
    track_objects objects;
    race_timing rt;
    terrain_erosion erosion;
};

TEST_F(demo_race_test, playback_puts_every_rider_where_it_rode_at_the_sample_tics)
{
    const int tics = 600;
    auto recorded = record(tics, 0);
    const fs::path file = test_home / "Kessrun" / "demos" / "default.krdemo";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(slurp(file).substr(0, 16), "KR06 4 0 0    0\n");
    auto rs = playback("@demos/default.krdemo");
    const double quantum = terrain.extent / 16777215.0;
    int compared = 0;
    double moved = 0;
    while (rs->clock.tic < tics) {
        int32_t t = rs->clock.tic;
        race_tic(rs.get());
        if (t % 4 != 0 || t == 0)
            continue;
        for (int k = 0; k < RIDERS; ++k) {
            std::array<double, 3> p = read_rider_pose(rider_slot(k)).frame_position;
            for (size_t i = 0; i < 3; ++i)
                ASSERT_NEAR(p[i], recorded[size_t(t)][size_t(k)][i], quantum) << "rider " << k << " tic " << t;
            EXPECT_TRUE(slot_present(*rs, k));
            ++compared;
        }
    }
    for (int k = 0; k < RIDERS; ++k)
        moved = std::max(moved, std::hypot(recorded[size_t(tics)][size_t(k)][0] - recorded[4][size_t(k)][0],
                                           recorded[size_t(tics)][size_t(k)][2] - recorded[4][size_t(k)][2]));
    EXPECT_GT(moved, 20.0) << "the riders rode somewhere";
    EXPECT_EQ(compared, RIDERS * (tics / 4 - 1));
    EXPECT_TRUE(rs->demo.play.ended);
    EXPECT_EQ(rs->demo.play.last_tic, tics) << "the last samples are written when the recording finishes";

    // Back 1 s and forward again: the same state. A gate rider 1 passed in
    // the last second is cut going back, and the running order follows.
    const int32_t now = rs->clock.tic;
    auto before = poses();
    race_rider &second = rs->riders[1];
    ASSERT_EQ(second.progress, 0);
    ASSERT_TRUE(set_gate_time(&second, 0, now - 10));
    second.progress = 1;
    refresh_results(rs.get());
    ASSERT_FALSE(rs->results.order.empty());
    EXPECT_EQ(rs->results.order.front().slot, 1);
    ASSERT_TRUE(demo_seek(rs.get(), -1));
    EXPECT_EQ(rs->clock.tic, now - 128);
    EXPECT_EQ(second.progress, 0);
    EXPECT_EQ(rs->results.order.front().slot, 0) << "the order after the cut";
    ASSERT_TRUE(demo_seek(rs.get(), +1));
    EXPECT_EQ(rs->clock.tic, now);
    auto after = poses();
    for (int k = 0; k < RIDERS; ++k)
        for (size_t i = 0; i < 3; ++i)
            EXPECT_NEAR(after[size_t(k)].frame_position[i], before[size_t(k)].frame_position[i], 1e-9);
    demo_close_playback(rs.get());
}

TEST_F(demo_race_test, backups_rotate_and_a_pending_name_is_given_at_the_end)
{
    const fs::path demos = test_home / "Kessrun" / "demos";
    for (int n = 0; n < 5; ++n) {
        (void)record(20, 3);
        ASSERT_TRUE(fs::exists(demos / "default.krdemo"));
    }
    EXPECT_TRUE(fs::exists(demos / "default00.krdemo"));
    EXPECT_TRUE(fs::exists(demos / "default02.krdemo"));
    EXPECT_FALSE(fs::exists(demos / "default03.krdemo"));
    (void)record(20, 0);
    EXPECT_FALSE(fs::exists(demos / "default03.krdemo")) << "no backups: the last demo alone is replaced";

    // "namedemo": with or without the ending, the same name.
    auto rs = fresh(SLOT_LOCAL);
    EXPECT_EQ(demo_set_name(rs.get(), "race1"), "Not currently recording a demo");
    demo_record_request rq;
    rq.track = "tracks/motocross";
    ASSERT_TRUE(demo_start_recording(rs.get(), rq));
    struct name_case {
        const char *arg, *message, *pending;
    };
    const std::string long_name(1017, 'x');
    const name_case cases[] = {
        {"race1 extra words", "Demo name updated", "race1.krdemo"},
        {"race1.krdemo", "Demo name updated", "race1.krdemo"},
        {long_name.c_str(), "Name too long", "race1.krdemo"},
        {"../escape", "Bad demo name", "race1.krdemo"},
    };
    for (const name_case &c : cases) {
        EXPECT_EQ(demo_set_name(rs.get(), c.arg), c.message) << c.arg;
        EXPECT_EQ(rs->demo.rec.pending_name, c.pending);
    }
    demo_finish_recording(rs.get());
    EXPECT_TRUE(fs::exists(demos / "race1.krdemo"));
    // Recording never truncates the demo being played.
    auto play = playback("@demos/race1.krdemo");
    const std::string kept = slurp(demos / "race1.krdemo");
    play->demo.play.name = "@demos/default.krdemo";
    EXPECT_FALSE(demo_start_recording(play.get(), rq));
    EXPECT_TRUE(said_line("Can't record and play from same file - recording disabled"));
    EXPECT_EQ(slurp(demos / "race1.krdemo"), kept);
}

// A time-trial lap's end as the results' lap step runs it: the recording
// finished, the lap kept as the fastest, the rider back at the finish line,
// the next lap recorded.
void lap_done(race_state *rs, race_rider *rr, int32_t finish)
{
    time_trial_hooks h = demo_ghost_hooks(rs);
    h.lap_end(h.ctx);
    h.lap_recorded(h.ctx, true);
    (void)rewind_progress(rr, finish);
    h.lap_start(h.ctx);
}

// The time trial: each completed lap is recorded in "lastlap.krdemo"; the
// first becomes "fastlap.krdemo", whose rider comes back as a ghost in slot
// 1 riding the lap again from the finish line in step with the clock.
TEST_F(demo_race_test, time_trial_laps_make_the_ghost)
{
    auto rs = fresh(SLOT_LOCAL, 1);
    rs->time_trial = true;
    rs->clock.tic = 38400;
    demo_record_request rq;
    rq.track = "tracks/motocross";
    ASSERT_TRUE(demo_start_recording(rs.get(), rq));
    demo_record_step(rs.get(), true);
    const fs::path laps = test_home / "Kessrun" / "tracks" / "motocross";
    ASSERT_TRUE(fs::exists(laps / "lastlap.krdemo"));
    RiderState *me = rider_slot(0);
    std::vector<std::array<double, 3>> lap(200);
    for (int n = 0; n < 200; ++n) {
        set_throttle(me, 0.6f);
        set_clutch(me, 1);
        race_tic(rs.get());
        lap[size_t(n)] = read_rider_pose(me).frame_position;
    }
    // The lap is done: its finish line stamped.
    race_rider &rr = rs->riders[0];
    const int32_t finish = rt.first_lap - 1;
    rr.progress = 0;
    ASSERT_TRUE(set_gate_time(&rr, finish, rs->clock.tic));
    rr.progress = finish + 1;
    const int32_t lap_end = rs->clock.tic;
    lap_done(rs.get(), &rr, finish);
    ASSERT_TRUE(fs::exists(laps / "fastlap.krdemo"));
    EXPECT_EQ(rr.progress, finish) << "the finish line is the next gate again";
    EXPECT_EQ(gate_time(rr, finish), -1);
    ASSERT_TRUE(rider_slot(1)->built) << "the ghost";
    EXPECT_EQ(rs->mode[1], SLOT_REPLAYED);
    EXPECT_EQ(rs->riders[1].progress, finish);
    EXPECT_TRUE(demo_recording_on(*rs));
    // No gate is passed while the ghost rides (the bike near the finish
    // line would otherwise end a lap of its own).
    rs->timing = nullptr;
    // The ghost rides the first lap again, its tics moved to the clock's.
    const double quantum = terrain.extent / 16777215.0;
    int compared = 0;
    for (int n = 0; n < 150; ++n) {
        int32_t t = rs->clock.tic;
        set_throttle(me, 0.2f);
        race_tic(rs.get());
        // The ghost's first block is read in the tic after the lap ended:
        // its tics run one behind the clock's.
        int32_t lap_tic = t - (lap_end + 1) + 38400;
        if (n < 8 || lap_tic % 4 != 0)
            continue;
        std::array<double, 3> p = read_rider_pose(rider_slot(1)).frame_position;
        const std::array<double, 3> &want = lap[size_t(lap_tic - 38400 - 1)];
        for (size_t i = 0; i < 3; ++i)
            ASSERT_NEAR(p[i], want[i], quantum) << "tic " << t;
        EXPECT_TRUE(slot_present(*rs, 1));
        ++compared;
    }
    EXPECT_GT(compared, 30);
    // A second lap the ghost has not finished: it is the fastest now.
    rs->timing = &rt;
    const std::string first_fast = slurp(laps / "fastlap.krdemo");
    rr.progress = 0;
    ASSERT_TRUE(set_gate_time(&rr, finish, rs->clock.tic));
    rr.progress = finish + 1;
    lap_done(rs.get(), &rr, finish);
    EXPECT_NE(slurp(laps / "fastlap.krdemo"), first_fast);
    EXPECT_TRUE(rider_slot(1)->built);
    EXPECT_FALSE(rider_slot(2)->built) << "one ghost for the one recorded rider";
    demo_finish_recording(rs.get());
}

}  // namespace
