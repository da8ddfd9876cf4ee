// drelmar-query: its matching, retries and pacing in-process, and the real
// program's output and exit codes against the stand-in server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "addressbook/addresslist.h"
#include "platform/files.h"
#include "query/events.h"
#include "query/format.h"
#include "query/options.h"
#include "query/players.h"
#include "query/serverquery.h"
#include "support/net_helpers.h"
#include "support/system.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace drelmar {
namespace {

using testing::ChildProcess;
using testing::Entry;
using testing::kLoopback;
using testing::MakeReply;
using testing::MakeReplyTo;
using testing::StandIn;
using testing::UdpPeer;

class QueryServersTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(OpenEndpoint(connection, 0)); }

  std::vector<QueryResult> Query(const std::vector<TServerAddress>& targets, int timeout_ms = 150,
                                 int retries = 1, int rate = 2000) {
    QueryOptions options;
    options.retries = retries;
    options.timeout_ms = timeout_ms;
    options.rate = rate;
    return QueryServers(connection, targets, options);
  }

  netconnection_t connection;
};

TEST_F(QueryServersTest, AnsweredDuplicatedSilentAndOtherPortServers) {
  StandIn answers({"--name", "ok"});
  StandIn twice({"--twice", "--name", "twice"});
  StandIn silent({"--silent"});
  StandIn other_port({"--reply-from", "0"});
  const auto results = Query({{kLoopback, answers.port},
                              {kLoopback, twice.port},
                              {kLoopback, silent.port},
                              {kLoopback, other_port.port}});
  ASSERT_EQ(results.size(), 4u);
  EXPECT_TRUE(results[0].answered);
  EXPECT_EQ(results[0].row.name, "ok");
  EXPECT_EQ(results[0].attempts, 1);
  EXPECT_TRUE(results[1].answered) << "a duplicate reply is simply ignored";
  EXPECT_EQ(results[1].attempts, 1);
  EXPECT_FALSE(results[2].answered);
  EXPECT_EQ(results[2].attempts, 2) << "one retry";
  EXPECT_FALSE(results[3].answered) << "a reply from another port is not the server's";

  silent.process.Stop();
  EXPECT_TRUE(silent.process.WaitForLine("queries: 2"));
}

TEST_F(QueryServersTest, LateReplyCountsWithTheRoundTripOfItsOwnAttempt) {
  StandIn late({"--delay", "220"});
  const auto timed_out = Query({{kLoopback, late.port}}, 150, 0);
  EXPECT_FALSE(timed_out[0].answered) << "no retry: the answer came too late";

  // With a retry the first attempt's answer arrives in the second's window.
  ASSERT_TRUE(testing::WaitReadable(connection.handle)) << "the stray reply to drain";
  while (ReceiveDatagram(connection, std::vector<std::uint8_t>(4096).data(), 2048) >= 0) {
  }
  const auto answered = Query({{kLoopback, late.port}}, 150, 2);
  ASSERT_TRUE(answered[0].answered);
  EXPECT_GE(answered[0].attempts, 2);
  EXPECT_GE(answered[0].row.ping, 200) << "the first attempt's round trip";
}

// A scripted server: answers each query it receives with `reply(query)`.
template <typename Reply>
std::thread Serve(const UdpPeer& server, std::uint16_t to, int queries, Reply reply) {
  return std::thread([&server, to, queries, reply] {
    for (int i = 0; i < queries; ++i) {
      const auto query = server.Receive(2000);
      if (!query) return;
      for (const auto& datagram : reply(query->bytes)) server.SendTo(to, datagram);
    }
  });
}

TEST_F(QueryServersTest, OnlyTheAskedSenderWithAnEchoedStampCounts) {
  UdpPeer server, stranger;
  // First attempt: a reply with a wrong stamp from the server, and a right-
  // looking one from a stranger. Second attempt: the real answer.
  int attempt = 0;
  std::thread serving = Serve(server, connection.local.port, 2, [&](const auto& query) {
    ++attempt;
    if (attempt == 1) {
      auto wrong = MakeReplyTo(query, Entry("name", "wrong stamp"), "");
      wrong[7] ^= 0xFF;
      stranger.SendTo(connection.local.port, MakeReplyTo(query, Entry("name", "stranger"), ""));
      return std::vector<std::vector<std::uint8_t>>{wrong};
    }
    return std::vector<std::vector<std::uint8_t>>{MakeReplyTo(query, Entry("name", "real"), "")};
  });
  const auto results = Query({{kLoopback, server.port()}}, 150, 1);
  serving.join();
  ASSERT_TRUE(results[0].answered);
  EXPECT_EQ(results[0].row.name, "real");
  EXPECT_EQ(results[0].attempts, 2);
}

TEST_F(QueryServersTest, QueriesArePaced) {
  std::vector<std::unique_ptr<UdpPeer>> servers;
  std::vector<std::thread> serving;
  std::vector<TServerAddress> targets;
  for (int i = 0; i < 10; ++i) {
    servers.push_back(std::make_unique<UdpPeer>());
    targets.push_back({kLoopback, servers.back()->port()});
    serving.push_back(Serve(*servers.back(), connection.local.port, 1, [](const auto& query) {
      return std::vector<std::vector<std::uint8_t>>{MakeReplyTo(query, "", "")};
    }));
  }
  // At 100 a second the tenth query may not leave before 90 ms; delays on a
  // busy machine only make it later, so the bound holds however loaded.
  const auto start = std::chrono::steady_clock::now();
  const auto results = Query(targets, 1000, 0, /*rate=*/100);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  for (std::thread& t : serving) t.join();
  EXPECT_GE(elapsed, std::chrono::milliseconds(89));
  for (const auto& r : results) EXPECT_TRUE(r.answered) << "each query matched by its stamp";
}

TEST(QueryFormatTest, TerminalTextIsColouredOrPlainAndNeverCarriesControlCharacters) {
  const TerminalText coloured = RenderForTerminal("^900Red \x1b[2J^clan x^\xC8", true);
  EXPECT_EQ(coloured.text, "\x1b[38;2;255;0;0mRed ?[2J \xD0\x98\x1b[0m");
  EXPECT_EQ(coloured.width, 10);
  const TerminalText plain = RenderForTerminal("^900Red \x1b[2J^clan x^\xC8", false);
  EXPECT_EQ(plain.text, "Red ?[2J \xD0\x98");
  EXPECT_EQ(PlayerNames("^ralpha\n\nbeta"), (std::vector<std::string>{"alpha", "", "beta"}));

  // Every byte whose character is a control, C0 or C1, shows as "?"; the
  // bytes around them in the code page show as themselves.
  const struct {
    char byte;
    const char* shown;
  } bytes[] = {{'\x00', "?"},
               {'\x07', "?"},
               {'\x1B', "?"},
               {'\x1F', "?"},
               {'\x7F', "?"},
               {'\x98', "?"},  // U+0098, a C1 control
               {'\x80', "\xD0\x82"},
               {'\x97', "\xE2\x80\x94"},
               {'\x99', "\xE2\x84\xA2"},
               {'\x20', " "},
               {'~', "~"}};
  for (const auto& b : bytes) {
    EXPECT_EQ(RenderForTerminal(std::string("a") + b.byte + "b", false).text,
              std::string("a") + b.shown + "b")
        << static_cast<int>(static_cast<unsigned char>(b.byte));
  }
}

// Runs the real program; returns its exit code and standard output.
std::pair<int, std::string> RunQuery(std::vector<std::string> args, const std::string& cwd = "") {
  args.insert(args.begin(), DRELMAR_QUERY);
  ChildProcess query(args, cwd);
  const std::string out = query.ReadAll();
  const int status = query.Wait();
  return {testing::ExitCodeOf(status), out};
}

std::string At(std::uint16_t port) {
  return "127.0.0.1:" + std::to_string(port);
}

TEST(QueryProgramTest, JsonOutputParsesBackWithUtf8TextsAndPlayerNames) {
  StandIn server({"--name", "^900\\xCC\\xEE\\xF1\\xEA\\xE2\\xE0", "--world", "dm^r1", "--cnum", "3",
                  "--cmax", "$10", "--ver", "^g1.1", "--players", "^ralpha\\nbeta"});
  const auto [status, out] = RunQuery({"--json", At(server.port)});
  EXPECT_EQ(status, 0);
  const auto json = nlohmann::json::parse(out);
  ASSERT_EQ(json.size(), 1u);
  const auto& s = json[0];
  EXPECT_EQ(s["address"], "127.0.0.1");
  EXPECT_EQ(s["port"], server.port);
  EXPECT_EQ(s["status"], "ok");
  EXPECT_GE(s["ping"].get<int>(), 0);
  EXPECT_EQ(s["name"], "^900Москва");
  EXPECT_EQ(s["name_plain"], "Москва");
  EXPECT_EQ(s["world"], "dm^r1");
  EXPECT_EQ(s["world_plain"], "dm1");
  EXPECT_EQ(s["cnum"], 3);
  EXPECT_EQ(s["cmax"], 16);
  EXPECT_EQ(s["version_plain"], "1.1");
  EXPECT_EQ(s["players"], (nlohmann::json{"alpha", "beta"}));
  // Each coded text also as its colour runs, so a web page need not read the
  // codes itself.
  EXPECT_EQ(s["name_runs"], nlohmann::json::parse(R"([{"text":"Москва","rgb":"#ff0000"}])"));
  EXPECT_EQ(
      s["world_runs"],
      nlohmann::json::parse(R"([{"text":"dm","rgb":"#ffffff"},{"text":"1","rgb":"#ff4c4c"}])"));
  EXPECT_EQ(s["version_runs"], nlohmann::json::parse(R"([{"text":"1.1","rgb":"#00ff00"}])"));
}

TEST(QueryProgramTest, PlayerShowsOnlyServersWhereSomebodyMatches) {
  StandIn with({"--name", "with", "--players", "^r\xC2\xEE\xE2\xE0\nbob\n"});
  StandIn without({"--name", "without", "--players", "alice\n"});
  const auto [status, out] =
      RunQuery({"--json", "--player", "вова", At(with.port), At(without.port)});
  EXPECT_EQ(status, 0) << "somebody matched";
  const auto json = nlohmann::json::parse(out);
  ASSERT_EQ(json.size(), 1u);
  EXPECT_EQ(json[0]["name"], "with");
  EXPECT_EQ(json[0]["matches"], (nlohmann::json{"Вова"}));

  const auto [table_status, table] =
      RunQuery({"--color", "never", "--player", "BOB", At(with.port), At(without.port)});
  EXPECT_EQ(table_status, 0);
  EXPECT_NE(table.find("MATCHES"), std::string::npos) << table;
  EXPECT_NE(table.find("  bob\n"), std::string::npos) << table;
  EXPECT_EQ(table.find("without"), std::string::npos) << table;

  const auto [nobody_status, nobody] =
      RunQuery({"--json", "--player", "carol", At(with.port), At(without.port)});
  EXPECT_EQ(nobody_status, 1) << "nobody matched";
  EXPECT_EQ(nlohmann::json::parse(nobody).size(), 0u);
  EXPECT_EQ(RunQuery({"--player", "", At(with.port)}).first, 2);
}

// JSON lets DEL and the C1 controls through raw; a document printed to a
// terminal must not carry them, yet must read back as the same text.
TEST(QueryFormatTest, JsonCarriesNoRawControlCharacters) {
  QueryResult r;
  r.answered = true;
  r.row.name = "A\x98\x7F\xC8";  // U+0098, DEL and И
  const std::string json = FormatJson({r});
  const std::string event = FormatEvent({"127.0.0.1:1", "name", "", "", "A\u0098\x7F"}, "now");
  for (const std::string& text : {json, event}) {
    EXPECT_EQ(text.find("\xC2\x98"), std::string::npos) << text;
    EXPECT_EQ(text.find('\x7F'), std::string::npos) << text;
  }
  EXPECT_EQ(nlohmann::json::parse(json)[0]["name"], "A\u0098\x7F\u0418");
  EXPECT_EQ(nlohmann::json::parse(event)["to"], "A\u0098\x7F");
}

TEST(QueryFormatTest, ChangesBetweenRoundsAreEvents) {
  auto round = [](bool answered, const char* name, const char* world, const char* players) {
    QueryResult r;
    r.address = {testing::kLoopback, 27001};
    r.answered = answered;
    r.row.name = name;
    r.row.world = world;
    r.row.players = players;
    return std::vector<QueryResult>{r};
  };
  const std::string at = "127.0.0.1:27001";
  const struct {
    const char* what;
    std::vector<QueryResult> before, after;
    std::vector<ChangeEvent> events;
  } cases[] = {
      {"nothing changed", round(true, "A", "m", "x\n"), round(true, "A", "m", "x\n"), {}},
      {"down", round(true, "A", "m", "x\n"), round(false, "", "", ""), {{at, "down", "", "", ""}}},
      {"up", round(false, "", "", ""), round(true, "A", "m", "x\n"), {{at, "up", "", "", ""}}},
      {"map and name, colour codes aside",
       round(true, "^rA", "m1", ""),
       round(true, "^gB", "^ym2", ""),
       {{at, "name", "", "A", "B"}, {at, "map", "", "m1", "m2"}}},
      {"a colour change alone is no change",
       round(true, "^rA", "m", ""),
       round(true, "^gA", "m", ""),
       {}},
      {"join and leave, a name twice counts twice",
       round(true, "A", "m", "bob\nann\n"),
       round(true, "A", "m", "ann\nann\n\xC2\xEE\xE2\xE0\n"),
       {{at, "leave", "bob", "", ""}, {at, "join", "ann", "", ""}, {at, "join", "Вова", "", ""}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChangesBetween(c.before, c.after), c.events) << c.what;
  }
  EXPECT_EQ(FormatEvent({at, "join", "ann", "", ""}, "2026-12-15T10:00:00Z"),
            "{\"time\":\"2026-12-15T10:00:00Z\",\"server\":\"127.0.0.1:27001\",\"event\":\"join\","
            "\"player\":\"ann\"}\n");
}

// A server that stops answering is reported down once its round's retries
// are spent, as a line of its own that a pipe gets at once.
TEST(QueryProgramTest, EventsReportAServerGoingDown) {
  auto server = std::make_unique<StandIn>(std::vector<std::string>{"--name", "x", "--log"});
  const std::string address = At(server->port);
  ChildProcess query(
      {DRELMAR_QUERY, "--events", "--watch", "1", "--timeout", "100", "--retries", "1", address});
  // The first round is the baseline. Once the stand-in has logged the query
  // its answer goes out before it stops; the next round finds it gone.
  ASSERT_TRUE(server->process.WaitForLine("query from ", 10000));
  server.reset();
  const auto line = query.WaitForLine("{", 15000);
  ASSERT_TRUE(line) << "no event";
  const auto event = nlohmann::json::parse(*line);
  EXPECT_EQ(event["server"], address);
  EXPECT_EQ(event["event"], "down");
  EXPECT_EQ(event["time"].get<std::string>().size(), std::string("2026-12-15T10:00:00Z").size());
  query.Stop(testing::kTerminate);
}

// A watch ends at Ctrl+C or a terminate once the round it is in is done,
// with the status of that round; at the terminal's end it dies as any
// program does, as its own signal.
TEST(QueryProgramTest, WatchEndsAtAnInterruptOrATerminateAndDiesWithItsTerminal) {
  StandIn server({"--name", "ok"});
  const struct {
    const char* name;
    int signal;
    bool ends_by_itself;
  } cases[] = {{"interrupt", testing::kInterrupt, true},
               {"terminate", testing::kTerminate, true},
               {"hang-up", testing::kHangUp, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChildProcess query({DRELMAR_QUERY, "--watch", "1", "--json", At(server.port)}, "",
                       testing::AsATerminalsProgram);
    ASSERT_TRUE(query.WaitForLine("]")) << "the first round";
    const std::optional<int> status = query.StopWithin(c.signal, 10000);
    ASSERT_TRUE(status) << "still watching";
    const testing::Ending ending = testing::EndingOf(*status);
    if (c.ends_by_itself) {
      ASSERT_TRUE(ending.exit_code) << "ended by the signal";
      EXPECT_EQ(*ending.exit_code, 0) << "the server answered the last round";
    } else {
      ASSERT_TRUE(ending.signal) << "ended by itself";
      EXPECT_EQ(*ending.signal, c.signal);
    }
  }
}

// --prune keeps the list's order and the duplicates of the servers that
// answered, and drops those that answered no attempt. It is refused while a
// monitor could hold the port, since that monitor would write its own list
// over the file when it closes.
TEST(QueryProgramTest, PruneDropsTheSilentServersOfTheListFile) {
  DRELMAR_SKIP_UNLESS_UDP_PORT_FREE(kLocalPort);  // --prune refuses while it is held
  StandIn answering({"--name", "a"});
  StandIn silent({"--silent"});
  UdpPeer nobody;
  const TServerAddress a{testing::kLoopback, answering.port}, s{testing::kLoopback, silent.port},
      n{testing::kLoopback, nobody.port()};
  testing::TempDir dir;
  const auto list = EncodeAddressList({a, s, a, n});
  dir.Write("gl.dat", list);
  const std::vector<std::string> quick = {"--timeout", "150", "--retries", "1"};
  auto prune = [&](std::vector<std::string> args) {
    args.insert(args.end(), quick.begin(), quick.end());
    return RunQuery(args, dir.path().string());
  };

  const auto [dry_status, dry] = prune({"--prune", "--dry-run"});
  EXPECT_EQ(dry_status, 0);
  EXPECT_EQ(dry, "would remove " + At(s.port) + "\nwould remove " + At(n.port) + "\n");
  EXPECT_EQ(dir.Read("gl.dat"), list) << "a dry run writes nothing";

  {
    netconnection_t monitor;  // the monitor's port, held as a running monitor holds it
    ASSERT_TRUE(OpenEndpoint(monitor, kLocalPort));
    EXPECT_EQ(prune({"--prune"}).first, 2);
    EXPECT_EQ(dir.Read("gl.dat"), list);
    EXPECT_EQ(prune({"--prune", "--force"}).first, 0);
    EXPECT_EQ(dir.Read("gl.dat"), EncodeAddressList({a, a}));
    dir.Write("gl.dat", list);
  }

  const auto [status, out] = prune({"--prune"});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "removed " + At(s.port) + "\nremoved " + At(n.port) + "\n");
  EXPECT_EQ(dir.Read("gl.dat"), EncodeAddressList({a, a}));
  EXPECT_EQ(RunQuery({"--prune", At(a.port)}, dir.path().string()).first, 2)
      << "the list file alone";
}

// What --prune finds before it writes: the list edited while its servers
// were asked, a monitor started meanwhile, a disk that takes nothing. Each
// time it writes nothing, says why, exits 2 and claims to have removed
// nothing.
TEST(QueryProgramTest, PruneWritesNothingUnlessTheListIsStillItsOwnAndItsSaveSucceeds) {
  DRELMAR_SKIP_UNLESS_UDP_PORT_FREE(kLocalPort);  // a monitor is started meanwhile
  StandIn answering({});
  StandIn silent({"--silent", "--log"});
  testing::TempDir dir;
  const TServerAddress a{testing::kLoopback, answering.port}, s{testing::kLoopback, silent.port};
  const auto list = EncodeAddressList({a, s});
  const auto edited = EncodeAddressList({a, s, {{10, 0, 0, 9}, 27001}});
  // One byte of the silent server's address: a check of the length alone
  // would take it for the list that was asked about.
  const auto one_byte_changed = EncodeAddressList({a, {{127, 0, 0, 2}, silent.port}});
  ASSERT_EQ(one_byte_changed.size(), list.size());
  // A prune that waits long enough for the test to act while it runs.
  auto start_prune = [&](std::vector<std::string> more,
                         const std::function<void()>& in_child = {}) {
    std::vector<std::string> args = {DRELMAR_QUERY, "--prune",   "--timeout",
                                     "1500",        "--retries", "0"};
    args.insert(args.end(), more.begin(), more.end());
    return std::make_unique<ChildProcess>(args, dir.path().string(), in_child);
  };
  auto finish = [](ChildProcess& prune) {
    const std::string out = prune.ReadAll();
    const int status = prune.Wait();
    return std::pair{testing::ExitCodeOf(status), out};
  };

  {
    SCOPED_TRACE("edited meanwhile");
    dir.Write("gl.dat", list);
    auto prune = start_prune({"--force"});
    ASSERT_TRUE(silent.process.WaitForLine("query from ")) << "the round has begun";
    dir.Write("gl.dat", edited);
    const auto [status, out] = finish(*prune);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(out, "") << "nothing said removed";
    EXPECT_EQ(dir.Read("gl.dat"), edited);
  }
  {
    SCOPED_TRACE("one byte changed meanwhile, the length kept");
    dir.Write("gl.dat", list);
    auto prune = start_prune({"--force"});
    ASSERT_TRUE(silent.process.WaitForLine("query from ")) << "the round has begun";
    dir.Write("gl.dat", one_byte_changed);
    const auto [status, out] = finish(*prune);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(out, "") << "nothing said removed";
    EXPECT_EQ(dir.Read("gl.dat"), one_byte_changed);
  }
  {
    SCOPED_TRACE("no room on the disk");
    dir.Write("gl.dat", list);
    auto prune = start_prune({"--force"}, [&] {
      testing::SetEnvironment("XDG_STATE_HOME", dir.File("state"));
      testing::LimitFileSizeForGood(0);
    });
    ASSERT_TRUE(silent.process.WaitForLine("query from "));
    const auto [status, out] = finish(*prune);
    EXPECT_EQ(status, 2) << "a failed save, not a signal";
    EXPECT_EQ(out, "");
    EXPECT_EQ(dir.Read("gl.dat"), list);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
      EXPECT_TRUE(entry.path().filename() == "gl.dat" || entry.is_directory())
          << entry.path() << ": no temporary or empty recovery file left";
    }
  }
  {
    SCOPED_TRACE("a monitor started meanwhile");
    netconnection_t monitor;
    dir.Write("gl.dat", list);
    auto prune = start_prune({});
    ASSERT_TRUE(silent.process.WaitForLine("query from "));
    ASSERT_TRUE(OpenEndpoint(monitor, kLocalPort));
    const auto [status, out] = finish(*prune);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(out, "");
    EXPECT_EQ(dir.Read("gl.dat"), list);
  }
}

// When every server answers there is nothing to remove, and the list file
// is not written at all, not even with the same bytes: the same file, with
// the same time stamp, for an ordinary user who may write it, whether or
// not the folder takes a new file beside it.
TEST(QueryProgramTest, PruneLeavesTheFileUntouchedWhenEveryServerAnswers) {
  DRELMAR_SKIP_UNLESS_UDP_PORT_FREE(kLocalPort);  // --prune refuses while it is held
  StandIn answering({"--name", "a"});
  testing::TempDir dir;
  const TServerAddress a{kLoopback, answering.port};
  const auto list = EncodeAddressList({a, a});
  // Long past: any write moves the stamp, however coarse the kernel's clock.
  const auto long_ago =
      std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1000000000)));
  const struct {
    const char* folder;
    unsigned mode;
  } folders[] = {{"writable", 0755}, {"read-only", 0555}};
  for (const auto& f : folders) {
    SCOPED_TRACE(f.folder);
    const std::string folder = dir.File(f.folder), file = folder + "/gl.dat";
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    dir.Write(std::string(f.folder) + "/gl.dat", list);
    // The user's and its group's, so a save could replace it by a rename.
    ASSERT_TRUE(testing::GiveToOrdinaryUser(file, testing::OrdinaryGroup()));
    ASSERT_TRUE(testing::GiveToOrdinaryUser(folder, testing::OrdinaryGroup()));
    std::filesystem::permissions(folder, std::filesystem::perms(f.mode));
    std::filesystem::last_write_time(file, long_ago);
    const std::optional<FileStatus> before = StatusOf(file);
    ASSERT_TRUE(before);

    ChildProcess prune({DRELMAR_QUERY, "--prune", "--timeout", "1500", "--retries", "1"}, folder,
                       [&] {
                         // Whatever a fault writes stays in the test's folder.
                         testing::SetEnvironment("XDG_STATE_HOME", dir.File("state"));
                         if (!testing::BecomeOrdinaryUser()) std::_Exit(99);
                       });
    const std::string out = prune.ReadAll();
    const int status = prune.Wait();
    EXPECT_EQ(testing::ExitCodeOf(status), 0) << status;
    EXPECT_EQ(out, "") << "nothing removed";
    const std::optional<FileStatus> after = StatusOf(file);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->key.file, before->key.file) << "not replaced";
    EXPECT_EQ(after->key.modified_ns, before->key.modified_ns) << "not written";
    EXPECT_EQ(testing::TempDir::ReadFile(file), list);
  }
}

TEST(QueryProgramTest, TableSortsAndReportsTimeoutsWithExitCode1) {
  StandIn slow({"--name", "slow", "--delay", "80"});
  StandIn fast({"--name", "fast"});
  StandIn silent({"--silent"});
  const auto [status, out] = RunQuery({"--sort", "ping", "--timeout", "500", "--retries", "0",
                                       At(slow.port), At(silent.port), At(fast.port)});
  EXPECT_EQ(status, 1);
  const auto fast_at = out.find("fast"), slow_at = out.find("slow"), none = out.find("timeout");
  ASSERT_NE(fast_at, std::string::npos);
  EXPECT_LT(fast_at, slow_at);
  EXPECT_LT(slow_at, none) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << "no colours when the output is no terminal";
}

TEST(QueryProgramTest, ColourAlwaysDrawsCodesAsTerminalColours) {
  StandIn server({"--name", "^900Red"});
  const auto [status, out] = RunQuery({"--color", "always", At(server.port)});
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("\x1b[38;2;255;0;0mRed"), std::string::npos) << out;
}

TEST(QueryProgramTest, BadInputExitsWith2AndSaysWhy) {
  testing::TempDir dir;
  dir.Write("cut.dat", {'G', 'L', 'I', 'S', 'T', 127, 0, 0, 1, 0x10});
  ASSERT_TRUE(testing::MakeNamedPipe(dir.File("pipe.dat")));
  // The folder holds no gl.dat, so no arguments at all is an error too.
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"a:b:c"}, "cannot use address 'a:b:c': expected HOST:PORT"},
      {{"127.0.0.1:99999"}, "the port must be 1 to 65535"},  // never taken as 34463
      {{"127.0.0.1:0"}, "the port must be 1 to 65535"},
      {{":0"}, "the port must be 1 to 65535"},
      {{"224.1.2.3:27001"}, "a multicast address is no server"},
      {{"--list", dir.File("cut.dat")}, "Read beyond end of file"},
      {{"--list", dir.File("pipe.dat")}, "Not a regular file, but a named pipe"},
      {{}, "no addresses given and gl.dat does not exist"},
      {{"--sort", "size", "127.0.0.1:1"}, "--sort takes"},
      {{"--bogus"}, "unknown option --bogus"},
      {{"--serve", "0", "--cors", "https://a.example\r\nX-Evil: 1"}, "--cors takes an origin"},
      {{"--serve", "0", "--cors", "https://a.example/page"}, "--cors takes an origin"},
      {{"--serve", "0", "--status-every", "2"}, "bad value for --status-every: '2'"},
      {{"--serve", "0", "--public-status"}, "--public-status goes with --web-config"},
      {{"--web-config", "web.yml", "127.0.0.1:1"}, "go with --serve"},
      {{"--history", "history.sqlite", "127.0.0.1:1"}, "--history goes with --serve"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {DRELMAR_QUERY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Its standard error on the pipe, its standard output nowhere.
    ChildProcess query(argv, dir.path().string(), testing::ReadItsStandardErrorInstead);
    const std::string said = query.ReadAll();
    const int status = query.Wait();
    const std::string what = c.args.empty() ? "(no arguments)" : c.args.back();
    EXPECT_EQ(testing::ExitCodeOf(status), 2) << what;
    EXPECT_NE(said.find(c.says), std::string::npos) << what << ": " << said;
  }
}

TEST(QueryOptionsTest, CommandLinesAreReadOrRefusedWithTheirReason) {
  using Check = std::function<bool(const QueryToolOptions&)>;
  const struct {
    std::vector<std::string> args;
    Check holds;                 // for a line that runs
    const char* says = nullptr;  // for a refused one
  } cases[] = {
      {{}, [](const auto& o) { return o.list == "gl.dat" && o.addresses.empty() && !o.json; }},
      {{"--json", "--sort", "ping", "--timeout", "250", "--retries", "0", "--rate", "50", "a:1",
        "b:2"},
       [](const auto& o) {
         return o.json && o.sort == "ping" && o.query.timeout_ms == 250 && o.query.retries == 0 &&
                o.query.rate == 50 && o.addresses == std::vector<std::string>{"a:1", "b:2"};
       }},
      {{"--colour", "never", "--list", "x.dat", "--player", "Ив"},
       [](const auto& o) { return o.color == "never" && o.list == "x.dat" && *o.player == "Ив"; }},
      {{"--watch", "5", "--events"},
       [](const auto& o) { return o.watch_seconds == 5 && o.events; }},
      {{"--prune", "--dry-run"}, [](const auto& o) { return o.prune && o.dry_run && !o.force; }},
      {{"--serve", "9"},
       [](const auto& o) { return *o.serve_address == "127.0.0.1" && o.serve_port == 9; }},
      {{"--serve", "[::1]:0", "--status-every", "5", "--cors", "*", "--web-config", "w.yml",
        "--public-status", "--allow-any-target"},
       [](const auto& o) {
         return *o.serve_address == "[::1]" && o.serve_port == 0 && *o.status_every == 5 &&
                *o.cors == "*" && *o.web_config == "w.yml" && o.public_status && o.allow_any_target;
       }},
      {{"--timeout"}, nullptr, "option --timeout needs a value"},
      {{"--timeout", "0"}, nullptr, "bad value for --timeout: '0'"},
      {{"--local-port", "65536"}, nullptr, "bad value for --local-port: '65536'"},
      {{"--serve", "1.2.3.4:x"}, nullptr, "bad value for --serve: 'x'"},
      {{"--serve", "127.0.0.1:65536"}, nullptr, "bad value for --serve: '65536'"},
      // Exits 2 before it serves: a bound one off would serve for ever.
      {{"--serve", "0", "--status-every", "4"}, nullptr, "bad value for --status-every: '4'"},
      {{"--color", "sometimes"}, nullptr, "--color takes auto, always or never"},
      {{"--player", ""}, nullptr, "--player needs a name"},
      {{"--events"}, nullptr, "--events needs --watch SECONDS"},
      {{"--force"}, nullptr, "--dry-run and --force go with --prune"},
      {{"--prune", "a:1"}, nullptr, "--prune works on the list file alone"},
      {{"--watch", "1", "--events", "--player", "x"}, nullptr, "do not go together"},
      {{"--status-every", "5"}, nullptr, "go with --serve"},
      {{"--history", "h.sqlite"}, nullptr, "--history goes with --serve"},
      {{"--serve", "0", "--history", "h.sqlite"},
       [](const QueryToolOptions& o) { return o.history == "h.sqlite"; },
       nullptr},
      {{"--serve", "0", "--json"}, nullptr, "--serve takes addresses"},
  };
  for (const auto& c : cases) {
    const std::string what = c.args.empty() ? "(no arguments)" : c.args.front();
    const ParsedCommandLine parsed = ParseCommandLine(c.args);
    if (c.says) {
      EXPECT_EQ(parsed.exit_status, 2) << what;
      EXPECT_NE(parsed.print.value_or("").find(c.says), std::string::npos)
          << what << ": " << parsed.print.value_or("(nothing)");
    } else {
      EXPECT_FALSE(parsed.print) << what << ": " << *parsed.print;
      EXPECT_TRUE(c.holds(parsed.options)) << what;
    }
  }
  // --help and --version stop reading, whatever follows.
  for (const char* stop : {"--help", "--version"}) {
    const ParsedCommandLine parsed = ParseCommandLine({stop, "--bogus"});
    EXPECT_EQ(parsed.exit_status, 0) << stop;
    EXPECT_NE(parsed.print.value_or("").find("drelmar-query"), std::string::npos) << stop;
  }
}

TEST(QueryProgramTest, VersionNamesTheReleaseAndTheRevision) {
  const auto [status, out] = RunQuery({"--version"});
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(std::regex_match(out, std::regex("drelmar-query [0-9]+\\.[0-9]+\\.[0-9]+ "
                                               "\\(revision ([0-9a-f]{12}|unknown)\\)\n")))
      << out;
}

TEST(QueryProgramTest, ReadsTheListFileOfTheWorkingDirectoryWithoutWritingIt) {
  StandIn server({"--name", "listed"});
  testing::TempDir dir;
  std::vector<std::uint8_t> list = EncodeAddressList({{testing::kLoopback, server.port}});
  list.push_back('x');  // after the end record: never read, and never written away
  dir.Write("gl.dat", list);
  const auto [status, out] = RunQuery({}, dir.path().string());
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("listed"), std::string::npos);
  EXPECT_EQ(dir.Read("gl.dat"), list);
}

}  // namespace
}  // namespace drelmar
