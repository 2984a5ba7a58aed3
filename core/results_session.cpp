// The race's results and the points series in the running program: the
// results record named and hooked at each load, the series list, the next
// event's load and the recording of the event in progress.

#include "core/core_local.h"
#include "core/lifecycle_local.h"
#include "files/files.h"
#include "sim/sim.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

namespace {

// Compares two strings ignoring case, checking the lengths first. Each char is cast to unsigned
// char because std::tolower is undefined for negative values other than EOF.
bool same_ci(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Returns the text after the last '/', or the whole path when there is no slash. For example,
// "tracks/motocross" gives "motocross" and "tracks/" gives an empty view.
std::string_view last_part(std::string_view path)
{
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A track of the list by its folder ("tracks/motocross") or the folder's
// name ("motocross").
int track_by_name(const void *ctx, const char *name)
{
    // ctx is the track list that load_all_series passes through parse_series. The first entry
    // whose full folder or folder name matches wins.
    const auto &tracks = *static_cast<const std::vector<track_entry> *>(ctx);
    for (size_t i = 0; i < tracks.size(); ++i)
        if (same_ci(tracks[i].folder, name) || same_ci(last_part(tracks[i].folder), name))
            return int(i);
    return -1;
}

// The newest replay sample of a slot, -1 when it has none.
int32_t newest_sample(void *ctx, int slot)
{
    const track_state *ts = static_cast<ride_session *>(ctx)->track;
    const replay_history &h = ts->race.history[size_t(slot)];
    // Takes the largest tic in the slot's history rather than the last one, so the result does not
    // depend on the order the samples were stored in.
    return *std::max_element(h.tic.begin(), h.tic.end());
}

void results_became_final(void *ctx)
{
    ride_session *s = static_cast<ride_session *>(ctx);
    // Records the series event as soon as the results turn final. series_record_in_progress clears
    // ss->series, so the next load does not record the same event a second time.
    if (s->series)
        series_record_in_progress(s->series, s->track);
}

// The number a slot's rider wears: a computer rider's roster number, the
// local player's setup number.
std::string rider_number(const track_state &ts, int k)
{
    const rider_slot_entry &slot = ts.slots[size_t(k)];
    // A valid roster entry wins even over SLOT_LOCAL. The bounds check keeps negative and
    // out-of-range roster values out of the table.
    if (slot.roster >= 0 && slot.roster < ROSTER_SIZE)
        return roster()[size_t(slot.roster)].number;
    if (ts.race.mode[size_t(k)] == SLOT_LOCAL)
        return setup_item("number")->text.text;
    return slot.number;  // a replayed rider's, from its demo
}

// The title card's texts: the track's title, then the event's name during
// a series event, else the race length. A time trial has none.
void say_title_card(const ride_session *s)
{
    const track_state &ts = *s->track;
    if (ts.race.time_trial)
        return;
    velk_say(VELK_LINE, "%s", ts.title.c_str());
    const series_state *ss = s->series;
    // ss->series becomes non-negative only when results_after_load adopts the entering indices, so
    // this branch runs only for a loaded series event.
    if (ss && ss->series >= 0) {
        velk_say(VELK_LINE, "%s", ss->list[size_t(ss->series)].events[size_t(ss->event)].name.c_str());
        return;
    }
    char length[64];
    race_length_text(ts.race.clock, length, sizeof length);
    velk_say(VELK_LINE, "%s", length);
}

}  // namespace

void results_after_load(ride_session *s)
{
    track_state *ts = s->track;
    if (series_state *ss = s->series) {
        // The indices set by series_next_event take effect only when a track actually loaded. They
        // are cleared below either way, so a failed load drops the series entry.
        if (!ts->folder.empty() && ss->entering_series >= 0) {
            ss->series = ss->entering_series;
            ss->event = ss->entering_event;
        }
        ss->entering_series = ss->entering_event = -1;
    }
    // With no track loaded, the previous results are left as they are and no title card is shown.
    if (ts->folder.empty())
        return;
    race_results &res = ts->race.results;
    // Cleared before filling, so nothing from the previous track's results survives into the new
    // record.
    results_reset(&res);
    res.track = std::string(last_part(ts->folder));
    // Each slot's number and bike are captured once, at load time, for the whole race.
    for (int k = 0; k < RACE_SLOTS; ++k) {
        res.number[size_t(k)] = rider_number(*ts, k);
        res.bike[size_t(k)] = ts->slots[size_t(k)].bike;
    }
    // The hooks call back with this session as ctx, so the session must outlive the results record
    // it is attached to.
    res.ctx = s;
    res.newest_sample = newest_sample;
    res.final_results = results_became_final;
    res.ghosts = demo_ghost_hooks(&ts->race);
    say_title_card(s);
    refresh_results(&ts->race);
}

bool ride_session_results_final(const ride_session *s)
{
    // A stale final flag does not count while no track folder is loaded.
    return !s->track->folder.empty() && s->track->race.results.final;
}

void load_all_series(series_state *ss, const char *const *names, const std::vector<track_entry> &tracks)
{
    ss->list.clear();
    // names is a null-terminated array; a null names pointer gives an empty list.
    for (const char *const *n = names; n && *n; ++n) {
        std::string_view name(*n);
        // Keeps only names ending in ".series", in any case, so "cup.SERIES" passes and anything
        // shorter than 7 chars is skipped.
        if (name.size() < 7 || !same_ci(name.substr(name.size() - 7), ".series"))
            continue;
        points_series s;
        s.file = *n;
        char *text = file_to_string(("@" + s.file).c_str());
        // An unreadable file or a parse failure skips the series silently.
        bool ok = text && parse_series(text, track_by_name, &tracks, &s);
        kr_free(text);
        if (!ok)
            continue;
        char *standings = file_to_string(s.standings.c_str());
        // A missing standings file is read as empty text, so the series starts with no standings.
        read_standings(&s, standings ? standings : "");
        kr_free(standings);
        if (velk_verbosity() > 0) {
            velk_log("series %s (%s)\n", s.file.c_str(), s.name.c_str());
            for (const series_event &e : s.events)
                velk_log("  event %s (%s)\n", e.track_name.c_str(), e.name.c_str());
        }
        ss->list.push_back(std::move(s));
    }
}

// Matches by the full file name, by its base without ".series", or by the series' own name. For
// example, "sets/Summer.series" is found by "summer".
int find_series(const series_state &ss, const std::string &name)
{
    for (size_t i = 0; i < ss.list.size(); ++i) {
        const points_series &s = ss.list[i];
        std::string_view base = last_part(s.file);
        // Every file that load_all_series keeps ends in the 7 chars ".series", so this cut cannot
        // underflow.
        base = base.substr(0, base.size() - 7);
        if (same_ci(s.file, name) || same_ci(base, name) || same_ci(s.name, name))
            return int(i);
    }
    return -1;
}

bool series_next_event(series_state *ss, int i, const std::vector<track_entry> &tracks, bool enter,
                       load_track_request *rq)
{
    if (i < 0 || size_t(i) >= ss->list.size())
        return false;
    const points_series &s = ss->list[size_t(i)];
    // The event run next is the one the series records results for, so series_record_in_progress
    // later checks that same index.
    int k = s.with_results;
    if (!series_lineup(s, k, &rq->lineup))
        return false;
    const series_event &e = s.events[size_t(k)];
    rq->folder = tracks[size_t(e.track)].folder;
    rq->title = tracks[size_t(e.track)].description;
    rq->time_trial = false;
    // Minutes become race tics: 20 minutes gives 20 * 60 * TICS_PER_SECOND.
    rq->race_length = int32_t(e.minutes * 60 * TICS_PER_SECOND);
    rq->laps = e.laps;
    rq->skill = s.skill;
    // With enter false, the request loads the event's track without making the load count as the
    // series event.
    ss->entering_series = enter ? i : -1;
    ss->entering_event = enter ? k : -1;
    return true;
}

void series_record_in_progress(series_state *ss, track_state *ts)
{
    if (ss->series < 0)
        return;
    points_series &s = ss->list[size_t(ss->series)];
    int k = ss->event;
    // Cleared before the checks, so any call ends the event in progress, whether or not it is
    // recorded.
    ss->series = ss->event = -1;
    // Only the event the series is waiting for is recorded, and only while a track is loaded.
    if (k != s.with_results || ts->folder.empty())
        return;
    const race_state &rs = ts->race;
    const race_results &res = rs.results;
    std::vector<order_entry> order = res.order;
    // Final results replace the live running order with the results' own order, slot by slot.
    if (res.final) {
        order.clear();
        for (const results_entry &e : res.results)
            order.push_back({e.slot, e.progress, e.time});
    }
    // The leader is taken from the live running order and is used to judge whether each rider
    // finished.
    const race_rider *leader = res.order.empty() ? nullptr : &rs.riders[size_t(res.order.front().slot)];
    std::vector<series_finisher> finishers;
    for (const order_entry &o : order) {
        series_finisher f;
        const race_rider &r = rs.riders[size_t(o.slot)];
        f.player = o.slot == ts->local_slot;
        // With final results everyone counts. Otherwise a rider counts only when finished relative
        // to the leader and carrying no cutting penalty.
        f.player_counts = res.final || (rider_finished(ts->timing, r, leader, rs.clock.lap_target) &&
                                        cutting_penalty(ts->timing, r, rs.riders) == 0);
        int roster_entry = ts->slots[size_t(o.slot)].roster;
        // Only computer riders with a valid roster entry get a number. Other finishers keep
        // series_finisher's default.
        if (rs.mode[size_t(o.slot)] == SLOT_COMPUTER && roster_entry >= 0 && roster_entry < ROSTER_SIZE)
            f.number = std::atoi(roster()[size_t(roster_entry)].number);
        finishers.push_back(f);
    }
    // Standings are written only when recording reports a change, and a failed write is ignored.
    if (record_series_event(&s, k, finishers))
        (void)write_standings(s);
}
