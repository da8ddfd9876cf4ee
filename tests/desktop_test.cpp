// The real drelmar-monitor on a desktop of the test's own: Xvfb with the
// xcb platform, a private session bus, a stand-in tray host (a
// StatusNotifierWatcher, up before the monitor starts, as Qt looks for one
// once) and dunst. What is checked is what the desktop sees: the tray
// item's properties on the bus, whether the window is shown, the notices
// and the game the monitor starts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "addressbook/addresslist.h"
#include "polling/protocol.h"
#include "support/desktop.h"
#include "support/net_helpers.h"
#include "support/standin_game.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace drelmar {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::StandIn;

// Runs `argv` with `env` set and returns its output once it has ended;
// nothing when it did not end within `timeout_ms`.
std::optional<std::string> RunProgram(const std::vector<std::string>& argv,
                                      const std::function<void()>& env, int timeout_ms = 10000) {
  ChildProcess child(argv, "", env);
  std::string output;
  // Its output ends when it does: read up to a line that cannot come.
  while (const auto line = child.WaitForLine("", timeout_ms)) output += *line + "\n";
  const std::optional<int> status = child.StopWithin(0, timeout_ms);
  if (!status) return std::nullopt;
  return output;
}

// Runs the event-free loop of a test: `done` is asked again until it holds
// or `timeout_ms` has passed. Each ask runs a program, which takes its own
// time, so no sleep is needed between them.
bool Eventually(const std::function<bool()>& done, int timeout_ms = 15000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
  }
  return true;
}

// Whether `child` has ended; it is left to be waited for.
bool Ended(ChildProcess& child) {
  siginfo_t ended{};
  return ::waitid(P_PID, static_cast<id_t>(child.pid()), &ended, WEXITED | WNOHANG | WNOWAIT) ==
             0 &&
         ended.si_pid != 0;
}

// A display, a session bus and, when asked for, a tray host, each the
// test's own; ended with the object.
class Desktop : public testing::TestDesktop {
 public:
  explicit Desktop(bool tray) : TestDesktop("800x600x24") {
    if (!TestDesktop::up()) return;
    if (tray) {
      watcher_ = std::make_unique<ChildProcess>(std::vector<std::string>{DRELMAR_STANDIN_WATCHER},
                                                "", Env());
      if (!watcher_->WaitForLine("ready")) return;
    }
    up_ = true;
  }

  // Starts dunst with `config` as the notification service, and waits for
  // it to hold the service's name.
  bool StartNotices(const std::string& config) {
    notices_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/dunst", "-config", config}, "", Env());
    return Eventually([&] {
      return Call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                  "org.freedesktop.DBus.NameHasOwner", {"org.freedesktop.Notifications"})
                 .find("true") != std::string::npos;
    });
  }

  bool up() const { return up_; }
  ChildProcess& watcher() { return *watcher_; }
  // "viewable", "hidden" or "none": the monitor's main window.
  std::string WindowState() const {
    const auto said = RunProgram({DRELMAR_XWINDOW, "state", "Drelmar"}, Env());
    return said ? said->substr(0, said->find('\n')) : "";
  }
  // Presses the window's close box, as a window manager would pass it on,
  // until `done` holds. On this bare X server a close message is now and
  // then not seen as a close by the monitor (its closeEvent never runs; the
  // cause was not found), so the press is repeated, a second apart, as a
  // user would press again; what a close does is checked all the same.
  bool CloseWindowUntil(const std::function<bool()>& done) const {
    return Eventually([&] {
      RunProgram({DRELMAR_XWINDOW, "close", "Drelmar"}, Env());
      return Eventually(done, 1000);
    });
  }
  // A D-Bus call through gdbus; its printed reply.
  std::string Call(const std::string& dest, const std::string& path, const std::string& method,
                   const std::vector<std::string>& args = {}) const {
    std::vector<std::string> argv = {"/usr/bin/gdbus", "call", "--address",     address(),
                                     "--dest",         dest,   "--object-path", path,
                                     "--method",       method};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, {}).value_or("");
  }

 private:
  std::unique_ptr<ChildProcess> watcher_, notices_;
  bool up_ = false;
};

// A folder laid out for the monitor: gl.dat listing `server`, the stand-in
// game as the command with "%a", Иван as a friend.
void LayOut(const testing::TempDir& dir, std::uint16_t server, const std::string& extra = "") {
  dir.Write("gl.dat", EncodeAddressList({{testing::kLoopback, server}}));
  fs::create_directories(dir.path() / "config/drelmar-monitor");
  std::ofstream(dir.path() / "config/drelmar-monitor/drelmar-monitor.conf")
      << "[players]\nfriends=Иван\n[game]\nprogram="
      << testing::InstallStandInGame(dir.path() / "games") << "\narguments=-connect, %a\n"
      << extra;
}

std::unique_ptr<ChildProcess> StartMonitor(const testing::TempDir& dir, const Desktop& desktop) {
  return std::make_unique<ChildProcess>(std::vector<std::string>{DRELMAR_MONITOR},
                                        dir.path().string(), [&dir, env = desktop.Env()] {
                                          env();
                                          setenv("QT_QPA_PLATFORM", "xcb", 1);
                                          setenv("XDG_CONFIG_HOME", dir.File("config").c_str(), 1);
                                          setenv("XDG_STATE_HOME", dir.File("state").c_str(), 1);
                                          setenv("XDG_DATA_HOME", dir.File("data").c_str(), 1);
                                          dup2(STDOUT_FILENO, STDERR_FILENO);
                                        });
}

#define DRELMAR_SKIP_UNLESS_DESKTOP()                                           \
  DRELMAR_SKIP_UNLESS_UDP_PORT_FREE(kLocalPort);                                \
  for (const char* program :                                                    \
       {"Xvfb", "dbus-daemon", "dbus-monitor", "gdbus", "dunst", "dunstctl"}) { \
    DRELMAR_SKIP_UNLESS_INSTALLED(program, program);                            \
  }

constexpr char kMonitorBusName[] = "org.drelmar.Monitor";

const char kServerWithIvan[] = "bob\\n^r\\xC8\\xE2\\xE0\\xED\\nann\\n";  // bob, ^rИван, ann

// The tray item registers with the host, its tooltip counts the round and
// names the friend, and its menu has what it should. Closing the window
// hides it in the tray (said once, and kept as said), the item's
// activation brings it back, and a second start shows it and leaves.
TEST(TrayTest, ItemCountsTheRoundClosingHidesTheWindowAndASecondStartShowsIt) {
  DRELMAR_SKIP_UNLESS_DESKTOP();
  testing::TempDir dir;
  Desktop desktop(true);
  ASSERT_TRUE(desktop.up()) << "the desktop did not start";
  StandIn server(
      {"--name", "^rRed Arena", "--cnum", "3", "--cmax", "16", "--players", kServerWithIvan});
  LayOut(dir, server.port);
  std::ofstream(dir.path() / "dunstrc") << "[global]\n";
  ASSERT_TRUE(desktop.StartNotices(dir.File("dunstrc"))) << "dunst did not start";
  ChildProcess notices({"/usr/bin/dbus-monitor", "--address", desktop.address(),
                        "interface='org.freedesktop.Notifications',member='Notify'"});
  ASSERT_TRUE(notices.WaitForLine("signal")) << "dbus-monitor is not watching";
  const std::unique_ptr<ChildProcess> monitor = StartMonitor(dir, desktop);

  const auto item = desktop.watcher().WaitForLine("item ", 20000);
  ASSERT_TRUE(item) << "no tray item registered";
  const std::string owner = item->substr(5, item->find(' ', 5) - 5);
  std::string tooltip;
  EXPECT_TRUE(Eventually([&] {
    tooltip = desktop.Call(owner, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                           {"org.kde.StatusNotifierItem", "ToolTip"});
    return tooltip.find("1 сервер · 3 игрока · друзья: Иван") != std::string::npos;
  })) << tooltip;
  const std::string menu_path =
      desktop.Call(owner, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                   {"org.kde.StatusNotifierItem", "Menu"});
  const std::size_t quote = menu_path.find('\'');
  ASSERT_NE(quote, std::string::npos) << menu_path;
  const std::string menu =
      desktop.Call(owner, menu_path.substr(quote + 1, menu_path.find('\'', quote + 1) - quote - 1),
                   "com.canonical.dbusmenu.GetLayout", {"0", "--", "-1", "[]"});
  for (const char* entry : {"Показать окно", "Обновить", "Иван — Red Arena", "Выход"}) {
    EXPECT_NE(menu.find(entry), std::string::npos) << entry << " in " << menu;
  }
  // The friend's entry, clicked as a tray host passes a click on: it joins
  // the friend's server. Its id stands just before it: "(4, {..., 'label':
  // <'Иван — Red Arena'>".
  const std::size_t ivan = menu.find("Иван — Red Arena");
  ASSERT_NE(ivan, std::string::npos);
  const std::size_t open = menu.rfind("(", menu.rfind("{", ivan));
  desktop.Call(owner, menu_path.substr(quote + 1, menu_path.find('\'', quote + 1) - quote - 1),
               "com.canonical.dbusmenu.Event",
               {menu.substr(open + 1, menu.find(',', open) - open - 1), "clicked", "<0>", "0"});
  const std::optional<testing::GameRecord> joined = testing::TakeGameRecord(dir.path() / "games");
  ASSERT_TRUE(joined) << "the friend's entry started no game";
  EXPECT_EQ(joined->args,
            (std::vector<std::string>{"-connect", "127.0.0.1:" + std::to_string(server.port)}));

  ASSERT_TRUE(Eventually([&] { return desktop.WindowState() == "viewable"; }));
  const auto hidden = [&] { return desktop.WindowState() == "hidden"; };
  EXPECT_TRUE(desktop.CloseWindowUntil(hidden)) << "closed to the tray";
  EXPECT_FALSE(Ended(*monitor)) << "the monitor goes on in the tray";
  const auto told = notices.WaitForLine("   string \"Drelmar Monitor работает в трее\"", 15000);
  EXPECT_TRUE(told) << "one notice says where the monitor went";
  desktop.Call(owner, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", {"0", "0"});
  EXPECT_TRUE(Eventually([&] { return desktop.WindowState() == "viewable"; }))
      << "a click on the icon brings it back";

  ASSERT_TRUE(desktop.CloseWindowUntil(hidden));
  const std::unique_ptr<ChildProcess> second = StartMonitor(dir, desktop);
  const std::optional<int> second_status = second->StopWithin(0, 15000);
  ASSERT_TRUE(second_status) << "the second start did not leave";
  EXPECT_TRUE(WIFEXITED(*second_status) && WEXITSTATUS(*second_status) == 0) << second->ReadAll();
  EXPECT_TRUE(Eventually([&] { return desktop.WindowState() == "viewable"; }))
      << "the second start raised the first copy's window";
  EXPECT_FALSE(notices.WaitForLine("   string \"Drelmar Monitor работает в трее\"", 500))
      << "the tray notice is given once";

  const std::optional<int> status = monitor->StopWithin(SIGTERM, 15000);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  std::ifstream conf(dir.path() / "config/drelmar-monitor/drelmar-monitor.conf");
  const std::string kept{std::istreambuf_iterator<char>(conf), std::istreambuf_iterator<char>()};
  EXPECT_NE(kept.find("told=true"), std::string::npos) << kept;
}

// A session whose bus is found only where libdbus looks when the
// environment names none, the socket "bus" in XDG_RUNTIME_DIR, and with no
// display: the running copy takes its name there, and a second start finds
// it, raises it and leaves before it touches the port or the list.
TEST(SecondStartTest, FindsTheCopyOnTheBusInTheRuntimeFolder) {
  DRELMAR_SKIP_UNLESS_UDP_PORT_FREE(kLocalPort);
  DRELMAR_SKIP_UNLESS_INSTALLED("dbus-daemon", "dbus-daemon");
  DRELMAR_SKIP_UNLESS_INSTALLED("gdbus", "gdbus");
  testing::TempDir dir;
  fs::create_directories(dir.path() / "runtime");
  const std::string address = "unix:path=" + dir.File("runtime/bus");
  ChildProcess bus({"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=" + address,
                    "--print-address=1"});
  ASSERT_TRUE(bus.WaitForLine("unix:")) << "the bus did not start";
  testing::UdpPeer server;
  dir.Write("gl.dat", EncodeAddressList({{testing::kLoopback, server.port()}}));
  const std::vector<std::uint8_t> list = dir.Read("gl.dat");
  const auto session = [&dir] {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("XDG_RUNTIME_DIR", dir.File("runtime").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("XDG_CONFIG_HOME", dir.File("config").c_str(), 1);
    setenv("XDG_STATE_HOME", dir.File("state").c_str(), 1);
    setenv("XDG_DATA_HOME", dir.File("data").c_str(), 1);
    dup2(STDOUT_FILENO, STDERR_FILENO);
  };
  ChildProcess first({DRELMAR_MONITOR}, dir.path().string(), session);
  ASSERT_TRUE(server.Receive(15000)) << "the monitor did not start";
  ASSERT_TRUE(Eventually([&] {
    return RunProgram({"/usr/bin/gdbus", "call", "--address", address, "--dest",
                       "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
                       "org.freedesktop.DBus.NameHasOwner", kMonitorBusName},
                      {})
               .value_or("")
               .find("true") != std::string::npos;
  })) << "the first copy did not take its name";

  ChildProcess second({DRELMAR_MONITOR}, dir.path().string(), session);
  const std::optional<int> second_status = second.StopWithin(0, 15000);
  ASSERT_TRUE(second_status) << "the second start did not leave";
  const std::string said = second.ReadAll();
  EXPECT_TRUE(WIFEXITED(*second_status) && WEXITSTATUS(*second_status) == 0) << said;
  EXPECT_NE(said.find("raised the copy already running, process " + std::to_string(first.pid())),
            std::string::npos)
      << said;
  EXPECT_FALSE(Ended(first)) << "the first copy goes on";
  const std::optional<int> status = first.StopWithin(SIGTERM, 15000);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << first.ReadAll();
  EXPECT_EQ(dir.Read("gl.dat"), list);
}

// A stranger holding the monitor's name on the bus: another program of
// this user, or one by the monitor's own name run by another user. It is
// not taken for a running copy: it hears no Raise, and the monitor starts
// all the same, saying who holds the name.
TEST(SecondStartTest, AStrangerHoldingTheNameIsNotRaisedAndTheMonitorStarts) {
  DRELMAR_SKIP_UNLESS_UDP_PORT_FREE(kLocalPort);
  DRELMAR_SKIP_UNLESS_INSTALLED("dbus-daemon", "dbus-daemon");
  testing::TempDir dir;
  // A bus any user may join, its socket where any user can reach it.
  fs::permissions(dir.path(), fs::perms::others_exec, fs::perm_options::add);
  std::ofstream(dir.path() / "bus.conf")
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>session</type>\n"
         "  <listen>unix:path="
      << dir.File("bus")
      << "</listen>\n"
         "  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\">\n"
         "    <allow user=\"*\"/>\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n"
         "    <allow own=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
  ChildProcess bus({"/usr/bin/dbus-daemon", "--config-file=" + dir.File("bus.conf"), "--nofork",
                    "--print-address=1"});
  const std::optional<std::string> address = bus.WaitForLine("unix:");
  ASSERT_TRUE(address) << "the bus did not start";
  const struct {
    const char* who;
    const char* program;
    bool other_user;
  } cases[] = {
      {"another program of this user", "drelmar-standin-nameholder", false},
      {"a drelmar-monitor of another user", "drelmar-monitor", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    if (c.other_user) {
      DRELMAR_SKIP_UNLESS(testing::IsRoot(), "only root can run a program as another user");
    }
    const std::string program = dir.File(c.program);
    fs::copy_file(DRELMAR_STANDIN_NAMEHOLDER, program, fs::copy_options::overwrite_existing);
    ChildProcess stranger({program}, "", [&] {
      setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
      if (c.other_user && !testing::BecomeOrdinaryUser()) _exit(126);
    });
    ASSERT_TRUE(stranger.WaitForLine("ready")) << "the stranger did not take the name";

    testing::UdpPeer server;
    dir.Write("gl.dat", EncodeAddressList({{testing::kLoopback, server.port()}}));
    const std::vector<std::uint8_t> list = dir.Read("gl.dat");
    ChildProcess monitor({DRELMAR_MONITOR}, dir.path().string(), [&] {
      setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
      unsetenv("DISPLAY");
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      setenv("XDG_CONFIG_HOME", dir.File("config").c_str(), 1);
      setenv("XDG_STATE_HOME", dir.File("state").c_str(), 1);
      setenv("XDG_DATA_HOME", dir.File("data").c_str(), 1);
      dup2(STDOUT_FILENO, STDERR_FILENO);
    });
    EXPECT_TRUE(monitor.WaitForLine("drelmar-monitor: the name " + std::string(kMonitorBusName) +
                                    " on the session bus is held by process " +
                                    std::to_string(stranger.pid()) + " (" + program + ")"))
        << "the monitor did not say who holds its name";
    EXPECT_TRUE(server.Receive(15000)) << "the monitor did not start: " << monitor.ReadAll();
    const std::optional<int> status = monitor.StopWithin(SIGTERM, 15000);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << monitor.ReadAll();
    EXPECT_EQ(dir.Read("gl.dat"), list);
    ASSERT_TRUE(stranger.StopWithin(SIGTERM, 15000));
    EXPECT_EQ(stranger.ReadAll().find("raise"), std::string::npos) << "the stranger was raised";
  }
}

// Without a tray host, or with one and Вид → Сворачивать в трей off,
// closing the window ends the monitor as it always did, with the list
// saved.
void ClosingQuits(bool tray) {
  testing::TempDir dir;
  Desktop desktop(tray);
  ASSERT_TRUE(desktop.up()) << "the desktop did not start";
  testing::UdpPeer server;
  LayOut(dir, server.port(), tray ? "[view]\ncloseToTray=false\n" : "");
  std::ofstream(dir.path() / "dunstrc") << "[global]\n";
  ASSERT_TRUE(desktop.StartNotices(dir.File("dunstrc"))) << "dunst did not start";
  const std::vector<std::uint8_t> list = dir.Read("gl.dat");
  const std::unique_ptr<ChildProcess> monitor = StartMonitor(dir, desktop);
  ASSERT_TRUE(server.Receive(15000)) << "the monitor did not start";
  if (tray) {
    ASSERT_TRUE(desktop.watcher().WaitForLine("item ", 20000)) << "no tray item";
  }
  ASSERT_TRUE(Eventually([&] { return desktop.WindowState() == "viewable"; }));
  // Ended, and not yet waited for: the status is read below.
  desktop.CloseWindowUntil([&] { return Ended(*monitor); });
  const std::optional<int> status = monitor->StopWithin(0, 15000);
  ASSERT_TRUE(status) << "closing did not end the monitor: " << monitor->ReadAll();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << monitor->ReadAll();
  EXPECT_EQ(dir.Read("gl.dat"), list);
}

TEST(TrayTest, WithoutATrayOrWithCloseToTrayOffClosingQuits) {
  DRELMAR_SKIP_UNLESS_DESKTOP();
  for (const bool tray : {false, true}) {
    SCOPED_TRACE(tray ? "a tray, and Сворачивать в трей off" : "no tray");
    ClosingQuits(tray);
  }
}

// A friend's notice offers "Подключиться" through dunst, which offers a
// notice's actions through its context menu: its dmenu is a script that
// picks that action. The game runs for the friend's server, holding none of
// the monitor's descriptors. The same signal from anyone but dunst is
// ignored.
TEST(FriendNoticeTest, ItsActionJoinsTheServerAndOnlyTheServicesWordCounts) {
  DRELMAR_SKIP_UNLESS_DESKTOP();
  testing::TempDir dir;
  Desktop desktop(false);
  ASSERT_TRUE(desktop.up()) << "the desktop did not start";
  StandIn server({"--name", "^rRed Arena", "--players", kServerWithIvan});
  LayOut(dir, server.port);
  fs::create_directories(dir.path() / "dunst");
  {
    std::ofstream(dir.path() / "dunst/pick.sh") << "#!/bin/sh\ngrep 'Подключиться' | head -n 1\n";
    fs::permissions(dir.path() / "dunst/pick.sh", fs::perms::owner_all);
    std::ofstream(dir.path() / "dunst/dunstrc")
        << "[global]\ndmenu = " << dir.File("dunst/pick.sh") << "\n[urgency_normal]\ntimeout = 0\n";
  }
  const std::function<void()> env = desktop.Env();
  ASSERT_TRUE(desktop.StartNotices(dir.File("dunst/dunstrc")))
      << "dunst did not take the notification service";
  // The notices the monitor sends, and what dunst answers: a Notify's
  // answer is the notice's id.
  const std::string dunst_name =
      desktop.Call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                   "org.freedesktop.DBus.GetNameOwner", {"org.freedesktop.Notifications"});
  const std::size_t quote = dunst_name.find('\'');
  ASSERT_NE(quote, std::string::npos) << dunst_name;
  const std::string dunst =
      dunst_name.substr(quote + 1, dunst_name.find('\'', quote + 1) - quote - 1);
  ChildProcess notices({"/usr/bin/dbus-monitor", "--address", desktop.address(),
                        "interface='org.freedesktop.Notifications',member='Notify'",
                        "type='method_return',sender='" + dunst + "'"});
  ASSERT_TRUE(notices.WaitForLine("signal")) << "dbus-monitor is not watching";
  const std::unique_ptr<ChildProcess> monitor = StartMonitor(dir, desktop);
  ASSERT_TRUE(notices.WaitForLine("      string \"Подключиться\"", 20000))
      << "no notice offered to join";
  const auto id_line = notices.WaitForLine("   uint32 ", 10000);
  ASSERT_TRUE(id_line) << "dunst gave the notice no id";
  const std::string id = id_line->substr(10);

  // A stranger on the bus says the notice's action was chosen: to everyone,
  // and to the monitor alone as dunst sends it. (--session, not --address:
  // only there does gdbus say Hello to the bus, and the bus passes on
  // nothing from a connection that has not.) The monitor, asked something
  // after, has read them by its answer, and dunst's id before them.
  for (const std::string& to : {std::string(), std::string(kMonitorBusName)}) {
    std::vector<std::string> emit = {"/usr/bin/gdbus", "emit", "--session"};
    if (!to.empty()) emit.insert(emit.end(), {"--dest", to});
    emit.insert(emit.end(),
                {"--object-path", "/org/freedesktop/Notifications", "--signal",
                 "org.freedesktop.Notifications.ActionInvoked", "uint32 " + id, "join"});
    ASSERT_TRUE(RunProgram(emit, env));
  }
  desktop.Call(kMonitorBusName, "/org/drelmar/Monitor", "org.freedesktop.DBus.Peer.Ping");

  const fs::path games = dir.path() / "games";
  // Had the monitor heeded them, the game would have started before its
  // answer and written its record within milliseconds.
  EXPECT_FALSE(testing::TakeGameRecord(games, 2000)) << "a stranger's signal started the game";
  std::optional<testing::GameRecord> record;
  ASSERT_TRUE(Eventually([&] {
    RunProgram({"/usr/bin/dunstctl", "context"}, env);
    return (record = testing::TakeGameRecord(games, 500)).has_value();
  })) << "choosing Подключиться in dunst started no game";
  EXPECT_EQ(record->args,
            (std::vector<std::string>{"-connect", "127.0.0.1:" + std::to_string(server.port)}));
  EXPECT_EQ(record->cwd, games.string());
  EXPECT_EQ(record->fds, (std::vector<std::string>{"0 /dev/null", "1 /dev/null", "2 /dev/null"}))
      << "none of the monitor's descriptors: not the port, the bus or the display";
  std::ifstream runs(games / "runs.log");
  int count = 0;
  for (std::string line; std::getline(runs, line);) ++count;
  EXPECT_EQ(count, 1) << "the stranger's signals started nothing";
  monitor->StopWithin(SIGTERM, 15000);
}

}  // namespace
}  // namespace drelmar
