// A history file of many servers, made straight in SQL in seconds where
// recording its rounds through the store would take minutes: for the tests
// and benchmarks of a writer's start on a large file. The rows are the ones
// the store itself leaves (see src/history/schema.h), the schema is the
// store's own.
#ifndef DRELMAR_TESTS_SUPPORT_LARGE_HISTORY_H_
#define DRELMAR_TESTS_SUPPORT_LARGE_HISTORY_H_

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "history/records.h"
#include "history/store.h"
#include "platform/fakes.h"

namespace drelmar::testing {

// The address of server `n` (from 1) of a large history: 10.x.y.z, one a
// number, at the game's port.
inline TServerAddress LargeHistoryServer(int n) {
  return {{10, static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
           static_cast<std::uint8_t>(n)},
          27960};
}

// The answer of sender `n` forged on a broadcast entry's subnet, one of
// many: 172.16.0.0/12 and on, each a server the history has not seen.
inline history::Sample ForgedSample(int n) {
  history::Sample sample;
  sample.address = {{172, static_cast<std::uint8_t>(16 + (n >> 16)),
                     static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)},
                    3122};
  sample.answered = true;
  sample.players = 1;
  sample.max_players = 16;
  sample.name = "forged " + std::to_string(n);
  sample.map = "dm1";
  return sample;
}

// Makes at `path`, where there is no file yet, what a writer leaves after
// recording `servers` servers (at most 2^24) every ten minutes from an hour
// before `hour` (which starts an hour) up to half an hour after it: each
// server with its name and map, two rounds and the rollup of the hour
// before, and two rounds of the hour at `hour`, still open. A store opened
// within that hour only reads it; one opened later rolls the hour up.
// Returns why it could not, empty when made.
inline std::string MakeLargeHistory(const std::string& path, int servers, std::int64_t hour) {
  {
    FakeWallClock clock(hour);
    history::OpenResult opened;
    if (!history::Store::Open(path, clock, &opened)) return opened.message;
  }
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, &sqlite3_close);
  if (rc != SQLITE_OK) return sqlite3_errstr(rc);
  const std::string n = std::to_string(servers);
  const std::string before = std::to_string(hour - history::kHourSeconds);
  const std::string at = std::to_string(hour);
  const std::string day = std::to_string(history::BucketStart(hour, history::kDaySeconds));
  // Server i's answer, the same in every round: players, max_players, ping.
  const std::string answer = "i % 16, 32, 40 + i % 80";
  const std::string numbers =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + n + ") ";
  std::string sql = "BEGIN;";
  // 10.x.y.z:27960, as AddressKey packs it.
  sql += "INSERT INTO servers(id, address) " + numbers +
         "SELECT i, ((10 << 24 | i) << 16) | 27960 FROM n;";
  sql += "INSERT INTO events(server, kind, t, text) " + numbers + "SELECT i, 1, " + before +
         ", '^1Server ^7number ' || i FROM n;";
  sql += "INSERT INTO events(server, kind, t, text) " + numbers + "SELECT i, 2, " + before +
         ", 'map' || (i % 12) FROM n;";
  for (int minute : {10, 40}) {
    const std::string closed = std::to_string(hour - history::kHourSeconds + minute * 60);
    const std::string open = std::to_string(hour + minute * 60);
    sql += "INSERT INTO rounds(server, t, beat, players, max_players, ping) " + numbers +
           "SELECT i, " + closed + ", 600, " + answer + " FROM n;";
    sql += "INSERT INTO open_times(t) VALUES (" + open + ");";
    sql += "INSERT INTO open_rounds(t, server, beat, players, max_players, ping) " + numbers +
           "SELECT " + open + ", i, 600, " + answer + " FROM n;";
  }
  sql +=
      "INSERT INTO hourly(server, t, rounds, answered, players_min, players_max, players_sum,"
      " max_players, ping_min, ping_max, ping_sum) " +
      numbers + "SELECT i, " + before +
      ", 2, 2, i % 16, i % 16, 2 * (i % 16), 32, 40 + i % 80, 40 + i % 80, 2 * (40 + i % 80)"
      " FROM n;";
  sql += "UPDATE marks SET t = " + at + " WHERE name = 'hour';";
  sql += "UPDATE marks SET t = " + day + " WHERE name = 'day';";
  sql += "COMMIT; PRAGMA wal_checkpoint(TRUNCATE);";
  char* message = nullptr;
  if (sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string why = message ? message : "failed";
    sqlite3_free(message);
    return why;
  }
  return {};
}

// Whether some process holds a lock on the file at `path`, as the kernel
// lists them (/proc/locks): looked at from outside, where trying the lock
// would take it from its writer for a moment. A writer's lock file held
// says that its open is under way.
inline bool FileLockedByAnyone(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  char id[64];
  std::snprintf(id, sizeof(id), " %02x:%02x:%llu ", ::major(info.st_dev), ::minor(info.st_dev),
                static_cast<unsigned long long>(info.st_ino));
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    if (line.find(" FLOCK ") != std::string::npos && line.find(id) != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace drelmar::testing

#endif  // DRELMAR_TESTS_SUPPORT_LARGE_HISTORY_H_
