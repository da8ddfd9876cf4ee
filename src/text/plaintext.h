// Server texts as a person reads them: without the game's colour codes, in
// UTF-8, and compared without regard to case, Cyrillic included. The
// monitor's windows, drelmar-query and the exporter all read names, maps and
// players through these, so a name matches or sorts the same everywhere.
#ifndef DRELMAR_TEXT_PLAINTEXT_H_
#define DRELMAR_TEXT_PLAINTEXT_H_

#include <string>
#include <string_view>
#include <vector>

namespace drelmar {

// `coded` (Windows-1251, with colour codes) as plain UTF-8, as a person
// reads it in the list: the letter and digit codes stripped, a clan or icon
// tag a space between two words, the bytes decoded.
std::string PlainText(std::string_view coded);

// `text` without the spaces, tabs and line ends around it.
std::string_view Trimmed(std::string_view text);

// `text` (UTF-8) without the white space around it, as Unicode counts it
// (IsWhiteSpace): what a person types into a dialog, a no-break space
// pasted with a name included. A byte that is no UTF-8 is kept.
std::string_view TrimmedWhiteSpace(std::string_view text);

// The lines of a text typed into a dialog's many-line box: the pieces
// between its line feeds, the last one too (one empty line for an empty
// text). A carriage return stays where it was. The results view `text`.
std::vector<std::string_view> TypedLines(std::string_view text);
// `lines` one a line, as such a box shows them: a line feed between two.
std::string JoinedLines(const std::vector<std::string>& lines);

// `text` (UTF-8) in one case, for comparing without regard to it: Latin,
// Latin-1 and Cyrillic capitals become small letters. Bytes that are no
// UTF-8 become U+FFFD.
std::u32string FoldCase(std::string_view text);

// The names in the player list `players` (Windows-1251, as the server sent
// it) whose plain text contains `wanted` (UTF-8) anywhere, in any case; the
// names are returned as sent, for the caller to show as it shows names.
std::vector<std::string> MatchingPlayers(std::string_view players, std::string_view wanted);

// Whether the player `name` (Windows-1251, coded) is `person` (UTF-8): the
// same plain text, in any case, whatever spaces or line ends are around
// either. That is, PlayerKey(name) == PersonKey(person).
bool IsPlayer(std::string_view name, std::string_view person);
std::u32string PlayerKey(std::string_view name);
std::u32string PersonKey(std::string_view person);

// A key that orders server texts as a reader expects: plain text, in any
// case, Latin before Cyrillic, Cyrillic in the order of its alphabet with ё
// right after е.
std::u32string SortKey(std::string_view coded);

}  // namespace drelmar

#endif  // DRELMAR_TEXT_PLAINTEXT_H_
