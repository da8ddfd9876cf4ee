#include "monitor/monitorsession.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "history/writer.h"
#include "monitor/gamecommand.h"
#include "monitor/serverhistory.h"
#include "platform/process.h"
#include "text/plaintext.h"

namespace drelmar {

namespace {

constexpr char kTraySummary[] = "Drelmar Monitor работает в трее";
constexpr char kTrayBody[] =
    "Монитор продолжает следить за серверами. Окно вернёт щелчок по значку в трее, выйти можно "
    "через его меню.";

}  // namespace

std::string PortErrorText(std::uint16_t port, int error) {
  const std::string number = std::to_string(port);
  if (error == EADDRINUSE) {
    return "Порт UDP " + number +
           " занят другой программой — возможно, уже запущенным монитором. Пока порт не "
           "освободится, ни один сервер не сможет ответить.";
  }
  return "Не удалось открыть порт UDP " + number + ": " + std::strerror(error) +
         ". Ни один сервер не сможет ответить.";
}

std::string ErrorBoxText(const EInOutError& error) {
  return std::string(error.what()) + ".";
}

// Where a worker thread's result goes to be run on the window's thread:
// to the session while it lives, nowhere once it has gone. The threads
// (the game's start, the history's writer) hold it, not the session.
class MonitorSession::Mailbox {
 public:
  explicit Mailbox(MonitorSession* session) : session_(session) {}

  // Runs `task` with the session on the window's thread, unless the
  // session has gone by then.
  void Post(std::function<void(MonitorSession&)> task) {
    const std::lock_guard lock(mutex_);
    if (!session_) return;
    MonitorSession* session = session_;
    // The view drops what it has not run yet when the window goes, and the
    // session goes with the window.
    session->view_.Post([session, task = std::move(task)] { task(*session); });
  }
  void Close() {
    const std::lock_guard lock(mutex_);
    session_ = nullptr;
  }

 private:
  std::mutex mutex_;
  MonitorSession* session_;
};

MonitorSession::MonitorSession(PollState& state, MonitorView& view, Options options)
    : state_(state),
      view_(view),
      options_(std::move(options)),
      settings_(MonitorSettings::Load()),
      list_file_(options_.listFile),
      mailbox_(std::make_shared<Mailbox>(this)) {
  state_.sortOrder = settings_.sortOrder;
  friends_.SetFriends(settings_.friends);
}

MonitorSession::~MonitorSession() {
  mailbox_->Close();
  state_.redraw = nullptr;
  // Writes what is queued; what it says of it goes nowhere now.
  history_.reset();
}

void MonitorSession::Start() {
  state_.redraw = [this] { Redraw(); };
  view_.SetBeatTimer(settings_.refreshSeconds);
  StartNetwork();
  if (OpenEndpoint(state_.connection, options_.localPort)) {
    view_.WatchSocket(state_.connection);
  } else {
    // Said once, or the empty list would look like servers that do not
    // answer. The window then runs as it is, and still saves the list.
    const int error = errno;
    SayError(PortErrorText(options_.localPort, error));
  }
  if (const std::optional<EInOutError> error = list_file_.Load(state_)) {
    SayError(ErrorBoxText(*error));
  } else {
    state_.RefreshServers();
  }
  SetPollTimer(true);
}

void MonitorSession::AfterFirstPaint() {
  if (after_first_paint_done_) return;
  after_first_paint_done_ = true;
  view_.MakeDialogs();
  OpenHistory();
  tray_ = view_.MakeTray();
  UpdateTray();
  if (options_.answersSecondStarts) view_.AnswerSecondStarts();
}

void MonitorSession::PollPass() {
  state_.PollReplies();
  if (rounds_seen_ != state_.roundsEnded()) {
    rounds_seen_ = state_.roundsEnded();
    RecordRound();
    for (const FriendNews& news : friends_.RoundEnded(state_.rows)) {
      view_.Notify(news.summary, news.body, news.server);
    }
    UpdateTray();
  }
  // An idle window waits on its socket and costs nothing.
  if (!state_.RoundBusy()) SetPollTimer(false);
}

void MonitorSession::Beat() {
  if (!list_file_.BeatMayStartRound(state_.refreshes())) return;
  state_.StartRound();
  SetPollTimer(true);
}

void MonitorSession::Redraw() {
  SyncView();
  // A round has begun (a refresh, an address added): its passes need the
  // timer.
  if (state_.RoundBusy()) SetPollTimer(true);
  if (const std::int32_t selected = list_view_.SelectedIndex(state_.rows);
      announced_selected_ != selected) {
    announced_selected_ = selected;
    view_.AnnounceSelection(selected);
  }
  view_.RedrawServerList();
}

void MonitorSession::Refresh() {
  state_.RefreshServers();
  Redraw();
}

void MonitorSession::AddAddress() {
  AfterFirstPaint();
  view_.OpenAddAddress();
}

void MonitorSession::ShowDetails() {
  AfterFirstPaint();
  if (const TServerInfo* row = SelectedRow()) view_.OpenDetails(*row);
}

void MonitorSession::ShowAbout() {
  AfterFirstPaint();
  view_.OpenAbout();
}

void MonitorSession::FindPlayer() {
  AfterFirstPaint();
  if (const std::optional<TServerAddress> chosen = view_.OpenFindPlayer(state_.rows)) {
    SelectServer(*chosen);
  }
}

void MonitorSession::EditFriends() {
  AfterFirstPaint();
  std::optional<std::vector<std::string>> friends = view_.OpenFriends(settings_);
  if (!friends) return;
  settings_.friends = std::move(*friends);
  settings_.Save();
  friends_.SetFriends(settings_.friends);
}

bool MonitorSession::EditGameCommand() {
  AfterFirstPaint();
  std::optional<GameCommand> kept = view_.OpenGameCommand(settings_, SelectedServer());
  if (!kept) return false;
  settings_.gameProgram = std::move(kept->program);
  settings_.gameArguments = std::move(kept->arguments);
  settings_.Save();
  return true;
}

void MonitorSession::ShowServerHistory() {
  AfterFirstPaint();
  const TServerInfo* row = SelectedRow();
  if (!row) return;
  view_.OpenServerHistory(row->address(), row->silent ? std::string() : PlainText(row->name));
}

void MonitorSession::SyncView() {
  if (view_refreshes_ == state_.refreshes()) return;
  view_refreshes_ = state_.refreshes();
  list_view_.Reset();
}

void MonitorSession::SelectAt(std::int32_t y) {
  SyncView();
  list_view_.SelectLine(y / kRowHeight, state_.rows);
  Redraw();
}

void MonitorSession::SelectRow(std::int32_t index) {
  SyncView();
  if (list_view_.SelectRow(index, state_.rows)) Redraw();
}

void MonitorSession::MoveSelection(std::int32_t by) {
  SyncView();
  if (const std::int32_t selected = list_view_.SelectedIndex(state_.rows); selected >= 0) {
    SelectRow(selected + by);
  } else {
    // Nothing selected yet: start from the rows in view.
    SelectRow(by < 0 ? list_view_.LastShownRow(state_.rowCount()) : list_view_.top());
  }
}

void MonitorSession::Home() {
  SelectRow(0);
}

void MonitorSession::End() {
  SelectRow(state_.rowCount() - 1);
}

void MonitorSession::Scroll(std::int32_t rows) {
  SyncView();
  if (list_view_.ScrollTo(list_view_.top() - rows, state_.rowCount())) Redraw();
}

void MonitorSession::SelectServer(const TServerAddress& server) {
  SyncView();
  for (std::size_t i = 0; i < state_.rows.size(); ++i) {
    if (state_.rows[i].address() == server) {
      SelectRow(static_cast<std::int32_t>(i));
      return;
    }
  }
}

std::optional<std::int32_t> MonitorSession::BringSelectionIntoView() {
  SyncView();
  const std::int32_t selected = list_view_.SelectedIndex(state_.rows);
  if (selected < 0) return std::nullopt;
  SelectRow(selected);
  return selected - list_view_.top();
}

void MonitorSession::RemoveSelectedServer() {
  const TServerInfo* row = SelectedRow();
  if (!row) return;
  const TServerAddress server = row->address();
  // The row is the server, however often the list names it: every entry
  // goes, or the row would come back at the refresh.
  while (state_.FindServerAddress(server.ip, server.port) >= 0) {
    state_.RemoveServerAddress(server.ip, server.port);
  }
  Refresh();
}

const TServerInfo* MonitorSession::SelectedRow() {
  SyncView();
  const std::int32_t selected = list_view_.SelectedIndex(state_.rows);
  if (selected < 0) return nullptr;
  return &state_.rows[static_cast<std::size_t>(selected)];
}

std::optional<TServerAddress> MonitorSession::SelectedServer() {
  // The row's address: nothing else of the row is ever read for a join.
  const TServerInfo* row = SelectedRow();
  if (!row) return std::nullopt;
  return row->address();
}

void MonitorSession::CopySelectedAddress() {
  if (const std::optional<TServerAddress> server = SelectedServer()) {
    view_.SetClipboardText(AddressText(*server));
  }
}

void MonitorSession::Join(const TServerAddress& server) {
  // Blank as the dialog trims it: no program set yet.
  if (ProgramOfText(settings_.gameProgram).empty() && !EditGameCommand()) return;
  const GameCommand command{settings_.gameProgram, settings_.gameArguments};
  if (!command.IsSet()) return;
  StartGame(CommandLine(command, server));
}

void MonitorSession::JoinSelected() {
  if (const std::optional<TServerAddress> server = SelectedServer()) Join(*server);
}

void MonitorSession::StartGame(std::vector<std::string> command_line) {
  // The search of PATH and the exec take as long as the disk or the network
  // folder the game is on: a thread of their own does them, and the window
  // goes on meanwhile. It is not waited for, not even by the close: its end
  // comes back through the mailbox, which a session gone by then never gets.
  std::thread([mailbox = mailbox_, command_line = std::move(command_line)] {
    if (const std::optional<StartError> failed = StartDetached(command_line)) {
      mailbox->Post(
          [error = *failed](MonitorSession& session) { session.SayError(StartErrorText(error)); });
    }
  }).detach();
}

void MonitorSession::SetRefreshBeat(int seconds) {
  settings_.refreshSeconds = seconds;
  settings_.Save();
  view_.SetBeatTimer(seconds);
}

void MonitorSession::SetSortOrder(SortOrder order) {
  settings_.sortOrder = order;
  settings_.Save();
  state_.sortOrder = order;
  state_.SortRows();
  Redraw();
}

void MonitorSession::SetCloseToTray(bool close_to_tray) {
  settings_.closeToTray = close_to_tray;
  settings_.Save();
}

void MonitorSession::TrayIconClicked(bool window_shown) {
  if (window_shown) {
    view_.HideWindow();
  } else {
    view_.ShowWindow();
  }
}

void MonitorSession::TrayChose(const TrayEntry& entry) {
  switch (entry.action) {
    case TrayEntry::Action::kShowWindow:
      view_.ShowWindow();
      break;
    case TrayEntry::Action::kRefresh:
      Refresh();
      break;
    case TrayEntry::Action::kJoin:
      Join(entry.server);
      break;
    case TrayEntry::Action::kExit:
      Exit();
      break;
    case TrayEntry::Action::kNone:
    case TrayEntry::Action::kSeparator:
      break;
  }
}

bool MonitorSession::Close() {
  // With a tray, the window goes there and the polling goes on; the list is
  // saved all the same, as a close would, in case the session ends first.
  if (tray_ && settings_.closeToTray && !exiting_ && !quit_requested_) {
    view_.HideWindow();
    if (const std::optional<EInOutError> error = list_file_.Save(state_);
        error && !list_file_.refused()) {
      SayError(ErrorBoxText(*error));
    }
    if (!settings_.trayTold) {
      settings_.trayTold = true;
      settings_.Save();
      view_.Notify(kTraySummary, kTrayBody, std::nullopt);
    }
    return false;
  }
  closing_ = true;
  const std::optional<EInOutError> error = StopAndSave();
  // The user's first failed close keeps the window open, so the cause can be
  // mended and the window closed again; a second one, a quit signal or the
  // session's end leaves all the same, never locking anyone in. A list file
  // refused at start is not waited for: it is not going to be written.
  if (error && !list_file_.refused() && !quit_requested_ && failed_closes_++ == 0) {
    SayError(ErrorBoxText(*error));
    if (!quit_requested_) {  // a signal may have come while the box was open
      closing_ = false;
      return false;
    }
  }
  if (error) {
    KeepUnsavedList(*error, !quit_requested_);
    exit_status_ = 1;
  }
  closing_ = false;
  return true;
}

std::optional<EInOutError> MonitorSession::StopAndSave() {
  // The socket goes with the network: nothing may watch it after.
  view_.StopWatchingSocket();
  view_.SetBeatTimer(0);
  StopNetwork();
  return list_file_.Save(state_);
}

void MonitorSession::KeepUnsavedList(const EInOutError& error, bool show_box) {
  const UnsavedListNotice notice = list_file_.KeepUnsaved(state_.addresses, error);
  if (show_box) {
    SayError(notice.box);
  } else {
    view_.SayOnStandardError(notice.said);
  }
}

void MonitorSession::RequestQuit() {
  quit_requested_ = true;
  if (!closing_) view_.CloseWindow();
}

void MonitorSession::Exit() {
  exiting_ = true;
  if (!closing_) view_.CloseWindow();
  exiting_ = false;
}

void MonitorSession::SetPollTimer(bool running) {
  if (poll_timer_running_ == running) return;
  poll_timer_running_ = running;
  view_.SetPollTimer(running);
}

void MonitorSession::SayError(const std::string& text) {
  // Every box goes to standard error as well, for a terminal, a log, and
  // whoever watches the program from outside.
  std::string line = text;
  for (char& c : line) {
    if (c == '\n') c = ' ';
  }
  view_.SayOnStandardError(line);
  view_.ShowErrorBox(text);
}

void MonitorSession::OpenHistory() {
  // No place for it (no home folder at all): no history is kept.
  if (options_.historyFile.empty()) return;
  // The writer opens the file on its own thread: a slow or locked file
  // holds nothing up here.
  history_ = std::make_unique<history::Writer>(
      options_.historyFile, *options_.clock, [mailbox = mailbox_](std::int64_t) {
        mailbox->Post([](MonitorSession& session) { session.HistoryRecorded(); });
      });
  if (unrecorded_) {
    history_->Submit(std::move(*unrecorded_));
    unrecorded_.reset();
  }
}

void MonitorSession::RecordRound() {
  history::Round round = HistoryRoundOfRows(state_.rows, options_.clock->Now(),
                                            static_cast<std::int32_t>(settings_.refreshSeconds));
  if (!history_) {
    if (!after_first_paint_done_) unrecorded_ = std::move(round);
    return;
  }
  history_->Submit(std::move(round));
  SayHistoryNotices();
}

void MonitorSession::HistoryRecorded() {
  SayHistoryNotices();
  view_.HistoryRecorded();
}

void MonitorSession::SayHistoryNotices() {
  for (const std::string& notice : history_->TakeNotices()) view_.SayOnStandardError(notice);
}

void MonitorSession::UpdateTray() {
  if (!tray_) return;
  view_.UpdateTray(TrayModelOf(state_.rows, friends_.FriendsOn()));
}

}  // namespace drelmar
