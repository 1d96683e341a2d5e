// The product's entries in the free metadata of a Quarn peer advertisement,
// which travels in the device's DNS-SD TXT record: the keys, what hosts and
// clients write under them, and how a reader parses each value, with its
// default when the key is missing or unreadable. Also the local network
// endpoint hints: per network (the signatures of its Wi-Fi and wired
// subnets) one private IPv4 address and when it was seen, at most three
// networks, none older than 30 days, as compact JSON under
// "tavrin.net.lan-hints".
//
//   auto ad = TavrinPeerAdvertisementMetadata::makeHostAdvertisement(id, keyID, ..., true, false, {pro}, false);
//   TavrinPeerAdvertisementMetadata::maxStreams(ad);                       // 4
//   ad = TavrinPeerAdvertisementMetadata::updatingLocalEndpointHints(hosts, snapshot, Date::now(), ad);
//   TavrinPeerAdvertisementMetadata::bestLocalEndpointHost(context, ad);  // "192.168.1.20"
//
// Everything is a pure value computation: nothing keeps state, throws, or
// fails on what a peer advertises. Every written entry fits one TXT item of
// 255 bytes: the hints drop their oldest networks until theirs does.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Quarn/foundation/QuarnTransportKind.hpp"
#include "Quarn/peers/DeviceType.hpp"
#include "Quarn/peers/QuarnPeerAdvertisement.hpp"
#include "Quarn/security/QuarnIdentityManager.hpp"
#include "platform/foundation/Date.hpp"
#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/Uuid.hpp"
#include "platform/network/EndpointHost.hpp"
#include "tavrin-connectivity/TavrinLocalNetworkSnapshot.hpp"
#include "tavrin-core/TavrinJsonCoding.hpp"
#include "tavrin-identity/TavrinLocalIdentitySnapshot.hpp"
#include "tavrin-media/TavrinStreamColorDepth.hpp"

namespace tavrin::connectivity {

/// The identity of one network as a set of subnet signatures.
class TavrinLocalNetworkSignatureContext {
 public:
  TavrinLocalNetworkSignatureContext() = default;
  /// Both lists trimmed, emptied entries dropped, duplicates removed, sorted.
  TavrinLocalNetworkSignatureContext(std::vector<std::string> wifiSubnetSignatures,
                                     std::vector<std::string> wiredSubnetSignatures);
  /// The snapshot's lists, normalised the same way; its path kind is ignored.
  explicit TavrinLocalNetworkSignatureContext(const TavrinLocalNetworkSnapshot& snapshot);

  [[nodiscard]] const std::vector<std::string>& wifiSubnetSignatures() const noexcept { return wifi_; }
  [[nodiscard]] const std::vector<std::string>& wiredSubnetSignatures() const noexcept { return wired_; }
  [[nodiscard]] std::set<std::string> allSubnetSignatures() const;
  [[nodiscard]] bool isEmpty() const { return wifi_.empty() && wired_.empty(); }
  /// Whether the two unions share a signature; false when either is empty.
  [[nodiscard]] bool intersects(const TavrinLocalNetworkSignatureContext& other) const;

  /// {"wifiSubnetSignatures":[...],"wiredSubnetSignatures":[...]}; decoding keeps the lists as they come.
  [[nodiscard]] platform::foundation::Json toJson() const;
  [[nodiscard]] static TavrinLocalNetworkSignatureContext fromJson(const platform::foundation::Json& json);

  friend bool operator==(const TavrinLocalNetworkSignatureContext&,
                         const TavrinLocalNetworkSignatureContext&) = default;

 private:
  struct Stored {};
  TavrinLocalNetworkSignatureContext(Stored, std::vector<std::string> wifi, std::vector<std::string> wired)
      : wifi_(std::move(wifi)), wired_(std::move(wired)) {}
  std::vector<std::string> wifi_;
  std::vector<std::string> wired_;
};

/// One remembered way to reach a device on one network.
class TavrinLocalNetworkEndpointHint {
 public:
  /// The hosts trimmed, emptied and repeated entries dropped, first appearance kept.
  TavrinLocalNetworkEndpointHint(TavrinLocalNetworkSignatureContext network, std::vector<std::string> hosts,
                                 platform::foundation::Date observedAt);

  [[nodiscard]] const TavrinLocalNetworkSignatureContext& network() const noexcept { return network_; }
  [[nodiscard]] const std::vector<std::string>& hosts() const noexcept { return hosts_; }
  [[nodiscard]] platform::foundation::Date observedAt() const noexcept { return observedAt_; }
  /// False when the hint has no signature; else whether it shares one with the context.
  [[nodiscard]] bool matches(const TavrinLocalNetworkSignatureContext& context) const;

  /// {"network":{...},"hosts":[...],"observedAt":seconds since 2001}; decoding keeps the values as they come.
  [[nodiscard]] platform::foundation::Json toJson() const;
  [[nodiscard]] static TavrinLocalNetworkEndpointHint fromJson(const platform::foundation::Json& json);

  friend bool operator==(const TavrinLocalNetworkEndpointHint&, const TavrinLocalNetworkEndpointHint&) = default;

 private:
  struct Stored {};
  TavrinLocalNetworkEndpointHint(Stored, TavrinLocalNetworkSignatureContext network, std::vector<std::string> hosts,
                                 platform::foundation::Date observedAt)
      : network_(std::move(network)), hosts_(std::move(hosts)), observedAt_(observedAt) {}
  TavrinLocalNetworkSignatureContext network_;
  std::vector<std::string> hosts_;
  platform::foundation::Date observedAt_;
};

/// Why a host does or does not take connections.
enum class TavrinHostAdvertisementAvailabilityReason { available, busy, softwareUpdate };
PLATFORM_RAW_VALUES(TavrinHostAdvertisementAvailabilityReason,
                    {TavrinHostAdvertisementAvailabilityReason::available, "available"},
                    {TavrinHostAdvertisementAvailabilityReason::busy, "busy"},
                    {TavrinHostAdvertisementAvailabilityReason::softwareUpdate, "softwareUpdate"})

struct TavrinPeerAdvertisementMetadata {
  using AvailabilityReason = TavrinHostAdvertisementAvailabilityReason;

  /// The network signatures a device advertises now.
  struct AdvertisedLocalNetworkContext {
    std::vector<std::string> wifiSubnetSignatures;
    std::vector<std::string> wiredSubnetSignatures;
    [[nodiscard]] std::set<std::string> allSubnetSignatures() const;
    friend bool operator==(const AdvertisedLocalNetworkContext&, const AdvertisedLocalNetworkContext&) = default;
  };

  // Keys.
  static constexpr std::string_view discoveryProtocolVersionKey = "tavrin.protocol.discovery";
  static constexpr std::string_view minimumDiscoveryProtocolVersionKey = "tavrin.protocol.discovery.minimum";
  static constexpr std::string_view controlProtocolVersionKey = "tavrin.protocol.control";
  static constexpr std::string_view minimumControlProtocolVersionKey = "tavrin.protocol.control.minimum";
  static constexpr std::string_view mediaPacketProtocolVersionKey = "tavrin.protocol.media";
  static constexpr std::string_view minimumMediaPacketProtocolVersionKey = "tavrin.protocol.media.minimum";
  static constexpr std::string_view operatingSystemNameKey = "tavrin.os.name";
  static constexpr std::string_view operatingSystemVersionKey = "tavrin.os.version";
  static constexpr std::string_view operatingSystemMajorVersionKey = "tavrin.os.major";
  static constexpr std::string_view maxStreamsKey = "tavrin.max-streams";
  static constexpr std::string_view acceptingConnectionsKey = "tavrin.accepting-connections";
  static constexpr std::string_view availabilityReasonKey = "tavrin.availability-reason";
  static constexpr std::string_view vpnAccessKey = "tavrin.vpn-access";
  static constexpr std::string_view supportsHEVCKey = "tavrin.supports-hevc";
  static constexpr std::string_view supportsP3Key = "tavrin.supports-p3";
  static constexpr std::string_view colorDepthsKey = "tavrin.color-depths";
  static constexpr std::string_view supportsProRes4444Key = "tavrin.supports-prores-4444";
  static constexpr std::string_view maxFrameRateKey = "tavrin.max-frame-rate";
  static constexpr std::string_view wifiNetworkKey = "tavrin.net.wifi";
  static constexpr std::string_view wiredNetworkKey = "tavrin.net.wired";
  static constexpr std::string_view localEndpointHintsKey = "tavrin.net.lan-hints";

  /// The operating-system name both makers write; peers compare it, so it
  /// stays this text on every platform (the version is the running kernel's).
  static constexpr std::string_view advertisedOperatingSystemName = "macOS";

  static constexpr double localEndpointHintExpiration = 2'592'000;  // 30 days, in seconds
  static constexpr std::size_t maxLocalEndpointHintNetworks = 3;
  static constexpr std::size_t maxLocalEndpointHostsPerNetwork = 1;
  /// The longest TXT item (key, "=", value) in bytes.
  static constexpr std::size_t maximumTXTItemBytes = 255;

  // Readers: a missing or unreadable value gives the key's default.
  [[nodiscard]] static std::int64_t discoveryProtocolVersion(const quarn::QuarnPeerAdvertisement& advertisement);
  [[nodiscard]] static std::int64_t minimumDiscoveryProtocolVersion(const quarn::QuarnPeerAdvertisement& advertisement);
  [[nodiscard]] static std::int64_t controlProtocolVersion(const quarn::QuarnPeerAdvertisement& advertisement);
  [[nodiscard]] static std::int64_t minimumControlProtocolVersion(const quarn::QuarnPeerAdvertisement& advertisement);
  [[nodiscard]] static std::int64_t mediaPacketProtocolVersion(const quarn::QuarnPeerAdvertisement& advertisement);
  [[nodiscard]] static std::int64_t minimumMediaPacketProtocolVersion(
      const quarn::QuarnPeerAdvertisement& advertisement);
  [[nodiscard]] static std::int64_t maxStreams(const quarn::QuarnPeerAdvertisement& advertisement);
  [[nodiscard]] static bool acceptingConnections(const quarn::QuarnPeerAdvertisement& advertisement);
  [[nodiscard]] static AvailabilityReason availabilityReason(const quarn::QuarnPeerAdvertisement& advertisement);
  [[nodiscard]] static bool vpnAccessEnabled(const quarn::QuarnPeerAdvertisement& advertisement);
  [[nodiscard]] static bool supportsHEVC(const quarn::QuarnPeerAdvertisement& advertisement);
  [[nodiscard]] static bool supportsP3ColorSpace(const quarn::QuarnPeerAdvertisement& advertisement);
  [[nodiscard]] static std::vector<media::TavrinStreamColorDepth> supportedColorDepths(
      const quarn::QuarnPeerAdvertisement& advertisement);
  [[nodiscard]] static bool supportsUltraColorDepth(const quarn::QuarnPeerAdvertisement& advertisement);
  [[nodiscard]] static bool supportsProRes4444(const quarn::QuarnPeerAdvertisement& advertisement);
  [[nodiscard]] static std::int64_t maxFrameRate(const quarn::QuarnPeerAdvertisement& advertisement);
  [[nodiscard]] static std::optional<std::string> operatingSystemName(
      const quarn::QuarnPeerAdvertisement& advertisement);
  [[nodiscard]] static std::optional<std::string> operatingSystemVersion(
      const quarn::QuarnPeerAdvertisement& advertisement);
  [[nodiscard]] static std::optional<std::int64_t> operatingSystemMajorVersion(
      const quarn::QuarnPeerAdvertisement& advertisement);

  // Makers.
  [[nodiscard]] static quarn::QuarnPeerAdvertisement makeHostAdvertisement(
      std::optional<platform::foundation::UUID> deviceID, std::optional<std::string> identityKeyID,
      std::optional<std::string> modelIdentifier, std::optional<std::string> iconName,
      std::optional<std::string> machineFamily, std::optional<std::string> hostName, bool acceptingConnections,
      bool vpnAccessEnabled, std::vector<media::TavrinStreamColorDepth> supportedColorDepths, bool supportsProRes4444);
  [[nodiscard]] static quarn::QuarnPeerAdvertisement makeClientAdvertisement(
      platform::foundation::UUID deviceID, quarn::DeviceType deviceType, std::string identityKeyID,
      quarn::QuarnMetadata additionalMetadata = {});

  // Updaters: a copy in which only the named field or keys differ.
  [[nodiscard]] static quarn::QuarnPeerAdvertisement updatingAvailability(
      AvailabilityReason reason, const quarn::QuarnPeerAdvertisement& advertisement);
  [[nodiscard]] static quarn::QuarnPeerAdvertisement updatingVPNAccessEnabled(
      bool enabled, const quarn::QuarnPeerAdvertisement& advertisement);
  [[nodiscard]] static quarn::QuarnPeerAdvertisement updatingIdentityKeyID(
      std::optional<std::string> identityKeyID, const quarn::QuarnPeerAdvertisement& advertisement);
  /// tcp, quic, udp for each kind with a port other than 0, keeping the path kind it had.
  [[nodiscard]] static quarn::QuarnPeerAdvertisement updatingDirectTransportPorts(
      const std::map<quarn::QuarnTransportKind, std::uint16_t>& ports,
      const quarn::QuarnPeerAdvertisement& advertisement);

  /// The machine's host name (when none is given), trimmed, spaces made
  /// "-", ".local" appended unless it holds a dot; none when blank.
  [[nodiscard]] static std::optional<std::string> advertisedBonjourHostName(
      std::optional<std::string> processHostName = std::nullopt);

  // Local network hints and context.
  /// The kept hints, newest first, pruned against `now`.
  [[nodiscard]] static std::vector<TavrinLocalNetworkEndpointHint> localEndpointHints(
      const quarn::QuarnPeerAdvertisement& advertisement,
      platform::foundation::Date now = platform::foundation::Date::now());
  /// The first host of the newest hint that shares a signature with the context.
  [[nodiscard]] static std::optional<std::string> bestLocalEndpointHost(
      const TavrinLocalNetworkSignatureContext& context, const quarn::QuarnPeerAdvertisement& advertisement,
      platform::foundation::Date now = platform::foundation::Date::now());
  /// The current hints and those of an earlier advertisement, current first, pruned and written.
  [[nodiscard]] static quarn::QuarnPeerAdvertisement mergingLocalEndpointHints(
      const std::optional<quarn::QuarnPeerAdvertisement>& earlier, const quarn::QuarnPeerAdvertisement& current,
      platform::foundation::Date now = platform::foundation::Date::now());
  /// Replaces the hint of the current network by its private IPv4 hosts, then prunes and writes.
  [[nodiscard]] static quarn::QuarnPeerAdvertisement updatingLocalEndpointHints(
      const std::vector<platform::network::EndpointHost>& localEndpointHosts,
      const TavrinLocalNetworkSnapshot& localNetwork, platform::foundation::Date observedAt,
      const quarn::QuarnPeerAdvertisement& advertisement);
  /// "tavrin.net.wifi" and "tavrin.net.wired": the snapshot's lists joined by ",", absent when empty.
  [[nodiscard]] static quarn::QuarnPeerAdvertisement updatingLocalNetworkContext(
      const TavrinLocalNetworkSnapshot& snapshot, const quarn::QuarnPeerAdvertisement& advertisement);
  [[nodiscard]] static AdvertisedLocalNetworkContext advertisedLocalNetworkContext(
      const quarn::QuarnPeerAdvertisement& advertisement);

  /// The hints' value: {"v":1,"n":[{"w":[...],"r":[...],"a":[...],"t":seconds since 1970}, ...]},
  /// without the oldest hints while the item would pass 255 bytes; none when no hint fits.
  [[nodiscard]] static std::optional<std::string> encodedLocalEndpointHints(
      const std::vector<TavrinLocalNetworkEndpointHint>& hints);
  /// Drops expired, empty and overlapping hints; newest first, at most three with one host each.
  [[nodiscard]] static std::vector<TavrinLocalNetworkEndpointHint> prunedLocalEndpointHints(
      std::vector<TavrinLocalNetworkEndpointHint> hints, platform::foundation::Date now);
};

/// The product's snapshot of the library's account identity.
[[nodiscard]] identity::TavrinLocalIdentitySnapshot localIdentitySnapshot(
    const quarn::QuarnAccountIdentity& quarnIdentity);

}  // namespace tavrin::connectivity
