#include "platform/cloudkit/detail/ServerRules.hpp"
#include "platform/foundation/Utf8.hpp"

#include <map>
#include <set>
#include <tuple>

#include "platform/foundation/Bytes.hpp"

namespace platform::cloudkit::detail {

namespace {

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isDefaultZone(const RecordZoneID& zone) { return zone == RecordZoneID{}; }

bool zoneExists(Store& store, const RecordZoneID& zone) { return isDefaultZone(zone) || store.zoneExists(zone); }

std::string inQuotes(const std::string& text) { return "\"" + text + "\""; }

ErrorRef zoneNotFound(const RecordZoneID& zone) {
  return makeCloudKitError(CKErrorCode::zoneNotFound, "Zone " + inQuotes(zone.zoneName) + " does not exist.");
}

std::size_t recordBytes(const Record::Fields& fields) {
  std::size_t total = 0;
  for (const auto& [key, value] : fields) total += key.size() + fieldValueSize(value);
  return total;
}

// The schema as the call sees it: the store's, with the additions planned by
// earlier records of the same call.
class PlannedSchema {
 public:
  PlannedSchema(Store& store, SchemaMode mode) : store_(store), mode_(mode) {}

  bool hasType(const std::string& type) { return newTypes_.count(type) != 0 || store_.schemaHasType(type); }

  std::optional<FieldType> field(const std::string& type, const std::string& name) {
    if (auto it = newFields_.find({type, name}); it != newFields_.end()) return it->second;
    return store_.schemaField(type, name);
  }

  // The error of writing these fields, or null; plans the additions of a development schema.
  ErrorRef admit(const std::string& type, const Record::Fields& sent) {
    std::set<std::string> types;
    std::map<std::pair<std::string, std::string>, FieldType> fields;
    if (!hasType(type)) {
      if (mode_ == SchemaMode::production)
        return makeCloudKitError(CKErrorCode::invalidArguments,
                                 "Cannot create new type " + type + " in production schema");
      types.insert(type);
    }
    for (const auto& [name, value] : sent) {
      auto kind = fieldType(value);
      auto known = field(type, name);
      if (known) {
        if (*known != kind)
          return makeCloudKitError(CKErrorCode::invalidArguments,
                                   "Invalid attempt to set a value of kind " + std::string(fieldTypeTag(kind)) +
                                       " for field " + inQuotes(name) + " of type " + inQuotes(type) +
                                       ", defined to be " + std::string(fieldTypeTag(*known)) + ".");
        continue;
      }
      if (mode_ == SchemaMode::production)
        return makeCloudKitError(CKErrorCode::invalidArguments, "Cannot create or modify field '" + name +
                                                                    "' in record '" + type +
                                                                    "' in production schema");
      fields[{type, name}] = kind;
    }
    newTypes_.insert(types.begin(), types.end());
    newFields_.insert(fields.begin(), fields.end());
    return nullptr;
  }

  void apply() {
    for (const auto& type : newTypes_) store_.addSchemaType(type);
    for (const auto& [key, kind] : newFields_) {
      if (!store_.schemaHasType(key.first)) store_.addSchemaType(key.first);
      store_.addSchemaField(key.first, key.second, kind);
    }
  }

 private:
  Store& store_;
  SchemaMode mode_;
  std::set<std::string> newTypes_;
  std::map<std::pair<std::string, std::string>, FieldType> newFields_;
};

struct PlannedSave {
  StoredRecord record;  // change tag and dates filled in when applied
  bool exists = false;
};

ErrorRef planSave(Store& store, PlannedSchema& schema, const OutgoingRecord& outgoing, SavePolicy policy,
                  PlannedSave& plan) {
  const auto& id = outgoing.recordID;
  if (!isValidTypeOrFieldName(outgoing.recordType))
    return makeCloudKitError(CKErrorCode::invalidArguments, "Invalid record type " + inQuotes(outgoing.recordType) + ".");
  if (!isValidRecordName(id.recordName))
    return makeCloudKitError(CKErrorCode::invalidArguments, "Invalid record name.");
  for (const auto& key : outgoing.changedKeys)
    if (!isValidTypeOrFieldName(key))
      return makeCloudKitError(CKErrorCode::invalidArguments, "Invalid field name " + inQuotes(key) + ".");
  for (const auto& [key, value] : outgoing.fields)
    if (!isValidTypeOrFieldName(key))
      return makeCloudKitError(CKErrorCode::invalidArguments, "Invalid field name " + inQuotes(key) + ".");
  if (!zoneExists(store, id.zoneID)) return zoneNotFound(id.zoneID);

  auto server = store.load(id);
  if (server && server->recordType != outgoing.recordType)
    return makeCloudKitError(CKErrorCode::invalidArguments, "Record " + inQuotes(id.recordName) + " has type " +
                                                                inQuotes(server->recordType) + " on the server, not " +
                                                                inQuotes(outgoing.recordType) + ".");
  if (outgoing.changeTag && !server)
    return makeCloudKitError(CKErrorCode::unknownItem,
                             "Record " + inQuotes(id.recordName) + " does not exist on the server.");
  if (policy == SavePolicy::ifServerRecordUnchanged && server && outgoing.changeTag != server->changeTag)
    return makeCloudKitError(CKErrorCode::serverRecordChanged,
                             outgoing.changeTag ? "Record " + inQuotes(id.recordName) + " was changed on the server."
                                                : "Record " + inQuotes(id.recordName) + " already exists on the server.");

  // The keys sent: the changed ones, or under allKeys every key held and every key cleared.
  Record::Fields sent;
  std::set<std::string> cleared;
  auto send = [&](const std::string& key) {
    if (auto it = outgoing.fields.find(key); it != outgoing.fields.end())
      sent[key] = it->second;
    else
      cleared.insert(key);
  };
  for (const auto& key : outgoing.changedKeys) send(key);
  if (policy == SavePolicy::allKeys)
    for (const auto& [key, value] : outgoing.fields) send(key);

  Record::Fields fields = server ? server->fields : Record::Fields{};
  for (const auto& key : cleared) fields.erase(key);
  for (const auto& [key, value] : sent) fields[key] = value;
  if (recordBytes(fields) > maximumRecordBytes)
    return makeCloudKitError(CKErrorCode::limitExceeded, "Record " + inQuotes(id.recordName) + " holds more than " +
                                                             std::to_string(maximumRecordBytes) +
                                                             " bytes of field values.");
  if (auto error = schema.admit(outgoing.recordType, sent)) return error;

  plan.exists = server.has_value();
  plan.record.recordType = outgoing.recordType;
  plan.record.recordID = id;
  plan.record.fields = std::move(fields);
  if (server) plan.record.creationDate = server->creationDate;
  return nullptr;
}

ErrorRef batchFailed() {
  return makeCloudKitError(CKErrorCode::batchRequestFailed,
                           "The item was not saved because another item of the atomic call failed.");
}

std::string changeTagText(std::uint64_t number) {
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string text;
  do {
    text.insert(text.begin(), digits[number % 36]);
    number /= 36;
  } while (number != 0);
  return text;
}

}  // namespace

OutgoingRecord OutgoingRecord::of(const Record& record) {
  OutgoingRecord outgoing;
  outgoing.recordType = record.recordType();
  outgoing.recordID = record.recordID();
  outgoing.fields = record.fields();
  outgoing.changedKeys.assign(record.changedKeys().begin(), record.changedKeys().end());
  outgoing.changeTag = record.recordChangeTag();
  return outgoing;
}

bool isValidRecordName(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  if (name.find('\0') != std::string_view::npos) return false;
  return platform::foundation::isValidUtf8(name);
}

bool isValidTypeOrFieldName(std::string_view name) {
  if (name.empty() || name.size() > 255 || !isLetter(name.front())) return false;
  for (char c : name)
    if (!isLetter(c) && !isDigit(c) && c != '_') return false;
  return true;
}

bool isValidZoneName(std::string_view name) {
  if (name.empty() || name.size() > 255 || !(isLetter(name.front()) || name.front() == '_')) return false;
  for (char c : name)
    if (!isLetter(c) && !isDigit(c) && c != '_' && c != '-' && c != '.') return false;
  return true;
}

ErrorRef wholeCallError(CKErrorCode code, const std::string& description, const std::vector<std::string>& items) {
  UserInfoValue::Dictionary partial;
  partial.reserve(items.size());
  for (const auto& item : items) partial.emplace_back(item, makeCloudKitError(code, description));
  UserInfoValue::Dictionary info;
  if (!partial.empty()) info.emplace_back(partialErrorsByItemIDKey, std::move(partial));
  return makeCloudKitError(code, description, std::move(info));
}

void throwWholeCall(CKErrorCode code, const std::string& description, const std::vector<std::string>& items) {
  throw CloudKitError(wholeCallError(code, description, items));
}

void throwError(CKErrorCode code, const std::string& description) {
  throw CloudKitError(makeCloudKitError(code, description));
}

std::vector<std::string> itemTexts(const std::vector<OutgoingRecord>& saving, const std::vector<RecordID>& deleting) {
  std::vector<std::string> items;
  items.reserve(saving.size() + deleting.size());
  for (const auto& record : saving) items.push_back(record.recordID.itemText());
  for (const auto& id : deleting) items.push_back(id.itemText());
  return items;
}

void checkModifyCall(const std::vector<OutgoingRecord>& saving, const std::vector<RecordID>& deleting) {
  if (saving.size() + deleting.size() > maximumItemsPerModify)
    throwWholeCall(CKErrorCode::limitExceeded,
                   "A call may save and delete at most " + std::to_string(maximumItemsPerModify) + " items.",
                   itemTexts(saving, deleting));
  std::set<RecordID> seen;
  for (const auto& record : saving)
    if (!seen.insert(record.recordID).second)
      throwWholeCall(CKErrorCode::invalidArguments, "A call names the same record more than once.",
                     itemTexts(saving, deleting));
  for (const auto& id : deleting)
    if (!seen.insert(id).second)
      throwWholeCall(CKErrorCode::invalidArguments, "A call names the same record more than once.",
                     itemTexts(saving, deleting));
}

ModifyRecordsResult modifyRecords(Store& store, const ServerSettings& settings,
                                  const std::vector<OutgoingRecord>& saving, const std::vector<RecordID>& deleting,
                                  SavePolicy policy, bool atomically, platform::foundation::Date now) {
  checkModifyCall(saving, deleting);
  PlannedSchema schema(store, settings.schemaMode);
  std::vector<std::optional<PlannedSave>> saves(saving.size());
  std::vector<ErrorRef> saveErrors(saving.size());
  std::vector<ErrorRef> deleteErrors(deleting.size());
  bool anyFailed = false;
  for (std::size_t i = 0; i < saving.size(); ++i) {
    PlannedSave plan;
    if (auto error = planSave(store, schema, saving[i], policy, plan)) {
      saveErrors[i] = std::move(error);
      anyFailed = true;
    } else {
      saves[i] = std::move(plan);
    }
  }
  for (std::size_t i = 0; i < deleting.size(); ++i) {
    if (!isValidRecordName(deleting[i].recordName)) {
      deleteErrors[i] = makeCloudKitError(CKErrorCode::invalidArguments, "Invalid record name.");
      anyFailed = true;
    } else if (!zoneExists(store, deleting[i].zoneID)) {
      deleteErrors[i] = zoneNotFound(deleting[i].zoneID);
      anyFailed = true;
    }
  }

  ModifyRecordsResult result;
  if (atomically && anyFailed) {
    for (std::size_t i = 0; i < saving.size(); ++i)
      result.saveResults[saving[i].recordID] = RecordResult{nullptr, saveErrors[i] ? saveErrors[i] : batchFailed()};
    for (std::size_t i = 0; i < deleting.size(); ++i)
      result.deleteResults[deleting[i]] = deleteErrors[i] ? deleteErrors[i] : batchFailed();
    return result;
  }

  schema.apply();
  for (std::size_t i = 0; i < saving.size(); ++i) {
    if (!saves[i]) {
      result.saveResults[saving[i].recordID] = RecordResult{nullptr, saveErrors[i]};
      continue;
    }
    auto& record = saves[i]->record;
    record.changeTag = changeTagText(store.nextChangeNumber());
    if (!saves[i]->exists) record.creationDate = now;
    record.modificationDate = now;
    store.put(record);
    result.saveResults[saving[i].recordID] = RecordResult{handOut(record), nullptr};
  }
  for (std::size_t i = 0; i < deleting.size(); ++i) {
    if (!deleteErrors[i]) store.remove(deleting[i]);
    result.deleteResults[deleting[i]] = deleteErrors[i];
  }
  return result;
}

ModifyRecordZonesResult modifyRecordZones(Store& store, const std::vector<RecordZone>& saving,
                                          const std::vector<RecordZoneID>& deleting) {
  auto check = [](const RecordZoneID& zone) -> ErrorRef {
    if (!isValidZoneName(zone.zoneName))
      return makeCloudKitError(CKErrorCode::invalidArguments, "Invalid zone name.");
    if (zone.ownerName != currentUserDefaultName)
      return makeCloudKitError(CKErrorCode::permissionFailure,
                               "Zones of the private database belong to the current user.");
    return nullptr;
  };
  ModifyRecordZonesResult result;
  for (const auto& zone : saving) {
    auto error = check(zone.zoneID);
    if (!error && !zoneExists(store, zone.zoneID)) store.saveZone(zone.zoneID);
    result.saveResults[zone.zoneID] = error;
  }
  for (const auto& zone : deleting) {
    auto error = check(zone);
    if (!error && isDefaultZone(zone))
      error = makeCloudKitError(CKErrorCode::invalidArguments, "The default zone cannot be deleted.");
    if (!error && !store.zoneExists(zone)) error = zoneNotFound(zone);
    if (!error) store.deleteZone(zone);
    result.deleteResults[zone] = error;
  }
  return result;
}

RecordRef fetchRecord(Store& store, const RecordID& id) {
  if (!isValidRecordName(id.recordName)) throwError(CKErrorCode::invalidArguments, "Invalid record name.");
  if (!zoneExists(store, id.zoneID)) throw CloudKitError(zoneNotFound(id.zoneID));
  auto stored = store.load(id);
  if (!stored) throwError(CKErrorCode::unknownItem, "Record " + inQuotes(id.recordName) + " does not exist.");
  return handOut(*stored);
}

QueryResult queryRecords(Store& store, const ServerSettings& settings, const Query& query,
                         const std::optional<RecordZoneID>& zoneID,
                         const std::optional<std::vector<std::string>>& desiredKeys, std::size_t resultsLimit) {
  const RecordZoneID zone = zoneID.value_or(RecordZoneID{});
  if (!isValidTypeOrFieldName(query.recordType))
    throwError(CKErrorCode::invalidArguments, "Invalid record type " + inQuotes(query.recordType) + ".");
  if (query.predicate.key() && !isValidTypeOrFieldName(*query.predicate.key()))
    throwError(CKErrorCode::invalidArguments, "Invalid field name " + inQuotes(*query.predicate.key()) + ".");
  if (!zoneExists(store, zone)) throw CloudKitError(zoneNotFound(zone));
  if (settings.schemaMode == SchemaMode::production) {
    if (!store.schemaHasType(query.recordType))
      throwError(CKErrorCode::unknownItem, "Did not find record type: " + query.recordType);
    if (query.predicate.key() && !store.schemaField(query.recordType, *query.predicate.key()))
      throwError(CKErrorCode::invalidArguments, "Unknown field " + inQuotes(*query.predicate.key()) + " of type " +
                                                    inQuotes(query.recordType) + ".");
  }
  std::size_t limit = settings.maximumResultsPerQuery;
  if (resultsLimit != maximumResults && resultsLimit < limit) limit = resultsLimit;
  auto page = store.query(zone, query, limit, settings.maximumQueryPageBytes);
  QueryResult result;
  result.matchResults.reserve(page.records.size());
  for (const auto& stored : page.records)
    result.matchResults.emplace_back(stored.recordID, RecordResult{handOut(stored, desiredKeys), nullptr});
  if (page.more) result.cursor = QueryCursor{std::to_string(page.records.size())};
  return result;
}

RecordRef handOut(const StoredRecord& stored, const std::optional<std::vector<std::string>>& desiredKeys) {
  Record::Fields fields;
  if (desiredKeys) {
    for (const auto& key : *desiredKeys)
      if (auto it = stored.fields.find(key); it != stored.fields.end()) fields.insert(*it);
  } else {
    fields = stored.fields;
  }
  return Record::fromServer(stored.recordType, stored.recordID, std::move(fields), stored.changeTag,
                            stored.creationDate, stored.modificationDate);
}

}  // namespace platform::cloudkit::detail
