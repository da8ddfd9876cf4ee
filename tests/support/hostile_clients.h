// Clients that attack an HTTP server on 127.0.0.1 from a loopback address
// of their choice, for the tests and benchmarks that show it holds: a flood
// that keeps many requests in flight, and connections that hold their
// request's head (or a TLS handshake) open by sending a byte now and then.
#ifndef DRELMAR_TESTS_SUPPORT_HOSTILE_CLIENTS_H_
#define DRELMAR_TESTS_SUPPORT_HOSTILE_CLIENTS_H_

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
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
  SlowClients(std::uint16_t port, const char* from, int count, std::string opening) {
    for (int i = 0; i < count; ++i) {
      const int fd = ConnectTcp(port, from);
      if (fd < 0) continue;
      ::send(fd, opening.data(), opening.size(), MSG_NOSIGNAL);
      fds_.push_back(fd);
    }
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
    thread_.join();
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

 private:
  std::vector<int> fds_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace drelmar::testing

#endif  // DRELMAR_TESTS_SUPPORT_HOSTILE_CLIENTS_H_
