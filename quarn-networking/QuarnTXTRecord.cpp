#include "quarn-networking/QuarnTXTRecord.hpp"

#include <algorithm>
#include <set>
#include <string_view>

#include "platform/foundation/Text.hpp"
#include "platform/foundation/Utf8.hpp"
#include "platform/foundation/Hashing.hpp"

namespace quarn::networking {

using platform::foundation::Bytes;
using platform::foundation::ByteView;

namespace {
constexpr const char* kErrorTypeName = "QuarnNetworking.QuarnTXTRecordError";
constexpr std::size_t kMaximumItemBytes = 255;
constexpr std::size_t kMaximumKeyBytes = 254;

std::size_t itemLength(std::string_view key, const std::optional<Bytes>& value) {
  return key.size() + (value ? value->size() + 1 : 0);
}
}  // namespace

// Errors.

QuarnTXTRecordError::QuarnTXTRecordError(Case c, std::string description, std::int64_t count, std::string key)
    : Error(std::move(description), kErrorTypeName, static_cast<std::int64_t>(c), kErrorTypeName),
      case_(c),
      count_(count),
      key_(std::move(key)) {}

QuarnTXTRecordError QuarnTXTRecordError::recordTooLarge(std::int64_t byteCount) {
  return {Case::recordTooLarge,
          "DNS-SD TXT record exceeds the Quarn limit (" + std::to_string(byteCount) + " bytes).", byteCount, {}};
}

QuarnTXTRecordError QuarnTXTRecordError::tooManyEntries(std::int64_t entryCount) {
  return {Case::tooManyEntries, "DNS-SD TXT record contains too many entries (" + std::to_string(entryCount) + ").",
          entryCount, {}};
}

QuarnTXTRecordError QuarnTXTRecordError::itemTooLarge(std::int64_t byteCount) {
  return {Case::itemTooLarge, "DNS-SD TXT item exceeds 255 bytes (" + std::to_string(byteCount) + " bytes).",
          byteCount, {}};
}

QuarnTXTRecordError QuarnTXTRecordError::duplicateKey(std::string key) {
  auto text = "DNS-SD TXT record repeats key '" + key + "'.";
  return {Case::duplicateKey, std::move(text), 0, std::move(key)};
}

QuarnTXTRecordError QuarnTXTRecordError::emptyItem() {
  return {Case::emptyItem, "DNS-SD TXT record contains an empty item.", 0, {}};
}

QuarnTXTRecordError QuarnTXTRecordError::emptyKey() {
  return {Case::emptyKey, "DNS-SD TXT record contains an empty key.", 0, {}};
}

QuarnTXTRecordError QuarnTXTRecordError::invalidKeyEncoding() {
  return {Case::invalidKeyEncoding, "DNS-SD TXT key is not printable ASCII or contains '='.", 0, {}};
}

QuarnTXTRecordError QuarnTXTRecordError::truncatedItem() {
  return {Case::truncatedItem, "DNS-SD TXT item is truncated.", 0, {}};
}

// Rules.

void QuarnTXTRecord::validateKey(std::string_view key) {
  if (key.empty()) throw QuarnTXTRecordError::emptyKey();
  if (key.size() > kMaximumKeyBytes) throw QuarnTXTRecordError::itemTooLarge(static_cast<std::int64_t>(key.size()));
  for (char c : key) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E || byte == '=') throw QuarnTXTRecordError::invalidKeyEncoding();
  }
}

void QuarnTXTRecord::validateItemLength(std::string_view key, const std::optional<Bytes>& value) {
  auto length = itemLength(key, value);
  if (length > kMaximumItemBytes) throw QuarnTXTRecordError::itemTooLarge(static_cast<std::int64_t>(length));
}

// Entries.

QuarnTXTRecord::Entry::Entry(std::string key, std::optional<Bytes> value)
    : key_(std::move(key)), value_(std::move(value)) {
  validateKey(key_);
  validateItemLength(key_, value_);
}

QuarnTXTRecord::Entry QuarnTXTRecord::Entry::fromString(std::string key, std::string_view stringValue) {
  return Entry(std::move(key), platform::foundation::utf8Bytes(stringValue));
}

// Records.

QuarnTXTRecord::QuarnTXTRecord(std::vector<Entry> entries) {
  if (static_cast<std::int64_t>(entries.size()) > maximumEntryCount)
    throw QuarnTXTRecordError::tooManyEntries(static_cast<std::int64_t>(entries.size()));
  std::set<std::string> seen;
  for (const auto& entry : entries) {
    // Keys are printable ASCII by the key rule, so ASCII folding is full folding.
    if (!seen.insert(platform::foundation::lowercased(entry.key())).second)
      throw QuarnTXTRecordError::duplicateKey(entry.key());
  }
  entries_ = std::move(entries);
  (void)encodedData();
}

QuarnTXTRecord QuarnTXTRecord::fromDictionary(const std::map<std::string, std::string>& dictionary) {
  std::vector<Entry> entries;
  entries.reserve(dictionary.size());
  for (const auto& [key, value] : dictionary) entries.push_back(Entry::fromString(key, value));
  return QuarnTXTRecord(std::move(entries));
}

Bytes QuarnTXTRecord::encodedData() const {
  std::size_t size = 0;
  for (const auto& entry : entries_) size += 1 + itemLength(entry.key(), entry.value());
  Bytes out;
  out.reserve(size);
  for (const auto& entry : entries_) {
    validateKey(entry.key());
    validateItemLength(entry.key(), entry.value());
    out.push_back(static_cast<std::uint8_t>(itemLength(entry.key(), entry.value())));
    out.insert(out.end(), entry.key().begin(), entry.key().end());
    if (entry.value()) {
      out.push_back('=');
      out.insert(out.end(), entry.value()->begin(), entry.value()->end());
    }
    if (static_cast<std::int64_t>(out.size()) > maximumEncodedBytes)
      throw QuarnTXTRecordError::recordTooLarge(static_cast<std::int64_t>(out.size()));
  }
  return out;
}

QuarnTXTRecord QuarnTXTRecord::decode(ByteView encodedData, std::int64_t maximumBytes, std::int64_t maximumEntries) {
  std::int64_t byteLimit = std::max<std::int64_t>(0, maximumBytes);
  if (static_cast<std::uint64_t>(encodedData.size()) > static_cast<std::uint64_t>(byteLimit))
    throw QuarnTXTRecordError::recordTooLarge(static_cast<std::int64_t>(encodedData.size()));
  std::int64_t entryLimit = std::max<std::int64_t>(0, maximumEntries);

  std::vector<Entry> entries;
  entries.reserve(static_cast<std::size_t>(std::min<std::int64_t>(16, entryLimit)));
  std::set<std::string> seen;
  std::size_t position = 0;
  while (position < encodedData.size()) {
    if (static_cast<std::int64_t>(entries.size()) >= entryLimit)
      throw QuarnTXTRecordError::tooManyEntries(static_cast<std::int64_t>(entries.size()) + 1);
    std::size_t length = encodedData[position];
    if (length == 0) throw QuarnTXTRecordError::emptyItem();
    if (encodedData.size() - position - 1 < length) throw QuarnTXTRecordError::truncatedItem();
    auto item = encodedData.subspan(position + 1, length);
    auto equals = std::find(item.begin(), item.end(), static_cast<std::uint8_t>('='));
    std::string key(item.begin(), equals);
    for (char c : key)
      if (static_cast<unsigned char>(c) > 0x7F) throw QuarnTXTRecordError::invalidKeyEncoding();
    validateKey(key);
    if (!seen.insert(platform::foundation::lowercased(key)).second) throw QuarnTXTRecordError::duplicateKey(key);
    std::optional<Bytes> value;
    if (equals != item.end()) value.emplace(equals + 1, item.end());
    entries.emplace_back(std::move(key), std::move(value));
    position += 1 + length;
  }
  return QuarnTXTRecord(Unchecked{}, std::move(entries));
}

std::map<std::string, std::string> QuarnTXTRecord::stringDictionary() const {
  std::map<std::string, std::string> dictionary;
  for (const auto& entry : entries_) {
    if (!entry.value()) continue;
    std::string text(entry.value()->begin(), entry.value()->end());
    if (!platform::foundation::isValidUtf8(text)) continue;
    dictionary[entry.key()] = std::move(text);
  }
  return dictionary;
}

}  // namespace quarn::networking

std::size_t std::hash<quarn::networking::QuarnTXTRecord::Entry>::operator()(
    const quarn::networking::QuarnTXTRecord::Entry& e) const noexcept {
  using platform::foundation::hashCombine;
  std::size_t seed = 0;
  hashCombine(seed, e.key());
  hashCombine(seed, e.value().has_value());
  if (e.value())
    hashCombine(seed, std::string_view(reinterpret_cast<const char*>(e.value()->data()), e.value()->size()));
  return seed;
}

std::size_t std::hash<quarn::networking::QuarnTXTRecord>::operator()(
    const quarn::networking::QuarnTXTRecord& r) const noexcept {
  using platform::foundation::hashCombine;
  std::size_t seed = 0;
  hashCombine(seed, r.entries().size());
  for (const auto& entry : r.entries()) hashCombine(seed, entry);
  return seed;
}
