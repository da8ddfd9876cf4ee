#include "testserver/answer.h"

#include <arpa/inet.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "addressbook/addresslist.h"
#include "platform/limits.h"
#include "polling/protocol.h"
#include "testserver/net.h"
#include "testserver/reply.h"

namespace drelmar::testserver {

namespace {

// The ports as bound, and the sockets that hear queries for them.
struct Ports {
  std::vector<int> sockets;            // one a port, its replies' source
  std::vector<std::uint16_t> numbers;  // as bound: port 0 becomes the kernel's choice
  std::vector<int> listening;          // read for queries; a query on listening[i] is port i's
  std::vector<std::size_t> port_of;
};

Ports BindPorts(const Options& o) {
  Ports ports;
  for (std::uint16_t port : o.ports) {
    const int fd = BoundSocket(o.bind, port, o.hear_broadcast);
    sockaddr_in bound{};
    socklen_t bound_length = sizeof(bound);
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_length);
    ports.numbers.push_back(ntohs(bound.sin_port));
    ports.listening.push_back(fd);
    ports.port_of.push_back(ports.sockets.size());
    if (o.hear_broadcast) {
      // A broadcast reaches only sockets bound to no address in particular.
      ports.listening.push_back(BoundSocket("0.0.0.0", ports.numbers.back(), true));
      ports.port_of.push_back(ports.sockets.size());
    }
    ports.sockets.push_back(fd);
  }
  return ports;
}

// Adds `bound` (the --bind address, as inet_pton read it) with each of
// `ports` to the list file at `path` (made when absent), so a monitor started
// there asks these stand-ins. A stand-in on 0.0.0.0 is listed at 127.0.0.1,
// where a monitor on this machine reaches it: the wildcard names no server.
void AddToListFile(const std::string& path, in_addr bound,
                   const std::vector<std::uint16_t>& ports) {
  IPv4Address ip{};
  std::memcpy(ip.data(), &bound.s_addr, ip.size());
  if (bound.s_addr == htonl(INADDR_ANY)) ip = {127, 0, 0, 1};
  std::vector<TServerAddress> list;
  try {
    if (::access(path.c_str(), F_OK) == 0) ReadAddressList(path, &list);
    for (std::uint16_t port : ports) list.push_back({ip, port});
    SaveAddressList(list, path);
  } catch (const EInOutError& e) {
    std::fprintf(stderr, "drelmar-testserver: %s: %s\n", path.c_str(), e.what());
    std::exit(1);
  }
}

// A reply waiting for its time to leave.
struct Pending {
  double due;
  int fd;
  sockaddr_in to;
  std::vector<std::uint8_t> bytes;
  bool operator>(const Pending& other) const { return due > other.due; }
};

// The queries heard and the replies due, from the first query on.
class Answerer {
 public:
  Answerer(const Options& o, const Ports& ports, int reply_socket)
      : o_(o),
        ports_(ports),
        reply_socket_(reply_socket),
        losses_(o.seed),
        queries_per_port_(ports.sockets.size(), 0),
        answers_per_port_(ports.sockets.size(), 0) {}

  // Reads every query waiting at listening socket `heard`.
  void Hear(std::size_t heard) {
    const int fd = ports_.listening[heard];
    const std::size_t index = ports_.port_of[heard];
    while (true) {
      sockaddr_in from{};
      socklen_t from_length = sizeof(from);
      const ssize_t n = recvfrom(fd, datagram_, sizeof(datagram_), 0,
                                 reinterpret_cast<sockaddr*>(&from), &from_length);
      if (n < 0) break;
      const bool is_query = static_cast<std::size_t>(n) >= kQueryLength &&
                            std::equal(kQueryHead.begin(), kQueryHead.end(), datagram_);
      if (!is_query) continue;
      Answer(index, from, ReadStamp({datagram_, static_cast<std::size_t>(n)}, kQueryStampOffset));
    }
  }

  // Sends the replies whose time has come.
  void SendDue() {
    while (!pending_.empty() && pending_.top().due <= NowSeconds()) {
      const Pending& reply = pending_.top();
      sendto(reply.fd, reply.bytes.data(), reply.bytes.size(), 0,
             reinterpret_cast<const sockaddr*>(&reply.to), sizeof(reply.to));
      pending_.pop();
    }
  }

  // How long the loop may wait for the next query: until the next reply is
  // due, and 100 ms at most.
  int WaitMs() const {
    if (pending_.empty()) return 100;
    return std::clamp(static_cast<int>((pending_.top().due - NowSeconds()) * 1000), 0, 100);
  }

  void Report() const {
    long never_answered = 0;
    for (std::size_t i = 0; i < ports_.sockets.size(); ++i) {
      never_answered += queries_per_port_[i] > 0 && answers_per_port_[i] == 0;
    }
    std::printf("queries: %ld\nports asked and never answered: %ld\n", queries_, never_answered);
    std::fflush(stdout);
  }

 private:
  // A query to port `index` from `from`: answered in time, or lost.
  void Answer(std::size_t index, const sockaddr_in& from, std::uint32_t stamp) {
    ++queries_;
    const long port_queries = ++queries_per_port_[index];
    const bool lost = !o_.silent && (port_queries <= o_.drop_first ||
                                     (o_.drop > 0 && chance_(losses_) < o_.drop));
    if (o_.log) {
      char from_text[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &from.sin_addr, from_text, sizeof(from_text));
      std::printf("query from %s:%u to %u stamp %u%s\n", from_text, ntohs(from.sin_port),
                  ports_.numbers[index], stamp, lost ? " lost" : "");
      std::fflush(stdout);
    }
    if (o_.silent || lost) return;
    ++answers_per_port_[index];
    Pending reply{NowSeconds() + o_.delay_ms / 1000.0,
                  reply_socket_ >= 0 ? reply_socket_ : ports_.sockets[index], from,
                  BuildReply(o_, ports_.numbers[index], stamp, port_queries)};
    for (int copy = 0; copy < (o_.twice ? 2 : 1); ++copy) pending_.push(reply);
  }

  const Options& o_;
  const Ports& ports_;
  const int reply_socket_;
  std::priority_queue<Pending, std::vector<Pending>, std::greater<>> pending_;
  std::mt19937 losses_;
  std::uniform_real_distribution<double> chance_{0.0, 1.0};
  long queries_ = 0;
  std::vector<long> queries_per_port_;
  std::vector<long> answers_per_port_;
  std::uint8_t datagram_[2048];
};

}  // namespace

int AnswerQueries(const Options& o, const volatile std::sig_atomic_t& stop) {
  // Thousands of ports need as many descriptors as the system allows.
  RaiseOpenFileLimit();
  const int epoll = epoll_create1(EPOLL_CLOEXEC);
  const Ports ports = BindPorts(o);
  for (std::size_t i = 0; i < ports.listening.size(); ++i) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u32 = static_cast<std::uint32_t>(i);
    epoll_ctl(epoll, EPOLL_CTL_ADD, ports.listening[i], &event);
  }
  if (!o.list_file.empty()) {
    AddToListFile(o.list_file, MakeAddress(o.bind, 0).sin_addr, ports.numbers);
  }
  const int reply_socket =
      o.reply_from >= 0 ? BoundSocket(o.bind, static_cast<std::uint16_t>(o.reply_from)) : -1;
  if (reply_socket >= 0) {
    sockaddr_in bound{};
    socklen_t bound_length = sizeof(bound);
    getsockname(reply_socket, reinterpret_cast<sockaddr*>(&bound), &bound_length);
    std::printf("ready %zu %u %u\n", ports.sockets.size(), ports.numbers.front(),
                ntohs(bound.sin_port));
  } else {
    std::printf("ready %zu %u\n", ports.sockets.size(), ports.numbers.front());
  }
  std::fflush(stdout);

  Answerer answerer(o, ports, reply_socket);
  const double end = o.duration_s > 0 ? NowSeconds() + o.duration_s : 0;
  std::vector<epoll_event> events(256);
  while (!stop && (end == 0 || NowSeconds() < end)) {
    const int ready =
        epoll_wait(epoll, events.data(), static_cast<int>(events.size()), answerer.WaitMs());
    for (int e = 0; e < ready; ++e) answerer.Hear(events[static_cast<std::size_t>(e)].data.u32);
    answerer.SendDue();
  }
  answerer.Report();
  return 0;
}

}  // namespace drelmar::testserver
