// Test helpers: the seams' fakes (platform/fakes.h), a loopback UDP peer and a child
// process wrapper for the stand-in server.
#ifndef DRELMAR_TESTS_SUPPORT_NET_HELPERS_H_
#define DRELMAR_TESTS_SUPPORT_NET_HELPERS_H_

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fakes.h"
#include "platform/interfaces.h"
#include "platform/sockets.h"
#include "polling/protocol.h"
#include "support/skip.h"
#include "utils/utils.h"

namespace drelmar::testing {

inline constexpr IPv4Address kLoopback = {127, 0, 0, 1};

// 127.0.0.0/29: a subnet of the loopback whose broadcast address, 127.0.0.7,
// a test may bind, with servers at 127.0.0.1 to .6.
inline constexpr Subnet kLoopbackSubnet = {{127, 0, 0, 0}, {255, 255, 255, 248}};
inline constexpr IPv4Address kLoopbackSubnetBroadcast = {127, 0, 0, 7};

// A UDP socket on 127.0.0.1 (or another loopback address) at a port the
// kernel picks, so parallel runs never collide, or at a port given.
class UdpPeer {
 public:
  explicit UdpPeer(const IPv4Address& ip = kLoopback, std::uint16_t port = 0) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    std::memcpy(&a.sin_addr.s_addr, ip.data(), ip.size());
    a.sin_port = htons(port);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return;
    socklen_t size = sizeof(a);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(a.sin_port);
  }
  ~UdpPeer() { close(fd_); }
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;

  // 0 when the socket could not be bound.
  std::uint16_t port() const { return port_; }

  void SendTo(std::uint16_t port, const std::vector<std::uint8_t>& bytes) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  }

  struct Datagram {
    std::vector<std::uint8_t> bytes;
    std::uint16_t from_port = 0;
  };
  // Waits up to `timeout_ms` for one datagram.
  std::optional<Datagram> Receive(int timeout_ms = 2000) const {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) return std::nullopt;
    Datagram d;
    d.bytes.resize(70000);
    sockaddr_in from{};
    socklen_t size = sizeof(from);
    const ssize_t n =
        recvfrom(fd_, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
    if (n < 0) return std::nullopt;
    d.bytes.resize(static_cast<std::size_t>(n));
    d.from_port = ntohs(from.sin_port);
    return d;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Whether no other socket holds UDP `port` on this machine: one of
// 0.0.0.0 can be bound only where no address, 127.0.0.1 included, is taken.
// The probe lets go of the port at once.
inline bool UdpPortIsFree(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = htons(port);
  const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof(any)) == 0;
  close(fd);
  return bound;
}

// Waits up to `timeout_ms` for a datagram to wait at `socket`.
inline bool WaitReadable(SocketHandle socket, int timeout_ms = 5000) {
  return drelmar::WaitReadable(socket, std::chrono::milliseconds(timeout_ms));
}

// Whether `socket` may send to a broadcast address.
inline bool BroadcastAllowed(SocketHandle socket) {
  int on = 0;
  socklen_t size = sizeof(on);
  getsockopt(static_cast<int>(socket.native()), SOL_SOCKET, SO_BROADCAST, &on, &size);
  return on != 0;
}

// Waits until at least `count` datagrams wait at `socket`, so a poll pass
// that follows sees them all; false when they did not come within
// `timeout_ms`. The waiting datagrams are counted by peeking through the
// queue with a peek offset, which is then switched off again, so the socket's
// own reads are as before.
inline bool WaitQueued(SocketHandle socket, int count, int timeout_ms = 5000) {
  const int fd = static_cast<int>(socket.native());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::vector<std::uint8_t> scratch(65536);
  while (true) {
    int queued = 0;
    int offset = 0;
    setsockopt(fd, SOL_SOCKET, SO_PEEK_OFF, &offset, sizeof(offset));
    while (queued < count &&
           recv(fd, scratch.data(), scratch.size(), MSG_PEEK | MSG_DONTWAIT | MSG_TRUNC) >= 0) {
      ++queued;
    }
    offset = -1;
    setsockopt(fd, SOL_SOCKET, SO_PEEK_OFF, &offset, sizeof(offset));
    if (queued >= count) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 1);  // a datagram is still on its way through the loopback
  }
}

// A reply datagram: 7 head bytes, the stamp, and the two info texts.
inline std::vector<std::uint8_t> MakeReply(std::uint32_t stamp, const std::string& first,
                                           const std::string& second) {
  return BuildReply(stamp, first, second);
}

// A reply to `query` (a status query as a server received it) that echoes
// its stamp.
inline std::vector<std::uint8_t> MakeReplyTo(const std::vector<std::uint8_t>& query,
                                             const std::string& first, const std::string& second) {
  return BuildReply(ReadStamp(query, kQueryStampOffset), first, second);
}

// The stamp of a status query.
inline std::uint32_t StampOf(const std::vector<std::uint8_t>& query) {
  return ReadStamp(query, kQueryStampOffset);
}

// "\xFF" key "\xFE" value
inline std::string Entry(const std::string& key, const std::string& value) {
  return MakeInfoEntry(key, value);
}

// Starts a program with its standard output on a pipe; kills it when done.
class ChildProcess {
 public:
  // `in_child` runs in the new process just before the program starts: to
  // set its environment or drop to another user, for example. With
  // `with_input` its standard input is a pipe that Send writes to, as a
  // person at its prompt would type.
  explicit ChildProcess(const std::vector<std::string>& argv, const std::string& cwd = "",
                        const std::function<void()>& in_child = {}, bool with_input = false) {
    int out[2];
    if (pipe(out) != 0) return;
    int in[2] = {-1, -1};
    if (with_input && pipe2(in, O_CLOEXEC) != 0) {
      close(out[0]);
      close(out[1]);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      if (with_input) dup2(in[0], STDIN_FILENO);
      if (in_child) in_child();
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
    if (with_input) {
      close(in[0]);
      in_ = in[1];
    }
  }
  ~ChildProcess() {
    // Closed first: a child blocked writing to a full pipe that nobody
    // reads any more gets EPIPE instead, and can see the signal.
    if (out_ >= 0) close(out_);
    CloseInput();
    Stop();
  }

  // Writes all of `text` to the child's standard input (with_input).
  bool Send(const std::string& text) {
    return in_ >= 0 && write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  // Ends the child's standard input, as Ctrl+D at its prompt would.
  void CloseInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Reads output until a line starting with `prefix` arrives; returns it.
  std::optional<std::string> WaitForLine(const std::string& prefix, int timeout_ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
      for (auto nl = buffer_.find('\n'); nl != std::string::npos; nl = buffer_.find('\n')) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        lines_.push_back(line);
        if (line.rfind(prefix, 0) == 0) return line;
      }
      // Rounded up: a short wait must still look at what has arrived.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
              .count();
      if (left <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) != 1) return std::nullopt;
      char chunk[4096];
      const ssize_t n = read(out_, chunk, sizeof(chunk));
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Reads the rest of the output, up to its end.
  std::string ReadAll() {
    std::string all = buffer_;
    buffer_.clear();
    char chunk[4096];
    for (ssize_t n; (n = read(out_, chunk, sizeof(chunk))) > 0;) {
      all.append(chunk, static_cast<std::size_t>(n));
    }
    return all;
  }

  // Sends `signal` and waits for the exit status (-1 if it did not start).
  int Stop(int signal = SIGTERM) {
    if (pid_ <= 0) return -1;
    kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  // Sends `signal` and waits up to `timeout_ms` for the exit status. A child
  // that has not ended by then is killed, and nothing is returned: a test of
  // a program that ignores the signal fails instead of waiting for ever.
  std::optional<int> StopWithin(int signal, int timeout_ms) {
    if (pid_ <= 0) return std::nullopt;
    // Its end makes the descriptor readable; without one (a kernel before
    // 5.3) the wait has no bound.
    const int ended = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    kill(pid_, signal);
    bool in_time = true;
    if (ended >= 0) {
      pollfd p{ended, POLLIN, 0};
      in_time = poll(&p, 1, timeout_ms) == 1;
      close(ended);
    }
    if (!in_time) kill(pid_, SIGKILL);
    const int status = Wait();
    if (!in_time) return std::nullopt;
    return status;
  }
  // Waits for the child to exit by itself.
  int Wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  pid_t pid() const { return pid_; }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int in_ = -1;
  std::string buffer_;
  std::vector<std::string> lines_;
};

#ifdef DRELMAR_TESTSERVER
// The stand-in server binary on a free loopback port, with extra options.
struct StandIn {
  explicit StandIn(std::vector<std::string> options)
      : process([&] {
          std::vector<std::string> argv = {DRELMAR_TESTSERVER, "--port", "0"};
          argv.insert(argv.end(), options.begin(), options.end());
          return argv;
        }()) {
    // "ready COUNT PORT [REPLY_PORT]"
    const auto ready = process.WaitForLine("ready ");
    if (ready) port = static_cast<std::uint16_t>(std::stoi(ready->substr(ready->find(' ', 6) + 1)));
  }
  ChildProcess process;
  std::uint16_t port = 0;
};
#endif  // DRELMAR_TESTSERVER

}  // namespace drelmar::testing

// Skips unless UDP `port` is free: a test that takes a fixed port (the
// monitor's 3122) would otherwise fail for a reason of another program's.
#define DRELMAR_SKIP_UNLESS_UDP_PORT_FREE(port)                \
  DRELMAR_SKIP_UNLESS(::drelmar::testing::UdpPortIsFree(port), \
                      "port " << (port) << " is held by another program")

#endif  // DRELMAR_TESTS_SUPPORT_NET_HELPERS_H_
