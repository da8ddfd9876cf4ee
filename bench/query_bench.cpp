// drelmar-query against 10,000 stand-in servers on 127.0.0.1, all listed in
// one list file and queried at 20,000 a second: the time until the program
// has every answer (its whole run) and how many answered.
//
//   build/bench/query_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "stand_in_range.h"
#include "support/net_helpers.h"

namespace {

using drelmar::testing::ChildProcess;

void BM_Query10000Servers(benchmark::State& state) {
  constexpr int kServers = 10000;
  const drelmar::bench::StandInRange servers(kServers, {});
  if (!servers.process) {
    state.SkipWithError("no free range of 10,000 ports");
    return;
  }
  const std::filesystem::path& dir = servers.dir;

  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    ChildProcess query({DRELMAR_QUERY, "--json", "--rate", "20000"}, dir.string());
    const std::string out = query.ReadAll();
    query.Wait();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    int answered = 0;
    for (const auto& server : nlohmann::json::parse(out)) answered += server["status"] == "ok";
    state.counters["answered"] = answered;
    state.counters["servers"] = kServers;
  }
}
BENCHMARK(BM_Query10000Servers)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
