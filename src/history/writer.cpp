#include "history/writer.h"

#include <utility>

namespace drelmar::history {

Writer::Writer(std::string path, WallClock& clock, std::function<void(std::int64_t)> on_recorded)
    : path_(std::move(path)),
      clock_(clock),
      on_recorded_(std::move(on_recorded)),
      thread_([this] { Run(); }) {}

Writer::~Writer() {
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_one();
    // An open has no bound but the file's size, and no round of the queue
    // is written before it ends.
    if (state_ == State::kOpen) {
      idle_.wait_for(lock, kStopWait, [&] { return queue_.empty() && !busy_; });
    }
    stop_ = true;
  }
  thread_.join();
}

bool Writer::Submit(Round round) {
  std::lock_guard lock(mutex_);
  if (state_ == State::kClosed || stopping_) return false;
  if (queue_.size() >= kQueueRounds) {
    ++stats_.dropped;
    if (!drop_said_) {
      drop_said_ = true;
      Notice("rounds come faster than the history file " + path_ +
             " takes them; one was dropped, and rounds dropped from now on are only counted");
    }
    return false;
  }
  queue_.push_back(std::move(round));
  wake_.notify_one();
  return true;
}

std::vector<std::string> Writer::TakeNotices() {
  std::lock_guard lock(mutex_);
  return std::exchange(notices_, {});
}

Writer::Stats Writer::stats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

bool Writer::WaitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, timeout,
                        [&] { return state_ != State::kOpening && queue_.empty() && !busy_; });
}

void Writer::Notice(std::string text) {
  notices_.push_back(std::move(text));
}

void Writer::Open() {
  OpenResult opened;
  store_ = Store::Open(path_, clock_, &opened, &stop_);
  {
    std::lock_guard lock(mutex_);
    const bool busy = opened.status == OpenResult::Status::kBusy;
    // Once, however many rounds find it busy after.
    if (!opened.message.empty() && !(busy && busy_said_)) Notice(opened.message);
    busy_said_ = busy_said_ || busy;
    state_ = store_ ? State::kOpen : busy ? State::kWaiting : State::kClosed;
    // No history is kept: nothing to count as dropped.
    if (state_ == State::kClosed) queue_.clear();
  }
  idle_.notify_all();
}

void Writer::Run() {
  Open();
  bool trimming = true;
  bool checkpoint = false;
  while (true) {
    std::unique_lock lock(mutex_);
    if (state_ == State::kClosed) break;
    if (queue_.empty()) {
      if (stopping_) break;
      if (store_ && checkpoint) {
        lock.unlock();
        store_->Checkpoint();
        checkpoint = false;
        continue;
      }
      if (store_ && trimming) {
        // Between rounds, one short transaction at a time.
        lock.unlock();
        trimming = store_->TrimStep();
        continue;
      }
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      continue;
    }
    Round round = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    const bool stopping = stopping_;
    lock.unlock();

    // Another writer may have gone, or the lock been let go, since.
    if (!store_ && !stopping) Open();
    const bool written = store_ != nullptr;
    bool recorded = false;
    std::chrono::steady_clock::duration took{};
    std::string why;
    if (written) {
      const auto start = std::chrono::steady_clock::now();
      recorded = store_->Record(round);
      took = std::chrono::steady_clock::now() - start;
      if (!recorded) why = store_->error();
      if (!recorded && store_->damaged()) StartAnew();
    }

    lock.lock();
    busy_ = false;
    if (recorded) {
      ++stats_.recorded;
      stats_.last_write = took;
      stats_.servers_in_memory = store_->servers_in_memory();
    } else {
      ++stats_.dropped;
      // A busy file's rounds were said with the open.
      if (written && !drop_said_) {
        drop_said_ = true;
        Notice("a round could not be recorded in the history file " + path_ + " (" + why +
               "); it was dropped, and rounds dropped from now on are only counted");
      }
      if (stopping_) {
        // Closing: the rest would most likely wait as long each.
        stats_.dropped += queue_.size();
        queue_.clear();
      }
    }
    if (written && !store_) {
      state_ = State::kClosed;
      queue_.clear();
    }
    lock.unlock();
    idle_.notify_all();
    if (recorded) {
      trimming = checkpoint = true;
      if (on_recorded_) on_recorded_(round.t);
    }
  }
  store_.reset();
}

void Writer::StartAnew() {
  // Damage found by a write: the file goes aside as at the open, and the
  // rounds after this one go to a new file.
  const std::string damage = store_->error();
  std::string aside;
  OpenResult reopened;
  store_ = Store::StartAnew(std::move(store_), &reopened, &aside);
  std::lock_guard lock(mutex_);
  if (aside.empty()) {
    Notice("the history file " + path_ + " is damaged (" + damage +
           ") and cannot be moved aside; no history is kept");
  } else if (store_) {
    Notice("the history file " + path_ + " was damaged (" + damage + "); it was moved aside to " +
           aside + " and a new history started");
  } else {
    Notice(reopened.message);
  }
}

}  // namespace drelmar::history
