#include "polling/pollstate.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <set>

#include "support/net_helpers.h"

namespace drelmar {
namespace {

using testing::Entry;
using testing::FakeInterfaces;
using testing::FakeTicks;
using testing::kLoopback;
using testing::MakeReply;
using testing::MakeReplyTo;
using testing::UdpPeer;
using Bytes = std::vector<std::uint8_t>;

class PollStateTest : public ::testing::Test {
 public:
  void SetUp() override {
    state.connection.clock = &ticks;
    state.interfaces = &interfaces;
    ASSERT_TRUE(OpenEndpoint(state.connection, 0));
    state.redraw = [this] { ++redraws; };
  }

  std::uint16_t port() const { return state.connection.local.port; }

  // Lets `count` datagrams arrive, then runs one poll pass.
  void PollWhenQueued(int count) {
    ASSERT_TRUE(testing::WaitQueued(state.connection.handle, count));
    state.PollReplies();
  }

  // The query `server` received, or an empty one when none came.
  static Bytes QueryAt(const UdpPeer& server) {
    const auto query = server.Receive();
    return query ? query->bytes : Bytes{};
  }

  // How many queries wait at `server`, each taken.
  static int QueriesAt(const UdpPeer& server) {
    int count = 0;
    while (server.Receive(50)) ++count;
    return count;
  }

  std::vector<TServerAddress> RowAddresses() const {
    std::vector<TServerAddress> addresses;
    for (const TServerInfo& row : state.rows) addresses.push_back(row.address());
    return addresses;
  }

  FakeTicks ticks{100000};
  FakeInterfaces interfaces;
  PollState state;
  int redraws = 0;
};

TEST_F(PollStateTest, AddressListKeepsOrderAndDuplicates) {
  const TServerAddress a{{10, 0, 0, 1}, 1}, b{{10, 0, 0, 2}, 2};
  state.AddServerAddress(a);
  state.AddServerAddress(b);
  state.AddServerAddress(a);
  EXPECT_EQ(state.addressCount(), 3);
  EXPECT_EQ(state.FindServerAddress(a.ip, a.port), 0);
  EXPECT_EQ(state.FindServerAddress(b.ip, b.port), 1);
  EXPECT_EQ(state.FindServerAddress(a.ip, 2), -1) << "same address, other port";

  state.RemoveServerAddress(a.ip, a.port);  // only the first of the two goes
  EXPECT_EQ(state.addresses, (std::vector<TServerAddress>{b, a}));
  state.RemoveServerAddress({1, 2, 3, 4}, 5);
  EXPECT_EQ(state.addressCount(), 2);
}

TEST_F(PollStateTest, DeleteServerAddressIgnoresIndexesOutOfRange) {
  const TServerAddress a{{10, 0, 0, 1}, 1}, b{{10, 0, 0, 2}, 2}, c{{10, 0, 0, 3}, 3};
  for (const auto& x : {a, b, c}) state.AddServerAddress(x);
  state.DeleteServerAddress(-1);
  state.DeleteServerAddress(3);
  EXPECT_EQ(state.addressCount(), 3);
  state.DeleteServerAddress(2);
  EXPECT_EQ(state.addresses, (std::vector<TServerAddress>{a, b}));
  state.DeleteServerAddress(0);
  EXPECT_EQ(state.addresses, (std::vector<TServerAddress>{b}));
}

TEST_F(PollStateTest, RefreshAsksEveryServerOnceWithItsOwnRandomStampAndClearsRows) {
  UdpPeer server_a, server_b;
  state.AddServerAddress({kLoopback, server_a.port()});
  state.AddServerAddress({kLoopback, server_b.port()});
  state.AddServerAddress({kLoopback, server_a.port()});  // saved twice: asked once
  state.RefreshServers();
  const Bytes query = QueryAt(server_a);
  server_a.SendTo(port(), MakeReplyTo(query, "", ""));
  PollWhenQueued(1);
  ASSERT_EQ(state.rowCount(), 1);

  const std::uint64_t refreshes = state.refreshes();
  state.RefreshServers();
  EXPECT_EQ(state.rowCount(), 0);
  EXPECT_EQ(state.refreshes(), refreshes + 1);
  EXPECT_EQ(redraws, 1) << "a refresh makes no redraw request of its own";
  std::set<std::uint32_t> stamps = {testing::StampOf(query)};
  for (const UdpPeer* server : {&server_a, &server_b}) {
    const Bytes again = QueryAt(*server);
    ASSERT_EQ(again.size(), kQueryLength);
    EXPECT_TRUE(std::equal(kQueryHead.begin(), kQueryHead.end(), again.begin()));
    EXPECT_EQ(again[10], 0);
    EXPECT_EQ(again[11], 0);
    stamps.insert(testing::StampOf(again));
  }
  EXPECT_EQ(stamps.size(), 3u) << "no stamp repeats, whatever the clock says";
  EXPECT_EQ(QueriesAt(server_a), 0) << "the address saved twice is asked once";
}

// Which datagrams answer a query of this refresh, and the rows they leave.
// Each case gets the query that reached the listed server and sends what it
// likes; the rows must then be exactly those expected, and everything else
// counted as dropped.
struct DatagramCase {
  const char* name;
  std::function<void(class DatagramTable& t, const Bytes& query)> send;
  int datagrams;          // how many `send` sends
  std::vector<int> rows;  // which senders make rows, in order (see DatagramTable::sender)
  // The listed address: the server's (0), or the broadcast address of the
  // loopback subnet 127.0.0.0/29 (5), where the test takes the query.
  int listed = 0;
  // Listed after it, each with a query of its own.
  std::vector<int> also_listed = {};
};

class DatagramTable : public PollStateTest, public ::testing::WithParamInterface<DatagramCase> {
 public:
  // Senders by number: 0 the listed server, 1 a stranger at 127.0.0.2 on the
  // server's own port number, 2 the server's host on another port, 3 and 4
  // servers at 127.0.0.3 and 127.0.0.4 on the server's port, 5 the broadcast
  // address 127.0.0.7 of the subnet 127.0.0.0/29 on that port, and 6 a
  // server outside that subnet, at 127.0.0.9.
  const UdpPeer& sender(int i) { return *senders_[static_cast<std::size_t>(i)]; }
  TServerAddress address(int i) { return addresses_[static_cast<std::size_t>(i)]; }
  void Send(int from, const Bytes& datagram) { sender(from).SendTo(port(), datagram); }

  void SetUp() override {
    PollStateTest::SetUp();
    Add(kLoopback, 0);
    const std::uint16_t server_port = senders_[0]->port();
    Add({127, 0, 0, 2}, server_port);
    Add(kLoopback, 0);
    Add({127, 0, 0, 3}, server_port);
    Add({127, 0, 0, 4}, server_port);
    Add(testing::kLoopbackSubnetBroadcast, server_port);
    Add({127, 0, 0, 9}, server_port);
  }

 private:
  void Add(const IPv4Address& ip, std::uint16_t port) {
    senders_.push_back(std::make_unique<UdpPeer>(ip, port));
    ASSERT_NE(senders_.back()->port(), 0);
    addresses_.push_back({ip, senders_.back()->port()});
  }

  std::vector<std::unique_ptr<UdpPeer>> senders_;
  std::vector<TServerAddress> addresses_;
};

TEST_P(DatagramTable, OnlyRepliesToThisRefreshsQueriesMakeRowsOnePerServer) {
  const DatagramCase& c = GetParam();
  interfaces.subnets = {testing::kLoopbackSubnet};
  state.AddServerAddress(address(c.listed));
  for (const int i : c.also_listed) state.AddServerAddress(address(i));
  state.RefreshServers();
  const Bytes query = QueryAt(sender(c.listed));
  ASSERT_FALSE(query.empty());
  const std::uint64_t dropped = state.droppedDatagrams();
  c.send(*this, query);
  PollWhenQueued(c.datagrams);

  std::vector<TServerAddress> expected;
  for (int i : c.rows) expected.push_back(address(i));
  EXPECT_EQ(RowAddresses(), expected);
  EXPECT_EQ(state.droppedDatagrams() - dropped,
            static_cast<std::uint64_t>(c.datagrams) - static_cast<std::uint64_t>(c.rows.size()));
  for (const TServerInfo& row : state.rows) {
    EXPECT_EQ(row.name, "real");
    EXPECT_EQ(row.ping, 0) << "no time passed";
  }
}

Bytes Real(const Bytes& query) {
  return MakeReplyTo(query, Entry("name", "real"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Senders, DatagramTable,
    ::testing::Values(DatagramCase{"the listed server's reply",
                                   [](DatagramTable& t, const Bytes& q) { t.Send(0, Real(q)); },
                                   1,
                                   {0}},
                      DatagramCase{"a stranger's copy of it",
                                   [](DatagramTable& t, const Bytes& q) { t.Send(1, Real(q)); },
                                   1,
                                   {}},
                      DatagramCase{"the right host on the wrong port",
                                   [](DatagramTable& t, const Bytes& q) { t.Send(2, Real(q)); },
                                   1,
                                   {}},
                      DatagramCase{"the right sender with a wrong stamp",
                                   [](DatagramTable& t, const Bytes& q) {
                                     Bytes wrong = Real(q);
                                     wrong[kReplyStampOffset] ^= 0x01;
                                     t.Send(0, wrong);
                                   },
                                   1,
                                   {}},
                      DatagramCase{"a stamp from the previous refresh",
                                   [](DatagramTable& t, const Bytes& q) {
                                     t.state.RefreshServers();
                                     const Bytes fresh = t.sender(0).Receive()->bytes;
                                     t.Send(0, Real(q));
                                     t.Send(0, Real(fresh));
                                   },
                                   2,
                                   {0}},
                      DatagramCase{"the reply's head alone, shorter than a reply",
                                   [](DatagramTable& t, const Bytes& q) {
                                     Bytes cut = Real(q);
                                     cut.resize(kReplyInfoOffset - 1);
                                     t.Send(0, cut);
                                   },
                                   1,
                                   {}},
                      DatagramCase{"a duplicate",
                                   [](DatagramTable& t, const Bytes& q) {
                                     t.Send(0, Real(q));
                                     t.Send(0, Real(q));
                                   },
                                   2,
                                   {0}},
                      DatagramCase{"two senders answer a broadcast entry",
                                   [](DatagramTable& t, const Bytes& q) {
                                     t.Send(3, Real(q));
                                     t.Send(4, Real(q));
                                     t.Send(3, Real(q));  // a duplicate of one of them
                                     t.Send(2, Real(q));  // another port: not the entry's
                                     t.Send(6, Real(q));  // outside the subnet: a stranger
                                   },
                                   5,
                                   {3, 4},
                                   5},
                      DatagramCase{"a listed server answers its own query, then the broadcast",
                                   [](DatagramTable& t, const Bytes& q) {
                                     t.Send(3, Real(DatagramTable::QueryAt(t.sender(3))));
                                     t.Send(3, Real(q));
                                   },
                                   2,
                                   {3},
                                   5,
                                   {3}},
                      DatagramCase{"a listed server answers the broadcast, then its own query",
                                   [](DatagramTable& t, const Bytes& q) {
                                     const Bytes own = DatagramTable::QueryAt(t.sender(3));
                                     t.Send(3, Real(q));
                                     t.Send(3, Real(own));
                                   },
                                   2,
                                   {3},
                                   5,
                                   {3}}),
    [](const ::testing::TestParamInfo<DatagramCase>& info) {
      std::string name;
      for (const char* p = info.param.name; *p; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
      }
      return name;
    });

// A silent server is asked again a second after each query, three times in
// all, then shows as a silent row after the answered ones; a late answer to
// any attempt still turns it into a normal row where it stands, with the
// ping of the attempt it answers; answers that come after silent rows exist
// go before the first silent one.
TEST_F(PollStateTest, SilentServersAreAskedThriceThenShownAfterTheAnsweredOnes) {
  UdpPeer prompt, silent, late, later;
  for (const UdpPeer* s : {&prompt, &silent, &late, &later}) {
    state.AddServerAddress({kLoopback, s->port()});
  }

  ticks.Set(0xFFFFFF00u);  // the tick counter wraps during the round
  const std::uint32_t start = ticks.Now();
  state.RefreshServers();
  prompt.SendTo(port(), MakeReplyTo(QueryAt(prompt), Entry("name", "prompt"), ""));
  std::vector<Bytes> late_queries = {QueryAt(late)};
  const Bytes later_query = QueryAt(later);
  ASSERT_EQ(QueriesAt(silent), 1);
  PollWhenQueued(1);
  ASSERT_EQ(state.rowCount(), 1);

  ticks.Set(start + 999);
  state.PollReplies();
  EXPECT_EQ(QueriesAt(silent), 0) << "a second has not passed";
  for (const std::uint32_t second : {1000u, 2000u}) {
    ticks.Set(start + second);
    state.PollReplies();
    const Bytes again = QueryAt(late);
    ASSERT_FALSE(again.empty()) << second;
    EXPECT_NE(testing::StampOf(again), testing::StampOf(late_queries.back())) << "a fresh stamp";
    late_queries.push_back(again);
    EXPECT_EQ(QueriesAt(silent), 1) << second;
    EXPECT_EQ(QueriesAt(later), 1) << second;
    EXPECT_EQ(QueriesAt(prompt), 0) << "an answered server is not asked again";
  }
  ticks.Set(start + 2999);
  state.PollReplies();
  EXPECT_EQ(state.rowCount(), 1);
  ticks.Set(start + 3000);
  state.PollReplies();
  EXPECT_EQ(QueriesAt(silent), 0) << "three attempts in all";
  ASSERT_EQ(state.rowCount(), 4);
  EXPECT_FALSE(state.rows[0].silent);
  for (int i = 1; i < 4; ++i) EXPECT_TRUE(state.rows[static_cast<std::size_t>(i)].silent) << i;
  EXPECT_EQ(RowAddresses(), (std::vector<TServerAddress>{{kLoopback, prompt.port()},
                                                         {kLoopback, silent.port()},
                                                         {kLoopback, late.port()},
                                                         {kLoopback, later.port()}}))
      << "silent rows in the order the servers gave up";

  // The late servers answer: one its second attempt, one its first.
  ticks.Set(start + 3050);
  late.SendTo(port(), MakeReplyTo(late_queries[1], Entry("name", "late"), ""));
  later.SendTo(port(), MakeReplyTo(later_query, Entry("name", "later"), ""));
  PollWhenQueued(2);
  ASSERT_EQ(state.rowCount(), 4);
  EXPECT_EQ(state.rows[2].name, "late") << "where its silent row stood";
  EXPECT_EQ(state.rows[2].ping, 2050) << "timed from the attempt it answers";
  EXPECT_EQ(state.rows[3].name, "later");
  EXPECT_EQ(state.rows[3].ping, 3050);
  EXPECT_TRUE(state.rows[1].silent);
  EXPECT_FALSE(state.rows[2].silent || state.rows[3].silent);
}

// A broadcast entry's answers: one row per server on the subnet, the first
// of them in place of the entry's silent row, the next before the first
// silent row. A listed server that answers the entry turns its own silent
// row into a normal one, and the entry's silent row goes: it has an answer.
TEST_F(PollStateTest, LateAnswersToABroadcastEntryGoBeforeTheSilentRows) {
  UdpPeer silent;
  UdpPeer entry(testing::kLoopbackSubnetBroadcast);
  UdpPeer on_subnet_1({127, 0, 0, 3}, entry.port()), on_subnet_2({127, 0, 0, 4}, entry.port());
  interfaces.subnets = {testing::kLoopbackSubnet};
  const TServerAddress broadcast{testing::kLoopbackSubnetBroadcast, entry.port()};
  for (const bool listed_answers : {false, true}) {
    SCOPED_TRACE(listed_answers ? "a listed server answers" : "servers of the subnet answer");
    state.addresses = {broadcast, {kLoopback, silent.port()}};
    if (listed_answers) state.AddServerAddress({{127, 0, 0, 3}, entry.port()});
    state.RefreshServers();
    const Bytes query = QueryAt(entry);
    ASSERT_FALSE(query.empty());
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
      ticks.Advance(kAttemptTimeoutMs);
      state.PollReplies();
    }
    QueriesAt(entry);  // the retries, taken so the next round's query comes first
    QueriesAt(on_subnet_1);
    ASSERT_EQ(state.rowCount(), listed_answers ? 3 : 2);
    for (const TServerInfo& row : state.rows) EXPECT_TRUE(row.silent);

    on_subnet_1.SendTo(port(), MakeReplyTo(query, Entry("name", "first"), ""));
    PollWhenQueued(1);
    if (listed_answers) {
      ASSERT_EQ(state.rowCount(), 2);
      EXPECT_EQ(state.rows[0].port, silent.port()) << "still silent, now first";
      EXPECT_TRUE(state.rows[0].silent);
      EXPECT_EQ(state.rows[1].name, "first") << "in place of its own silent row";
      EXPECT_FALSE(state.rows[1].silent);
      continue;
    }
    on_subnet_2.SendTo(port(), MakeReplyTo(query, Entry("name", "second"), ""));
    PollWhenQueued(1);
    ASSERT_EQ(state.rowCount(), 3);
    EXPECT_EQ(state.rows[0].name, "first") << "in place of the entry's silent row";
    EXPECT_EQ(state.rows[1].name, "second") << "before the first silent row";
    EXPECT_TRUE(state.rows[2].silent);
    EXPECT_EQ(state.rows[2].port, silent.port());
  }
}

// Answers to broadcast entries make at most kMaxRowsOfBroadcasts rows,
// however many servers send them (an entry takes up to kMaxBroadcastAnswers):
// the next sender adds none, while a listed server still gets its row.
TEST_F(PollStateTest, BroadcastAnswersMakeNoMoreRowsThanTheirBound) {
  // A /16 of the loopback: an address of its own for every sender.
  const Subnet lan{{127, 42, 0, 0}, {255, 255, 0, 0}};
  interfaces.subnets = {lan};
  constexpr int kEntries = kMaxRowsOfBroadcasts / QueryRound::kMaxBroadcastAnswers + 1;
  std::vector<std::unique_ptr<UdpPeer>> entries;  // where the queries to the entries arrive
  for (int i = 0; i < kEntries; ++i) {
    entries.push_back(std::make_unique<UdpPeer>(lan.broadcast()));
    ASSERT_NE(entries.back()->port(), 0);
    state.AddServerAddress({lan.broadcast(), entries.back()->port()});
  }
  UdpPeer listed;
  state.AddServerAddress({kLoopback, listed.port()});
  state.RefreshServers();
  std::vector<Bytes> queries;
  for (const auto& entry : entries) queries.push_back(QueryAt(*entry));
  const Bytes listed_query = QueryAt(listed);

  // Each new sender is the next host of the subnet, on its entry's port;
  // they come in batches that the socket's buffer holds.
  int hosts = 0;
  auto answer = [&](std::size_t entry, int count) {
    constexpr int kBatch = 64;
    for (int sent = 0; sent < count;) {
      const int batch = std::min(kBatch, count - sent);
      for (int i = 0; i < batch; ++i) {
        ++hosts;
        const IPv4Address host = {127, 42, static_cast<std::uint8_t>(hosts >> 8),
                                  static_cast<std::uint8_t>(hosts & 0xFF)};
        UdpPeer sender(host, entries[entry]->port());
        ASSERT_NE(sender.port(), 0);
        sender.SendTo(port(), MakeReplyTo(queries[entry], Entry("name", "lan"), ""));
      }
      PollWhenQueued(batch);
      sent += batch;
    }
  };
  for (std::size_t entry = 0; entry + 1 < entries.size(); ++entry) {
    answer(entry, QueryRound::kMaxBroadcastAnswers);
  }
  ASSERT_EQ(hosts, kMaxRowsOfBroadcasts);
  ASSERT_EQ(state.rowCount(), kMaxRowsOfBroadcasts);
  answer(entries.size() - 1, 1);
  EXPECT_EQ(state.rowCount(), kMaxRowsOfBroadcasts) << "the next sender adds no row";

  listed.SendTo(port(), MakeReplyTo(listed_query, Entry("name", "listed"), ""));
  PollWhenQueued(1);
  ASSERT_EQ(state.rowCount(), kMaxRowsOfBroadcasts + 1);
  EXPECT_EQ(state.rows.back().address(), (TServerAddress{kLoopback, listed.port()}));
}

// A round started on a beat keeps the rows: a server's row changes where it
// stands when its new answer comes, a server silent for the whole round
// turns grey and back again once it answers, the rows are sorted once at
// each round's end, and no pass ever shows an empty list.
TEST_F(PollStateTest, RoundOnABeatChangesRowsWhereTheyStand) {
  UdpPeer a, b;
  state.AddServerAddress({kLoopback, a.port()});
  state.AddServerAddress({kLoopback, b.port()});
  int empty_lists = 0;
  state.redraw = [&] { empty_lists += state.rowCount() == 0; };
  auto answer = [&](const UdpPeer& server, const char* name, const char* players) {
    server.SendTo(port(),
                  MakeReplyTo(QueryAt(server), Entry("name", name) + Entry("cnum", players), ""));
  };
  auto names = [&] {
    std::vector<std::string> shown;
    for (const TServerInfo& row : state.rows) shown.push_back(row.silent ? "-" : row.name);
    return shown;
  };

  state.RefreshServers();
  answer(b, "B", "1");
  PollWhenQueued(1);
  answer(a, "A", "1");
  PollWhenQueued(1);
  ASSERT_EQ(names(), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(state.roundsEnded(), 1u);

  state.sortOrder = SortOrder::kPlayers;
  state.StartRound();
  EXPECT_EQ(names(), (std::vector<std::string>{"B", "A"})) << "the rows stay";
  answer(a, "A", "9");
  PollWhenQueued(1);
  EXPECT_EQ(names(), (std::vector<std::string>{"B", "A"})) << "changed where it stands";
  EXPECT_EQ(state.rows[1].cnum, 9);
  EXPECT_EQ(state.roundsEnded(), 1u) << "B has not answered yet";
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    QueryAt(b);  // its query, left unanswered
    ticks.Advance(kAttemptTimeoutMs);
    state.PollReplies();
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"A", "-"}))
      << "B grey where it stood, then the round's end sorted it last";
  EXPECT_EQ(state.roundsEnded(), 2u);

  state.sortOrder = SortOrder::kArrival;
  state.StartRound();
  answer(b, "B", "2");
  PollWhenQueued(1);
  EXPECT_FALSE(state.rows[1].silent) << "back, where its grey row stood";
  answer(a, "A", "9");
  PollWhenQueued(1);
  EXPECT_EQ(names(), (std::vector<std::string>{"B", "A"})) << "the order of the first answers";
  EXPECT_EQ(empty_lists, 0) << "no pass after the first answer showed an empty list";
}

// A server found through a broadcast entry that misses a round turns grey at
// the round's end, and takes its old place again when it is back: the order
// of first answers holds across rounds.
TEST_F(PollStateTest, ABroadcastServerThatMissesARoundKeepsItsPlace) {
  UdpPeer entry(testing::kLoopbackSubnetBroadcast);
  UdpPeer first({127, 0, 0, 3}, entry.port()), second({127, 0, 0, 4}, entry.port());
  interfaces.subnets = {testing::kLoopbackSubnet};
  state.addresses = {{testing::kLoopbackSubnetBroadcast, entry.port()}};
  auto round = [&](std::vector<const UdpPeer*> answering) {
    if (state.roundsEnded() == 0) {
      state.RefreshServers();
    } else {
      state.StartRound();
    }
    const Bytes query = QueryAt(entry);
    for (const UdpPeer* server : answering) {
      server->SendTo(port(), MakeReplyTo(query, Entry("name", server == &first ? "1" : "2"), ""));
      PollWhenQueued(1);
    }
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
      ticks.Advance(kAttemptTimeoutMs);
      state.PollReplies();
    }
    QueriesAt(entry);  // the retries
    std::vector<std::string> shown;
    for (const TServerInfo& row : state.rows) shown.push_back(row.silent ? "-" : row.name);
    return shown;
  };
  EXPECT_EQ(round({&first, &second}), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(round({&second}), (std::vector<std::string>{"2", "-"}));
  EXPECT_EQ(round({&second, &first}), (std::vector<std::string>{"1", "2"}));
}

// The orders the rows can take, on one set of rows: silent rows last, and
// ties in the order of the first answers.
TEST_F(PollStateTest, RowsSortByEachColumnWithSilentRowsLast) {
  auto row = [](std::uint16_t port, const char* name, const char* world, int players, int ping,
                std::uint64_t first) {
    TServerInfo r;
    r.port = port;
    r.name = name;
    r.world = world;
    r.cnum = players;
    r.ping = ping;
    r.first_answer = first;
    return r;
  };
  TServerInfo silent = SilentRow({kLoopback, 9});
  silent.first_answer = 1;  // answered once, silent now
  const std::vector<TServerInfo> rows = {
      row(1, "^r\xC6\xF3\xEA", "b", 5, 30, 4),  // Жук
      silent,
      row(2, "beta", "\xE0", 12, 10, 2),  // map а
      row(3, "\xB8\xE6", "a", 5, 10, 3),  // ёж
      row(4, "Alpha", "a", 0, 99, 5),
  };
  const struct {
    SortOrder order;
    std::vector<std::uint16_t> ports;
  } cases[] = {
      {SortOrder::kArrival, {2, 3, 1, 4, 9}},
      {SortOrder::kName, {4, 2, 3, 1, 9}},     // Alpha beta ёж Жук
      {SortOrder::kMap, {3, 4, 1, 2, 9}},      // a (ёж first), a, b, а
      {SortOrder::kPlayers, {2, 3, 1, 4, 9}},  // 12, then the two 5s in order of answer
      {SortOrder::kPing, {2, 3, 1, 4, 9}},     // 10, 10, 30, 99
  };
  for (const auto& c : cases) {
    state.rows = rows;
    state.sortOrder = c.order;
    state.SortRows();
    std::vector<std::uint16_t> ports;
    for (const TServerInfo& r : state.rows) ports.push_back(r.port);
    EXPECT_EQ(ports, c.ports) << static_cast<int>(c.order);
  }
}

// A long list is asked in batches, one a poll pass, so the replies never
// outrun the drain; its retries go out the same way.
TEST_F(PollStateTest, QueriesAndRetriesGoOutInBatchesOfOnePassEach) {
  constexpr int kServers = 2 * kMaxQueriesPerPass + 44;
  std::vector<std::unique_ptr<UdpPeer>> servers;
  for (int i = 0; i < kServers; ++i) {
    servers.push_back(std::make_unique<UdpPeer>());
    state.AddServerAddress({kLoopback, servers.back()->port()});
  }
  auto queries = [&] {
    int count = 0;
    for (const auto& server : servers) {
      while (server->Receive(0)) ++count;
    }
    return count;
  };
  // Sent datagrams reach a loopback socket at once; the poll makes sure.
  auto expect_batch = [&](int expected) {
    int got = 0;
    for (int tries = 0; tries < 100 && got < expected; ++tries) {
      got += queries();
      if (got < expected) servers.front()->Receive(1);
    }
    EXPECT_EQ(got, expected);
  };
  state.PollReplies();  // before any refresh: nothing to send
  expect_batch(0);

  for (const std::uint32_t at : {0u, 1000u}) {
    SCOPED_TRACE(at == 0 ? "first attempts" : "retries");
    ticks.Advance(at);
    if (at == 0) {
      state.RefreshServers();
    } else {
      state.PollReplies();
    }
    expect_batch(kMaxQueriesPerPass);
    state.PollReplies();
    expect_batch(kMaxQueriesPerPass);
    state.PollReplies();
    expect_batch(44);
    state.PollReplies();
    expect_batch(0);
  }
}

TEST_F(PollStateTest, QueryBeforeTheWrapAnsweredAfterItHasASmallPing) {
  UdpPeer server;
  state.AddServerAddress({kLoopback, server.port()});
  ticks.Set(0xFFFFFFF0u);
  state.RefreshServers();
  server.SendTo(port(), MakeReplyTo(QueryAt(server), "", ""));
  ASSERT_TRUE(testing::WaitQueued(state.connection.handle, 1));
  ticks.Set(16);
  state.PollReplies();
  ASSERT_EQ(state.rowCount(), 1);
  EXPECT_EQ(state.rows[0].ping, 32);
}

// An empty datagram and one too long to take are dropped like any other
// stranger: a stream of them never keeps the replies behind them waiting.
TEST_F(PollStateTest, EmptyAndOverLongDatagramsNeverHoldUpTheRepliesBehindThem) {
  UdpPeer first, second, stranger;
  state.AddServerAddress({kLoopback, first.port()});
  state.AddServerAddress({kLoopback, second.port()});
  state.RefreshServers();
  const Bytes first_query = QueryAt(first), second_query = QueryAt(second);
  // One after the other from this thread: the loopback queues them in order.
  first.SendTo(port(), MakeReplyTo(first_query, "", ""));
  for (int i = 0; i < 100; ++i) {
    stranger.SendTo(port(), {});
    stranger.SendTo(port(), Bytes(kReceiveCapacity + 1, 'x'));
  }
  second.SendTo(port(), MakeReplyTo(second_query, "", ""));
  PollWhenQueued(202);
  EXPECT_EQ(state.rowCount(), 2) << "both replies in one pass";
  EXPECT_EQ(state.droppedDatagrams(), 200u);
}

// A pass drains many datagrams that answer nothing, so a flood of them
// leaves room for real replies, but makes at most one batch of rows, each
// with its redraw.
TEST_F(PollStateTest, OnePassIsBoundedInDatagramsAndInRows) {
  UdpPeer flood;
  const Bytes stranger = MakeReply(0, Entry("name", "x"), "");
  for (int i = 0; i < kMaxDatagramsPerPass + 10; ++i) flood.SendTo(port(), stranger);
  PollWhenQueued(kMaxDatagramsPerPass + 10);
  EXPECT_EQ(state.rowCount(), 0);
  EXPECT_EQ(state.droppedDatagrams(), static_cast<std::uint64_t>(kMaxDatagramsPerPass));
  state.PollReplies();
  EXPECT_EQ(state.droppedDatagrams(), static_cast<std::uint64_t>(kMaxDatagramsPerPass + 10))
      << "the rest on the next tick";

  std::vector<std::unique_ptr<UdpPeer>> servers;
  for (int i = 0; i < kMaxRowsPerPass + 2; ++i) {
    servers.push_back(std::make_unique<UdpPeer>());
    state.AddServerAddress({kLoopback, servers.back()->port()});
  }
  state.RefreshServers();
  while (state.HasQueriesToSend()) state.PollReplies();
  for (const auto& server : servers) server->SendTo(port(), MakeReplyTo(QueryAt(*server), "", ""));
  PollWhenQueued(kMaxRowsPerPass + 2);
  EXPECT_EQ(state.rowCount(), kMaxRowsPerPass);
  EXPECT_EQ(redraws, kMaxRowsPerPass);
  state.PollReplies();
  EXPECT_EQ(state.rowCount(), kMaxRowsPerPass + 2);
}

TEST_F(PollStateTest, BurstLargerThanTheSocketBufferLosesOnlyWhatDidNotFit) {
  // About 17 MB: more than the kernel queues for the endpoint.
  UdpPeer flood, server;
  const Bytes stranger(1400, 0x41);
  constexpr int kBurst = 12000;
  for (int i = 0; i < kBurst; ++i) flood.SendTo(port(), stranger);
  std::uint64_t before = 0;
  do {
    before = state.droppedDatagrams();
    state.PollReplies();
  } while (state.droppedDatagrams() != before);
  EXPECT_GT(state.droppedDatagrams(), 100u);
  EXPECT_LT(state.droppedDatagrams(), static_cast<std::uint64_t>(kBurst))
      << "the kernel dropped what did not fit";
  EXPECT_EQ(state.rowCount(), 0);

  state.AddServerAddress({kLoopback, server.port()});
  state.RefreshServers();
  server.SendTo(port(), MakeReplyTo(QueryAt(server), Entry("name", "after"), ""));
  PollWhenQueued(1);
  ASSERT_EQ(state.rowCount(), 1);
  EXPECT_EQ(state.rows[0].name, "after");
}

TEST_F(PollStateTest, WithoutEndpointEveryServerEndsSilentAndNothingLeaves) {
  PollState closed;
  closed.connection.clock = &ticks;
  closed.interfaces = &interfaces;
  UdpPeer server;
  closed.AddServerAddress({kLoopback, server.port()});
  closed.RefreshServers();
  for (int second = 1; second <= 3; ++second) {
    ticks.Advance(1000);
    closed.PollReplies();
  }
  ASSERT_EQ(closed.rowCount(), 1);
  EXPECT_TRUE(closed.rows[0].silent);
  EXPECT_FALSE(server.Receive(50));
}

}  // namespace
}  // namespace drelmar
