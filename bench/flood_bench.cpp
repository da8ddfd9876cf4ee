// The monitor's window under a flood of datagrams from a stranger: 100,000
// a second for 5 seconds from a stand-in flooder on 127.0.0.1, replies in
// form but answers to no query. One listed stand-in server gives the list a
// row, and a click lands on the list every 200 ms. Reports the rows (the
// stranger must make none), how many datagrams were dropped, the longest a
// click waited to be handled, the longest stretch the event loop was busy
// (the largest gap between 1 ms heartbeats) and the memory.
//
//   QT_QPA_PLATFORM=offscreen build/bench/flood_bench
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTimer>
#include <cstdio>

#include "addressbook/addresslist.h"
#include "polling/pollstate.h"
#include "resident_memory.h"
#include "support/net_helpers.h"
#include "ui/unit1.h"

using drelmar::bench::ResidentKiB;

namespace {

// Notes when each mouse release reaches the list, just before the window
// handles it (selecting and redrawing at once).
class ReleaseWatch : public QObject {
 public:
  explicit ReleaseWatch(const QElapsedTimer& clock) : clock_(clock) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease && posted_ >= 0) {
      worst_ = std::max(worst_, clock_.nsecsElapsed() - posted_);
      posted_ = -1;
      ++handled_;
    }
    return false;
  }
  void Posted() { posted_ = clock_.nsecsElapsed(); }
  qint64 worst() const { return worst_; }
  int handled() const { return handled_; }

 private:
  const QElapsedTimer& clock_;
  qint64 posted_ = -1;
  qint64 worst_ = 0;
  int handled_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace drelmar;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);

  testing::StandIn server({"--name", "^900Listed"});
  // Quitting closes the window, which saves its list here.
  const std::string list_file = "/tmp/drelmar-flood-bench-" + std::to_string(getpid()) + ".dat";
  SaveAddressList({{testing::kLoopback, server.port}}, list_file);
  PollState state;
  TForm1 window(state, MonitorSession::Options{0, list_file, ""});
  window.show();
  QApplication::processEvents();
  const long start_kib = ResidentKiB();

  constexpr int kRate = 100000, kSeconds = 5;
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

  ReleaseWatch releases(clock);
  window.PaintBox1->installEventFilter(&releases);
  QTimer clicks;
  int click = 0;
  QObject::connect(&clicks, &QTimer::timeout, [&] {
    // On the row, then below it, so each click changes what the list shows.
    const QPointF at(100, click++ % 2 == 0 ? 3 : 100);
    releases.Posted();
    QCoreApplication::postEvent(
        window.PaintBox1,
        new QMouseEvent(QEvent::MouseButtonRelease, at, window.PaintBox1->mapToGlobal(at),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
  });
  clicks.start(200);

  std::printf("%6s %10s %6s %10s\n", "time_s", "rss_kib", "rows", "dropped");
  QTimer sampler;
  int samples = 0;
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    std::printf("%6.1f %10ld %6d %10llu\n", clock.elapsed() / 1000.0, ResidentKiB(),
                state.rowCount(), static_cast<unsigned long long>(state.droppedDatagrams()));
    std::fflush(stdout);
    if (++samples == 2 * (kSeconds + 1)) app.quit();
  });
  sampler.start(500);
  app.exec();
  flood.Wait();

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("flooder: %s\n", flood.ReadAll().c_str());
  std::printf("rows: %d (the listed server's only: %s)\n", state.rowCount(),
              state.rowCount() == 1 && !state.rows[0].silent ? "yes" : "NO");
  std::printf("datagrams dropped: %llu\n",
              static_cast<unsigned long long>(state.droppedDatagrams()));
  std::printf("clicks handled: %d, the slowest after %.1f ms\n", releases.handled(),
              releases.worst() / 1e6);
  std::printf("longest busy stretch: %.1f ms\n", worst_gap / 1e6);
  std::printf("rss at start: %ld KiB, peak: %ld KiB\n", start_kib, usage.ru_maxrss);
  std::remove(list_file.c_str());
  return 0;
}
