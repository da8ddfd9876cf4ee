#include "monitor/traytext.h"

#include <algorithm>

namespace drelmar {

namespace {

// A tooltip shows a line or two: ten names, then how many more, as a
// friends' notice does.
constexpr std::size_t kMostFriendsNamed = 10;

}  // namespace

const char* RussianPlural(std::uint64_t count, const char* one, const char* few, const char* many) {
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
    players += static_cast<std::uint64_t>(std::max<std::int32_t>(row.cnum, 0));
  }
  std::string text =
      std::to_string(servers) + " " + RussianPlural(servers, "сервер", "сервера", "серверов") +
      " · " + std::to_string(players) + " " + RussianPlural(players, "игрок", "игрока", "игроков");
  if (friends_on.empty()) return text;
  text += " · друзья: ";
  const std::size_t named = std::min(friends_on.size(), kMostFriendsNamed);
  for (std::size_t i = 0; i < named; ++i) text += (i == 0 ? "" : ", ") + friends_on[i];
  if (friends_on.size() > named) text += " и ещё " + std::to_string(friends_on.size() - named);
  return text;
}

}  // namespace drelmar
