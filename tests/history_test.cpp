// The history on real SQLite files in each test's own folder, with the time
// from a settable clock, so that weeks of rounds are made in a moment: what
// a round writes and what reads back, the rollups, the trimming, files that
// are old, newer, damaged, planted with triggers or no files at all, a file
// locked by the sqlite3 program or held by a second writer, a shutdown in
// the middle of a large file's open, a kill in the middle of a round, and
// what plots, summaries and CSV make of the points.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "history/csv.h"
#include "history/reader.h"
#include "history/reducer.h"
#include "history/store.h"
#include "history/summary.h"
#include "history/writer.h"
#include "platform/fakes.h"
#include "support/large_history.h"
#include "support/net_helpers.h"
#include "support/skip.h"
#include "support/system.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace drelmar::history {
namespace {

using namespace std::chrono_literals;
using testing::RunUnprivileged;
using testing::TempDir;

constexpr std::int64_t kMonday = 1797206400;  // 2026-12-14 00:00:00 UTC, a Monday
constexpr std::int32_t kBeat = 30;

using FakeClock = testing::FakeWallClock;

TServerAddress Server(int n) {
  return {{10, 0, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)}, 3122};
}

Sample Answered(int server, std::int32_t players, std::string map = "dm1",
                std::string name = "Server") {
  Sample sample;
  sample.address = Server(server);
  sample.answered = true;
  sample.players = players;
  sample.max_players = 16;
  sample.ping_ms = 40 + server;
  sample.name = std::move(name);
  sample.map = std::move(map);
  return sample;
}

Sample Silent(int server) {
  Sample sample;
  sample.address = Server(server);
  return sample;
}

Round MakeRound(std::int64_t t, std::vector<Sample> samples, std::int32_t beat = kBeat) {
  return Round{t, beat, std::move(samples)};
}

// Waits until `done` holds, looking again every millisecond, for at most
// `timeout`.
template <typename Done>
bool WaitFor(Done done, std::chrono::milliseconds timeout = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The file as another program sees it, through SQLite's own interface.
class RawFile {
 public:
  explicit RawFile(const std::string& path, int flags = SQLITE_OPEN_READWRITE) {
    opened_ = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    sqlite3_busy_timeout(db_, 10000);  // a checkpoint of the writer's may be running
  }
  ~RawFile() { sqlite3_close_v2(db_); }
  RawFile(const RawFile&) = delete;
  RawFile& operator=(const RawFile&) = delete;

  bool ok() const { return opened_ == SQLITE_OK; }
  // Runs `sql`; its error message, empty when it ran.
  std::string Exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return {};
    std::string text = message ? message : "failed";
    sqlite3_free(message);
    return text;
  }
  // The first column of the first row of `sql`, as text; "(error ...)"
  // when it fails.
  std::string Text(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      return std::string("(error ") + sqlite3_errmsg(db_) + ")";
    }
    std::string text;
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW && sqlite3_column_text(stmt, 0)) {
      text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    } else if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
      text = std::string("(error ") + sqlite3_errmsg(db_) + ")";
    }
    sqlite3_finalize(stmt);
    return text;
  }
  std::int64_t Int(const std::string& sql) { return std::atoll(Text(sql).c_str()); }

 private:
  sqlite3* db_ = nullptr;
  int opened_ = SQLITE_ERROR;
};

// Every raw round in the file, of closed hours and of the open one, for
// SQL's FROM.
constexpr char kAllRounds[] =
    "(SELECT server, t, beat, players, max_players, ping FROM rounds"
    " UNION ALL SELECT server, t, beat, players, max_players, ping FROM open_rounds)";

using testing::TimeZone;

class HistoryTest : public ::testing::Test {
 protected:
  std::unique_ptr<Store> Open() {
    OpenResult result;
    auto store = Store::Open(path_, clock_, &result);
    EXPECT_EQ(result.status, OpenResult::Status::kOpened) << result.message;
    EXPECT_EQ(result.message, "");
    return store;
  }
  std::unique_ptr<Reader> Read() {
    std::string error;
    auto reader = Reader::Open(path_, &error);
    EXPECT_TRUE(reader) << error;
    return reader;
  }
  // Records `round` at its own time on the clock.
  void Record(Store& store, const Round& round) {
    clock_.Set(round.t);
    ASSERT_TRUE(store.Record(round)) << store.error();
  }
  std::vector<RawRound> Raw(int server, std::int64_t from = 0, std::int64_t to = 1LL << 40) {
    std::vector<RawRound> rounds;
    auto reader = Read();
    if (reader) {
      EXPECT_TRUE(reader->Raw(Server(server), from, to, &rounds)) << reader->error();
    }
    return rounds;
  }
  std::vector<Rollup> Rollups(int server, Resolution resolution, std::int64_t from = 0,
                              std::int64_t to = 1LL << 40) {
    std::vector<Rollup> rollups;
    auto reader = Read();
    if (reader) {
      EXPECT_TRUE(reader->Rollups(Server(server), resolution, from, to, &rollups))
          << reader->error();
    }
    return rollups;
  }

  TempDir dir_;
  const std::string path_ = dir_.File("history.sqlite");
  FakeClock clock_{kMonday};
};

// --- What a round writes, and what reads back ---

TEST_F(HistoryTest, ASilentServerIsNoAnswerNeverZeroPlayers) {
  auto store = Open();
  Record(*store, MakeRound(kMonday + 0, {Answered(1, 5), Silent(2)}));
  Record(*store, MakeRound(kMonday + 30, {Silent(1), Answered(2, 0)}));
  Record(*store, MakeRound(kMonday + 40, {Answered(1, 0)}, 0));  // asked by hand

  const std::vector<RawRound> one = Raw(1);
  const std::vector<RawRound> expected_one{
      {kMonday, kBeat, Answer{5, 16, 41}},
      {kMonday + 30, kBeat, std::nullopt},
      {kMonday + 40, 0, Answer{0, 16, 41}},
  };
  EXPECT_EQ(one, expected_one);
  const std::vector<RawRound> expected_two{
      {kMonday, kBeat, std::nullopt},
      {kMonday + 30, kBeat, Answer{0, 16, 42}},
  };
  EXPECT_EQ(Raw(2), expected_two);
  EXPECT_EQ(Raw(3), std::vector<RawRound>{}) << "a server never asked has no rounds";

  // In the file itself "no answer" is NULL, which no reader can take for 0.
  RawFile file(path_);
  EXPECT_EQ(file.Int(std::string("SELECT count(*) FROM ") + kAllRounds +
                     " WHERE players IS NULL AND max_players IS NULL AND ping IS NULL"),
            2);
  EXPECT_EQ(file.Int(std::string("SELECT count(*) FROM ") + kAllRounds + " WHERE players = 0"), 2);
}

TEST_F(HistoryTest, AServerNamedTwiceInARoundOrRecordedTwiceInASecondIsKeptOnce) {
  auto store = Open();
  Record(*store, MakeRound(kMonday, {Answered(1, 5), Answered(1, 9)}));
  Record(*store, MakeRound(kMonday, {Answered(1, 7)}, 0));
  Record(*store, MakeRound(kMonday + 30, {Answered(1, 6)}));
  const std::vector<RawRound> expected{{kMonday, kBeat, Answer{5, 16, 41}},
                                       {kMonday + 30, kBeat, Answer{6, 16, 41}}};
  EXPECT_EQ(Raw(1), expected);
  const std::vector<Rollup> hours = Rollups(1, Resolution::kHour);
  ASSERT_EQ(hours.size(), 1u);
  EXPECT_EQ(hours[0].rounds, 2) << "the rollups count what the raw rounds hold";
}

TEST_F(HistoryTest, AGapIsAbsentAndThePlotLeavesItEmpty) {
  auto store = Open();
  // Ten minutes of rounds, an hour with the window closed, ten minutes more.
  for (std::int64_t t = kMonday; t < kMonday + 600; t += kBeat) {
    Record(*store, MakeRound(t, {Answered(1, 4)}));
  }
  for (std::int64_t t = kMonday + 4200; t < kMonday + 4800; t += kBeat) {
    Record(*store, MakeRound(t, {Answered(1, 4)}));
  }
  const std::vector<RawRound> rounds = Raw(1);
  ASSERT_EQ(rounds.size(), 40u);
  EXPECT_EQ(Raw(1, kMonday + 600, kMonday + 4200), std::vector<RawRound>{});

  // Eight columns of ten minutes: rounds, six empty columns, rounds.
  const auto columns = Reduce(SamplesOf(rounds, Series::kPlayers), kMonday, kMonday + 4800, 8);
  ASSERT_EQ(columns.size(), 8u);
  EXPECT_TRUE(columns[0].has_value);
  EXPECT_FALSE(columns[0].line_out) << "no line goes on into the gap";
  for (int c = 1; c <= 6; ++c) EXPECT_TRUE(columns[c].gap()) << "column " << c;
  EXPECT_FALSE(columns[7].line_in);
  EXPECT_TRUE(columns[7].has_value);
}

TEST_F(HistoryTest, NameAndMapChangesAreEventsThatTellTheMapAtAnyMoment) {
  {
    auto store = Open();
    Record(*store, MakeRound(kMonday + 0, {Answered(1, 1, "dm1", "Alpha")}));
    Record(*store, MakeRound(kMonday + 30, {Answered(1, 1, "dm1", "Alpha")}));
    Record(*store, MakeRound(kMonday + 60, {Silent(1)}));
    Record(*store, MakeRound(kMonday + 90, {Answered(1, 1, "^rctf^w2", "Alpha")}));
    Record(*store, MakeRound(kMonday + 120, {Answered(1, 1, "^rctf^w2", "Beta")}));
    Record(*store, MakeRound(kMonday + 150, {Answered(1, 1, "dm1", "Beta")}));
  }
  // Another program's run: the latest texts come from the file.
  auto store = Open();
  Record(*store, MakeRound(kMonday + 180, {Answered(1, 1, "dm1", "Beta")}));

  auto reader = Read();
  ASSERT_TRUE(reader);
  std::vector<Event> maps;
  ASSERT_TRUE(reader->Events(Server(1), EventKind::kMap, kMonday, kMonday + 1000, &maps));
  const std::vector<Event> expected_maps{
      {kMonday, "dm1"}, {kMonday + 90, "^rctf^w2"}, {kMonday + 150, "dm1"}};
  EXPECT_EQ(maps, expected_maps);
  EXPECT_EQ(TextAt(maps, kMonday + 60), "dm1") << "silence changes no map";
  EXPECT_EQ(TextAt(maps, kMonday + 149), "^rctf^w2");
  EXPECT_EQ(TextAt(maps, kMonday - 1), "");

  // From the middle: the map in force then comes first.
  ASSERT_TRUE(reader->Events(Server(1), EventKind::kMap, kMonday + 120, kMonday + 1000, &maps));
  const std::vector<Event> from_middle{{kMonday + 90, "^rctf^w2"}, {kMonday + 150, "dm1"}};
  EXPECT_EQ(maps, from_middle);

  std::vector<Event> names;
  ASSERT_TRUE(reader->Events(Server(1), EventKind::kName, kMonday, kMonday + 1000, &names));
  const std::vector<Event> expected_names{{kMonday, "Alpha"}, {kMonday + 120, "Beta"}};
  EXPECT_EQ(names, expected_names);
}

// The clock ran twelve seconds in 2100 and came back. What was stamped then
// lies in the future of every round since, which must neither hide the
// name and map in force now nor let the trim take them.
struct ClockJumpCase {
  const char* name;
  const char* before;  // the server's name before the jump; null: first heard during it
  const char* during;
  const char* after;
};

class ClockJumpTest : public HistoryTest, public ::testing::WithParamInterface<ClockJumpCase> {
 protected:
  // The name and map in force at `now`, as the exporter's pages ask.
  std::pair<std::string, std::string> InForce(std::int64_t now) {
    std::pair<std::string, std::string> texts;
    auto reader = Read();
    if (!reader) return texts;
    std::vector<Event> events;
    for (EventKind kind : {EventKind::kName, EventKind::kMap}) {
      EXPECT_TRUE(reader->Events(Server(1), kind, now + 1, now + 2, &events)) << reader->error();
      (kind == EventKind::kName ? texts.first : texts.second) =
          events.empty() ? std::string() : events.back().text;
    }
    return texts;
  }
};

TEST_P(ClockJumpTest, TheNameAndMapInForceAreThoseSentSinceTheClockCameBack) {
  constexpr std::int64_t k2100 = 4102444800;  // 2100-01-01 00:00:00 UTC
  const ClockJumpCase& c = GetParam();
  const auto sample = [](const char* name) {
    return Answered(1, 3, std::string(name) + "-map", name);
  };
  const std::int64_t now = kMonday + 60;
  {
    auto store = Open();
    if (c.before) Record(*store, MakeRound(kMonday - kHourSeconds, {sample(c.before)}));
    for (std::int64_t t = k2100; t <= k2100 + 12; t += 6) {
      Record(*store, MakeRound(t, {sample(c.during)}, 6));
    }
    for (std::int64_t t = kMonday; t <= now; t += kBeat)
      Record(*store, MakeRound(t, {sample(c.after)}));
  }
  const std::pair<std::string, std::string> expected{c.after, std::string(c.after) + "-map"};
  EXPECT_EQ(InForce(now), expected);

  // Another run, a round a day with nothing changed for longer than events
  // are kept, and the trim.
  auto store = Open();
  std::int64_t later = now;
  for (int day = 1; day <= 100; ++day) {
    later = now + day * kDaySeconds;
    Record(*store, MakeRound(later, {sample(c.after)}));
  }
  while (store->TrimStep()) {
  }
  EXPECT_EQ(store->error(), "");
  EXPECT_EQ(InForce(later), expected) << "after the trim";
}

INSTANTIATE_TEST_SUITE_P(
    Jumps, ClockJumpTest,
    ::testing::Values(ClockJumpCase{"FirstHeardWhileItRanAhead", nullptr, "Alpha", "Alpha"},
                      ClockJumpCase{"RenamedWhileItRanAheadAndBack", "Alpha", "Beta", "Alpha"},
                      ClockJumpCase{"RenamedAgainSince", "Alpha", "Beta", "Gamma"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Rollups ---

TEST_F(HistoryTest, RollupsKeepTheTruePeakOpenAndClosed) {
  auto store = Open();
  const std::int64_t hour = kMonday + kHourSeconds;
  int rounds = 0;
  int answered = 0;
  std::int64_t sum = 0;
  for (std::int64_t t = hour; t < hour + kHourSeconds; t += kBeat, ++rounds) {
    const bool silent = (t - hour) % 600 == 0;  // one round in twenty
    const std::int32_t players = t == hour + 1200 + kBeat ? 40 : 3;
    Record(*store, MakeRound(t, {silent ? Silent(1) : Answered(1, players)}));
    if (!silent) {
      ++answered;
      sum += players;
    }
  }
  Rollup expected;
  expected.t = hour;
  expected.span = kHourSeconds;
  expected.rounds = rounds;
  expected.answered = answered;
  expected.players_min = 3;
  expected.players_max = 40;
  expected.players_max_t = hour + 1200 + kBeat;
  expected.players_sum = sum;
  expected.max_players = 16;
  expected.ping_min = expected.ping_max = 41;
  expected.ping_sum = 41LL * answered;

  // Still open: made from the raw rounds, nothing stored yet.
  EXPECT_EQ(Rollups(1, Resolution::kHour, kMonday, hour + kHourSeconds),
            std::vector<Rollup>{expected});
  EXPECT_EQ(RawFile(path_).Int("SELECT count(*) FROM hourly"), 0);

  // The next hour's first round closes it: stored with the same figures.
  Record(*store, MakeRound(hour + kHourSeconds + 300, {Answered(1, 2)}));
  EXPECT_EQ(RawFile(path_).Int("SELECT players_max FROM hourly WHERE t = " + std::to_string(hour)),
            40);
  const std::vector<Rollup> hours = Rollups(1, Resolution::kHour, kMonday, kMonday + kDaySeconds);
  ASSERT_EQ(hours.size(), 2u);
  EXPECT_EQ(hours[0], expected);
  EXPECT_EQ(hours[1].t, hour + kHourSeconds) << "the open hour is read too";
  EXPECT_EQ(hours[1].players_max, 2);

  const std::vector<Rollup> days = Rollups(1, Resolution::kDay);
  ASSERT_EQ(days.size(), 1u);
  EXPECT_EQ(days[0].players_max, 40);
  EXPECT_EQ(days[0].rounds, rounds + 1);

  // The mean hides the peak; the rollup's band and the peak do not.
  ASSERT_TRUE(AverageOf(hours).has_value());
  EXPECT_LT(*AverageOf(hours), 4.0);
  EXPECT_EQ(PeakOf(hours), (Peak{40, hour + 1200 + kBeat})) << "the round's moment, not the hour's";
  const auto columns =
      Reduce(SamplesOf(hours, Series::kPlayers), hour - 6 * kDaySeconds, hour + kDaySeconds, 600);
  double highest = 0;
  for (const PlotColumn& column : columns) {
    if (column.has_value) highest = std::max(highest, column.max);
  }
  EXPECT_EQ(highest, 40.0);
}

// An hour whose counts include one of a billion and one below zero, and a
// peak that comes twice: its rollup, made from the raw rounds while the
// hour is open, after a restart and once stored, leaves both counts out,
// counts them, and keeps the moment of the later peak.
TEST_F(HistoryTest, RollupsLeaveOutCountsOutOfBoundsAndKeepTheMomentOfThePeak) {
  const std::int64_t hour = kMonday + kHourSeconds;
  const std::vector<std::pair<std::int64_t, std::int32_t>> counts = {
      {hour + 60, 4},    {hour + 600, 15},  {hour + 900, 999999999},
      {hour + 1200, -3}, {hour + 1500, 15}, {hour + 1800, kMostPlayers + 1},
      {hour + 2100, 7}};
  Rollup expected;
  expected.t = hour;
  expected.span = kHourSeconds;
  for (const auto& [t, players] : counts) expected.Add(Answer{players, 16, 41}, t);
  expected.Add(std::nullopt, hour + 2400);
  ASSERT_EQ(expected.players_left_out, 3);
  ASSERT_EQ(expected.players_max, 15);
  ASSERT_EQ(expected.players_max_t, hour + 1500);

  {
    auto store = Open();
    for (const auto& [t, players] : counts)
      Record(*store, MakeRound(t, {Answered(1, players)}, 300));
    Record(*store, MakeRound(hour + 2400, {Silent(1)}, 300));
    EXPECT_EQ(Rollups(1, Resolution::kHour), std::vector<Rollup>{expected}) << "open";
  }
  auto store = Open();  // the open hour made anew from its rounds
  EXPECT_EQ(Rollups(1, Resolution::kHour), std::vector<Rollup>{expected}) << "after a restart";
  Record(*store, MakeRound(hour + kHourSeconds, {Silent(1)}, 300));
  EXPECT_EQ(Rollups(1, Resolution::kHour, hour, hour + kHourSeconds), std::vector<Rollup>{expected})
      << "stored";
  RawFile file(path_);
  EXPECT_EQ(file.Int("SELECT players_max_t FROM hourly"), hour + 1500);
  EXPECT_EQ(file.Int("SELECT players_left_out FROM hourly"), 3);
  const std::vector<Rollup> days = Rollups(1, Resolution::kDay);
  ASSERT_EQ(days.size(), 1u);
  EXPECT_EQ(PeakOf(days), (Peak{15, hour + 1500}));
  EXPECT_EQ(LeftOutOf(days), 3);
}

// An hour with rounds and no answer is stored with no figures, so that a
// round recorded into it later, after the clock was set back, is its only
// figure and not one beside a zero.
TEST_F(HistoryTest, AWhollySilentHourIsStoredAsNullAndALateAnswerIsItsOnlyFigure) {
  const std::int64_t hour = kMonday + kHourSeconds;
  auto store = Open();
  for (std::int64_t t = hour; t < hour + kHourSeconds; t += 600) {
    Record(*store, MakeRound(t, {Silent(1)}, 600));
  }
  Record(*store, MakeRound(hour + kHourSeconds, {Silent(1)}, 600));  // closes the hour
  RawFile file(path_);
  const std::string row = "FROM hourly WHERE t = " + std::to_string(hour);
  EXPECT_EQ(file.Int("SELECT count(*) " + row +
                     " AND answered = 0 AND players_min IS NULL AND players_max IS NULL"
                     " AND players_max_t IS NULL AND max_players IS NULL AND ping_min IS NULL"
                     " AND ping_max IS NULL"),
            1)
      << file.Text("SELECT quote(players_min) || ',' || quote(players_max) " + row);

  // The clock set back into the hour, with an answer.
  Record(*store, MakeRound(hour + 1234, {Answered(1, 7)}, 0));
  const std::vector<Rollup> hours = Rollups(1, Resolution::kHour, hour, hour + kHourSeconds);
  ASSERT_EQ(hours.size(), 1u);
  EXPECT_EQ(hours[0].answered, 1);
  EXPECT_EQ(hours[0].players_min, 7);
  EXPECT_EQ(hours[0].players_max, 7);
  EXPECT_EQ(hours[0].players_max_t, hour + 1234);
  EXPECT_EQ(hours[0].ping_min, 41);
  EXPECT_EQ(file.Int("SELECT players_min " + row), 7);
}

// Rollups equal those made from every round recorded, however the
// program's runs, the hours and days, and a clock set back fall.
TEST_F(HistoryTest, RollupsMatchTheRoundsAcrossRestartsAndAClockSetBack) {
  std::mt19937 random(26);
  std::map<std::pair<int, std::int64_t>, Rollup> hourly, daily;
  auto expect = [&](int server, std::int64_t t, const std::optional<Answer>& answer) {
    for (const auto& [table, span] :
         {std::pair{&hourly, kHourSeconds}, std::pair{&daily, kDaySeconds}}) {
      Rollup& rollup = (*table)[{server, BucketStart(t, span)}];
      rollup.t = BucketStart(t, span);
      rollup.span = span;
      rollup.Add(answer, t);
    }
  };
  std::int64_t t = kMonday + 5;
  auto store = Open();
  for (int round = 0; round < 900; ++round) {
    if (random() % 97 == 0) {
      store.reset();  // the program ends, and starts again later
      t += random() % (3 * kHourSeconds);
      clock_.Set(t);
      store = Open();
    }
    t += random() % 4 == 0 ? 60 + random() % 1200 : kBeat;
    std::int64_t at = t;
    if (round == 500) at = t - 2 * kHourSeconds - 7;  // the clock was set back for one round
    std::vector<Sample> samples;
    for (int server = 1; server <= 3; ++server) {
      if (random() % 5 == 0) continue;  // not listed this round
      const Sample sample =
          random() % 6 == 0 ? Silent(server) : Answered(server, static_cast<int>(random() % 30));
      samples.push_back(sample);
      expect(server, at, AnswerOf(sample));
    }
    Record(*store, MakeRound(at, samples));
  }
  for (int server = 1; server <= 3; ++server) {
    for (const auto& [table, resolution] :
         {std::pair{&hourly, Resolution::kHour}, std::pair{&daily, Resolution::kDay}}) {
      std::vector<Rollup> expected;
      for (const auto& [key, rollup] : *table) {
        if (key.first == server) expected.push_back(rollup);
      }
      EXPECT_EQ(Rollups(server, resolution), expected)
          << "server " << server << ", resolution " << static_cast<int>(resolution);
    }
  }
  // Most of it was written as the hours closed, not made on reading.
  EXPECT_GT(RawFile(path_).Int("SELECT count(*) FROM hourly"), 3 * 20);
}

TEST_F(HistoryTest, HoursThatClosedWhileNoProgramRanAreRolledUpAtTheStart) {
  {
    auto store = Open();
    for (std::int64_t t = kMonday + 600; t < kMonday + 1800; t += kBeat) {
      Record(*store, MakeRound(t, {Answered(1, 7)}));
    }
  }
  clock_.Set(kMonday + 3 * kHourSeconds);
  auto store = Open();
  RawFile file(path_);
  EXPECT_EQ(file.Int("SELECT rounds FROM hourly WHERE t = " + std::to_string(kMonday)), 40);
  EXPECT_EQ(file.Int("SELECT t FROM marks WHERE name = 'hour'"), kMonday + 3 * kHourSeconds);
  EXPECT_EQ(file.Int("SELECT count(*) FROM daily"), 0) << "the day is still open";
  EXPECT_EQ(file.Int("SELECT count(*) FROM rounds"), 40) << "the closed hour's rounds";
  EXPECT_EQ(file.Int("SELECT count(*) FROM open_rounds"), 0);
  EXPECT_EQ(file.Int("SELECT count(*) FROM open_times"), 0);
  EXPECT_EQ(Raw(1).size(), 40u) << "the raw rounds stay";
}

// --- Retention ---

TEST_F(HistoryTest, RetentionTrimsOneServersDayATransaction) {
  constexpr int kDays = 100;
  constexpr std::int64_t kStep = 15 * 60;
  constexpr std::int64_t kRoundsADay = kDaySeconds / kStep;
  auto store = Open();
  for (std::int64_t t = kMonday; t < kMonday + kDays * kDaySeconds; t += kStep) {
    const std::string today = "day" + std::to_string((t - kMonday) / kDaySeconds);
    Record(*store, MakeRound(t,
                             {Answered(1, 3, today), Answered(2, 4, today),
                              Answered(3, 5, "one map for good")},
                             static_cast<std::int32_t>(kStep)));
  }
  const std::int64_t now = kMonday + kDays * kDaySeconds;
  clock_.Set(now);

  RawFile file(path_);
  auto counts = [&] {
    std::vector<std::int64_t> per_server;
    for (const char* table : {kAllRounds, "hourly", "events"}) {
      for (int server = 1; server <= 3; ++server) {
        per_server.push_back(file.Int(std::string("SELECT count(*) FROM ") + table +
                                      " WHERE server = " + std::to_string(server)));
      }
    }
    return per_server;
  };
  int steps = 0;
  std::vector<std::int64_t> before = counts();
  while (store->TrimStep()) {
    ++steps;
    const std::vector<std::int64_t> after = counts();
    int changed = 0;
    for (std::size_t i = 0; i < after.size(); ++i) {
      if (after[i] == before[i]) continue;
      ++changed;
      EXPECT_LE(before[i] - after[i], kRoundsADay) << "more than a day's rows in one step";
    }
    EXPECT_EQ(changed, 1) << "step " << steps << " trimmed " << changed << " servers' tables";
    before = after;
  }
  EXPECT_EQ(store->error(), "");
  EXPECT_GE(steps, 3 * (kDays - 7)) << "the raw rounds went a day at a time";
  EXPECT_FALSE(store->TrimStep()) << "nothing is due until the next day closes";

  const std::int64_t raw_cutoff = now - kRawKeepSeconds;
  const std::int64_t hour_cutoff = now - kHourlyKeepSeconds;
  EXPECT_EQ(file.Int(std::string("SELECT count(*) FROM ") + kAllRounds + " WHERE t < " +
                     std::to_string(raw_cutoff)),
            0);
  EXPECT_EQ(file.Int(std::string("SELECT count(*) FROM ") + kAllRounds), 3 * 7 * kRoundsADay);
  EXPECT_EQ(file.Int("SELECT count(*) FROM hourly WHERE t < " + std::to_string(hour_cutoff)), 0);
  EXPECT_EQ(file.Int("SELECT count(*) FROM hourly"), 3 * 90 * 24 - 3)
      << "the last hour is still open";
  EXPECT_EQ(file.Int("SELECT count(*) FROM daily"), 3 * (kDays - 1)) << "daily rollups stay";
  EXPECT_EQ(file.Int("SELECT count(*) FROM events WHERE server = 1 AND kind = 2"), 90);
  EXPECT_EQ(file.Text("SELECT text FROM events WHERE server = 3 AND kind = 2"), "one map for good")
      << "a server's latest map stays, however old";

  // Reads agree: the month from hourly rollups, all time from daily ones.
  EXPECT_EQ(Rollups(1, Resolution::kHour, kMonday, now).front().t, hour_cutoff);
  EXPECT_EQ(Rollups(1, Resolution::kDay, kMonday, now).size(), static_cast<std::size_t>(kDays));

  // The next day's close makes a trim due again.
  Record(*store, MakeRound(now + kDaySeconds, {Answered(1, 3)}));
  EXPECT_TRUE(store->TrimStep());
}

// The writer's thread trims after each day that closes while it runs, not
// only once at its start: a monitor left running for weeks keeps a week of
// rounds, not all of them.
TEST_F(HistoryTest, TheWriterTrimsAgainAtEachDaysClose) {
  auto noon = [](int day) { return kMonday + day * kDaySeconds + 12 * kHourSeconds; };
  {
    auto store = Open();
    for (int day = 0; day <= 8; ++day) Record(*store, MakeRound(noon(day), {Answered(1, day)}));
  }
  RawFile file(path_);
  auto oldest = [&] { return file.Int(std::string("SELECT min(t) FROM ") + kAllRounds); };
  Writer writer(path_, clock_);
  // Noon on day 1 is a week ago, and stays.
  EXPECT_TRUE(WaitFor([&] { return oldest() == noon(1); })) << "at the start";
  for (int day = 9; day <= 10; ++day) {
    clock_.Set(noon(day));
    ASSERT_TRUE(writer.Submit(MakeRound(noon(day), {Answered(1, day)})));
    ASSERT_TRUE(WaitFor([&] { return oldest() == noon(day - 7); }))
        << "the close of day " << day - 1 << " trimmed nothing";
  }
  EXPECT_EQ(writer.stats().dropped, 0u);
}

// --- Bounds on what is kept ---

// Rows of `table` whose server the servers table no longer holds.
std::int64_t Orphans(RawFile& file, const std::string& table) {
  return file.Int("SELECT count(*) FROM " + table +
                  " WHERE server NOT IN (SELECT id FROM servers)");
}

// Servers 2 and 3 are heard from once, then 2 is never asked again and 3
// is listed but silent, while 1 answers every hour: past the raw rounds'
// keep the store forgets 2 and 3, then the trim takes 2 whole, and 3 stays
// in the file with its silent rounds.
TEST_F(HistoryTest, AServerUnheardFromLongerThanTheRawRoundsIsForgottenAndThenDropped) {
  auto store = Open();
  Record(*store, MakeRound(kMonday,
                           {Answered(1, 3), Answered(2, 4, "gone-map", "Gone"),
                            Answered(3, 5, "dm3", "Quiet")},
                           kHourSeconds));
  EXPECT_EQ(store->servers_in_memory(), 3u);
  std::int64_t t = kMonday;
  while (t < kMonday + 9 * kDaySeconds) {
    t += kHourSeconds;
    Record(*store, MakeRound(t, {Answered(1, 3), Silent(3)}, kHourSeconds));
    if (t == kMonday + kRawKeepSeconds) {
      EXPECT_EQ(store->servers_in_memory(), 3u) << "heard from as long ago as the rounds are kept";
    }
    if (t == kMonday + kRawKeepSeconds + kHourSeconds) {
      EXPECT_EQ(store->servers_in_memory(), 1u) << "2 unseen and 3 silent for longer";
    }
  }
  EXPECT_EQ(store->servers_in_memory(), 1u) << "a silent server is not held again";

  int steps = 0;
  while (store->TrimStep()) ++steps;
  EXPECT_EQ(store->error(), "");
  EXPECT_GT(steps, 0);
  RawFile file(path_);
  const auto servers_at = [&](int n) {
    return file.Int("SELECT count(*) FROM servers WHERE address = " +
                    std::to_string(AddressKey(Server(n))));
  };
  EXPECT_EQ(servers_at(1), 1);
  EXPECT_EQ(servers_at(2), 0) << "no round of it was left";
  EXPECT_EQ(servers_at(3), 1) << "its silent rounds are kept";
  for (const char* table : {kAllRounds, "events", "hourly", "daily"}) {
    EXPECT_EQ(Orphans(file, table), 0) << table;
  }
  EXPECT_EQ(file.Int("SELECT count(*) FROM events WHERE server = (SELECT id FROM servers"
                     " WHERE address = " +
                     std::to_string(AddressKey(Server(3))) + ")"),
            2)
      << "the name and map of the server kept";

  // Back again, it is a new server, its name and map written anew.
  Record(*store, MakeRound(t + kHourSeconds, {Answered(1, 3), Answered(2, 4, "gone-map", "Gone")},
                           kHourSeconds));
  auto reader = Read();
  ASSERT_TRUE(reader);
  std::vector<Event> names;
  ASSERT_TRUE(reader->Events(Server(2), EventKind::kName, 0, t + 2 * kHourSeconds, &names));
  EXPECT_EQ(names, (std::vector<Event>{{t + kHourSeconds, "Gone"}}));
  EXPECT_EQ(Raw(2).size(), 1u);
}

// Every round brings as many new senders as the monitor gives a broadcast
// entry's rows, well past the most servers the file holds, beside two real
// servers: the file and the writer's memory stop at the bound, and the
// senders unheard from the longest go first with all they had. The real
// servers keep their rounds: one in every round, and one that stops
// answering as the bound is met, heard from later than the file was told.
TEST_F(HistoryTest, ForgedSendersNeverGrowTheFileOrTheMemoryPastTheBound) {
  constexpr int kForgedARound = 4096;
  const int rounds = static_cast<int>(kMostServers / kForgedARound) + 4;
  const int second_answers = rounds - 4;
  {
    Writer writer(path_, clock_);
    for (int r = 0; r < rounds; ++r) {
      const std::int64_t t = kMonday + r * kBeat;
      clock_.Set(t);
      Round round = MakeRound(t, {Answered(1, 5)});
      if (r < second_answers) round.samples.push_back(Answered(2, 6));
      for (int i = 0; i < kForgedARound; ++i)
        round.samples.push_back(testing::ForgedSample(r * kForgedARound + i));
      ASSERT_TRUE(writer.Submit(std::move(round)));
      ASSERT_TRUE(writer.WaitIdle(60s));
      EXPECT_LE(writer.stats().servers_in_memory, static_cast<std::size_t>(kMostServers));
    }
    const Writer::Stats stats = writer.stats();
    EXPECT_EQ(stats.recorded, static_cast<std::uint64_t>(rounds));
    EXPECT_EQ(stats.dropped, 0u);
    EXPECT_EQ(stats.servers_in_memory, static_cast<std::size_t>(kMostServers));
    // The day closes.
    clock_.Set(kMonday + kDaySeconds);
    ASSERT_TRUE(writer.Submit(MakeRound(kMonday + kDaySeconds, {Answered(1, 5)})));
    ASSERT_TRUE(writer.WaitIdle(60s));
  }
  RawFile file(path_);
  EXPECT_EQ(file.Int("SELECT count(*) FROM servers"), kMostServers);
  const auto servers_of = [&](const Sample& sample) {
    return file.Int("SELECT count(*) FROM servers WHERE address = " +
                    std::to_string(AddressKey(sample.address)));
  };
  EXPECT_EQ(servers_of(testing::ForgedSample(0)), 0) << "among the longest unheard from";
  EXPECT_EQ(servers_of(testing::ForgedSample(rounds * kForgedARound - 1)), 1)
      << "of the last round";
  EXPECT_EQ(Raw(1).size(), static_cast<std::size_t>(rounds + 1));
  EXPECT_EQ(Raw(2).size(), static_cast<std::size_t>(second_answers));
  for (const char* table : {kAllRounds, "events", "hourly", "daily"}) {
    EXPECT_EQ(Orphans(file, table), 0) << table;
  }
}

// --- Schema versions ---

TEST_F(HistoryTest, AFileOfTheFirstVersionIsUpgradedWithItsRoundsRolledUp) {
  // The first version's tables, as its program made them: raw rounds,
  // servers and events, and no rollups.
  std::map<std::int64_t, Rollup> expected_hours;
  std::vector<RawRound> expected_raw;
  {
    RawFile old(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(old.ok());
    std::string sql =
        "PRAGMA application_id = 1148349512; PRAGMA user_version = 1; BEGIN;"
        "CREATE TABLE servers(id INTEGER PRIMARY KEY, address INTEGER NOT NULL UNIQUE);"
        "CREATE TABLE rounds(server INTEGER NOT NULL, t INTEGER NOT NULL, beat INTEGER NOT NULL,"
        "  players INTEGER, max_players INTEGER, ping INTEGER,"
        "  PRIMARY KEY (server, t)) WITHOUT ROWID;"
        "CREATE TABLE events(server INTEGER NOT NULL, kind INTEGER NOT NULL,"
        "  t INTEGER NOT NULL, text BLOB NOT NULL, PRIMARY KEY (server, kind, t)) WITHOUT ROWID;";
    sql += "INSERT INTO servers VALUES (1, " + std::to_string(AddressKey(Server(1))) + ");";
    sql += "INSERT INTO events VALUES (1, 2, " + std::to_string(kMonday) + ", 'dm1');";
    int n = 0;
    for (std::int64_t t = kMonday; t < kMonday + 2 * kDaySeconds; t += 600, ++n) {
      const bool silent = n % 7 == 0;
      const int players = n % 13;
      sql += "INSERT INTO rounds VALUES (1, " + std::to_string(t) + ", 600, " +
             (silent ? "NULL, NULL, NULL" : std::to_string(players) + ", 16, 50") + ");";
      const std::optional<Answer> answer =
          silent ? std::nullopt : std::optional<Answer>(Answer{players, 16, 50});
      expected_raw.push_back({t, 600, answer});
      Rollup& hour = expected_hours[BucketStart(t, kHourSeconds)];
      hour.t = BucketStart(t, kHourSeconds);
      hour.span = kHourSeconds;
      hour.Add(answer, t);
    }
    ASSERT_EQ(old.Exec(sql + "COMMIT"), "");
  }
  clock_.Set(kMonday + 2 * kDaySeconds + 600);
  auto store = Open();
  ASSERT_TRUE(store);

  RawFile file(path_);
  EXPECT_EQ(file.Int("PRAGMA user_version"), 3);
  EXPECT_EQ(file.Text("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(file.Int("SELECT count(*) FROM hourly WHERE server = 1"), 48)
      << "the closed hours are stored, not only made on reading";
  EXPECT_EQ(file.Int("SELECT count(*) FROM daily WHERE server = 1"), 2);
  EXPECT_EQ(Raw(1), expected_raw);
  std::vector<Rollup> hours;
  for (const auto& [t, rollup] : expected_hours) hours.push_back(rollup);
  EXPECT_EQ(Rollups(1, Resolution::kHour), hours);

  // And it goes on as a file of this version.
  Record(*store, MakeRound(kMonday + 2 * kDaySeconds + 630, {Answered(1, 9, "dm1")}));
  EXPECT_EQ(Raw(1).back().answer, (Answer{9, 16, 41}));
  EXPECT_EQ(file.Int("SELECT count(*) FROM events WHERE kind = 2"), 1)
      << "the map was known from the old file";
}

// A file of the second version, made by its own statements: its rollups
// get the new columns with the start of their hour or day as the moment of
// their maximum, every server when it was last heard from, and the file
// goes on as one of this version.
TEST_F(HistoryTest, AFileOfTheSecondVersionIsUpgradedWithItsRollupsMomentAtTheirStart) {
  const std::int64_t hour = kMonday + 2 * kHourSeconds;
  const std::int64_t open_hour = kMonday + 5 * kHourSeconds;
  {
    RawFile old(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(old.ok());
    std::string sql =
        "PRAGMA application_id = 1148349512; PRAGMA user_version = 2; BEGIN;"
        "CREATE TABLE servers(id INTEGER PRIMARY KEY, address INTEGER NOT NULL UNIQUE);"
        "CREATE TABLE rounds(server INTEGER NOT NULL, t INTEGER NOT NULL, beat INTEGER NOT NULL,"
        "  players INTEGER, max_players INTEGER, ping INTEGER,"
        "  PRIMARY KEY (server, t)) WITHOUT ROWID;"
        "CREATE TABLE events(server INTEGER NOT NULL, kind INTEGER NOT NULL, t INTEGER NOT NULL,"
        "  text BLOB NOT NULL, PRIMARY KEY (server, kind, t)) WITHOUT ROWID;"
        "CREATE TABLE hourly(server INTEGER NOT NULL, t INTEGER NOT NULL, rounds INTEGER NOT NULL,"
        "  answered INTEGER NOT NULL, players_min INTEGER, players_max INTEGER,"
        "  players_sum INTEGER NOT NULL, max_players INTEGER, ping_min INTEGER, ping_max INTEGER,"
        "  ping_sum INTEGER NOT NULL, PRIMARY KEY (server, t)) WITHOUT ROWID;"
        "CREATE TABLE daily(server INTEGER NOT NULL, t INTEGER NOT NULL, rounds INTEGER NOT NULL,"
        "  answered INTEGER NOT NULL, players_min INTEGER, players_max INTEGER,"
        "  players_sum INTEGER NOT NULL, max_players INTEGER, ping_min INTEGER, ping_max INTEGER,"
        "  ping_sum INTEGER NOT NULL, PRIMARY KEY (server, t)) WITHOUT ROWID;"
        "CREATE TABLE marks(name TEXT PRIMARY KEY, t INTEGER NOT NULL) WITHOUT ROWID;"
        "CREATE TABLE open_rounds(t INTEGER NOT NULL, server INTEGER NOT NULL,"
        "  beat INTEGER NOT NULL, players INTEGER, max_players INTEGER, ping INTEGER,"
        "  PRIMARY KEY (t, server)) WITHOUT ROWID;"
        "CREATE TABLE open_times(t INTEGER PRIMARY KEY);";
    sql += "INSERT INTO marks VALUES ('hour', " + std::to_string(open_hour) + "), ('day', " +
           std::to_string(kMonday) + ");";
    for (int n : {1, 2}) {
      sql += "INSERT INTO servers VALUES (" + std::to_string(n) + ", " +
             std::to_string(AddressKey(Server(n))) + ");";
    }
    // Server 1 answered in the closed hour and in the open one; server 2
    // only the closed hour's first round, and is silent since.
    sql += "INSERT INTO rounds VALUES (1, " + std::to_string(hour + 600) + ", 600, 12, 16, 41);";
    sql += "INSERT INTO rounds VALUES (2, " + std::to_string(hour) + ", 600, 3, 16, 42);";
    sql +=
        "INSERT INTO rounds VALUES (2, " + std::to_string(hour + 600) + ", 600, NULL, NULL, NULL);";
    sql += "INSERT INTO hourly VALUES (1, " + std::to_string(hour) +
           ", 1, 1, 12, 12, 12, 16, 41, 41, 41);";
    sql += "INSERT INTO hourly VALUES (2, " + std::to_string(hour) +
           ", 2, 1, 3, 3, 3, 16, 42, 42, 42);";
    sql += "INSERT INTO hourly VALUES (2, " + std::to_string(hour + kHourSeconds) +
           ", 1, 0, NULL, NULL, 0, NULL, NULL, NULL, 0);";
    sql += "INSERT INTO open_times VALUES (" + std::to_string(open_hour + 60) + ");";
    sql += "INSERT INTO open_rounds VALUES (" + std::to_string(open_hour + 60) +
           ", 1, 600, 5, 16, 41);";
    sql += "INSERT INTO events VALUES (1, 1, " + std::to_string(hour + 600) + ", 'One');";
    ASSERT_EQ(old.Exec(sql + "COMMIT"), "");
  }
  clock_.Set(open_hour + 120);
  auto store = Open();
  ASSERT_TRUE(store);

  RawFile file(path_);
  EXPECT_EQ(file.Int("PRAGMA user_version"), 3);
  const std::string at_hour = " FROM hourly WHERE t = " + std::to_string(hour);
  EXPECT_EQ(
      file.Int("SELECT count(*)" + at_hour + " AND players_max_t = t AND players_left_out = 0"), 2);
  EXPECT_EQ(file.Int("SELECT count(*) FROM hourly WHERE answered = 0 AND players_max_t IS NULL"),
            1);
  EXPECT_EQ(file.Int("SELECT seen FROM servers WHERE id = 1"), open_hour + 60);
  EXPECT_EQ(file.Int("SELECT seen FROM servers WHERE id = 2"), hour);
  const std::vector<Rollup> hours = Rollups(1, Resolution::kHour, hour, open_hour + kHourSeconds);
  ASSERT_EQ(hours.size(), 2u);
  EXPECT_EQ(PeakOf(std::span(hours).first(1)), (Peak{12, hour})) << "kept as the hour's start";
  EXPECT_EQ(hours[1].players_max_t, open_hour + 60) << "the open hour, made from its rounds";

  // It goes on as a file of this version.
  Record(*store, MakeRound(open_hour + 300, {Answered(1, 20, "dm1", "One")}, 600));
  Record(*store, MakeRound(open_hour + kHourSeconds, {Answered(1, 2, "dm1", "One")}, 600));
  EXPECT_EQ(file.Int("SELECT players_max_t FROM hourly WHERE server = 1 AND t = " +
                     std::to_string(open_hour)),
            open_hour + 300);
  EXPECT_EQ(file.Int("SELECT count(*) FROM events WHERE server = 1 AND kind = 1"), 1)
      << "the name was known from the old file";
}

TEST_F(HistoryTest, AFileOfANewerVersionIsLeftExactlyAsItIs) {
  {
    auto store = Open();
    Record(*store, MakeRound(kMonday, {Answered(1, 5)}));
  }
  ASSERT_EQ(RawFile(path_).Exec("PRAGMA user_version = 4"), "");
  const std::vector<std::uint8_t> bytes = TempDir::ReadFile(path_);

  OpenResult result;
  EXPECT_FALSE(Store::Open(path_, clock_, &result));
  EXPECT_EQ(result.status, OpenResult::Status::kNewerSchema);
  EXPECT_NE(result.message.find("newer"), std::string::npos) << result.message;
  EXPECT_NE(result.message.find(path_), std::string::npos) << result.message;
  EXPECT_EQ(TempDir::ReadFile(path_), bytes);

  std::string error;
  EXPECT_FALSE(Reader::Open(path_, &error));
  EXPECT_NE(error, "");

  // The writer says so once, keeps no history and counts nothing dropped.
  {
    Writer writer(path_, clock_);
    ASSERT_TRUE(writer.WaitIdle(30s));
    EXPECT_FALSE(writer.Submit(MakeRound(kMonday + 30, {Answered(1, 5)})));
    const std::vector<std::string> notices = writer.TakeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], result.message);
    EXPECT_TRUE(writer.TakeNotices().empty());
    EXPECT_EQ(writer.stats().dropped, 0u);
  }
  EXPECT_EQ(TempDir::ReadFile(path_), bytes);
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_EQ(entry.path().filename().string().find("damaged"), std::string::npos)
        << "a newer file is no damage: " << entry.path();
  }
}

TEST_F(HistoryTest, AnotherProgramsDatabaseIsNeitherUsedNorMoved) {
  ASSERT_EQ(RawFile(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)
                .Exec("CREATE TABLE bookmarks(url TEXT)"),
            "");
  const std::vector<std::uint8_t> bytes = TempDir::ReadFile(path_);
  OpenResult result;
  EXPECT_FALSE(Store::Open(path_, clock_, &result));
  EXPECT_EQ(result.status, OpenResult::Status::kUnavailable);
  EXPECT_NE(result.message.find("another program"), std::string::npos) << result.message;
  EXPECT_EQ(TempDir::ReadFile(path_), bytes);
}

// --- Files that cannot be used ---

struct DamageCase {
  const char* name;
  // Damages the history file at the path, which holds rounds.
  void (*damage)(const std::string& path);
};

void Overwrite(const std::string& path, long offset, const std::string& bytes) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  ASSERT_TRUE(file.is_open());
  file.seekp(offset);
  ASSERT_TRUE(file.write(bytes.data(), static_cast<std::streamsize>(bytes.size())));
}

class DamagedFileTest : public HistoryTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedFileTest, IsMovedAsideWithItsLogAndANewOneStarted) {
  {
    auto store = Open();
    Record(*store, MakeRound(kMonday, {Answered(1, 5)}));
  }
  GetParam().damage(path_);
  dir_.Write("history.sqlite-wal", {'o', 'l', 'd', ' ', 'l', 'o', 'g'});
  dir_.Write("history.sqlite-shm", {'o', 'l', 'd'});
  // An aside copy from before, which the new one replaces.
  dir_.Write("history.sqlite.damaged-2020-01-01", {'x'});
  dir_.Write("history.sqlite.damaged-2020-01-01-wal", {'x'});
  const std::vector<std::uint8_t> bytes = dir_.Read("history.sqlite");
  const std::vector<std::uint8_t> log = dir_.Read("history.sqlite-wal");

  clock_.Set(kMonday + 12 * kHourSeconds);
  OpenResult result;
  auto store = Store::Open(path_, clock_, &result);
  ASSERT_TRUE(store) << result.message;
  EXPECT_EQ(result.status, OpenResult::Status::kStartedAnew);

  const std::time_t now = kMonday + 12 * kHourSeconds;
  std::tm local{};
  ::localtime_r(&now, &local);
  char date[16];
  std::strftime(date, sizeof(date), "%Y-%m-%d", &local);
  const std::string aside = path_ + ".damaged-" + date;
  EXPECT_EQ(result.aside, aside);
  EXPECT_NE(result.message.find(aside), std::string::npos) << result.message;
  EXPECT_EQ(TempDir::ReadFile(aside), bytes);
  EXPECT_EQ(TempDir::ReadFile(aside + "-wal"), log) << "the log goes with its file";
  EXPECT_TRUE(std::filesystem::exists(aside + "-shm"));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("history.sqlite.damaged-2020-01-01")));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("history.sqlite.damaged-2020-01-01-wal")));

  // A new history, in use.
  Record(*store, MakeRound(kMonday + 12 * kHourSeconds, {Answered(1, 6)}));
  EXPECT_EQ(Raw(1).size(), 1u);
  store.reset();
  Open();  // said once: opened again, nothing to say
}

INSTANTIATE_TEST_SUITE_P(Damage, DamagedFileTest,
                         ::testing::Values(DamageCase{"NotADatabaseAtAll",
                                                      [](const std::string& path) {
                                                        std::filesystem::resize_file(path, 0);
                                                        std::string text;
                                                        for (int i = 0; i < 200; ++i)
                                                          text +=
                                                              "10.0.0.1:3122 is not a database\n";
                                                        Overwrite(path, 0, text);
                                                      }},
                                           DamageCase{"HeaderOverwritten",
                                                      [](const std::string& path) {
                                                        Overwrite(path, 0, "Drelmar format 1");
                                                      }},
                                           DamageCase{"SchemaPageScrambled",
                                                      [](const std::string& path) {
                                                        Overwrite(path, 100,
                                                                  std::string(3000, '\xA5'));
                                                      }}),
                         [](const auto& info) { return std::string(info.param.name); });

// Damage that no open saw, met by a write: the writer moves the file aside
// and goes on with a new one.
TEST_F(HistoryTest, DamageFoundByAWriteMovesTheFileAsideAndTheWriterGoesOn) {
  Writer writer(path_, clock_);
  ASSERT_TRUE(writer.Submit(MakeRound(kMonday, {Answered(1, 5), Answered(2, 6)})));
  ASSERT_TRUE(writer.WaitIdle(30s));
  {
    // Everything into the file, then the open hour's pages scrambled, then
    // a change through SQLite so the writer reads its pages anew.
    RawFile file(path_);
    // "0": not busy, done; the writer's own checkpoint may be running.
    ASSERT_TRUE(WaitFor([&] { return file.Text("PRAGMA wal_checkpoint(TRUNCATE)") == "0"; }));
    const std::int64_t page_size = file.Int("PRAGMA page_size");
    for (const char* table : {"open_times", "open_rounds"}) {
      const std::int64_t page =
          file.Int(std::string("SELECT rootpage FROM sqlite_master WHERE name = '") + table + "'");
      ASSERT_GT(page, 1) << table;
      Overwrite(path_, (page - 1) * page_size,
                std::string(static_cast<std::size_t>(page_size), '\xFF'));
    }
    ASSERT_EQ(file.Exec("UPDATE marks SET t = t"), "");
  }
  ASSERT_TRUE(writer.Submit(MakeRound(kMonday + kBeat, {Answered(1, 7)})));
  ASSERT_TRUE(writer.WaitIdle(30s));
  EXPECT_EQ(writer.stats().dropped, 1u) << "the round that met the damage";
  const std::vector<std::string> notices = writer.TakeNotices();
  ASSERT_EQ(notices.size(), 2u) << "the round dropped, and the file moved aside";
  const std::string said = notices[0] + "\n" + notices[1];
  EXPECT_NE(said.find("dropped"), std::string::npos) << said;
  EXPECT_NE(said.find("moved aside"), std::string::npos) << said;
  bool aside = false;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    aside |= entry.path().filename().string().starts_with("history.sqlite.damaged-");
  }
  EXPECT_TRUE(aside);

  ASSERT_TRUE(writer.Submit(MakeRound(kMonday + 2 * kBeat, {Answered(1, 8)})));
  ASSERT_TRUE(writer.WaitIdle(30s));
  EXPECT_EQ(Raw(1), (std::vector<RawRound>{{kMonday + 2 * kBeat, kBeat, Answer{8, 16, 41}}}))
      << "the new file holds the rounds after the damage";
}

// What another program may plant in the file: a trigger on the insert of an
// open round that would run for ever (a four-fold cross join of a thousand
// rows, with nothing for SQLite to cut short), the table it reads, and a
// view.
constexpr char kEndlessTrigger[] =
    "CREATE TABLE pad(x);"
    "INSERT INTO pad WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n"
    "  WHERE i < 1000) SELECT i FROM n;"
    "CREATE TRIGGER endless AFTER INSERT ON open_rounds BEGIN"
    "  SELECT count(*) FROM pad AS a, pad AS b, pad AS c, pad AS d; END;";
constexpr char kView[] = "CREATE VIEW recent AS SELECT * FROM rounds;";

// A file whose schema holds what the program never made is no history to
// run: it goes aside, as it stands, and the rounds go to a new file.
TEST_F(HistoryTest, AFilePlantedWithATriggerAndAViewIsMovedAsideAndHistoryGoesOn) {
  {
    auto store = Open();
    Record(*store, MakeRound(kMonday, {Answered(1, 5)}));
  }
  ASSERT_EQ(RawFile(path_).Exec(std::string(kEndlessTrigger) + kView), "");

  Writer writer(path_, clock_);
  ASSERT_TRUE(writer.Submit(MakeRound(kMonday + kBeat, {Answered(1, 6)})));
  ASSERT_TRUE(writer.WaitIdle(30s)) << "the trigger ran";
  EXPECT_EQ(writer.stats().recorded, 1u);
  const std::vector<std::string> notices = writer.TakeNotices();
  ASSERT_EQ(notices.size(), 1u);
  for (const char* said : {"moved aside", "trigger endless", "view recent", "table pad"}) {
    EXPECT_NE(notices[0].find(said), std::string::npos) << said << ": " << notices[0];
  }
  std::string aside;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("history.sqlite.damaged-") && name.find("-wal") == std::string::npos &&
        name.find("-shm") == std::string::npos) {
      aside = entry.path().string();
    }
  }
  ASSERT_NE(aside, "");
  EXPECT_EQ(RawFile(aside).Int("SELECT count(*) FROM sqlite_master WHERE name IN"
                               " ('endless', 'recent', 'pad')"),
            3)
      << "moved as it stands";
  EXPECT_EQ(Raw(1), (std::vector<RawRound>{{kMonday + kBeat, kBeat, Answer{6, 16, 41}}}));
}

// Planted while the writer runs, a trigger is in the schema its next
// insert reads; it never runs, and the round goes in as any other.
TEST_F(HistoryTest, ATriggerPlantedWhileTheWriterRunsNeverRuns) {
  Writer writer(path_, clock_);
  ASSERT_TRUE(writer.Submit(MakeRound(kMonday, {Answered(1, 5)})));
  ASSERT_TRUE(writer.WaitIdle(30s));
  ASSERT_EQ(RawFile(path_).Exec(kEndlessTrigger), "");
  ASSERT_TRUE(writer.Submit(MakeRound(kMonday + kBeat, {Answered(1, 6)})));
  ASSERT_TRUE(writer.WaitIdle(30s)) << "the trigger ran";
  EXPECT_EQ(writer.stats().recorded, 2u);
  EXPECT_EQ(Raw(1).size(), 2u);
}

// --- Places that cannot be used ---

struct UnusableCase {
  const char* name;
  // Makes the unusable place in `folder` (the ordinary user's) as that
  // user would meet it, and returns the history file's path there.
  std::string (*make)(const std::filesystem::path& folder);
  const char* reason;  // in the sentence said
  bool readable;       // a Reader may still read it
};

class UnusablePathTest : public HistoryTest, public ::testing::WithParamInterface<UnusableCase> {};

TEST_P(UnusablePathTest, FailsAtOnceWithItsReasonAndTouchesNothing) {
  const std::filesystem::path folder = dir_.path() / "place";
  std::filesystem::create_directory(folder);
  ASSERT_TRUE(testing::GiveToOrdinaryUser(folder.string()));
  const std::string path = GetParam().make(folder);
  std::set<std::string> before;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    before.insert(entry.path().string());
  }

  struct Outcome {
    OpenResult::Status status;
    bool store;
    bool says_reason;
    bool reader_refused;
  };
  const char* reason = GetParam().reason;
  const bool readable = GetParam().readable;
  const auto outcome = RunUnprivileged([&] {
    OpenResult result;
    const bool store = Store::Open(path, SystemWallClock(), &result) != nullptr;
    std::string error;
    const bool refused = !readable && Reader::Open(path, &error) == nullptr && !error.empty();
    return Outcome{result.status, store,
                   result.message.find(reason) != std::string::npos &&
                       result.message.find(path) != std::string::npos,
                   refused};
  });
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->status, OpenResult::Status::kUnavailable);
  EXPECT_FALSE(outcome->store);
  EXPECT_TRUE(outcome->says_reason) << "the sentence names the file and says: " << reason;
  EXPECT_EQ(outcome->reader_refused, !readable);
  std::set<std::string> after;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    after.insert(entry.path().string());
  }
  EXPECT_EQ(after, before) << "nothing made, moved or removed";
}

INSTANTIATE_TEST_SUITE_P(
    Places, UnusablePathTest,
    ::testing::Values(UnusableCase{"AFolder",
                                   [](const std::filesystem::path& folder) {
                                     const auto path = folder / "history.sqlite";
                                     std::filesystem::create_directory(path);
                                     testing::GiveToOrdinaryUser(path.string());
                                     return path.string();
                                   },
                                   "folder", false},
                      UnusableCase{"ANamedPipe",
                                   [](const std::filesystem::path& folder) {
                                     const auto path = folder / "history.sqlite";
                                     testing::MakeNamedPipe(path.string());
                                     testing::GiveToOrdinaryUser(path.string());
                                     return path.string();
                                   },
                                   "not a regular file", false},
                      UnusableCase{"AFolderTheUserMayNotWrite",
                                   [](const std::filesystem::path& folder) {
                                     const auto locked = folder / "locked";
                                     std::filesystem::create_directory(locked);
                                     testing::GiveToOrdinaryUser(locked.string());
                                     std::filesystem::permissions(locked,
                                                                  std::filesystem::perms(0555));
                                     return (locked / "history.sqlite").string();
                                   },
                                   "Permission denied", false},
                      UnusableCase{"AFileTheUserMayNotWrite",
                                   [](const std::filesystem::path& folder) {
                                     const auto path = folder / "history.sqlite";
                                     {
                                       FakeClock clock(kMonday);
                                       OpenResult result;
                                       Store::Open(path.string(), clock, &result);
                                     }
                                     testing::GiveToOrdinaryUser(path.string());
                                     std::filesystem::permissions(path,
                                                                  std::filesystem::perms(0444));
                                     return path.string();
                                   },
                                   "Permission denied", true},
                      UnusableCase{"BelowAFile",
                                   [](const std::filesystem::path& folder) {
                                     const auto file = folder / "file";
                                     std::ofstream(file) << "x";
                                     testing::GiveToOrdinaryUser(file.string());
                                     return (file / "history.sqlite").string();
                                   },
                                   "Not a directory", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HistoryTest, ANewFileAndItsFoldersArePrivateToTheUser) {
  const std::string home = dir_.File("home");
  std::filesystem::create_directory(home);
  ASSERT_TRUE(testing::GiveToOrdinaryUser(home));
  struct Modes {
    bool default_path;
    bool recorded;
    unsigned folder, file, wal, shm;
  };
  const auto modes = RunUnprivileged([&] {
    Modes m{};
    testing::SetEnvironment("XDG_DATA_HOME", home + "/data");
    const std::string path = DefaultHistoryPath();
    m.default_path = path == home + "/data/drelmar-monitor/history.sqlite";
    FakeClock clock(kMonday);
    OpenResult result;
    auto store = Store::Open(path, clock, &result);
    m.recorded = store && store->Record(MakeRound(kMonday, {Answered(1, 1)}));
    auto mode = [](const std::string& p) {
      std::error_code error;
      const auto perms = std::filesystem::status(p, error).permissions();
      return error ? 07777u : static_cast<unsigned>(perms & std::filesystem::perms::mask);
    };
    m.folder = mode(home + "/data/drelmar-monitor");
    m.file = mode(path);
    m.wal = mode(path + "-wal");
    m.shm = mode(path + "-shm");
    return m;
  });
  ASSERT_TRUE(modes.has_value());
  EXPECT_TRUE(modes->default_path) << "$XDG_DATA_HOME/drelmar-monitor/history.sqlite";
  EXPECT_TRUE(modes->recorded);
  EXPECT_EQ(modes->folder, 0700u);
  EXPECT_EQ(modes->file, 0600u);
  EXPECT_EQ(modes->wal, 0600u);
  EXPECT_EQ(modes->shm, 0600u);
}

// --- The writer's thread ---

TEST_F(HistoryTest, TheWriterRecordsOnItsOwnThreadAndSaysWhenEachRoundIsIn) {
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> called{0};
  std::atomic<std::int64_t> last{0};
  std::atomic<bool> on_caller{false};
  {
    Writer writer(path_, clock_, [&](std::int64_t t) {
      if (std::this_thread::get_id() == caller) on_caller = true;
      last = t;
      ++called;
    });
    for (int i = 0; i < 10; ++i) {
      EXPECT_TRUE(writer.Submit(MakeRound(kMonday + i * kBeat, {Answered(1, i), Silent(2)})));
    }
    ASSERT_TRUE(writer.WaitIdle(30s));
    const Writer::Stats stats = writer.stats();
    EXPECT_EQ(stats.recorded, 10u);
    EXPECT_EQ(stats.dropped, 0u);
    EXPECT_GT(stats.last_write.count(), 0);
    EXPECT_TRUE(writer.TakeNotices().empty());
  }
  EXPECT_EQ(called, 10);
  EXPECT_EQ(last, kMonday + 9 * kBeat);
  EXPECT_FALSE(on_caller);
  EXPECT_EQ(Raw(1).size(), 10u);
  for (const RawRound& round : Raw(2)) EXPECT_FALSE(round.answer.has_value());
}

TEST_F(HistoryTest, TheWriterOnAFolderSaysSoOnceAndKeepsNothing) {
  std::filesystem::create_directory(path_);
  Writer writer(path_, clock_);
  ASSERT_TRUE(writer.WaitIdle(30s));
  EXPECT_FALSE(writer.Submit(MakeRound(kMonday, {Answered(1, 1)})));
  const std::vector<std::string> notices = writer.TakeNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("folder"), std::string::npos) << notices[0];
  EXPECT_TRUE(writer.TakeNotices().empty());
  EXPECT_EQ(writer.stats().dropped, 0u) << "no history is kept, so nothing is dropped";
}

// The sqlite3 program holds the file with BEGIN EXCLUSIVE: Submit never
// waits, a round is given up after the busy timeout and counted, and once
// the program commits the writes go on.
TEST_F(HistoryTest, AFileLockedByAnotherProgramNeverHoldsUpSubmit) {
  DRELMAR_SKIP_UNLESS_INSTALLED(SQLITE3, "the sqlite3 program");
  Writer writer(path_, clock_);
  ASSERT_TRUE(writer.WaitIdle(30s));

  testing::ChildProcess sqlite({SQLITE3, path_}, "", {}, /*with_input=*/true);
  ASSERT_TRUE(sqlite.Send("BEGIN EXCLUSIVE;\nSELECT 'locked';\n"));
  ASSERT_TRUE(sqlite.WaitForLine("locked"));

  const int submitted = static_cast<int>(Writer::kQueueRounds) + 4;
  int refused = 0;
  for (int i = 0; i < submitted; ++i) {
    if (!writer.Submit(MakeRound(kMonday + i * kBeat, {Answered(1, i)}))) ++refused;
  }
  // One round in hand, a full queue, and the rest refused on the spot: a
  // Submit that waited for room would never refuse.
  EXPECT_GE(refused, 1);
  EXPECT_GE(writer.stats().dropped, static_cast<std::uint64_t>(refused)) << "each one counted";

  // The round in hand is given up once the busy timeout has passed.
  ASSERT_TRUE(
      WaitFor([&] { return writer.stats().dropped > static_cast<std::uint64_t>(refused); }));
  EXPECT_EQ(writer.stats().recorded, 0u);

  ASSERT_TRUE(sqlite.Send("COMMIT;\nSELECT 'free';\n"));
  ASSERT_TRUE(sqlite.WaitForLine("free"));
  ASSERT_TRUE(writer.WaitIdle(30s));
  const Writer::Stats stats = writer.stats();
  EXPECT_EQ(stats.recorded + stats.dropped, static_cast<std::uint64_t>(submitted));

  // Said once, however many were dropped.
  const std::vector<std::string> notices = writer.TakeNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("dropped"), std::string::npos) << notices[0];

  // And writes go on.
  ASSERT_TRUE(writer.Submit(MakeRound(kMonday + kHourSeconds, {Answered(1, 33)})));
  ASSERT_TRUE(writer.WaitIdle(30s));
  EXPECT_EQ(writer.stats().recorded, stats.recorded + 1);
  EXPECT_EQ(Raw(1).back().answer, (Answer{33, 16, 41}));
  EXPECT_TRUE(writer.TakeNotices().empty());
  sqlite.CloseInput();
  sqlite.Wait();
}

// Another program that holds the file while it is opened leaves the rollups
// of the hours that closed meanwhile to the first round that gets through.
TEST_F(HistoryTest, AFileLockedAtTheOpenIsUsedOnceFree) {
  DRELMAR_SKIP_UNLESS_INSTALLED(SQLITE3, "the sqlite3 program");
  {
    auto store = Open();
    Record(*store, MakeRound(kMonday + 60, {Answered(1, 5)}));
  }
  testing::ChildProcess sqlite({SQLITE3, path_}, "", {}, /*with_input=*/true);
  ASSERT_TRUE(sqlite.Send("BEGIN EXCLUSIVE;\nSELECT 'locked';\n"));
  ASSERT_TRUE(sqlite.WaitForLine("locked"));

  clock_.Set(kMonday + 2 * kHourSeconds);
  auto store = Open();
  ASSERT_TRUE(store);
  EXPECT_FALSE(store->Record(MakeRound(kMonday + 2 * kHourSeconds, {Answered(1, 6)})));
  EXPECT_NE(store->error().find("locked"), std::string::npos) << store->error();
  EXPECT_FALSE(store->damaged());

  ASSERT_TRUE(sqlite.Send("COMMIT;\nSELECT 'free';\n"));
  ASSERT_TRUE(sqlite.WaitForLine("free"));
  Record(*store, MakeRound(kMonday + 2 * kHourSeconds + 30, {Answered(1, 7)}));
  EXPECT_EQ(RawFile(path_).Int("SELECT rounds FROM hourly WHERE t = " + std::to_string(kMonday)),
            1);
  EXPECT_EQ(Raw(1).size(), 2u);
  sqlite.CloseInput();
  sqlite.Wait();
}

// The sqlite3 program holds a new file with BEGIN EXCLUSIVE as the writer
// starts, so that not even its schema can be read: the writer says so once,
// the rounds until the program lets go are dropped and counted, and the
// first round after it opens the file and is kept.
TEST_F(HistoryTest, AFileLockedAsTheWriterStartsIsOpenedByTheFirstRoundOnceFree) {
  DRELMAR_SKIP_UNLESS_INSTALLED(SQLITE3, "the sqlite3 program");
  testing::ChildProcess sqlite({SQLITE3, path_}, "", {}, /*with_input=*/true);
  ASSERT_TRUE(sqlite.Send("BEGIN EXCLUSIVE;\nSELECT 'locked';\n"));
  ASSERT_TRUE(sqlite.WaitForLine("locked"));

  Writer writer(path_, clock_);
  ASSERT_TRUE(writer.WaitIdle(30s));
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(writer.Submit(MakeRound(kMonday + i * kBeat, {Answered(1, i)})));
    ASSERT_TRUE(writer.WaitIdle(30s));
  }
  EXPECT_EQ(writer.stats().dropped, 3u);
  EXPECT_EQ(writer.stats().recorded, 0u);
  const std::vector<std::string> notices = writer.TakeNotices();
  ASSERT_EQ(notices.size(), 1u) << "said once";
  EXPECT_NE(notices[0].find(path_), std::string::npos) << notices[0];
  EXPECT_NE(notices[0].find("database is locked"), std::string::npos) << notices[0];

  ASSERT_TRUE(sqlite.Send("COMMIT;\nSELECT 'free';\n"));
  ASSERT_TRUE(sqlite.WaitForLine("free"));
  ASSERT_TRUE(writer.Submit(MakeRound(kMonday + 3 * kBeat, {Answered(1, 7)})));
  ASSERT_TRUE(writer.WaitIdle(30s));
  EXPECT_EQ(writer.stats().recorded, 1u);
  EXPECT_EQ(writer.stats().dropped, 3u);
  EXPECT_EQ(Raw(1), (std::vector<RawRound>{{kMonday + 3 * kBeat, kBeat, Answer{7, 16, 41}}}));
  EXPECT_TRUE(writer.TakeNotices().empty());
  sqlite.CloseInput();
  sqlite.Wait();
}

// --- One writer a file ---

// Two writers of one file, as two exporters, or an exporter and the
// monitor, would be: the second says once that the file is in use, counts
// each of its rounds as dropped and leaves the first's alone, and takes the
// file over at its first round after the first has gone. The lock is held
// by each open, so the two are two Writers of this one process.
TEST_F(HistoryTest, ASecondWriterOfAFileDropsItsRoundsUntilTheFirstHasGone) {
  auto first = std::make_unique<Writer>(path_, clock_);
  ASSERT_TRUE(first->Submit(MakeRound(kMonday, {Answered(1, 5)})));
  ASSERT_TRUE(first->WaitIdle(30s));
  EXPECT_TRUE(std::filesystem::exists(path_ + ".lock"));

  OpenResult result;
  EXPECT_FALSE(Store::Open(path_, clock_, &result));
  EXPECT_EQ(result.status, OpenResult::Status::kBusy);
  EXPECT_EQ(result.message, path_ + ": in use by another program");

  Writer second(path_, clock_);
  ASSERT_TRUE(second.WaitIdle(30s));
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(second.Submit(MakeRound(kMonday + i * kBeat + 1, {Answered(2, i)})));
    ASSERT_TRUE(second.WaitIdle(30s));
    EXPECT_EQ(second.stats().dropped, static_cast<std::uint64_t>(i));
    ASSERT_TRUE(first->Submit(MakeRound(kMonday + i * kBeat, {Answered(1, 5 + i)})));
    ASSERT_TRUE(first->WaitIdle(30s));
  }
  EXPECT_EQ(second.stats().recorded, 0u);
  EXPECT_EQ(second.TakeNotices(), std::vector<std::string>{result.message}) << "said once";
  EXPECT_EQ(first->stats().recorded, 4u);
  EXPECT_EQ(first->stats().dropped, 0u);
  EXPECT_TRUE(first->TakeNotices().empty());
  EXPECT_EQ(Raw(1).size(), 4u) << "the first's rounds, every one";
  EXPECT_TRUE(Raw(2).empty());
  EXPECT_EQ(RawFile(path_).Int("SELECT count(*) FROM servers"), 1);

  first.reset();
  ASSERT_TRUE(second.Submit(MakeRound(kMonday + 5 * kBeat, {Answered(2, 9)})));
  ASSERT_TRUE(second.WaitIdle(30s));
  EXPECT_EQ(second.stats().recorded, 1u);
  EXPECT_EQ(second.stats().dropped, 3u);
  EXPECT_EQ(Raw(2), (std::vector<RawRound>{{kMonday + 5 * kBeat, kBeat, Answer{9, 16, 42}}}));
  EXPECT_EQ(Raw(1).size(), 4u);
  EXPECT_TRUE(second.TakeNotices().empty());
}

// The end of a writer while it opens a large file whose hour has closed:
// the open is cut short wherever it is, the writer's end returns, and the
// file is as it was, the hour not rolled up.
TEST_F(HistoryTest, AWritersEndCutsTheOpenOfALargeFileShort) {
  constexpr int kServers = 100000;
  const std::int64_t hour = kMonday + 12 * kHourSeconds;
  ASSERT_EQ(testing::MakeLargeHistory(path_, kServers, hour), "");
  clock_.Set(hour + 2 * kHourSeconds);
  {
    Writer writer(path_, clock_);
    ASSERT_TRUE(WaitFor([&] { return testing::FileLockedByAnyone(path_ + ".lock"); }));
    ASSERT_TRUE(writer.Submit(MakeRound(clock_.Now(), {Answered(1, 5)})));
  }
  EXPECT_FALSE(testing::FileLockedByAnyone(path_ + ".lock"));
  RawFile file(path_);
  EXPECT_EQ(file.Int("SELECT t FROM marks WHERE name = 'hour'"), hour) << "the hour was rolled up";
  EXPECT_EQ(file.Int("SELECT count(*) FROM open_rounds"), 2 * kServers);
  EXPECT_EQ(file.Int(std::string("SELECT count(*) FROM ") + kAllRounds + " WHERE t > " +
                     std::to_string(hour + kHourSeconds)),
            0)
      << "a round was written";
}

TEST_F(HistoryTest, AKillInTheMiddleOfARoundLeavesAnIntactFileWithWholeRounds) {
  constexpr int kServers = 500;
  constexpr int kCommittedBeforeKill = 40;
  // Rounds from ten minutes before an hour's end, so the kill may fall in
  // the rollups' write as well.
  constexpr std::int64_t kStart = kMonday + kHourSeconds - 600;
  bool killed = false;
  const int committed = testing::KillAfterSteps(
      kCommittedBeforeKill,
      [&](const std::function<void()>& step) {
        FakeClock clock(kStart);
        Writer writer(path_, clock, [&](std::int64_t) { step(); });
        for (std::int64_t t = kStart;; t += kBeat) {
          std::vector<Sample> samples;
          for (int server = 1; server <= kServers; ++server) {
            samples.push_back(Answered(server, static_cast<int>(t % 17)));
          }
          clock.Set(t);
          while (!writer.Submit(MakeRound(t, samples))) std::this_thread::yield();
        }
      },
      &killed);
  ASSERT_GE(committed, kCommittedBeforeKill);
  EXPECT_TRUE(killed);

  {
    RawFile file(path_);
    EXPECT_EQ(file.Text("PRAGMA integrity_check"), "ok");
    const std::int64_t rows = file.Int(std::string("SELECT count(*) FROM ") + kAllRounds);
    EXPECT_GE(rows, std::int64_t{committed} * kServers) << "a committed round survives";
    EXPECT_EQ(rows % kServers, 0) << "a round is whole or absent";
  }
  Open();
}

// --- The plot reducer ---

// One character a column: ' ' a gap, '~' silence alone, '*' a point, '-'
// the line, '!' a value with silence.
std::string Picture(const std::vector<PlotColumn>& columns) {
  std::string picture;
  for (const PlotColumn& c : columns) {
    picture += c.gap() ? ' ' : !c.has_value ? '~' : c.silent ? '!' : c.point() ? '*' : '-';
  }
  return picture;
}

RawRound Players(std::int64_t t, std::int32_t players, std::int32_t beat = kBeat) {
  return {t, beat, Answer{players, 16, 40}};
}
RawRound NoAnswer(std::int64_t t, std::int32_t beat = kBeat) {
  return {t, beat, std::nullopt};
}
std::vector<RawRound> Every(std::int64_t from, std::int64_t to, bool answered) {
  std::vector<RawRound> rounds;
  for (std::int64_t t = from; t < to; t += kBeat) {
    rounds.push_back(answered ? Players(t, 5) : NoAnswer(t));
  }
  return rounds;
}
std::vector<RawRound> Joined(std::initializer_list<std::vector<RawRound>> parts) {
  std::vector<RawRound> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct ReduceCase {
  const char* name;
  std::vector<RawRound> rounds;
  const char* picture;  // ten columns of a minute from 0
};

class ReduceTest : public ::testing::TestWithParam<ReduceCase> {};

TEST_P(ReduceTest, DrawsTheColumns) {
  const auto columns = Reduce(SamplesOf(GetParam().rounds, Series::kPlayers), 0, 600, 10);
  EXPECT_EQ(Picture(columns), GetParam().picture);
}

INSTANTIATE_TEST_SUITE_P(
    Rounds, ReduceTest,
    ::testing::Values(
        ReduceCase{"TheLineBreaksPastTwiceTheBeat",
                   Joined({Every(0, 180, true), Every(300, 420, true)}), "---  --   "},
        ReduceCase{"SilenceIsABandApartFromTheLine",
                   Joined({Every(0, 180, true), Every(180, 360, false), Every(360, 450, true)}),
                   "---~~~--  "},
        ReduceCase{"ANextRoundAtTwiceTheBeatIsStillJoined",
                   {Players(0, 1), Players(60, 1), Players(150, 1)},
                   "--*       "},
        ReduceCase{"RoundsAskedByHandArePoints",
                   {Players(30, 1, 0), Players(270, 2, 0), Players(510, 3, 0)},
                   "*   *   * "},
        ReduceCase{"ASilentRoundByHandMarksItsColumn",
                   {Players(30, 1, 0), NoAnswer(330, 0)},
                   "*    ~    "},
        ReduceCase{"ALongBeatDrawsThroughEmptyColumns",
                   {Players(0, 0, 600), Players(540, 90, 600)},
                   "----------"},
        ReduceCase{"AValueAndSilenceInOneColumn", {Players(0, 4), NoAnswer(30)}, "!         "},
        ReduceCase{"ALineFromBeforeTheRange",
                   {Players(-60, 1), Players(-30, 1), Players(0, 1)},
                   "-         "},
        // A beat of two and a half columns, as 300 s on a day's 720
        // pixels: the line stops at the last answer, never sloping down
        // to the silence through the columns between, and the silent
        // rounds make one band whatever the columns between them.
        ReduceCase{"RoundsFartherApartThanAColumnKeepTheSilentBandWhole",
                   {Players(0, 9, 150), Players(150, 9, 150), NoAnswer(300, 150),
                    NoAnswer(450, 150), Players(600, 9, 150)},
                   "---  ~~~~~"},
        ReduceCase{"NothingAtAll", {}, "          "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReduceValuesTest, TheLineThroughEmptyColumnsCarriesItsValuesAndJoins) {
  const std::vector<RawRound> rounds{Players(0, 0, 600), Players(540, 90, 600)};
  const auto columns = Reduce(SamplesOf(rounds, Series::kPlayers), 0, 600, 10);
  ASSERT_EQ(columns.size(), 10u);
  EXPECT_DOUBLE_EQ(columns[3].min, 35.0);  // the middle of column 3 is at 210 s of 540
  EXPECT_DOUBLE_EQ(columns[9].max, 90.0);
  EXPECT_FALSE(columns[0].line_in);
  EXPECT_TRUE(columns[0].line_out);
  EXPECT_TRUE(columns[9].line_in);
  EXPECT_FALSE(columns[9].line_out);
}

TEST(ReduceValuesTest, RollupsDrawTheirBandAndBreakWhereAnHourIsMissing) {
  auto hour = [](std::int64_t h, std::int32_t low, std::int32_t high, std::int32_t answered) {
    Rollup r;
    r.t = h * kHourSeconds;
    r.span = kHourSeconds;
    r.rounds = 120;
    r.answered = answered;
    r.players_min = low;
    r.players_max = high;
    return r;
  };
  const std::vector<Rollup> rollups{hour(0, 2, 40, 120), hour(1, 1, 3, 100), hour(3, 0, 0, 0),
                                    hour(4, 5, 6, 120)};
  const auto columns = Reduce(SamplesOf(rollups, Series::kPlayers), 0, 6 * kHourSeconds, 6);
  EXPECT_EQ(Picture(columns), "-- ~* ");
  EXPECT_EQ(columns[0].min, 2.0);
  EXPECT_EQ(columns[0].max, 40.0) << "the hour's true peak";
  EXPECT_EQ(columns[1].min, 1.0);
}

// Ten thousand rounds into 600 columns: each column holds exactly the
// least and greatest count among its rounds, as a plain count finds them.
TEST(ReduceValuesTest, ManyRoundsKeepEachColumnsMinimumAndMaximum) {
  std::mt19937 random(600);
  std::vector<RawRound> rounds;
  for (std::int64_t i = 0; i < 10000; ++i) {
    rounds.push_back(random() % 9 == 0 ? NoAnswer(i * kBeat)
                                       : Players(i * kBeat, static_cast<int>(random() % 64)));
  }
  const std::int64_t to = 10000 * kBeat;
  const auto columns = Reduce(SamplesOf(rounds, Series::kPlayers), 0, to, 600);
  ASSERT_EQ(columns.size(), 600u);
  std::vector<std::optional<std::pair<double, double>>> plain(600);
  for (const RawRound& round : rounds) {
    if (!round.answer) continue;
    auto& c = plain[static_cast<std::size_t>(round.t * 600 / to)];
    const double v = round.answer->players;
    c = c ? std::pair{std::min(c->first, v), std::max(c->second, v)} : std::pair{v, v};
  }
  for (std::size_t i = 0; i < 600; ++i) {
    ASSERT_EQ(columns[i].has_value, plain[i].has_value()) << "column " << i;
    if (!plain[i]) continue;
    EXPECT_EQ(columns[i].min, plain[i]->first) << "column " << i;
    EXPECT_EQ(columns[i].max, plain[i]->second) << "column " << i;
  }
}

// Rounds asked by hand at every second around and across the range, each
// its own point: each lands in the column its time falls in, for widths
// that are whole, fractional and under a second, and the one pass over the
// rounds gives what the pass over their samples gives.
TEST(ReduceValuesTest, EachRoundLandsInTheColumnOfItsTime) {
  struct Range {
    std::int64_t from, to;
    int columns;
  };
  // The last two put column edges a hair off whole seconds, where the
  // product of a column and its width rounds to the wrong side.
  for (const Range range :
       {Range{0, 600, 10}, Range{-100, 900, 7}, Range{1000, 1300, 600},
        Range{1778803200 - kDaySeconds, 1778803200, 557}, Range{0, 36, 28}, Range{5, 23, 14}}) {
    std::vector<RawRound> rounds;
    for (std::int64_t t = range.from - 3; t < range.to + 3; ++t) {
      rounds.push_back(Players(t, static_cast<int>(t - range.from + 3), 0));
    }
    const auto columns = Reduce(rounds, Series::kPlayers, range.from, range.to, range.columns);
    EXPECT_EQ(columns,
              Reduce(SamplesOf(rounds, Series::kPlayers), range.from, range.to, range.columns));
    ASSERT_EQ(columns.size(), static_cast<std::size_t>(range.columns));
    const double width = static_cast<double>(range.to - range.from) / range.columns;
    std::vector<std::optional<std::pair<double, double>>> plain(columns.size());
    for (const RawRound& round : rounds) {
      const double c = std::floor(static_cast<double>(round.t - range.from) / width);
      if (c < 0 || c >= range.columns) continue;
      auto& column = plain[static_cast<std::size_t>(c)];
      const double v = round.answer->players;
      column = column ? std::pair{column->first, v} : std::pair{v, v};
    }
    for (std::size_t i = 0; i < columns.size(); ++i) {
      ASSERT_EQ(columns[i].has_value, plain[i].has_value()) << range.columns << " column " << i;
      if (!plain[i]) continue;
      EXPECT_EQ(columns[i].min, plain[i]->first) << range.columns << " column " << i;
      EXPECT_EQ(columns[i].max, plain[i]->second) << range.columns << " column " << i;
    }
  }
}

TEST(ReduceValuesTest, OnePassOverRollupsIsThePassOverTheirSamples) {
  std::mt19937 random(7);
  std::vector<Rollup> rollups;
  for (std::int64_t h = 0; h < 24 * 14; ++h) {
    if (random() % 7 == 0) continue;  // an hour with no rounds
    Rollup r;
    r.t = h * kHourSeconds;
    r.span = kHourSeconds;
    r.rounds = 60;
    r.answered = random() % 5 == 0 ? 0 : 60;
    r.players_min = static_cast<std::int32_t>(random() % 8);
    r.players_max = r.players_min + static_cast<std::int32_t>(random() % 8);
    r.max_players = 16;
    r.ping_sum = 60 * static_cast<std::int64_t>(20 + random() % 60);
    rollups.push_back(r);
  }
  for (const Series series : {Series::kPlayers, Series::kMaxPlayers, Series::kPing}) {
    for (const int width : {1, 100, 336, 600, 1000}) {
      EXPECT_EQ(Reduce(rollups, series, 0, 14 * kDaySeconds, width),
                Reduce(SamplesOf(rollups, series), 0, 14 * kDaySeconds, width))
          << width << " columns";
    }
  }
}

// --- Summaries ---

TEST(SummaryTest, PeakAndAverageAreOverTheAnsweredRounds) {
  const std::vector<RawRound> rounds{Players(0, 5), NoAnswer(30), Players(60, 9), Players(90, 9),
                                     Players(120, 0)};
  EXPECT_EQ(PeakOf(rounds), (Peak{9, 90})) << "the latest round with the peak";
  EXPECT_EQ(AverageOf(rounds), 23.0 / 4) << "the silent round is no zero";
  const std::vector<RawRound> silent{NoAnswer(0), NoAnswer(30)};
  EXPECT_EQ(PeakOf(silent), std::nullopt);
  EXPECT_EQ(AverageOf(silent), std::nullopt);
}

// A series of answered rounds a minute apart, with counts out of bounds
// among them: every figure leaves those out, whether made of the raw
// rounds or of their rollup, and says how many it left.
struct OutlierCase {
  const char* name;
  std::vector<std::int32_t> players;  // one round a minute from 0
  std::int32_t max_players;
  std::optional<Peak> peak;
  std::optional<double> average;
  std::int64_t left_out;
  double top;  // the plot's scale: the highest count or limit drawn
};

class OutlierTest : public ::testing::TestWithParam<OutlierCase> {};

TEST_P(OutlierTest, EveryFigureLeavesOutTheCountsOutOfBounds) {
  const OutlierCase& c = GetParam();
  const TimeZone utc("UTC0");
  std::vector<RawRound> rounds;
  Rollup hour;
  hour.t = kMonday;
  hour.span = kHourSeconds;
  for (std::size_t i = 0; i < c.players.size(); ++i) {
    const std::int64_t t = kMonday + 60 * static_cast<std::int64_t>(i);
    rounds.push_back({t, 60, Answer{c.players[i], c.max_players, 40}});
    hour.Add(rounds.back().answer, t);
  }
  const std::vector<Rollup> hours{hour};
  const auto top = [](const std::vector<PlotColumn>& players,
                      const std::vector<PlotColumn>& limit) {
    double highest = 0;
    for (const auto* columns : {&players, &limit}) {
      for (const PlotColumn& column : *columns) {
        if (column.has_value) highest = std::max(highest, column.max);
      }
    }
    return highest;
  };
  constexpr int kColumns = 720;
  const std::int64_t to = kMonday + kHourSeconds;

  EXPECT_EQ(PeakOf(rounds), c.peak) << "raw";
  EXPECT_EQ(AverageOf(rounds), c.average) << "raw";
  EXPECT_EQ(LeftOutOf(rounds), c.left_out) << "raw";
  EXPECT_EQ(top(Reduce(rounds, Series::kPlayers, kMonday, to, kColumns),
                Reduce(rounds, Series::kMaxPlayers, kMonday, to, kColumns)),
            c.top)
      << "raw";

  EXPECT_EQ(PeakOf(hours), c.peak) << "rollup";
  EXPECT_EQ(AverageOf(hours), c.average) << "rollup";
  EXPECT_EQ(LeftOutOf(hours), c.left_out) << "rollup";
  EXPECT_EQ(top(Reduce(hours, Series::kPlayers, kMonday, to, kColumns),
                Reduce(hours, Series::kMaxPlayers, kMonday, to, kColumns)),
            c.top)
      << "rollup";
  EXPECT_EQ(BusiestHours(hours).cells[0][0], c.average) << "Monday at midnight";
}

INSTANTIATE_TEST_SUITE_P(
    Series, OutlierTest,
    ::testing::Values(
        OutlierCase{
            "ABillionInOneAnswer", {20, 999999999, 30}, 32, Peak{30, kMonday + 120}, 25.0, 1, 32},
        OutlierCase{"BelowZero", {20, -5, 30, -1}, 32, Peak{30, kMonday + 120}, 25.0, 2, 32},
        OutlierCase{"TheBoundItselfIsACount",
                    {kMostPlayers, 20},
                    32,
                    Peak{kMostPlayers, kMonday},
                    (kMostPlayers + 20) / 2.0,
                    0,
                    kMostPlayers},
        OutlierCase{
            "OneAboveTheBound", {kMostPlayers + 1, 20}, 32, Peak{20, kMonday + 60}, 20.0, 1, 32},
        OutlierCase{"EveryCountLeftOut", {999999999, -1}, 32, std::nullopt, std::nullopt, 2, 32},
        OutlierCase{"ALimitOutOfBoundsSetsNoScale",
                    {20, 30},
                    999999999,
                    Peak{30, kMonday + 60},
                    25.0,
                    0,
                    30}),
    [](const auto& info) { return std::string(info.param.name); });

Rollup HourOf(std::int64_t t, std::int32_t answered, std::int64_t players_sum) {
  Rollup r;
  r.t = t;
  r.span = kHourSeconds;
  r.rounds = 120;
  r.answered = answered;
  r.players_sum = players_sum;
  r.players_min = 0;
  r.players_max = static_cast<std::int32_t>(players_sum);
  return r;
}

struct BusyCase {
  const char* zone;
  std::int64_t utc;  // an hour's start
  int weekday;       // Monday 0
  int hour;
};

TEST(SummaryTest, TheBusiestHoursAreByLocalWeekdayAndHourMondayFirst) {
  const BusyCase cases[] = {
      {"UTC0", kMonday + 10 * kHourSeconds, 0, 10},
      {"MSK-3", kMonday + 22 * kHourSeconds, 1, 1},
      {"EST5EDT,M3.2.0,M11.1.0", kMonday + 2 * kHourSeconds, 6, 21},
      {"IST-5:30", kMonday + 10 * kHourSeconds, 0, 15},
  };
  for (const BusyCase& c : cases) {
    TimeZone zone(c.zone);
    // The same hour a week apart, weighed by their answered rounds; an hour
    // with no answer leaves its cell empty.
    const std::vector<Rollup> hourly{HourOf(c.utc, 10, 10), HourOf(c.utc + 7 * kDaySeconds, 30, 90),
                                     HourOf(c.utc + kHourSeconds, 0, 0)};
    const BusyHours busy = BusiestHours(hourly);
    for (int day = 0; day < 7; ++day) {
      for (int hour = 0; hour < 24; ++hour) {
        const auto& cell =
            busy.cells[static_cast<std::size_t>(day)][static_cast<std::size_t>(hour)];
        if (day == c.weekday && hour == c.hour) {
          EXPECT_EQ(cell, 2.5) << c.zone;
        } else {
          EXPECT_EQ(cell, std::nullopt) << c.zone << " day " << day << " hour " << hour;
        }
      }
    }
  }
}

// --- CSV ---

TEST(CsvTest, RoundsAreWrittenByteForByte) {
  const std::int64_t t = kMonday + 21 * kHourSeconds;
  const std::vector<RawRound> rounds{Players(t, 14),     NoAnswer(t + 30),    Players(t + 60, 0),
                                     Players(t + 90, 3), Players(t + 120, 4), Players(t + 150, 5),
                                     Players(t + 180, 6)};
  const std::vector<Event> maps{{t, "^rdm^w1"},
                                {t + 60, "=cmd|' /C calc'!A0"},
                                {t + 90, "\xCA\xE0\xF0\xF2\xE0, \"2\""},
                                {t + 120, "-5"},
                                {t + 150, "@x"},
                                {t + 180, "+1"}};
  EXPECT_EQ(
      CsvOfRounds(rounds, maps),
      "time,players,max_players,ping_ms,map\r\n"
      "2026-12-14T21:00:00Z,14,16,40,dm1\r\n"
      "2026-12-14T21:00:30Z,,,,\r\n"
      "2026-12-14T21:01:00Z,0,16,40,'=cmd|' /C calc'!A0\r\n"
      "2026-12-14T21:01:30Z,3,16,40,\"\xD0\x9A\xD0\xB0\xD1\x80\xD1\x82\xD0\xB0, \"\"2\"\"\"\r\n"
      "2026-12-14T21:02:00Z,4,16,40,'-5\r\n"
      "2026-12-14T21:02:30Z,5,16,40,'@x\r\n"
      "2026-12-14T21:03:00Z,6,16,40,'+1\r\n");
}

// A map as a spreadsheet would read it: what starts like a formula, after
// a tab or a carriage return that some skip too, gets its "'", and a field
// with a line end of either kind is quoted.
TEST(CsvTest, AMapThatWouldBeMisreadIsGuarded) {
  const struct {
    const char* map;
    const char* field;
  } cases[] = {
      {"\t=cmd", "'\t=cmd"},  {"\r=cmd", "\"'\r=cmd\""}, {"\t", "'\t"},
      {"dm\n2", "\"dm\n2\""}, {"\nx", "\"\nx\""},        {"dm 1\t", "dm 1\t"},
  };
  for (const auto& c : cases) {
    const std::vector<Event> maps{{kMonday, c.map}};
    EXPECT_EQ(CsvOfRounds(std::vector<RawRound>{Players(kMonday, 1)}, maps),
              std::string("time,players,max_players,ping_ms,map\r\n"
                          "2026-12-14T00:00:00Z,1,16,40,") +
                  c.field + "\r\n")
        << c.map;
  }
}

TEST(CsvTest, RollupsAddTheirBandAndRoundsByteForByte) {
  Rollup busy = HourOf(kMonday + 22 * kHourSeconds, 100, 350);
  busy.players_min = 2;
  busy.players_max = 40;
  busy.max_players = 16;
  busy.ping_sum = 4125;
  const Rollup silent = HourOf(kMonday + 23 * kHourSeconds, 0, 0);
  const std::vector<Event> maps{{kMonday, "dm1"}};
  EXPECT_EQ(CsvOfRollups(std::vector<Rollup>{busy, silent}, maps),
            "time,players,max_players,ping_ms,map,players_min,players_max,rounds\r\n"
            "2026-12-14T22:00:00Z,3.5,16,41.2,dm1,2,40,120\r\n"
            "2026-12-14T23:00:00Z,,,,,,,120\r\n");
}

TEST(CsvTest, TheDefaultNameIsTheAddressAndTheRange) {
  const TServerAddress server{{192, 168, 0, 5}, 3122};
  EXPECT_EQ(CsvFileName(server, HistoryRange::k24h), "192.168.0.5_3122-24h.csv");
  EXPECT_EQ(CsvFileName(server, HistoryRange::k30d), "192.168.0.5_3122-30d.csv");
  EXPECT_EQ(CsvFileName(server, HistoryRange::kAll), "192.168.0.5_3122-all.csv");
}

// --- Ranges ---

TEST_F(HistoryTest, EachRangeReadsAtItsResolutionWithTheMapInForce) {
  auto store = Open();
  const std::int64_t end = kMonday + 10 * kDaySeconds;
  for (std::int64_t t = kMonday; t <= end; t += 600) {
    const std::string map = "day" + std::to_string((t - kMonday) / kDaySeconds);
    Record(*store, MakeRound(t, {Answered(1, 2, map)}, 600));
  }
  auto reader = Read();
  ASSERT_TRUE(reader);
  RangeData data;

  ASSERT_TRUE(reader->Range(Server(1), HistoryRange::k24h, end, &data)) << reader->error();
  EXPECT_EQ(data.resolution, Resolution::kRaw);
  EXPECT_EQ(data.to - data.from, kDaySeconds);
  EXPECT_EQ(data.raw.size(), 144u);
  EXPECT_EQ(data.raw.back().t, end);
  ASSERT_FALSE(data.maps.empty());
  EXPECT_EQ(data.maps.front().text, "day9") << "the map in force at the range's start";
  EXPECT_EQ(data.maps.back().text, "day10");

  ASSERT_TRUE(reader->Range(Server(1), HistoryRange::k7d, end, &data));
  EXPECT_EQ(data.resolution, Resolution::kHour);
  EXPECT_EQ(data.rollups.size(), 7u * 24 + 1);
  EXPECT_EQ(data.rollups.back().t, BucketStart(end, kHourSeconds)) << "the open hour";

  ASSERT_TRUE(reader->Range(Server(1), HistoryRange::kAll, end, &data));
  EXPECT_EQ(data.resolution, Resolution::kDay);
  EXPECT_EQ(data.from, kMonday);
  EXPECT_EQ(data.rollups.size(), 11u);
  EXPECT_EQ(data.maps.size(), 11u);

  ASSERT_TRUE(reader->Range(Server(2), HistoryRange::k30d, end, &data));
  EXPECT_TRUE(data.rollups.empty()) << "a server never recorded has nothing, and no failure";
}

TEST(RangeTest, NamesReadBackAndTellTheirResolution) {
  for (HistoryRange range :
       {HistoryRange::k24h, HistoryRange::k7d, HistoryRange::k30d, HistoryRange::kAll}) {
    EXPECT_EQ(ParseRange(RangeName(range)), range);
  }
  EXPECT_EQ(ParseRange("1y"), std::nullopt);
  EXPECT_EQ(ParseRange(""), std::nullopt);
  EXPECT_EQ(RangeResolution(HistoryRange::k24h), Resolution::kRaw);
  EXPECT_EQ(RangeResolution(HistoryRange::k30d), Resolution::kHour);
  EXPECT_EQ(RangeResolution(HistoryRange::kAll), Resolution::kDay);
}

}  // namespace
}  // namespace drelmar::history
