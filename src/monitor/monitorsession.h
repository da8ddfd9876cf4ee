// The monitor's session: what the main window decides, from its start to
// its close, apart from how it draws. The window hands each of its events
// here (a click, a key, a timer's tick, the socket readable, a close) and
// does what the session asks of it through MonitorView, so the Qt window
// and a Win32 one share every rule: the start sequence and its errors, what
// a round's end brings (the history, the friends' news, the tray), the
// selection, joining a server, applying the user's choices and the close
// with its tray, its failed saves and its quit requests. No Qt here: the
// rules are tested with a view that records what it was asked.
#ifndef DRELMAR_MONITOR_MONITORSESSION_H_
#define DRELMAR_MONITOR_MONITORSESSION_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/records.h"
#include "history/store.h"
#include "monitor/friends.h"
#include "monitor/listfile.h"
#include "monitor/monitorsettings.h"
#include "monitor/monitorview.h"
#include "monitor/serverlistview.h"
#include "platform/files.h"
#include "platform/wallclock.h"
#include "polling/pollstate.h"
#include "polling/protocol.h"

namespace drelmar {

namespace history {
class Writer;
}

// The poll timer's interval: a pass every 10 ms while a round needs them.
inline constexpr int kPollIntervalMs = 10;

// The error box's text for a UDP port that could not be opened for
// `error` (errno): for EADDRINUSE, that another program holds it.
std::string PortErrorText(std::uint16_t port, int error);
// The error box's text for a list file's error: its reason and a full stop.
std::string ErrorBoxText(const EInOutError& error);

class MonitorSession {
 public:
  // Where and with what the session runs.
  struct Options {
    std::uint16_t localPort = kLocalPort;
    std::string listFile = kAddressListFile;
    // Where each round that ends is kept; none when empty.
    std::string historyFile = history::DefaultHistoryPath();
    // What time it is for the history; must outlive the session.
    WallClock* clock = &SystemWallClock();
    // Answers a second start of the program by showing this window: the
    // program's own copy, not a test's window.
    bool answersSecondStarts = false;
  };

  // Reads the user's choices from the settings file (MonitorSettings).
  // `state` and `view` must outlive the session; nothing is asked of the
  // view before Start.
  MonitorSession(PollState& state, MonitorView& view, Options options);
  // Writes what the history has queued; what worker threads still have to
  // say is dropped.
  ~MonitorSession();
  MonitorSession(const MonitorSession&) = delete;
  MonitorSession& operator=(const MonitorSession&) = delete;

  // The start sequence (FormCreate): the beat kept, the network, the
  // endpoint on the local port (an error box when it cannot be opened; the
  // window then runs without rows and still saves the list), the list
  // loaded (an error box when it cannot be read: the entries read so far
  // stay, and the first refresh waits for the user, beat or no beat), the
  // first refresh, and the poll timer.
  void Start();

  // What waits until the window is on the screen, so the first paint comes
  // sooner: the dialogs, the history file, the tray icon, answering second
  // starts. Runs once; every command that opens a dialog calls it first.
  void AfterFirstPaint();
  bool afterFirstPaintDone() const { return after_first_paint_done_; }

  // A pass over the socket, on the poll timer or with datagrams waiting.
  // At a round's end: the round to the history (kept until the history is
  // open when it ends before), the friends' news, the tray; once the round
  // needs no more passes, the poll timer stops and the socket is watched.
  void PollPass();
  // A beat of the refresh timer: a round that updates the rows where they
  // stand. None while a list that could not be read waits for the user's
  // first refresh.
  void Beat();
  // The poll state's redraw request: the list drawn, the selection
  // announced when it changed, and the poll timer started for a round that
  // has begun.
  void Redraw();

  // Обновить, F5: the rows emptied, a new round, the list drawn.
  void Refresh();
  // Добавить IP, Больше Инфы, Версия: the dialogs. Больше Инфы opens on the
  // selected row, and not at all without one.
  void AddAddress();
  void ShowDetails();
  void ShowAbout();
  // Найти игрока…: selects the server of the match chosen, brought into view.
  void FindPlayer();
  // Друзья…: the friends kept, and watched for.
  void EditFriends();
  // Команда игры…: returns whether a command was kept.
  bool EditGameCommand();
  // История сервера…: the history window on the selected row, or pointed
  // there when open already. Without a selected row: nothing at all.
  void ShowServerHistory();

  // The selection. Every command first drops the selection and the scroll
  // of a list that a refresh has begun again.
  // The row under vertical position `y` of the drawn list, in pixels from
  // its top (none where there is no row), then the list drawn. The line is
  // the quotient truncated toward zero: the partial line just above the
  // box, -13..-1, counts as the first row shown.
  void SelectAt(std::int32_t y);
  // Moves the selection `by` rows, scrolled into view; without a selection,
  // up selects the last row in view and down the first.
  void MoveSelection(std::int32_t by);
  void PageUp() { MoveSelection(-kPageRows); }
  void PageDown() { MoveSelection(kPageRows); }
  void Home();
  void End();
  // The wheel: `rows` whole rows towards the top of the list.
  void Scroll(std::int32_t rows);
  // Selects the row of `server`, if it has one, scrolled into view.
  void SelectServer(const TServerAddress& server);
  // Brings the selected row into view; returns its line in the box, or
  // nothing without a selection. For the context menu, which opens there.
  std::optional<std::int32_t> BringSelectionIntoView();
  // Удалить из Списка: every saved entry equal to the selected row's
  // server, a refresh and the list drawn. Without a selection: nothing.
  void RemoveSelectedServer();
  // The selected row's server: the list's own address, or for a broadcast
  // entry the one that answered. Подключиться, Копировать адрес and the
  // context menu act on it.
  std::optional<TServerAddress> SelectedServer();
  // Копировать адрес: the selected server's "host:port" on the clipboard.
  void CopySelectedAddress();
  const ServerListView& listView() const { return list_view_; }

  // Starts the user's game for `server`. Without a program set, the game
  // command dialog opens first, and the game starts if a command was kept.
  // Returns before the game is found and started, which a thread of its
  // own does: a program that cannot be run gets an error box
  // (StartErrorText) on the window's thread once that is known, unless the
  // session has gone by then.
  void Join(const TServerAddress& server);
  // Подключиться, Enter, a double click: joins the selected server, if any.
  void JoinSelected();

  // The choices of the menus, each kept in the settings file at once.
  void SetRefreshBeat(int seconds);
  void SetSortOrder(SortOrder order);
  void SetCloseToTray(bool close_to_tray);
  // The user's choices, as the settings file keeps them.
  const MonitorSettings& settings() const { return settings_; }

  // A click on the tray icon: hides the window shown, shows it hidden.
  void TrayIconClicked(bool window_shown);
  // An entry of the tray's menu chosen.
  void TrayChose(const TrayEntry& entry);

  // A close of the window (FormClose): returns whether it closes. With a
  // tray and Сворачивать в трей on, the window hides instead and the list
  // is saved (an error box when that fails, but for a file refused at
  // start); the first time, a notice says where the monitor went. Otherwise
  // the end sequence: no more polling, the network stopped, the list saved.
  // The user's first failed save keeps the window open with its error box,
  // so the cause can be mended and the window closed again; a second one, a
  // quit request or a file refused at start ends all the same, the list kept
  // in a recovery file and said (in a box for the user's close, on standard
  // error for a quit request), and the exit status 1.
  bool Close();
  // Closes the window for a quit signal or the session's end: the end
  // sequence runs, but the program ends even when the list cannot be saved.
  // Inside a close already under way, that close takes the request over.
  void RequestQuit();
  // Выход: leaves for good, through the end sequence, tray or no tray.
  void Exit();
  // 0, or 1 when the program ended without saving the list to its file.
  int exitStatus() const { return exit_status_; }

  // The history's writer; null before the first paint or without a file.
  history::Writer* historyWriter() const { return history_.get(); }

 private:
  class Mailbox;

  // A refresh begins a new list: nothing selected, shown from the top.
  void SyncView();
  void SelectRow(std::int32_t index);
  // The selected row, if any; valid until the rows change.
  const TServerInfo* SelectedRow();
  void SetPollTimer(bool running);
  // An error box, said on standard error as well.
  void SayError(const std::string& text);
  // The end sequence; returns the save's error, if it failed.
  std::optional<EInOutError> StopAndSave();
  // Keeps the list that could not be saved in a recovery file and says
  // where: in a box when `show_box`, else on standard error.
  void KeepUnsavedList(const EInOutError& error, bool show_box);
  void RecordRound();
  void OpenHistory();
  void HistoryRecorded();
  void SayHistoryNotices();
  void UpdateTray();
  // Runs `command_line` on a thread of its own.
  void StartGame(std::vector<std::string> command_line);

  PollState& state_;
  MonitorView& view_;
  const Options options_;
  MonitorSettings settings_;
  ServerListView list_view_;
  std::uint64_t view_refreshes_ = 0;  // the refresh the list view belongs to
  std::int32_t announced_selected_ = -1;
  ServerListFile list_file_;
  FriendWatch friends_;
  bool poll_timer_running_ = false;
  bool tray_ = false;  // the tray icon was made
  std::uint64_t rounds_seen_ = 0;
  std::unique_ptr<history::Writer> history_;
  std::optional<history::Round> unrecorded_;  // ended before the history opened
  bool after_first_paint_done_ = false;
  bool exiting_ = false;  // Exit is under way: the close goes through even with the tray
  bool quit_requested_ = false;
  bool closing_ = false;
  int failed_closes_ = 0;
  int exit_status_ = 0;
  // Shared with the worker threads, which may outlive the session.
  std::shared_ptr<Mailbox> mailbox_;
};

}  // namespace drelmar

#endif  // DRELMAR_MONITOR_MONITORSESSION_H_
