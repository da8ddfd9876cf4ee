// The history plot's layout, as every painter gets it: the scales, the
// local-time ticks, the silent runs and gaps, the peak's and the maps'
// marks, the reading under the pointer, and the figures of a range at
// either resolution. Built on values in code; no file and no Qt.
#include "history/plotmodel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "support/system.h"

namespace drelmar::history {
namespace {

constexpr std::int64_t kMonday = 1797206400;  // 2026-12-14 00:00:00 UTC, a Monday
// Every steps by this beat, so each 60-second column of the ten-column cases holds two rounds.
constexpr std::int32_t kBeat = 30;

using testing::TimeZone;

// A limit of 16 and a ping of 40 are the defaults that the scale and reading expectations rely on.
RawRound Players(std::int64_t t, std::int32_t players, std::int32_t beat = kBeat,
                 std::int32_t limit = 16, std::int32_t ping = 40) {
  return {t, beat, Answer{players, limit, ping}};
}
// A round whose server did not answer has an empty Answer.
RawRound NoAnswer(std::int64_t t, std::int32_t beat = kBeat) {
  return {t, beat, std::nullopt};
}
// Appends a round every kBeat seconds from `from` up to but not including `to`, each either
// answered with 5 players or unanswered.
void Every(std::vector<RawRound>* rounds, std::int64_t from, std::int64_t to, bool answered) {
  for (std::int64_t t = from; t < to; t += kBeat) {
    rounds->push_back(answered ? Players(t, 5) : NoAnswer(t));
  }
}

RangeData Raw(std::int64_t from, std::int64_t to, std::vector<RawRound> rounds,
              std::vector<Event> maps = {}) {
  RangeData data;
  data.resolution = Resolution::kRaw;
  data.from = from;
  data.to = to;
  data.raw = std::move(rounds);
  data.maps = std::move(maps);
  return data;
}

// An hour from `t` of `rounds`, `answered` of them, `left_out` of those out
// of bounds; the counted ones sum to `players_sum` between `low` and `high`.
Rollup Hour(std::int64_t t, std::int32_t rounds, std::int32_t answered, std::int32_t left_out,
            std::int32_t low, std::int32_t high, std::int64_t players_sum, std::int64_t ping_sum) {
  Rollup r;
  r.t = t;
  r.span = kHourSeconds;
  r.rounds = rounds;
  r.answered = answered;
  r.players_left_out = left_out;
  r.players_min = low;
  r.players_max = high;
  // Every rollup built here peaks 60 seconds into its hour with a limit of 16, and the figures
  // test expects its peak time from this.
  r.players_max_t = t + 60;
  r.players_sum = players_sum;
  r.max_players = 16;
  r.ping_sum = ping_sum;
  return r;
}

// Hourly data carries rollups in place of rounds and is set to the seven-day range.
RangeData Hourly(std::int64_t from, std::int64_t to, std::vector<Rollup> rollups) {
  RangeData data;
  data.range = HistoryRange::k7d;
  data.resolution = Resolution::kHour;
  data.from = from;
  data.to = to;
  data.rollups = std::move(rollups);
  return data;
}

// Lays the data out over a frame that spans exactly its own range in the given number of columns.
PlotModel LayOutOf(const RangeData& data, int columns, const std::optional<Peak>& peak = {},
                   PlotOptions options = {}) {
  return LayOut(data, peak, {data.from, data.to, columns}, options);
}

// --- The scales ---

struct ScaleCase {
  const char* name;
  RangeData data;
  double players_top;
  const char* players_label;
  double ping_top;
  const char* ping_label;
};

TEST(PlotModelTest, TheScalesReachTheHighestValueAndNoLessThanTheirFloor) {
  // Traced: an empty server with limit 0 and ping 4 still gets tops of 1 and 10. A count of
  // kMostPlayers + 1 is left out of the players' top, so 16 stands. The rollup's ping is 138 over
  // 4 answered rounds, 34.5, drawn at 34.5 but labelled 35 мс, and its band of 3 to 7 stays under
  // the limit of 16.
  const ScaleCase cases[] = {
      {"the limit above the players", Raw(0, 600, {Players(0, 3), Players(30, 14, kBeat, 16, 30)}),
       16, "16", 40, "40 мс"},
      {"players above the limit", Raw(0, 600, {Players(0, 20, kBeat, 16, 120)}), 20, "20", 120,
       "120 мс"},
      {"an empty server with a quiet ping", Raw(0, 600, {Players(0, 0, kBeat, 0, 4)}), 1, "1", 10,
       "10 мс"},
      {"a count out of bounds sets no scale",
       Raw(0, 600, {Players(0, 5), Players(30, kMostPlayers + 1), Players(60, 7)}), 16, "16", 40,
       "40 мс"},
      {"a rollup's band and its average ping, rounded up",
       Hourly(0, 2 * kHourSeconds, {Hour(0, 120, 4, 0, 3, 7, 20, 138)}), 16, "16", 34.5, "35 мс"},
  };
  for (const ScaleCase& c : cases) {
    const PlotModel model = LayOutOf(c.data, 10);
    EXPECT_DOUBLE_EQ(model.players_scale.top, c.players_top) << c.name;
    EXPECT_DOUBLE_EQ(model.ping_scale.top, c.ping_top) << c.name;
    // Each scale has exactly two labelled steps, with its top first and 0 second.
    ASSERT_EQ(model.players_scale.steps.size(), 2u) << c.name;
    ASSERT_EQ(model.ping_scale.steps.size(), 2u) << c.name;
    EXPECT_EQ(model.players_scale.steps[0].label, c.players_label) << c.name;
    EXPECT_EQ(model.ping_scale.steps[0].label, c.ping_label) << c.name;
    EXPECT_DOUBLE_EQ(model.players_scale.steps[0].value, c.players_top) << c.name;
    for (const PlotScale* scale : {&model.players_scale, &model.ping_scale}) {
      EXPECT_EQ(scale->steps[1].value, 0) << c.name;
      EXPECT_EQ(scale->steps[1].label, "0") << c.name;
    }
  }
}

// --- The time axis ---

struct TickCase {
  const char* name;
  const char* zone;
  std::int64_t from;
  std::int64_t to;
  int columns;
  std::optional<std::int64_t> step;  // none: by the spacing
  std::int64_t expected_step;
  std::int64_t first;  // the first tick's time
  const char* first_label;
  std::size_t count;
};

TEST(PlotModelTest, TicksStandOnWholeStepsOfTheLocalClock) {
  const std::int64_t ten_past_ten = kMonday + 10 * kHourSeconds + 10 * 60;
  // At 600 columns a day each column is 144 s. In UTC, from 10:10 the first 3-hour step is 12:00,
  // and eight ticks from 12:00 to 09:00 fit before 10:10 the next day. In the zone 5:30 ahead, the
  // first tick is 12:30 UTC. Before 1970, from -5 h 20 min the first hour rounds down to -5 h, and
  // ticks at -5, -4, -3 and -2 h fit before the end at -1 h 20 min.
  const TickCase cases[] = {
      // 600 columns a day: an hour is 25 columns, 3 hours the first step
      // with room for a label.
      {"a day in UTC", "UTC0", ten_past_ten, ten_past_ten + kDaySeconds, 600, std::nullopt,
       3 * kHourSeconds, kMonday + 12 * kHourSeconds, "12:00", 8},
      {"a zone a half hour off", "IST-5:30", ten_past_ten, ten_past_ten + kDaySeconds, 600,
       std::nullopt, 3 * kHourSeconds, kMonday + 12 * kHourSeconds + 30 * 60, "18:00", 8},
      {"a month by fixed steps of days", "UTC0", kMonday + kHourSeconds,
       kMonday + kHourSeconds + 30 * kDaySeconds, 668, 5 * kDaySeconds, 5 * kDaySeconds,
       kMonday + 4 * kDaySeconds, "18.12", 6},
      // Before 1970 a step's start is below the time, never above it.
      {"hours before 1970", "UTC0", -5 * kHourSeconds - 20 * 60, -kHourSeconds - 20 * 60, 400,
       std::nullopt, kHourSeconds, -5 * kHourSeconds, "19:00", 4},
  };
  for (const TickCase& c : cases) {
    const TimeZone zone(c.zone);
    PlotOptions options;
    options.ping = false;
    // A set tick_step overrides the spacing rule, while std::nullopt leaves the step to the column
    // width.
    options.tick_step = c.step;
    const PlotModel model = LayOutOf(Raw(c.from, c.to, {}), c.columns, std::nullopt, options);
    EXPECT_EQ(model.tick_step, c.expected_step) << c.name;
    ASSERT_EQ(model.ticks.size(), c.count) << c.name;
    EXPECT_EQ(model.ticks[0].t, c.first) << c.name;
    EXPECT_EQ(model.ticks[0].label, c.first_label) << c.name;
    for (std::size_t i = 0; i < model.ticks.size(); ++i) {
      EXPECT_EQ(model.ticks[i].t, c.first + static_cast<std::int64_t>(i) * c.expected_step)
          << c.name;
      // Each tick sits on the column the frame itself gives for its time.
      EXPECT_EQ(model.ticks[i].column, model.frame.ColumnOf(model.ticks[i].t)) << c.name;
    }
  }
}

// --- The columns and the marks ---

TEST(PlotModelTest, SilentRunsAndGapsAreTheColumnsOfEach) {
  std::vector<RawRound> answered_silent_answered;
  Every(&answered_silent_answered, 0, 180, true);
  Every(&answered_silent_answered, 180, 360, false);
  Every(&answered_silent_answered, 360, 450, true);
  std::vector<RawRound> silent_gap_answered;
  Every(&silent_gap_answered, 0, 120, false);
  Every(&silent_gap_answered, 240, 600, true);
  // At ten 60-second columns: answered 0–180 fills columns 0 to 2, silence 180–360 is the
  // half-open run {3, 6}, answered 360–450 ends inside column 7, and columns 8 and 9 hold no
  // round, so they form a gap. In the second case, silence 0–120 is {0, 2} and the empty 120–240
  // is the gap {2, 4}.
  const struct {
    const char* name;
    std::vector<RawRound> rounds;
    std::vector<ColumnRun> silent;
    std::vector<ColumnRun> gaps;
  } cases[] = {
      {"a silence inside, a gap at the end", answered_silent_answered, {{3, 6}}, {{8, 10}}},
      {"a silence from the start, then a gap", silent_gap_answered, {{0, 2}}, {{2, 4}}},
      {"nothing at all", {}, {}, {{0, 10}}},
  };
  for (const auto& c : cases) {
    // Ten columns of a minute.
    const PlotModel model = LayOutOf(Raw(0, 600, c.rounds), 10);
    EXPECT_EQ(model.silent, c.silent) << c.name;
    EXPECT_EQ(model.gaps, c.gaps) << c.name;
  }
}

TEST(PlotModelTest, ThePeakIsMarkedOnlyWithinTheFrame) {
  const RangeData data = Raw(0, 600, {Players(0, 3)});
  const struct {
    std::int64_t t;
    std::optional<int> column;
  } cases[] = {{130, 2}, {0, 0}, {599, 9}, {600, std::nullopt}, {-1, std::nullopt}};
  for (const auto& c : cases) {
    const PlotModel model = LayOutOf(data, 10, Peak{14, c.t});
    ASSERT_EQ(model.peak.has_value(), c.column.has_value()) << c.t;
    if (!c.column) continue;
    EXPECT_EQ(model.peak->column, *c.column) << c.t;
    EXPECT_EQ(model.peak->players, 14);
    EXPECT_EQ(model.peak->label, "14");
  }
  EXPECT_FALSE(LayOutOf(data, 10).peak) << "no peak given, none marked";
}

TEST(PlotModelTest, MapChangesAreMarkedOnceAColumnAndTheMapInForceIsNot) {
  // dm1 is already in force before the frame and gets no mark; dm2 at 30 and dm3 at 50 share
  // column 0 and mark it once; dm4 at 130 marks column 2, dm5 at 599 marks column 9, and dm6 at
  // 600 lies outside.
  const RangeData data =
      Raw(0, 600, {Players(0, 3)},
          {{-100, "dm1"}, {30, "dm2"}, {50, "dm3"}, {130, "dm4"}, {599, "dm5"}, {600, "dm6"}});
  EXPECT_EQ(LayOutOf(data, 10).map_marks, (std::vector<int>{0, 2, 9}));
}

// Where the columns' width is no whole number of seconds, a moment at a
// column's edge goes where the reducer puts its value: the peak's mark,
// the map's and the tick sit on the point they stand for.
TEST(PlotModelTest, MarksShareTheColumnOfTheValuesOfTheirMoment) {
  const TimeZone zone("UTC0");
  const std::int64_t at = kMonday + 6 * kHourSeconds;  // 668 columns: 166.999… by division
  // The round has a beat of 0, and the map change at kMonday - 60 is already in force, so only the
  // change at `at` can be marked.
  RangeData data = Raw(kMonday, kMonday + kDaySeconds, {Players(at, 9, 0)},
                       {{kMonday - 60, "dm1"}, {at, "dm2"}});
  PlotOptions options;
  options.tick_step = 6 * kHourSeconds;
  const PlotModel model = LayOutOf(data, 668, Peak{9, at}, options);
  // drawn ends as the last column holding a players value; with one round it is the only such
  // column.
  int drawn = -1;
  for (std::size_t c = 0; c < model.players.size(); ++c) {
    if (model.players[c].has_value) drawn = static_cast<int>(c);
  }
  ASSERT_NE(drawn, -1);
  ASSERT_TRUE(model.peak);
  EXPECT_EQ(model.peak->column, drawn);
  EXPECT_EQ(model.map_marks, std::vector<int>{drawn});
  ASSERT_FALSE(model.ticks.empty());
  // With a 6-hour step the first tick is `at` itself, so the tick, the peak and the map mark can
  // all be checked against the drawn column.
  EXPECT_EQ(model.ticks[0].t, at);
  EXPECT_EQ(model.ticks[0].column, drawn);
}

TEST(PlotModelTest, AWindowShowsAShortHistoryFromALittleBeforeItsFirstPoint) {
  const struct {
    const char* name;
    std::vector<RawRound> rounds;
    std::int64_t shown;
  } cases[] = {
      {"nothing kept", {}, 0},
      {"kept from before the range", {Players(0, 1)}, 0},
      {"kept from the middle: a twentieth of the time shown before it",
       {Players(43200, 1)},
       43200 - 43200 / 20},
      {"kept for a moment: at least the shortest time shown", {Players(86390, 1)}, 86400 - 120},
  };
  // A point at 43200 in a day is shown from 43200 - 2160 = 41040; a point at 86390, only 10 s
  // before the end, is shown from 86400 - 120 = 86280 instead.
  for (const auto& c : cases) EXPECT_EQ(ShownFrom(Raw(0, 86400, c.rounds)), c.shown) << c.name;
}

// --- What the pointer reads ---

TEST(PlotModelTest, TheReadingSaysTheRoundTheColumnDrawsOrWhyThereIsNone) {
  const TimeZone zone("UTC0");
  const std::int64_t t = kMonday;
  // Rounds at t and t+30 share column 0, and the reading takes the one with 9 players and its ping
  // of 35; the map's colour codes are stripped to dm1. Column 3 holds no round at all, unlike the
  // unanswered round in column 2. The round at t+300 on a 60 s beat is also read in column 6, with
  // its own time.
  const RangeData raw = Raw(t, t + 600,
                            {Players(t, 3), Players(t + 30, 9, kBeat, 16, 35), Players(t + 60, 5),
                             NoAnswer(t + 120), Players(t + 300, 6, 60)},
                            {{t - 10, "^rdm^w1"}, {t + 300, "<e1m1>"}});
  // Hour 0 averages 20 players over 4 answered rounds, 5,0, with a ping of 138/4 = 34,5. Hour 1
  // has both answered counts left out, so its players show as a dash while its ping is 60/2 =
  // 30,0. Hour 2 has no answered round.
  const RangeData hourly =
      Hourly(t, t + 3 * kHourSeconds,
             {Hour(t, 120, 4, 0, 3, 7, 20, 138), Hour(t + kHourSeconds, 120, 2, 2, 0, 0, 0, 60),
              Hour(t + 2 * kHourSeconds, 5, 0, 0, 0, 0, 0, 0)});
  const struct {
    const RangeData* data;
    int columns;
    int column;
    const char* reading;
  } cases[] = {
      // Ten columns of a minute: of a column's rounds, the most players.
      {&raw, 10, 0, "пн 14.12 00:00 — игроков 9/16, пинг 35 мс, карта dm1"},
      {&raw, 10, 1, "пн 14.12 00:01 — игроков 5/16, пинг 40 мс, карта dm1"},
      {&raw, 10, 2, "пн 14.12 00:02 — нет ответа, карта dm1"},
      {&raw, 10, 3, "пн 14.12 00:03 — нет данных"},
      {&raw, 10, 5, "пн 14.12 00:05 — игроков 6/16, пинг 40 мс, карта <e1m1>"},
      // Past the column of a round on a long beat, that round still.
      {&raw, 10, 6, "пн 14.12 00:05 — игроков 6/16, пинг 40 мс, карта <e1m1>"},
      {&raw, 10, -1, ""},
      {&raw, 10, 10, ""},
      {&hourly, 3, 0, "пн 14.12 00:00 — игроков 3–7 (в среднем 5,0)/16, пинг 34,5 мс"},
      {&hourly, 3, 1, "пн 14.12 01:00 — игроков —/16, пинг 30,0 мс"},
      {&hourly, 3, 2, "пн 14.12 02:00 — нет ответа"},
  };
  for (const auto& c : cases) {
    // The frame spans each data's own range; a column outside it, such as -1 or 10 in ten columns,
    // reads as empty text.
    const PlotFrame frame{c.data->from, c.data->to, c.columns};
    EXPECT_EQ(ReadingAt(*c.data, frame, c.column), c.reading) << c.column;
  }
}

TEST(PlotModelTest, APointsTextsAreTheTablesAndTheReadingsAlike) {
  const RangeData hourly =
      Hourly(0, 2 * kHourSeconds,
             {Hour(0, 120, 4, 0, 3, 7, 20, 138), Hour(kHourSeconds, 3, 0, 0, 0, 0, 0, 0)});
  // At hourly resolution a point is a rollup and its time is the rollup's start; at raw resolution
  // a point is a round.
  ASSERT_EQ(PointCount(hourly), 2u);
  EXPECT_EQ(PointTime(hourly, 1), kHourSeconds);
  const PointTexts band = PointTextsAt(hourly, 0);
  EXPECT_TRUE(band.answered);
  EXPECT_EQ(band.players, "3–7");
  EXPECT_EQ(band.average, "5,0");
  EXPECT_EQ(band.limit, "16");
  EXPECT_EQ(band.ping, "34,5 мс");
  // The second rollup has 0 answered rounds, so its texts report no answer.
  EXPECT_FALSE(PointTextsAt(hourly, 1).answered);

  const RangeData raw = Raw(0, 600, {NoAnswer(0), Players(30, 7, kBeat, 12, 33)});
  ASSERT_EQ(PointCount(raw), 2u);
  EXPECT_EQ(PointTime(raw, 1), 30);
  const PointTexts round = PointTextsAt(raw, 1);
  // A raw round has no average, and its limit here is the round's own 12 rather than the default
  // 16.
  EXPECT_EQ(round.players + "/" + round.limit, "7/12");
  EXPECT_EQ(round.ping, "33 мс");
  EXPECT_FALSE(round.average);
  EXPECT_FALSE(PointTextsAt(raw, 0).answered);
}

TEST(PlotModelTest, DecimalsHaveACommaAndATieGoesToTheEvenTenth) {
  const struct {
    double value;
    const char* text;
  } cases[] = {{6.3, "6,3"},  {6.349, "6,3"}, {6.36, "6,4"}, {14, "14,0"},
               {0.25, "0,2"}, {0.75, "0,8"},  {0.04, "0,0"}, {1234.5, "1234,5"}};
  // A tie goes to the even tenth, so 0.25 gives 0,2 and 0.75 gives 0,8; 6.349 rounds down to 6,3,
  // and whole numbers still keep one decimal.
  for (const auto& c : cases) EXPECT_EQ(DecimalText(c.value), c.text) << c.value;
}

// --- The figures of a range ---

TEST(PlotModelTest, ARangesFiguresAreOverItsPointsAtEitherResolution) {
  // The raw average is (3 + 14) / 2 = 8.5: both the unanswered round and the out-of-bounds count
  // are excluded, the latter counted in left_out, while all four rounds count in rounds.
  const RangeData raw =
      Raw(0, 600, {Players(0, 3), Players(30, 14), NoAnswer(60), Players(90, kMostPlayers + 1)});
  const RangeFigures of_raw = FiguresOf(raw);
  EXPECT_EQ(of_raw.peak, (Peak{14, 30}));
  EXPECT_EQ(of_raw.average, 8.5);
  EXPECT_EQ(of_raw.left_out, 1);
  EXPECT_EQ(of_raw.rounds, 4);
  EXPECT_EQ(of_raw.answered, 3);

  // Hourly figures sum the rollups. The players 15 + 250 are divided by answered minus left out, 4
  // - 1 + 50 = 53. Rounds are 120 + 100 and answered 4 + 50. The peak is the higher maximum, 9, at
  // that hour's players_max_t.
  const RangeData hourly =
      Hourly(0, 2 * kHourSeconds,
             {Hour(0, 120, 4, 1, 3, 7, 15, 0), Hour(kHourSeconds, 100, 50, 0, 1, 9, 250, 0)});
  const RangeFigures of_hourly = FiguresOf(hourly);
  EXPECT_EQ(of_hourly.peak, (Peak{9, kHourSeconds + 60}));
  EXPECT_EQ(of_hourly.average, 265.0 / 53);
  EXPECT_EQ(of_hourly.left_out, 1);
  EXPECT_EQ(of_hourly.rounds, 220);
  EXPECT_EQ(of_hourly.answered, 54);
}

}  // namespace
}  // namespace drelmar::history
