// The main window: the drawn server list, the command buttons, the menus,
// the list's context menu, the poll timer and the tray icon. Creating it
// runs the start sequence (the network, the UDP endpoint, the saved list
// and the first queries); after its first paint come the dialogs, the tray
// icon and its name on the session bus. What each event does is decided by
// its MonitorSession, which a Win32 window drives the same way.
#ifndef DRELMAR_UI_UNIT1_H_
#define DRELMAR_UI_UNIT1_H_

#include <QMainWindow>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "monitor/monitorsession.h"
#include "monitor/monitorview.h"
#include "ui/menus.h"
#include "ui/paintbox.h"

class QMenu;
class QPushButton;
class QSocketNotifier;
class QSystemTrayIcon;
class QTimer;

namespace drelmar {

class PollState;
class MonitorBusName;
class Notifier;

// The tray menu's text for `entry`, made for a menu: a '&' in a friend's or
// a server's name shows as itself and marks no key.
QString TrayEntryText(const TrayEntry& entry);

// The main window: the server list, its buttons and the menus. It draws and
// wires; what its events do is its session's to decide (MonitorSession),
// and it does what the session asks of it as its MonitorView.
class TForm1 : public QMainWindow, public MainMenus, private MonitorView {
  Q_OBJECT

 public:
  // Runs the start sequence (FormCreate) before it returns.
  TForm1(PollState& state, const MonitorSession::Options& options, QWidget* parent = nullptr);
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

  MonitorSession& session() { return session_; }
  const MonitorSession& session() const { return session_; }

  // A beat of Timer2 (MonitorSession::Beat).
  void Timer2Timer();

  // Makes the dialogs, Form2 onwards in their order; set by whoever makes
  // the window (TForms), and called when the session asks for them, after
  // the first paint.
  std::function<void()> makeDialogs;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The steps of the constructor, in their order.
  void MakeControls();     // the list, the buttons, the timers, the notices
  void MakeMenus();        // the menu bar, its choices as the settings have them
  void ConnectEvents();    // what the buttons, menus, timers and the list call
  void MakeListKeys();     // the list's keys, whichever button has the focus
  void MakeContextMenu();  // the list's context menu
  void FormCreate();

  // The handlers, each handing over to the session.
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
  void N10Click();
  void N11Click();
  void N12Click();
  // Opens the context menu at `global` when a row is selected.
  void PopupAt(QPoint global);
  // The Menu key and Shift+F10: the context menu at the selected row.
  void PopupAtSelection();

  // MonitorView, for the session.
  void RedrawServerList() override;
  void AnnounceSelection(std::int32_t row) override;
  void ShowErrorBox(const std::string& text) override;
  void SayOnStandardError(const std::string& line) override;
  void Notify(const std::string& summary, const std::string& body,
              const std::optional<TServerAddress>& join) override;
  void SetClipboardText(const std::string& text) override;
  void SetPollTimer(bool running) override;
  void SetBeatTimer(int seconds) override;
  void WatchSocket(const netconnection_t& endpoint) override;
  void StopWatchingSocket() override;
  void Post(std::function<void()> task) override;
  void CloseWindow() override;
  void HideWindow() override;
  void ShowWindow() override;
  void MakeDialogs() override;
  bool MakeTray() override;
  void AnswerSecondStarts() override;
  void UpdateTray(const TrayModel& tray) override;
  void OpenAddAddress() override;
  void OpenDetails(const TServerInfo& row) override;
  void OpenAbout() override;
  std::optional<TServerAddress> OpenFindPlayer(const std::vector<TServerInfo>& rows) override;
  std::optional<std::vector<std::string>> OpenFriends(const MonitorSettings& settings) override;
  std::optional<GameCommand> OpenGameCommand(
      const MonitorSettings& settings, const std::optional<TServerAddress>& selected) override;
  void OpenServerHistory(const TServerAddress& server, const std::string& name) override;
  void HistoryRecorded() override;

  PollState& state_;
  MonitorSession session_;
  // Datagrams that come while no round needs the timer are read at once.
  QSocketNotifier* socket_watch_ = nullptr;
  Notifier* notifier_ = nullptr;
  MonitorBusName* bus_name_ = nullptr;
};

extern TForm1* Form1;

}  // namespace drelmar

#endif  // DRELMAR_UI_UNIT1_H_
