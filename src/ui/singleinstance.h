// One monitor a session: the running copy holds a name on the session bus,
// and a second start asks it to show its window instead of opening a
// second one (and finding port 3122 taken). Without a session bus each
// start runs as before.
#ifndef DRELMAR_UI_SINGLEINSTANCE_H_
#define DRELMAR_UI_SINGLEINSTANCE_H_

#include <QObject>
#include <functional>

namespace drelmar {

inline constexpr char kMonitorBusName[] = "org.drelmar.Monitor";
inline constexpr char kMonitorBusPath[] = "/org/drelmar/Monitor";

// Whether a session bus can be found at all: libdbus takes the address in
// DBUS_SESSION_BUS_ADDRESS, else the socket "bus" in XDG_RUNTIME_DIR, else
// starts one through X11, which needs a display. False with none of the
// three, where asking Qt would start its bus thread only to learn the same.
bool SessionBusMayBeThere();

// Asks the copy that holds kMonitorBusName to raise its window, and says
// on standard error which process it raised. Returns true once it has
// answered; false when no copy holds the name, there is no session bus, or
// the copy did not answer in time, so this start goes on. A holder that is
// not a copy, a program by another name or one of another user, is never
// asked: this start goes on, and says who holds the name it cannot take.
bool RaiseRunningCopy();

// The running copy's side: Raise, called over the bus, calls `raise`.
class MonitorBusName : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.drelmar.Monitor")

 public:
  MonitorBusName(std::function<void()> raise, QObject* parent);

  // Takes the name and serves Raise on the session bus. Returns false,
  // saying why on standard error, where the bus or the name is not to be
  // had.
  bool Claim();

 public Q_SLOTS:
  Q_SCRIPTABLE void Raise();

 private:
  std::function<void()> raise_;
};

}  // namespace drelmar

#endif  // DRELMAR_UI_SINGLEINSTANCE_H_
