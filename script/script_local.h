// script_local.h -- private to script/: the script context, the function
// table of `kr`, the prelude, the pose and painting helpers.
#pragma once

#include "script/script.h"

#include <duktape.h>

#include <memory>
#include <string>
#include <vector>

// One pose sequence: F frames of B bones.
struct pose_sequence {
    int frames = 0, bones = 0;
    std::vector<float> rest;       // 3 a bone
    std::vector<float> centres;    // 3 a bone a frame
    std::vector<float> rotations;  // 9 a bone a frame, row by row
};

// A texture being painted: its image with room for the whole mip chain.
struct painted_image {
    uint32_t texture = 0;
    int width = 0, height = 0, components = 0;
    std::vector<uint8_t> pixels;
    bool begun = false;
};

struct duk_heap_deleter {
    void operator()(duk_context *c) const { duk_destroy_heap(c); }
};
using duk_heap_ptr = std::unique_ptr<duk_context, duk_heap_deleter>;

// The context of the loaded track's script. Made by script_load, freed by
// script_unload (or when the script is stopped, the heap alone).
struct script_context {
    script_world world;
    std::string name;  // the script's data name
    duk_heap_ptr heap;
    char error[SCRIPT_ERROR_SIZE] = {};
    bool loading = false;
    uint16_t seed = 0;
    std::vector<pose_sequence> poses;
    std::vector<script_sound> sounds;
    std::vector<painted_image> painted;
    size_t statues_at_load = 0, billboards_at_load = 0;
    // The running call's budget and the heap's use.
    double deadline = 1e300;  // none outside a call
    bool timed_out = false;
    int allocs_since_check = 0;
    size_t heap_used = 0, heap_cap = 0;
    // What the script makes outside the interpreter's heap (pose sequences,
    // painted images, sound samples) has a budget of the same size.
    size_t outside_used = 0;
    bool heap_refused = false;
    bool stopped = false;
    // Hook calls made and failed, for the log line at unload.
    uint32_t tic_calls = 0, frame_calls = 0, message_calls = 0, failed_calls = 0;
};

// The context, null without a script. Program lifetime record of the host.
[[nodiscard]] script_context *script_current();

// The camera of the last drawn frame (rotation rows: its axes).
void script_camera(float position[3], float rotation[9]);

// The sound, network and texture tables as start-up filled them.
[[nodiscard]] const script_sound_table &sound_table();
[[nodiscard]] const script_net_table &net_table();
[[nodiscard]] const script_texture_table &texture_table();

// One function of `kr`.
struct script_function {
    const char *name;
    duk_c_function fn;
    duk_idx_t nargs;
};
// The 62 functions in the order they are put into `kr`.
[[nodiscard]] std::span<const script_function> script_functions();
// The ones that touch statues, billboards and sounds (api_objects.cpp),
// looked up by name by the table.
[[nodiscard]] duk_c_function script_object_function(const char *name);

// The prelude's text, run before the track's script.
[[nodiscard]] const char *script_prelude();

// Argument readers: a missing or non-numeric number reads as 0, a missing
// string as ""; integers are truncated toward zero (and limited to int).
[[nodiscard]] double arg_number(duk_context *c, duk_idx_t i);
[[nodiscard]] int arg_int(duk_context *c, duk_idx_t i);
[[nodiscard]] const char *arg_string(duk_context *c, duk_idx_t i);
// Reads n numbers of the array argument i (0 for missing elements); false
// when the argument is not an object.
bool arg_array(duk_context *c, duk_idx_t i, float *out, int n);
// Writes n numbers into the array argument i; false when not an object.
bool put_array(duk_context *c, duk_idx_t i, const float *values, int n);

// Poses: the pose of a sequence at frame position t (centres 3B, rotations
// 9B, row by row), frames floor(t) and floor(t)+1 mixed linearly.
void pose_at(const pose_sequence &s, double t, float *centres, float *rotations);
// Sets a statue's skeleton pose (rotations row by row); false for a bone
// count outside 1..32 or unlike the statue's first pose.
bool pose_statue(track_objects *o, int statue, int bones, const float *rest, const float *centres,
                 const float *rotations);

// Painting: the mip chain size in bytes of a w x h image; a rectangle of a
// frame pasted (clipped; RGBA blended over by its alpha); the mip levels
// built from the top level.
[[nodiscard]] size_t mip_chain_bytes(int w, int h, int components);
void paste_rect(painted_image *dst, const uint8_t *src, int sw, int sh, int scomp, int sx, int sy, int dx, int dy,
                int w, int h);
void build_mips(painted_image *img);

// Script sound file to 8-bit samples: the second byte of each pair, with
// 128 subtracted modulo 256; a trailing odd byte dropped.
[[nodiscard]] std::vector<uint8_t> sound_samples(std::span<const uint8_t> file);
// Takes bytes from the budget of what the script makes outside its heap;
// false (nothing taken) when that would pass the cap.
[[nodiscard]] bool charge_outside(script_context *s, size_t bytes);

// Voices of the track's sounds freed (unload, stop).
void free_sound_voices(script_context *s);
