// The head-deadline watchdog: a request's head must be in within a deadline
// of its connection's start (or of the answer before it on a kept-alive
// connection), however slowly it trickles, or the connection is shut down
// and the event loop closes it. When connections run short, the one that
// has waited longest for its head makes room for a new one. The watchdog
// touches sockets only while their connections are known to it, so it never
// shuts a socket number that already belongs to another connection.
#ifndef DRELMAR_TOOLS_QUERY_SERVE_WATCHDOG_H_
#define DRELMAR_TOOLS_QUERY_SERVE_WATCHDOG_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace drelmar {

class TlsCertificate;

// A connection, from its start to its close, with the time its current
// request began.
struct WatchedConnection {
  int socket = -1;
  std::chrono::steady_clock::time_point since;
  bool head_in = false;
  bool cut = false;  // shut down for its deadline, or to make room
  // Under TLS, the certificate its handshake uses, kept while it lives.
  std::shared_ptr<const TlsCertificate> certificate;
};

class HeadWatchdog {
 public:
  using Clock = std::chrono::steady_clock;

  // `deadline`: how long a head may take. Past `soft_limit` connections not
  // yet cut, each new one cuts the oldest still waiting for its head.
  // `after_each_look` runs on the watchdog's thread after each look at the
  // connections, with the time of the look and the watchdog's lock let go.
  HeadWatchdog(std::chrono::milliseconds deadline, std::size_t soft_limit,
               std::function<void(Clock::time_point)> after_each_look);
  ~HeadWatchdog();  // stops
  HeadWatchdog(const HeadWatchdog&) = delete;
  HeadWatchdog& operator=(const HeadWatchdog&) = delete;

  void Start();
  // Ends the thread and waits for it.
  void Stop();

  // A connection has started on `socket`: watched from now until Ended.
  // The watchdog owns what it returns until then.
  WatchedConnection* Started(int socket, std::shared_ptr<const TlsCertificate> certificate);
  // Called before the socket is closed.
  void Ended(WatchedConnection* connection);
  // Marks the request head of `connection` as in (`in`), or its next one as
  // begun. Returns when the request whose head this is began.
  Clock::time_point HeadIn(WatchedConnection* connection, bool in);

 private:
  void Watch();
  // With mutex_ held.
  void Cut(WatchedConnection* connection);
  void CutOldestWaitingForAHead();

  const std::chrono::milliseconds deadline_;
  const std::size_t soft_limit_;
  const std::function<void(Clock::time_point)> after_each_look_;

  std::mutex mutex_;  // guards the four below
  std::set<WatchedConnection*> watched_;
  std::size_t cut_ = 0;  // of watched_, those shut down and not yet closed
  bool watching_ = false;
  std::condition_variable wake_;
  std::thread thread_;
};

}  // namespace drelmar

#endif  // DRELMAR_TOOLS_QUERY_SERVE_WATCHDOG_H_
