#include "Quarn/transport/QuarnOverlayProbe.hpp"

#include <algorithm>
#include <utility>

#include "Quarn/foundation/QuarnError.hpp"
#include "Quarn/foundation/QuarnLogger.hpp"
#include "Quarn/foundation/QuarnTimeout.hpp"
#include "Quarn/transport/QuarnFramedConnection.hpp"
#include "Quarn/transport/detail/ErrorDescription.hpp"
#include "platform/concurrency/Actor.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/Hashing.hpp"
#include "platform/foundation/Text.hpp"

namespace quarn {
namespace {

namespace pc = platform::concurrency;
using boost::asio::awaitable;
using networking::QuarnNetworkConnection;


void cancelDetached(const std::shared_ptr<QuarnNetworkConnection>& connection) {
  auto cancel = [connection]() -> awaitable<void> { co_await connection->cancel(); };
  pc::spawnDetached(pc::poolExecutor(), std::move(cancel));
}

}  // namespace

std::shared_ptr<QuarnOverlayProbeServer> QuarnOverlayProbeServer::make(
    std::shared_ptr<networking::QuarnNetworkBackend> backend, std::uint16_t port, PayloadProvider payloadProvider,
    Duration requestTimeout, std::int64_t maxPendingConnections) {
  return std::shared_ptr<QuarnOverlayProbeServer>(new QuarnOverlayProbeServer(
      std::move(backend), port, std::move(payloadProvider), requestTimeout, maxPendingConnections));
}

QuarnOverlayProbeServer::QuarnOverlayProbeServer(std::shared_ptr<networking::QuarnNetworkBackend> backend,
                                                 std::uint16_t port, PayloadProvider payloadProvider,
                                                 Duration requestTimeout, std::int64_t maxPendingConnections)
    : strand_(pc::makeStrand()),
      backend_(std::move(backend)),
      port_(port),
      requestTimeout_(std::max<Duration>(requestTimeout, std::chrono::milliseconds(1))),
      maxPendingConnections_(std::max<std::int64_t>(maxPendingConnections, 1)),
      outstandingOperationLimiter_(std::make_shared<QuarnOutstandingOperationLimiter>(maxPendingConnections_)),
      payloadProvider_(std::move(payloadProvider)) {}

awaitable<std::uint16_t> QuarnOverlayProbeServer::start() {
  auto self = shared_from_this();
  auto body = [self]() -> awaitable<std::uint16_t> {
    if (self->listener_) co_return self->boundPort_.value_or(self->port_);
    networking::QuarnNetworkListenerConfiguration configuration(false,
                                                                networking::QuarnNetworkServiceClass::bestEffort);
    auto listener = self->backend_->makeListener(networking::QuarnTransportKind::tcp, configuration);
    self->listener_ = listener;
    self->boundPort_.reset();
    // stop() may run on the strand at each await below; it drops the
    // listener, and then this start ends as cancelled, whatever the backend
    // said, rather than return the port of a stopped server.
    const auto stopped = [&self, &listener] { return self->listener_ != listener; };
    std::uint16_t port = 0;
    try {
      port = co_await listener->start(self->port_);
    } catch (...) {
      if (!stopped()) throw;
    }
    if (stopped()) throw QuarnError::protocolError("Overlay probe listener cancelled.");
    auto incoming = co_await listener->makeConnectionStream();
    if (stopped()) throw QuarnError::protocolError("Overlay probe listener cancelled.");
    self->boundPort_ = port;
    std::weak_ptr<QuarnOverlayProbeServer> weak = self;
    auto acceptLoop = [weak, incoming = std::move(incoming)]() mutable -> awaitable<void> {
      while (auto connection = co_await incoming.next()) {
        if (weak.expired()) {
          co_await (*connection)->cancel();
          continue;
        }
        auto one = [weak, connection = *connection]() -> awaitable<void> { co_await accept(weak, connection); };
        pc::spawnDetached(pc::poolExecutor(), std::move(one));
      }
    };
    pc::spawnDetached(pc::poolExecutor(), std::move(acceptLoop));
    co_return port;
  };
  co_return co_await pc::runOn(strand_, std::move(body));
}

awaitable<void> QuarnOverlayProbeServer::stop() {
  auto self = shared_from_this();
  auto body = [self]() -> awaitable<void> {
    auto listener = std::move(self->listener_);
    self->listener_.reset();
    self->boundPort_.reset();
    if (listener) co_await listener->cancel();
  };
  co_await pc::runOn(strand_, std::move(body));
}

awaitable<std::int64_t> QuarnOverlayProbeServer::pendingConnectionCount() {
  auto self = shared_from_this();
  auto body = [self]() -> awaitable<std::int64_t> { co_return self->pendingConnectionCount_; };
  co_return co_await pc::runOn(strand_, std::move(body));
}

awaitable<void> QuarnOverlayProbeServer::accept(std::weak_ptr<QuarnOverlayProbeServer> weak,
                                                std::shared_ptr<QuarnNetworkConnection> connection) {
  auto self = weak.lock();
  if (!self) {
    co_await connection->cancel();
    co_return;
  }
  auto admit = [self]() -> awaitable<bool> {
    if (self->pendingConnectionCount_ >= self->maxPendingConnections_) co_return false;
    ++self->pendingConnectionCount_;
    co_return true;
  };
  const bool admitted = co_await pc::runOn(self->strand_, std::move(admit));
  if (!admitted) {
    QuarnLogger::transport("Rejected overlay probe connection: admission limit reached");
    co_await connection->cancel();
    co_return;
  }
  const auto limiter = self->outstandingOperationLimiter_;
  const auto provider = self->payloadProvider_;
  const auto timeout = self->requestTimeout_;
  const auto strand = self->strand_;
  self.reset();
  auto operation = [weak, limiter, provider, connection]() -> awaitable<void> {
    if (weak.expired()) co_return;
    auto serve = [provider, connection]() -> awaitable<void> { co_await handle(connection, provider); };
    co_await limiter->run(serve);
  };
  QuarnTimeoutOptions options;
  options.onTimeout = [connection] { cancelDetached(connection); };
  bool failed = false;
  try {
    auto race = makeQuarnThrowingTimeout(timeout, operation, options);
    co_await std::move(race);
  } catch (...) {
    failed = true;
  }
  if (failed) co_await connection->cancel();
  if (auto server = weak.lock()) {
    auto release = [server]() -> awaitable<void> {
      server->pendingConnectionCount_ = std::max<std::int64_t>(server->pendingConnectionCount_ - 1, 0);
      co_return;
    };
    co_await pc::runOn(strand, std::move(release));
  }
}

awaitable<void> QuarnOverlayProbeServer::handle(std::shared_ptr<QuarnNetworkConnection> connection,
                                                PayloadProvider payloadProvider) {
  auto framed = QuarnFramedConnection::make(connection, nullptr, std::chrono::seconds(60));
  std::exception_ptr failure;
  try {
    co_await framed->startAndAwaitReady();
    auto frame = co_await framed->readFrame(QuarnOverlayProbeRequest::maximumPayloadBytes);
    (void)QuarnOverlayProbeRequest::decode(frame);
    auto response = co_await payloadProvider();
    co_await framed->sendFrame(response.encoded());
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    QuarnLogger::debug(QuarnLogCategory::transport(), [&] { return "Overlay probe failed: " + detail::errorDescription(failure); });
  }
  co_await connection->cancel();
}

QuarnOverlaySeed::QuarnOverlaySeed(std::string_view host, std::optional<std::uint16_t> probePort)
    : host(platform::foundation::trimmingWhitespaceAndNewlines(host)), probePort(probePort) {}

namespace QuarnOverlayProbeClient {

awaitable<QuarnOverlayProbeResponse> probe(std::shared_ptr<networking::QuarnNetworkBackend> backend,
                                           QuarnOverlaySeed seed, std::uint16_t defaultPort,
                                           platform::concurrency::ContinuousClock::duration timeout) {
  const std::uint16_t port = seed.probePort.value_or(defaultPort);
  networking::QuarnNetworkConnectionConfiguration configuration(false, networking::QuarnNetworkServiceClass::bestEffort);
  auto endpoint = networking::QuarnNetworkEndpoint::makeHostPort(networking::QuarnNetworkHost(seed.host), port);
  auto connection = backend->makeConnection(endpoint, networking::QuarnTransportKind::tcp, configuration);
  auto framed = QuarnFramedConnection::make(connection, nullptr, std::chrono::seconds(60));
  auto operation = [framed]() -> awaitable<platform::foundation::Bytes> {
    co_await framed->startAndAwaitReady();
    co_await framed->sendFrame(QuarnOverlayProbeRequest{3}.encoded());
    co_return co_await framed->readFrame(QuarnOverlayProbeRequest::maximumPayloadBytes);
  };
  QuarnTimeoutOptions options;
  options.onTimeout = [connection] { cancelDetached(connection); };
  platform::foundation::Bytes frame;
  std::exception_ptr failure;
  try {
    auto race = makeQuarnThrowingTimeout(timeout, operation, options);
    frame = co_await std::move(race);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    co_await connection->cancel();
    std::rethrow_exception(failure);
  }
  std::exception_ptr decodeFailure;
  std::optional<QuarnOverlayProbeResponse> response;
  try {
    response = QuarnOverlayProbeResponse::decode(frame);
  } catch (...) {
    decodeFailure = std::current_exception();
  }
  co_await connection->cancel();
  if (decodeFailure) std::rethrow_exception(decodeFailure);
  co_return std::move(*response);
}

}  // namespace QuarnOverlayProbeClient

}  // namespace quarn

std::size_t std::hash<quarn::QuarnOverlaySeed>::operator()(const quarn::QuarnOverlaySeed& seed) const noexcept {
  return platform::foundation::hashFields(seed.host, seed.probePort);
}
