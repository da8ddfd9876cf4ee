/*
 * Reads the history database without writing to it. Open checks that the path is a regular file
 * carrying the expected application id and schema version, then prepares every statement once into
 * Impl. Each public query clears its output, looks up the server's id and fills the output inside
 * Guarded, which runs one read transaction, turns an SqlError into false plus a message, and
 * resets all statements. Rollups come from two sources split at the resolution's mark: stored rows
 * before it and rollups computed from raw rounds after it. Range puts a whole HistoryRange ending
 * at a given moment together from these readers, with its map events.
 */
#include "history/reader.h"

#include <algorithm>
#include <optional>

#include "history/schema.h"
#include "history/sqlite.h"
#include "history/store.h"
#include "platform/files.h"

namespace drelmar::history {

namespace {

// The column list of the stored rollup tables; Open appends each table's name and its WHERE
// clause.
constexpr const char kRollupColumns[] =
    "SELECT t, rounds, answered, players_min, players_max, players_sum, max_players, ping_min,"
    " ping_max, ping_sum, players_max_t, players_left_out FROM ";

}  // namespace

struct Reader::Impl {
  // The id of `server` in the file; none when it has never been recorded.
  std::optional<std::int64_t> ServerId(const TServerAddress& server) {
    // Binds the address key as a 64-bit integer; Single gives none when the server has no row.
    return server_id.Reset().Bind(1, static_cast<std::int64_t>(AddressKey(server))).Single();
  }
  void ReadRaw(std::int64_t server, std::int64_t from, std::int64_t to, std::vector<RawRound>* out);
  void ReadRollups(std::int64_t server, Resolution resolution, std::int64_t from, std::int64_t to,
                   std::vector<Rollup>* out);
  void ReadEvents(std::int64_t server, EventKind kind, std::int64_t from, std::int64_t to,
                  std::vector<Event>* out);
  // Runs `read` in one read transaction; false with `error` on failure.
  template <typename Read>
  bool Guarded(Read&& read) {
    // Cleared on every call, so error() describes only the latest call.
    error.clear();
    bool ok = true;
    try {
      // Only SqlError is caught; any other exception leaves this function without the resets
      // below.
      sql::ReadTransaction transaction(db.get());
      read();
    } catch (const sql::SqlError& e) {
      error = e.what();
      ok = false;
    }
    // A statement left on a row would hold its snapshot, and with it the
    // writer's log, until its next use.
    for (sql::Statement* statement : {&server_id, &raw, &mark, &open_rollups, &events,
                                      &event_before, &first_bucket, &stored[0], &stored[1]}) {
      // Runs after success and failure alike.
      statement->Reset();
    }
    return ok;
  }

  sql::Db db;
  std::string error;
  sql::Statement server_id, raw, mark, open_rollups, events, event_before, first_bucket;
  // Index 0 is the hourly table and index 1 the daily one, the same mapping Open and ReadRollups
  // use.
  sql::Statement stored[2];  // hourly, daily
};

void Reader::Impl::ReadRaw(std::int64_t server, std::int64_t from, std::int64_t to,
                           std::vector<RawRound>* out) {
  raw.Reset().Bind(1, server).Bind(2, from).Bind(3, to);
  while (raw.Step()) {
    RawRound round;
    round.t = raw.Int(0);
    round.beat_s = static_cast<std::int32_t>(raw.Int(1));
    // A null in the third column marks a round without an answer, and `answer` then stays empty.
    if (!raw.IsNull(2)) {
      round.answer =
          Answer{static_cast<std::int32_t>(raw.Int(2)), static_cast<std::int32_t>(raw.Int(3)),
                 static_cast<std::int32_t>(raw.Int(4))};
    }
    out->push_back(round);
  }
}

void Reader::Impl::ReadRollups(std::int64_t server, Resolution resolution, std::int64_t from,
                               std::int64_t to, std::vector<Rollup>* out) {
  // An empty or inverted range reads nothing.
  if (to <= from) return;
  const std::int64_t span = SpanOf(resolution);
  // The bounds are widened to whole buckets, so buckets cut by `from` or `to` are read in full;
  // `to - 1` keeps a `to` that lies on a bucket edge from adding one more bucket.
  const std::int64_t start = BucketStart(from, span);
  const std::int64_t end = BucketStart(to - 1, span) + span;
  // The moment from which this resolution's buckets are not yet stored; with no mark it is 0, so
  // every bucket is computed from the rounds.
  const std::int64_t open_from =
      mark.Reset().BindText(1, schema::MarkName(resolution)).Single().value_or(0);

  sql::Statement& closed = stored[resolution == Resolution::kDay ? 1 : 0];
  // Stored buckets cover [start, min(end, open_from)) and computed ones cover [max(start,
  // open_from), end), so no bucket is read twice and the stored ones come first.
  closed.Reset().Bind(1, server).Bind(2, start).Bind(3, std::min(end, open_from));
  while (closed.Step()) out->push_back(schema::ReadRollup(closed, 0, span));
  open_rollups.Reset().Bind(1, server).Bind(2, std::max(start, open_from)).Bind(3, end);
  open_rollups.Bind(4, span);
  while (open_rollups.Step()) out->push_back(schema::ReadRollup(open_rollups, 0, span));
}

void Reader::Impl::ReadEvents(std::int64_t server, EventKind kind, std::int64_t from,
                              std::int64_t to, std::vector<Event>* out) {
  const auto k = static_cast<std::int64_t>(kind);
  // The latest event before `from` comes first, so the map in force at `from` is known even when
  // it changed earlier.
  event_before.Reset().Bind(1, server).Bind(2, k).Bind(3, from);
  if (event_before.Step()) out->push_back({event_before.Int(0), std::string(event_before.Blob(1))});
  events.Reset().Bind(1, server).Bind(2, k).Bind(3, from).Bind(4, to);
  while (events.Step()) out->push_back({events.Int(0), std::string(events.Blob(1))});
}

Reader::Reader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Reader::~Reader() = default;

std::unique_ptr<Reader> Reader::Open(const std::string& path, std::string* error) {
  const std::optional<FileStatus> status = StatusOf(path);
  if (!status || status->kind != FileKind::kRegular) {
    *error = path + ": no history file there";
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  try {
    // Opened read-only; kBusyTimeoutMs bounds the wait for a lock held by the writer.
    impl->db = sql::Open(path, SQLITE_OPEN_READONLY, kBusyTimeoutMs);
    sqlite3* d = impl->db.get();
    const auto version = sql::QueryInt(d, "PRAGMA user_version");
    // The ids are checked before any statement is prepared, because the statements name tables of
    // this schema; the message reports the file's own version.
    if (sql::QueryInt(d, "PRAGMA application_id") != schema::kApplicationId ||
        version != schema::kVersion) {
      *error = path + ": no history of version " + std::to_string(schema::kVersion) + " (version " +
               std::to_string(version) + ")";
      return nullptr;
    }
    impl->server_id = sql::Statement(d, "SELECT id FROM servers WHERE address = ?1");
    impl->raw = sql::Statement(d, schema::kRawRounds);
    impl->mark = sql::Statement(d, "SELECT t FROM marks WHERE name = ?1");
    impl->open_rollups = sql::Statement(d, schema::kRollupOfRounds);
    for (Resolution resolution : {Resolution::kHour, Resolution::kDay}) {
      impl->stored[resolution == Resolution::kDay ? 1 : 0] =
          sql::Statement(d, std::string(kRollupColumns) + schema::RollupTable(resolution) +
                                " WHERE server = ?1 AND t >= ?2 AND t < ?3 ORDER BY t");
    }
    impl->event_before = sql::Statement(d,
                                        "SELECT t, text FROM events WHERE server = ?1 AND"
                                        " kind = ?2 AND t < ?3 ORDER BY t DESC LIMIT 1");
    impl->events = sql::Statement(d,
                                  "SELECT t, text FROM events WHERE server = ?1 AND kind = ?2"
                                  " AND t >= ?3 AND t < ?4 ORDER BY t");
    // The earliest time in either the daily table or the raw rounds; min ignores the NULL from a
    // side with no rows.
    impl->first_bucket =
        sql::Statement(d,
                       "SELECT min(t) FROM (SELECT min(t) AS t FROM daily WHERE server = ?1"
                       " UNION ALL SELECT min(t) FROM rounds WHERE server = ?1)");
  } catch (const sql::SqlError& e) {
    *error = path + ": " + e.what();
    return nullptr;
  }
  return std::unique_ptr<Reader>(new Reader(std::move(impl)));
}

bool Reader::Raw(const TServerAddress& server, std::int64_t from, std::int64_t to,
                 std::vector<RawRound>* out) {
  // Cleared first, so a server never recorded yields an empty result together with true.
  out->clear();
  const bool ok = impl_->Guarded([&] {
    if (const auto id = impl_->ServerId(server)) impl_->ReadRaw(*id, from, to, out);
  });
  // A failure part-way through drops the rows already read.
  if (!ok) out->clear();
  return ok;
}

bool Reader::Rollups(const TServerAddress& server, Resolution resolution, std::int64_t from,
                     std::int64_t to, std::vector<Rollup>* out) {
  out->clear();
  const bool ok = impl_->Guarded([&] {
    if (const auto id = impl_->ServerId(server)) {
      impl_->ReadRollups(*id, resolution, from, to, out);
    }
  });
  if (!ok) out->clear();
  return ok;
}

bool Reader::Events(const TServerAddress& server, EventKind kind, std::int64_t from,
                    std::int64_t to, std::vector<Event>* out) {
  out->clear();
  const bool ok = impl_->Guarded([&] {
    if (const auto id = impl_->ServerId(server)) impl_->ReadEvents(*id, kind, from, to, out);
  });
  if (!ok) out->clear();
  return ok;
}

bool Reader::Range(const TServerAddress& server, HistoryRange range, std::int64_t now,
                   RangeData* out) {
  *out = {};
  out->range = range;
  out->resolution = RangeResolution(range);
  // `to` is exclusive, so now = 1000 reads up to t = 1000 inclusive.
  out->to = now + 1;  // the round that ended at `now` is in
  // The all-time range starts as one day and is widened below to the day bucket of the server's
  // first record.
  out->from = out->to - (range == HistoryRange::kAll ? kDaySeconds : RangeSeconds(range));
  const bool ok = impl_->Guarded([&] {
    const auto id = impl_->ServerId(server);
    if (!id) return;
    if (range == HistoryRange::kAll) {
      if (const auto first = impl_->first_bucket.Reset().Bind(1, *id).Single()) {
        out->from = std::min(out->from, BucketStart(*first, kDaySeconds));
      }
    }
    if (out->resolution == Resolution::kRaw) {
      impl_->ReadRaw(*id, out->from, out->to, &out->raw);
    } else {
      impl_->ReadRollups(*id, out->resolution, out->from, out->to, &out->rollups);
    }
    impl_->ReadEvents(*id, EventKind::kMap, out->from, out->to, &out->maps);
  });
  // On failure no partial data survives, though the range, resolution and bounds set above remain.
  if (!ok) {
    out->raw.clear();
    out->rollups.clear();
    out->maps.clear();
  }
  return ok;
}

// The message of the latest failed call, or empty after one that succeeded.
const std::string& Reader::error() const {
  return impl_->error;
}

}  // namespace drelmar::history
