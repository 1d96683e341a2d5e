// The DNS-SD browser over the platform shim. It runs one browse, keeps the
// instances now known and publishes their changes on any number of event
// streams. Each stream keeps at most 128 unread events and folds them per
// instance (eventFold), so that a consumer reads one event for each instance
// that changed since it last read, however many changes came in between.
// When more than 128 instances changed unread, the browser keeps the ones
// the stream let go and hands over their state as of then once the consumer
// makes room: a consumer that falls behind ends up right. Stale callbacks are
// dropped by their sequence numbers (the resolve ledger), removals apply with
// or without an interface scope, instances expire when their time to live
// runs out, and malformed TXT properties are refused.
//
// Bounds: at most 1,024 known instances (newer ones are ignored, with one log
// line per browser); the ledger forgets services that are no longer known
// once it holds more than 4,096 entries.
//
//   auto browser = backend.makeBrowser(QuarnDNSServiceConfiguration("_quarn._tcp", "local"));
//   auto events = co_await browser->makeEventStream();
//   co_await browser->start();
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>

#include "QuarnPlatformAdapters/QuarnPlatformDNSCallbackEvent.hpp"
#include "platform/concurrency/Runtime.hpp"
#include "platform/concurrency/Task.hpp"
#include "quarn-networking/QuarnDNSServiceBackend.hpp"

namespace quarn::adapters {

/// The sequence numbers of the latest accepted removals and resolves.
class QuarnPlatformDNSResolveLedger {
 public:
  struct ServiceKey {
    std::string name, type, domain;
    auto operator<=>(const ServiceKey&) const = default;
  };
  struct ScopedServiceKey {
    ServiceKey service;
    std::optional<std::uint32_t> interfaceIndex;
    auto operator<=>(const ScopedServiceKey&) const = default;
  };
  static constexpr std::size_t maximumEntries = 4'096;

  [[nodiscard]] static ScopedServiceKey keyOf(const networking::QuarnDNSServiceIdentity& identity);
  bool acceptResolve(const ScopedServiceKey& key, std::uint64_t eventSequence);
  bool acceptRemoval(const ScopedServiceKey& key, std::uint64_t eventSequence);
  [[nodiscard]] std::uint64_t scopedSequence(const ScopedServiceKey& key) const;
  /// Past maximumEntries, forgets every service for which `isKnown` is false.
  template <typename F>
  void prune(F isKnown) {
    if (unscopedRemovalSequence_.size() + scopedEventSequence_.size() <= maximumEntries) return;
    std::erase_if(unscopedRemovalSequence_, [&](const auto& entry) { return !isKnown(entry.first); });
    std::erase_if(scopedEventSequence_, [&](const auto& entry) { return !isKnown(entry.first.service); });
  }
  [[nodiscard]] std::size_t size() const { return unscopedRemovalSequence_.size() + scopedEventSequence_.size(); }

 private:
  std::map<ServiceKey, std::uint64_t> unscopedRemovalSequence_;
  std::map<ScopedServiceKey, std::uint64_t> scopedEventSequence_;
};

class QuarnPlatformDNSServiceBrowser final : public networking::QuarnDNSServiceBrowser,
                                             public std::enable_shared_from_this<QuarnPlatformDNSServiceBrowser> {
 public:
  static constexpr std::size_t eventStreamLimit = 128;
  static constexpr std::size_t maximumKnownInstances = 1'024;

  explicit QuarnPlatformDNSServiceBrowser(networking::QuarnDNSServiceConfiguration configuration);

  boost::asio::awaitable<void> start() override;
  [[nodiscard]] boost::asio::awaitable<platform::concurrency::AsyncStream<networking::QuarnDNSServiceBrowserEvent>>
  makeEventStream() override;
  boost::asio::awaitable<void> cancel() override;

  /// Applies one callback event; runs on the browser's strand.
  boost::asio::awaitable<void> handle(QuarnPlatformDNSCallbackEvent event);
  [[nodiscard]] const platform::concurrency::Strand& executor() const noexcept { return strand_; }
  /// Instances now known, and ledger entries (for tests).
  [[nodiscard]] boost::asio::awaitable<std::pair<std::size_t, std::size_t>> sizes();

  /// How the streams fold unread events of one instance (an identity):
  /// added, changed and removed net out to what the consumer needs, given
  /// whether it knew the instance before the first of them (it did unless
  /// that was an added): added then changed is added with the newer
  /// contents, added then removed is nothing, removed then added is changed.
  /// Other events are never folded.
  [[nodiscard]] static platform::concurrency::StreamFold<networking::QuarnDNSServiceBrowserEvent> eventFold();

 private:
  using Continuation = platform::concurrency::AsyncStream<networking::QuarnDNSServiceBrowserEvent>::Continuation;
  /// One event stream, and what its buffer let go: the instances whose state
  /// it owes, oldest first, each with whether its consumer knew it, and
  /// whether it owes the browse's latest ready or failed event.
  struct Feed {
    struct Debt {
      bool consumerKnew = false;
      std::list<networking::QuarnDNSServiceIdentity>::iterator position;
    };
    Continuation continuation;
    std::list<networking::QuarnDNSServiceIdentity> owedOrder;
    std::unordered_map<networking::QuarnDNSServiceIdentity, Debt> owed;
    bool owesStatus = false;
  };
  void cancelOnStrand();
  void handleRemoved(const QuarnPlatformDNSCallbackEvent::Removed& removed);
  void handleResolved(const QuarnPlatformDNSServiceSnapshot& snapshot);
  void scheduleExpiry(const networking::QuarnDNSServiceIdentity& identity, std::uint32_t ttl);
  void expireService(const networking::QuarnDNSServiceIdentity& identity,
                     const networking::QuarnDNSServiceInstance& expected);
  void removeService(const networking::QuarnDNSServiceIdentity& identity);
  void emit(const networking::QuarnDNSServiceBrowserEvent& event);
  /// Yields `event` to `feed`; false when the buffer let an event go (now owed).
  bool yieldTo(Feed& feed, const networking::QuarnDNSServiceBrowserEvent& event);
  /// Hands a stream what it is owed, until its buffer is full again.
  void refill(std::uint64_t key);
  void finishContinuations();

  const networking::QuarnDNSServiceConfiguration configuration_;
  platform::concurrency::Strand strand_;
  // On the strand only.
  void* nativeBrowser_ = nullptr;
  std::map<std::uint64_t, Feed> feeds_;
  std::optional<networking::QuarnDNSServiceBrowserEvent> latestStatus_;
  std::uint64_t nextStreamKey_ = 0;
  std::unordered_map<networking::QuarnDNSServiceIdentity, networking::QuarnDNSServiceInstance> services_;
  std::unordered_map<networking::QuarnDNSServiceIdentity, platform::concurrency::Task<void>> expiryTasks_;
  QuarnPlatformDNSResolveLedger resolveLedger_;
  bool isCancelled_ = false;
  bool loggedInstanceCap_ = false;
};

}  // namespace quarn::adapters
