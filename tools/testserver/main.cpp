// drelmar-testserver: a stand-in game server for tests and demos.
//
// It binds one or many UDP ports and answers every status query with a reply
// that echoes the query's stamp and carries the two info texts. Options shape
// the reply (texts, size), its timing (delay, twice, silent), its source
// port, and which queries are lost on the way (a seeded share, or the first
// few). A flood mode sends a stream of realistic replies to one address for
// benchmarks. It prints "ready" once it listens, and when it ends (SIGINT,
// SIGTERM or --duration) "queries: N" and how many of its ports were asked
// and never answered.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <queue>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "addressbook/addresslist.h"
#include "platform/limits.h"
#include "polling/protocol.h"

namespace {

using drelmar::kQueryHead;
using drelmar::kQueryLength;
using drelmar::kQueryStampOffset;

volatile sig_atomic_t g_stop = 0;
void OnSignal(int) {
  g_stop = 1;
}

struct Options {
  std::string bind = "127.0.0.1";
  std::vector<std::uint16_t> ports;
  std::string name = "Stand-in %p";
  std::string world = "arena";
  std::string cnum = "0";
  std::string cmax = "16";
  std::string ver = "1.0";
  std::string players;
  int delay_ms = 0;
  bool twice = false;
  bool silent = false;
  long size = -1;  // exact reply size; -1 for the natural size
  int reply_from = -1;
  double duration_s = 0;
  bool log = false;
  // Queries lost on the way: this share of them, picked by a generator
  // seeded with `seed` so a run can be repeated, and the first `drop_first`
  // to each port.
  double drop = 0;
  unsigned seed = 1;
  long drop_first = 0;
  // Also hear queries sent to a broadcast address: each port is bound on
  // 0.0.0.0 as well, shared with other stand-ins, and answered from --bind.
  bool hear_broadcast = false;
  std::string list_file;  // a gl.dat to add the bound ports to
  // Flood mode.
  std::string flood;
  long count = 0;
  long rate = 0;
  bool mix = false;  // flood with empty, oversized and garbage datagrams among the replies
};

[[noreturn]] void Usage(const char* why) {
  if (why) std::fprintf(stderr, "drelmar-testserver: %s\n", why);
  std::fprintf(stderr,
               "usage: drelmar-testserver [--bind ADDR] --port P | --ports A-B ...\n"
               "         [--name T] [--world T] [--cnum N] [--cmax N] [--ver T] [--players T]\n"
               "         [--delay MS] [--twice] [--silent] [--size BYTES] [--reply-from PORT]\n"
               "         [--drop SHARE] [--seed N] [--drop-first N] [--hear-broadcast]\n"
               "         [--duration S] [--log] [--add-to-list GL_DAT]\n"
               "Prints \"ready COUNT FIRST_PORT [REPLY_PORT]\" once it listens; port 0 takes any "
               "free port.\n"
               "--log prints each query, marked \"lost\" when it goes unanswered by --drop.\n"
               "       drelmar-testserver --flood HOST:PORT --count N [--rate PER_SECOND] [--mix]\n"
               "Texts take \\n, \\\\ and \\xHH escapes; %%p stands for the answering port,\n"
               "%%q for the number of queries it has had, so a text may change at each.\n");
  std::exit(2);
}

long ToLong(const char* text, long low, long high, const char* what) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < low || value > high) Usage(what);
  return value;
}

std::string Unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    if (c == 'n') {
      out += '\n';
    } else if (c == 'x' && i + 2 < text.size()) {
      out +=
          static_cast<char>(std::strtol(std::string(text.substr(i + 1, 2)).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// `text` with %p as `port` and %q as `queries`.
std::string Expand(const std::string& text, std::uint16_t port, long queries) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (text[i] == '%' && (next == 'p' || next == 'q')) {
      out += next == 'p' ? std::to_string(port) : std::to_string(queries);
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) Usage("an option lacks its value");
      return argv[++i];
    };
    if (arg == "--bind")
      o.bind = value();
    else if (arg == "--port")
      o.ports.push_back(static_cast<std::uint16_t>(ToLong(value(), 0, 65535, "bad port")));
    else if (arg == "--ports") {
      const std::string range = value();
      const auto dash = range.find('-');
      if (dash == std::string::npos) Usage("--ports takes A-B");
      const long a = ToLong(range.substr(0, dash).c_str(), 1, 65535, "bad port range");
      const long b = ToLong(range.substr(dash + 1).c_str(), a, 65535, "bad port range");
      for (long p = a; p <= b; ++p) o.ports.push_back(static_cast<std::uint16_t>(p));
    } else if (arg == "--name")
      o.name = Unescape(value());
    else if (arg == "--world")
      o.world = Unescape(value());
    else if (arg == "--cnum")
      o.cnum = Unescape(value());
    else if (arg == "--cmax")
      o.cmax = Unescape(value());
    else if (arg == "--ver")
      o.ver = Unescape(value());
    else if (arg == "--players")
      o.players = Unescape(value());
    else if (arg == "--delay")
      o.delay_ms = static_cast<int>(ToLong(value(), 0, 600000, "bad delay"));
    else if (arg == "--twice")
      o.twice = true;
    else if (arg == "--silent")
      o.silent = true;
    else if (arg == "--size")
      o.size = ToLong(value(), 0, 65507, "bad size");
    else if (arg == "--reply-from")
      o.reply_from = static_cast<int>(ToLong(value(), 0, 65535, "bad port"));
    else if (arg == "--duration")
      o.duration_s = std::atof(value());
    else if (arg == "--log")
      o.log = true;
    else if (arg == "--drop") {
      char* end = nullptr;
      const char* text = value();
      o.drop = std::strtod(text, &end);
      if (end == text || *end != '\0' || !(o.drop >= 0 && o.drop <= 1))
        Usage("--drop takes 0 to 1");
    } else if (arg == "--seed")
      o.seed = static_cast<unsigned>(ToLong(value(), 0, 2147483647, "bad seed"));
    else if (arg == "--drop-first")
      o.drop_first = ToLong(value(), 0, 100000000, "bad count");
    else if (arg == "--hear-broadcast")
      o.hear_broadcast = true;
    else if (arg == "--add-to-list")
      o.list_file = value();
    else if (arg == "--flood")
      o.flood = value();
    else if (arg == "--count")
      o.count = ToLong(value(), 1, 100000000, "bad count");
    else if (arg == "--rate")
      o.rate = ToLong(value(), 1, 100000000, "bad rate");
    else if (arg == "--mix")
      o.mix = true;
    else if (arg == "--help" || arg == "-h")
      Usage(nullptr);
    else
      Usage("unknown option");
  }
  if (o.flood.empty() && o.ports.empty()) Usage("no port given");
  return o;
}

std::vector<std::uint8_t> BuildReply(const Options& o, std::uint16_t port, std::uint32_t stamp,
                                     long queries = 0) {
  using drelmar::MakeInfoEntry;
  auto entry = [&](const char* key, const std::string& text) {
    return MakeInfoEntry(key, Expand(text, port, queries));
  };
  std::vector<std::uint8_t> reply =
      drelmar::BuildReply(stamp,
                          entry("name", o.name) + entry("world", o.world) + entry("cnum", o.cnum) +
                              entry("cmax", o.cmax),
                          entry("ver", o.ver) + entry("players", o.players));
  if (o.size >= 0) reply.resize(static_cast<std::size_t>(o.size), 0);
  return reply;
}

// Adds `bound` (the --bind address, as inet_pton read it) with each of
// `ports` to the list file at `path` (made when absent), so a monitor started
// there asks these stand-ins. A stand-in on 0.0.0.0 is listed at 127.0.0.1,
// where a monitor on this machine reaches it: the wildcard names no server.
void AddToListFile(const std::string& path, in_addr bound,
                   const std::vector<std::uint16_t>& ports) {
  drelmar::IPv4Address ip{};
  std::memcpy(ip.data(), &bound.s_addr, ip.size());
  if (bound.s_addr == htonl(INADDR_ANY)) ip = {127, 0, 0, 1};
  std::vector<drelmar::TServerAddress> list;
  try {
    if (::access(path.c_str(), F_OK) == 0) drelmar::ReadAddressList(path, &list);
    for (std::uint16_t port : ports) list.push_back({ip, port});
    drelmar::SaveAddressList(list, path);
  } catch (const drelmar::EInOutError& e) {
    std::fprintf(stderr, "drelmar-testserver: %s: %s\n", path.c_str(), e.what());
    std::exit(1);
  }
}

double NowSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

sockaddr_in MakeAddress(const std::string& ip, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1) Usage("bad address");
  return a;
}

// `shared`: other stand-ins may bind the same port, as those hearing one
// broadcast must.
int BoundSocket(const std::string& ip, std::uint16_t port, bool shared = false) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    std::perror("socket");
    std::exit(1);
  }
  if (shared) {
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  }
  const sockaddr_in a = MakeAddress(ip, port);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0) {
    std::fprintf(stderr, "drelmar-testserver: cannot bind %s:%u: %s\n", ip.c_str(), port,
                 std::strerror(errno));
    std::exit(1);
  }
  return fd;
}

struct Pending {
  double due;
  int fd;
  sockaddr_in to;
  std::vector<std::uint8_t> bytes;
  bool operator>(const Pending& other) const { return due > other.due; }
};

int Flood(const Options& o) {
  const auto colon = o.flood.rfind(':');
  if (colon == std::string::npos || o.count <= 0) Usage("--flood takes HOST:PORT and --count");
  const sockaddr_in to = MakeAddress(
      o.flood.substr(0, colon),
      static_cast<std::uint16_t>(ToLong(o.flood.substr(colon + 1).c_str(), 1, 65535, "bad port")));
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);

  // Realistic replies of 300 to 600 bytes: a few players with coloured names.
  std::mt19937 random(12345);
  std::vector<std::vector<std::uint8_t>> replies;
  for (int i = 0; i < 64; ++i) {
    Options shaped = o;
    shaped.name = "^1^r Drelmar ^990Server ^w#" + std::to_string(i);
    shaped.world = "^ydesert_" + std::to_string(i);
    shaped.cnum = std::to_string(i % 17);
    shaped.players.clear();
    const std::size_t target = 300 + random() % 301;
    while (true) {
      auto reply = BuildReply(shaped, 0, 0);
      if (reply.size() >= target) break;
      shaped.players += "^gplayer_" + std::to_string(random() % 1000) + "\n";
    }
    replies.push_back(BuildReply(shaped, 0, 0));
  }
  if (o.mix) {
    // One in four: an empty datagram, one over the monitor's capacity, or
    // random bytes of any length it takes.
    const std::size_t realistic = replies.size();
    for (std::size_t i = 0; i < realistic / 3; ++i) {
      replies.emplace_back();
      replies.emplace_back(2049 + random() % 2000, static_cast<std::uint8_t>(random()));
      std::vector<std::uint8_t> garbage(1 + random() % 2048);
      for (auto& byte : garbage) byte = static_cast<std::uint8_t>(random());
      replies.push_back(std::move(garbage));
    }
    std::shuffle(replies.begin(), replies.end(), random);
  }

  const double start = NowSeconds();
  long sent = 0;
  constexpr int kBatch = 32;
  while (sent < o.count && !g_stop) {
    mmsghdr messages[kBatch] = {};
    iovec iov[kBatch] = {};
    const int n = static_cast<int>(std::min<long>(kBatch, o.count - sent));
    for (int i = 0; i < n; ++i) {
      auto& reply = replies[static_cast<std::size_t>(sent + i) % replies.size()];
      iov[i] = {reply.data(), reply.size()};
      messages[i].msg_hdr.msg_iov = &iov[i];
      messages[i].msg_hdr.msg_iovlen = 1;
      messages[i].msg_hdr.msg_name = const_cast<sockaddr_in*>(&to);
      messages[i].msg_hdr.msg_namelen = sizeof(to);
    }
    const int done = sendmmsg(fd, messages, static_cast<unsigned>(n), 0);
    if (done > 0) sent += done;
    if (o.rate > 0) {
      const double due = start + static_cast<double>(sent) / static_cast<double>(o.rate);
      const double wait = due - NowSeconds();
      if (wait > 0) usleep(static_cast<useconds_t>(wait * 1e6));
    }
  }
  std::printf("sent %ld in %.3f s\n", sent, NowSeconds() - start);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);  // --add-to-list: a full disk is an error, not an end
  if (!o.flood.empty()) return Flood(o);

  // Thousands of ports need as many descriptors as the system allows.
  drelmar::RaiseOpenFileLimit();
  const int epoll = epoll_create1(EPOLL_CLOEXEC);
  std::vector<int> sockets;
  std::vector<std::uint16_t> ports;  // as bound: port 0 becomes the kernel's choice
  std::vector<int> listening;        // read for queries; a query on listening[i] is port i's
  std::vector<std::size_t> port_of;
  for (std::uint16_t port : o.ports) {
    const int fd = BoundSocket(o.bind, port, o.hear_broadcast);
    sockaddr_in bound{};
    socklen_t bound_length = sizeof(bound);
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_length);
    ports.push_back(ntohs(bound.sin_port));
    listening.push_back(fd);
    port_of.push_back(sockets.size());
    if (o.hear_broadcast) {
      // A broadcast reaches only sockets bound to no address in particular.
      listening.push_back(BoundSocket("0.0.0.0", ports.back(), true));
      port_of.push_back(sockets.size());
    }
    sockets.push_back(fd);
  }
  for (std::size_t i = 0; i < listening.size(); ++i) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u32 = static_cast<std::uint32_t>(i);
    epoll_ctl(epoll, EPOLL_CTL_ADD, listening[i], &event);
  }
  if (!o.list_file.empty()) AddToListFile(o.list_file, MakeAddress(o.bind, 0).sin_addr, ports);
  const int reply_socket =
      o.reply_from >= 0 ? BoundSocket(o.bind, static_cast<std::uint16_t>(o.reply_from)) : -1;
  if (reply_socket >= 0) {
    sockaddr_in bound{};
    socklen_t bound_length = sizeof(bound);
    getsockname(reply_socket, reinterpret_cast<sockaddr*>(&bound), &bound_length);
    std::printf("ready %zu %u %u\n", sockets.size(), ports.front(), ntohs(bound.sin_port));
  } else {
    std::printf("ready %zu %u\n", sockets.size(), ports.front());
  }
  std::fflush(stdout);

  std::priority_queue<Pending, std::vector<Pending>, std::greater<>> pending;
  std::mt19937 losses(o.seed);
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  long queries = 0;
  std::vector<long> queries_per_port(sockets.size(), 0);
  std::vector<long> answers_per_port(sockets.size(), 0);
  const double end = o.duration_s > 0 ? NowSeconds() + o.duration_s : 0;
  std::vector<epoll_event> events(256);
  std::uint8_t datagram[2048];

  while (!g_stop && (end == 0 || NowSeconds() < end)) {
    int timeout_ms = 100;
    if (!pending.empty()) {
      timeout_ms = std::clamp(static_cast<int>((pending.top().due - NowSeconds()) * 1000), 0, 100);
    }
    const int ready = epoll_wait(epoll, events.data(), static_cast<int>(events.size()), timeout_ms);
    for (int e = 0; e < ready; ++e) {
      const std::size_t heard = events[static_cast<std::size_t>(e)].data.u32;
      const int fd = listening[heard];
      const std::size_t index = port_of[heard];
      while (true) {
        sockaddr_in from{};
        socklen_t from_length = sizeof(from);
        const ssize_t n = recvfrom(fd, datagram, sizeof(datagram), 0,
                                   reinterpret_cast<sockaddr*>(&from), &from_length);
        if (n < 0) break;
        const bool is_query = static_cast<std::size_t>(n) >= kQueryLength &&
                              std::equal(kQueryHead.begin(), kQueryHead.end(), datagram);
        if (!is_query) continue;
        ++queries;
        const long port_queries = ++queries_per_port[index];
        const std::uint32_t stamp =
            drelmar::ReadStamp({datagram, static_cast<std::size_t>(n)}, kQueryStampOffset);
        const bool lost =
            !o.silent && (port_queries <= o.drop_first || (o.drop > 0 && chance(losses) < o.drop));
        if (o.log) {
          char from_text[INET_ADDRSTRLEN] = {};
          inet_ntop(AF_INET, &from.sin_addr, from_text, sizeof(from_text));
          std::printf("query from %s:%u to %u stamp %u%s\n", from_text, ntohs(from.sin_port),
                      ports[index], stamp, lost ? " lost" : "");
          std::fflush(stdout);
        }
        if (o.silent || lost) continue;
        ++answers_per_port[index];
        Pending reply{NowSeconds() + o.delay_ms / 1000.0,
                      reply_socket >= 0 ? reply_socket : sockets[index], from,
                      BuildReply(o, ports[index], stamp, port_queries)};
        for (int copy = 0; copy < (o.twice ? 2 : 1); ++copy) pending.push(reply);
      }
    }
    while (!pending.empty() && pending.top().due <= NowSeconds()) {
      const Pending& reply = pending.top();
      sendto(reply.fd, reply.bytes.data(), reply.bytes.size(), 0,
             reinterpret_cast<const sockaddr*>(&reply.to), sizeof(reply.to));
      pending.pop();
    }
  }
  long never_answered = 0;
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    never_answered += queries_per_port[i] > 0 && answers_per_port[i] == 0;
  }
  std::printf("queries: %ld\nports asked and never answered: %ld\n", queries, never_answered);
  std::fflush(stdout);
  return 0;
}
