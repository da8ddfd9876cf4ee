#include "serve/watchdog.h"

#include <sys/socket.h>

#include <algorithm>

#include "serve/webconfig.h"

namespace drelmar {

HeadWatchdog::HeadWatchdog(std::chrono::milliseconds deadline, std::size_t soft_limit,
                           std::function<void(Clock::time_point)> after_each_look)
    : deadline_(deadline), soft_limit_(soft_limit), after_each_look_(std::move(after_each_look)) {}

HeadWatchdog::~HeadWatchdog() {
  Stop();
}

void HeadWatchdog::Start() {
  watching_ = true;
  thread_ = std::thread([this] { Watch(); });
}

void HeadWatchdog::Stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    watching_ = false;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

WatchedConnection* HeadWatchdog::Started(int socket, std::uint32_t client,
                                         std::shared_ptr<const TlsCertificate> certificate) {
  auto* watched = new WatchedConnection;
  watched->socket = socket;
  watched->client = client;
  watched->since = Clock::now();
  watched->certificate = std::move(certificate);
  const std::lock_guard<std::mutex> lock(mutex_);
  watched_.insert(watched);
  ++held_[client];
  if (watched_.size() - cut_ > soft_limit_) MakeRoom();
  return watched;
}

void HeadWatchdog::Ended(WatchedConnection* connection) {
  const std::lock_guard<std::mutex> lock(mutex_);
  watched_.erase(connection);
  if (connection->cut) {
    --cut_;
  } else if (const auto held = held_.find(connection->client); --held->second == 0) {
    held_.erase(held);
  }
  delete connection;
}

HeadWatchdog::Clock::time_point HeadWatchdog::HeadIn(WatchedConnection* connection, bool in) {
  const auto now = Clock::now();
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto began = connection->since;
  connection->head_in = in;
  connection->waiting_check = false;
  connection->since = now;
  return began;
}

void HeadWatchdog::WaitingForCheck(WatchedConnection* connection, bool waiting) {
  const std::lock_guard<std::mutex> lock(mutex_);
  connection->waiting_check = waiting;
}

void HeadWatchdog::Watch() {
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
  if (const auto held = held_.find(connection->client); --held->second == 0) held_.erase(held);
}

void HeadWatchdog::MakeRoom() {
  // The addresses that hold the most: at least half as many as the one
  // that holds the most, and more than a few. Among them time decides, so
  // the connection that has waited longest goes first, whichever of them
  // holds it.
  std::size_t most = 0;
  for (const auto& [client, held] : held_) most = std::max(most, held);
  const std::size_t many = std::max(kFewConnections + 1, (most + 1) / 2);
  // A head not yet in costs its client least; a request waiting for its
  // password check next, as its check has not begun.
  auto rank = [](const WatchedConnection* watched) { return watched->head_in ? 1 : 0; };
  WatchedConnection* chosen = nullptr;
  for (WatchedConnection* watched : watched_) {
    if (watched->cut || (watched->head_in && !watched->waiting_check)) continue;
    if (held_[watched->client] < many) continue;
    if (!chosen || rank(watched) < rank(chosen) ||
        (rank(watched) == rank(chosen) && watched->since < chosen->since)) {
      chosen = watched;
    }
  }
  if (!chosen) return;
  Cut(chosen);
  // Its request is suspended in the checkers' line: the look after which
  // its owner answers it comes now, so the event loop can close it.
  if (chosen->waiting_check) wake_.notify_all();
}

}  // namespace drelmar
