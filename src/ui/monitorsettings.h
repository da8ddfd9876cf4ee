// What the monitor remembers besides its server list: the refresh beat, the
// sort order, the friends, the game command and the tray's choices, in
// $XDG_CONFIG_HOME/drelmar-monitor/drelmar-monitor.conf (or under ~/.config),
// an INI file:
//
//   [view]
//   refresh=0        ; 0, 5, 15, 30, 60 or 300 seconds
//   sort=arrival     ; arrival, name, map, players or ping
//   closeToTray=true ; closing the window hides it in the tray, where there is one
//   [players]
//   friends=Иван, Petya
//   [game]
//   program=/opt/drelmar/drelmar
//   arguments=+connect, %a   ; one argument a list item
//   [tray]
//   told=true        ; the notice that the monitor went to the tray was shown
//
// A value it does not know reads as its default. gl.dat is never touched.
// A value that begins with '@' is one of QSettings' typed forms
// ("@Variant(…)" and the like), never a setting of the monitor's: it reads
// as its default, is said once on standard error, and is never handed to
// QSettings; the next save leaves its line out.
// QSettings parses and writes the text, but never opens the file, nor a
// lock file beside it: the monitor reads the file itself, without waiting
// and within kMaxSettingsFileBytes, into a private folder where QSettings
// works, and puts the result back whole, as the list file is saved. No
// named pipe swapped in at either name can hold the window up, and no
// larger file is read into memory.
#ifndef DRELMAR_UI_MONITORSETTINGS_H_
#define DRELMAR_UI_MONITORSETTINGS_H_

#include <QString>
#include <QStringList>
#include <array>
#include <cstddef>

#include "polling/pollstate.h"

namespace drelmar {

// The largest settings file the monitor reads: tens of thousands of
// friends' names, while a friends line pasted by mistake or planted can no
// longer swell the monitor by hundreds of megabytes.
inline constexpr std::size_t kMaxSettingsFileBytes = 1 << 20;

// The beats the menu offers, in seconds; 0 is never.
inline constexpr std::array<int, 6> kRefreshChoices = {0, 5, 15, 30, 60, 300};

struct MonitorSettings {
  int refreshSeconds = 0;
  SortOrder sortOrder = SortOrder::kArrival;
  QStringList friends;
  // The game command (monitor/gamecommand.h): no program until one is set.
  QString gameProgram;
  QStringList gameArguments;
  bool closeToTray = true;
  bool trayTold = false;
  // The file was refused, at load or at a save: Save leaves it as it is
  // from then on, so defaults never replace what a refused file holds.
  bool fileRefused = false;

  // The file: the config folder as above, never a relative path; empty
  // when there is none to be had.
  static QString Path();
  // The settings in the file, or the defaults for what it lacks or does not
  // make sense of. Only a regular file of at most kMaxSettingsFileBytes is
  // read, checked on the open file itself; an absent one, or one out of
  // reach, reads as none. Anything else (a named pipe, a device, a folder, a
  // larger file) is refused before a byte is read, and never waited on: the
  // defaults are used, fileRefused is set, and the reason goes to standard
  // error. A file that cannot be read is said the same way. Values that
  // begin with '@' read as their defaults, said in one line.
  static MonitorSettings Load();
  // Writes them, reading the file again as Load does (QSettings keeps the
  // keys it does not know), and replaces it whole as ReplaceFile does,
  // keeping its mode: a file refused then, or found to be no regular file
  // at the replace, stays as it is and the settings last until the monitor
  // ends. A folder or file that cannot be written is no error either. The
  // first save that fails says so in one line on standard error; a file
  // refused at load was said then.
  void Save();
  // Whether the file that Save would write, with whatever else the file now
  // holds, stays within kMaxSettingsFileBytes, so the next start reads it
  // back. QSettings itself writes the text that is measured, to a private
  // copy made as Save makes it; the real file is not touched.
  bool FitsInFile() const;
};

}  // namespace drelmar

#endif  // DRELMAR_UI_MONITORSETTINGS_H_
