// The product's face of a session stream's queued unreliable send path:
// video, audio, priority input and throughput probes go out under their
// traffic profile, paced, and dropped by the library once useless (deadline
// passed, queue full, superseded by a newer frame). This layer only maps
// the product's options, limits, drop records and diagnostics onto the
// library's, by name, and keeps no state of its own.
//
//   TavrinQuarnQueuedUnreliableMediaStream media(stream);
//   media.sendUnreliableQueued(packet, TavrinMediaSendProfile::interactiveMedia,
//       TavrinQueuedUnreliableSendOptions(deadline, Importance::realtimeKeyframe, frame, 0, 4, false, false),
//       [](std::exception_ptr error) {
//         if (auto drop = TavrinQueuedUnreliableSendDrop::fromError(error)) ...
//       });
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Quarn/session/QuarnMultiplexedStream.hpp"
#include "Quarn/session-records/QuarnQueuedUnreliableSendDiagnostics.hpp"
#include "Quarn/session-records/QuarnQueuedUnreliableSendDrop.hpp"
#include "Quarn/session-records/QuarnQueuedUnreliableSendOptions.hpp"
#include "Quarn/session-records/QuarnQueuedUnreliableSendProfile.hpp"
#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/JsonFwd.hpp"
#include "tavrin-core/TavrinJsonCoding.hpp"
#include "tavrin-media/TavrinMediaSendProfile.hpp"

namespace tavrin::connectivity {

using media::TavrinMediaSendProfile;
/// Called with none once the payload went out, else with the error (a
/// QuarnQueuedUnreliableSendDrop for a dropped payload); from any thread.
using TavrinQueuedUnreliableSendCompletion = quarn::QuarnQueuedUnreliableSendCompletion;

/// The library's profile of the same name, and back.
[[nodiscard]] quarn::QuarnQueuedUnreliableSendProfile quarnProfile(TavrinMediaSendProfile profile);
[[nodiscard]] TavrinMediaSendProfile mediaSendProfile(quarn::QuarnQueuedUnreliableSendProfile profile);

/// A profile's queue bounds: the library's record, as the product reads it unchanged.
using TavrinQueuedUnreliableSendLimits = quarn::QuarnQueuedUnreliableSendLimits;
/// The library's recommended limits of the profile of the same name.
[[nodiscard]] TavrinQueuedUnreliableSendLimits queuedUnreliableRecommendedLimits(TavrinMediaSendProfile profile);

/// The library's batch submission timings of one diagnostics window (all 17 keys required in JSON).
using TavrinQueuedUnreliableBatchPhaseDiagnostics = quarn::QuarnQueuedUnreliableBatchPhaseDiagnostics;

enum class TavrinQueuedUnreliableImportance { realtimeKeyframe, realtimeParity, realtimeRecovery, realtimeInterFrame };
PLATFORM_RAW_VALUES(TavrinQueuedUnreliableImportance,
                    {TavrinQueuedUnreliableImportance::realtimeKeyframe, "realtimeKeyframe"},
                    {TavrinQueuedUnreliableImportance::realtimeParity, "realtimeParity"},
                    {TavrinQueuedUnreliableImportance::realtimeRecovery, "realtimeRecovery"},
                    {TavrinQueuedUnreliableImportance::realtimeInterFrame, "realtimeInterFrame"})

struct TavrinQueuedUnreliableSendOptions {
  using Importance = TavrinQueuedUnreliableImportance;

  /// Seconds on the system uptime clock; none for no deadline.
  std::optional<double> deadlineUptime;
  Importance importance = Importance::realtimeInterFrame;
  std::optional<std::uint64_t> frameID;
  std::optional<std::int64_t> fragmentIndex;
  std::optional<std::int64_t> fragmentCount;
  bool dropsWhenExpired = true;
  bool dropsWhenQueueFull = true;

  TavrinQueuedUnreliableSendOptions(std::optional<double> deadlineUptime, Importance importance,
                                    std::optional<std::uint64_t> frameID, std::optional<std::int64_t> fragmentIndex,
                                    std::optional<std::int64_t> fragmentCount, bool dropsWhenExpired,
                                    bool dropsWhenQueueFull)
      : deadlineUptime(deadlineUptime),
        importance(importance),
        frameID(frameID),
        fragmentIndex(fragmentIndex),
        fragmentCount(fragmentCount),
        dropsWhenExpired(dropsWhenExpired),
        dropsWhenQueueFull(dropsWhenQueueFull) {}

  /// The library's options: the importance by name, both drop flags as
  /// given (never the importance's defaults), a negative fragment number as 0.
  [[nodiscard]] quarn::QuarnQueuedUnreliableSendOptions quarnOptions() const;

  /// Field names as keys, absent optionals left out; "importance" and both flags required.
  [[nodiscard]] platform::foundation::Json toJson() const;
  [[nodiscard]] static TavrinQueuedUnreliableSendOptions fromJson(const platform::foundation::Json& json);
  friend bool operator==(const TavrinQueuedUnreliableSendOptions&, const TavrinQueuedUnreliableSendOptions&) = default;
};

struct TavrinQueuedUnreliableBatchItem {
  platform::foundation::Bytes data;
  TavrinQueuedUnreliableSendOptions options;
  TavrinQueuedUnreliableSendCompletion onComplete;
};

enum class TavrinQueuedUnreliableSendDropReason {
  deadlineExpired,
  queueLimit,
  superseded,
  unsupportedTransport,
  closed
};
PLATFORM_RAW_VALUES(TavrinQueuedUnreliableSendDropReason,
                    {TavrinQueuedUnreliableSendDropReason::deadlineExpired, "deadlineExpired"},
                    {TavrinQueuedUnreliableSendDropReason::queueLimit, "queueLimit"},
                    {TavrinQueuedUnreliableSendDropReason::superseded, "superseded"},
                    {TavrinQueuedUnreliableSendDropReason::unsupportedTransport, "unsupportedTransport"},
                    {TavrinQueuedUnreliableSendDropReason::closed, "closed"})

/// The record of one dropped payload.
struct TavrinQueuedUnreliableSendDrop {
  TavrinQueuedUnreliableSendDropReason reason = TavrinQueuedUnreliableSendDropReason::closed;
  std::optional<TavrinMediaSendProfile> profile;
  std::optional<std::uint64_t> frameID;
  std::optional<std::int64_t> fragmentIndex;
  std::optional<std::int64_t> fragmentCount;

  /// The record of a library drop; none for no error or any other error.
  [[nodiscard]] static std::optional<TavrinQueuedUnreliableSendDrop> fromError(const std::exception_ptr& error);

  [[nodiscard]] platform::foundation::Json toJson() const;
  [[nodiscard]] static TavrinQueuedUnreliableSendDrop fromJson(const platform::foundation::Json& json);
  friend bool operator==(const TavrinQueuedUnreliableSendDrop&, const TavrinQueuedUnreliableSendDrop&) = default;
};

/// One profile's queue state and counters over one diagnostics window, as the library measured them.
struct TavrinQueuedUnreliableSendDiagnostics {
  std::optional<TavrinMediaSendProfile> profile;
  std::int64_t pendingPackets = 0, outstandingPackets = 0, queuedBytes = 0;
  std::int64_t pendingPacketMax = 0, outstandingPacketMax = 0, queuedBytesMax = 0;
  std::uint64_t enqueuedCount = 0, sentCount = 0, completedCount = 0, droppedCount = 0;
  std::uint64_t deadlineDropCount = 0, queueLimitDropCount = 0, supersededDropCount = 0;
  std::uint64_t errorCount = 0;
  double queueDwellP50Ms = 0, queueDwellP95Ms = 0, queueDwellP99Ms = 0;
  double sendGapP50Ms = 0, sendGapP95Ms = 0, sendGapP99Ms = 0;
  double contentProcessedP50Ms = 0, contentProcessedP95Ms = 0, contentProcessedP99Ms = 0;
  std::optional<TavrinQueuedUnreliableBatchPhaseDiagnostics> batchPhases;

  TavrinQueuedUnreliableSendDiagnostics() = default;
  /// Every field copied; the profile by name.
  explicit TavrinQueuedUnreliableSendDiagnostics(const quarn::QuarnQueuedUnreliableSendDiagnostics& quarnDiagnostics);
  [[nodiscard]] quarn::QuarnQueuedUnreliableSendDiagnostics quarnDiagnostics() const;

  /// "profile" and "batchPhases" optional, the other 23 keys required.
  [[nodiscard]] platform::foundation::Json toJson() const;
  [[nodiscard]] static TavrinQueuedUnreliableSendDiagnostics fromJson(const platform::foundation::Json& json);
  friend bool operator==(const TavrinQueuedUnreliableSendDiagnostics&,
                         const TavrinQueuedUnreliableSendDiagnostics&) = default;
};

/// What a stream that carries queued unreliable media offers.
class TavrinQueuedUnreliableMediaStream {
 public:
  virtual ~TavrinQueuedUnreliableMediaStream() = default;
  /// With the library's default options; returns at once.
  virtual void sendUnreliableQueued(platform::foundation::Bytes data, TavrinMediaSendProfile profile,
                                    TavrinQueuedUnreliableSendCompletion onComplete) = 0;
  virtual void sendUnreliableQueued(platform::foundation::Bytes data, TavrinMediaSendProfile profile,
                                    const TavrinQueuedUnreliableSendOptions& options,
                                    TavrinQueuedUnreliableSendCompletion onComplete) = 0;
  /// By default each item in order through the single send with options.
  virtual boost::asio::awaitable<void> sendUnreliableQueuedBatch(std::vector<TavrinQueuedUnreliableBatchItem> items,
                                                                 TavrinMediaSendProfile profile);
  virtual boost::asio::awaitable<void> resetQueuedUnreliableSends(TavrinMediaSendProfile profile) = 0;
  /// Consumes the window: the next call counts from here.
  virtual boost::asio::awaitable<std::optional<TavrinQueuedUnreliableSendDiagnostics>>
  tavrinQueuedUnreliableSendDiagnostics(TavrinMediaSendProfile profile) = 0;
  virtual boost::asio::awaitable<void> close() = 0;
};

/// A session stream as a queued unreliable media stream; a batch goes to
/// the library as one batch.
class TavrinQuarnQueuedUnreliableMediaStream final : public TavrinQueuedUnreliableMediaStream {
 public:
  explicit TavrinQuarnQueuedUnreliableMediaStream(std::shared_ptr<quarn::QuarnMultiplexedStream> stream)
      : stream_(std::move(stream)) {}

  [[nodiscard]] const std::shared_ptr<quarn::QuarnMultiplexedStream>& stream() const noexcept { return stream_; }

  void sendUnreliableQueued(platform::foundation::Bytes data, TavrinMediaSendProfile profile,
                            TavrinQueuedUnreliableSendCompletion onComplete) override;
  void sendUnreliableQueued(platform::foundation::Bytes data, TavrinMediaSendProfile profile,
                            const TavrinQueuedUnreliableSendOptions& options,
                            TavrinQueuedUnreliableSendCompletion onComplete) override;
  boost::asio::awaitable<void> sendUnreliableQueuedBatch(std::vector<TavrinQueuedUnreliableBatchItem> items,
                                                         TavrinMediaSendProfile profile) override;
  boost::asio::awaitable<void> resetQueuedUnreliableSends(TavrinMediaSendProfile profile) override;
  boost::asio::awaitable<std::optional<TavrinQueuedUnreliableSendDiagnostics>> tavrinQueuedUnreliableSendDiagnostics(
      TavrinMediaSendProfile profile) override;
  boost::asio::awaitable<void> close() override;

 private:
  std::shared_ptr<quarn::QuarnMultiplexedStream> stream_;
};

}  // namespace tavrin::connectivity
