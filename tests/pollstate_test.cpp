#include "polling/pollstate.h"

#include <gtest/gtest.h>

#include "support/net_helpers.h"

namespace drelmar {
namespace {

using testing::Entry;
using testing::FakeTicks;
using testing::kLoopback;
using testing::MakeReply;
using testing::UdpPeer;

class PollStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state.connection.clock = &ticks;
    ASSERT_TRUE(OpenEndpoint(state.connection, 0));
    state.redraw = [this] { ++redraws; };
  }

  std::uint16_t port() const { return state.connection.local.port; }

  // Sends `count` replies named by index from `peer` and lets them arrive.
  void SendReplies(const UdpPeer& peer, int count) {
    for (int i = 0; i < count; ++i) {
      peer.SendTo(port(), MakeReply(ticks.Now(), Entry("name", std::to_string(i)), ""));
    }
    ASSERT_TRUE(testing::WaitQueued(state.connection.handle, count));
  }

  FakeTicks ticks{100000};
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

TEST_F(PollStateTest, RefreshQueriesEverySavedAddressAndClearsRows) {
  UdpPeer server_a, server_b;
  state.AddServerAddress({kLoopback, server_a.port()});
  state.AddServerAddress({kLoopback, server_b.port()});
  state.AddServerAddress({kLoopback, server_a.port()});  // saved twice: queried twice
  SendReplies(server_a, 2);
  state.PollReplies();
  state.selected = 1;

  ticks.Set(777);
  state.RefreshServers();
  EXPECT_EQ(state.rowCount(), 0);
  EXPECT_EQ(state.selected, -1);
  EXPECT_EQ(redraws, 2) << "a refresh makes no redraw request of its own";
  for (const UdpPeer* server : {&server_a, &server_b, &server_a}) {
    const auto query = server->Receive();
    ASSERT_TRUE(query);
    ASSERT_EQ(query->bytes.size(), 12u);
    EXPECT_EQ(query->bytes[6], 777 & 0xFF);
    EXPECT_EQ(query->from_port, port());
  }
}

// A long list is asked in batches, one a poll pass, so the replies never
// outrun the drain; each query carries the tick of its own sending.
TEST_F(PollStateTest, LongListIsQueriedInBatchesOfOnePassEach) {
  UdpPeer server;
  constexpr int kAddresses = 2 * kMaxQueriesPerPass + 44;
  for (int i = 0; i < kAddresses; ++i) state.AddServerAddress({kLoopback, server.port()});
  auto expect_queries = [&](int count, std::uint32_t stamp) {
    for (int i = 0; i < count; ++i) {
      const auto query = server.Receive();
      ASSERT_TRUE(query) << i;
      EXPECT_EQ(query->bytes[6] | query->bytes[7] << 8, static_cast<int>(stamp & 0xFFFF)) << i;
    }
    EXPECT_FALSE(server.Receive(50)) << "no more than one batch at a time";
  };
  state.PollReplies();  // before any refresh: nothing to send
  EXPECT_FALSE(server.Receive(50));

  ticks.Set(5000);
  state.RefreshServers();
  expect_queries(kMaxQueriesPerPass, 5000);
  ticks.Set(5010);
  state.PollReplies();
  expect_queries(kMaxQueriesPerPass, 5010);
  ticks.Set(5020);
  state.PollReplies();
  expect_queries(44, 5020);
  state.PollReplies();
  EXPECT_FALSE(server.Receive(50)) << "every address is asked once a refresh";

  state.RefreshServers();  // a refresh in the middle starts over
  expect_queries(kMaxQueriesPerPass, 5020);
  state.RefreshServers();
  expect_queries(kMaxQueriesPerPass, 5020);
}

TEST_F(PollStateTest, EmptyListRefreshSendsNothingButRowsStillArrive) {
  UdpPeer stranger;
  state.RefreshServers();
  SendReplies(stranger, 1);
  state.PollReplies();
  ASSERT_EQ(state.rowCount(), 1);
  EXPECT_EQ(state.rows[0].port, stranger.port());
}

TEST_F(PollStateTest, EveryDatagramBecomesItsOwnRowWithARedrawEach) {
  UdpPeer server;
  server.SendTo(port(), MakeReply(ticks.Now() - 40, Entry("name", "A") + Entry("world", "w1"), ""));
  server.SendTo(port(), MakeReply(ticks.Now() - 40, Entry("name", "A") + Entry("world", "w1"), ""));
  server.SendTo(port(), MakeReply(ticks.Now() - 40, Entry("name", "B"), ""));
  server.SendTo(port(), {1, 2});  // shorter than the head: still a row
  ASSERT_TRUE(testing::WaitQueued(state.connection.handle, 4));
  state.PollReplies();
  ASSERT_EQ(state.rowCount(), 4);
  EXPECT_EQ(redraws, 4);
  EXPECT_EQ(state.rows[0].name, "A");
  EXPECT_EQ(state.rows[1].name, "A") << "a server answering twice has two rows";
  EXPECT_EQ(state.rows[2].world, "") << "never the previous datagram's map";
  EXPECT_EQ(state.rows[0].ping, 40);
  EXPECT_EQ(state.rows[3].port, server.port());
}

TEST_F(PollStateTest, EmptyDatagramEndsThePassAndTheRestComeNextTick) {
  UdpPeer server;
  server.SendTo(port(), MakeReply(0, "", ""));
  server.SendTo(port(), {});
  server.SendTo(port(), MakeReply(0, "", ""));
  ASSERT_TRUE(testing::WaitQueued(state.connection.handle, 3));
  state.PollReplies();
  EXPECT_EQ(state.rowCount(), 1);
  state.PollReplies();
  EXPECT_EQ(state.rowCount(), 2);
}

TEST_F(PollStateTest, ReplyToAQueryBeforeTheRefreshJoinsTheNewListWithItsOwnPing) {
  UdpPeer server;
  state.AddServerAddress({kLoopback, server.port()});
  state.RefreshServers();
  const auto early = server.Receive();
  ASSERT_TRUE(early);
  ticks.Advance(30);
  state.RefreshServers();
  server.SendTo(port(), testing::MakeReplyTo(early->bytes, Entry("name", "late"), ""));
  ASSERT_TRUE(testing::WaitQueued(state.connection.handle, 1));
  ticks.Advance(5);
  state.PollReplies();
  ASSERT_EQ(state.rowCount(), 1);
  EXPECT_EQ(state.rows[0].ping, 35);
}

TEST_F(PollStateTest, QueryBeforeTheWrapAnsweredAfterItHasASmallPing) {
  UdpPeer server;
  state.AddServerAddress({kLoopback, server.port()});
  ticks.Set(0xFFFFFFF0u);
  state.RefreshServers();
  const auto query = server.Receive();
  ASSERT_TRUE(query);
  server.SendTo(port(), testing::MakeReplyTo(query->bytes, "", ""));
  ASSERT_TRUE(testing::WaitQueued(state.connection.handle, 1));
  ticks.Set(16);
  state.PollReplies();
  ASSERT_EQ(state.rowCount(), 1);
  EXPECT_EQ(state.rows[0].ping, 32);
}

struct SelectCase {
  int rows;
  std::int32_t y;
  std::int32_t expected;
};

class SelectRowAtTest : public PollStateTest, public ::testing::WithParamInterface<SelectCase> {};

TEST_P(SelectRowAtTest, MapsPositionToRowOrNone) {
  const SelectCase& c = GetParam();
  state.rows.resize(static_cast<std::size_t>(c.rows));
  state.selected = 0;
  state.SelectRowAt(c.y);
  EXPECT_EQ(state.selected, c.expected) << "y = " << c.y;
  EXPECT_EQ(redraws, 1);
}

INSTANTIATE_TEST_SUITE_P(Positions, SelectRowAtTest,
                         ::testing::Values(SelectCase{3, 0, 0}, SelectCase{3, 13, 0},
                                           SelectCase{3, 14, 1}, SelectCase{3, 41, 2},
                                           SelectCase{3, 42, -1}, SelectCase{3, -5, 0},
                                           SelectCase{3, -13, 0}, SelectCase{3, -14, -1},
                                           SelectCase{3, INT32_MIN, -1},
                                           SelectCase{3, INT32_MAX, -1}, SelectCase{0, 0, -1},
                                           SelectCase{0, -5, -1}, SelectCase{0, 100, -1}));

// A list longer than the box scrolls: `top` stays where the last row shows
// whole at the bottom at most, clicks count from it, keys' selections bring
// their row into view, and a refresh starts from the top again.
TEST_F(PollStateTest, LongListScrollsWithinItsRowsAndARefreshGoesBackToTheTop) {
  state.rows.resize(30);
  state.ScrollTo(-5);
  EXPECT_EQ(state.top, 0);
  EXPECT_EQ(redraws, 0) << "nothing moved, nothing to draw";
  state.ScrollTo(100);
  EXPECT_EQ(state.top, 30 - 17) << "the last row shows whole at the bottom";
  EXPECT_EQ(redraws, 1);

  state.SelectRowAt(2 * kRowHeight + 5);
  EXPECT_EQ(state.selected, 13 + 2);
  state.SelectRowAt(-5);
  EXPECT_EQ(state.selected, 13) << "the partial line above the box counts as the top row";
  state.SelectRowAt(-14);
  EXPECT_EQ(state.selected, -1);

  const struct {
    std::int32_t index, selected, top;
  } moves[] = {{0, 0, 0}, {16, 16, 0}, {17, 17, 1}, {29, 29, 13}, {40, 29, 13}, {-3, 0, 0}};
  for (const auto& m : moves) {
    state.SelectRow(m.index);
    EXPECT_EQ(state.selected, m.selected) << m.index;
    EXPECT_EQ(state.top, m.top) << m.index;
  }
  state.ScrollTo(10);
  state.rows.resize(40);  // arriving rows never move the list
  EXPECT_EQ(state.top, 10);
  EXPECT_EQ(state.LastShownRow(), 26);

  state.RefreshServers();
  EXPECT_EQ(state.top, 0);
  state.ScrollTo(3);
  EXPECT_EQ(state.top, 0) << "no rows: nothing to scroll";
  const int before = redraws;
  state.SelectRow(0);
  EXPECT_EQ(state.selected, -1);
  EXPECT_EQ(redraws, before) << "no rows: keys do nothing";
}

TEST_F(PollStateTest, SelectionHoldsWhileRowsArrive) {
  UdpPeer server;
  SendReplies(server, 3);
  state.PollReplies();
  state.SelectRowAt(2 * kRowHeight);
  SendReplies(server, 2);
  state.PollReplies();
  EXPECT_EQ(state.selected, 2);
  EXPECT_EQ(state.rowCount(), 5);
}

TEST_F(PollStateTest, RemoveSelectedServerRemovesFirstMatchRefreshesAndRedraws) {
  UdpPeer server, stranger;
  state.AddServerAddress({kLoopback, server.port()});
  state.AddServerAddress({{10, 9, 9, 9}, 1});
  state.AddServerAddress({kLoopback, server.port()});
  SendReplies(server, 1);
  state.PollReplies();
  state.SelectRowAt(0);
  redraws = 0;

  state.RemoveSelectedServer();
  EXPECT_EQ(state.addresses,
            (std::vector<TServerAddress>{{{10, 9, 9, 9}, 1}, {kLoopback, server.port()}}));
  EXPECT_EQ(state.rowCount(), 0);
  EXPECT_EQ(state.selected, -1);
  EXPECT_EQ(redraws, 1);
  EXPECT_TRUE(server.Receive()) << "the remaining entry is queried again";

  // A row whose sender is not saved removes nothing but still refreshes.
  SendReplies(stranger, 1);
  state.PollReplies();
  state.SelectRowAt(0);
  redraws = 0;
  state.RemoveSelectedServer();
  EXPECT_EQ(state.addressCount(), 2);
  EXPECT_EQ(state.rowCount(), 0);
  EXPECT_EQ(redraws, 1);
}

TEST_F(PollStateTest, RemoveSelectedServerWithoutSelectionDoesNothing) {
  UdpPeer server;
  state.AddServerAddress({kLoopback, server.port()});
  SendReplies(server, 1);
  state.PollReplies();
  redraws = 0;
  state.selected = -1;
  state.RemoveSelectedServer();
  state.selected = 5;  // stale index past the rows
  state.RemoveSelectedServer();
  EXPECT_EQ(state.addressCount(), 1);
  EXPECT_EQ(state.rowCount(), 1);
  EXPECT_EQ(redraws, 0);
  EXPECT_FALSE(server.Receive(50)) << "no refresh";
}

TEST_F(PollStateTest, OnePassIsBoundedAndRowsStopAtTheLimit) {
  UdpPeer flood;
  const auto reply = MakeReply(0, Entry("name", "x"), "");
  for (int i = 0; i < kMaxDatagramsPerPass + 10; ++i) flood.SendTo(port(), reply);
  ASSERT_TRUE(testing::WaitQueued(state.connection.handle, kMaxDatagramsPerPass + 10));
  state.PollReplies();
  EXPECT_EQ(state.rowCount(), kMaxDatagramsPerPass);
  state.PollReplies();
  EXPECT_EQ(state.rowCount(), kMaxDatagramsPerPass + 10) << "the rest come on the next tick";

  state.rows.resize(kMaxRows - 1);
  redraws = 0;
  for (int i = 0; i < 5; ++i) flood.SendTo(port(), reply);
  ASSERT_TRUE(testing::WaitQueued(state.connection.handle, 5));
  state.PollReplies();
  EXPECT_EQ(state.rowCount(), kMaxRows);
  EXPECT_EQ(redraws, 1);
  state.PollReplies();
  EXPECT_LT(ReceiveDatagram(state.connection, state.buffer.data(), kReceiveCapacity), 0)
      << "datagrams past the row limit are still drained";

  state.RefreshServers();
  flood.SendTo(port(), reply);
  ASSERT_TRUE(testing::WaitQueued(state.connection.handle, 1));
  state.PollReplies();
  EXPECT_EQ(state.rowCount(), 1) << "a refresh makes room again";
}

TEST_F(PollStateTest, BurstLargerThanTheSocketBufferLosesOnlyWhatDidNotFit) {
  // About 17 MB: more than the kernel queues for the endpoint.
  UdpPeer flood;
  const std::vector<std::uint8_t> reply(1400, 0x41);
  constexpr int kBurst = 12000;
  for (int i = 0; i < kBurst; ++i) flood.SendTo(port(), reply);
  int passes = 0;
  int taken = 0;
  while (passes < 1000) {
    const int before = redraws;
    state.PollReplies();
    ++passes;
    taken += redraws - before;
    if (redraws == before) break;
    if (state.rowCount() >= kMaxRows) state.RefreshServers();
  }
  EXPECT_GT(taken, 100);
  EXPECT_LT(taken, kBurst) << "the kernel dropped what did not fit";
  EXPECT_LE(state.rowCount(), kMaxRows);

  state.RefreshServers();
  flood.SendTo(port(), MakeReply(0, Entry("name", "after"), ""));
  ASSERT_TRUE(testing::WaitQueued(state.connection.handle, 1));
  state.PollReplies();
  ASSERT_EQ(state.rowCount(), 1);
  EXPECT_EQ(state.rows[0].name, "after");
}

TEST_F(PollStateTest, WithoutEndpointNothingIsEverAdded) {
  PollState closed;
  UdpPeer server;
  closed.AddServerAddress({kLoopback, server.port()});
  closed.RefreshServers();
  closed.PollReplies();
  EXPECT_EQ(closed.rowCount(), 0);
  EXPECT_FALSE(server.Receive(50));
}

}  // namespace
}  // namespace drelmar
