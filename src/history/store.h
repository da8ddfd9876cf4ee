// The history file, on SQLite, as one thread writes it: each round that
// ended, in one transaction; the hourly and daily rollups, kept in memory
// while their hour or day is open and written when it closes; and the
// trimming of what is older than it is kept. The file is in WAL mode, so
// readers on other connections (Reader) never wait on it. See
// src/history/schema.h for the tables.
//
// A Store is used from one thread at a time; Writer gives it a thread of its
// own, so that the caller never waits on the disk.
#ifndef DRELMAR_HISTORY_STORE_H_
#define DRELMAR_HISTORY_STORE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "history/records.h"
#include "platform/wallclock.h"

namespace drelmar {
class FileLock;
}

namespace drelmar::history {

// How long a write waits for a lock that another program holds before its
// round is given up.
inline constexpr int kBusyTimeoutMs = 250;

// How long each resolution is kept; daily rollups are kept as long as their
// server. Name and map changes are kept as long as hourly rollups, and each
// server's name and map in force for as long as the server. A server with
// no raw round left, none recorded for kRawKeepSeconds, goes from the file
// with all it had.
inline constexpr std::int64_t kRawKeepSeconds = 7 * kDaySeconds;
inline constexpr std::int64_t kHourlyKeepSeconds = 90 * kDaySeconds;

// The most servers the file holds. Anyone on a broadcast entry's subnet can
// answer under a thousand forged senders a round, each a server of its own:
// at this many, each new server pushes out the one unheard from the longest,
// with all it had. A LAN or a list of real servers stays far below it.
inline constexpr std::int64_t kMostServers = 100000;

// The history file's place: history.sqlite in the user's data folder
// ($XDG_DATA_HOME, else ~/.local/share), under drelmar-monitor. Empty when
// the user has no home.
std::string DefaultHistoryPath();

// Beside the history file, the file whose lock says which program writes
// it: one at a time, or each would count the other's rounds as its own.
inline constexpr char kLockFileSuffix[] = ".lock";

// What Open made of the file.
struct OpenResult {
  enum class Status {
    kOpened,       // in use; upgraded first if an older program wrote it
    kStartedAnew,  // damaged or no database at all: moved aside, and a new file started
    kNewerSchema,  // written by a newer program: left exactly as it is, and not used
    // Another writer has it (its lock file is held), or another program
    // held it locked for longer than kBusyTimeoutMs: not used for now, and
    // it may be opened later.
    kBusy,
    kUnavailable,  // cannot be used: a folder, a pipe, no permission, another program's
  };
  Status status = Status::kUnavailable;
  // The sentence to say once, naming the file; empty for kOpened.
  std::string message;
  // kStartedAnew: where the damaged file went.
  std::string aside;
};

class Store {
 public:
  // Opens the history file at `path`, or makes it (mode 0600, and missing
  // folders 0700) when there is none; a -wal or -shm left without their
  // file is removed first, so it is never replayed into the new one.
  //
  // The store holds the lock of `path` + kLockFileSuffix (made 0600) for
  // as long as it lives; while another store, in this process or another,
  // holds it, the file is left alone and the status is kBusy.
  //
  // The path is looked at before SQLite touches it: anything but a regular
  // file is refused without being opened, so a folder or a named pipe fails
  // at once and never holds the caller up. A file of an older schema is
  // upgraded; one of a newer schema is neither changed nor moved. A damaged
  // file, or one that is no SQLite database, is moved aside (MoveAside) and
  // a new one made in its place, and so is one whose schema holds anything
  // this program did not make (a trigger, a view, a table), which nobody
  // may run. Then the open hour's and day's rollups are rebuilt from the
  // raw rounds, and rollups of hours and days that closed while no program
  // wrote are written.
  //
  // Returns the store for kOpened and kStartedAnew, and null otherwise;
  // `*result` always says which and why. `clock` must outlive the store.
  // When `stop` is given, every statement of the store, the open's among
  // them, ends as soon as it is true: an open then fails (kUnavailable),
  // and a write or trim as if the file were locked. It must outlive the
  // store.
  static std::unique_ptr<Store> Open(const std::string& path, WallClock& clock, OpenResult* result,
                                     const std::atomic<bool>* stop = nullptr);
  // Moves the file of `damaged` aside (MoveAside) and opens a new one in
  // its place, as Open does, keeping the lock throughout, so no other
  // writer opens the damaged file in between. `*aside` is where it went;
  // empty, with no store returned, when it could not be moved.
  static std::unique_ptr<Store> StartAnew(std::unique_ptr<Store> damaged, OpenResult* result,
                                          std::string* aside);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Records `round` in one transaction. Before it, when the round's time is
  // in a later hour or day than the rounds before, the rollups of the ones
  // that closed are written, in a transaction of their own; at an hour's
  // close the store also forgets the servers unheard from for longer than
  // kRawKeepSeconds (the file keeps them). A new server beyond kMostServers
  // pushes out those unheard from the longest, none of this round's.
  //
  // A name or map is compared with the one in force at the round's time,
  // so a round after the clock was set back, behind events stamped in what
  // was then its future, still writes the texts it sees.
  //
  // Returns true once committed. Returns false when it could not be, with
  // error() saying why and nothing of the round kept: the file was locked
  // for longer than kBusyTimeoutMs, the disk is full, or the file is
  // damaged (damaged() true; the caller may move it aside and open anew).
  // A server already recorded at the same second keeps its first record.
  bool Record(const Round& round);

  // Trims one server's oldest day of what is older than it is kept (raw
  // rounds, hourly rollups, events), in one transaction, so that no trim is
  // one long stall; a server left without raw rounds goes whole, in one
  // transaction of its own. A round of trimming is due after the open and once a day
  // closes; raw rounds are trimmed only once their rollups are written.
  // Returns true when it trimmed something and more may be due; false when
  // the round of trimming is done or a step failed (error() says why, and it
  // is tried again after the next day closes).
  bool TrimStep();

  // Copies what the write-ahead log holds into the file, as far as readers
  // allow, without waiting for them: for a quiet moment between rounds, so
  // that a round's write is only its transaction. A store that is never
  // checkpointed copies the log itself once it has grown large.
  void Checkpoint();

  // How many servers the store holds in memory: those heard from within
  // kRawKeepSeconds that it met in this run, at most kMostServers.
  std::size_t servers_in_memory() const;

  const std::string& path() const;
  // Why the last Record or TrimStep failed.
  const std::string& error() const;
  // Whether that was because the file is damaged.
  bool damaged() const;

 private:
  struct Impl;
  explicit Store(std::unique_ptr<Impl> impl);
  // Open, with the lock already held when `lock` is given.
  static std::unique_ptr<Store> OpenLocked(const std::string& path, WallClock& clock,
                                           OpenResult* result, const std::atomic<bool>* stop,
                                           std::unique_ptr<FileLock> lock);
  std::unique_ptr<Impl> impl_;
};

// Moves the file at `path` aside to `path`.damaged-YYYY-MM-DD (the local
// date at `now`), with its -wal, -shm and -journal beside it under the same
// name, so that a stale log is never replayed into a new file. Older aside
// copies of `path` are removed first: one is kept. Returns the aside path;
// empty when the file could not be renamed (errno says why).
std::string MoveAside(const std::string& path, std::int64_t now);

}  // namespace drelmar::history

#endif  // DRELMAR_HISTORY_STORE_H_
