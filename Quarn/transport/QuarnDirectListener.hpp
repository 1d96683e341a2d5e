// Accepts direct connections on a port through any backend listener and
// hands each, in arrival order and one at a time, to a callback.
//
//   auto direct = QuarnDirectListener::make(backend.makeListener(QuarnTransportKind::tcp, configuration));
//   auto port = co_await direct->start(0, [](std::shared_ptr<QuarnNetworkConnection> c) -> awaitable<void> { ... });
//   co_await direct->stop();
//
// The accept loop exists before the wrapped listener starts, runs off the
// listener's strand, and takes the next connection only after the callback
// returned. A connection that arrives once the loop is stopped is cancelled.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "platform/concurrency/Runtime.hpp"
#include "platform/concurrency/Task.hpp"
#include "quarn-networking/QuarnNetworkListener.hpp"

namespace quarn {

class QuarnDirectTransportListener {
 public:
  using ConnectionHandler =
      std::function<boost::asio::awaitable<void>(std::shared_ptr<networking::QuarnNetworkConnection>)>;
  virtual ~QuarnDirectTransportListener() = default;
  /// The bound port; throws the wrapped listener's start error.
  virtual boost::asio::awaitable<std::uint16_t> start(std::uint16_t port, ConnectionHandler onConnection) = 0;
  virtual boost::asio::awaitable<void> stop() = 0;
};

class QuarnDirectListener final : public QuarnDirectTransportListener,
                                  public std::enable_shared_from_this<QuarnDirectListener> {
 public:
  [[nodiscard]] static std::shared_ptr<QuarnDirectListener> make(
      std::shared_ptr<networking::QuarnNetworkListener> listener);

  boost::asio::awaitable<std::uint16_t> start(std::uint16_t port, ConnectionHandler onConnection) override;
  /// Works in any state; the wrapped listener's cancel() runs (again, harmlessly, from the loop).
  boost::asio::awaitable<void> stop() override;

 private:
  explicit QuarnDirectListener(std::shared_ptr<networking::QuarnNetworkListener> listener)
      : listener_(std::move(listener)) {}

  const std::shared_ptr<networking::QuarnNetworkListener> listener_;
  const platform::concurrency::Strand strand_ = platform::concurrency::makeStrand();
  void cancelAcceptLoop();  // on the strand

  std::optional<platform::concurrency::Task<void>> acceptTask_;  // on the strand
  std::shared_ptr<std::atomic<bool>> acceptStopped_;             // on the strand
};

}  // namespace quarn
