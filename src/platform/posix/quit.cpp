// Requests to end on POSIX: signals. A signal handler may do almost nothing,
// so it only writes a byte to a pipe, and a thread of ours reads it and
// calls whoever hooked the requests.
#include "platform/quit.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

namespace drelmar {

namespace {

// The write end, for the handler; the reader's end stays with its thread.
int g_request_pipe = -1;

void OnQuitSignal(int) {
  // Only async-signal-safe work here. The write must not change errno under
  // whatever code the signal interrupted, and never blocks: with the pipe
  // full, bytes not yet read stand for this request as well.
  const int saved_errno = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_request_pipe, &byte, 1);
  errno = saved_errno;
}

sigset_t ServerSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  return signals;
}

}  // namespace

bool WatchQuitRequests(std::function<void()> on_quit, bool session_end) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  if (::fcntl(ends[1], F_SETFL, O_NONBLOCK) != 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return false;
  }
  g_request_pipe = ends[1];
  std::thread([read_end = ends[0], on_quit = std::move(on_quit)] {
    while (true) {
      // Requests that came together are one: the caller is already leaving.
      char bytes[16];
      const ssize_t n = ::read(read_end, bytes, sizeof(bytes));
      if (n > 0) {
        on_quit();
      } else if (n == 0 || errno != EINTR) {
        return;
      }
    }
  }).detach();
  struct sigaction action {};
  action.sa_handler = OnQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    if (signal == SIGHUP && !session_end) continue;
    if (::sigaction(signal, &action, nullptr) != 0) return false;
  }
  return true;
}

ServerRequests::ServerRequests() {
  // Threads start with their creator's mask, so every thread made from now
  // on leaves these to sigwait.
  const sigset_t signals = ServerSignals();
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

ServerRequests::Request ServerRequests::Wait() {
  const sigset_t signals = ServerSignals();
  int signal = 0;
  if (::sigwait(&signals, &signal) == 0 && signal == SIGHUP) return Request::kReload;
  return Request::kQuit;
}

void IgnoreFileSizeSignal() {
  ::signal(SIGXFSZ, SIG_IGN);
}

void IgnoreBrokenPipeSignal() {
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace drelmar
