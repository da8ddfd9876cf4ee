#include "history/store.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "history/schema.h"
#include "history/sqlite.h"
#include "platform/files.h"
#include "platform/userfolder.h"
#include "platform/wallclock.h"

namespace drelmar::history {

namespace {

// Bytes a page of a new file. SQLite's default and the system's page; 1 KiB
// to 64 KiB made no difference to the bytes a round takes (within 4%), and
// 1 KiB and 64 KiB made the writes slower (bench/history_bench.cpp).
constexpr int kPageSize = 4096;

// What SQLite keeps beside a database under its name.
constexpr const char* kCompanions[] = {"-wal", "-shm", "-journal"};

// The log is copied into the file between rounds (Checkpoint), not inside
// a round's write as SQLite would do by itself. A store that nobody
// checkpoints still copies it at the end of a round once it holds this
// many pages, so the log never grows without end.
constexpr int kLogPagesCeiling = 32768;

// What the log file keeps of its size once it starts anew: an hour's close
// of many servers makes it large for a moment, and the disk gets the space
// back.
constexpr int kLogBytesKept = 4 << 20;

std::string SystemReason(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// Makes the missing folders of `folder`, private to the user. Returns the
// system's reason when one cannot be made.
std::string MakePrivateFolders(const std::string& folder) {
  try {
    MakeFolders(folder, 0700);
  } catch (const EInOutError& e) {
    return SystemReason(e.code());
  }
  return {};
}

// Why `status` (of a name that exists) is no history file; empty for a
// regular file.
std::string WhyNotAFile(const FileStatus& status) {
  if (status.kind == FileKind::kFolder) return "it is a folder";
  if (status.kind != FileKind::kRegular) return "it is not a regular file";
  return {};
}

// The reason given for a file whose lock another writer holds.
constexpr char kInUse[] = "in use by another program";

// Makes sure that `path` is a regular file this process may read and write,
// making it when there is none, and that `*lock` holds its lock (taken
// here when null). Nothing but a regular file is opened, so a folder or a
// named pipe is refused at once, before any lock file is made beside it.
// Returns why it is refused (kInUse when another writer holds the lock);
// empty when it may be used.
std::string PrepareFile(const std::string& path, std::unique_ptr<FileLock>* lock) {
  if (const std::optional<FileStatus> status = StatusOf(path)) {
    if (std::string why = WhyNotAFile(*status); !why.empty()) return why;
  } else {
    if (errno != ENOENT) return SystemReason(errno);
    const std::string folder = std::filesystem::path(path).parent_path().string();
    if (!folder.empty()) {
      if (std::string why = MakePrivateFolders(folder); !why.empty()) return why;
    }
  }
  if (!*lock) {
    int error = 0;
    *lock = FileLock::TryTake(path + kLockFileSuffix, 0600, &error);
    if (!*lock) return error == EWOULDBLOCK ? kInUse : SystemReason(error);
  }
  // Looked at again under the lock: a writer that made the file and went
  // meanwhile left its log beside it, which is no stale one.
  std::optional<FileStatus> status = StatusOf(path);
  if (!status) {
    if (errno != ENOENT) return SystemReason(errno);
    for (const char* companion : kCompanions) RemoveFile(path + companion);
    try {
      WriteNewFile(path, {}, 0600);  // false: made meanwhile, and used as it is
    } catch (const EInOutError& e) {
      return SystemReason(e.code());
    }
    status = StatusOf(path);
    if (!status) return SystemReason(errno);
  }
  if (std::string why = WhyNotAFile(*status); !why.empty()) return why;
  // Without waiting, in case it was swapped for a pipe since the look.
  const std::optional<FileStatus> opened = StatusOfWritable(path);
  if (!opened) return SystemReason(errno);
  return opened->kind == FileKind::kRegular ? std::string{} : "it is not a regular file";
}

}  // namespace

std::string DefaultHistoryPath() {
  const std::string data = UserFolder(UserFolderKind::kData);
  return data.empty() ? data : data + "/drelmar-monitor/history.sqlite";
}

std::string MoveAside(const std::string& path, std::int64_t now) {
  namespace fs = std::filesystem;
  const std::tm local = LocalCalendar(now);
  char date[16];
  std::strftime(date, sizeof(date), "%Y-%m-%d", &local);
  const std::string prefix = fs::path(path).filename().string() + ".damaged-";
  const std::string aside = path + ".damaged-" + date;

  fs::path folder = fs::path(path).parent_path();
  if (folder.empty()) folder = ".";
  std::error_code ignored;
  for (fs::directory_iterator entry(folder, ignored), end; entry != end; entry.increment(ignored)) {
    if (entry->path().filename().string().starts_with(prefix)) fs::remove(entry->path(), ignored);
  }
  if (!RenameFile(path, aside)) return {};
  for (const char* companion : kCompanions) {
    const std::string from = path + companion;
    // A log that cannot go with its file must not stay for the new one.
    if (!RenameFile(from, aside + companion)) RemoveFile(from);
  }
  return aside;
}

struct Store::Impl {
  struct BucketKey {
    std::int64_t server;
    std::int64_t t;
    friend bool operator==(const BucketKey&, const BucketKey&) = default;
  };
  struct BucketHash {
    std::size_t operator()(const BucketKey& key) const {
      return std::hash<std::int64_t>()(key.server) * 31 + std::hash<std::int64_t>()(key.t);
    }
  };
  // The rollups of one resolution that are still open: every round before
  // `mark` is in the table, every round after it in `buckets`.
  struct OpenRollups {
    explicit OpenRollups(Resolution resolution) : resolution(resolution) {}
    Resolution resolution;
    std::int64_t mark = 0;
    std::unordered_map<BucketKey, Rollup, BucketHash> buckets;
    sql::Statement merge;
  };
  // A server's name or map as its events have it: `text` from `from` (the
  // event in force; INT64_MIN for none) until `until` (the next event;
  // INT64_MAX for none). Read when a round falls outside, so that a clock
  // set back behind events from its future still sees the text in force.
  struct InForce {
    bool known = false;
    std::int64_t from = 0;
    std::int64_t until = 0;
    std::string text;
  };
  // A server of the file met in this run and heard from lately. What the
  // store holds in memory grows with these alone: a server unheard from
  // for longer than kRawKeepSeconds is forgotten (Forget), and met again
  // from the file should it come back.
  struct Known {
    std::int64_t id = 0;
    std::uint64_t address = 0;     // AddressKey
    std::int64_t seen = 0;         // when it last answered; its first round when it never has
    std::int64_t stored_seen = 0;  // what servers.seen says
    InForce texts[2];              // by EventKind, name first
  };
  // One kind of record the trim goes over, a server at a time.
  struct TrimPhase {
    sql::Statement oldest;  // ?1 server, ?2 kind, ?4 now: the oldest time that may go
    // ?1 server, ?2 kind, ?3 end, ?4 now: deletes what may go before the end
    sql::Statement trim;
    EventKind kind;  // for the events' phases
    bool raw;        // the raw rounds', whose cutoff waits for their rollups
  };

  Impl(const std::string& path, WallClock& clock, const std::atomic<bool>* stop)
      : path(path), clock(clock), stop(stop) {}

  OpenResult::Status Start(std::string* why);
  void Prepare();
  void LoadOpenRollups(OpenRollups& open);
  void CloseBuckets(std::int64_t t);
  void WriteRound(const Round& round);
  // The server of `key` as memory or the file knows it; null for one the
  // file has never held. One met in the file is kept in memory unless it
  // is `silent` and was unheard from since before `cutoff`: that one is
  // put in `passing`, for this round alone.
  Known* Find(std::uint64_t key, bool silent, std::int64_t cutoff, std::deque<Known>* passing);
  // The text of `kind` in force for `server` at `t`.
  const InForce& TextAt(Known& server, EventKind kind, std::int64_t t);
  // Deletes, inside the caller's transaction, `count` of the servers
  // unheard from the longest, none of `keep`; returns their ids.
  std::vector<std::int64_t> PushOut(std::int64_t count,
                                    const std::unordered_set<std::int64_t>& keep);
  // Deletes server `id` and all it had, inside the caller's transaction.
  void DeleteServer(std::int64_t id);
  // Forgets the servers `gone` from the file, once their deletion is
  // committed: their memory and their open rollups.
  void Gone(const std::vector<std::int64_t>& gone);
  // Writes, inside the caller's transaction, when each server in memory
  // was last heard from.
  void StoreSeen();
  // Forgets the servers in memory unheard from since before `cutoff`, once
  // StoreSeen is committed.
  void Forget(std::int64_t cutoff);
  static int LogWritten(void* impl, sqlite3*, const char*, int pages) {
    static_cast<Impl*>(impl)->log_pages = pages;
    return SQLITE_OK;
  }
  bool Fail(const sql::SqlError& error) {
    error_text = error.what();
    damaged = error.damaged();
    return false;
  }

  std::string path;
  WallClock& clock;
  const std::atomic<bool>* stop;
  std::unique_ptr<FileLock> lock;  // held for as long as the file is written
  sql::Db db;
  std::string error_text;
  bool damaged = false;
  int log_pages = 0;  // in the log and not yet copied into the file

  std::unordered_map<std::uint64_t, std::int64_t> ids;  // AddressKey -> servers.id, of `known`
  std::unordered_map<std::int64_t, Known> known;        // by id
  std::int64_t servers_in_file = -1;                    // -1 until counted
  OpenRollups hourly{Resolution::kHour};
  OpenRollups daily{Resolution::kDay};

  sql::Statement insert_server, find_server, count_servers, set_seen, oldest_unseen;
  sql::Statement insert_round, insert_open_round, insert_open_time;
  sql::Statement insert_event, event_in_force, next_event, set_mark;
  sql::Statement move_open_rounds, drop_open_rounds, drop_open_times;
  sql::Statement next_server, has_rounds, has_open_rounds;
  std::vector<sql::Statement> delete_server;  // ?1 id: each deletes one table's rows
  std::vector<TrimPhase> trim_phases;
  bool trim_due = true;
  std::int64_t trim_after = 0;              // the trim's cursor: every server up to it is done
  std::optional<std::int64_t> trim_server;  // the server the trim is at
  std::int64_t trim_seen = 0;               // when the file says it was last heard from
  std::size_t trim_phase = 0;
};

OpenResult::Status Store::Impl::Start(std::string* why) {
  // Looked at on a read-only connection first, which can change nothing:
  // neither a newer file nor a damaged one, nor the log beside it.
  std::int64_t version = 0;
  {
    const sql::Db look = sql::Open(path, SQLITE_OPEN_READONLY, kBusyTimeoutMs, stop);
    version = sql::QueryInt(look.get(), "PRAGMA user_version");
    const auto application = sql::QueryInt(look.get(), "PRAGMA application_id");
    // Reads the schema: a damaged first page shows here.
    const auto tables = sql::QueryInt(look.get(), "SELECT count(*) FROM sqlite_master");
    if (application != schema::kApplicationId && (application != 0 || tables > 0)) {
      *why = "it is another program's database";
      return OpenResult::Status::kUnavailable;
    }
    if (version > schema::kVersion) {
      *why = "version " + std::to_string(version);
      return OpenResult::Status::kNewerSchema;
    }
    if (const std::string foreign = schema::ForeignObjects(look.get(), static_cast<int>(version));
        !foreign.empty()) {
      throw sql::SqlError(SQLITE_CORRUPT, "it holds what this program did not make: " + foreign);
    }
  }

  db = sql::Open(path, SQLITE_OPEN_READWRITE, kBusyTimeoutMs, stop);
  if (sqlite3_db_readonly(db.get(), "main") == 1) {
    *why = "it may not be written";
    return OpenResult::Status::kUnavailable;
  }
  if (version == 0) {
    sql::Exec(db.get(), ("PRAGMA page_size = " + std::to_string(kPageSize)).c_str());
  }
  sql::Statement journal(db.get(), "PRAGMA journal_mode = WAL");
  const bool wal = journal.Step() && journal.Blob(0) == "wal";
  journal.Reset();
  if (!wal) {
    *why = "its log cannot be made beside it";
    return OpenResult::Status::kUnavailable;
  }
  sql::Exec(db.get(), ("PRAGMA synchronous = NORMAL; PRAGMA journal_size_limit = " +
                       std::to_string(kLogBytesKept))
                          .c_str());
  sqlite3_wal_hook(db.get(), &Impl::LogWritten, this);  // in place of SQLite's own checkpoints
  if (version < schema::kVersion) {
    sql::Transaction transaction(db.get());
    schema::Upgrade(db.get(), static_cast<int>(version));
    transaction.Commit();
  }
  Prepare();
  LoadOpenRollups(hourly);
  LoadOpenRollups(daily);
  try {
    CloseBuckets(clock.Now());
  } catch (const sql::SqlError& error) {
    // Locked by another program, say: the first round closes them instead.
    if (error.damaged() || error.code() == SQLITE_INTERRUPT) throw;
  }
  return OpenResult::Status::kOpened;
}

void Store::Impl::Prepare() {
  sqlite3* d = db.get();
  insert_server = sql::Statement(d, "INSERT INTO servers(address, seen) VALUES (?1, ?2)");
  find_server = sql::Statement(d, "SELECT id, seen FROM servers WHERE address = ?1");
  count_servers = sql::Statement(d, "SELECT count(*) FROM servers");
  set_seen = sql::Statement(d, "UPDATE servers SET seen = ?2 WHERE id = ?1");
  // ?1 how many, after (?2 seen, ?3 id).
  oldest_unseen = sql::Statement(
      d, "SELECT id, seen FROM servers WHERE (seen, id) > (?2, ?3) ORDER BY seen, id LIMIT ?1");
  next_server = sql::Statement(d, "SELECT id, seen FROM servers WHERE id > ?1 ORDER BY id LIMIT 1");
  has_rounds = sql::Statement(d, "SELECT 1 FROM rounds WHERE server = ?1 LIMIT 1");
  has_open_rounds = sql::Statement(d,
                                   "SELECT 1 FROM open_times AS ot JOIN open_rounds AS o"
                                   " ON o.t = ot.t AND o.server = ?1 LIMIT 1");
  for (const char* rows :
       {"DELETE FROM rounds WHERE server = ?1",
        "DELETE FROM open_rounds WHERE server = ?1 AND t IN (SELECT t FROM open_times)",
        "DELETE FROM hourly WHERE server = ?1", "DELETE FROM daily WHERE server = ?1",
        "DELETE FROM events WHERE server = ?1", "DELETE FROM servers WHERE id = ?1"}) {
    delete_server.emplace_back(d, rows);
  }
  // ?1 server, ?2 t, ?3 beat, ?4 players, ?5 max_players, ?6 ping.
  insert_round = sql::Statement(d,
                                "INSERT OR IGNORE INTO rounds(server, t, beat, players, "
                                "max_players, ping) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  insert_open_round = sql::Statement(d,
                                     "INSERT OR IGNORE INTO open_rounds(t, server, beat, players,"
                                     " max_players, ping) VALUES (?2, ?1, ?3, ?4, ?5, ?6)");
  insert_open_time = sql::Statement(d, "INSERT OR IGNORE INTO open_times VALUES (?1)");
  move_open_rounds = sql::Statement(d, schema::kMoveOpenRounds);
  drop_open_rounds = sql::Statement(d, schema::kDropOpenRounds);
  drop_open_times = sql::Statement(d, schema::kDropOpenTimes);
  insert_event = sql::Statement(
      d, "INSERT OR REPLACE INTO events(server, kind, t, text) VALUES (?1, ?2, ?3, ?4)");
  event_in_force = sql::Statement(d,
                                  "SELECT t, text FROM events WHERE server = ?1 AND kind = ?2"
                                  " AND t <= ?3 ORDER BY t DESC LIMIT 1");
  next_event =
      sql::Statement(d, "SELECT min(t) FROM events WHERE server = ?1 AND kind = ?2 AND t > ?3");
  set_mark = sql::Statement(d, "UPDATE marks SET t = ?2 WHERE name = ?1");
  for (OpenRollups* open : {&hourly, &daily}) {
    open->merge = sql::Statement(d, schema::MergeRollup(open->resolution));
  }

  // Events may go, all but each server's of a kind in force now (?4) and
  // those after it: an event stamped ahead, while the clock ran fast, must
  // not take the place of the one in force.
  constexpr const char kEventsBeforeLatest[] =
      "FROM events WHERE server = ?1 AND kind = ?2 AND t < "
      "(SELECT max(t) FROM events WHERE server = ?1 AND kind = ?2 AND t <= ?4)";
  auto phase = [d](const std::string& oldest, const std::string& trim, EventKind kind, bool raw) {
    return TrimPhase{sql::Statement(d, oldest), sql::Statement(d, trim), kind, raw};
  };
  trim_phases.push_back(phase("SELECT min(t) FROM rounds WHERE server = ?1",
                              "DELETE FROM rounds WHERE server = ?1 AND t < ?3", {}, true));
  trim_phases.push_back(phase("SELECT min(t) FROM hourly WHERE server = ?1",
                              "DELETE FROM hourly WHERE server = ?1 AND t < ?3", {}, false));
  for (EventKind kind : {EventKind::kName, EventKind::kMap}) {
    trim_phases.push_back(phase(std::string("SELECT min(t) ") + kEventsBeforeLatest,
                                std::string("DELETE ") + kEventsBeforeLatest + " AND t < ?3", kind,
                                false));
  }
}

void Store::Impl::LoadOpenRollups(OpenRollups& open) {
  sql::Statement mark(db.get(), "SELECT t FROM marks WHERE name = ?1");
  open.mark = mark.BindText(1, schema::MarkName(open.resolution)).Single().value_or(0);
  const std::int64_t span = SpanOf(open.resolution);
  auto add = [&](std::int64_t server, const Rollup& rollup) {
    Rollup& bucket = open.buckets[{server, rollup.t}];
    bucket.t = rollup.t;
    bucket.span = span;
    bucket.Merge(rollup);
  };
  // Closed rounds after the mark are late ones, an old file's, and the
  // day's closed hours. One statement each, never one a server: a file of
  // many servers opens in the time of its reads.
  for (const char* rounds : {schema::kRollupOfClosedRounds, schema::kRollupOfOpenRounds}) {
    sql::Statement rollups(db.get(), rounds);
    rollups.Bind(1, span).Bind(2, open.mark);
    while (rollups.Step()) add(rollups.Int(0), schema::ReadRollup(rollups, 1, span));
  }
}

void Store::Impl::CloseBuckets(std::int64_t t) {
  struct Closing {
    OpenRollups* open;
    std::int64_t mark;
    std::vector<BucketKey> keys;
  };
  std::vector<Closing> closing;
  for (OpenRollups* open : {&hourly, &daily}) {
    const std::int64_t mark = BucketStart(t, SpanOf(open->resolution));
    if (mark > open->mark) closing.push_back({open, mark, {}});
  }
  if (closing.empty()) return;

  sql::Transaction transaction(db.get());
  for (Closing& c : closing) {
    for (const auto& [key, rollup] : c.open->buckets) {
      if (key.t < c.mark) c.keys.push_back(key);
    }
    // In key order, as the table keeps them: each page is met once.
    std::sort(c.keys.begin(), c.keys.end(), [](const BucketKey& a, const BucketKey& b) {
      return a.server != b.server ? a.server < b.server : a.t < b.t;
    });
    for (const BucketKey& key : c.keys) {
      c.open->merge.Reset().Bind(1, key.server);
      schema::BindRollup(c.open->merge, c.open->buckets.at(key));
      c.open->merge.Run();
    }
    set_mark.Reset().BindText(1, schema::MarkName(c.open->resolution)).Bind(2, c.mark).Run();
    if (c.open == &hourly) {
      // The hour's raw rounds join the closed ones, in one go a server.
      for (sql::Statement* step : {&move_open_rounds, &drop_open_rounds, &drop_open_times}) {
        step->Reset().Bind(1, c.mark).Run();
      }
      StoreSeen();
    }
  }
  transaction.Commit();
  for (Closing& c : closing) {
    for (const BucketKey& key : c.keys) c.open->buckets.erase(key);
    c.open->mark = c.mark;
    if (c.open == &daily) trim_due = true;
    if (c.open == &hourly) Forget(t - kRawKeepSeconds);
  }
}

void Store::Impl::StoreSeen() {
  for (const auto& [id, server] : known) {
    if (server.seen != server.stored_seen) set_seen.Reset().Bind(1, id).Bind(2, server.seen).Run();
  }
}

void Store::Impl::Forget(std::int64_t cutoff) {
  for (auto it = known.begin(); it != known.end();) {
    Known& server = it->second;
    server.stored_seen = server.seen;
    if (server.seen >= cutoff) {
      ++it;
      continue;
    }
    ids.erase(server.address);
    it = known.erase(it);
  }
}

Store::Impl::Known* Store::Impl::Find(std::uint64_t key, bool silent, std::int64_t cutoff,
                                      std::deque<Known>* passing) {
  if (const auto found = ids.find(key); found != ids.end()) return &known.at(found->second);
  find_server.Reset().Bind(1, static_cast<std::int64_t>(key));
  if (!find_server.Step()) return nullptr;
  Known server;
  server.id = find_server.Int(0);
  server.address = key;
  server.seen = server.stored_seen = find_server.Int(1);
  find_server.Reset();
  // A listed server silent for long is asked of the file at each round,
  // rather than held in memory for good.
  if (silent && server.seen < cutoff) return &passing->emplace_back(std::move(server));
  ids.emplace(key, server.id);
  return &known.emplace(server.id, std::move(server)).first->second;
}

const Store::Impl::InForce& Store::Impl::TextAt(Known& server, EventKind kind, std::int64_t t) {
  InForce& in_force = server.texts[kind == EventKind::kName ? 0 : 1];
  if (in_force.known && in_force.from <= t && t < in_force.until) return in_force;
  const auto k = static_cast<std::int64_t>(kind);
  event_in_force.Reset().Bind(1, server.id).Bind(2, k).Bind(3, t);
  if (event_in_force.Step()) {
    in_force.from = event_in_force.Int(0);
    in_force.text = std::string(event_in_force.Blob(1));
  } else {
    in_force.from = std::numeric_limits<std::int64_t>::min();
    in_force.text.clear();
  }
  event_in_force.Reset();
  in_force.until = next_event.Reset()
                       .Bind(1, server.id)
                       .Bind(2, k)
                       .Bind(3, t)
                       .Single()
                       .value_or(std::numeric_limits<std::int64_t>::max());
  in_force.known = true;
  return in_force;
}

void Store::Impl::DeleteServer(std::int64_t id) {
  for (sql::Statement& rows : delete_server) rows.Reset().Bind(1, id).Run();
}

std::vector<std::int64_t> Store::Impl::PushOut(std::int64_t count,
                                               const std::unordered_set<std::int64_t>& keep) {
  std::vector<std::int64_t> gone;
  // Through the servers by when the file says they were last heard from,
  // a batch at a time, the statement done before any row of it changes.
  std::int64_t after_seen = std::numeric_limits<std::int64_t>::min();
  std::int64_t after_id = std::numeric_limits<std::int64_t>::min();
  while (static_cast<std::int64_t>(gone.size()) < count) {
    std::vector<std::pair<std::int64_t, std::int64_t>> batch;  // id, seen
    oldest_unseen.Reset().Bind(1, count - static_cast<std::int64_t>(gone.size()));
    oldest_unseen.Bind(2, after_seen).Bind(3, after_id);
    while (oldest_unseen.Step()) batch.emplace_back(oldest_unseen.Int(0), oldest_unseen.Int(1));
    oldest_unseen.Reset();
    if (batch.empty()) break;
    std::tie(after_id, after_seen) = batch.back();
    for (const auto& [id, seen] : batch) {
      if (keep.contains(id)) continue;
      if (const auto found = known.find(id); found != known.end()) {
        Known& server = found->second;
        if (server.seen > seen) {
          // Heard from since the file was told: it goes to its place, and
          // comes up again only once it is among the longest unheard.
          set_seen.Reset().Bind(1, id).Bind(2, server.seen).Run();
          continue;
        }
      }
      DeleteServer(id);
      gone.push_back(id);
    }
  }
  return gone;
}

void Store::Impl::Gone(const std::vector<std::int64_t>& gone) {
  if (gone.empty()) return;
  const std::unordered_set<std::int64_t> ids_gone(gone.begin(), gone.end());
  for (std::int64_t id : gone) {
    if (const auto found = known.find(id); found != known.end()) {
      ids.erase(found->second.address);
      known.erase(found);
    }
  }
  for (OpenRollups* open : {&hourly, &daily}) {
    std::erase_if(open->buckets,
                  [&](const auto& bucket) { return ids_gone.contains(bucket.first.server); });
  }
  if (servers_in_file >= 0) servers_in_file -= static_cast<std::int64_t>(gone.size());
}

void Store::Impl::WriteRound(const Round& round) {
  if (round.samples.empty()) return;
  struct Written {
    Known* server;
    std::optional<Answer> answer;
  };
  struct TextChange {
    Known* server;
    EventKind kind;
    const std::string* text;
  };
  std::vector<Written> written;
  written.reserve(round.samples.size());
  std::vector<TextChange> changes;
  std::vector<std::uint64_t> added;
  std::vector<std::int64_t> gone;
  std::deque<Known> passing;
  try {
    sql::Transaction transaction(db.get());
    // Each sample's server, as memory or the file knows it; the new ones
    // are made once room is made for them.
    std::vector<Known*> servers(round.samples.size(), nullptr);
    std::vector<std::size_t> new_samples;
    std::unordered_set<std::uint64_t> new_keys;
    for (std::size_t i = 0; i < round.samples.size(); ++i) {
      const Sample& sample = round.samples[i];
      const std::uint64_t key = AddressKey(sample.address);
      servers[i] = Find(key, !sample.answered, round.t - kRawKeepSeconds, &passing);
      if (!servers[i] && new_keys.insert(key).second) new_samples.push_back(i);
    }
    if (!new_samples.empty()) {
      if (servers_in_file < 0) servers_in_file = count_servers.Reset().Single().value_or(0);
      const std::int64_t over =
          servers_in_file + static_cast<std::int64_t>(new_samples.size()) - kMostServers;
      if (over > 0) {
        std::unordered_set<std::int64_t> in_round;
        for (const Known* server : servers) {
          if (server) in_round.insert(server->id);
        }
        gone = PushOut(over, in_round);
        // A round of more servers than the file may hold records those
        // it has room for.
        const auto short_of = static_cast<std::size_t>(over) - gone.size();
        new_samples.resize(new_samples.size() - std::min(short_of, new_samples.size()));
      }
      for (std::size_t i : new_samples) {
        const std::uint64_t key = AddressKey(round.samples[i].address);
        insert_server.Reset().Bind(1, static_cast<std::int64_t>(key)).Bind(2, round.t).Run();
        Known server;
        server.id = sqlite3_last_insert_rowid(db.get());
        server.address = key;
        server.seen = server.stored_seen = round.t;
        ids.emplace(key, server.id);
        known.emplace(server.id, std::move(server));
        added.push_back(key);
      }
      // The new servers, and one named again after its first sample.
      for (std::size_t i = 0; i < round.samples.size(); ++i) {
        if (servers[i]) continue;
        if (const auto id = ids.find(AddressKey(round.samples[i].address)); id != ids.end()) {
          servers[i] = &known.at(id->second);
        }
      }
    }
    // In the table's order, so that each page is met once and in turn.
    std::vector<std::pair<Known*, const Sample*>> order;
    order.reserve(round.samples.size());
    for (std::size_t i = 0; i < round.samples.size(); ++i) {
      if (servers[i]) order.emplace_back(servers[i], &round.samples[i]);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first->id < b.first->id; });
    // A round of the open hour goes to the open rounds; one from before it
    // (the clock was set back) straight to the closed ones.
    const bool open_hour = round.t >= hourly.mark;
    sql::Statement& insert = open_hour ? insert_open_round : insert_round;
    if (open_hour && !order.empty()) insert_open_time.Reset().Bind(1, round.t).Run();
    for (const auto& [server, sample_in_round] : order) {
      const Sample& sample = *sample_in_round;
      insert.Reset().Bind(1, server->id).Bind(2, round.t).Bind(3, round.beat_s);
      // Unbound parameters are NULL: "no answer".
      if (sample.answered) {
        insert.Bind(4, sample.players).Bind(5, sample.max_players).Bind(6, sample.ping_ms);
      }
      insert.Run();
      if (sqlite3_changes(db.get()) == 0) continue;  // recorded at this second already
      written.push_back({server, AnswerOf(sample)});
      if (!sample.answered) continue;
      for (EventKind kind : {EventKind::kName, EventKind::kMap}) {
        const std::string& text = kind == EventKind::kName ? sample.name : sample.map;
        if (text == TextAt(*server, kind, round.t).text) continue;
        insert_event.Reset()
            .Bind(1, server->id)
            .Bind(2, static_cast<std::int64_t>(kind))
            .Bind(3, round.t)
            .BindBlob(4, text)
            .Run();
        changes.push_back({server, kind, &text});
      }
    }
    // A round from before a mark (the clock was set back) goes straight
    // into the closed rollup.
    for (OpenRollups* open : {&hourly, &daily}) {
      if (round.t >= open->mark) continue;
      for (const Written& w : written) {
        Rollup one;
        one.t = BucketStart(round.t, SpanOf(open->resolution));
        one.Add(w.answer, round.t);
        open->merge.Reset().Bind(1, w.server->id);
        schema::BindRollup(open->merge, one);
        open->merge.Run();
      }
    }
    transaction.Commit();
  } catch (const sql::SqlError&) {
    for (std::uint64_t key : added) {
      known.erase(ids.at(key));
      ids.erase(key);
    }
    throw;
  }
  if (servers_in_file >= 0) servers_in_file += static_cast<std::int64_t>(added.size());
  Gone(gone);
  for (OpenRollups* open : {&hourly, &daily}) {
    if (round.t < open->mark) continue;
    const std::int64_t span = SpanOf(open->resolution);
    const std::int64_t start = BucketStart(round.t, span);
    for (const Written& w : written) {
      Rollup& rollup = open->buckets[{w.server->id, start}];
      rollup.t = start;
      rollup.span = span;
      rollup.Add(w.answer, round.t);
    }
  }
  for (const Written& w : written) {
    if (w.answer) w.server->seen = round.t;
  }
  for (const TextChange& change : changes) {
    InForce& in_force = change.server->texts[change.kind == EventKind::kName ? 0 : 1];
    // The next event after this one, if any, stays where it was.
    in_force.from = round.t;
    in_force.text = *change.text;
  }
}

Store::Store(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Store::~Store() = default;

std::unique_ptr<Store> Store::Open(const std::string& path, WallClock& clock, OpenResult* result,
                                   const std::atomic<bool>* stop) {
  return OpenLocked(path, clock, result, stop, nullptr);
}

std::unique_ptr<Store> Store::StartAnew(std::unique_ptr<Store> damaged, OpenResult* result,
                                        std::string* aside) {
  Impl& old = *damaged->impl_;
  const std::string path = old.path;
  WallClock& clock = old.clock;
  const std::atomic<bool>* stop = old.stop;
  std::unique_ptr<FileLock> lock = std::move(old.lock);
  damaged.reset();  // closed before the file is moved
  *aside = MoveAside(path, clock.Now());
  if (aside->empty()) return nullptr;
  return OpenLocked(path, clock, result, stop, std::move(lock));
}

std::unique_ptr<Store> Store::OpenLocked(const std::string& path, WallClock& clock,
                                         OpenResult* result, const std::atomic<bool>* stop,
                                         std::unique_ptr<FileLock> lock) {
  *result = {};
  std::string damage;
  while (true) {
    std::string why = PrepareFile(path, &lock);
    auto impl = std::make_unique<Impl>(path, clock, stop);
    OpenResult::Status status =
        why == kInUse ? OpenResult::Status::kBusy : OpenResult::Status::kUnavailable;
    if (why.empty()) {
      try {
        status = impl->Start(&why);
      } catch (const sql::SqlError& error) {
        impl.reset();  // closed before the file is moved
        if (error.damaged() && damage.empty()) {
          damage = error.what();
          result->aside = MoveAside(path, clock.Now());
          if (!result->aside.empty()) continue;
          why = "it is damaged (" + damage + ") and cannot be moved aside: " + SystemReason(errno);
        } else {
          why = error.what();
          if (error.busy()) status = OpenResult::Status::kBusy;
        }
      }
    }
    result->status = status;
    switch (status) {
      case OpenResult::Status::kOpened:
        if (!damage.empty()) {
          result->status = OpenResult::Status::kStartedAnew;
          result->message = "the history file " + path + " was damaged (" + damage +
                            "); it was moved aside to " + result->aside +
                            " and a new history started";
        }
        impl->lock = std::move(lock);
        return std::unique_ptr<Store>(new Store(std::move(impl)));
      case OpenResult::Status::kNewerSchema:
        result->message = "the history file " + path + " was written by a newer program (" + why +
                          ", this one knows " + std::to_string(schema::kVersion) +
                          "); it is left as it is and no history is kept";
        return nullptr;
      case OpenResult::Status::kBusy:
        result->aside.clear();
        // Said as the user would look for it: which file, and what holds it.
        result->message = why == kInUse
                              ? path + ": " + kInUse
                              : "the history file " + path + " is locked by another program (" +
                                    why + "); rounds are dropped until it can be opened";
        return nullptr;
      default:
        result->aside.clear();
        result->message =
            "the history file " + path + " cannot be used (" + why + "); no history is kept";
        return nullptr;
    }
  }
}

bool Store::Record(const Round& round) {
  impl_->error_text.clear();
  impl_->damaged = false;
  try {
    impl_->CloseBuckets(round.t);
    impl_->WriteRound(round);
    if (impl_->log_pages >= kLogPagesCeiling) Checkpoint();
    return true;
  } catch (const sql::SqlError& error) {
    return impl_->Fail(error);
  }
}

bool Store::TrimStep() {
  Impl& s = *impl_;
  if (!s.trim_due) return false;
  const std::int64_t now = s.clock.Now();
  const std::int64_t raw_cutoff = std::min({now - kRawKeepSeconds, s.hourly.mark, s.daily.mark});
  const std::int64_t kept_cutoff = now - kHourlyKeepSeconds;
  try {
    while (true) {
      if (!s.trim_server) {
        s.next_server.Reset().Bind(1, s.trim_after);
        if (!s.next_server.Step()) break;
        s.trim_server = s.next_server.Int(0);
        s.trim_seen = s.next_server.Int(1);
        s.next_server.Reset();
        s.trim_phase = 0;
      }
      const std::int64_t server = *s.trim_server;
      for (; s.trim_phase < s.trim_phases.size(); ++s.trim_phase) {
        Impl::TrimPhase& phase = s.trim_phases[s.trim_phase];
        const bool events = phase.kind != EventKind{};
        const std::int64_t cutoff = phase.raw ? raw_cutoff : kept_cutoff;
        phase.oldest.Reset().Bind(1, server);
        if (events) phase.oldest.Bind(2, static_cast<std::int64_t>(phase.kind)).Bind(4, now);
        const std::optional<std::int64_t> oldest = phase.oldest.Single();
        if (!oldest || *oldest >= cutoff) continue;
        const std::int64_t end = std::min(cutoff, BucketStart(*oldest, kDaySeconds) + kDaySeconds);
        sql::Transaction transaction(s.db.get());
        phase.trim.Reset().Bind(1, server).Bind(2, static_cast<std::int64_t>(phase.kind));
        phase.trim.Bind(3, end);
        if (events) phase.trim.Bind(4, now);
        phase.trim.Run();
        transaction.Commit();
        return true;
      }
      s.trim_after = server;
      s.trim_server.reset();
      // A server with no raw round left was not recorded for as long as
      // they are kept: it goes, with its rollups and events. One heard from
      // since has the round it was heard in.
      std::int64_t seen = s.trim_seen;
      if (const auto found = s.known.find(server); found != s.known.end()) {
        seen = std::max(seen, found->second.seen);
      }
      if (seen >= now - kRawKeepSeconds || s.has_rounds.Reset().Bind(1, server).Single() ||
          s.has_open_rounds.Reset().Bind(1, server).Single()) {
        continue;
      }
      sql::Transaction transaction(s.db.get());
      s.DeleteServer(server);
      transaction.Commit();
      s.Gone({server});
      return true;
    }
  } catch (const sql::SqlError& error) {
    s.trim_due = false;
    return s.Fail(error);
  }
  s.trim_due = false;
  s.trim_after = 0;
  return false;
}

std::size_t Store::servers_in_memory() const {
  return impl_->known.size();
}

void Store::Checkpoint() {
  sqlite3_wal_checkpoint_v2(impl_->db.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

const std::string& Store::path() const {
  return impl_->path;
}

const std::string& Store::error() const {
  return impl_->error_text;
}

bool Store::damaged() const {
  return impl_->damaged;
}

}  // namespace drelmar::history
