// Instrumentation: marking that a named step happened. Each recorded step
// goes, with the time record() was called, to every instrumentation sink
// registered at that moment: each event in a task of its own, to all sinks
// at once. With no sink registered the step is not even evaluated. Sinks are
// held weakly, as on the diagnostics bus: dropping a sink's last owner ends
// delivery to it.
//
//   QuarnInstrumentation::record([&] { return QuarnStepEvent("quarn.transfer.offer"); });
//   auto sink = std::make_shared<MySink>();             // kept by its owner
//   auto token = QuarnInstrumentation::addSink(sink);
#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "platform/foundation/Date.hpp"
#include "platform/foundation/Uuid.hpp"

namespace quarn {

/// A step's dotted lower-case name.
class QuarnStepEvent {
 public:
  explicit QuarnStepEvent(std::string rawValue) : rawValue_(std::move(rawValue)) {}
  QuarnStepEvent(const char* literal) : rawValue_(literal) {}  // NOLINT: literal form
  [[nodiscard]] const std::string& rawValue() const noexcept { return rawValue_; }
  [[nodiscard]] const std::string& name() const noexcept { return rawValue_; }
  friend bool operator==(const QuarnStepEvent&, const QuarnStepEvent&) = default;

 private:
  std::string rawValue_;
};

struct QuarnInstrumentationEvent {
  QuarnStepEvent step{""};
  platform::foundation::Date timestamp;
  [[nodiscard]] const std::string& name() const noexcept { return step.name(); }
  friend bool operator==(const QuarnInstrumentationEvent&, const QuarnInstrumentationEvent&) = default;
};

struct QuarnInstrumentationSinkToken {
  platform::foundation::UUID rawValue;
  friend bool operator==(const QuarnInstrumentationSinkToken&, const QuarnInstrumentationSinkToken&) = default;
};

/// Called from delivery tasks, possibly several at once: must be safe from any thread and concurrently.
class QuarnInstrumentationSink {
 public:
  virtual ~QuarnInstrumentationSink() = default;
  virtual boost::asio::awaitable<void> record(const QuarnInstrumentationEvent& event);
};

struct QuarnInstrumentation {
  static QuarnInstrumentationSinkToken addSink(std::shared_ptr<QuarnInstrumentationSink> sink);
  static void removeSink(const QuarnInstrumentationSinkToken& token);
  static void removeAllSinks();
  [[nodiscard]] static bool hasRegisteredSinks();

  /// Records the step `makeStep()` names, if anybody listens; returns at once.
  template <typename F>
    requires std::invocable<F&> && std::convertible_to<std::invoke_result_t<F&>, QuarnStepEvent>
  static void record(F&& makeStep) {
    if (!hasRegisteredSinks()) return;
    deliver(QuarnInstrumentationEvent{QuarnStepEvent(makeStep()), platform::foundation::Date::now()});
  }

 private:
  static void deliver(QuarnInstrumentationEvent event);
};

}  // namespace quarn

template <>
struct std::hash<quarn::QuarnStepEvent> {
  std::size_t operator()(const quarn::QuarnStepEvent& s) const noexcept { return std::hash<std::string>{}(s.rawValue()); }
};
template <>
struct std::hash<quarn::QuarnInstrumentationSinkToken> {
  std::size_t operator()(const quarn::QuarnInstrumentationSinkToken& t) const noexcept {
    return std::hash<platform::foundation::UUID>{}(t.rawValue);
  }
};
