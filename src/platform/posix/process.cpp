#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace drelmar {

namespace {

// Whether `path` is a regular file its user may run; `*error` says why not.
bool Runnable(const std::string& path, int* error) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    *error = errno;
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    *error = EISDIR;
    return false;
  }
  if (!S_ISREG(info.st_mode) || ::access(path.c_str(), X_OK) != 0) {
    *error = EACCES;
    return false;
  }
  return true;
}

// Closes every descriptor from `first` on but `keep`. close_range where the
// kernel has it; else one by one up to the limit. Async-signal-safe: it runs
// between fork and exec.
void CloseAllFrom(int first, int keep) {
  auto close_range = [](unsigned low, unsigned high) {
    if (low > high) return;
    if (::syscall(SYS_close_range, low, high, 0) == 0) return;
    rlimit limit{};
    const rlim_t most = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                            ? limit.rlim_cur
                            : 65536;
    for (unsigned fd = low; fd <= high && fd < most; ++fd) ::close(static_cast<int>(fd));
  };
  close_range(static_cast<unsigned>(first), static_cast<unsigned>(keep - 1));
  close_range(static_cast<unsigned>(keep + 1), ~0U >> 1);
}

// `fd` moved above the standard streams, close-on-exec; -1 with errno when
// no descriptor is free there. A monitor started with some of 0 to 2 closed
// gets them back from pipe2, and the child's /dev/null would then land on
// the report: an exec that failed would read as one that ran.
int AboveStandardStreams(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int why = errno;
  ::close(fd);
  errno = why;
  return moved;
}

// In the grandchild: the program's own session, folder, streams and
// signals, then the exec. Reports errno through `report` if the exec fails.
[[noreturn]] void BecomeProgram(const char* path, const char* folder, char* const* argv,
                                int report) {
  ::setsid();
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    for (int stream = 0; stream <= 2; ++stream) ::dup2(null, stream);
    if (null > 2) ::close(null);
  }
  CloseAllFrom(3, report);
  // Ignored signals stay ignored across an exec (the monitor ignores
  // SIGPIPE and SIGXFSZ), and so does a blocked mask: the game gets neither.
  for (int signal = 1; signal < NSIG; ++signal) ::signal(signal, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  int error = 0;
  if (::chdir(folder) == 0) {
    ::execv(path, argv);
  }
  error = errno;
  [[maybe_unused]] const ssize_t n = ::write(report, &error, sizeof(error));
  ::_exit(127);
}

}  // namespace

std::optional<std::string> FindProgram(const std::string& name, int* error) {
  *error = ENOENT;
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    std::string path = name;
    if (path.front() != '/') {
      char here[4096];
      if (::getcwd(here, sizeof(here)) == nullptr) {
        *error = errno;
        return std::nullopt;
      }
      path = std::string(here) + "/" + path;
    }
    if (!Runnable(path, error)) return std::nullopt;
    return path;
  }
  const char* search = std::getenv("PATH");
  const std::string folders = search ? search : "/usr/local/bin:/usr/bin:/bin";
  int first_error = ENOENT;
  for (std::size_t start = 0; start <= folders.size();) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    // An empty entry is the working folder, as a shell takes it; only an
    // absolute result is of use, as the working folder changes.
    std::string folder = folders.substr(start, end - start);
    if (!folder.empty() && folder.front() == '/') {
      const std::string path = folder + "/" + name;
      int why = 0;
      if (Runnable(path, &why)) return path;
      // A folder the user may not look into is not where their program
      // is: only a file that is there but may not be run is refused.
      if (why == EACCES && first_error == ENOENT && ::access(path.c_str(), F_OK) == 0) {
        first_error = EACCES;
      }
    }
    start = end + 1;
  }
  *error = first_error;
  return std::nullopt;
}

std::optional<StartError> StartDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return StartError{ENOENT, {}};
  int error = 0;
  const std::optional<std::string> path = FindProgram(argv[0], &error);
  if (!path) return StartError{error, argv[0]};
  // Everything the children need, made before the fork: between fork and
  // exec only async-signal-safe calls may run in a threaded program.
  const std::string folder = path->substr(0, std::max<std::size_t>(path->rfind('/'), 1));
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return StartError{errno, *path};
  int lifted = 0;
  for (int& end : report) {
    end = AboveStandardStreams(end);
    if (end < 0 && lifted == 0) lifted = errno;
  }
  if (lifted != 0) {
    for (const int end : report) {
      if (end >= 0) ::close(end);
    }
    return StartError{lifted, *path};
  }

  const pid_t child = ::fork();
  if (child < 0) {
    const int why = errno;
    ::close(report[0]);
    ::close(report[1]);
    return StartError{why, *path};
  }
  if (child == 0) {
    // The middle child only forks and leaves: the program becomes an
    // orphan, which init reaps, and the monitor waits only for this one.
    ::close(report[0]);
    const pid_t program = ::fork();
    if (program == 0) BecomeProgram(path->c_str(), folder.c_str(), args.data(), report[1]);
    if (program < 0) {
      const int why = errno;
      [[maybe_unused]] const ssize_t n = ::write(report[1], &why, sizeof(why));
    }
    ::_exit(0);
  }
  ::close(report[1]);
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  // The pipe ends at the exec (close-on-exec) or carries its errno.
  int failed = 0;
  ssize_t got = 0;
  do {
    got = ::read(report[0], &failed, sizeof(failed));
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof(failed))) return StartError{failed, *path};
  return std::nullopt;
}

std::optional<std::string> ProgramFileOf(std::uint32_t pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  char target[PATH_MAX];
  const ssize_t length = ::readlink(link.c_str(), target, sizeof(target));
  if (length <= 0 || length == static_cast<ssize_t>(sizeof(target))) return std::nullopt;
  std::string path(target, static_cast<std::size_t>(length));
  // The kernel marks a file no longer at its path with this suffix; a file
  // that really has such a name is the same file as the process runs.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) {
    struct stat running {};
    struct stat named {};
    const bool same = ::stat(link.c_str(), &running) == 0 && ::stat(path.c_str(), &named) == 0 &&
                      running.st_dev == named.st_dev && running.st_ino == named.st_ino;
    if (!same) path.resize(path.size() - kDeleted.size());
  }
  return path;
}

}  // namespace drelmar
