// What the monitor remembers besides its server list: the refresh beat, the
// sort order, the friends, the game command and the tray's choices, in
// $XDG_CONFIG_HOME/drelmar-monitor/drelmar-monitor.conf (or under ~/.config),
// an INI file in the syntax of monitor/inifile.h:
//
//   [game]
//   arguments=+connect, %a   ; one argument a list item
//   program=/opt/drelmar/drelmar
//
//   [players]
//   friends=Иван, Petya
//
//   [tray]
//   told=true        ; the notice that the monitor went to the tray was shown
//
//   [view]
//   closeToTray=true ; closing the window hides it in the tray, where there is one
//   refresh=0        ; 0, 5, 15, 30, 60 or 300 seconds
//   sort=arrival     ; arrival, name, map, players or ping
//
// A value it does not know reads as its default, and so does one of a type
// it does not read (a value that begins with @). gl.dat is never touched.
// The monitor reads the file itself, without waiting and within
// kMaxSettingsFileBytes, and puts it back whole, as the list file is saved,
// with the groups, keys and comments it does not know where they were: no
// named pipe swapped in at the name can hold the window up, and no larger
// file is read into memory. No Qt: the Qt and any other window show and
// change what this keeps.
#ifndef DRELMAR_MONITOR_MONITORSETTINGS_H_
#define DRELMAR_MONITOR_MONITORSETTINGS_H_

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "polling/sortorder.h"

namespace drelmar {

// The largest settings file the monitor reads: tens of thousands of
// friends' names, while a friends line pasted by mistake or planted can no
// longer swell the monitor by hundreds of megabytes.
inline constexpr std::size_t kMaxSettingsFileBytes = 1 << 20;

// The beats the menu offers, in seconds; 0 is never.
inline constexpr std::array<int, 6> kRefreshChoices = {0, 5, 15, 30, 60, 300};

// Texts are UTF-8.
struct MonitorSettings {
  int refreshSeconds = 0;
  SortOrder sortOrder = SortOrder::kArrival;
  std::vector<std::string> friends;
  // The game command (monitor/gamecommand.h): no program until one is set.
  std::string gameProgram;
  std::vector<std::string> gameArguments;
  bool closeToTray = true;
  bool trayTold = false;
  // The file was refused, at load or at a save: Save leaves it as it is
  // from then on, so defaults never replace what a refused file holds.
  bool fileRefused = false;

  friend bool operator==(const MonitorSettings&, const MonitorSettings&) = default;

  // The file: the config folder as above, never a relative path; empty
  // when there is none to be had.
  static std::string Path();
  // The settings in the file, or the defaults for what it lacks or does not
  // make sense of. Only a regular file of at most kMaxSettingsFileBytes is
  // read, checked on the open file itself; an absent one, or one out of
  // reach, reads as none. Anything else (a named pipe, a device, a folder, a
  // larger file) is refused before a byte is read, and never waited on: the
  // defaults are used, fileRefused is set, and the reason goes to standard
  // error. A file that cannot be read is said the same way, and so, in one
  // line, are the keys whose values begin with @.
  static MonitorSettings Load();
  // Writes them, reading the file again as Load does (what it holds besides
  // the settings stays), and replaces it whole as ReplaceFile does, keeping
  // its mode: a file refused then, or found to be no regular file at the
  // replace, stays as it is and the settings last until the monitor ends. A
  // folder or file that cannot be written is no error either. The first save
  // that fails says so in one line on standard error; a file refused at load
  // was said then.
  void Save();
  // Whether the file that Save would write, with whatever else the file now
  // holds, stays within kMaxSettingsFileBytes, so the next start reads it
  // back. The text is made as Save makes it and measured; the file is not
  // touched.
  bool FitsInFile() const;
};

// The settings that `text`, the bytes of a settings file, holds, each value
// it lacks or does not make sense of read as its default (fileRefused is
// false). A value that begins with @ reads as its default too, unparsed; its
// key ("view/refresh") is added to `foreign` when one is given.
MonitorSettings SettingsFromText(std::string_view text,
                                 std::vector<std::string>* foreign = nullptr);

// `text`, the bytes of a settings file (empty for none), with `settings`
// written into it. What else it holds stays as it was, in its place, as do
// the keys of the settings that it has; those it lacks are added, into a
// text of none in the order the monitor always wrote them (groups and keys
// by name, as above).
std::string TextWithSettings(std::string_view text, const MonitorSettings& settings);

}  // namespace drelmar

#endif  // DRELMAR_MONITOR_MONITORSETTINGS_H_
