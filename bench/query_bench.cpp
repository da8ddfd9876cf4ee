// drelmar-query against 10,000 stand-in servers on 127.0.0.1, all listed in
// one list file and queried at 20,000 a second: the time until the program
// has every answer (its whole run) and how many answered.
//
//   build/bench/query_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "support/net_helpers.h"

namespace {

using drelmar::testing::ChildProcess;

void BM_Query10000Servers(benchmark::State& state) {
  constexpr int kServers = 10000;
  std::mt19937 random(static_cast<unsigned>(std::random_device{}()));
  std::unique_ptr<ChildProcess> servers;
  int base = 0;
  for (int attempt = 0; attempt < 20 && !servers; ++attempt) {
    base = 20000 + static_cast<int>(random() % 30000);
    servers = std::make_unique<ChildProcess>(
        std::vector<std::string>{DRELMAR_TESTSERVER, "--ports",
                                 std::to_string(base) + "-" + std::to_string(base + kServers - 1)});
    if (!servers->WaitForLine("ready", 10000)) servers.reset();
  }
  if (!servers) {
    state.SkipWithError("no free range of 10,000 ports");
    return;
  }
  char dir_template[] = "/tmp/drelmar-query-bench.XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(dir_template);
  std::vector<std::uint8_t> list = {'G', 'L', 'I', 'S', 'T'};
  for (int i = 0; i < kServers; ++i) {
    const int port = base + i;
    list.insert(list.end(), {127, 0, 0, 1, static_cast<std::uint8_t>(port & 0xFF),
                             static_cast<std::uint8_t>(port >> 8)});
  }
  list.insert(list.end(), 6, 0);
  std::ofstream(dir / "gl.dat", std::ios::binary)
      .write(reinterpret_cast<const char*>(list.data()), static_cast<std::streamsize>(list.size()));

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
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Query10000Servers)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
