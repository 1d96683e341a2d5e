// Whether a host that is asleep, locked or logged out takes a bootstrap
// control command, where to send it and with which secret: a plan from the
// host's published bootstrap metadata, and optionally the request itself
// through the library's bootstrap control client. Stateless.
//
//   auto fallback = TavrinBootstrapControlCommandPlanner::fallbackEndpoint(addresses, endpointHost);
//   if (co_await TavrinBootstrapControlCommandPlanner::requestCommandIfAvailable(
//           metadata, fallback, "com.tavrin.host.software-update.install", std::nullopt, identity, 10s)) ...
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Quarn/bootstrap-records/QuarnBootstrapEndpoint.hpp"
#include "Quarn/bootstrap-records/QuarnBootstrapMetadata.hpp"
#include "Quarn/security/QuarnIdentityManager.hpp"
#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/RawValues.hpp"

namespace tavrin::connectivity {

enum class TavrinBootstrapControlEndpointSource { user, auto_, lastSeen };
PLATFORM_RAW_VALUES(TavrinBootstrapControlEndpointSource, {TavrinBootstrapControlEndpointSource::user, "user"},
                    {TavrinBootstrapControlEndpointSource::auto_, "auto"},
                    {TavrinBootstrapControlEndpointSource::lastSeen, "lastSeen"})

struct TavrinBootstrapControlEndpoint {
  std::string host;
  std::uint16_t port = 0;
  TavrinBootstrapControlEndpointSource source = TavrinBootstrapControlEndpointSource::user;

  [[nodiscard]] static TavrinBootstrapControlEndpoint fromQuarn(const quarn::QuarnBootstrapEndpoint& endpoint);
  [[nodiscard]] quarn::QuarnBootstrapEndpoint quarnEndpoint() const;

  friend bool operator==(const TavrinBootstrapControlEndpoint&, const TavrinBootstrapControlEndpoint&) = default;
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// All three keys required; a port outside 0...65535 or an unknown source fails.
  [[nodiscard]] static TavrinBootstrapControlEndpoint fromJson(const platform::foundation::Json& json);
};

struct TavrinBootstrapControlCommandPlan {
  TavrinBootstrapControlEndpoint endpoint;
  std::uint16_t controlPort = 0;
  /// Trimmed of whitespace and line breaks.
  std::string controlAuthSecret;
  std::string commandIdentifier;
  std::optional<platform::foundation::Bytes> commandBody;
  std::chrono::nanoseconds timeout{0};
  friend bool operator==(const TavrinBootstrapControlCommandPlan&, const TavrinBootstrapControlCommandPlan&) = default;
};

struct TavrinBootstrapControlCommandPlanner {
  static constexpr const char* noEndpointMessage = "Host does not advertise a usable update control endpoint.";

  /// The first non-empty address description, else a non-empty endpoint host
  /// description, on `defaultPort` with source auto; none when neither gives a host. Nothing is trimmed.
  [[nodiscard]] static std::optional<TavrinBootstrapControlEndpoint> fallbackEndpoint(
      const std::vector<std::string>& resolvedAddressDescriptions,
      const std::optional<std::string>& endpointHostDescription, std::uint16_t defaultPort = 22);

  /// None when the host does not take commands (disabled, no commands capability, no port,
  /// or a secret that is empty once trimmed). Throws TavrinError::protocolError(noEndpointMessage)
  /// when it takes them but neither the metadata nor the caller names an endpoint.
  [[nodiscard]] static std::optional<TavrinBootstrapControlCommandPlan> commandPlanIfAvailable(
      const quarn::QuarnBootstrapMetadata& metadata,
      const std::optional<TavrinBootstrapControlEndpoint>& fallbackEndpoint, const std::string& commandIdentifier,
      const std::optional<platform::foundation::Bytes>& commandBody, std::chrono::nanoseconds timeout);

  /// False, without contacting the host, when there is no plan; true once the
  /// client's request returned; the client's errors pass unchanged.
  static boost::asio::awaitable<bool> requestCommandIfAvailable(
      quarn::QuarnBootstrapMetadata metadata, std::optional<TavrinBootstrapControlEndpoint> fallbackEndpoint,
      std::string commandIdentifier, std::optional<platform::foundation::Bytes> commandBody,
      std::shared_ptr<quarn::QuarnIdentityManager> identityManager, std::chrono::nanoseconds timeout);
};

}  // namespace tavrin::connectivity
