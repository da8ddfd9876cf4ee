// The SQLite that the Windows build compiles for itself from Debian's source
// (cmake/WindowsBuild.cmake), used as the history uses it: a file in WAL
// mode, in a folder with a Cyrillic name as a Russian user's profile has,
// written by one connection while others read it, one of them on a thread
// of its own.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace drelmar {
namespace {

namespace fs = std::filesystem;

struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;

// As the history opens its files: one connection a thread, extended codes.
Db Open(const fs::path& file, int flags) {
  const std::u8string name = file.u8string();
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(reinterpret_cast<const char*>(name.c_str()), &raw,
                                 flags | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE, nullptr);
  Db db(raw);
  EXPECT_EQ(rc, SQLITE_OK) << sqlite3_errstr(rc);
  return db;
}

// The result code of running `sql`, with the message when it failed.
::testing::AssertionResult Exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  const std::string text = message ? message : "";
  sqlite3_free(message);
  if (rc == SQLITE_OK) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << sql << ": " << sqlite3_errstr(rc) << ": " << text;
}

// The first column of the first row of `sql`, as text; "" without a row.
std::string QueryText(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    return "";
  }
  std::string text;
  if (sqlite3_step(statement) == SQLITE_ROW) {
    const auto* bytes = sqlite3_column_text(statement, 0);
    text = bytes ? reinterpret_cast<const char*>(bytes) : "";
  }
  sqlite3_finalize(statement);
  return text;
}

TEST(WindowsSqliteTest, IsBuiltForConnectionsOnSeveralThreads) {
  // Serialized by default; the history's connections ask for one a thread.
  EXPECT_EQ(sqlite3_threadsafe(), 1);
}

TEST(WindowsSqliteTest, ReadersSeeWhatTheWriterCommitsInWalModeWithoutWaiting) {
  const testing::TempDir temp;
  const fs::path folder = temp.path() / fs::path(u8"история");
  fs::create_directories(folder);
  const fs::path file = folder / "history.sqlite";

  const Db writer = Open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(writer);
  ASSERT_EQ(QueryText(writer.get(), "PRAGMA journal_mode = WAL"), "wal");
  ASSERT_TRUE(Exec(writer.get(), "CREATE TABLE rounds(id INTEGER PRIMARY KEY, at INTEGER)"));
  ASSERT_TRUE(Exec(writer.get(), "INSERT INTO rounds(at) VALUES (1)"));
  // The commit went to the log beside the file, named as SQLite names it
  // everywhere, in the folder whose name Windows holds in UTF-16.
  EXPECT_TRUE(fs::exists(folder / "history.sqlite-wal"));

  // A reader opened read-only, as the history's reader and the exporter
  // open the file, holds its snapshot while the writer goes on: in WAL
  // mode neither waits for the other.
  const Db reader = Open(file, SQLITE_OPEN_READONLY);
  ASSERT_TRUE(reader);
  EXPECT_EQ(QueryText(reader.get(), "PRAGMA journal_mode"), "wal");
  ASSERT_TRUE(Exec(reader.get(), "BEGIN"));
  EXPECT_EQ(QueryText(reader.get(), "SELECT count(*) FROM rounds"), "1");
  EXPECT_TRUE(Exec(writer.get(), "INSERT INTO rounds(at) VALUES (2)"));
  EXPECT_EQ(QueryText(reader.get(), "SELECT count(*) FROM rounds"), "1");
  ASSERT_TRUE(Exec(reader.get(), "COMMIT"));
  EXPECT_EQ(QueryText(reader.get(), "SELECT count(*) FROM rounds"), "2");

  // A connection of another thread reads the same.
  std::string seen;
  std::thread([&] {
    const Db other = Open(file, SQLITE_OPEN_READONLY);
    if (other) seen = QueryText(other.get(), "SELECT group_concat(at) FROM rounds");
  }).join();
  EXPECT_EQ(seen, "1,2");
}

}  // namespace
}  // namespace drelmar
