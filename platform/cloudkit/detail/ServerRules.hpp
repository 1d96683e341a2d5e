// The server's rules, written once for both implementations over an
// abstract store: what a save, delete, fetch, query or zone change does and
// which error each problem gives. The SQLite implementation hands in a
// store inside one write transaction; the in-memory one, its maps under a
// lock. Nothing here suspends or does input or output of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/cloudkit/CloudKitError.hpp"
#include "platform/cloudkit/Database.hpp"
#include "platform/cloudkit/Query.hpp"
#include "platform/cloudkit/Record.hpp"
#include "platform/cloudkit/SchemaMode.hpp"
#include "platform/foundation/Date.hpp"

namespace platform::cloudkit::detail {

/// A record as the store keeps it.
struct StoredRecord {
  std::string recordType;
  RecordID recordID;
  Record::Fields fields;
  std::string changeTag;
  platform::foundation::Date creationDate;
  platform::foundation::Date modificationDate;
};

/// What a client sends of one record to save.
struct OutgoingRecord {
  std::string recordType;
  RecordID recordID;
  Record::Fields fields;
  std::vector<std::string> changedKeys;
  std::optional<std::string> changeTag;

  [[nodiscard]] static OutgoingRecord of(const Record& record);
};

/// Settings the rules read.
struct ServerSettings {
  SchemaMode schemaMode = SchemaMode::development;
  /// Records per query page when the caller asks for the maximum (or more).
  std::size_t maximumResultsPerQuery = 200;
  /// Field bytes per query page; a page always holds at least one record.
  std::size_t maximumQueryPageBytes = 16 * 1024 * 1024;
};

/// The storage of one private database, for the length of one call.
class Store {
 public:
  virtual ~Store() = default;
  [[nodiscard]] virtual bool zoneExists(const RecordZoneID& zone) = 0;
  virtual void saveZone(const RecordZoneID& zone) = 0;
  /// Removes the zone and its records.
  virtual void deleteZone(const RecordZoneID& zone) = 0;
  [[nodiscard]] virtual std::optional<StoredRecord> load(const RecordID& id) = 0;
  /// Inserts, or updates in place (keeping the record's place in query order).
  virtual void put(const StoredRecord& record) = 0;
  virtual void remove(const RecordID& id) = 0;
  /// The kind of a field of a type in the schema.
  [[nodiscard]] virtual std::optional<FieldType> schemaField(const std::string& recordType,
                                                             const std::string& field) = 0;
  [[nodiscard]] virtual bool schemaHasType(const std::string& recordType) = 0;
  virtual void addSchemaType(const std::string& recordType) = 0;
  virtual void addSchemaField(const std::string& recordType, const std::string& field, FieldType type) = 0;
  /// A number not handed out before by this database.
  [[nodiscard]] virtual std::uint64_t nextChangeNumber() = 0;
  /// Records of the type in the zone that match, in first-saved order: at
  /// most `limit`, and no more once their field bytes reach `byteBudget`
  /// (but at least one); `more` when a further record matches.
  struct Page {
    std::vector<StoredRecord> records;
    bool more = false;
  };
  [[nodiscard]] virtual Page query(const RecordZoneID& zone, const Query& query, std::size_t limit,
                                   std::size_t byteBudget) = 0;
};

/// Whether the name can be a record name (1 to 255 bytes of UTF-8, no NUL).
[[nodiscard]] bool isValidRecordName(std::string_view name);
/// Whether the name can be a record type, field or zone name (1 to 255 letters, digits or "_", starting with a letter; zones may also use "-" and ".").
[[nodiscard]] bool isValidTypeOrFieldName(std::string_view name);
[[nodiscard]] bool isValidZoneName(std::string_view name);

/// The error of a call that fails as a whole, with each item's error nested.
[[nodiscard]] ErrorRef wholeCallError(CKErrorCode code, const std::string& description,
                                      const std::vector<std::string>& itemTexts);
/// Throws that error.
[[noreturn]] void throwWholeCall(CKErrorCode code, const std::string& description,
                                 const std::vector<std::string>& itemTexts);
[[noreturn]] void throwError(CKErrorCode code, const std::string& description);

/// The item texts of a modify call, for a whole-call error.
[[nodiscard]] std::vector<std::string> itemTexts(const std::vector<OutgoingRecord>& saving,
                                                 const std::vector<RecordID>& deleting);

/// Checks the shape of a modify call (count, duplicates); throws the whole-call error.
void checkModifyCall(const std::vector<OutgoingRecord>& saving, const std::vector<RecordID>& deleting);

[[nodiscard]] ModifyRecordsResult modifyRecords(Store& store, const ServerSettings& settings,
                                                const std::vector<OutgoingRecord>& saving,
                                                const std::vector<RecordID>& deleting, SavePolicy policy,
                                                bool atomically, platform::foundation::Date now);

[[nodiscard]] ModifyRecordZonesResult modifyRecordZones(Store& store, const std::vector<RecordZone>& saving,
                                                        const std::vector<RecordZoneID>& deleting);

/// Throws zoneNotFound or unknownItem.
[[nodiscard]] RecordRef fetchRecord(Store& store, const RecordID& id);

[[nodiscard]] QueryResult queryRecords(Store& store, const ServerSettings& settings, const Query& query,
                                       const std::optional<RecordZoneID>& zoneID,
                                       const std::optional<std::vector<std::string>>& desiredKeys,
                                       std::size_t resultsLimit);

/// The record object a client receives.
[[nodiscard]] RecordRef handOut(const StoredRecord& stored,
                                const std::optional<std::vector<std::string>>& desiredKeys = std::nullopt);

}  // namespace platform::cloudkit::detail
