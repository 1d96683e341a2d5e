// The library's logger. Every line has a category and a level. Informational
// and debug lines are written only for the categories QRAN_LOG enables (read
// once per process); error and fault lines are always written. A line goes to
// the system log under "com.quarn" with the category's raw value, and, while
// a diagnostics sink is registered, to the diagnostics bus (error and fault
// lines also as error events).
//
// The text written is "[fileID:line function] message"; the call site comes
// from the default argument, so callers pass only the message. A message
// given as a callable is built only when the line is written.
//
//   QuarnLogger::trust([&] { return "Stored " + std::to_string(n) + " devices"; });
//   QuarnLogger::log(QuarnLogCategory::transfer(), "Offer sent");
//   QuarnLogger::error(QuarnLogCategory::bootstrap(), error, "Reply failed");
//   QUARN_LOG(QuarnLogCategory::session(), "opened " << id);    // lazily formatted
#pragma once

#include <concepts>
#include <exception>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>

#include "Quarn/foundation/QuarnLogCategory.hpp"
#include "platform/log/CallSite.hpp"
#include "platform/log/SystemLogger.hpp"

namespace quarn {

/// A log message: text, or a callable that produces text when the line is written.
template <typename M>
concept QuarnLogMessage = std::convertible_to<M, std::string_view> ||
                          (std::invocable<M&> && std::convertible_to<std::invoke_result_t<M&>, std::string>);

namespace QuarnLogger {

using CallSite = platform::log::CallSite;

/// The categories enabled for informational and debug lines.
[[nodiscard]] const std::unordered_set<QuarnLogCategory>& enabledCategories();
[[nodiscard]] bool isEnabled(const QuarnLogCategory& category);
/// The rule that turns a QRAN_LOG value (or its absence) into the enabled set.
[[nodiscard]] std::unordered_set<QuarnLogCategory> parseEnabledCategories(const std::optional<std::string>& value);
/// The system logger of a category: shared for the known ones, made anew for any other.
[[nodiscard]] std::shared_ptr<const platform::log::SystemLogger> osLogger(const QuarnLogCategory& category);

namespace detail {
void write(const QuarnLogCategory& category, QuarnLogLevel level, std::string_view message, const CallSite& site);
void writeError(const QuarnLogCategory& category, QuarnLogLevel level, const std::exception_ptr& error,
                const std::optional<std::string>& message, const CallSite& site);
void writeError(const QuarnLogCategory& category, QuarnLogLevel level, const std::exception& error,
                const std::optional<std::string>& message, const CallSite& site);

template <typename M>
std::string text(M&& message) {
  if constexpr (std::convertible_to<M, std::string_view>) {
    return std::string(std::string_view(message));
  } else {
    return std::string(message());
  }
}
}  // namespace detail

template <QuarnLogMessage M>
void log(const QuarnLogCategory& category, M&& message, CallSite site = CallSite::current()) {
  if (!isEnabled(category)) return;
  detail::write(category, QuarnLogLevel::info, detail::text(std::forward<M>(message)), site);
}

template <QuarnLogMessage M>
void debug(const QuarnLogCategory& category, M&& message, CallSite site = CallSite::current()) {
  if (!isEnabled(category)) return;
  detail::write(category, QuarnLogLevel::debug, detail::text(std::forward<M>(message)), site);
}

template <QuarnLogMessage M>
void error(const QuarnLogCategory& category, M&& message, CallSite site = CallSite::current()) {
  detail::write(category, QuarnLogLevel::error, detail::text(std::forward<M>(message)), site);
}

template <QuarnLogMessage M>
void fault(const QuarnLogCategory& category, M&& message, CallSite site = CallSite::current()) {
  detail::write(category, QuarnLogLevel::fault, detail::text(std::forward<M>(message)), site);
}

/// An error line about an error value: the message when it is not blank, else
/// "type=… domain=… code=…"; the error event carries the error's metadata.
inline void error(const QuarnLogCategory& category, const std::exception_ptr& err,
                  const std::optional<std::string>& message = std::nullopt, CallSite site = CallSite::current()) {
  detail::writeError(category, QuarnLogLevel::error, err, message, site);
}
inline void fault(const QuarnLogCategory& category, const std::exception_ptr& err,
                  const std::optional<std::string>& message = std::nullopt, CallSite site = CallSite::current()) {
  detail::writeError(category, QuarnLogLevel::fault, err, message, site);
}
void error(const QuarnLogCategory& category, const std::exception& err,
           const std::optional<std::string>& message = std::nullopt, CallSite site = CallSite::current());
void fault(const QuarnLogCategory& category, const std::exception& err,
           const std::optional<std::string>& message = std::nullopt, CallSite site = CallSite::current());

#define QUARN_LOGGER_CATEGORY_ENTRY(name)                                              \
  template <QuarnLogMessage M>                                                          \
  void name(M&& message, CallSite site = CallSite::current()) {                         \
    log(QuarnLogCategory::name(), std::forward<M>(message), site);                      \
  }
QUARN_LOGGER_CATEGORY_ENTRY(discovery)
QUARN_LOGGER_CATEGORY_ENTRY(session)
QUARN_LOGGER_CATEGORY_ENTRY(transport)
QUARN_LOGGER_CATEGORY_ENTRY(remoteSignaling)
QUARN_LOGGER_CATEGORY_ENTRY(identity)
QUARN_LOGGER_CATEGORY_ENTRY(security)
QUARN_LOGGER_CATEGORY_ENTRY(trust)
QUARN_LOGGER_CATEGORY_ENTRY(cloud)
QUARN_LOGGER_CATEGORY_ENTRY(bootstrap)
QUARN_LOGGER_CATEGORY_ENTRY(ssh)
QUARN_LOGGER_CATEGORY_ENTRY(wakeOnLAN)
#undef QUARN_LOGGER_CATEGORY_ENTRY

}  // namespace QuarnLogger
}  // namespace quarn

/// Informational and debug lines whose text is streamed, built only when written.
#define QUARN_LOG(category, streamed)                            \
  ::quarn::QuarnLogger::log((category), [&]() -> std::string {   \
    std::ostringstream quarnLogStream_;                          \
    quarnLogStream_ << streamed;                                 \
    return quarnLogStream_.str();                                \
  })
#define QUARN_DEBUG(category, streamed)                          \
  ::quarn::QuarnLogger::debug((category), [&]() -> std::string { \
    std::ostringstream quarnLogStream_;                          \
    quarnLogStream_ << streamed;                                 \
    return quarnLogStream_.str();                                \
  })
