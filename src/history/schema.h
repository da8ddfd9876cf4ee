// The history file's tables, their versions and the steps between them
// (not part of the library's interface). The store writes by them and the
// reader reads by them.
//
//   servers  id INTEGER PRIMARY KEY, address INTEGER UNIQUE (AddressKey),
//            seen: a small number stands for the address in every other
//            table. `seen` is when the server last answered (its first
//            round when it never has), kept to the hour: the store writes
//            it as each hour closes, and drops the servers longest unseen
//            first when it holds kMostServers.
//   rounds   (server, t) -> beat, players, max_players, ping. The raw rounds
//            of the closed hours; players, max_players and ping are NULL for
//            "no answer". WITHOUT ROWID, so one server's rounds lie together
//            in key order: a day of one server is a few adjacent pages.
//   open_rounds  (t, server) -> the same, for the rounds of the open hour,
//            which move to `rounds` in one go when the hour closes. In time
//            order a round's rows are appended together to a few pages,
//            where in `rounds` each server's would dirty a page of its own:
//            ten thousand servers made ten thousand pages of log a round.
//   open_times  t: the times of the open rounds, so that one server's are
//            found by a seek a round rather than a scan of every server's.
//   events   (server, kind, t) -> text: a name or map from t on.
//   hourly, daily  (server, t) -> rounds, answered, players_min,
//            players_max, players_sum, max_players, ping_min, ping_max,
//            ping_sum, players_max_t, players_left_out: rollups of the
//            rounds of an hour or a UTC day. min and max are NULL when no
//            round was answered; the players' figures and players_max_t
//            (when the latest round with the maximum ended) are over the
//            counts in bounds alone (CountInBounds), NULL when there is
//            none, and players_left_out counts the others.
//   marks    name ('hour', 'day') -> t: every round before t is in that
//            table's rollups; later rounds are still open and made into
//            rollups from the raw rounds when read. No open round is before
//            the hour's mark.
//
// PRAGMA user_version is the version below, PRAGMA application_id says the
// file is ours.
#ifndef DRELMAR_HISTORY_SCHEMA_H_
#define DRELMAR_HISTORY_SCHEMA_H_

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "history/records.h"
#include "history/sqlite.h"

namespace drelmar::history::schema {

// Version 1 held rounds, servers and events; version 2 added the rollups
// and the open hour's tables; version 3 the moment of a rollup's maximum,
// its counts left out, and when each server was last heard from.
// A new file is made by the same steps an old one is upgraded by.
inline constexpr int kVersion = 3;

// "DrlH", in the file's header, so another program's database is told from
// ours before anything is written to it.
inline constexpr std::int32_t kApplicationId = 0x44726c48;

// Brings the file from `from` (0 for a new one) to kVersion inside the
// caller's transaction, setting user_version and application_id. Throws
// sql::SqlError.
void Upgrade(sqlite3* db, int from);

// What the schema of `db`, a file of `version`, holds that the steps up to
// that version do not make: tables, indexes, triggers and views, each as
// "<type> <name>", joined by ", "; empty when
// the schema is all ours. SQLite's own objects (sqlite_...) are left out.
// Another program, or a person, may have added to the file; what they
// added is no part of a history. Throws sql::SqlError.
std::string ForeignObjects(sqlite3* db, int version);

// The rollup tables' names and their marks' names.
const char* RollupTable(Resolution resolution);
const char* MarkName(Resolution resolution);

// The raw rounds of server ?1 with ?2 <= t < ?3, closed and open, in time
// order: t, beat, players, max_players, ping.
extern const char kRawRounds[];

// Rollups of the same rounds in buckets of ?4 seconds, one row a bucket in
// order: t, rounds, answered, players_min, players_max, players_sum,
// max_players, ping_min, ping_max, ping_sum, players_max_t,
// players_left_out.
extern const char kRollupOfRounds[];

// Rollups of the closed rounds with t >= ?2 in buckets of ?1 seconds, of
// every server in one statement (a seek a server), one row a server and
// bucket: server, then the columns of kRollupOfRounds.
extern const char kRollupOfClosedRounds[];

// The same of the open rounds.
extern const char kRollupOfOpenRounds[];

// Moves the open rounds before ?1 into `rounds` (a round already there stays
// as it is); the two statements after it drop them from the open tables.
extern const char kMoveOpenRounds[];
extern const char kDropOpenRounds[];
extern const char kDropOpenTimes[];

// Adds rollup ?1 (server), ?2 (t), then the figures in the order above, to
// the row of that server and bucket, or makes it.
std::string MergeRollup(Resolution resolution);

// The rollup of `span` in the row of `statement` whose columns, from
// `first` on, are t and the figures in the order above.
Rollup ReadRollup(const sql::Statement& statement, int first, std::int64_t span);

// Binds `rollup` to ?2 (t) and the figures after it, in the order above.
void BindRollup(sql::Statement& statement, const Rollup& rollup);

}  // namespace drelmar::history::schema

#endif  // DRELMAR_HISTORY_SCHEMA_H_
