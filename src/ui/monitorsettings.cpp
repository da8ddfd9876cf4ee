#include "ui/monitorsettings.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QVariant>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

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

// Why the file at `path` is not to be opened, found without opening it: a
// named pipe would hold up whoever opens it to read, a device may act on
// being opened, and a large file would be read whole into memory. Nothing
// for an absent file or a regular one within kMaxSettingsFileBytes.
std::optional<std::string> WhyRefused(const QString& path) {
  struct stat info {};
  // Absent, as at the first start, or out of reach (a folder on the way
  // that may not be searched): an open fails there just the same, so
  // QSettings finds nothing to read, and a save says if it cannot write.
  if (::stat(QFile::encodeName(path).constData(), &info) != 0) return std::nullopt;
  if (!S_ISREG(info.st_mode)) {
    return std::string(EFileRefused::NotARegularFile(info.st_mode).what());
  }
  if (static_cast<std::uintmax_t>(info.st_size) > kMaxSettingsFileBytes) {
    return std::string(EFileRefused::TooLarge(kMaxSettingsFileBytes).what());
  }
  return std::nullopt;
}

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
  if (const auto why = WhyRefused(path)) {
    settings.fileRefused = true;
    std::fprintf(stderr,
                 "drelmar-monitor: %s: %s; the defaults are used, and the file is left as it is\n",
                 qPrintable(path), why->c_str());
    return settings;
  }
  const QSettings file(path, QSettings::IniFormat);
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
  // Said at start, not at the first save: friends and a beat that do not
  // come back would otherwise go unexplained.
  if (file.status() == QSettings::AccessError) {
    std::fprintf(stderr,
                 "drelmar-monitor: the settings in %s cannot be read; the defaults are used\n",
                 qPrintable(path));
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
    // QSettings reads the file again before it writes: the same look as at
    // load first, as the file may have changed since.
    refused = WhyRefused(path);
    fileRefused = refused.has_value();
    saved = !refused && WriteSettings(path, *this);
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
  const QTemporaryDir scratch;
  if (scratch.isValid()) {
    const QString copy = scratch.filePath(QStringLiteral("drelmar-monitor.conf"));
    // Keys the file holds that QSettings does not know stay in it and count
    // too. A file Load would refuse is never opened here either.
    const QString path = Path();
    if (!path.isEmpty() && !fileRefused && !WhyRefused(path) && QFileInfo::exists(path)) {
      QFile::copy(path, copy);
    }
    if (WriteSettings(copy, *this)) {
      return static_cast<std::uintmax_t>(QFileInfo(copy).size()) <= kMaxSettingsFileBytes;
    }
  }
  // Nowhere to measure: the most the text can take.
  return kMostBytesPerUnit * least + kMostBesideFriends <= kMaxSettingsFileBytes;
}

}  // namespace drelmar
