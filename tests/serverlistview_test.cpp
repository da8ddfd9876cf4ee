// The list's view in rows: what shows, which server is selected, and what
// a screen reader says of a row.
#include "monitor/serverlistview.h"

#include <gtest/gtest.h>

#include <span>
#include <vector>

namespace drelmar {
namespace {

std::vector<TServerInfo> Rows(int count, std::uint16_t first_port = 27000) {
  std::vector<TServerInfo> rows(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    rows[static_cast<std::size_t>(i)].ip = {10, 0, 0, 1};
    rows[static_cast<std::size_t>(i)].port = static_cast<std::uint16_t>(first_port + i);
  }
  return rows;
}

// A list longer than the box scrolls: `top` stays where the last row shows
// whole at the bottom at most, lines count from it, keys' selections bring
// their row into view, and a reset starts from the top again.
TEST(ServerListViewTest, ScrollsWithinItsRowsAndLinesCountFromTheTop) {
  const auto rows = Rows(30);
  ServerListView view;
  EXPECT_FALSE(view.ScrollTo(-5, 30)) << "nothing moved";
  EXPECT_EQ(view.top(), 0);
  EXPECT_TRUE(view.ScrollTo(100, 30));
  EXPECT_EQ(view.top(), 30 - 17) << "the last row shows whole at the bottom";

  view.SelectLine(2, rows);
  EXPECT_EQ(view.SelectedIndex(rows), 13 + 2);
  view.SelectLine(-1, rows);
  EXPECT_EQ(view.SelectedIndex(rows), -1);
  view.SelectLine(17, rows);
  EXPECT_EQ(view.SelectedIndex(rows), -1) << "no row below the last";

  const struct {
    std::int32_t index, selected, top;
  } moves[] = {{0, 0, 0}, {16, 16, 0}, {17, 17, 1}, {29, 29, 13}, {40, 29, 13}, {-3, 0, 0}};
  for (const auto& m : moves) {
    EXPECT_TRUE(view.SelectRow(m.index, rows));
    EXPECT_EQ(view.SelectedIndex(rows), m.selected) << m.index;
    EXPECT_EQ(view.top(), m.top) << m.index;
  }
  view.ScrollTo(10, 30);
  EXPECT_EQ(view.LastShownRow(40), 26) << "arriving rows never move the list";

  view.Reset();
  EXPECT_EQ(view.top(), 0);
  EXPECT_EQ(view.SelectedIndex(rows), -1);
  const std::vector<TServerInfo> none;
  EXPECT_FALSE(view.ScrollTo(3, 0)) << "no rows: nothing to scroll";
  EXPECT_FALSE(view.SelectRow(0, none)) << "no rows: keys do nothing";
}

// A line selects the row it shows, counted from the first row shown; a line
// above the box or past the last row selects nothing, and lets go of what was
// selected. One server more follows the rows given, as a longer list's next
// row would: a line past the last row must not reach it.
TEST(ServerListViewTest, LinesSelectTheRowTheyShowAndNothingPastTheLast) {
  const auto servers = Rows(31);
  const std::span<const TServerInfo> rows(servers.data(), 30);
  const struct {
    std::int32_t top, line, selected;
  } cases[] = {
      {0, 0, 0},   {0, 16, 16},  {0, 29, 29},  {0, 30, -1},  {0, -1, -1},
      {13, 0, 13}, {13, 16, 29}, {13, 17, -1}, {13, 18, -1},
  };
  for (const auto& c : cases) {
    ServerListView view;
    view.ScrollTo(c.top, 30);
    ASSERT_EQ(view.top(), c.top);
    view.SelectLine(0, rows);  // something selected before
    view.SelectLine(c.line, rows);
    EXPECT_EQ(view.SelectedIndex(servers), c.selected) << "top " << c.top << ", line " << c.line;
    EXPECT_EQ(view.selectedServer().has_value(), c.selected >= 0)
        << "top " << c.top << ", line " << c.line;
  }
}

// The selection is the server, not the row index: it stays on its server
// when rows come before it or its row changes in place, and there is none
// while its server has no row.
TEST(ServerListViewTest, SelectionFollowsItsServer) {
  auto rows = Rows(3);
  ServerListView view;
  view.SelectLine(2, rows);
  const TServerAddress selected = rows[2].address();
  EXPECT_EQ(view.selectedServer(), selected);

  rows.insert(rows.begin() + 1, Rows(1, 30000).front());
  EXPECT_EQ(view.SelectedIndex(rows), 3) << "an answer put before it";
  rows[3] = SilentRow(selected);
  EXPECT_EQ(view.SelectedIndex(rows), 3) << "its row turned silent where it stands";
  rows.erase(rows.begin() + 3);
  EXPECT_EQ(view.SelectedIndex(rows), -1) << "no row, no selection";
  rows.push_back(SilentRow(selected));
  EXPECT_EQ(view.SelectedIndex(rows), 3) << "its row is back";
}

// A row reads as a person reads its line: the texts without their colour
// codes and decoded from Windows-1251, a silent one as its address.
TEST(ServerListViewTest, RowsReadAsTheirLineReads) {
  TServerInfo row;
  row.name = "^1^rRed ^999Dragon \xC0";
  row.world = "^ydesert";
  row.cnum = 7;
  row.cmax = 16;
  row.ver = "^g1.0.4";
  row.ping = 11;
  EXPECT_EQ(AccessibleRowText(row), "^1Red Dragon А, desert, 7/16, 1.0.4, 11 ms");
  row.ping = -3;  // a reply stamped in the future
  EXPECT_EQ(AccessibleRowText(row), "^1Red Dragon А, desert, 7/16, 1.0.4, -3 ms");
  EXPECT_EQ(AccessibleRowText(SilentRow({{127, 0, 0, 1}, 27001})), "127.0.0.1:27001, нет ответа");

  // Whether it shows whole, for a reader that asks what is on the screen.
  const auto rows = Rows(30);
  ServerListView view;
  view.ScrollTo(3, 30);
  EXPECT_FALSE(view.ShowsRow(2));
  EXPECT_TRUE(view.ShowsRow(3));
  EXPECT_TRUE(view.ShowsRow(3 + kPageRows - 1));
  EXPECT_FALSE(view.ShowsRow(3 + kPageRows)) << "the partly shown row";
}

}  // namespace
}  // namespace drelmar
