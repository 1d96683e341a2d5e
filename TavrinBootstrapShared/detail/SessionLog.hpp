// The module's log lines: every one goes through the kit logger under its
// host category, with the call site of the line that writes it. Messages are
// built lazily, only when the line is written. No line ever carries a
// password: callers pass user names and states, never secrets.
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "TavrinKit/TavrinLogger.hpp"
#include "platform/log/CallSite.hpp"

namespace tavrin::bootstrap_shared::detail {

using platform::log::CallSite;

/// An info line in the host category (written when the category is enabled).
template <typename Message>
void logHost(const CallSite& site, Message&& message) {
  kit::TavrinLogger::log(kit::TavrinLogger::Category::host, message, site.fileID(), site.line(), site.function());
}

/// An error line in the host category (always written).
template <typename Message>
void logHostError(const CallSite& site, Message&& message) {
  kit::TavrinLogger::error(kit::TavrinLogger::Category::host, message, site.fileID(), site.line(), site.function());
}

/// An error line about an error value, with the message in front of it.
void logHostError(const CallSite& site, const std::exception& error, const std::string& message);

/// A floating-point number as the system writes it in its lines: the
/// shortest text that reads back to the same value, with ".0" when whole
/// ("6.0", "1.5", "0.35").
[[nodiscard]] std::string decimalText(double value);

/// "true" or "false".
[[nodiscard]] inline const char* booleanText(bool value) { return value ? "true" : "false"; }

}  // namespace tavrin::bootstrap_shared::detail
