// A diagnostics sink that keeps what it receives, registered for the life of the object.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "Quarn/foundation/QuarnDiagnostics.hpp"

namespace quarn::testing {

class RecordingSink : public QuarnDiagnosticsSink {
 public:
  boost::asio::awaitable<void> recordLog(const QuarnDiagnosticsLogEvent& event) override {
    std::lock_guard g(lock);
    logs.push_back(event);
    co_return;
  }
  boost::asio::awaitable<void> recordError(const QuarnDiagnosticsErrorEvent& event) override {
    std::lock_guard g(lock);
    errors.push_back(event);
    co_return;
  }
  std::size_t logCount() {
    std::lock_guard g(lock);
    return logs.size();
  }
  std::size_t errorCount() {
    std::lock_guard g(lock);
    return errors.size();
  }

  std::mutex lock;
  std::vector<QuarnDiagnosticsLogEvent> logs;
  std::vector<QuarnDiagnosticsErrorEvent> errors;
};

/// Registers a sink and removes it again at the end of the scope.
template <typename Sink>
struct RegisteredSink {
  RegisteredSink() : sink(std::make_shared<Sink>()), token(QuarnDiagnostics::addSink(sink)) {}
  ~RegisteredSink() { QuarnDiagnostics::removeSink(token); }
  std::shared_ptr<Sink> sink;
  QuarnDiagnosticsSinkToken token;
};

}  // namespace quarn::testing
