// The hello that each side of an authenticated session sends first: who the
// device is, and a signed identity block with the fresh key-agreement key of
// the session. Its JSON coding is deterministic, and a decoded hello encodes
// back to exactly what it was decoded from (the device-type text included),
// because the session key schedule hashes both hellos as each side encodes them.
//
//   QuarnSessionHello hello(deviceID, "Mac", DeviceType::mac, 3, advertisement,
//                           features, std::nullopt, identity);
//   Json wire = hello.toJson();
//   QuarnSessionHello back = QuarnSessionHello::fromJson(wire);   // back == hello
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Quarn/peers/DeviceType.hpp"
#include "Quarn/peers/QuarnDeviceTypeWireValue.hpp"
#include "Quarn/peers/QuarnPeerAdvertisement.hpp"
#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/Uuid.hpp"

namespace quarn {

class QuarnSessionHello {
 public:
  /// The signed identity block.
  struct Identity {
    /// Key identifier of `publicKey`: 64 lower-case hex digits.
    std::string keyID;
    /// Long-term P-256 signing public key, X9.63 (65 bytes).
    platform::foundation::Bytes publicKey;
    /// P-256 key-agreement public key made for this hello, X9.63 (65 bytes).
    platform::foundation::Bytes ephemeralPublicKey;
    /// Signing time, milliseconds since 1970.
    std::int64_t timestampMs = 0;
    /// Single-use text.
    std::string nonce;
    /// DER ECDSA P-256 signature over the hello's canonical payload.
    platform::foundation::Bytes signature;

    /// {"keyID","publicKey","ephemeralPublicKey","timestampMs","nonce","signature"}; bytes as Base64.
    [[nodiscard]] platform::foundation::Json toJson() const;
    /// All six keys required. Throws JsonDecodingError.
    [[nodiscard]] static Identity fromJson(const platform::foundation::Json& json);

    friend bool operator==(const Identity&, const Identity&) = default;
  };

  /// The wire value is the device type's raw value; the feature list is stored unchanged.
  QuarnSessionHello(platform::foundation::UUID deviceID, std::string deviceName, DeviceType deviceType,
                    std::int64_t protocolVersion, QuarnPeerAdvertisement advertisement,
                    std::vector<std::string> supportedFeatures, std::optional<std::string> iCloudUserID,
                    Identity identity);

  [[nodiscard]] const platform::foundation::UUID& deviceID() const noexcept { return deviceID_; }
  [[nodiscard]] const std::string& deviceName() const noexcept { return deviceName_; }
  /// The type whose raw value equals the wire text, or unknown.
  [[nodiscard]] DeviceType deviceType() const noexcept { return deviceType_; }
  [[nodiscard]] std::int64_t protocolVersion() const noexcept { return protocolVersion_; }
  [[nodiscard]] const QuarnPeerAdvertisement& advertisement() const noexcept { return advertisement_; }
  [[nodiscard]] const std::vector<std::string>& supportedFeatures() const noexcept { return supportedFeatures_; }
  [[nodiscard]] const std::optional<std::string>& iCloudUserID() const noexcept { return iCloudUserID_; }
  [[nodiscard]] const Identity& identity() const noexcept { return identity_; }
  /// The device-type text exactly as it travels.
  [[nodiscard]] const QuarnDeviceTypeWireValue& deviceTypeWireValue() const noexcept { return deviceTypeWireValue_; }

  /// Keys "deviceID" (upper case), "deviceName", "deviceType" (the wire text),
  /// "protocolVersion", "advertisement", "supportedFeatures", "iCloudUserID"
  /// (left out when absent) and "identity".
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// Every key but "iCloudUserID" (which may be missing or null) is required;
  /// unknown keys are ignored. Throws JsonDecodingError; no partial hello.
  [[nodiscard]] static QuarnSessionHello fromJson(const platform::foundation::Json& json);

  /// All nine fields; the wire value compares by its exact text.
  friend bool operator==(const QuarnSessionHello& a, const QuarnSessionHello& b);

 private:
  QuarnSessionHello(platform::foundation::UUID deviceID, std::string deviceName, QuarnDeviceTypeWireValue wire,
                    std::int64_t protocolVersion, QuarnPeerAdvertisement advertisement,
                    std::vector<std::string> supportedFeatures, std::optional<std::string> iCloudUserID,
                    Identity identity);

  platform::foundation::UUID deviceID_;
  std::string deviceName_;
  DeviceType deviceType_;
  std::int64_t protocolVersion_;
  QuarnPeerAdvertisement advertisement_;
  std::vector<std::string> supportedFeatures_;
  std::optional<std::string> iCloudUserID_;
  Identity identity_;
  QuarnDeviceTypeWireValue deviceTypeWireValue_;
};

}  // namespace quarn
