// The cloud database on this machine: each container's private database is
// an SQLite file, beside an account file that says who is signed in.
// Several processes that open the same directory are several devices of one
// account: what one saves, the others fetch and query. There is no sync to
// any server; sharing stops at the processes that share the files.
//
// Files under the directory:
//   account.json                               {"accountStatus": 1, "userRecordName": "_5f3c..."}
//   <container identifier>/<user record name>.sqlite
// A missing account file means no account (status noAccount). The database
// keeps STRICT tables: zones, records (one row per record, its type, change
// tag and dates in seconds since 1970), fields (one row per field: its name,
// a kind tag "string", "bytes", "int64", "double" or "date", and the value
// stored as that kind, which CHECK constraints hold to), and the schema of
// record types and fields. One transaction per modify; a database another
// process holds beyond the busy timeout is the retryable zoneBusy error.
//
//   SqliteCloudKitOptions options{.directory = dir};
//   SqliteCloudKit::writeAccount(dir, AccountStatus::available, "_device-owner");
//   auto container = SqliteCloudKit::makeContainer(options, "com.example.app");
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/cloudkit/Container.hpp"
#include "platform/cloudkit/SchemaMode.hpp"

namespace platform::cloudkit {

struct SqliteCloudKitOptions {
  std::filesystem::path directory;
  SchemaMode schemaMode = SchemaMode::development;
  /// How long a call waits for another process's write before it fails with zoneBusy.
  std::chrono::milliseconds busyTimeout{2000};
  /// Records per query page.
  std::size_t maximumResultsPerQuery = 200;
  /// Field bytes per query page.
  std::size_t maximumQueryPageBytes = 16 * 1024 * 1024;
  /// Runs inside each modify's write transaction, after its writes and before the commit (for tests).
  std::function<void()> beforeCommit;
};

struct SqliteCloudKit {
  SqliteCloudKit() = delete;

  /// The database format this build reads and writes (the file's user_version).
  static constexpr int formatVersion = 1;

  /// The container of an identifier (letters, digits, ".", "-" and "_", not
  /// starting with "."); null for any other identifier. Opens no file yet.
  [[nodiscard]] static std::shared_ptr<Container> makeContainer(const SqliteCloudKitOptions& options,
                                                                const std::string& containerIdentifier);
  [[nodiscard]] static ContainerFactory containerFactory(SqliteCloudKitOptions options);

  [[nodiscard]] static std::filesystem::path accountFile(const std::filesystem::path& directory);
  [[nodiscard]] static std::filesystem::path databaseFile(const std::filesystem::path& directory,
                                                          const std::string& containerIdentifier,
                                                          const std::string& userRecordName);
  /// Replaces the account file atomically. A user record name is letters,
  /// digits, "_" and "-"; throws std::invalid_argument for another.
  static void writeAccount(const std::filesystem::path& directory, AccountStatus status,
                           const std::optional<std::string>& userRecordName);
};

}  // namespace platform::cloudkit
