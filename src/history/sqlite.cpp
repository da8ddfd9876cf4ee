#include "history/sqlite.h"

#include <utility>

namespace drelmar::history::sql {

namespace {

// How many of SQLite's virtual machine steps run between two looks at the
// stop flag: some microseconds, against a load on each step that cannot
// be measured.
constexpr int kStepsBetweenStopChecks = 1000;

int Stopped(void* stop) {
  return static_cast<const std::atomic<bool>*>(stop)->load(std::memory_order_relaxed) ? 1 : 0;
}

}  // namespace

void Check(sqlite3* db, int rc) {
  if (rc == SQLITE_OK) return;
  const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  throw SqlError(db ? sqlite3_extended_errcode(db) : rc, message);
}

Db Open(const std::string& path, int flags, int busy_timeout_ms, const std::atomic<bool>* stop) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw,
                                 flags | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE, nullptr);
  Db db(raw);  // a handle comes back even when the open failed, for its message
  Check(db.get(), rc);
  // Before the first statement reads the schema: a trigger planted in the
  // file could otherwise run for ever inside our own insert.
  for (const auto& [option, value] :
       {std::pair{SQLITE_DBCONFIG_DEFENSIVE, 1}, std::pair{SQLITE_DBCONFIG_ENABLE_TRIGGER, 0},
        std::pair{SQLITE_DBCONFIG_ENABLE_VIEW, 0}}) {
    Check(db.get(), sqlite3_db_config(db.get(), option, value, nullptr));
  }
  Check(db.get(), sqlite3_busy_timeout(db.get(), busy_timeout_ms));
  if (stop) {
    sqlite3_progress_handler(db.get(), kStepsBetweenStopChecks, &Stopped,
                             const_cast<std::atomic<bool>*>(stop));
  }
  return db;
}

void Exec(sqlite3* db, const char* sql) {
  Check(db, sqlite3_exec(db, sql, nullptr, nullptr, nullptr));
}

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  sqlite3_stmt* raw = nullptr;
  Check(db, sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                               SQLITE_PREPARE_PERSISTENT, &raw, nullptr));
  stmt_.reset(raw);
}

Statement& Statement::Reset() {
  // The result of the last step was handled (or thrown) when it came.
  sqlite3_reset(stmt_.get());
  sqlite3_clear_bindings(stmt_.get());
  return *this;
}

Statement& Statement::Bind(int index, std::int64_t value) {
  Check(db_, sqlite3_bind_int64(stmt_.get(), index, value));
  return *this;
}

Statement& Statement::BindNull(int index) {
  Check(db_, sqlite3_bind_null(stmt_.get(), index));
  return *this;
}

Statement& Statement::BindBlob(int index, std::string_view bytes) {
  Check(db_, sqlite3_bind_blob64(stmt_.get(), index, bytes.data(), bytes.size(), SQLITE_STATIC));
  return *this;
}

Statement& Statement::BindText(int index, std::string_view text) {
  Check(db_, sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), SQLITE_STATIC,
                                 SQLITE_UTF8));
  return *this;
}

bool Statement::Step() {
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Check(db_, rc);
  return false;
}

std::optional<std::int64_t> Statement::Single() {
  std::optional<std::int64_t> value;
  if (Step() && !IsNull(0)) value = Int(0);
  Reset();
  return value;
}

std::string_view Statement::Blob(int column) const {
  const void* data = sqlite3_column_blob(stmt_.get(), column);
  const int size = sqlite3_column_bytes(stmt_.get(), column);
  return data ? std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(size))
              : std::string_view{};
}

std::int64_t QueryInt(sqlite3* db, const char* sql, std::int64_t otherwise) {
  return Statement(db, sql).Single().value_or(otherwise);
}

Transaction::Transaction(sqlite3* db) : db_(db) {
  Exec(db, "BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
  if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::Commit() {
  Exec(db_, "COMMIT");
  open_ = false;
}

ReadTransaction::ReadTransaction(sqlite3* db) : db_(db) {
  Exec(db, "BEGIN");
}

ReadTransaction::~ReadTransaction() {
  sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
}

}  // namespace drelmar::history::sql
