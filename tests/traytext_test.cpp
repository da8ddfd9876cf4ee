// The tray's tooltip: the counts with their Russian forms, and the friends.
#include "monitor/traytext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace drelmar {
namespace {

TEST(TrayTextTest, RussianPluralFormsFollowTheLastTwoDigits) {
  const struct {
    std::uint64_t count;
    const char* form;
  } cases[] = {{0, "серверов"},   {1, "сервер"},     {2, "сервера"},    {4, "сервера"},
               {5, "серверов"},   {11, "серверов"},  {12, "серверов"},  {14, "серверов"},
               {15, "серверов"},  {21, "сервер"},    {22, "сервера"},   {25, "серверов"},
               {101, "сервер"},   {111, "серверов"}, {112, "серверов"}, {1004, "сервера"},
               {1011, "серверов"}};
  for (const auto& c : cases) {
    EXPECT_STREQ(RussianPlural(c.count, "сервер", "сервера", "серверов"), c.form) << c.count;
  }
}

TServerInfo Row(std::int32_t cnum, bool silent = false) {
  TServerInfo row;
  row.cnum = cnum;
  row.silent = silent;
  return row;
}

TEST(TrayTextTest, TooltipCountsAnsweringServersTheirPlayersAndNamesFriends) {
  EXPECT_EQ(TrayTooltip({Row(7), Row(10), Row(0)}, {"Иван", "Петя"}),
            "3 сервера · 17 игроков · друзья: Иван, Петя");
  EXPECT_EQ(TrayTooltip({Row(1), Row(5, true)}, {}), "1 сервер · 1 игрок")
      << "a silent row counts for nothing";
  EXPECT_EQ(TrayTooltip({}, {}), "0 серверов · 0 игроков");
  EXPECT_EQ(TrayTooltip({Row(-3), Row(24)}, {}), "2 сервера · 24 игрока")
      << "a negative count from a server adds nothing";
  std::vector<std::string> twelve;
  for (int i = 1; i <= 12; ++i) twelve.push_back("f" + std::to_string(i));
  EXPECT_EQ(TrayTooltip({Row(12)}, twelve),
            "1 сервер · 12 игроков · друзья: f1, f2, f3, f4, f5, f6, f7, f8, f9, f10 и ещё 2");
}

}  // namespace
}  // namespace drelmar
