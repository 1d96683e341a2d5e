#include "Quarn/transport/QuarnConnection.hpp"

#include <charconv>

namespace quarn {

QuarnConnection::QuarnConnection(QuarnNativeConnection connection) : connection_(std::move(connection)) {}

QuarnConnection QuarnConnection::tcp(std::shared_ptr<platform::network::TcpConnection> connection) {
  return QuarnConnection(QuarnNativeConnection(std::move(connection)));
}

QuarnConnection QuarnConnection::udp(std::shared_ptr<platform::network::UdpConnection> connection) {
  return QuarnConnection(QuarnNativeConnection(std::move(connection)));
}

QuarnNWConnectionTransportKind QuarnConnection::kind() const noexcept {
  return std::holds_alternative<std::shared_ptr<platform::network::UdpConnection>>(connection_)
             ? QuarnNWConnectionTransportKind::udp
             : QuarnNWConnectionTransportKind::tcp;
}

networking::QuarnTransportKind QuarnConnection::transportKind() const noexcept { return quarn::transportKind(kind()); }

networking::QuarnNetworkEndpoint QuarnConnection::backendEndpoint() const { return remoteEndpointOf(connection_); }

std::optional<QuarnNativeHostPort> QuarnConnection::endpoint() const {
  const auto endpoint = backendEndpoint();
  if (auto native = nativeEndpoint(endpoint)) return native;
  // Before the connection resolved its target the platform names it "host:port" or "[v6]:port".
  const auto opaque = endpoint.opaqueDescription();
  if (!opaque) return std::nullopt;
  const auto colon = opaque->rfind(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  std::uint16_t port = 0;
  const auto* last = opaque->data() + opaque->size();
  if (std::from_chars(opaque->data() + colon + 1, last, port).ptr != last) return std::nullopt;
  auto host = opaque->substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return QuarnNativeHostPort{std::move(host), port};
}

std::shared_ptr<networking::QuarnNetworkConnection> QuarnConnection::backendConnection() const {
  return QuarnNetworkFrameworkConnection::make(connection_, transportKind());
}

boost::asio::awaitable<void> QuarnConnection::cancel() const {
  auto wrapper = backendConnection();
  co_await wrapper->cancel();
}

}  // namespace quarn
