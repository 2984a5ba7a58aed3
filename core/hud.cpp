// The head-up display in the frame: after the view is drawn, the ride and
// orbit views get the instruments of the viewed rider (values read here
// from the race and the bikes, drawn by render/), and every view with a
// track the race texts: the results table once the first rider has
// finished, the diagnostics lines the console switches on (top left) and,
// in the ride and orbit views, the running order below them. Headless runs
// draw nothing (there is no frame).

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

// Per-frame text buffers owned by the caller; fill_instruments points hud_input's text fields into
// them, so they must outlive the hud_draw call that reads them.
struct hud_texts {
    char lap_position[32] = "", gap[32] = "", last[48] = "", best[48] = "", warning[256] = "", title2[64] = "";
};

// The HUD images start-up loaded (kept for the run, so asking again finds
// them in the texture cache).
struct hud_images {
    // GL texture names from LoadTexture, filled by the first views_draw_hud call and read by
    // fill_instruments.
    GLuint tach = 0, shifter = 0, pitboard = 0;
    // Set before the three loads and whatever they return, so the loading is tried only once per
    // run.
    bool looked = false;
};
hud_images g_images;

// Truncates to tenths and clamps negatives to zero: 83.47 s gives t = 834, printed as "Last -
// 1:23.4 " (834/600 = 1, 834/10 % 60 = 23, 834 % 10 = 4).
void tenths_text(char *buf, size_t size, const char *label, double seconds)
{
    const auto t = int64_t(std::max(0.0, seconds) * 10);
    std::snprintf(buf, size, "%s - %d:%02d.%d ", label, int(t / 600), int(t / 10 % 60), int(t % 10));
}

// Linear search giving the slot's index in the order (0 is the leader), or -1 when the slot is not
// listed.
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
    // Both riders have reached gate index min(progress) - 1: with progress 12 and 9, k is 8. The
    // result is positive when me passed that gate later than ahead, and a negative index or a
    // negative stamp gives 0.
    const int32_t k = std::min(ahead.progress, me.progress) - 1;
    const int32_t a = gate_time(ahead, k), b = gate_time(me, k);
    return k >= 0 && a >= 0 && b >= 0 ? (double(b) - double(a)) * HUD_TIC : 0.0;
}

// Riders a lap or more ahead that reach the viewed rider's last gate 0 to
// 3 s after it did, while that gate is at most 15 s old.
void lapping_warning(const track_state &ts, const std::vector<order_entry> &order, int me_index, char *out, size_t size)
{
    // Stays empty unless some rider passes the test below.
    out[0] = 0;
    const race_timing &rt = ts.timing;
    const race_rider &me = ts.race.riders[size_t(order[size_t(me_index)].slot)];
    const int32_t k = me.progress - 1, mine = gate_time(me, k);
    // Gives up when the viewed rider has no gate stamp, the lap length in gates is not positive,
    // or its last gate is more than 15 s (1920 tics) old.
    if (k < 0 || mine < 0 || rt.normal_lap <= 0 || double(ts.race.clock.tic - mine) * HUD_TIC > 15)
        return;
    // Characters written so far; kept at most size - 1, so out + used always stays inside the
    // buffer.
    size_t used = 0;
    // Only riders placed ahead of the viewed rider in the order are checked.
    for (int i = 0; i < me_index; ++i) {
        const race_rider &a = ts.race.riders[size_t(order[size_t(i)].slot)];
        // A rider less than a full lap of gates ahead cannot be lapping.
        if (a.progress < me.progress + rt.normal_lap)
            continue;
        // The same gate on later laps: with normal_lap 20 and k 45, indexes 65, 85 and so on while
        // they are below the rider's progress.
        for (int32_t kk = k + rt.normal_lap; kk < a.progress; kk += rt.normal_lap) {
            const int32_t theirs = gate_time(a, kk);
            const double dt = (double(theirs) - double(mine)) * HUD_TIC;
            if (theirs < 0 || dt < 0 || dt > 3)
                continue;
            // The number is cut to 5 characters. A rider whose stamps fall inside the window on
            // several laps is listed once for each.
            const int n = std::snprintf(out + used, size - used, " %.5s (%.1f) ",
                                        ts.race.results.number[size_t(a.slot)].c_str(), dt);
            // snprintf returns the untruncated length, so used is clamped rather than advanced
            // past the end.
            if (n > 0)
                used = std::min(size - 1, used + size_t(n));
        }
    }
}

// Fills the pitboard strings for slot, which the caller has already found in the order; pos is
// 0-based.
void pitboard_texts(const track_state &ts, int slot, const std::vector<order_entry> &order, hud_texts *t)
{
    const race_timing &rt = ts.timing;
    const race_rider &r = ts.race.riders[size_t(slot)];
    const race_results &res = ts.race.results;
    const int pos = order_index(order, slot);
    const int32_t done = completed_laps(rt, r);
    // A time trial shows only the position. A race shows the lap in progress and the position, so
    // two completed laps in second place read "L3 P2".
    if (ts.race.time_trial)
        std::snprintf(t->lap_position, sizeof t->lap_position, "P%d", pos + 1);
    else
        std::snprintf(t->lap_position, sizeof t->lap_position, "L%d P%d", int(done) + 1, pos + 1);
    // The gap is to the rider directly ahead, with a sign. The leader's gap string stays empty.
    if (pos > 0)
        std::snprintf(t->gap, sizeof t->gap, "%+.1f ",
                      gap_at_common_gate(ts.race.riders[size_t(order[size_t(pos - 1)].slot)], r));
    int32_t best_tics = 0;
    // In a time trial both values come from the results record in tics. Otherwise Last is the
    // latest completed lap (0 before any), and the best comes through best_lap's out parameter,
    // its return value unused.
    if (ts.race.time_trial) {
        tenths_text(t->last, sizeof t->last, "Last", res.current_lap * HUD_TIC);
        best_tics = res.best_lap;
    } else {
        tenths_text(t->last, sizeof t->last, "Last", done > 0 ? lap_time(rt, r, done, ts.race.clock.start_tic) : 0);
        (void)best_lap(rt, r, &best_tics);
    }
    tenths_text(t->best, sizeof t->best, "Best", best_tics * HUD_TIC);
    // Only a rider who is not leading can be lapped.
    if (pos > 0)
        lapping_warning(ts, order, pos, t->warning, sizeof t->warning);
}

// Reads the state of the rider's frame body; returns false, with out untouched, when there is no
// rider, it is not built, or it has no frame body.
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
    // Scales world x and z into map units by 1 / extent; with no extent every dot lands at the
    // origin.
    const float c = ts.terrain.extent > 0 ? 1.0f / ts.terrain.extent : 0.0f;
    const race_rider *leader = order.empty() ? nullptr : &ts.race.riders[size_t(order.front().slot)];
    // Walks the order backwards, so the leader's dot is pushed last.
    for (size_t i = order.size(); i-- > 0;) {
        const int slot = order[i].slot;
        body_state b;
        if (!slot_present(ts.race, slot) || !frame_body(slot, &b))
            continue;
        hud_map_dot d;
        d.x = float(b.position[0]) * c;
        d.z = float(b.position[2]) * c;
        const race_rider &r = ts.race.riders[size_t(slot)];
        // Finished is tested first, so a finished leader is grey rather than green.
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
    // nx and ny are the ground normal's components along the body's first two axes (columns 0 and
    // 1), and atan2 gives the angle in radians: 0 when the normal lies along the body's second
    // axis, pi/2 when it lies along the first.
    const double nx = n[0] * m[0] + n[1] * m[4] + n[2] * m[8];
    const double ny = n[0] * m[1] + n[1] * m[5] + n[2] * m[9];
    return float(std::atan2(nx, ny));
}

bool lean_indicator_on()
{
    // On only when the setup item exists and its second choice (index 1) is selected.
    const SetupItem *item = setup_item("lean_indicator");
    return item && item->choice.selected == 1;
}

// Fills in, pointing its text and dot fields into t and dots. The caller has checked that the
// slot's rider exists and is built.
void fill_instruments(const views_state *v, int slot, const std::vector<order_entry> &order, hud_texts *t,
                      std::vector<hud_map_dot> *dots, hud_input *in)
{
    const track_state &ts = *v->track;
    const RiderState *r = rider_slot(slot);
    in->graph = hud_graph_on();
    in->history = &hud_graph_history();
    in->tach = g_images.tach;
    in->shifter = g_images.shifter;
    in->pitboard = g_images.pitboard;
    // Converts the engine speed to revolutions per minute: 100 rad/s gives about 955.
    in->rpm = float(r->engine_speed * 60 / (2 * M_PI));
    in->gear = r->gear;
    in->number = ts.race.results.number[size_t(slot)];
    // The pitboard values need valid timing and the slot in the order; otherwise they keep their
    // defaults.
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
    // The lean is worked out only when there is a frame body and the setup asks for it.
    in->lean_indicator = have_body && lean_indicator_on();
    if (in->lean_indicator)
        in->lean = lean_angle(ts, b);
    in->map = ts.objects.map;
    in->map_scale = float(config().map_scale);
    if (in->map) {
        map_dots(ts, order, dots);
        in->dots = *dots;
        const float c = ts.terrain.extent > 0 ? 1.0f / ts.terrain.extent : 0.0f;
        // The forward direction is the negated third column, flattened to x and z; the arrow is
        // set only with a body and when that direction is not nearly vertical (length above 1e-6).
        const double fx = -b.rotation[2], fz = -b.rotation[10], len = std::hypot(fx, fz);
        if (have_body && len > 1e-6) {
            in->arrow = {true, float(b.position[0]) * c, float(b.position[2]) * c, float(fx / len), float(fz / len)};
        }
    }
    // The title shows during the race clock's first 3 s: alpha is 1 until 2 s, then fades to 0 at
    // 3 s, so 2.5 s gives 0.5.
    const double t_race = ts.race.clock.tic * HUD_TIC;
    if (t_race < 3) {
        in->title_alpha = float(std::clamp(3 - t_race, 0.0, 1.0));
        const series_state *ss = v->series;
        // Both the series and event indexes are bounds-checked before the name is used.
        if (ss && ss->series >= 0 && size_t(ss->series) < ss->list.size() && ss->event >= 0 &&
            size_t(ss->event) < ss->list[size_t(ss->series)].events.size()) {
            // A points-series event: its name instead of the title and length.
            in->title = ss->list[size_t(ss->series)].events[size_t(ss->event)].name;
        } else {
            in->title = ts.title;
            race_length_text(ts.race.clock, t->title2, sizeof t->title2);
            in->subtitle = t->title2;
        }
    }
}

// Below the final table: the winner's race time, then every rider whose
// time or laps the cutting penalty changed.
void draw_results_footer(const track_state &ts)
{
    const race_results &res = ts.race.results;
    // The winner's finish tic less the start tic, in milliseconds: 15360 tics give 120000 ms,
    // printed "2:00.000". The caller calls this only with a non-empty results list.
    const auto total = (int64_t(res.results.front().time) - ts.race.clock.start_tic) * 1000 / 128;
    char line[128];
    std::snprintf(line, sizeof line, "Total Race Time: %d:%02d.%03d", int(total / 60000), int(total / 1000 % 60),
                  int(total % 1000));
    krglTranslate(0, -1.5f, 0);
    DrawTextShadowed(1, 1, 1, 1, line);
    for (const results_entry &e : res.results) {
        // Unpenalised riders, whose time equals their own time with no laps lost, get no line.
        if (e.time == e.own_time && e.laps_lost == 0)
            continue;
        char laps[32] = "";
        if (e.laps_lost > 0)
            std::snprintf(laps, sizeof laps, "%d %s ", int(e.laps_lost), e.laps_lost == 1 ? "lap" : "laps");
        // The penalty in seconds is (time - own_time) / 128: 640 tics print as 5.00.
        std::snprintf(line, sizeof line, "%3s penalized %s%.2f seconds for cutting track",
                      res.number[size_t(e.slot)].c_str(), laps, (double(e.time) - double(e.own_time)) * HUD_TIC);
        krglTranslate(0, -1, 0);
        DrawTextShadowed(1, 0.75f, 0.5f, 1, line);
    }
}

// The results table in the middle of a 30-line screen, from line 9 (below
// the map).
void draw_results_table(const track_state &ts, const std::vector<order_entry> &order, int viewed)
{
    const race_results &res = ts.race.results;
    const race_timing &rt = ts.timing;
    // Final results need the flag and a non-empty list; otherwise the live order gives the
    // unofficial table.
    const bool final = res.final && !res.results.empty();
    const race_rider *leader = order.empty() ? nullptr : &ts.race.riders[size_t(order.front().slot)];
    // The winner of the final list, or the current leader, or -1 with no order.
    const int first = final ? res.results.front().slot : (order.empty() ? -1 : order.front().slot);
    // No table until that rider has finished.
    if (first < 0 || !rider_finished(rt, ts.race.riders[size_t(first)], leader, ts.race.clock.lap_target))
        return;
    const hud_frame &f = current_hud_frame();
    // Screen width in text units from the frame's aspect; the table is 22 units wide, centred.
    const float width = 30 * f.xh / f.yh, left = width / 2 - 11, right = width / 2 + 11;
    BeginTextLines(30);
    krglTranslate(0, -9, 0);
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
    // At most 24 rows are drawn. An unofficial table skips riders who have not finished.
    const size_t rows = final ? res.results.size() : order.size();
    int shown = 0;
    for (size_t i = 0; i < rows && shown < 24; ++i) {
        const int slot = final ? res.results[i].slot : order[i].slot;
        const race_rider &r = ts.race.riders[size_t(slot)];
        if (!final && !rider_finished(rt, r, leader, ts.race.clock.lap_target))
            continue;
        ++shown;
        krglTranslate(0, -1, 0);
        // The viewed rider's row is tinted blue and more opaque; other rows alternate between
        // alphas 0.25 and 0.35.
        const float shade = slot == viewed ? 0.45f : (shown % 2 ? 0.25f : 0.35f);
        FillRect(slot == viewed ? 0.1f : 0, slot == viewed ? 0.2f : 0, slot == viewed ? 0.5f : 0, shade, -0.25f, 0,
                 right - left, 1);
        // The gap is measured to the previous entry of the list being walked; the first row shows
        // 0.
        const int prev = i == 0 ? -1 : (final ? res.results[i - 1].slot : order[i - 1].slot);
        int32_t best_tics = 0;
        const int32_t blap = best_lap(rt, r, &best_tics);
        // Best lap in milliseconds: 7680 tics give 60000.
        const auto ms = int64_t(best_tics) * 1000 / 128;
        // In final results, laps lost to the cutting penalty are taken off the completed count.
        const int32_t laps = completed_laps(rt, r) - (final ? res.results[i].laps_lost : 0);
        char cells[6][32];
        std::snprintf(cells[0], 32, "%d", int(i) + 1);
        // Cells start at their heading, as the headings do: padding with
        // blanks aligns nothing in a proportional font.
        std::snprintf(cells[1], 32, "%s", res.number[size_t(slot)].c_str());
        std::snprintf(cells[2], 32, "L%d", int(laps));
        std::snprintf(cells[3], 32, "%.3f", prev < 0 ? 0.0 : gap_at_common_gate(ts.race.riders[size_t(prev)], r));
        // The first lap starts at the gate and is not timed: a rider with
        // one lap has no best lap to show.
        if (blap > 0) {
            std::snprintf(cells[4], 32, "%d:%02d.%03d", int(ms / 60000), int(ms / 1000 % 60), int(ms % 1000));
            std::snprintf(cells[5], 32, "(%d)", int(blap));
        } else {
            std::snprintf(cells[4], 32, "-");
            cells[5][0] = '\0';
        }
        for (size_t k = 0; k < 6; ++k) {
            krglPushMatrix();
            krglTranslate(cols[k], 0, 0);
            DrawText(1, 1, 1, 1, cells[k]);
            krglPopMatrix();
        }
    }
    // The footer follows only the final table.
    if (final)
        draw_results_footer(ts);
    EndTextLines();
}

bool sticky_dab_on()
{
    // On only when the setup item exists and its second choice is selected.
    const SetupItem *item = setup_item("sticky_dab");
    return item && item->choice.selected == 1;
}

// What the diagnostics switches ask for this frame. The render statistics'
// maxima start over once shown.
hud_diagnostics gather_diagnostics(const views_state *v)
{
    const track_state &ts = *v->track;
    hud_diagnostics d;
    d.fps = config().draw_fps != 0;
    d.time = config().draw_time != 0;
    d.speed = config().draw_speed != 0;
    // Ping is shown only when net_session_ping succeeds.
    d.ping = config().draw_ping != 0 && net_session_ping(&d.ping_ms, &d.ping_offset_ms);
    d.render_stats = v->loop && v->loop->show_render_stats;
    // The loop's last frame step in seconds, from which the FPS line is worked out.
    d.frame_step = v->loop ? v->loop->step : 0;
    // Counted from the race's start tic.
    d.race_tics = ts.race.clock.tic - ts.race.clock.start_tic;
    const int slot = ts.viewed_slot;
    const RiderState *r = rider_slot(slot);
    body_state b;
    if (d.speed && frame_body(slot, &b))
        d.speed_fps = std::hypot(b.velocity[0], b.velocity[1], b.velocity[2]);
    // Shown only for a built, locally ridden slot in range, with the sit toggle on and the sticky
    // dab setup on.
    d.dabbing = r && r->built && slot >= 0 && slot < RACE_SLOTS && ts.race.mode[size_t(slot)] == SLOT_LOCAL &&
                r->controls.sit_toggled && sticky_dab_on();
    if (d.render_stats) {
        // Each maximum is zeroed after it is read, so the next one shown covers only the frames
        // since.
        render_stats &st = krgl_stats();
        render_counter *c[6] = {&st.ground_polygons, &st.model_polygons,  &st.billboards,
                                &st.decals,          &st.texture_changes, &st.shader_changes};
        for (size_t k = 0; k < 6; ++k) {
            d.stats[k] = {c[k]->count, c[k]->max};
            c[k]->max = 0;
        }
        d.erode_buffered = ts.erosion.length;
    }
    return d;
}

// The diagnostics lines from the top left of a 30-line screen, then the
// running order of two or more riders below them, above the pitboard
// (which fills the bottom 8 lines).
void draw_text_column(const views_state *v, const std::vector<order_entry> &order, bool running)
{
    // Zero-initialised, so every line starts empty.
    hud_lines lines{};
    const size_t diagnostics = hud_diagnostic_lines(gather_diagnostics(v), &lines);
    size_t shown = diagnostics;
    const auto present = std::count_if(order.begin(), order.end(),
                                       [&](const order_entry &e) { return slot_present(v->track->race, e.slot); });
    constexpr size_t last_line = 21;
    const size_t start = diagnostics + (diagnostics > 0 ? 1 : 0);  // a blank line between
    if (running && present > 1 && start < last_line) {
        hud_lines rows{};
        const size_t n = running_order_lines(*v->track, order, last_line - start, &rows);
        lines[diagnostics][0] = 0;
        std::copy_n(rows.begin(), n, lines.begin() + std::ptrdiff_t(start));
        shown = start + n;
    }
    // Nothing to draw, so the depth test and text state are left alone.
    if (shown == 0)
        return;
    krglDisable(GL_DEPTH_TEST);
    BeginTextLines(30);
    krglTranslate(0.5f, 0, 0);
    for (size_t i = 0; i < shown; ++i) {
        // Tabs separate the running order's columns: the font is proportional.
        constexpr float columns[4] = {0, 1.5f, 3.75f, 13};
        // Splits the line at tabs into at most four pieces, each placed at its column.
        std::string_view rest(lines[i].data());
        for (size_t c = 0; c < 4 && !rest.empty(); ++c) {
            const size_t tab = std::min(rest.find('\t'), rest.size());
            krglPushMatrix();
            krglTranslate(columns[c], 0, 0);
            // Diagnostics lines are white, running-order lines orange.
            DrawTextShadowed(1, i < diagnostics ? 1.0f : 0.9f, i < diagnostics ? 1.0f : 0.6f, 1, rest.substr(0, tab));
            krglPopMatrix();
            // Drops the piece and its tab; the last piece has no tab, so the rest becomes empty.
            rest.remove_prefix(std::min(rest.size(), tab + 1));
        }
        krglTranslate(0, -1, 0);
    }
    EndTextLines();
    krglEnable(GL_DEPTH_TEST);
}

}  // namespace

size_t hud_diagnostic_lines(const hud_diagnostics &d, hud_lines *out)
{
    size_t n = 0;
    // Lines past the output's capacity are dropped; n counts the lines written.
    auto line = [&](const char *fmt, auto... args) {
        if (n < out->size())
            std::snprintf((*out)[n++].data(), sizeof(hud_line), fmt, args...);
    };
    if (d.fps)
        line("FPS - %d", d.frame_step > 0 ? int(std::lround(1 / d.frame_step)) : 0);
    if (d.time) {
        // Race tics to tenths, clamped at zero: 1280 tics give 100, printed "0:10.0 ".
        const auto t = int64_t(std::max<int32_t>(0, d.race_tics)) * 10 / 128;
        line("Time - %d:%02d.%d ", int(t / 600), int(t / 10 % 60), int(t % 10));
    }
    if (d.ping)
        line("Ping - %dms (%dms offset)", d.ping_ms, d.ping_offset_ms);
    if (d.speed)
        line("Speed - %.2f", d.speed_fps * 0.6818182);
    if (d.render_stats) {
        static constexpr const char *names[6] = {"Ground polygons", "Model polygons",  "Billboards",
                                                 "Decals",          "Texture Changes", "Shader Changes"};
        for (size_t k = 0; k < 6; ++k)
            line("%s - %d max=%d", names[k], d.stats[k][0], std::max(d.stats[k][0], d.stats[k][1]));
        line("Erode buffered - %d", int(d.erode_buffered));
    }
    if (d.dabbing)
        line("Dabbing!");
    return n;
}

size_t running_order_lines(const track_state &ts, const std::vector<order_entry> &order, size_t room, hud_lines *out)
{
    // Never writes more lines than the output holds.
    room = std::min(room, out->size());
    if (order.empty() || room == 0)
        return 0;
    size_t n = 0;
    const race_rider &leader = ts.race.riders[size_t(order.front().slot)];
    const int32_t leader_done = completed_laps(ts.timing, leader);
    // A "Lap N" header while the leader has laps to go; it takes one of the rows.
    if (leader_done < ts.race.clock.lap_target)
        std::snprintf((*out)[n++].data(), sizeof(hud_line), "Lap %d", int(leader_done) + 1);
    const race_rider *ahead = nullptr;
    int position = 0;
    for (size_t i = 0; i < order.size() && n < room; ++i) {
        const auto slot = size_t(order[i].slot);
        // Absent slots are skipped and take no position number.
        if (!slot_present(ts.race, order[i].slot))
            continue;
        const race_rider &r = ts.race.riders[slot];
        // The gap is to the previous present rider; the first is shown as 0.000.
        const double gap = ahead ? gap_at_common_gate(*ahead, r) : 0.0;
        // Tab-separated position, number, name (cut to 20 characters) and gap, matching
        // draw_text_column's four columns.
        std::snprintf((*out)[n++].data(), sizeof(hud_line), "%d\t%3s\t%.20s\t%7.3f", ++position,
                      ts.race.results.number[slot].c_str(), ts.slots[slot].name.c_str(), gap);
        ahead = &r;
    }
    return n;
}

void hud_record_suspension(const track_state &ts)
{
    const RiderState *r = rider_slot(ts.viewed_slot);
    // Records only while the graph is on and the viewed rider is built.
    if (!hud_graph_on() || !r || !r->built)
        return;
    const suspension_readout &s = r->suspension;
    hud_graph_record({s.fork_travel, s.fork_velocity, s.fork_ratio, s.shock_travel, s.shock_velocity, s.shock_ratio});
}

void views_draw_hud(void *ctx, view_mode view, int width, int height)
{
    auto *v = static_cast<views_state *>(ctx);
    // Draws nothing without a context, a track folder and loaded terrain.
    if (!v || !v->track || v->track->folder.empty() || !v->track->terrain.loaded)
        return;
    // The images are loaded on the first call only.
    if (!g_images.looked) {
        g_images.looked = true;
        g_images.tach = LoadTexture("!@tach.png");
        g_images.shifter = LoadTexture("!@shifter.png");
        g_images.pitboard = LoadTexture("!@pitboard.png");
    }
    const track_state &ts = *v->track;
    SetViewProjection(width, height, float(config().fov.value), 0.25f, 64.0f);
    scene_fog_off();
    // The results' order once it exists, otherwise one worked out from the riders.
    const std::vector<order_entry> order =
        ts.race.results.order.empty() ? running_order(ts.race.riders) : ts.race.results.order;
    const int slot = ts.viewed_slot;
    const RiderState *r = rider_slot(slot);
    // Instruments only in the ride and orbit views, for an in-range slot whose rider is built.
    if ((view == view_mode::ride || view == view_mode::orbit) && slot >= 0 && slot < RACE_SLOTS && r && r->built) {
        hud_texts texts;
        std::vector<hud_map_dot> dots;
        hud_input in;
        fill_instruments(v, slot, order, &texts, &dots, &in);
        hud_draw(in);
    }
    // The results table needs valid timing and is not drawn in the editor view.
    if (ts.timing.valid && view != view_mode::editor) {
        krglDisable(GL_DEPTH_TEST);
        draw_results_table(ts, order, slot);
        krglEnable(GL_DEPTH_TEST);
    }
    // Diagnostics show in any view that gets here; the running order only with valid timing in the
    // ride or orbit view.
    draw_text_column(v, order, ts.timing.valid && (view == view_mode::ride || view == view_mode::orbit));
}
