// The error box: how the monitor says that something the user asked for,
// or its start or end, failed. Each box goes to standard error as well, for
// a terminal, a log, and whoever watches the program from outside.
#ifndef DRELMAR_UI_ERRORBOX_H_
#define DRELMAR_UI_ERRORBOX_H_

#include <QString>

#include "platform/files.h"

namespace drelmar {

inline constexpr char kApplicationTitle[] = "Drelmar Monitor";

// Shows an error that left an event handler: its text and a full stop, the
// application's title, an error icon and one OK button. Returns once the
// user has pressed OK.
void ShowErrorBox(const EInOutError& error);
// The same for a text of the monitor's own, shown as it is.
void ShowErrorBox(const QString& text);

}  // namespace drelmar

#endif  // DRELMAR_UI_ERRORBOX_H_
