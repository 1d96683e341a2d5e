// A query of one record type: a predicate that matches every record, or one
// that matches records whose field equals a value ("%K == %@"). A field
// matches only when it holds a value of the same kind that is equal: texts
// compare exactly, byte for byte.
//
//   Query all{"QuarnPeer", Predicate::alwaysTrue()};
//   Query one{"QuarnPeer", Predicate::keyEquals("deviceID", FieldValue(std::string(id.uuidString())))};
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "platform/cloudkit/Record.hpp"

namespace platform::cloudkit {

class Predicate {
 public:
  /// The predicate of the value true.
  [[nodiscard]] static Predicate alwaysTrue() { return Predicate(); }
  /// The predicate "%K == %@" of a key and a value.
  [[nodiscard]] static Predicate keyEquals(std::string key, FieldValue value) {
    return Predicate(std::move(key), std::move(value));
  }

  [[nodiscard]] bool isAlwaysTrue() const { return !key_; }
  /// The key and value of an equality predicate; none for the true predicate.
  [[nodiscard]] const std::optional<std::string>& key() const { return key_; }
  [[nodiscard]] const std::optional<FieldValue>& value() const { return value_; }

  [[nodiscard]] bool matches(const Record::Fields& fields) const;

 private:
  Predicate() = default;
  Predicate(std::string key, FieldValue value) : key_(std::move(key)), value_(std::move(value)) {}
  std::optional<std::string> key_;
  std::optional<FieldValue> value_;
};

struct Query {
  std::string recordType;
  Predicate predicate = Predicate::alwaysTrue();
};

}  // namespace platform::cloudkit
