// Points series: the ".series" files, the standings beside them, event
// points and round points, the grid of the next event and the recording of
// an event's finishing positions.

#include "race/race_local.h"

#include "files/files.h"
#include "platform/platform.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <numeric>

namespace {

// Names longer than this many characters are refused by token_reader::name, whether quoted or not.
constexpr size_t k_max_name = 1023;
constexpr int k_max_events = 1000;
constexpr int k_max_minutes = 10000;  // the race length in tics stays within 32 bits
constexpr int k_max_laps = 1000;
constexpr int k_max_roster_number = 999999;  // 1000 + number is a lineup code

// The grid slots of the next event, filled from the last finisher up.
constexpr int k_wide_grid[] = {10, 9,  11, 8,  12, 7,  13, 6,  14, 5,  15, 4,  16, 3,  17, 2,  18, 1,  19, 0,
                               20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39};

// A cursor over NUL-terminated text; every read skips whitespace first, and integer leaves p where
// it was when it fails, so the caller can try another kind of token.
struct token_reader {
    const char *p;

    void skip_space()
    {
        while (*p && std::isspace(static_cast<unsigned char>(*p)))
            ++p;
    }
    // A double-quoted string or a single word; false at the end or for one
    // that is too long or not closed.
    bool name(std::string *out)
    {
        skip_space();
        if (!*p)
            return false;
        const char *start = p;
        if (*p == '"') {
            // No escapes: the string ends at the next double quote, and only its inside counts
            // towards the limit; for "Big Hill" 3 it yields Big Hill and leaves p after the
            // closing quote.
            const char *end = std::strchr(p + 1, '"');
            if (!end || size_t(end - p - 1) > k_max_name)
                return false;
            out->assign(p + 1, end);
            p = end + 1;
            return true;
        }
        while (*p && !std::isspace(static_cast<unsigned char>(*p)))
            ++p;
        if (size_t(p - start) > k_max_name)
            return false;
        out->assign(start, p);
        return true;
    }
    // "%d": an integer in int's range; nothing is taken when there is none.
    bool integer(int *out)
    {
        skip_space();
        char *end = nullptr;
        errno = 0;
        long v = std::strtol(p, &end, 10);
        // The range check matters where long is wider than int; errno catches values beyond long
        // itself.
        if (end == p || errno != 0 || v < INT_MIN || v > INT_MAX)
            return false;
        p = end;
        *out = int(v);
        return true;
    }
    // Reads up to `most` integers and stops quietly at the first token that is not one, so a short
    // table is accepted and its missing entries later score 0 through table_value.
    void integers(std::vector<int> *out, int most)
    {
        int v = 0;
        while (int(out->size()) < most && integer(&v))
            out->push_back(v);
    }
};

// Logs why the series is dropped and returns false, so callers can return its result directly.
bool refuse(const points_series &s, const char *why)
{
    velk_say(VELK_LOG, "series %s: %s, not used\n", s.file.c_str(), why);
    return false;
}

// Any other word, including a misspelt one, gives skill 2.
int skill_from_word(const std::string &w)
{
    if (w == "Novice")
        return 0;
    if (w == "Amateur")
        return 1;
    return 2;
}

// Fields come in order: event name, track name, minutes, laps, then the two tables. Nothing
// separates the tables: the event points take up to SERIES_TABLE_SIZE integers and the round
// points the integers after them, again up to that many.
bool parse_event(token_reader *in, int (*track_index)(const void *, const char *), const void *ctx,
                 const points_series &s, series_event *e)
{
    if (!in->name(&e->name) || !in->name(&e->track_name) || !in->integer(&e->minutes) || !in->integer(&e->laps))
        return refuse(s, "an event is cut short");
    // One of minutes and laps may be 0, but not both.
    if (e->minutes < 0 || e->minutes > k_max_minutes || e->laps < 0 || e->laps > k_max_laps ||
        (e->minutes == 0 && e->laps == 0))
        return refuse(s, "an event's race length is impossible");
    e->track = track_index(ctx, e->track_name.c_str());
    if (e->track < 0) {
        velk_say(VELK_LOG, "series %s: track '%s' is not installed, not used\n", s.file.c_str(), e->track_name.c_str());
        return false;
    }
    in->integers(&e->points, SERIES_TABLE_SIZE);
    in->integers(&e->round_points, SERIES_TABLE_SIZE);
    return true;
}

// The entrants plus the player, who always takes the last index, n, in positions and totals.
int participants(const points_series &s)
{
    return int(s.entrants.size()) + 1;
}

// An index outside the table, including a negative one, scores 0.
int table_value(const std::vector<int> &table, int i)
{
    return i >= 0 && size_t(i) < table.size() ? table[size_t(i)] : 0;
}

}  // namespace

bool parse_series(const char *text, int (*track_index)(const void *ctx, const char *name), const void *ctx,
                  points_series *out)
{
    // Parses into a local copy so *out changes only on success; the file name is carried over
    // because refuse messages print it.
    points_series s;
    s.file = out->file;
    token_reader in{text ? text : ""};
    int n = 0, events = 0;
    std::string skill;
    if (!in.name(&s.name) || !in.integer(&n) || !in.name(&skill))
        return refuse(s, "the head is cut short");
    if (n < 0 || n > SERIES_MAX_ENTRANTS)
        return refuse(s, "the entrant count is impossible");
    s.skill = skill_from_word(skill);
    for (int i = 0; i < n; ++i) {
        int number = 0;
        if (!in.integer(&number))
            return refuse(s, "the entrants are cut short");
        if (number < 0 || number > k_max_roster_number)
            return refuse(s, "an entrant's number is impossible");
        s.entrants.push_back(number);
    }
    if (!in.integer(&events) || events < 1 || events > k_max_events)
        return refuse(s, "the event count is impossible");
    for (int i = 0; i < events; ++i) {
        series_event e;
        if (!parse_event(&in, track_index, ctx, s, &e))
            return false;
        // Every participant starts at position n, the last of the n + 1 places, until results are
        // read or recorded.
        e.positions.assign(size_t(n) + 1, n);
        s.events.push_back(std::move(e));
    }
    s.standings = "@" + s.file + "_standings";
    s.totals.assign(size_t(n) + 1, 0);
    *out = std::move(s);
    return true;
}

// Expects one line per event with results, each holding n + 1 one-based positions; a short line or
// an out-of-range value ends the reading there, and with_results counts only the full lines before
// it.
void read_standings(points_series *s, const char *text)
{
    token_reader in{text ? text : ""};
    const int n = participants(*s) - 1;
    s->with_results = 0;
    std::vector<int> line(size_t(n) + 1);
    for (series_event &e : s->events) {
        bool whole = true, possible = true;
        for (int &v : line) {
            whole = whole && in.integer(&v);
            // Checked only while the line is whole; with n = 3 the allowed values are 1 to 4.
            possible = possible && (!whole || (v >= 1 && v <= n + 1));
        }
        if (!whole)
            break;
        if (!possible) {
            velk_say(VELK_LOG, "%s: a position past the field; the standings end before event %d\n",
                     s->standings.c_str(), s->with_results + 1);
            break;
        }
        for (size_t i = 0; i < line.size(); ++i)
            e.positions[i] = line[i] - 1;
        ++s->with_results;
    }
    series_points(s);
}

// Event points add up across events until one ends a round. There the participants are ranked by
// that sum, ties going to the better place in that event, each rank's round points go to the
// totals, and the sums start again. For example, sums {10, 10, 6} with positions {2, 0, 1} give
// the order 1, 0, 2.
void series_points(points_series *s)
{
    const size_t count = size_t(participants(*s));
    std::vector<int> sums(count, 0), order(count);
    s->totals.assign(count, 0);
    for (int k = 0; k < int(s->events.size()); ++k) {
        series_event &e = s->events[size_t(k)];
        e.round_ranks.clear();
        if (k >= s->with_results)
            continue;
        for (size_t p = 0; p < count; ++p)
            sums[p] += table_value(e.points, e.positions[p]);
        if (!round_ends(e))
            continue;
        std::iota(order.begin(), order.end(), 0);
        // A stable sort keeps index order when both sum and position are equal.
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            if (sums[size_t(a)] != sums[size_t(b)])
                return sums[size_t(a)] > sums[size_t(b)];
            return e.positions[size_t(a)] < e.positions[size_t(b)];
        });
        e.round_ranks.assign(count, 0);
        for (size_t rank = 0; rank < count; ++rank) {
            e.round_ranks[size_t(order[rank])] = int(rank);
            s->totals[size_t(order[rank])] += table_value(e.round_points, int(rank));
        }
        std::fill(sums.begin(), sums.end(), 0);
    }
}

// The reverse of read_standings: positions written one-based, one line per event with results.
std::string standings_text(const points_series &s)
{
    std::string text;
    for (int k = 0; k < s.with_results && k < int(s.events.size()); ++k) {
        for (int p : s.events[size_t(k)].positions)
            text += std::to_string(p + 1) + " ";
        text += "\n";
    }
    return text;
}

// The standings name is only replaced after the whole text has been written to the temporary file
// and flushed.
bool write_standings(const points_series &s)
{
    std::string temp = s.standings + ".tmp";
    std::string text = standings_text(s);
    data_file *f = data_open(temp.c_str(), "wb");
    if (!f) {
        velk_say(VELK_LOG, "Can't write '%s'\n", temp.c_str());
        return false;
    }
    bool ok = data_write(f, text.data(), text.size()) == text.size() && data_flush(f) == 0;
    data_close(f);
    if (!ok || !data_rename(temp.c_str(), s.standings.c_str())) {
        velk_say(VELK_LOG, "Can't write '%s'\n", s.standings.c_str());
        return false;
    }
    return true;
}

// Slot codes are 1000 + entrant number for entrants and 1 for the player; unused slots stay 0.
bool series_lineup(const points_series &s, int k, std::array<int32_t, MAX_RIDERS> *lineup)
{
    if (k < 0 || k >= int(s.events.size()))
        return false;
    lineup->fill(0);
    const int n = int(s.entrants.size());
    // The first event has no earlier results, so the grid is the entrants in file order with the
    // player straight after them.
    if (k == 0) {
        for (int i = 0; i < n; ++i)
            (*lineup)[size_t(i)] = 1000 + s.entrants[size_t(i)];
        (*lineup)[size_t(n)] = 1;
        return true;
    }
    const series_event &last = s.events[size_t(k - 1)];
    int next = 0;
    auto grid_slot = [&](int i) {
        // A small field takes every other slot from 6: with n = 14, places run 6, 8, ... 34.
        if (n <= 14)
            return 6 + 2 * i;
        // A field wider than the table goes on behind it.
        return i < int(std::size(k_wide_grid)) ? k_wide_grid[size_t(i)] : i;
    };
    // Positions are walked from n down to 0, so the last finisher takes the first grid entry;
    // participants sharing a position (say, several left at n) follow in index order, and min
    // folds anything above n into n.
    for (int pos = n; pos >= 0; --pos)
        for (int p = 0; p <= n; ++p) {
            int at = std::min(last.positions[size_t(p)], n);
            if (at != pos)
                continue;
            (*lineup)[size_t(grid_slot(next++))] = p < n ? 1000 + s.entrants[size_t(p)] : 1;
        }
    return true;
}

// Only the next event without results can be recorded. Finishers get places 0, 1, 2 ... in the
// order given, and anyone not matched keeps n.
bool record_series_event(points_series *s, int k, std::span<const series_finisher> order)
{
    if (k != s->with_results || k >= int(s->events.size()))
        return false;
    const int n = int(s->entrants.size());
    series_event &e = s->events[size_t(k)];
    e.positions.assign(size_t(n) + 1, n);
    std::vector<bool> placed(size_t(n) + 1, false);
    int pos = 0;
    for (const series_finisher &f : order) {
        int p = -1;
        if (f.player) {
            p = f.player_counts ? n : -1;
        } else if (f.number >= 0) {
            // Takes the first unplaced entrant with this number, so two entrants sharing a number
            // are each placed once.
            for (int i = 0; i < n && p < 0; ++i)
                if (s->entrants[size_t(i)] == f.number && !placed[size_t(i)])
                    p = i;
        }
        // Unmatched or repeated finishers are skipped without using up a place.
        if (p < 0 || placed[size_t(p)])
            continue;
        placed[size_t(p)] = true;
        e.positions[size_t(p)] = pos++;
    }
    ++s->with_results;
    series_points(s);
    return true;
}
