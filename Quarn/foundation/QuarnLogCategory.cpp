#include "Quarn/foundation/QuarnLogCategory.hpp"

#include "platform/foundation/Text.hpp"

namespace quarn {

const char* rawValue(QuarnLogLevel level) {
  switch (level) {
    case QuarnLogLevel::info:
      return "info";
    case QuarnLogLevel::debug:
      return "debug";
    case QuarnLogLevel::error:
      return "error";
    case QuarnLogLevel::fault:
      return "fault";
  }
  return "info";
}

std::optional<QuarnLogLevel> logLevelFromRawValue(std::string_view text) {
  for (auto level : {QuarnLogLevel::info, QuarnLogLevel::debug, QuarnLogLevel::error, QuarnLogLevel::fault}) {
    if (text == rawValue(level)) return level;
  }
  return std::nullopt;
}

platform::log::Level systemLogLevel(QuarnLogLevel level) {
  switch (level) {
    case QuarnLogLevel::info:
      return platform::log::Level::info;
    case QuarnLogLevel::debug:
      return platform::log::Level::debug;
    case QuarnLogLevel::error:
      return platform::log::Level::error;
    case QuarnLogLevel::fault:
      return platform::log::Level::fault;
  }
  return platform::log::Level::info;
}

QuarnLogCategory::QuarnLogCategory(std::string_view rawValue)
    : rawValue_(platform::foundation::lowercased(platform::foundation::trimmingWhitespaceAndNewlines(rawValue))) {}

#define QUARN_LOG_CATEGORY(member, text)        \
  const QuarnLogCategory& QuarnLogCategory::member() { \
    static const QuarnLogCategory value(text);   \
    return value;                                \
  }
QUARN_LOG_CATEGORY(session, "session")
QUARN_LOG_CATEGORY(discovery, "discovery")
QUARN_LOG_CATEGORY(transport, "transport")
QUARN_LOG_CATEGORY(transfer, "transfer")
QUARN_LOG_CATEGORY(remoteSignaling, "remote_signaling")
QUARN_LOG_CATEGORY(identity, "identity")
QUARN_LOG_CATEGORY(security, "security")
QUARN_LOG_CATEGORY(trust, "trust")
QUARN_LOG_CATEGORY(cloud, "cloud")
QUARN_LOG_CATEGORY(bootstrap, "bootstrap")
QUARN_LOG_CATEGORY(ssh, "ssh")
QUARN_LOG_CATEGORY(wakeOnLAN, "wake_on_lan")
#undef QUARN_LOG_CATEGORY

const std::vector<QuarnLogCategory>& QuarnLogCategory::knownCategories() {
  static const std::vector<QuarnLogCategory> value = {session(), discovery(), transport(), transfer(),
                                                      remoteSignaling(), identity(), security(), trust(),
                                                      cloud(), bootstrap(), ssh(), wakeOnLAN()};
  return value;
}

const std::unordered_set<QuarnLogCategory>& QuarnLogCategory::defaultEnabledCategories() {
  static const std::unordered_set<QuarnLogCategory> value = {discovery(), transport(), transfer(),
                                                             remoteSignaling(), trust(), cloud()};
  return value;
}

}  // namespace quarn
