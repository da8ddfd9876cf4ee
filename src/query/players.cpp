/*
 * Turns a server's raw player list into plain names, and narrows query results to the answered
 * servers that have a matching player.
 */
#include "query/players.h"

#include "text/plaintext.h"
#include "text/playerlist.h"

namespace drelmar {

std::vector<std::string> PlayerNames(std::string_view players) {
  std::vector<std::string> names;
  for (std::string_view line : SplitPlayerList(players)) {
    names.push_back(PlainText(line));
  }
  return names;
}

std::vector<QueryResult> ServersWithPlayer(std::vector<QueryResult> results,
                                           std::string_view wanted) {
  std::vector<QueryResult> matched;
  for (QueryResult& r : results) {
    // An unanswered server is skipped before any matching is tried.
    if (!r.answered) continue;
    r.matches = MatchingPlayers(r.row.players, wanted);
    if (!r.matches.empty()) matched.push_back(std::move(r));
  }
  return matched;
}

}  // namespace drelmar
