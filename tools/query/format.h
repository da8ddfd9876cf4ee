// What drelmar-query prints: an aligned table, with the game's colour codes
// as 24-bit terminal colours or without them, or one JSON document.
#ifndef DRELMAR_TOOLS_QUERY_FORMAT_H_
#define DRELMAR_TOOLS_QUERY_FORMAT_H_

#include <string>
#include <string_view>
#include <vector>

#include "serverquery.h"
#include "text/plaintext.h"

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

// With `matches`, a last column (a "matches" array in JSON) lists each
// server's matching players.
std::string FormatTable(const std::vector<QueryResult>& results, bool colour, bool matches = false);
// Indented for a person by default; `indent` -1 writes it on one line, as a
// web page wants it.
std::string FormatJson(const std::vector<QueryResult>& results, bool matches = false,
                       int indent = 2);

// One change between two rounds of --events. `player` is set for join and
// leave, `from` and `to` for map and name; texts are plain UTF-8.
struct ChangeEvent {
  std::string server;  // host:port as asked
  std::string event;   // up, down, join, leave, map or name
  std::string player;
  std::string from;
  std::string to;
  friend bool operator==(const ChangeEvent&, const ChangeEvent&) = default;
};

// What changed from round `before` to round `after`, servers matched by
// their address. A server is down when it missed every attempt of a round,
// or no longer answers the broadcast entry it answered before; a name on a
// server twice joins and leaves twice.
std::vector<ChangeEvent> ChangesBetween(const std::vector<QueryResult>& before,
                                        const std::vector<QueryResult>& after);

// One event as a line of JSON, stamped with `time` (UTC, ISO 8601).
std::string FormatEvent(const ChangeEvent& event, const std::string& time);

}  // namespace drelmar

#endif  // DRELMAR_TOOLS_QUERY_FORMAT_H_
