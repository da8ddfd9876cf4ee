// Server texts as a person reads them: matching names in any case, sorting
// them as a reader expects, and telling friends apart from other players.
// The monitor's windows and drelmar-query read names through the same
// functions, so one table serves both.
#include "text/plaintext.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "text/friends.h"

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

TServerInfo Server(std::uint16_t port, const std::string& players, bool silent = false) {
  TServerInfo row;
  row.ip = {10, 0, 0, 1};
  row.port = port;
  row.name = "Red Dragon Arena";
  row.world = "desert";
  row.cnum = 7;
  row.cmax = 16;
  row.players = players;
  row.silent = silent;
  return row;
}

// When friends come on and go, round by round.
TEST(FriendWatchTest, SaysWhoCameOnOnceAndNotAgainUntilTheyLeft) {
  FriendWatch watch;
  watch.SetFriends({"Иван", "Petya", "Olga"});
  const char* ivan = "\xC8\xE2\xE0\xED\n";  // Иван
  // The first round: one notice for those already on.
  EXPECT_EQ(watch.RoundEnded({Server(1, ivan), Server(2, "^gpetya\nbob\n")}),
            (std::vector<FriendNews>{
                {"Друзья в игре", "Иван — Red Dragon Arena\nPetya — Red Dragon Arena"}}));
  EXPECT_TRUE(watch.RoundEnded({Server(1, ivan), Server(2, "petya\n")}).empty()) << "still on";
  // Petya's server says nothing this round: he has not left.
  EXPECT_TRUE(watch.RoundEnded({Server(1, ivan), Server(2, "", true)}).empty());
  EXPECT_TRUE(watch.RoundEnded({Server(1, ivan), Server(2, "petya\n")}).empty())
      << "no news: he never left";
  // Olga comes on; Ivan's server answers without him: he has left.
  EXPECT_EQ(watch.RoundEnded({Server(1, "bob\n"), Server(2, "petya\nolga\n")}),
            (std::vector<FriendNews>{{"Olga в игре", "Red Dragon Arena — desert, 7/16"}}));
  // Ivan comes back, on another server.
  EXPECT_EQ(watch.RoundEnded({Server(1, ""), Server(2, "petya\nolga\n"), Server(3, ivan)}),
            (std::vector<FriendNews>{{"Иван в игре", "Red Dragon Arena — desert, 7/16"}}));
}

// A friend is gone when their server is removed or stays silent for three
// rounds, and comes on again once seen; a name in two cases is one friend;
// a CR LF line end is no part of a name.
TEST(FriendWatchTest, LeavesWithARemovedOrLongSilentServer) {
  FriendWatch watch;
  watch.SetFriends({"Petya", "PETYA", "Olga"});
  EXPECT_EQ(watch.RoundEnded({Server(1, "petya\r\nbob\r\n")}).size(), 1u);
  EXPECT_TRUE(watch.RoundEnded({}).empty()) << "server 1 removed";
  EXPECT_EQ(watch.RoundEnded({Server(2, "Petya\n")}),
            (std::vector<FriendNews>{{"Petya в игре", "Red Dragon Arena — desert, 7/16"}}))
      << "one notice for a name listed twice";
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(watch.RoundEnded({Server(2, "", true)}).empty());
    EXPECT_TRUE(watch.RoundEnded({Server(2, "Petya\n")}).empty()) << "two silent rounds: still on";
  }
  for (int round = 0; round < 3; ++round)
    EXPECT_TRUE(watch.RoundEnded({Server(2, "", true)}).empty());
  EXPECT_EQ(watch.RoundEnded({Server(2, "Petya\n")}).size(), 1u) << "three silent rounds: gone";
}

// "f1" to "f<count>".
std::vector<std::string> Names(int count) {
  std::vector<std::string> names;
  for (int i = 1; i <= count; ++i) names.push_back("f" + std::to_string(i));
  return names;
}

// A server called Arena with `players` on it, one a line.
TServerInfo Arena(const std::vector<std::string>& players) {
  TServerInfo row = Server(1, "");
  row.name = "^rArena";
  for (const std::string& name : players) row.players += name + "\n";
  return row;
}

// What each round says, round by round: a friend counts once however the
// servers move them, a few who come on together get a notice each, more
// share one, and a shared notice names ten at most.
TEST(FriendWatchTest, NoticesOfEachRound) {
  const std::string ten =
      "f1 — Arena\nf2 — Arena\nf3 — Arena\nf4 — Arena\nf5 — Arena\nf6 — Arena\n"
      "f7 — Arena\nf8 — Arena\nf9 — Arena\nf10 — Arena";
  const FriendNews ivan_on = {"Ivan в игре", "Red Dragon Arena — desert, 7/16"};
  const struct {
    const char* what;
    std::vector<std::string> friends;
    std::vector<std::vector<TServerInfo>> rounds;
    std::vector<std::vector<FriendNews>> said;  // in each round
  } cases[] = {
      {"a friend who moves to another server is still on",
       {"Ivan"},
       {{Server(1, "")},
        {Server(1, "ivan\n"), Server(2, "")},
        {Server(1, ""), Server(2, "Ivan\n")},
        {Server(1, "", true), Server(2, ""), Server(3, "IVAN\n")},
        {Server(3, ""), Server(1, "ivan\n")}},
       {{}, {ivan_on}, {}, {}, {}}},
      {"three who come on together get a notice each",
       {"f1", "f2", "f3"},
       {{Server(1, "")}, {Server(1, "f3\nf1\n"), Server(2, "f2\n")}},
       {{},
        {{"f1 в игре", "Red Dragon Arena — desert, 7/16"},
         {"f2 в игре", "Red Dragon Arena — desert, 7/16"},
         {"f3 в игре", "Red Dragon Arena — desert, 7/16"}}}},
      {"four share one, each with their server",
       {"f1", "f2", "f3", "f4"},
       {{Server(1, "")}, {Server(1, "f1\nf2\nf4\n"), Arena({"f3"})}},
       {{},
        {{"Друзья в игре",
          "f1 — Red Dragon Arena\nf2 — Red Dragon Arena\nf3 — Arena\nf4 — Red Dragon Arena"}}}},
      {"ten are named in full",
       Names(10),
       {{Arena({})}, {Arena(Names(10))}},
       {{}, {{"Друзья в игре", ten}}}},
      {"of eleven, ten are named and one counted",
       Names(11),
       {{Arena({})}, {Arena(Names(11))}},
       {{}, {{"Друзья в игре", ten + "\nи ещё 1"}}}},
      {"a server that restarts with 242 friends: one notice, at start as after",
       Names(242),
       {{Arena(Names(242))}, {Arena({})}, {Arena(Names(242))}},
       {{{"Друзья в игре", ten + "\nи ещё 232"}}, {}, {{"Друзья в игре", ten + "\nи ещё 232"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FriendWatch watch;
    watch.SetFriends(c.friends);
    ASSERT_EQ(c.rounds.size(), c.said.size());
    for (std::size_t round = 0; round < c.rounds.size(); ++round) {
      EXPECT_EQ(watch.RoundEnded(c.rounds[round]), c.said[round]) << "round " << round + 1;
    }
  }
}

TEST(FriendWatchTest, FirstRoundWithNobodyOnSaysNothing) {
  FriendWatch watch;
  watch.SetFriends({"Иван"});
  EXPECT_TRUE(watch.RoundEnded({Server(1, "bob\n")}).empty());
  EXPECT_EQ(watch.RoundEnded({Server(1, "\xC8\xE2\xE0\xED\n")}).size(), 1u)
      << "after the first round, each comes on by name";
}

}  // namespace
}  // namespace drelmar
