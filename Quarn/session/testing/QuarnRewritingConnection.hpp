// A backend connection that hands every outgoing send to a test's rewrite
// (which may record it, or change it in place) and passes everything else
// through: a replayed or forged hello on a real connection.
//
//   options.wrapInitiatorConnection = [](auto inner) {
//     return std::make_shared<QuarnRewritingConnection>(inner, [](std::size_t index, Bytes& bytes) { ... });
//   };
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "platform/concurrency/AsyncStream.hpp"
#include "platform/foundation/Bytes.hpp"
#include "quarn-networking/QuarnNetworkConnection.hpp"

namespace quarn::testing {

class QuarnRewritingConnection final : public networking::QuarnNetworkConnection {
 public:
  /// Called under the connection's lock with the send's index, in send order.
  using Rewrite = std::function<void(std::size_t sendIndex, platform::foundation::Bytes&)>;
  QuarnRewritingConnection(std::shared_ptr<networking::QuarnNetworkConnection> inner, Rewrite rewrite)
      : inner_(std::move(inner)), rewrite_(std::move(rewrite)) {}
  networking::QuarnTransportKind transportKind() const override { return inner_->transportKind(); }
  networking::QuarnNetworkEndpoint remoteEndpoint() const override { return inner_->remoteEndpoint(); }
  boost::asio::awaitable<std::optional<networking::QuarnNetworkEndpoint>> localEndpoint() override {
    co_return co_await inner_->localEndpoint();
  }
  boost::asio::awaitable<void> start() override { co_await inner_->start(); }
  boost::asio::awaitable<void> send(platform::foundation::Bytes data) override {
    {
      std::lock_guard guard(lock_);
      rewrite_(sends_++, data);
    }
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

 private:
  std::shared_ptr<networking::QuarnNetworkConnection> inner_;
  Rewrite rewrite_;
  std::mutex lock_;
  std::size_t sends_ = 0;
};

}  // namespace quarn::testing
