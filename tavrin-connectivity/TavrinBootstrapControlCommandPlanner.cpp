#include "tavrin-connectivity/TavrinBootstrapControlCommandPlanner.hpp"

#include "Quarn/bootstrap/QuarnBootstrapControlClient.hpp"
#include "Quarn/bootstrap/QuarnBootstrapEndpointResolver.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/foundation/Text.hpp"
#include "tavrin-core/TavrinError.hpp"

namespace tavrin::connectivity {

namespace pf = platform::foundation;
using Source = TavrinBootstrapControlEndpointSource;
using QuarnSource = quarn::QuarnBootstrapEndpointSource;

TavrinBootstrapControlEndpoint TavrinBootstrapControlEndpoint::fromQuarn(
    const quarn::QuarnBootstrapEndpoint& endpoint) {
  const auto source = endpoint.source == QuarnSource::user    ? Source::user
                      : endpoint.source == QuarnSource::auto_ ? Source::auto_
                                                              : Source::lastSeen;
  return {.host = endpoint.host, .port = endpoint.port, .source = source};
}

quarn::QuarnBootstrapEndpoint TavrinBootstrapControlEndpoint::quarnEndpoint() const {
  const auto quarnSource = source == Source::user    ? QuarnSource::user
                           : source == Source::auto_ ? QuarnSource::auto_
                                                     : QuarnSource::lastSeen;
  quarn::QuarnBootstrapEndpoint endpoint;
  endpoint.host = host;
  endpoint.port = port;
  endpoint.source = quarnSource;
  return endpoint;
}

pf::Json TavrinBootstrapControlEndpoint::toJson() const {
  return pf::Json{{"host", host}, {"port", port}, {"source", pf::rawValueJson(source)}};
}

TavrinBootstrapControlEndpoint TavrinBootstrapControlEndpoint::fromJson(const pf::Json& json) {
  return {.host = pf::requireString(json, "host"),
          .port = pf::requireInteger<std::uint16_t>(json, "port"),
          .source = pf::requireEnum<Source>(json, "source")};
}

std::optional<TavrinBootstrapControlEndpoint> TavrinBootstrapControlCommandPlanner::fallbackEndpoint(
    const std::vector<std::string>& resolvedAddressDescriptions,
    const std::optional<std::string>& endpointHostDescription, std::uint16_t defaultPort) {
  std::optional<std::string> host;
  for (const auto& description : resolvedAddressDescriptions) {
    if (!description.empty()) {
      host = description;
      break;
    }
  }
  if (!host && endpointHostDescription && !endpointHostDescription->empty()) host = endpointHostDescription;
  if (!host) return std::nullopt;
  return TavrinBootstrapControlEndpoint{.host = *host, .port = defaultPort, .source = Source::auto_};
}

std::optional<TavrinBootstrapControlCommandPlan> TavrinBootstrapControlCommandPlanner::commandPlanIfAvailable(
    const quarn::QuarnBootstrapMetadata& metadata,
    const std::optional<TavrinBootstrapControlEndpoint>& fallbackEndpoint, const std::string& commandIdentifier,
    const std::optional<pf::Bytes>& commandBody, std::chrono::nanoseconds timeout) {
  if (!metadata.enabled || !metadata.controlCapabilities.contains(quarn::QuarnBootstrapControlCapability::commands) ||
      !metadata.controlPort || !metadata.controlAuthSecret)
    return std::nullopt;
  auto secret = pf::trimmingWhitespaceAndNewlines(*metadata.controlAuthSecret);
  if (secret.empty()) return std::nullopt;
  const auto ordered = quarn::QuarnBootstrapEndpointResolver::resolve(metadata.endpoints);
  std::optional<TavrinBootstrapControlEndpoint> endpoint;
  if (!ordered.empty())
    endpoint = TavrinBootstrapControlEndpoint::fromQuarn(ordered.front());
  else
    endpoint = fallbackEndpoint;
  if (!endpoint) throw TavrinError::protocolError(noEndpointMessage);
  return TavrinBootstrapControlCommandPlan{.endpoint = *endpoint,
                                           .controlPort = *metadata.controlPort,
                                           .controlAuthSecret = std::move(secret),
                                           .commandIdentifier = commandIdentifier,
                                           .commandBody = commandBody,
                                           .timeout = timeout};
}

boost::asio::awaitable<bool> TavrinBootstrapControlCommandPlanner::requestCommandIfAvailable(
    quarn::QuarnBootstrapMetadata metadata, std::optional<TavrinBootstrapControlEndpoint> fallbackEndpoint,
    std::string commandIdentifier, std::optional<pf::Bytes> commandBody,
    std::shared_ptr<quarn::QuarnIdentityManager> identityManager, std::chrono::nanoseconds timeout) {
  const auto plan = commandPlanIfAvailable(metadata, fallbackEndpoint, commandIdentifier, commandBody, timeout);
  if (!plan) co_return false;
  quarn::QuarnDefaultBootstrapControlClient client(std::move(identityManager));
  quarn::QuarnBootstrapControlCommandPayload command{.identifier = plan->commandIdentifier, .body = plan->commandBody};
  auto endpoint = plan->endpoint.quarnEndpoint();
  (void)co_await client.requestCommand(std::move(endpoint), plan->controlPort, plan->controlAuthSecret,
                                       std::move(command), plan->timeout);
  co_return true;
}

}  // namespace tavrin::connectivity
