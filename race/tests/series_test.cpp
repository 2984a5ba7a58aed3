// Points series: parsing and refusing ".series" texts, three events
// recorded into standings that match a hand computation, the next event's
// grid in reverse finishing order, standings read defensively and written
// atomically.

#include "race/tests/race_test_util.h"

#include <fstream>
#include <sstream>

namespace {

int track_index(const void *, const char *name)
{
    static const char *const installed[] = {"practice", "motocross", "supercross"};
    for (int i = 0; i < 3; ++i)
        if (std::string_view(name) == installed[i])
            return i;
    return -1;
}

// Event points 10, 6, 4, 2 padded to the full table of 40, so the round
// points follow.
std::string event_line(const char *name, const char *track, const char *round_points)
{
    std::string line = std::string("\"") + name + "\" " + track + " 0 1 10 6 4 2";
    for (int i = 4; i < SERIES_TABLE_SIZE; ++i)
        line += " 0";
    return line + " " + round_points + "\n";
}

// Entrants 20, 21, 22 (participants 0..2) and the player (participant 3);
// round 1 is events 1 and 2, round 2 is event 3.
std::string cup_text()
{
    return "\"Test Cup\" 3 Amateur\n20 21 22\n3\n" + event_line("Moto 1", "practice", "0") +
           event_line("Moto 2", "motocross", "50 30 20 10") + event_line("Moto 3", "supercross", "50 30 20 10");
}

points_series parsed_cup()
{
    points_series s;
    s.file = "series/cup.series";
    EXPECT_TRUE(parse_series(cup_text().c_str(), track_index, nullptr, &s));
    return s;
}

// The results order as the series sees it: entrant numbers, -1 for the
// player (who counts).
std::vector<series_finisher> finishers(std::initializer_list<int> numbers)
{
    std::vector<series_finisher> out;
    for (int n : numbers) {
        series_finisher f;
        f.player = n < 0;
        f.player_counts = n < 0;
        f.number = n < 0 ? -1 : n;
        out.push_back(f);
    }
    return out;
}

TEST(Series, ParsesTheFileWithItsEventsAndTables)
{
    points_series s = parsed_cup();
    EXPECT_EQ(s.name, "Test Cup");
    EXPECT_EQ(s.skill, 1);
    EXPECT_EQ(s.entrants, (std::vector<int>{20, 21, 22}));
    ASSERT_EQ(s.events.size(), 3u);
    EXPECT_EQ(s.events[1].name, "Moto 2");
    EXPECT_EQ(s.events[1].track, 1);
    EXPECT_EQ(s.events[1].laps, 1);
    EXPECT_EQ(s.events[1].points.size(), 40u);
    EXPECT_FALSE(round_ends(s.events[0]));
    EXPECT_TRUE(round_ends(s.events[1]));
    EXPECT_EQ(s.standings, "@series/cup.series_standings");
    EXPECT_EQ(s.with_results, 0);
}

class SeriesRefused : public race_test {};

TEST_F(SeriesRefused, ImpossibleFilesAreRefusedWholeWithALogLine)
{
    struct refused {
        const char *why;
        std::string text;
    };
    const std::string tail = "1\n" + event_line("E", "practice", "1");
    const refused cases[] = {
        {"160 entrants", "S 160 Expert\n" + std::string(160 * 3, ' ') + tail},
        {"negative entrant number (a lineup code of the player)", "S 1 Expert\n-999\n" + tail},
        {"track not installed", "S 0 Expert\n1\n" + event_line("E", "moon", "1")},
        {"fewer events than counted", "S 0 Expert\n2\n" + event_line("E", "practice", "1")},
        {"no race length", "S 0 Expert\n1\n\"E\" practice 0 0 10\n"},
        {"no events", "S 0 Expert\n0\n"},
        {"quote never closed", "\"S 0 Expert\n" + tail},
        {"cut short in the head", "S 2 Expert\n20\n"},
    };
    for (const refused &c : cases) {
        points_series s;
        s.file = "bad.series";
        s.name = "kept";
        said_clear();
        EXPECT_FALSE(parse_series(c.text.c_str(), track_index, nullptr, &s)) << c.why;
        EXPECT_EQ(s.name, "kept") << c.why << ": nothing half-applied";
        EXPECT_TRUE(said_part("bad.series")) << c.why << ": a log line";
    }
}

TEST(Series, ThreeEventsGiveTheStandingsComputedByHand)
{
    points_series s = parsed_cup();
    // Event 1: entrant 2, the player, entrant 0, entrant 1 (a computer rider
    // outside the series takes no place).
    ASSERT_TRUE(record_series_event(&s, 0, finishers({22, -1, 55, 20, 21})));
    EXPECT_EQ(s.events[0].positions, (std::vector<int>{2, 3, 0, 1}));
    EXPECT_EQ(standings_text(s), "3 4 1 2 \n");
    EXPECT_FALSE(record_series_event(&s, 2, finishers({20}))) << "only the next event without results is recorded";

    // The second event's grid: from the last finisher up, every second slot
    // from 6.
    std::array<int32_t, MAX_RIDERS> lineup;
    ASSERT_TRUE(series_lineup(s, 1, &lineup));
    EXPECT_EQ(lineup[6], 1021);
    EXPECT_EQ(lineup[8], 1020);
    EXPECT_EQ(lineup[10], 1);
    EXPECT_EQ(lineup[12], 1022);
    EXPECT_EQ(std::count(lineup.begin(), lineup.end(), 0), MAX_RIDERS - 4);

    ASSERT_TRUE(record_series_event(&s, 1, finishers({-1, 20, 21, 22})));
    ASSERT_TRUE(record_series_event(&s, 2, finishers({21, 20, -1, 22})));
    // Round 1 sums (10 6 4 2 by position): e0 4+6=10, e1 2+4=6, e2 10+2=12,
    // player 6+10=16: ranks player, e2, e0, e1 -> 50, 30, 20, 10.
    // Round 2: e1 10, e0 6, player 4, e2 2 -> 50, 30, 20, 10.
    EXPECT_EQ(s.events[1].round_ranks, (std::vector<int>{2, 3, 1, 0}));
    EXPECT_EQ(s.totals, (std::vector<int>{20 + 30, 10 + 50, 30 + 10, 50 + 20}));
    EXPECT_EQ(standings_text(s), "3 4 1 2 \n2 3 4 1 \n2 1 4 3 \n");
    EXPECT_FALSE(series_lineup(s, 3, &lineup)) << "every event has results";

    // The same standings read back give the same totals.
    points_series again = parsed_cup();
    read_standings(&again, standings_text(s).c_str());
    EXPECT_EQ(again.with_results, 3);
    EXPECT_EQ(again.totals, s.totals);
}

TEST(Series, RoundTiesGoToTheBetterPlaceInTheRoundsLastEvent)
{
    points_series s = parsed_cup();
    // Round 1: e0 10 + 2, e1 6 + 6, e2 4 + 10, the player 2 + 4: e0 and e1
    // tie on 12, and e1 was the better of them in event 2.
    ASSERT_TRUE(record_series_event(&s, 0, finishers({20, 21, 22, -1})));
    ASSERT_TRUE(record_series_event(&s, 1, finishers({22, 21, -1, 20})));
    EXPECT_EQ(s.events[1].round_ranks, (std::vector<int>{2, 1, 0, 3}));
}

TEST(Series, PlayerWhoDoesNotCountIsLastAndTheRestMoveUp)
{
    points_series s = parsed_cup();
    std::vector<series_finisher> order = finishers({-1, 21, 20, 22});
    order[0].player_counts = false;  // left before finishing
    ASSERT_TRUE(record_series_event(&s, 0, order));
    EXPECT_EQ(s.events[0].positions, (std::vector<int>{1, 0, 2, 3}));
}

TEST(Series, WideFieldsFollowTheWideGridTable)
{
    std::string text = "Wide 15 Expert\n";
    for (int i = 0; i < 15; ++i)
        text += std::to_string(20 + i) + " ";
    text += "\n2\n" + event_line("A", "practice", "0") + event_line("B", "practice", "1");
    points_series s;
    s.file = "wide.series";
    ASSERT_TRUE(parse_series(text.c_str(), track_index, nullptr, &s));
    std::array<int32_t, MAX_RIDERS> lineup;
    ASSERT_TRUE(series_lineup(s, 0, &lineup));
    EXPECT_EQ(lineup[0], 1020);
    EXPECT_EQ(lineup[14], 1034);
    EXPECT_EQ(lineup[15], 1);
    // Finishing in entrant order with the player last: the player starts
    // from slot 10, the last entrant from 9, the next from 11, ..., the
    // winner from slot 2 (the 16th place of the table).
    std::vector<series_finisher> order;
    for (int i = 0; i < 15; ++i)
        order.push_back(finishers({20 + i})[0]);
    order.push_back(finishers({-1})[0]);
    ASSERT_TRUE(record_series_event(&s, 0, order));
    ASSERT_TRUE(series_lineup(s, 1, &lineup));
    EXPECT_EQ(lineup[10], 1);
    EXPECT_EQ(lineup[9], 1034);
    EXPECT_EQ(lineup[11], 1033);
    EXPECT_EQ(lineup[17], 1021);
    EXPECT_EQ(lineup[2], 1020);
    EXPECT_EQ(lineup[0], 0);
}

// More participants than the grid table's 40 places: the rest start behind
// it, from slot 40, and nobody is left off the grid.
TEST(Series, FieldsPastTheGridTableStartBehindIt) {
    std::string text = "Huge 45 Expert\n";
    for (int i = 0; i < 45; ++i)
        text += std::to_string(20 + i) + " ";
    text += "\n2\n" + event_line("A", "practice", "0") + event_line("B", "practice", "1");
    points_series s;
    s.file = "huge.series";
    ASSERT_TRUE(parse_series(text.c_str(), track_index, nullptr, &s));
    std::vector<series_finisher> order;
    for (int i = 0; i < 45; ++i)
        order.push_back(finishers({20 + i})[0]);
    order.push_back(finishers({-1})[0]);
    ASSERT_TRUE(record_series_event(&s, 0, order));
    std::array<int32_t, MAX_RIDERS> lineup;
    ASSERT_TRUE(series_lineup(s, 1, &lineup));
    EXPECT_EQ(std::count_if(lineup.begin(), lineup.end(), [](int32_t c) { return c != 0; }), 46);
    EXPECT_EQ(lineup[10], 1) << "the player, last, takes the table's first place";
    EXPECT_EQ(lineup[45], 1020) << "the winner starts last, behind the table";
}

class SeriesFiles : public race_test {};

TEST_F(SeriesFiles, StandingsWithImpossibleValuesStopBeforeTheBadLine)
{
    struct standings_case {
        const char *text;
        int with_results;
    };
    const standings_case cases[] = {
        {"3 4 1 2\n2 3 4 1\n", 2},
        {"3 4 1 2\n2 3 5 1\n2 1 4 3\n", 1},  // 5 is past the field of 4
        {"3 4 1 2\n0 3 4 1\n", 1},           // positions start at 1
        {"3 4 1 2\n2 3\n", 1},               // cut short
        {"", 0},
        {"3 4 1 2\n2 3 4 1\n2 1 4 3\n1 2 3 4\n", 3},  // more lines than events
    };
    for (const standings_case &c : cases) {
        points_series s = parsed_cup();
        read_standings(&s, c.text);
        EXPECT_EQ(s.with_results, c.with_results) << c.text;
        if (c.with_results >= 1) {
            EXPECT_EQ(s.events[0].positions, (std::vector<int>{2, 3, 0, 1})) << c.text;
        }
    }
}

TEST_F(SeriesFiles, StandingsAreReplacedWholeOrNotAtAll)
{
    points_series s = parsed_cup();
    s.standings = (dir / "cup_standings").string();
    ASSERT_TRUE(record_series_event(&s, 0, finishers({22, -1, 20, 21})));
    ASSERT_TRUE(write_standings(s));
    auto read = [&] {
        std::ifstream in(s.standings);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    };
    EXPECT_EQ(read(), "3 4 1 2 \n");
    // The temporary file cannot be made: the old standings stay.
    fs::create_directories(s.standings + ".tmp");
    ASSERT_TRUE(record_series_event(&s, 1, finishers({-1, 20, 21, 22})));
    EXPECT_FALSE(write_standings(s));
    EXPECT_EQ(read(), "3 4 1 2 \n");
}

}  // namespace

namespace {

// The generator's series: every event on an installed starter track, the
// round ends where the rounds end.
TEST(Series, StarterSeriesParses)
{
    fs::path file = fs::path(KR_DATA_DIR) / "series" / "starter.series";
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << "the build writes " << file;
    std::stringstream ss;
    ss << in.rdbuf();
    points_series s;
    s.file = "series/starter.series";
    ASSERT_TRUE(parse_series(ss.str().c_str(), track_index, nullptr, &s));
    EXPECT_EQ(s.entrants.size(), 7u);
    ASSERT_EQ(s.events.size(), 5u);
    std::vector<bool> ends;
    for (const series_event &e : s.events) {
        EXPECT_GE(e.track, 0);
        EXPECT_EQ(e.points.size(), 40u);
        ends.push_back(round_ends(e));
    }
    EXPECT_EQ(ends, (std::vector<bool>{false, true, false, true, true}));
}

}  // namespace
