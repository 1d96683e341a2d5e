// What only the SQLite implementation does: its files, busy databases,
// records written by other writers, and a writer killed mid-transaction.
#include "platform/cloudkit/SqliteCloudKit.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/cloudkit/tests/ContractFixtures.hpp"

namespace platform::cloudkit::testing {
namespace {

using boost::asio::awaitable;
using platform::foundation::Bytes;

/// A raw connection to the database file, as another writer has.
class RawDatabase {
 public:
  explicit RawDatabase(const std::filesystem::path& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    sqlite3_busy_timeout(db_, 2000);
  }
  ~RawDatabase() { sqlite3_close(db_); }
  void exec(const std::string& sql) {
    char* message = nullptr;
    int status = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    EXPECT_EQ(status, SQLITE_OK) << sql << ": " << (message ? message : "");
    sqlite3_free(message);
  }
  bool tryExec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }
  std::string single(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(statement, 0);
      if (text) out = reinterpret_cast<const char*>(text);
    }
    sqlite3_finalize(statement);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

RecordRef saveOne(const std::shared_ptr<Container>& device, RecordRef record) {
  auto db = device->privateCloudDatabase();
  auto result = run([&]() -> awaitable<ModifyRecordsResult> {
    std::vector<RecordRef> saving;
    saving.push_back(record);
    co_return co_await db->modifyRecords(saving, {}, SavePolicy::changedKeys, true);
  });
  auto entry = result.saveResults.at(record->recordID());
  if (entry.error) throw CloudKitError(entry.error);
  return entry.record;
}

RecordRef fetchOne(const std::shared_ptr<Container>& device, const RecordID& id) {
  auto db = device->privateCloudDatabase();
  return run([&]() -> awaitable<RecordRef> { co_return co_await db->record(id); });
}

TEST(SqliteCloudKitTests, FilesLieWhereTheLayoutSays) {
  SqliteFixture fixture;
  auto device = fixture.device();
  auto record = std::make_shared<Record>("Thing", RecordID("one"));
  record->setValue("name", FieldValue(std::string("x")));
  (void)saveOne(device, record);
  EXPECT_TRUE(std::filesystem::exists(fixture.databaseFile()));
  RawDatabase raw(fixture.databaseFile());
  EXPECT_EQ(raw.single("PRAGMA user_version"), "1");
  EXPECT_EQ(raw.single("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(raw.single("SELECT type || ':' || value FROM fields WHERE name = 'name'"), "string:x");
  EXPECT_EQ(raw.single("SELECT strict FROM pragma_table_list WHERE name = 'fields'"), "1");

  for (const char* bad : {"", ".hidden", "../escape", "a/b", "white space"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(SqliteCloudKit::makeContainer(fixture.options(), bad), nullptr);
  }
  EXPECT_THROW(SqliteCloudKit::writeAccount(fixture.options().directory, AccountStatus::available, "../x"),
               std::invalid_argument);
}

TEST(SqliteCloudKitTests, TheAccountFileDecidesTheAccount) {
  testsupport::TemporaryDirectory directory{"cloudkit-sqlite"};
  SqliteCloudKitOptions options;
  options.directory = directory.path();
  auto device = SqliteCloudKit::makeContainer(options, containerIdentifier);
  auto status = [&] { return run([&]() -> awaitable<AccountStatus> { co_return co_await device->accountStatus(); }); };
  EXPECT_EQ(status(), AccountStatus::noAccount);  // no file
  SqliteCloudKit::writeAccount(directory.path(), static_cast<AccountStatus>(7), std::nullopt);
  EXPECT_EQ(static_cast<int>(status()), 7);
  for (const char* text : {"not json", "{}", "{\"accountStatus\": \"1\"}", "{\"accountStatus\": 1.5}",
                           "{\"accountStatus\": 1, \"userRecordName\": \"../up\"}"}) {
    SCOPED_TRACE(text);
    std::ofstream(SqliteCloudKit::accountFile(directory.path())) << text;
    try {
      (void)status();
      ADD_FAILURE() << "no error";
    } catch (const CloudKitError& error) {
      EXPECT_TRUE(error.object()->is(CKErrorCode::internalError));
    }
  }
}

TEST(SqliteCloudKitTests, AnotherWritersLockIsTheRetryableZoneBusyError) {
  SqliteFixture fixture;
  auto device = fixture.device();
  (void)saveOne(device, std::make_shared<Record>("Thing", RecordID("warm")));
  RawDatabase other(fixture.databaseFile());
  other.exec("BEGIN IMMEDIATE");
  auto record = std::make_shared<Record>("Thing", RecordID("blocked"));
  try {
    (void)saveOne(device, record);
    ADD_FAILURE() << "no error";
  } catch (const CloudKitError& error) {
    ASSERT_TRUE(error.object()->is(CKErrorCode::zoneBusy)) << error.object()->debugDescription();
    const auto* partial = error.object()->userInfoValue(partialErrorsByItemIDKey);
    ASSERT_TRUE(partial && partial->dictionary());
    EXPECT_EQ(partial->dictionary()->front().first, "_defaultZone/blocked");
  }
  // Readers still read while the write lock is held.
  EXPECT_TRUE(fetchOne(device, RecordID("warm")));
  other.exec("COMMIT");
  EXPECT_TRUE(saveOne(device, record));
}

TEST(SqliteCloudKitTests, ValuesOtherWritersLeftOfTheWrongKindReadAsMissing) {
  SqliteFixture fixture;
  auto device = fixture.device();
  auto record = std::make_shared<Record>("Thing", RecordID("mixed"));
  record->setValue("good", FieldValue(std::string("kept")));
  (void)saveOne(device, record);
  RawDatabase raw(fixture.databaseFile());
  // The CHECK constraints refuse a value of another kind than its tag...
  EXPECT_FALSE(raw.tryExec("INSERT INTO fields(record_id, name, type, value) SELECT id, 'n', 'int64', '1' FROM records"));
  raw.exec("PRAGMA ignore_check_constraints = ON");
  // ...so these come only from a writer that turned them off.
  raw.exec(
      "INSERT INTO fields(record_id, name, type, value) SELECT id, 'tagInteger', 'int64', 'text' FROM records;"
      "INSERT INTO fields(record_id, name, type, value) SELECT id, 'tagUnknown', 'list', 'x' FROM records;"
      "INSERT INTO fields(record_id, name, type, value) SELECT id, 'bad name', 'string', 'x' FROM records;"
      "INSERT INTO fields(record_id, name, type, value) SELECT id, 'tooBig', 'bytes', zeroblob(1100000) FROM records;"
      "INSERT INTO fields(record_id, name, type, value) SELECT id, 'badText', 'string', CAST(x'ff' AS TEXT) FROM records;");
  auto back = fetchOne(device, RecordID("mixed"));
  EXPECT_EQ(back->allKeys(), std::vector<std::string>{"good"});
}

TEST(SqliteCloudKitTests, ADatabaseOfANewerFormatIsRefused) {
  SqliteFixture fixture;
  auto device = fixture.device();
  (void)saveOne(device, std::make_shared<Record>("Thing", RecordID("a")));
  {
    RawDatabase raw(fixture.databaseFile());
    raw.exec("PRAGMA user_version = 9");
  }
  auto later = fixture.device();
  try {
    (void)fetchOne(later, RecordID("a"));
    ADD_FAILURE() << "no error";
  } catch (const CloudKitError& error) {
    EXPECT_TRUE(error.object()->is(CKErrorCode::badDatabase));
  }
}

/// What `command` printed on its first line of output ("" when it could not run).
std::string firstLineOf(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    if (std::fgets(buffer, sizeof buffer, pipe)) out = buffer;
    ::pclose(pipe);
  }
  return out;
}

TEST(SqliteCloudKitTests, AWriterKilledMidTransactionLosesNothingCommittedAndLeavesTheFileWhole) {
  SqliteFixture fixture;
  auto device = fixture.device();
  auto kept = std::make_shared<Record>("Thing", RecordID("kept"));
  kept->setValue("n", FieldValue(std::int64_t{1}));
  (void)saveOne(device, kept);

  // The writer commits ten records of its own, then saves a batch larger
  // than its page cache, so that pages of the open transaction reach the
  // write-ahead log, and is killed while it holds that transaction.
  int output[2];
  ASSERT_EQ(::pipe(output), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(output[1], STDOUT_FILENO);
    ::close(output[0]);
    ::close(output[1]);
    ::execl(CLOUDKIT_KILLED_WRITER, CLOUDKIT_KILLED_WRITER, fixture.options().directory.c_str(), containerIdentifier,
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(output[1]);
  std::string said;
  pollfd ready{output[0], POLLIN, 0};
  while (said.find('\n') == std::string::npos && ::poll(&ready, 1, 60'000) == 1) {
    char buffer[64];
    auto n = ::read(output[0], buffer, sizeof buffer);
    if (n <= 0) break;
    said.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(output[0]);
  EXPECT_EQ(said, "writing\n");
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  auto wal = fixture.databaseFile().string() + "-wal";
  ASSERT_TRUE(std::filesystem::exists(wal));
  EXPECT_GT(std::filesystem::file_size(wal), 1024u * 1024u) << "the transaction never reached the log";

  {
    RawDatabase raw(fixture.databaseFile());
    EXPECT_EQ(raw.single("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(raw.single("SELECT count(*) FROM records"), "11");
  }
  // The other device's own SQLite, Python's sqlite3 module, agrees.
  if (::access("/usr/bin/python3", X_OK) == 0) {
    EXPECT_EQ(firstLineOf("/usr/bin/python3 -c 'import sqlite3, sys; "
                          "db = sqlite3.connect(sys.argv[1]); "
                          "print(db.execute(\"PRAGMA integrity_check\").fetchone()[0], "
                          "db.execute(\"SELECT count(*) FROM records\").fetchone()[0])' '" +
                          fixture.databaseFile().string() + "'"),
              "ok 11\n");
  }
  auto later = fixture.device();
  EXPECT_EQ(fetchOne(later, RecordID("kept"))->int64("n"), 1);
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(fetchOne(later, RecordID("committed-" + std::to_string(i)))->int64("n"), i);
  }
  try {
    (void)fetchOne(later, RecordID("killed-0"));
    ADD_FAILURE() << "a record of the killed transaction is there";
  } catch (const CloudKitError& error) {
    EXPECT_TRUE(error.object()->is(CKErrorCode::unknownItem));
  }
  auto next = std::make_shared<Record>("Thing", RecordID("after"));
  EXPECT_TRUE(saveOne(later, next));
}

}  // namespace
}  // namespace platform::cloudkit::testing
