// What drelmar-query prints: an aligned table, with the game's colour codes
// as 24-bit terminal colours or without them, or one JSON document.
#ifndef DRELMAR_QUERY_FORMAT_H_
#define DRELMAR_QUERY_FORMAT_H_

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "query/serverquery.h"

namespace drelmar {

// A server's address and port, "a.b.c.d:port", as results name it.
std::string ServerText(const QueryResult& r);

// `json` as text: on one line with `indent` -1. Whatever bytes a server sent,
// the text is valid UTF-8, and no control character in it is left raw to act
// on a terminal.
std::string DumpJson(const nlohmann::ordered_json& json, int indent);

// A server text for the terminal: UTF-8, colour codes as ANSI 24-bit colour
// escapes (or dropped when `colour` is false), a tag as one space, and every
// control character as "?" so no server can send escape sequences to it.
struct TerminalText {
  std::string text;
  int width = 0;  // in terminal columns
};
TerminalText RenderForTerminal(std::string_view text, bool colour);

// With `matches`, a last column (a "matches" array in JSON) lists each
// server's matching players.
std::string FormatTable(const std::vector<QueryResult>& results, bool colour, bool matches = false);
// Indented for a person by default; `indent` -1 writes it on one line, as a
// web page wants it.
std::string FormatJson(const std::vector<QueryResult>& results, bool matches = false,
                       int indent = 2);

}  // namespace drelmar

#endif  // DRELMAR_QUERY_FORMAT_H_
