#include "Quarn/foundation/QuarnInstrumentation.hpp"

#include <mutex>
#include <unordered_map>
#include <vector>

#include "Quarn/foundation/detail/QuarnSinkRegistry.hpp"
#include "platform/concurrency/Task.hpp"

namespace quarn {

boost::asio::awaitable<void> QuarnInstrumentationSink::record(const QuarnInstrumentationEvent&) { co_return; }

namespace {

using InstrumentationSinkRegistry = detail::QuarnSinkRegistry<QuarnInstrumentationSinkToken, QuarnInstrumentationSink>;

InstrumentationSinkRegistry& instrumentationSinks() {
  static auto* registry = new InstrumentationSinkRegistry();
  return *registry;
}

boost::asio::awaitable<void> deliverToAll(QuarnInstrumentationEvent event) {
  auto sinks = instrumentationSinks().snapshot();
  std::vector<platform::concurrency::Task<void>> children;
  children.reserve(sinks.size());
  for (auto& sink : sinks) {
    auto body = [sink, event]() -> boost::asio::awaitable<void> { co_await sink->record(event); };
    children.push_back(platform::concurrency::Task<void>::spawn(std::move(body)));
  }
  for (auto& child : children) {
    try {
      co_await child.value();
    } catch (...) {
      // Sinks cannot report errors; one that throws loses only its own call.
    }
  }
}

}  // namespace

QuarnInstrumentationSinkToken QuarnInstrumentation::addSink(std::shared_ptr<QuarnInstrumentationSink> sink) {
  return instrumentationSinks().add(std::move(sink));
}

void QuarnInstrumentation::removeSink(const QuarnInstrumentationSinkToken& token) { instrumentationSinks().remove(token); }

void QuarnInstrumentation::removeAllSinks() { instrumentationSinks().removeAll(); }

bool QuarnInstrumentation::hasRegisteredSinks() { return instrumentationSinks().hasSinks(); }

void QuarnInstrumentation::deliver(QuarnInstrumentationEvent event) {
  auto body = [event = std::move(event)]() -> boost::asio::awaitable<void> { co_await deliverToAll(event); };
  (void)platform::concurrency::Task<void>::spawn(std::move(body));
}

}  // namespace quarn
