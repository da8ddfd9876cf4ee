// The players on the servers a round found: their names as a person reads
// them, and drelmar-query --player's match.
#ifndef DRELMAR_QUERY_PLAYERS_H_
#define DRELMAR_QUERY_PLAYERS_H_

#include <string>
#include <string_view>
#include <vector>

#include "query/serverquery.h"

namespace drelmar {

// The player list's names without colour codes, as UTF-8; a final name
// without a line feed after it counts too.
std::vector<std::string> PlayerNames(std::string_view players);

// The servers of `results` that answered with a player whose plain name
// contains `wanted` anywhere, in any case (MatchingPlayers), each with its
// matching players in `matches`, in the order of `results`.
std::vector<QueryResult> ServersWithPlayer(std::vector<QueryResult> results,
                                           std::string_view wanted);

}  // namespace drelmar

#endif  // DRELMAR_QUERY_PLAYERS_H_
