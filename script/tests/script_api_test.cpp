// The `kr` functions against the loaded motocross track: the object's
// functions in order with their argument counts, and a table of calls with
// their effects on statues, billboards, sounds, messages and painted
// textures.

#include "script/tests/script_test_util.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// What the fake audio and network layers were asked.
struct fake_layers {
    // Each fake callback appends a short text here, such as "start 40", so tests can compare the
    // exact order of layer calls.
    std::vector<std::string> calls;
    // The samples last handed to create_voice, after sound_samples converted them.
    std::vector<uint8_t> samples;
    // What can_broadcast answers; it is set to true only for the online part of a test.
    bool online = false;
    // The last upload, top level first, followed by the smaller levels.
    std::vector<uint8_t> uploaded;
};
// A global, because the table entries are plain function pointers and their lambdas cannot
// capture. Tests reset it with `fake = {}`.
fake_layers fake;

script_sound_table fake_sounds()
{
    script_sound_table t;
    // Every voice is number 40, which is why the expected calls read "start 40". free_voice stays
    // null in this table.
    t.create_voice = [](void *, const char *name, std::span<const uint8_t> s) {
        fake.calls.push_back(std::string("voice ") + name);
        fake.samples.assign(s.begin(), s.end());
        return 40;
    };
    t.start = [](void *, int v) { fake.calls.push_back("start " + std::to_string(v)); };
    t.stop = [](void *, int v) { fake.calls.push_back("stop " + std::to_string(v)); };
    t.set_loop = [](void *, int v, bool on) {
        fake.calls.push_back("loop " + std::to_string(v) + (on ? " on" : " off"));
    };
    t.changed = [](void *, int v) { fake.calls.push_back("changed " + std::to_string(v)); };
    return t;
}

script_net_table fake_net()
{
    script_net_table t;
    t.can_broadcast = [](void *) { return fake.online; };
    t.send = [](void *, std::string_view text) { fake.calls.push_back("send " + std::string(text)); };
    // A fixed race number of 12, so every sent text begins "12 ".
    t.race_number = [](void *) { return int32_t(12); };
    return t;
}

// A 4 x 4 RGBA texture whose frame 0 is opaque red on the left half and
// transparent on the right.
script_texture_table fake_textures()
{
    // Static, so the pointer that frame hands out stays valid after the call. Each pixel is 4
    // bytes, with red at offset 0 and alpha at offset 3.
    static std::vector<uint8_t> frame = [] {
        std::vector<uint8_t> f(4 * 4 * 4, 0);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 2; ++x) {
                f[size_t((y * 4 + x) * 4)] = 255;
                f[size_t((y * 4 + x) * 4 + 3)] = 255;
            }
        return f;
    }();
    script_texture_table t;
    // Every name loads as texture 9, but size knows only texture 9 and frame only frame 0; any
    // other texture or frame fails.
    t.load = [](const char *) { return uint32_t(9); };
    t.size = [](uint32_t tex, int *w, int *h, int *c) {
        *w = *h = 4;
        *c = 4;
        return tex == 9;
    };
    t.frame = [](uint32_t, int f, const uint8_t **px, int *w, int *h, int *c) {
        *px = frame.data();
        *w = *h = 4;
        *c = 4;
        return f == 0;
    };
    t.upload = [](uint32_t, const uint8_t *px, int w, int h, int c) {
        fake.uploaded.assign(px, px + (w * h + 4 + 1) * c);  // the 4x4, 2x2 and 1x1 levels
    };
    return t;
}

}  // namespace

TEST_F(script_test, KrHoldsTheFunctionsInOrderWithTheirArgumentCounts)
{
    ASSERT_TRUE(load(""));
    const char *expected =
        "message 1,broadcast_script_message 1,read_texture 1,begin_custom_frame 1,end_custom_frame 1,"
        "paste_custom_frame 8,get_max_slots 0,get_running_count 0,get_running_order_slot 1,"
        "get_running_order_position 1,get_running_order_time 1,get_rider_down 1,get_seconds_per_tic 0,"
        "get_first_lap_length 0,get_normal_lap_length 0,get_timing_position 1,get_timing 2,"
        "gate_from_timing_position 1,get_rider_number 1,get_rider_name 1,get_bike_model 1,get_elevation 2,"
        "get_tile_number 2,get_position_ 2,get_velocity_ 2,get_finish_laps 0,get_finish_time 0,"
        "get_gate_drop_time 0,get_seed 0,get_player_slot 0,pose_statue 5,create_pose_sequence 2,"
        "set_pose_sequence_rest 3,set_pose_sequence_frame 5,pose_statue_from_sequence 3,move_statue 5,"
        "move_statue_absolute 5,move_billboard 4,move_billboard_absolute 4,size_billboard 2,color_billboard 5,"
        "add_sound 1,start_sound 1,stop_sound 1,set_sound_loop 2,set_sound_freq 2,set_sound_vol 2,"
        "set_sound_pos 4,set_sound_vel 4,get_camera_location 2,get_front_contact_depth 1,"
        "get_front_contact_position 2,get_front_contact_slip 2,get_front_contact_velocity 2,"
        "get_rear_contact_depth 1,get_rear_contact_position 2,get_rear_contact_slip 2,"
        "get_rear_contact_velocity 2,find_statue 3,add_statue 7,find_billboard 2,add_billboard 6";
    // Object.keys follows insertion order and the prelude adds its properties after the C
    // functions, so only the first 62 keys are checked. A function's length is the argument count
    // it was registered with.
    EXPECT_EQ(eval("Object.keys(kr).slice(0, 62).map(function (k) { return k + ' ' + kr[k].length; }).join()"),
              expected);
}

TEST_F(script_test, CallsAndTheirEffects)
{
    // The fake tables are installed before loading so the script's sound and broadcast calls reach
    // them. `fake` is cleared so calls from earlier tests do not count.
    script_set_sound_table(fake_sounds());
    script_set_net_table(fake_net());
    fake = {};
    // The sequence q has 3 frames of one bone. Frame 1 moves centre x to 4 and sets rotation
    // [0][0] to 0; frame 2 doubles the rotation and puts the centre at (8, 8, 8).
    ASSERT_TRUE(load("var S = kr.add_statue(400, 0, 400, 0, '@rider_body.jm', '@rider_body.png', '');\n"
                     "var B = kr.add_billboard(410, 3, 410, 4, 1, '@tree-leafy.png');\n"
                     "var F = kr.add_statue(420, 0, 420, 0, '@banner.jm', '@banner.png', '@banner.shp');\n"
                     "var q = kr.create_pose_sequence(3, 1);\n"
                     "kr.set_pose_sequence_frame(q, 0, 0, [0, 0, 0], [1, 0, 0, 0, 1, 0, 0, 0, 1]);\n"
                     "kr.set_pose_sequence_frame(q, 1, 0, [4, 0, 0], [0, 0, 0, 0, 1, 0, 0, 0, 1]);\n"
                     "kr.set_pose_sequence_frame(q, 2, 0, [8, 8, 8], [2, 0, 0, 0, 2, 0, 0, 0, 2]);\n"
                     "var T = kr.add_statue(430, 0, 430, 0, '@banner.jm', '', '');\n"));
    // Script indices count from first_statue and first_billboard, so adding those bases gives the
    // index into objects.
    const size_t s = size_t(first_statue) + size_t(std::stoi(eval("S")));
    const size_t b = size_t(first_billboard) + size_t(std::stoi(eval("B")));
    const size_t t = size_t(first_statue) + size_t(std::stoi(eval("T")));
    auto ground = [&](float x, float z) { return terrain_height_at(&terrain, x, z); };
    // Each row holds an expression and the text eval returns for it: "undefined" for a call that
    // returns nothing and "" for an empty string.
    struct {
        const char *call;
        // Among the rows: a bone count of 33 is over the limit of 32; 10 then sets S's count, so
        // 12 is refused. The first sound gets index 0 and a missing file gets -1. start_sound(7)
        // names no sound.
        const char *result;
    } cases[] = {
        {"kr.move_statue(S, 510, 1, 520, 0)", "1"},
        {"kr.move_statue(F, 510, 1, 520, 0)", "0"},  // has a collision shape
        {"kr.move_statue(999, 1, 1, 1, 0)", "0"},
        {"kr.move_billboard(B, 600, 2, 610)", "1"},
        {"kr.size_billboard(B, 9)", "1"},
        {"kr.color_billboard(B, 0.5, 2, -1, 1)", "1"},
        {"kr.pose_statue(S, 33, [], [], [])", "0"},
        {"kr.pose_statue(S, 10, [], [], [])", "1"},
        {"kr.pose_statue(S, 12, [], [], [])", "0"},  // keeps its first bone count
        {"kr.pose_statue_from_sequence(T, q, 0.25)", "1"},
        {"kr.add_sound('@sounds/beep.raw')", "0"},
        {"kr.add_sound('@sounds/none.raw')", "-1"},
        {"kr.start_sound(0)", "1"},
        {"kr.set_sound_loop(0, 1)", "1"},
        {"kr.set_sound_pos(0, 1, 2, 3)", "1"},
        {"kr.set_sound_freq(0, 22050)", "1"},
        {"kr.start_sound(7)", "0"},
        {"kr.broadcast_script_message('offline')", "undefined"},
        {"kr.get_timing_position(5)", "-1"},
        {"kr.get_timing_position(0)", "0"},
        {"kr.get_timing(5, 0)", "-1"},
        {"kr.get_rider_name(5)", ""},
        {"kr.get_rider_name(0)", "Test Rider"},
        {"kr.get_rider_number(0)", "7"},
        {"kr.get_bike_model(0)", "rm125"},
        {"kr.get_player_slot()", "0"},
        {"kr.get_gate_drop_time()", "-1"},
        {"kr.get_finish_laps()", "3"},
        {"kr.get_running_order_slot(500)", "0"},
        {"kr.gate_from_timing_position(-5) == kr.gate_from_timing_position(0)", "true"},
        {"kr.find_statue('@rider_body.jm', '', 0) == S", "true"},
        {"kr.find_statue('@nothing.jm', '', 0)", "-1"},
        {"kr.find_billboard('@tree-leafy.png', B) == B", "true"},
    };
    // The streamed call text makes a failing row name itself.
    for (const auto &c : cases)
        EXPECT_EQ(eval(c.call), c.result) << c.call;

    const statue &st = objects.statues[s];
    EXPECT_FLOAT_EQ(st.x, 510);
    EXPECT_FLOAT_EQ(st.z, 520);
    // move_statue's y is read as a height above the ground at the new x and z.
    EXPECT_NEAR(st.y, ground(510, 520) + 1, 1e-4);
    EXPECT_EQ(st.bones, 10);
    const billboard &bb = objects.billboards[b];
    EXPECT_NEAR(bb.y, ground(600, 610) + 2, 1e-4);
    EXPECT_FLOAT_EQ(bb.size, 9);
    // Colour channels map 0..1 onto 0..255 and clamp outside that range: 0.5 gives 128, 2 gives
    // 255 and -1 gives 0.
    EXPECT_EQ(int(bb.r), 128);
    EXPECT_EQ(int(bb.g), 255);
    EXPECT_EQ(int(bb.b), 0);
    EXPECT_EQ(int(bb.a), 255);
    // Frame position 0.25: a quarter of the way from frame 0 to frame 1.
    const statue &ts = objects.statues[t];
    // One bone gives 15 floats: rest 0-2, centre 3-5, rotation 6-14.
    ASSERT_EQ(ts.pose.size(), 15u);
    // Centre x is 0 + (4 - 0) * 0.25 = 1, and rotation [0][0] is 1 + (0 - 1) * 0.25 = 0.75.
    EXPECT_FLOAT_EQ(ts.pose[3], 1.0f);   // centre x
    EXPECT_FLOAT_EQ(ts.pose[6], 0.75f);  // rotation [0][0]
    // Position 2.25 lies past the last frame (2), so that frame is used unmixed: centre y is 8 and
    // rotation [0][0] is 2.
    EXPECT_EQ(eval("kr.pose_statue_from_sequence(T, q, 2.25)"), "1");
    EXPECT_FLOAT_EQ(ts.pose[4], 8.0f);  // the last frame
    EXPECT_FLOAT_EQ(ts.pose[6], 2.0f);

    EXPECT_EQ(fake.samples, (std::vector<uint8_t>{0x00, 0xff, 0x80, 0x81}));
    // Only one voice appears because the missing file makes none and start_sound(7) reaches
    // nothing. set_sound_pos and set_sound_freq each report "changed", and the offline broadcast
    // sends nothing.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"voice @sounds/beep.raw", "start 40", "loop 40 on", "changed 40",
                                                    "changed 40"}));
    const script_sound &snd = script_sounds()[0];
    EXPECT_EQ(snd.position, (std::array<float, 3>{1, 2, 3}));
    EXPECT_FLOAT_EQ(snd.frequency, 22050);
    EXPECT_TRUE(snd.playing && snd.looping);

    // Once online, the 200-character text is cut to 128 characters and prefixed with the race
    // number and a space.
    fake.online = true;
    fake.calls.clear();
    std::string long_text(200, 'z');
    EXPECT_EQ(eval("kr.broadcast_script_message('" + long_text + "')"), "undefined");
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0], "send 12 " + std::string(128, 'z'));
}

TEST_F(script_test, AddingWorksOnlyWhileLoading)
{
    // Adding after load is refused, so the handler's two adds each return -1 and no statue is
    // added.
    ASSERT_TRUE(load("var late = [];\n"
                     "kr.tic_handler = function () {\n"
                     "    late.push(kr.add_statue(1, 0, 1, 0, '@banner.jm', '', ''));\n"
                     "    late.push(kr.add_billboard(1, 0, 1, 1, 1, '@tree-leafy.png'));\n"
                     "};\n"));
    size_t statues = objects.statues.size();
    script_tic();
    EXPECT_EQ(eval("late.join()"), "-1,-1");
    EXPECT_EQ(objects.statues.size(), statues);
}

TEST_F(script_test, SoundsWithoutAudioKeepTheirRecordsAndSayItOnce)
{
    // No sound table is installed here. Two adds of one name still get separate indices, and the
    // record says playing while its voice stays -1.
    ASSERT_TRUE(load("var a = kr.add_sound('@sounds/beep.raw'), b = kr.add_sound('@sounds/beep.raw');\n"
                     "kr.start_sound(a); kr.start_sound(b);\n"));
    EXPECT_EQ(eval("a + ',' + b"), "0,1");
    ASSERT_EQ(script_sounds().size(), 2u);
    EXPECT_TRUE(script_sounds()[1].playing);
    EXPECT_EQ(script_sounds()[1].voice, -1);
}

TEST_F(script_test, PaintingPastesFramesAndUploadsTheMipChain)
{
    // The table is installed before loading so that read_texture returns texture 9.
    script_set_texture_table(fake_textures());
    fake = {};
    ASSERT_TRUE(load("var t = kr.read_texture('@painted.png');\n"));
    // Ending a frame that was never begun fails.
    EXPECT_EQ(eval("kr.end_custom_frame(t)"), "0");  // nothing begun
    EXPECT_EQ(eval("kr.begin_custom_frame(t)"), "1");
    // The left half of frame 0 (opaque red) to the right half; frame 3 does not exist.
    EXPECT_EQ(eval("kr.paste_custom_frame(t, 0, 0, 0, 0.5, 0, 0.5, 1)"), "1");
    // Frame 3 is unknown to the fake table, so the paste fails.
    EXPECT_EQ(eval("kr.paste_custom_frame(t, 3, 0, 0, 0, 0, 1, 1)"), "0");
    EXPECT_EQ(eval("kr.end_custom_frame(t)"), "1");
    // 16 + 4 + 1 pixels at 4 bytes each is 84 bytes, the mip chain of a 4x4 RGBA image.
    ASSERT_EQ(fake.uploaded.size(), size_t((16 + 4 + 1) * 4));
    EXPECT_EQ(fake.uploaded[0], 0);        // left half stays clear
    // Byte 8 is pixel 2's red, the first pixel of the right half.
    EXPECT_EQ(fake.uploaded[2 * 4], 255);  // right half red
    EXPECT_EQ(fake.uploaded[2 * 4 + 3], 255);
    // The 2x2 level starts at pixel 16; its right pixel averages four red pixels, giving 255.
    EXPECT_EQ(fake.uploaded[16 * 4 + 4], 255);  // 2x2 level: its right pixel red
    // The 1x1 level averages the 2x2 level's reds 0, 255, 0, 255 into (510 + 2) / 4 = 128.
    EXPECT_EQ(fake.uploaded[20 * 4], 128);      // 1x1 level: half red
    // Clipping: a paste past every edge changes nothing outside the image.
    EXPECT_EQ(eval("kr.begin_custom_frame(t) && kr.paste_custom_frame(t, 0, -1, -1, 0.75, 0.75, 3, 3)"), "1");
}

TEST_F(script_test, StarterScriptPosesTheMarshalTurnsTheBannerAndSoundsTheHoleshot)
{
    script_set_sound_table(fake_sounds());
    fake = {};
    size_t statues = objects.statues.size();
    script_load("@tracks/motocross/frills.js", world());
    ASSERT_TRUE(script_running()) << script_error();
    // The starter script adds two statues at load, the marshal first and then the banner.
    ASSERT_EQ(objects.statues.size(), statues + 2);
    statue &marshal = objects.statues[statues];
    const statue &banner = objects.statues[statues + 1];
    EXPECT_EQ(marshal.model_name, "@rider_body.jm");
    EXPECT_EQ(marshal.bones, 9);  // posed at load, arms down
    EXPECT_NEAR(marshal.y - terrain_height_at(&terrain, marshal.x, marshal.z), 3.979, 0.01);
    // A copy of the idle pose, to compare against after the frames that follow.
    const std::vector<float> idle = marshal.pose;

    // The banner turns from frame to frame.
    rs->clock.tic = 100;
    script_frame();
    std::array<float, 9> first = banner.orientation;
    rs->clock.tic = 164;
    // Frames 64 tics apart must leave the banner with a different orientation.
    script_frame();
    EXPECT_NE(first, banner.orientation);
    EXPECT_EQ(marshal.pose, idle);  // nobody near: no wave

    // A rider beside the marshal: he waves, his right forearm swinging.
    RiderState *r = rider_slot(0);
    std::array<float, 3> at = body_position(r, BODY_FRAME);
    for (ode_body &b : r->body) {
        const body_state s = read_body_state(b.get());
        // Every body of rider 0 moves by one offset, so the frame body lands 5 units from the
        // marshal in x, level with him in z, and keeps its height and orientation.
        const double p[3] = {s.position[0] - at[0] + marshal.x + 5, s.position[1], s.position[2] - at[2] + marshal.z};
        set_body_pose(b.get(), p, s.quaternion.data());
    }
    rs->clock.tic = 256;
    // The tic lets the script see the nearby rider; the frame that follows redraws the marshal's
    // pose.
    script_tic();
    script_frame();
    EXPECT_NE(marshal.pose, idle);
    EXPECT_TRUE(said_line("The marshal waves at Test Rider"));

    // The first rider through the first gate: the horn.
    ASSERT_TRUE(set_gate_time(&rs->riders[0], 0, 250));
    // Gate 0 gets a time of tic 250 and progress moves past it; refresh_results then updates the
    // standings the script reads.
    rs->riders[0].progress = 1;
    refresh_results(rs.get());
    script_tic();
    EXPECT_TRUE(said_line("Holeshot: Test Rider"));
    EXPECT_NE(std::find(fake.calls.begin(), fake.calls.end(), "start 40"), fake.calls.end());
    // A second tic must not sound the horn again, so "start 40" is counted exactly once.
    script_tic();  // once only
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "start 40"), 1);
}
