// Server texts as a person reads them: matching names in any case and
// sorting them as a reader expects. The monitor's windows and drelmar-query
// read names through the same functions, so one table serves both.
#include "text/plaintext.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace drelmar {
namespace {

// Names are matched as a person reads them: colour codes stripped,
// Windows-1251 decoded, in any case, Cyrillic included, anywhere in the name.
// The first and last letters of each alphabet are here: a fold range that
// stops one letter short goes unnoticed otherwise.
TEST(PlainTextTest, PlayersMatchWithoutColourCodesInAnyCase) {
  const struct {
    const char* players;                // Windows-1251
    const char* wanted;                 // UTF-8
    std::vector<std::string> matching;  // as sent
  } cases[] = {
      {"\xC2\xEE\xE2\xE0\nbob\n", "ВОВА", {"\xC2\xEE\xE2\xE0"}},  // Вова
      {"\xE2\xEE\xE2\xE0\n", "Вов", {"\xE2\xEE\xE2\xE0"}},        // вова
      {"\xA8\xE6\xE8\xEA\n", "ёж", {"\xA8\xE6\xE8\xEA"}},         // Ёжик
      {"\xB8\xE6\xE8\xEA\n", "ЁЖ", {"\xB8\xE6\xE8\xEA"}},         // ёжик
      {"\xDF\xF8\xE0\n", "яша", {"\xDF\xF8\xE0"}},                // Яша
      {"\xFF\xF8\xE0\n", "ЯША", {"\xFF\xF8\xE0"}},                // яша
      {"\xC0\xED\xFF\n", "аня", {"\xC0\xED\xFF"}},                // Аня
      {"\xE0\xED\xFF\n", "АНЯ", {"\xE0\xED\xFF"}},                // аня
      {"Zed\nzed\n", "zED", {"Zed", "zed"}},
      {"^rAl^gice\nalfred\nBob", "ALI", {"^rAl^gice"}},
      {"^rAl^gice\nalfred\nBob", "al", {"^rAl^gice", "alfred"}},
      {"^clan DR^^rBob\r\n", "dr", {}},  // a tag is no part of a name
      {"^clan DR^^rBob\r\n", "bob", {"^clan DR^^rBob"}},
      {"^rAl^gice\n", "^r", {}},
      {"bob\n", "alice", {}},
      {"\xE5\xE6\n", "ё", {}},  // е is not ё
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchingPlayers(c.players, c.wanted), c.matching) << c.wanted;
  }
  EXPECT_TRUE(IsPlayer("^r\xC8\xE2\xE0\xED", "иван"));  // ^rИван
  EXPECT_TRUE(IsPlayer("^clan DR^^r\xC8\xE2\xE0\xED", "Иван"));
  EXPECT_TRUE(IsPlayer("\xC8\xE2\xE0\xED \r", " Иван")) << "spaces and line ends around";
  EXPECT_FALSE(IsPlayer("\xC8\xE2\xE0\xED\xEE\xE2", "иван")) << "the whole name, not a part";
}

// Plain text reads as the list draws: codes gone, a tag's gap one space
// between words and nowhere else.
TEST(PlainTextTest, ReadsAsTheListDrawsIt) {
  const std::pair<const char*, const char*> cases[] = {
      {"^rRed ^999\xC4\xF0\xE0\xEA\xEE\xED", "Red Дракон"},
      {"^rRed ^wDragon ^clan DR^^yArena", "Red Dragon Arena"},
      {"^icon 3^Zulu", "Zulu"},
      {"A^clan x^B", "A B"},
      {"A^icon 1^^icon 2^B^clan z^", "A B"},
      {"^^rr", "^r"},              // a code once, never twice
      {"^clan open", "lan open"},  // no tag without its closing mark: ^c is cyan
  };
  for (const auto& [coded, plain] : cases) EXPECT_EQ(PlainText(coded), plain) << coded;
}

// Latin before Cyrillic, Cyrillic in alphabet order with ё right after е,
// case and colour codes no matter.
TEST(PlainTextTest, SortKeysOrderNamesAsAReaderDoes) {
  const std::vector<const char*> in_order = {
      "^rAlpha",  // Latin first
      "beta",
      "\xC0\xE1\xE2",          // Абв
      "\xE5\xE6",              // еж
      "\xB8\xE6",              // ёж: ё after е, before ж
      "\xA8\xEB\xEA\xE0",      // Ёлка
      "\xC6\xF3\xEA",          // Жук
      "\xDF\xEA\xEE\xF0\xFC",  // Якорь: last
  };
  for (std::size_t i = 0; i + 1 < in_order.size(); ++i) {
    EXPECT_LT(SortKey(in_order[i]), SortKey(in_order[i + 1])) << i;
  }
  EXPECT_EQ(SortKey("^rBETA"), SortKey("beta"));
  EXPECT_LT(SortKey("alpha"), SortKey("^icon 3^Zulu")) << "a tag sorts as nothing";
}

// One fold for each character: the first and last capitals of each range
// fold, their neighbours outside it stay as they are, and a capital never
// folds onto a sign. The search of players reads Windows-1251, which has
// neither U+0400 nor the two signs, so the fold is tried on its own here.
TEST(PlainTextTest, EachCapitalFoldsToItsSmallLetterAndNothingElseFolds) {
  const struct {
    const char* text;  // UTF-8
    std::u32string folded;
  } cases[] = {
      {"AZ@[", U"az@["},
      {"\u00C0\u00DE", U"\u00E0\u00FE"},  // À Þ: the Latin-1 capitals
      {"\u00D7", U"\u00D7"},              // × stays: it is no capital of ÷
      {"\u00F7", U"\u00F7"},              // ÷
      {"\u00DF", U"\u00DF"},              // ß has no capital here
      {"\u0400\u040F", U"\u0450\u045F"},  // Ѐ Џ
      {"\u0410\u042F", U"\u0430\u044F"},  // А Я
      {"\u0450\u045F\u0430", U"\u0450\u045F\u0430"},
      {"\u0460\u04BE", U"\u0461\u04BF"},  // Ѡ Ҿ: the paired letters
      {"\u0461\u04C0", U"\u0461\u04C0"},
      {"\xC0", U"\uFFFD"},  // a lead byte alone
  };
  for (const auto& c : cases) EXPECT_EQ(FoldCase(c.text), c.folded) << c.text;
  EXPECT_EQ(FoldCase("2\u00D73").find(FoldCase("\u00F7")), std::u32string::npos)
      << "searching ÷ never finds ×";
}

}  // namespace
}  // namespace drelmar
