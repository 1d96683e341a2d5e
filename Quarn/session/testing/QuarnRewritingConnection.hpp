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

#include "Quarn/session/testing/QuarnForwardingConnection.hpp"
#include "platform/concurrency/AsyncStream.hpp"
#include "platform/foundation/Bytes.hpp"
#include "quarn-networking/QuarnNetworkConnection.hpp"

namespace quarn::testing {

class QuarnRewritingConnection final : public QuarnForwardingConnection {
 public:
  /// Called under the connection's lock with the send's index, in send order.
  using Rewrite = std::function<void(std::size_t sendIndex, platform::foundation::Bytes&)>;
  QuarnRewritingConnection(std::shared_ptr<networking::QuarnNetworkConnection> inner, Rewrite rewrite)
      : QuarnForwardingConnection(std::move(inner)), rewrite_(std::move(rewrite)) {}
  boost::asio::awaitable<void> send(platform::foundation::Bytes data) override {
    {
      std::lock_guard guard(lock_);
      rewrite_(sends_++, data);
    }
    co_await inner_->send(std::move(data));
  }

 private:
  Rewrite rewrite_;
  std::mutex lock_;
  std::size_t sends_ = 0;
};

}  // namespace quarn::testing
