#include "Quarn/transport/QuarnNetworkFrameworkBackend.hpp"

#include <chrono>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "platform/concurrency/Actor.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/network/TcpListener.hpp"
#include "platform/network/UdpListener.hpp"

namespace quarn {

namespace pn = platform::network;
namespace pc = platform::concurrency;
using boost::asio::awaitable;
using networking::QuarnNetworkError;
using networking::QuarnNetworkErrorCode;

namespace {

constexpr std::chrono::seconds keepAliveInterval{5};

}  // namespace

std::string rawValue(QuarnNWConnectionTransportKind kind) {
  return kind == QuarnNWConnectionTransportKind::udp ? "udp" : "tcp";
}

std::optional<QuarnNWConnectionTransportKind> nwConnectionTransportKindFromRawValue(std::string_view text) {
  if (text == "tcp") return QuarnNWConnectionTransportKind::tcp;
  if (text == "udp") return QuarnNWConnectionTransportKind::udp;
  return std::nullopt;
}

std::optional<QuarnNWConnectionTransportKind> nwConnectionTransportKind(networking::QuarnTransportKind kind) {
  switch (kind) {
    case networking::QuarnTransportKind::tcp: return QuarnNWConnectionTransportKind::tcp;
    case networking::QuarnTransportKind::udp: return QuarnNWConnectionTransportKind::udp;
    case networking::QuarnTransportKind::quic: break;
  }
  return std::nullopt;
}

networking::QuarnTransportKind transportKind(QuarnNWConnectionTransportKind kind) {
  return kind == QuarnNWConnectionTransportKind::udp ? networking::QuarnTransportKind::udp
                                                     : networking::QuarnTransportKind::tcp;
}

platform::foundation::Json toJson(QuarnNWConnectionTransportKind kind) { return rawValue(kind); }

QuarnNWConnectionTransportKind nwConnectionTransportKindFromJson(const platform::foundation::Json& value) {
  auto text = platform::foundation::asString(value, "QuarnNWConnectionTransportKind");
  if (auto kind = nwConnectionTransportKindFromRawValue(text)) return *kind;
  throw platform::foundation::JsonDecodingError(
      "Cannot initialize QuarnNWConnectionTransportKind from invalid String value " + text);
}

QuarnTransportParameters QuarnTransportParametersFactory::makeParameters(
    QuarnNWConnectionTransportKind kind, bool enablePeerToPeer, std::optional<std::string> requiredInterface,
    std::optional<pn::NetworkInterfaceKind> requiredInterfaceType, pn::ServiceClass udpServiceClass) {
  QuarnTransportParameters parameters;
  parameters.kind = kind;
  parameters.includePeerToPeer = enablePeerToPeer;
  if (kind == QuarnNWConnectionTransportKind::udp) {
    parameters.udp.serviceClass = udpServiceClass;
  } else {
    parameters.tcp.noDelay = true;
    parameters.tcp.keepAliveInterval = keepAliveInterval;
  }
  if (requiredInterface) {
    parameters.tcp.requiredInterface = requiredInterface;
    parameters.udp.requiredInterface = requiredInterface;
  } else if (requiredInterfaceType) {
    parameters.requiredInterfaceType = requiredInterfaceType;
  }
  return parameters;
}

void QuarnTransportParametersFactory::applyRequiredLocalPort(QuarnTransportParameters& parameters,
                                                             std::optional<std::uint16_t> port) {
  if (!port) return;
  parameters.tcp.requiredLocalPort = port;
  parameters.udp.requiredLocalPort = port;
}

pn::ServiceClass resolveServiceClass(const networking::QuarnNetworkServiceClass& serviceClass) {
  if (auto native = nativeServiceClass(serviceClass)) return *native;
  throw QuarnNetworkError(QuarnNetworkErrorCode::unsupported,
                          "Network.framework does not recognize service class " + serviceClass.rawValue + ".");
}

QuarnNativeConnection QuarnNetworkFrameworkBackend::makeNative(const QuarnNativeHostPort& endpoint,
                                                               const QuarnTransportParameters& parameters) {
  if (parameters.kind == QuarnNWConnectionTransportKind::udp) {
    return pn::UdpConnection::create(endpoint.host, endpoint.port, parameters.udp);
  }
  return pn::TcpConnection::create(endpoint.host, endpoint.port, parameters.tcp);
}

std::shared_ptr<networking::QuarnNetworkConnection> QuarnNetworkFrameworkBackend::makeConnection(
    const networking::QuarnNetworkEndpoint& endpoint, networking::QuarnTransportKind transport,
    const networking::QuarnNetworkConnectionConfiguration& configuration) {
  if (configuration.requiredInterface) {
    throw QuarnNetworkError(QuarnNetworkErrorCode::unsupported,
                            "A native Network.framework interface handle is required for exact interface binding.");
  }
  auto native = nativeEndpoint(endpoint);
  if (!native) {
    throw QuarnNetworkError(QuarnNetworkErrorCode::unsupported,
                            "Endpoint cannot be represented by Network.framework without losing interface scope.");
  }
  std::optional<pn::NetworkInterfaceKind> interfaceKind;
  if (configuration.requiredInterfaceType) interfaceKind = nativeInterfaceKind(*configuration.requiredInterfaceType);
  auto serviceClass = resolveServiceClass(configuration.datagramServiceClass);
  if (transport == networking::QuarnTransportKind::quic) throw quicTransportRemovedError();
  auto kind = nwConnectionTransportKind(transport).value_or(QuarnNWConnectionTransportKind::tcp);
  auto parameters = QuarnTransportParametersFactory::makeParameters(kind, configuration.enablePeerToPeer, std::nullopt,
                                                                   interfaceKind, serviceClass);
  QuarnTransportParametersFactory::applyRequiredLocalPort(parameters, configuration.requiredLocalPort);
  return QuarnNetworkFrameworkConnection::make(makeNative(*native, parameters), transport, endpoint);
}

std::shared_ptr<QuarnNetworkFrameworkConnection> QuarnNetworkFrameworkBackend::makeNativeConnection(
    const QuarnNativeHostPort& endpoint, networking::QuarnTransportKind transport, bool enablePeerToPeer,
    std::optional<std::string> requiredInterface, std::optional<pn::NetworkInterfaceKind> requiredInterfaceType,
    std::optional<std::uint16_t> requiredLocalPort, pn::ServiceClass datagramServiceClass) {
  if (transport == networking::QuarnTransportKind::quic) throw quicTransportRemovedError();
  auto kind = nwConnectionTransportKind(transport).value_or(QuarnNWConnectionTransportKind::tcp);
  auto parameters = QuarnTransportParametersFactory::makeParameters(kind, enablePeerToPeer, std::move(requiredInterface),
                                                                   requiredInterfaceType, datagramServiceClass);
  QuarnTransportParametersFactory::applyRequiredLocalPort(parameters, requiredLocalPort);
  auto portable = networking::QuarnNetworkEndpoint::makeHostPort(networking::QuarnNetworkHost{endpoint.host},
                                                                 endpoint.port);
  return QuarnNetworkFrameworkConnection::make(makeNative(endpoint, parameters), transport, portable);
}

std::shared_ptr<networking::QuarnNetworkListener> QuarnNetworkFrameworkBackend::makeListener(
    networking::QuarnTransportKind transport, const networking::QuarnNetworkListenerConfiguration& configuration) {
  if (transport == networking::QuarnTransportKind::quic) throw quicTransportRemovedError();
  auto serviceClass = resolveServiceClass(configuration.datagramServiceClass);
  return QuarnNetworkFrameworkListener::make(transport, configuration.enablePeerToPeer, serviceClass);
}

// ---------------------------------------------------------------------------
// Listener.

std::shared_ptr<QuarnNetworkFrameworkListener> QuarnNetworkFrameworkListener::make(networking::QuarnTransportKind transportKind,
                                                                                   bool enablePeerToPeer,
                                                                                   pn::ServiceClass serviceClass) {
  return std::shared_ptr<QuarnNetworkFrameworkListener>(
      new QuarnNetworkFrameworkListener(transportKind, enablePeerToPeer, serviceClass));
}

QuarnNetworkFrameworkListener::QuarnNetworkFrameworkListener(networking::QuarnTransportKind transportKind, bool enablePeerToPeer,
                                                             pn::ServiceClass serviceClass)
    : transportKind_(transportKind),
      enablePeerToPeer_(enablePeerToPeer),
      datagramServiceClass_(serviceClass),
      strand_(pc::makeStrand()) {
  auto [stream, continuation] =
      ConnectionStream::makeStream(pc::BufferingPolicy::bufferingNewest(connectionStreamLimit));
  connectionStream_ = std::move(stream);
  connectionContinuation_ = std::move(continuation);
}

QuarnNetworkFrameworkListener::~QuarnNetworkFrameworkListener() {
  if (tcpListener_) tcpListener_->cancel();
  if (udpListener_) udpListener_->cancel();
  connectionContinuation_.finish();
}

void QuarnNetworkFrameworkListener::handleNewConnection(const ConnectionStream::Continuation& continuation,
                                                        std::shared_ptr<QuarnNetworkFrameworkConnection> connection) {
  auto outcome = continuation.yieldReportingDropped(connection);
  std::shared_ptr<networking::QuarnNetworkConnection> refused;
  if (outcome.result == pc::YieldResult::dropped && outcome.dropped) {
    refused = *outcome.dropped;  // the oldest waiting one was pushed out
  } else if (outcome.result != pc::YieldResult::enqueued) {
    refused = connection;
  }
  if (!refused) return;
  auto cancelling = [refused]() -> awaitable<void> { co_await refused->cancel(); };
  boost::asio::co_spawn(pc::poolExecutor(), std::move(cancelling), boost::asio::detached);
}

awaitable<std::uint16_t> QuarnNetworkFrameworkListener::start(std::uint16_t port) {
  auto self = shared_from_this();
  auto body = [self, port]() -> awaitable<std::uint16_t> {
    if (self->hasListener_ || self->transportKind_ == networking::QuarnTransportKind::quic) {
      throw QuarnNetworkError(QuarnNetworkErrorCode::invalidConfiguration, "Listener cannot be started.");
    }
    self->hasListener_ = true;
    auto continuation = self->connectionContinuation_;
    std::weak_ptr<QuarnNetworkFrameworkListener> weak = self;
    std::uint16_t bound = 0;
    try {
      if (self->transportKind_ == networking::QuarnTransportKind::tcp) {
        auto parameters = QuarnTransportParametersFactory::makeParameters(QuarnNWConnectionTransportKind::tcp,
                                                                         self->enablePeerToPeer_, std::nullopt,
                                                                         std::nullopt);
        auto listener = pn::TcpListener::create({.port = port, .connectionParameters = parameters.tcp});
        self->tcpListener_ = listener;
        bound = co_await listener->start();
        auto accepting = [listener, continuation, weak]() -> awaitable<void> {
          for (;;) {
            std::shared_ptr<pn::TcpConnection> accepted;
            try {
              accepted = co_await listener->acceptTcp();
            } catch (...) {
              co_return;  // the listener ended
            }
            auto connection = QuarnNetworkFrameworkConnection::make(accepted, networking::QuarnTransportKind::tcp);
            if (auto owner = weak.lock()) {
              owner->handleNewConnection(continuation, connection);
            } else {
              co_await connection->cancel();
            }
          }
        };
        boost::asio::co_spawn(pc::poolExecutor(), std::move(accepting), boost::asio::detached);
      } else {
        auto listener = pn::UdpListener::create({.port = port, .serviceClass = self->datagramServiceClass_});
        self->udpListener_ = listener;
        bound = co_await listener->start();
        auto accepting = [listener, continuation, weak]() -> awaitable<void> {
          for (;;) {
            std::shared_ptr<pn::UdpConnection> accepted;
            try {
              accepted = co_await listener->accept();
            } catch (...) {
              co_return;
            }
            auto connection = QuarnNetworkFrameworkConnection::make(accepted, networking::QuarnTransportKind::udp);
            if (auto owner = weak.lock()) {
              owner->handleNewConnection(continuation, connection);
            } else {
              co_await connection->cancel();
            }
          }
        };
        boost::asio::co_spawn(pc::poolExecutor(), std::move(accepting), boost::asio::detached);
      }
    } catch (const pn::NetworkError& error) {
      throw makeNetworkError(error);
    }
    co_return bound;
  };
  co_return co_await pc::runOn(strand_, std::move(body));
}

awaitable<QuarnNetworkFrameworkListener::ConnectionStream> QuarnNetworkFrameworkListener::makeConnectionStream() {
  co_return connectionStream_;
}

awaitable<void> QuarnNetworkFrameworkListener::cancel() {
  auto self = shared_from_this();
  auto body = [self]() -> awaitable<void> {
    if (self->tcpListener_) self->tcpListener_->cancel();
    if (self->udpListener_) self->udpListener_->cancel();
    self->tcpListener_.reset();
    self->udpListener_.reset();
    self->hasListener_ = false;
    self->connectionContinuation_.finish();
    co_return;
  };
  co_await pc::runOn(strand_, std::move(body));
}

}  // namespace quarn
