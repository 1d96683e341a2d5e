#include "Quarn/foundation/QuarnInstrumentation.hpp"

#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/concurrency/Task.hpp"

namespace quarn {

boost::asio::awaitable<void> QuarnInstrumentationSink::record(const QuarnInstrumentationEvent&) { co_return; }

namespace {

struct RegistryState {
  std::mutex lock;
  std::int64_t sinkCount = 0;
};

RegistryState& registry() {
  static auto* state = new RegistryState();
  return *state;
}

struct Store {
  std::mutex lock;
  std::unordered_map<QuarnInstrumentationSinkToken, std::shared_ptr<QuarnInstrumentationSink>> sinks;

  void publishSinkCount() {
    auto& r = registry();
    std::lock_guard guard(r.lock);
    r.sinkCount = static_cast<std::int64_t>(sinks.size());
  }
};

Store& store() {
  static auto* s = new Store();
  return *s;
}

boost::asio::awaitable<void> deliverToAll(QuarnInstrumentationEvent event) {
  std::vector<std::shared_ptr<QuarnInstrumentationSink>> sinks;
  {
    auto& s = store();
    std::lock_guard guard(s.lock);
    for (auto& [token, sink] : s.sinks) sinks.push_back(sink);
  }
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
  QuarnInstrumentationSinkToken token{platform::foundation::UUID::random()};
  auto& s = store();
  std::lock_guard guard(s.lock);
  if (sink) s.sinks.emplace(token, std::move(sink));
  s.publishSinkCount();
  return token;
}

void QuarnInstrumentation::removeSink(const QuarnInstrumentationSinkToken& token) {
  auto& s = store();
  std::lock_guard guard(s.lock);
  s.sinks.erase(token);
  s.publishSinkCount();
}

void QuarnInstrumentation::removeAllSinks() {
  auto& s = store();
  std::lock_guard guard(s.lock);
  s.sinks.clear();
  s.publishSinkCount();
}

bool QuarnInstrumentation::hasRegisteredSinks() {
  auto& r = registry();
  std::lock_guard guard(r.lock);
  return r.sinkCount > 0;
}

void QuarnInstrumentation::deliver(QuarnInstrumentationEvent event) {
  auto body = [event = std::move(event)]() -> boost::asio::awaitable<void> { co_await deliverToAll(event); };
  (void)platform::concurrency::Task<void>::spawn(std::move(body));
}

}  // namespace quarn
