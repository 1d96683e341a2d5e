// The kit's shared constants and identity setup for the host and client
// applications: versions, service types, ports and direct transports, the
// product's identity manager and its CloudKit configurations. The values that
// copy or build another module's value are made once, on first use, under a
// one-time guard, and never change afterwards.
//
//   auto manager = TavrinKit::identityManager();       // the same object on every call
//   auto cloud = TavrinKit::makeCloudKitConfiguration("iCloud.com.example");
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Quarn/foundation/QuarnTransportKind.hpp"
#include "QuarnCloudKit/QuarnCloudKitConfiguration.hpp"
#include "platform/foundation/Uuid.hpp"
#include "tavrin-identity/TavrinCloudKitIdentityConfiguration.hpp"
#include "tavrin-identity/TavrinSharedDeviceIDConfiguration.hpp"

namespace quarn {
class QuarnIdentityManager;
}

namespace tavrin::kit {

struct TavrinKit {
  static constexpr std::string_view version = "1.1.6";
  static constexpr std::uint32_t discoveryProtocolVersion = 260604;
  static constexpr std::uint32_t minimumDiscoveryProtocolVersion = 260604;
  static constexpr std::uint32_t controlProtocolVersion = 260714;
  static constexpr std::uint32_t minimumControlProtocolVersion = 260604;
  static constexpr std::uint32_t mediaPacketProtocolVersion = 260604;
  static constexpr std::uint32_t minimumMediaPacketProtocolVersion = 260604;
  static constexpr std::string_view serviceType = "_tavrinkit._tcp";
  static constexpr std::int64_t bootstrapControlPort = 38551;
  static constexpr std::uint16_t overlayProbePort = 38552;
  static constexpr std::uint16_t directTCPPort = 38553;
  static constexpr std::uint16_t directUDPPort = 38554;
  static constexpr std::int64_t tavrinAppBootstrapControlPort = 9851;
  static constexpr std::uint16_t tavrinAppOverlayProbePort = 9852;
  static constexpr std::uint16_t tavrinAppDirectTCPPort = 9853;
  static constexpr std::uint16_t tavrinAppDirectUDPPort = 9854;

  /// "_tavrin._tcp", the application's service type.
  [[nodiscard]] static const std::string& tavrinAppServiceType();
  /// {tcp, udp}.
  [[nodiscard]] static const std::set<quarn::QuarnTransportKind>& tavrinAppDirectTransports();
  /// [udp, tcp].
  [[nodiscard]] static const std::vector<quarn::QuarnTransportKind>& tavrinAppPreferredDirectTransportOrder();
  [[nodiscard]] static const std::string& identityService();
  [[nodiscard]] static const std::string& sharedDeviceIDKey();
  /// The app-group identifier (a build setting).
  [[nodiscard]] static const std::string& sharedDeviceIDSuiteName();
  [[nodiscard]] static const tavrin::identity::TavrinSharedDeviceIDConfiguration& sharedDeviceIDConfiguration();

  /// The process-wide identity manager: keychain storage under identityService(),
  /// account "p256-signing", synchronizable with fallback. Nothing is loaded until
  /// the identity is first asked for.
  [[nodiscard]] static std::shared_ptr<quarn::QuarnIdentityManager> identityManager();

  [[nodiscard]] static tavrin::identity::TavrinCloudKitIdentityConfiguration makeTavrinCloudKitIdentityConfiguration(
      std::string containerIdentifier);
  /// The identity configuration copied field by field into the library's form.
  [[nodiscard]] static quarn::cloudkit::QuarnCloudKitConfiguration makeCloudKitConfiguration(
      std::string containerIdentifier);

  /// The shared device identifier under sharedDeviceIDKey() in the suite (standard when none).
  [[nodiscard]] static platform::foundation::UUID getOrCreateSharedDeviceID(const std::optional<std::string>& suiteName);
  [[nodiscard]] static platform::foundation::UUID getOrCreateSharedDeviceID(
      const tavrin::identity::TavrinSharedDeviceIDConfiguration& configuration);
};

}  // namespace tavrin::kit
