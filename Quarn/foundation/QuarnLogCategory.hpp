// The vocabulary of the library's log: levels and categories.
//
// A category is a text, trimmed of white space and line breaks and
// lower-cased when it is made, so " Trust\n" names the same category as
// QuarnLogCategory::trust(). Twelve categories are known; six of them are
// enabled when QRAN_LOG is unset.
//
//   QuarnLogCategory custom("Custom");          // rawValue() == "custom"
//   if (QuarnLogCategory("TRUST") == QuarnLogCategory::trust()) ...
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/log/SystemLogger.hpp"

namespace quarn {

enum class QuarnLogLevel { info, debug, error, fault };

/// "info", "debug", "error", "fault".
[[nodiscard]] const char* rawValue(QuarnLogLevel level);
/// Exactly the four raw texts (case-sensitive, untrimmed); no value otherwise.
[[nodiscard]] std::optional<QuarnLogLevel> logLevelFromRawValue(std::string_view text);
/// The system-log type the level writes at.
[[nodiscard]] platform::log::Level systemLogLevel(QuarnLogLevel level);

class QuarnLogCategory {
 public:
  /// Normalises: trims white space and line breaks, then lower-cases. Never fails.
  explicit QuarnLogCategory(std::string_view rawValue);
  /// From a text literal, with the same normalisation.
  QuarnLogCategory(const char* literal) : QuarnLogCategory(std::string_view(literal)) {}  // NOLINT: literal form

  [[nodiscard]] const std::string& rawValue() const noexcept { return rawValue_; }
  [[nodiscard]] const std::string& description() const noexcept { return rawValue_; }

  static const QuarnLogCategory& session();
  static const QuarnLogCategory& discovery();
  static const QuarnLogCategory& transport();
  static const QuarnLogCategory& transfer();
  static const QuarnLogCategory& remoteSignaling();
  static const QuarnLogCategory& identity();
  static const QuarnLogCategory& security();
  static const QuarnLogCategory& trust();
  static const QuarnLogCategory& cloud();
  static const QuarnLogCategory& bootstrap();
  static const QuarnLogCategory& ssh();
  static const QuarnLogCategory& wakeOnLAN();

  /// The twelve, in the order session, discovery, transport, transfer,
  /// remote_signaling, identity, security, trust, cloud, bootstrap, ssh, wake_on_lan.
  static const std::vector<QuarnLogCategory>& knownCategories();
  /// discovery, transport, transfer, remote_signaling, trust, cloud.
  static const std::unordered_set<QuarnLogCategory>& defaultEnabledCategories();

  friend bool operator==(const QuarnLogCategory&, const QuarnLogCategory&) = default;

 private:
  std::string rawValue_;
};

}  // namespace quarn

template <>
struct std::hash<quarn::QuarnLogCategory> {
  std::size_t operator()(const quarn::QuarnLogCategory& c) const noexcept {
    return std::hash<std::string>{}(c.rawValue());
  }
};
