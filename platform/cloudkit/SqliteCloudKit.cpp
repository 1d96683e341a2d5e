#include "platform/cloudkit/SqliteCloudKit.hpp"
#include "platform/foundation/Utf8.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "platform/cloudkit/detail/ServerRules.hpp"
#include "platform/cloudkit/detail/Sqlite.hpp"
#include "platform/concurrency/BlockingWork.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/foundation/Text.hpp"

namespace platform::cloudkit {

namespace fs = std::filesystem;
using detail::SqliteBusy;
using detail::SqliteConnection;
using detail::SqliteFailure;
using detail::SqliteStatement;
using detail::SqliteTransaction;
using detail::StoredRecord;
using platform::foundation::Date;

namespace {

constexpr std::size_t accountFileLimit = 64 * 1024;
/// Fields read per record; a record a writer of this layer made has fewer.
constexpr std::int64_t fieldsReadPerRecord = 1024;

bool isFileNameSafe(std::string_view name, bool allowDot) {
  if (name.empty() || name.size() > 255 || name.front() == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
              (allowDot && c == '.');
    if (!ok) return false;
  }
  return true;
}

bool isValidUserRecordName(std::string_view name) { return isFileNameSafe(name, false); }

constexpr const char* schemaSQL = R"SQL(
CREATE TABLE IF NOT EXISTS zones(
  zone_name TEXT NOT NULL,
  owner_name TEXT NOT NULL,
  PRIMARY KEY (zone_name, owner_name)
) STRICT;
CREATE TABLE IF NOT EXISTS records(
  id INTEGER PRIMARY KEY,
  zone_name TEXT NOT NULL,
  owner_name TEXT NOT NULL,
  record_name TEXT NOT NULL,
  record_type TEXT NOT NULL,
  change_tag TEXT NOT NULL,
  created_at REAL NOT NULL,
  modified_at REAL NOT NULL,
  UNIQUE (zone_name, owner_name, record_name)
) STRICT;
CREATE INDEX IF NOT EXISTS records_by_type ON records(zone_name, owner_name, record_type, id);
CREATE TABLE IF NOT EXISTS fields(
  record_id INTEGER NOT NULL REFERENCES records(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  type TEXT NOT NULL CHECK (type IN ('string', 'bytes', 'int64', 'double', 'date')),
  value ANY NOT NULL,
  CHECK ((type = 'string' AND typeof(value) = 'text') OR
         (type = 'bytes' AND typeof(value) = 'blob') OR
         (type = 'int64' AND typeof(value) = 'integer') OR
         (type IN ('double', 'date') AND typeof(value) = 'real')),
  PRIMARY KEY (record_id, name)
) STRICT;
CREATE INDEX IF NOT EXISTS fields_by_value ON fields(name, type, value);
CREATE TABLE IF NOT EXISTS schema_types(
  record_type TEXT PRIMARY KEY
) STRICT;
CREATE TABLE IF NOT EXISTS schema_fields(
  record_type TEXT NOT NULL,
  name TEXT NOT NULL,
  type TEXT NOT NULL CHECK (type IN ('string', 'bytes', 'int64', 'double', 'date')),
  PRIMARY KEY (record_type, name)
) STRICT;
CREATE TABLE IF NOT EXISTS counters(
  name TEXT PRIMARY KEY,
  value INTEGER NOT NULL
) STRICT;
)SQL";

// The account as the account file states it.
struct Account {
  AccountStatus status = AccountStatus::noAccount;
  std::optional<std::string> userRecordName;
};

Account readAccount(const fs::path& directory) {
  namespace pf = platform::foundation;
  std::optional<pf::Bytes> bytes;
  try {
    bytes = pf::readFile(SqliteCloudKit::accountFile(directory), accountFileLimit);
  } catch (const std::exception& error) {
    detail::throwError(CKErrorCode::internalError, std::string("The account file cannot be read: ") + error.what());
  }
  if (!bytes) return Account{};
  try {
    auto json = pf::parseJson(pf::ByteView(*bytes));
    Account account;
    account.status = static_cast<AccountStatus>(pf::requireInteger<std::int64_t>(json, "accountStatus"));
    account.userRecordName = pf::optionalString(json, "userRecordName");
    if (account.userRecordName && !isValidUserRecordName(*account.userRecordName))
      throw pf::JsonDecodingError("Invalid user record name.");
    return account;
  } catch (const pf::JsonDecodingError& error) {
    detail::throwError(CKErrorCode::internalError, "The account file does not decode: " + error.description());
  }
}

std::optional<FieldValue> readValue(FieldType type, SqliteStatement& row, int column) {
  using Kind = SqliteStatement::Kind;
  auto kind = row.kind(column);
  switch (type) {
    case FieldType::string: {
      if (kind != Kind::text) return std::nullopt;
      auto text = row.text(column);
      if (!platform::foundation::isValidUtf8(text)) return std::nullopt;
      return FieldValue(std::move(text));
    }
    case FieldType::bytes:
      if (kind != Kind::blob) return std::nullopt;
      return FieldValue(row.blob(column));
    case FieldType::int64:
      if (kind != Kind::integer) return std::nullopt;
      return FieldValue(row.integer(column));
    case FieldType::doubleValue:
      if (kind != Kind::real) return std::nullopt;
      return FieldValue(row.real(column));
    case FieldType::date:
      if (kind != Kind::real) return std::nullopt;
      return FieldValue(Date::fromTimeIntervalSince1970(row.real(column)));
  }
  return std::nullopt;
}

void bindValue(SqliteStatement& statement, int index, const FieldValue& value) {
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string>) {
          statement.bind(index, std::string_view(v));
        } else if constexpr (std::is_same_v<V, platform::foundation::Bytes>) {
          statement.bind(index, platform::foundation::ByteView(v));
        } else if constexpr (std::is_same_v<V, std::int64_t>) {
          statement.bind(index, v);
        } else if constexpr (std::is_same_v<V, double>) {
          statement.bind(index, v);
        } else {
          statement.bind(index, v.timeIntervalSince1970());
        }
      },
      value);
}

// The rules' store over one connection, inside the caller's transaction.
class SqliteStore final : public detail::Store {
 public:
  explicit SqliteStore(SqliteConnection& db) : db_(db) {}

  bool zoneExists(const RecordZoneID& zone) override {
    auto& s = db_.statement("SELECT 1 FROM zones WHERE zone_name = ?1 AND owner_name = ?2");
    s.bind(1, zone.zoneName).bind(2, zone.ownerName);
    return s.step();
  }

  void saveZone(const RecordZoneID& zone) override {
    db_.statement("INSERT OR IGNORE INTO zones(zone_name, owner_name) VALUES (?1, ?2)")
        .bind(1, zone.zoneName)
        .bind(2, zone.ownerName)
        .run();
  }

  void deleteZone(const RecordZoneID& zone) override {
    db_.statement("DELETE FROM records WHERE zone_name = ?1 AND owner_name = ?2")
        .bind(1, zone.zoneName)
        .bind(2, zone.ownerName)
        .run();
    db_.statement("DELETE FROM zones WHERE zone_name = ?1 AND owner_name = ?2")
        .bind(1, zone.zoneName)
        .bind(2, zone.ownerName)
        .run();
  }

  std::optional<StoredRecord> load(const RecordID& id) override {
    auto& s = db_.statement(
        "SELECT id, record_type, change_tag, created_at, modified_at FROM records "
        "WHERE zone_name = ?1 AND owner_name = ?2 AND record_name = ?3");
    s.bind(1, id.zoneID.zoneName).bind(2, id.zoneID.ownerName).bind(3, id.recordName);
    if (!s.step()) return std::nullopt;
    StoredRecord record;
    auto rowID = s.integer(0);
    record.recordType = s.text(1);
    record.recordID = id;
    record.changeTag = s.text(2);
    record.creationDate = Date::fromTimeIntervalSince1970(s.real(3));
    record.modificationDate = Date::fromTimeIntervalSince1970(s.real(4));
    s.reset();
    record.fields = loadFields(rowID, maximumRecordBytes);
    return record;
  }

  void put(const StoredRecord& record) override {
    const auto& id = record.recordID;
    auto& find = db_.statement("SELECT id FROM records WHERE zone_name = ?1 AND owner_name = ?2 AND record_name = ?3");
    find.bind(1, id.zoneID.zoneName).bind(2, id.zoneID.ownerName).bind(3, id.recordName);
    std::optional<std::int64_t> rowID;
    if (find.step()) rowID = find.integer(0);
    find.reset();
    if (rowID) {
      db_.statement("UPDATE records SET record_type = ?2, change_tag = ?3, created_at = ?4, modified_at = ?5 WHERE id = ?1")
          .bind(1, *rowID)
          .bind(2, record.recordType)
          .bind(3, record.changeTag)
          .bind(4, record.creationDate.timeIntervalSince1970())
          .bind(5, record.modificationDate.timeIntervalSince1970())
          .run();
      db_.statement("DELETE FROM fields WHERE record_id = ?1").bind(1, *rowID).run();
    } else {
      auto& insert = db_.statement(
          "INSERT INTO records(zone_name, owner_name, record_name, record_type, change_tag, created_at, modified_at) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) RETURNING id");
      insert.bind(1, id.zoneID.zoneName)
          .bind(2, id.zoneID.ownerName)
          .bind(3, id.recordName)
          .bind(4, record.recordType)
          .bind(5, record.changeTag)
          .bind(6, record.creationDate.timeIntervalSince1970())
          .bind(7, record.modificationDate.timeIntervalSince1970());
      if (!insert.step()) throw SqliteFailure("insert returned no row");
      rowID = insert.integer(0);
      insert.reset();
    }
    auto& field = db_.statement("INSERT INTO fields(record_id, name, type, value) VALUES (?1, ?2, ?3, ?4)");
    for (const auto& [name, value] : record.fields) {
      field.reset().bind(1, *rowID).bind(2, name).bind(3, fieldTypeTag(fieldType(value)));
      bindValue(field, 4, value);
      field.run();
    }
  }

  void remove(const RecordID& id) override {
    db_.statement("DELETE FROM records WHERE zone_name = ?1 AND owner_name = ?2 AND record_name = ?3")
        .bind(1, id.zoneID.zoneName)
        .bind(2, id.zoneID.ownerName)
        .bind(3, id.recordName)
        .run();
  }

  std::optional<FieldType> schemaField(const std::string& recordType, const std::string& field) override {
    auto& s = db_.statement("SELECT type FROM schema_fields WHERE record_type = ?1 AND name = ?2");
    s.bind(1, recordType).bind(2, field);
    if (!s.step()) return std::nullopt;
    return fieldTypeFromTag(s.text(0));
  }

  bool schemaHasType(const std::string& recordType) override {
    auto& s = db_.statement("SELECT 1 FROM schema_types WHERE record_type = ?1");
    s.bind(1, recordType);
    return s.step();
  }

  void addSchemaType(const std::string& recordType) override {
    db_.statement("INSERT OR IGNORE INTO schema_types(record_type) VALUES (?1)").bind(1, recordType).run();
  }

  void addSchemaField(const std::string& recordType, const std::string& field, FieldType type) override {
    db_.statement("INSERT OR IGNORE INTO schema_fields(record_type, name, type) VALUES (?1, ?2, ?3)")
        .bind(1, recordType)
        .bind(2, field)
        .bind(3, fieldTypeTag(type))
        .run();
  }

  std::uint64_t nextChangeNumber() override {
    auto& s = db_.statement(
        "INSERT INTO counters(name, value) VALUES ('change', 1) "
        "ON CONFLICT(name) DO UPDATE SET value = value + 1 RETURNING value");
    if (!s.step()) throw SqliteFailure("counter returned no row");
    auto value = s.integer(0);
    s.reset();
    return static_cast<std::uint64_t>(value);
  }

  Page query(const RecordZoneID& zone, const Query& query, std::size_t limit, std::size_t byteBudget) override {
    SqliteStatement* s = nullptr;
    if (query.predicate.isAlwaysTrue()) {
      s = &db_.statement(
          "SELECT id, record_name, change_tag, created_at, modified_at FROM records "
          "WHERE zone_name = ?1 AND owner_name = ?2 AND record_type = ?3 ORDER BY id LIMIT ?4");
    } else {
      s = &db_.statement(
          "SELECT id, record_name, change_tag, created_at, modified_at FROM records r "
          "WHERE zone_name = ?1 AND owner_name = ?2 AND record_type = ?3 AND EXISTS ("
          "SELECT 1 FROM fields f WHERE f.record_id = r.id AND f.name = ?5 AND f.type = ?6 AND f.value = ?7) "
          "ORDER BY id LIMIT ?4");
      s->bind(5, *query.predicate.key()).bind(6, fieldTypeTag(fieldType(*query.predicate.value())));
      bindValue(*s, 7, *query.predicate.value());
    }
    s->bind(1, zone.zoneName)
        .bind(2, zone.ownerName)
        .bind(3, query.recordType)
        .bind(4, static_cast<std::int64_t>(limit) + 1);
    struct Row {
      std::int64_t id;
      StoredRecord record;
    };
    std::vector<Row> rows;
    while (s->step()) {
      Row row;
      row.id = s->integer(0);
      row.record.recordType = query.recordType;
      row.record.recordID = RecordID(s->text(1), zone);
      row.record.changeTag = s->text(2);
      row.record.creationDate = Date::fromTimeIntervalSince1970(s->real(3));
      row.record.modificationDate = Date::fromTimeIntervalSince1970(s->real(4));
      rows.push_back(std::move(row));
    }
    Page page;
    std::size_t bytes = 0;
    for (auto& row : rows) {
      if (page.records.size() == limit || (!page.records.empty() && bytes >= byteBudget)) {
        page.more = true;
        break;
      }
      // A record only another writer could have made (a name this layer refuses) is passed over.
      if (!detail::isValidRecordName(row.record.recordID.recordName)) continue;
      row.record.fields = loadFields(row.id, maximumRecordBytes);
      for (const auto& [name, value] : row.record.fields) bytes += name.size() + fieldValueSize(value);
      page.records.push_back(std::move(row.record));
    }
    return page;
  }

 private:
  // The fields of a record, read within bounds: values of a kind other than
  // their tag, unknown tags, invalid names and values past the record's byte
  // limit are left out.
  Record::Fields loadFields(std::int64_t rowID, std::size_t recordLimit) {
    auto& s = db_.statement(
        "SELECT name, type, CASE WHEN length(value) <= ?2 THEN value END FROM fields "
        "WHERE record_id = ?1 ORDER BY name LIMIT ?3");
    s.bind(1, rowID).bind(2, static_cast<std::int64_t>(recordLimit)).bind(3, fieldsReadPerRecord);
    Record::Fields fields;
    std::size_t total = 0;
    while (s.step()) {
      auto name = s.text(0);
      auto type = fieldTypeFromTag(s.text(1));
      if (!type || !detail::isValidTypeOrFieldName(name)) continue;
      auto value = readValue(*type, s, 2);
      if (!value) continue;
      std::size_t size = name.size() + fieldValueSize(*value);
      if (total + size > recordLimit) continue;
      total += size;
      fields.emplace(std::move(name), std::move(*value));
    }
    return fields;
  }

  SqliteConnection& db_;
};

class SqliteDatabase final : public Database, public std::enable_shared_from_this<SqliteDatabase> {
 public:
  SqliteDatabase(SqliteCloudKitOptions options, std::string containerIdentifier)
      : options_(std::move(options)), containerIdentifier_(std::move(containerIdentifier)) {
    settings_.schemaMode = options_.schemaMode;
    settings_.maximumResultsPerQuery = options_.maximumResultsPerQuery;
    settings_.maximumQueryPageBytes = options_.maximumQueryPageBytes;
  }

  boost::asio::awaitable<ModifyRecordZonesResult> modifyRecordZones(std::vector<RecordZone> saving,
                                                                    std::vector<RecordZoneID> deleting) override {
    auto self = shared_from_this();
    auto work = [self, saving = std::move(saving), deleting = std::move(deleting)] {
      std::vector<std::string> items;
      for (const auto& zone : saving) items.push_back(zone.zoneID.zoneName);
      for (const auto& zone : deleting) items.push_back(zone.zoneName);
      return self->write(items, [&](detail::Store& store) {
        return detail::modifyRecordZones(store, saving, deleting);
      });
    };
    co_return co_await platform::concurrency::runBlockingWork(std::move(work));
  }

  boost::asio::awaitable<QueryResult> records(Query query, std::optional<RecordZoneID> zoneID,
                                              std::optional<std::vector<std::string>> desiredKeys,
                                              std::size_t resultsLimit) override {
    auto self = shared_from_this();
    auto work = [self, query = std::move(query), zoneID = std::move(zoneID), desiredKeys = std::move(desiredKeys),
                 resultsLimit] {
      return self->read([&](detail::Store& store) {
        return detail::queryRecords(store, self->settings_, query, zoneID, desiredKeys, resultsLimit);
      });
    };
    co_return co_await platform::concurrency::runBlockingWork(std::move(work));
  }

  boost::asio::awaitable<RecordRef> record(RecordID recordID) override {
    auto self = shared_from_this();
    auto work = [self, recordID = std::move(recordID)] {
      return self->read([&](detail::Store& store) { return detail::fetchRecord(store, recordID); });
    };
    co_return co_await platform::concurrency::runBlockingWork(std::move(work));
  }

  boost::asio::awaitable<ModifyRecordsResult> modifyRecords(std::vector<RecordRef> saving,
                                                            std::vector<RecordID> deleting, SavePolicy savePolicy,
                                                            bool atomically) override {
    // What is sent is taken now, on the caller's executor, where the record objects live.
    std::vector<detail::OutgoingRecord> outgoing;
    outgoing.reserve(saving.size());
    for (const auto& record : saving) outgoing.push_back(detail::OutgoingRecord::of(*record));
    auto self = shared_from_this();
    auto work = [self, outgoing = std::move(outgoing), deleting = std::move(deleting), savePolicy, atomically] {
      detail::checkModifyCall(outgoing, deleting);
      return self->write(detail::itemTexts(outgoing, deleting), [&](detail::Store& store) {
        return detail::modifyRecords(store, self->settings_, outgoing, deleting, savePolicy, atomically, Date::now());
      });
    };
    co_return co_await platform::concurrency::runBlockingWork(std::move(work));
  }

 private:
  template <typename F>
  std::invoke_result_t<F&, detail::Store&> read(F body) {
    return withConnection({}, [&](SqliteConnection& db) -> std::invoke_result_t<F&, detail::Store&> {
      SqliteTransaction transaction(db, false);
      SqliteStore store(db);
      auto result = body(store);
      transaction.commit();
      return result;
    });
  }

  template <typename F>
  std::invoke_result_t<F&, detail::Store&> write(const std::vector<std::string>& items, F body) {
    return withConnection(items, [&](SqliteConnection& db) -> std::invoke_result_t<F&, detail::Store&> {
      SqliteTransaction transaction(db, true);
      SqliteStore store(db);
      auto result = body(store);
      if (options_.beforeCommit) options_.beforeCommit();
      transaction.commit();
      return result;
    });
  }

  // Runs `body` on the connection of the signed-in account's database, under
  // the lock, and turns SQLite's failures into the layer's errors.
  template <typename F>
  std::invoke_result_t<F&, SqliteConnection&> withConnection(const std::vector<std::string>& items, F body) {
    auto account = readAccount(options_.directory);
    if (account.status == AccountStatus::temporarilyUnavailable)
      detail::throwError(CKErrorCode::accountTemporarilyUnavailable, "The account is temporarily unavailable.");
    if (account.status != AccountStatus::available || !account.userRecordName)
      detail::throwError(CKErrorCode::notAuthenticated, "No account is signed in.");
    std::lock_guard guard(lock_);
    try {
      auto& db = connection(*account.userRecordName);
      return body(db);
    } catch (const SqliteBusy&) {
      detail::throwWholeCall(CKErrorCode::zoneBusy, "The database is busy.", items);
    } catch (const SqliteFailure& failure) {
      detail::throwError(CKErrorCode::internalError, std::string("The database failed: ") + failure.what());
    }
  }

  SqliteConnection& connection(const std::string& userRecordName) {
    auto path = SqliteCloudKit::databaseFile(options_.directory, containerIdentifier_, userRecordName);
    if (connection_ && connectionPath_ == path) return *connection_;
    connection_.reset();
    platform::foundation::createDirectories(path.parent_path(), 0700);
    auto db = std::make_unique<SqliteConnection>(path, options_.busyTimeout);
    db->exec("PRAGMA foreign_keys = ON");
    db->exec("PRAGMA journal_mode = WAL");
    db->exec("PRAGMA synchronous = FULL");
    {
      SqliteTransaction transaction(*db, true);
      auto& version = db->statement("PRAGMA user_version");
      std::int64_t found = version.step() ? version.integer(0) : 0;
      version.reset();
      if (found > SqliteCloudKit::formatVersion)
        detail::throwError(CKErrorCode::badDatabase, "The database file has a newer format (" +
                                                         std::to_string(found) + ").");
      db->exec(schemaSQL);
      if (found < SqliteCloudKit::formatVersion)
        db->exec(("PRAGMA user_version = " + std::to_string(SqliteCloudKit::formatVersion)).c_str());
      transaction.commit();
    }
    connection_ = std::move(db);
    connectionPath_ = path;
    return *connection_;
  }

  SqliteCloudKitOptions options_;
  std::string containerIdentifier_;
  detail::ServerSettings settings_;
  std::mutex lock_;
  std::unique_ptr<SqliteConnection> connection_;
  fs::path connectionPath_;
};

class SqliteContainer final : public Container {
 public:
  SqliteContainer(SqliteCloudKitOptions options, std::string identifier)
      : options_(std::move(options)),
        identifier_(std::move(identifier)),
        database_(std::make_shared<SqliteDatabase>(options_, identifier_)) {}

  const std::string& containerIdentifier() const override { return identifier_; }

  boost::asio::awaitable<AccountStatus> accountStatus() override {
    auto directory = options_.directory;
    auto work = [directory] { return readAccount(directory).status; };
    co_return co_await platform::concurrency::runBlockingWork(std::move(work));
  }

  boost::asio::awaitable<RecordID> userRecordID() override {
    auto directory = options_.directory;
    auto work = [directory] {
      auto account = readAccount(directory);
      if (account.status != AccountStatus::available || !account.userRecordName)
        detail::throwError(CKErrorCode::notAuthenticated, "No account is signed in.");
      return RecordID(*account.userRecordName);
    };
    co_return co_await platform::concurrency::runBlockingWork(std::move(work));
  }

  std::shared_ptr<Database> privateCloudDatabase() override { return database_; }

 private:
  SqliteCloudKitOptions options_;
  std::string identifier_;
  std::shared_ptr<SqliteDatabase> database_;
};

}  // namespace

std::shared_ptr<Container> SqliteCloudKit::makeContainer(const SqliteCloudKitOptions& options,
                                                         const std::string& containerIdentifier) {
  if (!isFileNameSafe(containerIdentifier, true)) return nullptr;
  return std::make_shared<SqliteContainer>(options, containerIdentifier);
}

ContainerFactory SqliteCloudKit::containerFactory(SqliteCloudKitOptions options) {
  return [options = std::move(options)](const std::string& identifier) { return makeContainer(options, identifier); };
}

fs::path SqliteCloudKit::accountFile(const fs::path& directory) { return directory / "account.json"; }

fs::path SqliteCloudKit::databaseFile(const fs::path& directory, const std::string& containerIdentifier,
                                      const std::string& userRecordName) {
  return directory / containerIdentifier / (userRecordName + ".sqlite");
}

void SqliteCloudKit::writeAccount(const fs::path& directory, AccountStatus status,
                                  const std::optional<std::string>& userRecordName) {
  namespace pf = platform::foundation;
  if (userRecordName && !isValidUserRecordName(*userRecordName))
    throw std::invalid_argument("invalid user record name");
  pf::Json json = pf::Json::object();
  json["accountStatus"] = static_cast<std::int64_t>(status);
  pf::putOptional(json, "userRecordName", userRecordName);
  pf::createDirectories(directory, 0700);
  pf::writeFileAtomically(accountFile(directory), pf::encodeJsonBytes(json), 0600);
}

ContainerFactory defaultContainerFactory() {
  SqliteCloudKitOptions options;
  if (auto value = platform::foundation::environmentValue("QUARN_CLOUDKIT_DIRECTORY"); value && !value->empty()) {
    options.directory = *value;
  } else if (auto data = platform::foundation::environmentValue("XDG_DATA_HOME"); data && !data->empty()) {
    options.directory = fs::path(*data) / "quarn" / "cloudkit";
  } else {
    auto home = platform::foundation::environmentValue("HOME");
    if (!home || home->empty()) {
      const auto* entry = ::getpwuid(::getuid());
      home = entry && entry->pw_dir ? std::string(entry->pw_dir) : std::string(".");
    }
    options.directory = fs::path(*home) / ".local" / "share" / "quarn" / "cloudkit";
  }
  return SqliteCloudKit::containerFactory(std::move(options));
}

}  // namespace platform::cloudkit
