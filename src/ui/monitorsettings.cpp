#include "ui/monitorsettings.h"

#include <sys/stat.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringDecoder>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// What the file holds besides the friends' names and the game command at
// most: "[view]", the longest beat and order, the tray's two choices,
// "[players]", "[game]", "[tray]" and their keys come to some 120 bytes.
constexpr std::size_t kMostBesideFriends = 160;
// The most QSettings makes of one UTF-16 unit: a four-byte escape such as
// "\x1f".
constexpr std::size_t kMostBytesPerUnit = 4;

// The values of the file that QSettings would read as one of its typed
// forms ("@Variant(…)", "@ByteArray(…)", "@Rect(…)"…) rather than as text:
// how many lines hold one, and the first of them (counted from 1).
struct TypedValues {
  std::size_t count = 0;
  std::size_t firstLine = 0;
};

// The byte classes of QSettings' INI reader: what it skips before a line,
// and what it stops at within one.
bool IsIniSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool IsIniSpecial(char c) {
  return c == '\n' || c == '\r' || c == '"' || c == ';' || c == '=' || c == '\\';
}

// The next line of `data` from `*at`, cut as QSettings' INI reader cuts it:
// a quoted line break, or one after a backslash, continues the line, and a
// ';' outside quotes ends it (a line that begins with one is a comment and
// is skipped). Sets where the line starts, its length, and its first '='
// outside quotes (-1: none), and moves `*at` past it; false at the end.
bool NextIniLine(QByteArrayView data, qsizetype* at, qsizetype* start, qsizetype* length,
                 qsizetype* equals) {
  const qsizetype size = data.size();
  bool in_quotes = false;
  *equals = -1;
  qsizetype first = *at;
  while (first < size && IsIniSpace(data[first])) ++first;
  qsizetype i = first;
  while (i < size) {
    const char c = data[i++];
    if (!IsIniSpecial(c)) continue;
    if (c == '=') {
      if (!in_quotes && *equals == -1) *equals = i - 1;
    } else if (c == '\n' || c == '\r') {
      if (i == first + 1) {
        ++first;
      } else if (!in_quotes) {
        --i;
        break;
      }
    } else if (c == '\\') {
      if (i < size) {
        const char escaped = data[i++];
        if (i < size) {
          const char next = data[i];
          if ((escaped == '\n' && next == '\r') || (escaped == '\r' && next == '\n')) ++i;
        }
      }
    } else if (c == '"') {
      in_quotes = !in_quotes;
    } else if (i == first + 1) {  // ';' opening a comment line
      while (i < size && data[i] != '\n' && data[i] != '\r') ++i;
      while (i < size && IsIniSpace(data[i])) ++i;
      first = i;
    } else if (!in_quotes) {  // ';' after a value: the rest is a comment
      --i;
      break;
    }
  }
  *at = i;
  *start = first;
  *length = i - first;
  return *length > 0;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
int OctalDigit(char c) {
  return c >= '0' && c <= '7' ? c - '0' : -1;
}

// The texts QSettings' INI reader makes of a value: a list's items, split at
// the commas outside quotes, or the one text. Escapes are undone as it
// undoes them (\x and octal ones of any length, wrapping at 16 bits; an
// unknown one is dropped), quotes are taken out, and spaces before an item
// and after a closing quote are skipped.
QStringList UnescapedItems(QByteArrayView value) {
  static constexpr std::array<std::pair<char, char16_t>, 11> kEscapes = {{{'a', u'\a'},
                                                                          {'b', u'\b'},
                                                                          {'f', u'\f'},
                                                                          {'n', u'\n'},
                                                                          {'r', u'\r'},
                                                                          {'t', u'\t'},
                                                                          {'v', u'\v'},
                                                                          {'"', u'"'},
                                                                          {'?', u'?'},
                                                                          {'\'', u'\''},
                                                                          {'\\', u'\\'}}};
  const qsizetype size = value.size();
  QStringList items;
  QString item;
  bool list = false;
  bool in_quotes = false;
  // One decoder for the whole value, as QSettings has: a UTF-8 sequence
  // cut by an escape goes on after it.
  QStringDecoder utf8(QStringDecoder::Utf8);
  qsizetype i = 0;
  const auto skip_spaces = [&] {
    while (i < size && (value[i] == ' ' || value[i] == '\t')) ++i;
  };
  skip_spaces();
  while (i < size) {
    const char c = value[i];
    if (c == '\\') {
      if (++i >= size) break;
      const char code = value[i++];
      const auto* known = std::find_if(kEscapes.begin(), kEscapes.end(),
                                       [code](const auto& escape) { return escape.first == code; });
      if (known != kEscapes.end()) {
        item += QChar(known->second);
      } else if (code == 'x') {
        if (i >= size) break;
        if (HexDigit(value[i]) < 0) continue;
        char16_t unit = 0;
        for (; i < size && HexDigit(value[i]) >= 0; ++i) {
          unit = static_cast<char16_t>((unit << 4) + HexDigit(value[i]));
        }
        item += QChar(unit);
      } else if (OctalDigit(code) >= 0) {
        auto unit = static_cast<char16_t>(OctalDigit(code));
        for (; i < size && OctalDigit(value[i]) >= 0; ++i) {
          unit = static_cast<char16_t>((unit << 3) + OctalDigit(value[i]));
        }
        item += QChar(unit);
      } else if (code == '\n' || code == '\r') {
        if (i < size && (value[i] == '\n' || value[i] == '\r') && value[i] != code) ++i;
      }
      continue;
    }
    if (c == '"') {
      ++i;
      in_quotes = !in_quotes;
      if (!in_quotes) skip_spaces();
      continue;
    }
    if (c == ',' && !in_quotes) {
      list = true;
      items << item;
      item.clear();
      ++i;
      skip_spaces();
      continue;
    }
    qsizetype end = i + 1;
    while (end < size && value[end] != '\\' && value[end] != '"' && value[end] != ',') ++end;
    item += utf8(value.sliced(i, end - i));
    i = end;
  }
  items << item;
  return list ? items : QStringList{item};
}

// Takes every line out of `bytes` whose value QSettings would read as a
// typed form: an item that begins with '@' other than "@@", its escape for
// a text that begins with one. Such a value is no setting of the monitor's,
// and "@Variant(…)" hands its bytes to QDataStream, where lists nested some
// ten thousand deep overflow the stack; so QSettings never sees one, and
// its key reads as its default. The lines are cut and the values undone as
// QSettings' reader does, so that an '@' is found however it is spelt:
// "\x40", "\100", in quotes, as a later item of a list, on a continued line.
TypedValues TakeOutTypedValues(std::vector<std::uint8_t>* bytes) {
  TypedValues typed;
  QByteArrayView data(reinterpret_cast<const char*>(bytes->data()),
                      static_cast<qsizetype>(bytes->size()));
  // QSettings skips a UTF-8 byte order mark before the first line.
  const qsizetype skipped = data.startsWith("\xEF\xBB\xBF") ? 3 : 0;
  data = data.sliced(skipped);
  std::vector<std::pair<qsizetype, qsizetype>> cuts;  // start and length, in order
  qsizetype at = 0, start = 0, length = 0, equals = -1;
  while (NextIniLine(data, &at, &start, &length, &equals)) {
    if (data[start] == '[' || equals < 0) continue;  // a section's name, or no value
    const QStringList items = UnescapedItems(data.sliced(equals + 1, start + length - equals - 1));
    if (std::any_of(items.begin(), items.end(), [](const QString& item) {
          return item.startsWith(QLatin1Char('@')) && !item.startsWith(QLatin1String("@@"));
        })) {
      cuts.emplace_back(skipped + start, length);
    }
  }
  if (cuts.empty()) return typed;
  typed.count = cuts.size();
  typed.firstLine = 1 + static_cast<std::size_t>(
                            std::count(bytes->begin(), bytes->begin() + cuts.front().first, '\n'));
  // From the last, so the places of the earlier ones stay; the line breaks
  // around each stay too, and leave an empty line.
  for (auto cut = cuts.rbegin(); cut != cuts.rend(); ++cut) {
    bytes->erase(bytes->begin() + cut->first, bytes->begin() + cut->first + cut->second);
  }
  return typed;
}

// The file as it stands, read by us and never by QSettings: opened
// without waiting and checked on the open descriptor, so a name that turns
// into a named pipe or a larger file between any look and the read holds
// nothing up. Empty, with no refusal, where there is no file to read (absent,
// or out of reach); `refused` gets the reason for anything else that is no
// file to read, `unreadable` the system's reason for a file that cannot be.
struct FileNow {
  std::optional<std::vector<std::uint8_t>> bytes;  // the typed values taken out
  std::optional<std::string> refused;
  std::optional<std::string> unreadable;
  TypedValues typed;
};

FileNow ReadSettingsFile(const QString& path) {
  FileNow now;
  const std::string name = QFile::encodeName(path).toStdString();
  try {
    now.bytes = ReadRegularFile(name, kMaxSettingsFileBytes);
    now.typed = TakeOutTypedValues(&*now.bytes);
  } catch (const EFileRefused& e) {
    now.refused = e.what();
  } catch (const EInOutError& e) {
    // Absent, as at the first start, or out of reach (a folder on the way
    // that may not be searched): no file to read, and a save says if it
    // cannot write. A file that is there but cannot be read is said.
    struct stat info {};
    if (e.code() != ENOENT && ::stat(name.c_str(), &info) == 0) now.unreadable = e.what();
  }
  return now;
}

// A private folder (mode 0700, removed with it) where QSettings reads and
// writes a copy of the file: QSettings never opens the real one, nor the
// lock file it keeps beside whatever it opens, so nothing planted at either
// name can hold it up.
class PrivateCopy {
 public:
  // Whether the folder could be made.
  bool isValid() const { return folder_.isValid(); }
  QString path() const { return folder_.filePath(QStringLiteral("drelmar-monitor.conf")); }
  // Puts `bytes` in the copy; false when they cannot be written.
  bool Fill(const std::vector<std::uint8_t>& bytes) const {
    QFile copy(path());
    return copy.open(QIODevice::WriteOnly) &&
           copy.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size()) &&
           copy.flush();
  }
  // The copy's bytes as QSettings left them; nothing when it cannot be read.
  std::optional<std::vector<std::uint8_t>> Bytes() const {
    QFile copy(path());
    if (!copy.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray text = copy.readAll();
    return std::vector<std::uint8_t>(text.begin(), text.end());
  }

 private:
  QTemporaryDir folder_;
};

// Writes `settings` to the file at `path` with QSettings, which keeps the
// keys it finds there and does not know. Returns whether that succeeded.
bool WriteSettings(const QString& path, const MonitorSettings& settings) {
  QSettings file(path, QSettings::IniFormat);
  file.setValue(QStringLiteral("view/refresh"), settings.refreshSeconds);
  for (const auto& [order, name] : kSortNames) {
    if (order == settings.sortOrder) {
      file.setValue(QStringLiteral("view/sort"), QLatin1String(name));
    }
  }
  // QSettings writes an empty list as "@Invalid()"; an empty line reads
  // back as no friends all the same.
  file.setValue(QStringLiteral("players/friends"),
                settings.friends.isEmpty() ? QVariant(QString()) : QVariant(settings.friends));
  file.setValue(QStringLiteral("view/closeToTray"), settings.closeToTray);
  file.setValue(QStringLiteral("tray/told"), settings.trayTold);
  file.setValue(QStringLiteral("game/program"), settings.gameProgram);
  file.setValue(QStringLiteral("game/arguments"), settings.gameArguments.isEmpty()
                                                      ? QVariant(QString())
                                                      : QVariant(settings.gameArguments));
  file.sync();
  return file.status() == QSettings::NoError;
}

}  // namespace

QString MonitorSettings::Path() {
  const std::string config = UserFolder("XDG_CONFIG_HOME", ".config");
  if (config.empty()) return {};
  return QString::fromLocal8Bit(config) + QStringLiteral("/drelmar-monitor/drelmar-monitor.conf");
}

MonitorSettings MonitorSettings::Load() {
  MonitorSettings settings;
  const QString path = Path();
  if (path.isEmpty()) return settings;
  const FileNow now = ReadSettingsFile(path);
  if (now.refused) {
    settings.fileRefused = true;
    std::fprintf(stderr,
                 "drelmar-monitor: %s: %s; the defaults are used, and the file is left as it is\n",
                 qPrintable(path), now.refused->c_str());
    return settings;
  }
  // Said at start, not at the first save: friends and a beat that do not
  // come back would otherwise go unexplained.
  if (now.unreadable) {
    std::fprintf(stderr,
                 "drelmar-monitor: the settings in %s cannot be read; the defaults are used\n",
                 qPrintable(path));
    return settings;
  }
  if (!now.bytes) return settings;
  if (now.typed.count == 1) {
    std::fprintf(stderr,
                 "drelmar-monitor: %s: the value on line %zu begins with @ and is not read; its "
                 "default is used\n",
                 qPrintable(path), now.typed.firstLine);
  } else if (now.typed.count > 1) {
    std::fprintf(stderr,
                 "drelmar-monitor: %s: %zu values, the first on line %zu, begin with @ and are not "
                 "read; their defaults are used\n",
                 qPrintable(path), now.typed.count, now.typed.firstLine);
  }
  const PrivateCopy copy;
  if (!copy.isValid() || !copy.Fill(*now.bytes)) {
    std::fprintf(stderr,
                 "drelmar-monitor: the settings in %s cannot be read (no room for a private copy "
                 "in %s); the defaults are used\n",
                 qPrintable(path), qPrintable(QDir::tempPath()));
    return settings;
  }
  const QSettings file(copy.path(), QSettings::IniFormat);
  bool number = false;
  const int refresh = file.value(QStringLiteral("view/refresh")).toString().toInt(&number);
  if (number &&
      std::find(kRefreshChoices.begin(), kRefreshChoices.end(), refresh) != kRefreshChoices.end()) {
    settings.refreshSeconds = refresh;
  }
  const QString sort = file.value(QStringLiteral("view/sort")).toString();
  for (const auto& [order, name] : kSortNames) {
    if (sort == QLatin1String(name)) settings.sortOrder = order;
  }
  for (const QString& name : file.value(QStringLiteral("players/friends")).toStringList()) {
    if (!name.trimmed().isEmpty()) settings.friends << name.trimmed();
  }
  // Anything but "false" keeps the window going to the tray, as it starts.
  settings.closeToTray =
      file.value(QStringLiteral("view/closeToTray")).toString() != QLatin1String("false");
  settings.trayTold = file.value(QStringLiteral("tray/told")).toString() == QLatin1String("true");
  settings.gameProgram = file.value(QStringLiteral("game/program")).toString();
  // A list of one empty argument reads back as an empty text: no arguments.
  const QVariant arguments = file.value(QStringLiteral("game/arguments"));
  if (arguments.typeId() == QMetaType::QStringList || !arguments.toString().isEmpty()) {
    settings.gameArguments = arguments.toStringList();
  }
  return settings;
}

void MonitorSettings::Save() {
  static bool said = false;  // once a run is enough
  // Said at load, and nothing to write over.
  if (fileRefused) return;
  const QString path = Path();
  bool saved = false;
  std::optional<std::string> refused;
  if (!path.isEmpty()) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSettings keeps the keys it finds and does not know, so the file is
    // read again as it now stands, with the same care as at load; one that
    // is there but cannot be read is not written over with a part of it.
    const FileNow now = ReadSettingsFile(path);
    refused = now.refused;
    const PrivateCopy copy;
    if (!refused && !now.unreadable && copy.isValid() && (!now.bytes || copy.Fill(*now.bytes)) &&
        WriteSettings(copy.path(), *this)) {
      if (const auto bytes = copy.Bytes()) {
        try {
          ReplaceFile(*bytes, QFile::encodeName(path).toStdString());
          saved = true;
        } catch (const EFileRefused& e) {
          refused = e.what();  // it became something else since the read
        } catch (const EInOutError&) {
        }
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
                 qPrintable(path), refused->c_str());
  } else {
    std::fprintf(stderr,
                 "drelmar-monitor: the settings cannot be kept in %s; they last until the "
                 "monitor ends\n",
                 path.isEmpty() ? "a config folder (no home folder)" : qPrintable(path));
  }
}

bool MonitorSettings::FitsInFile() const {
  // Each UTF-16 unit of a name takes a byte of the file at least, and each
  // name a separator: a list past the bound by that count alone needs no
  // scratch file of its size.
  std::size_t least = static_cast<std::size_t>(gameProgram.size());
  for (const QString& name : friends) least += static_cast<std::size_t>(name.size()) + 1;
  for (const QString& argument : gameArguments) {
    least += static_cast<std::size_t>(argument.size()) + 1;
  }
  if (least > kMaxSettingsFileBytes) return false;
  const PrivateCopy copy;
  if (copy.isValid()) {
    // Keys the file holds that QSettings does not know stay in it and count
    // too; they are read as Save reads them.
    const QString path = Path();
    std::optional<std::vector<std::uint8_t>> bytes;
    if (!path.isEmpty() && !fileRefused) bytes = ReadSettingsFile(path).bytes;
    if ((!bytes || copy.Fill(*bytes)) && WriteSettings(copy.path(), *this)) {
      return static_cast<std::uintmax_t>(QFileInfo(copy.path()).size()) <= kMaxSettingsFileBytes;
    }
  }
  // Nowhere to measure: the most the text can take.
  return kMostBytesPerUnit * least + kMostBesideFriends <= kMaxSettingsFileBytes;
}

}  // namespace drelmar
