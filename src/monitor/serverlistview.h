// The drawn list's view of the rows: which rows show and which server is
// selected. It works in rows; the window turns pixels into rows. The
// selection is a server (its ip:port), not a row index, so it stays with its
// server when rows move under it. No Qt here: the view is tested without a
// window.
#ifndef DRELMAR_MONITOR_SERVERLISTVIEW_H_
#define DRELMAR_MONITOR_SERVERLISTVIEW_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "polling/serverinfo.h"
#include "utils/utils.h"

namespace drelmar {

// Height of one line of the drawn server list, in pixels.
inline constexpr int kRowHeight = 14;
// The drawn list's box, in pixels, the same in every front end.
inline constexpr int kListWidth = 586;
inline constexpr int kListHeight = 249;
// How many rows the box shows whole: a page for Page Up and Page Down.
inline constexpr std::int32_t kPageRows = kListHeight / kRowHeight;

// What a silent server's row says in place of its map (UTF-8).
inline constexpr char kNoAnswerText[] = "нет ответа";

// What a screen reader says for a row (UTF-8): name, map, players, version
// and ping, plain and decoded, for example "Red Dragon Arena, desert, 7/16,
// 1.0.4, 11 ms"; for a silent server, its address and kNoAnswerText.
std::string AccessibleRowText(const TServerInfo& row);

class ServerListView {
 public:
  // The first row shown: 0 until the user scrolls, and again after Reset.
  // Arriving rows never move it.
  std::int32_t top() const { return top_; }
  // The selected server, whether or not it has a row now.
  const std::optional<TServerAddress>& selectedServer() const { return selected_; }
  // The index of the selected server's row in `rows`, or -1.
  std::int32_t SelectedIndex(std::span<const TServerInfo> rows) const;

  // Nothing selected, the list from the top: a new refresh.
  void Reset();
  // Selects the row `line` lines below the first row shown: none for a
  // negative line or one without a row.
  void SelectLine(std::int32_t line, std::span<const TServerInfo> rows);
  // Selects row `index`, kept within the rows, and scrolls so it shows
  // whole. Returns false, changing nothing, without rows.
  bool SelectRow(std::int32_t index, std::span<const TServerInfo> rows);
  // Shows the list from row `first` on, kept between 0 and the top that
  // shows the last of `row_count` rows whole. Returns whether that moved it.
  bool ScrollTo(std::int32_t first, std::int32_t row_count);
  // The last row that shows whole (or the last row, if fewer).
  std::int32_t LastShownRow(std::int32_t row_count) const;
  // Whether row `index` shows whole.
  bool ShowsRow(std::int32_t index) const { return index >= top_ && index < top_ + kPageRows; }

 private:
  std::optional<TServerAddress> selected_;
  std::int32_t top_ = 0;
  // Where the selected server's row was last found: rows seldom move, so
  // the search is seldom needed.
  mutable std::int32_t found_at_ = -1;
};

}  // namespace drelmar

#endif  // DRELMAR_MONITOR_SERVERLISTVIEW_H_
