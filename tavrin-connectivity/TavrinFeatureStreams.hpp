// Product code on Quarn multiplexed streams without the control channel's
// machinery:
// - TavrinFeatureStream: one labelled stream of a feature's own traffic, raw
//   payloads in, reliable sends out, no framing and no lane;
// - TavrinIncomingMediaStream: what media receivers need of a stream, singly
//   or in batches, with TavrinQuarnIncomingMediaStream over a Quarn stream;
// - TavrinStreamReceiveSource: a payload sequence in the one-receive-at-a-
//   time completion style of a network connection's receive.
//
//   auto source = TavrinStreamReceiveSource::make(stream->incomingBytes());
//   source->receiveNext([](std::optional<Bytes> content, std::optional<TavrinReceiveContentContext>,
//                          bool isComplete, std::exception_ptr error) { ... });
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "Quarn/session/QuarnMultiplexedStream.hpp"
#include "Quarn/session-records/QuarnIncomingByteSequence.hpp"
#include "platform/concurrency/OneShot.hpp"
#include "platform/foundation/Bytes.hpp"

namespace tavrin::connectivity {

/// Wraps one stream; immutable, usable from any task. Dropping it neither
/// closes the stream nor sends anything.
class TavrinFeatureStream {
 public:
  TavrinFeatureStream(std::shared_ptr<quarn::QuarnMultiplexedStream> stream, std::string label);

  [[nodiscard]] const std::string& label() const noexcept { return label_; }
  /// The stream's own sequence, taken at construction: a payload read here is gone from the stream.
  [[nodiscard]] quarn::QuarnIncomingByteSequence& incomingBytes() noexcept { return incomingBytes_; }
  [[nodiscard]] const std::shared_ptr<quarn::QuarnMultiplexedStream>& stream() const noexcept { return stream_; }

  /// One payload, reliably; the stream's errors (an empty payload among them).
  boost::asio::awaitable<void> send(platform::foundation::Bytes payload) const;
  boost::asio::awaitable<void> close() const;

 private:
  std::string label_;
  quarn::QuarnIncomingByteSequence incomingBytes_;
  std::shared_ptr<quarn::QuarnMultiplexedStream> stream_;
};

/// A stream from which media payloads are received, singly or in batches.
class TavrinIncomingMediaStream {
 public:
  using BatchHandler = std::function<void(std::vector<platform::foundation::Bytes>)>;
  virtual ~TavrinIncomingMediaStream() = default;
  [[nodiscard]] virtual quarn::QuarnIncomingByteSequence incomingBytes() = 0;
  virtual void setIncomingBytesImmediateBatchHandler(std::int64_t maxBatchSize, BatchHandler handler) = 0;
  virtual void clearIncomingBytesBatchHandler() = 0;
};

/// A Quarn stream through its members of the same names.
class TavrinQuarnIncomingMediaStream final : public TavrinIncomingMediaStream {
 public:
  explicit TavrinQuarnIncomingMediaStream(std::shared_ptr<quarn::QuarnMultiplexedStream> stream)
      : stream_(std::move(stream)) {}
  [[nodiscard]] quarn::QuarnIncomingByteSequence incomingBytes() override { return stream_->incomingBytes(); }
  void setIncomingBytesImmediateBatchHandler(std::int64_t maxBatchSize, BatchHandler handler) override;
  void clearIncomingBytesBatchHandler() override { stream_->clearIncomingBytesBatchHandler(); }

 private:
  std::shared_ptr<quarn::QuarnMultiplexedStream> stream_;
};

/// The content context of a receive; never present here.
struct TavrinReceiveContentContext {};

/// Hands out a payload sequence one receive at a time. A pump task reads the
/// sequence into a buffer; it pauses while the buffer holds a stream's
/// default bounds (256 payloads or 64 MiB), so that the stream's own limits
/// apply behind it. The source lives until its sequence ends.
class TavrinStreamReceiveSource : public std::enable_shared_from_this<TavrinStreamReceiveSource> {
 public:
  /// content, context (always absent), isComplete, error (a cancellation for a displaced receive, else none).
  using Completion = std::function<void(std::optional<platform::foundation::Bytes>,
                                        std::optional<TavrinReceiveContentContext>, bool, std::exception_ptr)>;

  static constexpr std::size_t maximumBufferedPayloads = 256;
  static constexpr std::size_t maximumBufferedBytes = 64ull * 1024 * 1024;

  /// Starts the pump.
  [[nodiscard]] static std::shared_ptr<TavrinStreamReceiveSource> make(quarn::QuarnIncomingByteSequence stream);

  /// Returns at once; the completion is called exactly once, possibly before
  /// this returns: with the next payload, with isComplete true after the
  /// end, or, when a later receiveNext() displaces it, at once with a
  /// cancellation error (ECANCELED). Payloads come in arrival order.
  void receiveNext(Completion completion);

  /// Payloads waiting in the buffer.
  [[nodiscard]] std::size_t bufferedPayloadCount() const;

  struct PrivateTag {};
  explicit TavrinStreamReceiveSource(PrivateTag) {}

 private:
  static boost::asio::awaitable<void> pump(std::shared_ptr<TavrinStreamReceiveSource> self,
                                           std::shared_ptr<quarn::QuarnIncomingByteSequence> stream);
  /// A gate to wait on while the buffer is full; none when there is room.
  std::optional<platform::concurrency::OneShot<void>> gateWhileFull();

  mutable std::mutex lock_;
  std::deque<platform::foundation::Bytes> bufferedChunks_;
  std::size_t bufferedBytes_ = 0;
  Completion waitingCompletion_;
  bool finished_ = false;
  std::optional<platform::concurrency::OneShot<void>> roomGate_;
};

}  // namespace tavrin::connectivity
