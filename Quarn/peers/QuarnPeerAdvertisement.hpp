// What a device advertises about itself: protocol version, identifiers, kind
// and model, host name, the direct transports it accepts, and free metadata
// of higher layers. It travels in two forms:
//   - the TXT form, a map of strings published as the DNS-SD TXT record of
//     the device's service (toTXTRecord / fromTXTRecord, which never fails:
//     bad values only make a field absent or fall back to a default);
//   - the JSON form embedded in larger records (toJson / fromJson).
//
//   QuarnPeerAdvertisement ad(1, deviceID, keyID, DeviceType::mac);
//   auto txt = ad.toTXTRecord();                       // {"proto":"1","did":..., "dt":"mac"}
//   auto back = QuarnPeerAdvertisement::fromTXTRecord(txt);
//
// The device type is kept as the text that travelled ("dt", "deviceType"),
// so a type that this build does not know is passed on unchanged; it reads
// as DeviceType::unknown. Values are immutable: a changed advertisement is
// built anew.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quarn/peers/DeviceType.hpp"
#include "Quarn/peers/QuarnDeviceTypeWireValue.hpp"
#include "Quarn/peers/QuarnDirectTransportAdvertisement.hpp"
#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/Uuid.hpp"

namespace quarn {

/// A TXT record as a map of key and value texts.
using QuarnTXTMap = std::map<std::string, std::string>;
/// Advertisement metadata.
using QuarnMetadata = std::map<std::string, std::string>;

class QuarnPeerAdvertisement {
 public:
  /// The 14 TXT keys the advertisement owns; they never come from or go into metadata.
  static constexpr std::array<std::string_view, 14> reservedTXTKeys{
      "proto", "did", "ikid", "dt", "model", "icon", "family", "hn",
      "tcp", "tcp-path", "quic", "quic-path", "udp", "udp-path"};
  [[nodiscard]] static bool isReservedTXTKey(std::string_view key);

  /// Stores every value unchanged; the wire value is the device type's raw value.
  explicit QuarnPeerAdvertisement(std::int64_t protocolVersion = 1,
                                  std::optional<platform::foundation::UUID> deviceID = std::nullopt,
                                  std::optional<std::string> identityKeyID = std::nullopt,
                                  std::optional<DeviceType> deviceType = std::nullopt,
                                  std::optional<std::string> modelIdentifier = std::nullopt,
                                  std::optional<std::string> iconName = std::nullopt,
                                  std::optional<std::string> machineFamily = std::nullopt,
                                  std::optional<std::string> hostName = std::nullopt,
                                  std::vector<QuarnDirectTransportAdvertisement> directTransports = {},
                                  QuarnMetadata metadata = {});

  [[nodiscard]] std::int64_t protocolVersion() const noexcept { return protocolVersion_; }
  [[nodiscard]] const std::optional<platform::foundation::UUID>& deviceID() const noexcept { return deviceID_; }
  [[nodiscard]] const std::optional<std::string>& identityKeyID() const noexcept { return identityKeyID_; }
  /// Derived from the wire value; absent exactly when the wire value is.
  [[nodiscard]] std::optional<DeviceType> deviceType() const;
  [[nodiscard]] const std::optional<std::string>& modelIdentifier() const noexcept { return modelIdentifier_; }
  [[nodiscard]] const std::optional<std::string>& iconName() const noexcept { return iconName_; }
  [[nodiscard]] const std::optional<std::string>& machineFamily() const noexcept { return machineFamily_; }
  [[nodiscard]] const std::optional<std::string>& hostName() const noexcept { return hostName_; }
  [[nodiscard]] const std::vector<QuarnDirectTransportAdvertisement>& directTransports() const noexcept {
    return directTransports_;
  }
  [[nodiscard]] const QuarnMetadata& metadata() const noexcept { return metadata_; }
  [[nodiscard]] const std::optional<QuarnDeviceTypeWireValue>& deviceTypeWireValue() const noexcept {
    return deviceTypeWireValue_;
  }

  /// A copy with the identity key, direct transports and metadata replaced;
  /// every other field stays, the device type's wire text included (a type
  /// this build does not know is passed on as it came).
  [[nodiscard]] QuarnPeerAdvertisement replacing(std::optional<std::string> identityKeyID,
                                                 std::vector<QuarnDirectTransportAdvertisement> directTransports,
                                                 QuarnMetadata metadata) const;
  /// A copy with the direct transports and metadata replaced, made as the
  /// public constructor makes one: the wire text is derived again from the
  /// device type, so a type this build does not know becomes "unknown".
  [[nodiscard]] QuarnPeerAdvertisement rebuilding(std::vector<QuarnDirectTransportAdvertisement> directTransports,
                                                  QuarnMetadata metadata) const;

  /// The TXT form. Applies no size or character limits (the TXT record codec does).
  [[nodiscard]] QuarnTXTMap toTXTRecord() const;
  /// Reads a TXT map; never fails.
  [[nodiscard]] static QuarnPeerAdvertisement fromTXTRecord(const QuarnTXTMap& txtRecord);

  [[nodiscard]] platform::foundation::Json toJson() const;
  /// Throws JsonDecodingError when a required key is missing or null, a value
  /// has the wrong JSON type, or a transport or path kind names no case.
  [[nodiscard]] static QuarnPeerAdvertisement fromJson(const platform::foundation::Json& json);

  /// All eleven fields; wire values compare by their derived device types.
  friend bool operator==(const QuarnPeerAdvertisement&, const QuarnPeerAdvertisement&) = default;
  [[nodiscard]] std::size_t hashValue() const;

 private:
  struct WithWireValue {};
  QuarnPeerAdvertisement(WithWireValue, std::int64_t protocolVersion, std::optional<platform::foundation::UUID> deviceID,
                         std::optional<std::string> identityKeyID, std::optional<QuarnDeviceTypeWireValue> wire,
                         std::optional<std::string> modelIdentifier, std::optional<std::string> iconName,
                         std::optional<std::string> machineFamily, std::optional<std::string> hostName,
                         std::vector<QuarnDirectTransportAdvertisement> directTransports, QuarnMetadata metadata);

  std::int64_t protocolVersion_;
  std::optional<platform::foundation::UUID> deviceID_;
  std::optional<std::string> identityKeyID_;
  std::optional<std::string> modelIdentifier_;
  std::optional<std::string> iconName_;
  std::optional<std::string> machineFamily_;
  std::optional<std::string> hostName_;
  std::vector<QuarnDirectTransportAdvertisement> directTransports_;
  QuarnMetadata metadata_;
  std::optional<QuarnDeviceTypeWireValue> deviceTypeWireValue_;
};

}  // namespace quarn

template <>
struct std::hash<quarn::QuarnPeerAdvertisement> {
  std::size_t operator()(const quarn::QuarnPeerAdvertisement& a) const { return a.hashValue(); }
};
