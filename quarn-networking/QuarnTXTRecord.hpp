// A DNS-SD TXT record (RFC 6763 section 6) as an ordered list of entries.
// Stricter than the RFC: a record built from entries or from a dictionary has
// passed every check (printable-ASCII keys without "=", items of at most 255
// bytes, at most 256 entries, no two keys equal ignoring case, at most 65,535
// encoded bytes), so it can always be encoded.
//
//   QuarnTXTRecord record({QuarnTXTRecord::Entry::fromString("proto", "1"),
//                          QuarnTXTRecord::Entry("flag", std::nullopt)});
//   Bytes wire = record.encodedData();   // 07 "proto=1" 04 "flag"
//   auto back = QuarnTXTRecord::decode(wire);
//
// Wire form: per item one length byte L (1...255), then the key and, only
// when a value is present, "=" and the value. An empty record is zero bytes.
// Every operation returns a whole value or throws one QuarnTXTRecordError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/Error.hpp"

namespace quarn::networking {

/// Failures of building, encoding and decoding TXT records.
/// Diagnostics identity: domain and type name "QuarnNetworking.QuarnTXTRecordError",
/// code the position of the case counted from 0.
class QuarnTXTRecordError : public platform::foundation::Error {
 public:
  enum class Case {
    recordTooLarge = 0,      // byte count
    tooManyEntries = 1,      // entry count
    itemTooLarge = 2,        // byte count
    duplicateKey = 3,        // key
    emptyItem = 4,
    emptyKey = 5,
    invalidKeyEncoding = 6,
    truncatedItem = 7,
  };

  /// "DNS-SD TXT record exceeds the Quarn limit (<count> bytes)."
  [[nodiscard]] static QuarnTXTRecordError recordTooLarge(std::int64_t byteCount);
  /// "DNS-SD TXT record contains too many entries (<count>)."
  [[nodiscard]] static QuarnTXTRecordError tooManyEntries(std::int64_t entryCount);
  /// "DNS-SD TXT item exceeds 255 bytes (<count> bytes)."
  [[nodiscard]] static QuarnTXTRecordError itemTooLarge(std::int64_t byteCount);
  /// "DNS-SD TXT record repeats key '<key>'."
  [[nodiscard]] static QuarnTXTRecordError duplicateKey(std::string key);
  /// "DNS-SD TXT record contains an empty item."
  [[nodiscard]] static QuarnTXTRecordError emptyItem();
  /// "DNS-SD TXT record contains an empty key."
  [[nodiscard]] static QuarnTXTRecordError emptyKey();
  /// "DNS-SD TXT key is not printable ASCII or contains '='."
  [[nodiscard]] static QuarnTXTRecordError invalidKeyEncoding();
  /// "DNS-SD TXT item is truncated."
  [[nodiscard]] static QuarnTXTRecordError truncatedItem();

  [[nodiscard]] Case errorCase() const noexcept { return case_; }
  /// The count of recordTooLarge, tooManyEntries and itemTooLarge; 0 otherwise.
  [[nodiscard]] std::int64_t count() const noexcept { return count_; }
  /// The key of duplicateKey; empty otherwise.
  [[nodiscard]] const std::string& key() const noexcept { return key_; }

  friend bool operator==(const QuarnTXTRecordError& a, const QuarnTXTRecordError& b) {
    return a.case_ == b.case_ && a.count_ == b.count_ && a.key_ == b.key_;
  }

 private:
  QuarnTXTRecordError(Case c, std::string description, std::int64_t count, std::string key);
  Case case_;
  std::int64_t count_;
  std::string key_;
};

class QuarnTXTRecord {
 public:
  /// Largest encoded record, in bytes, that a record built from entries may have.
  static constexpr std::int64_t maximumEncodedBytes = 65535;
  /// Largest number of entries that a record built from entries may hold.
  static constexpr std::int64_t maximumEntryCount = 256;

  /// One item: a key and, unless it is a boolean attribute, a value (possibly empty).
  class Entry {
   public:
    /// Applies the key rule, then the item rule; throws QuarnTXTRecordError.
    Entry(std::string key, std::optional<platform::foundation::Bytes> value);
    /// The value is the text's UTF-8 bytes, always present; then as above.
    [[nodiscard]] static Entry fromString(std::string key, std::string_view stringValue);

    [[nodiscard]] const std::string& key() const noexcept { return key_; }
    [[nodiscard]] const std::optional<platform::foundation::Bytes>& value() const noexcept { return value_; }

    /// Keys compare with case counting; values both absent or byte-for-byte equal.
    friend bool operator==(const Entry&, const Entry&) = default;

   private:
    std::string key_;
    std::optional<platform::foundation::Bytes> value_;
  };

  /// The empty record.
  QuarnTXTRecord() = default;
  /// Checks the entry count, then duplicate keys (ignoring case), then the
  /// encoded size; keeps the entries in the given order.
  explicit QuarnTXTRecord(std::vector<Entry> entries);
  /// One entry per key in ascending key order, each value present as UTF-8.
  [[nodiscard]] static QuarnTXTRecord fromDictionary(const std::map<std::string, std::string>& dictionary);
  /// Decodes the wire form within the given limits (negative limits count as 0).
  /// The type constants above are not applied unless passed.
  [[nodiscard]] static QuarnTXTRecord decode(platform::foundation::ByteView encodedData,
                                             std::int64_t maximumEncodedBytes = QuarnTXTRecord::maximumEncodedBytes,
                                             std::int64_t maximumEntryCount = QuarnTXTRecord::maximumEntryCount);

  [[nodiscard]] const std::vector<Entry>& entries() const noexcept { return entries_; }

  /// The wire form. Fails only with recordTooLarge, and only for a decoded
  /// record that was read with a byte limit above 65,535.
  [[nodiscard]] platform::foundation::Bytes encodedData() const;

  /// Entries with a value that is valid UTF-8, by key with case counting;
  /// boolean attributes do not appear.
  [[nodiscard]] std::map<std::string, std::string> stringDictionary() const;

  /// The key rule: 1...254 bytes, each printable ASCII (0x20...0x7E) and not "=".
  static void validateKey(std::string_view key);
  /// The item rule: key bytes, plus 1 and the value's bytes when present, at most 255.
  static void validateItemLength(std::string_view key, const std::optional<platform::foundation::Bytes>& value);

  friend bool operator==(const QuarnTXTRecord&, const QuarnTXTRecord&) = default;

 private:
  struct Unchecked {};
  QuarnTXTRecord(Unchecked, std::vector<Entry> entries) : entries_(std::move(entries)) {}
  std::vector<Entry> entries_;
};

}  // namespace quarn::networking

template <>
struct std::hash<quarn::networking::QuarnTXTRecord::Entry> {
  std::size_t operator()(const quarn::networking::QuarnTXTRecord::Entry& e) const noexcept;
};

template <>
struct std::hash<quarn::networking::QuarnTXTRecord> {
  std::size_t operator()(const quarn::networking::QuarnTXTRecord& r) const noexcept;
};
