// The exporter's history, for admins of a thousand servers:
//
// - BM_Sparklines1000Servers: GET /history.svg (24 h, spark) for each of
//   1,000 servers with a day of 30-second rounds each, from 6 connections
//   at once, as a browser loads a page's sparklines: the median and p99 of
//   a picture's time.
// - BM_HistoryJson30Days: GET /history.json of 30 days for one server
//   (hourly rollups, and the open hour from raw rounds), one at a time.
// - BM_StatusRound1000WithAndWithoutHistory: a status round of 1,000
//   stand-ins on 127.0.0.1, rounds with and without the history's writer
//   taking turns (without, with, with, without), so both meet the same
//   machine: the median of each, their ratio, and the time the round spends
//   handing itself to the writer, which is all that history adds to it.
// - BM_ProbeWhileUnlistedHistoryAsksFlood: GET /probe of an answering
//   stand-in, one after another, with a list of 170,000 servers, first
//   alone, then while 128 connections from another address ask
//   /history.json of a server nobody listed as fast as they are refused:
//   the median, 99th percentile and slowest probe of each, and the
//   refusals a second.
//
//   build/bench/exporterhistory_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "history/store.h"
#include "history/writer.h"
#include "platform/fakes.h"
#include "serve/exporter.h"
#include "serve/historypages.h"
#include "serve/scrape.h"
#include "stand_in_range.h"
#include "support/hostile_clients.h"
#include "support/http_client.h"
#include "support/net_helpers.h"

namespace {

using namespace drelmar;
using Clock = std::chrono::steady_clock;

constexpr int kServers = 1000;
constexpr std::int32_t kBeat = 30;
constexpr std::int32_t kOldBeat = 300;
// Monday 2026-12-14 12:00 UTC.
constexpr std::int64_t kNow = 1797249600;
// A browser asks one host over this many connections at once.
constexpr int kBrowserConnections = 6;

TServerAddress Server(int i) {
  return {{127, 0, 0, 1}, static_cast<std::uint16_t>(20000 + i)};
}

// A month for server 0 on a 5-minute beat, then a day of 30-second rounds
// of all 1,000, the players changing and one server in ten silent for an
// hour.
void MakeHistory(const std::string& path) {
  drelmar::testing::FakeWallClock clock(kNow - 30 * history::kDaySeconds);
  history::OpenResult opened;
  const auto store = history::Store::Open(path, clock, &opened);
  const std::int64_t day = kNow - history::kDaySeconds;
  for (std::int64_t t = kNow - 30 * history::kDaySeconds; t < day; t += kOldBeat) {
    history::Sample sample;
    sample.address = Server(0);
    sample.answered = true;
    sample.players = static_cast<std::int32_t>(t / kOldBeat % 17);
    sample.max_players = 16;
    sample.ping_ms = 30;
    sample.map = t / history::kHourSeconds % 2 ? "dm1" : "dm2";
    clock.Set(t);
    store->Record({t, kOldBeat, {sample}});
  }
  for (std::int64_t t = day; t < kNow; t += kBeat) {
    history::Round round{t, kBeat, {}};
    round.samples.reserve(kServers);
    for (int i = 0; i < kServers; ++i) {
      history::Sample sample;
      sample.address = Server(i);
      sample.answered = !(i % 10 == 0 && (t - day) / history::kHourSeconds == 12);
      sample.players = static_cast<std::int32_t>((t / kBeat + i) % 17);
      sample.max_players = 16;
      sample.ping_ms = 20 + i % 50;
      sample.map = "dm1";
      round.samples.push_back(std::move(sample));
    }
    clock.Set(t);
    store->Record(round);
  }
}

// A folder of its own, removed at the end.
struct Folder {
  Folder() {
    char name[] = "/tmp/drelmar-bench.XXXXXX";
    path = ::mkdtemp(name);
  }
  ~Folder() { std::filesystem::remove_all(path); }
  std::string File(const std::string& name) const { return (path / name).string(); }
  std::filesystem::path path;
};

// One history file for the benchmarks that read, made once.
const std::string& HistoryFile() {
  static Folder dir;
  static const std::string path = [] {
    const std::string file = dir.File("history.sqlite");
    MakeHistory(file);
    return file;
  }();
  return path;
}

// An exporter over the history file, asking nobody.
struct HistoryExporter {
  HistoryExporter() {
    ExporterConfig config;
    for (int i = 0; i < kServers; ++i) config.addresses.push_back(Server(i));
    config.status_every = {};
    config.history_file = HistoryFile();
    config.clock = &clock;
    exporter = std::make_unique<MetricsExporter>(config);
    port = exporter->Start("127.0.0.1", 0);
  }
  drelmar::testing::FakeWallClock clock{kNow};
  std::unique_ptr<MetricsExporter> exporter;
  std::uint16_t port = 0;
};

double Percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
}

void BM_Sparklines1000Servers(benchmark::State& state) {
  HistoryExporter exporter;
  std::vector<double> times;
  std::size_t bytes = 0;
  int failed = 0;
  for (auto _ : state) {
    times.clear();
    std::mutex mutex;
    const auto start = Clock::now();
    std::vector<std::thread> connections;
    for (int c = 0; c < kBrowserConnections; ++c) {
      connections.emplace_back([&, c] {
        for (int i = c; i < kServers; i += kBrowserConnections) {
          const auto asked = Clock::now();
          const drelmar::testing::HttpReply reply = drelmar::testing::HttpGet(
              exporter.port, "/history.svg?target=127.0.0.1:" + std::to_string(Server(i).port) +
                                 "&range=24h&size=spark&at=" + std::to_string(kNow));
          const double ms = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
          const std::lock_guard<std::mutex> lock(mutex);
          times.push_back(ms);
          bytes = std::max(bytes, reply.body.size());
          failed += reply.status != 200;
        }
      });
    }
    for (std::thread& connection : connections) connection.join();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.counters["median_ms"] = Percentile(times, 0.5);
  state.counters["p99_ms"] = Percentile(times, 0.99);
  state.counters["largest_bytes"] = static_cast<double>(bytes);
  state.counters["failed"] = failed;
}
BENCHMARK(BM_Sparklines1000Servers)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_HistoryJson30Days(benchmark::State& state) {
  HistoryExporter exporter;
  std::vector<double> times;
  std::size_t points = 0;
  for (auto _ : state) {
    const auto asked = Clock::now();
    const drelmar::testing::HttpReply reply =
        drelmar::testing::HttpGet(exporter.port, "/history.json?target=127.0.0.1:20000&range=30d");
    const double seconds = std::chrono::duration<double>(Clock::now() - asked).count();
    state.SetIterationTime(seconds);
    times.push_back(seconds * 1000);
    points = static_cast<std::size_t>(std::count(reply.body.begin(), reply.body.end(), '{')) - 1;
  }
  state.counters["median_ms"] = Percentile(times, 0.5);
  state.counters["p99_ms"] = Percentile(times, 0.99);
  state.counters["objects"] = static_cast<double>(points);
}
BENCHMARK(BM_HistoryJson30Days)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_StatusRound1000WithAndWithoutHistory(benchmark::State& state) {
  bench::StandInRange servers(kServers, {"--cnum", "5", "--name", "stand-in %p"});
  if (!servers.process) {
    state.SkipWithError("no free range of 1,000 ports");
    return;
  }
  ScrapeConfig config;
  for (int i = 0; i < kServers; ++i) {
    config.addresses.push_back({{127, 0, 0, 1}, static_cast<std::uint16_t>(servers.base + i)});
  }
  config.query.timeout_ms = 500;
  Scraper scraper(config);
  Folder dir;
  drelmar::testing::FakeWallClock clock(kNow);
  history::Writer writer(dir.File("history.sqlite"), clock);
  std::vector<double> with, without;
  std::vector<double> handing;  // what history adds to a round: its hand-over to the writer
  std::int64_t t = kNow;
  for (auto _ : state) {
    // Without, with, with, without: the writer's write of a round lands on
    // the round after it, as often on a round without as on one with.
    for (const bool history : {false, true, true, false}) {
      const auto start = Clock::now();
      const std::vector<QueryResult> results =
          scraper.Round(start + std::chrono::seconds(10), nullptr);
      if (history) {
        t += kBeat;
        clock.Set(t);
        const auto handed = Clock::now();
        writer.Submit(HistoryRoundOfResults(results, t, kBeat));
        handing.push_back(std::chrono::duration<double, std::micro>(Clock::now() - handed).count());
      }
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      (history ? with : without).push_back(ms);
    }
    state.SetIterationTime(with.back() / 1000);
  }
  writer.WaitIdle(std::chrono::seconds(10));
  state.counters["median_with_ms"] = Percentile(with, 0.5);
  state.counters["median_without_ms"] = Percentile(without, 0.5);
  state.counters["with_over_without"] = Percentile(with, 0.5) / Percentile(without, 0.5);
  state.counters["handing_over_median_us"] = Percentile(handing, 0.5);
  state.counters["recorded"] = static_cast<double>(writer.stats().recorded);
  state.counters["dropped"] = static_cast<double>(writer.stats().dropped);
  state.counters["last_write_ms"] =
      std::chrono::duration<double, std::milli>(writer.stats().last_write).count();
}
BENCHMARK(BM_StatusRound1000WithAndWithoutHistory)
    ->Iterations(15)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_ProbeWhileUnlistedHistoryAsksFlood(benchmark::State& state) {
  // A large deployment's list, of which only the stand-in answers; nothing
  // asks the rest here.
  constexpr int kListed = 170'000;
  constexpr int kFloodConnections = 128;
  constexpr int kProbes = 50;
  drelmar::testing::StandIn stand_in({"--cnum", "5"});
  if (stand_in.port == 0) {
    state.SkipWithError("the stand-in did not start");
    return;
  }
  Folder dir;
  drelmar::testing::FakeWallClock clock(kNow);
  ExporterConfig config;
  config.addresses.reserve(kListed + 1);
  for (int i = 0; i < kListed; ++i) {
    config.addresses.push_back({{10, static_cast<std::uint8_t>(i >> 16),
                                 static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)},
                                27001});
  }
  const std::string target = "127.0.0.1:" + std::to_string(stand_in.port);
  config.addresses.push_back({{127, 0, 0, 1}, stand_in.port});
  config.status_every = {};
  config.query.timeout_ms = 500;
  config.history_file = dir.File("history.sqlite");
  config.clock = &clock;
  MetricsExporter exporter(config);
  const std::uint16_t port = exporter.Start("127.0.0.1", 0);

  auto probes = [&](std::vector<double>* took) {
    int answered = 0;
    for (int i = 0; i < kProbes; ++i) {
      const auto asked = Clock::now();
      const drelmar::testing::HttpReply reply =
          drelmar::testing::HttpGet(port, "/probe?target=" + target);
      took->push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
      answered += reply.status == 200 && reply.body.find("} 1\n") != std::string::npos;
    }
    return answered;
  };
  auto count = [&](const char* prefix, const std::vector<double>& took) {
    state.counters[std::string(prefix) + "median_ms"] = Percentile(took, 0.5);
    state.counters[std::string(prefix) + "p99_ms"] = Percentile(took, 0.99);
    state.counters[std::string(prefix) + "slowest_ms"] = Percentile(took, 1.0);
  };
  for (auto _ : state) {
    std::vector<double> alone, flooded;
    const int answered_alone = probes(&alone);
    drelmar::testing::RequestFlood flood(
        port, "127.0.0.2",
        "GET /history.json?target=127.0.0.1:9 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
        kFloodConnections, 1'000'000);
    while (flood.statuses()[403] < kFloodConnections) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // every connection refused once
    }
    const auto start = Clock::now();
    const int refused_before = flood.statuses()[403];
    const int answered_flooded = probes(&flooded);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    flood.Stop();
    std::map<int, int> statuses = flood.statuses();
    state.SetIterationTime(seconds);
    count("alone_", alone);
    count("flooded_", flooded);
    state.counters["probes_answered_alone"] = answered_alone;
    state.counters["probes_answered_flooded"] = answered_flooded;
    state.counters["refused_per_s"] = (statuses[403] - refused_before) / seconds;
    int other = 0;
    for (const auto& [status, n] : statuses) other += status == 403 ? 0 : n;
    state.counters["flood_not_403"] = other;
  }
}
BENCHMARK(BM_ProbeWhileUnlistedHistoryAsksFlood)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
