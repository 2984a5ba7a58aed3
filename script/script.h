// script.h -- track scripts: the JavaScript host (Duktape) that runs a
// track's "frills.js" or "nofrills.js", the `kr` object of functions the
// script calls, the prelude written in the script language, the frame, tic
// and message hooks, the pose sequences, the script sounds and the textures
// a script paints.
//
// Owns:      the script context of the loaded track (the interpreter heap,
//            capped, and the text of the last error), its pose sequences,
//            script sounds and painted images; the tables of the audio and
//            network layers that the script's sound and message functions go
//            through (program lifetime, filled at start-up).
// Depends:   files/ (reading the script and sound files), hash/ (the seed),
//            track/ (terrain queries, statues and billboards), sim/ (riders,
//            wheel contacts), race/ (clock, timing, running order, results),
//            render/ (textures), platform/ (log, message lines, clock).
// Called by: the track lifecycle (load, unload, the world it reads), the
//            frame loop's drawing (frame hook, camera), the race tic through
//            its script hooks (tic hook, a demo's script messages), the
//            network client (received messages, its table), the audio layer
//            (its table; reads the sounds to place them each frame).
// Lifetime:  one context from script_load to script_unload (the next track
//            load or shutdown); statues and billboards the script adds are
//            taken off the track at unload. The hook tables live for the run.
//
// Sandbox: a script reaches nothing but `kr`: the interpreter has no file,
// process or network functions, names the API takes for files must be data
// names that stay inside the data directories, every call into the script
// has an execution budget and the heap a cap. A script that runs out of
// either is stopped for the rest of the track (one log line naming the
// track and the handler) and the game goes on without it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct race_state;
struct Terrain;
struct track_objects;

constexpr int SCRIPT_MAX_POSE_SEQUENCES = 1024;
constexpr int SCRIPT_MAX_SOUNDS = 4096;
constexpr int SCRIPT_MAX_BONES = 32;
constexpr size_t SCRIPT_ERROR_SIZE = 1024;
constexpr int SCRIPT_SLOTS = 160;
constexpr int SCRIPT_MESSAGE_MAX = 128;  // characters of a broadcast text
constexpr int SCRIPT_MAX_ADDED = 4096;   // statues, and billboards, a script may add

// What the script reads and moves, set by the track lifecycle before each
// script_load. The pointers stay valid until script_unload.
struct script_world {
    std::string track;  // the track folder, for log lines
    race_state *race = nullptr;
    Terrain *terrain = nullptr;
    track_objects *objects = nullptr;
    // Script index 0: the first statue (billboard) after the flaggers.
    int first_statue = 0;
    int first_billboard = 0;
    // The rider name of a slot ("" or null for none).
    const char *(*rider_name)(const void *ctx, int slot) = nullptr;
    const void *ctx = nullptr;
    bool online = false;
    int my_slot = SCRIPT_SLOTS;  // online: my race slot, SCRIPT_SLOTS in warmup
};

// The execution budget and heap cap. Generous: a real script's handler runs
// in microseconds and its heap holds a few megabytes.
struct script_limits {
    double load_seconds = 5.0;  // running the prelude and the track's text
    double call_seconds = 0.5;  // one hook call
    size_t heap_bytes = size_t(64) << 20;
};

// Loads a script (a data name such as "@tracks/x/frills.js"); without the
// file there is no script. A load-time error is shown as "javascript
// error: ..." and the context stays (its hooks run).
void script_load(const char *name, const script_world &world);
// Frees the interpreter and pose sequences, the sounds' voices, and takes
// the statues and billboards the script added off the track.
void script_unload();
// Whether a context exists (loaded and not stopped).
[[nodiscard]] bool script_running();
// Whether the script was stopped for running away (budget or heap).
[[nodiscard]] bool script_stopped();
// The text of the last error, empty after a call that succeeded.
[[nodiscard]] const char *script_error();
void script_set_limits(const script_limits &l);

// The hooks: "kr.frame_handler_" and "kr.tic_handler_" with the decimal text
// of max(0, tic - replay delay); "kr.script_message_handler_" with the text.
// Nothing without a context.
void script_frame();
void script_tic();
void script_message(const char *text);
// The generic call: walks the dotted path from the global object and calls
// the function with text arguments in protected mode. False on an error
// (script_error tells it).
bool script_call(const char *path, std::span<const char *const> args);

// The camera the frame is drawn from: position and 3x3 orientation (rows:
// its x, y and z axes in world coordinates). Set before script_frame.
void script_set_camera(const float position[3], const float rotation[9]);

// ---------------------------------------------------------------- sounds

// One script sound. The audio layer reads these each frame to place the
// voices relative to the camera.
struct script_sound {
    int voice = -1;  // the audio layer's, -1 none
    std::string name;
    std::array<float, 3> position{}, velocity{};
    float frequency = 0;  // Hz, before the Doppler shift
    float volume = 0;
    bool playing = false, looping = false;
};
[[nodiscard]] std::span<const script_sound> script_sounds();

// The audio layer's functions for script sounds, filled at start-up. With
// none filled the sound functions keep their records but play nothing (one
// log line says so).
struct script_sound_table {
    void *ctx = nullptr;
    // A voice playing 8-bit unsigned samples (shared per name); -1 when none.
    int (*create_voice)(void *ctx, const char *name, std::span<const uint8_t> samples) = nullptr;
    void (*start)(void *ctx, int voice) = nullptr;
    void (*stop)(void *ctx, int voice) = nullptr;
    void (*set_loop)(void *ctx, int voice, bool loop) = nullptr;
    // Position, velocity, frequency or volume changed.
    void (*changed)(void *ctx, int voice) = nullptr;
    void (*free_voice)(void *ctx, int voice) = nullptr;
};
void script_set_sound_table(const script_sound_table &t);

// ---------------------------------------------------------------- messages to the server

// The network client's functions, filled at start-up. Without them
// broadcast_script_message sends nothing.
struct script_net_table {
    void *ctx = nullptr;
    // Connected and broadcasting enabled for the session.
    bool (*can_broadcast)(void *ctx) = nullptr;
    // Sends a reliable script message (its text "%d %.128s": race number,
    // message) to the server.
    void (*send)(void *ctx, std::string_view text) = nullptr;
    int32_t (*race_number)(void *ctx) = nullptr;
};
void script_set_net_table(const script_net_table &t);

// ---------------------------------------------------------------- painted textures

// The texture layer's functions for painted textures, filled at start-up
// (none headless: painting then works on the images alone).
struct script_texture_table {
    // Width, height and components (3 or 4) of a texture; false when unknown.
    bool (*size)(uint32_t texture, int *w, int *h, int *components) = nullptr;
    // Frame `frame` of the texture's frame set (an animation's frame, or the
    // image itself as frame 0): its top level's pixels.
    bool (*frame)(uint32_t texture, int frame, const uint8_t **pixels, int *w, int *h, int *components) = nullptr;
    // Uploads a whole mip chain into the texture.
    void (*upload)(uint32_t texture, const uint8_t *pixels, int w, int h, int components) = nullptr;
    uint32_t (*load)(const char *name) = nullptr;
};
void script_set_texture_table(const script_texture_table &t);

// Whether a name the API takes for a file stays inside the data
// directories: not empty, no absolute path, no ".." part, no "\\" or ':'.
[[nodiscard]] bool script_data_name_ok(std::string_view name);
// The 16-bit seed of a race with this start tic.
[[nodiscard]] uint16_t script_seed(int32_t start_tic);
