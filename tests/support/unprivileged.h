// Runs test code as an ordinary user: permission bits do not stop root, and
// the monitor's users are not root.
#ifndef DRELMAR_TESTS_SUPPORT_UNPRIVILEGED_H_
#define DRELMAR_TESTS_SUPPORT_UNPRIVILEGED_H_

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace drelmar::testing {

// The user (and group) that tests drop to: "nobody" on Debian.
inline constexpr uid_t kOrdinaryUser = 65534;
inline constexpr gid_t kOrdinaryGroup = 65534;

// Drops this process to the ordinary user when it is root. Returns false
// when that failed.
inline bool BecomeOrdinaryUser() {
  if (geteuid() != 0) return true;
  return setgroups(0, nullptr) == 0 && setgid(kOrdinaryGroup) == 0 && setuid(kOrdinaryUser) == 0;
}

// Runs `body` in a child process as the ordinary user and returns its result
// (the child's exit code; 99 when it could not drop to the user, 100 when it
// did not exit normally).
inline int RunUnprivileged(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(BecomeOrdinaryUser() ? body() : 99);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

}  // namespace drelmar::testing

#endif  // DRELMAR_TESTS_SUPPORT_UNPRIVILEGED_H_
