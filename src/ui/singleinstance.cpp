#include "ui/singleinstance.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/process.h"

namespace drelmar {

namespace {

// A copy that holds the name but does not answer within this is taken for
// hung: the start goes on rather than wait on it.
constexpr int kRaiseTimeoutMs = 5000;

// The name of a program's file: a copy of the monitor runs a file of the
// same name as this one, wherever it was installed.
std::optional<std::string> FileName(const std::optional<std::string>& program) {
  if (!program) return std::nullopt;
  return std::filesystem::path(*program).filename().string();
}

}  // namespace

bool SessionBusMayBeThere() {
  if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
  if (!qEnvironmentVariableIsEmpty("DISPLAY")) return true;
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  return !runtime.isEmpty() && PathExists((runtime + "/bus").toStdString());
}

bool RaiseRunningCopy() {
  if (!SessionBusMayBeThere()) return false;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusConnectionInterface* daemon = bus.interface();
  const QString name = QString::fromLatin1(kMonitorBusName);
  const QDBusReply<QString> owner = daemon->serviceOwner(name);
  if (!owner.isValid()) return false;
  // Any program of any user may take the name first: only a copy of this
  // program, run by this user, is raised, or every start would answer to
  // the stranger and leave. Who holds it and who asks, as the bus knows
  // them.
  const QDBusReply<uint> owner_user = daemon->serviceUid(owner.value());
  const QDBusReply<uint> own_user = daemon->serviceUid(bus.baseService());
  const QDBusReply<uint> owner_pid = daemon->servicePid(owner.value());
  const std::optional<std::string> owner_program =
      owner_pid.isValid() ? ProgramFileOf(owner_pid.value()) : std::nullopt;
  const std::optional<std::string> owner_name = FileName(owner_program);
  const std::optional<std::string> own_name =
      FileName(ProgramFileOf(static_cast<std::uint32_t>(QCoreApplication::applicationPid())));
  const bool copy = owner_user.isValid() && own_user.isValid() &&
                    owner_user.value() == own_user.value() && owner_name && own_name &&
                    *owner_name == *own_name;
  if (!copy) {
    std::fprintf(stderr,
                 "drelmar-monitor: the name %s on the session bus is held by process %s (%s) of "
                 "user %s, which is not a copy of this program of this user; this copy starts "
                 "without the name, and a second start will not find it\n",
                 kMonitorBusName,
                 owner_pid.isValid() ? std::to_string(owner_pid.value()).c_str() : "unknown",
                 owner_program ? owner_program->c_str() : "program unknown",
                 owner_user.isValid() ? std::to_string(owner_user.value()).c_str() : "unknown");
    return false;
  }
  // To the holder that was checked, not to the name, which may change
  // hands in between.
  const QDBusMessage call = QDBusMessage::createMethodCall(
      owner.value(), QString::fromLatin1(kMonitorBusPath), name, QStringLiteral("Raise"));
  if (bus.call(call, QDBus::Block, kRaiseTimeoutMs).type() != QDBusMessage::ReplyMessage) {
    return false;
  }
  std::fprintf(stderr, "drelmar-monitor: raised the copy already running, process %u (%s)\n",
               owner_pid.value(), owner_program->c_str());
  return true;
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
