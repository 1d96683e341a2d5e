// The product's log categories: the fixed vocabulary under which the kit
// and its streaming layers write every line. A category travels as its raw
// text (the system-log category, the diagnostics bus's category); turning a
// text back into a category is an exact, case-sensitive match.
//
//   auto category = TavrinLogCategory::fromRawValue("bootstrap_handoff");
//   // category == TavrinLogCategory::bootstrapHandoff
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include "platform/foundation/RawValues.hpp"

namespace tavrin::diagnostics {

enum class TavrinLogCategory {
  timing,
  metrics,
  capture,
  encoder,
  decoder,
  client,
  host,
  renderer,
  appState,
  windowFilter,
  stream,
  frameAssembly,
  discovery,
  network,
  accessibility,
  windowActivator,
  menuBar,
  bootstrap,
  ssh,
  wol,
  bootstrapHandoff,
};

/// The number of categories.
inline constexpr std::size_t tavrinLogCategoryCount = 21;

// Beside each of these overloads the generic form, for the enumerations with
// a raw-value table, stays visible.
/// Every category, in declaration order.
[[nodiscard]] const std::array<TavrinLogCategory, tavrinLogCategoryCount>& allCases();
using platform::foundation::allCases;

/// The raw text: the case name, except "bootstrap_handoff".
[[nodiscard]] std::string_view rawValue(TavrinLogCategory category);
using platform::foundation::rawValue;

/// The category whose raw text equals `text` exactly, or no value.
[[nodiscard]] std::optional<TavrinLogCategory> fromRawValue(std::string_view text);
using platform::foundation::fromRawValue;

}  // namespace tavrin::diagnostics

/// A category hashes as its raw text.
template <>
struct std::hash<tavrin::diagnostics::TavrinLogCategory> {
  std::size_t operator()(tavrin::diagnostics::TavrinLogCategory category) const noexcept {
    return std::hash<std::string_view>{}(tavrin::diagnostics::rawValue(category));
  }
};
