#include "QuarnPlatformAdapters/QuarnPlatformDNSServiceBrowser.hpp"

#include <set>

#include "Quarn/foundation/QuarnLogger.hpp"
#include "platform/concurrency/Actor.hpp"
#include "platform/concurrency/Sleep.hpp"
#include "platform/dnssd/DNSSDShim.h"

namespace quarn::adapters {

using boost::asio::awaitable;
using networking::QuarnDNSServiceBrowserEvent;
using networking::QuarnDNSServiceIdentity;
using networking::QuarnDNSServiceInstance;
using networking::QuarnNetworkError;
using networking::QuarnNetworkErrorCode;
using platform::concurrency::AsyncStream;
using platform::concurrency::BufferingPolicy;
using platform::concurrency::runOn;
using Ledger = QuarnPlatformDNSResolveLedger;

// ---- Ledger --------------------------------------------------------------------------------

Ledger::ScopedServiceKey Ledger::keyOf(const QuarnDNSServiceIdentity& identity) {
  return {{identity.name(), identity.type(), identity.domain()}, identity.interfaceIndex()};
}

std::uint64_t Ledger::scopedSequence(const ScopedServiceKey& key) const {
  auto found = scopedEventSequence_.find(key);
  return found == scopedEventSequence_.end() ? 0 : found->second;
}

bool Ledger::acceptResolve(const ScopedServiceKey& key, std::uint64_t eventSequence) {
  std::uint64_t floor = scopedSequence(key);
  if (auto found = unscopedRemovalSequence_.find(key.service); found != unscopedRemovalSequence_.end())
    floor = std::max(floor, found->second);
  if (eventSequence < floor) return false;
  scopedEventSequence_[key] = eventSequence;
  return true;
}

bool Ledger::acceptRemoval(const ScopedServiceKey& key, std::uint64_t eventSequence) {
  if (key.interfaceIndex) return acceptResolve(key, eventSequence);
  if (auto found = unscopedRemovalSequence_.find(key.service);
      found != unscopedRemovalSequence_.end() && eventSequence < found->second)
    return false;
  unscopedRemovalSequence_[key.service] = eventSequence;
  std::erase_if(scopedEventSequence_, [&](const auto& entry) {
    return entry.first.service == key.service && entry.second <= eventSequence;
  });
  return true;
}

// ---- Folding -------------------------------------------------------------------------------

namespace {

using Case = QuarnDNSServiceBrowserEvent::Case;

/// The identity an added, changed or removed event is about.
const QuarnDNSServiceIdentity* identityOf(const QuarnDNSServiceBrowserEvent& event) {
  if (auto* instance = event.instance()) return &instance->identity;
  return event.removedIdentity();
}

/// The one event that brings a consumer from its view (whether it knew the
/// instance) to the instance now (none: gone); none when it needs none.
std::optional<QuarnDNSServiceBrowserEvent> netChange(bool consumerKnew, const QuarnDNSServiceIdentity& identity,
                                                     const QuarnDNSServiceInstance* now) {
  if (now)
    return consumerKnew ? QuarnDNSServiceBrowserEvent::makeChanged(*now) : QuarnDNSServiceBrowserEvent::makeAdded(*now);
  if (consumerKnew) return QuarnDNSServiceBrowserEvent::makeRemoved(identity);
  return std::nullopt;
}

}  // namespace

platform::concurrency::StreamFold<QuarnDNSServiceBrowserEvent> QuarnPlatformDNSServiceBrowser::eventFold() {
  auto sameKey = [](const QuarnDNSServiceBrowserEvent& older, const QuarnDNSServiceBrowserEvent& newer) {
    const auto *a = identityOf(older), *b = identityOf(newer);
    return a && b && *a == *b;
  };
  auto merge = [](const QuarnDNSServiceBrowserEvent& older, const QuarnDNSServiceBrowserEvent& newer) {
    return netChange(older.kind() != Case::added, *identityOf(newer), newer.instance());
  };
  return {sameKey, merge};
}

// ---- Browser -------------------------------------------------------------------------------

QuarnPlatformDNSServiceBrowser::QuarnPlatformDNSServiceBrowser(networking::QuarnDNSServiceConfiguration configuration)
    : configuration_(std::move(configuration)), strand_(platform::concurrency::makeStrand()) {}

awaitable<void> QuarnPlatformDNSServiceBrowser::start() {
  auto body = [](auto self) -> awaitable<void> {
    if (self->nativeBrowser_ || self->isCancelled_)
      throw QuarnNetworkError(QuarnNetworkErrorCode::invalidConfiguration, "DNS-SD browser is already active.");
    auto box = std::make_shared<QuarnPlatformDNSBrowserCallbackBox>();
    box->queue = std::make_shared<QuarnPlatformCallbackQueue>(self->strand_);
    std::weak_ptr<QuarnPlatformDNSServiceBrowser> weak = self;
    box->handler = [weak](QuarnPlatformDNSCallbackEvent event) -> awaitable<void> {
      if (auto browser = weak.lock()) co_await browser->handle(std::move(event));
    };
    auto query = QuarnDNSServiceIdentity("", self->configuration_.serviceType, self->configuration_.domain).queryName();
    std::uint32_t status = 0;
    auto* context = new std::shared_ptr<QuarnPlatformDNSBrowserCallbackBox>(box);
    self->nativeBrowser_ =
        quarn_dnssd_browser_start(query.c_str(), self->configuration_.interfaceIndex.value_or(0),
                                  &detail::browseCallback, context, &detail::releaseBrowserBox, &status);
    if (!self->nativeBrowser_) throw platformStatusError("start DNS-SD browse", status);
    co_return;
  };
  return runOn(strand_, shared_from_this(), std::move(body));
}

awaitable<AsyncStream<QuarnDNSServiceBrowserEvent>> QuarnPlatformDNSServiceBrowser::makeEventStream() {
  auto body = [](auto self) -> awaitable<AsyncStream<QuarnDNSServiceBrowserEvent>> {
    auto [stream, continuation] = AsyncStream<QuarnDNSServiceBrowserEvent>::makeFoldingStream(
        BufferingPolicy::bufferingNewest(eventStreamLimit), eventFold());
    if (self->isCancelled_) {
      continuation.yield(QuarnDNSServiceBrowserEvent::makeCancelled());
      continuation.finish();
      co_return stream;
    }
    auto key = ++self->nextStreamKey_;
    self->feeds_.emplace(key, Feed{continuation, {}, {}, false});
    std::weak_ptr<QuarnPlatformDNSServiceBrowser> weak = self;
    continuation.setOnTermination([weak, key](platform::concurrency::StreamTermination) {
      auto browser = weak.lock();
      if (!browser) return;
      auto remove = [browser, key]() -> awaitable<void> {
        browser->feeds_.erase(key);
        co_return;
      };
      platform::concurrency::spawnDetached(browser->strand_, std::move(remove));
    });
    continuation.setOnRoomAfterDrop([weak, key] {
      auto browser = weak.lock();
      if (!browser) return;
      auto refill = [browser, key]() -> awaitable<void> {
        browser->refill(key);
        co_return;
      };
      platform::concurrency::spawnDetached(browser->strand_, std::move(refill));
    });
    co_return stream;
  };
  return runOn(strand_, shared_from_this(), std::move(body));
}

awaitable<void> QuarnPlatformDNSServiceBrowser::cancel() {
  auto body = [](auto self) -> awaitable<void> {
    self->cancelOnStrand();
    co_return;
  };
  return runOn(strand_, shared_from_this(), std::move(body));
}

awaitable<std::pair<std::size_t, std::size_t>> QuarnPlatformDNSServiceBrowser::sizes() {
  auto body = [](auto self) -> awaitable<std::pair<std::size_t, std::size_t>> {
    co_return std::make_pair(self->services_.size(), self->resolveLedger_.size());
  };
  return runOn(strand_, shared_from_this(), std::move(body));
}

void QuarnPlatformDNSServiceBrowser::cancelOnStrand() {
  if (isCancelled_) return;
  isCancelled_ = true;
  for (auto& [identity, task] : expiryTasks_) task.cancel();
  expiryTasks_.clear();
  if (nativeBrowser_) {
    quarn_dnssd_browser_cancel(nativeBrowser_);
    quarn_dnssd_browser_release(nativeBrowser_);
    nativeBrowser_ = nullptr;
  }
  emit(QuarnDNSServiceBrowserEvent::makeCancelled());
  finishContinuations();
}

awaitable<void> QuarnPlatformDNSServiceBrowser::handle(QuarnPlatformDNSCallbackEvent event) {
  if (isCancelled_) co_return;
  using E = QuarnPlatformDNSCallbackEvent;
  if (auto* failed = std::get_if<E::Failed>(&event.value)) {
    emit(QuarnDNSServiceBrowserEvent::makeFailed(platformStatusError("browse DNS-SD services", failed->status)));
  } else if (std::holds_alternative<E::Ready>(event.value)) {
    emit(QuarnDNSServiceBrowserEvent::makeReady());
  } else if (std::holds_alternative<E::Cancelled>(event.value)) {
    cancelOnStrand();
  } else if (auto* removed = std::get_if<E::Removed>(&event.value)) {
    handleRemoved(*removed);
  } else if (auto* resolved = std::get_if<E::Resolved>(&event.value)) {
    handleResolved(resolved->snapshot);
  }
  if (resolveLedger_.size() > Ledger::maximumEntries) {
    std::set<Ledger::ServiceKey> known;
    for (auto& [identity, instance] : services_) known.insert({identity.name(), identity.type(), identity.domain()});
    resolveLedger_.prune([&known](const Ledger::ServiceKey& service) { return known.contains(service); });
  }
  co_return;
}

void QuarnPlatformDNSServiceBrowser::handleRemoved(const QuarnPlatformDNSCallbackEvent::Removed& removed) {
  auto identity = QuarnDNSServiceIdentity::parse(removed.instanceName, removed.interfaceIndex);
  if (!identity) return;
  if (!resolveLedger_.acceptRemoval(Ledger::keyOf(*identity), removed.eventSequence)) return;
  std::vector<QuarnDNSServiceIdentity> covered;
  for (auto& [stored, instance] : services_) {
    bool sameService =
        stored.name() == identity->name() && stored.type() == identity->type() && stored.domain() == identity->domain();
    bool interfaceMatches = !identity->interfaceIndex() || stored.interfaceIndex() == identity->interfaceIndex();
    if (sameService && interfaceMatches && removed.eventSequence >= resolveLedger_.scopedSequence(Ledger::keyOf(stored)))
      covered.push_back(stored);
  }
  for (auto& stored : covered) removeService(stored);
}

void QuarnPlatformDNSServiceBrowser::handleResolved(const QuarnPlatformDNSServiceSnapshot& snapshot) {
  auto identity = QuarnDNSServiceIdentity::parse(snapshot.instanceName, snapshot.interfaceIndex);
  if (!identity || snapshot.port == 0) return;
  bool known = services_.contains(*identity);
  if (!known && services_.size() >= maximumKnownInstances) {
    if (!loggedInstanceCap_) {
      loggedInstanceCap_ = true;
      QuarnLogger::log(QuarnLogCategory::discovery(), [&] {
        return "DNS-SD browser ignores instances beyond " + std::to_string(maximumKnownInstances) +
               " for " + configuration_.serviceType;
      });
    }
    return;
  }
  if (!resolveLedger_.acceptResolve(Ledger::keyOf(*identity), snapshot.eventSequence)) return;
  std::optional<networking::QuarnTXTRecord> txt;
  try {
    std::vector<networking::QuarnTXTRecord::Entry> entries;
    for (auto& [key, value] : snapshot.properties)
      entries.push_back(networking::QuarnTXTRecord::Entry::fromString(key, value));
    txt.emplace(std::move(entries));
  } catch (const std::exception& error) {
    emit(QuarnDNSServiceBrowserEvent::makeFailed(QuarnNetworkError(
        QuarnNetworkErrorCode::other,
        "Rejected malformed DNS-SD TXT properties: " + platform::foundation::describe(error))));
    return;
  }
  QuarnDNSServiceInstance instance(*identity, snapshot.hostName, snapshot.addresses, snapshot.port, std::move(*txt),
                                   snapshot.ttl);
  services_.insert_or_assign(*identity, instance);
  emit(known ? QuarnDNSServiceBrowserEvent::makeChanged(instance) : QuarnDNSServiceBrowserEvent::makeAdded(instance));
  scheduleExpiry(*identity, snapshot.ttl);
}

void QuarnPlatformDNSServiceBrowser::scheduleExpiry(const QuarnDNSServiceIdentity& identity, std::uint32_t ttl) {
  if (auto found = expiryTasks_.find(identity); found != expiryTasks_.end()) {
    found->second.cancel();
    expiryTasks_.erase(found);
  }
  if (ttl == 0) {
    removeService(identity);
    return;
  }
  auto expected = services_.at(identity);
  std::weak_ptr<QuarnPlatformDNSServiceBrowser> weak = shared_from_this();
  auto timer = [weak, identity, expected, ttl]() -> awaitable<void> {
    co_await platform::concurrency::sleepFor(std::chrono::seconds(ttl));
    auto browser = weak.lock();
    if (!browser) co_return;
    auto expire = [identity, expected](auto self) -> awaitable<void> {
      self->expireService(identity, expected);
      co_return;
    };
    co_await runOn(browser->strand_, browser, std::move(expire));
  };
  expiryTasks_.insert_or_assign(identity, platform::concurrency::Task<void>::spawn(std::move(timer)));
}

void QuarnPlatformDNSServiceBrowser::expireService(const QuarnDNSServiceIdentity& identity,
                                                   const QuarnDNSServiceInstance& expected) {
  auto found = services_.find(identity);
  if (found != services_.end() && found->second == expected) removeService(identity);
}

void QuarnPlatformDNSServiceBrowser::removeService(const QuarnDNSServiceIdentity& identity) {
  auto found = services_.find(identity);
  if (found == services_.end()) return;
  auto stored = found->first;
  services_.erase(found);
  if (auto task = expiryTasks_.find(stored); task != expiryTasks_.end()) {
    task->second.cancel();
    expiryTasks_.erase(task);
  }
  emit(QuarnDNSServiceBrowserEvent::makeRemoved(stored));
}

void QuarnPlatformDNSServiceBrowser::emit(const QuarnDNSServiceBrowserEvent& event) {
  const bool isStatus = event.kind() == Case::ready || event.kind() == Case::failed;
  if (isStatus) latestStatus_ = event;
  for (auto& [key, feed] : feeds_) {
    if (auto* identity = identityOf(event)) {
      // An owed instance is handed over as it is at the refill; it leaves
      // the debt when the consumer, not knowing it, needs nothing of it.
      if (auto debt = feed.owed.find(*identity); debt != feed.owed.end()) {
        if (!debt->second.consumerKnew && !services_.contains(*identity)) {
          feed.owedOrder.erase(debt->second.position);
          feed.owed.erase(debt);
        }
        continue;
      }
    } else if (isStatus && feed.owesStatus) {
      continue;  // the latest status goes out at the refill
    }
    yieldTo(feed, event);
  }
}

bool QuarnPlatformDNSServiceBrowser::yieldTo(Feed& feed, const QuarnDNSServiceBrowserEvent& event) {
  auto outcome = feed.continuation.yieldReportingDropped(event);
  if (!outcome.dropped) return outcome.result != platform::concurrency::YieldResult::terminated;
  if (auto* identity = identityOf(*outcome.dropped)) {
    // Owed instances never sit in the buffer, so this one is not owed yet.
    feed.owedOrder.push_back(*identity);
    feed.owed.insert_or_assign(*identity,
                               Feed::Debt{outcome.dropped->kind() != Case::added, std::prev(feed.owedOrder.end())});
  } else if (outcome.dropped->kind() != Case::cancelled) {
    feed.owesStatus = true;
  }
  return false;
}

void QuarnPlatformDNSServiceBrowser::refill(std::uint64_t key) {
  auto found = feeds_.find(key);
  if (found == feeds_.end()) return;
  auto& feed = found->second;
  if (feed.owesStatus && latestStatus_) {
    feed.owesStatus = false;
    if (!yieldTo(feed, *latestStatus_)) return;
  }
  while (!feed.owedOrder.empty()) {
    auto identity = std::move(feed.owedOrder.front());
    feed.owedOrder.pop_front();
    auto debt = feed.owed.find(identity);
    const bool knew = debt->second.consumerKnew;
    feed.owed.erase(debt);
    auto now = services_.find(identity);
    auto event = netChange(knew, identity, now == services_.end() ? nullptr : &now->second);
    if (event && !yieldTo(feed, *event)) return;
  }
}

void QuarnPlatformDNSServiceBrowser::finishContinuations() {
  auto taken = std::move(feeds_);
  feeds_.clear();
  for (auto& [key, feed] : taken) feed.continuation.finish();
}

}  // namespace quarn::adapters
