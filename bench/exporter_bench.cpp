// drelmar-query for admins, against 1,000 stand-in servers on 127.0.0.1:
//
// - BM_Metrics1000Servers: one GET /metrics of `drelmar-query --serve` for
//   all of them, at the default pace, as Prometheus scrapes it: the time to
//   the whole answer and how many servers were up.
// - BM_Events1000ServersForAMinute: `drelmar-query --events --watch 1` for a
//   minute while every server's player list changes at every query (one
//   join and one leave each, 2,000 events a round): whether every round
//   brings every event, how long a round's events take to come out, and how
//   far the rounds' starts drift from a one-second beat.
//
//   build-bench/bench/exporter_bench
#include <benchmark/benchmark.h>

#include <chrono>

#include "stand_in_range.h"
#include "support/http_client.h"
#include "support/net_helpers.h"

namespace {

using drelmar::testing::ChildProcess;
using Clock = std::chrono::steady_clock;

constexpr int kServers = 1000;

void BM_Metrics1000Servers(benchmark::State& state) {
  drelmar::bench::StandInRange servers(kServers, {});
  if (!servers.process) {
    state.SkipWithError("no free range of 1,000 ports");
    return;
  }
  ChildProcess exporter({DRELMAR_QUERY, "--serve", "127.0.0.1:0"}, servers.dir.string());
  const auto line = exporter.WaitForLine("serving ");
  if (!line) {
    state.SkipWithError("the exporter did not start");
    return;
  }
  const auto port = static_cast<std::uint16_t>(std::stoi(line->substr(line->rfind(':') + 1)));
  double slowest = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    // As Prometheus asks with its default scrape timeout.
    const auto reply =
        drelmar::testing::HttpGet(port, "/metrics", "X-Prometheus-Scrape-Timeout-Seconds: 10\r\n");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    slowest = std::max(slowest, seconds);
    int up = 0;
    for (std::size_t at = 0; (at = reply.body.find("\ndrelmar_up{", at)) != std::string::npos;) {
      at = reply.body.find('}', at);
      up += reply.body.compare(at, 3, "} 1") == 0;
    }
    state.counters["up"] = up;
  }
  state.counters["servers"] = kServers;
  state.counters["slowest_ms"] = slowest * 1000;
}
BENCHMARK(BM_Metrics1000Servers)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Events1000ServersForAMinute(benchmark::State& state) {
  // Each answer names a new guest, so every round brings one join and one
  // leave per server.
  drelmar::bench::StandInRange servers(kServers, {"--players", "guest%q\\n"});
  if (!servers.process) {
    state.SkipWithError("no free range of 1,000 ports");
    return;
  }
  for (auto _ : state) {
    ChildProcess events({DRELMAR_QUERY, "--events", "--watch", "1"}, servers.dir.string());
    // Event lines come in one burst a round; a pause of over 300 ms ends it.
    std::vector<Clock::time_point> round_starts;
    std::vector<int> round_events;
    std::vector<double> round_spans;
    Clock::time_point last;
    const auto end = Clock::now() + std::chrono::seconds(61);
    while (Clock::now() < end) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (!events.WaitForLine("{", static_cast<int>(left.count()))) continue;
      const auto now = Clock::now();
      if (round_starts.empty() || now - last > std::chrono::milliseconds(300)) {
        round_starts.push_back(now);
        round_events.push_back(0);
        round_spans.push_back(0);
      }
      ++round_events.back();
      round_spans.back() = std::chrono::duration<double>(now - round_starts.back()).count();
      last = now;
    }
    events.Stop();
    const std::size_t rounds = round_starts.size();
    if (rounds < 2) {
      state.SkipWithError("fewer than two rounds of events");
      return;
    }
    // The last round may be cut off by the end of the minute.
    const int fewest = *std::min_element(round_events.begin(), round_events.end() - 1);
    const double span = *std::max_element(round_spans.begin(), round_spans.end());
    const double drift =
        std::chrono::duration<double>(round_starts.back() - round_starts.front()).count() -
        static_cast<double>(rounds - 1);
    state.counters["rounds"] = static_cast<double>(rounds);
    state.counters["fewest_events_a_round"] = fewest;
    state.counters["longest_round_of_events_ms"] = span * 1000;
    state.counters["drift_ms"] = drift * 1000;
    state.SetIterationTime(61);
  }
}
BENCHMARK(BM_Events1000ServersForAMinute)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
