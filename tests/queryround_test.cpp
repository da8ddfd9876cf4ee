// The query round without sockets: which answers a broadcast entry takes.
#include "polling/queryround.h"

#include <gtest/gtest.h>

#include "polling/protocol.h"

namespace drelmar {
namespace {

std::vector<std::uint8_t> ReplyWithStamp(std::uint32_t stamp) {
  return BuildReply(stamp, "", "");
}

// A broadcast entry takes answers from its own subnets only, each server
// once, and no more than kMaxBroadcastAnswers of them: a forger on the LAN
// cannot grow the round, or the list, without end.
TEST(QueryRoundTest, BroadcastEntryTakesItsSubnetsServersUpToItsBound) {
  const Subnet lan{{10, 7, 0, 0}, {255, 255, 0, 0}};  // 65,534 hosts
  const TServerAddress entry{lan.broadcast(), 27001};
  QueryRound round(3, 1000);
  round.Start({&entry, 1}, {lan});
  ASSERT_TRUE(round.targets()[0].broadcast);
  const std::size_t target = *round.NextToSend();
  const std::uint32_t stamp = round.FreshStamp();
  round.Sent(target, stamp, 0);
  const auto reply = ReplyWithStamp(stamp);

  EXPECT_FALSE(round.Match({{10, 8, 0, 1}, 27001}, reply)) << "outside the subnet";
  EXPECT_FALSE(round.Match({{10, 7, 0, 1}, 27002}, reply)) << "another port";
  int taken = 0;
  for (int host = 1; host <= QueryRound::kMaxBroadcastAnswers + 100; ++host) {
    const IPv4Address ip = {10, 7, static_cast<std::uint8_t>(host >> 8),
                            static_cast<std::uint8_t>(host & 0xFF)};
    taken += round.Match({ip, 27001}, reply).has_value();
    EXPECT_FALSE(round.Match({ip, 27001}, reply)) << "a server once";
  }
  EXPECT_EQ(taken, QueryRound::kMaxBroadcastAnswers);
  EXPECT_EQ(round.targets()[0].answers, QueryRound::kMaxBroadcastAnswers);
}

// The limited broadcast reaches the machine's networks, never the
// loopback's own subnet; an address that is no subnet's last is no
// broadcast at all.
TEST(QueryRoundTest, WhatABroadcastAddressReaches) {
  const Subnet lan{{192, 168, 1, 0}, {255, 255, 255, 0}};
  const Subnet loopback{{127, 0, 0, 0}, {255, 0, 0, 0}};
  EXPECT_EQ(SubnetsReachedBy({255, 255, 255, 255}, {lan, loopback}), std::vector<Subnet>{lan});
  EXPECT_EQ(SubnetsReachedBy({192, 168, 1, 255}, {lan, loopback}), std::vector<Subnet>{lan});
  EXPECT_EQ(SubnetsReachedBy({127, 255, 255, 255}, {lan, loopback}), std::vector<Subnet>{loopback});
  EXPECT_TRUE(SubnetsReachedBy({192, 168, 1, 254}, {lan, loopback}).empty());
}

}  // namespace
}  // namespace drelmar
