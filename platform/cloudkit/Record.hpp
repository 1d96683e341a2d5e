// Records of the cloud database: a record type, an identifier (a record
// name in a zone), typed field values and the system fields the server
// keeps (change tag, creation and modification dates).
//
// A Record is an object: callers share it by pointer and compare it by
// identity. It remembers which keys were set since it was made or fetched
// (its changed keys), so that a changed-keys save sends only those. Setting
// a key to no value clears the field; a save then removes it on the server.
//
//   auto record = std::make_shared<Record>("QuarnDevice", RecordID("E621E1F8-..."));
//   record->setValue("name", FieldValue(std::string("Studio")));
//   record->setValue("identityPublicKey", std::nullopt);     // cleared on save
//   const std::string* name = record->string("name");        // null unless a string is stored
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/Date.hpp"

namespace platform::cloudkit {

/// The owner name that stands for the signed-in user.
inline constexpr const char* currentUserDefaultName = "__defaultOwner__";
/// The name of every database's default zone.
inline constexpr const char* defaultZoneName = "_defaultZone";

struct RecordZoneID {
  std::string zoneName = defaultZoneName;
  std::string ownerName = currentUserDefaultName;

  friend bool operator==(const RecordZoneID&, const RecordZoneID&) = default;
  friend auto operator<=>(const RecordZoneID&, const RecordZoneID&) = default;
};

struct RecordID {
  std::string recordName;
  RecordZoneID zoneID;

  RecordID() = default;
  /// In the default zone unless a zone is given.
  explicit RecordID(std::string recordName, RecordZoneID zoneID = {})
      : recordName(std::move(recordName)), zoneID(std::move(zoneID)) {}

  /// "<zone>/<record name>": the key of a partial-error dictionary.
  [[nodiscard]] std::string itemText() const;

  friend bool operator==(const RecordID&, const RecordID&) = default;
  friend auto operator<=>(const RecordID&, const RecordID&) = default;
};

struct RecordZone {
  RecordZoneID zoneID;
  friend bool operator==(const RecordZone&, const RecordZone&) = default;
};

/// The five kinds of field value. Each keeps its kind: a stored text "1"
/// never reads as an integer, a date never as a double.
enum class FieldType { string, bytes, int64, doubleValue, date };

/// "string", "bytes", "int64", "double", "date": the tags values are stored under.
[[nodiscard]] std::string_view fieldTypeTag(FieldType type);
[[nodiscard]] std::optional<FieldType> fieldTypeFromTag(std::string_view tag);

using FieldValue = std::variant<std::string, platform::foundation::Bytes, std::int64_t, double, platform::foundation::Date>;

[[nodiscard]] FieldType fieldType(const FieldValue& value);
/// Bytes a value takes against the record size limit (texts and bytes their length, numbers and dates 8).
[[nodiscard]] std::size_t fieldValueSize(const FieldValue& value);

class Record {
 public:
  using Fields = std::map<std::string, FieldValue, std::less<>>;

  /// A new local record: no change tag, no server dates, no fields.
  Record(std::string recordType, RecordID recordID);

  /// A record as the server hands it out: its fields, a change tag and dates, no changed keys.
  [[nodiscard]] static std::shared_ptr<Record> fromServer(std::string recordType, RecordID recordID, Fields fields,
                                                          std::string changeTag,
                                                          platform::foundation::Date creationDate,
                                                          platform::foundation::Date modificationDate);

  [[nodiscard]] const std::string& recordType() const { return recordType_; }
  [[nodiscard]] const RecordID& recordID() const { return recordID_; }

  /// Sets (or, with no value, clears) a field and marks the key changed.
  void setValue(const std::string& key, std::optional<FieldValue> value);
  /// The value under `key`, or null.
  [[nodiscard]] const FieldValue* value(std::string_view key) const;
  /// Typed reads: null or no value when the key is missing or holds another kind.
  [[nodiscard]] const std::string* string(std::string_view key) const;
  [[nodiscard]] const platform::foundation::Bytes* bytes(std::string_view key) const;
  [[nodiscard]] std::optional<std::int64_t> int64(std::string_view key) const;
  [[nodiscard]] std::optional<double> doubleValue(std::string_view key) const;
  [[nodiscard]] std::optional<platform::foundation::Date> date(std::string_view key) const;

  [[nodiscard]] const Fields& fields() const { return fields_; }
  [[nodiscard]] std::vector<std::string> allKeys() const;
  /// Keys set or cleared since the record was made or handed out by the server.
  [[nodiscard]] const std::set<std::string, std::less<>>& changedKeys() const { return changedKeys_; }

  /// The server's version of this record; none for a record never saved.
  [[nodiscard]] const std::optional<std::string>& recordChangeTag() const { return changeTag_; }
  [[nodiscard]] const std::optional<platform::foundation::Date>& creationDate() const { return creationDate_; }
  [[nodiscard]] const std::optional<platform::foundation::Date>& modificationDate() const { return modificationDate_; }

  /// A new object with the same identifier, system fields, values and changed keys.
  [[nodiscard]] std::shared_ptr<Record> copy() const;

 private:
  std::string recordType_;
  RecordID recordID_;
  Fields fields_;
  std::set<std::string, std::less<>> changedKeys_;
  std::optional<std::string> changeTag_;
  std::optional<platform::foundation::Date> creationDate_;
  std::optional<platform::foundation::Date> modificationDate_;
};

using RecordRef = std::shared_ptr<Record>;

}  // namespace platform::cloudkit
