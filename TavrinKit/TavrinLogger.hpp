// The kit's logger: static functions over the product's 21 log categories.
// A line whose category is enabled (by TAVRIN_LOG, read once per process)
// goes to the system log under the subsystem "com.tavrin" and the category's
// raw text, to the diagnostics recorder, and, when it names stream numbers,
// once per stream to the registered stream log sink. Error and fault lines
// are written whatever the switch says, and are also recorded as logger
// errors. Messages are produced lazily: the producer runs once, and only
// when the line is written.
//
//   TavrinLogger::host([&] { return "Unlock successful!"; }, "TavrinBootstrapShared/UnlockManager", __LINE__,
//                      "attemptUnlock(username:password:requiresUserIdentifier:clientID:)");
//   TavrinLogger::error(TavrinLogCategory::host, error, "OpenDirectory credential verification failed: ",
//                       fileID, line, function);
//
// Every function may be called from any thread and never throws.
#pragma once

#include <concepts>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <unordered_set>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "platform/foundation/Date.hpp"
#include "platform/log/Signpost.hpp"
#include "tavrin-diagnostics/TavrinDiagnosticsErrorMetadata.hpp"
#include "tavrin-diagnostics/TavrinDiagnosticsLogLevel.hpp"
#include "tavrin-diagnostics/TavrinLogCategory.hpp"

namespace tavrin::kit {

struct TavrinLogger {
  using Category = diagnostics::TavrinLogCategory;
  using Level = diagnostics::TavrinDiagnosticsLogLevel;
  using ErrorMetadata = diagnostics::TavrinDiagnosticsErrorMetadata;

  /// One line as handed to the stream log sink, once per stream it names.
  struct StreamLogEvent {
    platform::foundation::Date date;
    std::uint16_t streamID = 0;
    Category category = Category::stream;
    Level level = Level::info;
    /// The whole line, bracketed call site included.
    std::string message;
    std::string fileID;
    std::uint64_t line = 0;
    std::string function;
    bool startsNewStreamLog = false;
    friend bool operator==(const StreamLogEvent&, const StreamLogEvent&) = default;
  };

  /// Receives stream log events synchronously on the logging thread; must
  /// accept calls from any thread. The logger holds it weakly.
  class StreamLogSink {
   public:
    virtual ~StreamLogSink() = default;
    virtual void record(const StreamLogEvent& streamLog) = 0;
  };

  /// The weak holder that the sink slot keeps.
  struct WeakStreamLogSink {
    std::weak_ptr<StreamLogSink> sink;
  };

  /// An interval begun by beginInterval; its end pairs with its beginning by `id`.
  struct SignpostInterval {
    Category category;
    platform::log::SignpostName name;
    platform::log::SignpostID id;
    friend bool operator==(const SignpostInterval&, const SignpostInterval&) = default;
  };

  // Category selection.

  /// The enabled categories, built from TAVRIN_LOG at first use and never again.
  [[nodiscard]] static const std::unordered_set<Category>& enabledCategories();
  [[nodiscard]] static bool isEnabled(Category category);
  /// The categories a TAVRIN_LOG value selects (no value: the variable is unset).
  [[nodiscard]] static std::unordered_set<Category> categories(std::optional<std::string_view> environmentValue);
  /// The value's tokens: split at whitespace, "," and ";", trimmed, lower-cased, without "_" and "-".
  [[nodiscard]] static std::vector<std::string> environmentTokens(std::optional<std::string_view> environmentValue);
  /// The category a normalised token names, or no value.
  [[nodiscard]] static std::optional<Category> category(std::string_view token);

  // Entry points at info level, each with its category fixed.
  template <typename Message> static void timing(Message&& m, std::string_view f, std::uint64_t l, std::string_view fn) { logIf(Category::timing, Level::info, m, f, l, fn); }
  template <typename Message> static void metrics(Message&& m, std::string_view f, std::uint64_t l, std::string_view fn) { logIf(Category::metrics, Level::info, m, f, l, fn); }
  template <typename Message> static void capture(Message&& m, std::string_view f, std::uint64_t l, std::string_view fn) { logIf(Category::capture, Level::info, m, f, l, fn); }
  template <typename Message> static void encoder(Message&& m, std::string_view f, std::uint64_t l, std::string_view fn) { logIf(Category::encoder, Level::info, m, f, l, fn); }
  template <typename Message> static void decoder(Message&& m, std::string_view f, std::uint64_t l, std::string_view fn) { logIf(Category::decoder, Level::info, m, f, l, fn); }
  template <typename Message> static void client(Message&& m, std::string_view f, std::uint64_t l, std::string_view fn) { logIf(Category::client, Level::info, m, f, l, fn); }
  template <typename Message> static void host(Message&& m, std::string_view f, std::uint64_t l, std::string_view fn) { logIf(Category::host, Level::info, m, f, l, fn); }
  template <typename Message> static void renderer(Message&& m, std::string_view f, std::uint64_t l, std::string_view fn) { logIf(Category::renderer, Level::info, m, f, l, fn); }
  template <typename Message> static void appState(Message&& m, std::string_view f, std::uint64_t l, std::string_view fn) { logIf(Category::appState, Level::info, m, f, l, fn); }
  template <typename Message> static void stream(Message&& m, std::string_view f, std::uint64_t l, std::string_view fn) { logIf(Category::stream, Level::info, m, f, l, fn); }
  template <typename Message> static void discovery(Message&& m, std::string_view f, std::uint64_t l, std::string_view fn) { logIf(Category::discovery, Level::info, m, f, l, fn); }
  template <typename Message> static void network(Message&& m, std::string_view f, std::uint64_t l, std::string_view fn) { logIf(Category::network, Level::info, m, f, l, fn); }
  template <typename Message> static void menuBar(Message&& m, std::string_view f, std::uint64_t l, std::string_view fn) { logIf(Category::menuBar, Level::info, m, f, l, fn); }
  template <typename Message> static void bootstrap(Message&& m, std::string_view f, std::uint64_t l, std::string_view fn) { logIf(Category::bootstrap, Level::info, m, f, l, fn); }
  template <typename Message> static void ssh(Message&& m, std::string_view f, std::uint64_t l, std::string_view fn) { logIf(Category::ssh, Level::info, m, f, l, fn); }
  template <typename Message> static void wol(Message&& m, std::string_view f, std::uint64_t l, std::string_view fn) { logIf(Category::wol, Level::info, m, f, l, fn); }
  template <typename Message> static void bootstrapHandoff(Message&& m, std::string_view f, std::uint64_t l, std::string_view fn) { logIf(Category::bootstrapHandoff, Level::info, m, f, l, fn); }

  /// An info line tagged with, and forwarded for, the stream number.
  template <typename Message>
  static void stream(Message&& message, std::uint16_t streamID, std::string_view fileID, std::uint64_t line,
                     std::string_view function) {
    if (!isEnabled(Category::stream)) return;
    emit(Category::stream, Level::info, produce(message), fileID, line, function, std::nullopt, streamID);
  }

  /// Info and debug lines in any category, under the switch.
  template <typename Message>
  static void log(Category category, Message&& message, std::string_view fileID, std::uint64_t line,
                  std::string_view function) {
    logIf(category, Level::info, message, fileID, line, function);
  }
  template <typename Message>
  static void debug(Category category, Message&& message, std::string_view fileID, std::uint64_t line,
                    std::string_view function) {
    logIf(category, Level::debug, message, fileID, line, function);
  }

  /// Error and fault lines: always written and recorded as logger errors.
  template <typename Message>
  static void error(Category category, Message&& message, std::string_view fileID, std::uint64_t line,
                    std::string_view function) {
    emit(category, Level::error, produce(message), fileID, line, function, std::nullopt, std::nullopt);
  }
  template <typename Message>
  static void fault(Category category, Message&& message, std::string_view fileID, std::uint64_t line,
                    std::string_view function) {
    emit(category, Level::fault, produce(message), fileID, line, function, std::nullopt, std::nullopt);
  }

  /// Error and fault lines about an error value: the message when it holds
  /// more than white space, else the error's summary; the error's metadata
  /// goes with the logger error record.
  static void error(Category category, const std::exception& error, const std::optional<std::string>& message,
                    std::string_view fileID, std::uint64_t line, std::string_view function);
  static void error(Category category, const std::exception_ptr& error, const std::optional<std::string>& message,
                    std::string_view fileID, std::uint64_t line, std::string_view function);
  static void fault(Category category, const std::exception& error, const std::optional<std::string>& message,
                    std::string_view fileID, std::uint64_t line, std::string_view function);
  static void fault(Category category, const std::exception_ptr& error, const std::optional<std::string>& message,
                    std::string_view fileID, std::uint64_t line, std::string_view function);

  // Signposts: marks in the category's signpost log ("com.tavrin" and the
  // category's raw text), under the same category switch as lines, written
  // to the system's signposts only. The text is "[fileID:line function]",
  // followed by a blank and the message when it is not empty; a message
  // producer runs only when its mark is written.

  template <typename Message>
  static void signpostEvent(Category category, platform::log::SignpostName name, Message&& message,
                            std::string_view fileID, std::uint64_t line, std::string_view function) {
    if (!isEnabled(category)) return;
    emitSignpost(category, platform::log::SignpostType::event, name, platform::log::SignpostID::exclusive(),
                 signpostText(produce(message), fileID, line, function));
  }
  /// Always returns an interval with a fresh identifier, even when the category is off.
  template <typename Message>
  [[nodiscard]] static SignpostInterval beginInterval(Category category, platform::log::SignpostName name,
                                                      Message&& message, std::string_view fileID, std::uint64_t line,
                                                      std::string_view function) {
    SignpostInterval interval{category, name, signpostLog(category).makeSignpostID()};
    if (isEnabled(category)) {
      emitSignpost(category, platform::log::SignpostType::intervalBegin, name, interval.id,
                   signpostText(produce(message), fileID, line, function));
    }
    return interval;
  }
  /// Does nothing without an interval.
  template <typename Message>
  static void endInterval(const std::optional<SignpostInterval>& interval, Message&& message, std::string_view fileID,
                          std::uint64_t line, std::string_view function) {
    if (!interval || !isEnabled(interval->category)) return;
    emitSignpost(interval->category, platform::log::SignpostType::intervalEnd, interval->name, interval->id,
                 signpostText(produce(message), fileID, line, function));
  }
  /// Runs the operation inside an interval; the end mark (text: the call
  /// site only) is written whether it returns or throws, before its result
  /// or error reaches the caller.
  template <typename Message, typename Operation>
  static decltype(auto) withInterval(Category category, platform::log::SignpostName name, Message&& message,
                                     std::string_view fileID, std::uint64_t line, std::string_view function,
                                     Operation&& operation) {
    const auto interval = beginInterval(category, name, message, fileID, line, function);
    struct EndOnExit {
      const SignpostInterval& interval;
      std::string_view fileID;
      std::uint64_t line;
      std::string_view function;
      ~EndOnExit() { endInterval(interval, "", fileID, line, function); }
    } end{interval, fileID, line, function};
    return std::forward<Operation>(operation)();
  }
  /// The same around an awaited operation.
  template <typename T, typename Message, typename Operation>
  static boost::asio::awaitable<T> withIntervalAsync(Category category, platform::log::SignpostName name,
                                                     Message message, std::string fileID, std::uint64_t line,
                                                     std::string function, Operation operation) {
    const auto interval = beginInterval(category, name, message, fileID, line, function);
    std::exception_ptr failure;
    if constexpr (std::is_void_v<T>) {
      try {
        co_await operation();
      } catch (...) {
        failure = std::current_exception();
      }
      endInterval(interval, "", fileID, line, function);
      if (failure) std::rethrow_exception(failure);
    } else {
      std::optional<T> result;
      try {
        result.emplace(co_await operation());
      } catch (...) {
        failure = std::current_exception();
      }
      endInterval(interval, "", fileID, line, function);
      if (failure) std::rethrow_exception(failure);
      co_return std::move(*result);
    }
  }

  /// The category's signpost log, one per category, made once.
  [[nodiscard]] static const platform::log::SignpostLog& signpostLog(Category category);
  /// "[fileID:line function]" plus " " + message when the message is not empty.
  [[nodiscard]] static std::string signpostText(std::string_view message, std::string_view fileID, std::uint64_t line,
                                                std::string_view function);

  // The output path.

  /// Writes one line whose logging was already decided: stream tag, format,
  /// system log, diagnostics recorder, stream sink, logger error record.
  static void emit(Category category, Level level, std::string message, std::string_view fileID, std::uint64_t line,
                   std::string_view function, std::optional<ErrorMetadata> error,
                   std::optional<std::uint16_t> streamID);
  /// Ready text at info level; does nothing when the category is off.
  static void emitIfEnabled(Category category, std::string message, std::string_view fileID, std::uint64_t line,
                            std::string_view function);

  /// The message when present and not blank (unchanged), else errorSummary(error).
  [[nodiscard]] static std::string resolvedMessage(const std::optional<std::string>& message,
                                                   const ErrorMetadata& error);
  /// "type=" + type name + " domain=" + domain + " code=" + code.
  [[nodiscard]] static std::string errorSummary(const ErrorMetadata& error);
  /// "[" + fileID + ":" + line + " " + function + "] " + message.
  [[nodiscard]] static std::string formattedLine(std::string_view message, std::string_view fileID,
                                                 std::uint64_t line, std::string_view function);
  /// The stream numbers a message names, ascending, each once.
  [[nodiscard]] static std::vector<std::uint16_t> streamIdentifiers(std::string_view message);
  /// Whether a message marks the start of a stream.
  [[nodiscard]] static bool startsNewStreamLog(std::string_view message);

  /// Replaces the stream log sink (held weakly); none stops the forwarding.
  static void setStreamLogSink(const std::shared_ptr<StreamLogSink>& sink);

 private:
  static void emitSignpost(Category category, platform::log::SignpostType type, platform::log::SignpostName name,
                           platform::log::SignpostID id, const std::string& text);

  template <typename Message>
  static std::string produce(Message& message) {
    if constexpr (std::invocable<Message&>) {
      return std::string(message());
    } else {
      return std::string(message);
    }
  }
  template <typename Message>
  static void logIf(Category category, Level level, Message& message, std::string_view fileID, std::uint64_t line,
                    std::string_view function) {
    if (!isEnabled(category)) return;
    emit(category, level, produce(message), fileID, line, function, std::nullopt, std::nullopt);
  }
};

}  // namespace tavrin::kit
