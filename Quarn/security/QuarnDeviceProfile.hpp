// The static description of the local device, and what it tells peers: its
// peer advertisement and its session hello request.
//
//   QuarnDeviceProfile profile{deviceID, "Studio", DeviceType::mac, std::nullopt, {}, {"app.feature.v1"}};
//   auto request = profile.makeHelloRequest(identity.keyID, transports);
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Quarn/peers/DeviceType.hpp"
#include "Quarn/peers/QuarnDirectTransportAdvertisement.hpp"
#include "Quarn/peers/QuarnPeerAdvertisement.hpp"
#include "Quarn/session-records/QuarnSessionHelloRequest.hpp"
#include "platform/foundation/Uuid.hpp"

namespace quarn {

struct QuarnDeviceProfile {
  /// Replaces the advertisement metadata; may throw, which fails the builder.
  using MetadataTransform = std::function<QuarnMetadata(const QuarnMetadata&)>;

  platform::foundation::UUID deviceID;
  std::string deviceName;
  DeviceType deviceType = DeviceType::unknown;
  std::optional<std::string> iCloudUserID;
  QuarnMetadata additionalAdvertisementMetadata;
  std::vector<std::string> additionalSupportedFeatures;

  /// The library's default features and the additional ones (trimmed, empty
  /// ones dropped), without duplicates, sorted by code point.
  [[nodiscard]] std::vector<std::string> supportedFeatures() const;

  /// Protocol version 3, this device's identifier and type, the given key
  /// identifier and transports (in order), no model, icon, family or host name.
  [[nodiscard]] QuarnPeerAdvertisement makeAdvertisement(
      const std::optional<std::string>& identityKeyID,
      const std::vector<QuarnDirectTransportAdvertisement>& directTransports,
      const MetadataTransform& metadataTransform = {}) const;

  /// The advertisement above with this profile's identity and supportedFeatures().
  [[nodiscard]] QuarnSessionHelloRequest makeHelloRequest(
      const std::optional<std::string>& identityKeyID,
      const std::vector<QuarnDirectTransportAdvertisement>& directTransports,
      const MetadataTransform& metadataTransform = {}) const;

  friend bool operator==(const QuarnDeviceProfile&, const QuarnDeviceProfile&) = default;
};

}  // namespace quarn
