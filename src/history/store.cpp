#include "history/store.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <unordered_map>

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
  // A server's latest texts, read from its events when it is first met.
  struct Texts {
    bool known = false;
    std::string name;
    std::string map;
  };
  // One kind of record the trim goes over, a server at a time.
  struct TrimPhase {
    sql::Statement oldest;  // ?1 server, ?2 kind: the oldest time that may go
    sql::Statement trim;    // ?1 server, ?2 kind, ?3 end: deletes what may go before the end
    EventKind kind;         // for the events' phases
    bool raw;               // the raw rounds', whose cutoff waits for their rollups
  };

  Impl(const std::string& path, WallClock& clock, const std::atomic<bool>* stop)
      : path(path), clock(clock), stop(stop) {}

  OpenResult::Status Start(std::string* why);
  void Prepare();
  void LoadOpenRollups(OpenRollups& open);
  void CloseBuckets(std::int64_t t);
  void WriteRound(const Round& round);
  std::int64_t ServerId(const TServerAddress& address, std::vector<std::uint64_t>* added);
  Texts& TextsOf(std::int64_t server);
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

  std::unordered_map<std::uint64_t, std::int64_t> ids;  // AddressKey -> servers.id
  std::vector<std::int64_t> server_order;               // every id, for the trim's cursor
  std::vector<Texts> texts;                             // by id
  OpenRollups hourly{Resolution::kHour};
  OpenRollups daily{Resolution::kDay};

  sql::Statement insert_server, insert_round, insert_open_round, insert_open_time;
  sql::Statement insert_event, latest_event, set_mark;
  sql::Statement move_open_rounds, drop_open_rounds, drop_open_times;
  std::vector<TrimPhase> trim_phases;
  bool trim_due = true;
  std::size_t trim_server = 0;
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
  sql::Statement servers(db.get(), "SELECT id, address FROM servers ORDER BY id");
  while (servers.Step()) {
    const std::int64_t id = servers.Int(0);
    ids.emplace(static_cast<std::uint64_t>(servers.Int(1)), id);
    server_order.push_back(id);
  }
  texts.resize(server_order.empty() ? 1 : static_cast<std::size_t>(server_order.back()) + 1);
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
  insert_server = sql::Statement(d, "INSERT INTO servers(address) VALUES (?1)");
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
  latest_event = sql::Statement(
      d, "SELECT text FROM events WHERE server = ?1 AND kind = ?2 ORDER BY t DESC LIMIT 1");
  set_mark = sql::Statement(d, "UPDATE marks SET t = ?2 WHERE name = ?1");
  for (OpenRollups* open : {&hourly, &daily}) {
    open->merge = sql::Statement(d, schema::MergeRollup(open->resolution));
  }

  // Events may go, all but each server's latest of a kind.
  constexpr const char kEventsBeforeLatest[] =
      "FROM events WHERE server = ?1 AND kind = ?2 AND t < "
      "(SELECT max(t) FROM events WHERE server = ?1 AND kind = ?2)";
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
    }
  }
  transaction.Commit();
  for (Closing& c : closing) {
    for (const BucketKey& key : c.keys) c.open->buckets.erase(key);
    c.open->mark = c.mark;
    if (c.open == &daily) trim_due = true;
  }
}

std::int64_t Store::Impl::ServerId(const TServerAddress& address,
                                   std::vector<std::uint64_t>* added) {
  const std::uint64_t key = AddressKey(address);
  if (const auto found = ids.find(key); found != ids.end()) return found->second;
  insert_server.Reset().Bind(1, static_cast<std::int64_t>(key)).Run();
  const std::int64_t id = sqlite3_last_insert_rowid(db.get());
  ids.emplace(key, id);
  server_order.push_back(id);
  added->push_back(key);
  return id;
}

Store::Impl::Texts& Store::Impl::TextsOf(std::int64_t server) {
  const auto index = static_cast<std::size_t>(server);
  if (index >= texts.size()) texts.resize(index + 1);
  Texts& known = texts[index];
  if (!known.known) {
    for (EventKind kind : {EventKind::kName, EventKind::kMap}) {
      latest_event.Reset().Bind(1, server).Bind(2, static_cast<std::int64_t>(kind));
      std::string text = latest_event.Step() ? std::string(latest_event.Blob(0)) : std::string();
      latest_event.Reset();
      (kind == EventKind::kName ? known.name : known.map) = std::move(text);
    }
    known.known = true;
  }
  return known;
}

void Store::Impl::WriteRound(const Round& round) {
  if (round.samples.empty()) return;
  struct Written {
    std::int64_t server;
    std::optional<Answer> answer;
  };
  struct TextChange {
    std::int64_t server;
    EventKind kind;
    const std::string* text;
  };
  std::vector<Written> written;
  written.reserve(round.samples.size());
  std::vector<TextChange> changes;
  std::vector<std::uint64_t> added;
  const std::size_t known_servers = server_order.size();
  try {
    sql::Transaction transaction(db.get());
    // In the table's order, so that each page is met once and in turn.
    std::vector<std::pair<std::int64_t, const Sample*>> order;
    order.reserve(round.samples.size());
    for (const Sample& sample : round.samples) {
      order.emplace_back(ServerId(sample.address, &added), &sample);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // A round of the open hour goes to the open rounds; one from before it
    // (the clock was set back) straight to the closed ones.
    const bool open_hour = round.t >= hourly.mark;
    sql::Statement& insert = open_hour ? insert_open_round : insert_round;
    if (open_hour && !order.empty()) insert_open_time.Reset().Bind(1, round.t).Run();
    for (const auto& [server, sample_in_round] : order) {
      const Sample& sample = *sample_in_round;
      insert.Reset().Bind(1, server).Bind(2, round.t).Bind(3, round.beat_s);
      // Unbound parameters are NULL: "no answer".
      if (sample.answered) {
        insert.Bind(4, sample.players).Bind(5, sample.max_players).Bind(6, sample.ping_ms);
      }
      insert.Run();
      if (sqlite3_changes(db.get()) == 0) continue;  // recorded at this second already
      written.push_back({server, AnswerOf(sample)});
      if (!sample.answered) continue;
      const Texts& now = TextsOf(server);
      for (EventKind kind : {EventKind::kName, EventKind::kMap}) {
        const std::string& text = kind == EventKind::kName ? sample.name : sample.map;
        if (text == (kind == EventKind::kName ? now.name : now.map)) continue;
        insert_event.Reset()
            .Bind(1, server)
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
        one.Add(w.answer);
        open->merge.Reset().Bind(1, w.server);
        schema::BindRollup(open->merge, one);
        open->merge.Run();
      }
    }
    transaction.Commit();
  } catch (const sql::SqlError&) {
    for (std::uint64_t key : added) ids.erase(key);
    server_order.resize(known_servers);
    throw;
  }
  for (OpenRollups* open : {&hourly, &daily}) {
    if (round.t < open->mark) continue;
    const std::int64_t span = SpanOf(open->resolution);
    const std::int64_t start = BucketStart(round.t, span);
    for (const Written& w : written) {
      Rollup& rollup = open->buckets[{w.server, start}];
      rollup.t = start;
      rollup.span = span;
      rollup.Add(w.answer);
    }
  }
  for (const TextChange& change : changes) {
    Texts& now = texts[static_cast<std::size_t>(change.server)];
    (change.kind == EventKind::kName ? now.name : now.map) = *change.text;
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
    for (; s.trim_server < s.server_order.size(); ++s.trim_server, s.trim_phase = 0) {
      const std::int64_t server = s.server_order[s.trim_server];
      for (; s.trim_phase < s.trim_phases.size(); ++s.trim_phase) {
        Impl::TrimPhase& phase = s.trim_phases[s.trim_phase];
        const std::int64_t cutoff = phase.raw ? raw_cutoff : kept_cutoff;
        phase.oldest.Reset().Bind(1, server);
        if (phase.kind != EventKind{}) phase.oldest.Bind(2, static_cast<std::int64_t>(phase.kind));
        const std::optional<std::int64_t> oldest = phase.oldest.Single();
        if (!oldest || *oldest >= cutoff) continue;
        const std::int64_t end = std::min(cutoff, BucketStart(*oldest, kDaySeconds) + kDaySeconds);
        sql::Transaction transaction(s.db.get());
        phase.trim.Reset().Bind(1, server).Bind(2, static_cast<std::int64_t>(phase.kind));
        phase.trim.Bind(3, end).Run();
        transaction.Commit();
        return true;
      }
    }
  } catch (const sql::SqlError& error) {
    s.trim_due = false;
    return s.Fail(error);
  }
  s.trim_due = false;
  s.trim_server = 0;
  s.trim_phase = 0;
  return false;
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
