// The head-up display in the frame: after the view is drawn, the ride and
// orbit views get the instruments of the viewed rider (values read here
// from the race and the bikes, drawn by render/), and every view with a
// track the race texts: the results table once the first rider has
// finished. Headless runs draw nothing (there is no frame).

#include "core/lifecycle_local.h"
#include "core/views_local.h"
#include "files/files.h"
#include "render/render.h"
#include "sim/sim.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr double HUD_TIC = 1.0 / 128;

struct hud_texts {
    char lap_position[32] = "", gap[32] = "", last[48] = "", best[48] = "", warning[256] = "", title2[64] = "";
};

// The HUD images start-up loaded (kept for the run, so asking again finds
// them in the texture cache).
struct hud_images {
    GLuint tach = 0, shifter = 0, pitboard = 0;
    bool looked = false;
};
hud_images g_images;

void tenths_text(char *buf, size_t size, const char *label, double seconds)
{
    const auto t = int64_t(std::max(0.0, seconds) * 10);
    std::snprintf(buf, size, "%s - %d:%02d.%d ", label, int(t / 600), int(t / 10 % 60), int(t % 10));
}

int order_index(const std::vector<order_entry> &order, int slot)
{
    for (size_t i = 0; i < order.size(); ++i)
        if (order[i].slot == slot)
            return int(i);
    return -1;
}

// Seconds from a's stamp to b's at the last gate both reached; 0 without one.
double gap_at_common_gate(const race_rider &ahead, const race_rider &me)
{
    const int32_t k = std::min(ahead.progress, me.progress) - 1;
    const int32_t a = gate_time(ahead, k), b = gate_time(me, k);
    return k >= 0 && a >= 0 && b >= 0 ? (double(b) - double(a)) * HUD_TIC : 0.0;
}

// Riders a lap or more ahead that reach the viewed rider's last gate 0 to
// 3 s after it did, while that gate is at most 15 s old.
void lapping_warning(const track_state &ts, const std::vector<order_entry> &order, int me_index, char *out, size_t size)
{
    out[0] = 0;
    const race_timing &rt = ts.timing;
    const race_rider &me = ts.race.riders[size_t(order[size_t(me_index)].slot)];
    const int32_t k = me.progress - 1, mine = gate_time(me, k);
    if (k < 0 || mine < 0 || rt.normal_lap <= 0 || double(ts.race.clock.tic - mine) * HUD_TIC > 15)
        return;
    size_t used = 0;
    for (int i = 0; i < me_index; ++i) {
        const race_rider &a = ts.race.riders[size_t(order[size_t(i)].slot)];
        if (a.progress < me.progress + rt.normal_lap)
            continue;
        for (int32_t kk = k + rt.normal_lap; kk < a.progress; kk += rt.normal_lap) {
            const int32_t theirs = gate_time(a, kk);
            const double dt = (double(theirs) - double(mine)) * HUD_TIC;
            if (theirs < 0 || dt < 0 || dt > 3)
                continue;
            const int n = std::snprintf(out + used, size - used, " %.5s (%.1f) ",
                                        ts.race.results.number[size_t(a.slot)].c_str(), dt);
            if (n > 0)
                used = std::min(size - 1, used + size_t(n));
        }
    }
}

void pitboard_texts(const track_state &ts, int slot, const std::vector<order_entry> &order, hud_texts *t)
{
    const race_timing &rt = ts.timing;
    const race_rider &r = ts.race.riders[size_t(slot)];
    const race_results &res = ts.race.results;
    const int pos = order_index(order, slot);
    const int32_t done = completed_laps(rt, r);
    if (ts.race.time_trial)
        std::snprintf(t->lap_position, sizeof t->lap_position, "P%d", pos + 1);
    else
        std::snprintf(t->lap_position, sizeof t->lap_position, "L%d P%d", int(done) + 1, pos + 1);
    if (pos > 0)
        std::snprintf(t->gap, sizeof t->gap, "%+.1f ",
                      gap_at_common_gate(ts.race.riders[size_t(order[size_t(pos - 1)].slot)], r));
    int32_t best_tics = 0;
    if (ts.race.time_trial) {
        tenths_text(t->last, sizeof t->last, "Last", res.current_lap * HUD_TIC);
        best_tics = res.best_lap;
    } else {
        tenths_text(t->last, sizeof t->last, "Last", done > 0 ? lap_time(rt, r, done, ts.race.clock.start_tic) : 0);
        (void)best_lap(rt, r, &best_tics);
    }
    tenths_text(t->best, sizeof t->best, "Best", best_tics * HUD_TIC);
    if (pos > 0)
        lapping_warning(ts, order, pos, t->warning, sizeof t->warning);
}

bool frame_body(int slot, body_state *out)
{
    const RiderState *r = rider_slot(slot);
    if (!r || !r->built || !r->body[BODY_FRAME])
        return false;
    *out = read_body_state(r->body[BODY_FRAME].get());
    return true;
}

// The map's squares: black under every present rider, then the running
// order from last to first in grey (finished), green (the leader) or white.
void map_dots(const track_state &ts, const std::vector<order_entry> &order, std::vector<hud_map_dot> *dots)
{
    dots->clear();
    const float c = ts.terrain.extent > 0 ? 1.0f / ts.terrain.extent : 0.0f;
    const race_rider *leader = order.empty() ? nullptr : &ts.race.riders[size_t(order.front().slot)];
    for (size_t i = order.size(); i-- > 0;) {
        const int slot = order[i].slot;
        body_state b;
        if (!slot_present(ts.race, slot) || !frame_body(slot, &b))
            continue;
        hud_map_dot d;
        d.x = float(b.position[0]) * c;
        d.z = float(b.position[2]) * c;
        const race_rider &r = ts.race.riders[size_t(slot)];
        if (ts.timing.valid && rider_finished(ts.timing, r, leader, ts.race.clock.lap_target))
            d.colour = {0.25f, 0.25f, 0.25f};
        else if (i == 0)
            d.colour = {0, 1, 0};
        else
            d.colour = {1, 1, 1};
        dots->push_back(d);
    }
}

// The lean: the ground normal under the bike in the frame's own axes.
float lean_angle(const track_state &ts, const body_state &b)
{
    const std::array<float, 3> n = terrain_face_normal(&ts.terrain, float(b.position[0]), float(b.position[2]));
    const std::array<double, 12> &m = b.rotation;  // rows of 4: columns are the body's axes
    const double nx = n[0] * m[0] + n[1] * m[4] + n[2] * m[8];
    const double ny = n[0] * m[1] + n[1] * m[5] + n[2] * m[9];
    return float(std::atan2(nx, ny));
}

bool lean_indicator_on()
{
    const SetupItem *item = setup_item("lean_indicator");
    return item && item->choice.selected == 1;
}

void fill_instruments(const views_state *v, int slot, const std::vector<order_entry> &order, hud_texts *t,
                      std::vector<hud_map_dot> *dots, hud_input *in)
{
    const track_state &ts = *v->track;
    const RiderState *r = rider_slot(slot);
    in->tach = g_images.tach;
    in->shifter = g_images.shifter;
    in->pitboard = g_images.pitboard;
    in->rpm = float(r->engine_speed * 60 / (2 * M_PI));
    in->gear = r->gear;
    in->number = ts.race.results.number[size_t(slot)];
    if (ts.timing.valid && order_index(order, slot) >= 0) {
        pitboard_texts(ts, slot, order, t);
        in->lap_position = t->lap_position;
        in->gap = t->gap;
        in->last_lap = t->last;
        in->best_lap = t->best;
        in->lapping_warning = t->warning;
    }
    if (ts.race.mode[size_t(slot)] == SLOT_REPLAYED)
        in->replay_name = ts.slots[size_t(slot)].name;
    body_state b;
    const bool have_body = frame_body(slot, &b);
    in->lean_indicator = have_body && lean_indicator_on();
    if (in->lean_indicator)
        in->lean = lean_angle(ts, b);
    in->map = ts.objects.map;
    in->map_scale = float(config().map_scale);
    if (in->map) {
        map_dots(ts, order, dots);
        in->dots = *dots;
        const float c = ts.terrain.extent > 0 ? 1.0f / ts.terrain.extent : 0.0f;
        const double fx = -b.rotation[2], fz = -b.rotation[10], len = std::hypot(fx, fz);
        if (have_body && len > 1e-6) {
            in->arrow = {true, float(b.position[0]) * c, float(b.position[2]) * c, float(fx / len), float(fz / len)};
        }
    }
    const double t_race = ts.race.clock.tic * HUD_TIC;
    if (t_race < 3) {
        in->title_alpha = float(std::clamp(3 - t_race, 0.0, 1.0));
        in->title = ts.title;
        race_length_text(ts.race.clock, t->title2, sizeof t->title2);
        in->subtitle = t->title2;
    }
}

// The results table on the right half of a 30-line screen, from line 3.
void draw_results_table(const track_state &ts, const std::vector<order_entry> &order, int viewed)
{
    const race_results &res = ts.race.results;
    const race_timing &rt = ts.timing;
    const bool final = res.final && !res.results.empty();
    const race_rider *leader = order.empty() ? nullptr : &ts.race.riders[size_t(order.front().slot)];
    const int first = final ? res.results.front().slot : (order.empty() ? -1 : order.front().slot);
    if (first < 0 || !rider_finished(rt, ts.race.riders[size_t(first)], leader, ts.race.clock.lap_target))
        return;
    const hud_frame &f = current_hud_frame();
    const float width = 30 * f.xh / f.yh, left = width / 2 - 2, right = width - 1;
    BeginTextLines(30);
    krglTranslate(0, -3, 0);
    DrawTextCenteredShadowed(1, 1, 0.5f, 1, left, right, final ? "Final Results" : "Unofficial Results");
    const float cols[6] = {0, 2.5f, 5, 8, 13, 18};
    const char *heads[6] = {"Pos.", "No.", "Lap", "Gap", "Best Time", "BLap"};
    krglTranslate(left, -1.5f, 0);
    for (size_t k = 0; k < 6; ++k) {
        krglPushMatrix();
        krglTranslate(cols[k], 0, 0);
        DrawTextShadowed(1, 1, 1, 1, heads[k]);
        krglPopMatrix();
    }
    const size_t rows = final ? res.results.size() : order.size();
    int shown = 0;
    for (size_t i = 0; i < rows && shown < 24; ++i) {
        const int slot = final ? res.results[i].slot : order[i].slot;
        const race_rider &r = ts.race.riders[size_t(slot)];
        if (!final && !rider_finished(rt, r, leader, ts.race.clock.lap_target))
            continue;
        ++shown;
        krglTranslate(0, -1, 0);
        const float shade = slot == viewed ? 0.45f : (shown % 2 ? 0.25f : 0.35f);
        FillRect(slot == viewed ? 0.1f : 0, slot == viewed ? 0.2f : 0, slot == viewed ? 0.5f : 0, shade, -0.25f, 0,
                 right - left, 1);
        const int prev = i == 0 ? -1 : (final ? res.results[i - 1].slot : order[i - 1].slot);
        int32_t best_tics = 0;
        const int32_t blap = best_lap(rt, r, &best_tics);
        const auto ms = int64_t(best_tics) * 1000 / 128;
        const int32_t laps = completed_laps(rt, r) - (final ? res.results[i].laps_lost : 0);
        char cells[6][32];
        std::snprintf(cells[0], 32, "%d", int(i) + 1);
        std::snprintf(cells[1], 32, "%3s", res.number[size_t(slot)].c_str());
        std::snprintf(cells[2], 32, "L%d", int(laps));
        std::snprintf(cells[3], 32, "%7.3f", prev < 0 ? 0.0 : gap_at_common_gate(ts.race.riders[size_t(prev)], r));
        std::snprintf(cells[4], 32, "%d:%02d.%03d", int(ms / 60000), int(ms / 1000 % 60), int(ms % 1000));
        std::snprintf(cells[5], 32, "(%d)", int(blap));
        for (size_t k = 0; k < 6; ++k) {
            krglPushMatrix();
            krglTranslate(cols[k], 0, 0);
            DrawText(1, 1, 1, 1, cells[k]);
            krglPopMatrix();
        }
    }
    EndTextLines();
}

}  // namespace

void views_draw_hud(void *ctx, view_mode view, int width, int height)
{
    auto *v = static_cast<views_state *>(ctx);
    if (!v || !v->track || v->track->folder.empty() || !v->track->terrain.loaded)
        return;
    if (!g_images.looked) {
        g_images.looked = true;
        g_images.tach = LoadTexture("!@tach.png");
        g_images.shifter = LoadTexture("!@shifter.png");
        g_images.pitboard = LoadTexture("!@pitboard.png");
    }
    const track_state &ts = *v->track;
    SetViewProjection(width, height, float(config().fov.value), 0.25f, 64.0f);
    scene_fog_off();
    const std::vector<order_entry> order =
        ts.race.results.order.empty() ? running_order(ts.race.riders) : ts.race.results.order;
    const int slot = ts.viewed_slot;
    const RiderState *r = rider_slot(slot);
    if ((view == view_mode::ride || view == view_mode::orbit) && slot >= 0 && slot < RACE_SLOTS && r && r->built) {
        hud_texts texts;
        std::vector<hud_map_dot> dots;
        hud_input in;
        fill_instruments(v, slot, order, &texts, &dots, &in);
        hud_draw(in);
    }
    if (ts.timing.valid && view != view_mode::editor) {
        krglDisable(GL_DEPTH_TEST);
        draw_results_table(ts, order, slot);
        krglEnable(GL_DEPTH_TEST);
    }
}
