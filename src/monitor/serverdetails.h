// The details dialog's texts: one server's address, ping, map and version,
// and its players one a line, as they were when the dialog opened. No Qt:
// each front end puts these into its labels and its memo.
#ifndef DRELMAR_MONITOR_SERVERDETAILS_H_
#define DRELMAR_MONITOR_SERVERDETAILS_H_

#include <string>
#include <string_view>
#include <vector>

#include "polling/serverinfo.h"

namespace drelmar {

// The four labels, whole, and the memo's lines; UTF-8.
struct ServerDetails {
  std::string address;  // "IP: 10.0.0.5:27960", the port always shown
  std::string ping;     // "Пинг: 30"; a silent server's "Пинг: нет ответа"
  std::string map;      // "Карта: ^1dm1", the map as it came, colour codes and all
  std::string version;  // "Версия: 1.0", without colour codes
  std::vector<std::string> players;  // PlayerLines of the row's list
  friend bool operator==(const ServerDetails&, const ServerDetails&) = default;
};

ServerDetails DetailsOf(const TServerInfo& row);

// The player list's lines (SplitPlayerList: a line feed ends a name, a CR
// LF ending is one, a final name without a line feed is kept) without
// their colour codes. A carriage return inside a name shows as the symbol
// for one (U+240D), since a memo would take it as a line break. None for
// an empty list.
std::vector<std::string> PlayerLines(std::string_view players);

}  // namespace drelmar

#endif  // DRELMAR_MONITOR_SERVERDETAILS_H_
