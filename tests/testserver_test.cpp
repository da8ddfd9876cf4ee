// The poll engine against the real stand-in server binary on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "polling/pollstate.h"
#include "support/net_helpers.h"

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

TEST_F(StandInTest, TwiceGivesTwoRowsSilentGivesNoneAndQueriesAreCounted) {
  StandIn twice({"--twice"});
  StandIn silent({"--silent", "--log"});
  state.AddServerAddress({kLoopback, twice.port});
  state.AddServerAddress({kLoopback, silent.port});
  state.RefreshServers();
  ASSERT_TRUE(PollUntilRows(2));
  ASSERT_TRUE(silent.process.WaitForLine("query from ")) << "asked";
  silent.process.Stop(SIGTERM);
  EXPECT_TRUE(silent.process.WaitForLine("queries: 1")) << "and never answered";
  state.PollReplies();
  EXPECT_EQ(state.rowCount(), 2);
  for (const auto& row : state.rows) EXPECT_EQ(row.port, twice.port);
}

TEST_F(StandInTest, DelayedReplyShowsInThePing) {
  StandIn server({"--delay", "120"});
  state.AddServerAddress({kLoopback, server.port});
  state.RefreshServers();
  ASSERT_TRUE(PollUntilRows(1));
  EXPECT_GE(state.rows[0].ping, 120);
}

TEST_F(StandInTest, ExactReplySizesUpToTheCapacityBecomeRowsAndLongerOnesDoNot) {
  StandIn fits({"--size", "2048"});
  StandIn too_long({"--size", "2049", "--log"});
  StandIn tiny({"--size", "3"});
  for (const StandIn* s : {&fits, &too_long, &tiny}) state.AddServerAddress({kLoopback, s->port});
  state.RefreshServers();
  ASSERT_TRUE(PollUntilRows(2));
  // Once it has counted its query, the long reply has been sent: the passes
  // after that take it in and drop it.
  ASSERT_TRUE(too_long.process.WaitForLine("query from "));
  too_long.process.Stop(SIGTERM);
  ASSERT_TRUE(too_long.process.WaitForLine("queries: 1"));
  for (int pass = 0; pass < 3; ++pass) state.PollReplies();
  std::vector<std::uint16_t> ports;
  for (const auto& row : state.rows) ports.push_back(row.port);
  std::sort(ports.begin(), ports.end());
  std::vector<std::uint16_t> expected = {fits.port, tiny.port};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ports, expected);
}

TEST_F(StandInTest, ReplyFromAnotherPortBecomesARowOfThatPort) {
  StandIn server({"--reply-from", "0"});
  const std::string& ready = server.process.lines().back();
  const auto other = static_cast<std::uint16_t>(std::stoi(ready.substr(ready.rfind(' ') + 1)));
  ASSERT_NE(other, server.port);
  state.AddServerAddress({kLoopback, server.port});
  state.RefreshServers();
  ASSERT_TRUE(PollUntilRows(1));
  EXPECT_EQ(state.rows[0].port, other);
  state.SelectRowAt(0);
  state.RemoveSelectedServer();
  EXPECT_EQ(state.addressCount(), 1) << "its sender is not a saved address";
}

}  // namespace
}  // namespace drelmar
