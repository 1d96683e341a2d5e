// A small TCP-only backend over Asio, used to run the contract checks of
// the connection, listener and backend contracts in this module's own tests.
// It serves resolved numeric addresses only.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "platform/concurrency/Actor.hpp"
#include "platform/concurrency/Runtime.hpp"
#include "quarn-networking/QuarnNetworkBackend.hpp"
#include "quarn-networking/QuarnNetworkConnectionEventHub.hpp"

namespace loopback_backend {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using platform::concurrency::AsyncStream;
using platform::concurrency::Strand;
using platform::foundation::Bytes;
using namespace quarn::networking;

inline QuarnNetworkError networkError(const boost::system::error_code& error) {
  if (error == asio::error::connection_refused) return {QuarnNetworkErrorCode::connectionRefused, error.message()};
  if (error == asio::error::operation_aborted) return {QuarnNetworkErrorCode::cancelled, "Connection cancelled."};
  if (error == asio::error::timed_out) return {QuarnNetworkErrorCode::timedOut, error.message()};
  return {QuarnNetworkErrorCode::other, error.message()};
}

inline QuarnNetworkEndpoint endpointOf(const tcp::endpoint& e) {
  return QuarnNetworkEndpoint::makeHostPort(QuarnNetworkHost{e.address().to_string()}, e.port());
}

class Connection final : public QuarnNetworkConnection, public std::enable_shared_from_this<Connection> {
 public:
  Connection(Strand strand, QuarnNetworkEndpoint remote, std::optional<tcp::socket> accepted)
      : strand_(std::move(strand)), remote_(std::move(remote)), socket_(strand_), accepted_(accepted.has_value()) {
    if (accepted) socket_ = std::move(*accepted);
  }

  QuarnTransportKind transportKind() const override { return QuarnTransportKind::tcp; }
  QuarnNetworkEndpoint remoteEndpoint() const override { return remote_; }

  awaitable<std::optional<QuarnNetworkEndpoint>> localEndpoint() override {
    return platform::concurrency::runOn(executor_, [self = shared_from_this()]() -> awaitable<std::optional<QuarnNetworkEndpoint>> {
      boost::system::error_code error;
      auto local = self->socket_.local_endpoint(error);
      if (error) co_return std::nullopt;
      co_return endpointOf(local);
    });
  }

  awaitable<std::optional<QuarnNetworkPath>> currentPath() override { co_return hub_.currentPath(); }

  awaitable<void> start() override {
    return platform::concurrency::runOn(executor_, [self = shared_from_this()]() -> awaitable<void> {
      if (self->cancelled_) throw QuarnNetworkError(QuarnNetworkErrorCode::cancelled, "Connection cancelled.");
      if (!self->accepted_) {
        auto hostPort = *self->remote_.hostPort();
        boost::system::error_code error;
        auto address = asio::ip::make_address(hostPort.host.rawValue, error);
        if (error) throw QuarnNetworkError(QuarnNetworkErrorCode::unsupported, "Only numeric addresses are served.");
        co_await self->socket_.async_connect(tcp::endpoint(address, hostPort.port),
                                             asio::redirect_error(asio::use_awaitable, error));
        if (self->cancelled_) throw QuarnNetworkError(QuarnNetworkErrorCode::cancelled, "Connection cancelled.");
        if (error) {
          auto failure = networkError(error);
          self->hub_.finish(QuarnNetworkConnectionEvent::makeFailed(failure));
          throw failure;
        }
      }
      boost::system::error_code error;
      auto local = self->socket_.local_endpoint(error);
      self->hub_.publishPath(QuarnNetworkPath(
          QuarnNetworkPathStatus::satisfied, {QuarnNetworkInterface("lo", 1, QuarnNetworkInterfaceType::loopback)},
          false, false, true, false, false, false, false, true, false,
          error ? std::nullopt : std::optional(endpointOf(local)), self->remote_));
    });
  }

  awaitable<void> send(Bytes data) override {
    return platform::concurrency::runOn(executor_, [self = shared_from_this(), data = std::move(data)]() -> awaitable<void> {
      if (self->cancelled_) throw QuarnNetworkError(QuarnNetworkErrorCode::cancelled, "Connection cancelled.");
      boost::system::error_code error;
      co_await asio::async_write(self->socket_, asio::buffer(data), asio::redirect_error(asio::use_awaitable, error));
      if (self->cancelled_) throw QuarnNetworkError(QuarnNetworkErrorCode::cancelled, "Connection cancelled.");
      if (error) throw networkError(error);
    });
  }

  awaitable<std::optional<Bytes>> receive(std::int64_t maximumBytes) override {
    return platform::concurrency::runOn(executor_, [self = shared_from_this(), maximumBytes]() -> awaitable<std::optional<Bytes>> {
      if (maximumBytes < 1)
        throw QuarnNetworkError(QuarnNetworkErrorCode::invalidConfiguration, "Receive limit must be at least 1.");
      if (self->cancelled_) throw QuarnNetworkError(QuarnNetworkErrorCode::cancelled, "Connection cancelled.");
      Bytes buffer(static_cast<std::size_t>(std::min<std::int64_t>(maximumBytes, 65536)));
      boost::system::error_code error;
      auto n = co_await self->socket_.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, error));
      if (self->cancelled_) throw QuarnNetworkError(QuarnNetworkErrorCode::cancelled, "Connection cancelled.");
      if (error == asio::error::eof) co_return std::nullopt;
      if (error) throw networkError(error);
      buffer.resize(n);
      co_return buffer;
    });
  }

  awaitable<AsyncStream<QuarnNetworkConnectionEvent>> makeEventStream() override { co_return hub_.makeStream(); }

  awaitable<void> cancel() override {
    return platform::concurrency::runOn(executor_, [self = shared_from_this()]() -> awaitable<void> {
      if (self->cancelled_) co_return;
      self->cancelled_ = true;
      boost::system::error_code ignored;
      self->socket_.close(ignored);
      self->hub_.finish(QuarnNetworkConnectionEvent::makeCancelled());
    });
  }

 private:
  Strand strand_;
  // runOn() keeps a reference to its executor while it runs: pass it this
  // member, never a temporary converted from the strand.
  platform::concurrency::Executor executor_{strand_};
  QuarnNetworkEndpoint remote_;
  tcp::socket socket_;
  bool accepted_;
  bool cancelled_ = false;
  QuarnNetworkConnectionEventHub hub_;
};

class Listener final : public QuarnNetworkListener, public std::enable_shared_from_this<Listener> {
 public:
  Listener() : strand_(platform::concurrency::makeStrand()), acceptor_(strand_) {
    auto [stream, continuation] = AsyncStream<std::shared_ptr<QuarnNetworkConnection>>::makeStream();
    stream_ = std::move(stream);
    continuation_ = continuation;
  }

  QuarnTransportKind transportKind() const override { return QuarnTransportKind::tcp; }

  awaitable<std::uint16_t> start(std::uint16_t port) override {
    return platform::concurrency::runOn(executor_, [self = shared_from_this(), port]() -> awaitable<std::uint16_t> {
      boost::system::error_code error;
      tcp::endpoint at(asio::ip::make_address("127.0.0.1"), port);
      self->acceptor_.open(at.protocol(), error);
      if (!error) self->acceptor_.bind(at, error);
      if (!error) self->acceptor_.listen(asio::socket_base::max_listen_connections, error);
      if (error) throw networkError(error);
      asio::co_spawn(self->strand_, self->acceptLoop(), asio::detached);
      co_return self->acceptor_.local_endpoint().port();
    });
  }

  awaitable<AsyncStream<std::shared_ptr<QuarnNetworkConnection>>> makeConnectionStream() override { co_return stream_; }

  awaitable<void> cancel() override {
    return platform::concurrency::runOn(executor_, [self = shared_from_this()]() -> awaitable<void> {
      boost::system::error_code ignored;
      self->acceptor_.close(ignored);
      self->continuation_.finish();
      co_return;
    });
  }

 private:
  awaitable<void> acceptLoop() {
    auto self = shared_from_this();
    for (;;) {
      boost::system::error_code error;
      auto connectionStrand = platform::concurrency::makeStrand();
      tcp::socket socket(connectionStrand);
      co_await acceptor_.async_accept(socket, asio::redirect_error(asio::use_awaitable, error));
      if (error) break;
      boost::system::error_code ignored;
      auto remote = endpointOf(socket.remote_endpoint(ignored));
      continuation_.yield(std::make_shared<Connection>(connectionStrand, remote, std::move(socket)));
    }
    continuation_.finish();
  }

  Strand strand_;
  platform::concurrency::Executor executor_{strand_};
  tcp::acceptor acceptor_;
  AsyncStream<std::shared_ptr<QuarnNetworkConnection>> stream_;
  AsyncStream<std::shared_ptr<QuarnNetworkConnection>>::Continuation continuation_;
};

class Backend final : public QuarnNetworkBackend {
 public:
  std::shared_ptr<QuarnNetworkConnection> makeConnection(const QuarnNetworkEndpoint& endpoint,
                                                         QuarnTransportKind transport,
                                                         const QuarnNetworkConnectionConfiguration&) override {
    if (transport != QuarnTransportKind::tcp)
      throw QuarnNetworkError(QuarnNetworkErrorCode::unsupported, "Only TCP is served.");
    if (!endpoint.hostPort())
      throw QuarnNetworkError(QuarnNetworkErrorCode::unsupported, "Only host-and-port endpoints are served.");
    return std::make_shared<Connection>(platform::concurrency::makeStrand(), endpoint, std::nullopt);
  }

  std::shared_ptr<QuarnNetworkListener> makeListener(QuarnTransportKind transport,
                                                     const QuarnNetworkListenerConfiguration&) override {
    if (transport != QuarnTransportKind::tcp)
      throw QuarnNetworkError(QuarnNetworkErrorCode::unsupported, "Only TCP is served.");
    return std::make_shared<Listener>();
  }
};

}  // namespace loopback_backend
