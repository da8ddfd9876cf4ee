// The history store on SQLite files in a temporary folder ($TMPDIR or
// /tmp), with the time from a settable clock:
//
// - BM_RecordRound10000Servers: one round of 10,000 servers' raw rounds in
//   one transaction, inside an hour (no rollups written); samples a second.
// - BM_CloseHour / BM_CloseDay: what is written for 200 and 10,000 servers
//   when an hour closes (their rollups, and the hour's raw rounds moved to
//   each server's pages), and when an hour and a day close together, apart
//   from any round.
// - BM_SizeOfAWeek200Servers: a week of 200 servers at a 30 s beat with its
//   rollups, name and map events: bytes on disk a raw sample, everything
//   included, and the raw rounds' table alone (SQLite's dbstat).
// - BM_Read24hRaw / BM_Read30dHourly: what a plot reads for one server of
//   200, from a file of 30 days (23 at a 10-minute beat, the last 7 at 30 s):
//   2,880 raw rounds, and 30 days of hourly rollups with the open hour.
// - BM_Reduce10000PointsTo600Columns: the plot reducer alone.
// - BM_TrimADayOf1000Servers: a day of rounds of 1,000 servers at 30 s
//   trimmed, one server's day a transaction: the longest transaction.
// - BM_OpenLargeHistory: Store::Open of a file of 307,200 servers (72 MB:
//   names, maps, rounds and rollups of an hour and a half,
//   tests/support/large_history.h) within its open hour, which only reads
//   it; and BM_OpenLargeHistoryClosingItsHour, two hours later, which
//   rolls the hour up as it opens.
// - BM_StopDuringTheOpen: the same file, a Writer destroyed as soon as it
//   is made (its open cut short), and drelmar-query --serve --history on
//   it sent SIGTERM once it serves, while its writer opens the file: how
//   long each takes to end.
// - BM_ForgedSenders: 1,024 new senders a round at a 5 s beat, as a forger
//   on a broadcast entry's subnet makes them, for 300 rounds: the servers
//   the file and the memory hold, the file's bytes after 100 rounds and at
//   the end, and a round's write once the file holds kMostServers.
//
//   build-bench/bench/history_bench
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "history/reader.h"
#include "history/reducer.h"
#include "history/store.h"
#include "history/writer.h"
#include "platform/fakes.h"
#include "support/large_history.h"
#include "support/net_helpers.h"

namespace {

using namespace drelmar;
using namespace drelmar::history;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kStart = 1797206400;  // 2026-12-14 00:00:00 UTC
constexpr std::int32_t kBeat = 30;

using FakeClock = drelmar::testing::FakeWallClock;

// A folder of its own under $TMPDIR, removed with the files in it.
class Folder {
 public:
  explicit Folder(const std::string& name) {
    path_ = std::filesystem::temp_directory_path() /
            ("drelmar-history-bench-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~Folder() { std::filesystem::remove_all(path_); }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

TServerAddress Server(int n) {
  return {{10, static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
           static_cast<std::uint8_t>(n)},
          27960};
}

// Servers whose players wander, a few silent rounds, and a map that
// changes every twenty minutes or so.
class Servers {
 public:
  Servers(int count, unsigned seed) : random_(seed), state_(static_cast<std::size_t>(count)) {
    for (std::size_t i = 0; i < state_.size(); ++i) {
      state_[i].ping = 20 + static_cast<int>(random_() % 120);
      state_[i].players = static_cast<int>(random_() % 16);
    }
  }
  Round Next(std::int64_t t, std::int32_t beat) {
    Round round{t, beat, {}};
    round.samples.reserve(state_.size());
    for (std::size_t i = 0; i < state_.size(); ++i) {
      State& s = state_[i];
      Sample sample;
      sample.address = Server(static_cast<int>(i));
      sample.answered = random_() % 33 != 0;
      if (random_() % 40 == 0) ++s.map;
      s.players = std::clamp(s.players + static_cast<int>(random_() % 3) - 1, 0, 32);
      if (sample.answered) {
        sample.players = s.players;
        sample.max_players = 32;
        sample.ping_ms = s.ping + static_cast<int>(random_() % 9) - 4;
        sample.name = "^1Server ^7number " + std::to_string(i);
        sample.map = "map" + std::to_string(s.map % 12);
      }
      round.samples.push_back(std::move(sample));
    }
    return round;
  }

 private:
  struct State {
    int players = 0;
    int ping = 0;
    int map = 0;
  };
  std::mt19937 random_;
  std::vector<State> state_;
};

std::unique_ptr<Store> OpenStore(const std::string& path, WallClock& clock,
                                 benchmark::State& state) {
  OpenResult result;
  auto store = Store::Open(path, clock, &result);
  if (!store) state.SkipWithError(result.message.c_str());
  return store;
}

// Records the rounds of `servers` from `from` up to `to` at `beat`.
bool Simulate(Store& store, FakeClock& clock, Servers& servers, std::int64_t from, std::int64_t to,
              std::int32_t beat) {
  for (std::int64_t t = from; t < to; t += beat) {
    clock.Set(t);
    if (!store.Record(servers.Next(t, beat))) return false;
  }
  return true;
}

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

void BM_RecordRound10000Servers(benchmark::State& state) {
  constexpr int kServers = 10000;
  Folder folder("record");
  FakeClock clock(kStart);
  auto store = OpenStore(folder.File("history.sqlite"), clock, state);
  if (!store) return;
  Servers servers(kServers, 1);
  // Three hours first, so that every server's rounds fill pages of their
  // own as they do after a while, and each round meets a page a server.
  std::int64_t t = kStart + 3 * kHourSeconds;
  if (!Simulate(*store, clock, servers, kStart, t, kBeat)) {
    state.SkipWithError(store->error().c_str());
    return;
  }
  clock.Set(t);
  store->Record(Round{t, kBeat, {}});  // closes the third hour before the timing
  store->Checkpoint();
  double checkpoints = 0;
  for (auto _ : state) {
    t += kBeat;
    clock.Set(t);
    Round round = servers.Next(t, kBeat);
    const auto start = Clock::now();
    const bool recorded = store->Record(round);
    const auto written = Clock::now();
    // As the writer's thread does once the round is in, outside its time.
    store->Checkpoint();
    checkpoints += Seconds(Clock::now() - written);
    state.SetIterationTime(Seconds(written - start));
    if (!recorded) state.SkipWithError(store->error().c_str());
  }
  state.SetItemsProcessed(state.iterations() * kServers);
  state.counters["checkpoint_ms"] = checkpoints / static_cast<double>(state.iterations()) * 1e3;
}
// 100 rounds of 30 s stay inside the fourth hour: no rollups are written here.
BENCHMARK(BM_RecordRound10000Servers)
    ->Iterations(100)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Each iteration fills the open hour of the servers with a round every
// 30 s, then times a round with no samples in the next hour: the rollups'
// write and the hour's raw rounds moved to their servers' pages, alone.
void CloseBuckets(benchmark::State& state, std::int64_t first_close, std::int64_t step) {
  const int kServers = static_cast<int>(state.range(0));
  Folder folder("close");
  FakeClock clock(kStart);
  auto store = OpenStore(folder.File("history.sqlite"), clock, state);
  if (!store) return;
  Servers servers(kServers, 2);
  std::int64_t close = first_close;
  for (auto _ : state) {
    if (!Simulate(*store, clock, servers, close - kHourSeconds + kBeat, close, kBeat)) {
      state.SkipWithError(store->error().c_str());
      return;
    }
    store->Checkpoint();
    clock.Set(close);
    const auto start = Clock::now();
    const bool recorded = store->Record(Round{close, kBeat, {}});
    state.SetIterationTime(Seconds(Clock::now() - start));
    if (!recorded) state.SkipWithError(store->error().c_str());
    store->Checkpoint();
    close += step;
  }
  state.SetItemsProcessed(state.iterations() * kServers);
}

void BM_CloseHour(benchmark::State& state) {
  CloseBuckets(state, kStart + kHourSeconds, kHourSeconds);  // hours 1 to 5: no day closes
}
BENCHMARK(BM_CloseHour)
    ->Arg(200)
    ->Arg(10000)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_CloseDay(benchmark::State& state) {
  CloseBuckets(state, kStart + kDaySeconds, kDaySeconds);
}
BENCHMARK(BM_CloseDay)->Arg(10000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

std::int64_t TableBytes(const std::string& path, const char* table) {
  sqlite3* db = nullptr;
  std::int64_t bytes = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    const std::string sql =
        std::string("SELECT sum(pgsize) FROM dbstat WHERE name = '") + table + "'";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      bytes = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return bytes;
}

void BM_SizeOfAWeek200Servers(benchmark::State& state) {
  constexpr int kServers = 200;
  constexpr std::int64_t kWeek = 7 * kDaySeconds;
  for (auto _ : state) {
    Folder folder("size");
    const std::string path = folder.File("history.sqlite");
    FakeClock clock(kStart);
    Servers servers(kServers, 3);
    const auto start = Clock::now();
    {
      auto store = OpenStore(path, clock, state);
      if (!store) return;
      if (!Simulate(*store, clock, servers, kStart, kStart + kWeek, kBeat)) {
        state.SkipWithError(store->error().c_str());
        return;
      }
    }  // closed: the log is in the file
    state.SetIterationTime(Seconds(Clock::now() - start));
    struct stat info {};
    ::stat(path.c_str(), &info);
    const double samples = static_cast<double>(kServers) * (kWeek / kBeat);
    state.counters["file_MB"] = static_cast<double>(info.st_size) / 1e6;
    state.counters["bytes_per_sample"] = static_cast<double>(info.st_size) / samples;
    state.counters["rounds_table_bytes_per_sample"] =
        static_cast<double>(TableBytes(path, "rounds")) / samples;
    state.counters["rollups_and_events_bytes_per_sample"] =
        static_cast<double>(TableBytes(path, "hourly") + TableBytes(path, "daily") +
                            TableBytes(path, "events")) /
        samples;
  }
}
BENCHMARK(BM_SizeOfAWeek200Servers)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The file the plot reads come from, made once: 200 servers, 30 days.
struct ReadFile {
  static constexpr int kServers = 200;
  Folder folder{"read"};
  std::string path = folder.File("history.sqlite");
  std::int64_t now = kStart + 30 * kDaySeconds;
  bool made = false;

  ReadFile() {
    FakeClock clock(kStart);
    Servers servers(kServers, 4);
    OpenResult result;
    auto store = Store::Open(path, clock, &result);
    made = store && Simulate(*store, clock, servers, kStart, now - 7 * kDaySeconds, 600) &&
           Simulate(*store, clock, servers, now - 7 * kDaySeconds, now, kBeat);
  }
  static ReadFile& Get() {
    static ReadFile file;
    return file;
  }
};

void BM_Read24hRaw(benchmark::State& state) {
  ReadFile& file = ReadFile::Get();
  std::string error;
  auto reader = file.made ? Reader::Open(file.path, &error) : nullptr;
  if (!reader) {
    state.SkipWithError(("no file to read: " + error).c_str());
    return;
  }
  std::vector<RawRound> rounds;
  for (auto _ : state) {
    reader->Raw(Server(77), file.now - kDaySeconds, file.now, &rounds);
    benchmark::DoNotOptimize(rounds.data());
  }
  state.counters["rounds"] = static_cast<double>(rounds.size());
}
BENCHMARK(BM_Read24hRaw)->Unit(benchmark::kMillisecond);

void BM_Read30dHourly(benchmark::State& state) {
  ReadFile& file = ReadFile::Get();
  std::string error;
  auto reader = file.made ? Reader::Open(file.path, &error) : nullptr;
  if (!reader) {
    state.SkipWithError(("no file to read: " + error).c_str());
    return;
  }
  std::vector<Rollup> rollups;
  for (auto _ : state) {
    reader->Rollups(Server(77), Resolution::kHour, file.now - 30 * kDaySeconds, file.now, &rollups);
    benchmark::DoNotOptimize(rollups.data());
  }
  state.counters["rollups"] = static_cast<double>(rollups.size());
}
BENCHMARK(BM_Read30dHourly)->Unit(benchmark::kMillisecond);

void BM_Reduce10000PointsTo600Columns(benchmark::State& state) {
  std::mt19937 random(5);
  std::vector<RawRound> rounds;
  for (std::int64_t i = 0; i < 10000; ++i) {
    RawRound round{kStart + i * kBeat, kBeat, std::nullopt};
    if (random() % 20 != 0) round.answer = Answer{static_cast<int>(random() % 32), 32, 50};
    rounds.push_back(round);
  }
  const std::vector<PlotSample> samples = SamplesOf(rounds, Series::kPlayers);
  for (auto _ : state) {
    auto columns = Reduce(samples, kStart, kStart + 10000 * kBeat, 600);
    benchmark::DoNotOptimize(columns.data());
  }
}
BENCHMARK(BM_Reduce10000PointsTo600Columns)->Unit(benchmark::kMicrosecond);

void BM_TrimADayOf1000Servers(benchmark::State& state) {
  constexpr int kServers = 1000;
  for (auto _ : state) {
    state.PauseTiming();
    Folder folder("trim");
    FakeClock clock(kStart);
    Servers servers(kServers, 6);
    auto store = OpenStore(folder.File("history.sqlite"), clock, state);
    if (!store || !Simulate(*store, clock, servers, kStart, kStart + kDaySeconds, kBeat)) {
      state.SkipWithError("the day was not recorded");
      return;
    }
    // A week and a day later, with the rollups written up to then.
    clock.Set(kStart + 8 * kDaySeconds);
    store->Record(Round{clock.Now(), kBeat, {}});
    state.ResumeTiming();

    double longest = 0;
    double total = 0;
    int steps = 0;
    while (true) {
      const auto start = Clock::now();
      const bool trimmed = store->TrimStep();
      const double seconds = Seconds(Clock::now() - start);
      if (!trimmed) break;
      longest = std::max(longest, seconds);
      total += seconds;
      ++steps;
    }
    state.counters["transactions"] = steps;
    state.counters["longest_ms"] = longest * 1e3;
    state.counters["mean_ms"] = steps ? total / steps * 1e3 : 0;
  }
}
BENCHMARK(BM_TrimADayOf1000Servers)->Iterations(1)->Unit(benchmark::kSecond);

// The large file, made once: its servers, and the hour that is open in it.
struct LargeFile {
  static constexpr int kServers = 307200;
  static constexpr std::int64_t kHour = kStart + 12 * kHourSeconds;
  Folder folder{"large"};
  std::string path = folder.File("large.sqlite");
  std::string error = drelmar::testing::MakeLargeHistory(path, kServers, kHour);

  // A copy of the file at `copy`, so that an open that writes leaves the
  // original as it was.
  bool CopyTo(const std::string& copy) const {
    std::error_code failed;
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing,
                               failed);
    return !failed;
  }
  static LargeFile& Get() {
    static LargeFile file;
    return file;
  }
};

double MegabytesOf(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return static_cast<double>(info.st_size) / 1e6;
}

void BM_OpenLargeHistory(benchmark::State& state) {
  LargeFile& file = LargeFile::Get();
  if (!file.error.empty()) {
    state.SkipWithError(file.error.c_str());
    return;
  }
  FakeClock clock(LargeFile::kHour + 1800);
  for (auto _ : state) {
    const auto start = Clock::now();
    auto store = OpenStore(file.path, clock, state);
    state.SetIterationTime(Seconds(Clock::now() - start));
    if (!store) return;
  }
  state.counters["servers"] = LargeFile::kServers;
  state.counters["file_MB"] = MegabytesOf(file.path);
}
BENCHMARK(BM_OpenLargeHistory)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OpenLargeHistoryClosingItsHour(benchmark::State& state) {
  LargeFile& file = LargeFile::Get();
  if (!file.error.empty()) {
    state.SkipWithError(file.error.c_str());
    return;
  }
  const std::string copy = file.folder.File("copy.sqlite");
  FakeClock clock(LargeFile::kHour + 2 * kHourSeconds);
  for (auto _ : state) {
    if (!file.CopyTo(copy)) {
      state.SkipWithError("the file could not be copied");
      return;
    }
    const auto start = Clock::now();
    auto store = OpenStore(copy, clock, state);
    state.SetIterationTime(Seconds(Clock::now() - start));
    if (!store) return;
  }
}
BENCHMARK(BM_OpenLargeHistoryClosingItsHour)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_StopDuringTheOpen(benchmark::State& state) {
  LargeFile& file = LargeFile::Get();
  if (!file.error.empty()) {
    state.SkipWithError(file.error.c_str());
    return;
  }
  const std::string copy = file.folder.File("stopped.sqlite");
  FakeClock clock(LargeFile::kHour + 2 * kHourSeconds);
  double writer = 0;
  double exporter = 0;
  for (auto _ : state) {
    if (!file.CopyTo(copy)) {
      state.SkipWithError("the file could not be copied");
      return;
    }
    {
      auto made = std::make_unique<Writer>(copy, clock);
      const auto start = Clock::now();
      made.reset();
      writer = std::max(writer, Seconds(Clock::now() - start));
    }
    // The real program, on the system's clock: the file's open hour is long
    // closed, so its open would write the hour's rollups.
    drelmar::testing::ChildProcess serve(
        {DRELMAR_QUERY, "--serve", "127.0.0.1:0", "--history", copy, "127.0.0.1:1"});
    if (!serve.WaitForLine("serving ")) {
      state.SkipWithError("the exporter did not start");
      return;
    }
    const auto start = Clock::now();
    const std::optional<int> status = serve.StopWithin(SIGTERM, 60000);
    const double took = Seconds(Clock::now() - start);
    exporter = std::max(exporter, took);
    state.SetIterationTime(took);
    if (!status) {
      state.SkipWithError("the exporter did not end within a minute");
      return;
    }
  }
  state.counters["writer_end_ms_max"] = writer * 1e3;
  state.counters["exporter_exit_ms_max"] = exporter * 1e3;
}
BENCHMARK(BM_StopDuringTheOpen)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

std::int64_t FileBytes(const std::string& path) {
  std::int64_t bytes = 0;
  for (const char* suffix : {"", "-wal"}) {
    struct stat info {};
    if (::stat((path + suffix).c_str(), &info) == 0) bytes += info.st_size;
  }
  return bytes;
}

void BM_ForgedSenders(benchmark::State& state) {
  constexpr int kForgedARound = 1024;
  constexpr int kRounds = 300;
  constexpr int kForgedBeat = 5;
  for (auto _ : state) {
    Folder folder("forged");
    const std::string path = folder.File("history.sqlite");
    FakeClock clock(kStart);
    auto store = OpenStore(path, clock, state);
    if (!store) return;
    double at_bound = 0;
    int rounds_at_bound = 0;
    std::int64_t bytes_at_100 = 0;
    for (int r = 0; r < kRounds; ++r) {
      const std::int64_t t = kStart + r * kForgedBeat;
      clock.Set(t);
      Round round{t, kForgedBeat, {}};
      for (int i = 0; i < kForgedARound; ++i) {
        round.samples.push_back(drelmar::testing::ForgedSample(r * kForgedARound + i));
      }
      const auto start = Clock::now();
      if (!store->Record(round)) {
        state.SkipWithError(store->error().c_str());
        return;
      }
      if (static_cast<std::int64_t>(r + 1) * kForgedARound > kMostServers) {
        at_bound += Seconds(Clock::now() - start);
        ++rounds_at_bound;
      }
      store->Checkpoint();
      if (r + 1 == 100) bytes_at_100 = FileBytes(path);
    }
    state.SetIterationTime(at_bound);
    state.counters["servers_in_memory"] = static_cast<double>(store->servers_in_memory());
    store.reset();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT count(*) FROM servers", -1, &stmt, nullptr) == SQLITE_OK &&
          sqlite3_step(stmt) == SQLITE_ROW) {
        state.counters["servers_in_file"] = static_cast<double>(sqlite3_column_int64(stmt, 0));
      }
      sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    state.counters["MB_after_100_rounds"] = static_cast<double>(bytes_at_100) / 1e6;
    state.counters["MB_after_300_rounds"] = static_cast<double>(FileBytes(path)) / 1e6;
    state.counters["ms_a_round_at_bound"] = rounds_at_bound ? at_bound / rounds_at_bound * 1e3 : 0;
  }
}
BENCHMARK(BM_ForgedSenders)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
