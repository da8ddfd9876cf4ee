/*
 * Finds players in a snapshot of rows: FindPlayers walks each answering row's players through
 * MatchingPlayers, and PlayerSearch keeps the rows from SetRows and the last Search's matches so
 * that ServerOf can map a chosen index back to its server.
 */
#include "monitor/playersearch.h"

#include <utility>

#include "text/plaintext.h"

namespace drelmar {

std::vector<PlayerMatch> FindPlayers(std::span<const TServerInfo> rows, std::string_view wanted) {
  std::vector<PlayerMatch> matches;
  for (const TServerInfo& row : rows) {
    if (row.silent) continue;
    for (const std::string& name : MatchingPlayers(row.players, wanted)) {
      matches.push_back(
          {PlainText(name) + " — " + PlainText(row.name) + " (" + PlainText(row.world) + ")",
           row.address()});
    }
  }
  return matches;
}

void PlayerSearch::SetRows(std::vector<TServerInfo> rows) {
  rows_ = std::move(rows);
  matches_.clear();
}

const std::vector<PlayerMatch>& PlayerSearch::Search(std::string_view wanted) {
  matches_ = FindPlayers(rows_, wanted);
  return matches_;
}

std::optional<TServerAddress> PlayerSearch::ServerOf(std::int64_t index) const {
  // A negative index is turned away before the cast, so -1 never wraps to a huge unsigned index.
  if (index < 0 || static_cast<std::uint64_t>(index) >= matches_.size()) return std::nullopt;
  return matches_[static_cast<std::size_t>(index)].server;
}

}  // namespace drelmar
