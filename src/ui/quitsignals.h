// Turns SIGTERM, SIGINT and SIGHUP into a call on the user-interface thread,
// so the monitor leaves through its normal end sequence (and saves its list)
// instead of dying.
#ifndef DRELMAR_UI_QUITSIGNALS_H_
#define DRELMAR_UI_QUITSIGNALS_H_

#include <functional>

class QObject;

namespace drelmar {

// `on_quit` runs from the event loop, never from the signal handler. Returns
// false when the signals could not be hooked.
bool InstallQuitSignals(QObject* owner, std::function<void()> on_quit);

}  // namespace drelmar

#endif  // DRELMAR_UI_QUITSIGNALS_H_
