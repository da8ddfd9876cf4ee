// A long run of the monitor's windows under load: stand-in servers in the
// list, a flood of replies mixed with empty, oversized and garbage datagrams,
// and a refresh and a selection every second. Reports memory after the first
// minute and at the end, and checks that the list still answers a click.
//
//   QT_QPA_PLATFORM=offscreen build/bench/soak_bench [SECONDS]   (default 600)
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "platform/resolver.h"
#include "polling/pollstate.h"
#include "resident_memory.h"
#include "support/gui_helpers.h"
#include "support/net_helpers.h"
#include "ui/forms.h"

using drelmar::bench::ResidentKiB;

int main(int argc, char** argv) {
  using namespace drelmar;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
  constexpr int kRate = 3000;

  testing::StandIn servers({"--name", "^900Soak %p", "--players", "a\\nb\\n"});
  const std::string list_file = "/tmp/drelmar-soak-" + std::to_string(getpid()) + ".dat";
  PollState state;
  const TForms forms(state, SystemResolver(),
                     MonitorSession::Options{0, list_file, list_file + ".history.sqlite"});
  TForm1& window = *forms.form1;
  for (int i = 0; i < 4; ++i) state.AddServerAddress({testing::kLoopback, servers.port});
  window.show();

  testing::ChildProcess flood({DRELMAR_TESTSERVER, "--flood",
                               "127.0.0.1:" + std::to_string(state.connection.local.port),
                               "--count", std::to_string(static_cast<long>(kRate) * seconds),
                               "--rate", std::to_string(kRate), "--mix"});

  long after_first_minute = 0;
  int elapsed = 0;
  QTimer every_second;
  QObject::connect(&every_second, &QTimer::timeout, [&] {
    ++elapsed;
    if (elapsed == std::min(60, seconds / 2)) after_first_minute = ResidentKiB();
    if (elapsed % 60 == 0) {
      std::printf("%5d s  rss %ld KiB  rows in the last second %d\n", elapsed, ResidentKiB(),
                  state.rowCount());
      std::fflush(stdout);
    }
    window.Button1->click();
    QTest::mouseClick(window.PaintBox1, Qt::LeftButton, {}, QPoint(100, (elapsed % 18) * 14 + 3));
    if (elapsed >= seconds) app.quit();
  });
  every_second.start(1000);

  // At the end, with the flood still on: a click on the first row selects it.
  bool answers = false;
  QTimer::singleShot(seconds * 1000 - 500, [&] {
    every_second.stop();
    window.Button1->click();
    testing::WaitUntil([&] { return state.rowCount() > 0; });
    QTest::mouseClick(window.PaintBox1, Qt::LeftButton, {}, QPoint(100, 3));
    answers = window.session().listView().SelectedIndex(state.rows) == 0 &&
              window.PaintBox1->grab().toImage().pixelColor(580, 3) == QColor(136, 0, 0);
    std::printf("final click: rows %d, selected %d\n", state.rowCount(),
                window.session().listView().SelectedIndex(state.rows));
    QCoreApplication::exit(0);
  });
  app.exec();
  flood.Stop();
  const long at_end = ResidentKiB();
  std::printf("rss after %d s: %ld KiB, at the end: %ld KiB (%+.1f%%)\n", std::min(60, seconds / 2),
              after_first_minute, at_end,
              100.0 * (at_end - after_first_minute) / after_first_minute);
  std::printf("the list answers a click: %s\n", answers ? "yes" : "NO");
  std::remove(list_file.c_str());
  for (const char* part : {"", "-wal", "-shm"}) {
    std::remove((list_file + ".history.sqlite" + part).c_str());
  }
  return answers && at_end <= after_first_minute * 11 / 10 ? 0 : 1;
}
