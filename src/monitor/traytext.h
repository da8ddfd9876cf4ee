// What the tray icon says: the servers answering, the players on them and
// the friends on, in Russian with its plural forms. No Qt: the window sets
// the tooltip this makes.
#ifndef DRELMAR_MONITOR_TRAYTEXT_H_
#define DRELMAR_MONITOR_TRAYTEXT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "polling/serverinfo.h"

namespace drelmar {

// The Russian form of a noun after `count`: `one` for 1, 21, 101 (but not
// 11), `few` for 2 to 4, 22 to 24 (but not 12 to 14), `many` for the rest.
const char* RussianPlural(std::uint64_t count, const char* one, const char* few, const char* many);

// "3 сервера · 17 игроков · друзья: Иван, Петя": silent rows count for
// neither servers nor players; without friends on, the last part is left
// out. At most ten friends are named, then "и ещё N".
std::string TrayTooltip(const std::vector<TServerInfo>& rows,
                        const std::vector<std::string>& friends_on);

}  // namespace drelmar

#endif  // DRELMAR_MONITOR_TRAYTEXT_H_
