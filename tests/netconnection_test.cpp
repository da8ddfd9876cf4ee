/*
 * Exercises the UDP endpoint on loopback: OpenEndpoint binds a socket, SendQuery sends a fixed
 * query through a caller's buffer, and ReceiveDatagram reads one datagram while recording its
 * sender, its length and, when the kernel stamps it, its arrival tick. The fixture opens each
 * endpoint on a kernel-chosen port with a fake clock and a buffer filled with a marker byte, so a
 * test can see which bytes a read wrote. A UdpPeer on loopback plays the server. WaitQueued or
 * WaitReadable comes before a read wherever data must already be there, because an empty socket
 * returns at once with a negative result.
 */
#include "polling/netconnection.h"

#include <gtest/gtest.h>

#include "polling/protocol.h"
#include "polling/serverinfo.h"
#include "support/net_helpers.h"
#include "support/unprivileged.h"

namespace drelmar {
namespace {

using testing::FakeTicks;
using testing::kLoopback;
using testing::UdpPeer;

class EndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock is set before opening, so every tick the endpoint reads comes from the fake source
    // unless a test swaps it.
    connection.clock = &ticks;
    // Port 0 asks the kernel for any free port; the next check shows OpenEndpoint stores the port
    // it was actually given.
    ASSERT_TRUE(OpenEndpoint(connection, 0));
    ASSERT_NE(connection.local.port, 0);
    // 0xAA marks bytes no read has written; the buffer is kDatagramBufferSize long, while Receive
    // limits reads to kReceiveCapacity.
    buffer.assign(kDatagramBufferSize, 0xAA);
  }

  std::int32_t Receive() { return ReceiveDatagram(connection, buffer.data(), kReceiveCapacity); }

  // The tests never advance this clock, so SendQuery's returned tick and every later ticks.Now()
  // read this same value.
  FakeTicks ticks{0x12345678};
  netconnection_t connection;
  std::vector<std::uint8_t> buffer;
  UdpPeer peer;
};

TEST_F(EndpointTest, QueryIsExactlyTwelveBytesWithStampWhateverTheBufferHeld) {
  // The expected value is the fake clock's reading, not the stamp argument; here the two happen to
  // be equal.
  EXPECT_EQ(SendQuery(connection, buffer.data(), kLoopback, peer.port(), 0x12345678), ticks.Now())
      << "the tick at which it left";
  const auto first = peer.Receive();
  ASSERT_TRUE(first);
  // The two expected datagrams agree on all twelve bytes except the four that follow the stamp
  // argument, and neither shows the 0xAA or 0xEE the buffer held before.
  EXPECT_EQ(first->bytes, (std::vector<std::uint8_t>{0x9E, 0x4C, 0x23, 0x00, 0x00, 0xCE, 0x78, 0x56,
                                                     0x34, 0x12, 0x00, 0x00}));
  // The query leaves from the endpoint's own bound port, so replies come back to the socket that
  // reads them.
  EXPECT_EQ(first->from_port, connection.local.port);

  // A later query after a reply filled the buffer is just as clean.
  std::fill(buffer.begin(), buffer.end(), 0xEE);
  SendQuery(connection, buffer.data(), kLoopback, peer.port(), 0xFFFFFFFF);
  const auto second = peer.Receive();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->bytes, (std::vector<std::uint8_t>{0x9E, 0x4C, 0x23, 0x00, 0x00, 0xCE, 0xFF,
                                                      0xFF, 0xFF, 0xFF, 0x00, 0x00}));
}

TEST_F(EndpointTest, ReceiveRecordsSenderAndLength) {
  EXPECT_LT(Receive(), 0) << "nothing waiting: the socket must not block";
  peer.SendTo(connection.local.port, {1, 2, 3});
  // Waiting until the datagram is queued keeps the read from racing the loopback delivery.
  ASSERT_TRUE(testing::WaitQueued(connection.handle, 1));
  EXPECT_EQ(Receive(), 3);
  EXPECT_EQ(buffer[0], 1);
  EXPECT_EQ(buffer[2], 3);
  EXPECT_EQ(connection.sender, (SocketAddressV4{kLoopback, peer.port()}));
  EXPECT_EQ(connection.sender_text, "127.0.0.1");
  EXPECT_EQ(connection.length, 3);
}

// A datagram's arrival is the kernel's receive time on the endpoint's own
// clock, however long it then waited for the read; without a receive time
// there is no arrival and the ping falls back to the time of the read.
TEST_F(EndpointTest, ArrivalIsWhenTheDatagramCameNotWhenItWasRead) {
  // The system clock replaces the fake one here, because kernel receive times can only be compared
  // with real ticks.
  TickSource& real = SystemTickSource();
  connection.clock = &real;
  // The kernel turns receive times on a moment after a socket first asks
  // (deferred work); until then a datagram carries the time of its read.
  bool stamping = false;
  // Up to 100 probes are made: each is read 5 ms after it became readable, and stamping counts as
  // on once an arrival lies at least 3 ticks before the read.
  for (int probe = 0; probe < 100 && !stamping; ++probe) {
    peer.SendTo(connection.local.port, {1});
    ASSERT_TRUE(testing::WaitReadable(connection.handle));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(Receive(), 1);
    stamping = connection.arrival && real.Now() - *connection.arrival >= 3;
  }
  ASSERT_TRUE(stamping) << "the kernel gives no receive times";
  const std::uint32_t sent = real.Now();
  peer.SendTo(connection.local.port, testing::MakeReply(0, "", ""));
  ASSERT_TRUE(testing::WaitReadable(connection.handle));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the wait that must not count
  ASSERT_GT(Receive(), 0);
  ASSERT_TRUE(connection.arrival);
  // The unsigned tick difference is cast to int32 so that a difference across a wrap of the
  // counter still compares correctly; 150 is well under the 300 ms the read was held back.
  EXPECT_GE(static_cast<std::int32_t>(*connection.arrival - sent), 0);
  EXPECT_LT(static_cast<std::int32_t>(*connection.arrival - sent), 150);
  TServerInfo row;
  FillServerRow(row, connection, buffer.data(), static_cast<std::size_t>(connection.length), sent);
  // When an arrival is recorded, FillServerRow takes the ping as the arrival minus the send tick.
  EXPECT_EQ(row.ping, static_cast<std::int32_t>(*connection.arrival - sent));

  connection.clock = &ticks;
  ASSERT_TRUE(SetArrivalTimes(connection.handle, false));
  peer.SendTo(connection.local.port, testing::MakeReply(0, "", ""));
  ASSERT_TRUE(testing::WaitReadable(connection.handle));
  ASSERT_GT(Receive(), 0);
  EXPECT_FALSE(connection.arrival);
  // With no arrival, the ping is the clock at the fill minus the send tick: the fake clock's value
  // minus (that value - 25) gives 25.
  FillServerRow(row, connection, buffer.data(), static_cast<std::size_t>(connection.length),
                ticks.Now() - 25);
  EXPECT_EQ(row.ping, 25) << "the time of the read";
}

TEST_F(EndpointTest, EmptyDatagramReturnsZeroAndLeavesSenderAlone) {
  UdpPeer other;
  peer.SendTo(connection.local.port, {9});
  other.SendTo(connection.local.port, {});
  ASSERT_TRUE(testing::WaitQueued(connection.handle, 2));
  // The one-byte datagram is read first; the empty one then returns 0 and records neither sender
  // nor length, so both still describe the first.
  EXPECT_EQ(Receive(), 1);
  EXPECT_EQ(Receive(), 0);
  EXPECT_EQ(connection.sender.port, peer.port());
  EXPECT_EQ(connection.length, 1);
}

TEST_F(EndpointTest, DatagramOverCapacityIsDroppedNotCut) {
  peer.SendTo(connection.local.port, std::vector<std::uint8_t>(2048, 7));
  peer.SendTo(connection.local.port, std::vector<std::uint8_t>(2049, 8));
  peer.SendTo(connection.local.port, std::vector<std::uint8_t>(60000, 9));
  peer.SendTo(connection.local.port, {5});
  ASSERT_TRUE(testing::WaitQueued(connection.handle, 4));
  // 2,048 bytes is read whole and 2,049 is dropped, so these numbers assume a kReceiveCapacity of
  // 2,048.
  EXPECT_EQ(Receive(), 2048);
  EXPECT_EQ(buffer[2047], 7);
  EXPECT_LT(Receive(), 0) << "2,049 bytes";
  EXPECT_LT(Receive(), 0) << "60,000 bytes";
  EXPECT_EQ(connection.length, 2048) << "a dropped datagram records nothing";
  EXPECT_EQ(Receive(), 1) << "the datagrams behind are still taken";
  // buffer[1] still holds 7 from the 2,048-byte read, because the 1-byte datagram wrote only
  // buffer[0].
  EXPECT_EQ(buffer[1], 7) << "only the datagram's own bytes are written";
}

TEST_F(EndpointTest, EverySizeUpToTheCapacityIsTakenWholeAndNoLongerOne) {
  std::vector<std::uint8_t> datagram;
  // Each size from 0 to one past kReceiveCapacity is sent and read back in turn; the fill byte is
  // the size cut to 8 bits, so the last byte read tells one datagram from its neighbour.
  for (std::size_t size = 0; size <= kReceiveCapacity + 1; ++size) {
    datagram.assign(size, static_cast<std::uint8_t>(size));
    peer.SendTo(connection.local.port, datagram);
    const std::int32_t result = Receive();
    if (size == 0) {
      ASSERT_EQ(result, 0);
    } else if (size <= kReceiveCapacity) {
      ASSERT_EQ(result, static_cast<std::int32_t>(size));
      ASSERT_EQ(buffer[size - 1], static_cast<std::uint8_t>(size));
    } else {
      ASSERT_LT(result, 0) << "dropped, not cut";
    }
  }
  EXPECT_LT(Receive(), 0) << "each datagram was taken exactly once";
}

TEST_F(EndpointTest, SmallerCapacityDropsLongerDatagrams) {
  peer.SendTo(connection.local.port, std::vector<std::uint8_t>(100, 1));
  ASSERT_TRUE(testing::WaitQueued(connection.handle, 1));
  // The capacity argument bounds the read: a 100-byte datagram against a capacity of 99 is dropped
  // rather than cut to 99 bytes.
  EXPECT_LT(ReceiveDatagram(connection, buffer.data(), 99), 0);
}

TEST_F(EndpointTest, TakenPortFailsToOpenAndLaterCallsFailQuietly) {
  netconnection_t second;
  // The first endpoint still holds this port, so binding a second one to it fails and leaves the
  // handle at kNoSocket.
  EXPECT_FALSE(OpenEndpoint(second, connection.local.port));
  EXPECT_EQ(second.handle, netconnection_t::kNoSocket);
  // Calls on a failed endpoint return without sending or reading anything.
  SendQuery(second, buffer.data(), kLoopback, peer.port(), 1);
  EXPECT_FALSE(peer.Receive(100));
  EXPECT_LT(ReceiveDatagram(second, buffer.data(), kReceiveCapacity), 0);
}

TEST_F(EndpointTest, BroadcastQueryIsSent) {
  // The broadcast option must be on, or the kernel refuses the send outright.
  // The loopback's own broadcast address keeps the query on this machine.
  EXPECT_TRUE(testing::BroadcastAllowed(connection.handle));
  // errno is cleared so that an EACCES left over from an earlier call cannot fail the check.
  errno = 0;
  SendQuery(connection, buffer.data(), {127, 255, 255, 255}, peer.port(), 1);
  EXPECT_NE(errno, EACCES) << "the kernel refused the broadcast";
}

TEST_F(EndpointTest, ReceiveBufferIsAskedForSeveralMegabytes) {
  // 1,000 replies of 500 bytes need about 2 MiB with the kernel's overhead.
  // The kernel caps unprivileged requests at net.core.rmem_max.
  long cap = 4 * 1024 * 1024;
  if (!testing::IsRoot()) {
    if (FILE* f = std::fopen("/proc/sys/net/core/rmem_max", "r")) {
      long rmem_max = 0;
      if (std::fscanf(f, "%ld", &rmem_max) == 1) cap = std::min(cap, rmem_max);
      std::fclose(f);
    }
  }
  EXPECT_GE(ReceiveBufferBytes(connection), cap);
}

TEST_F(EndpointTest, StopNetworkEndsAllSocketUse) {
  peer.SendTo(connection.local.port, {1});
  ASSERT_TRUE(testing::WaitQueued(connection.handle, 1));
  // StopNetwork takes no endpoint, yet it closes this one: the handle becomes kNoSocket and the
  // queued datagram is never read.
  StopNetwork();
  EXPECT_EQ(connection.handle, netconnection_t::kNoSocket);
  EXPECT_LT(Receive(), 0);
  SendQuery(connection, buffer.data(), kLoopback, peer.port(), 1);
  EXPECT_FALSE(peer.Receive(100));
}

TEST_F(EndpointTest, ReopeningClosesTheOldSocketAndForgetsItsDatagrams) {
  peer.SendTo(connection.local.port, {1});
  ASSERT_TRUE(testing::WaitQueued(connection.handle, 1));
  const std::uint16_t old_port = connection.local.port;
  // Reopening the same connection binds a new port and drops the old socket together with the
  // datagram queued on it.
  ASSERT_TRUE(OpenEndpoint(connection, 0));
  EXPECT_NE(connection.local.port, old_port);
  EXPECT_LT(Receive(), 0);
  netconnection_t reuse;
  EXPECT_TRUE(OpenEndpoint(reuse, old_port)) << "the old socket was closed";
}

}  // namespace
}  // namespace drelmar
