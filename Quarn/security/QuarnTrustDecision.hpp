// A trust provider's answer: trusted, requiresApproval, denied, or
// unavailable with a reason. JSON is the enum-with-payload form: one key, the
// case name, holding {} or, for unavailable, {"_0": reason}.
//
//   auto d = QuarnTrustDecision::unavailable("offline");
//   toJson(d);   // {"unavailable":{"_0":"offline"}}
#pragma once

#include <string>

#include "platform/foundation/JsonFwd.hpp"

namespace quarn {

class QuarnTrustDecision {
 public:
  enum class Kind { trusted, requiresApproval, denied, unavailable };

  [[nodiscard]] static QuarnTrustDecision trusted() { return QuarnTrustDecision(Kind::trusted, {}); }
  [[nodiscard]] static QuarnTrustDecision requiresApproval() { return QuarnTrustDecision(Kind::requiresApproval, {}); }
  [[nodiscard]] static QuarnTrustDecision denied() { return QuarnTrustDecision(Kind::denied, {}); }
  [[nodiscard]] static QuarnTrustDecision unavailable(std::string reason) {
    return QuarnTrustDecision(Kind::unavailable, std::move(reason));
  }

  [[nodiscard]] Kind kind() const { return kind_; }
  /// The reason of unavailable; empty for the other cases.
  [[nodiscard]] const std::string& reason() const { return reason_; }

  friend bool operator==(const QuarnTrustDecision&, const QuarnTrustDecision&) = default;

  [[nodiscard]] platform::foundation::Json toJson() const;
  /// Throws JsonDecodingError "Invalid number of keys found, expected one." unless the object
  /// holds exactly one known case key.
  [[nodiscard]] static QuarnTrustDecision fromJson(const platform::foundation::Json& json);

 private:
  QuarnTrustDecision(Kind kind, std::string reason) : kind_(kind), reason_(std::move(reason)) {}
  Kind kind_;
  std::string reason_;
};

/// A decision and whether to show the notice that the peer was trusted without asking.
struct QuarnTrustEvaluation {
  QuarnTrustDecision decision = QuarnTrustDecision::denied();
  bool shouldShowAutoTrustNotice = false;

  friend bool operator==(const QuarnTrustEvaluation&, const QuarnTrustEvaluation&) = default;

  /// {"decision": ..., "shouldShowAutoTrustNotice": ...}, both required.
  [[nodiscard]] platform::foundation::Json toJson() const;
  [[nodiscard]] static QuarnTrustEvaluation fromJson(const platform::foundation::Json& json);
};

}  // namespace quarn
