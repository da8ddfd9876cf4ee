// Texts that come from outside (a server's name, map, version and players,
// a friend's name) handed to the Qt texts that would otherwise read them as
// something else: a tooltip guesses rich text and loads the pictures it
// names, a menu takes '&' for a key mark, a window title takes "[*]" for
// its modified mark. Each function gives what makes that place show the
// text exactly as it came. A label is made plain where it is made
// (Qt::PlainText, as AddLabel in ui/tdialog.h does); a list's items and
// the edits are always plain.
#ifndef DRELMAR_UI_LITERALTEXT_H_
#define DRELMAR_UI_LITERALTEXT_H_

#include <QString>

namespace drelmar {

// For setToolTip: rich text that reads as `text`, spaces and line breaks
// kept, so that nothing in it is taken for markup. Empty for an empty
// text, so no tooltip shows.
QString LiteralToolTip(const QString& text);

// For a menu's entry: `text` with each '&' doubled, so none marks a key.
QString LiteralMenuText(const QString& text);

// For setWindowTitle: `text` with each "[*]" doubled, so none is taken
// for the modified mark and dropped.
QString LiteralWindowTitle(const QString& text);

}  // namespace drelmar

#endif  // DRELMAR_UI_LITERALTEXT_H_
