#include "ui/monitorsettings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QVariant>
#include <algorithm>
#include <cstdio>

#include "utils.h"

namespace drelmar {

namespace {

constexpr std::array<std::pair<SortOrder, const char*>, 5> kSortNames = {{
    {SortOrder::kArrival, "arrival"},
    {SortOrder::kName, "name"},
    {SortOrder::kMap, "map"},
    {SortOrder::kPlayers, "players"},
    {SortOrder::kPing, "ping"},
}};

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
  // Said at start, not at the first save: friends and a beat that do not
  // come back would otherwise go unexplained.
  if (file.status() == QSettings::AccessError) {
    std::fprintf(stderr,
                 "drelmar-monitor: the settings in %s cannot be read; the defaults are used\n",
                 qPrintable(path));
  }
  return settings;
}

void MonitorSettings::Save() const {
  static bool said = false;  // once a run is enough
  const QString path = Path();
  bool saved = false;
  if (!path.isEmpty()) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSettings file(path, QSettings::IniFormat);
    file.setValue(QStringLiteral("view/refresh"), refreshSeconds);
    for (const auto& [order, name] : kSortNames) {
      if (order == sortOrder) file.setValue(QStringLiteral("view/sort"), QLatin1String(name));
    }
    // QSettings writes an empty list as "@Invalid()"; an empty line reads
    // back as no friends all the same.
    file.setValue(QStringLiteral("players/friends"),
                  friends.isEmpty() ? QVariant(QString()) : QVariant(friends));
    file.sync();
    saved = file.status() == QSettings::NoError;
  }
  if (!saved && !said) {
    said = true;
    std::fprintf(stderr,
                 "drelmar-monitor: the settings cannot be kept in %s; they last until the "
                 "monitor ends\n",
                 path.isEmpty() ? "a config folder (no home folder)" : qPrintable(path));
  }
}

}  // namespace drelmar
