// A broadcast entry on a LAN of its own: the test process moves into a
// private network namespace whose loopback holds 10.203.0.1 to .3 in one
// /24, so two stand-in servers answer a query to 10.203.0.255 from
// 10.203.0.2 and 10.203.0.3 without any datagram reaching a real network.
// The loopback also holds both ends of a point-to-point link, a /31.
// Making the namespace needs root; without it the tests skip.
#include <sched.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "polling/pollstate.h"
#include "query/serverquery.h"
#include "serve/exporter.h"
#include "support/http_client.h"
#include "support/net_helpers.h"
#include "support/unprivileged.h"

namespace drelmar {
namespace {

using testing::ChildProcess;

constexpr IPv4Address kSubnetBroadcast = {10, 203, 0, 255};
constexpr std::uint16_t kGamePort = 27001;  // the namespace is ours alone
// The two ends of a /31: a link with no broadcast address, both hosts.
constexpr IPv4Address kLinkNear = {10, 0, 0, 0};
constexpr IPv4Address kLinkFar = {10, 0, 0, 1};
// Not the game port, which the stand-ins hold on 0.0.0.0 to hear broadcasts.
constexpr std::uint16_t kLinkPort = 27002;

// Moves this process into a new network namespace with the test subnet on
// its loopback. Returns why it could not, or an empty text.
std::string EnterPrivateLan() {
  if (!testing::IsRoot()) return "needs root to make a private network namespace";
  if (unshare(CLONE_NEWNET) != 0) {
    return std::string("cannot make a network namespace: ") + std::strerror(errno);
  }
  std::string commands = "ip link set lo up";
  for (const char* host : {"10.203.0.1", "10.203.0.2", "10.203.0.3"}) {
    commands += std::string(" && ip addr add ") + host + "/24 brd 10.203.0.255 dev lo";
  }
  for (const IPv4Address& end : {kLinkNear, kLinkFar}) {
    commands += " && ip addr add " + FormatAddressText(end, -1) + "/31 dev lo";
  }
  if (std::system(commands.c_str()) != 0) return "cannot set up the loopback with ip (iproute2)";
  return {};
}

// A stand-in on one host of the subnet, hearing broadcasts to its port.
std::unique_ptr<ChildProcess> Host(const char* address, const char* name) {
  auto host = std::make_unique<ChildProcess>(std::vector<std::string>{
      DRELMAR_TESTSERVER, "--bind", address, "--port", std::to_string(kGamePort),
      "--hear-broadcast", "--name", name, "--cnum", "3", "--log"});
  if (!host->WaitForLine("ready")) host.reset();
  return host;
}

class BroadcastTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { why_not_ = new std::string(EnterPrivateLan()); }

  void SetUp() override {
    DRELMAR_SKIP_UNLESS(why_not_->empty(), *why_not_);
    two_ = Host("10.203.0.2", "two");
    three_ = Host("10.203.0.3", "three");
    ASSERT_TRUE(two_ && three_);
  }

  static inline std::string* why_not_ = nullptr;
  std::unique_ptr<ChildProcess> two_, three_;
};

TEST_F(BroadcastTest, EachServerOnTheSubnetGetsOneRowAndNoneIsSilent) {
  testing::FakeTicks ticks;  // only the test moves time on
  PollState state;
  state.connection.clock = &ticks;
  ASSERT_TRUE(OpenEndpoint(state.connection, 0));
  state.AddServerAddress({kSubnetBroadcast, kGamePort});
  state.AddServerAddress({{10, 203, 0, 2}, kGamePort});  // also listed by itself
  state.RefreshServers();
  for (int i = 0; i < 500 && state.rowCount() < 2; ++i) {
    testing::WaitReadable(state.connection.handle, 10);
    state.PollReplies();
  }
  // Both are asked a second and a third time if they had no answer: they
  // did, so nothing changes.
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    ticks.Advance(kAttemptTimeoutMs);
    state.PollReplies();
  }
  std::vector<std::pair<std::string, std::string>> rows;
  for (const TServerInfo& row : state.rows) {
    rows.emplace_back(FormatAddressText(row.ip, row.port), row.name);
  }
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{
                      {"10.203.0.2:27001", "two"}, {"10.203.0.3:27001", "three"}}));
}

TEST_F(BroadcastTest, QueryToolGivesOneResultPerServer) {
  ChildProcess query({DRELMAR_QUERY, "--json", "--timeout", "300", "10.203.0.255:27001"});
  const auto results = nlohmann::json::parse(query.ReadAll());
  const int status = query.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<std::string> answered;
  for (const auto& r : results) {
    EXPECT_EQ(r["status"], "ok");
    EXPECT_EQ(r["port"], kGamePort);
    answered.push_back(r["address"].get<std::string>() + " " + r["name"].get<std::string>());
  }
  std::sort(answered.begin(), answered.end());
  EXPECT_EQ(answered, (std::vector<std::string>{"10.203.0.2 two", "10.203.0.3 three"}));
}

// A /31 is no subnet to broadcast to: listing its far end asks that one
// server, as any listed server is asked, through the machine's own
// interfaces. Its answer ends the round at once, and a copy of it from the
// near end is a stranger's.
TEST_F(BroadcastTest, TheFarEndOfASlash31IsAskedAsAnOrdinaryServer) {
  for (const Subnet& subnet : SystemInterfaces().Subnets()) {
    EXPECT_FALSE(subnet.Contains(kLinkFar)) << FormatAddressText(subnet.network, -1);
  }
  testing::FakeTicks ticks;  // no attempt runs out while the test looks
  PollState state;
  state.connection.clock = &ticks;
  ASSERT_TRUE(OpenEndpoint(state.connection, 0));
  const testing::UdpPeer far(kLinkFar, kLinkPort), near(kLinkNear, kLinkPort);
  ASSERT_NE(far.port(), 0);
  ASSERT_NE(near.port(), 0);
  state.AddServerAddress({kLinkFar, kLinkPort});
  state.RefreshServers();
  const auto query = far.Receive();
  ASSERT_TRUE(query) << "no query reached " << FormatAddressText(kLinkFar, kLinkPort);
  const auto reply = testing::MakeReplyTo(query->bytes, testing::Entry("name", "far"), "");
  near.SendTo(state.connection.local.port, reply);
  far.SendTo(state.connection.local.port, reply);
  ASSERT_TRUE(testing::WaitQueued(state.connection.handle, 2));
  state.PollReplies();

  ASSERT_EQ(state.rowCount(), 1);
  EXPECT_EQ(state.rows[0].address(), (TServerAddress{kLinkFar, kLinkPort}));
  EXPECT_EQ(state.rows[0].name, "far");
  EXPECT_EQ(state.droppedDatagrams(), 1u) << "the copy from the near end";
  EXPECT_EQ(state.roundsEnded(), 1u) << "answered: no more answers are waited for";
}

// What an exporter started with `config` answers a GET of `target`.
testing::HttpReply AskExporter(ExporterConfig config, const std::string& target) {
  config.query.timeout_ms = 200;
  MetricsExporter exporter(config);
  return testing::HttpGet(exporter.Start("127.0.0.1", 0), target);
}

TEST_F(BroadcastTest, ExporterGivesOneSeriesPerServer) {
  ExporterConfig config;
  config.addresses = {{kSubnetBroadcast, kGamePort}};
  const testing::HttpReply reply = AskExporter(config, "/metrics");
  ASSERT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("\ndrelmar_up{server=\"10.203.0.2:27001\"} 1\n"), std::string::npos)
      << reply.body;
  EXPECT_NE(reply.body.find("\ndrelmar_players{server=\"10.203.0.3:27001\"} 3\n"),
            std::string::npos);
  EXPECT_EQ(reply.body.find("10.203.0.255"), std::string::npos) << "the entry is no server";
}

// A web request may name any target under --allow-any-target, but it never
// makes the exporter ask a whole network: the probe's socket may not
// broadcast, so the query to the subnet never leaves.
TEST_F(BroadcastTest, ProbeFromTheWebNeverBroadcasts) {
  ExporterConfig config;
  config.allow_any_target = true;
  const testing::HttpReply reply = AskExporter(config, "/probe?target=10.203.0.255:27001");
  ASSERT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("\ndrelmar_up{server=\"10.203.0.255:27001\"} 0\n"), std::string::npos)
      << reply.body;
  for (ChildProcess* host : {two_.get(), three_.get()}) {
    EXPECT_FALSE(host->WaitForLine("query from ", 100)) << "no query reached the subnet";
  }
}

}  // namespace
}  // namespace drelmar
