#include "history/schema.h"

#include <set>
#include <string>
#include <string_view>
#include <tuple>

namespace drelmar::history::schema {

namespace {

// Each step brings the file from the version before it to its own.
constexpr const char* kSteps[kVersion] = {
    // 1: the raw rounds, the servers they belong to, and names and maps.
    "CREATE TABLE servers(id INTEGER PRIMARY KEY, address INTEGER NOT NULL UNIQUE);"
    "CREATE TABLE rounds(server INTEGER NOT NULL, t INTEGER NOT NULL, beat INTEGER NOT NULL,"
    "  players INTEGER, max_players INTEGER, ping INTEGER,"
    "  PRIMARY KEY (server, t)) WITHOUT ROWID;"
    "CREATE TABLE events(server INTEGER NOT NULL, kind INTEGER NOT NULL, t INTEGER NOT NULL,"
    "  text BLOB NOT NULL, PRIMARY KEY (server, kind, t)) WITHOUT ROWID;",

    // 2: hourly and daily rollups, and the open hour's rounds. The rollups
    // start empty with their marks at 0: every round kept is open, and the
    // store's start rolls them up.
    "CREATE TABLE hourly(server INTEGER NOT NULL, t INTEGER NOT NULL, rounds INTEGER NOT NULL,"
    "  answered INTEGER NOT NULL, players_min INTEGER, players_max INTEGER,"
    "  players_sum INTEGER NOT NULL, max_players INTEGER, ping_min INTEGER, ping_max INTEGER,"
    "  ping_sum INTEGER NOT NULL, PRIMARY KEY (server, t)) WITHOUT ROWID;"
    "CREATE TABLE daily(server INTEGER NOT NULL, t INTEGER NOT NULL, rounds INTEGER NOT NULL,"
    "  answered INTEGER NOT NULL, players_min INTEGER, players_max INTEGER,"
    "  players_sum INTEGER NOT NULL, max_players INTEGER, ping_min INTEGER, ping_max INTEGER,"
    "  ping_sum INTEGER NOT NULL, PRIMARY KEY (server, t)) WITHOUT ROWID;"
    "CREATE TABLE marks(name TEXT PRIMARY KEY, t INTEGER NOT NULL) WITHOUT ROWID;"
    "INSERT INTO marks VALUES ('hour', 0), ('day', 0);"
    "CREATE TABLE open_rounds(t INTEGER NOT NULL, server INTEGER NOT NULL,"
    "  beat INTEGER NOT NULL, players INTEGER, max_players INTEGER, ping INTEGER,"
    "  PRIMARY KEY (t, server)) WITHOUT ROWID;"
    "CREATE TABLE open_times(t INTEGER PRIMARY KEY);",

    // 3: the moment of each rollup's maximum, the rounds whose count its
    // players' figures leave out, and when each server was last heard
    // from. A rollup written before keeps the start of its hour or day as
    // its moment, and counts no round left out: what it was made of is
    // gone. A server was last heard from at its latest answer kept, or its
    // first round when it never answered.
    "ALTER TABLE hourly ADD COLUMN players_max_t INTEGER;"
    "ALTER TABLE hourly ADD COLUMN players_left_out INTEGER NOT NULL DEFAULT 0;"
    "UPDATE hourly SET players_max_t = t WHERE players_max IS NOT NULL;"
    "ALTER TABLE daily ADD COLUMN players_max_t INTEGER;"
    "ALTER TABLE daily ADD COLUMN players_left_out INTEGER NOT NULL DEFAULT 0;"
    "UPDATE daily SET players_max_t = t WHERE players_max IS NOT NULL;"
    "ALTER TABLE servers ADD COLUMN seen INTEGER NOT NULL DEFAULT 0;"
    "UPDATE servers SET seen = coalesce("
    "  (SELECT max(o.t) FROM open_times AS ot JOIN open_rounds AS o"
    "     ON o.t = ot.t AND o.server = servers.id WHERE o.players IS NOT NULL),"
    "  (SELECT t FROM rounds WHERE server = servers.id AND players IS NOT NULL"
    "     ORDER BY t DESC LIMIT 1),"
    "  (SELECT max(t) FROM daily WHERE server = servers.id AND answered > 0),"
    "  (SELECT min(t) FROM rounds WHERE server = servers.id),"
    "  (SELECT min(o.t) FROM open_times AS ot JOIN open_rounds AS o"
    "     ON o.t = ot.t AND o.server = servers.id),"
    "  (SELECT min(t) FROM daily WHERE server = servers.id), 0);"
    "CREATE INDEX servers_by_seen ON servers(seen, id);",
};

// The bound of CountInBounds as SQL text, checked against the constant.
#define DRELMAR_MOST_PLAYERS "100000"
constexpr std::int64_t NumberOf(std::string_view digits) {
  std::int64_t value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}
static_assert(NumberOf(DRELMAR_MOST_PLAYERS) == kMostPlayers);

// A round's offset in its bucket is below this (a day is 86,400 s), so
// that count * scale + offset orders the rounds by their count and, among
// equal counts, by their time: its maximum names the moment of the maximum
// count, in one pass, and stays within 64 bits for any 32-bit count.
#define DRELMAR_MOMENT_SCALE "131072"
static_assert(NumberOf(DRELMAR_MOMENT_SCALE) > kDaySeconds);

}  // namespace

void Upgrade(sqlite3* db, int from) {
  for (int version = from; version < kVersion; ++version) sql::Exec(db, kSteps[version]);
  sql::Exec(db, ("PRAGMA user_version = " + std::to_string(kVersion) + ";" +
                 "PRAGMA application_id = " + std::to_string(kApplicationId))
                    .c_str());
}

std::string ForeignObjects(sqlite3* db, int version) {
  // By kind, name and table, not by the text that made them: the same
  // table written out with other spacing is the same table.
  using Object = std::tuple<std::string, std::string, std::string>;
  constexpr const char kObjects[] =
      "SELECT type, name, tbl_name FROM sqlite_master"
      " WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\'";
  auto objects = [&](sqlite3* of) {
    std::set<Object> found;
    sql::Statement statement(of, kObjects);
    auto text = [&](int column) { return std::string(statement.Blob(column)); };
    while (statement.Step()) found.emplace(text(0), text(1), text(2));
    return found;
  };
  // Ours are whatever the same steps make in an empty database, so that a
  // new version's step needs no list kept beside it.
  const sql::Db ours = sql::Open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, 0);
  for (int step = 0; step < version && step < kVersion; ++step) sql::Exec(ours.get(), kSteps[step]);
  const std::set<Object> made = objects(ours.get());
  std::string foreign;
  for (const Object& object : objects(db)) {
    if (made.count(object)) continue;
    if (!foreign.empty()) foreign += ", ";
    foreign += std::get<0>(object) + " " + std::get<1>(object);
  }
  return foreign;
}

const char* RollupTable(Resolution resolution) {
  return resolution == Resolution::kDay ? "daily" : "hourly";
}

const char* MarkName(Resolution resolution) {
  return resolution == Resolution::kDay ? "day" : "hour";
}

#define DRELMAR_ROUNDS_OF_SERVER                                                          \
  "SELECT t, beat, players, max_players, ping FROM rounds"                                \
  " WHERE server = ?1 AND t >= ?2 AND t < ?3"                                             \
  " UNION ALL SELECT o.t, o.beat, o.players, o.max_players, o.ping FROM open_times AS ot" \
  " JOIN open_rounds AS o ON o.t = ot.t AND o.server = ?1 WHERE ot.t >= ?2 AND ot.t < ?3"
// clang-format off
// The player count where it is in bounds, NULL otherwise: the players'
// figures are over these alone.
#define DRELMAR_COUNTED \
  "(CASE WHEN players BETWEEN 0 AND " DRELMAR_MOST_PLAYERS " THEN players END)"
// The figures of a bucket of `span` seconds (a parameter), in the order
// ReadRollup reads them after t.
#define DRELMAR_ROLLUP_COLUMNS(span)                                         \
  " count(*), count(players),"                                               \
  " min(" DRELMAR_COUNTED "), max(" DRELMAR_COUNTED "),"                     \
  " ifnull(sum(" DRELMAR_COUNTED "), 0),"                                    \
  " max(max_players), min(ping), max(ping), ifnull(sum(ping), 0),"           \
  " max(t - t % " span ")"                                                   \
  "   + max(" DRELMAR_COUNTED " * " DRELMAR_MOMENT_SCALE " + t % " span ")"  \
  "   - max(" DRELMAR_COUNTED ") * " DRELMAR_MOMENT_SCALE ","                \
  " count(players) - count(" DRELMAR_COUNTED ")"

const char kRawRounds[] = DRELMAR_ROUNDS_OF_SERVER " ORDER BY t";

const char kRollupOfRounds[] =
    "SELECT t - t % ?4 AS b," DRELMAR_ROLLUP_COLUMNS("?4")
    " FROM (" DRELMAR_ROUNDS_OF_SERVER ") GROUP BY b ORDER BY b";

// Servers first (CROSS JOIN keeps that order): each seeks its rounds from
// ?2 on, where a scan would read every closed round of the week.
const char kRollupOfClosedRounds[] =
    "SELECT r.server, r.t - r.t % ?1 AS b," DRELMAR_ROLLUP_COLUMNS("?1")
    " FROM servers AS s CROSS JOIN rounds AS r WHERE r.server = s.id AND r.t >= ?2"
    " GROUP BY r.server, b";

const char kRollupOfOpenRounds[] =
    "SELECT server, t - t % ?1 AS b," DRELMAR_ROLLUP_COLUMNS("?1")
    " FROM open_rounds WHERE t >= ?2 GROUP BY server, b";
// clang-format on

#undef DRELMAR_ROUNDS_OF_SERVER
#undef DRELMAR_ROLLUP_COLUMNS
#undef DRELMAR_COUNTED
#undef DRELMAR_MOMENT_SCALE
#undef DRELMAR_MOST_PLAYERS

const char kMoveOpenRounds[] =
    "INSERT OR IGNORE INTO rounds SELECT server, t, beat, players, max_players, ping"
    " FROM open_rounds WHERE t < ?1 ORDER BY server, t";
const char kDropOpenRounds[] = "DELETE FROM open_rounds WHERE t < ?1";
const char kDropOpenTimes[] = "DELETE FROM open_times WHERE t < ?1";

std::string MergeRollup(Resolution resolution) {
  return std::string("INSERT INTO ") + RollupTable(resolution) +
         "(server, t, rounds, answered, players_min, players_max, players_sum, max_players,"
         " ping_min, ping_max, ping_sum, players_max_t, players_left_out)"
         " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)"
         " ON CONFLICT (server, t) DO UPDATE SET"
         " rounds = rounds + excluded.rounds, answered = answered + excluded.answered,"
         " players_min = coalesce(min(players_min, excluded.players_min), players_min,"
         "   excluded.players_min),"
         " players_max = coalesce(max(players_max, excluded.players_max), players_max,"
         "   excluded.players_max),"
         // Every SET reads the row as it was: the moment goes with the
         // greater maximum, the later of two equal ones.
         " players_max_t = CASE WHEN excluded.players_max IS NULL THEN players_max_t"
         "   WHEN players_max IS NULL OR excluded.players_max > players_max"
         "     OR (excluded.players_max = players_max AND excluded.players_max_t > players_max_t)"
         "   THEN excluded.players_max_t ELSE players_max_t END,"
         " players_sum = players_sum + excluded.players_sum,"
         " players_left_out = players_left_out + excluded.players_left_out,"
         " max_players = coalesce(max(max_players, excluded.max_players), max_players,"
         "   excluded.max_players),"
         " ping_min = coalesce(min(ping_min, excluded.ping_min), ping_min, excluded.ping_min),"
         " ping_max = coalesce(max(ping_max, excluded.ping_max), ping_max, excluded.ping_max),"
         " ping_sum = ping_sum + excluded.ping_sum";
}

Rollup ReadRollup(const sql::Statement& statement, int first, std::int64_t span) {
  Rollup rollup;
  rollup.span = span;
  rollup.t = statement.Int(first);
  rollup.rounds = static_cast<std::int32_t>(statement.Int(first + 1));
  rollup.answered = static_cast<std::int32_t>(statement.Int(first + 2));
  if (rollup.answered == 0) return rollup;
  rollup.players_left_out = static_cast<std::int32_t>(statement.Int(first + 11));
  if (rollup.players_counted() > 0) {
    rollup.players_min = static_cast<std::int32_t>(statement.Int(first + 3));
    rollup.players_max = static_cast<std::int32_t>(statement.Int(first + 4));
    rollup.players_sum = statement.Int(first + 5);
    rollup.players_max_t = statement.IsNull(first + 10) ? rollup.t : statement.Int(first + 10);
  }
  rollup.max_players = static_cast<std::int32_t>(statement.Int(first + 6));
  rollup.ping_min = static_cast<std::int32_t>(statement.Int(first + 7));
  rollup.ping_max = static_cast<std::int32_t>(statement.Int(first + 8));
  rollup.ping_sum = statement.Int(first + 9);
  return rollup;
}

void BindRollup(sql::Statement& statement, const Rollup& rollup) {
  statement.Bind(2, rollup.t).Bind(3, rollup.rounds).Bind(4, rollup.answered);
  statement.Bind(7, rollup.players_sum).Bind(11, rollup.ping_sum);
  statement.Bind(13, rollup.players_left_out);
  // "No answer" is NULL, which a later merge never takes for a figure.
  if (rollup.players_counted() > 0) {
    statement.Bind(5, rollup.players_min).Bind(6, rollup.players_max);
    statement.Bind(12, rollup.players_max_t);
  } else {
    for (int index : {5, 6, 12}) statement.BindNull(index);
  }
  if (rollup.answered == 0) {
    for (int index : {8, 9, 10}) statement.BindNull(index);
    return;
  }
  statement.Bind(8, rollup.max_players).Bind(9, rollup.ping_min).Bind(10, rollup.ping_max);
}

}  // namespace drelmar::history::schema
