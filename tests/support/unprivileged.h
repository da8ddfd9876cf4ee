// Runs test code as an ordinary user: permission bits do not stop root, and
// the monitor's users are not root. Under root that user is "nobody"; a test
// run by an ordinary user is that user already, and only what needs root
// itself (files given to another user, a user switched to) skips.
#ifndef DRELMAR_TESTS_SUPPORT_UNPRIVILEGED_H_
#define DRELMAR_TESTS_SUPPORT_UNPRIVILEGED_H_

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>

#include "support/skip.h"

namespace drelmar::testing {

// The user (and group) that tests drop to under root: "nobody" on Debian.
inline constexpr uid_t kOrdinaryUser = 65534;
inline constexpr gid_t kOrdinaryGroup = 65534;

inline bool IsRoot() {
  return ::geteuid() == 0;
}

// Who unprivileged test code runs as: kOrdinaryUser under root, else the
// user running the tests.
inline uid_t OrdinaryUser() {
  return IsRoot() ? kOrdinaryUser : ::geteuid();
}
inline gid_t OrdinaryGroup() {
  return IsRoot() ? kOrdinaryGroup : ::getegid();
}

// For chown: the group stays as it is.
inline constexpr gid_t kSameGroup = static_cast<gid_t>(-1);

// Gives `path` to the ordinary user, keeping its group unless `group` is
// given. A file the test made is that user's already when no root runs the
// test, and the chown changes nothing.
inline bool GiveToOrdinaryUser(const std::string& path, gid_t group = kSameGroup) {
  return ::chown(path.c_str(), OrdinaryUser(), group) == 0;
}

// Drops this process to the ordinary user when it is root. Returns false
// when that failed.
inline bool BecomeOrdinaryUser() {
  if (!IsRoot()) return true;
  return setgroups(0, nullptr) == 0 && setgid(kOrdinaryGroup) == 0 && setuid(kOrdinaryUser) == 0;
}

// Runs `body` in a child process as the ordinary user and returns what it
// returned, sent back through a pipe: every value is the body's own, and
// the child's exit status only says whether it got that far. Nothing when
// the child could not become the user or did not finish the body (a crash,
// an uncaught exception). A child even where no user is switched, so the
// body's changes to the process (its environment, limits, signals, working
// folder) never reach the test.
template <typename Body>
auto RunUnprivileged(Body&& body) -> std::optional<std::invoke_result_t<Body&>> {
  using Result = std::invoke_result_t<Body&>;
  static_assert(std::is_trivially_copyable_v<Result>, "the result crosses a pipe as bytes");
  int channel[2];
  if (::pipe2(channel, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(channel[0]);
    if (!BecomeOrdinaryUser()) ::_exit(1);
    const Result result = body();
    const bool sent = ::write(channel[1], &result, sizeof(result)) == sizeof(result);
    ::_exit(sent ? 0 : 1);
  }
  ::close(channel[1]);
  Result result{};
  std::size_t received = 0;
  while (pid > 0 && received < sizeof(result)) {
    const ssize_t n =
        ::read(channel[0], reinterpret_cast<char*>(&result) + received, sizeof(result) - received);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    received += static_cast<std::size_t>(n);
  }
  ::close(channel[0]);
  if (pid < 0) return std::nullopt;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (received != sizeof(result) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return result;
}

}  // namespace drelmar::testing

// Skips unless the test runs as root; `why` says what root is needed for.
#define DRELMAR_SKIP_UNLESS_ROOT(why) \
  DRELMAR_SKIP_UNLESS(::drelmar::testing::IsRoot(), "needs root to " << why)

#endif  // DRELMAR_TESTS_SUPPORT_UNPRIVILEGED_H_
