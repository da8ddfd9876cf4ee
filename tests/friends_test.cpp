// The friends' watch: who of the names a player keeps has come on or gone,
// round by round, and the notices it makes of that. Names are told apart
// as text/plaintext.h reads them.
#include "monitor/friends.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace drelmar {
namespace {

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
  EXPECT_EQ(
      watch.RoundEnded({Server(1, ivan), Server(2, "^gpetya\nbob\n")}),
      (std::vector<FriendNews>{
          {"Друзья в игре", "Иван — Red Dragon Arena\nPetya — Red Dragon Arena", std::nullopt}}))
      << "two servers: no one server to join";
  EXPECT_TRUE(watch.RoundEnded({Server(1, ivan), Server(2, "petya\n")}).empty()) << "still on";
  // Petya's server says nothing this round: he has not left.
  EXPECT_TRUE(watch.RoundEnded({Server(1, ivan), Server(2, "", true)}).empty());
  EXPECT_TRUE(watch.RoundEnded({Server(1, ivan), Server(2, "petya\n")}).empty())
      << "no news: he never left";
  // Olga comes on; Ivan's server answers without him: he has left.
  EXPECT_EQ(watch.RoundEnded({Server(1, "bob\n"), Server(2, "petya\nolga\n")}),
            (std::vector<FriendNews>{
                {"Olga в игре", "Red Dragon Arena — desert, 7/16", Server(2, "").address()}}));
  // Ivan comes back, on another server.
  EXPECT_EQ(watch.RoundEnded({Server(1, ""), Server(2, "petya\nolga\n"), Server(3, ivan)}),
            (std::vector<FriendNews>{
                {"Иван в игре", "Red Dragon Arena — desert, 7/16", Server(3, "").address()}}));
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
            (std::vector<FriendNews>{
                {"Petya в игре", "Red Dragon Arena — desert, 7/16", Server(2, "").address()}}))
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
  const TServerAddress one = Server(1, "").address(), two = Server(2, "").address();
  const FriendNews ivan_on = {"Ivan в игре", "Red Dragon Arena — desert, 7/16", one};
  // 10,000 characters of name and of map, of two bytes each in UTF-8, and
  // the 80 a notice keeps of them.
  auto Endless = [](const std::string& players) {
    TServerInfo row = Server(1, players);
    row.name = "^r" + std::string(10000, '\xC8');  // И
    row.world = std::string(10000, '\xEC');        // м
    return row;
  };
  std::string endless_name, endless_map;
  for (int i = 0; i < 80; ++i) {
    endless_name += "И";
    endless_map += "м";
  }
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
        {{"f1 в игре", "Red Dragon Arena — desert, 7/16", one},
         {"f2 в игре", "Red Dragon Arena — desert, 7/16", two},
         {"f3 в игре", "Red Dragon Arena — desert, 7/16", one}}}},
      {"four share one, each with their server",
       {"f1", "f2", "f3", "f4"},
       {{Server(1, "")}, {Server(1, "f1\nf2\nf4\n"), Arena({"f3"})}},
       {{},
        {{"Друзья в игре",
          "f1 — Red Dragon Arena\nf2 — Red Dragon Arena\nf3 — Arena\nf4 — Red Dragon Arena",
          one}}}},
      {"ten are named in full",
       Names(10),
       {{Arena({})}, {Arena(Names(10))}},
       {{}, {{"Друзья в игре", ten, one}}}},
      {"of eleven, ten are named and one counted",
       Names(11),
       {{Arena({})}, {Arena(Names(11))}},
       {{}, {{"Друзья в игре", ten + "\nи ещё 1", one}}}},
      {"a server's name and map of thousands of characters are cut to 80 and an ellipsis, in "
       "a notice of its own as in a shared one",
       {"Ivan", "f1", "f2", "f3", "f4"},
       {{Server(1, "")}, {Endless("ivan\n")}, {Server(1, "")}, {Endless("f1\nf2\nf3\nf4\n")}},
       {{},
        {{"Ivan в игре", endless_name + "… — " + endless_map + "…, 7/16", one}},
        {},
        {{"Друзья в игре",
          "f1 — " + endless_name + "…\nf2 — " + endless_name + "…\nf3 — " + endless_name +
              "…\nf4 — " + endless_name + "…",
          one}}}},
      {"a server that restarts with 242 friends: one notice, at start as after",
       Names(242),
       {{Arena(Names(242))}, {Arena({})}, {Arena(Names(242))}},
       {{{"Друзья в игре", ten + "\nи ещё 232", one}},
        {},
        {{"Друзья в игре", ten + "\nи ещё 232", one}}}},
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

// A notice offers to join only where it names one server; the friends on,
// with where each was last seen, follow the rounds, silence and all.
TEST(FriendWatchTest, NoticeNamesItsServerOnlyWhenThereIsOneAndFriendsOnKeepTheirs) {
  FriendWatch watch;
  watch.SetFriends({"Olga", "Ivan", "Petya"});
  const std::vector<FriendNews> two_servers =
      watch.RoundEnded({Server(1, "ivan\n"), Server(2, "olga\n")});
  ASSERT_EQ(two_servers.size(), 1u);
  EXPECT_EQ(two_servers[0].server, std::nullopt) << "two servers: nothing to join";
  using On = FriendWatch::FriendOn;
  EXPECT_EQ(watch.FriendsOn(),
            (std::vector<On>{{"Olga", Server(2, "").address()}, {"Ivan", Server(1, "").address()}}))
      << "in the order of the friends list";
  watch.RoundEnded({Server(1, "", true), Server(2, "")});
  EXPECT_EQ(watch.FriendsOn(), (std::vector<On>{{"Ivan", Server(1, "").address()}}))
      << "a silent server keeps its friends on for a while; one that answers without them not";
  watch.RoundEnded({Server(1, "ivan\n"), Server(3, "petya\nolga\n")});
  EXPECT_EQ(watch.FriendsOn().size(), 3u);
}

TEST(FriendWatchTest, FirstRoundWithNobodyOnSaysNothing) {
  FriendWatch watch;
  watch.SetFriends({"Иван"});
  EXPECT_TRUE(watch.RoundEnded({Server(1, "bob\n")}).empty());
  EXPECT_EQ(watch.RoundEnded({Server(1, "\xC8\xE2\xE0\xED\n")}).size(), 1u)
      << "after the first round, each comes on by name";
}

// The friends dialog keeps a name a line, without the white space around
// it (a no-break space pasted with a name too), and no blank line.
TEST(FriendsDialogTest, NamesAreTheLinesTrimmedWithoutBlankOnes) {
  const struct {
    const char* typed;
    std::vector<std::string> names;
  } cases[] = {
      {"Иван\n\n  Petya \n", {"Иван", "Petya"}},
      {"\xC2\xA0\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\r\nAnn\r\n", {"Иван", "Ann"}},
      {"Mary Ann\n\t\n \xE3\x80\x80\n", {"Mary Ann"}},
      {"a\rb", {"a\rb"}},  // inside a name, a CR is the name's
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(FriendsOfText(c.typed), c.names) << c.typed;
  const std::vector<std::string> names = {"Иван", "Mary Ann", "x"};
  EXPECT_EQ(FriendsText(names), "Иван\nMary Ann\nx");
  EXPECT_EQ(FriendsOfText(FriendsText(names)), names);
}

}  // namespace
}  // namespace drelmar
