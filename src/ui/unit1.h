// The main window: the drawn server list, the command buttons, the menus,
// the list's context menu and the 10 ms poll timer. Creating it starts the
// network, opens the UDP endpoint, loads the saved list and sends the first
// queries; after its first paint it adds the tray icon and answers to its
// name on the session bus. Closing it stops the network and writes the list
// back, unless the tray keeps it.
#ifndef DRELMAR_UI_UNIT1_H_
#define DRELMAR_UI_UNIT1_H_

#include <QMainWindow>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/records.h"
#include "history/store.h"
#include "monitor/friends.h"
#include "monitor/listfile.h"
#include "monitor/monitorsettings.h"
#include "monitor/serverlistview.h"
#include "platform/wallclock.h"
#include "polling/protocol.h"
#include "ui/menus.h"
#include "ui/paintbox.h"

class QMenu;
class QPushButton;
class QSocketNotifier;
class QSystemTrayIcon;
class QTimer;

namespace drelmar {

class PollState;
namespace history {
class Writer;
}
class MonitorBusName;

// The tray menu's entry for a friend who is on: "Иван — Red Arena", the
// name as the friends list spells it and the plain name of the server they
// are on, or the name alone for a row without one. Made for a menu, so a
// '&' in either shows as itself and marks no key.
QString TrayFriendEntry(const std::string& name, const QString& server_name);

// The main window: the server list, its buttons and the menus.
class TForm1 : public QMainWindow, public MainMenus {
  Q_OBJECT

 public:
  struct Settings {
    std::uint16_t localPort = kLocalPort;
    std::string listFile = kAddressListFile;
    // Where each round that ends is kept; none when empty.
    std::string historyFile = history::DefaultHistoryPath();
    // What time it is for the history; must outlive the window.
    WallClock* clock = &SystemWallClock();
    // Answers to kMonitorBusName on the session bus, so a second start
    // raises this window: the program's own copy, not a test's window.
    bool ownsBusName = false;
  };

  // Runs the start sequence (FormCreate) before it returns.
  TForm1(PollState& state, const Settings& settings, QWidget* parent = nullptr);
  ~TForm1() override;
  Q_DISABLE_COPY_MOVE(TForm1)

  TPaintBox* PaintBox1;  // the server list
  QPushButton* Button1;  // Обновить: refresh
  QPushButton* Button2;  // Добавить IP: add an address
  QTimer* Timer1;        // the poll passes, while a round needs them
  QPushButton* Button3;  // Больше Инфы: the selected server's details
  QPushButton* Button4;  // Удалить из Списка: remove the selected server
  QTimer* Timer2;        // the refresh beat; stopped for "Никогда"
  QPushButton* Button5;  // Подключиться: join the selected server
  // MainMenu1 and N1 to N12, the menus, come with MainMenus (ui/menus.h).
  // The list's context menu (a right press, the Menu key, Shift+F10).
  QMenu* PopupMenu1;
  QAction* N13;  // Подключиться
  QAction* N14;  // Копировать адрес
  QAction* N15;  // Больше Инфы
  QAction* N16;  // История сервера
  QAction* N17;  // Удалить из Списка
  // The tray icon, once the first paint is done, where the desktop has a
  // tray; null otherwise.
  QSystemTrayIcon* TrayIcon1 = nullptr;
  QMenu* TrayMenu1 = nullptr;  // Показать окно, Обновить, the friends on, Выход

  // A beat of Timer2: a round that updates the rows where they stand. None
  // while a list that could not be read waits for the user's first refresh.
  void Timer2Timer();

  // The poll state's redraw request: draws the list before returning.
  void RedrawServerList();

  // Which rows show and which server is selected.
  const ServerListView& view() const { return view_; }

  // Closes the window for a quit signal or the session's end: the end
  // sequence runs, but the program ends even when the list cannot be saved.
  // Inside a close already under way, that close takes the request over.
  void RequestQuit();

  // 0, or 1 when the program ended without saving the list to its file.
  int exitStatus() const { return exit_status_; }

  // Вид → История сервера…: opens the history window on the selected row,
  // or points it there when it is open already. Without a selected row:
  // nothing at all.
  void ShowServerHistory();

  // Makes the dialogs, Form2 onwards in their order; set by whoever makes
  // the window (TForms), and called by AfterFirstPaint.
  std::function<void()> makeDialogs;

  // What waits until the window is on the screen, so the first paint comes
  // sooner: the dialogs (makeDialogs), the history file, the tray icon and
  // the name on the session bus. Runs once, from the first paint; anything
  // that shows a dialog calls it first, so none is ever shown before the
  // dialogs exist. Whether it has run:
  void AfterFirstPaint();
  bool afterFirstPaintDone() const { return after_first_paint_done_; }

  // The history's writer; null before the first paint or without a file.
  history::Writer* historyWriter() const { return history_.get(); }

  // Starts the user's game for `server` (an address from the list, or the
  // one that answered for a broadcast entry). Without a program set, the
  // game command dialog opens first. Returns before the game is found and
  // started, which a thread of its own does; a program that cannot be run
  // gets an error box once that is known.
  void JoinServer(const TServerAddress& server);
  // Shows the window, on top and active: the tray, a second start.
  void ShowFromTray();
  // Leaves for good, through the end sequence, tray or no tray.
  void Exit();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The steps of the constructor, in their order.
  void MakeControls();     // the list, the buttons and the poll timer
  void UseSettings();      // the sort order, the friends and the refresh beat kept
  void MakeMenus();        // the menu bar, its choices as the settings have them
  void ConnectEvents();    // what the buttons, menus, timers and the list call
  void MakeListKeys();     // the list's keys, whichever button has the focus
  void MakeContextMenu();  // the list's context menu
  void FormCreate();
  void MakeTray();
  // The tray's tooltip and its friends, after a round.
  void UpdateTray();
  // The end sequence: stops the network and saves the list. Returns the
  // save's error, if it failed.
  std::optional<EInOutError> FormClose();
  // The program is about to end without a saved list: keeps the list in a
  // recovery file and says where, on standard error and, when the user
  // closed the window, in an error box.
  void KeepUnsavedList(const EInOutError& error, bool show_box);
  void Timer1Timer();
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button4Click();
  void Button5Click();
  void PaintBox1MouseUp(int y);
  void N1Click();
  void N3Click();
  void N8Click();
  void N9Click();
  // Opens the game command dialog; returns whether a command was kept.
  bool N11Click();
  void N12Click();
  // With a row selected: its address on the clipboard, as host:port.
  void CopySelectedAddress();
  // Opens the context menu at `global` when a row is selected.
  void PopupAt(QPoint global);
  // The Menu key and Shift+F10: the context menu at the selected row.
  void PopupAtSelection();
  // Runs `command_line` off the window's thread (JoinServer).
  void StartGame(std::vector<std::string> command_line);
  // The selected row's server, if a row is selected.
  std::optional<TServerAddress> SelectedServer();
  // The choices of N5 and N6: each is kept in the settings file.
  void SetRefreshBeat(int seconds);
  void SetSortOrder(SortOrder order);
  // Watches for the friends in the settings.
  void UseFriends();
  // What follows a poll pass: the friends' news at a round's end, and the
  // 10 ms timer stopped once the round needs no more passes, so an idle
  // window waits on its socket and costs nothing.
  void AfterPass();
  // Selects the row under vertical position `y` of the drawn list (none when
  // there is no row there), then redraws.
  void SelectRowAt(std::int32_t y);
  // With a row selected: removes every saved address equal to its server,
  // refreshes and redraws. Without one: nothing at all.
  void RemoveSelectedServer();
  // Selects row `index` for the list's keys, kept within the rows, and
  // scrolls it into view.
  void SelectRow(std::int32_t index);
  // Moves the selection `by` rows for the list's keys; without a selection,
  // Up selects the last row in view and Down the first.
  void MoveSelection(std::int32_t by);
  // A refresh begins a new list: nothing selected, shown from the top.
  void SyncView();
  // The round that has just ended goes to the history; one that ends
  // before the history is open waits for it.
  void RecordRound();
  // Starts the history's writer on its own thread (AfterFirstPaint).
  void OpenHistory();
  // The writer committed a round: its notices said, the history window
  // updated.
  void HistoryRecorded();
  // What the writer has to say, each once, on standard error.
  void SayHistoryNotices();

  PollState& state_;
  Settings settings_;
  ServerListView view_;
  std::uint64_t view_refreshes_ = 0;  // the refresh the view belongs to
  std::int32_t announced_selected_ = -1;
  // What the list file allows: loaded at start, saved at close.
  ServerListFile list_file_;
  MonitorSettings view_settings_;
  // Datagrams that come while no round needs the timer are read at once.
  QSocketNotifier* socket_watch_ = nullptr;
  FriendWatch friends_;
  class Notifier* notifier_;
  MonitorBusName* bus_name_ = nullptr;
  // Exit() is under way: the close goes through even with the tray.
  bool exiting_ = false;
  std::uint64_t rounds_seen_ = 0;
  std::unique_ptr<history::Writer> history_;
  std::optional<history::Round> unrecorded_;  // ended before the history opened
  bool after_first_paint_done_ = false;
  bool quit_requested_ = false;
  bool closing_ = false;
  int failed_closes_ = 0;
  int exit_status_ = 0;
};

extern TForm1* Form1;

}  // namespace drelmar

#endif  // DRELMAR_UI_UNIT1_H_
