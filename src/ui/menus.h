// The main window's menu bar: Выход, Вид with the refresh beat, the sort
// order, the history, the game command and the tray's choice, Игроки, and
// Справка, under names the way the window has always given them, N and a
// number (N1 to N12). Menus added to the program's own take Alt and a
// letter, so they and their neighbours in the bar are reached without a
// mouse.
#ifndef DRELMAR_UI_MENUS_H_
#define DRELMAR_UI_MENUS_H_

#include <functional>

#include "monitor/monitorsettings.h"
#include "polling/sortorder.h"

class QAction;
class QMainWindow;
class QMenu;
class QMenuBar;

namespace drelmar {

// The main window takes these as its own members (TForm1 derives from it).
struct MainMenus {
  QMenuBar* MainMenu1;  // the menu bar
  QAction* N1;          // Выход: exit
  QMenu* N2;            // Справка: help
  QAction* N3;          // Версия: the about box
  QMenu* N4;            // Вид: view
  QMenu* N5;            // Обновлять каждые: the refresh beat, one action a choice
  QMenu* N6;            // Сортировка: the sort order, one action a choice
  QMenu* N7;            // Игроки: players
  QAction* N8;          // Найти игрока…: find a player
  QAction* N9;          // Друзья…: the friends
  QAction* N10;         // История сервера…: the selected server's history
  QAction* N11;         // Команда игры…: the game command
  QAction* N12;         // Сворачивать в трей: closing hides the window in the tray
};

// Builds the menus in `window`'s menu bar, owned by the window. The beat,
// the order and the tray's choice that `settings` holds are checked; choosing another calls
// `on_beat` with its seconds or `on_sort` with its order.
MainMenus MakeMainMenus(QMainWindow* window, const MonitorSettings& settings,
                        std::function<void(int seconds)> on_beat,
                        std::function<void(SortOrder order)> on_sort);

}  // namespace drelmar

#endif  // DRELMAR_UI_MENUS_H_
