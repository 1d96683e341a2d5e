#include "Quarn/security/QuarnDeviceProfile.hpp"

#include <set>

#include "platform/foundation/Text.hpp"

namespace quarn {

namespace fd = platform::foundation;

std::vector<std::string> QuarnDeviceProfile::supportedFeatures() const {
  // Byte order of UTF-8 text is code-point order.
  std::set<std::string> features(QuarnSessionHelloRequest::defaultFeatures().begin(),
                                 QuarnSessionHelloRequest::defaultFeatures().end());
  for (const auto& extra : additionalSupportedFeatures) {
    auto trimmed = fd::trimmingWhitespaceAndNewlines(extra);
    if (!trimmed.empty()) features.insert(std::move(trimmed));
  }
  return {features.begin(), features.end()};
}

QuarnPeerAdvertisement QuarnDeviceProfile::makeAdvertisement(
    const std::optional<std::string>& identityKeyID,
    const std::vector<QuarnDirectTransportAdvertisement>& directTransports,
    const MetadataTransform& metadataTransform) const {
  QuarnMetadata metadata = additionalAdvertisementMetadata;
  if (metadataTransform) metadata = metadataTransform(metadata);
  return QuarnPeerAdvertisement(3, deviceID, identityKeyID, deviceType, std::nullopt, std::nullopt, std::nullopt,
                                std::nullopt, directTransports, std::move(metadata));
}

QuarnSessionHelloRequest QuarnDeviceProfile::makeHelloRequest(
    const std::optional<std::string>& identityKeyID,
    const std::vector<QuarnDirectTransportAdvertisement>& directTransports,
    const MetadataTransform& metadataTransform) const {
  auto advertisement = makeAdvertisement(identityKeyID, directTransports, metadataTransform);
  return QuarnSessionHelloRequest(deviceID, deviceName, deviceType, std::move(advertisement), supportedFeatures(),
                                  iCloudUserID);
}

}  // namespace quarn
