// The history written off the caller's thread: rounds go through a short
// queue to a thread of its own that opens the file, records each round,
// and between rounds copies the log into the file and trims it. The caller never waits on the disk:
// a file on a slow disk, or one locked by another program, costs it nothing
// but the rounds that cannot be written, which are dropped and counted.
// A file that another writer holds, or that was locked when it was opened,
// is opened again at each round until it can be, and the rounds until then
// are dropped and counted too.
//
// What the caller should tell the user (the file moved aside, unusable or
// newer, the first round dropped) comes as notices, each once.
#ifndef DRELMAR_HISTORY_WRITER_H_
#define DRELMAR_HISTORY_WRITER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "history/records.h"
#include "history/store.h"
#include "platform/wallclock.h"

namespace drelmar::history {

class Writer {
 public:
  // The rounds that may wait: more than a beat's worth of rounds while the
  // disk is slow, and a bound on what a stuck disk holds in memory.
  static constexpr std::size_t kQueueRounds = 16;

  struct Stats {
    std::uint64_t recorded = 0;  // rounds committed
    // Rounds given up: the queue was full, the write failed (locked for
    // longer than kBusyTimeoutMs, disk full, damage), or the file was busy
    // (another writer's, or locked at its open).
    std::uint64_t dropped = 0;
    std::chrono::nanoseconds last_write{0};  // how long the last committed round took
    // The servers the store holds in memory after the last committed round
    // (Store::servers_in_memory): bounded however many senders a round
    // brings.
    std::size_t servers_in_memory = 0;
  };

  // How long the end waits for the rounds still queued to be written before
  // it cuts short whatever statement runs: a round's write takes
  // milliseconds, and a program that is told to stop must not hang on it.
  static constexpr std::chrono::milliseconds kStopWait{1000};

  // Starts the writer's thread, which opens `path` (Store::Open) and then
  // records what is submitted. Returns at once. `clock` must outlive the
  // writer. `on_recorded`, when given, runs on the writer's thread after
  // each committed round, with the round's time: a window posts itself an
  // update from it.
  Writer(std::string path, WallClock& clock, std::function<void(std::int64_t t)> on_recorded = {});
  // Writes what is queued, giving up the rest after the first round that
  // fails or once kStopWait has passed, and closes the file. An open still
  // running, however large the file, is cut short at once, and nothing of
  // it is written.
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Hands `round` to the writer's thread; never waits on the disk. Returns
  // true when it was queued. Returns false when it is dropped: counted in
  // stats().dropped when the queue is full, and not counted when no history
  // is kept (the file could not be used; a notice says so). Any thread.
  bool Submit(Round round);

  // The sentences to say, each once and in order, that were not taken yet.
  // Any thread.
  std::vector<std::string> TakeNotices();

  Stats stats() const;

  // Waits until the file is open (or known busy or unusable) and every round
  // submitted before is written or dropped, or until `timeout` passes;
  // returns whether it got there. For tests and tools, never for a
  // window's thread.
  bool WaitIdle(std::chrono::milliseconds timeout);

 private:
  enum class State {
    kOpening,
    kOpen,
    kWaiting,  // busy (OpenResult::Status::kBusy): opened again at the next round
    kClosed,
  };

  void Run();
  // Opens the file, or learns that it is busy or of no use.
  void Open();
  // Moves the damaged file aside and opens a new one in its place.
  void StartAnew();
  void Notice(std::string text);  // with mutex_ held

  const std::string path_;
  WallClock& clock_;
  const std::function<void(std::int64_t)> on_recorded_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;  // the writer's thread: a round or the end
  std::condition_variable idle_;  // WaitIdle: a round done
  std::deque<Round> queue_;
  State state_ = State::kOpening;
  bool busy_ = false;  // a round is being written
  bool stopping_ = false;
  std::atomic<bool> stop_{false};  // every statement of the store ends at once
  Stats stats_;
  bool drop_said_ = false;
  bool busy_said_ = false;
  std::vector<std::string> notices_;
  std::unique_ptr<Store> store_;  // the writer's thread's alone

  std::thread thread_;  // last: started when all above is ready
};

}  // namespace drelmar::history

#endif  // DRELMAR_HISTORY_WRITER_H_
