// The head-deadline watchdog: a request's head must be in within a deadline
// of its connection's start (or of the answer before it on a kept-alive
// connection), however slowly it trickles, or the connection is shut down
// and the event loop closes it. When connections run short, the addresses
// that hold the most make room for a new one: the connection of theirs that
// has waited longest for its head, or else for its password check. An
// address that holds a few is never cut for room, so a flood from many
// addresses cannot push out a client's fresh connection. The watchdog
// touches sockets only while their connections are known to it, so it never
// shuts a socket number that already belongs to another connection.
#ifndef DRELMAR_SERVE_WATCHDOG_H_
#define DRELMAR_SERVE_WATCHDOG_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace drelmar {

class TlsCertificate;

// No address that holds this many connections or fewer is cut to make
// room: a browser or a Prometheus holds a few, a flood holds many.
inline constexpr std::size_t kFewConnections = 4;

// A connection, from its start to its close, with the time its current
// request began.
struct WatchedConnection {
  int socket = -1;
  std::uint32_t client = 0;  // its IPv4 address, in network order
  std::chrono::steady_clock::time_point since;
  bool head_in = false;
  bool waiting_check = false;  // its request waits in line for a password check
  // Shut down for its deadline, or to make room. Read without the lock by
  // the password checkers, while its request is in their line.
  std::atomic<bool> cut = false;
  // Under TLS, the certificate its handshake uses, kept while it lives.
  std::shared_ptr<const TlsCertificate> certificate;
};

class HeadWatchdog {
 public:
  using Clock = std::chrono::steady_clock;

  // `deadline`: how long a head may take. Past `soft_limit` connections not
  // yet cut, each new one cuts one of an address that holds the most: the
  // oldest still waiting for its head, or else the oldest waiting for its
  // password check (whose owner then answers it, after_each_look below).
  // `after_each_look` runs on the watchdog's thread after each look at the
  // connections, with the time of the look and the watchdog's lock let go.
  HeadWatchdog(std::chrono::milliseconds deadline, std::size_t soft_limit,
               std::function<void(Clock::time_point)> after_each_look);
  ~HeadWatchdog();  // stops
  HeadWatchdog(const HeadWatchdog&) = delete;
  HeadWatchdog& operator=(const HeadWatchdog&) = delete;

  // Sets the soft limit, before Start.
  void Limit(std::size_t soft_limit) { soft_limit_ = soft_limit; }
  void Start();
  // Ends the thread and waits for it.
  void Stop();

  // A connection has started on `socket` from `client`: watched from now
  // until Ended. The watchdog owns what it returns until then.
  WatchedConnection* Started(int socket, std::uint32_t client,
                             std::shared_ptr<const TlsCertificate> certificate);
  // Called before the socket is closed.
  void Ended(WatchedConnection* connection);
  // Marks the request head of `connection` as in (`in`), or its next one as
  // begun. Returns when the request whose head this is began.
  Clock::time_point HeadIn(WatchedConnection* connection, bool in);
  // Marks the request of `connection` as waiting in line for a password
  // check, or no longer.
  void WaitingForCheck(WatchedConnection* connection, bool waiting);

 private:
  void Watch();
  // With mutex_ held.
  void Cut(WatchedConnection* connection);
  void MakeRoom();

  const std::chrono::milliseconds deadline_;
  std::size_t soft_limit_;
  const std::function<void(Clock::time_point)> after_each_look_;

  std::mutex mutex_;  // guards the five below
  std::set<WatchedConnection*> watched_;
  std::size_t cut_ = 0;                        // of watched_, those shut down and not yet closed
  std::map<std::uint32_t, std::size_t> held_;  // of watched_ not cut, by address; none 0
  bool watching_ = false;
  std::condition_variable wake_;
  std::thread thread_;
};

}  // namespace drelmar

#endif  // DRELMAR_SERVE_WATCHDOG_H_
