// rider_draw_local.h -- private to core/: a rider's drawing resources (its
// twelve models and four texture sets, made when the bike is built) and
// the per-frame drawing of one rider: six bike parts on their bodies, the
// rider body skinned to nine bones posed by two-bone inverse kinematics
// (hands on the grips, feet on the pegs or on the ground), and the helmet
// turned towards the direction of travel. The pose maths is pure (bodies
// in, bones out) so the tests reach it; rider_draw.cpp reads the bodies
// through sim.h and draws through render.h. Resources live with the slot
// from the bike's build to the next track load; the pose is made every
// frame and kept nowhere.
#pragma once

#include "core/views_local.h"
#include "sim/sim.h"

#include <array>
#include <cstdint>
#include <string>

// The models of a rider, in the order of the bike model's file names.
enum rider_model_index {
    RM_FRAME,
    RM_SIDE_PLATES,
    RM_UPPER_FORK,
    RM_FRONT_PLATE,
    RM_LOWER_FORK,
    RM_SWING_ARM,
    RM_FRONT_WHEEL,
    RM_REAR_WHEEL,
    RM_BODY,
    RM_BODY_FIRST_PERSON,
    RM_RIDER_PLATE,
    RM_HEAD,
    RM_COUNT
};
// Texture sets: bike, wheels, riding gear, helmet.
enum rider_texture_set { TS_BIKE, TS_WHEELS, TS_BODY, TS_HEAD, TS_COUNT };

struct texture_set {
    uint32_t diffuse = 0, normal = 0, specular = 0;
};

struct rider_graphics {
    bool built = false;
    std::array<uint32_t, RM_COUNT> model{};
    std::array<texture_set, TS_COUNT> set{};
    uint32_t plate = 0;  // number-plate texture; 0 without GL (the plates are then not drawn)
    std::string number;
};

// The graphics a rider asks for: texture names, "" for the row's default.
struct graphics_choice {
    std::string body, head, bike, wheels;
    std::string number;
};

// Loads a rider's models and textures from the bike model row, with the
// variant and fallback rules; warnings go to message lines.
void BuildRiderGraphics(rider_graphics *g, const BikeModel &row, const graphics_choice &choice);
// The model name a texture's variant word picks: "@cr125_frame-pro.jm" for
// "@cr125_frame.jm" with "@cr125-pro-blue.png"; "" without a variant word.
[[nodiscard]] std::string VariantModelName(const std::string &model, const std::string &texture);

// ---------------------------------------------------------------- pose

// The middle joint of a two-bone limb from `root` towards `target`, bent
// towards `pole`; the reach is held to 95 % of the two lengths.
[[nodiscard]] v3 SolveTwoBoneIk(v3 root, v3 target, double upper, double lower, v3 pole);

struct rider_pose_input {
    std::array<body_frame, BODY_COUNT> body;
    const BikeModel *row = nullptr;
    double throttle = 0;
    std::array<v3, 2> foot{};  // left and right foot targets, world
};

constexpr int RIDER_BONES = 9;
struct rider_skeleton {
    body_frame rider;  // the rider body after the lean-back
    std::array<float, RIDER_BONES * 3> centres{}, translations{};
    std::array<float, RIDER_BONES * 9> rotations{};  // column order
    std::array<v3, 2> shoulder{}, elbow{}, hand{}, hip{}, knee{}, foot{};
    body_frame head;
};
// The lean-back, the nine bones and the head frame of one frame.
void pose_rider(const rider_pose_input &in, rider_skeleton *out);

// Where a body's frame sits as a column-order GL matrix.
void body_matrix(const body_frame &b, float m[16]);

// ---------------------------------------------------------------- drawing

enum class rider_kind { whole = 0, first_person_hidden = 1, first_person = 2 };
// Draws one built rider (the frame's view set with models_set_view, the
// scene's matrices current) at an opacity; false when it is out of view.
// Leaves program 1 current, blending and face culling off.
bool DrawRider(const RiderState *r, const rider_graphics &g, rider_kind kind, float opacity);
