/*
 * Keeps a set of live connections under one mutex, shared by the server's threads and the
 * watchdog's own thread. Started and Ended bracket each connection's life, and HeadIn resets its
 * clock at each request boundary. Watch wakes periodically and shuts down the sockets whose heads
 * are late.
 */
#include "query/serve/watchdog.h"

#include <sys/socket.h>

#include <algorithm>

#include "query/serve/webconfig.h"

namespace drelmar {

HeadWatchdog::HeadWatchdog(std::chrono::milliseconds deadline, std::size_t soft_limit,
                           std::function<void(Clock::time_point)> after_each_look)
    : deadline_(deadline), soft_limit_(soft_limit), after_each_look_(std::move(after_each_look)) {}

HeadWatchdog::~HeadWatchdog() {
  Stop();
}

// Must come before any look can happen: the thread reads watching_ under the mutex.
void HeadWatchdog::Start() {
  watching_ = true;
  thread_ = std::thread([this] { Watch(); });
}

void HeadWatchdog::Stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock so that Watch cannot miss it between its check and its wait. notify_all
    // then cuts the current wait short.
    watching_ = false;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

WatchedConnection* HeadWatchdog::Started(int socket,
                                         std::shared_ptr<const TlsCertificate> certificate) {
  auto* watched = new WatchedConnection;
  watched->socket = socket;
  watched->since = Clock::now();
  watched->certificate = std::move(certificate);
  const std::lock_guard<std::mutex> lock(mutex_);
  watched_.insert(watched);
  // Cut connections still in the set are not counted. With soft_limit 100 and 101 connections of
  // which 1 is cut, 100 is not over the limit, so nothing more is cut.
  if (watched_.size() - cut_ > soft_limit_) CutOldestWaitingForAHead();
  return watched;
}

void HeadWatchdog::Ended(WatchedConnection* connection) {
  const std::lock_guard<std::mutex> lock(mutex_);
  watched_.erase(connection);
  // Keeps cut_ counting only the cut connections that are still open.
  if (connection->cut) --cut_;
  delete connection;
}

HeadWatchdog::Clock::time_point HeadWatchdog::HeadIn(WatchedConnection* connection, bool in) {
  const auto now = Clock::now();
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto began = connection->since;
  connection->head_in = in;
  // Restarts the clock, so the next request's deadline is measured from this answer.
  connection->since = now;
  return began;
}

void HeadWatchdog::Watch() {
  // A quarter of the deadline, kept between 10 and 250 ms. A 10 s deadline looks every 250 ms, and
  // a 20 ms deadline every 10 ms.
  const auto step = std::clamp<std::chrono::milliseconds>(
      deadline_ / 4, std::chrono::milliseconds(10), std::chrono::milliseconds(250));
  std::unique_lock<std::mutex> lock(mutex_);
  while (watching_) {
    wake_.wait_for(lock, step);
    const auto now = Clock::now();
    for (WatchedConnection* watched : watched_) {
      if (watched->head_in || watched->cut || now - watched->since < deadline_) continue;
      Cut(watched);
    }
    // Let go so that the callback can call Started or Ended without deadlocking.
    lock.unlock();
    after_each_look_(now);
    lock.lock();
  }
}

void HeadWatchdog::Cut(WatchedConnection* connection) {
  // The event loop sees the connection end and closes it.
  ::shutdown(connection->socket, SHUT_RDWR);
  connection->cut = true;
  ++cut_;
}

void HeadWatchdog::CutOldestWaitingForAHead() {
  WatchedConnection* oldest = nullptr;
  for (WatchedConnection* watched : watched_) {
    if (watched->head_in || watched->cut) continue;
    if (!oldest || watched->since < oldest->since) oldest = watched;
  }
  if (oldest) Cut(oldest);
}

}  // namespace drelmar
