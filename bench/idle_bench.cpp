// What an open window costs while nothing happens: five servers listed, the
// first round over, then ten seconds with the refresh beat off and ten with
// it at 5 s. Counts the process's context switches (every thread's, from
// /proc) and its CPU time over each stretch: an idle window should wake
// about never, and a beat only for its rounds.
//
//   QT_QPA_PLATFORM=offscreen build/bench/idle_bench
#include <dirent.h>
#include <sys/resource.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMenu>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "addressbook/addresslist.h"
#include "polling/pollstate.h"
#include "support/gui_helpers.h"
#include "support/net_helpers.h"
#include "ui/unit1.h"

namespace {

// Context switches of every thread of this process so far.
long ContextSwitches() {
  long total = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return -1;
  while (const dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    std::ifstream status(std::string("/proc/self/task/") + task->d_name + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        total += std::stol(line.substr(line.find(':') + 1));
      }
    }
  }
  closedir(tasks);
  return total;
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop for `seconds` and prints what it cost.
void Measure(const char* what, int seconds) {
  const long switches = ContextSwitches();
  const double cpu = CpuSeconds();
  QElapsedTimer clock;
  clock.start();
  // The event loop as the window runs it: asleep until something is due.
  QEventLoop loop;
  QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
  loop.exec();
  const double took = clock.elapsed() / 1000.0;
  std::printf("%-22s %6.2f wakeups/s  %6.3f%% of a core over %.1f s\n", what,
              (ContextSwitches() - switches) / took, 100 * (CpuSeconds() - cpu) / took, took);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace drelmar;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const std::string folder = "/tmp/drelmar-idle-bench-" + std::to_string(getpid());
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(folder + "/config"));
  std::vector<std::unique_ptr<testing::StandIn>> servers;
  std::vector<TServerAddress> list;
  for (int i = 0; i < 5; ++i) {
    servers.push_back(std::make_unique<testing::StandIn>(std::vector<std::string>{}));
    list.push_back({testing::kLoopback, servers.back()->port});
  }
  std::filesystem::create_directories(folder);
  SaveAddressList(list, folder + "/gl.dat");
  PollState state;
  TForm1 window(state, MonitorSession::Options{0, folder + "/gl.dat", folder + "/history.sqlite"});
  window.show();
  testing::WaitUntil([&] { return state.roundsEnded() == 1 && !window.Timer1->isActive(); }, 10000);
  std::printf("rows: %d\n", state.rowCount());
  Measure("beat off (Никогда)", 10);
  for (QAction* choice : window.N5->actions()) {
    if (choice->text() == QStringLiteral("5 с")) choice->trigger();
  }
  Measure("beat every 5 s", 10);
  window.close();
  std::filesystem::remove_all(folder);
  return 0;
}
