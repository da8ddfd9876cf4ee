// The fonts of the windows, shared by the main window and the dialogs.
#ifndef DRELMAR_UI_FONTS_H_
#define DRELMAR_UI_FONTS_H_

#include <QFont>

namespace drelmar {

// The window's font: "MS Sans Serif" 8 pt where it exists, else a condensed
// sans-serif face at the same size.
QFont FormFont(int point_size = 8, bool bold = false);

// The server list's font: the window's font without antialiasing.
QFont ListFont();

}  // namespace drelmar

#endif  // DRELMAR_UI_FONTS_H_
