// The drawn server list for assistive technology: a list with one item per
// server row, each read as a person reads the line (AccessibleRowText in
// monitor/serverlistview.h), the selected one marked.
#ifndef DRELMAR_UI_SERVERLISTACCESSIBLE_H_
#define DRELMAR_UI_SERVERLISTACCESSIBLE_H_

#include <QString>
#include <cstdint>

#include "polling/serverinfo.h"

class QWidget;

namespace drelmar {

class PollState;
class ServerListView;

// Makes `list` (the paint box drawing the rows of `state` as `view` shows
// them) answer as a list of its rows. Call once before the list is first
// asked for.
void MakeServerListAccessible(QWidget* list, const PollState& state, const ServerListView& view);

// Tells assistive technology that the selection of `list` is now row
// `selected` (-1: none).
void AnnounceSelection(QWidget* list, std::int32_t selected);

}  // namespace drelmar

#endif  // DRELMAR_UI_SERVERLISTACCESSIBLE_H_
