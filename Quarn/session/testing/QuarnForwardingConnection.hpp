// A backend connection that hands every call to another one: the base of a
// test's connection that changes one thing (what it receives, say) and
// passes everything else through.
//
//   class Dropping final : public QuarnForwardingConnection {
//     using QuarnForwardingConnection::QuarnForwardingConnection;
//     boost::asio::awaitable<std::optional<Bytes>> receive(std::int64_t maximumBytes) override { ... }
//   };
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "platform/concurrency/AsyncStream.hpp"
#include "platform/foundation/Bytes.hpp"
#include "quarn-networking/QuarnNetworkConnection.hpp"

namespace quarn::testing {

class QuarnForwardingConnection : public networking::QuarnNetworkConnection {
 public:
  explicit QuarnForwardingConnection(std::shared_ptr<networking::QuarnNetworkConnection> inner)
      : inner_(std::move(inner)) {}
  networking::QuarnTransportKind transportKind() const override { return inner_->transportKind(); }
  networking::QuarnNetworkEndpoint remoteEndpoint() const override { return inner_->remoteEndpoint(); }
  boost::asio::awaitable<std::optional<networking::QuarnNetworkEndpoint>> localEndpoint() override {
    co_return co_await inner_->localEndpoint();
  }
  boost::asio::awaitable<void> start() override { co_await inner_->start(); }
  boost::asio::awaitable<void> send(platform::foundation::Bytes data) override {
    co_await inner_->send(std::move(data));
  }
  boost::asio::awaitable<std::optional<platform::foundation::Bytes>> receive(std::int64_t maximumBytes) override {
    co_return co_await inner_->receive(maximumBytes);
  }
  boost::asio::awaitable<platform::concurrency::AsyncStream<networking::QuarnNetworkConnectionEvent>> makeEventStream()
      override {
    co_return co_await inner_->makeEventStream();
  }
  boost::asio::awaitable<void> cancel() override { co_await inner_->cancel(); }

 protected:
  const std::shared_ptr<networking::QuarnNetworkConnection> inner_;
};

}  // namespace quarn::testing
