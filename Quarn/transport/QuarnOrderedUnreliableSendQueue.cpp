#include "Quarn/transport/QuarnOrderedUnreliableSendQueue.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>
#include <unordered_map>
#include <utility>

#include "Quarn/foundation/QuarnLogger.hpp"

namespace quarn {
namespace {

using Importance = QuarnQueuedUnreliableSendOptions::Importance;
using Reason = QuarnQueuedUnreliableSendDrop::Reason;
using Profile = QuarnQueuedUnreliableSendProfile;

constexpr std::size_t sampleLimit = 256;
constexpr std::size_t pacingMapLimit = 256;
constexpr double pacingMaximumSpacing = 0.008;
constexpr double pacingMinimumThreshold = 0.0005;
constexpr std::int64_t protectedSlack = 4096;

using Limits = QuarnOrderedUnreliableSendQueue::Limits;

// In profile order.
const std::array<Limits, queuedUnreliableSendProfileCount> limitsTable{{
    {1024, 2'097'152, std::nullopt, false, 32, 0.001},
    {4096, 8'388'608, 256, false, 64, 0.001},
    {384, 786'432, 128, false, 32, 0.001},
    {96, 196'608, 32, false, 4, 0.001},
    {96, 196'608, 32, false, 4, 0.001},
    {256, 262'144, 96, false, 8, 0.001},
    {128, 131'072, 48, false, 8, 0.001},
    {1, 65'536, std::nullopt, true, std::nullopt, 0},
    {8, 131'072, 8, false, std::nullopt, 0},
    {64, 524'288, std::nullopt, false, std::nullopt, 0},
    {64, 262'144, std::nullopt, false, std::nullopt, 0},
    {262'144, 536'870'912, std::nullopt, false, std::nullopt, 0},
}};

struct DefaultBurst {
  std::optional<std::int64_t> packets;
  double interval = 0;
};

DefaultBurst defaultBurst(std::optional<Profile> profile) {
  if (!profile) return {};
  switch (*profile) {
    case Profile::interactiveMedia:
    case Profile::proximityInteractiveMedia:
      return {32, 0.001};
    case Profile::highThroughputMedia:
      return {64, 0.001};
    case Profile::proximityRealtimeDisplay:
    case Profile::proximityRealtimeDisplaySingleLane:
      return {4, 0.001};
    case Profile::interactiveAudio:
    case Profile::proximityInteractiveAudio:
      return {8, 0.001};
    default:
      return {};
  }
}

bool isExpired(const QuarnQueuedUnreliableSendOptions& options, double now) {
  return options.dropsWhenExpired && options.deadlineUptime && now >= *options.deadlineUptime;
}

// A NaN deadline never expires and stays out of the ordered deadline set.
bool tracksDeadline(const QuarnQueuedUnreliableSendOptions& options) {
  return options.dropsWhenExpired && options.deadlineUptime && !std::isnan(*options.deadlineUptime);
}

bool isPriorityData(Importance importance) {
  return importance == Importance::realtimeKeyframe || importance == Importance::realtimeRecovery;
}

std::int64_t byteCount(const platform::foundation::Bytes& data) { return static_cast<std::int64_t>(data.size()); }

void callCompletion(const QuarnQueuedUnreliableSendCompletion& completion, std::exception_ptr error) {
  if (!completion) return;
  try {
    completion(std::move(error));
  } catch (...) {
    // A completion that throws loses only its own outcome.
  }
}

std::exception_ptr dropError(Reason reason, std::optional<Profile> profile,
                             const QuarnQueuedUnreliableSendOptions& options) {
  return std::make_exception_ptr(QuarnQueuedUnreliableSendDrop::of(reason, profile, options));
}

std::string formatMilliseconds(double value) {
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "%.1f", value);
  return std::string(text.data()) + "ms";
}

}  // namespace

// MARK: - Limits and construction

Limits QuarnOrderedUnreliableSendQueue::limits(Profile profile) { return limitsTable.at(index(profile)); }

std::int64_t QuarnOrderedUnreliableSendQueue::ProtectedRealtimeFrameGroup::slots() const {
  return std::max(packetCount, declaredFragmentCount);
}

std::int64_t QuarnOrderedUnreliableSendQueue::ProtectedRealtimeFrameGroup::footprint() const {
  // Saturating: a peer-free value, but the fragment count comes from callers.
  const auto perSlot = static_cast<long double>(maxFragmentBytes) * static_cast<long double>(slots());
  const auto capped = std::min<long double>(perSlot, static_cast<long double>(std::numeric_limits<std::int64_t>::max()));
  return std::max(queuedBytes, static_cast<std::int64_t>(capped));
}

std::shared_ptr<QuarnOrderedUnreliableSendQueue> QuarnOrderedUnreliableSendQueue::make(
    std::shared_ptr<platform::concurrency::DispatchQueue> queue, std::int64_t maxOutstandingPackets,
    std::int64_t maxOutstandingBytes, std::optional<std::int64_t> maxQueuedPackets, bool replacesQueuedSends,
    std::optional<std::int64_t> maxDrainBurstPackets, std::optional<double> drainBurstIntervalSeconds,
    std::optional<Profile> profile, std::string diagnosticsLabel, SendOperation sendOperation) {
  const auto defaults = defaultBurst(profile);
  Limits limits;
  limits.maxOutstandingPackets = std::max<std::int64_t>(maxOutstandingPackets, 1);
  limits.maxOutstandingBytes = std::max<std::int64_t>(maxOutstandingBytes, 1);
  if (maxQueuedPackets) limits.maxQueuedPackets = std::max<std::int64_t>(*maxQueuedPackets, 0);
  limits.replacesQueuedSends = replacesQueuedSends;
  limits.maxDrainBurstPackets = maxDrainBurstPackets ? maxDrainBurstPackets : defaults.packets;
  if (limits.maxDrainBurstPackets) limits.maxDrainBurstPackets = std::max<std::int64_t>(*limits.maxDrainBurstPackets, 1);
  const double interval = drainBurstIntervalSeconds.value_or(defaults.interval);
  limits.drainBurstIntervalSeconds = (std::isnan(interval) || interval < 0) ? 0.0 : interval;
  return std::shared_ptr<QuarnOrderedUnreliableSendQueue>(new QuarnOrderedUnreliableSendQueue(
      std::move(queue), limits, profile, std::move(diagnosticsLabel), std::move(sendOperation)));
}

std::shared_ptr<QuarnOrderedUnreliableSendQueue> QuarnOrderedUnreliableSendQueue::make(
    std::shared_ptr<platform::concurrency::DispatchQueue> queue, const Limits& limits, std::optional<Profile> profile,
    std::string diagnosticsLabel, SendOperation sendOperation) {
  return make(std::move(queue), limits.maxOutstandingPackets, limits.maxOutstandingBytes, limits.maxQueuedPackets,
              limits.replacesQueuedSends, limits.maxDrainBurstPackets, limits.drainBurstIntervalSeconds, profile,
              std::move(diagnosticsLabel), std::move(sendOperation));
}

QuarnOrderedUnreliableSendQueue::QuarnOrderedUnreliableSendQueue(
    std::shared_ptr<platform::concurrency::DispatchQueue> queue, Limits limits, std::optional<Profile> profile,
    std::string diagnosticsLabel, SendOperation sendOperation)
    : queue_(std::move(queue)),
      sendOperation_(std::move(sendOperation)),
      maxOutstandingPackets_(limits.maxOutstandingPackets),
      maxOutstandingBytes_(limits.maxOutstandingBytes),
      maxQueuedPackets_(limits.maxQueuedPackets),
      replacesQueuedSends_(limits.replacesQueuedSends),
      maxDrainBurstPackets_(limits.maxDrainBurstPackets),
      drainBurstIntervalSeconds_(limits.drainBurstIntervalSeconds),
      diagnosticsLabel_(std::move(diagnosticsLabel)),
      profile_(profile) {}

QuarnOrderedUnreliableSendQueue::~QuarnOrderedUnreliableSendQueue() {
  // An owner that drops the queue without closing it must not leave callers waiting.
  for (auto& send : pendingSends_) callCompletion(send.onComplete, dropError(Reason::closed, profile_, send.options));
}

Limits QuarnOrderedUnreliableSendQueue::effectiveLimits() const {
  return Limits{maxOutstandingPackets_, maxOutstandingBytes_, maxQueuedPackets_,
                replacesQueuedSends_,   maxDrainBurstPackets_, drainBurstIntervalSeconds_};
}

bool QuarnOrderedUnreliableSendQueue::burstsEnabled() const {
  return maxDrainBurstPackets_ && *maxDrainBurstPackets_ > 0 && drainBurstIntervalSeconds_ > 0;
}

bool QuarnOrderedUnreliableSendQueue::isRealtimeDisplay() const {
  return profile_ && usesRealtimeDisplaySendPolicy(*profile_);
}

// MARK: - Public operations

void QuarnOrderedUnreliableSendQueue::enqueue(platform::foundation::Bytes data, QuarnQueuedUnreliableSendOptions options,
                                              Completion onComplete) {
  std::vector<QuarnQueuedUnreliableBatchItem> items;
  items.push_back(QuarnQueuedUnreliableBatchItem{std::move(data), std::move(options), std::move(onComplete)});
  enqueueBatch(std::move(items));
}

void QuarnOrderedUnreliableSendQueue::enqueueBatch(std::vector<QuarnQueuedUnreliableBatchItem> items,
                                                   std::function<void()> onAdmission) {
  if (items.empty()) {
    if (onAdmission) onAdmission();
    return;
  }
  std::weak_ptr<QuarnOrderedUnreliableSendQueue> weak = weak_from_this();
  queue_->async([weak, profile = profile_, items = std::move(items), onAdmission = std::move(onAdmission)]() mutable {
    if (auto self = weak.lock()) {
      self->admit(std::move(items), onAdmission);
      return;
    }
    for (auto& item : items) callCompletion(item.onComplete, dropError(Reason::closed, profile, item.options));
    if (onAdmission) onAdmission();
  });
}

void QuarnOrderedUnreliableSendQueue::close() {
  std::weak_ptr<QuarnOrderedUnreliableSendQueue> weak = weak_from_this();
  queue_->async([weak] {
    if (auto self = weak.lock()) self->closeOnQueue();
  });
}

QuarnQueuedUnreliableSendDiagnostics QuarnOrderedUnreliableSendQueue::consumeDiagnosticsSnapshot() {
  QuarnQueuedUnreliableSendDiagnostics snapshot;
  queue_->sync([&] {
    snapshot = snapshotOnQueue();
    resetDiagnosticsWindow(queue_->now());
  });
  return snapshot;
}

std::int64_t QuarnOrderedUnreliableSendQueue::queuedBytesSnapshot() {
  std::int64_t total = 0;
  queue_->sync([&] { total = queuedBytesTotal(); });
  return total;
}

void QuarnOrderedUnreliableSendQueue::setDiagnosticsLoggingForTesting(bool enabled,
                                                                     std::function<void(const std::string&)> writer) {
  queue_->sync([&] {
    loggingEnabledForTesting_ = enabled;
    logWriterForTesting_ = std::move(writer);
  });
}

// MARK: - Admission, limits and expiry

void QuarnOrderedUnreliableSendQueue::admit(std::vector<QuarnQueuedUnreliableBatchItem> items,
                                            const std::function<void()>& onAdmission) {
  if (isClosed_) {
    for (auto& item : items) callCompletion(item.onComplete, dropError(Reason::closed, profile_, item.options));
    if (onAdmission) onAdmission();
    return;
  }
  const double now = queue_->now();
  std::vector<Drop> drops;
  std::vector<PendingSend> accepted;
  accepted.reserve(items.size());
  for (auto& item : items) {
    if (isExpired(item.options, now)) {
      countDrop(Reason::deadlineExpired);
      drops.push_back(Drop{PendingSend{{}, std::move(item.options), now, std::move(item.onComplete)},
                           Reason::deadlineExpired});
    } else {
      accepted.push_back(PendingSend{std::move(item.data), std::move(item.options), now, std::move(item.onComplete)});
    }
  }
  completeDrops(drops);
  if (!accepted.empty()) {
    if (replacesQueuedSends_) {
      while (!pendingSends_.empty()) {
        PendingSend replaced = takePendingAt(0);
        countDrop(Reason::superseded);
        drops.push_back(Drop{std::move(replaced), Reason::superseded});
      }
      completeDrops(drops);
    }
    for (auto& send : accepted) {
      notePending(send);
      pendingSends_.push_back(std::move(send));
    }
    diagnosticEnqueuedCount_ += accepted.size();
    updateMaxima();
    enforceQueueLimit(now, drops);
    completeDrops(drops);
    drainLoop();
    scheduleExpirySweep(queue_->now());
  }
  logDiagnosticsIfNeeded(now);
  if (onAdmission) onAdmission();
}

void QuarnOrderedUnreliableSendQueue::notePending(const PendingSend& send) {
  pendingBytes_ += byteCount(send.data);
  if (isPriorityData(send.options.importance)) ++pendingPriorityCount_;
  if (tracksDeadline(send.options)) pendingDeadlines_.insert(*send.options.deadlineUptime);
}

QuarnOrderedUnreliableSendQueue::PendingSend QuarnOrderedUnreliableSendQueue::takePendingAt(std::size_t position) {
  PendingSend send = std::move(pendingSends_[position]);
  pendingSends_.erase(pendingSends_.begin() + static_cast<std::ptrdiff_t>(position));
  pendingBytes_ -= byteCount(send.data);
  if (isPriorityData(send.options.importance)) --pendingPriorityCount_;
  if (tracksDeadline(send.options)) {
    if (auto found = pendingDeadlines_.find(*send.options.deadlineUptime); found != pendingDeadlines_.end()) {
      pendingDeadlines_.erase(found);
    }
  }
  return send;
}

bool QuarnOrderedUnreliableSendQueue::hasExpiredPending(double now) const {
  return !pendingDeadlines_.empty() && now >= *pendingDeadlines_.begin();
}

void QuarnOrderedUnreliableSendQueue::countDrop(Reason reason) {
  ++diagnosticDroppedCount_;
  switch (reason) {
    case Reason::deadlineExpired:
      ++diagnosticDeadlineDropCount_;
      break;
    case Reason::queueLimit:
      ++diagnosticQueueLimitDropCount_;
      break;
    case Reason::superseded:
      ++diagnosticSupersededDropCount_;
      break;
    default:
      break;
  }
}

void QuarnOrderedUnreliableSendQueue::completeDrops(std::vector<Drop>& drops) {
  // State is settled before any completion runs, so a completion sees a consistent queue.
  auto settled = std::move(drops);
  drops.clear();
  for (auto& drop : settled) callCompletion(drop.send.onComplete, dropError(drop.reason, profile_, drop.send.options));
}

void QuarnOrderedUnreliableSendQueue::removeFrameSiblings(std::uint64_t frameID, Reason reason,
                                                          std::vector<Drop>& drops) {
  for (std::size_t i = 0; i < pendingSends_.size();) {
    const auto& options = pendingSends_[i].options;
    if (options.frameID == frameID && options.importance != Importance::normal) {
      PendingSend sibling = takePendingAt(i);
      countDrop(reason);
      drops.push_back(Drop{std::move(sibling), reason});
    } else {
      ++i;
    }
  }
}

void QuarnOrderedUnreliableSendQueue::enforceQueueLimit(double now, std::vector<Drop>& drops) {
  if (!maxQueuedPackets_) return;
  const auto limit = static_cast<std::size_t>(*maxQueuedPackets_);
  while (pendingSends_.size() > limit) {
    std::optional<std::size_t> victim;
    Reason reason = Reason::queueLimit;
    for (std::size_t i = 0; hasExpiredPending(now) && i < pendingSends_.size(); ++i) {
      if (isExpired(pendingSends_[i].options, now)) {
        victim = i;
        reason = Reason::deadlineExpired;
        break;
      }
    }
    if (!victim) {
      std::int64_t lowest = std::numeric_limits<std::int64_t>::max();
      for (std::size_t i = 0; i < pendingSends_.size(); ++i) {
        const auto& options = pendingSends_[i].options;
        if (!options.dropsWhenQueueFull) continue;
        const auto priority = queueFullDropPriority(options.importance);
        if (priority < lowest) {
          lowest = priority;
          victim = i;
        }
      }
    }
    if (!victim) {
      auto group = protectedRealtimeFrameGroupToDrop(pendingSends_, profile_, *maxQueuedPackets_, maxOutstandingBytes_);
      if (!group) break;
      if (const auto* frame = std::get_if<ProtectedRealtimeFrameGroupKey::Frame>(&group->key.value)) {
        removeFrameSiblings(frame->frameID, Reason::queueLimit, drops);
      } else {
        auto positions = group->indices;
        std::sort(positions.rbegin(), positions.rend());
        for (auto position : positions) {
          if (position < 0 || static_cast<std::size_t>(position) >= pendingSends_.size()) continue;
          PendingSend removed = takePendingAt(static_cast<std::size_t>(position));
          countDrop(Reason::queueLimit);
          drops.push_back(Drop{std::move(removed), Reason::queueLimit});
        }
      }
      continue;
    }
    PendingSend removed = takePendingAt(*victim);
    countDrop(reason);
    const auto frameID = removed.options.frameID;
    const bool frameData = isRealtimeFrameData(removed.options.importance);
    drops.push_back(Drop{std::move(removed), reason});
    if (frameData && frameID) removeFrameSiblings(*frameID, reason, drops);
  }
  updateMaxima();
}

void QuarnOrderedUnreliableSendQueue::expireDeadlines(double now, std::vector<Drop>& drops) {
  if (!hasExpiredPending(now)) return;
  for (std::size_t i = 0; i < pendingSends_.size();) {
    if (!isExpired(pendingSends_[i].options, now)) {
      ++i;
      continue;
    }
    PendingSend expired = takePendingAt(i);
    countDrop(Reason::deadlineExpired);
    const auto frameID = expired.options.frameID;
    const bool frameData = isRealtimeFrameData(expired.options.importance);
    drops.push_back(Drop{std::move(expired), Reason::deadlineExpired});
    if (frameData && frameID) {
      // Siblings ahead of position i leave too; the scan goes on where the expired send stood.
      std::size_t before = 0;
      for (std::size_t j = 0; j < i; ++j) {
        const auto& options = pendingSends_[j].options;
        if (options.frameID == frameID && options.importance != Importance::normal) ++before;
      }
      removeFrameSiblings(*frameID, Reason::deadlineExpired, drops);
      i -= before;
    }
  }
}

void QuarnOrderedUnreliableSendQueue::scheduleExpirySweep(double now) {
  std::optional<double> earliest;
  if (auto later = pendingDeadlines_.upper_bound(now); later != pendingDeadlines_.end()) earliest = *later;
  if (earliest && armedExpirySweepAt_ == earliest) return;  // the sweep armed for this instant still stands
  ++expirySweepGeneration_;
  armedExpirySweepAt_ = earliest;
  if (!earliest) return;
  const auto generation = expirySweepGeneration_;
  std::weak_ptr<QuarnOrderedUnreliableSendQueue> weak = weak_from_this();
  queue_->asyncAfter(std::max(*earliest - now, 0.0), [weak, generation] {
    auto self = weak.lock();
    if (!self || self->expirySweepGeneration_ != generation) return;
    self->armedExpirySweepAt_.reset();
    std::vector<Drop> drops;
    self->expireDeadlines(self->queue_->now(), drops);
    self->completeDrops(drops);
    self->drainLoop();
    self->scheduleExpirySweep(self->queue_->now());
    self->logDiagnosticsIfNeeded(self->queue_->now());
  });
}

// MARK: - Draining

void QuarnOrderedUnreliableSendQueue::scheduleBurstDrain(double at, double now) {
  if (armedBurstDrainAt_ == at) return;
  const auto generation = ++burstDrainGeneration_;
  armedBurstDrainAt_ = at;
  std::weak_ptr<QuarnOrderedUnreliableSendQueue> weak = weak_from_this();
  queue_->asyncAfter(std::max(at - now, 0.0), [weak, generation] {
    auto self = weak.lock();
    if (!self || self->burstDrainGeneration_ != generation) return;
    self->armedBurstDrainAt_.reset();
    self->currentDrainBurstPackets_ = 0;
    self->nextBurstDrainAllowedAt_ = 0;
    self->drainLoop();
    self->scheduleExpirySweep(self->queue_->now());
  });
}

void QuarnOrderedUnreliableSendQueue::schedulePacingDrain(double delay) {
  const auto generation = ++deadlinePacingDrainGeneration_;
  std::weak_ptr<QuarnOrderedUnreliableSendQueue> weak = weak_from_this();
  queue_->asyncAfter(std::max(delay, 0.0), [weak, generation] {
    auto self = weak.lock();
    if (!self || self->deadlinePacingDrainGeneration_ != generation) return;
    self->drainLoop();
    self->scheduleExpirySweep(self->queue_->now());
  });
}

void QuarnOrderedUnreliableSendQueue::drainLoop() {
  while (!pendingSends_.empty()) {
    const double now = queue_->now();
    std::vector<Drop> drops;
    expireDeadlines(now, drops);
    completeDrops(drops);
    if (pendingSends_.empty()) return;

    if (burstsEnabled()) {
      const double interval = drainBurstIntervalSeconds_;
      if (lastBurstSendStartedAt_ > 0 && now - lastBurstSendStartedAt_ >= interval) {
        currentDrainBurstPackets_ = 0;
        nextBurstDrainAllowedAt_ = 0;
      }
      if (now < nextBurstDrainAllowedAt_) {
        scheduleBurstDrain(nextBurstDrainAllowedAt_, now);
        return;
      }
      if (currentDrainBurstPackets_ >= *maxDrainBurstPackets_) {
        nextBurstDrainAllowedAt_ = std::max(now, lastBurstSendStartedAt_) + interval;
        if (nextBurstDrainAllowedAt_ > now) {
          scheduleBurstDrain(nextBurstDrainAllowedAt_, now);
          return;
        }
        currentDrainBurstPackets_ = 0;
        nextBurstDrainAllowedAt_ = 0;
      }
    }

    std::size_t position = 0;
    for (std::size_t i = 0; pendingPriorityCount_ > 0 && i < pendingSends_.size(); ++i) {
      if (isPriorityData(pendingSends_[i].options.importance)) {
        position = i;
        break;
      }
    }
    const auto& next = pendingSends_[position];

    if (isRealtimeDisplay() && next.options.importance != Importance::normal && next.options.frameID) {
      auto entry = deadlinePacingNextAllowedAtByFrameID_.find(*next.options.frameID);
      if (entry != deadlinePacingNextAllowedAtByFrameID_.end()) {
        if (entry->second > now) {
          schedulePacingDrain(entry->second - now);
          return;
        }
        deadlinePacingNextAllowedAtByFrameID_.erase(entry);
      }
    }

    const std::int64_t size = byteCount(next.data);
    if (outstandingPackets_ > 0 &&
        (outstandingPackets_ >= maxOutstandingPackets_ || outstandingBytes_ + size > maxOutstandingBytes_)) {
      scheduleExpirySweep(now);
      return;
    }

    PendingSend send = takePendingAt(position);
    ++outstandingPackets_;
    outstandingBytes_ += size;
    const double t = queue_->now();
    ++diagnosticSentCount_;
    if (diagnosticLastSendStartedAt_ > 0) recordSample(diagnosticSendGapSamplesMs_, diagnosticLastSendStartedAt_, t);
    recordSample(diagnosticQueueDwellSamplesMs_, send.enqueuedAt, t);
    diagnosticLastSendStartedAt_ = t;

    if (burstsEnabled()) {
      if (lastBurstSendStartedAt_ > 0 && t - lastBurstSendStartedAt_ >= drainBurstIntervalSeconds_) {
        currentDrainBurstPackets_ = 0;
      }
      ++currentDrainBurstPackets_;
      lastBurstSendStartedAt_ = t;
      if (currentDrainBurstPackets_ >= *maxDrainBurstPackets_) nextBurstDrainAllowedAt_ = t + drainBurstIntervalSeconds_;
    }

    const auto& options = send.options;
    if (isRealtimeDisplay() && options.importance != Importance::normal && options.frameID && options.deadlineUptime &&
        *options.deadlineUptime > t && options.fragmentCount && *options.fragmentCount > 1) {
      const std::int64_t remaining = *options.fragmentCount - options.fragmentIndex.value_or(0) - 1;
      bool stored = false;
      if (remaining > 0) {
        const double spacing = (*options.deadlineUptime - t) / static_cast<double>(remaining);
        const double threshold = std::max(1.25 * drainBurstIntervalSeconds_, pacingMinimumThreshold);
        if (spacing >= threshold) {
          deadlinePacingNextAllowedAtByFrameID_[*options.frameID] = t + std::min(spacing, pacingMaximumSpacing);
          stored = true;
          if (deadlinePacingNextAllowedAtByFrameID_.size() > pacingMapLimit) {
            std::erase_if(deadlinePacingNextAllowedAtByFrameID_, [t](const auto& item) { return !(item.second > t); });
          }
        }
      }
      if (!stored) deadlinePacingNextAllowedAtByFrameID_.erase(*options.frameID);
    }

    updateMaxima();
    InFlight inFlight{std::move(send.options), std::move(send.onComplete), t, size};
    std::weak_ptr<QuarnOrderedUnreliableSendQueue> weak = weak_from_this();
    auto queue = queue_;
    auto completion = [weak, queue, inFlight = std::move(inFlight)](std::exception_ptr error) mutable {
      auto self = weak.lock();
      if (!self) {
        callCompletion(inFlight.onComplete, dropError(Reason::closed, std::nullopt, inFlight.options));
        return;
      }
      self.reset();
      queue->async([weak, inFlight = std::move(inFlight), error = std::move(error)]() mutable {
        if (auto self = weak.lock()) {
          self->completeSend(std::move(inFlight), std::move(error));
        } else {
          callCompletion(inFlight.onComplete, dropError(Reason::closed, std::nullopt, inFlight.options));
        }
      });
    };
    if (sendOperation_) {
      sendOperation_(std::move(send.data), std::move(completion));
    } else {
      completion(nullptr);
    }
  }
}

void QuarnOrderedUnreliableSendQueue::completeSend(InFlight sent, std::exception_ptr error) {
  const double now = queue_->now();
  outstandingPackets_ = std::max<std::int64_t>(outstandingPackets_ - 1, 0);
  outstandingBytes_ = std::max<std::int64_t>(outstandingBytes_ - sent.size, 0);
  ++diagnosticCompletedCount_;
  if (error) ++diagnosticErrorCount_;
  recordSample(diagnosticContentProcessedSamplesMs_, sent.startedAt, now);
  updateMaxima();
  callCompletion(sent.onComplete, std::move(error));
  drainLoop();
  scheduleExpirySweep(now);
  logDiagnosticsIfNeeded(now);
}

void QuarnOrderedUnreliableSendQueue::closeOnQueue() {
  if (isClosed_) return;
  isClosed_ = true;
  std::vector<Drop> drops;
  while (!pendingSends_.empty()) {
    PendingSend send = takePendingAt(0);
    ++diagnosticDroppedCount_;
    drops.push_back(Drop{std::move(send), Reason::closed});
  }
  completeDrops(drops);
}

// MARK: - Protected realtime frame groups

std::vector<QuarnOrderedUnreliableSendQueue::ProtectedRealtimeFrameGroup>
QuarnOrderedUnreliableSendQueue::protectedRealtimeFrameGroups(const std::deque<PendingSend>& pending) {
  struct Accumulator {
    ProtectedRealtimeFrameGroupKey key;
    std::vector<std::int64_t> indices;
    std::int64_t queuedBytes = 0;
    std::int64_t declaredFragmentCount = 1;
    std::set<std::int64_t> observedFragmentIndexes;
    std::int64_t unindexedFragmentCount = 0;
    std::int64_t maxFragmentBytes = 0;
  };
  std::vector<Accumulator> accumulators;
  std::unordered_map<std::uint64_t, std::size_t> framed;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    const auto& send = pending[i];
    if (!isPriorityData(send.options.importance)) continue;
    Accumulator* accumulator = nullptr;
    if (send.options.frameID) {
      auto [entry, inserted] = framed.try_emplace(*send.options.frameID, accumulators.size());
      if (inserted) {
        accumulators.push_back(Accumulator{});
        accumulators.back().key.value = ProtectedRealtimeFrameGroupKey::Frame{*send.options.frameID};
      }
      accumulator = &accumulators[entry->second];
    } else {
      accumulators.push_back(Accumulator{});
      accumulators.back().key.value = ProtectedRealtimeFrameGroupKey::Unframed{static_cast<std::int64_t>(i)};
      accumulator = &accumulators.back();
    }
    const auto size = byteCount(send.data);
    accumulator->indices.push_back(static_cast<std::int64_t>(i));
    accumulator->queuedBytes += size;
    const auto declared = send.options.fragmentCount.value_or(1);
    accumulator->declaredFragmentCount = std::max(accumulator->declaredFragmentCount, declared < 2 ? 1 : declared);
    if (send.options.fragmentIndex) {
      accumulator->observedFragmentIndexes.insert(*send.options.fragmentIndex);
    } else {
      ++accumulator->unindexedFragmentCount;
    }
    accumulator->maxFragmentBytes = std::max(accumulator->maxFragmentBytes, size);
  }
  std::vector<ProtectedRealtimeFrameGroup> groups;
  groups.reserve(accumulators.size());
  for (auto& accumulator : accumulators) {
    ProtectedRealtimeFrameGroup group;
    group.key = accumulator.key;
    group.packetCount = static_cast<std::int64_t>(accumulator.indices.size());
    group.indices = std::move(accumulator.indices);
    group.queuedBytes = accumulator.queuedBytes;
    group.declaredFragmentCount = accumulator.declaredFragmentCount;
    group.observedFragmentSlots =
        static_cast<std::int64_t>(accumulator.observedFragmentIndexes.size()) + accumulator.unindexedFragmentCount;
    group.maxFragmentBytes = accumulator.maxFragmentBytes;
    groups.push_back(std::move(group));
  }
  auto last = [](const ProtectedRealtimeFrameGroup& g) { return g.indices.empty() ? 0 : g.indices.back(); };
  auto first = [](const ProtectedRealtimeFrameGroup& g) { return g.indices.empty() ? 0 : g.indices.front(); };
  std::stable_sort(groups.begin(), groups.end(), [&](const auto& a, const auto& b) {
    if (last(a) != last(b)) return last(a) < last(b);
    return first(a) < first(b);
  });
  return groups;
}

std::optional<QuarnOrderedUnreliableSendQueue::ProtectedRealtimeFrameGroup>
QuarnOrderedUnreliableSendQueue::protectedRealtimeFrameGroupToDrop(const std::deque<PendingSend>& pending,
                                                                   std::optional<Profile> profile,
                                                                   std::int64_t maxQueuedPackets,
                                                                   std::int64_t maxOutstandingBytes) {
  auto groups = protectedRealtimeFrameGroups(pending);
  if (groups.empty()) return std::nullopt;
  const std::int64_t limit = maxQueuedPackets;
  if (!profile || !usesRealtimeDisplaySendPolicy(*profile)) {
    if (static_cast<std::int64_t>(pending.size()) > limit + protectedSlack) return groups.front();
    return std::nullopt;
  }
  const std::int64_t packetBudget = std::max<std::int64_t>(32 * limit, 512);
  const std::int64_t byteBudget = std::max<std::int64_t>(32 * maxOutstandingBytes, 65'536 * limit);
  auto fits = [&](const ProtectedRealtimeFrameGroup& g) {
    return g.slots() <= packetBudget && g.footprint() <= byteBudget;
  };
  auto lastPosition = [](const ProtectedRealtimeFrameGroup& g) { return g.indices.empty() ? 0 : g.indices.back(); };

  std::optional<std::size_t> spared;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (groups[i].isComplete() && fits(groups[i])) {
      spared = i;
      break;
    }
  }
  if (spared) {
    for (std::size_t i = 0; i < groups.size(); ++i) {
      if (i != *spared && lastPosition(groups[i]) < lastPosition(groups[*spared])) return groups[i];
    }
  }
  bool allFit = true;
  std::int64_t totalPackets = 0;
  std::int64_t totalBytes = 0;
  for (const auto& group : groups) {
    allFit = allFit && fits(group);
    totalPackets += group.packetCount;
    totalBytes += group.queuedBytes;
  }
  if (allFit && totalPackets <= packetBudget && totalBytes <= byteBudget) return std::nullopt;
  if (!spared) {
    for (std::size_t i = 0; i < groups.size(); ++i) {
      if (fits(groups[i])) {
        spared = i;
        break;
      }
    }
  }
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (!spared || i != *spared) candidates.push_back(i);
  }
  if (candidates.empty()) return std::nullopt;
  for (auto i : candidates) {
    if (!fits(groups[i])) return groups[i];
  }
  for (auto i : candidates) {
    if (!groups[i].isComplete()) return groups[i];
  }
  return groups[candidates.front()];
}

// MARK: - Diagnostics

std::int64_t QuarnOrderedUnreliableSendQueue::queuedBytesTotal() const { return outstandingBytes_ + pendingBytes_; }

void QuarnOrderedUnreliableSendQueue::updateMaxima() {
  diagnosticPendingMax_ = std::max(diagnosticPendingMax_, static_cast<std::int64_t>(pendingSends_.size()));
  diagnosticOutstandingMax_ = std::max(diagnosticOutstandingMax_, outstandingPackets_);
  diagnosticQueuedBytesMax_ = std::max(diagnosticQueuedBytesMax_, queuedBytesTotal());
}

void QuarnOrderedUnreliableSendQueue::recordSample(std::vector<double>& samples, double earlier, double later) {
  const double value = std::max(later - earlier, 0.0) * 1000.0;
  if (!std::isfinite(value) || value < 0) return;
  samples.push_back(value);
  if (samples.size() > sampleLimit) samples.erase(samples.begin(), samples.end() - sampleLimit);
}

double QuarnOrderedUnreliableSendQueue::percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const double clamped = std::isnan(p) ? 0.0 : std::clamp(p, 0.0, 1.0);
  const auto last = static_cast<double>(samples.size() - 1);
  const double position = std::clamp(std::ceil(last * clamped), 0.0, last);
  return samples[static_cast<std::size_t>(position)];
}

QuarnQueuedUnreliableSendDiagnostics QuarnOrderedUnreliableSendQueue::snapshotOnQueue() const {
  QuarnQueuedUnreliableSendDiagnostics d;
  d.profile = profile_;
  d.pendingPackets = static_cast<std::int64_t>(pendingSends_.size());
  d.outstandingPackets = outstandingPackets_;
  d.queuedBytes = queuedBytesTotal();
  d.pendingPacketMax = diagnosticPendingMax_;
  d.outstandingPacketMax = diagnosticOutstandingMax_;
  d.queuedBytesMax = diagnosticQueuedBytesMax_;
  d.enqueuedCount = diagnosticEnqueuedCount_;
  d.sentCount = diagnosticSentCount_;
  d.completedCount = diagnosticCompletedCount_;
  d.droppedCount = diagnosticDroppedCount_;
  d.deadlineDropCount = diagnosticDeadlineDropCount_;
  d.queueLimitDropCount = diagnosticQueueLimitDropCount_;
  d.supersededDropCount = diagnosticSupersededDropCount_;
  d.errorCount = diagnosticErrorCount_;
  d.queueDwellP50Ms = percentile(diagnosticQueueDwellSamplesMs_, 0.5);
  d.queueDwellP95Ms = percentile(diagnosticQueueDwellSamplesMs_, 0.95);
  d.queueDwellP99Ms = percentile(diagnosticQueueDwellSamplesMs_, 0.99);
  d.sendGapP50Ms = percentile(diagnosticSendGapSamplesMs_, 0.5);
  d.sendGapP95Ms = percentile(diagnosticSendGapSamplesMs_, 0.95);
  d.sendGapP99Ms = percentile(diagnosticSendGapSamplesMs_, 0.99);
  d.contentProcessedP50Ms = percentile(diagnosticContentProcessedSamplesMs_, 0.5);
  d.contentProcessedP95Ms = percentile(diagnosticContentProcessedSamplesMs_, 0.95);
  d.contentProcessedP99Ms = percentile(diagnosticContentProcessedSamplesMs_, 0.99);
  return d;
}

void QuarnOrderedUnreliableSendQueue::resetDiagnosticsWindow(double now) {
  diagnosticEnqueuedCount_ = 0;
  diagnosticSentCount_ = 0;
  diagnosticCompletedCount_ = 0;
  diagnosticDroppedCount_ = 0;
  diagnosticDeadlineDropCount_ = 0;
  diagnosticQueueLimitDropCount_ = 0;
  diagnosticSupersededDropCount_ = 0;
  diagnosticErrorCount_ = 0;
  diagnosticPendingMax_ = static_cast<std::int64_t>(pendingSends_.size());
  diagnosticOutstandingMax_ = outstandingPackets_;
  diagnosticQueuedBytesMax_ = queuedBytesTotal();
  diagnosticQueueDwellSamplesMs_.clear();
  diagnosticContentProcessedSamplesMs_.clear();
  diagnosticSendGapSamplesMs_.clear();
  diagnosticLastLogAt_ = now;
}

void QuarnOrderedUnreliableSendQueue::logDiagnosticsIfNeeded(double now) {
  const bool enabled = loggingEnabledForTesting_ ? *loggingEnabledForTesting_
                                                 : QuarnLogger::isEnabled(QuarnLogCategory::transport());
  if (!enabled) return;
  if (diagnosticLastLogAt_ == 0) {
    diagnosticLastLogAt_ = now;
    return;
  }
  if (now - diagnosticLastLogAt_ < 1.0) return;
  if (diagnosticEnqueuedCount_ == 0 && diagnosticSentCount_ == 0 && diagnosticCompletedCount_ == 0 &&
      diagnosticDroppedCount_ == 0 && diagnosticErrorCount_ == 0) {
    diagnosticLastLogAt_ = now;
    return;
  }
  std::string line = "Unreliable send queue diagnostics profile=" + diagnosticsLabel_;
  line += " enqueued=" + std::to_string(diagnosticEnqueuedCount_);
  line += " sent=" + std::to_string(diagnosticSentCount_);
  line += " completed=" + std::to_string(diagnosticCompletedCount_);
  line += " dropped=" + std::to_string(diagnosticDroppedCount_);
  line += " deadlineDrops=" + std::to_string(diagnosticDeadlineDropCount_);
  line += " queueLimitDrops=" + std::to_string(diagnosticQueueLimitDropCount_);
  line += " supersededDrops=" + std::to_string(diagnosticSupersededDropCount_);
  line += " errors=" + std::to_string(diagnosticErrorCount_);
  line += " pendingMax=" + std::to_string(diagnosticPendingMax_);
  line += " outstandingMax=" + std::to_string(diagnosticOutstandingMax_);
  line += " queuedBytesMax=" + std::to_string(diagnosticQueuedBytesMax_);
  line += " queueDwellP99=" + formatMilliseconds(percentile(diagnosticQueueDwellSamplesMs_, 0.99));
  line += " sendGapP99=" + formatMilliseconds(percentile(diagnosticSendGapSamplesMs_, 0.99));
  line += " contentProcessedP99=" + formatMilliseconds(percentile(diagnosticContentProcessedSamplesMs_, 0.99));
  if (logWriterForTesting_) {
    logWriterForTesting_(line);
  } else {
    QuarnLogger::transport(line, PLATFORM_CALL_SITE_NAMED("logDiagnosticsIfNeeded(now:)"));
  }
  resetDiagnosticsWindow(now);
}

}  // namespace quarn
