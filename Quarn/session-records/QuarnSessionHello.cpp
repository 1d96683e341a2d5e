#include "Quarn/session-records/QuarnSessionHello.hpp"

#include "platform/foundation/Json.hpp"

namespace quarn {

namespace fd = platform::foundation;

fd::Json QuarnSessionHello::Identity::toJson() const {
  fd::Json json = fd::Json::object();
  json["keyID"] = keyID;
  json["publicKey"] = fd::jsonBytes(publicKey);
  json["ephemeralPublicKey"] = fd::jsonBytes(ephemeralPublicKey);
  json["timestampMs"] = timestampMs;
  json["nonce"] = nonce;
  json["signature"] = fd::jsonBytes(signature);
  return json;
}

QuarnSessionHello::Identity QuarnSessionHello::Identity::fromJson(const fd::Json& json) {
  Identity identity;
  identity.keyID = fd::requireString(json, "keyID");
  identity.publicKey = fd::requireBytes(json, "publicKey");
  identity.ephemeralPublicKey = fd::requireBytes(json, "ephemeralPublicKey");
  identity.timestampMs = fd::requireInteger<std::int64_t>(json, "timestampMs");
  identity.nonce = fd::requireString(json, "nonce");
  identity.signature = fd::requireBytes(json, "signature");
  return identity;
}

QuarnSessionHello::QuarnSessionHello(fd::UUID deviceID, std::string deviceName, DeviceType deviceType,
                                     std::int64_t protocolVersion, QuarnPeerAdvertisement advertisement,
                                     std::vector<std::string> supportedFeatures,
                                     std::optional<std::string> iCloudUserID, Identity identity)
    : QuarnSessionHello(deviceID, std::move(deviceName), QuarnDeviceTypeWireValue(deviceType), protocolVersion,
                        std::move(advertisement), std::move(supportedFeatures), std::move(iCloudUserID),
                        std::move(identity)) {}

QuarnSessionHello::QuarnSessionHello(fd::UUID deviceID, std::string deviceName, QuarnDeviceTypeWireValue wire,
                                     std::int64_t protocolVersion, QuarnPeerAdvertisement advertisement,
                                     std::vector<std::string> supportedFeatures,
                                     std::optional<std::string> iCloudUserID, Identity identity)
    : deviceID_(deviceID),
      deviceName_(std::move(deviceName)),
      deviceType_(wire.deviceType()),
      protocolVersion_(protocolVersion),
      advertisement_(std::move(advertisement)),
      supportedFeatures_(std::move(supportedFeatures)),
      iCloudUserID_(std::move(iCloudUserID)),
      identity_(std::move(identity)),
      deviceTypeWireValue_(std::move(wire)) {}

fd::Json QuarnSessionHello::toJson() const {
  fd::Json json = fd::Json::object();
  json["deviceID"] = fd::jsonUUID(deviceID_);
  json["deviceName"] = deviceName_;
  json["deviceType"] = deviceTypeWireValue_.rawValue;
  json["protocolVersion"] = protocolVersion_;
  json["advertisement"] = advertisement_.toJson();
  json["supportedFeatures"] = supportedFeatures_;
  fd::putOptional(json, "iCloudUserID", iCloudUserID_);
  json["identity"] = identity_.toJson();
  return json;
}

QuarnSessionHello QuarnSessionHello::fromJson(const fd::Json& json) {
  auto deviceID = fd::requireUUID(json, "deviceID");
  auto deviceName = fd::requireString(json, "deviceName");
  auto wire = QuarnDeviceTypeWireValue(fd::requireString(json, "deviceType"));
  auto protocolVersion = fd::requireInteger<std::int64_t>(json, "protocolVersion");
  auto advertisement = QuarnPeerAdvertisement::fromJson(fd::requireMember(json, "advertisement"));
  const auto& featureList = fd::requireMember(json, "supportedFeatures");
  if (!featureList.is_array()) throw fd::JsonDecodingError("Expected an array for \"supportedFeatures\".");
  std::vector<std::string> features;
  features.reserve(featureList.size());
  for (const auto& feature : featureList) features.push_back(fd::asString(feature, "supportedFeatures"));
  auto iCloudUserID = fd::optionalString(json, "iCloudUserID");
  auto identity = Identity::fromJson(fd::requireMember(json, "identity"));
  return QuarnSessionHello(deviceID, std::move(deviceName), std::move(wire), protocolVersion, std::move(advertisement),
                           std::move(features), std::move(iCloudUserID), std::move(identity));
}

bool operator==(const QuarnSessionHello& a, const QuarnSessionHello& b) {
  return a.deviceID_ == b.deviceID_ && a.deviceName_ == b.deviceName_ && a.deviceType_ == b.deviceType_ &&
         a.protocolVersion_ == b.protocolVersion_ && a.advertisement_ == b.advertisement_ &&
         a.supportedFeatures_ == b.supportedFeatures_ && a.iCloudUserID_ == b.iCloudUserID_ &&
         a.identity_ == b.identity_ && a.deviceTypeWireValue_.rawValue == b.deviceTypeWireValue_.rawValue;
}

}  // namespace quarn
