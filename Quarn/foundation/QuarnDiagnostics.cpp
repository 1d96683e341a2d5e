#include "Quarn/foundation/QuarnDiagnostics.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <variant>
#include <vector>

#include "Quarn/foundation/detail/QuarnSinkRegistry.hpp"

#include "Quarn/foundation/QuarnAsyncDispatchQueue.hpp"
#include "platform/foundation/Text.hpp"

namespace quarn {

boost::asio::awaitable<void> QuarnDiagnosticsSink::recordLog(const QuarnDiagnosticsLogEvent&) { co_return; }
boost::asio::awaitable<void> QuarnDiagnosticsSink::recordError(const QuarnDiagnosticsErrorEvent&) { co_return; }

namespace {

constexpr std::size_t kMaximumWaitingEvents = 1024;

using DispatchItem = std::variant<QuarnDiagnosticsLogEvent, QuarnDiagnosticsErrorEvent>;

using SinkRegistry = detail::QuarnSinkRegistry<QuarnDiagnosticsSinkToken, QuarnDiagnosticsSink>;

SinkRegistry& sinkRegistry() {
  static auto* registry = new SinkRegistry();
  return *registry;
}

struct Store {
  std::mutex lock;
  std::unordered_map<QuarnDiagnosticsContextProviderToken, QuarnDiagnosticsContextProvider> contextProviders;
  std::vector<QuarnDiagnosticsContextProviderToken> contextProviderOrder;
};

Store& store() {
  static auto* s = new Store();
  return *s;
}

boost::asio::awaitable<void> deliver(DispatchItem item) {
  auto sinks = sinkRegistry().snapshot();
  for (auto& sink : sinks) {
    try {
      if (auto* log = std::get_if<QuarnDiagnosticsLogEvent>(&item)) {
        co_await sink->recordLog(*log);
      } else {
        co_await sink->recordError(std::get<QuarnDiagnosticsErrorEvent>(item));
      }
    } catch (...) {
      // A sink keeps its own troubles; the others still get the event.
    }
  }
}

QuarnAsyncDispatchQueue<DispatchItem>& dispatchQueue() {
  static auto* queue = new QuarnAsyncDispatchQueue<DispatchItem>(
      std::nullopt, platform::concurrency::BufferingPolicy::bufferingNewest(kMaximumWaitingEvents),
      [](DispatchItem item) { return deliver(std::move(item)); });
  return *queue;
}

void submit(DispatchItem item) {
  if (!QuarnDiagnostics::hasRegisteredSinks()) return;
  dispatchQueue().yield(std::move(item));
}

}  // namespace

bool QuarnDiagnostics::hasRegisteredSinks() { return sinkRegistry().hasSinks(); }

QuarnDiagnosticsSinkToken QuarnDiagnostics::addSink(std::shared_ptr<QuarnDiagnosticsSink> sink) {
  return sinkRegistry().add(std::move(sink));
}

void QuarnDiagnostics::removeSink(const QuarnDiagnosticsSinkToken& token) { sinkRegistry().remove(token); }

void QuarnDiagnostics::removeAllSinks() { sinkRegistry().removeAll(); }

QuarnDiagnosticsContextProviderToken QuarnDiagnostics::registerContextProvider(
    QuarnDiagnosticsContextProvider provider) {
  QuarnDiagnosticsContextProviderToken token{platform::foundation::UUID::random()};
  auto& s = store();
  std::lock_guard guard(s.lock);
  if (provider) {
    s.contextProviders.emplace(token, std::move(provider));
    s.contextProviderOrder.push_back(token);
  }
  return token;
}

void QuarnDiagnostics::unregisterContextProvider(const QuarnDiagnosticsContextProviderToken& token) {
  auto& s = store();
  std::lock_guard guard(s.lock);
  s.contextProviders.erase(token);
  std::erase(s.contextProviderOrder, token);
}

boost::asio::awaitable<QuarnDiagnosticsContext> QuarnDiagnostics::snapshotContext() {
  std::vector<QuarnDiagnosticsContextProvider> providers;
  {
    auto& s = store();
    std::lock_guard guard(s.lock);
    for (const auto& token : s.contextProviderOrder) {
      auto it = s.contextProviders.find(token);
      if (it != s.contextProviders.end()) providers.push_back(it->second);
    }
  }
  QuarnDiagnosticsContext result;
  for (auto& provider : providers) {
    auto answer = co_await provider();
    for (auto& [key, value] : answer) result.insert_or_assign(key, std::move(value));
  }
  co_return result;
}

void QuarnDiagnostics::record(const QuarnDiagnosticsLogEvent& event) {
  if (hasRegisteredSinks()) submit(event);
}
void QuarnDiagnostics::record(const QuarnDiagnosticsErrorEvent& event) {
  if (hasRegisteredSinks()) submit(event);
}
void QuarnDiagnostics::record(QuarnDiagnosticsLogEvent&& event) { submit(std::move(event)); }
void QuarnDiagnostics::record(QuarnDiagnosticsErrorEvent&& event) { submit(std::move(event)); }

QuarnDiagnosticsErrorEvent QuarnDiagnostics::makeErrorEvent(const std::exception_ptr& error,
                                                            const QuarnLogCategory& category,
                                                            QuarnDiagnosticsErrorSeverity severity,
                                                            QuarnDiagnosticsErrorSource source,
                                                            const std::optional<std::string>& message,
                                                            const std::string& fileID, std::uint64_t line,
                                                            const std::string& function) {
  auto metadata = QuarnDiagnosticsErrorMetadata::from(error);
  std::string text;
  if (message) text = platform::foundation::trimmingWhitespaceAndNewlines(*message);
  if (text.empty()) {
    text = "[" + fileID + ":" + std::to_string(line) + " " + function + "] type=" + metadata.typeName +
           " domain=" + metadata.domain + " code=" + std::to_string(metadata.code);
  }
  return QuarnDiagnosticsErrorEvent{platform::foundation::Date::now(),
                                    category,
                                    severity,
                                    source,
                                    std::move(text),
                                    fileID,
                                    line,
                                    function,
                                    std::move(metadata)};
}

void QuarnDiagnostics::report(const std::exception_ptr& error, const QuarnLogCategory& category,
                              QuarnDiagnosticsErrorSeverity severity, QuarnDiagnosticsErrorSource source,
                              const std::optional<std::string>& message, const std::string& fileID,
                              std::uint64_t line, const std::string& function) {
  if (!hasRegisteredSinks()) return;
  submit(makeErrorEvent(error, category, severity, source, message, fileID, line, function));
}

void QuarnDiagnostics::report(const std::exception_ptr& error, const QuarnLogCategory& category,
                              QuarnDiagnosticsErrorSeverity severity, QuarnDiagnosticsErrorSource source,
                              const std::optional<std::string>& message, platform::log::CallSite site) {
  if (!hasRegisteredSinks()) return;
  report(error, category, severity, source, message, site.fileID(), site.line(), site.function());
}

// Actionability.

bool QuarnDiagnosticsActionability::shouldCaptureNonFatal(const QuarnDiagnosticsErrorEvent& event) {
  if (event.severity == QuarnDiagnosticsErrorSeverity::fault) return true;
  if (!event.metadata) return true;
  return !isLikelyUserDependent(event.metadata->domain, event.metadata->code);
}

bool QuarnDiagnosticsActionability::isLikelyUserDependent(const std::exception& error) {
  auto metadata = QuarnDiagnosticsErrorMetadata::from(error);
  return isLikelyUserDependent(metadata.domain, metadata.code);
}

bool QuarnDiagnosticsActionability::isLikelyUserDependent(const std::exception_ptr& error) {
  auto metadata = QuarnDiagnosticsErrorMetadata::from(error);
  return isLikelyUserDependent(metadata.domain, metadata.code);
}

bool QuarnDiagnosticsActionability::isLikelyUserDependent(const std::string& domain, std::int64_t code) {
  struct Rule {
    const char* domain;
    std::vector<std::int64_t> codes;
  };
  static const std::vector<Rule> rules = {
      {"NSURLErrorDomain", {-999, -1200, -1020, -1018, -1012, -1009, -1006, -1005, -1004, -1003, -1001}},
      {"kCFErrorDomainCFNetwork", {-999, -1200, -1020, -1018, -1012, -1009, -1006, -1005, -1004, -1003, -1001}},
      {"NSCocoaErrorDomain", {4865}},
      {"NSPOSIXErrorDomain", {32, 50, 51, 52, 53, 54, 57, 60, 65, 89}},
      {"Quarn.QuarnRuntimeConditionError", {1, 2}},
      {"Network.NWError", {50, 51, 52, 53, 54, 57, 60, 65, 89}},
      {"NWErrorDomain", {50, 51, 52, 53, 54, 57, 60, 65, 89}},
      {"Quarn.QuarnRemoteSignalingError", {1}},
      {"CKErrorDomain", {3, 4, 6, 7, 9}},
  };
  for (const auto& rule : rules) {
    if (domain == rule.domain) {
      return std::find(rule.codes.begin(), rule.codes.end(), code) != rule.codes.end();
    }
  }
  return false;
}

}  // namespace quarn
