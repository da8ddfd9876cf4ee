// Start-up to the first painted frame: the monitor against a minimal Qt
// Widgets program that shows one window (bare, and with one line of text), each run as a whole
// process (in an empty folder, on the offscreen platform) and ended by a probe at its first paint.
//
//   build/bench/startup_bench
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

namespace {

void RunToFirstFrame(benchmark::State& state, const char* program) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("drelmar-startup-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(126);
      execl(program, program, static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("program failed");
  }
  std::filesystem::remove_all(dir);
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

}  // namespace

BENCHMARK_MAIN();
