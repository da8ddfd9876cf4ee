/*
 * Builds the monitor's main window and forwards everything the user does to `session_`, a
 * MonitorSession built over the shared PollState and this window. The constructor makes the
 * controls, menus, event wiring, list keys and context menu, then fixes the window's size and
 * position, and only then starts the session. The remaining methods take plain strings, numbers
 * and std::optional values and carry them out through Qt: repainting and announcing the list,
 * running the two timers, watching a socket, showing the tray and its menu, claiming the session
 * bus name, and opening the modal dialogs Form2 to Form8. A dialog's result comes back only when
 * it was accepted.
 */
#include "ui/unit1.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdio>
#include <utility>

#include "polling/pollstate.h"
#include "ui/errorbox.h"
#include "ui/fonts.h"
#include "ui/literaltext.h"
#include "ui/notifier.h"
#include "ui/serverlistaccessible.h"
#include "ui/singleinstance.h"
#include "ui/unit2.h"
#include "ui/unit3.h"
#include "ui/unit4.h"
#include "ui/unit5.h"
#include "ui/unit6.h"
#include "ui/unit7.h"
#include "ui/unit8.h"

namespace drelmar {

TForm1* Form1 = nullptr;

namespace {

// The client area; the button row at y 264, 25 pixels high, ends at 289, inside its 297-pixel
// height.
constexpr QSize kClientSize(601, 297);
constexpr QPoint kScreenPosition(192, 114);

}  // namespace

// Used by UpdateTray for the label of each entry that is not a separator.
QString TrayEntryText(const TrayEntry& entry) {
  return LiteralMenuText(QString::fromStdString(entry.text));
}

TForm1::TForm1(PollState& state, const MonitorSession::Options& options, QWidget* parent)
    : QMainWindow(parent), state_(state), session_(state, *this, options) {
  setWindowTitle(QStringLiteral("Drelmar Сервера"));
  setFont(FormFont());
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                 Qt::WindowCloseButtonHint);
  MakeControls();
  MakeMenus();
  ConnectEvents();
  MakeListKeys();
  MakeContextMenu();
  // Sized once everything is in place, then frozen at that size so the window cannot be resized.
  adjustSize();
  setFixedSize(size());
  move(kScreenPosition);
  // Last, so the session starts only when every control, timer and connection already exists.
  FormCreate();
}

void TForm1::MakeControls() {
  auto* client = new QWidget(this);
  client->setFixedSize(kClientSize);
  setCentralWidget(client);

  PaintBox1 = new TPaintBox(state_, session_.listView(), client);
  PaintBox1->setGeometry(8, 8, kListWidth, kListHeight);
  PaintBox1->setAccessibleName(QStringLiteral("Сервера"));
  // Called at once after the box is made, as the header asks, before anything can query the list's
  // interface.
  MakeServerListAccessible(PaintBox1, state_, session_.listView());
  Button1 = new QPushButton(QStringLiteral("Обновить"), client);
  Button1->setGeometry(8, 264, 73, 25);
  Button2 = new QPushButton(QStringLiteral("Добавить IP"), client);
  Button2->setGeometry(408, 264, 75, 25);
  Timer1 = new QTimer(this);
  // Only the interval is set here; SetPollTimer starts and stops it.
  Timer1->setInterval(kPollIntervalMs);
  Button3 = new QPushButton(QStringLiteral("Больше Инфы"), client);
  Button3->setGeometry(88, 264, 81, 25);
  Button4 = new QPushButton(QStringLiteral("Удалить из Списка"), client);
  Button4->setGeometry(488, 264, 107, 25);
  // It gets no interval here: SetBeatTimer supplies one each time it starts it.
  Timer2 = new QTimer(this);
  Button5 = new QPushButton(QStringLiteral("Подключиться"), client);
  Button5->setGeometry(176, 264, 89, 25);
  // Tab follows the button numbers, not their places on screen: Обновить at x 8, Добавить IP at
  // 408, Больше Инфы at 88, Удалить из Списка at 488, Подключиться at 176.
  setTabOrder(Button1, Button2);
  setTabOrder(Button2, Button3);
  setTabOrder(Button3, Button4);
  setTabOrder(Button4, Button5);
  notifier_ = new Notifier(this);
  // Joining from a notification goes through the session like any other join.
  notifier_->onJoin = [this](const TServerAddress& server) { session_.Join(server); };
}

void TForm1::MakeMenus() {
  // The window is itself a MainMenus, so assigning through this reference fills that base part
  // with what MakeMainMenus builds; this runs before ConnectEvents, which connects menu actions.
  MainMenus& menus = *this;
  menus = MakeMainMenus(
      this, session_.settings(), [this](int seconds) { session_.SetRefreshBeat(seconds); },
      [this](SortOrder order) { session_.SetSortOrder(order); });
}

void TForm1::ConnectEvents() {
  connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
  connect(Timer2, &QTimer::timeout, this, &TForm1::Timer2Timer);
  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
  connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
  connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
  connect(Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
  connect(N1, &QAction::triggered, this, &TForm1::N1Click);
  connect(N3, &QAction::triggered, this, &TForm1::N3Click);
  connect(N8, &QAction::triggered, this, &TForm1::N8Click);
  connect(N9, &QAction::triggered, this, &TForm1::N9Click);
  connect(N10, &QAction::triggered, this, &TForm1::N10Click);
  // The list's first paint is the window's: what can wait, waits for it.
  PaintBox1->installEventFilter(this);
  connect(N11, &QAction::triggered, this, &TForm1::N11Click);
  connect(N12, &QAction::triggered, this, &TForm1::N12Click);
  PaintBox1->onMouseUp = [this](int y) { PaintBox1MouseUp(y); };
  // A double click selects the row under the pointer, then joins it.
  PaintBox1->onDoubleClick = [this](int y) {
    session_.SelectAt(y);
    session_.JoinSelected();
  };
  // Selects first, so the menu acts on the row under the pointer; PopupAt shows nothing when no
  // server ends up selected.
  PaintBox1->onContextPress = [this](int y, QPoint global) {
    session_.SelectAt(y);
    PopupAt(global);
  };
  PaintBox1->onScroll = [this](int rows) { session_.Scroll(rows); };
}

void TForm1::MakeListKeys() {
  // The list's keys act whichever button has the focus; a modal dialog keeps
  // them from the main window while it is open.
  const std::pair<QKeySequence, std::function<void()>> keys[] = {
      {Qt::Key_Up, [this] { session_.MoveSelection(-1); }},
      {Qt::Key_Down, [this] { session_.MoveSelection(1); }},
      {Qt::Key_PageUp, [this] { session_.PageUp(); }},
      {Qt::Key_PageDown, [this] { session_.PageDown(); }},
      {Qt::Key_Home, [this] { session_.Home(); }},
      {Qt::Key_End, [this] { session_.End(); }},
      {Qt::Key_F5, [this] { Button1Click(); }},
      // Space still presses the focused button; Enter joins, from any.
      {Qt::Key_Return, [this] { Button5Click(); }},
      {Qt::Key_Enter, [this] { Button5Click(); }},
      {QKeySequence::Copy, [this] { session_.CopySelectedAddress(); }},
      {Qt::Key_Menu, [this] { PopupAtSelection(); }},
      {QKeySequence(Qt::SHIFT | Qt::Key_F10), [this] { PopupAtSelection(); }},
  };
  for (const auto& [key, action] : keys) {
    auto* shortcut = new QShortcut(key, this);
    // Holding a key repeats it, so a held Down keeps moving the selection.
    shortcut->setAutoRepeat(true);
    connect(shortcut, &QShortcut::activated, this, action);
  }
}

void TForm1::MakeContextMenu() {
  // Больше Инфы and Удалить из Списка act as their buttons do.
  PopupMenu1 = new QMenu(this);
  PopupMenu1->setAccessibleName(QStringLiteral("Действия с сервером"));
  N13 = PopupMenu1->addAction(QStringLiteral("Подключиться"));
  N14 = PopupMenu1->addAction(QStringLiteral("Копировать адрес"));
  // Shows the copy key beside the entry in the menu.
  N14->setShortcut(QKeySequence::Copy);
  N15 = PopupMenu1->addAction(QStringLiteral("Больше Инфы"));
  N16 = PopupMenu1->addAction(QStringLiteral("История сервера"));
  N17 = PopupMenu1->addAction(QStringLiteral("Удалить из Списка"));
  connect(N13, &QAction::triggered, this, &TForm1::Button5Click);
  connect(N14, &QAction::triggered, this, [this] { session_.CopySelectedAddress(); });
  connect(N15, &QAction::triggered, this, &TForm1::Button3Click);
  connect(N16, &QAction::triggered, this, &TForm1::N10Click);
  connect(N17, &QAction::triggered, this, &TForm1::Button4Click);
}

TForm1::~TForm1() = default;

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  // Runs only once: the filter removes itself at the first paint, and afterFirstPaintDone keeps it
  // from acting if another paint arrives before the removal.
  if (watched == PaintBox1 && event->type() == QEvent::Paint && !session_.afterFirstPaintDone()) {
    PaintBox1->removeEventFilter(this);
    // Queued: the first frame is finished and on the screen before.
    QTimer::singleShot(0, this, [this] { session_.AfterFirstPaint(); });
  }
  // The paint event is passed on, never swallowed, so the frame is still drawn.
  return QMainWindow::eventFilter(watched, event);
}

void TForm1::FormCreate() {
  session_.Start();
}

void TForm1::closeEvent(QCloseEvent* event) {
  // The session may refuse to close; the event is then ignored and the window stays.
  if (!session_.Close()) {
    event->ignore();
    return;
  }
  // The history window goes with the list it was opened from.
  if (Form7) Form7->close();
  event->accept();
  // With a tray, the last window closing ends nothing by itself.
  if (TrayIcon1) QCoreApplication::quit();
}

void TForm1::Timer1Timer() {
  session_.PollPass();
}

void TForm1::Timer2Timer() {
  session_.Beat();
}

void TForm1::Button1Click() {
  session_.Refresh();
}

void TForm1::Button2Click() {
  session_.AddAddress();
}

void TForm1::Button3Click() {
  session_.ShowDetails();
}

void TForm1::Button4Click() {
  session_.RemoveSelectedServer();
}

void TForm1::Button5Click() {
  session_.JoinSelected();
}

void TForm1::PaintBox1MouseUp(int y) {
  session_.SelectAt(y);
}

void TForm1::N1Click() {
  session_.Exit();
}

void TForm1::N3Click() {
  session_.ShowAbout();
}

void TForm1::N8Click() {
  session_.FindPlayer();
}

void TForm1::N9Click() {
  session_.EditFriends();
}

void TForm1::N10Click() {
  session_.ShowServerHistory();
}

void TForm1::N11Click() {
  session_.EditGameCommand();
}

void TForm1::N12Click() {
  session_.SetCloseToTray(N12->isChecked());
}

void TForm1::PopupAt(QPoint global) {
  // Right-clicking empty space, or a row that selects nothing, opens no menu.
  if (session_.SelectedServer()) PopupMenu1->popup(global);
}

void TForm1::PopupAtSelection() {
  // Brought into view first, so the menu opens beside its row.
  if (const std::optional<std::int32_t> line = session_.BringSelectionIntoView()) {
    PopupAt(PaintBox1->mapToGlobal(QPoint(kRowHeight, (*line + 1) * kRowHeight)));
  }
}

void TForm1::RedrawServerList() {
  // A row appended below the box, as in a flood, changes no pixel: skip the
  // repaint rather than redraw an identical frame.
  if (PaintBox1->ShowsCurrentState()) return;
  PaintBox1->repaint();
}

void TForm1::AnnounceSelection(std::int32_t row) {
  drelmar::AnnounceSelection(PaintBox1, row);
}

void TForm1::ShowErrorBox(const std::string& text) {
  drelmar::ShowErrorBox(QString::fromStdString(text));
}

void TForm1::SayOnStandardError(const std::string& line) {
  // Converted to the local 8-bit encoding so the terminal shows the Cyrillic text.
  std::fprintf(stderr, "drelmar-monitor: %s\n",
               QString::fromStdString(line).toLocal8Bit().constData());
}

void TForm1::Notify(const std::string& summary, const std::string& body,
                    const std::optional<TServerAddress>& join) {
  notifier_->Notify(QString::fromStdString(summary), QString::fromStdString(body), join);
}

void TForm1::SetClipboardText(const std::string& text) {
  QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

void TForm1::SetPollTimer(bool running) {
  if (running) {
    Timer1->start();
  } else {
    Timer1->stop();
  }
}

void TForm1::SetBeatTimer(int seconds) {
  // Zero seconds stops the beat; otherwise, for example, 30 seconds restarts it at 30000 ms.
  if (seconds == 0) {
    Timer2->stop();
  } else {
    Timer2->start(seconds * 1000);
  }
}

void TForm1::WatchSocket(const netconnection_t& endpoint) {
  // Each time the endpoint's handle becomes readable, a poll pass runs at once instead of waiting
  // for Timer1.
  socket_watch_ = new QSocketNotifier(static_cast<qintptr>(endpoint.handle.native()),
                                      QSocketNotifier::Read, this);
  connect(socket_watch_, &QSocketNotifier::activated, this, [this] { session_.PollPass(); });
}

void TForm1::StopWatchingSocket() {
  // Deleting a null pointer does nothing, so stopping twice is harmless.
  delete socket_watch_;
  socket_watch_ = nullptr;
}

void TForm1::Post(std::function<void()> task) {
  // Queued to the window, which drops what it has not run when it goes.
  QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

void TForm1::CloseWindow() {
  close();
}

void TForm1::HideWindow() {
  hide();
}

void TForm1::ShowWindow() {
  // Restores the window from minimized or hidden, raises it and gives it focus; the bus's Raise
  // ends here.
  showNormal();
  raise();
  activateWindow();
}

void TForm1::MakeDialogs() {
  // Does nothing when no maker has been set.
  if (makeDialogs) makeDialogs();
}

bool TForm1::MakeTray() {
  // Without a system tray, TrayIcon1 stays null; closeEvent and UpdateTray rely on that.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
  TrayMenu1 = new QMenu(this);
  TrayIcon1 = new QSystemTrayIcon(windowIcon(), this);
  TrayIcon1->setContextMenu(TrayMenu1);
  connect(TrayIcon1, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            // Only a plain click counts; the current visibility is passed on, so the session can
            // decide whether to show or hide.
            if (reason == QSystemTrayIcon::Trigger) session_.TrayIconClicked(isVisible());
          });
  TrayIcon1->show();
  // A hidden window is no reason to quit, nor is the last dialog opened
  // from the tray closing: the program ends with Exit or a quit signal.
  QGuiApplication::setQuitOnLastWindowClosed(false);
  return true;
}

void TForm1::AnswerSecondStarts() {
  bus_name_ = new MonitorBusName([this] { ShowWindow(); }, this);
  // Its result is ignored: Claim has already said on standard error why it failed, and the window
  // runs on without the name.
  bus_name_->Claim();
}

void TForm1::UpdateTray(const TrayModel& tray) {
  // Needs MakeTray to have succeeded, since the icon and the menu are used without checks.
  TrayIcon1->setToolTip(QString::fromStdString(tray.tooltip));
  // The menu is rebuilt from the model each time; each action keeps its own copy of its entry.
  TrayMenu1->clear();
  for (const TrayEntry& entry : tray.entries) {
    if (entry.action == TrayEntry::Action::kSeparator) {
      TrayMenu1->addSeparator();
      continue;
    }
    QAction* action = TrayMenu1->addAction(TrayEntryText(entry));
    action->setEnabled(entry.enabled);
    connect(action, &QAction::triggered, this, [this, entry] { session_.TrayChose(entry); });
  }
}

void TForm1::OpenAddAddress() {
  // Every Open call runs its dialog modally, so the list keys stay with the dialog until it
  // closes.
  Form2->exec();
}

void TForm1::OpenDetails(const TServerInfo& row) {
  Form3->FillFromRow(row);
  Form3->exec();
}

void TForm1::OpenAbout() {
  Form4->SetCreditLine();
  Form4->exec();
}

std::optional<TServerAddress> TForm1::OpenFindPlayer(const std::vector<TServerInfo>& rows) {
  Form5->Fill(rows);
  // A cancelled search gives no address, and the session gets nothing to act on.
  if (Form5->exec() != QDialog::Accepted) return std::nullopt;
  return Form5->chosen();
}

std::optional<std::vector<std::string>> TForm1::OpenFriends(const MonitorSettings& settings) {
  Form6->Fill(settings);
  if (Form6->exec() != QDialog::Accepted) return std::nullopt;
  return Form6->friends();
}

std::optional<GameCommand> TForm1::OpenGameCommand(const MonitorSettings& settings,
                                                   const std::optional<TServerAddress>& selected) {
  Form8->Fill(settings, selected);
  if (Form8->exec() != QDialog::Accepted) return std::nullopt;
  // The program and its arguments are returned only when the dialog was accepted.
  return GameCommand{Form8->program(), Form8->arguments()};
}

void TForm1::OpenServerHistory(const TServerAddress& server, const std::string& name) {
  // The history window is not modal and may not exist, so both calls check for it.
  if (Form7) Form7->ShowServer(server, QString::fromStdString(name));
}

void TForm1::HistoryRecorded() {
  if (Form7) Form7->RoundRecorded();
}

}  // namespace drelmar
