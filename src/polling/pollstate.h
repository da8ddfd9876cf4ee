// The poll state: the saved server addresses, the rows made from the replies
// since the last refresh, the selected row and the UDP endpoint. A refresh
// empties the rows and queries every saved address; each poll pass turns the
// waiting datagrams into rows. It draws nothing: its one outlet towards the
// user interface is the RedrawServerList request.
#ifndef DRELMAR_POLLING_POLLSTATE_H_
#define DRELMAR_POLLING_POLLSTATE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "polling/netconnection.h"
#include "polling/protocol.h"
#include "polling/serverinfo.h"
#include "utils.h"

namespace drelmar {

// Height of one line of the drawn server list, in pixels; a vertical position
// in the list maps to a row through it.
inline constexpr int kRowHeight = 14;

// A flood must neither hold the user-interface thread in one pass nor grow the
// rows without end. 128 datagrams a 10 ms tick is 12,800 rows a second, far
// beyond any real refresh (1,000 servers drain in 8 ticks), while one pass
// stays short even when every row is followed by a full redraw.
inline constexpr int kMaxDatagramsPerPass = 128;
// A refresh sends at most this many queries at once and leaves the rest to
// the following passes, the same number a tick: the replies to one batch then
// fit the receive buffer that an ordinary user gets on a stock kernel
// (425,984 bytes, some 500 replies) before the next pass drains them.
inline constexpr int kMaxQueriesPerPass = kMaxDatagramsPerPass;
// Past this many rows further replies are read and dropped until the next
// refresh; a list that long is only ever the work of a flood.
inline constexpr int kMaxRows = 4096;

class PollState {
 public:
  PollState();
  PollState(const PollState&) = delete;
  PollState& operator=(const PollState&) = delete;

  // The saved addresses, in the order they were added; duplicates allowed.
  std::vector<TServerAddress> addresses;
  // One row per datagram taken in since the last refresh, in arrival order.
  std::vector<TServerInfo> rows;
  // Index of the selected row, or -1. Readers still check it against rows.
  std::int32_t selected = -1;
  // The first row the drawn list shows: 0 until the user scrolls, and again
  // after every refresh. Arriving rows never move it.
  std::int32_t top = 0;
  // How many rows the drawn list shows whole; the window sets it from its
  // height.
  std::int32_t pageRows = 17;
  netconnection_t connection;
  std::vector<std::uint8_t> buffer;

  // Carried out by the main window, which draws the whole list before it
  // returns. Without a window it is empty and the request does nothing.
  std::function<void()> redraw;

  std::int32_t addressCount() const { return static_cast<std::int32_t>(addresses.size()); }
  std::int32_t rowCount() const { return static_cast<std::int32_t>(rows.size()); }
  // True when `selected` names an existing row.
  bool HasSelection() const { return selected >= 0 && selected < rowCount(); }

  // Appends `address` without looking for an equal entry.
  void AddServerAddress(const TServerAddress& address);
  // Index of the first entry equal to ip:port, or -1.
  std::int32_t FindServerAddress(const IPv4Address& ip, std::uint16_t port) const;
  // Removes the entry at `index`, keeping the others in order; an index out of
  // range changes nothing.
  void DeleteServerAddress(std::int32_t index);
  // Removes the first entry equal to ip:port, if any.
  void RemoveServerAddress(const IPv4Address& ip, std::uint16_t port);

  // Clears the selection and the rows and queries every saved address once,
  // in list order: the first kMaxQueriesPerPass at once, the rest from the
  // following passes. Makes no redraw request.
  void RefreshServers();
  // Turns the datagrams waiting at the endpoint into rows, with a redraw
  // request after each, until a receive gives nothing or the pass is full;
  // then sends the next batch of the refresh's queries, if any are left.
  void PollReplies();
  // Whether the current refresh still has queries to send.
  bool HasQueriesToSend() const { return next_query_ < std::min(refresh_end_, addresses.size()); }
  // Selects the row under vertical position `y` of the drawn list (none when
  // there is no row there), then requests a redraw.
  void SelectRowAt(std::int32_t y);
  // Shows the list from row `first` on, kept between 0 and the top that
  // shows the last row whole; a redraw request when that moved the list.
  void ScrollTo(std::int32_t first);
  // Selects row `index`, kept within the rows, and scrolls so it shows
  // whole; then requests a redraw. Nothing at all without rows.
  void SelectRow(std::int32_t index);
  // The last row that the list shows whole (or the last row, if fewer).
  std::int32_t LastShownRow() const { return std::min(top + pageRows, rowCount()) - 1; }
  // With a row selected: removes the first saved address equal to the row's
  // sender, refreshes and requests a redraw. Without one: nothing at all.
  void RemoveSelectedServer();

  void RedrawServerList() const {
    if (redraw) redraw();
  }

 private:
  void SendQueries(std::size_t count);

  // The saved addresses that the current refresh still has to ask: from
  // next_query_ up to, not including, refresh_end_.
  std::size_t next_query_ = 0;
  std::size_t refresh_end_ = 0;
};

}  // namespace drelmar

#endif  // DRELMAR_POLLING_POLLSTATE_H_
