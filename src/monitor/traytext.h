// What the tray icon says and offers: the servers answering, the players on
// them and the friends on, in Russian with its plural forms, and the
// entries of its menu. No Qt: each front end shows the tooltip and builds
// the menu this makes.
#ifndef DRELMAR_MONITOR_TRAYTEXT_H_
#define DRELMAR_MONITOR_TRAYTEXT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "monitor/friends.h"
#include "polling/serverinfo.h"
#include "utils/utils.h"

namespace drelmar {

// The Russian form of a noun after `count`: `one` for 1, 21, 101 (but not
// 11), `few` for 2 to 4, 22 to 24 (but not 12 to 14), `many` for the rest.
const char* RussianPlural(std::uint64_t count, const char* one, const char* few, const char* many);

// "3 сервера · 17 игроков · друзья: Иван, Петя": silent rows count for
// neither servers nor players; without friends on, the last part is left
// out. At most ten friends are named, then "и ещё N".
std::string TrayTooltip(const std::vector<TServerInfo>& rows,
                        const std::vector<std::string>& friends_on);

// One entry of the tray icon's menu, and what choosing it does.
struct TrayEntry {
  enum class Action {
    kShowWindow,  // Показать окно
    kRefresh,     // Обновить
    kJoin,        // a friend on: joins `server`
    kNone,        // "ещё N": shown disabled, chosen never
    kExit,        // Выход
    kSeparator,   // a line between groups; no text
  };
  Action action = Action::kNone;
  std::string text;  // UTF-8, shown as it is: no character in it marks a key
  TServerAddress server;
  bool enabled = true;
  friend bool operator==(const TrayEntry&, const TrayEntry&) = default;
};

// The tray icon's tooltip and menu.
struct TrayModel {
  std::string tooltip;
  std::vector<TrayEntry> entries;
  friend bool operator==(const TrayModel&, const TrayModel&) = default;
};

// The tray menu names this many friends, then how many more there are.
inline constexpr std::size_t kMostFriendsInTrayMenu = 10;

// The tray after a round that left `rows`, with `on` (FriendWatch::FriendsOn)
// on: the tooltip (TrayTooltip), then Показать окно and Обновить; the
// friends on, each "Иван — Red Arena" with the plain name of the row of the
// server they were seen on, or the name alone where that server has no row
// or its row no name (a silent one), at most kMostFriendsInTrayMenu of them and then a disabled
// "ещё N"; Выход last. Separators set the friends apart, when there are any, and Выход.
TrayModel TrayModelOf(const std::vector<TServerInfo>& rows,
                      const std::vector<FriendWatch::FriendOn>& on);

}  // namespace drelmar

#endif  // DRELMAR_MONITOR_TRAYTEXT_H_
