// A JSON-like value in which diagnostics carry structured context: text,
// Boolean, integer, floating number, array, dictionary with text keys, or
// null. Values nest to any depth and copy independently. Two values are equal
// when they are the same case with equal payloads: a not-a-number equals
// nothing, an integer never equals a floating number, dictionaries compare by
// their entries whatever the order they were made in.
//
//   TavrinDiagnosticsValue context = TavrinDiagnosticsValue::dictionary({{"stream", 7}, {"codec", "hevc"}});
//   platform::foundation::Json plain = context.foundationValue();   // {"codec":"hevc","stream":7}
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "platform/foundation/JsonFwd.hpp"

namespace tavrin::diagnostics {

class TavrinDiagnosticsValue {
 public:
  using Array = std::vector<TavrinDiagnosticsValue>;
  using Dictionary = std::map<std::string, TavrinDiagnosticsValue>;
  struct Null {
    friend bool operator==(Null, Null) { return true; }
  };
  /// The cases in declaration order: string, bool, int, double, array, dictionary, null.
  using Storage = std::variant<std::string, bool, std::int64_t, double, Array, Dictionary, Null>;

  TavrinDiagnosticsValue() : storage_(Null{}) {}
  TavrinDiagnosticsValue(std::string text) : storage_(std::move(text)) {}                  // NOLINT
  TavrinDiagnosticsValue(const char* text) : storage_(std::string(text)) {}                // NOLINT
  TavrinDiagnosticsValue(bool flag) : storage_(flag) {}                                    // NOLINT
  TavrinDiagnosticsValue(std::int64_t number) : storage_(number) {}                        // NOLINT
  TavrinDiagnosticsValue(int number) : storage_(static_cast<std::int64_t>(number)) {}      // NOLINT
  TavrinDiagnosticsValue(double number) : storage_(number) {}                              // NOLINT
  TavrinDiagnosticsValue(Array elements) : storage_(std::move(elements)) {}                // NOLINT
  TavrinDiagnosticsValue(Dictionary entries) : storage_(std::move(entries)) {}             // NOLINT

  [[nodiscard]] static TavrinDiagnosticsValue null() { return {}; }
  [[nodiscard]] static TavrinDiagnosticsValue array(Array elements) { return {std::move(elements)}; }
  [[nodiscard]] static TavrinDiagnosticsValue dictionary(Dictionary entries) { return {std::move(entries)}; }

  [[nodiscard]] const Storage& storage() const noexcept { return storage_; }

  /// The platform's untyped form, a JSON value: text, Boolean, number, array,
  /// object, or JSON null for `null` (kept in its place inside arrays).
  /// Recursive; drops nothing and never fails.
  [[nodiscard]] platform::foundation::Json foundationValue() const;

  friend bool operator==(const TavrinDiagnosticsValue& a, const TavrinDiagnosticsValue& b) {
    return a.storage_ == b.storage_;
  }

 private:
  Storage storage_;
};

}  // namespace tavrin::diagnostics
