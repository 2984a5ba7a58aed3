// The functions of `kr` that change what is drawn and heard: painted
// textures, statue poses and pose sequences, statues and billboards moved,
// sized, coloured, found and added, script sounds. Indices are the script's:
// 0 is the first statue (billboard) after the track's flaggers.

#include "script/script_local.h"

#include "files/files.h"
#include "platform/platform.h"
#include "track/track.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace {

// Caps a script's sound file at 16 MiB of raw bytes.
constexpr size_t MAX_SOUND_FILE = size_t(16) << 20;

script_context *ctx()
{
    return script_current();
}

duk_ret_t ret_int(duk_context *c, int v)
{
    duk_push_int(c, v);
    return 1;
}
// Maps success to 1 and failure to 0 for the script.
duk_ret_t ret_ok(duk_context *c, bool ok)
{
    return ret_int(c, ok ? 1 : 0);
}

// A file name the script gives: "" and "null" mean none; anything else must
// be a data name ("@...") that stays inside the data directories.
bool file_name_ok(const char *name)
{
    // "" and "null" both mean no file and pass. Callers that need an actual file, such as
    // read_texture and add_sound, separately reject an empty name.
    if (!*name || std::strcmp(name, "null") == 0)
        return true;
    // Anything else must start with '@' and pass script_data_name_ok. A refused name is logged,
    // cut to 200 characters.
    if (name[0] == '@' && script_data_name_ok(name))
        return true;
    velk_say(VELK_LINE, "Script file name refused (not a data name): %.200s", name);
    return false;
}

// The same for a texture name that may begin with a "#rrggbb#" tint.
bool texture_name_ok(const char *name)
{
    // A tint prefix is a '#' at positions 0 and 7 with at least one character after it, so
    // "#ff8000#@tex" checks "@tex". A bare "#ff8000#" is checked whole, and is refused.
    if (name[0] == '#' && std::strlen(name) > 8 && name[7] == '#')
        return file_name_ok(name + 8);
    return file_name_ok(name);
}

statue *statue_at(int i)
{
    // Script indices are offset by first_statue, so statues before that point cannot be reached,
    // and negative indices are refused.
    script_context *s = ctx();
    if (!s || !s->world.objects || i < 0)
        return nullptr;
    size_t k = size_t(s->world.first_statue) + size_t(i);
    return k < s->world.objects->statues.size() ? &s->world.objects->statues[k] : nullptr;
}

billboard *billboard_at(int i)
{
    script_context *s = ctx();
    if (!s || !s->world.objects || i < 0)
        return nullptr;
    size_t k = size_t(s->world.first_billboard) + size_t(i);
    return k < s->world.objects->billboards.size() ? &s->world.objects->billboards[k] : nullptr;
}

// Gives ground height at x, z, or 0 when there is no context or no terrain.
float ground_at(float x, float z)
{
    script_context *s = ctx();
    return s && s->world.terrain ? terrain_height_at(s->world.terrain, x, z) : 0.0f;
}

// Only a statue with no shape name and shape 0 may be moved. A null statue fails too, which covers
// a failed statue_at lookup.
bool movable(const statue *st)
{
    return st && st->shape_name.empty() && st->shape == 0;
}

// ---------------------------------------------------------------- painted textures

painted_image *painted_of(uint32_t texture, bool make)
{
    // Returns the existing record for this texture id. If there is none and make is set, it
    // creates one. Texture 0 never gets a record.
    script_context *s = ctx();
    if (!s || texture == 0)
        return nullptr;
    for (painted_image &p : s->painted)
        if (p.texture == texture)
            return &p;
    const script_texture_table &t = texture_table();
    int w = 0, h = 0, comp = 0;
    // The texture layer must report the size. Only 3- or 4-component images up to 4096 by 4096 are
    // accepted.
    if (!make || !t.size || !t.size(texture, &w, &h, &comp) || w <= 0 || h <= 0 || (comp != 3 && comp != 4) ||
        w > 4096 || h > 4096)
        return nullptr;
    // The bytes for the full mip chain are charged against the script's budget before the record
    // is added; if the charge fails, nothing is created.
    if (!charge_outside(s, mip_chain_bytes(w, h, comp)))
        return nullptr;
    painted_image p;
    p.texture = texture;
    p.width = w;
    p.height = h;
    p.components = comp;
    // push_back can move every earlier record, so a pointer from an earlier painted_of call must
    // not be held across a call that creates one.
    s->painted.push_back(std::move(p));
    return &s->painted.back();
}

duk_ret_t kr_read_texture(duk_context *c)
{
    const char *name = arg_string(c, 0);
    const script_texture_table &t = texture_table();
    // An empty name, a refused name or having no loader gives 0. Otherwise the loader's texture id
    // is returned.
    if (!*name || !texture_name_ok(name) || !t.load)
        return ret_int(c, 0);
    return ret_int(c, int(t.load(name)));
}

duk_ret_t kr_begin_custom_frame(duk_context *c)
{
    // Creates the record if needed, then resets every pixel of the mip chain to zero. Each begin
    // therefore starts from a blank image.
    painted_image *p = painted_of(uint32_t(arg_int(c, 0)), true);
    if (!p)
        return ret_ok(c, false);
    p->pixels.assign(mip_chain_bytes(p->width, p->height, p->components), 0);
    p->begun = true;
    return ret_ok(c, true);
}

duk_ret_t kr_end_custom_frame(duk_context *c)
{
    // make is false, so a texture never begun has no record and the call fails. A record that is
    // not currently begun also fails.
    painted_image *p = painted_of(uint32_t(arg_int(c, 0)), false);
    if (!p || !p->begun)
        return ret_ok(c, false);
    // The mips are rebuilt from the painted pixels before upload. Clearing begun makes further
    // pastes fail until the next begin.
    build_mips(p);
    if (texture_table().upload)
        texture_table().upload(p->texture, p->pixels.data(), p->width, p->height, p->components);
    p->begun = false;
    return ret_ok(c, true);
}

int to_pixels(double fraction, int size)
{
    // Turns a fraction into a pixel index, rounding exact halves down: 0.25 of 6 is 1.5, and
    // ceil(1.0) gives 1. Likewise 0.5 of 256 is 128, and ceil(127.5) gives 128.
    return int(std::ceil(fraction * size - 0.5));
}

duk_ret_t kr_paste_custom_frame(duk_context *c)
{
    painted_image *p = painted_of(uint32_t(arg_int(c, 0)), false);
    const script_texture_table &t = texture_table();
    const uint8_t *src = nullptr;
    int sw = 0, sh = 0, sc = 0;
    // The texture layer's frame call supplies the source pixels, their size and their component
    // count for argument 1. Any missing piece fails the paste.
    if (!p || !p->begun || !t.frame || !t.frame(p->texture, arg_int(c, 1), &src, &sw, &sh, &sc) || !src)
        return ret_ok(c, false);
    auto u = [&](duk_idx_t i) { return to_pixels(arg_number(c, i), p->width); };
    auto v = [&](duk_idx_t i) { return to_pixels(arg_number(c, i), p->height); };
    // Arguments 2 to 7 are fractions: u values are scaled by the painted image's width and v
    // values by its height.
    paste_rect(p, src, sw, sh, sc, u(2), v(3), u(4), v(5), u(6), v(7));
    return ret_ok(c, true);
}

// ---------------------------------------------------------------- poses

duk_ret_t kr_pose_statue(duk_context *c)
{
    // The bone count is bounded by SCRIPT_MAX_BONES so the stack arrays below are big enough. The
    // statue must exist at the script index.
    int bones = arg_int(c, 1);
    script_context *s = ctx();
    if (!s || bones < 1 || bones > SCRIPT_MAX_BONES || !statue_at(arg_int(c, 0)))
        return ret_ok(c, false);
    // The arrays are sized for the maximum, but only the first 3 or 9 floats per bone are filled.
    // arg_array zeros any value the script does not give.
    float rest[3 * SCRIPT_MAX_BONES], centres[3 * SCRIPT_MAX_BONES], rot[9 * SCRIPT_MAX_BONES];
    (void)arg_array(c, 2, rest, 3 * bones);
    (void)arg_array(c, 3, centres, 3 * bones);
    (void)arg_array(c, 4, rot, 9 * bones);
    // pose_statue takes the absolute list index, so first_statue is added back to the script
    // index.
    return ret_ok(c, pose_statue(s->world.objects, s->world.first_statue + arg_int(c, 0), bones, rest, centres, rot));
}

pose_sequence *sequence_at(int i)
{
    script_context *s = ctx();
    return s && i >= 0 && size_t(i) < s->poses.size() ? &s->poses[size_t(i)] : nullptr;
}

duk_ret_t kr_create_pose_sequence(duk_context *c)
{
    script_context *s = ctx();
    int frames = arg_int(c, 0), bones = arg_int(c, 1);
    // Checks the number of sequences, frames from 1 to 4096, and bones from 1 to SCRIPT_MAX_BONES.
    if (!s || s->poses.size() >= size_t(SCRIPT_MAX_POSE_SEQUENCES) || frames < 1 || frames > 4096 || bones < 1 ||
        bones > SCRIPT_MAX_BONES)
        return ret_int(c, -1);
    const size_t n = size_t(frames) * size_t(bones);
    // The charge covers 3 rest floats per bone plus 12 floats (3 centre, 9 rotation) per frame and
    // bone. For 10 frames of 2 bones, n is 20 and the charge is (6 + 240) floats, which is 984
    // bytes with 4-byte floats.
    if (!charge_outside(s, (3 * size_t(bones) + 12 * n) * sizeof(float)))
        return ret_int(c, -1);
    pose_sequence q;
    q.frames = frames;
    q.bones = bones;
    q.rest.assign(3 * size_t(bones), 0.0f);
    q.centres.assign(3 * n, 0.0f);
    q.rotations.assign(9 * n, 0.0f);
    // Elements 0, 4 and 8 are the diagonal of each 3x3 block, so every frame starts at the
    // identity rotation rather than all zeros.
    for (size_t k = 0; k < n; ++k)
        q.rotations[9 * k] = q.rotations[9 * k + 4] = q.rotations[9 * k + 8] = 1.0f;
    s->poses.push_back(std::move(q));
    return ret_int(c, int(s->poses.size() - 1));
}

duk_ret_t kr_set_pose_sequence_rest(duk_context *c)
{
    pose_sequence *q = sequence_at(arg_int(c, 0));
    int bone = arg_int(c, 1);
    if (!q || bone < 0 || bone >= q->bones)
        return ret_ok(c, false);
    (void)arg_array(c, 2, q->rest.data() + 3 * size_t(bone), 3);
    return ret_ok(c, true);
}

duk_ret_t kr_set_pose_sequence_frame(duk_context *c)
{
    pose_sequence *q = sequence_at(arg_int(c, 0));
    int frame = arg_int(c, 1), bone = arg_int(c, 2);
    if (!q || frame < 0 || frame >= q->frames || bone < 0 || bone >= q->bones)
        return ret_ok(c, false);
    // Frames are stored frame by frame: with 3 bones, frame 2 bone 1 is k = 7, which uses centres
    // 21 to 23 and rotations 63 to 71.
    size_t k = size_t(frame) * size_t(q->bones) + size_t(bone);
    (void)arg_array(c, 3, q->centres.data() + 3 * k, 3);
    (void)arg_array(c, 4, q->rotations.data() + 9 * k, 9);
    return ret_ok(c, true);
}

duk_ret_t kr_pose_statue_from_sequence(duk_context *c)
{
    script_context *s = ctx();
    pose_sequence *q = sequence_at(arg_int(c, 1));
    if (!s || !q || !statue_at(arg_int(c, 0)))
        return ret_ok(c, false);
    float centres[3 * SCRIPT_MAX_BONES], rot[9 * SCRIPT_MAX_BONES];
    // pose_at samples the sequence at the time given in argument 2. The sequence's bone count was
    // bounded at creation, so the stack arrays are large enough.
    pose_at(*q, arg_number(c, 2), centres, rot);
    return ret_ok(c, pose_statue(s->world.objects, s->world.first_statue + arg_int(c, 0), q->bones, q->rest.data(),
                                 centres, rot));
}

// ---------------------------------------------------------------- statues and billboards

duk_ret_t kr_move_statue(duk_context *c)
{
    statue *st = statue_at(arg_int(c, 0));
    script_context *s = ctx();
    // A non-null statue implies statue_at found a context, so s is not null below.
    if (!movable(st))
        return ret_ok(c, false);
    return ret_ok(c, move_statue_to(st, s->world.terrain, float(arg_number(c, 1)), float(arg_number(c, 2)),
                                    float(arg_number(c, 3)), float(arg_number(c, 4))));
}

duk_ret_t kr_move_statue_absolute(duk_context *c)
{
    statue *st = statue_at(arg_int(c, 0));
    float x = float(arg_number(c, 1)), y = float(arg_number(c, 2)), z = float(arg_number(c, 3));
    // Non-finite coordinates are refused. The rotation argument must be an array-like object, or
    // the statue is left unchanged.
    if (!movable(st) || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
        return ret_ok(c, false);
    float rot[9];
    if (!arg_array(c, 4, rot, 9))
        return ret_ok(c, false);
    st->x = x;
    st->y = y;
    st->z = z;
    // rel_y keeps the height above the ground at the new x, z.
    st->rel_y = y - ground_at(x, z);
    st->facing_distance = 0;
    std::copy(rot, rot + 9, st->orientation.begin());
    return ret_ok(c, true);
}

// Relative y is height above ground; absolute y is world height. rel_y is kept consistent either
// way: with ground at 3, relative 2 gives y 5 and rel_y 2, while absolute 2 gives y 2 and rel_y
// -1.
duk_ret_t move_billboard(duk_context *c, bool relative)
{
    billboard *b = billboard_at(arg_int(c, 0));
    float x = float(arg_number(c, 1)), y = float(arg_number(c, 2)), z = float(arg_number(c, 3));
    if (!b || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
        return ret_ok(c, false);
    float ground = ground_at(x, z);
    b->x = x;
    b->z = z;
    b->y = relative ? ground + y : y;
    b->rel_y = b->y - ground;
    return ret_ok(c, true);
}
duk_ret_t kr_move_billboard(duk_context *c)
{
    return move_billboard(c, true);
}
duk_ret_t kr_move_billboard_absolute(duk_context *c)
{
    return move_billboard(c, false);
}

duk_ret_t kr_size_billboard(duk_context *c)
{
    billboard *b = billboard_at(arg_int(c, 0));
    double size = arg_number(c, 1);
    if (!b || !std::isfinite(size))
        return ret_ok(c, false);
    b->size = float(size);
    return ret_ok(c, true);
}

uint8_t colour_byte(double v)
{
    // Values above 1 count as 1, and the result is rounded: 0.5 gives lround(127.5), which is 128.
    if (!(v > 0))
        return 0;  // negative or NaN
    return uint8_t(std::lround(std::min(v, 1.0) * 255.0));
}

duk_ret_t kr_color_billboard(duk_context *c)
{
    billboard *b = billboard_at(arg_int(c, 0));
    if (!b)
        return ret_ok(c, false);
    b->r = colour_byte(arg_number(c, 1));
    b->g = colour_byte(arg_number(c, 2));
    b->b = colour_byte(arg_number(c, 3));
    b->a = colour_byte(arg_number(c, 4));
    return ret_ok(c, true);
}

// Data names are looked up ignoring case.
bool name_matches(const std::string &have, const char *want)
{
    // An empty name matches anything, so find_statue can search on the model alone or on the
    // texture alone.
    if (!*want)
        return true;
    size_t n = std::strlen(want);
    if (have.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(have[i])) != std::tolower(static_cast<unsigned char>(want[i])))
            return false;
    return true;
}

// A named texture that the texture layer cannot load matches nothing.
bool texture_loadable(const char *name)
{
    const script_texture_table &t = texture_table();
    // Returns false only when a loader exists, the name passes its check, and loading it returns
    // 0. Note that this calls the loader, so a search may load the texture.
    return !*name || !t.load || !texture_name_ok(name) || t.load(name) != 0;
}

duk_ret_t kr_find_statue(duk_context *c)
{
    script_context *s = ctx();
    const char *model = arg_string(c, 0), *texture = arg_string(c, 1);
    if (!s || !s->world.objects || !texture_loadable(texture))
        return ret_int(c, -1);
    const auto &list = s->world.objects->statues;
    // The search starts at argument 2 (raised to 0 if negative). It returns the script index of
    // the first match, or -1.
    for (int i = std::max(0, arg_int(c, 2)); size_t(s->world.first_statue) + size_t(i) < list.size(); ++i) {
        const statue &st = list[size_t(s->world.first_statue) + size_t(i)];
        if (name_matches(st.model_name, model) && name_matches(st.texture_name, texture))
            return ret_int(c, i);
    }
    return ret_int(c, -1);
}

duk_ret_t kr_find_billboard(duk_context *c)
{
    script_context *s = ctx();
    const char *texture = arg_string(c, 0);
    if (!s || !s->world.objects || !texture_loadable(texture))
        return ret_int(c, -1);
    const auto &list = s->world.objects->billboards;
    // Same search as for statues, starting at argument 1 and matching on texture only.
    for (int i = std::max(0, arg_int(c, 1)); size_t(s->world.first_billboard) + size_t(i) < list.size(); ++i)
        if (name_matches(list[size_t(s->world.first_billboard) + size_t(i)].texture_name, texture))
            return ret_int(c, i);
    return ret_int(c, -1);
}

duk_ret_t kr_add_statue(duk_context *c)
{
    script_context *s = ctx();
    const char *model = arg_string(c, 4), *texture = arg_string(c, 5), *shape = arg_string(c, 6);
    // Adding works only while the script is loading. At most SCRIPT_MAX_ADDED objects may be added
    // beyond the count at load, and all three names must pass their checks.
    if (!s || !s->loading || !s->world.objects ||
        s->world.objects->statues.size() >= s->statues_at_load + size_t(SCRIPT_MAX_ADDED) || !file_name_ok(model) ||
        !texture_name_ok(texture) || !file_name_ok(shape))
        return ret_int(c, -1);
    int k = add_statue(s->world.objects, s->world.terrain, float(arg_number(c, 0)), float(arg_number(c, 1)),
                       float(arg_number(c, 2)), float(arg_number(c, 3)), model, texture, shape);
    // The absolute index from add_statue is turned back into a script index. A negative result
    // becomes -1.
    return ret_int(c, k < 0 ? -1 : k - s->world.first_statue);
}

duk_ret_t kr_add_billboard(duk_context *c)
{
    script_context *s = ctx();
    const char *texture = arg_string(c, 5);
    if (!s || !s->loading || !s->world.objects ||
        s->world.objects->billboards.size() >= s->billboards_at_load + size_t(SCRIPT_MAX_ADDED) ||
        !texture_name_ok(texture))
        return ret_int(c, -1);
    int k = add_billboard(s->world.objects, s->world.terrain, float(arg_number(c, 0)), float(arg_number(c, 1)),
                          float(arg_number(c, 2)), float(arg_number(c, 3)), float(arg_number(c, 4)), texture);
    return ret_int(c, k < 0 ? -1 : k - s->world.first_billboard);
}

// ---------------------------------------------------------------- sounds

// Whether the audio layer is there; without it, one log line for the run.
bool audio_there()
{
    // told is shared by every context, so the missing-audio line is logged once per run.
    static bool told = false;
    if (sound_table().create_voice)
        return true;
    if (!told)
        velk_say(VELK_LOG, "Script sounds play nothing: no audio layer\n");
    told = true;
    return false;
}

script_sound *sound_at(int i)
{
    script_context *s = ctx();
    return s && i >= 0 && size_t(i) < s->sounds.size() ? &s->sounds[size_t(i)] : nullptr;
}

bool read_sound_file(const char *name, std::vector<uint8_t> *out)
{
    // data_file_ptr closes the file on every return path, including the size refusal.
    data_file_ptr f(data_open(name, "rb"));
    if (!f)
        return false;
    std::vector<uint8_t> bytes;
    uint8_t buf[8192];
    for (;;) {
        size_t got = data_read(f.get(), buf, sizeof buf);
        if (got == 0)
            break;
        // The size is checked before appending, so no more than 16 MiB is ever buffered.
        if (bytes.size() + got > MAX_SOUND_FILE)
            return false;
        bytes.insert(bytes.end(), buf, buf + got);
    }
    *out = sound_samples(bytes);
    return true;
}

duk_ret_t kr_add_sound(duk_context *c)
{
    script_context *s = ctx();
    const char *name = arg_string(c, 0);
    std::vector<uint8_t> samples;
    // The name is checked before the file is read. The samples are charged after reading, once
    // their size is known.
    if (!s || !*name || s->sounds.size() >= size_t(SCRIPT_MAX_SOUNDS) || !file_name_ok(name) ||
        !read_sound_file(name, &samples) || !charge_outside(s, samples.size()))
        return ret_int(c, -1);
    script_sound snd;
    snd.name = name;
    // Without an audio layer the sound is still recorded, so its index stays valid; the audio
    // calls below need voice >= 0.
    if (audio_there())
        snd.voice = sound_table().create_voice(sound_table().ctx, name, samples);
    s->sounds.push_back(std::move(snd));
    return ret_int(c, int(s->sounds.size() - 1));
}

// Looks up the sound from argument 0 and calls fn on it with flag. An unknown index gives 0.
duk_ret_t voice_call(duk_context *c, void (*fn)(script_sound *, bool), bool flag)
{
    script_sound *snd = sound_at(arg_int(c, 0));
    if (!snd)
        return ret_ok(c, false);
    fn(snd, flag);
    return ret_ok(c, true);
}

void do_start(script_sound *snd, bool)
{
    // The playing and looping flags are recorded even with no voice, so script_sounds still
    // reports the script's intent.
    snd->playing = true;
    if (snd->voice >= 0 && audio_there() && sound_table().start)
        sound_table().start(sound_table().ctx, snd->voice);
}
void do_stop(script_sound *snd, bool)
{
    snd->playing = false;
    if (snd->voice >= 0 && audio_there() && sound_table().stop)
        sound_table().stop(sound_table().ctx, snd->voice);
}
void do_loop(script_sound *snd, bool on)
{
    snd->looping = on;
    if (snd->voice >= 0 && audio_there() && sound_table().set_loop)
        sound_table().set_loop(sound_table().ctx, snd->voice, on);
}

duk_ret_t kr_start_sound(duk_context *c)
{
    return voice_call(c, do_start, false);
}
duk_ret_t kr_stop_sound(duk_context *c)
{
    return voice_call(c, do_stop, false);
}
duk_ret_t kr_set_sound_loop(duk_context *c)
{
    // Any nonzero number turns looping on. A non-number reads as 0 and turns it off.
    return voice_call(c, do_loop, arg_number(c, 1) != 0);
}

// A placement value changed: the audio layer takes it at its next frame.
duk_ret_t sound_changed(duk_context *c, script_sound *snd)
{
    if (snd->voice >= 0 && audio_there() && sound_table().changed)
        sound_table().changed(sound_table().ctx, snd->voice);
    return ret_ok(c, true);
}

duk_ret_t kr_set_sound_freq(duk_context *c)
{
    script_sound *snd = sound_at(arg_int(c, 0));
    double v = arg_number(c, 1);
    // Any finite value is accepted here; the audio layer takes it at its next frame.
    if (!snd || !std::isfinite(v))
        return ret_ok(c, false);
    snd->frequency = float(v);
    return sound_changed(c, snd);
}

duk_ret_t kr_set_sound_vol(duk_context *c)
{
    script_sound *snd = sound_at(arg_int(c, 0));
    double v = arg_number(c, 1);
    if (!snd || !std::isfinite(v))
        return ret_ok(c, false);
    snd->volume = float(v);
    return sound_changed(c, snd);
}

duk_ret_t sound_vector(duk_context *c, bool velocity)
{
    script_sound *snd = sound_at(arg_int(c, 0));
    float v[3] = {float(arg_number(c, 1)), float(arg_number(c, 2)), float(arg_number(c, 3))};
    if (!snd || !std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]))
        return ret_ok(c, false);
    // The three finite values replace either the velocity or the position.
    std::copy(v, v + 3, velocity ? snd->velocity.begin() : snd->position.begin());
    return sound_changed(c, snd);
}
duk_ret_t kr_set_sound_pos(duk_context *c)
{
    return sound_vector(c, false);
}
duk_ret_t kr_set_sound_vel(duk_context *c)
{
    return sound_vector(c, true);
}

struct named_function {
    const char *name;
    duk_c_function fn;
};
// The names here must match the obj() names in the api.cpp table; a mismatch makes that table
// entry null.
constexpr named_function k_functions[] = {
    {"read_texture", kr_read_texture},
    {"begin_custom_frame", kr_begin_custom_frame},
    {"end_custom_frame", kr_end_custom_frame},
    {"paste_custom_frame", kr_paste_custom_frame},
    {"pose_statue", kr_pose_statue},
    {"create_pose_sequence", kr_create_pose_sequence},
    {"set_pose_sequence_rest", kr_set_pose_sequence_rest},
    {"set_pose_sequence_frame", kr_set_pose_sequence_frame},
    {"pose_statue_from_sequence", kr_pose_statue_from_sequence},
    {"move_statue", kr_move_statue},
    {"move_statue_absolute", kr_move_statue_absolute},
    {"move_billboard", kr_move_billboard},
    {"move_billboard_absolute", kr_move_billboard_absolute},
    {"size_billboard", kr_size_billboard},
    {"color_billboard", kr_color_billboard},
    {"add_sound", kr_add_sound},
    {"start_sound", kr_start_sound},
    {"stop_sound", kr_stop_sound},
    {"set_sound_loop", kr_set_sound_loop},
    {"set_sound_freq", kr_set_sound_freq},
    {"set_sound_vol", kr_set_sound_vol},
    {"set_sound_pos", kr_set_sound_pos},
    {"set_sound_vel", kr_set_sound_vel},
    {"find_statue", kr_find_statue},
    {"add_statue", kr_add_statue},
    {"find_billboard", kr_find_billboard},
    {"add_billboard", kr_add_billboard},
};

}  // namespace

duk_c_function script_object_function(const char *name)
{
    // A linear search that returns the first exact name match, or null.
    for (const named_function &f : k_functions)
        if (std::strcmp(f.name, name) == 0)
            return f.fn;
    return nullptr;
}

std::span<const script_sound> script_sounds()
{
    script_context *s = script_current();
    // The span refers to the context's vector, so it is invalid once add_sound grows that vector.
    return s ? std::span<const script_sound>(s->sounds) : std::span<const script_sound>();
}

// Each live voice is stopped before it is freed. Every sound is then set to voice -1 and not
// playing, so later calls skip the audio layer while the sounds stay listed.
void free_sound_voices(script_context *s)
{
    const script_sound_table &t = sound_table();
    for (script_sound &snd : s->sounds) {
        if (snd.voice >= 0) {
            if (t.stop)
                t.stop(t.ctx, snd.voice);
            if (t.free_voice)
                t.free_voice(t.ctx, snd.voice);
        }
        snd.voice = -1;
        snd.playing = false;
    }
}
