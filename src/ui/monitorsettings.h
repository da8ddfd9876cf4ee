// What the monitor remembers besides its server list: the refresh beat, the
// sort order and the friends, in
// $XDG_CONFIG_HOME/drelmar-monitor/drelmar-monitor.conf (or under ~/.config),
// an INI file:
//
//   [view]
//   refresh=0        ; 0, 5, 15, 30, 60 or 300 seconds
//   sort=arrival     ; arrival, name, map, players or ping
//   [players]
//   friends=Иван, Petya
//
// A value it does not know reads as its default. gl.dat is never touched.
#ifndef DRELMAR_UI_MONITORSETTINGS_H_
#define DRELMAR_UI_MONITORSETTINGS_H_

#include <QString>
#include <QStringList>
#include <array>

#include "polling/pollstate.h"

namespace drelmar {

// The beats the menu offers, in seconds; 0 is never.
inline constexpr std::array<int, 6> kRefreshChoices = {0, 5, 15, 30, 60, 300};

struct MonitorSettings {
  int refreshSeconds = 0;
  SortOrder sortOrder = SortOrder::kArrival;
  QStringList friends;

  // The file: the config folder as above, never a relative path; empty
  // when there is none to be had.
  static QString Path();
  // The settings in the file, or the defaults for what it lacks or does not
  // make sense of.
  static MonitorSettings Load();
  // Writes them. A folder or file that cannot be written is no error: the
  // settings just last until the monitor ends, and the first failure says
  // so in one line on standard error.
  void Save() const;
};

}  // namespace drelmar

#endif  // DRELMAR_UI_MONITORSETTINGS_H_
