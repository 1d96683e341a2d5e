// The settings both discovery classes share, and the observation registrar
// of the whole discovery object. Every property is observable: a tracked
// read is told of the next write, and an equal write of a flag, the policy
// (field by field) or the device identifier is silent; a new callback
// always notifies. Setting one only stores it: a flag takes effect at the
// next start or refresh, the policy at the next rebuild, the identifier
// for results handled afterwards. On the main executor.
#pragma once

#include <functional>
#include <optional>

#include "Quarn/peers/QuarnDirectConnectionPolicy.hpp"
#include "platform/concurrency/Observation.hpp"
#include "platform/foundation/Uuid.hpp"

namespace quarn {

class QuarnDiscoverySettings {
 public:
  [[nodiscard]] bool enablePeerToPeer() const { return enablePeerToPeer_.get(); }
  void setEnablePeerToPeer(bool value) { enablePeerToPeer_.set(value); }
  [[nodiscard]] bool enableBonjour() const { return enableBonjour_.get(); }
  void setEnableBonjour(bool value) { enableBonjour_.set(value); }
  [[nodiscard]] const QuarnDirectConnectionPolicy& directConnectionPolicy() const {
    return directConnectionPolicy_.get();
  }
  void setDirectConnectionPolicy(QuarnDirectConnectionPolicy policy) { directConnectionPolicy_.set(std::move(policy)); }
  [[nodiscard]] const std::optional<platform::foundation::UUID>& localDeviceID() const { return localDeviceID_.get(); }
  void setLocalDeviceID(std::optional<platform::foundation::UUID> deviceID) { localDeviceID_.set(deviceID); }
  [[nodiscard]] const std::function<void(bool)>& onLocalNetworkAccessDeniedChanged() const {
    return onLocalNetworkAccessDeniedChanged_.get();
  }
  void setOnLocalNetworkAccessDeniedChanged(std::function<void(bool)> handler) {
    onLocalNetworkAccessDeniedChanged_.set(std::move(handler));
  }

 protected:
  QuarnDiscoverySettings(bool enableBonjour, bool enablePeerToPeer, QuarnDirectConnectionPolicy directConnectionPolicy,
                         std::optional<platform::foundation::UUID> localDeviceID)
      : enablePeerToPeer_(observationRegistrar_, enablePeerToPeer),
        enableBonjour_(observationRegistrar_, enableBonjour),
        directConnectionPolicy_(observationRegistrar_, std::move(directConnectionPolicy)) {
    setLocalDeviceID(localDeviceID);
  }
  ~QuarnDiscoverySettings() = default;
  QuarnDiscoverySettings(const QuarnDiscoverySettings&) = delete;
  QuarnDiscoverySettings& operator=(const QuarnDiscoverySettings&) = delete;

  template <typename T>
  using ObservedSilentWhenEqual =
      platform::concurrency::ObservedValue<T, platform::concurrency::ObservationEquality::silentWhenEqual>;

  /// The registrar of the whole object: a base's member, so it is made
  /// before and outlives every observed property of the class.
  platform::concurrency::ObservationRegistrar observationRegistrar_;

 private:
  ObservedSilentWhenEqual<bool> enablePeerToPeer_;
  ObservedSilentWhenEqual<bool> enableBonjour_;
  ObservedSilentWhenEqual<QuarnDirectConnectionPolicy> directConnectionPolicy_;
  ObservedSilentWhenEqual<std::optional<platform::foundation::UUID>> localDeviceID_{observationRegistrar_};
  platform::concurrency::ObservedValue<std::function<void(bool)>> onLocalNetworkAccessDeniedChanged_{
      observationRegistrar_};
};

}  // namespace quarn
