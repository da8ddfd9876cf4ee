// The real drelmar-monitor program, started in a temporary folder with a
// stand-in server listed in its "gl.dat".
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>

#include "addressbook/addresslist.h"
#include "history/reader.h"
#include "polling/protocol.h"
#include "support/net_helpers.h"
#include "support/skip.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace drelmar {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::StandIn;
using Bytes = std::vector<char>;

// The monitor's history in `dir`, never the user's, and its standard error
// on the same pipe as its output.
std::function<void()> HistoryInAndErrorsToOutput(const fs::path& dir) {
  return [dir] {
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    dup2(STDOUT_FILENO, STDERR_FILENO);
  };
}

// Waits up to `timeout_ms` until `arrived` (asked with a wait of its own in
// milliseconds) holds, watching the monitor all the while: every message it
// shows also goes to its standard error, and an unexpected one fails the
// test at once instead of leaving it waiting on a box nobody will close.
bool AwaitWatchingMonitor(ChildProcess& monitor, const std::function<bool(int)>& arrived,
                          int timeout_ms = 15000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (const auto shown = monitor.WaitForLine("drelmar-monitor:", 1)) {
      ADD_FAILURE() << "the monitor showed: " << *shown;
      return false;
    }
    if (arrived(50)) return true;
  }
  return false;
}

TEST(MonitorProgramTest, QueriesFromPort3122AndRewritesTheListOnEveryQuitSignal) {
  DRELMAR_SKIP_UNLESS_UDP_PORT_FREE(kLocalPort);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    const testing::TempDir temp;
    const fs::path& dir = temp.path();
    StandIn server({"--log"});
    ASSERT_NE(server.port, 0);

    const auto encoded = EncodeAddressList({{testing::kLoopback, server.port}});
    const Bytes saved(encoded.begin(), encoded.end());
    {
      Bytes with_tail = saved;
      with_tail.insert(with_tail.end(), {'t', 'a', 'i', 'l'});  // never read, so not kept
      std::ofstream out(dir / "gl.dat", std::ios::binary);
      out.write(with_tail.data(), static_cast<std::streamsize>(with_tail.size()));
    }

    ChildProcess monitor({DRELMAR_MONITOR}, dir.string(), HistoryInAndErrorsToOutput(dir));
    std::optional<std::string> query;
    ASSERT_TRUE(AwaitWatchingMonitor(monitor, [&](int ms) {
      return (query = server.process.WaitForLine("query from ", ms)).has_value();
    })) << "the monitor sent no query";
    EXPECT_EQ(query->rfind("query from 127.0.0.1:3122 ", 0), 0u) << *query;

    const int status = monitor.Stop(signal);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by its signal instead of closing";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream in(dir / "gl.dat", std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), saved);
  }
}

// An ordinary user whose list cannot be saved is never locked in: a quit
// signal ends the monitor, with the list kept in the state folder, the old
// file untouched and a status that says so.
TEST(MonitorProgramTest, QuitSignalEndsAnOrdinaryUsersMonitorWhoseListCannotBeSaved) {
  DRELMAR_SKIP_UNLESS_UDP_PORT_FREE(kLocalPort);
  testing::TempDir dir;
  testing::UdpPeer server;
  const std::vector<std::uint8_t> list = EncodeAddressList({{testing::kLoopback, server.port()}});
  dir.Write("gl.dat", list);
  fs::create_directory(dir.path() / "state");
  ASSERT_TRUE(testing::GiveToOrdinaryUser(dir.File("state"), testing::OrdinaryGroup()));
  fs::create_directory(dir.path() / "data");
  ASSERT_TRUE(testing::GiveToOrdinaryUser(dir.File("data"), testing::OrdinaryGroup()));
  ASSERT_TRUE(testing::GiveToOrdinaryUser(dir.File("gl.dat"), testing::OrdinaryGroup()));
  chmod(dir.File("gl.dat").c_str(), 0444);  // readable, not writable

  ChildProcess monitor({DRELMAR_MONITOR}, dir.path().string(), [&] {
    setenv("XDG_STATE_HOME", dir.File("state").c_str(), 1);
    HistoryInAndErrorsToOutput(dir.path())();
    if (!testing::BecomeOrdinaryUser()) _exit(99);
  });
  // Its first query shows that the monitor loaded the list and is up.
  ASSERT_TRUE(AwaitWatchingMonitor(monitor, [&](int ms) { return server.Receive(ms).has_value(); }))
      << "the monitor did not start";
  const int status = monitor.Stop(SIGTERM);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by its signal instead of closing";
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(dir.Read("gl.dat"), list) << "the old list stays byte for byte";

  const fs::path kept_in = dir.path() / "state/drelmar-monitor";
  ASSERT_TRUE(fs::is_directory(kept_in));
  const std::string kept = fs::directory_iterator(kept_in)->path().string();
  EXPECT_EQ(testing::TempDir::ReadFile(kept), list);
  const std::string said = monitor.ReadAll();
  EXPECT_NE(said.find("the server list was kept in " + kept), std::string::npos) << said;
}

// A named pipe in place of the settings file, which nobody writes: the
// monitor never opens it and says why, its window opens with the defaults
// and a quit signal ends it as ever, and the pipe stays a pipe. Run by
// whoever runs the tests, and by an ordinary user, as the monitor is.
TEST(MonitorProgramTest, NamedPipeAsTheSettingsFileHoldsNothingUp) {
  DRELMAR_SKIP_UNLESS_UDP_PORT_FREE(kLocalPort);
  for (const bool ordinary : {false, true}) {
    SCOPED_TRACE(ordinary ? "an ordinary user" : "the user running the tests");
    testing::TempDir dir;
    testing::UdpPeer server;
    const std::vector<std::uint8_t> list = EncodeAddressList({{testing::kLoopback, server.port()}});
    dir.Write("gl.dat", list);
    fs::create_directories(dir.path() / "config/drelmar-monitor");
    const std::string pipe = dir.File("config/drelmar-monitor/drelmar-monitor.conf");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    fs::create_directory(dir.path() / "data");
    if (ordinary) {
      // Theirs, so the list is saved at the end as any user's is.
      for (const std::string& mine :
           {dir.path().string(), dir.File("gl.dat"), pipe, dir.File("data")}) {
        ASSERT_TRUE(testing::GiveToOrdinaryUser(mine, testing::OrdinaryGroup()));
      }
    }

    ChildProcess monitor({DRELMAR_MONITOR}, dir.path().string(), [&] {
      setenv("XDG_CONFIG_HOME", dir.File("config").c_str(), 1);
      HistoryInAndErrorsToOutput(dir.path())();
      if (ordinary && !testing::BecomeOrdinaryUser()) _exit(99);
    });
    // The window is made before its first query leaves: the settings have
    // been read by then.
    const auto said = monitor.WaitForLine("drelmar-monitor:", 15000);
    if (!said) monitor.StopWithin(SIGKILL, 15000);
    ASSERT_TRUE(said) << "the monitor said nothing of the pipe";
    EXPECT_EQ(*said, "drelmar-monitor: " + pipe +
                         ": Not a regular file, but a named pipe; the defaults are used, and the "
                         "file is left as it is");
    ASSERT_TRUE(AwaitWatchingMonitor(monitor, [&](int ms) {
      return server.Receive(ms).has_value();
    })) << "the monitor did not start";
    // The quit signal is read in the event loop, which the shown window
    // runs in: its end with the list saved shows that the window was up.
    const auto status = monitor.StopWithin(SIGTERM, 15000);
    ASSERT_TRUE(status) << "the quit signal did not end the monitor";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by its signal instead of closing";
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_TRUE(fs::is_fifo(pipe)) << "the pipe stays a pipe";
    EXPECT_EQ(dir.Read("gl.dat"), list);
  }
}

// Killed outright in the middle of a round, the monitor leaves a history
// file that SQLite finds whole, holding the rounds committed before.
TEST(MonitorProgramTest, KillInTheMiddleOfARoundLeavesAWholeHistoryFile) {
  DRELMAR_SKIP_UNLESS_UDP_PORT_FREE(kLocalPort);
  DRELMAR_SKIP_UNLESS_INSTALLED(SQLITE3, "the sqlite3 program");
  testing::TempDir dir;
  StandIn server({"--log", "--name", "Kept", "--cnum", "4"});
  ASSERT_NE(server.port, 0);
  // Never answers, so each round stays open until its wait for it ends.
  testing::UdpPeer silent;
  const TServerAddress kept{testing::kLoopback, server.port};
  dir.Write("gl.dat", EncodeAddressList({kept, {testing::kLoopback, silent.port()}}));
  fs::create_directories(dir.path() / "config/drelmar-monitor");
  std::ofstream(dir.File("config/drelmar-monitor/drelmar-monitor.conf")) << "[view]\nrefresh=5\n";

  ChildProcess monitor({DRELMAR_MONITOR}, dir.path().string(), [&] {
    setenv("XDG_CONFIG_HOME", dir.File("config").c_str(), 1);
    HistoryInAndErrorsToOutput(dir.path())();
  });
  const std::string path = dir.File("data/drelmar-monitor/history.sqlite");
  const auto rounds_kept = [&] {
    std::string error;
    std::vector<history::RawRound> rounds;
    const auto reader = history::Reader::Open(path, &error);
    if (reader) reader->Raw(kept, 0, std::numeric_limits<std::int64_t>::max(), &rounds);
    return rounds;
  };
  // Each query starts a round: two kept, then the kill as the next begins.
  constexpr std::size_t kKeptBefore = 2;
  constexpr int kBeatsToWait = 6;
  for (int beat = 0; beat < kBeatsToWait && rounds_kept().size() < kKeptBefore; ++beat) {
    ASSERT_TRUE(server.process.WaitForLine("query from ", 15000)) << "no round began";
  }
  ASSERT_GE(rounds_kept().size(), kKeptBefore);
  ASSERT_TRUE(server.process.WaitForLine("query from ", 15000)) << "no round began";
  monitor.Stop(SIGKILL);

  ChildProcess check({SQLITE3, path, "PRAGMA integrity_check;"});
  EXPECT_EQ(check.WaitForLine("", 15000).value_or("(nothing)"), "ok");
  check.Wait();
  const std::vector<history::RawRound> rounds = rounds_kept();
  ASSERT_GE(rounds.size(), kKeptBefore);
  for (const history::RawRound& round : rounds) {
    ASSERT_TRUE(round.answer);
    EXPECT_EQ(round.answer->players, 4);
    EXPECT_EQ(round.beat_s, 5);
  }
}

}  // namespace
}  // namespace drelmar
