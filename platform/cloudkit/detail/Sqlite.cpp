#include "platform/cloudkit/detail/Sqlite.hpp"

#include <sqlite3.h>

namespace platform::cloudkit::detail {

namespace {

[[noreturn]] void fail(sqlite3* db, int status, std::string_view what) {
  std::string message = std::string(what) + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(status));
  int primary = status & 0xff;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) throw SqliteBusy(message);
  throw SqliteFailure(message);
}

void check(sqlite3* db, int status, std::string_view what) {
  if (status != SQLITE_OK) fail(db, status, what);
}

}  // namespace

SqliteStatement& SqliteStatement::reset() {
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
  return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::string_view text) {
  check(db_, sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8), "bind");
  return *this;
}

SqliteStatement& SqliteStatement::bind(int index, platform::foundation::ByteView bytes) {
  static const std::uint8_t empty = 0;
  check(db_, sqlite3_bind_blob64(statement_, index, bytes.empty() ? &empty : bytes.data(), bytes.size(),
                                 SQLITE_TRANSIENT),
        "bind");
  return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::int64_t number) {
  check(db_, sqlite3_bind_int64(statement_, index, number), "bind");
  return *this;
}

SqliteStatement& SqliteStatement::bind(int index, double number) {
  check(db_, sqlite3_bind_double(statement_, index, number), "bind");
  return *this;
}

bool SqliteStatement::step() {
  int status = sqlite3_step(statement_);
  if (status == SQLITE_ROW) return true;
  if (status == SQLITE_DONE) return false;
  sqlite3_reset(statement_);
  fail(db_, status, "step");
}

void SqliteStatement::run() {
  while (step()) {
  }
}

SqliteStatement::Kind SqliteStatement::kind(int column) const {
  switch (sqlite3_column_type(statement_, column)) {
    case SQLITE_INTEGER: return Kind::integer;
    case SQLITE_FLOAT: return Kind::real;
    case SQLITE_TEXT: return Kind::text;
    case SQLITE_BLOB: return Kind::blob;
    default: return Kind::null;
  }
}

std::int64_t SqliteStatement::integer(int column) const { return sqlite3_column_int64(statement_, column); }

double SqliteStatement::real(int column) const { return sqlite3_column_double(statement_, column); }

std::string SqliteStatement::text(int column) const {
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  int size = sqlite3_column_bytes(statement_, column);
  return data ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

platform::foundation::Bytes SqliteStatement::blob(int column) const {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
  int size = sqlite3_column_bytes(statement_, column);
  return data ? platform::foundation::Bytes(data, data + size) : platform::foundation::Bytes();
}

SqliteConnection::SqliteConnection(const std::filesystem::path& path, std::chrono::milliseconds busyTimeout) {
  int status = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                               nullptr);
  if (status != SQLITE_OK) {
    std::string message = "open " + path.string() + ": " + (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(status));
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw SqliteFailure(message);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, static_cast<int>(busyTimeout.count()));
}

SqliteConnection::~SqliteConnection() {
  for (auto& [sql, statement] : raw_) sqlite3_finalize(statement);
  sqlite3_close_v2(db_);
}

void SqliteConnection::exec(const char* sql) {
  char* message = nullptr;
  int status = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  if (status != SQLITE_OK) {
    std::string text = message ? message : sqlite3_errstr(status);
    sqlite3_free(message);
    int primary = status & 0xff;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) throw SqliteBusy(text);
    throw SqliteFailure(text);
  }
}

SqliteStatement& SqliteConnection::statement(const char* sql) {
  if (auto it = statements_.find(std::string_view(sql)); it != statements_.end()) return it->second->reset();
  sqlite3_stmt* raw = nullptr;
  check(db_, sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr), "prepare");
  raw_.emplace(sql, raw);
  auto& statement = statements_[sql];
  statement = std::make_unique<SqliteStatement>(db_, raw);
  return *statement;
}

void SqliteConnection::resetAll() {
  for (auto& [sql, statement] : raw_) sqlite3_reset(statement);
}

std::int64_t SqliteConnection::changes() const { return sqlite3_changes64(db_); }

SqliteTransaction::SqliteTransaction(SqliteConnection& connection, bool immediate) : connection_(connection) {
  connection_.exec(immediate ? "BEGIN IMMEDIATE" : "BEGIN");
}

SqliteTransaction::~SqliteTransaction() {
  if (!open_) return;
  connection_.resetAll();
  try {
    connection_.exec("ROLLBACK");
  } catch (...) {
    // A failed rollback leaves SQLite's own rollback on the next use; nothing more to do here.
  }
}

void SqliteTransaction::commit() {
  connection_.resetAll();
  connection_.exec("COMMIT");
  open_ = false;
}

}  // namespace platform::cloudkit::detail
