// Which setting of a streaming recipe got which value, and why: an ordered
// list of decisions, each a key, the chosen value and the reason, as text.
// The streaming recipe carries one trace inside its own JSON form.
//
//   auto trace = TavrinRecipeDecisionTrace{}.appending({"codec", "hevc", "hardware encoder available"});
//   // {"decisions":[{"key":"codec","value":"hevc","reason":"hardware encoder available"}]}
#pragma once

#include <string>
#include <vector>

#include "platform/foundation/JsonFwd.hpp"

namespace tavrin::diagnostics {

struct TavrinRecipeDecision {
  std::string key;
  std::string value;
  std::string reason;

  friend bool operator==(const TavrinRecipeDecision&, const TavrinRecipeDecision&) = default;

  /// All three keys, always written.
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// Requires all three keys as strings; throws JsonDecodingError.
  [[nodiscard]] static TavrinRecipeDecision fromJson(const platform::foundation::Json& json);
};

struct TavrinRecipeDecisionTrace {
  std::vector<TavrinRecipeDecision> decisions;

  friend bool operator==(const TavrinRecipeDecisionTrace&, const TavrinRecipeDecisionTrace&) = default;

  /// A new trace with the decision added at the end; this one is unchanged.
  [[nodiscard]] TavrinRecipeDecisionTrace appending(TavrinRecipeDecision decision) const;

  /// {"decisions": [...]}, an empty trace as an empty array.
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// Requires "decisions" as an array of decisions; other keys are ignored.
  /// Throws JsonDecodingError.
  [[nodiscard]] static TavrinRecipeDecisionTrace fromJson(const platform::foundation::Json& json);
};

}  // namespace tavrin::diagnostics
