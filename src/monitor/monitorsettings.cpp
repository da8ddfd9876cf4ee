#include "monitor/monitorsettings.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <utility>

#include "monitor/inifile.h"
#include "platform/files.h"
#include "platform/userfolder.h"

namespace drelmar {

namespace {

constexpr std::array<std::pair<SortOrder, const char*>, 5> kSortNames = {{
    {SortOrder::kArrival, "arrival"},
    {SortOrder::kName, "name"},
    {SortOrder::kMap, "map"},
    {SortOrder::kPlayers, "players"},
    {SortOrder::kPing, "ping"},
}};

struct Key {
  const char* group;
  const char* name;
};
// In the order a new file gets them, the order the monitor always wrote
// them in: groups and keys by name.
constexpr Key kArguments{"game", "arguments"};
constexpr Key kProgram{"game", "program"};
constexpr Key kFriends{"players", "friends"};
constexpr Key kTold{"tray", "told"};
constexpr Key kCloseToTray{"view", "closeToTray"};
constexpr Key kRefresh{"view", "refresh"};
constexpr Key kSort{"view", "sort"};

// The config folder as the monitor makes it: the user's umask decides.
constexpr FileMode kFolderMode = 0777;

// What trims a friend's name: every space Unicode knows of, with the tabs
// and line ends, as the names were always trimmed.
constexpr std::string_view kSpaces[] = {
    " ",      "\t",     "\n",     "\v",     "\f",     "\r",     "\u0085", "\u00A0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};
// What may stand around a number: the ASCII ones.
constexpr std::string_view kAsciiSpaces = " \t\n\v\f\r";

std::string_view TrimmedName(std::string_view name) {
  auto space_at = [&](bool front) {
    return std::find_if(std::begin(kSpaces), std::end(kSpaces), [&](std::string_view space) {
      return front ? name.starts_with(space) : name.ends_with(space);
    });
  };
  for (auto space = space_at(true); space != std::end(kSpaces); space = space_at(true)) {
    name.remove_prefix(space->size());
  }
  for (auto space = space_at(false); space != std::end(kSpaces); space = space_at(false)) {
    name.remove_suffix(space->size());
  }
  return name;
}

// A whole number in decimal, a sign allowed and ASCII spaces around it;
// nothing for any other text, or one past an int.
std::optional<int> DecimalNumber(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kAsciiSpaces);
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(kAsciiSpaces) - first + 1);
  // from_chars takes a minus but no plus.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  }
  int number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

// The value of `key`, when the file has one of a type it reads; the name
// of a key whose value begins with @ goes to `foreign`.
std::optional<IniValue> ReadValue(const IniDocument& file, const Key& key,
                                  std::vector<std::string>* foreign) {
  const std::optional<std::string> text = file.Value(key.group, key.name);
  if (!text) return std::nullopt;
  IniValue value = ReadIniValue(*text);
  if (value.foreign) {
    if (foreign) foreign->push_back(std::string(key.group) + "/" + key.name);
    return std::nullopt;
  }
  return value;
}

// A value as one text: a list is none.
std::string AsText(const std::optional<IniValue>& value) {
  return value && !value->list ? value->items.front() : std::string();
}

std::string_view TextOf(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The file as it stands, read with the care of platform/files.h: opened
// without waiting and checked on the open descriptor, so a name that turns
// into a named pipe or a larger file between any look and the read holds
// nothing up. Empty, with no refusal, where there is no file to read (absent,
// or out of reach); `refused` gets the reason for anything else that is no
// file to read, `unreadable` the system's reason for a file that cannot be.
struct FileNow {
  std::optional<std::vector<std::uint8_t>> bytes;
  std::optional<std::string> refused;
  std::optional<std::string> unreadable;
};

FileNow ReadSettingsFile(const std::string& path) {
  FileNow now;
  try {
    now.bytes = ReadRegularFile(path, kMaxSettingsFileBytes);
  } catch (const EFileRefused& e) {
    now.refused = e.what();
  } catch (const EInOutError& e) {
    // Absent, as at the first start, or out of reach (a folder on the way
    // that may not be searched): no file to read, and a save says if it
    // cannot write. A file that is there but cannot be read is said.
    if (e.code() != ENOENT && PathExists(path)) now.unreadable = e.what();
  }
  return now;
}

}  // namespace

MonitorSettings SettingsFromText(std::string_view text, std::vector<std::string>* foreign) {
  const IniDocument file(text);
  MonitorSettings settings;
  const std::optional<int> refresh = DecimalNumber(AsText(ReadValue(file, kRefresh, foreign)));
  if (refresh && std::find(kRefreshChoices.begin(), kRefreshChoices.end(), *refresh) !=
                     kRefreshChoices.end()) {
    settings.refreshSeconds = *refresh;
  }
  const std::string sort = AsText(ReadValue(file, kSort, foreign));
  for (const auto& [order, name] : kSortNames) {
    if (sort == name) settings.sortOrder = order;
  }
  if (const std::optional<IniValue> friends = ReadValue(file, kFriends, foreign)) {
    for (const std::string& name : friends->items) {
      if (const std::string_view trimmed = TrimmedName(name); !trimmed.empty()) {
        settings.friends.emplace_back(trimmed);
      }
    }
  }
  // Anything but "false" keeps the window going to the tray, as it starts.
  settings.closeToTray = AsText(ReadValue(file, kCloseToTray, foreign)) != "false";
  settings.trayTold = AsText(ReadValue(file, kTold, foreign)) == "true";
  settings.gameProgram = AsText(ReadValue(file, kProgram, foreign));
  // A list of one empty argument was written as an empty text: no arguments.
  if (const std::optional<IniValue> arguments = ReadValue(file, kArguments, foreign)) {
    if (arguments->list || !arguments->items.front().empty()) {
      settings.gameArguments = arguments->items;
    }
  }
  return settings;
}

std::string TextWithSettings(std::string_view text, const MonitorSettings& settings) {
  IniDocument file(text);
  auto set = [&](const Key& key, const std::string& value) {
    file.SetValue(key.group, key.name, value);
  };
  set(kArguments, IniList(settings.gameArguments));
  set(kProgram, IniText(settings.gameProgram));
  set(kFriends, IniList(settings.friends));
  set(kTold, settings.trayTold ? "true" : "false");
  set(kCloseToTray, settings.closeToTray ? "true" : "false");
  set(kRefresh, std::to_string(settings.refreshSeconds));
  for (const auto& [order, name] : kSortNames) {
    if (order == settings.sortOrder) set(kSort, name);
  }
  return file.Text();
}

std::string MonitorSettings::Path() {
  const std::string config = UserFolder(UserFolderKind::kConfig);
  if (config.empty()) return {};
  return config + "/drelmar-monitor/drelmar-monitor.conf";
}

MonitorSettings MonitorSettings::Load() {
  MonitorSettings settings;
  const std::string path = Path();
  if (path.empty()) return settings;
  const FileNow now = ReadSettingsFile(path);
  if (now.refused) {
    settings.fileRefused = true;
    std::fprintf(stderr,
                 "drelmar-monitor: %s: %s; the defaults are used, and the file is left as it is\n",
                 path.c_str(), now.refused->c_str());
    return settings;
  }
  // Said at start, not at the first save: friends and a beat that do not
  // come back would otherwise go unexplained.
  if (now.unreadable) {
    std::fprintf(stderr,
                 "drelmar-monitor: the settings in %s cannot be read; the defaults are used\n",
                 path.c_str());
    return settings;
  }
  if (!now.bytes) return settings;
  std::vector<std::string> foreign;
  settings = SettingsFromText(TextOf(*now.bytes), &foreign);
  // Once, here: a save reads the file again but says nothing of it, and
  // writes the defaults in their place.
  if (!foreign.empty()) {
    std::string keys;
    for (const std::string& key : foreign) keys += (keys.empty() ? "" : ", ") + key;
    std::fprintf(stderr,
                 "drelmar-monitor: %s: %s begin%s with @, a type the monitor does not read; the "
                 "default%s used\n",
                 path.c_str(), keys.c_str(), foreign.size() == 1 ? "s" : "",
                 foreign.size() == 1 ? " is" : "s are");
  }
  return settings;
}

void MonitorSettings::Save() {
  static bool said = false;  // once a run is enough
  // Said at load, and nothing to write over.
  if (fileRefused) return;
  const std::string path = Path();
  bool saved = false;
  std::optional<std::string> refused;
  if (!path.empty()) {
    // A folder that cannot be made leaves the file nowhere to go, which
    // the replace below finds and says.
    try {
      MakeFolders(path.substr(0, path.rfind('/')), kFolderMode);
    } catch (const EInOutError&) {
    }
    // What the file holds besides the settings stays, so it is read again
    // as it now stands, with the same care as at load; one that is there
    // but cannot be read is not written over with a part of it.
    const FileNow now = ReadSettingsFile(path);
    refused = now.refused;
    if (!refused && !now.unreadable) {
      const std::string text = TextWithSettings(now.bytes ? TextOf(*now.bytes) : "", *this);
      try {
        ReplaceFile({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, path);
        saved = true;
      } catch (const EFileRefused& e) {
        refused = e.what();  // it became something else since the read
      } catch (const EInOutError&) {
      }
    }
    fileRefused = refused.has_value();
  }
  if (saved || said) return;
  said = true;
  if (refused) {
    std::fprintf(stderr,
                 "drelmar-monitor: %s: %s; the file is left as it is, and the settings last until "
                 "the monitor ends\n",
                 path.c_str(), refused->c_str());
  } else {
    std::fprintf(stderr,
                 "drelmar-monitor: the settings cannot be kept in %s; they last until the "
                 "monitor ends\n",
                 path.empty() ? "a config folder (no home folder)" : path.c_str());
  }
}

bool MonitorSettings::FitsInFile() const {
  // Each byte of a text takes one of the file at least, and each name a
  // separator: a list past the bound by that count alone need not be
  // written out to be measured.
  std::size_t least = gameProgram.size();
  for (const std::string& name : friends) least += name.size() + 1;
  for (const std::string& argument : gameArguments) least += argument.size() + 1;
  if (least > kMaxSettingsFileBytes) return false;
  // Keys the file holds that the monitor does not know stay in it and count
  // too; they are read as Save reads them.
  const std::string path = Path();
  std::optional<std::vector<std::uint8_t>> bytes;
  if (!path.empty() && !fileRefused) bytes = ReadSettingsFile(path).bytes;
  return TextWithSettings(bytes ? TextOf(*bytes) : "", *this).size() <= kMaxSettingsFileBytes;
}

}  // namespace drelmar
