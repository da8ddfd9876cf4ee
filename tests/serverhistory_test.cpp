// The monitor's side of the history without a window: the round it hands
// to the writer, the texts under the plot, and the reads made off the
// window's thread, on a real file.
#include "monitor/serverhistory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "history/sqlite.h"
#include "history/store.h"
#include "platform/fakes.h"
#include "support/system.h"
#include "support/temp_dir.h"

namespace drelmar {
namespace {

// 2026-05-15, a Friday, 00:00 UTC.
constexpr std::int64_t kFriday = 1778803200;

TServerInfo Row(IPv4Address ip, std::int32_t players, bool silent = false) {
  TServerInfo row;
  row.ip = ip;
  row.port = 27960;
  row.name = "Arena";
  row.world = "dm1";
  row.cnum = players;
  row.cmax = 16;
  row.ping = 25;
  row.silent = silent;
  return row;
}

// A broadcast entry's answers come as rows of their own senders: each is
// kept under its own address, a silent row as "no answer", in the rows'
// order, with the round's time and beat.
TEST(HistoryRoundTest, EachRowIsItsServersSampleAndSilenceIsNoAnswer) {
  const std::vector<TServerInfo> rows = {Row({192, 168, 1, 7}, 3), Row({192, 168, 1, 9}, 0),
                                         Row({10, 0, 0, 1}, 0, true)};
  const history::Round round = HistoryRoundOfRows(rows, kFriday + 60, 5);
  EXPECT_EQ(round.t, kFriday + 60);
  EXPECT_EQ(round.beat_s, 5);
  ASSERT_EQ(round.samples.size(), 3u);
  EXPECT_EQ(round.samples[0].address, (TServerAddress{{192, 168, 1, 7}, 27960}));
  EXPECT_TRUE(round.samples[0].answered);
  EXPECT_EQ(round.samples[0].players, 3);
  EXPECT_EQ(round.samples[1].address, (TServerAddress{{192, 168, 1, 9}, 27960}));
  EXPECT_TRUE(round.samples[1].answered) << "no players is an answer";
  EXPECT_EQ(round.samples[1].players, 0);
  EXPECT_FALSE(round.samples[2].answered);
  EXPECT_EQ(HistoryRoundOfRows({}, kFriday, 0).samples.size(), 0u);
}

TEST(HistoryTextsTest, PeakAndAverageReadAsThePlotSaysThem) {
  const testing::TimeZone utc("UTC");
  const struct {
    std::optional<history::Peak> peak;
    const char* text;
  } peaks[] = {
      {history::Peak{14, kFriday + 21 * history::kHourSeconds}, "Пик: 14 (пт 15.05 21:00)"},
      {history::Peak{3, kFriday + 2 * history::kDaySeconds + 5 * 60}, "Пик: 3 (вс 17.05 00:05)"},
      {history::Peak{0, kFriday + 3 * history::kDaySeconds}, "Пик: 0 (пн 18.05 00:00)"},
      {std::nullopt, "Пик: нет данных"},
  };
  for (const auto& [peak, text] : peaks) EXPECT_EQ(PeakText(peak), text);

  const struct {
    std::optional<double> average;
    const char* text;
  } averages[] = {
      {6.3, "В среднем: 6,3"}, {6.349, "В среднем: 6,3"}, {6.36, "В среднем: 6,4"},
      {14, "В среднем: 14,0"}, {0.04, "В среднем: 0,0"},  {std::nullopt, "В среднем: нет данных"},
  };
  for (const auto& [average, text] : averages) EXPECT_EQ(AverageText(average), text);
}

// Two days of rounds every ten minutes, with the peak at 01:52 on the
// second: every range says that moment, as the plot's caption, whether it
// reads raw rounds, hourly or daily rollups.
TEST(HistoryTextsTest, ThePeakSaysTheMomentOfItsRoundInEachRange) {
  const testing::TimeZone utc("UTC");
  testing::TempDir dir;
  const std::string path = dir.File("history.sqlite");
  const TServerAddress server{{10, 0, 0, 5}, 27960};
  const std::int64_t peak_at = kFriday + history::kDaySeconds + 112 * 60;
  const std::int64_t now = kFriday + 2 * history::kDaySeconds - 600;
  {
    testing::FakeWallClock clock(kFriday);
    history::OpenResult opened;
    const auto store = history::Store::Open(path, clock, &opened);
    ASSERT_TRUE(store) << opened.message;
    std::vector<std::int64_t> times = {peak_at};
    for (std::int64_t t = kFriday; t <= now; t += 600) times.push_back(t);
    std::sort(times.begin(), times.end());
    for (const std::int64_t t : times) {
      clock.Set(t);
      const std::int32_t players = t == peak_at ? 15 : 3 + static_cast<std::int32_t>(t / 600 % 4);
      ASSERT_TRUE(store->Record(
          HistoryRoundOfRows(std::vector<TServerInfo>{Row(server.ip, players)}, t, 600)));
    }
  }
  std::string error;
  const auto reader = history::Reader::Open(path, &error);
  ASSERT_TRUE(reader) << error;
  for (const history::HistoryRange range :
       {history::HistoryRange::k24h, history::HistoryRange::k7d, history::HistoryRange::k30d,
        history::HistoryRange::kAll}) {
    ServerHistory history;
    ASSERT_TRUE(ReadServerHistory(*reader, {server, range, now}, &history)) << history.error;
    EXPECT_EQ(history.peak, (history::Peak{15, peak_at})) << history::RangeName(range);
    EXPECT_EQ(PeakText(history.peak), "Пик: 15 (сб 16.05 01:52)") << history::RangeName(range);
  }
}

// The fetcher's results, waited for as the window's thread would be
// posted them.
class Results {
 public:
  void Add(ServerHistory history) {
    const std::lock_guard lock(mutex_);
    results_.push_back(std::move(history));
    arrived_.notify_all();
  }
  std::optional<ServerHistory> Next() {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return !results_.empty(); })) {
      return std::nullopt;
    }
    ServerHistory next = std::move(results_.front());
    results_.erase(results_.begin());
    return next;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<ServerHistory> results_;
};

// Asked before the monitor has made the file, the fetcher says why; asked
// once a round is kept, it opens the file and reads the range with its
// figures.
TEST(HistoryFetcherTest, AFileMadeLaterIsReadAtTheNextRequest) {
  testing::TempDir dir;
  const std::string path = dir.File("history.sqlite");
  const TServerAddress server{{10, 0, 0, 5}, 27960};
  Results results;
  HistoryFetcher fetcher(path, [&](ServerHistory history) { results.Add(std::move(history)); });
  const HistoryRequest request{server, history::HistoryRange::k24h, kFriday + 600};

  fetcher.Fetch(request);
  std::optional<ServerHistory> first = results.Next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->request, request);
  EXPECT_FALSE(first->error.empty());

  {
    testing::FakeWallClock clock(kFriday);
    history::OpenResult opened;
    const auto store = history::Store::Open(path, clock, &opened);
    ASSERT_TRUE(store) << opened.message;
    for (const std::int32_t players : {4, 9, 6}) {
      clock.Set(clock.Now() + 60);
      ASSERT_TRUE(store->Record(
          HistoryRoundOfRows(std::vector<TServerInfo>{Row(server.ip, players)}, clock.Now(), 60)));
    }
  }
  fetcher.Fetch(request);
  std::optional<ServerHistory> second = results.Next();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->error, "");
  EXPECT_EQ(second->data.raw.size(), 3u);
  ASSERT_TRUE(second->peak);
  EXPECT_EQ(*second->peak, (history::Peak{9, kFriday + 120}));
  ASSERT_TRUE(second->average);
  EXPECT_DOUBLE_EQ(*second->average, 19.0 / 3);
}

// Records a round of `server` with `players` on it at `clock`'s time plus
// a minute, in the file `store` keeps.
void RecordPlayers(history::Store& store, testing::FakeWallClock& clock, IPv4Address server,
                   std::int32_t players) {
  clock.Set(clock.Now() + 60);
  ASSERT_TRUE(store.Record(
      HistoryRoundOfRows(std::vector<TServerInfo>{Row(server, players)}, clock.Now(), 60)))
      << store.error();
}

// The writer found the file damaged, moved it aside and started anew: the
// fetcher's reader, still on the old file, fails its next read, and the read
// after follows the new file at the path.
TEST(HistoryFetcherTest, AfterAFailedReadTheFileAtThePathIsReadAnew) {
  testing::TempDir dir;
  const std::string path = dir.File("history.sqlite");
  const TServerAddress server{{10, 0, 0, 5}, 27960};
  testing::FakeWallClock clock(kFriday);
  {
    history::OpenResult opened;
    const auto store = history::Store::Open(path, clock, &opened);
    ASSERT_TRUE(store) << opened.message;
    for (const std::int32_t players : {4, 3}) {
      ASSERT_NO_FATAL_FAILURE(RecordPlayers(*store, clock, server.ip, players));
    }
  }
  Results results;
  HistoryFetcher fetcher(path, [&](ServerHistory history) { results.Add(std::move(history)); });
  const HistoryRequest request{server, history::HistoryRange::k24h, kFriday + 600};
  fetcher.Fetch(request);
  const std::optional<ServerHistory> old_file = results.Next();
  ASSERT_TRUE(old_file);
  ASSERT_EQ(old_file->error, "");
  ASSERT_EQ(old_file->data.raw.size(), 2u);

  const std::string aside = history::MoveAside(path, clock.Now());
  ASSERT_FALSE(aside.empty());
  {
    // The damage, as the reader meets it: the rounds are gone from the file.
    const history::sql::Db damaged = history::sql::Open(aside, SQLITE_OPEN_READWRITE, 1000);
    history::sql::Exec(damaged.get(), "DROP TABLE rounds");
    history::OpenResult opened;
    const auto store = history::Store::Open(path, clock, &opened);
    ASSERT_TRUE(store) << opened.message;
    ASSERT_NO_FATAL_FAILURE(RecordPlayers(*store, clock, server.ip, 9));
  }
  fetcher.Fetch(request);
  const std::optional<ServerHistory> failed = results.Next();
  ASSERT_TRUE(failed);
  EXPECT_NE(failed->error, "") << "the old file read without a failure";
  fetcher.Fetch(request);
  const std::optional<ServerHistory> new_file = results.Next();
  ASSERT_TRUE(new_file);
  EXPECT_EQ(new_file->error, "");
  ASSERT_EQ(new_file->data.raw.size(), 1u) << "the new file's one round";
  ASSERT_TRUE(new_file->peak);
  EXPECT_EQ(new_file->peak->players, 9);
}

}  // namespace
}  // namespace drelmar
