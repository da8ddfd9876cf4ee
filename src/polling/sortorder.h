// The orders the server list can take: the poll state sorts its rows by
// one, the menus offer them and the settings file keeps the chosen one. A
// header of its own, so those that only name an order need not take in the
// whole poll state.
#ifndef DRELMAR_POLLING_SORTORDER_H_
#define DRELMAR_POLLING_SORTORDER_H_

namespace drelmar {

// Silent rows always come last, and rows equal in the column keep the order
// of their first answers.
enum class SortOrder {
  kArrival,  // the order of the first answers
  kName,     // by the name's plain text, in any case (text/plaintext.h: SortKey)
  kMap,      // by the map's, the same way
  kPlayers,  // most players first
  kPing,     // lowest ping first
};

}  // namespace drelmar

#endif  // DRELMAR_POLLING_SORTORDER_H_
