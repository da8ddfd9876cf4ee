// The drawn server list for assistive technology: a list with one item per
// server row, each read as a person reads the line, the selected one marked.
#ifndef DRELMAR_UI_SERVERLISTACCESSIBLE_H_
#define DRELMAR_UI_SERVERLISTACCESSIBLE_H_

#include <QString>

#include "polling/serverinfo.h"

class QWidget;

namespace drelmar {

class PollState;

// What a screen reader says for a row: name, map, players, version and ping,
// plain and decoded, for example "Red Dragon Arena, desert, 7/16, 1.0.4, 11 ms".
QString AccessibleRowText(const TServerInfo& row);

// Makes `list` (the paint box drawing `state`) answer as a list of its rows.
// Call once before the list is first asked for.
void MakeServerListAccessible(QWidget* list, const PollState& state);

// Tells assistive technology that the selection of `list` changed.
void AnnounceSelection(QWidget* list, const PollState& state);

}  // namespace drelmar

#endif  // DRELMAR_UI_SERVERLISTACCESSIBLE_H_
