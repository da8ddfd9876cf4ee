// Joining a server from the window, copying its address and the list's
// context menu, under the offscreen platform: each way of joining with the
// stand-in game started from a folder of the test's own, the game command
// dialog, the clipboard, the menu and its keys. The rules of joining are
// the session's, tested without Qt (monitorsession_test).
#include <gtest/gtest.h>

#include <QAccessible>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "monitor/monitorsettings.h"
#include "polling/pollstate.h"
#include "support/gui_helpers.h"
#include "support/monitor_window.h"
#include "support/rows.h"
#include "support/standin_game.h"
#include "ui/forms.h"
#include "ui/unit3.h"
#include "ui/unit7.h"
#include "ui/unit8.h"

namespace drelmar {
namespace {

namespace fs = std::filesystem;
using testing::GameRecord;
using testing::ModalWatcher;
using testing::SeenBox;
using testing::WaitUntil;

class JoinTest : public testing::MonitorWindowTest {
 protected:
  // The stand-in game as the user's command, kept in the settings file
  // before the window reads it.
  void SetGame(const QStringList& arguments) {
    MonitorSettings settings;
    settings.gameProgram = testing::InstallStandInGame(games);
    settings.gameArguments = testing::Utf8(arguments);
    settings.Save();
  }

  // The window shown, and active: the list's keys go to it.
  void StartMonitor() {
    ASSERT_NO_FATAL_FAILURE(MonitorWindowTest::StartMonitor());
    ASSERT_NO_FATAL_FAILURE(ActivateMonitor());
  }

  std::optional<GameRecord> Ran() {
    return testing::TakeGameRecord(games, 10000,
                                   [] { QApplication::processEvents(QEventLoop::AllEvents, 5); });
  }
  void PressList(Qt::MouseButton button, int row) {
    QTest::mousePress(Form1->PaintBox1, button, {}, QPoint(300, row * kRowHeight + 3));
  }

  fs::path games = dir.path() / "games";
};

// Each way of joining runs the game once, with the address of the selected
// row put in. What reaches the command line, and what never does, is the
// session's (monitorsession_test).
TEST_F(JoinTest, EveryWayOfJoiningRunsTheGameWithTheRowsAddressOnly) {
  SetGame({"+connect", "%a", "-host=%h", "-port=%p", "100%%", "%x"});
  StartMonitor();
  testing::AddRows(state, 3);
  const std::vector<std::string> expected = {"+connect",    "10.0.0.5:27016", "-host=10.0.0.5",
                                             "-port=27016", "100%",           "%x"};
  QTest::mouseClick(Form1->PaintBox1, Qt::LeftButton, {}, QPoint(300, kRowHeight + 3));
  ASSERT_EQ(Selected(), 1);
  const std::pair<const char*, std::function<void()>> ways[] = {
      {"Подключиться", [] { Form1->Button5->click(); }},
      {"Enter on another button",
       [] {
         Form1->Button2->setFocus();
         QTest::keyClick(Form1->Button2, Qt::Key_Return);
       }},
      {"Enter of the keypad",
       [] { QTest::keyClick(Form1->Button3, Qt::Key_Enter, Qt::KeypadModifier); }},
      {"the context menu", [] { Form1->N13->trigger(); }},
      {"a double click on the row",
       [] {
         QTest::mouseDClick(Form1->PaintBox1, Qt::LeftButton, {}, QPoint(300, kRowHeight + 3));
       }},
  };
  for (const auto& [way, join] : ways) {
    SCOPED_TRACE(way);
    join();
    const std::optional<GameRecord> record = Ran();
    ASSERT_TRUE(record) << "the game did not run";
    EXPECT_EQ(record->args, expected);
  }
}

// Space presses the focused button, as ever; Enter with nothing selected
// does nothing at all, not even ask for a command.
TEST_F(JoinTest, EnterWithoutASelectionDoesNothingAndSpaceStillPressesTheFocusedButton) {
  StartMonitor();
  testing::AddRows(state, 2);
  ModalWatcher watcher;
  QTest::keyClick(Form1->Button1, Qt::Key_Return);
  QTest::keyClick(Form1->Button1, Qt::Key_Enter);
  Form1->Button5->click();
  QApplication::processEvents();
  EXPECT_EQ(watcher.modalsSeen(), 0) << "no row: no join, and no dialog";

  QTest::mouseClick(Form1->PaintBox1, Qt::LeftButton, {}, QPoint(300, 3));
  bool details = false;
  watcher.Then([&](QWidget* modal) {
    if (modal != Form3) return false;
    details = true;
    Form3->Button1->click();
    return true;
  });
  Form1->Button3->setFocus();
  QTest::keyClick(Form1->Button3, Qt::Key_Space);
  EXPECT_TRUE(WaitUntil([&] { return watcher.Done(); }));
  EXPECT_TRUE(details) << "Space pressed Больше Инфы";
}

// Until a program is set, joining asks for one; the dialog shows the
// command for the selected row, Enter and Escape press nothing in it, and
// what Готово keeps is in the settings file. That it joins at once is the
// session's (monitorsession_test).
TEST_F(JoinTest, JoiningWithoutACommandAsksForItAndTheDialogKeepsIt) {
  StartMonitor();
  testing::AddRows(state, 2);
  QTest::mouseClick(Form1->PaintBox1, Qt::LeftButton, {}, QPoint(300, kRowHeight + 3));
  const QString game = QString::fromStdString(testing::InstallStandInGame(games));
  // Arguments as a user may type them: with commas, quotes, spaces and a
  // line of its own for the address.
  const QString typed = QStringLiteral("-connect\n%a\n\nname, with \"quotes\"\n");
  QString preview;
  bool still_open = false;
  ModalWatcher watcher;
  watcher.Then([&](QWidget* modal) {
    if (modal != Form8) return false;
    EXPECT_TRUE(Form8->Edit1->text().isEmpty());
    Form8->Edit1->setText(game);
    Form8->Memo1->setPlainText(typed);
    preview = Form8->Edit2->text();
    QTest::keyClick(Form8->Edit1, Qt::Key_Return);
    QTest::keyClick(Form8->Edit1, Qt::Key_Escape);
    still_open = Form8->isVisible();
    Form8->Button1->click();
    return true;
  });
  Form1->Button5->click();
  ASSERT_TRUE(watcher.Done());
  EXPECT_TRUE(still_open) << "Enter and Escape press nothing";
  EXPECT_EQ(preview, game + QStringLiteral(" -connect 10.0.0.5:27016 'name, with \"quotes\"'"));
  // Waited for, so the game has written its record before its folder goes.
  ASSERT_TRUE(Ran()) << "Готово with a program joins";

  const MonitorSettings kept = MonitorSettings::Load();
  EXPECT_EQ(kept.gameProgram, game.toStdString());
  EXPECT_EQ(kept.gameArguments,
            (std::vector<std::string>{"-connect", "%a", "name, with \"quotes\""}));
  // A single argument reads back as one, commas and all.
  MonitorSettings one = kept;
  one.gameArguments = {"a, b"};
  one.Save();
  EXPECT_EQ(MonitorSettings::Load().gameArguments, std::vector<std::string>{"a, b"});

  // Отмена leaves the command as it was, and joins nothing.
  watcher.Then([&](QWidget* modal) {
    if (modal != Form8) return false;
    EXPECT_EQ(Form8->Edit1->text(), game);
    Form8->Edit1->setText(QStringLiteral("/elsewhere"));
    Form8->Button2->click();
    return true;
  });
  Form1->N11->trigger();
  ASSERT_TRUE(watcher.Done());
  EXPECT_EQ(MonitorSettings::Load().gameProgram, game.toStdString());
}

// A command the settings file could not hold within its bound is refused
// with a box, and the dialog stays open to be cut.
TEST_F(JoinTest, GameCommandDialogRefusesACommandTheSettingsFileCouldNotHold) {
  StartMonitor();
  ModalWatcher watcher;
  SeenBox seen;
  bool still_open = false;
  watcher.Then([&](QWidget* modal) {
    if (modal != Form8) return false;
    Form8->Edit1->setText(QStringLiteral("game"));
    // Arguments of a thousand characters a line, past the bound together.
    const QString line = QString(1000, u'x') + u'\n';
    Form8->Memo1->setPlainText(
        line.repeated(static_cast<qsizetype>(kMaxSettingsFileBytes / 1000 + 1)));
    QTimer::singleShot(0, Form8->Button1, &QPushButton::click);
    return true;
  });
  watcher.Then(ModalWatcher::AcceptBox(&seen));
  watcher.Then([&](QWidget* modal) {
    if (modal != Form8) return false;
    still_open = true;
    Form8->Button2->click();
    return true;
  });
  Form1->N11->trigger();
  ASSERT_TRUE(watcher.Done());
  EXPECT_TRUE(seen.text.contains(QString::number(kMaxSettingsFileBytes)))
      << seen.text.toStdString();
  EXPECT_TRUE(still_open);
  EXPECT_TRUE(MonitorSettings::Load().gameProgram.empty()) << "nothing kept";
}

// The error box of a program that cannot run, as it comes from the start's
// thread; what it says for each cause is the session's (monitorsession_test).
TEST_F(JoinTest, ProgramThatCannotRunGetsAnErrorBoxThatSaysWhy) {
  MonitorSettings settings;
  settings.gameProgram = "/nonexistent/drelmar-game";
  settings.Save();
  StartMonitor();
  testing::AddRows(state, 1);
  QTest::mouseClick(Form1->PaintBox1, Qt::LeftButton, {}, QPoint(300, 3));
  SeenBox seen;
  ModalWatcher watcher;
  watcher.Then(ModalWatcher::AcceptBox(&seen));
  Form1->Button5->click();
  // The box comes once the start has failed, on a thread of its own.
  ASSERT_TRUE(WaitUntil([&] { return watcher.Done(); }, 10000));
  EXPECT_TRUE(
      seen.text.contains(QStringLiteral("Программа «/nonexistent/drelmar-game» не найдена.")))
      << seen.text.toStdString();
  EXPECT_TRUE(seen.text.contains(QStringLiteral("Команда игры"))) << "and where to mend it";
  EXPECT_EQ(seen.icon, QMessageBox::Critical);
  EXPECT_EQ(seen.title, QStringLiteral("Drelmar Monitor"));
}

// A right press selects the row under it and opens the menu there; the
// Menu key and Shift+F10 open it at the selected row; without a row,
// there is no menu. Its items act on the row, and a screen reader reads it.
TEST_F(JoinTest, ContextMenuOpensOnTheRowFromTheMouseAndTheKeys) {
  StartMonitor();
  testing::AddRows(state, 3);
  QStringList items;
  for (const QAction* action : Form1->PopupMenu1->actions()) items << action->text();
  EXPECT_EQ(items, (QStringList{"Подключиться", "Копировать адрес", "Больше Инфы",
                                "История сервера", "Удалить из Списка"}));

  PressList(Qt::RightButton, 2);
  EXPECT_EQ(Selected(), 2) << "the press selects first";
  ASSERT_TRUE(WaitUntil([&] { return Form1->PopupMenu1->isVisible(); }));
  EXPECT_LE(std::abs(Form1->PopupMenu1->pos().y() -
                     Form1->PaintBox1->mapToGlobal(QPoint(0, 2 * kRowHeight + 3)).y()),
            kRowHeight);
  QAccessibleInterface* menu = QAccessible::queryAccessibleInterface(Form1->PopupMenu1);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->role(), QAccessible::PopupMenu);
  EXPECT_EQ(menu->text(QAccessible::Name), QStringLiteral("Действия с сервером"));
  ASSERT_EQ(menu->childCount(), 5);
  EXPECT_EQ(menu->child(1)->text(QAccessible::Name), QStringLiteral("Копировать адрес"));
  Form1->N14->trigger();
  Form1->PopupMenu1->hide();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("10.0.0.5:27017"));

  PressList(Qt::RightButton, 10);
  EXPECT_EQ(Selected(), -1) << "no row there";
  QApplication::processEvents();
  EXPECT_FALSE(Form1->PopupMenu1->isVisible()) << "and no menu";
  // A desktop gives the window back its focus when the menu goes.
  Form1->activateWindow();
  ASSERT_TRUE(WaitUntil([] { return QApplication::activeWindow() == Form1; }));
  for (const QKeySequence& key :
       {QKeySequence(Qt::Key_Menu), QKeySequence(Qt::SHIFT | Qt::Key_F10)}) {
    QTest::keySequence(Form1->Button1, key);
    QApplication::processEvents();
    EXPECT_FALSE(Form1->PopupMenu1->isVisible()) << key.toString().toStdString();
  }

  QTest::mouseClick(Form1->PaintBox1, Qt::LeftButton, {}, QPoint(300, kRowHeight + 3));
  for (const QKeySequence& key :
       {QKeySequence(Qt::SHIFT | Qt::Key_F10), QKeySequence(Qt::Key_Menu)}) {
    SCOPED_TRACE(key.toString().toStdString());
    Form1->Button2->setFocus();
    QTest::keySequence(Form1->Button2, key);
    ASSERT_TRUE(WaitUntil([&] { return Form1->PopupMenu1->isVisible(); }));
    const int row_top = Form1->PaintBox1->mapToGlobal(QPoint(0, kRowHeight)).y();
    EXPECT_GE(Form1->PopupMenu1->pos().y(), row_top) << "beside the selected row";
    EXPECT_LE(Form1->PopupMenu1->pos().y(), row_top + 2 * kRowHeight);
    Form1->PopupMenu1->hide();
    Form1->activateWindow();
    ASSERT_TRUE(WaitUntil([] { return QApplication::activeWindow() == Form1; }));
  }
  EXPECT_EQ(Form1->PaintBox1->focusPolicy(), Qt::NoFocus) << "the list takes no focus";

  // История сервера from the menu opens the selected row's history.
  Form1->N16->trigger();
  ASSERT_TRUE(WaitUntil([] { return Form7 && Form7->isVisible(); }));
  EXPECT_EQ(Form7->server(), state.rows[static_cast<std::size_t>(Selected())].address());
  Form7->close();

  // Удалить из Списка from the menu drops the selected row's server.
  state.AddServerAddress({{10, 0, 0, 5}, 27016});
  Form1->N17->trigger();
  EXPECT_EQ(state.FindServerAddress({10, 0, 0, 5}, 27016), -1);
}

// Сворачивать в трей starts on and is kept as the user leaves it.
TEST_F(JoinTest, CloseToTrayIsOnByDefaultAndKept) {
  StartMonitor();
  ASSERT_TRUE(Form1->N12->isCheckable());
  EXPECT_TRUE(Form1->N12->isChecked());
  Form1->N12->trigger();
  EXPECT_FALSE(MonitorSettings::Load().closeToTray);
  Form1->N12->trigger();
  EXPECT_TRUE(MonitorSettings::Load().closeToTray);
  EXPECT_EQ(Form1->TrayIcon1, nullptr) << "the offscreen platform has no tray";
}

TEST_F(JoinTest, CtrlCCopiesTheSelectedAddressAndNothingWithoutOne) {
  StartMonitor();
  testing::AddRows(state, 2);
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  QTest::keySequence(Form1->Button1, QKeySequence::Copy);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
  QTest::mouseClick(Form1->PaintBox1, Qt::LeftButton, {}, QPoint(300, kRowHeight + 3));
  QTest::keySequence(Form1->Button4, QKeySequence::Copy);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("10.0.0.5:27016"));
}

}  // namespace
}  // namespace drelmar
