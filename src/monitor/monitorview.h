// What the monitor's session (monitor/monitorsession.h) asks of the window
// it drives. Each front end implements it over its own widgets: the Qt
// window (ui/unit1.h), a Win32 one, and the session's tests over a record of
// what was asked. The session decides; the view draws, shows and runs
// timers. Texts are UTF-8. Every call comes on the window's thread, except
// Post, which may come from any.
#ifndef DRELMAR_MONITOR_MONITORVIEW_H_
#define DRELMAR_MONITOR_MONITORVIEW_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "monitor/gamecommand.h"
#include "monitor/traytext.h"
#include "polling/netconnection.h"
#include "polling/serverinfo.h"
#include "utils/utils.h"

namespace drelmar {

struct MonitorSettings;

class MonitorView {
 public:
  virtual ~MonitorView() = default;

  // The list, its rows and selection as the session's list view shows
  // them, drawn again before the call returns (PollState's redraw request).
  virtual void RedrawServerList() = 0;
  // Tells assistive technology that the selected row is now `row` (an
  // index into the rows; -1 for none).
  virtual void AnnounceSelection(std::int32_t row) = 0;
  // Shows `text`, plain, in the program's error box with one OK button, and
  // returns once the user has dismissed it. The window's timers and socket
  // go on meanwhile: the session may be called from inside.
  virtual void ShowErrorBox(const std::string& text) = 0;
  // Writes `line`, one line, on standard error, after the program's name.
  virtual void SayOnStandardError(const std::string& line) = 0;
  // A desktop notification of `summary` and `body`, plain texts; with
  // `join`, it may offer to join that server (MonitorSession::Join).
  virtual void Notify(const std::string& summary, const std::string& body,
                      const std::optional<TServerAddress>& join) = 0;
  // Puts `text` on the clipboard.
  virtual void SetClipboardText(const std::string& text) = 0;

  // While running, calls MonitorSession::PollPass every kPollIntervalMs.
  virtual void SetPollTimer(bool running) = 0;
  // Calls MonitorSession::Beat every `seconds` from now on; 0 stops it.
  virtual void SetBeatTimer(int seconds) = 0;
  // Calls MonitorSession::PollPass whenever datagrams wait at `endpoint`'s
  // socket, until StopWatchingSocket. The endpoint outlives the watch.
  virtual void WatchSocket(const netconnection_t& endpoint) = 0;
  virtual void StopWatchingSocket() = 0;
  // Runs `task` on the window's thread soon, unless the window (and with it
  // the session) has gone by then: a worker thread's way back. Callable from
  // any thread; never runs `task` before returning.
  virtual void Post(std::function<void()> task) = 0;

  // Closes the window as its close box does: the close comes to
  // MonitorSession::Close before this returns.
  virtual void CloseWindow() = 0;
  virtual void HideWindow() = 0;
  // Shows the window, on top and active.
  virtual void ShowWindow() = 0;

  // What waits for the first paint (MonitorSession::AfterFirstPaint): the
  // dialogs, made hidden in their order; the tray icon, where the desktop
  // has a tray (returns whether it made one; its entries come with
  // UpdateTray); answering a second start of the program by showing this
  // window (ShowWindow) in its place.
  virtual void MakeDialogs() = 0;
  virtual bool MakeTray() = 0;
  virtual void AnswerSecondStarts() = 0;
  // The tray icon's tooltip and menu now; choosing an entry comes back as
  // MonitorSession::TrayChose.
  virtual void UpdateTray(const TrayModel& tray) = 0;

  // The dialogs, each modal: it returns once the dialog has closed, and the
  // window's timers and socket go on meanwhile. Each takes what it shows
  // before it runs; none keeps a reference.
  virtual void OpenAddAddress() = 0;
  virtual void OpenDetails(const TServerInfo& row) = 0;
  virtual void OpenAbout() = 0;
  // Найти игрока…: the server of the match the user chose, if any.
  virtual std::optional<TServerAddress> OpenFindPlayer(const std::vector<TServerInfo>& rows) = 0;
  // Друзья…: the friends as edited, once the user kept them.
  virtual std::optional<std::vector<std::string>> OpenFriends(const MonitorSettings& settings) = 0;
  // Команда игры…: the command as edited, once the user kept it; its
  // preview is for `selected` (a hint to select a server without one).
  virtual std::optional<GameCommand> OpenGameCommand(
      const MonitorSettings& settings, const std::optional<TServerAddress>& selected) = 0;
  // The history window, which is not modal, on `server`, named `name`
  // (plain; empty for a silent row).
  virtual void OpenServerHistory(const TServerAddress& server, const std::string& name) = 0;
  // A round has been written to the history: the history window, where it
  // is open, reads it.
  virtual void HistoryRecorded() = 0;
};

}  // namespace drelmar

#endif  // DRELMAR_MONITOR_MONITORVIEW_H_
