// The views in the frame loop: reads the viewed bike's bodies, places the
// camera of the view being drawn, moves the orbit and trackside cameras each
// tic, animates the flaggers and draws the scene in its fixed order (the
// bikes, statues and ghosts through scene_models.cpp, the sky, fog, sun,
// billboards and lens flares through effects.cpp).

#include "core/lifecycle_local.h"
#include "core/views_local.h"
#include "files/files.h"
#include "render/render.h"
#include "script/script.h"
#include "sim/sim.h"
#include "ui/ui.h"

#include <algorithm>
#include <cmath>

namespace {

// A body of a built rider as the cameras see it; false when there is none.
bool read_body(const RiderState *r, int body, body_frame *out) {
    // Gives false and leaves `out` untouched when there is no rider, the rider is not built, the
    // body index is outside 0..BODY_COUNT-1, or that body's handle is empty.
    if (!r || !r->built || body < 0 || body >= BODY_COUNT || !r->body[size_t(body)])
        return false;
    const body_state b = read_body_state(r->body[size_t(body)].get());
    // Each world axis is read down one column of this 3-by-4 matrix: x from elements 0, 4 and 8, y
    // from 1, 5 and 9, z from 2, 6 and 10. The fourth column (3, 7 and 11) is never read.
    const std::array<double, 12> &m = b.rotation;  // 3 rows of 4
    out->position = to_v3(b.position);
    out->x = {m[0], m[4], m[8]};
    out->y = {m[1], m[5], m[9]};
    out->z = {m[2], m[6], m[10]};
    out->velocity = to_v3(b.velocity);
    return true;
}

const RiderState *viewed_rider(const views_state *v) {
    // Gives null when the viewed slot has no rider or its rider is not built, so callers only need
    // one check.
    const RiderState *r = rider_slot(v->track->viewed_slot);
    return r && r->built ? r : nullptr;
}

// Adapts the smoothed terrain height to the function-pointer-plus-context form that the orbit and
// free cameras take; `ctx` must point to a Terrain.
double ground_height(const void *ctx, double x, double z) {
    return smoothed_terrain_height(static_cast<const Terrain *>(ctx), x, z);
}

// True only when the viewed slot is inside 0..RACE_SLOTS-1 and that slot's mode is SLOT_LOCAL.
bool local_rider_active(const views_state *v) {
    const track_state *ts = v->track;
    return ts->viewed_slot >= 0 && ts->viewed_slot < RACE_SLOTS &&
           ts->race.mode[size_t(ts->viewed_slot)] == SLOT_LOCAL;
}

// Before views_attach there is no loop, and the check is skipped.
void stutter(views_state *v, const char *label) {
    if (v->loop)
        stutter_check(v->loop, label);
}

// ---------------------------------------------------------------- flaggers

uint32_t flagger_texture(const std::string &name) {
    // Gives 0 when there is no texture loader or no frame name; show_flagger_frame treats 0 as no
    // texture.
    const track_services &s = track_get_services();
    return s.load_texture && !name.empty() ? s.load_texture(name.c_str()) : 0;
}

void load_flagger_textures(views_state *v) {
    const track_objects &o = v->track->objects;
    flagger_frames &f = v->flaggers;
    uint32_t generation = texture_generation();
    // The handles are kept until the texture generation changes or a flagger list changes length.
    if (f.loaded && f.generation == generation && f.walking.size() == o.walking_flaggers.size() &&
        f.standing.size() == o.standing_flaggers.size() && f.gate.size() == o.gate_flaggers.size())
        return;
    // The reset also puts every current frame back to -1, so each flagger's next
    // show_flagger_frame sets its billboard again.
    f = flagger_frames{};
    f.loaded = true;
    f.generation = generation;
    for (const walking_flagger &w : o.walking_flaggers) {
        f.walking.push_back(-1);
        auto &tex = f.walking_tex.emplace_back();
        // tex.size() is the array's fixed frame count: 5 for walking, 4 for standing and 2 for
        // gate flaggers. Each slot is filled from the flagger's frame names in order.
        for (size_t k = 0; k < tex.size(); ++k)
            tex[k] = flagger_texture(w.frames[k]);
    }
    for (const standing_flagger &s : o.standing_flaggers) {
        f.standing.push_back(-1);
        auto &tex = f.standing_tex.emplace_back();
        for (size_t k = 0; k < tex.size(); ++k)
            tex[k] = flagger_texture(s.frames[k]);
    }
    for (const gate_flagger &g : o.gate_flaggers) {
        f.gate.push_back(-1);
        auto &tex = f.gate_tex.emplace_back();
        for (size_t k = 0; k < tex.size(); ++k)
            tex[k] = flagger_texture(g.frames[k]);
    }
}

// Shows `frame` on a flagger's billboard: the old frame's animation pauses,
// the new one restarts now.
template <size_t N>
void show_flagger_frame(track_objects *o, int billboard, int *current, const std::array<uint32_t, N> &tex, int frame,
                        int32_t tic) {
    // Asking for the frame already shown does nothing, so a frame's animation is not restarted on
    // every draw.
    if (*current == frame)
        return;
    // With -1 (no frame shown yet) or a 0 handle there is nothing to pause.
    if (*current >= 0 && tex[size_t(*current)])
        pause_animation(tex[size_t(*current)]);
    *current = frame;
    // `frame` must be below N. Per their declarations, the walking and standing frame functions
    // give 0..4 and 0..3.
    uint32_t t = tex[size_t(frame)];
    if (t)
        restart_animation(t, tic);
    // A missing texture (0) or a billboard index outside the list leaves the billboard's texture
    // as it was.
    if (billboard >= 0 && size_t(billboard) < o->billboards.size() && t)
        o->billboards[size_t(billboard)].texture = t;
}

void animate_flaggers(views_state *v) {
    track_state *ts = v->track;
    track_objects &o = ts->objects;
    load_flagger_textures(v);
    flagger_frames &f = v->flaggers;
    // `t` is the race clock in seconds; the tic itself is kept for restarting animations.
    int32_t tic = ts->race.clock.tic;
    double t = tic * TIC_LENGTH;

    for (size_t i = 0; i < o.walking_flaggers.size(); ++i) {
        const walking_flagger &w = o.walking_flaggers[i];
        // `along` runs 0..1 from the walk's start to its end.
        double along = walking_flagger_progress(t, v->walking_cue, w.walk_time);
        if (w.billboard >= 0 && size_t(w.billboard) < o.billboards.size()) {
            billboard &b = o.billboards[size_t(w.billboard)];
            b.x = float(w.start[0] + (w.end[0] - w.start[0]) * along);
            b.z = float(w.start[2] + (w.end[2] - w.start[2]) * along);
            // The interpolated y is added to the terrain height at the new x and z, so the start
            // and end heights sit above the ground. Example: start y 0, end y 2, along 0.5 gives 1
            // above the terrain there.
            b.y = float(w.start[1] + (w.end[1] - w.start[1]) * along) + terrain_height_at(&ts->terrain, b.x, b.z);
        }
        show_flagger_frame(&o, w.billboard, &f.walking[i], f.walking_tex[i],
                           walking_flagger_frame(t, v->walking_cue, w.walk_time), tic);
    }

    if (!o.standing_flaggers.empty()) {
        // The leader is the front of the running order; with no riders the leader's progress
        // counts as 0.
        std::vector<order_entry> order = running_order(ts->race.riders);
        const race_clock &c = ts->race.clock;
        standing_flagger_input in;
        in.leader_progress = order.empty() ? 0 : order.front().progress;
        in.first_lap = ts->timing.first_lap;
        in.normal_lap = ts->timing.normal_lap;
        in.lap_target = c.lap_target;
        in.halfway_lap = c.halfway_lap;
        in.extra_laps = c.extra_laps;
        // Time is up only for a positive race length; the sum is taken in 64 bits. Example: start
        // tic 100 and length 3000 give time up from tic 3100.
        in.time_up = c.race_length > 0 && int64_t(c.tic) >= int64_t(c.start_tic) + c.race_length;
        // One frame, computed once, is shown by every standing flagger.
        int frame = standing_flagger_frame(in);
        for (size_t i = 0; i < o.standing_flaggers.size(); ++i)
            show_flagger_frame(&o, o.standing_flaggers[i].billboard, &f.standing[i], f.standing_tex[i], frame, tic);
    }

    // Gate flaggers wave their second frame for riders in trouble; until the
    // computer riders' trouble flag exists no checkpoint is ever marked.
    for (size_t i = 0; i < o.gate_flaggers.size(); ++i)
        show_flagger_frame(&o, o.gate_flaggers[i].billboard, &f.gate[i], f.gate_tex[i], 0, tic);
}

// ---------------------------------------------------------------- the scene

void bike_opacities(views_state *v) {
    const track_state *ts = v->track;
    const RiderState *local = rider_slot(ts->local_slot);
    body_frame mine;
    // While the loop is connected there is no local body to measure from, so every replayed bike
    // keeps d = -1.
    bool have_local = !(v->loop && v->loop->connected) && read_body(local, BODY_FRAME, &mine);
    double fade = config().ghost_fade_distance.value;
    for (int k = 0; k < RACE_SLOTS; ++k) {
        bool replayed = ts->race.mode[size_t(k)] == SLOT_REPLAYED;
        double d = -1;
        body_frame other;
        // Distance is measured only for replayed slots whose frame body can be read; the other
        // slots keep d = -1.
        if (have_local && replayed && read_body(rider_slot(k), BODY_FRAME, &other))
            d = std::hypot(other.position.x - mine.position.x, other.position.y - mine.position.y,
                           other.position.z - mine.position.z);
        v->opacity[size_t(k)] = float(bike_opacity(replayed, d, slot_present(ts->race, k), fade));
    }
}

// In keycam mode the trackside view follows the camera keyframes' path.
bool keycam_camera(const views_state *v, int width, int height, view_camera *cam)
{
    float pos[3], rot[4], fov = 0;
    // Keycam applies only when the console mode is on and the keyframe path gives a pose at the
    // current tic.
    if (!ui_keycam_on() || !ui_keycam_at(double(v->track->race.clock.tic), pos, rot, &fov))
        return false;
    camera_axes_from_quaternion(rot, cam);
    cam->eye = {double(pos[0]), double(pos[1]), double(pos[2])};
    // The keyframe's field of view is converted to a vertical one for this viewport, as the config
    // setting is.
    cam->fov_y = vertical_fov(double(fov), width, height);
    return true;
}

bool place_camera(views_state *v, view_mode view, int width, int height, view_camera *cam) {
    const config_settings &c = config();
    const RiderState *r = viewed_rider(v);
    switch (view) {
    case view_mode::ride: {
        body_frame rider;
        // With no rider body the view is not placed and nothing is drawn this frame.
        if (!read_body(r, BODY_RIDER, &rider))
            return false;
        ride_view_settings s;
        s.height = c.first_person_height.value;
        s.angle = c.first_person_angle.value;
        s.gimbal = c.first_person_gimbal.value;
        s.fov_y = vertical_fov(c.fov.value, width, height);
        double time = v->track->race.clock.tic * TIC_LENGTH;
        v3 z1;
        // The gimbal memory is updated once per drawn frame in this view, with game time in
        // seconds.
        ride_view_camera(rider, s, time, &v->gimbal, cam, &z1);
        // Logs the eye, the side axis and the Z axis before pitch, one line per drawn frame.
        if (v->print_orientation)
            velk_log("t=%f p0=%f p1=%f p2=%f x0=%f x1=%f x2=%f z0=%f z1=%f z2=%f\n", time, cam->eye.x, cam->eye.y,
                     cam->eye.z, cam->x.x, cam->x.y, cam->x.z, z1.x, z1.y, z1.z);
        // The engine sounds hear the ride camera moving with the rider's body.
        v->listener_velocity = rider.velocity;
        return true;
    }
    case view_mode::orbit: {
        body_frame frame;
        if (!read_body(r, BODY_FRAME, &frame))
            return false;
        orbit_view_params p;
        p.chase_center = v->chase_center;
        p.local_active = local_rider_active(v);
        p.rigid = c.rigid_camera.selected != 0;
        p.follow_distance = c.third_person_distance.value;
        p.follow_height = c.third_person_height.value;
        // The terrain is passed as the context of ground_height, which gives the orbit camera its
        // floor.
        orbit_view_camera(v->orbit, frame, p, ground_height, &v->track->terrain, cam);
        cam->fov_y = vertical_fov(c.fov.value, width, height);
        v->listener_velocity = frame.velocity;
        return true;
    }
    case view_mode::trackside: {
        // The trackside cameras are heard as standing still.
        v->listener_velocity = {};
        if (keycam_camera(v, width, height, cam))
            return true;
        // A chosen index outside the camera list falls back to the free camera.
        const operated_camera &oc = v->chosen >= 0 && size_t(v->chosen) < v->cameras.size()
                                        ? v->cameras[size_t(v->chosen)]
                                        : v->free_camera;
        camera_axes_from_angles(oc.yaw, oc.pitch, cam);
        cam->eye = oc.position;
        // A track camera uses its own field of view; the free camera uses the config's.
        double fov = v->chosen >= 0 ? oc.fov : c.fov.value;
        cam->fov_y = vertical_fov(fov, width, height);
        return true;
    }
    case view_mode::editor:
    case view_mode::no_track:
        break;
    }
    return false;
}

// ---------------------------------------------------------------- hooks

void hook_draw(void *ctx, view_mode view, int width, int height) {
    auto *v = static_cast<views_state *>(ctx);
    // No track, no track folder or an unloaded terrain: only the no-track message is drawn.
    if (!v->track || v->track->folder.empty() || !v->track->terrain.loaded) {
        // The no-track screen says why there is no track.
        if (!v->no_track_message.empty())
            draw_message_text(v->no_track_message, width, height);
        return;
    }
    // Syncing first keeps the camera list and flagger state in step with a track loaded since the
    // last frame.
    views_sync_track(v);
    if (view == view_mode::editor)
        return views_draw_editor(v, width, height);
    view_camera cam;
    v->ride_view = view == view_mode::ride;
    v->listener_placed = place_camera(v, view, width, height, &cam);
    // When no camera could be placed, the listener stays where the last placed frame put it and no
    // scene is drawn.
    if (v->listener_placed) {
        v->listener_position = cam.eye;
        v->listener_side = cam.x;
        views_draw_scene(v, cam, width, height);
    }
}

int hook_camera_count(void *ctx) {
    auto *v = static_cast<views_state *>(ctx);
    // Synced first, so the count is for the track loaded now.
    views_sync_track(v);
    return int(v->cameras.size());
}

void hook_select_camera(void *ctx, int camera) {
    views_select_camera(static_cast<views_state *>(ctx), camera);
}

void hook_camera_tic(void *ctx, view_mode view, const rider_input &in)
{
    auto *v = static_cast<views_state *>(ctx);
    // A paused loop makes the operator see the rider as not moving.
    views_camera_tic(v, view, in, v->loop && v->loop->paused);
}

}  // namespace

namespace {

// The track script's frame handler, with the camera it may ask for.
void run_frame_script(const view_camera &cam)
{
    const float eye[3] = {float(cam.eye.x), float(cam.eye.y), float(cam.eye.z)};
    // The nine floats are the side, up and back axes in that order, three components each.
    const float axes[9] = {float(cam.x.x), float(cam.x.y), float(cam.x.z), float(cam.y.x), float(cam.y.y),
                           float(cam.y.z), float(cam.z.x), float(cam.z.y), float(cam.z.z)};
    // The camera is set before the handler runs, so the script sees this frame's camera.
    script_set_camera(eye, axes);
    script_frame();
}

}  // namespace

void views_draw_scene(views_state *v, const view_camera &cam, int width, int height) {
    track_state *ts = v->track;
    // Flaggers are animated only when the track's timing is valid.
    if (ts->timing.valid)
        animate_flaggers(v);
    // Runs after the flagger frames were restarted at this tic.
    AdvanceAnimations(ts->race.clock.tic);
    run_frame_script(cam);
    stutter(v, "js");

    // The console's "Hide decals" holds for every track loaded.
    terrain_set_decals_hidden(&ts->terrain, ui_hide_decals());
    terrain_update_detail_textures(&ts->terrain);
    stutter(v, "rendertex");

    terrain_camera tc;
    auto put = [](float out[3], v3 a) {
        const std::array<float, 3> f = to_array_f(a);
        std::copy(f.begin(), f.end(), out);
    };
    put(tc.position, cam.eye);
    // The view looks along -z, so the terrain's forward is the negated back axis.
    put(tc.forward, -cam.z);
    put(tc.up, cam.y);
    tc.fov_y = float(cam.fov_y);
    tc.width = width;
    tc.height = height;
    tc.near_plane = ts->lighting.near_plane;
    tc.far_plane = ts->lighting.far_plane;
    const scene_view sv = scene_view_of(tc);
    // Sky, fog and sun; the terrain.
    views_scene_begin(v, sv);
    // The terrain's forward is taken from the derived scene view rather than from the camera
    // again.
    const float forward[3] = {-sv.back[0], -sv.back[1], -sv.back[2]};
    terrain_draw(&ts->terrain, tc.position, forward, &ts->lighting, &sv.frustum);
    stutter(v, "drawterrain");

    // Opacities are computed before either bike pass, because the pass with ghosts false draws the
    // whole bikes and the pass with ghosts true draws the fading ones.
    bike_opacities(v);
    // The model view is set once here for the bikes, the statues and the ghosts that follow.
    scene_model_view(v, cam, width, height);
    (void)draw_scene_bikes(v, false);
    stutter(v, "drawbikes");
    draw_scene_statues(v);
    stutter(v, "drawstatues");
    // Billboards (the flaggers and the roost among them).
    views_draw_billboards(v, sv);
    stutter(v, "drawbillboards");
    (void)draw_scene_bikes(v, true);
    stutter(v, "drawghosts");
    // Fog off; the lens flares.
    views_scene_end(v, sv);
}

void views_sync_track(views_state *v) {
    if (!v->track)
        return;
    const track_objects &o = v->track->objects;
    // The list is rebuilt only when the track objects move or the track's full-load count changes.
    if (v->cameras_of == &o && v->cameras_load == v->track->full_loads)
        return;
    v->cameras_of = &o;
    v->cameras_load = v->track->full_loads;
    // The copies start with default operator state: yaw, pitch and their rates are all 0.
    v->cameras.clear();
    for (const track_camera &c : o.cameras) {
        operated_camera oc;
        oc.position = {c.x, c.y, c.z};
        oc.fov = c.fov;
        oc.autofovsize = c.autofovsize;
        v->cameras.push_back(oc);
    }
    // A chosen index past the new list's end falls back to the free camera.
    if (v->chosen >= int(v->cameras.size()))
        v->chosen = -1;
    v->switched = true;
    // The walking cue is reset and the flagger frames are cleared, so the textures are looked up
    // again for this track.
    v->walking_cue = WALKING_FLAGGER_CUE;
    v->flaggers = flagger_frames{};
}

void views_select_camera(views_state *v, int camera) {
    // Any index outside the camera list selects the free camera (-1).
    int chosen = camera >= 0 && camera < int(v->cameras.size()) ? camera : -1;
    // Reselecting the current camera does not restart its operator.
    if (chosen != v->chosen)
        v->switched = true;
    v->chosen = chosen;
}

void views_camera_tic(views_state *v, view_mode view, const rider_input &in, bool paused)
{
    if (!v->track || v->track->folder.empty())
        return;
    if (view == view_mode::orbit) {
        orbit_tic(&v->orbit, in, TIC_LENGTH);
        return;
    }
    if (view != view_mode::trackside)
        return;
    views_sync_track(v);
    track_state *ts = v->track;

    // Follow mode toggles on the sit input's rising edge past 0.5: going from 0 to 1 toggles once,
    // and holding 1 toggles nothing more.
    if (in.sit > 0.5f && v->sit_prev <= 0.5f)
        v->following = !v->following;
    v->sit_prev = in.sit;

    // Following with laps: the camera that watches the viewed rider's next gate.
    int viewed = ts->viewed_slot;
    // Gates pick the camera only while following with valid, non-empty timing, a track camera (not
    // the free one) chosen and the viewed slot in range.
    if (v->following && ts->timing.valid && !ts->timing.sequence.empty() && v->chosen != -1 && viewed >= 0 && viewed < RACE_SLOTS) {
        int32_t next = ts->race.riders[size_t(viewed)].progress;
        // The remainder by GATE_NO_LEARN is the gate index looked up in the track's gate cameras.
        int32_t cp = gate_entry(ts->timing, next) % GATE_NO_LEARN;
        if (cp >= 0 && cp < MAX_GATES) {
            int cam = ts->objects.gate_camera[size_t(cp)];
            // A gate with no camera (negative) or one beyond the list keeps the current camera.
            if (cam >= 0 && cam < int(v->cameras.size()) && cam != v->chosen)
                views_select_camera(v, cam);
        }
    }

    // Taken after any gate switch, so the operator turns the camera chosen this tic.
    operated_camera *c = v->chosen >= 0 ? &v->cameras[size_t(v->chosen)] : &v->free_camera;
    body_frame frame;
    operator_input op;
    op.following = v->following;
    op.just_switched = v->switched;
    op.steer = in.steer;
    op.shift = in.shift;
    // Without a viewed body there is no target, so this tic does not follow.
    if (read_body(viewed_rider(v), BODY_FRAME, &frame)) {
        op.target = frame.position;
        op.velocity = paused ? v3{} : frame.velocity;
    } else {
        op.following = false;
    }
    camera_operator_tic(c, op, TIC_LENGTH);
    // Only the first operator tic after a switch or a sync starts afresh.
    v->switched = false;
    // The free camera also flies itself, and its field of view is reset to the config's each tic.
    if (v->chosen < 0) {
        free_camera_move(c, &v->free_speed, in, TIC_LENGTH, ground_height, &ts->terrain);
        c->fov = config().fov.value;
    }
}

void views_attach(frame_loop *L, views_state *v) {
    // The loop is kept for the stutter checks and the connected and paused states.
    v->loop = L;
    L->hooks.view_ctx = v;
    L->hooks.draw = hook_draw;
    L->hooks.draw_hud = views_draw_hud;
    L->hooks.camera_count = hook_camera_count;
    L->hooks.select_camera = hook_select_camera;
    L->hooks.camera_tic = hook_camera_tic;
    L->hooks.editor_key = hook_editor_key;
    L->hooks.leave_editor = hook_leave_editor;
}
