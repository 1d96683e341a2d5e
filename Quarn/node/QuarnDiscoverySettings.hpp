// The settings and the published state both discovery classes share, and
// the observation registrar of the whole discovery object. Every property is
// observable: a tracked read is told of the next write, and an equal write
// of a flag, the policy (field by field) or the device identifier is silent;
// a new callback always notifies. Setting one only stores it: a flag takes
// effect at the next start or refresh, the policy at the next rebuild, the
// identifier for results handled afterwards. On the main executor.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "Quarn/node/QuarnPeerPublication.hpp"
#include "Quarn/peers/QuarnDirectConnectionPolicy.hpp"
#include "Quarn/peers/QuarnPeer.hpp"
#include "platform/concurrency/Actor.hpp"
#include "platform/concurrency/Observation.hpp"
#include "platform/foundation/Uuid.hpp"

namespace quarn {

class QuarnDiscoverySettings {
 public:
  using PeersHandler = std::function<void(const std::vector<QuarnPeer>&)>;

  [[nodiscard]] const std::vector<QuarnPeer>& discoveredPeers() const {
    PLATFORM_ASSERT_ON_STRAND(platform::concurrency::mainExecutor());
    return publication_.peers();
  }
  [[nodiscard]] bool isSearching() const {
    PLATFORM_ASSERT_ON_STRAND(platform::concurrency::mainExecutor());
    return isSearching_.get();
  }
  [[nodiscard]] bool isBrowserReady() const {
    PLATFORM_ASSERT_ON_STRAND(platform::concurrency::mainExecutor());
    return isBrowserReady_.get();
  }
  /// Never true on Linux: nothing here reports a refused local-network permission.
  [[nodiscard]] bool localNetworkAccessDenied() const {
    PLATFORM_ASSERT_ON_STRAND(platform::concurrency::mainExecutor());
    return localNetworkAccessDenied_.get();
  }
  [[nodiscard]] const PeersHandler& onPeersChanged() const {
    PLATFORM_ASSERT_ON_STRAND(platform::concurrency::mainExecutor());
    return publication_.onPeersChanged();
  }
  void setOnPeersChanged(PeersHandler handler) {
    PLATFORM_ASSERT_ON_STRAND(platform::concurrency::mainExecutor());
    publication_.setOnPeersChanged(std::move(handler));
  }
  [[nodiscard]] platform::foundation::UUID addPeersChangedObserver(PeersHandler observer) {
    PLATFORM_ASSERT_ON_STRAND(platform::concurrency::mainExecutor());
    return publication_.addObserver(std::move(observer));
  }
  void removePeersChangedObserver(const platform::foundation::UUID& token) {
    PLATFORM_ASSERT_ON_STRAND(platform::concurrency::mainExecutor());
    publication_.removeObserver(token);
  }

  [[nodiscard]] bool enablePeerToPeer() const {
    PLATFORM_ASSERT_ON_STRAND(platform::concurrency::mainExecutor());
    return enablePeerToPeer_.get();
  }
  void setEnablePeerToPeer(bool value) {
    PLATFORM_ASSERT_ON_STRAND(platform::concurrency::mainExecutor());
    enablePeerToPeer_.set(value);
  }
  [[nodiscard]] bool enableBonjour() const {
    PLATFORM_ASSERT_ON_STRAND(platform::concurrency::mainExecutor());
    return enableBonjour_.get();
  }
  void setEnableBonjour(bool value) {
    PLATFORM_ASSERT_ON_STRAND(platform::concurrency::mainExecutor());
    enableBonjour_.set(value);
  }
  [[nodiscard]] const QuarnDirectConnectionPolicy& directConnectionPolicy() const {
    PLATFORM_ASSERT_ON_STRAND(platform::concurrency::mainExecutor());
    return directConnectionPolicy_.get();
  }
  void setDirectConnectionPolicy(QuarnDirectConnectionPolicy policy) {
    PLATFORM_ASSERT_ON_STRAND(platform::concurrency::mainExecutor());
    directConnectionPolicy_.set(std::move(policy));
  }
  [[nodiscard]] const std::optional<platform::foundation::UUID>& localDeviceID() const {
    PLATFORM_ASSERT_ON_STRAND(platform::concurrency::mainExecutor());
    return localDeviceID_.get();
  }
  void setLocalDeviceID(std::optional<platform::foundation::UUID> deviceID) {
    PLATFORM_ASSERT_ON_STRAND(platform::concurrency::mainExecutor());
    localDeviceID_.set(deviceID);
  }
  [[nodiscard]] const std::function<void(bool)>& onLocalNetworkAccessDeniedChanged() const {
    PLATFORM_ASSERT_ON_STRAND(platform::concurrency::mainExecutor());
    return onLocalNetworkAccessDeniedChanged_.get();
  }
  void setOnLocalNetworkAccessDeniedChanged(std::function<void(bool)> handler) {
    PLATFORM_ASSERT_ON_STRAND(platform::concurrency::mainExecutor());
    onLocalNetworkAccessDeniedChanged_.set(std::move(handler));
  }

 protected:
  QuarnDiscoverySettings(bool enableBonjour, bool enablePeerToPeer, QuarnDirectConnectionPolicy directConnectionPolicy,
                         std::optional<platform::foundation::UUID> localDeviceID)
      : enablePeerToPeer_(observationRegistrar_, enablePeerToPeer),
        enableBonjour_(observationRegistrar_, enableBonjour),
        directConnectionPolicy_(observationRegistrar_, std::move(directConnectionPolicy)),
        localDeviceID_(observationRegistrar_, localDeviceID) {}
  ~QuarnDiscoverySettings() = default;
  QuarnDiscoverySettings(const QuarnDiscoverySettings&) = delete;
  QuarnDiscoverySettings& operator=(const QuarnDiscoverySettings&) = delete;

  template <typename T>
  using ObservedSilentWhenEqual =
      platform::concurrency::ObservedValue<T, platform::concurrency::ObservationEquality::silentWhenEqual>;

  /// The registrar of the whole object: a base's member, so it is made
  /// before and outlives every observed property of the class.
  platform::concurrency::ObservationRegistrar observationRegistrar_;
  QuarnPeerPublication publication_{observationRegistrar_};
  ObservedSilentWhenEqual<bool> isSearching_{observationRegistrar_, false};
  ObservedSilentWhenEqual<bool> isBrowserReady_{observationRegistrar_, false};
  ObservedSilentWhenEqual<bool> localNetworkAccessDenied_{observationRegistrar_, false};

 private:
  ObservedSilentWhenEqual<bool> enablePeerToPeer_;
  ObservedSilentWhenEqual<bool> enableBonjour_;
  ObservedSilentWhenEqual<QuarnDirectConnectionPolicy> directConnectionPolicy_;
  ObservedSilentWhenEqual<std::optional<platform::foundation::UUID>> localDeviceID_;
  platform::concurrency::ObservedValue<std::function<void(bool)>> onLocalNetworkAccessDeniedChanged_{
      observationRegistrar_};
};

}  // namespace quarn
