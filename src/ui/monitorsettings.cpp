#include "ui/monitorsettings.h"

#include <sys/stat.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QVariant>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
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

// The file as it stands, read by us and never by QSettings: opened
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

FileNow ReadSettingsFile(const QString& path) {
  FileNow now;
  const std::string name = QFile::encodeName(path).toStdString();
  try {
    now.bytes = ReadRegularFile(name, kMaxSettingsFileBytes);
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
  const std::string config = UserFolder(UserFolderKind::kConfig);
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
