// A name lookup on a thread of its own. getaddrinfo takes no deadline and
// cannot be cancelled, so whoever asked stops waiting instead: the thread
// writes its answer into state it shares with the asker, which lives until
// the later of the two is done with it. A window never freezes on a lookup
// and an exporter never holds a scrape past its deadline.
#ifndef DRELMAR_PLATFORM_BACKGROUNDLOOKUP_H_
#define DRELMAR_PLATFORM_BACKGROUNDLOOKUP_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace drelmar {

template <typename Answer>
class BackgroundLookup {
 public:
  // Runs `lookup` on a detached thread. Whatever it uses must outlive it:
  // the system resolver does, as it lives as long as the process.
  explicit BackgroundLookup(std::function<Answer()> lookup) : shared_(std::make_shared<Shared>()) {
    std::thread([shared = shared_, lookup = std::move(lookup)] {
      Answer answer = lookup();
      const std::lock_guard<std::mutex> lock(shared->mutex);
      shared->answer = std::move(answer);
      shared->done.notify_all();
    }).detach();
  }

  // The answer, if it is in.
  std::optional<Answer> Poll() {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->answer;
  }

  // The answer, waiting for it until `deadline` at most.
  std::optional<Answer> WaitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->done.wait_until(lock, deadline, [this] { return shared_->answer.has_value(); });
    return shared_->answer;
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Answer> answer;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace drelmar

#endif  // DRELMAR_PLATFORM_BACKGROUNDLOOKUP_H_
