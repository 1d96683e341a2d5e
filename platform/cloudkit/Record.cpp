#include "platform/cloudkit/Record.hpp"

#include <utility>

namespace platform::cloudkit {

std::string RecordID::itemText() const { return zoneID.zoneName + "/" + recordName; }

std::string_view fieldTypeTag(FieldType type) {
  switch (type) {
    case FieldType::string: return "string";
    case FieldType::bytes: return "bytes";
    case FieldType::int64: return "int64";
    case FieldType::doubleValue: return "double";
    case FieldType::date: return "date";
  }
  return "string";
}

std::optional<FieldType> fieldTypeFromTag(std::string_view tag) {
  for (auto type : {FieldType::string, FieldType::bytes, FieldType::int64, FieldType::doubleValue, FieldType::date})
    if (fieldTypeTag(type) == tag) return type;
  return std::nullopt;
}

FieldType fieldType(const FieldValue& value) {
  switch (value.index()) {
    case 0: return FieldType::string;
    case 1: return FieldType::bytes;
    case 2: return FieldType::int64;
    case 3: return FieldType::doubleValue;
    default: return FieldType::date;
  }
}

std::size_t fieldValueSize(const FieldValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return text->size();
  if (const auto* bytes = std::get_if<platform::foundation::Bytes>(&value)) return bytes->size();
  return 8;
}

Record::Record(std::string recordType, RecordID recordID)
    : recordType_(std::move(recordType)), recordID_(std::move(recordID)) {}

std::shared_ptr<Record> Record::fromServer(std::string recordType, RecordID recordID, Fields fields,
                                           std::string changeTag, platform::foundation::Date creationDate,
                                           platform::foundation::Date modificationDate) {
  auto record = std::make_shared<Record>(std::move(recordType), std::move(recordID));
  record->fields_ = std::move(fields);
  record->changeTag_ = std::move(changeTag);
  record->creationDate_ = creationDate;
  record->modificationDate_ = modificationDate;
  return record;
}

void Record::setValue(const std::string& key, std::optional<FieldValue> value) {
  if (value) {
    fields_.insert_or_assign(key, std::move(*value));
  } else {
    if (auto it = fields_.find(key); it != fields_.end()) fields_.erase(it);
  }
  changedKeys_.insert(key);
}

const FieldValue* Record::value(std::string_view key) const {
  auto it = fields_.find(key);
  return it == fields_.end() ? nullptr : &it->second;
}

const std::string* Record::string(std::string_view key) const {
  const auto* v = value(key);
  return v ? std::get_if<std::string>(v) : nullptr;
}

const platform::foundation::Bytes* Record::bytes(std::string_view key) const {
  const auto* v = value(key);
  return v ? std::get_if<platform::foundation::Bytes>(v) : nullptr;
}

std::optional<std::int64_t> Record::int64(std::string_view key) const {
  const auto* v = value(key);
  if (const auto* n = v ? std::get_if<std::int64_t>(v) : nullptr) return *n;
  return std::nullopt;
}

std::optional<double> Record::doubleValue(std::string_view key) const {
  const auto* v = value(key);
  if (const auto* n = v ? std::get_if<double>(v) : nullptr) return *n;
  return std::nullopt;
}

std::optional<platform::foundation::Date> Record::date(std::string_view key) const {
  const auto* v = value(key);
  if (const auto* d = v ? std::get_if<platform::foundation::Date>(v) : nullptr) return *d;
  return std::nullopt;
}

std::vector<std::string> Record::allKeys() const {
  std::vector<std::string> keys;
  keys.reserve(fields_.size());
  for (const auto& [key, value] : fields_) keys.push_back(key);
  return keys;
}

std::shared_ptr<Record> Record::copy() const { return std::make_shared<Record>(*this); }

}  // namespace platform::cloudkit
