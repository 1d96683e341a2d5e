#include "platform/concurrency/Observation.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <boost/asio/post.hpp>

namespace platform::concurrency {
namespace detail {

namespace {

/// One armed tracking: fires once, then leaves every registrar it was armed in.
struct ObservationTracker {
  std::atomic<bool> fired{false};
  std::function<void()> onChange;
  std::function<void()> onEnd;
  // Written before the tracker is armed, read-only afterwards.
  std::vector<std::pair<std::weak_ptr<ObservationRegistrarState>, ObservationKey>> registrations;
};

thread_local ObservationScope* currentObservationScope = nullptr;

}  // namespace

class ObservationRegistrarState {
 public:
  explicit ObservationRegistrarState(Executor executor) : executor(std::move(executor)) {}

  void arm(ObservationKey key, const std::shared_ptr<ObservationTracker>& tracker) {
    std::lock_guard guard(lock);
    if (ended) return;
    trackers[key].push_back(tracker);
  }
  void disarm(ObservationKey key, const ObservationTracker* tracker) {
    std::lock_guard guard(lock);
    auto entry = trackers.find(key);
    if (entry == trackers.end()) return;
    std::erase_if(entry->second, [tracker](const auto& armed) { return armed.get() == tracker; });
    if (entry->second.empty()) trackers.erase(entry);
  }
  std::vector<std::shared_ptr<ObservationTracker>> take(ObservationKey key) {
    std::lock_guard guard(lock);
    auto entry = trackers.find(key);
    if (entry == trackers.end()) return {};
    auto taken = std::move(entry->second);
    trackers.erase(entry);
    return taken;
  }
  std::vector<std::shared_ptr<ObservationTracker>> end() {
    std::vector<std::shared_ptr<ObservationTracker>> all;
    std::lock_guard guard(lock);
    ended = true;
    for (auto& [key, armed] : trackers)
      for (auto& tracker : armed) all.push_back(std::move(tracker));
    trackers.clear();
    return all;
  }

  /// Fires `tracker` once: it leaves its other registrations, then its handler is posted.
  void fire(const std::shared_ptr<ObservationTracker>& tracker, bool objectEnded) {
    if (tracker->fired.exchange(true)) return;
    for (const auto& [weakState, key] : tracker->registrations)
      if (auto state = weakState.lock()) state->disarm(key, tracker.get());
    auto handler = objectEnded ? std::move(tracker->onEnd) : std::move(tracker->onChange);
    tracker->onChange = nullptr;
    tracker->onEnd = nullptr;
    if (handler) boost::asio::post(executor, std::move(handler));
  }

  const Executor executor;

 private:
  std::mutex lock;
  bool ended = false;
  std::unordered_map<ObservationKey, std::vector<std::shared_ptr<ObservationTracker>>> trackers;
};

struct ObservationScope::Reads {
  std::vector<std::pair<std::weak_ptr<ObservationRegistrarState>, ObservationKey>> list;

  void add(const std::shared_ptr<ObservationRegistrarState>& state, ObservationKey key) {
    const auto same = [&](const auto& read) {
      return read.second == key && !read.first.owner_before(state) && !state.owner_before(read.first);
    };
    if (std::none_of(list.begin(), list.end(), same)) list.emplace_back(state, key);
  }
};

ObservationScope::ObservationScope() : reads_(std::make_unique<Reads>()), enclosing_(currentObservationScope) {
  currentObservationScope = this;
}

ObservationScope::~ObservationScope() {
  currentObservationScope = enclosing_;
  // What a nested tracking read, the enclosing one read too.
  if (enclosing_)
    for (const auto& [weakState, key] : reads_->list)
      if (auto state = weakState.lock()) enclosing_->reads_->add(state, key);
}

bool ObservationScope::install(std::function<void()> onChange, std::function<void()> onEnd) {
  if (reads_->list.empty()) return false;
  auto tracker = std::make_shared<ObservationTracker>();
  tracker->onChange = std::move(onChange);
  tracker->onEnd = std::move(onEnd);
  tracker->registrations = reads_->list;
  for (const auto& [weakState, key] : tracker->registrations) {
    auto state = weakState.lock();
    if (!state) continue;
    state->arm(key, tracker);
  }
  return true;
}

}  // namespace detail

ObservationRegistrar::ObservationRegistrar(Executor executor)
    : state_(std::make_shared<detail::ObservationRegistrarState>(std::move(executor))) {}

ObservationRegistrar::ObservationRegistrar() : ObservationRegistrar(Executor(mainExecutor())) {}

ObservationRegistrar::~ObservationRegistrar() {
  for (auto& tracker : state_->end()) state_->fire(tracker, true);
}

void ObservationRegistrar::access(ObservationKey key) const {
  if (auto* scope = detail::currentObservationScope) scope->reads_->add(state_, key);
}

void ObservationRegistrar::didChange(ObservationKey key) const {
  for (auto& tracker : state_->take(key)) state_->fire(tracker, false);
}

}  // namespace platform::concurrency
