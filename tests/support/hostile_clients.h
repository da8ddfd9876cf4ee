// Clients that attack an HTTP server on 127.0.0.1 from a loopback address
// of their choice, for the tests and benchmarks that show it holds: a flood
// that keeps many requests in flight, connections that hold their
// request's head (or a TLS handshake) open by sending a byte now and then,
// or a whole request that waits in the server's lines; and the descriptors
// a server in this process holds for them.
#ifndef DRELMAR_TESTS_SUPPORT_HOSTILE_CLIENTS_H_
#define DRELMAR_TESTS_SUPPORT_HOSTILE_CLIENTS_H_

#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/http_client.h"

namespace drelmar::testing {

// Up to `count` connections from `from`, each sending `request` and reading
// its reply to the end, then starting again, until Stop, at no more than
// `per_second` requests a second: the server has up to `count` of them in
// hand, and a reply that comes at once brings the next request at once.
// One thread drives them all.
class RequestFlood {
 public:
  RequestFlood(std::uint16_t port, const char* from, std::string request, int count, int per_second)
      : port_(port), from_(from), request_(std::move(request)), per_second_(per_second) {
    clients_.resize(static_cast<std::size_t>(count));
    thread_ = std::thread([this] { Run(); });
  }
  ~RequestFlood() { Stop(); }
  RequestFlood(const RequestFlood&) = delete;
  RequestFlood& operator=(const RequestFlood&) = delete;

  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (Client& client : clients_) {
      if (client.fd >= 0) ::close(client.fd);
      client.fd = -1;
    }
  }

  // The replies so far, by status; 0 counts connections closed without one.
  std::map<int, int> statuses() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return statuses_;
  }
  // Whether every 503 so far carried a Retry-After header.
  bool every_503_said_when() const { return every_503_said_when_; }

 private:
  struct Client {
    int fd = -1;
    std::string received;
  };

  void Open(Client& client) {
    client.received.clear();
    client.fd = ConnectTcp(port_, from_.c_str());
    if (client.fd >= 0) ::send(client.fd, request_.data(), request_.size(), MSG_NOSIGNAL);
  }

  void Run() {
    std::vector<pollfd> waiting(clients_.size());
    char chunk[4096];
    const auto start = std::chrono::steady_clock::now();
    long sent = 0;
    while (!stop_) {
      const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
      const auto allowed = static_cast<long>(elapsed.count() * per_second_) + 1;
      bool held_back = false;
      for (std::size_t i = 0; i < clients_.size(); ++i) {
        if (clients_[i].fd < 0) {
          if (sent < allowed) {
            Open(clients_[i]);
            ++sent;
          } else {
            held_back = true;
          }
        }
        waiting[i] = {clients_[i].fd, POLLIN, 0};
      }
      if (::poll(waiting.data(), waiting.size(), held_back ? 1 : 50) <= 0) continue;
      for (std::size_t i = 0; i < clients_.size(); ++i) {
        if (waiting[i].revents == 0) continue;
        Client& client = clients_[i];
        const ssize_t n = ::recv(client.fd, chunk, sizeof(chunk), MSG_DONTWAIT);
        if (n > 0) {
          client.received.append(chunk, static_cast<std::size_t>(n));
          continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        // The server closed it: one reply, or none.
        int status = 0;
        if (client.received.rfind("HTTP/1.", 0) == 0) {
          std::sscanf(client.received.c_str() + 9, "%d", &status);
        }
        if (status == 503 && client.received.find("\r\nRetry-After: ") == std::string::npos) {
          every_503_said_when_ = false;
        }
        {
          const std::lock_guard<std::mutex> lock(mutex_);
          ++statuses_[status];
        }
        ::close(client.fd);
        client.fd = -1;
      }
    }
  }

  const std::uint16_t port_;
  const std::string from_;
  const std::string request_;
  const int per_second_;
  std::vector<Client> clients_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> every_503_said_when_{true};
  mutable std::mutex mutex_;  // guards statuses_
  std::map<int, int> statuses_;
  std::thread thread_;
};

// `count` connections from `from` that each send `opening` and then one
// byte every second, so they hold a request's head (or a TLS handshake)
// open without ever finishing it and no idle timer closes them.
class SlowClients {
 public:
  SlowClients(std::uint16_t port, const char* from, int count, std::string opening)
      : SlowClients(port, {{from, count}}, std::move(opening)) {}
  // As many connections from each address of `from` as it says, in that
  // order. Without `trickle`, each sends `opening` alone, a whole request
  // that then waits in the server's lines for as long as it keeps it.
  SlowClients(std::uint16_t port, const std::vector<std::pair<std::string, int>>& from,
              const std::string& opening, bool trickle = true) {
    for (const auto& [address, count] : from) {
      for (int i = 0; i < count; ++i) {
        const int fd = ConnectTcp(port, address.c_str());
        if (fd < 0) continue;
        ::send(fd, opening.data(), opening.size(), MSG_NOSIGNAL);
        fds_.push_back(fd);
      }
    }
    if (!trickle) return;
    thread_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      // The attack's own pace, not a wait for anything.
      while (!released_.wait_for(lock, std::chrono::seconds(1), [this] { return stop_; })) {
        for (int fd : fds_) ::send(fd, "X", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      }
    });
  }
  ~SlowClients() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    released_.notify_all();
    if (thread_.joinable()) thread_.join();
    for (int fd : fds_) ::close(fd);
  }
  SlowClients(const SlowClients&) = delete;
  SlowClients& operator=(const SlowClients&) = delete;

  // How many connected.
  std::size_t size() const { return fds_.size(); }

  // Whether the server has given up on the `i`th connection (in the order
  // they were opened), waiting up to `timeout_ms` for it to: closed it, or
  // sent a refusal, as none of them ever finishes what it began.
  bool Ended(std::size_t i, int timeout_ms = 0) const {
    pollfd p{fds_[i], POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) == 1;
  }

  // How many connections have a reply waiting to be read: those the server
  // answered, where one it closed without a word has nothing.
  std::size_t Answered() const {
    std::size_t answered = 0;
    char byte = 0;
    for (int fd : fds_) answered += ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    return answered;
  }

 private:
  std::vector<int> fds_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool stop_ = false;
  std::thread thread_;
};

// The server's side of the connections to 127.0.0.1:`port`, for a server
// that runs in this process: its descriptors, as /proc/self/fd lists them,
// of TCP sockets accepted there, and what waits unread on them.
struct ServerSockets {
  std::size_t held = 0;    // accepted and not yet closed
  std::size_t unread = 0;  // bytes the clients sent that it has not read yet
};

inline ServerSockets ServerSideOf(std::uint16_t port) {
  ServerSockets sockets;
  DIR* listed = ::opendir("/proc/self/fd");
  if (!listed) return sockets;
  while (const dirent* entry = ::readdir(listed)) {
    const int fd = std::atoi(entry->d_name);  // 0 for "." and ".."
    if (fd <= STDERR_FILENO || fd == ::dirfd(listed)) continue;
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    int type = 0, listening = 0;
    socklen_t size = sizeof(int);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        local.sin_family != AF_INET || local.sin_addr.s_addr != htonl(INADDR_LOOPBACK) ||
        ntohs(local.sin_port) != port || ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 ||
        type != SOCK_STREAM ||
        ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening) {
      continue;
    }
    ++sockets.held;
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) == 0) sockets.unread += static_cast<std::size_t>(waiting);
  }
  ::closedir(listed);
  return sockets;
}

}  // namespace drelmar::testing

#endif  // DRELMAR_TESTS_SUPPORT_HOSTILE_CLIENTS_H_
