// What ends a running program from outside it. Requests to end: on POSIX the
// signals SIGTERM (the system, or a user's kill), SIGINT (Ctrl+C) and SIGHUP
// (the terminal or the session gone); on Windows the console's Ctrl+C and
// Ctrl+Break, its window closed, and the user's session ending. A program
// that holds something to keep (the monitor its list, an exporter its
// history) hooks them and leaves through its own end instead of dying
// halfway. And the signals that would end a program at a failed write,
// which it may take as the write's error instead.
#ifndef DRELMAR_PLATFORM_QUIT_H_
#define DRELMAR_PLATFORM_QUIT_H_

#include <functional>

namespace drelmar {

// Calls `on_quit` at every request to end from now on: Ctrl+C and a
// terminate, and, where `session_end`, the end of the terminal's or the
// user's session too (without it the program ends there as it would
// unhooked). `on_quit` runs on a thread of the platform's own, never inside
// a signal handler, and one request at a time; it hands the request on
// (posts it to an event loop, sets a flag) rather than doing the ending
// itself. The hook lasts for the rest of the process; hook once. False when
// the requests could not be hooked, and they then end the program as
// before.
bool WatchQuitRequests(std::function<void()> on_quit, bool session_end);

// A server's requests from outside, taken one at a time on the thread that
// waits for them, so that no other thread of the server is interrupted by
// one: to end (SIGINT, SIGTERM), or to read its settings again (SIGHUP).
class ServerRequests {
 public:
  enum class Request { kQuit, kReload };
  // Holds the requests back from the calling thread and from every thread
  // it starts later; only Wait() takes them. Make it in main before any
  // other thread starts.
  ServerRequests();
  ServerRequests(const ServerRequests&) = delete;
  ServerRequests& operator=(const ServerRequests&) = delete;
  // The next request, waiting for it as long as it takes; kQuit as well
  // when the wait itself fails.
  Request Wait();
};

// A write past the file-size limit fails with EFBIG instead of ending the
// program (SIGXFSZ is ignored), so a full disk or a limit shows as a failed
// save. Nothing where such a write fails without a signal (Windows).
void IgnoreFileSizeSignal();

// A write to a pipe or a socket whose reader is gone fails with EPIPE instead
// of ending the program (SIGPIPE is ignored). Nothing where such a write
// fails without a signal (Windows).
void IgnoreBrokenPipeSignal();

}  // namespace drelmar

#endif  // DRELMAR_PLATFORM_QUIT_H_
