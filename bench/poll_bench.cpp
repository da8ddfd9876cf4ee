// Poll engine figures: the parse cost of one reply, the ingest rate of
// PollReplies against a bare recvfrom loop under the same loopback flood, the
// drain of a filled socket, and a burst of stand-in servers answering one
// refresh.
//
//   build/bench/poll_bench
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <chrono>
#include <random>
#include <thread>

#include "polling/pollstate.h"
#include "support/net_helpers.h"

namespace drelmar {
namespace {

using Clock = std::chrono::steady_clock;
using testing::ChildProcess;
using testing::Entry;
using testing::kLoopback;
using testing::MakeReply;

constexpr long kFloodCount = 200000;

std::vector<std::uint8_t> RealisticReply() {
  std::string players;
  for (int i = 0; i < 24; ++i) players += "^gplayer_" + std::to_string(i * 37) + "\n";
  return MakeReply(1234,
                   Entry("gamename", "drelmar") + Entry("name", "^1^r Drelmar ^990Server ^w#7") +
                       Entry("world", "^ydesert_7") + Entry("cnum", "12") + Entry("cmax", "32") +
                       Entry("password", "0"),
                   Entry("ver", "^g1.0.4") + Entry("players", players) + Entry("admin", "none"));
}

void BM_FillServerRow(benchmark::State& state) {
  const auto reply = RealisticReply();
  netconnection_t connection;
  TServerInfo row;
  for (auto _ : state) {
    FillServerRow(row, connection, reply.data(), reply.size(), 0);
    benchmark::DoNotOptimize(row);
  }
  state.counters["bytes"] = static_cast<double>(reply.size());
}
BENCHMARK(BM_FillServerRow);

struct DrainResult {
  long received = 0;
  double seconds = 0;
};

// Runs a flood of kFloodCount replies at `port` and calls `drain_once`
// (returning how many it took) until the flood has ended and nothing is left.
template <typename Drain>
DrainResult DrainFlood(std::uint16_t port, Drain drain_once) {
  ChildProcess flood({DRELMAR_TESTSERVER, "--flood", "127.0.0.1:" + std::to_string(port), "--count",
                      std::to_string(kFloodCount)});
  DrainResult result;
  Clock::time_point first{}, last{};
  Clock::time_point idle_since = Clock::now();
  while (Clock::now() - idle_since < std::chrono::milliseconds(300)) {
    const long taken = drain_once();
    if (taken > 0) {
      last = Clock::now();
      if (result.received == 0) first = last;
      result.received += taken;
      idle_since = last;
    }
  }
  flood.Wait();
  result.seconds = std::chrono::duration<double>(last - first).count();
  return result;
}

void Report(benchmark::State& state, const DrainResult& r) {
  state.SetIterationTime(r.seconds);
  state.counters["received"] = static_cast<double>(r.received);
  state.counters["lost"] = static_cast<double>(kFloodCount - r.received);
  state.counters["rate_per_s"] = static_cast<double>(r.received) / r.seconds;
  state.counters["us_per_datagram"] = r.seconds * 1e6 / static_cast<double>(r.received);
}

void BM_IngestBareRecvfrom(benchmark::State& state) {
  for (auto _ : state) {
    // Same socket set-up as the monitor's endpoint; only the drain differs.
    netconnection_t connection;
    OpenEndpoint(connection, 0);
    std::vector<std::uint8_t> buffer(kReceiveCapacity);
    const DrainResult r = DrainFlood(connection.local.port, [&] {
      long taken = 0;
      while (recv(connection.handle, buffer.data(), buffer.size(), MSG_DONTWAIT) > 0) ++taken;
      return taken;
    });
    Report(state, r);
  }
}
BENCHMARK(BM_IngestBareRecvfrom)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_IngestPollReplies(benchmark::State& state) {
  for (auto _ : state) {
    PollState poll;
    OpenEndpoint(poll.connection, 0);
    long rows = 0;
    poll.redraw = [&rows] { ++rows; };
    const DrainResult r = DrainFlood(poll.connection.local.port, [&] {
      const long before = rows;
      // Make room as a refresh would, before a pass could meet the row
      // bound and drop what it takes.
      if (poll.rowCount() > kMaxRows - kMaxDatagramsPerPass) poll.rows.clear();
      poll.PollReplies();
      return rows - before;
    });
    Report(state, r);
  }
}
BENCHMARK(BM_IngestPollReplies)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The receiver alone: the socket is filled with the same 2,000 realistic
// replies first, then drained, so the sender's speed plays no part. The
// modes take PollReplies apart, step by step:
//   0 a bare recv() loop, the yardstick;
//   1 ReceiveDatagram alone (batched kernel reads, the copy into the buffer,
//     the sender's address and its receive time);
//   2 ReceiveDatagram and ParseReply into one reused row;
//   3 PollReplies, which adds the new row and the redraw request;
//   4 PollReplies without the kernel's receive times.
enum DrainMode { kBareRecv, kReceive, kReceiveParse, kPollReplies, kPollRepliesNoTimes };

void BM_DrainFilledSocket(benchmark::State& state) {
  constexpr int kFill = 2000;
  const auto mode = static_cast<DrainMode>(state.range(0));
  PollState poll;
  OpenEndpoint(poll.connection, 0);
  int bytes = 8 << 20;
  setsockopt(poll.connection.handle, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof(bytes));
  const int stamps = mode == kPollRepliesNoTimes ? 0 : 1;
  setsockopt(poll.connection.handle, SOL_SOCKET, SO_TIMESTAMPNS, &stamps, sizeof(stamps));
  testing::UdpPeer sender;
  const auto reply = RealisticReply();
  long taken = 0;
  poll.redraw = [&taken] { ++taken; };
  TServerInfo row;
  for (auto _ : state) {
    state.PauseTiming();
    poll.rows.clear();
    for (int i = 0; i < kFill; ++i) sender.SendTo(poll.connection.local.port, reply);
    if (!testing::WaitQueued(poll.connection.handle, kFill)) {
      state.SkipWithError("the kernel dropped some of the fill");
      return;
    }
    state.ResumeTiming();
    const int fd = poll.connection.handle;
    std::uint8_t* buffer = poll.buffer.data();
    switch (mode) {
      case kBareRecv:
        while (recv(fd, buffer, kReceiveCapacity, MSG_DONTWAIT) > 0) ++taken;
        break;
      case kReceive:
        while (ReceiveDatagram(poll.connection, buffer, kReceiveCapacity) > 0) ++taken;
        break;
      case kReceiveParse:
        for (std::int32_t n;
             (n = ReceiveDatagram(poll.connection, buffer, kReceiveCapacity)) > 0;) {
          FillServerRow(row, poll.connection, buffer, static_cast<std::size_t>(n), 0);
          benchmark::DoNotOptimize(row);
          ++taken;
        }
        break;
      case kPollReplies:
      case kPollRepliesNoTimes:
        for (long pass = -1; pass != taken;) {
          pass = taken;
          poll.PollReplies();
        }
        break;
    }
  }
  state.SetItemsProcessed(taken);  // datagrams a second
}
BENCHMARK(BM_DrainFilledSocket)
    ->ArgName("mode")
    ->DenseRange(kBareRecv, kPollRepliesNoTimes)
    ->Unit(benchmark::kMicrosecond);

// Stand-in servers in one process answer one refresh; the poll runs on a
// 10 ms tick like the window's timer. Args: the receive buffer (1 for the
// endpoint as opened, 0 for the 212,992 bytes an ordinary user gets from a
// stock kernel) and the number of servers.
void BM_BurstOfServers(benchmark::State& state) {
  const int servers_wanted = static_cast<int>(state.range(1));
  std::mt19937 random(static_cast<unsigned>(Clock::now().time_since_epoch().count()));
  for (auto _ : state) {
    std::unique_ptr<ChildProcess> servers;
    int base = 0;
    for (int attempt = 0; attempt < 20 && !servers; ++attempt) {
      base = 10000 + static_cast<int>(random() % (60000 - servers_wanted));
      servers = std::make_unique<ChildProcess>(std::vector<std::string>{
          DRELMAR_TESTSERVER, "--ports",
          std::to_string(base) + "-" + std::to_string(base + servers_wanted - 1)});
      if (!servers->WaitForLine("ready", 5000)) servers.reset();
    }
    if (!servers) {
      state.SkipWithError("no free range of ports");
      return;
    }
    PollState poll;
    OpenEndpoint(poll.connection, 0);
    if (state.range(0) == 0) {
      int bytes = 212992;
      setsockopt(poll.connection.handle, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
    }
    for (int i = 0; i < servers_wanted; ++i) {
      poll.AddServerAddress({kLoopback, static_cast<std::uint16_t>(base + i)});
    }
    Clock::time_point last_row{};
    poll.redraw = [&last_row] { last_row = Clock::now(); };
    const auto start = Clock::now();
    poll.RefreshServers();
    while (Clock::now() - start < std::chrono::seconds(3) && poll.rowCount() < servers_wanted) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      poll.PollReplies();
    }
    state.SetIterationTime(std::chrono::duration<double>(last_row - start).count());
    state.counters["rows"] = poll.rowCount();
    state.counters["rcvbuf_bytes"] = ReceiveBufferBytes(poll.connection);
  }
}
BENCHMARK(BM_BurstOfServers)
    ->ArgNames({"own_buffer", "servers"})
    ->Args({1, 1000})
    ->Args({0, 1000})
    ->Args({0, 4000})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace drelmar

BENCHMARK_MAIN();
