#include "text/playerlist.h"

#include <algorithm>

namespace drelmar {

std::vector<std::string_view> SplitPlayerList(std::string_view players) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < players.size()) {
    const std::size_t end = std::min(players.find('\n', start), players.size());
    std::string_view line = players.substr(start, end - start);
    // Some servers end their lines with CR LF: the CR is part of the end.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace drelmar
