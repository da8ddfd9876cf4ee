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
// - BM_StatusPageLoads: 1,000 loads of /servers.json spread over 10 s, as
//   visitors of a community's page make them, against 100 stand-ins on a
//   5-second beat: the time of each load, and the queries the servers got
//   beyond one a round.
// - BM_RightPasswordUnderFlood: the first scrape of a client whose password
//   is not remembered yet, from 127.0.0.3, while 127.0.0.1 and 127.0.0.2
//   send wrong passwords at 2,500 a second each with their lines full; all
//   hashes cost 10, as the documented one does. Each try is another user's.
// - BM_ScrapeWhileTwoAddressesHoldSlowHeads: a scrape of one stand-in from
//   127.0.0.3 while 127.0.0.1 and 127.0.0.2 hold more than their share of
//   connections with heads that never end, against the same scrape with
//   nobody in the way.
//
//   build-bench/bench/exporter_bench
#include <benchmark/benchmark.h>
#include <gnutls/gnutls.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/limits.h"
#include "stand_in_range.h"
#include "support/exporter_process.h"
#include "support/hostile_clients.h"
#include "support/http_client.h"
#include "support/net_helpers.h"
#include "support/tls_files.h"

namespace {

using drelmar::testing::ChildProcess;
using drelmar::testing::ServingPort;
using Clock = std::chrono::steady_clock;

constexpr int kServers = 1000;

void BM_Metrics1000Servers(benchmark::State& state) {
  drelmar::bench::StandInRange servers(kServers, {});
  if (!servers.process) {
    state.SkipWithError("no free range of 1,000 ports");
    return;
  }
  ChildProcess exporter({DRELMAR_QUERY, "--serve", "127.0.0.1:0"}, servers.dir.string());
  const std::uint16_t port = ServingPort(exporter);
  if (port == 0) {
    state.SkipWithError("the exporter did not start");
    return;
  }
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

void BM_StatusPageLoads(benchmark::State& state) {
  constexpr int kStandIns = 100;
  constexpr int kLoads = 1000;
  constexpr auto kSpread = std::chrono::milliseconds(10000);
  constexpr int kBeatSeconds = 5;
  drelmar::bench::StandInRange servers(kStandIns, {"--log"});
  if (!servers.process) {
    state.SkipWithError("no free range of ports");
    return;
  }
  ChildProcess exporter(
      {DRELMAR_QUERY, "--serve", "127.0.0.1:0", "--status-every", std::to_string(kBeatSeconds)},
      servers.dir.string());
  const std::uint16_t port = ServingPort(exporter);
  if (port == 0) {
    state.SkipWithError("the exporter did not start");
    return;
  }
  auto queries = [&] {
    servers.process->WaitForLine("\x01", 300);  // takes in what has arrived
    return std::count_if(servers.process->lines().begin(), servers.process->lines().end(),
                         [](const std::string& l) { return l.rfind("query from", 0) == 0; });
  };
  if (drelmar::testing::WaitForFirstRound(port).status != 200) {
    state.SkipWithError("the exporter's first round did not come");
    return;
  }
  for (auto _ : state) {
    const auto before = queries();
    std::vector<double> took;
    const auto start = Clock::now();
    for (int i = 0; i < kLoads; ++i) {
      std::this_thread::sleep_until(start + kSpread * i / kLoads);
      const auto asked = Clock::now();
      const auto reply = drelmar::testing::HttpGet(port, "/servers.json");
      took.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
      if (reply.status != 200) state.SkipWithError("a load was refused");
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    // Each round asks each server once; the rounds the time allowed, and
    // not one query more.
    const auto rounds = static_cast<long>(seconds / kBeatSeconds) + 1;
    std::sort(took.begin(), took.end());
    state.counters["loads"] = kLoads;
    state.counters["median_ms"] = took[took.size() / 2];
    state.counters["p99_ms"] = took[took.size() * 99 / 100];
    state.counters["slowest_ms"] = took.back();
    state.counters["queries"] = static_cast<double>(queries() - before);
    state.counters["queries_allowed"] = static_cast<double>(rounds * kStandIns);
  }
}
BENCHMARK(BM_StatusPageLoads)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

namespace {

// drelmar-query --serve asking for the passwords of `web_yml`, in a folder
// of its own that goes with it.
class GuardedExporter {
 public:
  explicit GuardedExporter(const std::string& web_yml) : dir_(MakeFolder()) {
    std::ofstream(dir_ / "web.yml") << web_yml;
    exporter_.emplace(std::vector<std::string>{DRELMAR_QUERY, "--serve", "127.0.0.1:0",
                                               "--web-config", (dir_ / "web.yml").string()},
                      dir_.string());
    port_ = ServingPort(*exporter_);
  }
  ~GuardedExporter() {
    exporter_.reset();
    std::filesystem::remove_all(dir_);
  }

  // 0 when it did not start.
  std::uint16_t port() const { return port_; }

 private:
  static std::filesystem::path MakeFolder() {
    char dir_template[] = "/tmp/drelmar-bench.XXXXXX";
    return ::mkdtemp(dir_template);
  }

  std::filesystem::path dir_;
  std::optional<ChildProcess> exporter_;
  std::uint16_t port_ = 0;
};

// Milliseconds at the median, the 90th percentile and the slowest.
void CountLatencies(benchmark::State& state, std::vector<double> took, const std::string& prefix) {
  std::sort(took.begin(), took.end());
  state.counters[prefix + "median_ms"] = took[took.size() / 2];
  state.counters[prefix + "p90_ms"] = took[took.size() * 9 / 10];
  state.counters[prefix + "slowest_ms"] = took.back();
}

void BM_RightPasswordUnderFlood(benchmark::State& state) {
  constexpr int kTries = 50;
  constexpr int kCost = 10;
  drelmar::RaiseOpenFileLimit();
  // No list file: the scrapes ask nothing, so only the check is timed.
  std::string web =
      "basic_auth_users:\n  alice: " + drelmar::testing::BcryptHash("secret", kCost) + "\n";
  for (int i = 0; i < kTries; ++i) {
    web += "  user" + std::to_string(i) + ": " + drelmar::testing::BcryptHash("password", kCost) +
           "\n";
  }
  const GuardedExporter exporter(web);
  const std::uint16_t port = exporter.port();
  if (port == 0) {
    state.SkipWithError("the exporter did not start");
    return;
  }
  for (auto _ : state) {
    const std::string wrong =
        "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
        "Authorization: Basic YWxpY2U6d3Jvbmc=\r\n\r\n";  // alice:wrong
    drelmar::testing::RequestFlood first(port, "127.0.0.1", wrong, 80, 2500);
    drelmar::testing::RequestFlood second(port, "127.0.0.2", wrong, 80, 2500);
    while (first.statuses()[503] == 0 || second.statuses()[503] == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // until both lines are full
    }
    std::vector<double> took;
    int passed = 0;
    const auto start = Clock::now();
    for (int i = 0; i < kTries; ++i) {
      const std::string credentials = "user" + std::to_string(i) + ":password";
      const gnutls_datum_t text{
          reinterpret_cast<unsigned char*>(const_cast<char*>(credentials.data())),
          static_cast<unsigned>(credentials.size())};
      gnutls_datum_t base64{};
      gnutls_base64_encode2(&text, &base64);
      const std::string encoded(reinterpret_cast<const char*>(base64.data), base64.size);
      gnutls_free(base64.data);
      const auto asked = Clock::now();
      const auto reply = drelmar::testing::HttpGetFrom("127.0.0.3", port, "/metrics",
                                                       "Authorization: Basic " + encoded + "\r\n");
      took.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
      passed += reply.status == 200;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    first.Stop();
    second.Stop();
    CountLatencies(state, took, "");
    state.counters["passed"] = passed;
    state.counters["tries"] = kTries;
    const auto flood = first.statuses();
    const auto other = second.statuses();
    state.counters["flood_401"] = flood.count(401) ? flood.at(401) : 0;
    state.counters["flood_401"] += other.count(401) ? other.at(401) : 0;
    state.counters["flood_503"] = flood.count(503) ? flood.at(503) : 0;
    state.counters["flood_503"] += other.count(503) ? other.at(503) : 0;
  }
}
BENCHMARK(BM_RightPasswordUnderFlood)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_ScrapeWhileTwoAddressesHoldSlowHeads(benchmark::State& state) {
  constexpr int kScrapes = 50;
  drelmar::RaiseOpenFileLimit();
  drelmar::testing::StandIn server({"--cnum", "3"});
  ChildProcess exporter(
      {DRELMAR_QUERY, "--serve", "127.0.0.1:0", "127.0.0.1:" + std::to_string(server.port)});
  const std::uint16_t port = ServingPort(exporter);
  if (server.port == 0 || port == 0) {
    state.SkipWithError("the stand-in or the exporter did not start");
    return;
  }
  auto scrapes = [&](int* answered) {
    std::vector<double> took;
    for (int i = 0; i < kScrapes; ++i) {
      const auto asked = Clock::now();
      *answered += drelmar::testing::HttpGetFrom("127.0.0.3", port, "/metrics").status == 200;
      took.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
    }
    return took;
  };
  for (auto _ : state) {
    int alone = 0;
    CountLatencies(state, scrapes(&alone), "alone_");
    // More than an address's share each, all taken before the first
    // scrape, and well inside their heads' 5 seconds while it runs.
    constexpr int kEach = 320;
    const std::string half = "GET /metrics HTTP/1.1\r\n";
    drelmar::testing::SlowClients first(port, "127.0.0.1", kEach, half);
    drelmar::testing::SlowClients second(port, "127.0.0.2", kEach, half);
    int answered = 0;
    const auto start = Clock::now();
    CountLatencies(state, scrapes(&answered), "");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    int held = 0;
    for (const auto* clients : {&first, &second}) {
      for (std::size_t i = 0; i < clients->size(); ++i) held += !clients->Ended(i);
    }
    state.counters["answered"] = answered;
    state.counters["scrapes"] = kScrapes;
    state.counters["alone_answered"] = alone;
    state.counters["slow_heads_held"] = held;
  }
}
BENCHMARK(BM_ScrapeWhileTwoAddressesHoldSlowHeads)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A request from a third address while wrong passwords from 16 others keep
// the connections at the soft limit, each address's line of checks near
// full and its connections reopened as fast as they end: the room made
// for each new connection comes from the flood's own.
void BM_HealthyWhileSixteenAddressesFloodPasswords(benchmark::State& state) {
  constexpr int kTries = 50;
  constexpr int kAddresses = 16;
  constexpr int kInFlight = 62;  // in all past the soft limit of 960, within a line of 64
  drelmar::RaiseOpenFileLimit();
  const GuardedExporter exporter(
      "basic_auth_users:\n  alice: " + drelmar::testing::BcryptHash("secret", 12) + "\n");
  const std::uint16_t port = exporter.port();
  if (port == 0) {
    state.SkipWithError("the exporter did not start");
    return;
  }
  for (auto _ : state) {
    const std::string wrong =
        "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
        "Authorization: Basic YWxpY2U6d3Jvbmc=\r\n\r\n";  // alice:wrong
    std::vector<std::unique_ptr<drelmar::testing::RequestFlood>> floods;
    std::vector<std::string> from;
    for (int i = 0; i < kAddresses; ++i) from.push_back("127.0.1." + std::to_string(i + 1));
    for (const std::string& address : from) {
      floods.push_back(std::make_unique<drelmar::testing::RequestFlood>(port, address.c_str(),
                                                                        wrong, kInFlight, 200));
    }
    auto cut = [&] {
      int closed = 0;
      for (const auto& flood : floods) closed += flood->statuses()[0];
      return closed;
    };
    while (cut() == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // until room is being made
    }
    std::vector<double> took;
    int answered = 0;
    const auto start = Clock::now();
    for (int i = 0; i < kTries; ++i) {
      const auto asked = Clock::now();
      answered += drelmar::testing::HttpGetFrom("127.0.0.3", port, "/-/healthy").status == 200;
      took.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    for (auto& flood : floods) flood->Stop();
    CountLatencies(state, took, "");
    state.counters["answered"] = answered;
    state.counters["tries"] = kTries;
    state.counters["flood_cut"] = cut();
  }
}
BENCHMARK(BM_HealthyWhileSixteenAddressesFloodPasswords)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
