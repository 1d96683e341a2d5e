// What a device says about itself before it signs its session hello. It
// never travels and has no JSON form; the hello signer turns it into a
// QuarnSessionHello.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quarn/peers/DeviceType.hpp"
#include "Quarn/peers/QuarnPeerAdvertisement.hpp"
#include "platform/foundation/Uuid.hpp"

namespace quarn {

struct QuarnSessionHelloRequest {
  platform::foundation::UUID deviceID;
  std::string deviceName;
  DeviceType deviceType = DeviceType::unknown;
  QuarnPeerAdvertisement advertisement;
  /// Kept as given: neither sorted nor deduplicated here.
  std::vector<std::string> supportedFeatures;
  std::optional<std::string> iCloudUserID;

  QuarnSessionHelloRequest(platform::foundation::UUID deviceID, std::string deviceName, DeviceType deviceType,
                           QuarnPeerAdvertisement advertisement, std::vector<std::string> supportedFeatures,
                           std::optional<std::string> iCloudUserID)
      : deviceID(deviceID),
        deviceName(std::move(deviceName)),
        deviceType(deviceType),
        advertisement(std::move(advertisement)),
        supportedFeatures(std::move(supportedFeatures)),
        iCloudUserID(std::move(iCloudUserID)) {}

  /// The library's own session features, in this order: "quarn.handshake.v1",
  /// "quarn.session-encryption.v1", "quarn.session-security.v2",
  /// "quarn.streams.v1", "quarn.priority-input.v1". Built once, shared.
  [[nodiscard]] static const std::vector<std::string>& defaultFeatures();
  /// The feature that selects sequenced session records.
  static constexpr std::string_view sessionSecurityV2Feature = "quarn.session-security.v2";

  friend bool operator==(const QuarnSessionHelloRequest&, const QuarnSessionHelloRequest&) = default;
};

}  // namespace quarn
