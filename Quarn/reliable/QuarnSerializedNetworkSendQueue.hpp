// Turns fire-and-forget sends from synchronous code into strictly sequential
// awaited sends on one connection: sends leave in enqueue order, one at a
// time, and every send's completion runs exactly once.
//
//   auto queue = QuarnSerializedNetworkSendQueue::make(connection);
//   queue->enqueue(datagram, [](std::exception_ptr error) { ... });   // any thread
//   queue->close();                                                   // fails what has not started
//
// The first failed send closes the queue for good: that send and every send
// still waiting receive the connection's error, and later sends the closed
// error (QuarnNetworkError closed, "Network send queue is closed."). Closing,
// or destroying the queue, fails the waiting sends with the closed error but
// leaves a send in flight to complete with the connection's own result.
// Completions never run under the queue's lock, so they may enqueue or close.
#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/foundation/Bytes.hpp"
#include "quarn-networking/QuarnNetworkConnection.hpp"

namespace quarn {

class QuarnSerializedNetworkSendQueue : public std::enable_shared_from_this<QuarnSerializedNetworkSendQueue> {
 public:
  using Completion = std::function<void(std::exception_ptr)>;

  static constexpr const char* closedDetail = "Network send queue is closed.";

  [[nodiscard]] static std::shared_ptr<QuarnSerializedNetworkSendQueue> make(
      std::shared_ptr<networking::QuarnNetworkConnection> connection);
  /// Fails the sends that are still waiting with the closed error.
  ~QuarnSerializedNetworkSendQueue();
  QuarnSerializedNetworkSendQueue(const QuarnSerializedNetworkSendQueue&) = delete;
  QuarnSerializedNetworkSendQueue& operator=(const QuarnSerializedNetworkSendQueue&) = delete;

  /// Safe from any thread; never blocks on the network. On a closed queue the
  /// completion runs at once on the calling thread.
  void enqueue(platform::foundation::Bytes data, Completion completion);
  /// Idempotent; fails every send not yet started, in enqueue order.
  void close();

  [[nodiscard]] bool isClosed() const;

 private:
  struct PendingSend {
    platform::foundation::Bytes data;
    Completion completion;
  };

  explicit QuarnSerializedNetworkSendQueue(std::shared_ptr<networking::QuarnNetworkConnection> connection);
  static boost::asio::awaitable<void> drain(std::weak_ptr<QuarnSerializedNetworkSendQueue> weak,
                                            std::shared_ptr<networking::QuarnNetworkConnection> connection);
  static std::exception_ptr closedError();

  const std::shared_ptr<networking::QuarnNetworkConnection> connection_;
  mutable std::mutex lock_;
  std::deque<PendingSend> pendingSends_;
  bool isDraining_ = false;
  bool isClosed_ = false;
};

}  // namespace quarn
