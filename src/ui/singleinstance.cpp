#include "ui/singleinstance.h"

#include <sys/stat.h>

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <cstdio>

namespace drelmar {

namespace {

// A copy that holds the name but does not answer within this is taken for
// hung: the start goes on rather than wait on it.
constexpr int kRaiseTimeoutMs = 5000;

}  // namespace

bool SessionBusMayBeThere() {
  if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
  if (!qEnvironmentVariableIsEmpty("DISPLAY")) return true;
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  struct stat info {};
  return !runtime.isEmpty() && ::stat((runtime + "/bus").constData(), &info) == 0;
}

bool RaiseRunningCopy() {
  if (!SessionBusMayBeThere()) return false;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  const QString name = QString::fromLatin1(kMonitorBusName);
  if (!bus.interface()->isServiceRegistered(name).value()) return false;
  const QDBusMessage call = QDBusMessage::createMethodCall(
      name, QString::fromLatin1(kMonitorBusPath), name, QStringLiteral("Raise"));
  return bus.call(call, QDBus::Block, kRaiseTimeoutMs).type() == QDBusMessage::ReplyMessage;
}

MonitorBusName::MonitorBusName(std::function<void()> raise, QObject* parent)
    : QObject(parent), raise_(std::move(raise)) {}

bool MonitorBusName::Claim() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  if (!bus.registerObject(QString::fromLatin1(kMonitorBusPath), this,
                          QDBusConnection::ExportScriptableSlots) ||
      !bus.registerService(QString::fromLatin1(kMonitorBusName))) {
    std::fprintf(stderr,
                 "drelmar-monitor: the name %s is not to be had on the session bus; a second "
                 "start will not find this window\n",
                 kMonitorBusName);
    return false;
  }
  return true;
}

void MonitorBusName::Raise() {
  if (raise_) raise_();
}

}  // namespace drelmar
