// The object files: lighting, billboards, statues, flaggers, cameras, map,
// and the billboard and statue writers.

#include "track/tests/track_test_util.h"

#include <cmath>

namespace {

// A folder with a sloped terrain (h = x / 4) for the ground-relative files.
class objects : public track_test {
protected:
    // Runs the base SetUp first, then writes a 5 by 5 field whose every sample equals its column
    // index i, so the ground rises along x only and is flat along z.
    void SetUp() override {
        track_test::SetUp();
        std::vector<uint16_t> s;
        for (int j = 0; j < 5; ++j)
            for (int i = 0; i < 5; ++i)
                s.push_back(uint16_t(i));
        // Heights map as min + (max - min) * s / 65535, here 0 + 32767.5 * s / 65535 = s / 2; with
        // spacing 2 the column i sits at x = 2i, which gives h = x / 4, so x = 4 is at height 1
        // and x = 6 at height 1.5.
        write_track(dir, 1, 2.0f, 0.0f, 65535.0f * 0.5f, s);  // h(i, j) = i/2, so h = x/4
        // The object loaders place things relative to this ground, so the fixture stops here if
        // the terrain does not load.
        ASSERT_TRUE(terrain_load(&t, dir.c_str()));
        // Binds o to the folder; the loaders and writers below take only o and t and find their
        // files through it.
        track_objects_reset(&o, dir.c_str());
    }
    // The sloped ground shared by every test of this fixture.
    Terrain t;
    // The object set, reset to the folder and empty at the start of each test.
    track_objects o;
};

// The second line's leading blanks are accepted; reading ends at sky_q, so the ambient line is
// never applied.
TEST_F(track_test, LightingReadsUntilAnUnknownIdentifier) {
    write_file(dir / "lighting", "sun_vector [ 0 3 4 ]\n"
                                 "  near_plane 2\n"
                                 "sky_q @x.ppm\n"
                                 "ambient [ 0.1 0.1 0.1 ]\n");
    track_lighting l;
    load_lighting(&l, dir.c_str());
    // The vector is normalised: its length is sqrt(9 + 16) = 5, so (0, 3, 4) becomes (0, 0.6,
    // 0.8).
    EXPECT_EQ(l.sun_vector, (std::array<float, 3>{0.0f, 0.6f, 0.8f}));
    // The stored near_plane is 0.875, not the 2 that was written.
    EXPECT_EQ(l.near_plane, 0.875f);
    EXPECT_EQ(l.ambient, (std::array<float, 3>{0.5f, 0.5f, 0.5f}));  // after the stop: default
    // Sky names not set by the file keep their "@sky-…" defaults.
    EXPECT_EQ(l.sky_names[SKY_N], "@sky-n.ppm");
    EXPECT_EQ(l.sky_names[SKY_ENV], "@sky-env.ppm");
    // The unknown identifier is the only line sent to the console; nothing is said about the lines
    // it left unread.
    EXPECT_EQ(said().lines, std::vector<std::string>{"Error reading lighting: Unknown identifier 'sky_q'"});
}

// Each rejected value below leaves its field as it was, and none of them prints a message, unlike
// an unknown identifier.
TEST_F(track_test, LightingValuesAndTheirLimits) {
    write_file(dir / "lighting", "sun_vector [ 0 0 0 ]\n"
                                 "far_plane 0.1\n"
                                 "sky_u  @up.png  \n"
                                 "fog [ 0.5 0.6 0.7 ] 0.01\n"
                                 "fog [ 1 1 1 ]\n"
                                 "dynamic_lighting 3\n"
                                 "flare_element [ 1 2 ] [ 0.5 0.5 0.5 ] 3 @f.png\n"
                                 "flare_element [ 1 2 ] [ 0.5 0.5 ] 3 @g.png\n"
                                 "flare_vector [ 0 1 0 ]\n"
                                 "flare_point [ 5 6 7 ]\n"
                                 "\n"
                                 "sun_color [ nan 1 1 ]\n");
    track_lighting l;
    load_lighting(&l, dir.c_str());
    // A far_plane of 0.1 comes back as 0.25.
    EXPECT_EQ(l.far_plane, 0.25f);
    EXPECT_EQ(l.sun_vector, track_lighting{}.sun_vector);  // a zero vector has no direction
    EXPECT_EQ(l.sky_names[SKY_U], "@up.png");
    // The second fog line has no density, so the first line's colour and density stay.
    EXPECT_EQ(l.fog_colour, (std::array<float, 3>{0.5f, 0.6f, 0.7f}));
    EXPECT_EQ(l.fog_density, 0.01f);
    // Any non-zero dynamic_lighting value sets the flag.
    EXPECT_TRUE(l.dynamic_lighting);
    // The element with a two-component colour still adds a flare, but one of kind 0 with no
    // elements.
    ASSERT_EQ(l.flares.size(), 2u);
    EXPECT_EQ(l.flares[0].kind, 1);
    ASSERT_EQ(l.flares[0].elements.size(), 1u);
    EXPECT_EQ(l.flares[0].elements[0].texture_name, "@f.png");
    EXPECT_EQ(l.flares[1].kind, 0);
    EXPECT_TRUE(l.flares[1].elements.empty());
    // A NaN in sun_color discards the whole colour, not only that component.
    EXPECT_EQ(l.sun_colour, (std::array<float, 3>{1, 1, 1}));
    EXPECT_TRUE(said().lines.empty());

    // Reloading into the same l with no file gives far_plane 5000 again, so the loader resets
    // every field first, and without a file the sky names end up empty rather than at their
    // defaults.
    fs::remove(dir / "lighting");
    load_lighting(&l, dir.c_str());
    EXPECT_EQ(l.far_plane, 5000.0f);
    EXPECT_TRUE(l.sky_names[SKY_N].empty());  // no file: no sky is loaded
}

// A "#rrggbb#" prefix sets the tint and is stripped from the name; without the second '#' the name
// is kept whole and no tint is read. The 1e999 record is skipped, the record with no texture ends
// the file, so the last line is never read.
TEST_F(objects, BillboardsStandOnTheGroundAndTakeTints) {
    write_file(dir / "billboards", "[ 4 1 0 ] 2 0.5 #ff8000#tree.png\n"
                                   "[ 1e999 1 0 ] 2 0.5 skipped.png\n"
                                   "[ 8 0 0 ] 1 1 #ff8000tree.png\n"
                                   "[ 8 0 0 ] 1 oops\n"
                                   "[ 0 0 0 ] 1 1 never.png\n");
    load_billboards(&o, &t);
    ASSERT_EQ(o.billboards.size(), 2u);
    const billboard &a = o.billboards[0];
    EXPECT_EQ(a.texture_name, "tree.png");
    // 0xff, 0x80 and 0x00 give 255, 128 and 0; alpha stays 255.
    EXPECT_EQ((std::array<int, 4>{a.r, a.g, a.b, a.a}), (std::array<int, 4>{255, 128, 0, 255}));
    // The written 1 is relative and kept in rel_y; the ground at x = 4 is 1, so the absolute y is
    // 2.
    EXPECT_FLOAT_EQ(a.y, 2.0f);  // 1 above the ground at x = 4
    EXPECT_EQ(a.rel_y, 1.0f);
    EXPECT_EQ(o.billboards[1].texture_name, "#ff8000tree.png");
    EXPECT_EQ(o.billboards[1].r, 255);
    // A non-finite height is refused with -1 and adds nothing.
    EXPECT_EQ(add_billboard(&o, &t, 1, INFINITY, 1, 1, 1, "x.png"), -1);
}

// Each statue stands at x = 4, on ground height 1. A positive angle gives a facing distance and an
// identity matrix, a negative one rotates about the vertical, and 0 tilts the statue to the
// ground. The last line lacks fields and is dropped.
TEST_F(objects, StatuesFaceTheCameraOrFollowTheGround) {
    write_file(dir / "statues", "[ 4 0 4 ] 4 @m.jm @t.png null\n"
                                "[ 4 0 4 ] -7 @m.jm null null\n"
                                "[ 4 0 4 ] 0 null null null\n"
                                "[ 4 0 4 ] 1.5 @m.jm\n");
    load_statues(&o, &t);
    ASSERT_EQ(o.statues.size(), 3u);
    const statue &a = o.statues[0];
    // The angle 4 gives a facing_distance of 16 and no rotation.
    EXPECT_EQ(a.facing_distance, 16.0f);
    EXPECT_EQ(a.orientation, (std::array<float, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    // The word "null" in a name field leaves that name empty.
    EXPECT_EQ(a.shape_name, "");
    EXPECT_FLOAT_EQ(a.y, 1.0f);
    const statue &b = o.statues[1];
    EXPECT_EQ(b.facing_distance, 0.0f);
    // The matrix holds a rotation by the angle about the vertical axis: cos in [0] and -sin in
    // [2].
    EXPECT_NEAR(b.orientation[0], std::cos(-7.0), 1e-6);
    EXPECT_NEAR(b.orientation[2], -std::sin(-7.0), 1e-6);
    EXPECT_EQ(b.orientation[4], 1.0f);  // not tilted although the ground slopes
    const statue &c = o.statues[2];
    // angle 0 on a slope of 1/4 along x: up follows the ground normal
    EXPECT_NEAR(c.orientation[3], -0.25 / std::sqrt(1.0625), 1e-6);
    EXPECT_NEAR(c.orientation[4], 1.0 / std::sqrt(1.0625), 1e-6);
    EXPECT_TRUE(c.model_name.empty() && c.texture_name.empty());
}

// The stubbed loaders: models load as 7, every shape fails, and only "@rock_norm.png" loads as a
// texture, as 3.
TEST_F(objects, MissingShapeWarnsWhenTheShapeLayerIsThere) {
    track_services s = track_get_services();
    s.load_model = [](const char *) { return 7u; };
    s.load_shape = [](const char *) { return 0u; };
    s.load_texture = [](const char *name) { return std::string(name) == "@rock_norm.png" ? 3u : 0u; };
    track_set_services(s);
    // add_statue returns the new statue's index; its arguments are relative, as the saved file in
    // SavedObjectsLoadBackRelativeToTheGround shows.
    ASSERT_EQ(add_statue(&o, &t, 1, 0, 1, 0, "@rock.jm", "@rock.png", "@rock.shp"), 0);
    EXPECT_EQ(o.statues[0].model, 7u);
    // The normal texture is found under the texture name with "_norm" added; no specular name
    // loads, so that stays 0.
    EXPECT_EQ(o.statues[0].normal_texture, 3u);
    EXPECT_EQ(o.statues[0].specular_texture, 0u);
    // The failed shape gives a single warning line, and the statue is still added.
    EXPECT_EQ(said().lines, std::vector<std::string>{"Warning: missing shape file @rock.shp"});
}

// The suffix goes before the part from the first '-' and replaces the last extension. Each base is
// tried as .seq, .png and .ppm, first the texture's and then the model's, and an empty model name
// adds no candidates.
TEST(texture_companions, CandidateNamesInOrder) {
    EXPECT_EQ(texture_companions("@wall-repeat.png", "@m.jm", "norm"),
              (std::vector<std::string>{"@wall_norm-repeat.seq", "@wall_norm-repeat.png", "@wall_norm-repeat.ppm",
                                        "@m_norm.seq", "@m_norm.png", "@m_norm.ppm"}));
    EXPECT_EQ(texture_companions("@a.b.png", "", "spec"),
              (std::vector<std::string>{"@a.b_spec.seq", "@a.b_spec.png", "@a.b_spec.ppm"}));
}

// fov and autofovsize apply only to the next addcamera, with their sign dropped. A gate line maps
// gate numbers to the camera that the next addcamera will make: reading stops at a non-number, and
// numbers outside the table are skipped. A non-finite camera is dropped, and an unknown line is
// ignored.
TEST_F(objects, CamerasTakePendingSettingsAndGateLists) {
    write_file(dir / "cameras", "fov -60\n"
                                "gate 3 5 x 7\n"
                                "addcamera 4 10 0\n"
                                "autofovsize -2.5\n"
                                "gate 5000 -1 9\n"
                                "addcamera 0 0 0\n"
                                "addcamera 1e999 0 0\n"
                                "gate 1\n"
                                "something else\n");
    load_cameras(&o, &t);
    ASSERT_EQ(o.cameras.size(), 2u);
    EXPECT_EQ(o.cameras[0].fov, 60.0f);
    // The camera at x = 4 stands 10 above ground height 1.
    EXPECT_FLOAT_EQ(o.cameras[0].y, 11.0f);
    // The pending settings return to their defaults after each addcamera, so the second camera has
    // fov 90.
    EXPECT_EQ(o.cameras[1].fov, 90.0f);
    EXPECT_EQ(o.cameras[1].autofovsize, 2.5f);
    EXPECT_EQ(o.gate_camera[3], 0);
    EXPECT_EQ(o.gate_camera[5], 0);
    EXPECT_EQ(o.gate_camera[7], -1);  // after the letter
    EXPECT_EQ(o.gate_camera[9], 1);   // numbers outside the table are skipped, not the rest
    EXPECT_EQ(o.gate_camera[1], 2);   // the camera that the next addcamera would make
}

// The record shape picks the kind. Two positions, a walk time and five frames make a walking
// flagger; one position and four frames a standing one; numbers then frames a gate flagger.
// Records with no frames are dropped.
TEST_F(objects, FlaggersAreBillboardsThatAreNeverSaved) {
    write_file(dir / "flaggers", "[ 0 0 0 ] [ 8 0 0 ] 3 0.5 2  w1 w2 w3 w4 w5\n"
                                 "[ 1 0 1 ] 3 0.5 s1 s2 s3 s4\n"
                                 "[ 2 0 2 ] 3 0.5 -5 0 4 99 g1 g2\n"
                                 "[ 3 0 3 ] 3 0.5 1 2 3\n");
    load_flaggers(&o, &t, 4);
    ASSERT_EQ(o.walking_flaggers.size(), 1u);
    EXPECT_EQ(o.walking_flaggers[0].walk_time, 2.0f);
    EXPECT_EQ(o.walking_flaggers[0].frames[4], "w5");
    ASSERT_EQ(o.standing_flaggers.size(), 1u);
    ASSERT_EQ(o.gate_flaggers.size(), 1u);
    // Gate numbers are clamped to -1 .. 3, one below the 4 passed in: -5 → -1, 4 → 3 and 99 → 3.
    EXPECT_EQ(o.gate_flaggers[0].gates, (std::array<int, 4>{-1, 0, 3, 3}));
    // The three flaggers account for three billboards, yet the saved file below lists only the one
    // added by hand.
    EXPECT_EQ(o.billboards.size(), 3u);
    add_billboard(&o, &t, 6, 2, 6, 1, 1, "#102030#sign.png");
    ASSERT_TRUE(save_billboards(&o, &t));
    // The height is written as given, relative to the ground, and the tint prefix is written back
    // as part of the name.
    EXPECT_EQ(read_file(dir / "billboards"), "[6.000000 2.000000 6.000000] 1.000000 1.000000 #102030#sign.png\n");
}

TEST_F(objects, SavedObjectsLoadBackRelativeToTheGround) {
    add_billboard(&o, &t, 4, 1, 2, 3, 0.5f, "a.png");
    // The nullptr texture and the "null" shape are both written as null.
    add_statue(&o, &t, 6, 0.5f, 2, 1.25f, "@m.jm", nullptr, "null");
    ASSERT_TRUE(save_billboards(&o, &t));
    ASSERT_TRUE(save_statues(&o, &t));
    EXPECT_EQ(read_file(dir / "statues"), "[6.000000 0.500000 2.000000] 1.250000 @m.jm null null\n");
    track_objects back;
    track_objects_reset(&back, dir.c_str());
    load_billboards(&back, &t);
    load_statues(&back, &t);
    ASSERT_EQ(back.billboards.size(), 1u);
    EXPECT_FLOAT_EQ(back.billboards[0].y, o.billboards[0].y);
    ASSERT_EQ(back.statues.size(), 1u);
    // The statue's saved relative height 0.5 plus the ground height 1.5 at x = 6 gives 2 on
    // reload.
    EXPECT_FLOAT_EQ(back.statues[0].y, 2.0f);
    // The save goes through a temporary file, and none is left behind.
    EXPECT_FALSE(fs::exists(dir / "statues.tmp"));
}

// A directory named statues.tmp stops the temporary file from being made, so the save fails before
// it touches the old file.
TEST_F(objects, FailedSaveKeepsTheOldFile) {
    write_file(dir / "statues", "old\n");
    fs::create_directories(dir / "statues.tmp");
    add_statue(&o, &t, 6, 0.5f, 2, 1.25f, "@m.jm", nullptr, nullptr);
    EXPECT_FALSE(save_statues(&o, &t));
    EXPECT_EQ(read_file(dir / "statues"), "old\n");
    EXPECT_TRUE(said_line("Can't open 'statues'"));
}

// With no map.png, map_name stays empty; with one, it holds the full path. The file's contents are
// not examined.
TEST_F(objects, MapIsKeptByName) {
    load_map(&o);
    EXPECT_TRUE(o.map_name.empty());
    write_file(dir / "map.png", "not really");
    load_map(&o);
    EXPECT_EQ(o.map_name, (dir / "map.png").string());
}

}  // namespace
