// Turns the requests to end from outside (platform/quit.h: SIGTERM, SIGINT
// and SIGHUP here) into a call on the user-interface thread, so the monitor
// leaves through its normal end sequence (and saves its list) instead of
// dying.
#ifndef DRELMAR_UI_QUITSIGNALS_H_
#define DRELMAR_UI_QUITSIGNALS_H_

#include <functional>

class QObject;

namespace drelmar {

// `on_quit` runs from `owner`'s event loop, once for each request, and no
// more once `owner` is gone. Returns false when the requests could not be
// hooked.
bool InstallQuitSignals(QObject* owner, std::function<void()> on_quit);

}  // namespace drelmar

#endif  // DRELMAR_UI_QUITSIGNALS_H_
