// The find-a-player dialog's rules: the players on the listed servers whose
// names contain the text typed, each with their server, and the server of
// the match chosen. No Qt: each front end lists the matches and hands back
// the one chosen.
#ifndef DRELMAR_MONITOR_PLAYERSEARCH_H_
#define DRELMAR_MONITOR_PLAYERSEARCH_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "polling/serverinfo.h"

namespace drelmar {

// One line of the matches.
struct PlayerMatch {
  // "Иван — Red Dragon Arena (desert)": the player, the server and its map,
  // plain UTF-8 without colour codes, so that a list shows no markup.
  std::string text;
  TServerAddress server;  // the row's, where the player is
  friend bool operator==(const PlayerMatch&, const PlayerMatch&) = default;
};

// The players of `rows` whose plain names contain `wanted` (UTF-8) in any
// case (MatchingPlayers), row by row in the rows' order and in the order
// of each row's list; every player for an empty `wanted`. Silent rows have
// no players to match.
std::vector<PlayerMatch> FindPlayers(std::span<const TServerInfo> rows, std::string_view wanted);

// A search as the dialog runs it: the rows as they were when it opened,
// the matches narrowed at each change of the text.
class PlayerSearch {
 public:
  // Searches among `rows` from now on; until the next Search, no matches.
  void SetRows(std::vector<TServerInfo> rows);
  // The matches for `wanted` (FindPlayers), kept for ServerOf.
  const std::vector<PlayerMatch>& Search(std::string_view wanted);
  const std::vector<PlayerMatch>& matches() const { return matches_; }
  // The server of match `index` of the last Search; none for an index
  // with no match (-1: nothing is current).
  std::optional<TServerAddress> ServerOf(std::int64_t index) const;

 private:
  std::vector<TServerInfo> rows_;
  std::vector<PlayerMatch> matches_;
};

}  // namespace drelmar

#endif  // DRELMAR_MONITOR_PLAYERSEARCH_H_
