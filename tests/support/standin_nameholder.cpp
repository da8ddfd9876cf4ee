// A stranger on the session bus: a program that holds the monitor's name
// and serves its Raise, as any program of any user might. It says "ready"
// once the name is its own, and "raise" for each Raise it answers, so a
// test can tell whether a start took it for the running copy.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QObject>
#include <cstdio>

class Holder : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.drelmar.Monitor")

 public Q_SLOTS:
  Q_SCRIPTABLE void Raise() {
    std::printf("raise\n");
    std::fflush(stdout);
  }
};

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  Holder holder;
  if (!bus.registerObject(QStringLiteral("/org/drelmar/Monitor"), &holder,
                          QDBusConnection::ExportScriptableSlots) ||
      !bus.registerService(QStringLiteral("org.drelmar.Monitor"))) {
    std::fprintf(stderr, "standin-nameholder: %s\n", qPrintable(bus.lastError().message()));
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  return app.exec();
}

#include "standin_nameholder.moc"
