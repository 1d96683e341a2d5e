#include "Quarn/connectivity/QuarnOverlayDirectory.hpp"

#include <algorithm>
#include <utility>

#include "Quarn/foundation/QuarnLogger.hpp"
#include "Quarn/node/QuarnPeerPublication.hpp"
#include "Quarn/peers/QuarnHostCatalogCodec.hpp"
#include "Quarn/transport/QuarnNetworkFrameworkBackend.hpp"
#include "platform/concurrency/Actor.hpp"
#include "platform/concurrency/Cancellation.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/Text.hpp"

namespace quarn {

namespace pc = platform::concurrency;
namespace fd = platform::foundation;
using boost::asio::awaitable;
using Endpoint = networking::QuarnNetworkEndpoint;

namespace {

/// Trimmed and lower-cased, as retained hosts are compared.
std::string comparableHost(std::string_view host) { return fd::lowercased(fd::trimmingWhitespaceAndNewlines(host)); }

constexpr const char* refreshFunction = "refreshNow(generation:)";

}  // namespace

std::shared_ptr<QuarnOverlayDirectory> QuarnOverlayDirectory::make(
    QuarnOverlayDirectoryConfiguration configuration, std::optional<fd::UUID> localDeviceID,
    std::shared_ptr<networking::QuarnNetworkBackend> backend, std::shared_ptr<pc::SleepClock> clock) {
  if (!backend) backend = std::make_shared<QuarnNetworkFrameworkBackend>();
  if (!clock) clock = pc::continuousSleepClock();
  return std::shared_ptr<QuarnOverlayDirectory>(
      new QuarnOverlayDirectory(std::move(configuration), localDeviceID, std::move(backend), std::move(clock)));
}

QuarnOverlayDirectory::QuarnOverlayDirectory(QuarnOverlayDirectoryConfiguration configuration,
                                             std::optional<fd::UUID> localDeviceID,
                                             std::shared_ptr<networking::QuarnNetworkBackend> backend,
                                             std::shared_ptr<pc::SleepClock> clock)
    : configuration_(std::move(configuration)),
      backend_(std::move(backend)),
      clock_(std::move(clock)),
      localDeviceID_(localDeviceID) {}

std::vector<QuarnPeer> QuarnOverlayDirectory::discoveredPeers() const {
  std::lock_guard guard(lock_);
  return discoveredPeers_;
}

bool QuarnOverlayDirectory::isSearching() const {
  std::lock_guard guard(lock_);
  return isSearching_;
}

bool QuarnOverlayDirectory::isRefreshPaused() const {
  std::lock_guard guard(lock_);
  return isRefreshPaused_;
}

std::optional<fd::UUID> QuarnOverlayDirectory::localDeviceID() const {
  std::lock_guard guard(lock_);
  return localDeviceID_;
}

std::size_t QuarnOverlayDirectory::retainedPeerCount() const { return retainedPeersByID_.size(); }

bool QuarnOverlayDirectory::searchingValue() const { return refreshTask_.has_value() && !isRefreshPaused(); }

void QuarnOverlayDirectory::setSearching(bool searching) {
  std::lock_guard guard(lock_);
  isSearching_ = searching;
}

// ---------------------------------------------------------------------------
// Public operations, each run on the main executor

awaitable<void> QuarnOverlayDirectory::setLocalDeviceID(std::optional<fd::UUID> localDeviceID) {
  auto body = [](auto self, std::optional<fd::UUID> localDeviceID) -> awaitable<void> {
    std::lock_guard guard(self->lock_);
    self->localDeviceID_ = localDeviceID;
    co_return;
  };
  return pc::runOn(pc::mainExecutor(), shared_from_this(), std::move(body), localDeviceID);
}

awaitable<void> QuarnOverlayDirectory::setOnPeersChanged(PeersCallback callback) {
  auto body = [](auto self, PeersCallback callback) -> awaitable<void> {
    self->onPeersChanged_ = std::move(callback);
    co_return;
  };
  return pc::runOn(pc::mainExecutor(), shared_from_this(), std::move(body), std::move(callback));
}

awaitable<fd::UUID> QuarnOverlayDirectory::addPeersChangedObserver(PeersCallback callback) {
  auto body = [](auto self, PeersCallback callback) -> awaitable<fd::UUID> {
    auto token = fd::UUID::random();
    self->peersChangedObservers_[token] = std::move(callback);
    co_return token;
  };
  return pc::runOn(pc::mainExecutor(), shared_from_this(), std::move(body), std::move(callback));
}

awaitable<void> QuarnOverlayDirectory::removePeersChangedObserver(fd::UUID token) {
  auto body = [](auto self, fd::UUID token) -> awaitable<void> {
    self->peersChangedObservers_.erase(token);
    co_return;
  };
  return pc::runOn(pc::mainExecutor(), shared_from_this(), std::move(body), token);
}

awaitable<void> QuarnOverlayDirectory::start() {
  auto body = [](auto self) -> awaitable<void> {
    if (self->refreshTask_) co_return;
    self->setSearching(!self->isRefreshPaused());
    std::weak_ptr<QuarnOverlayDirectory> weak = self;
    auto loop = [weak]() -> awaitable<void> {
      auto directory = weak.lock();
      if (!directory) co_return;
      co_await directory->runRefreshLoop();
    };
    self->refreshTask_ = pc::Task<void>::spawnOnStrand(pc::mainExecutor(), std::move(loop));
  };
  return pc::runOn(pc::mainExecutor(), shared_from_this(), std::move(body));
}

awaitable<void> QuarnOverlayDirectory::stop() {
  auto body = [](auto self) -> awaitable<void> {
    if (self->refreshTask_) self->refreshTask_->cancel();
    self->refreshTask_.reset();
    self->setSearching(false);
    self->publishPeers({});
    co_return;
  };
  return pc::runOn(pc::mainExecutor(), shared_from_this(), std::move(body));
}

awaitable<void> QuarnOverlayDirectory::pauseRefreshes() {
  auto body = [](auto self) -> awaitable<void> {
    {
      std::lock_guard guard(self->lock_);
      if (self->isRefreshPaused_) co_return;
      self->isRefreshPaused_ = true;
    }
    if (self->refreshProcessorTask_) {
      self->refreshProcessorTask_->cancel();
      self->refreshProcessorTask_.reset();
    }
    // Releases every waiter.
    self->completedRefreshGeneration_ = self->requestedRefreshGeneration_;
    self->setSearching(false);
  };
  return pc::runOn(pc::mainExecutor(), shared_from_this(), std::move(body));
}

awaitable<void> QuarnOverlayDirectory::resumeRefreshes(bool performRefresh) {
  auto body = [](auto self, bool performRefresh) -> awaitable<void> {
    {
      std::lock_guard guard(self->lock_);
      if (!self->isRefreshPaused_) co_return;
      self->isRefreshPaused_ = false;
    }
    self->setSearching(self->refreshTask_.has_value());
    if (!performRefresh) co_return;
    std::weak_ptr<QuarnOverlayDirectory> weak = self;
    auto request = [weak]() -> awaitable<void> {
      auto directory = weak.lock();
      if (!directory) co_return;
      co_await directory->requestRefreshAndWait();
    };
    (void)pc::Task<void>::spawnOnStrand(pc::mainExecutor(), std::move(request));
  };
  return pc::runOn(pc::mainExecutor(), shared_from_this(), std::move(body), performRefresh);
}

awaitable<void> QuarnOverlayDirectory::refresh() {
  return pc::runOn(pc::mainExecutor(), shared_from_this(), &QuarnOverlayDirectory::requestRefreshAndWait);
}

// ---------------------------------------------------------------------------
// Refresh loop and processor

awaitable<void> QuarnOverlayDirectory::runRefreshLoop() {
  PLATFORM_ASSERT_ON_STRAND(pc::mainExecutor());
  co_await requestRefreshAndWait();
  for (;;) {
    bool cancelled = co_await pc::isCancelled();
    if (cancelled) co_return;
    // The deadline is taken after the refresh completed.
    try {
      co_await clock_->sleepUntil(clock_->now() + configuration_.refreshInterval);
    } catch (const fd::CancellationError&) {
      cancelled = true;
    }
    if (cancelled) co_return;
    if (!isRefreshPaused()) {
      const auto target = ++requestedRefreshGeneration_;
      startRefreshProcessorIfNeeded();
      co_await waitForRefresh(target);
    }
  }
}

awaitable<void> QuarnOverlayDirectory::requestRefreshAndWait() {
  PLATFORM_ASSERT_ON_STRAND(pc::mainExecutor());
  if (isRefreshPaused()) co_return;
  const auto target = ++requestedRefreshGeneration_;
  startRefreshProcessorIfNeeded();
  co_await waitForRefresh(target);
}

awaitable<void> QuarnOverlayDirectory::waitForRefresh(std::int64_t target) {
  PLATFORM_ASSERT_ON_STRAND(pc::mainExecutor());
  while (completedRefreshGeneration_ < target) {
    if (!refreshProcessorTask_) co_return;
    auto processor = *refreshProcessorTask_;
    try {
      co_await processor.value();
    } catch (...) {
    }
  }
}

void QuarnOverlayDirectory::startRefreshProcessorIfNeeded() {
  PLATFORM_ASSERT_ON_STRAND(pc::mainExecutor());
  if (refreshProcessorTask_) return;
  const auto id = ++refreshProcessorID_;
  std::weak_ptr<QuarnOverlayDirectory> weak = weak_from_this();
  auto body = [weak, id]() -> awaitable<void> {
    auto directory = weak.lock();
    if (!directory) co_return;
    co_await directory->processRefreshRequests(id);
  };
  refreshProcessorTask_ = pc::Task<void>::spawnOnStrand(pc::mainExecutor(), std::move(body));
}

awaitable<void> QuarnOverlayDirectory::processRefreshRequests(std::uint64_t processor) {
  PLATFORM_ASSERT_ON_STRAND(pc::mainExecutor());
  for (;;) {
    if (completedRefreshGeneration_ >= requestedRefreshGeneration_) break;
    bool cancelled = co_await pc::isCancelled();
    if (cancelled || isRefreshPaused()) break;
    const auto generation = requestedRefreshGeneration_;
    co_await refreshNow(generation);
    completedRefreshGeneration_ = std::max(completedRefreshGeneration_, generation);
  }
  finishRefreshProcessor(processor);
}

void QuarnOverlayDirectory::finishRefreshProcessor(std::uint64_t processor) {
  PLATFORM_ASSERT_ON_STRAND(pc::mainExecutor());
  // A processor cancelled by a pause may end after a newer one started: the
  // handle then names the newer one, which goes on serving its waiters.
  if (processor == refreshProcessorID_) refreshProcessorTask_.reset();
  setSearching(searchingValue());
}

awaitable<void> QuarnOverlayDirectory::refreshNow(std::int64_t generation) {
  PLATFORM_ASSERT_ON_STRAND(pc::mainExecutor());
  if (isRefreshPaused()) co_return;
  setSearching(true);
  std::vector<QuarnOverlaySeed> seeds;
  std::exception_ptr failure;
  try {
    seeds = co_await configuration_.seedProvider();
  } catch (...) {
    failure = std::current_exception();
  }
  bool cancelled = co_await pc::isCancelled();
  if (cancelled || isRefreshPaused()) co_return;
  const auto prefix = "Overlay directory refresh " + std::to_string(generation);
  if (failure) {
    publishPeers(retainedPeersAfterSeedRefreshFailure(clock_->now()));
    setSearching(searchingValue());
    QuarnLogger::debug(
        QuarnLogCategory::transport(),
        [&] {
          return prefix + " failed: " + QuarnOverlayDirectoryProbing::failureReasonText(failure) +
                 "; retainedPeers=" + std::to_string(discoveredPeers().size());
        },
        PLATFORM_CALL_SITE_NAMED(refreshFunction));
    co_return;
  }
  QuarnLogger::debug(
      QuarnLogCategory::transport(),
      [&] {
        return prefix + " started: seeds=" + std::to_string(seeds.size()) +
               " attempts=" + std::to_string(configuration_.probeAttempts);
      },
      PLATFORM_CALL_SITE_NAMED(refreshFunction));
  if (seeds.empty()) {
    retainedPeersByID_.clear();
    publishPeers({});
    setSearching(searchingValue());
    QuarnLogger::debug(
        QuarnLogCategory::transport(), [&] { return prefix + " completed: seeds=0 peers=0"; },
        PLATFORM_CALL_SITE_NAMED(refreshFunction));
    co_return;
  }
  auto candidates = co_await QuarnOverlayDirectoryProbing::probeCandidates(backend_, seeds, configuration_);
  cancelled = co_await pc::isCancelled();
  if (cancelled || isRefreshPaused()) co_return;
  auto resolved = resolvePeers(candidates);
  const auto resolvedCount = resolved.size();
  publishPeers(peersByRetainingRecentResolvedPeers(std::move(resolved), seeds, clock_->now()));
  setSearching(searchingValue());
  QuarnLogger::debug(
      QuarnLogCategory::transport(),
      [&] {
        return prefix + " completed: candidates=" + std::to_string(candidates.size()) +
               " resolvedPeers=" + std::to_string(resolvedCount) + " peers=" + std::to_string(discoveredPeers().size());
      },
      PLATFORM_CALL_SITE_NAMED(refreshFunction));
}

void QuarnOverlayDirectory::publishPeers(const std::vector<QuarnPeer>& peers) {
  PLATFORM_ASSERT_ON_STRAND(pc::mainExecutor());
  auto snapshots = changedPeerSnapshots(peers, lastPublishedPeerSnapshots_);
  if (!snapshots) return;
  {
    std::lock_guard guard(lock_);
    discoveredPeers_ = peers;
  }
  lastPublishedPeerSnapshots_ = std::move(*snapshots);
  notifyPeersChanged(onPeersChanged_, peersChangedObservers_, peers);
}

QuarnOverlayDirectory::PublishedPeerSnapshot QuarnOverlayDirectory::PublishedPeerSnapshot::of(const QuarnPeer& peer) {
  return {peer.id(),       peer.name(),          peer.deviceType(),
          peer.endpoint(), peer.advertisement(), peer.backendResolvedAddresses()};
}

// ---------------------------------------------------------------------------
// Resolution and retention

bool QuarnOverlayDirectory::isPreferredCandidate(const QuarnOverlayDirectoryCandidate& a,
                                                 const QuarnOverlayDirectoryCandidate& b,
                                                 const QuarnDirectConnectionPolicy& policy) {
  const auto& ta = a.advertisement.directTransports();
  const auto& tb = b.advertisement.directTransports();
  if (policy.prefers(ta, tb)) return true;
  if (policy.prefers(tb, ta)) return false;
  return a.host < b.host;
}

Endpoint QuarnOverlayDirectory::overlayEndpoint(const std::string& host, const QuarnPeerAdvertisement& advertisement,
                                                const QuarnDirectConnectionPolicy& policy) {
  const auto preferred = policy.best(advertisement.directTransports());
  return Endpoint::makeHostPort(networking::QuarnNetworkHost(host), preferred ? preferred->port : 0);
}

bool QuarnOverlayDirectory::arePeersInOrder(const QuarnPeer& p, const QuarnPeer& q) {
  if (p.name() != q.name()) return p.name() < q.name();
  return p.id().rawValue() < q.id().rawValue();
}

std::vector<QuarnPeer> QuarnOverlayDirectory::resolvePeers(
    const std::vector<QuarnOverlayDirectoryCandidate>& candidates) {
  const auto& policy = configuration_.directConnectionPolicy;
  const auto local = localDeviceID();
  std::vector<fd::UUID> order;
  std::unordered_map<fd::UUID, const QuarnOverlayDirectoryCandidate*> best;
  for (const auto& candidate : candidates) {
    auto [entry, inserted] = best.try_emplace(candidate.deviceID, &candidate);
    if (inserted) {
      order.push_back(candidate.deviceID);
    } else if (isPreferredCandidate(candidate, *entry->second, policy)) {
      entry->second = &candidate;
    }
  }
  std::vector<QuarnPeer> peers;
  for (const auto& deviceID : order) {
    if (local && *local == deviceID) continue;
    const auto& candidate = *best.at(deviceID);
    for (const auto& projection :
         QuarnHostCatalogCodec::projections(candidate.name, candidate.advertisement, std::nullopt)) {
      auto endpoint = overlayEndpoint(candidate.host, projection.advertisement, policy);
      peers.emplace_back(projection.peerID, projection.displayName, candidate.deviceType, std::move(endpoint),
                         projection.advertisement);
    }
  }
  std::sort(peers.begin(), peers.end(), arePeersInOrder);
  return peers;
}

void QuarnOverlayDirectory::pruneRetainedPeers(const std::vector<QuarnOverlaySeed>& seeds, Instant now) {
  std::set<std::string> hosts;
  for (const auto& seed : seeds) {
    auto host = comparableHost(seed.host);
    if (!host.empty()) hosts.insert(std::move(host));
  }
  pruneRetainedPeers(std::optional<std::set<std::string>>(std::move(hosts)), now);
}

void QuarnOverlayDirectory::pruneRetainedPeers(const std::optional<std::set<std::string>>& allowedHosts, Instant now) {
  std::erase_if(retainedPeersByID_, [&](const auto& entry) {
    const auto& retained = entry.second;
    if (now - retained.observedAt > configuration_.retainedPeerExpiration) return true;
    if (!allowedHosts) return false;
    std::string host;
    if (auto endpoint = retained.peer.endpoint()) {
      if (auto hostPort = endpoint->hostPort()) host = comparableHost(hostPort->host.description());
    }
    return !allowedHosts->contains(host);
  });
}

std::vector<QuarnPeer> QuarnOverlayDirectory::peersByRetainingRecentResolvedPeers(
    std::vector<QuarnPeer> resolved, const std::vector<QuarnOverlaySeed>& seeds, Instant now) {
  if (!resolved.empty()) {
    for (const auto& peer : resolved) {
      retainedPeersByID_.insert_or_assign(peer.id(), RetainedOverlayPeer{peer, now});
    }
    pruneRetainedPeers(seeds, now);
    return resolved;
  }
  pruneRetainedPeers(seeds, now);
  std::vector<QuarnPeer> peers;
  for (const auto& [id, retained] : retainedPeersByID_) peers.push_back(retained.peer);
  std::sort(peers.begin(), peers.end(), arePeersInOrder);
  if (!peers.empty()) {
    QuarnLogger::debug(
        QuarnLogCategory::transport(),
        [&] {
          return "Overlay directory retained " + std::to_string(peers.size()) + " peer(s) after empty probe result";
        },
        PLATFORM_CALL_SITE_NAMED("peersByRetainingRecentResolvedPeers(_:matching:now:)"));
  }
  return peers;
}

std::vector<QuarnPeer> QuarnOverlayDirectory::retainedPeersAfterSeedRefreshFailure(Instant now) {
  pruneRetainedPeers(std::optional<std::set<std::string>>(), now);
  if (!retainedPeersByID_.empty()) {
    QuarnLogger::debug(
        QuarnLogCategory::transport(),
        [&] {
          return "Overlay directory retained " + std::to_string(retainedPeersByID_.size()) +
                 " peer(s) after seed refresh failure";
        },
        PLATFORM_CALL_SITE_NAMED("retainedPeersAfterSeedRefreshFailure(now:)"));
  }
  std::vector<QuarnPeer> peers;
  for (const auto& [id, retained] : retainedPeersByID_) peers.push_back(retained.peer);
  std::sort(peers.begin(), peers.end(), arePeersInOrder);
  return peers;
}

}  // namespace quarn
