// A server's player list as it sends it: one name a line, each name in
// Windows-1251 with its colour codes.
#ifndef DRELMAR_TEXT_PLAYERLIST_H_
#define DRELMAR_TEXT_PLAYERLIST_H_

#include <string_view>
#include <vector>

namespace drelmar {

// The lines of a player list, each ended by a line feed, or a carriage
// return and a line feed. A final name without a line feed after it is a
// player too and is kept. The results view `players`.
std::vector<std::string_view> SplitPlayerList(std::string_view players);

}  // namespace drelmar

#endif  // DRELMAR_TEXT_PLAYERLIST_H_
