/*
 * Russian tooltip and menu texts for the tray. RussianPlural picks each noun's form. TrayTooltip
 * counts the answering servers and their players and names friends. TrayModelOf passes the
 * friends' names to TrayTooltip, then lays out the menu, taking each friend's place from the row
 * of their server.
 */
#include "monitor/traytext.h"

#include <algorithm>
#include <utility>

#include "text/plaintext.h"

namespace drelmar {

namespace {

// A tooltip shows a line or two: ten names, then how many more, as a
// friends' notice does.
constexpr std::size_t kMostFriendsNamed = 10;

}  // namespace

const char* RussianPlural(std::uint64_t count, const char* one, const char* few, const char* many) {
  // Counts whose last two digits are 11 to 14 take `many` whatever their last digit: 111 gives
  // many, 121 gives one and 22 gives few.
  const std::uint64_t tens = count % 100;
  if (tens >= 11 && tens <= 14) return many;
  switch (count % 10) {
    case 1:
      return one;
    case 2:
    case 3:
    case 4:
      return few;
    default:
      return many;
  }
}

std::string TrayTooltip(const std::vector<TServerInfo>& rows,
                        const std::vector<std::string>& friends_on) {
  std::uint64_t servers = 0;
  std::uint64_t players = 0;
  for (const TServerInfo& row : rows) {
    if (row.silent) continue;
    ++servers;
    // A negative player count adds 0, so it never lowers the total.
    players += static_cast<std::uint64_t>(std::max<std::int32_t>(row.cnum, 0));
  }
  std::string text =
      std::to_string(servers) + " " + RussianPlural(servers, "сервер", "сервера", "серверов") +
      " · " + std::to_string(players) + " " + RussianPlural(players, "игрок", "игрока", "игроков");
  if (friends_on.empty()) return text;
  text += " · друзья: ";
  const std::size_t named = std::min(friends_on.size(), kMostFriendsNamed);
  for (std::size_t i = 0; i < named; ++i) text += (i == 0 ? "" : ", ") + friends_on[i];
  // With 13 friends on, ten are named, then "и ещё 3".
  if (friends_on.size() > named) text += " и ещё " + std::to_string(friends_on.size() - named);
  return text;
}

TrayModel TrayModelOf(const std::vector<TServerInfo>& rows,
                      const std::vector<FriendWatch::FriendOn>& on) {
  using Action = TrayEntry::Action;
  TrayModel tray;
  std::vector<std::string> names;
  for (const FriendWatch::FriendOn& person : on) names.push_back(person.name);
  tray.tooltip = TrayTooltip(rows, names);
  // The returned reference is used at once, before the next add, because a later emplace_back may
  // move the entries.
  auto add = [&tray](Action action, std::string text = {}) -> TrayEntry& {
    TrayEntry& entry = tray.entries.emplace_back();
    entry.action = action;
    entry.text = std::move(text);
    return entry;
  };
  add(Action::kShowWindow, "Показать окно");
  add(Action::kRefresh, "Обновить");
  if (!on.empty()) add(Action::kSeparator);
  for (std::size_t i = 0; i < on.size() && i < kMostFriendsInTrayMenu; ++i) {
    std::string where;
    // The last row with the friend's address wins. `where` stays empty, leaving the name alone,
    // when no row matches or the row's plain name is empty.
    for (const TServerInfo& row : rows) {
      if (row.address() == on[i].server) where = PlainText(row.name);
    }
    add(Action::kJoin, where.empty() ? on[i].name : on[i].name + " — " + where).server =
        on[i].server;
  }
  // With 12 friends on, ten join entries come first, then a disabled "ещё 2".
  if (on.size() > kMostFriendsInTrayMenu) {
    add(Action::kNone, "ещё " + std::to_string(on.size() - kMostFriendsInTrayMenu)).enabled = false;
  }
  add(Action::kSeparator);
  add(Action::kExit, "Выход");
  return tray;
}

}  // namespace drelmar
