// Start-up to the first painted frame: the monitor against a minimal Qt
// Widgets program that shows one window (bare, and with one line of text), each run as a whole
// process (in an empty folder, on the offscreen platform) and ended by a probe at its first paint;
// and the monitor against the one-label window in pairs, run in turn.
//
//   build/bench/startup_bench
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

namespace {

// Seconds from the start of `program` in `dir` to its end at its first
// frame; a negative figure when it failed.
double SecondsToFirstFrame(const char* program, const std::filesystem::path& dir) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    execl(program, program, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::filesystem::path EmptyFolder() {
  const auto dir =
      std::filesystem::temp_directory_path() / ("drelmar-startup-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  return dir;
}

void RunToFirstFrame(benchmark::State& state, const char* program) {
  const auto dir = EmptyFolder();
  for (auto _ : state) {
    const double seconds = SecondsToFirstFrame(program, dir);
    if (seconds < 0) {
      state.SkipWithError("program failed");
      break;
    }
    state.SetIterationTime(seconds);
  }
  std::filesystem::remove_all(dir);
}

// The monitor and the one-label window in turn, so a drift of the
// machine's speed over the run, which moves one block of runs against the
// next, moves both sides of each pair alike: `ratio` is the median of the
// pairs' ratios.
void BM_StartupMonitorPairedWithOneLabel(benchmark::State& state) {
  const auto dir = EmptyFolder();
  std::vector<double> ratios;
  bool label_first = true;
  for (auto _ : state) {
    // Which goes first changes from pair to pair: the first of two runs
    // pays for what the one before it left behind.
    double label = 0, monitor = 0;
    if (label_first) label = SecondsToFirstFrame(DRELMAR_STARTUP_MINIMAL_TEXT, dir);
    monitor = SecondsToFirstFrame(DRELMAR_STARTUP_MONITOR, dir);
    if (!label_first) label = SecondsToFirstFrame(DRELMAR_STARTUP_MINIMAL_TEXT, dir);
    label_first = !label_first;
    if (label < 0 || monitor < 0) {
      state.SkipWithError("program failed");
      break;
    }
    state.SetIterationTime(monitor);
    ratios.push_back(monitor / label);
  }
  std::filesystem::remove_all(dir);
  if (ratios.empty()) return;
  std::sort(ratios.begin(), ratios.end());
  state.counters["ratio"] = ratios[ratios.size() / 2];
}

void BM_StartupMinimalWindow(benchmark::State& state) {
  RunToFirstFrame(state, DRELMAR_STARTUP_MINIMAL);
}
void BM_StartupMinimalWindowWithText(benchmark::State& state) {
  RunToFirstFrame(state, DRELMAR_STARTUP_MINIMAL_TEXT);
}
void BM_StartupMonitor(benchmark::State& state) {
  RunToFirstFrame(state, DRELMAR_STARTUP_MONITOR);
}

BENCHMARK(BM_StartupMinimalWindow)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartupMinimalWindowWithText)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartupMonitor)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartupMonitorPairedWithOneLabel)
    ->Iterations(40)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
