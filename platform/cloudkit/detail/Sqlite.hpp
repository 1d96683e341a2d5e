// A thin owner of one SQLite connection and its prepared statements, for
// the SQLite implementation only. Every failure throws SqliteFailure; a busy
// or locked database throws SqliteBusy, which callers turn into the
// retryable zoneBusy error.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/foundation/Bytes.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace platform::cloudkit::detail {

class SqliteFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SqliteBusy : public SqliteFailure {
 public:
  using SqliteFailure::SqliteFailure;
};

class SqliteStatement {
 public:
  SqliteStatement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  /// Clears bindings and rewinds; call before binding a new use.
  SqliteStatement& reset();
  SqliteStatement& bind(int index, std::string_view text);
  SqliteStatement& bind(int index, platform::foundation::ByteView bytes);
  SqliteStatement& bind(int index, std::int64_t number);
  SqliteStatement& bind(int index, double number);
  /// True while a row is ready.
  bool step();
  /// Steps to the end.
  void run();

  enum class Kind { integer, real, text, blob, null };
  [[nodiscard]] Kind kind(int column) const;
  [[nodiscard]] std::int64_t integer(int column) const;
  [[nodiscard]] double real(int column) const;
  [[nodiscard]] std::string text(int column) const;
  [[nodiscard]] platform::foundation::Bytes blob(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_;
};

class SqliteConnection {
 public:
  /// Opens or creates the file; throws SqliteFailure.
  SqliteConnection(const std::filesystem::path& path, std::chrono::milliseconds busyTimeout);
  ~SqliteConnection();
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  void exec(const char* sql);
  /// The statement for this text, prepared once per connection and reset on each call.
  SqliteStatement& statement(const char* sql);
  [[nodiscard]] std::int64_t changes() const;
  /// Rewinds every statement, so that none holds a read snapshot open.
  void resetAll();

 private:
  sqlite3* db_ = nullptr;
  std::map<std::string, std::unique_ptr<SqliteStatement>, std::less<>> statements_;
  std::map<std::string, sqlite3_stmt*, std::less<>> raw_;
};

/// BEGIN on construction, ROLLBACK unless commit() ran.
class SqliteTransaction {
 public:
  SqliteTransaction(SqliteConnection& connection, bool immediate);
  ~SqliteTransaction();
  void commit();

 private:
  SqliteConnection& connection_;
  bool open_ = true;
};

}  // namespace platform::cloudkit::detail
