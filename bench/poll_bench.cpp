// Poll engine figures: the parse cost of one reply, the rate at which
// PollReplies drops a loopback flood of strangers against a bare recvfrom
// loop, the drain of a filled socket taken apart, and bursts of stand-in
// servers answering one refresh, some of them losing queries.
//
//   build/bench/poll_bench
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <random>
#include <thread>

#include "platform/limits.h"
#include "polling/pollstate.h"
#include "polling/queryround.h"
#include "support/net_helpers.h"

namespace drelmar {
namespace {

using Clock = std::chrono::steady_clock;
using testing::ChildProcess;
using testing::Entry;
using testing::kLoopback;
using testing::MakeReply;

constexpr long kFloodCount = 200000;

// The endpoint's descriptor, for the bare system calls it is measured
// against.
int Fd(const netconnection_t& connection) {
  return static_cast<int>(connection.handle.native());
}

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
      while (recv(Fd(connection), buffer.data(), buffer.size(), MSG_DONTWAIT) > 0) ++taken;
      return taken;
    });
    Report(state, r);
  }
}
BENCHMARK(BM_IngestBareRecvfrom)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The flood answers no query, so PollReplies drops every datagram unparsed:
// what it takes is what it drops.
void BM_IngestPollReplies(benchmark::State& state) {
  for (auto _ : state) {
    PollState poll;
    OpenEndpoint(poll.connection, 0);
    const DrainResult r = DrainFlood(poll.connection.local.port, [&] {
      const std::uint64_t before = poll.droppedDatagrams();
      poll.PollReplies();
      return static_cast<long>(poll.droppedDatagrams() - before);
    });
    Report(state, r);
  }
}
BENCHMARK(BM_IngestPollReplies)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The receiver alone: the socket is filled with 2,000 realistic replies
// first, then drained, so the senders' speed plays no part. Each reply comes
// from a server of its own and answers the query sent to it, so every one is
// a reply. The ways to drain it take PollReplies apart:
//   recv         a bare recv() loop;
//   recvmmsg     a bare recvmmsg() loop, 64 datagrams a call as the endpoint
//                reads: the yardstick;
//   receive      ReceiveDatagram alone (batched kernel reads, the copy into
//                the buffer, the sender's address and its receive time);
//   receiver     the receiver as PollReplies runs it: ReceiveDatagramInPlace,
//                QueryRound::Match and FillServerRow into one reused row;
//   poll         PollReplies, which also keeps each row and asks for a redraw;
//   poll_stale   PollReplies after a refresh of nothing, so every datagram is
//                a stale answer, dropped before it is parsed;
//   poll_untimed PollReplies without the kernel's receive times.
// They take turns on the same socket, one fill each, so a machine that
// speeds up or slows down during the run does so for all of them; the
// counters give each one's time per datagram, and receiver_vs_recvmmsg the
// receiver's speed as a share of the yardstick's.
enum DrainMode { kRecv, kRecvmmsg, kReceive, kReceiver, kPoll, kPollStale, kPollUntimed, kModes };
constexpr const char* kModeNames[kModes] = {"recv", "recvmmsg",   "receive",     "receiver",
                                            "poll", "poll_stale", "poll_untimed"};

void BM_DrainFilledSocket(benchmark::State& state) {
  constexpr int kFill = 2000;
  RaiseOpenFileLimit();  // a socket per server
  PollState poll;
  OpenEndpoint(poll.connection, 0);
  int bytes = 8 << 20;
  setsockopt(Fd(poll.connection), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof(bytes));
  std::vector<std::unique_ptr<testing::UdpPeer>> servers;
  for (int i = 0; i < kFill; ++i) {
    servers.push_back(std::make_unique<testing::UdpPeer>());
    if (servers.back()->port() == 0) {
      state.SkipWithError("no socket for every server");
      return;
    }
    poll.AddServerAddress({kLoopback, servers.back()->port()});
  }
  const auto reply = RealisticReply();
  const std::string first(reply.begin() + kReplyInfoOffset,
                          std::find(reply.begin() + kReplyInfoOffset, reply.end(), 0));
  const std::string second(reply.begin() + kReplyInfoOffset + first.size() + 1, reply.end() - 1);
  long taken = 0;
  poll.redraw = [&taken] { ++taken; };
  // The receiver's own round, for the ways that do without PollReplies.
  QueryRound round(kMaxAttempts, kAttemptTimeoutMs);
  TServerInfo row;
  constexpr int kSlots = 64;
  std::vector<std::uint8_t> slots(kSlots * kReceiveCapacity);
  std::array<iovec, kSlots> iov{};
  std::array<mmsghdr, kSlots> messages{};
  std::array<sockaddr_in, kSlots> senders{};
  for (int i = 0; i < kSlots; ++i) {
    iov[i] = {slots.data() + i * kReceiveCapacity, kReceiveCapacity};
    messages[i].msg_hdr.msg_iov = &iov[i];
    messages[i].msg_hdr.msg_iovlen = 1;
    messages[i].msg_hdr.msg_name = &senders[i];
  }

  // Asks every server and has each answer, so the socket holds a reply of
  // each, matched by `round` or by the poll state's own.
  auto fill = [&](DrainMode mode) {
    if (mode < kPoll) {
      round.Start(poll.addresses, {});
      while (const auto target = round.NextToSend()) {
        const TServerAddress& to = round.targets()[*target].address;
        const std::uint32_t stamp = round.FreshStamp();
        round.Sent(*target, stamp,
                   SendQuery(poll.connection, poll.buffer.data(), to.ip, to.port, stamp));
      }
    } else {
      poll.RefreshServers();
      while (poll.HasQueriesToSend()) poll.PollReplies();
    }
    for (const auto& server : servers) {
      const auto query = server->Receive();
      if (!query) return false;
      server->SendTo(poll.connection.local.port, testing::MakeReplyTo(query->bytes, first, second));
    }
    if (!testing::WaitQueued(poll.connection.handle, kFill)) return false;
    if (mode == kPollStale) {
      const auto listed = std::move(poll.addresses);
      poll.addresses.clear();
      poll.RefreshServers();
      poll.addresses = listed;
    }
    const int times = mode == kPollUntimed ? 0 : 1;
    setsockopt(Fd(poll.connection), SOL_SOCKET, SO_TIMESTAMPNS, &times, sizeof(times));
    return true;
  };
  auto drain = [&](DrainMode mode) {
    const int fd = Fd(poll.connection);
    std::uint8_t* buffer = poll.buffer.data();
    switch (mode) {
      case kRecv:
        while (recv(fd, buffer, kReceiveCapacity, MSG_DONTWAIT) > 0) ++taken;
        break;
      case kRecvmmsg:
        for (int n; (n = recvmmsg(fd, messages.data(), kSlots, MSG_DONTWAIT, nullptr)) > 0;) {
          for (auto& m : messages) m.msg_hdr.msg_namelen = sizeof(sockaddr_in);
          taken += n;
        }
        break;
      case kReceive:
        while (ReceiveDatagram(poll.connection, buffer, kReceiveCapacity) > 0) ++taken;
        break;
      case kReceiver:
        for (const std::uint8_t* datagram = nullptr;;) {
          const std::int32_t n = ReceiveDatagramInPlace(poll.connection, &datagram);
          if (n <= 0) break;
          const auto size = static_cast<std::size_t>(n);
          if (const auto reply = round.Match(poll.connection.sender, {datagram, size})) {
            FillServerRow(row, poll.connection, datagram, size, reply->sent);
            benchmark::DoNotOptimize(row);
            ++taken;
          }
        }
        break;
      case kPoll:
      case kPollUntimed:
        while (poll.rowCount() < kFill) poll.PollReplies();
        break;
      case kPollStale:
        for (std::uint64_t before = 0; before != poll.droppedDatagrams();) {
          before = poll.droppedDatagrams();
          poll.PollReplies();
        }
        break;
      case kModes:
        break;
    }
  };

  std::array<double, kModes> seconds{};
  for (auto _ : state) {
    double total = 0;
    for (int m = 0; m < kModes; ++m) {
      const auto mode = static_cast<DrainMode>(m);
      if (!fill(mode)) {
        state.SkipWithError("the kernel dropped some of the fill");
        return;
      }
      const auto start = Clock::now();
      drain(mode);
      const double took = std::chrono::duration<double>(Clock::now() - start).count();
      seconds[static_cast<std::size_t>(m)] += took;
      total += took;
    }
    state.SetIterationTime(total);
  }
  const double datagrams = static_cast<double>(state.iterations()) * kFill;
  for (int m = 0; m < kModes; ++m) {
    state.counters[std::string(kModeNames[m]) + "_ns"] =
        seconds[static_cast<std::size_t>(m)] / datagrams * 1e9;
  }
  state.counters["receiver_vs_recvmmsg"] = seconds[kRecvmmsg] / seconds[kReceiver];
  state.counters["poll_vs_recvmmsg"] = seconds[kRecvmmsg] / seconds[kPoll];
}
BENCHMARK(BM_DrainFilledSocket)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

// Stand-in servers in one process answer one refresh; the poll runs on a
// 10 ms tick like the window's timer, until every server has its row,
// answered or silent. Args: the receive buffer (1 for the endpoint as
// opened, 0 for the 212,992 bytes an ordinary user gets from a stock
// kernel), the number of servers, and the share of queries in a thousand
// that the stand-ins lose (seeded, so each run loses the same ones).
// Counters: the rows, how many are silent, and how many servers lost every
// query they were sent, as the stand-ins count them: with every other server
// answered, the two agree.
void BM_BurstOfServers(benchmark::State& state) {
  const int servers_wanted = static_cast<int>(state.range(1));
  const double loss = static_cast<double>(state.range(2)) / 1000;
  std::mt19937 random(static_cast<unsigned>(Clock::now().time_since_epoch().count()));
  for (auto _ : state) {
    std::unique_ptr<ChildProcess> servers;
    int base = 0;
    for (int attempt = 0; attempt < 20 && !servers; ++attempt) {
      base = 10000 + static_cast<int>(random() % (60000 - servers_wanted));
      servers = std::make_unique<ChildProcess>(std::vector<std::string>{
          DRELMAR_TESTSERVER, "--ports",
          std::to_string(base) + "-" + std::to_string(base + servers_wanted - 1), "--drop",
          std::to_string(loss), "--seed", "11"});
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
      setsockopt(Fd(poll.connection), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
    }
    for (int i = 0; i < servers_wanted; ++i) {
      poll.AddServerAddress({kLoopback, static_cast<std::uint16_t>(base + i)});
    }
    Clock::time_point last_row{};
    poll.redraw = [&last_row] { last_row = Clock::now(); };
    const auto start = Clock::now();
    poll.RefreshServers();
    while (Clock::now() - start < std::chrono::seconds(6) && poll.rowCount() < servers_wanted) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      poll.PollReplies();
    }
    state.SetIterationTime(std::chrono::duration<double>(last_row - start).count());

    // How many servers lost every query they were sent, as the stand-ins
    // count them.
    servers->Stop(SIGTERM);
    const auto queries = servers->WaitForLine("queries: ");
    const auto never = servers->WaitForLine("ports asked and never answered: ");
    if (!queries || !never) {
      state.SkipWithError("the stand-ins did not report");
      return;
    }
    int silent = 0;
    for (const TServerInfo& row : poll.rows) silent += row.silent;
    state.counters["rows"] = poll.rowCount();
    state.counters["silent_rows"] = silent;
    state.counters["all_queries_lost"] = std::stoi(never->substr(never->rfind(' ') + 1));
    state.counters["queries"] = std::stoi(queries->substr(queries->rfind(' ') + 1));
    state.counters["rcvbuf_bytes"] = ReceiveBufferBytes(poll.connection);
  }
}
BENCHMARK(BM_BurstOfServers)
    ->ArgNames({"own_buffer", "servers", "loss_permille"})
    ->Args({1, 1000, 0})
    ->Args({0, 1000, 0})
    ->Args({0, 1000, 100})
    ->Args({0, 4000, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace drelmar

BENCHMARK_MAIN();
