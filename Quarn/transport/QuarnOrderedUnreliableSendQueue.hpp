// The ordered queue that paces unreliable datagrams (mostly media fragments)
// onto a transport under one traffic profile. Sends keep their arrival order,
// except that keyframe and recovery data go first. The queue caps the
// datagrams in flight and their bytes, caps the waiting sends and picks
// victims when that cap is exceeded, drops sends whose deadline has passed
// (a dropped piece of frame data takes the rest of its frame along), releases
// sends in bursts with a pause between bursts, spaces the fragments of a
// realtime display frame over the time left before the frame's deadline, and
// settles every send exactly once through its completion, a drop included.
//
//   auto limits = QuarnOrderedUnreliableSendQueue::limits(profile);
//   auto queue = QuarnOrderedUnreliableSendQueue::make(
//       platform::concurrency::makeDispatchQueue("quarn.framed.unreliable.send." + name), limits, profile, name,
//       [connection](Bytes datagram, auto done) { connection->sendQueued(std::move(datagram), std::move(done)); });
//   queue->enqueue(packet, options, [](std::exception_ptr error) { ... });
//   queue->close();   // every waiting send completes with a `closed` drop
//
// All state lives on the dispatch queue. enqueue, enqueueBatch and close may be
// called from any thread and return at once; the two snapshots wait for the
// dispatch queue. Completions and admission callbacks run on the dispatch
// queue, except the admission callback of an empty batch (the caller's
// thread) and the completion of a send whose queue is gone (the transport's
// thread). Destroying a queue completes its waiting sends with `closed`.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "Quarn/session-records/QuarnQueuedUnreliableSendDiagnostics.hpp"
#include "Quarn/session-records/QuarnQueuedUnreliableSendDrop.hpp"
#include "Quarn/session-records/QuarnQueuedUnreliableSendOptions.hpp"
#include "Quarn/session-records/QuarnQueuedUnreliableSendProfile.hpp"
#include "platform/concurrency/DispatchQueue.hpp"
#include "platform/foundation/Bytes.hpp"

namespace quarn {

class QuarnOrderedUnreliableSendQueue : public std::enable_shared_from_this<QuarnOrderedUnreliableSendQueue> {
 public:
  using Profile = QuarnQueuedUnreliableSendProfile;
  using Completion = QuarnQueuedUnreliableSendCompletion;
  /// Hands one datagram to the transport; the transport calls the completion
  /// once, from any thread, with no error or its error.
  using SendOperation = std::function<void(platform::foundation::Bytes, Completion)>;

  struct Limits {
    std::int64_t maxOutstandingPackets = 0;
    std::int64_t maxOutstandingBytes = 0;
    std::optional<std::int64_t> maxQueuedPackets;
    bool replacesQueuedSends = false;
    std::optional<std::int64_t> maxDrainBurstPackets;
    double drainBurstIntervalSeconds = 0;
    friend bool operator==(const Limits&, const Limits&) = default;
  };

  struct PendingSend {
    platform::foundation::Bytes data;
    QuarnQueuedUnreliableSendOptions options;
    double enqueuedAt = 0;
    Completion onComplete;
  };

  /// A group of protected (keyframe or recovery) sends: one frame, or one
  /// unframed send keyed by its position in the waiting list.
  struct ProtectedRealtimeFrameGroupKey {
    struct Frame {
      std::uint64_t frameID;
      friend bool operator==(const Frame&, const Frame&) = default;
    };
    struct Unframed {
      std::int64_t position;
      friend bool operator==(const Unframed&, const Unframed&) = default;
    };
    std::variant<Frame, Unframed> value;
    friend bool operator==(const ProtectedRealtimeFrameGroupKey&, const ProtectedRealtimeFrameGroupKey&) = default;
  };

  struct ProtectedRealtimeFrameGroup {
    ProtectedRealtimeFrameGroupKey key;
    std::vector<std::int64_t> indices;
    std::int64_t packetCount = 0;
    std::int64_t queuedBytes = 0;
    std::int64_t declaredFragmentCount = 1;
    std::int64_t observedFragmentSlots = 0;
    std::int64_t maxFragmentBytes = 0;

    [[nodiscard]] std::int64_t slots() const;
    [[nodiscard]] std::int64_t footprint() const;
    [[nodiscard]] bool isComplete() const { return observedFragmentSlots >= declaredFragmentCount; }
  };

  static constexpr std::int64_t defaultMaxOutstandingPackets = 1024;
  static constexpr std::int64_t defaultMaxOutstandingBytes = 2'097'152;
  static constexpr std::int64_t throughputProbeMaxOutstandingPackets = 262'144;
  static constexpr std::int64_t throughputProbeMaxOutstandingBytes = 536'870'912;

  /// The limits a transport gives a profile's queue.
  [[nodiscard]] static Limits limits(Profile profile);

  /// Limits are normalised: outstanding caps at least 1, a queue cap at least
  /// 0, an absent burst takes the profile's default, a burst at least 1, an
  /// absent interval the profile's default, a negative or NaN interval 0.
  [[nodiscard]] static std::shared_ptr<QuarnOrderedUnreliableSendQueue> make(
      std::shared_ptr<platform::concurrency::DispatchQueue> queue, std::int64_t maxOutstandingPackets,
      std::int64_t maxOutstandingBytes, std::optional<std::int64_t> maxQueuedPackets, bool replacesQueuedSends,
      std::optional<std::int64_t> maxDrainBurstPackets, std::optional<double> drainBurstIntervalSeconds,
      std::optional<Profile> profile, std::string diagnosticsLabel, SendOperation sendOperation);
  /// The same with the fields of `limits`.
  [[nodiscard]] static std::shared_ptr<QuarnOrderedUnreliableSendQueue> make(
      std::shared_ptr<platform::concurrency::DispatchQueue> queue, const Limits& limits,
      std::optional<Profile> profile, std::string diagnosticsLabel, SendOperation sendOperation);

  QuarnOrderedUnreliableSendQueue(const QuarnOrderedUnreliableSendQueue&) = delete;
  QuarnOrderedUnreliableSendQueue& operator=(const QuarnOrderedUnreliableSendQueue&) = delete;
  ~QuarnOrderedUnreliableSendQueue();

  /// A batch of one item whose admission callback does nothing.
  void enqueue(platform::foundation::Bytes data, QuarnQueuedUnreliableSendOptions options, Completion onComplete);
  /// Admits the items in order; `onAdmission` runs once after the whole batch
  /// was admitted or refused (at once, on the caller's thread, for an empty batch).
  void enqueueBatch(std::vector<QuarnQueuedUnreliableBatchItem> items, std::function<void()> onAdmission = {});
  /// Closes the queue for good: waiting sends complete with `closed`, later
  /// sends too; sends in flight complete as usual.
  void close();

  /// The window's counters, maxima and percentiles; resets the window. Must
  /// not be called from the dispatch queue's own work.
  [[nodiscard]] QuarnQueuedUnreliableSendDiagnostics consumeDiagnosticsSnapshot();
  /// Bytes in flight plus bytes waiting.
  [[nodiscard]] std::int64_t queuedBytesSnapshot();

  /// The normalised limits.
  [[nodiscard]] Limits effectiveLimits() const;
  [[nodiscard]] const std::optional<Profile>& profile() const noexcept { return profile_; }
  [[nodiscard]] const std::string& diagnosticsLabel() const noexcept { return diagnosticsLabel_; }
  [[nodiscard]] const platform::concurrency::DispatchQueue& dispatchQueue() const noexcept { return *queue_; }

  /// Replaces the "transport" category check by `enabled` and the logger for
  /// the summary line by `writer` (tests).
  void setDiagnosticsLoggingForTesting(bool enabled, std::function<void(const std::string&)> writer = {});

  /// The protected group to drop when the waiting list is over its limit and
  /// no waiting send may be dropped; none to keep everything.
  [[nodiscard]] static std::optional<ProtectedRealtimeFrameGroup> protectedRealtimeFrameGroupToDrop(
      const std::deque<PendingSend>& pending, std::optional<Profile> profile, std::int64_t maxQueuedPackets,
      std::int64_t maxOutstandingBytes);
  /// The groups of the waiting list in group order (oldest first).
  [[nodiscard]] static std::vector<ProtectedRealtimeFrameGroup> protectedRealtimeFrameGroups(
      const std::deque<PendingSend>& pending);
  /// Percentile p (clamped to [0, 1]) of the samples: the element at
  /// ceil((n - 1) * p) of the sorted copy; 0 for no samples.
  [[nodiscard]] static double percentile(std::vector<double> samples, double p);

 private:
  struct InFlight {
    QuarnQueuedUnreliableSendOptions options;
    Completion onComplete;
    double startedAt;
    std::int64_t size;
  };
  struct Drop {
    PendingSend send;
    QuarnQueuedUnreliableSendDrop::Reason reason;
  };

  QuarnOrderedUnreliableSendQueue(std::shared_ptr<platform::concurrency::DispatchQueue> queue, Limits limits,
                                  std::optional<Profile> profile, std::string diagnosticsLabel,
                                  SendOperation sendOperation);

  // All below run on the dispatch queue.
  void admit(std::vector<QuarnQueuedUnreliableBatchItem> items, const std::function<void()>& onAdmission);
  void enforceQueueLimit(double now, std::vector<Drop>& drops);
  void expireDeadlines(double now, std::vector<Drop>& drops);
  void removeFrameSiblings(std::uint64_t frameID, QuarnQueuedUnreliableSendDrop::Reason reason,
                           std::vector<Drop>& drops);
  // Every change of the waiting list goes through these two, which keep the
  // byte total, the count of keyframe and recovery sends and the deadlines
  // of expirable sends, so the common paths need no scan of the list.
  void notePending(const PendingSend& send);
  PendingSend takePendingAt(std::size_t position);
  [[nodiscard]] bool hasExpiredPending(double now) const;
  void countDrop(QuarnQueuedUnreliableSendDrop::Reason reason);
  void completeDrops(std::vector<Drop>& drops);
  void drainLoop();
  void scheduleExpirySweep(double now);
  /// Arms the burst drain for `at`, the end of the current pause.
  void scheduleBurstDrain(double at, double now);
  void schedulePacingDrain(double delay);
  void completeSend(InFlight sent, std::exception_ptr error);
  void closeOnQueue();

  // Diagnostics.
  [[nodiscard]] std::int64_t queuedBytesTotal() const;
  void updateMaxima();
  static void recordSample(std::vector<double>& samples, double earlier, double later);
  void resetDiagnosticsWindow(double now);
  void logDiagnosticsIfNeeded(double now);
  [[nodiscard]] QuarnQueuedUnreliableSendDiagnostics snapshotOnQueue() const;

  [[nodiscard]] bool burstsEnabled() const;
  [[nodiscard]] bool isRealtimeDisplay() const;

  const std::shared_ptr<platform::concurrency::DispatchQueue> queue_;
  const SendOperation sendOperation_;
  const std::int64_t maxOutstandingPackets_;
  const std::int64_t maxOutstandingBytes_;
  const std::optional<std::int64_t> maxQueuedPackets_;
  const bool replacesQueuedSends_;
  const std::optional<std::int64_t> maxDrainBurstPackets_;
  const double drainBurstIntervalSeconds_;
  const std::string diagnosticsLabel_;
  const std::optional<Profile> profile_;

  bool isClosed_ = false;
  std::deque<PendingSend> pendingSends_;
  std::int64_t pendingBytes_ = 0;
  std::int64_t pendingPriorityCount_ = 0;
  std::multiset<double> pendingDeadlines_;
  std::int64_t outstandingPackets_ = 0;
  std::int64_t outstandingBytes_ = 0;

  std::uint64_t diagnosticEnqueuedCount_ = 0;
  std::uint64_t diagnosticSentCount_ = 0;
  std::uint64_t diagnosticCompletedCount_ = 0;
  std::uint64_t diagnosticDroppedCount_ = 0;
  std::uint64_t diagnosticDeadlineDropCount_ = 0;
  std::uint64_t diagnosticQueueLimitDropCount_ = 0;
  std::uint64_t diagnosticSupersededDropCount_ = 0;
  std::uint64_t diagnosticErrorCount_ = 0;
  std::int64_t diagnosticPendingMax_ = 0;
  std::int64_t diagnosticOutstandingMax_ = 0;
  std::int64_t diagnosticQueuedBytesMax_ = 0;
  std::vector<double> diagnosticQueueDwellSamplesMs_;
  std::vector<double> diagnosticContentProcessedSamplesMs_;
  std::vector<double> diagnosticSendGapSamplesMs_;
  double diagnosticLastSendStartedAt_ = 0;
  double diagnosticLastLogAt_ = 0;
  std::optional<bool> loggingEnabledForTesting_;
  std::function<void(const std::string&)> logWriterForTesting_;

  std::uint64_t expirySweepGeneration_ = 0;
  std::uint64_t burstDrainGeneration_ = 0;
  std::uint64_t deadlinePacingDrainGeneration_ = 0;
  /// The time of the sweep that the current generation armed, if any: an
  /// identical sweep is not armed twice.
  std::optional<double> armedExpirySweepAt_;
  /// The end of the pause that the current burst drain generation armed, if
  /// any: every send that completes during a pause drains again, and an
  /// identical burst drain is not armed once for each of them.
  std::optional<double> armedBurstDrainAt_;
  std::int64_t currentDrainBurstPackets_ = 0;
  double lastBurstSendStartedAt_ = 0;
  double nextBurstDrainAllowedAt_ = 0;
  std::map<std::uint64_t, double> deadlinePacingNextAllowedAtByFrameID_;
};

}  // namespace quarn
