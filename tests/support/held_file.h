// A file held as a slow disk or a hung network folder holds it, for tests
// of what waits on it: under a write lease, which an open of the file (an
// exec's) waits for until the lease is let go.
#ifndef DRELMAR_TESTS_SUPPORT_HELD_FILE_H_
#define DRELMAR_TESTS_SUPPORT_HELD_FILE_H_

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>

namespace drelmar::testing {

// A thread lets the file go once the test has seen what it waits for
// (Answered), or after kMostHeld whatever happens, so that a program stuck
// in the open still gets its file and the test its end.
class HeldFile {
 public:
  static constexpr auto kMostHeld = std::chrono::seconds(20);

  explicit HeldFile(const std::string& path) {
    // The lease's holder is told of an open by SIGIO, which would end the
    // test; the lease is let go by the thread, not on the signal.
    old_sigio_ = std::signal(SIGIO, SIG_IGN);
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    taken_ = fd_ >= 0 && ::fcntl(fd_, F_SETLEASE, F_WRLCK) == 0;
    why_ = taken_ ? 0 : errno;
    releaser_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      answered_changed_.wait_for(lock, kMostHeld, [this] { return answered_; });
      ::close(fd_);
      fd_ = -1;
    });
  }
  ~HeldFile() {
    Answered();
    releaser_.join();
    std::signal(SIGIO, old_sigio_);
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  bool taken() const { return taken_; }
  int why() const { return why_; }  // errno, where the lease was not taken
  // Whether the file is still held, an open of it waiting on the lease.
  bool Wanted() {
    const std::lock_guard lock(mutex_);
    return fd_ >= 0 && ::fcntl(fd_, F_GETLEASE) != F_WRLCK;
  }
  // Whether the file has been let go.
  bool Released() {
    const std::lock_guard lock(mutex_);
    return fd_ < 0;
  }
  void Answered() {
    const std::lock_guard lock(mutex_);
    answered_ = true;
    answered_changed_.notify_all();
  }

 private:
  void (*old_sigio_)(int) = SIG_DFL;
  int fd_ = -1;
  bool taken_ = false;
  int why_ = 0;
  bool answered_ = false;
  std::mutex mutex_;
  std::condition_variable answered_changed_;
  std::thread releaser_;
};

}  // namespace drelmar::testing

#endif  // DRELMAR_TESTS_SUPPORT_HELD_FILE_H_
