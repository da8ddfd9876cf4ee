// A thin layer over SQLite's C API for this library's own use (not part of
// its interface). A failed call throws SqlError with SQLite's code and
// message, so the steps of a write read straight through, and each public
// call turns a failure into its result in one place.
#ifndef DRELMAR_HISTORY_SQLITE_H_
#define DRELMAR_HISTORY_SQLITE_H_

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace drelmar::history::sql {

class SqlError : public std::runtime_error {
 public:
  SqlError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  // SQLite's extended result code.
  int code() const { return code_; }
  // The file is damaged or no database at all, as opposed to locked, full,
  // or not ours to write.
  bool damaged() const {
    const int primary = code_ & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
  }
  // Another connection holds a lock this one waited for in vain.
  bool busy() const {
    const int primary = code_ & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
  }

 private:
  int code_;
};

// Throws SqlError for `rc` unless it is SQLITE_OK, with `db`'s message.
void Check(sqlite3* db, int rc);

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;

// Opens `path` with `flags` (SQLITE_OPEN_*), never creating it unless the
// flags say so, each connection for one thread at a time, and waiting
// `busy_timeout_ms` at most for a lock. The file is whatever is on disk,
// which anyone may have written: the connection is defensive (the schema
// cannot be written around SQLite), and runs no trigger and no view, so
// what a statement does is what it says. When `stop` is given, a statement
// that runs while it is true ends at once with SQLITE_INTERRUPT, however
// long it would have run. Throws SqlError.
Db Open(const std::string& path, int flags, int busy_timeout_ms,
        const std::atomic<bool>* stop = nullptr);

// Runs `sql`, one or more statements without parameters.
void Exec(sqlite3* db, const char* sql);

// A prepared statement, kept and reused.
class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, std::string_view sql);

  // Resets the statement and clears its parameters for the next use.
  Statement& Reset();
  Statement& Bind(int index, std::int64_t value);
  Statement& BindNull(int index);
  Statement& BindBlob(int index, std::string_view bytes);
  Statement& BindText(int index, std::string_view text);
  // Steps once: true with a row to read, false when done.
  bool Step();
  // Runs a statement that returns no rows.
  void Run() {
    while (Step()) {
    }
  }

  // Steps once and returns the first column of the row, then resets: none
  // when there is no row or the value is NULL.
  std::optional<std::int64_t> Single();

  std::int64_t Int(int column) const { return sqlite3_column_int64(stmt_.get(), column); }
  bool IsNull(int column) const { return sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL; }
  std::string_view Blob(int column) const;

 private:
  struct Finalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
  };
  sqlite3* db_ = nullptr;
  std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
};

// The first column of the first row of `sql`; `otherwise` when there is no
// row or it is NULL.
std::int64_t QueryInt(sqlite3* db, const char* sql, std::int64_t otherwise = 0);

// A write transaction: BEGIN IMMEDIATE takes the write lock at once (within
// the busy timeout), so it never fails half-way for want of it. Rolled back
// unless committed.
class Transaction {
 public:
  explicit Transaction(sqlite3* db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit();

 private:
  sqlite3* db_;
  bool open_ = true;
};

// A read transaction: every read inside it sees one state of the file. In
// WAL a reader never waits on the writer.
class ReadTransaction {
 public:
  explicit ReadTransaction(sqlite3* db);
  ~ReadTransaction();
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

 private:
  sqlite3* db_;
};

}  // namespace drelmar::history::sql

#endif  // DRELMAR_HISTORY_SQLITE_H_
