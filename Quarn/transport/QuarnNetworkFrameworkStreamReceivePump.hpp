// Turns the callback-style receive of a stream socket into a bounded,
// pull-style byte source with one suspended reader at a time. The pump keeps
// one receive outstanding at the driver while its queue has room for one more
// largest chunk, queues what arrives, and hands it out on request (never
// joining two chunks; splitting one when the reader asks for less). A
// generation counter voids every driver completion armed before the last
// state change.
//
//   auto pump = QuarnNetworkFrameworkStreamReceivePump::make(std::move(driver), 262144, 8388608, 256);
//   pump->start();                                   // once the socket is ready
//   auto bytes = co_await pump->receive(65536);      // none at the end of the stream
//   pump->cancel(QuarnNetworkError(QuarnNetworkErrorCode::cancelled, "Connection cancelled."));
//
// Thread-safe: one lock guards the state; the driver's completion may run on
// any thread but never inside armReceive.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "platform/concurrency/OneShot.hpp"
#include "platform/foundation/Bytes.hpp"
#include "quarn-networking/QuarnNetworkError.hpp"

namespace quarn {

/// What one driver receive reports: bytes (and whether the stream ends after
/// them), a failure, or the end of the stream without bytes.
struct QuarnNetworkFrameworkStreamReceiveEvent {
  struct Chunk {
    platform::foundation::Bytes bytes;
    bool endOfStream = false;
  };
  struct Closed {};
  std::variant<Chunk, networking::QuarnNetworkError, Closed> value;
};

class QuarnNetworkFrameworkStreamReceiveDriver {
 public:
  using Completion = std::function<void(QuarnNetworkFrameworkStreamReceiveEvent)>;
  virtual ~QuarnNetworkFrameworkStreamReceiveDriver() = default;
  /// Starts one receive of at most `maximumLength` bytes; `completion` runs
  /// exactly once, later, never inside this call.
  virtual void armReceive(std::int64_t maximumLength, Completion completion) = 0;
  /// Takes back the storage of a chunk the reader no longer needs (any
  /// thread); a driver may read into it later. Dropped by default.
  virtual void recycle(platform::foundation::Bytes) {}
};

class QuarnNetworkFrameworkStreamReceivePump
    : public std::enable_shared_from_this<QuarnNetworkFrameworkStreamReceivePump> {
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

  static constexpr const char* capacityExceededDetail =
      "Network.framework stream receive exceeded its bounded capacity.";

  /// Bounds below 1 become 1; one receive never asks for more than the queue holds.
  [[nodiscard]] static std::shared_ptr<QuarnNetworkFrameworkStreamReceivePump> make(
      std::unique_ptr<QuarnNetworkFrameworkStreamReceiveDriver> driver, std::int64_t maximumReceiveBytes,
      std::int64_t maximumQueuedBytes, std::int64_t maximumQueuedChunkCount);

  /// Arms the first receive; later calls, or calls after the end, do nothing.
  void start();
  /// At most `maximumBytes` bytes of one queued chunk; none once the stream
  /// closed and everything was read. Fails with invalidConfiguration for a
  /// limit below 1 or a second concurrent reader, with the stored error after
  /// a failure or cancel, and with CancellationError when the reader is cancelled.
  boost::asio::awaitable<std::optional<Bytes>> receive(std::int64_t maximumBytes);
  /// Hands the storage of a chunk that was read and copied back to the driver.
  void recycle(Bytes bytes) { driver_->recycle(std::move(bytes)); }
  /// Ends the stream as a driver event would; queued bytes stay readable.
  void finish(TerminalState state);
  /// Ends the stream, drops the queue and fails the waiting reader with `error`.
  void cancel(networking::QuarnNetworkError error);

  [[nodiscard]] std::int64_t maximumReceiveBytes() const noexcept { return maximumReceiveBytes_; }
  [[nodiscard]] std::int64_t queuedBytesForTesting() const;
  [[nodiscard]] bool hasWaitingReaderForTesting() const;

 private:
  struct ReceiveWaiter {
    std::uint64_t id;
    std::int64_t maximumBytes;
    platform::concurrency::OneShot<std::optional<Bytes>> continuation;
  };
  struct Resumption {
    std::optional<ReceiveWaiter> waiter;
    std::optional<Bytes> bytes;
    std::exception_ptr error;
    void run();
  };

  QuarnNetworkFrameworkStreamReceivePump(std::unique_ptr<QuarnNetworkFrameworkStreamReceiveDriver> driver,
                                         std::int64_t maximumReceiveBytes, std::int64_t maximumQueuedBytes,
                                         std::int64_t maximumQueuedChunkCount);

  // Under the lock.
  void armLocked();
  Bytes takeLocked(std::int64_t n);
  [[nodiscard]] std::int64_t unreadChunkCountLocked() const;
  void endLocked(TerminalState state, Resumption& resumption);
  void handle(QuarnNetworkFrameworkStreamReceiveEvent event, std::uint64_t generation);
  [[nodiscard]] std::exception_ptr terminalErrorLocked() const;

  const std::unique_ptr<QuarnNetworkFrameworkStreamReceiveDriver> driver_;
  const std::int64_t maximumReceiveBytes_;
  const std::int64_t maximumQueuedBytes_;
  const std::int64_t maximumQueuedChunkCount_;

  mutable std::mutex lock_;
  bool started_ = false;
  bool receiveArmed_ = false;
  std::uint64_t callbackGeneration_ = 0;
  std::vector<Bytes> queuedChunks_;
  std::size_t queuedChunkHeadIndex_ = 0;
  std::size_t queuedChunkHeadOffset_ = 0;
  std::int64_t queuedChunkBytes_ = 0;
  std::optional<ReceiveWaiter> receiveWaiter_;
  std::optional<TerminalState> terminalState_;
  std::uint64_t nextWaiterID_ = 0;
};

}  // namespace quarn
