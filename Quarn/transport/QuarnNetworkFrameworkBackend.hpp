// The Asio backend of the library: connections and listeners over
// platform/network's TCP and UDP (Boost.Asio sockets), made from the
// portable values, with the parameter rules every connection and listener
// gets: TCP without send coalescing and with keep-alive probes every 5
// seconds; UDP with its traffic class; an optional fixed local port with
// address reuse; an optional interface (SO_BINDTODEVICE). Peer-to-peer and
// constrained paths have no Linux facility: the flag is accepted and kept.
//
//   QuarnNetworkFrameworkBackend backend;
//   auto connection = backend.makeConnection(endpoint, QuarnTransportKind::udp, configuration);
//   auto listener = backend.makeListener(QuarnTransportKind::tcp, listenerConfiguration);
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Quarn/transport/QuarnNetworkFrameworkConnection.hpp"
#include "Quarn/transport/QuarnNetworkFrameworkValueMappings.hpp"
#include "platform/concurrency/AsyncStream.hpp"
#include "platform/foundation/JsonFwd.hpp"
#include "platform/network/NetworkInterfaces.hpp"
#include "platform/network/ServiceClass.hpp"
#include "platform/network/TcpConnection.hpp"
#include "platform/network/UdpConnection.hpp"
#include "quarn-networking/QuarnNetworkBackend.hpp"

namespace platform::network {
class TcpListener;
class UdpListener;
}  // namespace platform::network

namespace quarn {

/// The two transports of a platform connection: which parameter rules
/// apply, and which case a QuarnConnection has. Raw values "tcp" and "udp".
enum class QuarnNWConnectionTransportKind { tcp, udp };

inline constexpr std::array<QuarnNWConnectionTransportKind, 2> allQuarnNWConnectionTransportKinds{
    QuarnNWConnectionTransportKind::tcp, QuarnNWConnectionTransportKind::udp};

[[nodiscard]] std::string rawValue(QuarnNWConnectionTransportKind kind);
/// Exact, case-sensitive "tcp" or "udp"; no value otherwise.
[[nodiscard]] std::optional<QuarnNWConnectionTransportKind> nwConnectionTransportKindFromRawValue(
    std::string_view text);
/// tcp and udp map to their cases; quic has none.
[[nodiscard]] std::optional<QuarnNWConnectionTransportKind> nwConnectionTransportKind(
    networking::QuarnTransportKind kind);
[[nodiscard]] networking::QuarnTransportKind transportKind(QuarnNWConnectionTransportKind kind);
[[nodiscard]] platform::foundation::Json toJson(QuarnNWConnectionTransportKind kind);
/// Throws JsonDecodingError for anything but "tcp" or "udp".
[[nodiscard]] QuarnNWConnectionTransportKind nwConnectionTransportKindFromJson(const platform::foundation::Json& value);

/// The settings of one connection or listener, before it is made.
struct QuarnTransportParameters {
  QuarnNWConnectionTransportKind kind = QuarnNWConnectionTransportKind::tcp;
  /// Accepted and kept; Linux has no peer-to-peer interfaces to include.
  bool includePeerToPeer = false;
  /// Set only when no interface is required; nothing on Linux binds by kind, so it is kept, not applied.
  std::optional<platform::network::NetworkInterfaceKind> requiredInterfaceType;
  platform::network::TcpParameters tcp;
  platform::network::UdpParameters udp;
};

struct QuarnTransportParametersFactory {
  /// Fresh parameters by the rules for `kind`; the interface wins over the interface type.
  [[nodiscard]] static QuarnTransportParameters makeParameters(
      QuarnNWConnectionTransportKind kind, bool enablePeerToPeer, std::optional<std::string> requiredInterface,
      std::optional<platform::network::NetworkInterfaceKind> requiredInterfaceType,
      platform::network::ServiceClass udpServiceClass = platform::network::ServiceClass::interactiveVideo);
  /// A fixed local port, with address reuse (the platform reuses addresses whenever it binds one).
  static void applyRequiredLocalPort(QuarnTransportParameters& parameters, std::optional<std::uint16_t> port);
};

class QuarnNetworkFrameworkBackend final : public networking::QuarnNetworkBackend {
 public:
  [[nodiscard]] std::shared_ptr<networking::QuarnNetworkConnection> makeConnection(
      const networking::QuarnNetworkEndpoint& endpoint, networking::QuarnTransportKind transport,
      const networking::QuarnNetworkConnectionConfiguration& configuration) override;
  [[nodiscard]] std::shared_ptr<networking::QuarnNetworkListener> makeListener(
      networking::QuarnTransportKind transport, const networking::QuarnNetworkListenerConfiguration& configuration) override;

  /// For callers that hold platform values: the interface by name (bound with SO_BINDTODEVICE).
  [[nodiscard]] std::shared_ptr<QuarnNetworkFrameworkConnection> makeNativeConnection(
      const QuarnNativeHostPort& endpoint, networking::QuarnTransportKind transport, bool enablePeerToPeer,
      std::optional<std::string> requiredInterface,
      std::optional<platform::network::NetworkInterfaceKind> requiredInterfaceType,
      std::optional<std::uint16_t> requiredLocalPort, platform::network::ServiceClass datagramServiceClass);

  /// The platform connection for `parameters`, not started.
  [[nodiscard]] static QuarnNativeConnection makeNative(const QuarnNativeHostPort& endpoint,
                                                        const QuarnTransportParameters& parameters);
};

/// The platform service class of a portable one; throws unsupported when it has none.
[[nodiscard]] platform::network::ServiceClass resolveServiceClass(const networking::QuarnNetworkServiceClass& serviceClass);

class QuarnNetworkFrameworkListener final : public networking::QuarnNetworkListener,
                                            public std::enable_shared_from_this<QuarnNetworkFrameworkListener> {
 public:
  using ConnectionStream = platform::concurrency::AsyncStream<std::shared_ptr<networking::QuarnNetworkConnection>>;
  /// Accepted connections that wait for the consumer; beyond this the oldest is cancelled.
  static constexpr std::size_t connectionStreamLimit = 64;

  [[nodiscard]] static std::shared_ptr<QuarnNetworkFrameworkListener> make(
      networking::QuarnTransportKind transportKind, bool enablePeerToPeer,
      platform::network::ServiceClass datagramServiceClass);
  ~QuarnNetworkFrameworkListener() override;

  [[nodiscard]] networking::QuarnTransportKind transportKind() const override { return transportKind_; }
  [[nodiscard]] boost::asio::awaitable<std::uint16_t> start(std::uint16_t port) override;
  [[nodiscard]] boost::asio::awaitable<ConnectionStream> makeConnectionStream() override;
  boost::asio::awaitable<void> cancel() override;

 private:
  QuarnNetworkFrameworkListener(networking::QuarnTransportKind transportKind, bool enablePeerToPeer,
                                platform::network::ServiceClass datagramServiceClass);
  void handleNewConnection(const ConnectionStream::Continuation& continuation,
                           std::shared_ptr<QuarnNetworkFrameworkConnection> connection);

  const networking::QuarnTransportKind transportKind_;
  const bool enablePeerToPeer_;
  const platform::network::ServiceClass datagramServiceClass_;
  const platform::concurrency::Strand strand_;
  ConnectionStream connectionStream_;
  ConnectionStream::Continuation connectionContinuation_;

  // On the strand only.
  bool hasListener_ = false;
  std::shared_ptr<platform::network::TcpListener> tcpListener_;
  std::shared_ptr<platform::network::UdpListener> udpListener_;
};

}  // namespace quarn
