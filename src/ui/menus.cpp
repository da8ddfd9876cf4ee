/*
 * Builds the main window's menu bar and two menus of choices from the caption tables, checks the
 * beat, order and tray choice that the settings hold, and sends each pick to a callback. Every
 * menu and action is added under the window's menu bar, so the window owns them all and the
 * returned struct only points at them. Each choice of beat or order sits in a QActionGroup, which
 * lets only one of them be checked at a time.
 */
#include "ui/menus.h"

#include <QAction>
#include <QActionGroup>
#include <QMainWindow>
#include <QMenuBar>
#include <array>
#include <utility>

namespace drelmar {

namespace {

// The captions of kRefreshChoices, in its order.
constexpr std::array<const char*, kRefreshChoices.size()> kBeatCaptions = {
    "Никогда", "5 с", "15 с", "30 с", "1 мин", "5 мин"};

// The sort menu lists its entries in this table's order, and each caption is paired with its
// order, so reordering the table cannot mismatch them.
constexpr std::pair<SortOrder, const char*> kSortCaptions[] = {{SortOrder::kArrival, "По ответу"},
                                                               {SortOrder::kName, "По имени"},
                                                               {SortOrder::kMap, "По карте"},
                                                               {SortOrder::kPlayers, "По игрокам"},
                                                               {SortOrder::kPing, "По пингу"}};

}  // namespace

MainMenus MakeMainMenus(QMainWindow* window, const MonitorSettings& settings,
                        std::function<void(int seconds)> on_beat,
                        std::function<void(SortOrder order)> on_sort) {
  MainMenus menus;
  menus.MainMenu1 = window->menuBar();
  // Выход is an action placed directly on the bar, not inside a menu.
  menus.N1 = menus.MainMenu1->addAction(QStringLiteral("Выход"));
  menus.N4 = menus.MainMenu1->addMenu(QStringLiteral("&Вид"));
  menus.N5 = menus.N4->addMenu(QStringLiteral("&Обновлять каждые"));
  menus.N6 = menus.N4->addMenu(QStringLiteral("&Сортировка"));
  menus.N4->addSeparator();
  menus.N10 = menus.N4->addAction(QStringLiteral("&История сервера…"));
  menus.N10->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
  menus.N11 = menus.N4->addAction(QStringLiteral("&Команда игры…"));
  menus.N12 = menus.N4->addAction(QStringLiteral("Сворачивать в &трей"));
  menus.N12->setCheckable(true);
  // Only the starting check is set here; no handler is attached to N12 in this function.
  menus.N12->setChecked(settings.closeToTray);
  menus.N7 = menus.MainMenu1->addMenu(QStringLiteral("&Игроки"));
  menus.N8 = menus.N7->addAction(QStringLiteral("&Найти игрока…"));
  menus.N8->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
  menus.N9 = menus.N7->addAction(QStringLiteral("&Друзья…"));
  menus.N2 = menus.MainMenu1->addMenu(QStringLiteral("Справка"));
  menus.N3 = menus.N2->addAction(QStringLiteral("Версия"));

  auto* refresh_choices = new QActionGroup(window);
  for (std::size_t i = 0; i < kRefreshChoices.size(); ++i) {
    QAction* choice = menus.N5->addAction(QString::fromUtf8(kBeatCaptions[i]));
    choice->setCheckable(true);
    // If the settings hold a beat that no entry in kRefreshChoices matches, no beat is checked.
    choice->setChecked(kRefreshChoices[i] == settings.refreshSeconds);
    refresh_choices->addAction(choice);
    const int seconds = kRefreshChoices[i];
    // The seconds are copied into each lambda so every action reports its own value. With `window`
    // as the context, the connection ends when the window is destroyed.
    QObject::connect(choice, &QAction::triggered, window, [on_beat, seconds] { on_beat(seconds); });
  }
  auto* sort_choices = new QActionGroup(window);
  for (const auto& [order, caption] : kSortCaptions) {
    QAction* choice = menus.N6->addAction(QString::fromUtf8(caption));
    choice->setCheckable(true);
    choice->setChecked(order == settings.sortOrder);
    sort_choices->addAction(choice);
    const SortOrder chosen = order;
    QObject::connect(choice, &QAction::triggered, window, [on_sort, chosen] { on_sort(chosen); });
  }
  return menus;
}

}  // namespace drelmar
