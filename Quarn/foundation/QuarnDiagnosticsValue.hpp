// A JSON-like context value for diagnostics: string, bool, int, double,
// array, dictionary or null. Values are equal when they are the same case
// with equal payloads (a NaN equals nothing).
//
//   QuarnDiagnosticsValue v = QuarnDiagnosticsValue::dictionary({{"peers", 3}, {"path", "wifi"}});
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "platform/foundation/JsonFwd.hpp"

namespace quarn {

class QuarnDiagnosticsValue {
 public:
  using Array = std::vector<QuarnDiagnosticsValue>;
  using Dictionary = std::map<std::string, QuarnDiagnosticsValue>;
  struct Null {
    friend bool operator==(Null, Null) { return true; }
  };
  using Storage = std::variant<std::string, bool, std::int64_t, double, Array, Dictionary, Null>;

  QuarnDiagnosticsValue() : storage_(Null{}) {}
  QuarnDiagnosticsValue(std::string s) : storage_(std::move(s)) {}               // NOLINT
  QuarnDiagnosticsValue(const char* s) : storage_(std::string(s)) {}             // NOLINT
  QuarnDiagnosticsValue(bool b) : storage_(b) {}                                 // NOLINT
  QuarnDiagnosticsValue(std::int64_t i) : storage_(i) {}                         // NOLINT
  QuarnDiagnosticsValue(int i) : storage_(static_cast<std::int64_t>(i)) {}       // NOLINT
  QuarnDiagnosticsValue(double d) : storage_(d) {}                               // NOLINT
  QuarnDiagnosticsValue(Array a) : storage_(std::move(a)) {}                     // NOLINT
  QuarnDiagnosticsValue(Dictionary d) : storage_(std::move(d)) {}                // NOLINT

  [[nodiscard]] static QuarnDiagnosticsValue null() { return {}; }
  [[nodiscard]] static QuarnDiagnosticsValue array(Array a) { return QuarnDiagnosticsValue(std::move(a)); }
  [[nodiscard]] static QuarnDiagnosticsValue dictionary(Dictionary d) { return QuarnDiagnosticsValue(std::move(d)); }

  [[nodiscard]] const Storage& storage() const noexcept { return storage_; }
  [[nodiscard]] bool isNull() const noexcept { return std::holds_alternative<Null>(storage_); }

  /// The generic object form handed to platform code: a JSON value.
  [[nodiscard]] platform::foundation::Json foundationValue() const;

  friend bool operator==(const QuarnDiagnosticsValue& a, const QuarnDiagnosticsValue& b) {
    return a.storage_ == b.storage_;
  }

 private:
  Storage storage_;
};

using QuarnDiagnosticsContext = std::map<std::string, QuarnDiagnosticsValue>;

}  // namespace quarn
