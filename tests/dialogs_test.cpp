// What the dialogs decide and say, without a window: the address typed in
// the add-address dialog, the details of a row, the credit line, the
// matches of find a player, what the friends and game command dialogs keep
// and the history window's choices and texts.
// Every front end runs these, so each rule is held here once.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "history/csv.h"
#include "monitor/about.h"
#include "monitor/addressentry.h"
#include "monitor/friends.h"
#include "monitor/gamecommand.h"
#include "monitor/historyview.h"
#include "monitor/playersearch.h"
#include "monitor/serverdetails.h"
#include "platform/resolver.h"
#include "polling/pollstate.h"
#include "support/net_helpers.h"
#include "support/temp_dir.h"

namespace drelmar {

// Readable failures.
void PrintTo(const PlayerMatch& match, std::ostream* out) {
  *out << match.text << " @ " << FormatAddressText(match.server.ip, match.server.port);
}
void PrintTo(const ServerDetails& details, std::ostream* out) {
  *out << details.address << " | " << details.ping << " | " << details.map << " | "
       << details.version << " |";
  for (const std::string& line : details.players) *out << " [" << line << "]";
}

namespace {

using testing::FakeInterfaces;
using testing::FakeTicks;
using testing::kLoopback;
using testing::UdpPeer;

// Long enough for a lookup thread on a busy machine; an answer that is in
// ends the wait at once.
constexpr auto kAnswerWait = std::chrono::seconds(10);

std::chrono::steady_clock::time_point AnswerDeadline() {
  return std::chrono::steady_clock::now() + kAnswerWait;
}

// A name server with a fixed table that answers only while it is let go,
// and writes down each name it is asked. It lives as long as the program,
// as the system resolver does: a lookup nobody waits for any more may still
// be in it when a test ends.
class HeldResolver final : public Resolver {
 public:
  std::optional<IPv4Address> Resolve(const std::string& host) override {
    std::unique_lock<std::mutex> lock(mutex_);
    asked_.push_back(host);
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    ++answered_;
    changed_.notify_all();
    const auto it = table_.find(host);
    if (it == table_.end()) return std::nullopt;
    return it->second;
  }
  void Hold() {
    const std::lock_guard<std::mutex> lock(mutex_);
    released_ = false;
  }
  void Release() {
    const std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Waits until every name asked so far has been answered.
  bool WaitAllAnswered() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kAnswerWait,
                             [this] { return answered_ == static_cast<int>(asked_.size()); });
  }
  std::vector<std::string> asked() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = true;
  std::vector<std::string> asked_;
  int answered_ = 0;
  const std::map<std::string, IPv4Address> table_ = {
      {"10.0.0.1", {10, 0, 0, 1}},
      {"0.0.0.0", {0, 0, 0, 0}},
      {"127.0.0.1", kLoopback},
      {"\xD1\xE5\xF0\xE2\xE5\xF0", {10, 0, 0, 2}},  // "Сервер" in Windows-1251
  };
};

HeldResolver& Names() {
  static HeldResolver* names = new HeldResolver;  // never destroyed, see above
  return *names;
}

// A poll state on a port of its own, with one row already shown and the
// redraw requests counted.
class AddressEntryTest : public ::testing::Test {
 public:
  void SetUp() override {
    Names().Release();
    state.connection.clock = &ticks;
    state.interfaces = &interfaces;
    ASSERT_TRUE(OpenEndpoint(state.connection, 0));
    state.redraw = [this] { ++redraws; };
    TServerInfo row;
    row.ip = {10, 9, 9, 9};
    row.port = 1;
    state.rows.push_back(row);
  }
  FakeTicks ticks;
  FakeInterfaces interfaces;
  PollState state;
  int redraws = 0;
  AddressEntry entry{state, Names()};
};

// A text gives an address the list file can hold, which is added with a
// refresh of the list, or nothing, which is refused with no change at all.
TEST_F(AddressEntryTest, ATypedTextIsAddedWithARefreshOrRefusedLeavingAllAsItWas) {
  using Outcome = AddressEntry::Outcome;
  const struct {
    const char* typed;
    Outcome outcome;
    TServerAddress added;
    const char* asked;  // the host part as the name server got it; none for a bad port
  } cases[] = {
      {"10.0.0.1:27960", Outcome::kAdded, {{10, 0, 0, 1}, 27960}, "10.0.0.1"},
      {"Сервер:27961", Outcome::kAdded, {{10, 0, 0, 2}, 27961}, "\xD1\xE5\xF0\xE2\xE5\xF0"},
      {"0.0.0.0:1", Outcome::kAdded, {{0, 0, 0, 0}, 1}, "0.0.0.0"},
      // The list file's end record: every entry after it would be lost.
      {"0.0.0.0:0", Outcome::kRefused, {}, "0.0.0.0"},
      {"10.0.0.1:-1", Outcome::kRefused, {}, nullptr},
      {"10.0.0.1:270 60", Outcome::kRefused, {}, nullptr},
      {"nowhere:27960", Outcome::kRefused, {}, "nowhere"},
      {"日本:27960", Outcome::kRefused, {}, "??"},  // what the code page cannot hold
  };
  std::vector<TServerAddress> list;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const std::vector<TServerInfo> rows_before = state.rows;
    const int redraws_before = redraws;
    const std::size_t asked_before = Names().asked().size();
    ASSERT_TRUE(entry.Start(c.typed));
    ASSERT_EQ(entry.Poll(AnswerDeadline()), c.outcome);
    EXPECT_FALSE(entry.looking());
    const std::vector<std::string> asked = Names().asked();
    if (c.asked) {
      ASSERT_EQ(asked.size(), asked_before + 1);
      EXPECT_EQ(asked.back(), c.asked);
    } else {
      EXPECT_EQ(asked.size(), asked_before) << "a bad port waits on no lookup";
    }
    if (c.outcome == Outcome::kAdded) {
      list.push_back(c.added);
      EXPECT_TRUE(state.rows.empty()) << "refreshed";
      EXPECT_EQ(redraws, redraws_before + 1);
    } else {
      EXPECT_EQ(state.rows, rows_before);
      EXPECT_EQ(redraws, redraws_before);
    }
    EXPECT_EQ(state.addresses, list);
    state.rows = rows_before;  // the next case starts with the row shown again
  }
  EXPECT_EQ(entry.Poll(), Outcome::kNone) << "no lookup under way";
}

// The refresh after an add asks the new server at once.
TEST_F(AddressEntryTest, TheAddedServerIsAskedAtOnce) {
  UdpPeer server;
  ASSERT_TRUE(entry.Start("127.0.0.1:" + std::to_string(server.port())));
  ASSERT_EQ(entry.Poll(AnswerDeadline()), AddressEntry::Outcome::kAdded);
  EXPECT_TRUE(server.Receive()) << "no query reached the new server";
}

// While a name is looked up, a second press starts nothing and the button
// says so; a lookup abandoned (the dialog closed) adds nothing when its
// answer comes, and the next one is taken as usual.
TEST_F(AddressEntryTest, APressWhileLookingStartsNothingAndAnAbandonedAnswerAddsNothing) {
  EXPECT_STREQ(entry.ButtonText(), "Добавить");
  Names().Hold();
  ASSERT_TRUE(entry.Start("10.0.0.1:1"));
  EXPECT_TRUE(entry.looking());
  EXPECT_STREQ(entry.ButtonText(), "Поиск…");
  EXPECT_FALSE(entry.Start("10.0.0.1:2")) << "a second lookup under way";
  EXPECT_EQ(entry.Poll(), AddressEntry::Outcome::kNone);

  entry.Abandon();
  EXPECT_FALSE(entry.looking());
  EXPECT_STREQ(entry.ButtonText(), "Добавить");
  Names().Release();
  ASSERT_TRUE(Names().WaitAllAnswered());
  EXPECT_EQ(entry.Poll(), AddressEntry::Outcome::kNone);
  EXPECT_TRUE(state.addresses.empty()) << "the abandoned answer was taken";
  EXPECT_EQ(state.rows.size(), 1u);

  ASSERT_TRUE(entry.Start("10.0.0.1:3"));
  ASSERT_EQ(entry.Poll(AnswerDeadline()), AddressEntry::Outcome::kAdded);
  EXPECT_EQ(state.addresses, (std::vector<TServerAddress>{{{10, 0, 0, 1}, 3}}));
}

// The details' labels: the address with its port always, the ping or a
// silent server's words, the map as it came, the version without codes.
TEST(ServerDetailsTest, LabelsReadAsTheRowCame) {
  TServerInfo answered;
  answered.ip = {10, 0, 0, 5};
  answered.port = 27960;
  answered.ping = 30;
  answered.world = "^rdm\xE4<b>";  // "^rdmд<b>"
  answered.ver = "^r1.^9990";
  answered.players = "^rbob\nann\n";
  TServerInfo silent;
  silent.ip = {10, 0, 0, 6};
  silent.port = 0;
  silent.silent = true;
  const struct {
    const TServerInfo& row;
    ServerDetails shown;
  } cases[] = {
      {answered,
       {"IP: 10.0.0.5:27960", "Пинг: 30", "Карта: ^rdmд<b>", "Версия: 1.0", {"bob", "ann"}}},
      {silent, {"IP: 10.0.0.6:0", "Пинг: нет ответа", "Карта: ", "Версия: ", {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(DetailsOf(c.row), c.shown) << c.shown.address;
}

// What the details memo shows, line by line, for a player list. (Moved here
// from the GUI tests, which keep the memo's own lines.)
TEST(ServerDetailsTest, PlayerLinesSplitOnlyAtLineFeedsAndKeepTheLastName) {
  const struct {
    const char* players;
    std::vector<std::string> shown;
  } cases[] = {
      {"alpha\nbeta\n", {"alpha", "beta"}},
      {"alpha\nbeta", {"alpha", "beta"}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"^123^rbob\r\nann\r\n", {"bob", "ann"}},  // CR LF endings: no empty lines
      {"a\rb\n", {"a␍b"}},                       // a CR inside a name ends no line
      {"\r\n", {""}},
      {"\xC8\xE2\xE0\xED\n", {"Иван"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(PlayerLines(c.players), c.shown) << c.players;
}

TEST(AboutTest, TheCreditLineReadsInFull) {
  EXPECT_EQ(CreditLine(), "Сделано командой Drelmar Monitor");
}

// The matches: each player with their server and its map, in plain text
// (no codes, no markup read), row by row; silent rows have none; the
// chosen line gives its server, a line that is none gives nothing.
TEST(PlayerSearchTest, MatchesNamePlayerServerAndMapPlainlyAndChooseTheirServer) {
  std::vector<TServerInfo> rows(3);
  rows[0].ip = {10, 0, 0, 1};
  rows[0].port = 1;
  rows[0].name = "^rRed ^wArena";
  rows[0].world = "^gdesert";
  rows[0].players = "^r\xC8\xE2\xE0\xED\nbob\n";  // Иван
  rows[1].ip = {10, 0, 0, 2};
  rows[1].port = 2;
  rows[1].silent = true;
  rows[1].players = "\xC8\xE2\xE0\xED\n";  // what it said before it fell silent
  rows[2].ip = {10, 0, 0, 3};
  rows[2].port = 3;
  rows[2].name = "<b>B</b>";
  rows[2].world = "dm1";
  rows[2].players = "\xC8\xE2\xE0\xED\xEE\xE2\n";  // Иванов

  PlayerSearch search;
  search.SetRows(rows);
  EXPECT_TRUE(search.matches().empty());
  EXPECT_FALSE(search.ServerOf(0));
  const std::vector<PlayerMatch> everyone = {
      {"Иван — Red Arena (desert)", rows[0].address()},
      {"bob — Red Arena (desert)", rows[0].address()},
      {"Иванов — <b>B</b> (dm1)", rows[2].address()},
  };
  EXPECT_EQ(search.Search(""), everyone);
  EXPECT_EQ(search.Search("ИВАН"), (std::vector<PlayerMatch>{everyone[0], everyone[2]}));
  EXPECT_EQ(search.ServerOf(1), rows[2].address());
  EXPECT_EQ(search.ServerOf(0), rows[0].address());
  for (const std::int64_t none : {-1, 2}) EXPECT_FALSE(search.ServerOf(none)) << none;
  EXPECT_TRUE(search.Search("nobody").empty());
  EXPECT_FALSE(search.ServerOf(0));
  // Rows of a new opening: nothing of the last search is chosen from them.
  search.Search("");
  search.SetRows({rows[2]});
  EXPECT_TRUE(search.matches().empty());
  EXPECT_FALSE(search.ServerOf(0));
}

// Keeps XDG_CONFIG_HOME at a folder of the test's own while it lives, so
// the settings file measured is the test's.
class ConfigFolder {
 public:
  explicit ConfigFolder(const testing::TempDir& dir) {
    setenv("XDG_CONFIG_HOME", dir.File("config").c_str(), 1);
  }
  ~ConfigFolder() { unsetenv("XDG_CONFIG_HOME"); }
  ConfigFolder(const ConfigFolder&) = delete;
  ConfigFolder& operator=(const ConfigFolder&) = delete;
};

// Готово of the friends and the game command dialogs keeps what was typed
// only while the settings file would hold it with all else it keeps: names
// that fit alone are refused beside a command that takes most of the room,
// and a command beside such names; the refusal names the bound, which the
// next start would not read past.
TEST(SettingsDialogsTest, WhatTheFileCouldNotHoldWithTheRestIsRefused) {
  testing::TempDir dir;
  const ConfigFolder config(dir);
  const std::vector<std::string> names(100, std::string(100, 'n'));
  const GameCommand command{"/opt/game", {std::string(10000, 'a')}};
  const std::string most(kMaxSettingsFileBytes - 5000, 'm');
  MonitorSettings settings;
  EXPECT_FALSE(FriendsRefusal(settings, names));
  EXPECT_FALSE(CommandRefusal(settings, command));

  MonitorSettings full_of_command = settings;
  full_of_command.gameArguments = {most};
  ASSERT_TRUE(full_of_command.FitsInFile());
  MonitorSettings full_of_friends = settings;
  full_of_friends.friends = {most};
  ASSERT_TRUE(full_of_friends.FitsInFile());
  const std::optional<std::string> refusals[] = {
      FriendsRefusal(full_of_command, names),
      CommandRefusal(full_of_friends, command),
  };
  for (const std::optional<std::string>& refused : refusals) {
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->find("больше 1048576 байт"), std::string::npos) << *refused;
  }
  EXPECT_FALSE(FriendsRefusal(full_of_command, {"Иван"})) << "a few names still fit";
}

const TServerAddress kShown = {kLoopback, 27960};
const TServerAddress kOther = {kLoopback, 27961};

// Only the answer to what the window shows now is shown: one for another
// server or another range is an earlier question's.
TEST(HistoryViewTest, OnlyTheAnswerForTheServerAndRangeShownIsTaken) {
  using history::HistoryRange;
  HistoryView view;
  EXPECT_FALSE(view.RequestAt(100));
  EXPECT_FALSE(view.IsCurrent(NoHistoryKept({kShown, HistoryRange::k24h, 100})))
      << "no server shown yet";
  view.ShowServer(kShown, "Scenario");
  view.SetRange(HistoryRange::k7d);
  const struct {
    HistoryRequest asked;
    bool taken;
  } answers[] = {
      {{kShown, HistoryRange::k7d, 100}, true},
      {{kShown, HistoryRange::k7d, 40}, true},  // the same question asked earlier
      {{kShown, HistoryRange::k24h, 100}, false},
      {{kOther, HistoryRange::k7d, 100}, false},
  };
  for (const auto& a : answers) {
    ServerHistory answer;
    answer.request = a.asked;
    EXPECT_EQ(view.IsCurrent(answer), a.taken)
        << a.asked.server.port << " " << RangeName(a.asked.range);
  }
  EXPECT_EQ(view.RequestAt(200), (HistoryRequest{kShown, HistoryRange::k7d, 200}));
  view.ShowServer(kOther, "");
  EXPECT_EQ(view.range(), HistoryRange::k7d) << "a new server keeps the range";
  EXPECT_EQ(view.RequestAt(300), (HistoryRequest{kOther, HistoryRange::k7d, 300}));

  const ServerHistory none = NoHistoryKept(*view.RequestAt(300));
  EXPECT_TRUE(view.IsCurrent(none));
  EXPECT_EQ(none.error, "история не ведётся");
}

// The window names its server by name where it has one, by its address
// where it has none, and offers the CSV under the address and range.
TEST(HistoryViewTest, TextsNameTheServerOrItsAddress) {
  HistoryView view;
  EXPECT_EQ(view.Title(), "История сервера");
  EXPECT_EQ(view.Label(), "");
  EXPECT_EQ(view.CsvFileName(), "");
  const struct {
    std::string name;
    history::HistoryRange range;
    std::string title, label, csv;
  } cases[] = {
      {"Red <b>Arena</b>", history::HistoryRange::k24h, "История сервера — Red <b>Arena</b>",
       "Red <b>Arena</b> (127.0.0.1:27960)", "127.0.0.1_27960-24h.csv"},
      {"", history::HistoryRange::k30d, "История сервера — 127.0.0.1:27960", "127.0.0.1:27960",
       "127.0.0.1_27960-30d.csv"},
  };
  for (const auto& c : cases) {
    view.ShowServer(kShown, c.name);
    view.SetRange(c.range);
    EXPECT_EQ(view.Title(), c.title);
    EXPECT_EQ(view.Label(), c.label);
    EXPECT_EQ(view.CsvFileName(), c.csv);
  }
  EXPECT_EQ(CsvNotSavedText("/x/a.csv", "Permission denied"),
            "Не удалось сохранить /x/a.csv: Permission denied");
}

// The CSV saved is of what the plot shows: its rounds at the raw
// resolution, its hours or days otherwise, whatever else is in the answer.
TEST(HistoryViewTest, TheCsvIsOfThePointsAtTheResolutionShown) {
  constexpr std::int64_t kT = 1778850000;  // 2026-05-15T13:00:00Z
  ServerHistory shown;
  shown.data.raw = {{kT, 60, history::Answer{3, 16, 30}}};
  history::Rollup hour;
  hour.t = kT;
  hour.span = history::kHourSeconds;
  hour.Add(history::Answer{7, 20, 40}, kT);
  shown.data.rollups = {hour};

  shown.data.resolution = history::Resolution::kRaw;
  const std::string rounds = CsvOfShown(shown);
  EXPECT_EQ(rounds, "time,players,max_players,ping_ms,map\r\n2026-05-15T13:00:00Z,3,16,30,\r\n");
  for (const history::Resolution rollups :
       {history::Resolution::kHour, history::Resolution::kDay}) {
    shown.data.resolution = rollups;
    const std::string csv = CsvOfShown(shown);
    EXPECT_EQ(csv.rfind("time,players,max_players,ping_ms,map,players_min,players_max,rounds\r\n"
                        "2026-05-15T13:00:00Z,7",
                        0),
              0u)
        << csv;
  }
}

}  // namespace
}  // namespace drelmar
