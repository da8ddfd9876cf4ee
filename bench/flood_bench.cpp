// The monitor's window under a flood of replies: 20,000 datagrams a second
// for 5 seconds from a stand-in flooder on 127.0.0.1. Reports the longest
// stretch the event loop was busy (the user's worst wait, measured as the
// largest gap between 1 ms heartbeats) and the memory over time.
//
//   QT_QPA_PLATFORM=offscreen build/bench/flood_bench
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>

#include "polling/pollstate.h"
#include "resident_memory.h"
#include "support/net_helpers.h"
#include "ui/unit1.h"

using drelmar::bench::ResidentKiB;

int main(int argc, char** argv) {
  using namespace drelmar;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);

  // Quitting closes the window, which saves its (empty) list here.
  const std::string list_file = "/tmp/drelmar-flood-bench-" + std::to_string(getpid()) + ".dat";
  PollState state;
  TForm1 window(state, TForm1::Settings{0, list_file});
  window.show();
  QApplication::processEvents();
  const long start_kib = ResidentKiB();

  constexpr int kRate = 20000, kSeconds = 5;
  testing::ChildProcess flood(
      {DRELMAR_TESTSERVER, "--flood", "127.0.0.1:" + std::to_string(state.connection.local.port),
       "--count", std::to_string(kRate * kSeconds), "--rate", std::to_string(kRate)});

  QElapsedTimer clock;
  clock.start();
  qint64 last_beat = 0, worst_gap = 0;
  QTimer heartbeat;
  heartbeat.setTimerType(Qt::PreciseTimer);
  QObject::connect(&heartbeat, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    if (last_beat) worst_gap = std::max(worst_gap, now - last_beat);
    last_beat = now;
  });
  heartbeat.start(1);

  std::printf("%6s %10s %8s\n", "time_s", "rss_kib", "rows");
  QTimer sampler;
  int samples = 0;
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    std::printf("%6.1f %10ld %8d\n", clock.elapsed() / 1000.0, ResidentKiB(), state.rowCount());
    std::fflush(stdout);
    if (++samples == 2 * (kSeconds + 1)) app.quit();
  });
  sampler.start(500);
  app.exec();
  flood.Wait();

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("longest busy stretch: %.1f ms\n", worst_gap / 1e6);
  std::printf("rss at start: %ld KiB, peak: %ld KiB\n", start_kib, usage.ru_maxrss);
  std::printf("rows: %d (bound %d)\n", state.rowCount(), kMaxRows);
  std::remove(list_file.c_str());
  return 0;
}
