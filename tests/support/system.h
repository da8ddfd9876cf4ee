// The system's calls that tests make besides the platform's own: setting
// the environment and the time zone, planting a named pipe, a socket file
// or a device where a file is expected, reading a file's owner, limiting the
// size of the files a process writes, watching a folder, ending a child
// that might wait for ever or killing one in the middle of its work, and
// reading how a program ended. POSIX's calls here, so that the tests
// themselves include no system header and a form for another system is all
// it takes to build them there.
#ifndef DRELMAR_TESTS_SUPPORT_SYSTEM_H_
#define DRELMAR_TESTS_SUPPORT_SYSTEM_H_

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace drelmar::testing {

// Sets the environment variable `name` to `value` for this process and
// the programs it starts; nothing unsets it.
inline bool SetEnvironment(const std::string& name, const std::string& value) {
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

inline bool UnsetEnvironment(const std::string& name) {
  return ::unsetenv(name.c_str()) == 0;
}

// The process's time zone for as long as the object lives, as TZ names
// it ("UTC", "Europe/Moscow"), so what a test reads of the local time is
// known; the zone before it afterwards.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    SetEnvironment("TZ", zone);
    ::tzset();
  }
  ~TimeZone() {
    if (old_) {
      SetEnvironment("TZ", *old_);
    } else {
      UnsetEnvironment("TZ");
    }
    ::tzset();
  }
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

// A named pipe at `path` that nobody writes to: a read of it waits for a
// writer for ever. False, with errno, when it cannot be made.
inline bool MakeNamedPipe(const std::string& path, unsigned mode = 0600) {
  return ::mkfifo(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

// A socket's file at `path`, as a server leaves it: bound, and closed again,
// so the name stays and nobody listens. False when it cannot be made.
inline bool MakeSocketFile(const std::string& path) {
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  if (path.size() >= sizeof(where.sun_path)) return false;
  std::memcpy(where.sun_path, path.c_str(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof(where)) == 0;
  ::close(fd);
  return bound;
}

// A character device at `path` that is the null device, as /dev/null is:
// a device of the test's own, so a save gone wrong can never replace the
// machine's. Only root may make one.
inline bool MakeNullDevice(const std::string& path) {
  return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
}

// Who owns a file: its user and its group.
struct FileOwner {
  std::uint32_t user = 0;
  std::uint32_t group = 0;
  friend bool operator==(const FileOwner&, const FileOwner&) = default;
};

// The owner of the file `path` names, its links followed; nothing when it
// cannot be looked at.
inline std::optional<FileOwner> OwnerOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileOwner{info.st_uid, info.st_gid};
}

// Gives the file `path` to `user` and `group`, its links followed: root's
// is 0 for both.
inline bool GiveTo(const std::string& path, std::uint32_t user, std::uint32_t group) {
  return ::chown(path.c_str(), static_cast<uid_t>(user), static_cast<gid_t>(group)) == 0;
}

// Gives the file `path` itself, a link rather than what it leads to, to
// `user`, keeping its group.
inline bool GiveLinkTo(const std::string& path, std::uint32_t user) {
  return ::lchown(path.c_str(), static_cast<uid_t>(user), static_cast<gid_t>(-1)) == 0;
}

// The home folder that the user database gives `user`; nothing for a user
// it does not know.
inline std::optional<std::string> HomeOf(std::uint32_t user) {
  const passwd* entry = ::getpwuid(static_cast<uid_t>(user));
  if (!entry) return std::nullopt;
  return std::string(entry->pw_dir);
}

// What the shell's `command` writes to its standard output, once it ended.
inline std::optional<std::string> ShellOutput(const std::string& command) {
  FILE* said = ::popen(command.c_str(), "r");
  if (!said) return std::nullopt;
  std::string output;
  for (char buffer[256]; std::fgets(buffer, sizeof(buffer), said);) output += buffer;
  ::pclose(said);
  return output;
}

// Limits the files this process writes to `bytes` each, as a full disk
// would, for as long as the object lives: a write past the limit fails with
// EFBIG, and does not end the process (SIGXFSZ is ignored meanwhile).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::uint64_t bytes) {
    previous_signal_ = ::signal(SIGXFSZ, SIG_IGN);
    ok_ = ::getrlimit(RLIMIT_FSIZE, &previous_) == 0;
    rlimit limited = previous_;
    limited.rlim_cur = static_cast<rlim_t>(bytes);
    ok_ = ok_ && ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    ::signal(SIGXFSZ, previous_signal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  // Whether the limit is in force.
  bool ok() const { return ok_; }

 private:
  rlimit previous_{};
  void (*previous_signal_)(int) = SIG_DFL;
  bool ok_ = false;
};

// The limit alone, for good, soft and hard limit alike, for a child that
// ends with it (not even root raises it back): whether a write past it ends
// the process is left to the process (platform/quit.h's
// IgnoreFileSizeSignal).
inline bool LimitFileSizeForGood(std::uint64_t bytes) {
  const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
  return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// What happens in a folder from the moment the object is made: the names
// of the entries that anything touched, looked at or changed.
class FolderWatch {
 public:
  explicit FolderWatch(const std::string& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) ::inotify_add_watch(fd_, folder.c_str(), IN_ALL_EVENTS);
  }
  ~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // The names touched since the watch began.
  std::set<std::string> Touched() {
    alignas(inotify_event) char events[64 * 1024];
    for (ssize_t n; fd_ >= 0 && (n = ::read(fd_, events, sizeof(events))) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if (event->len > 0) touched_.insert(event->name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return touched_;
  }

 private:
  int fd_;
  std::set<std::string> touched_;
};

// Ends this process, as a signal it does not catch would, should it still
// run after `seconds`: for a child whose work might wait for ever, so the
// wait ends the child rather than the test. A later call sets a new time.
inline void EndThisProcessAfter(unsigned seconds) {
  ::alarm(seconds);
}

// How a program ended, from the status its parent got.
struct Ending {
  std::optional<int> exit_code;  // it ended by itself, with this code
  std::optional<int> signal;     // a signal ended it
};
inline Ending EndingOf(int status) {
  Ending ending;
  if (WIFEXITED(status)) ending.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) ending.signal = WTERMSIG(status);
  return ending;
}
// Its exit code; -1 when a signal ended it.
inline int ExitCodeOf(int status) {
  return EndingOf(status).exit_code.value_or(-1);
}

// The signals a test sends a program, by what they ask of it.
inline constexpr int kInterrupt = SIGINT;  // Ctrl+C
inline constexpr int kTerminate = SIGTERM;
inline constexpr int kHangUp = SIGHUP;  // its terminal or session gone
inline constexpr int kKill = SIGKILL;   // the end it cannot catch

// A program started by a terminal: the hang-up ends it again, whatever the
// test's own runner ignores. For a ChildProcess's `in_child`.
inline void AsATerminalsProgram() {
  ::signal(SIGHUP, SIG_DFL);
}

// The program's standard error where its standard output would go, and its
// output nowhere, to read what it says of an error. For a ChildProcess's
// `in_child`.
inline void ReadItsStandardErrorInstead() {
  ::dup2(STDOUT_FILENO, STDERR_FILENO);
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, STDOUT_FILENO);
}

// Runs `work` in a child process that calls the `step` it is handed once
// for each step of its work, kills the child once `steps` steps were seen
// (or 30 s went by without one), and returns how many were seen: a crash
// at a moment nobody chose, such as a power cut in the middle of a write.
// `killed` tells whether the kill is what ended the child.
inline int KillAfterSteps(int steps, const std::function<void(const std::function<void()>&)>& work,
                          bool* killed) {
  *killed = false;
  int progress[2];
  if (::pipe2(progress, O_CLOEXEC) != 0) return 0;
  const pid_t pid = ::fork();
  if (pid < 0) return 0;
  if (pid == 0) {
    ::close(progress[0]);
    work([&] {
      const char byte = 1;
      if (::write(progress[1], &byte, 1) != 1) ::_exit(1);
    });
    ::_exit(0);
  }
  ::close(progress[1]);
  int seen = 0;
  while (seen < steps) {
    pollfd p{progress[0], POLLIN, 0};
    if (::poll(&p, 1, 30000) != 1) break;
    char bytes[64];
    const ssize_t n = ::read(progress[0], bytes, sizeof(bytes));
    if (n <= 0) break;
    seen += static_cast<int>(n);
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ::close(progress[0]);
  *killed = EndingOf(status).signal == SIGKILL;
  return seen;
}

// Runs `work` again and again in a child process until the object goes,
// when the child is killed: a second program racing the test. A process
// and not a thread, so that a fork made meanwhile meets no lock held by it.
class RacingProcess {
 public:
  explicit RacingProcess(const std::function<void()>& work) : pid_(::fork()) {
    if (pid_ == 0) {
      while (true) work();
    }
  }
  ~RacingProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  RacingProcess(const RacingProcess&) = delete;
  RacingProcess& operator=(const RacingProcess&) = delete;

  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_;
};

}  // namespace drelmar::testing

#endif  // DRELMAR_TESTS_SUPPORT_SYSTEM_H_
