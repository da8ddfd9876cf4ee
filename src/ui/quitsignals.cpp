#include "ui/quitsignals.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

namespace drelmar {

namespace {

int g_signal_fd[2] = {-1, -1};

void OnSignal(int) {
  // Only async-signal-safe work here: wake the event loop. The write must not
  // change errno under whatever code the signal interrupted.
  const int saved_errno = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_signal_fd[0], &byte, 1);
  errno = saved_errno;
}

}  // namespace

bool InstallQuitSignals(QObject* owner, std::function<void()> on_quit) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signal_fd) != 0) return false;
  auto* notifier = new QSocketNotifier(g_signal_fd[1], QSocketNotifier::Read, owner);
  QObject::connect(notifier, &QSocketNotifier::activated, owner, [on_quit = std::move(on_quit)] {
    char buffer[16];
    [[maybe_unused]] const ssize_t n = ::read(g_signal_fd[1], buffer, sizeof(buffer));
    on_quit();
  });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    if (::sigaction(signal, &action, nullptr) != 0) return false;
  }
  return true;
}

}  // namespace drelmar
