// The main window as the GUI tests start it: made as the program makes it
// (TForms), on a port the kernel picks, with gl.dat, the settings file and
// the history in a folder of the test's own, never the user's.
#ifndef DRELMAR_TESTS_SUPPORT_MONITOR_WINDOW_H_
#define DRELMAR_TESTS_SUPPORT_MONITOR_WINDOW_H_

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/fakes.h"
#include "platform/resolver.h"
#include "platform/wallclock.h"
#include "polling/pollstate.h"
#include "support/gui_helpers.h"
#include "support/temp_dir.h"
#include "ui/forms.h"

namespace drelmar::testing {

class MonitorWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(dir.File("config")));
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dir.File("data")));
  }
  void TearDown() override {
    forms.reset();
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_DATA_HOME");
  }

  // Creates the windows as the program does (on `port`, 0 for a free one,
  // instead of the program's own), shows the main window and waits for its
  // first paint, after which the dialogs exist.
  void StartMonitor(std::uint16_t port = 0) {
    MonitorSession::Options options{port, list_file};
    options.clock = clock;
    forms = std::make_unique<TForms>(state, *resolver, options);
    Form1->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form1));
    ASSERT_TRUE(WaitUntil([] { return Form1->session().afterFirstPaintDone(); }));
  }
  // Makes the main window the active one, so that keys go to it.
  void ActivateMonitor() {
    Form1->activateWindow();
    ASSERT_TRUE(WaitUntil([] { return QApplication::activeWindow() == Form1; }));
  }

  // A clock the test sets, for the windows made after it. It lasts as long
  // as they do, as their options ask: the history's writer reads it on its
  // own thread until the windows have gone, after the test's body.
  FakeWallClock& UseFakeClock(std::int64_t now) {
    fake_clock.emplace(now);
    clock = &*fake_clock;
    return *fake_clock;
  }

  std::int32_t Selected() const { return Form1->session().listView().SelectedIndex(state.rows); }
  std::int32_t Top() const { return Form1->session().listView().top(); }
  // A click of the left button on the list, `y` pixels from its top.
  void ClickList(int y) { QTest::mouseClick(Form1->PaintBox1, Qt::LeftButton, {}, QPoint(300, y)); }

  TempDir dir;
  std::string list_file = dir.File("gl.dat");
  PollState state;
  Resolver* resolver = &SystemResolver();
  WallClock* clock = &SystemWallClock();
  std::optional<FakeWallClock> fake_clock;
  std::unique_ptr<TForms> forms;
};

}  // namespace drelmar::testing

#endif  // DRELMAR_TESTS_SUPPORT_MONITOR_WINDOW_H_
