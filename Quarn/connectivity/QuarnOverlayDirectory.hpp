// The product's devices that can be reached on an overlay network, where
// DNS-SD browsing does not reach. Each refresh asks the application's seed
// provider for seed hosts, probes every seed with the overlay probe, turns
// the accepted replies into peers (one per device, or one per hosted app),
// keeps recently seen peers for a while, and publishes the list only when
// it differs from what was published last.
//
//   auto directory = QuarnOverlayDirectory::make(configuration, localDeviceID);
//   auto token = co_await directory->addPeersChangedObserver([](const auto& peers) { show(peers); });
//   co_await directory->start();     // first refresh at once, then every refreshInterval after the last
//   co_await directory->refresh();   // returns when a refresh requested now has completed
//   co_await directory->stop();      // publishes the empty list
//
// Refresh requests are numbered; a single processor serves them, so the
// requests that arrive during a refresh collapse into one following refresh.
// The directory's work runs on the main executor; callbacks are called
// there, inside the publication. The read accessors may be called from any
// thread. The loop and the processor hold the directory while they run, so
// a started directory that is dropped without stop() keeps refreshing.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Quarn/connectivity/QuarnOverlayDirectoryConfiguration.hpp"
#include "Quarn/peers/QuarnPeer.hpp"
#include "platform/concurrency/Clocks.hpp"
#include "platform/concurrency/Task.hpp"
#include "platform/foundation/Uuid.hpp"
#include "quarn-networking/QuarnNetworkBackend.hpp"

namespace quarn {

class QuarnOverlayDirectory final : public std::enable_shared_from_this<QuarnOverlayDirectory> {
 public:
  using PeersCallback = std::function<void(const std::vector<QuarnPeer>&)>;
  using Instant = platform::concurrency::ContinuousInstant;

  /// What decides whether a new list is published: one entry per peer.
  struct PublishedPeerSnapshot {
    QuarnPeerID id;
    std::string name;
    DeviceType deviceType;
    std::optional<networking::QuarnNetworkEndpoint> endpoint;
    QuarnPeerAdvertisement advertisement;
    std::vector<networking::QuarnNetworkHost> resolvedAddresses;
    [[nodiscard]] static PublishedPeerSnapshot of(const QuarnPeer& peer);
    friend bool operator==(const PublishedPeerSnapshot&, const PublishedPeerSnapshot&) = default;
  };

  struct RetainedOverlayPeer {
    QuarnPeer peer;
    /// When a refresh last resolved it.
    Instant observedAt;
  };

  /// Over the Asio backend when none is given, on the real continuous clock when none is given. Starts nothing.
  [[nodiscard]] static std::shared_ptr<QuarnOverlayDirectory> make(
      QuarnOverlayDirectoryConfiguration configuration, std::optional<platform::foundation::UUID> localDeviceID,
      std::shared_ptr<networking::QuarnNetworkBackend> backend = nullptr,
      std::shared_ptr<platform::concurrency::SleepClock> clock = nullptr);

  // --- Read from any thread --------------------------------------------------

  /// The peers published last.
  [[nodiscard]] std::vector<QuarnPeer> discoveredPeers() const;
  /// Active and not paused (or a requested refresh is running).
  [[nodiscard]] bool isSearching() const;
  [[nodiscard]] bool isRefreshPaused() const;
  [[nodiscard]] std::optional<platform::foundation::UUID> localDeviceID() const;
  [[nodiscard]] const QuarnOverlayDirectoryConfiguration& configuration() const noexcept { return configuration_; }

  // --- On the main executor --------------------------------------------------

  /// The device left out of the results from the next refresh on.
  boost::asio::awaitable<void> setLocalDeviceID(std::optional<platform::foundation::UUID> localDeviceID);
  /// Called on every publication.
  boost::asio::awaitable<void> setOnPeersChanged(PeersCallback callback);
  /// Starts the periodic refresh loop unless one runs.
  boost::asio::awaitable<void> start();
  /// Ends the periodic loop and publishes the empty list; a refresh in progress completes.
  boost::asio::awaitable<void> stop();
  /// Cancels the refresh in progress and releases every waiting refresh().
  boost::asio::awaitable<void> pauseRefreshes();
  /// Ends a pause; with `performRefresh`, one refresh is requested at once.
  boost::asio::awaitable<void> resumeRefreshes(bool performRefresh);
  /// Requests a refresh and returns once the processor has caught up with
  /// it (and with every request made meanwhile); at once while paused.
  boost::asio::awaitable<void> refresh();
  /// Stores `callback` under a fresh random identifier; it is first called at the next change.
  boost::asio::awaitable<platform::foundation::UUID> addPeersChangedObserver(PeersCallback callback);
  boost::asio::awaitable<void> removePeersChangedObserver(platform::foundation::UUID token);

  // --- Resolution and retention (exposed for tests) ----------------------------

  /// The candidate whose best direct transport the policy prefers, else the lower host.
  [[nodiscard]] static bool isPreferredCandidate(const QuarnOverlayDirectoryCandidate& a,
                                                 const QuarnOverlayDirectoryCandidate& b,
                                                 const QuarnDirectConnectionPolicy& policy);
  /// The candidate's host with the preferred transport's port (0 without one).
  [[nodiscard]] static networking::QuarnNetworkEndpoint overlayEndpoint(const std::string& host,
                                                                        const QuarnPeerAdvertisement& advertisement,
                                                                        const QuarnDirectConnectionPolicy& policy);
  /// By name, then by the identifier's raw value, case-sensitive.
  [[nodiscard]] static bool arePeersInOrder(const QuarnPeer& p, const QuarnPeer& q);

  // Touch the retained table: call them only while no refresh runs (tests)
  // or from the directory's own refresh.
  [[nodiscard]] std::vector<QuarnPeer> resolvePeers(const std::vector<QuarnOverlayDirectoryCandidate>& candidates);
  [[nodiscard]] std::vector<QuarnPeer> peersByRetainingRecentResolvedPeers(std::vector<QuarnPeer> resolved,
                                                                           const std::vector<QuarnOverlaySeed>& seeds,
                                                                           Instant now);
  [[nodiscard]] std::vector<QuarnPeer> retainedPeersAfterSeedRefreshFailure(Instant now);
  [[nodiscard]] std::size_t retainedPeerCount() const;

 private:
  QuarnOverlayDirectory(QuarnOverlayDirectoryConfiguration configuration,
                        std::optional<platform::foundation::UUID> localDeviceID,
                        std::shared_ptr<networking::QuarnNetworkBackend> backend,
                        std::shared_ptr<platform::concurrency::SleepClock> clock);

  // On the main executor.
  boost::asio::awaitable<void> runRefreshLoop();
  boost::asio::awaitable<void> requestRefreshAndWait();
  boost::asio::awaitable<void> waitForRefresh(std::int64_t target);
  void startRefreshProcessorIfNeeded();
  boost::asio::awaitable<void> processRefreshRequests(std::uint64_t processor);
  void finishRefreshProcessor(std::uint64_t processor);
  boost::asio::awaitable<void> refreshNow(std::int64_t generation);
  void publishPeers(const std::vector<QuarnPeer>& peers);
  [[nodiscard]] bool searchingValue() const;
  void setSearching(bool searching);

  void pruneRetainedPeers(const std::vector<QuarnOverlaySeed>& seeds, Instant now);
  void pruneRetainedPeers(const std::optional<std::set<std::string>>& allowedHosts, Instant now);

  const QuarnOverlayDirectoryConfiguration configuration_;
  const std::shared_ptr<networking::QuarnNetworkBackend> backend_;
  const std::shared_ptr<platform::concurrency::SleepClock> clock_;

  // Written on the main executor, under lock_ so that the accessors can read them anywhere.
  mutable std::mutex lock_;
  std::vector<QuarnPeer> discoveredPeers_;
  bool isSearching_ = false;
  bool isRefreshPaused_ = false;
  std::optional<platform::foundation::UUID> localDeviceID_;

  // On the main executor only.
  PeersCallback onPeersChanged_;
  std::map<platform::foundation::UUID, PeersCallback> peersChangedObservers_;
  std::optional<platform::concurrency::Task<void>> refreshTask_;
  std::optional<platform::concurrency::Task<void>> refreshProcessorTask_;
  /// Names the processor the handle holds; a finishing processor clears only its own.
  std::uint64_t refreshProcessorID_ = 0;
  std::int64_t requestedRefreshGeneration_ = 0;
  std::int64_t completedRefreshGeneration_ = 0;
  std::vector<PublishedPeerSnapshot> lastPublishedPeerSnapshots_;
  std::unordered_map<QuarnPeerID, RetainedOverlayPeer> retainedPeersByID_;
};

}  // namespace quarn
