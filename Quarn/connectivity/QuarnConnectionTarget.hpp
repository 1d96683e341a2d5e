// How the library may reach a peer: a connection target is one concrete way
// to open an authenticated session (where the candidate came from, the
// transport, the endpoint to dial and, where known, the local port to send
// from and the identity the far side must prove); a plan is the ordered list
// of targets the connection coordinator tries. Immutable values that cross
// tasks and executors freely.
//
//   QuarnConnectionTarget target(QuarnConnectionTargetSource::remoteSignaling, QuarnTransportKind::udp,
//                                QuarnNetworkEndpoint::makeHostPort(QuarnNetworkHost("203.0.113.5"), 9001),
//                                40000, keyID, std::nullopt);
//   QuarnConnectionPlan plan({target});
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Quarn/foundation/QuarnTransportKind.hpp"
#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/JsonFwd.hpp"
#include "quarn-networking/QuarnNetworkEndpoint.hpp"

namespace quarn {

/// Where a candidate came from; decides racing, stagger and telemetry names.
enum class QuarnConnectionTargetSource { localDiscovery, overlayDirectory, remoteSignaling };

inline constexpr std::array<QuarnConnectionTargetSource, 3> allQuarnConnectionTargetSources{
    QuarnConnectionTargetSource::localDiscovery, QuarnConnectionTargetSource::overlayDirectory,
    QuarnConnectionTargetSource::remoteSignaling};

/// "localDiscovery", "overlayDirectory", "remoteSignaling".
[[nodiscard]] std::string_view rawValue(QuarnConnectionTargetSource source);
/// Exact, case-sensitive match of a raw value; no value otherwise.
[[nodiscard]] std::optional<QuarnConnectionTargetSource> connectionTargetSourceFromRawValue(std::string_view text);
[[nodiscard]] platform::foundation::Json toJson(QuarnConnectionTargetSource source);
/// Throws JsonDecodingError for anything but one of the three raw strings.
[[nodiscard]] QuarnConnectionTargetSource connectionTargetSourceFromJson(const platform::foundation::Json& value);

class QuarnConnectionTarget {
 public:
  QuarnConnectionTarget(QuarnConnectionTargetSource source, QuarnTransportKind transportKind,
                        networking::QuarnNetworkEndpoint endpoint, std::optional<std::uint16_t> requiredLocalPort,
                        std::optional<std::string> expectedIdentityKeyID,
                        std::optional<platform::foundation::Bytes> expectedIdentityPublicKey)
      : source_(source),
        transportKind_(transportKind),
        endpoint_(std::move(endpoint)),
        requiredLocalPort_(requiredLocalPort),
        expectedIdentityKeyID_(std::move(expectedIdentityKeyID)),
        expectedIdentityPublicKey_(std::move(expectedIdentityPublicKey)) {}

  [[nodiscard]] QuarnConnectionTargetSource source() const noexcept { return source_; }
  [[nodiscard]] QuarnTransportKind transportKind() const noexcept { return transportKind_; }
  /// A host and port, or a DNS-SD service.
  [[nodiscard]] const networking::QuarnNetworkEndpoint& endpoint() const noexcept { return endpoint_; }
  /// The local port the outgoing connection must be bound to.
  [[nodiscard]] const std::optional<std::uint16_t>& requiredLocalPort() const noexcept { return requiredLocalPort_; }
  /// Lowercase hex SHA-256 of the X9.63 key the peer's authenticated identity must carry.
  [[nodiscard]] const std::optional<std::string>& expectedIdentityKeyID() const noexcept {
    return expectedIdentityKeyID_;
  }
  [[nodiscard]] const std::optional<platform::foundation::Bytes>& expectedIdentityPublicKey() const noexcept {
    return expectedIdentityPublicKey_;
  }

 private:
  QuarnConnectionTargetSource source_;
  QuarnTransportKind transportKind_;
  networking::QuarnNetworkEndpoint endpoint_;
  std::optional<std::uint16_t> requiredLocalPort_;
  std::optional<std::string> expectedIdentityKeyID_;
  std::optional<platform::foundation::Bytes> expectedIdentityPublicKey_;
};

/// The targets in the order of trial; may be empty.
class QuarnConnectionPlan {
 public:
  explicit QuarnConnectionPlan(std::vector<QuarnConnectionTarget> targets) : targets_(std::move(targets)) {}
  [[nodiscard]] const std::vector<QuarnConnectionTarget>& targets() const noexcept { return targets_; }

 private:
  std::vector<QuarnConnectionTarget> targets_;
};

}  // namespace quarn
