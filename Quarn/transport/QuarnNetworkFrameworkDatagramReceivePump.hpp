// Keeps a UDP connection receiving without pause and hands its datagrams,
// whole and in arrival order, to one suspended reader at a time. From start()
// to the end one driver receive is always armed: it is re-armed in the same
// locked step that handles each callback. Datagrams that arrive while nobody
// reads wait in a queue bounded in bytes and count; one that does not fit is
// discarded and fails the pump. Each registration, callback and hand-over is
// timed into the connection's receive diagnostics.
//
//   auto pump = QuarnNetworkFrameworkDatagramReceivePump::make(std::move(driver), diagnostics,
//                                                              QuarnNetworkFrameworkDatagramReceiveStrategy::direct,
//                                                              33554432, 8192);
//   pump->start();                                   // once the connection is ready
//   auto datagram = co_await pump->receive(65536);   // none once closed and drained
//
// Thread-safe; lock order: the pump's lock, then the diagnostics'.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Quarn/transport/QuarnNetworkFrameworkDatagramReceiveDiagnostics.hpp"
#include "platform/concurrency/OneShot.hpp"
#include "platform/foundation/Bytes.hpp"
#include "quarn-networking/QuarnNetworkError.hpp"

namespace quarn {

/// What one driver receive reports: a datagram (possibly empty), a failure, or the end.
struct QuarnNetworkFrameworkDatagramReceiveEvent {
  struct Closed {};
  std::variant<platform::foundation::Bytes, networking::QuarnNetworkError, Closed> value;
};

class QuarnNetworkFrameworkDatagramReceiveDriver {
 public:
  using Completion = std::function<void(QuarnNetworkFrameworkDatagramReceiveEvent)>;
  virtual ~QuarnNetworkFrameworkDatagramReceiveDriver() = default;
  /// Starts one message receive; `completion` runs exactly once, later,
  /// never inside this call (the pump holds its lock around it).
  virtual void armReceive(Completion completion) = 0;
};

class QuarnNetworkFrameworkDatagramReceivePump
    : public std::enable_shared_from_this<QuarnNetworkFrameworkDatagramReceivePump> {
 public:
  using Bytes = platform::foundation::Bytes;
  struct Failed {
    networking::QuarnNetworkError error;
  };
  struct Cancelled {
    networking::QuarnNetworkError error;
  };
  struct Closed {};
  using TerminalState = std::variant<Failed, Cancelled, Closed>;
  struct QueuedDatagram {
    Bytes data;
    double callbackAt = 0;
  };

  static constexpr const char* capacityExceededDetail =
      "Network.framework UDP receive buffering exceeded its bounded capacity.";

  /// Bounds below 1 become 1.
  [[nodiscard]] static std::shared_ptr<QuarnNetworkFrameworkDatagramReceivePump> make(
      std::unique_ptr<QuarnNetworkFrameworkDatagramReceiveDriver> driver,
      std::shared_ptr<QuarnNetworkFrameworkDatagramReceiveDiagnostics> diagnostics,
      QuarnNetworkFrameworkDatagramReceiveStrategy strategy, std::int64_t maximumQueuedBytes,
      std::int64_t maximumQueuedCount);

  /// Arms the first receive; later calls, or calls after the end, do nothing.
  void start();
  /// The next datagram, whole; none once the pump closed and the queue is
  /// drained. Fails with invalidConfiguration for a limit below 1 or a second
  /// concurrent reader, with "other" for a datagram above the limit (which is
  /// consumed), with the stored error after a failure or cancel, and with
  /// CancellationError when the reader's task is cancelled.
  boost::asio::awaitable<std::optional<Bytes>> receive(std::int64_t maximumBytes);
  /// Ends the pump as a driver event would; queued datagrams stay readable.
  void finish(TerminalState state);
  /// Ends the pump, drops the queue and fails the waiting reader with `error`.
  void cancel(networking::QuarnNetworkError error);

  [[nodiscard]] std::int64_t maximumQueuedBytes() const noexcept { return maximumQueuedBytes_; }
  [[nodiscard]] std::int64_t maximumQueuedCount() const noexcept { return maximumQueuedCount_; }

 private:
  struct ReceiveWaiter {
    std::uint64_t id;
    platform::concurrency::OneShot<std::optional<QueuedDatagram>> continuation;
  };
  struct Resumption {
    std::optional<ReceiveWaiter> waiter;
    std::optional<QueuedDatagram> datagram;
    std::exception_ptr error;
    void run();
  };

  QuarnNetworkFrameworkDatagramReceivePump(std::unique_ptr<QuarnNetworkFrameworkDatagramReceiveDriver> driver,
                                           std::shared_ptr<QuarnNetworkFrameworkDatagramReceiveDiagnostics> diagnostics,
                                           QuarnNetworkFrameworkDatagramReceiveStrategy strategy,
                                           std::int64_t maximumQueuedBytes, std::int64_t maximumQueuedCount);

  // Under the lock.
  void armLocked(std::uint64_t generation);
  [[nodiscard]] std::optional<QueuedDatagram> takeLocked();
  [[nodiscard]] std::int64_t unreadCountLocked() const;
  [[nodiscard]] std::exception_ptr terminalErrorLocked() const;
  void handle(QuarnNetworkFrameworkDatagramReceiveEvent event, std::uint64_t generation);
  boost::asio::awaitable<std::optional<Bytes>> deliver(std::optional<QueuedDatagram> datagram,
                                                       std::int64_t maximumBytes);

  const std::unique_ptr<QuarnNetworkFrameworkDatagramReceiveDriver> driver_;
  const std::shared_ptr<QuarnNetworkFrameworkDatagramReceiveDiagnostics> diagnostics_;
  const QuarnNetworkFrameworkDatagramReceiveStrategy strategy_;
  const std::int64_t maximumQueuedBytes_;
  const std::int64_t maximumQueuedCount_;

  mutable std::mutex lock_;
  bool started_ = false;
  bool receiveArmed_ = false;
  std::uint64_t callbackGeneration_ = 0;
  std::vector<QueuedDatagram> queuedDatagrams_;
  std::size_t queuedDatagramHeadIndex_ = 0;
  std::int64_t queuedDatagramBytes_ = 0;
  std::optional<ReceiveWaiter> receiveWaiter_;
  std::optional<TerminalState> terminalState_;
  std::uint64_t nextWaiterID_ = 0;
};

}  // namespace quarn
