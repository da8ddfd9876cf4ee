// The poll engine against the real stand-in server binary on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "addressbook/addresslist.h"
#include "polling/pollstate.h"
#include "support/net_helpers.h"
#include "support/temp_dir.h"

namespace drelmar {
namespace {

using testing::kLoopback;
using testing::StandIn;

class StandInTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(OpenEndpoint(state.connection, 0)); }

  // Polls every 10 ms, as the window's timer does, until `rows` rows came;
  // false when they did not within five seconds.
  bool PollUntilRows(int rows) {
    for (int t = 0; t < 500 && state.rowCount() < rows; ++t) {
      state.PollReplies();
      if (state.rowCount() >= rows) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return state.rowCount() == rows;
  }

  testing::FakeTicks ticks;
  PollState state;
};

TEST_F(StandInTest, AnswersWithTheConfiguredTextsAndEchoedStamp) {
  StandIn server({"--name", "^900Red", "--world", "dm^r1", "--cnum", "3", "--cmax", "$10", "--ver",
                  "^g1.1", "--players", "alpha\\nbeta\\n"});
  ASSERT_NE(server.port, 0);
  state.AddServerAddress({kLoopback, server.port});
  state.RefreshServers();
  ASSERT_TRUE(PollUntilRows(1));
  const TServerInfo& row = state.rows[0];
  EXPECT_EQ(row.name, "^900Red");
  EXPECT_EQ(row.world, "dm^r1");
  EXPECT_EQ(row.cnum, 3);
  EXPECT_EQ(row.cmax, 16);
  EXPECT_EQ(row.ver, "^g1.1");
  EXPECT_EQ(row.players, "alpha\nbeta\n");
  EXPECT_EQ(row.port, server.port);
  EXPECT_GE(row.ping, 0);
  EXPECT_LT(row.ping, 300);
  server.process.Stop(SIGTERM);
}

TEST_F(StandInTest, TextsMayCountTheQueries) {
  StandIn server({"--cnum", "%q", "--players", "guest%q on %p\\n"});
  ASSERT_NE(server.port, 0);
  state.AddServerAddress({kLoopback, server.port});
  for (int round = 1; round <= 2; ++round) {
    state.RefreshServers();
    ASSERT_TRUE(PollUntilRows(1));
    EXPECT_EQ(state.rows[0].cnum, round);
    EXPECT_EQ(state.rows[0].players,
              "guest" + std::to_string(round) + " on " + std::to_string(server.port) + "\n");
  }
}

TEST_F(StandInTest, PlayerCountsMayComeInTurn) {
  StandIn server({"--cnum", "99", "--cnum-cycle", "4,0,12"});
  ASSERT_NE(server.port, 0);
  state.AddServerAddress({kLoopback, server.port});
  for (const int players : {4, 0, 12, 4}) {
    state.RefreshServers();
    ASSERT_TRUE(PollUntilRows(1));
    EXPECT_EQ(state.rows[0].cnum, players);
  }
}

TEST_F(StandInTest, TwiceStillGivesOneRowAndSilentIsAskedButNeverAnswers) {
  StandIn twice({"--twice", "--log"});
  StandIn silent({"--silent", "--log"});
  state.connection.clock = &ticks;  // no retries: the test's clock stands still
  state.AddServerAddress({kLoopback, twice.port});
  state.AddServerAddress({kLoopback, silent.port});
  state.RefreshServers();
  ASSERT_TRUE(PollUntilRows(1));
  ASSERT_TRUE(silent.process.WaitForLine("query from ")) << "asked";
  silent.process.Stop(SIGTERM);
  EXPECT_TRUE(silent.process.WaitForLine("queries: 1")) << "and never answered";
  // Once it has counted its query, both copies of the reply have been sent:
  // the pass that made the row, or this one, takes the second in.
  twice.process.Stop(SIGTERM);
  ASSERT_TRUE(twice.process.WaitForLine("queries: 1"));
  state.PollReplies();
  ASSERT_EQ(state.rowCount(), 1);
  EXPECT_EQ(state.rows[0].port, twice.port);
  EXPECT_EQ(state.droppedDatagrams(), 1u) << "the second copy";
}

// --drop loses a share of the queries, the same ones for the same seed;
// --drop-first the first ones to each port.
TEST(StandInLossTest, DroppedQueriesAreAShareFixedByTheSeedOrTheFirstOnes) {
  constexpr int kQueries = 40;
  // The stamps of the queries that were answered, in the order sent.
  auto answered = [](std::vector<std::string> options) {
    options.push_back("--log");
    StandIn server(options);
    testing::UdpPeer client;
    for (std::uint32_t stamp = 1; stamp <= kQueries; ++stamp) {
      std::vector<std::uint8_t> query(kQueryLength);
      BuildQuery(query.data(), stamp);
      client.SendTo(server.port, query);
    }
    // Each query is logged as it comes, and answered (or not) at once.
    for (int i = 0; i < kQueries; ++i) EXPECT_TRUE(server.process.WaitForLine("query from "));
    server.process.Stop(SIGTERM);
    EXPECT_TRUE(server.process.WaitForLine("queries: " + std::to_string(kQueries)));
    std::vector<std::uint32_t> stamps;
    while (const auto reply = client.Receive(0)) {
      stamps.push_back(ReadStamp(reply->bytes, kReplyStampOffset));
    }
    return stamps;
  };
  const auto share = answered({"--drop", "0.5", "--seed", "7"});
  EXPECT_GT(share.size(), 5u);
  EXPECT_LT(share.size(), kQueries - 5u);
  EXPECT_EQ(answered({"--drop", "0.5", "--seed", "7"}), share) << "the seed decides";
  const auto after_the_first = answered({"--drop-first", "2"});
  ASSERT_EQ(after_the_first.size(), kQueries - 2u);
  EXPECT_EQ(after_the_first.front(), 3u);
}

TEST_F(StandInTest, DelayedReplyShowsInThePing) {
  StandIn server({"--delay", "120"});
  state.AddServerAddress({kLoopback, server.port});
  state.RefreshServers();
  ASSERT_TRUE(PollUntilRows(1));
  EXPECT_GE(state.rows[0].ping, 120);
}

// A reply of 11 bytes (the head alone) to 2,048 is taken; a shorter or a
// longer one is not.
TEST_F(StandInTest, ReplySizesFromTheHeadToTheCapacityBecomeRowsAndNoOthers) {
  StandIn fits({"--size", "2048"});
  StandIn too_long({"--size", "2049", "--log"});
  StandIn head({"--size", "11"});
  StandIn too_short({"--size", "10", "--log"});
  for (const StandIn* s : {&fits, &too_long, &head, &too_short}) {
    state.AddServerAddress({kLoopback, s->port});
  }
  state.connection.clock = &ticks;  // no retries, no silent rows
  state.RefreshServers();
  ASSERT_TRUE(PollUntilRows(2));
  // Once they have counted their query, the others have answered: the
  // passes after that take the answers in and drop them.
  for (StandIn* s : {&too_long, &too_short}) {
    ASSERT_TRUE(s->process.WaitForLine("query from "));
    s->process.Stop(SIGTERM);
    ASSERT_TRUE(s->process.WaitForLine("queries: 1"));
  }
  for (int pass = 0; pass < 3; ++pass) state.PollReplies();
  std::vector<std::uint16_t> ports;
  for (const auto& row : state.rows) ports.push_back(row.port);
  std::sort(ports.begin(), ports.end());
  std::vector<std::uint16_t> expected = {fits.port, head.port};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ports, expected);
}

TEST_F(StandInTest, ReplyFromAnotherPortIsNoReply) {
  StandIn server({"--reply-from", "0", "--log"});
  state.connection.clock = &ticks;
  state.AddServerAddress({kLoopback, server.port});
  state.RefreshServers();
  ASSERT_TRUE(server.process.WaitForLine("query from "));
  ASSERT_TRUE(testing::WaitQueued(state.connection.handle, 1));
  state.PollReplies();
  EXPECT_EQ(state.rowCount(), 0);
  EXPECT_EQ(state.droppedDatagrams(), 1u);
}

// --add-to-list writes the stand-in's ports at the address it answers on,
// after the entries the list already held: the --bind address, or
// 127.0.0.1 for a stand-in bound to every address. The entry written is
// asked as a monitor asks it, and answers.
struct ListedAddressCase {
  const char* bind;
  IPv4Address listed;
};

class StandInListTest : public StandInTest,
                        public ::testing::WithParamInterface<ListedAddressCase> {};

TEST_P(StandInListTest, AddToListWritesTheAddressItAnswersOn) {
  testing::TempDir dir;
  const TServerAddress earlier{{10, 0, 0, 9}, 27001};
  dir.Write("gl.dat", EncodeAddressList({earlier}));
  StandIn server({"--bind", GetParam().bind, "--add-to-list", dir.File("gl.dat")});
  ASSERT_NE(server.port, 0);
  std::vector<TServerAddress> list;
  ReadAddressList(dir.File("gl.dat"), &list);
  ASSERT_EQ(list, (std::vector<TServerAddress>{earlier, {GetParam().listed, server.port}}));
  state.AddServerAddress(list.back());
  state.RefreshServers();
  EXPECT_TRUE(PollUntilRows(1));
}

INSTANTIATE_TEST_SUITE_P(Binds, StandInListTest,
                         ::testing::Values(ListedAddressCase{"127.0.0.1", {127, 0, 0, 1}},
                                           ListedAddressCase{"127.0.0.2", {127, 0, 0, 2}},
                                           ListedAddressCase{"0.0.0.0", {127, 0, 0, 1}}));

}  // namespace
}  // namespace drelmar
