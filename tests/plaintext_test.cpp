// Server texts as a person reads them: matching names in any case and
// sorting them as a reader expects. The monitor's windows and drelmar-query
// read names through the same functions, so one table serves both.
#include "text/plaintext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "text/windows1251.h"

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

// A typed text goes to Windows-1251 as the game's texts are: each
// character the code page holds to its byte, whatever else to one "?" a
// character, and a byte that is no UTF-8 to one "?" without taking the
// character after it.
TEST(Windows1251Test, TypedTextsBecomeTheBytesOfTheCodePage) {
  for (int byte = 0; byte < 256; ++byte) {
    const std::string text(1, static_cast<char>(byte));
    EXPECT_EQ(Utf8ToWindows1251(Windows1251ToUtf8(text)), text) << byte;
  }
  const std::pair<const char*, const char*> cases[] = {
      {"Иван ё№", "\xC8\xE2\xE0\xED \xB8\xB9"},
      {"日本:1", "??:1"},
      {"é£", "??"},  // Latin-1 outside the code page: not the Cyrillic letter of that number
      {"\xF0\x9F\x98\x80!", "?!"},  // beyond the Basic Multilingual Plane: one character
      {"a\xFF"
       "b",
       "a?b"},
      {"\xD0"
       "a",
       "?a"},              // a lead byte without its continuation
      {"a\xD0", "a?"},     // cut at the end
      {"\xE2\x82", "??"},  // a cut three-byte character: each byte on its own
      {"\x80\x80", "??"},  // continuations without a lead
      {"", ""},
  };
  for (const auto& [typed, sent] : cases) EXPECT_EQ(Utf8ToWindows1251(typed), sent) << typed;
}

// What a person types is trimmed of the white space Unicode counts, the
// no-break space and the ideographic space among it, at both ends only.
TEST(PlainTextTest, TypedTextsAreTrimmedOfWhiteSpaceAtBothEnds) {
  const std::pair<const char*, const char*> cases[] = {
      {"  Иван \r\n", "Иван"},
      {"\t\v\f\xC2\xA0Petya\xE3\x80\x80", "Petya"},  // no-break and ideographic spaces
      {"\xE2\x80\xA8"
       "a b\xC2\x85",
       "a b"},  // a line separator, a next line
      {"\xE2\x80\x8B"
       "a",
       "\xE2\x80\x8B"
       "a"},               // a zero-width space is no white space
      {" \xFF ", "\xFF"},  // a byte that is no UTF-8 stays
      {"a", "a"},
      {" \xC2\xA0 ", ""},
      {"", ""},
  };
  for (const auto& [typed, kept] : cases) EXPECT_EQ(TrimmedWhiteSpace(typed), kept) << typed;
}

}  // namespace
}  // namespace drelmar
