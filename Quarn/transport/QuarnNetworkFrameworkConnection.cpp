#include "Quarn/transport/QuarnNetworkFrameworkConnection.hpp"

#include <chrono>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include "Quarn/transport/QuarnNetworkFrameworkValueMappings.hpp"
#include "platform/concurrency/Actor.hpp"
#include "platform/concurrency/Cancellation.hpp"
#include "platform/concurrency/Clocks.hpp"
#include "platform/concurrency/Sleep.hpp"
#include "platform/foundation/Error.hpp"

namespace quarn {

namespace pn = platform::network;
namespace pf = platform::foundation;
namespace pc = platform::concurrency;
using boost::asio::awaitable;
using networking::QuarnNetworkConnectionEvent;
using networking::QuarnNetworkEndpoint;
using networking::QuarnNetworkError;
using networking::QuarnNetworkErrorCode;
using pf::PosixErrorCode;

namespace {

QuarnNetworkError connectionCancelled() {
  return QuarnNetworkError(QuarnNetworkErrorCode::cancelled, "Connection cancelled.");
}

QuarnNetworkError noDatagramResult() {
  return QuarnNetworkError(QuarnNetworkErrorCode::other, "Connection produced no datagram result.");
}

const pc::Strand& strandOf(const QuarnNativeConnection& connection) {
  return std::visit([](const auto& c) -> const pc::Strand& { return c->strand(); }, connection);
}

}  // namespace

// ---------------------------------------------------------------------------
// Errors.

QuarnNetworkError quicTransportRemovedError() {
  return QuarnNetworkError(QuarnNetworkErrorCode::unsupported, "QUIC transport has been removed.");
}

QuarnNetworkError makeNetworkError(const pn::NetworkError& error) {
  auto code = QuarnNetworkErrorCode::other;
  if (auto posix = error.posixCode()) {
    switch (*posix) {
      case PosixErrorCode::epipe:
      case PosixErrorCode::econnreset:
      case PosixErrorCode::enotconn: code = QuarnNetworkErrorCode::closed; break;
      case PosixErrorCode::enetdown: code = QuarnNetworkErrorCode::networkDown; break;
      case PosixErrorCode::enetunreach:
      case PosixErrorCode::ehostunreach: code = QuarnNetworkErrorCode::unreachable; break;
      case PosixErrorCode::etimedout: code = QuarnNetworkErrorCode::timedOut; break;
      case PosixErrorCode::econnrefused: code = QuarnNetworkErrorCode::connectionRefused; break;
      case PosixErrorCode::ecanceled: code = QuarnNetworkErrorCode::cancelled; break;
      default: break;
    }
  }
  // The code set has no word for EADDRINUSE or a failed look-up: the cause keeps what the platform said.
  return QuarnNetworkError(
      code, error.description(),
      {.posixCode = error.posixCode(), .nameResolution = error.kind() == pn::NetworkError::Kind::dns});
}

QuarnNetworkError makeNetworkError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const pn::NetworkError& e) {
    return makeNetworkError(e);
  } catch (const QuarnNetworkError& e) {
    return e;
  } catch (const pf::Error& e) {
    return QuarnNetworkError(QuarnNetworkErrorCode::other, e.description());
  } catch (const std::exception& e) {
    return QuarnNetworkError(QuarnNetworkErrorCode::other, e.what());
  } catch (...) {
    return QuarnNetworkError(QuarnNetworkErrorCode::other, "Unknown error");
  }
}

bool QuarnNetworkFrameworkConnection::shouldFailAfterWaiting(const pn::NetworkError& error) {
  auto posix = error.posixCode();
  if (!posix || error.kind() != pn::NetworkError::Kind::posix) return false;
  return *posix == PosixErrorCode::enetdown || *posix == PosixErrorCode::ehostunreach ||
         *posix == PosixErrorCode::enetunreach || *posix == PosixErrorCode::enotconn;
}

// ---------------------------------------------------------------------------
// Native receive drivers.

std::optional<pf::Bytes> QuarnNativeStreamReceiveDriver::Spares::take(std::size_t size) {
  std::optional<pf::Bytes> chunk;
  {
    std::lock_guard guard(lock);
    chunkBytes = size;
    if (chunks.empty()) return std::nullopt;
    chunk = std::move(chunks.back());
    chunks.pop_back();
  }
  chunk->resize(size);
  return chunk;
}

void QuarnNativeStreamReceiveDriver::Spares::give(pf::Bytes bytes) {
  std::lock_guard guard(lock);
  if (chunkBytes == 0 || bytes.capacity() < chunkBytes || chunks.size() >= maximumSpareChunks) return;
  chunks.push_back(std::move(bytes));
}

void QuarnNativeStreamReceiveDriver::recycle(pf::Bytes bytes) { spares_->give(std::move(bytes)); }

void QuarnNativeStreamReceiveDriver::armReceive(std::int64_t maximumLength, Completion completion) {
  auto connection = connection_;
  auto spares = spares_;
  auto body = [connection, spares, maximumLength, completion = std::move(completion)]() -> awaitable<void> {
    std::optional<QuarnNetworkFrameworkStreamReceiveEvent> event;
    try {
      auto spare = spares->take(static_cast<std::size_t>(maximumLength));
      if (!spare) {
        // No recycled chunk: copy out of the connection's own buffer, which costs
        // no more than clearing a new chunk would.
        auto got = co_await connection->receive(1, static_cast<std::size_t>(maximumLength));
        if (got.data.empty() && got.isComplete) {
          event = QuarnNetworkFrameworkStreamReceiveEvent{QuarnNetworkFrameworkStreamReceiveEvent::Closed{}};
        } else {
          event = QuarnNetworkFrameworkStreamReceiveEvent{QuarnNetworkFrameworkStreamReceiveEvent::Chunk{
              pf::Bytes(got.data.begin(), got.data.end()), got.isComplete}};
        }
      } else {
        auto chunk = std::move(*spare);
        const auto count = co_await connection->receiveInto(std::span<std::uint8_t>(chunk), 1);
        if (count == 0) {
          event = QuarnNetworkFrameworkStreamReceiveEvent{QuarnNetworkFrameworkStreamReceiveEvent::Closed{}};
          spares->give(std::move(chunk));
        } else if (2 * count >= chunk.size()) {
          chunk.resize(count);
          event =
              QuarnNetworkFrameworkStreamReceiveEvent{QuarnNetworkFrameworkStreamReceiveEvent::Chunk{std::move(chunk)}};
        } else {
          // A short read: copy it out and keep the large chunk for the next one.
          pf::Bytes bytes(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(count));
          spares->give(std::move(chunk));
          event =
              QuarnNetworkFrameworkStreamReceiveEvent{QuarnNetworkFrameworkStreamReceiveEvent::Chunk{std::move(bytes)}};
        }
      }
    } catch (...) {
      event = QuarnNetworkFrameworkStreamReceiveEvent{makeNetworkError(std::current_exception())};
    }
    completion(std::move(*event));
  };
  // Posted, so the completion never runs inside this call, even when the
  // bytes are already there and the receive completes in place.
  auto spawn = [strand = connection->strand(), body = std::move(body)]() mutable {
    boost::asio::co_spawn(strand, std::move(body), boost::asio::detached);
  };
  boost::asio::post(connection->strand(), std::move(spawn));
}

void QuarnNativeDatagramReceiveDriver::armReceive(Completion completion) {
  connection_->receiveMessage([completion = std::move(completion)](pn::UdpConnection::Message message) {
    using Event = QuarnNetworkFrameworkDatagramReceiveEvent;
    if (message.error) return completion(Event{makeNetworkError(*message.error)});
    if (message.content) return completion(Event{std::move(*message.content)});
    if (message.isComplete) return completion(Event{Event::Closed{}});
    completion(Event{noDatagramResult()});
  });
}

// ---------------------------------------------------------------------------
// Construction.

QuarnNetworkEndpoint remoteEndpointOf(const QuarnNativeConnection& connection) {
  if (const auto* tcp = std::get_if<std::shared_ptr<pn::TcpConnection>>(&connection)) {
    if (auto remote = (*tcp)->remoteEndpoint()) return quarnEndpoint(remote->address(), remote->port());
    return QuarnNetworkEndpoint::makeOpaque((*tcp)->remoteEndpointDescription());
  }
  const auto& udp = std::get<std::shared_ptr<pn::UdpConnection>>(connection);
  if (auto remote = udp->remoteEndpoint()) return quarnEndpoint(remote->address(), remote->port());
  return QuarnNetworkEndpoint::makeOpaque(udp->remoteEndpointDescription());
}

std::shared_ptr<QuarnNetworkFrameworkConnection> QuarnNetworkFrameworkConnection::make(
    QuarnNativeConnection connection, networking::QuarnTransportKind transportKind, std::optional<QuarnNetworkEndpoint> remoteEndpoint,
    QuarnNetworkFrameworkDatagramReceiveStrategy strategy) {
  return std::shared_ptr<QuarnNetworkFrameworkConnection>(
      new QuarnNetworkFrameworkConnection(std::move(connection), transportKind, std::move(remoteEndpoint), strategy));
}

QuarnNetworkFrameworkConnection::QuarnNetworkFrameworkConnection(QuarnNativeConnection connection,
                                                                 networking::QuarnTransportKind transportKind,
                                                                 std::optional<QuarnNetworkEndpoint> remoteEndpoint,
                                                                 QuarnNetworkFrameworkDatagramReceiveStrategy strategy)
    : transportKind_(transportKind),
      nativeConnection_(std::move(connection)),
      remoteEndpoint_(remoteEndpoint ? std::move(*remoteEndpoint) : remoteEndpointOf(nativeConnection_)),
      datagramReceiveStrategy_(strategy),
      datagramReceiveDiagnostics_(std::make_shared<QuarnNetworkFrameworkDatagramReceiveDiagnostics>()),
      datagramReceivePump_([&]() -> std::shared_ptr<QuarnNetworkFrameworkDatagramReceivePump> {
        const auto* udp = std::get_if<std::shared_ptr<pn::UdpConnection>>(&nativeConnection_);
        if (transportKind != networking::QuarnTransportKind::udp || !udp ||
            strategy != QuarnNetworkFrameworkDatagramReceiveStrategy::direct)
          return nullptr;
        return QuarnNetworkFrameworkDatagramReceivePump::make(std::make_unique<QuarnNativeDatagramReceiveDriver>(*udp),
                                                              datagramReceiveDiagnostics_, strategy,
                                                              datagramQueuedBytes, datagramQueuedCount);
      }()),
      streamReceivePump_([&]() -> std::shared_ptr<QuarnNetworkFrameworkStreamReceivePump> {
        const auto* tcp = std::get_if<std::shared_ptr<pn::TcpConnection>>(&nativeConnection_);
        if (transportKind != networking::QuarnTransportKind::tcp || !tcp) return nullptr;
        return QuarnNetworkFrameworkStreamReceivePump::make(std::make_unique<QuarnNativeStreamReceiveDriver>(*tcp),
                                                            streamReadBytes, streamQueuedBytes, streamQueuedChunks);
      }()),
      strand_(strandOf(nativeConnection_)) {}

// ---------------------------------------------------------------------------
// Start and the platform's state reports.

awaitable<void> QuarnNetworkFrameworkConnection::start() {
  auto self = shared_from_this();
  auto body = [self]() -> awaitable<void> {
    if (self->isReady_) co_return;
    if (self->terminalError_) throw *self->terminalError_;
    if (self->isCancelled_) throw connectionCancelled();
    pc::OneShot<void> waiter;
    self->startWaiters_.push_back(waiter);
    if (!self->isStarting_) {
      self->isStarting_ = true;
      self->startNative();
    }
    co_await waiter.wait();
  };
  co_await pc::runOn(strand_, std::move(body));
}

void QuarnNetworkFrameworkConnection::startNative() {
  std::weak_ptr<QuarnNetworkFrameworkConnection> weak = weak_from_this();
  auto onState = [weak](const pn::ConnectionState& state) {
    if (auto self = weak.lock()) self->handleStateUpdate(state);  // on the shared strand already
  };
  std::visit(
      [&](const auto& native) {
        native->setStateUpdateHandler(onState);
        auto starting = [native]() -> awaitable<void> {
          try {
            co_await native->start();
          } catch (...) {
            // The outcome arrives as a state report.
          }
        };
        boost::asio::co_spawn(native->strand(), std::move(starting), boost::asio::detached);
      },
      nativeConnection_);
}

void QuarnNetworkFrameworkConnection::handleStateUpdate(const pn::ConnectionState& state) {
  using Kind = pn::ConnectionState::Kind;
  switch (state.kind) {
    case Kind::setup:
    case Kind::preparing: return;
    case Kind::waiting:
      if (state.error && shouldFailAfterWaiting(*state.error)) failIfStillWaiting(*state.error);
      return;
    case Kind::ready: {
      isStarting_ = false;
      isReady_ = true;
      if (datagramReceivePump_) datagramReceivePump_->start();
      if (streamReceivePump_) streamReceivePump_->start();
      watchPath();
      auto waiters = std::move(startWaiters_);
      startWaiters_.clear();
      for (auto& waiter : waiters) waiter.resume();
      return;
    }
    case Kind::failed:
      fail(state.error ? makeNetworkError(*state.error)
                       : QuarnNetworkError(QuarnNetworkErrorCode::other, "Connection failed."));
      return;
    case Kind::cancelled:
      if (isCancelled_) return;
      cancelOnStrand();
      return;
  }
}

void QuarnNetworkFrameworkConnection::failIfStillWaiting(const pn::NetworkError& error) {
  std::weak_ptr<QuarnNetworkFrameworkConnection> weak = weak_from_this();
  auto mapped = makeNetworkError(error);
  auto body = [weak, mapped]() -> awaitable<void> {
    try {
      co_await pc::sleepFor(std::chrono::seconds(2));
    } catch (...) {
      // A cancelled sleep goes on the same way.
    }
    auto self = weak.lock();
    if (!self) co_return;
    if (!self->isReady_ && self->isStarting_) self->fail(mapped);
  };
  boost::asio::co_spawn(strand_, std::move(body), boost::asio::detached);
}

void QuarnNetworkFrameworkConnection::fail(const QuarnNetworkError& error) {
  if (terminalError_ || isCancelled_) return;
  terminalError_ = error;
  isStarting_ = false;
  if (datagramReceivePump_) datagramReceivePump_->finish(QuarnNetworkFrameworkDatagramReceivePump::Failed{error});
  if (streamReceivePump_) streamReceivePump_->finish(QuarnNetworkFrameworkStreamReceivePump::Failed{error});
  auto waiters = std::move(startWaiters_);
  startWaiters_.clear();
  for (auto& waiter : waiters) waiter.resumeThrowing(error);
  stopWatchingPath();
  events_.finish(QuarnNetworkConnectionEvent::makeFailed(error));
}

// ---------------------------------------------------------------------------
// Cancellation.

awaitable<void> QuarnNetworkFrameworkConnection::cancel() {
  // An accepted connection that never started closes its socket here, on
  // the calling thread, so its peer reads the end of the stream without
  // waiting for the connection's own loop; the rest of the cancel runs there.
  if (const auto* tcp = std::get_if<std::shared_ptr<pn::TcpConnection>>(&nativeConnection_))
    (*tcp)->closeIfNotStarted();
  auto self = shared_from_this();
  auto body = [self]() -> awaitable<void> {
    self->cancelOnStrand();
    co_return;
  };
  co_await pc::runOn(strand_, std::move(body));
}

void QuarnNetworkFrameworkConnection::cancelOnStrand() {
  if (isCancelled_) return;
  isCancelled_ = true;
  auto error = connectionCancelled();
  if (datagramReceivePump_) datagramReceivePump_->cancel(error);
  if (streamReceivePump_) streamReceivePump_->cancel(error);
  cancelNative();
  auto waiters = std::move(startWaiters_);
  startWaiters_.clear();
  for (auto& waiter : waiters) waiter.resumeThrowing(error);
  stopWatchingPath();
  events_.finish(QuarnNetworkConnectionEvent::makeCancelled());
}

void QuarnNetworkFrameworkConnection::cancelNative() {
  std::visit([](const auto& native) { native->cancel(); }, nativeConnection_);
}

// ---------------------------------------------------------------------------
// Send.

awaitable<void> QuarnNetworkFrameworkConnection::send(pf::Bytes data) {
  if (const auto* tcp = std::get_if<std::shared_ptr<pn::TcpConnection>>(&nativeConnection_)) {
    co_await sendOverTcp(*tcp, pf::Bytes(), std::move(data));
    co_return;
  }
  co_await pc::checkCancellation();
  pc::OneShot<void> done;
  sendQueued(std::move(data), [done](std::optional<QuarnNetworkError> error) {
    if (error) {
      done.resumeThrowing(*error);
    } else {
      done.resume();
    }
  });
  co_await done.wait();  // the hand-off is made: a cancelled caller still waits for it
}

awaitable<void> QuarnNetworkFrameworkConnection::sendWithHeader(pf::Bytes header, pf::Bytes data) {
  if (const auto* tcp = std::get_if<std::shared_ptr<pn::TcpConnection>>(&nativeConnection_)) {
    co_await sendOverTcp(*tcp, std::move(header), std::move(data));
    co_return;
  }
  co_await networking::QuarnNetworkConnection::sendWithHeader(std::move(header), std::move(data));
}

awaitable<void> QuarnNetworkFrameworkConnection::sendOverTcp(const std::shared_ptr<pn::TcpConnection>& tcp,
                                                             pf::Bytes header, pf::Bytes data) {
  co_await pc::checkCancellation();
  // On the connection's own loop the bytes go straight to the socket; only
  // what it cannot take yet is waited for.
  auto direct = tcp->sendNow(header, data);
  if (direct.complete) co_return;
  auto done = std::move(direct.rest);
  if (!done) {
    done.emplace();
    tcp->sendQueuedWithHeader(std::move(header), std::move(data),
                              [done = *done](std::optional<pn::NetworkError> error) {
                                if (error) {
                                  done.resumeThrowing(*error);
                                } else {
                                  done.resume();
                                }
                              });
  }
  // The hand-off is made: a cancelled caller still waits for it.
  std::exception_ptr failure;
  try {
    co_await done->wait();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) throw makeNetworkError(failure);
}

void QuarnNetworkFrameworkConnection::sendQueued(pf::Bytes data, SendCompletion completion) {
  auto report = [completion = std::move(completion)](std::optional<pn::NetworkError> error) {
    if (!completion) return;
    if (error) return completion(makeNetworkError(*error));
    completion(std::nullopt);
  };
  std::visit([&](const auto& native) { native->sendQueued(std::move(data), std::move(report)); }, nativeConnection_);
}

// ---------------------------------------------------------------------------
// Receive.

awaitable<std::optional<pf::Bytes>> QuarnNetworkFrameworkConnection::receive(std::int64_t maximumBytes) {
  if (streamReceivePump_) co_return co_await streamReceivePump_->receive(maximumBytes);
  if (datagramReceivePump_) co_return co_await datagramReceivePump_->receive(maximumBytes);
  co_return co_await receiveOnActor(maximumBytes);
}

void QuarnNetworkFrameworkConnection::recycleReceivedBytes(pf::Bytes bytes) {
  if (streamReceivePump_) streamReceivePump_->recycle(std::move(bytes));
}

awaitable<std::optional<pf::Bytes>> QuarnNetworkFrameworkConnection::receiveOnActor(std::int64_t maximumBytes) {
  if (maximumBytes < 1) {
    throw QuarnNetworkError(QuarnNetworkErrorCode::invalidConfiguration, "Receive limit must be positive.");
  }
  co_await pc::checkCancellation();
  if (transportKind_ == networking::QuarnTransportKind::quic) throw quicTransportRemovedError();
  const auto* udp = std::get_if<std::shared_ptr<pn::UdpConnection>>(&nativeConnection_);
  if (!udp) throw QuarnNetworkError(QuarnNetworkErrorCode::unsupported, "Connection cannot receive datagrams.");
  auto result = co_await receiveDatagram(*udp, maximumBytes, datagramReceiveDiagnostics_);
  datagramReceiveDiagnostics_->recordConsumerResume(result.callbackAt, datagramReceiveStrategy_,
                                                    pc::UptimeClock::seconds());
  co_return std::move(result.data);
}

awaitable<QuarnNetworkFrameworkDatagramReceiveResult> QuarnNetworkFrameworkConnection::receiveDatagram(
    std::shared_ptr<pn::UdpConnection> connection, std::int64_t maximumBytes,
    std::shared_ptr<QuarnNetworkFrameworkDatagramReceiveDiagnostics> diagnostics) {
  diagnostics->recordRegistration(pc::UptimeClock::seconds());
  pc::OneShot<QuarnNetworkFrameworkDatagramReceiveResult> done;
  connection->receiveMessage([done, diagnostics, maximumBytes](pn::UdpConnection::Message message) {
    const double callbackAt = pc::UptimeClock::seconds();
    diagnostics->recordCallback(callbackAt);
    if (message.error) return (void)done.resumeThrowing(makeNetworkError(*message.error));
    if (message.content) {
      if (static_cast<std::int64_t>(message.content->size()) > maximumBytes) {
        return (void)done.resumeThrowing(QuarnNetworkError(
            QuarnNetworkErrorCode::other, "Received datagram exceeds the caller's bounded receive size (" +
                                              std::to_string(message.content->size()) + " bytes)."));
      }
      return (void)done.resume({std::move(message.content), callbackAt});
    }
    if (message.isComplete) return (void)done.resume({std::nullopt, callbackAt});
    done.resumeThrowing(noDatagramResult());
  });
  co_return co_await done.wait();
}

// ---------------------------------------------------------------------------
// The path.

networking::QuarnNetworkPath quarnPath(const pn::NetworkPath& path) {
  std::vector<networking::QuarnNetworkInterface> interfaces;
  for (const auto& i : path.interfaces) {
    interfaces.emplace_back(i.name, static_cast<std::int64_t>(i.index), quarnInterfaceType(i.kind));
  }
  auto endpoint = [](const std::optional<pn::NetworkPathEndpoint>& e) -> std::optional<QuarnNetworkEndpoint> {
    if (!e) return std::nullopt;
    return quarnEndpoint(e->address, e->port);
  };
  using Kind = pn::NetworkInterfaceKind;
  return networking::QuarnNetworkPath(
      path.status == pn::NetworkPath::Status::satisfied ? networking::QuarnNetworkPathStatus::satisfied
                                                        : networking::QuarnNetworkPathStatus::unsatisfied,
      std::move(interfaces), false, false, path.supportsIPv4, path.supportsIPv6, path.usesInterfaceKind(Kind::wireless),
      path.usesInterfaceKind(Kind::wired), false, path.usesInterfaceKind(Kind::loopback),
      path.usesInterfaceKind(Kind::other) || path.usesInterfaceKind(Kind::bridge), endpoint(path.localEndpoint),
      endpoint(path.remoteEndpoint));
}

void QuarnNetworkFrameworkConnection::watchPath() {
  if (pathToken_) return;
  const auto& networkNamespace = std::visit(
      [](const auto& native) -> const std::optional<std::filesystem::path>& { return native->parameters().networkNamespace; },
      nativeConnection_);
  pathMonitor_ = pn::PathMonitor::shared(networkNamespace);
  if (!pathMonitor_) return;
  std::weak_ptr<QuarnNetworkFrameworkConnection> weak = weak_from_this();
  pathToken_ = pathMonitor_->subscribe([weak, strand = strand_](const pn::NetworkState& state) {
    boost::asio::post(strand, [weak, state] {
      if (auto self = weak.lock()) self->refreshPath(state);
    });
  });
  if (auto state = pathMonitor_->currentState()) refreshPath(*state);
}

void QuarnNetworkFrameworkConnection::refreshPath(const pn::NetworkState& state) {
  if (terminalError_ || isCancelled_) return;
  std::optional<pn::NetworkPathEndpoint> local, remote;
  std::visit(
      [&](const auto& native) {
        if (auto l = native->localEndpoint()) local = pn::NetworkPathEndpoint{l->address(), l->port()};
        if (auto r = native->remoteEndpoint()) remote = pn::NetworkPathEndpoint{r->address(), r->port()};
      },
      nativeConnection_);
  auto path = pn::pathFor(state, local, remote);
  if (nativePath_ == path) return;
  nativePath_ = path;
  events_.publishPath(quarnPath(path));
}

void QuarnNetworkFrameworkConnection::stopWatchingPath() {
  if (pathMonitor_ && pathToken_) pathMonitor_->unsubscribe(*pathToken_);
  pathToken_.reset();
}

// ---------------------------------------------------------------------------
// Endpoints, path and events.

awaitable<std::optional<QuarnNetworkEndpoint>> QuarnNetworkFrameworkConnection::localEndpoint() {
  if (auto path = events_.currentPath(); path && path->localEndpoint()) co_return path->localEndpoint();
  if (const auto* tcp = std::get_if<std::shared_ptr<pn::TcpConnection>>(&nativeConnection_)) {
    if (auto local = (*tcp)->localEndpoint()) co_return quarnEndpoint(local->address(), local->port());
  } else {
    const auto& udp = std::get<std::shared_ptr<pn::UdpConnection>>(nativeConnection_);
    if (auto local = udp->localEndpoint()) co_return quarnEndpoint(local->address(), local->port());
  }
  co_return std::nullopt;
}

awaitable<std::optional<networking::QuarnNetworkPath>> QuarnNetworkFrameworkConnection::currentPath() {
  co_return events_.currentPath();
}

awaitable<pc::AsyncStream<QuarnNetworkConnectionEvent>> QuarnNetworkFrameworkConnection::makeEventStream() {
  co_return events_.makeStream();
}

}  // namespace quarn
