/*
 * Selection and scrolling over rows that the caller passes in on each call. The view keeps only
 * the selected address, the first row shown and a cached index of the selected row. SelectLine and
 * SelectRow set both the address and the cache. SelectedIndex trusts the cache only after checking
 * it against the rows.
 */
#include "monitor/serverlistview.h"

#include <algorithm>

#include "text/plaintext.h"

namespace drelmar {

std::string AccessibleRowText(const TServerInfo& row) {
  // A silent row has no name or map to speak, so its address takes their place.
  if (row.silent) return FormatAddressText(row.ip, row.port) + ", " + kNoAnswerText;
  return PlainText(row.name) + ", " + PlainText(row.world) + ", " + std::to_string(row.cnum) + "/" +
         std::to_string(row.cmax) + ", " + PlainText(row.ver) + ", " + std::to_string(row.ping) +
         " ms";
}

std::int32_t ServerListView::SelectedIndex(std::span<const TServerInfo> rows) const {
  if (!selected_) return -1;
  const auto count = static_cast<std::int32_t>(rows.size());
  // The cache counts only while it is within the rows and still holds the same server, so rows
  // that moved or shrank fall through to the search.
  if (found_at_ >= 0 && found_at_ < count && rows[found_at_].address() == *selected_) {
    return found_at_;
  }
  const auto it = std::find_if(rows.begin(), rows.end(),
                               [&](const TServerInfo& row) { return row.address() == *selected_; });
  // When the server has no row now, the cache is set to -1, and the next call searches again.
  found_at_ = it == rows.end() ? -1 : static_cast<std::int32_t>(it - rows.begin());
  return found_at_;
}

void ServerListView::Reset() {
  selected_.reset();
  found_at_ = -1;
  top_ = 0;
}

void ServerListView::SelectLine(std::int32_t line, std::span<const TServerInfo> rows) {
  // The sum is taken in 64 bits so that top_ plus line cannot overflow.
  const std::int64_t index = static_cast<std::int64_t>(top_) + line;
  if (line < 0 || index >= static_cast<std::int64_t>(rows.size())) {
    selected_.reset();
    return;
  }
  found_at_ = static_cast<std::int32_t>(index);
  selected_ = rows[found_at_].address();
}

bool ServerListView::SelectRow(std::int32_t index, std::span<const TServerInfo> rows) {
  if (rows.empty()) return false;
  // Rows are known not to be empty, so the upper bound is at least 0; for example, index 40 in 10
  // rows selects 9.
  found_at_ = std::clamp(index, 0, static_cast<std::int32_t>(rows.size()) - 1);
  selected_ = rows[found_at_].address();
  if (found_at_ < top_) {
    top_ = found_at_;
  } else if (found_at_ >= top_ + kPageRows) {
    top_ = found_at_ - kPageRows + 1;
  }
  return true;
}

bool ServerListView::ScrollTo(std::int32_t first, std::int32_t row_count) {
  const std::int32_t before = top_;
  // The max keeps the bound at 0 when all rows fit on a page; for example, 10 rows always give
  // top_ 0.
  top_ = std::clamp(first, 0, std::max(0, row_count - kPageRows));
  return top_ != before;
}

std::int32_t ServerListView::LastShownRow(std::int32_t row_count) const {
  // With top_ 4 and 30 rows this gives 20; with no rows it gives -1.
  return std::min(top_ + kPageRows, row_count) - 1;
}

}  // namespace drelmar
