// A friend coming on, announced through a real notification service: a
// session bus of the test's own, Debian's dunst on a virtual display, and
// dbus-monitor reading what the monitor asks of the service.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QPushButton>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

#include "addressbook/addresslist.h"
#include "monitor/monitorsettings.h"
#include "platform/resolver.h"
#include "polling/pollstate.h"
#include "support/desktop.h"
#include "support/gui_helpers.h"
#include "support/net_helpers.h"
#include "support/skip.h"
#include "support/temp_dir.h"
#include "ui/forms.h"
#include "ui/notifier.h"

namespace drelmar {
namespace {

using testing::ChildProcess;
using testing::StandIn;
using testing::WaitUntil;

TEST(NotificationMarkupTest, ServerTextsCannotBecomeMarkup) {
  EXPECT_EQ(EscapeNotificationMarkup(QStringLiteral("Tom & \"Jerry\" <b>'s</b>")),
            QStringLiteral("Tom &amp; &quot;Jerry&quot; &lt;b&gt;&#39;s&lt;/b&gt;"));
}

// Ivan is a friend. The first round finds no friend on; then a server with
// Ivan on it is added: one notice, summary "Иван в игре". The round after,
// with Ivan still on, says nothing more. Then four friends come on in one
// round: one notice lists them all.
TEST(FriendNotificationTest, AFriendComingOnIsAnnouncedOnceThroughTheDesktopService) {
  for (const char* program : {"Xvfb", "dbus-daemon", "dbus-monitor", "dunst"}) {
    DRELMAR_SKIP_UNLESS_INSTALLED(program, program);
  }
  testing::TempDir dir;
  const testing::TestDesktop desktop("640x480x24");
  ASSERT_TRUE(desktop.up()) << "Xvfb or dbus-daemon did not start";
  const std::string& address = desktop.address();
  const std::function<void()> on_our_desktop = desktop.Env();
  ChildProcess calls({"/usr/bin/dbus-monitor", "--address", address,
                      "interface='org.freedesktop.Notifications',member='Notify'"});
  ASSERT_TRUE(calls.WaitForLine("signal")) << "dbus-monitor is not watching";
  ChildProcess service({"/usr/bin/dunst"}, "", on_our_desktop);
  // The monitor's own connection: to this bus, once the service is on it.
  on_our_desktop();
  ASSERT_TRUE(WaitUntil(
      [] {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(
            QStringLiteral("org.freedesktop.Notifications"));
      },
      10000))
      << "dunst did not take the notification service";

  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(dir.File("config")));
  MonitorSettings settings;
  settings.friends = {"Иван", "Anna", "Boris", "Clara", "Dmitri"};
  settings.Save();
  StandIn nobody({"--players", "bob\\n"});
  StandIn ivan({"--name", "^rRed ^wDragon Arena", "--world", "^ydesert", "--cnum", "7", "--cmax",
                "16", "--players", "bob\\n^r\\xC8\\xE2\\xE0\\xED\\n"});  // ^rИван
  PollState state;
  state.AddServerAddress({testing::kLoopback, nobody.port});
  const TForms forms(state, SystemResolver(),
                     MonitorSession::Options{0, dir.File("gl.dat"), dir.File("history.sqlite")});
  TForm1& window = *forms.form1;
  window.show();
  ASSERT_TRUE(WaitUntil([&] { return state.roundsEnded() == 1; }));

  state.AddServerAddress({testing::kLoopback, ivan.port});
  window.Button1->click();
  ASSERT_TRUE(WaitUntil([&] { return state.roundsEnded() == 2; }));
  window.Timer2Timer();  // the next beat: Ivan is still on
  ASSERT_TRUE(WaitUntil([&] { return state.roundsEnded() == 3; }));
  // The summaries and the bodies' first lines of the calls seen until a
  // notice of the test's own, sent after anything the monitor sent: its
  // arrival shows that every call before it has been seen.
  auto calls_until_marker = [&](const char* marker) {
    Notifier(nullptr).Notify(QString::fromUtf8(marker), QString());
    std::vector<std::string> summaries, bodies;
    while (const auto line = calls.WaitForLine("", 10000)) {
      if (line->find("member=Notify") == std::string::npos) continue;
      // app_name, replaces_id, app_icon, then the summary and the body.
      for (int skip = 0; skip < 3; ++skip) calls.WaitForLine("");
      const std::string summary = calls.WaitForLine("").value_or("");
      if (summary.find("\"" + std::string(marker) + "\"") != std::string::npos) break;
      summaries.push_back(summary);
      bodies.push_back(calls.WaitForLine("").value_or(""));
    }
    return std::pair{summaries, bodies};
  };
  const auto [summaries, bodies] = calls_until_marker("marker");
  EXPECT_EQ(summaries, std::vector<std::string>{"   string \"Иван в игре\""});
  EXPECT_EQ(bodies, std::vector<std::string>{"   string \"Red Dragon Arena — desert, 7/16\""});

  StandIn four({"--name", "^gGreen Hall", "--players", "anna\\nBoris\\nclara\\nDMITRI\\n"});
  state.AddServerAddress({testing::kLoopback, four.port});
  window.Button1->click();
  ASSERT_TRUE(WaitUntil([&] { return state.roundsEnded() == 4; }));
  const auto [together, first_lines] = calls_until_marker("marker 2");
  EXPECT_EQ(together, std::vector<std::string>{"   string \"Друзья в игре\""});
  EXPECT_EQ(first_lines, std::vector<std::string>{"   string \"Anna — Green Hall"})
      << "a line each, in the order of the friends";

  window.close();
  qunsetenv("XDG_CONFIG_HOME");
}

// dunst keeps a notice up after its action is chosen, and says so again at
// each choice: the notice joins its server once all the same. Its action is
// chosen through dunst's context menu, whose dmenu is a script that picks
// Подключиться, twenty times over.
TEST(FriendNotificationTest, ANoticeJoinsItsServerOnceHoweverOftenItsActionIsChosen) {
  for (const char* program : {"Xvfb", "dbus-daemon", "dbus-monitor", "dunst", "dunstctl"}) {
    DRELMAR_SKIP_UNLESS_INSTALLED(program, program);
  }
  testing::TempDir dir;
  const testing::TestDesktop desktop("640x480x24");
  ASSERT_TRUE(desktop.up()) << "Xvfb or dbus-daemon did not start";
  const std::string& address = desktop.address();
  const std::function<void()> on_our_desktop = desktop.Env();
  std::ofstream(dir.path() / "pick.sh") << "#!/bin/sh\ngrep 'Подключиться' | head -n 1\n";
  std::filesystem::permissions(dir.path() / "pick.sh", std::filesystem::perms::owner_all);
  std::ofstream(dir.path() / "dunstrc")
      << "[global]\ndmenu = " << dir.File("pick.sh") << "\n[urgency_normal]\ntimeout = 0\n";
  ChildProcess invoked({"/usr/bin/dbus-monitor", "--address", address,
                        "interface='org.freedesktop.Notifications',member='ActionInvoked'"});
  ASSERT_TRUE(invoked.WaitForLine("signal")) << "dbus-monitor is not watching";
  ChildProcess service({"/usr/bin/dunst", "-config", dir.File("dunstrc")}, "", on_our_desktop);
  on_our_desktop();
  ASSERT_TRUE(WaitUntil(
      [] {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(
            QStringLiteral("org.freedesktop.Notifications"));
      },
      10000))
      << "dunst did not take the notification service";
  // dunstctl's first line of output, once it has ended.
  const auto dunstctl = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "/usr/bin/dunstctl");
    ChildProcess control(arguments, "", on_our_desktop);
    const std::string said = control.WaitForLine("", 10000).value_or("");
    control.Wait();
    return said;
  };

  Notifier notifier;
  int joins = 0;
  std::optional<TServerAddress> joined;
  notifier.onJoin = [&](const TServerAddress& server) {
    ++joins;
    joined = server;
  };
  const TServerAddress server{testing::kLoopback, 27960};
  notifier.Notify(QStringLiteral("Иван в игре"), QStringLiteral("Red Arena — desert, 7/16"),
                  server);
  ASSERT_TRUE(WaitUntil(
      [&] {
        return dunstctl({"count", "displayed"}) == "1";
      },
      10000))
      << "dunst shows no notice";

  // Whether dbus-monitor shows dunst's next ActionInvoked within
  // `timeout_ms` (it also shows its own name coming and going).
  const auto action_seen = [&](int timeout_ms) {
    while (const auto line = invoked.WaitForLine("signal", timeout_ms)) {
      if (line->find("member=ActionInvoked") != std::string::npos) return true;
    }
    return false;
  };
  constexpr int kChoices = 20;
  for (int i = 0; i < kChoices; ++i) {
    // The menu runs after dunstctl has its answer, and a call while it runs
    // opens none: each choice waits for dunst's word, and asks again if
    // none comes.
    bool said = false;
    for (int attempt = 0; attempt < 5 && !said; ++attempt) {
      dunstctl({"context"});
      said = action_seen(2000);
    }
    ASSERT_TRUE(said) << "choice " << i << ": dunst said nothing";
  }
  // Asked something after, dunst answers once its signals are on their way
  // to the notifier, which reads them in order before the answer.
  bool answered = false;
  auto* watcher = new QDBusPendingCallWatcher(
      QDBusConnection::sessionBus().asyncCall(QDBusMessage::createMethodCall(
          QStringLiteral("org.freedesktop.Notifications"),
          QStringLiteral("/org/freedesktop/Notifications"),
          QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetServerInformation"))),
      &notifier);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [&] { answered = true; });
  ASSERT_TRUE(WaitUntil([&] { return answered; }, 10000));
  EXPECT_EQ(joins, 1) << "the notice's server joined once for " << kChoices << " choices";
  EXPECT_EQ(joined, server);
}

}  // namespace
}  // namespace drelmar
