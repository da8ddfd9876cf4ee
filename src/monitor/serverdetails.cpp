/*
 * Turns one row into the details dialog's texts: DetailsOf prefixes each field with its Russian
 * label and takes the players from PlayerLines, which splits the list, strips colour codes and
 * swaps each carriage return for a visible symbol.
 */
#include "monitor/serverdetails.h"

#include "monitor/serverlistview.h"
#include "text/plaintext.h"
#include "text/playerlist.h"
#include "text/windows1251.h"

namespace drelmar {

namespace {

// What a carriage return inside a name shows as: the symbol for one.
constexpr char kCarriageReturnSymbol[] = "␍";

}  // namespace

ServerDetails DetailsOf(const TServerInfo& row) {
  ServerDetails details;
  details.address = "IP: " + FormatAddressText(row.ip, row.port);
  details.ping = std::string("Пинг: ") + (row.silent ? kNoAnswerText : std::to_string(row.ping));
  details.map = "Карта: " + Windows1251ToUtf8(row.world);
  details.version = "Версия: " + PlainText(row.ver);
  details.players = PlayerLines(row.players);
  return details;
}

std::vector<std::string> PlayerLines(std::string_view players) {
  std::vector<std::string> lines;
  for (std::string_view line : SplitPlayerList(players)) {
    std::string shown;
    for (char c : PlainText(line)) {
      // Checked on each byte of the plain text, so a CR left after the split becomes the symbol
      // and cannot break the memo's line.
      if (c == '\r') {
        shown += kCarriageReturnSymbol;
      } else {
        shown += c;
      }
    }
    lines.push_back(std::move(shown));
  }
  return lines;
}

}  // namespace drelmar
