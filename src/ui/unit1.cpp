#include "ui/unit1.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

#include "history/writer.h"
#include "monitor/gamecommand.h"
#include "monitor/serverhistory.h"
#include "monitor/traytext.h"
#include "platform/process.h"
#include "polling/pollstate.h"
#include "text/plaintext.h"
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

constexpr QSize kClientSize(601, 297);
constexpr QPoint kScreenPosition(192, 114);
constexpr int kTimerIntervalMs = 10;
// The tray's menu names this many friends, then how many more there are.
constexpr std::size_t kMostFriendsInTrayMenu = 10;

// Why the game did not start, for its error box.
QString StartErrorText(const StartError& error) {
  const QString program = QString::fromStdString(error.program);
  QString why;
  switch (error.code) {
    case ENOENT:
      why = QStringLiteral("Программа «%1» не найдена.").arg(program);
      break;
    case EACCES:
    case EPERM:
    case ENOEXEC:
      why = QStringLiteral(
                "Программу «%1» нельзя запустить: это не исполняемый файл или на "
                "его запуск нет прав.")
                .arg(program);
      break;
    case EISDIR:
      why = QStringLiteral("«%1» — это папка, а не программа.").arg(program);
      break;
    default:
      why = QStringLiteral("Программа «%1» не запустилась: %2.")
                .arg(program, QString::fromLocal8Bit(std::strerror(error.code)));
  }
  return why + QStringLiteral(" Команду игры можно изменить в меню Вид → «Команда игры…».");
}

}  // namespace

QString TrayFriendEntry(const std::string& name, const QString& server_name) {
  const QString person = QString::fromStdString(name);
  return LiteralMenuText(
      server_name.isEmpty() ? person : QStringLiteral("%1 — %2").arg(person, server_name));
}

TForm1::TForm1(PollState& state, const Settings& settings, QWidget* parent)
    : QMainWindow(parent), state_(state), settings_(settings), list_file_(settings.listFile) {
  setWindowTitle(QStringLiteral("Drelmar Сервера"));
  setFont(FormFont());
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                 Qt::WindowCloseButtonHint);
  MakeControls();
  UseSettings();
  MakeMenus();
  ConnectEvents();
  MakeListKeys();
  MakeContextMenu();
  adjustSize();
  setFixedSize(size());
  move(kScreenPosition);

  state_.redraw = [this] { RedrawServerList(); };
  FormCreate();
  Timer1->start();
}

void TForm1::MakeControls() {
  auto* client = new QWidget(this);
  client->setFixedSize(kClientSize);
  setCentralWidget(client);

  PaintBox1 = new TPaintBox(state_, view_, client);
  PaintBox1->setGeometry(8, 8, 586, 249);
  PaintBox1->setAccessibleName(QStringLiteral("Сервера"));
  MakeServerListAccessible(PaintBox1, state_, view_);
  view_.pageRows = PaintBox1->height() / kRowHeight;
  Button1 = new QPushButton(QStringLiteral("Обновить"), client);
  Button1->setGeometry(8, 264, 73, 25);
  Button2 = new QPushButton(QStringLiteral("Добавить IP"), client);
  Button2->setGeometry(408, 264, 75, 25);
  Timer1 = new QTimer(this);
  Timer1->setInterval(kTimerIntervalMs);
  Button3 = new QPushButton(QStringLiteral("Больше Инфы"), client);
  Button3->setGeometry(88, 264, 81, 25);
  Button4 = new QPushButton(QStringLiteral("Удалить из Списка"), client);
  Button4->setGeometry(488, 264, 107, 25);
  Button5 = new QPushButton(QStringLiteral("Подключиться"), client);
  Button5->setGeometry(176, 264, 89, 25);
  setTabOrder(Button1, Button2);
  setTabOrder(Button2, Button3);
  setTabOrder(Button3, Button4);
  setTabOrder(Button4, Button5);
}

void TForm1::UseSettings() {
  view_settings_ = MonitorSettings::Load();
  state_.sortOrder = view_settings_.sortOrder;
  UseFriends();
  notifier_ = new Notifier(this);
  notifier_->onJoin = [this](const TServerAddress& server) { JoinServer(server); };
  Timer2 = new QTimer(this);
  if (view_settings_.refreshSeconds > 0) Timer2->start(view_settings_.refreshSeconds * 1000);
}

void TForm1::MakeMenus() {
  MainMenus& menus = *this;
  menus = MakeMainMenus(
      this, view_settings_, [this](int seconds) { SetRefreshBeat(seconds); },
      [this](SortOrder order) { SetSortOrder(order); });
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
  connect(N10, &QAction::triggered, this, &TForm1::ShowServerHistory);
  // The list's first paint is the window's: what can wait, waits for it.
  PaintBox1->installEventFilter(this);
  connect(N11, &QAction::triggered, this, &TForm1::N11Click);
  connect(N12, &QAction::triggered, this, &TForm1::N12Click);
  PaintBox1->onMouseUp = [this](int y) { PaintBox1MouseUp(y); };
  PaintBox1->onDoubleClick = [this](int y) {
    SelectRowAt(y);
    Button5Click();
  };
  PaintBox1->onContextPress = [this](int y, QPoint global) {
    SelectRowAt(y);
    PopupAt(global);
  };
  PaintBox1->onScroll = [this](int rows) {
    SyncView();
    if (view_.ScrollTo(view_.top() - rows, state_.rowCount())) RedrawServerList();
  };
}

void TForm1::MakeListKeys() {
  // The list's keys act whichever button has the focus; a modal dialog keeps
  // them from the main window while it is open.
  const std::pair<QKeySequence, std::function<void()>> keys[] = {
      {Qt::Key_Up, [this] { MoveSelection(-1); }},
      {Qt::Key_Down, [this] { MoveSelection(1); }},
      {Qt::Key_PageUp, [this] { MoveSelection(-view_.pageRows); }},
      {Qt::Key_PageDown, [this] { MoveSelection(view_.pageRows); }},
      {Qt::Key_Home, [this] { SelectRow(0); }},
      {Qt::Key_End, [this] { SelectRow(state_.rowCount() - 1); }},
      {Qt::Key_F5, [this] { Button1Click(); }},
      // Space still presses the focused button; Enter joins, from any.
      {Qt::Key_Return, [this] { Button5Click(); }},
      {Qt::Key_Enter, [this] { Button5Click(); }},
      {QKeySequence::Copy, [this] { CopySelectedAddress(); }},
      {Qt::Key_Menu, [this] { PopupAtSelection(); }},
      {QKeySequence(Qt::SHIFT | Qt::Key_F10), [this] { PopupAtSelection(); }},
  };
  for (const auto& [key, action] : keys) {
    auto* shortcut = new QShortcut(key, this);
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
  N14->setShortcut(QKeySequence::Copy);
  N15 = PopupMenu1->addAction(QStringLiteral("Больше Инфы"));
  N16 = PopupMenu1->addAction(QStringLiteral("История сервера"));
  N17 = PopupMenu1->addAction(QStringLiteral("Удалить из Списка"));
  connect(N13, &QAction::triggered, this, &TForm1::Button5Click);
  connect(N14, &QAction::triggered, this, &TForm1::CopySelectedAddress);
  connect(N15, &QAction::triggered, this, &TForm1::Button3Click);
  connect(N16, &QAction::triggered, this, &TForm1::ShowServerHistory);
  connect(N17, &QAction::triggered, this, &TForm1::Button4Click);
}

TForm1::~TForm1() {
  state_.redraw = nullptr;
  // Writes what is queued; its posts to this window go with the window.
  history_.reset();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == PaintBox1 && event->type() == QEvent::Paint && !after_first_paint_done_) {
    PaintBox1->removeEventFilter(this);
    // Queued: the first frame is finished and on the screen before.
    QTimer::singleShot(0, this, [this] { AfterFirstPaint(); });
  }
  return QMainWindow::eventFilter(watched, event);
}

void TForm1::AfterFirstPaint() {
  if (after_first_paint_done_) return;
  after_first_paint_done_ = true;
  if (makeDialogs) makeDialogs();
  OpenHistory();
  if (QSystemTrayIcon::isSystemTrayAvailable()) MakeTray();
  if (settings_.ownsBusName) {
    bus_name_ = new MonitorBusName([this] { ShowFromTray(); }, this);
    bus_name_->Claim();
  }
}

void TForm1::OpenHistory() {
  // No place for it (no home folder at all): no history is kept.
  if (settings_.historyFile.empty()) return;
  // The writer opens the file on its own thread: a slow or locked file
  // holds nothing up here.
  history_ = std::make_unique<history::Writer>(
      settings_.historyFile, *settings_.clock, [this](std::int64_t) {
        QMetaObject::invokeMethod(
            this, [this] { HistoryRecorded(); }, Qt::QueuedConnection);
      });
  if (unrecorded_) {
    history_->Submit(std::move(*unrecorded_));
    unrecorded_.reset();
  }
}

void TForm1::RecordRound() {
  history::Round round = HistoryRoundOf(state_.rows, settings_.clock->Now(),
                                        static_cast<std::int32_t>(view_settings_.refreshSeconds));
  if (!history_) {
    if (!after_first_paint_done_) unrecorded_ = std::move(round);
    return;
  }
  history_->Submit(std::move(round));
  SayHistoryNotices();
}

void TForm1::HistoryRecorded() {
  SayHistoryNotices();
  if (Form7) Form7->RoundRecorded();
}

void TForm1::SayHistoryNotices() {
  for (const std::string& notice : history_->TakeNotices()) {
    std::fprintf(stderr, "drelmar-monitor: %s\n", notice.c_str());
  }
}

void TForm1::ShowServerHistory() {
  AfterFirstPaint();
  SyncView();
  const std::int32_t selected = view_.SelectedIndex(state_.rows);
  if (selected < 0 || !Form7) return;
  const TServerInfo& row = state_.rows[static_cast<std::size_t>(selected)];
  Form7->ShowServer(row.address(),
                    row.silent ? QString() : QString::fromStdString(PlainText(row.name)));
}

void TForm1::MakeTray() {
  TrayMenu1 = new QMenu(this);
  TrayIcon1 = new QSystemTrayIcon(windowIcon(), this);
  TrayIcon1->setContextMenu(TrayMenu1);
  connect(TrayIcon1, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason != QSystemTrayIcon::Trigger) return;
            if (isVisible()) {
              hide();
            } else {
              ShowFromTray();
            }
          });
  UpdateTray();
  TrayIcon1->show();
  // A hidden window is no reason to quit, nor is the last dialog opened
  // from the tray closing: the program ends with Exit or a quit signal.
  QGuiApplication::setQuitOnLastWindowClosed(false);
}

void TForm1::UpdateTray() {
  if (!TrayIcon1) return;
  const std::vector<FriendWatch::FriendOn> on = friends_.FriendsOn();
  std::vector<std::string> names;
  for (const FriendWatch::FriendOn& person : on) names.push_back(person.name);
  TrayIcon1->setToolTip(QString::fromStdString(TrayTooltip(state_.rows, names)));

  TrayMenu1->clear();
  connect(TrayMenu1->addAction(QStringLiteral("Показать окно")), &QAction::triggered, this,
          &TForm1::ShowFromTray);
  connect(TrayMenu1->addAction(QStringLiteral("Обновить")), &QAction::triggered, this,
          &TForm1::Button1Click);
  if (!on.empty()) TrayMenu1->addSeparator();
  for (std::size_t i = 0; i < on.size() && i < kMostFriendsInTrayMenu; ++i) {
    QString where;
    for (const TServerInfo& row : state_.rows) {
      if (row.address() == on[i].server) where = QString::fromStdString(PlainText(row.name));
    }
    const TServerAddress server = on[i].server;
    QAction* person = TrayMenu1->addAction(TrayFriendEntry(on[i].name, where));
    connect(person, &QAction::triggered, this, [this, server] { JoinServer(server); });
  }
  if (on.size() > kMostFriendsInTrayMenu) {
    TrayMenu1->addAction(QStringLiteral("ещё %1").arg(on.size() - kMostFriendsInTrayMenu))
        ->setEnabled(false);
  }
  TrayMenu1->addSeparator();
  connect(TrayMenu1->addAction(QStringLiteral("Выход")), &QAction::triggered, this, &TForm1::Exit);
}

void TForm1::ShowFromTray() {
  showNormal();
  raise();
  activateWindow();
}

void TForm1::Exit() {
  exiting_ = true;
  if (!closing_) close();
  exiting_ = false;
}

void TForm1::SyncView() {
  if (view_refreshes_ == state_.refreshes()) return;
  view_refreshes_ = state_.refreshes();
  view_.Reset();
}

void TForm1::RedrawServerList() {
  SyncView();
  // A round has begun (a refresh, an address added): its passes need the
  // timer.
  if (state_.RoundBusy() && !Timer1->isActive()) Timer1->start();
  if (const std::int32_t selected = view_.SelectedIndex(state_.rows);
      announced_selected_ != selected) {
    announced_selected_ = selected;
    AnnounceSelection(PaintBox1, selected);
  }
  // A row appended below the box, as in a flood, changes no pixel: skip the
  // repaint rather than redraw an identical frame.
  if (PaintBox1->ShowsCurrentState()) return;
  PaintBox1->repaint();
}

void TForm1::FormCreate() {
  StartNetwork();
  if (OpenEndpoint(state_.connection, settings_.localPort)) {
    socket_watch_ = new QSocketNotifier(static_cast<qintptr>(state_.connection.handle.native()),
                                        QSocketNotifier::Read, this);
    connect(socket_watch_, &QSocketNotifier::activated, this, [this] {
      state_.PollReplies();
      AfterPass();
    });
  } else {
    // Said once, or the empty list would look like servers that do not
    // answer. The window then runs as it is, and still saves the list.
    const int error = errno;
    const QString port = QString::number(settings_.localPort);
    ShowErrorBox(error == EADDRINUSE
                     ? QStringLiteral("Порт UDP %1 занят другой программой — возможно, уже "
                                      "запущенным монитором. Пока порт не освободится, ни один "
                                      "сервер не сможет ответить.")
                           .arg(port)
                     : QStringLiteral("Не удалось открыть порт UDP %1: %2. Ни один сервер не "
                                      "сможет ответить.")
                           .arg(port, QString::fromLocal8Bit(std::strerror(error))));
  }
  if (const std::optional<EInOutError> error = list_file_.Load(state_)) {
    ShowErrorBox(*error);
    return;
  }
  state_.RefreshServers();
}

std::optional<EInOutError> TForm1::FormClose() {
  // The socket goes with the network: nothing may watch it after.
  delete socket_watch_;
  socket_watch_ = nullptr;
  Timer2->stop();
  StopNetwork();
  return list_file_.Save(state_);
}

void TForm1::closeEvent(QCloseEvent* event) {
  // With a tray, the window goes there and the polling goes on; the list is
  // saved all the same, as a close would, in case the session ends first.
  if (TrayIcon1 && TrayIcon1->isVisible() && view_settings_.closeToTray && !exiting_ &&
      !quit_requested_) {
    event->ignore();
    hide();
    if (const std::optional<EInOutError> error = list_file_.Save(state_);
        error && !list_file_.refused()) {
      ShowErrorBox(*error);
    }
    if (!view_settings_.trayTold) {
      view_settings_.trayTold = true;
      view_settings_.Save();
      notifier_->Notify(QStringLiteral("Drelmar Monitor работает в трее"),
                        QStringLiteral("Монитор продолжает следить за серверами. Окно вернёт "
                                       "щелчок по значку в трее, выйти можно через его меню."));
    }
    return;
  }
  closing_ = true;
  std::optional<EInOutError> error = FormClose();
  // The user's first failed close keeps the window open, so the cause can be
  // mended and the window closed again; a second one, a quit signal or the
  // session's end leaves all the same, never locking anyone in. A list file
  // refused at start is not waited for: it is not going to be written.
  if (error && !list_file_.refused() && !quit_requested_ && failed_closes_++ == 0) {
    ShowErrorBox(*error);
    if (!quit_requested_) {  // a signal may have come while the box was open
      closing_ = false;
      event->ignore();
      return;
    }
  }
  if (error) {
    KeepUnsavedList(*error, !quit_requested_);
    exit_status_ = 1;
  }
  closing_ = false;
  // The history window goes with the list it was opened from.
  if (Form7) Form7->close();
  event->accept();
  if (TrayIcon1) QCoreApplication::quit();
}

void TForm1::KeepUnsavedList(const EInOutError& error, bool show_box) {
  const UnsavedListNotice notice = list_file_.KeepUnsaved(state_.addresses, error);
  // The box goes to standard error as well.
  if (show_box) {
    ShowErrorBox(QString::fromUtf8(notice.box));
  } else {
    std::fprintf(stderr, "drelmar-monitor: %s\n",
                 QString::fromUtf8(notice.said).toLocal8Bit().constData());
  }
}

void TForm1::RequestQuit() {
  quit_requested_ = true;
  if (!closing_) close();
}

void TForm1::SelectRowAt(std::int32_t y) {
  SyncView();
  // Truncated toward zero: the partial line just above the box, -13..-1,
  // counts as the first row shown.
  view_.SelectLine(y / kRowHeight, state_.rows);
  RedrawServerList();
}

void TForm1::SelectRow(std::int32_t index) {
  SyncView();
  if (view_.SelectRow(index, state_.rows)) RedrawServerList();
}

void TForm1::MoveSelection(std::int32_t by) {
  SyncView();
  if (const std::int32_t selected = view_.SelectedIndex(state_.rows); selected >= 0) {
    SelectRow(selected + by);
  } else {
    // Nothing selected yet: start from the rows in view.
    SelectRow(by < 0 ? view_.LastShownRow(state_.rowCount()) : view_.top());
  }
}

void TForm1::RemoveSelectedServer() {
  SyncView();
  const std::int32_t selected = view_.SelectedIndex(state_.rows);
  if (selected < 0) return;
  const TServerAddress server = state_.rows[static_cast<std::size_t>(selected)].address();
  // The row is the server, however often the list names it: every entry
  // goes, or the row would come back at the refresh.
  while (state_.FindServerAddress(server.ip, server.port) >= 0) {
    state_.RemoveServerAddress(server.ip, server.port);
  }
  state_.RefreshServers();
  RedrawServerList();
}

void TForm1::Timer1Timer() {
  state_.PollReplies();
  AfterPass();
}

void TForm1::Timer2Timer() {
  if (!list_file_.BeatMayStartRound(state_.refreshes())) return;
  state_.StartRound();
  Timer1->start();
}

void TForm1::AfterPass() {
  if (rounds_seen_ != state_.roundsEnded()) {
    rounds_seen_ = state_.roundsEnded();
    RecordRound();
    for (const FriendNews& news : friends_.RoundEnded(state_.rows)) {
      notifier_->Notify(QString::fromStdString(news.summary), QString::fromStdString(news.body),
                        news.server);
    }
    UpdateTray();
  }
  if (!state_.RoundBusy()) Timer1->stop();
}

void TForm1::SetRefreshBeat(int seconds) {
  view_settings_.refreshSeconds = seconds;
  view_settings_.Save();
  if (seconds == 0) {
    Timer2->stop();
  } else {
    Timer2->start(seconds * 1000);
  }
}

void TForm1::SetSortOrder(SortOrder order) {
  view_settings_.sortOrder = order;
  view_settings_.Save();
  state_.sortOrder = order;
  state_.SortRows();
  RedrawServerList();
}

void TForm1::N8Click() {
  AfterFirstPaint();
  Form5->Fill(state_.rows);
  if (Form5->exec() != QDialog::Accepted || !Form5->chosen()) return;
  SyncView();
  for (std::size_t i = 0; i < state_.rows.size(); ++i) {
    if (state_.rows[i].address() == *Form5->chosen()) {
      SelectRow(static_cast<std::int32_t>(i));
      return;
    }
  }
}

void TForm1::N9Click() {
  AfterFirstPaint();
  Form6->Fill(view_settings_);
  if (Form6->exec() != QDialog::Accepted) return;
  view_settings_.friends = Form6->friends();
  view_settings_.Save();
  UseFriends();
}

void TForm1::UseFriends() {
  friends_.SetFriends(view_settings_.friends);
}

void TForm1::Button1Click() {
  state_.RefreshServers();
  RedrawServerList();
}

void TForm1::Button2Click() {
  AfterFirstPaint();
  Form2->exec();
}

void TForm1::Button3Click() {
  AfterFirstPaint();
  SyncView();
  const std::int32_t selected = view_.SelectedIndex(state_.rows);
  if (selected < 0) return;
  Form3->FillFromRow(state_.rows[static_cast<std::size_t>(selected)]);
  Form3->exec();
}

void TForm1::Button4Click() {
  RemoveSelectedServer();
}

void TForm1::Button5Click() {
  if (const std::optional<TServerAddress> server = SelectedServer()) JoinServer(*server);
}

std::optional<TServerAddress> TForm1::SelectedServer() {
  SyncView();
  const std::int32_t selected = view_.SelectedIndex(state_.rows);
  if (selected < 0) return std::nullopt;
  // The row's address: the list's own, or for a broadcast entry the one that
  // answered. Nothing else of the row is ever read here.
  return state_.rows[static_cast<std::size_t>(selected)].address();
}

void TForm1::JoinServer(const TServerAddress& server) {
  if (ProgramOfText(view_settings_.gameProgram).empty() && !N11Click()) {
    return;
  }
  const GameCommand command{view_settings_.gameProgram, view_settings_.gameArguments};
  if (!command.IsSet()) return;
  StartGame(CommandLine(command, server));
}

void TForm1::StartGame(std::vector<std::string> command_line) {
  // The search of PATH and the exec take as long as the disk or the network
  // folder the game is on: a thread of their own does them, and the window
  // goes on meanwhile. The thread's end comes back to the window's thread
  // as a queued call, which a window closed by then never gets.
  auto failed = std::make_shared<std::optional<StartError>>();
  QThread* start = QThread::create(
      [failed, command_line = std::move(command_line)] { *failed = StartDetached(command_line); });
  connect(start, &QThread::finished, this, [failed] {
    if (*failed) ShowErrorBox(StartErrorText(**failed));
  });
  connect(start, &QThread::finished, start, &QObject::deleteLater);
  start->start();
}

bool TForm1::N11Click() {
  AfterFirstPaint();
  Form8->Fill(view_settings_, SelectedServer());
  if (Form8->exec() != QDialog::Accepted) return false;
  view_settings_.gameProgram = Form8->program();
  view_settings_.gameArguments = Form8->arguments();
  view_settings_.Save();
  return true;
}

void TForm1::N12Click() {
  view_settings_.closeToTray = N12->isChecked();
  view_settings_.Save();
}

void TForm1::CopySelectedAddress() {
  if (const std::optional<TServerAddress> server = SelectedServer()) {
    QGuiApplication::clipboard()->setText(QString::fromStdString(AddressText(*server)));
  }
}

void TForm1::PopupAt(QPoint global) {
  if (!SelectedServer()) return;
  PopupMenu1->popup(global);
}

void TForm1::PopupAtSelection() {
  SyncView();
  const std::int32_t selected = view_.SelectedIndex(state_.rows);
  if (selected < 0) return;
  // Brought into view first, so the menu opens beside its row.
  SelectRow(selected);
  const int line = selected - view_.top();
  PopupAt(PaintBox1->mapToGlobal(QPoint(kRowHeight, (line + 1) * kRowHeight)));
}

void TForm1::PaintBox1MouseUp(int y) {
  SelectRowAt(y);
}

void TForm1::N1Click() {
  Exit();
}

void TForm1::N3Click() {
  AfterFirstPaint();
  Form4->SetCreditLine();
  Form4->exec();
}

}  // namespace drelmar
