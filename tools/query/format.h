// What drelmar-query prints: an aligned table, with the game's colour codes
// as 24-bit terminal colours or without them, or one JSON document.
#ifndef DRELMAR_TOOLS_QUERY_FORMAT_H_
#define DRELMAR_TOOLS_QUERY_FORMAT_H_

#include <string>
#include <string_view>
#include <vector>

#include "serverquery.h"

namespace drelmar {

// A server text for the terminal: UTF-8, colour codes as ANSI 24-bit colour
// escapes (or dropped when `colour` is false), a tag as one space, and every
// control character as "?" so no server can send escape sequences to it.
struct TerminalText {
  std::string text;
  int width = 0;  // in terminal columns
};
TerminalText RenderForTerminal(std::string_view text, bool colour);

// The player list's names without colour codes, as UTF-8; a final name
// without a line feed after it counts too.
std::vector<std::string> PlayerNames(std::string_view players);

std::string FormatTable(const std::vector<QueryResult>& results, bool colour);
std::string FormatJson(const std::vector<QueryResult>& results);

}  // namespace drelmar

#endif  // DRELMAR_TOOLS_QUERY_FORMAT_H_
