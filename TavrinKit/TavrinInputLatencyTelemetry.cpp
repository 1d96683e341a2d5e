#include "TavrinKit/TavrinInputLatencyTelemetry.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <utility>

#include "TavrinKit/TavrinLogger.hpp"
#include "TavrinKit/media/TavrinLatencyOptions.hpp"
#include "platform/foundation/Date.hpp"
#include "platform/foundation/NumberFormatting.hpp"
#include "tavrin-wire/ControlMessage.hpp"
#include "tavrin-wire/InputEventBinaryCodec.hpp"
#include "tavrin-wire/InputEventMessage.hpp"
#include "tavrin-wire/TavrinPriorityInputEnvelope.hpp"

namespace tavrin::kit {

namespace pf = platform::foundation;
using input::TavrinContinuousInputBatch;
using input::TavrinInputEvent;
using Class = TavrinInputLatencyEventClass;
using Telemetry = TavrinInputLatencyTelemetry;

namespace {

// The process's latency-diagnostics switch, asked on every recorded event;
// it costs an atomic load while the standard suite is unchanged.
bool standardLatencyDiagnosticsSwitch() { return TavrinLatencyOptions::latencyDiagnosticsEnabled(); }

void writeToKitLogger(Telemetry::Side side, const std::function<std::string()>& message) {
  if (side == Telemetry::Side::client) {
    TavrinLogger::client(message, Telemetry::fileID, __LINE__, "logClientIfNeededLocked(now:)");
  } else {
    TavrinLogger::host(message, Telemetry::fileID, __LINE__, "logHostIfNeededLocked(now:)");
  }
}

std::optional<wire::InputEventMessage> decodedMessage(pf::ByteView payload) {
  try {
    return wire::InputEventMessage::deserializePayload(payload);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<TavrinContinuousInputBatch> decodedBatch(const wire::TavrinPriorityInputEnvelope& envelope) {
  if (envelope.kind != wire::TavrinPriorityInputEnvelopeKind::continuousInput) return std::nullopt;
  try {
    return TavrinContinuousInputBatch::deserialize(envelope.inputPayload);
  } catch (...) {
    return std::nullopt;
  }
}

// Milliseconds with one fraction digit, sample counts with none, in the user's locale.
std::string ms(double value) { return pf::formattedDecimal(value, 1); }
std::string p99(const Telemetry::SampleWindow& window) { return ms(window.percentile(0.99)); }
std::string max(const Telemetry::SampleWindow& window) { return ms(window.maximum()); }

std::string formattedCounts(const Telemetry::Counts& counts) {
  std::string out;
  for (const auto& [key, count] : counts) {
    if (count == 0) continue;
    if (!out.empty()) out += ',';
    out += key + "=" + std::to_string(count);
  }
  return out.empty() ? "--" : out;
}

std::string formattedRoutes(const std::array<std::uint64_t, 7>& counts) {
  std::string out;
  for (const auto route : pf::allCases<TavrinInputLatencyClientRoute>()) {
    const auto count = counts[static_cast<std::size_t>(route)];
    if (count == 0) continue;
    if (!out.empty()) out += ',';
    out += std::string(pf::rawValue(route)) + "=" + std::to_string(count);
  }
  return out.empty() ? "--" : out;
}

void count(Telemetry::Counts& counts, std::string_view key) {
  if (auto it = counts.find(key); it != counts.end()) {
    ++it->second;
  } else {
    counts.emplace(std::string(key), 1);
  }
}

}  // namespace

Class latencyEventClass(const TavrinInputEvent& event) { return latencyEventClass(event.eventCase()); }

Class latencyEventClass(TavrinInputEvent::Case eventCase) {
  using Case = TavrinInputEvent::Case;
  if (TavrinInputEvent::isMouseCase(eventCase)) return Class::pointer;
  switch (eventCase) {
    case Case::keyDown:
    case Case::keyUp:
    case Case::flagsChanged:
      return Class::keyboard;
    case Case::pointerSampleBatch:
      return Class::touch;
    case Case::scrollWheel:
    case Case::magnify:
    case Case::rotate:
    case Case::swipe:
      return Class::scroll;
    case Case::windowResize:
    case Case::relativeResize:
    case Case::pixelResize:
      return Class::resize;
    case Case::windowFocus:
      return Class::focus;
    default:
      return Class::other;
  }
}

Class latencyEventClass(TavrinContinuousInputBatch::Kind kind) {
  using Kind = TavrinContinuousInputBatch::Kind;
  switch (kind) {
    case Kind::mouseMoved:
    case Kind::mouseDragged:
    case Kind::rightMouseDragged:
    case Kind::otherMouseDragged:
      return Class::pointer;
    case Kind::pointerSampleBatch:
      return Class::touch;
    case Kind::scroll:
    case Kind::magnify:
    case Kind::rotate:
    case Kind::swipe:
      return Class::scroll;
  }
  return Class::other;
}

// MARK: - Windows

void Telemetry::SampleWindow::append(double value) {
  if (!std::isfinite(value) || value < 0) return;
  if (count_ < windowCapacity) {
    storage_[(start_ + count_) % windowCapacity] = value;
    ++count_;
  } else {
    storage_[start_] = value;
    start_ = (start_ + 1) % windowCapacity;
  }
}

std::vector<double> Telemetry::SampleWindow::values() const {
  std::vector<double> out;
  out.reserve(count_);
  for (std::size_t i = 0; i < count_; ++i) out.push_back(storage_[(start_ + i) % windowCapacity]);
  return out;
}

double Telemetry::SampleWindow::percentile(double fraction) const {
  if (count_ == 0) return 0;
  auto sorted = values();
  std::sort(sorted.begin(), sorted.end());
  const double p = std::clamp(std::isnan(fraction) ? 0.0 : fraction, 0.0, 1.0);
  const double index = std::ceil(static_cast<double>(count_ - 1) * p);
  return sorted[std::min(static_cast<std::size_t>(std::max(index, 0.0)), count_ - 1)];
}

double Telemetry::SampleWindow::maximum() const {
  double out = 0;
  for (std::size_t i = 0; i < count_; ++i) out = std::max(out, storage_[(start_ + i) % windowCapacity]);
  return out;
}

// MARK: - Class statistics

bool Telemetry::ClassStats::hasClientData() const {
  const SampleWindow* windows[] = {&clientSourceGapMs,       &clientSourceToForwardMs,        &clientSourceToSuppressMs,
                                   &clientBatchSampleCount,  &clientBatchOldestAgeMs,         &clientBatchNewestAgeMs,
                                   &clientBatchTimerDelayMs, &clientPrioritySendCompletionMs, &clientCaptureGapMs,
                                   &clientSendGapMs,         &clientCaptureToSendMs,          &priorityAckAgeMs};
  for (const auto* window : windows) {
    if (!window->empty()) return true;
  }
  const bool anyRoute = std::any_of(clientRouteCounts.begin(), clientRouteCounts.end(), [](auto c) { return c > 0; });
  return !clientSourceCounts.empty() || !clientSuppressionCounts.empty() || !clientBatchFlushCounts.empty() ||
         anyRoute || clientPrioritySendCompletionErrors != 0 || clientFallbackCount != 0;
}

bool Telemetry::ClassStats::hasHostData() const {
  const SampleWindow* windows[] = {&hostReceiveGapMs,       &hostSchedulerDwellMs,    &hostSchedulerDispatchAgeMs,
                                   &hostAccessibilityDwellMs, &hostCursorWarpMs,      &hostInjectionDurationMs,
                                   &hostInjectionAgeMs,     &hostBatchSampleCount,    &hostBatchOldestAgeMs,
                                   &hostBatchNewestAgeMs};
  for (const auto* window : windows) {
    if (!window->empty()) return true;
  }
  return hostSchedulerDepthMax > 0;
}

void Telemetry::ClassStats::resetClient() {
  for (auto* window : {&clientSourceGapMs, &clientSourceToForwardMs, &clientSourceToSuppressMs, &clientBatchSampleCount,
                       &clientBatchOldestAgeMs, &clientBatchNewestAgeMs, &clientBatchTimerDelayMs,
                       &clientPrioritySendCompletionMs, &clientCaptureGapMs, &clientSendGapMs, &clientCaptureToSendMs,
                       &priorityAckAgeMs}) {
    window->removeAll();
  }
  clientSourceCounts.clear();
  clientSuppressionCounts.clear();
  clientBatchFlushCounts.clear();
  clientRouteCounts.fill(0);
  clientPrioritySendCompletionErrors = 0;
  clientFallbackCount = 0;
}

void Telemetry::ClassStats::resetHost() {
  for (auto* window : {&hostReceiveGapMs, &hostSchedulerDwellMs, &hostSchedulerDispatchAgeMs, &hostAccessibilityDwellMs,
                       &hostCursorWarpMs, &hostInjectionDurationMs, &hostInjectionAgeMs, &hostBatchSampleCount,
                       &hostBatchOldestAgeMs, &hostBatchNewestAgeMs}) {
    window->removeAll();
  }
  hostSchedulerDepthMax = 0;
}

// MARK: - Instance

Telemetry& Telemetry::shared() {
  static Telemetry instance(Options{});
  return instance;
}

Telemetry::TavrinInputLatencyTelemetry(Options options)
    : options_{options.isEnabled ? std::move(options.isEnabled) : standardLatencyDiagnosticsSwitch,
               options.writeSummary ? std::move(options.writeSummary) : writeToKitLogger} {}

double Telemetry::currentTime() { return pf::Date::now().timeIntervalSinceReferenceDate(); }

double Telemetry::elapsedMilliseconds(double end, double start) {
  const double difference = end - start;
  if (!(difference > 0)) return 0;
  return difference * 1000;
}

// The common steps of every record operation once the switch was asked and
// the input decoded: the class's statistics are updated in place (the same
// as a copy stored back), then the side's summary check runs in the same hold.
template <typename Update>
void Telemetry::recordLocked(Side side, Class eventClass, double now, Update&& update) {
  std::lock_guard guard(lock_);
  auto& entry = statsByClass_[static_cast<std::size_t>(eventClass)];
  if (!entry) entry = ClassStats{};
  update(*entry);
  logIfNeededLocked(side, now);
}

void Telemetry::logIfNeededLocked(Side side, double now) {
  double& lastLogTime = side == Side::client ? lastClientLogTime_ : lastHostLogTime_;
  if (lastLogTime != 0) {
    const double since = now - lastLogTime;
    if (std::isnan(since) || since < logIntervalSeconds) return;
  }
  std::vector<Class> shown;
  for (const auto eventClass : pf::allCases<Class>()) {
    const auto& entry = statsByClass_[static_cast<std::size_t>(eventClass)];
    if (entry && (side == Side::client ? entry->hasClientData() : entry->hasHostData())) shown.push_back(eventClass);
  }
  if (shown.empty()) return;
  const auto message = [&]() -> std::string {
    std::string text = side == Side::client ? "Input latency diagnostics client " : "Input latency diagnostics host ";
    for (std::size_t i = 0; i < shown.size(); ++i) {
      if (i > 0) text += " | ";
      const auto& stats = *statsByClass_[static_cast<std::size_t>(shown[i])];
      text += side == Side::client ? clientPart(shown[i], stats) : hostPart(shown[i], stats);
    }
    return text;
  };
  options_.writeSummary(side, message);
  lastLogTime = now;
  for (auto& entry : statsByClass_) {
    if (!entry) continue;
    if (side == Side::client) entry->resetClient();
    else entry->resetHost();
  }
}

// MARK: - Client operations

void Telemetry::recordClientSource(Class eventClass, std::optional<std::uint16_t>, std::string_view source,
                                   double timestamp, double now) {
  if (!options_.isEnabled()) return;
  recordLocked(Side::client, eventClass, now, [&](ClassStats& s) {
    auto it = s.lastClientSourceTimestampByName.find(std::string(source));
    if (it == s.lastClientSourceTimestampByName.end()) {
      s.lastClientSourceTimestampByName.emplace(std::string(source), timestamp);
    } else {
      if (it->second > 0) s.clientSourceGapMs.append(elapsedMilliseconds(timestamp, it->second));
      it->second = timestamp;
    }
    count(s.clientSourceCounts, source);
  });
}

void Telemetry::recordClientSourceForward(const TavrinInputEvent& event, std::optional<std::uint16_t>,
                                          std::string_view source, double sourceTimestamp, double now) {
  if (!options_.isEnabled()) return;
  recordLocked(Side::client, latencyEventClass(event), now, [&](ClassStats& s) {
    s.clientSourceToForwardMs.append(elapsedMilliseconds(now, sourceTimestamp));
    count(s.clientSourceCounts, std::string(source) + ".forwarded");
  });
}

void Telemetry::recordClientSourceSuppression(Class eventClass, std::optional<std::uint16_t>, std::string_view source,
                                              std::string_view reason, double sourceTimestamp, double now) {
  if (!options_.isEnabled()) return;
  recordLocked(Side::client, eventClass, now, [&](ClassStats& s) {
    s.clientSourceToSuppressMs.append(elapsedMilliseconds(now, sourceTimestamp));
    count(s.clientSuppressionCounts, std::string(source) + "." + std::string(reason));
  });
}

void Telemetry::recordClientContinuousBatchFlush(const TavrinContinuousInputBatch& batch, std::string_view reason,
                                                 std::optional<double> scheduledAt, double now) {
  if (!options_.isEnabled()) return;
  recordLocked(Side::client, latencyEventClass(batch.kind()), now, [&](ClassStats& s) {
    count(s.clientBatchFlushCounts, reason);
    const auto& samples = batch.samples();
    s.clientBatchSampleCount.append(static_cast<double>(samples.size()));
    if (!samples.empty()) {
      s.clientBatchOldestAgeMs.append(elapsedMilliseconds(now, samples.front().timestamp));
      s.clientBatchNewestAgeMs.append(elapsedMilliseconds(now, samples.back().timestamp));
    }
    if (scheduledAt) s.clientBatchTimerDelayMs.append(elapsedMilliseconds(now, *scheduledAt));
  });
}

std::optional<Class> Telemetry::eventClass(const wire::TavrinPriorityInputEnvelope& envelope) {
  if (auto batch = decodedBatch(envelope)) return latencyEventClass(batch->kind());
  if (auto message = decodedMessage(envelope.inputPayload)) return latencyEventClass(message->event);
  return std::nullopt;
}

void Telemetry::recordClientPrioritySendCompletion(const wire::TavrinPriorityInputEnvelope& envelope,
                                                   double durationMs, std::exception_ptr error, double now) {
  if (!options_.isEnabled()) return;
  const auto resolved = eventClass(envelope);
  if (!resolved) return;
  recordLocked(Side::client, *resolved, now, [&](ClassStats& s) {
    s.clientPrioritySendCompletionMs.append(durationMs);
    if (error) ++s.clientPrioritySendCompletionErrors;
  });
}

void Telemetry::recordClientCapture(const TavrinInputEvent& event, std::optional<std::uint16_t>, double now) {
  if (!options_.isEnabled()) return;
  const double timestamp = event.timestamp();
  recordLocked(Side::client, latencyEventClass(event), now, [&](ClassStats& s) {
    if (s.lastClientCaptureTimestamp > 0) {
      s.clientCaptureGapMs.append(elapsedMilliseconds(timestamp, s.lastClientCaptureTimestamp));
    }
    s.lastClientCaptureTimestamp = timestamp;
  });
}

void Telemetry::recordClientSend(const TavrinInputEvent& event, std::optional<std::uint16_t>, double now) {
  if (!options_.isEnabled()) return;
  const double timestamp = event.timestamp();
  recordLocked(Side::client, latencyEventClass(event), now, [&](ClassStats& s) {
    if (s.lastClientSendTimestamp > 0) s.clientSendGapMs.append(elapsedMilliseconds(now, s.lastClientSendTimestamp));
    s.clientCaptureToSendMs.append(elapsedMilliseconds(now, timestamp));
    s.lastClientSendTimestamp = now;
  });
}

void Telemetry::recordClientRoute(const TavrinInputEvent& event, std::optional<std::uint16_t>,
                                  TavrinInputLatencyClientRoute route, std::optional<std::string> priorityRouteState,
                                  std::optional<double> priorityAckAgeMs, double now) {
  if (!options_.isEnabled()) return;
  recordLocked(Side::client, latencyEventClass(event), now, [&](ClassStats& s) {
    ++s.clientRouteCounts[static_cast<std::size_t>(route)];
    if (priorityRouteState) s.lastPriorityRouteState = std::move(priorityRouteState);
    if (priorityAckAgeMs) s.priorityAckAgeMs.append(*priorityAckAgeMs);
  });
}

void Telemetry::recordClientFallback(const TavrinInputEvent& event, std::optional<std::uint16_t>, double now) {
  if (!options_.isEnabled()) return;
  recordLocked(Side::client, latencyEventClass(event), now, [](ClassStats& s) { ++s.clientFallbackCount; });
}

void Telemetry::recordClientFallback(const wire::TavrinPriorityInputEnvelope& envelope, double now) {
  if (auto batch = decodedBatch(envelope)) {
    for (const auto& event : batch->inputEvents()) recordClientFallback(event, envelope.streamID, now);
    return;
  }
  if (auto message = decodedMessage(envelope.inputPayload)) recordClientFallback(message->event, message->streamID, now);
}

// MARK: - Host operations
//
// They need only an event's class and time, which the payload's summary
// gives without building a pointer event; it refuses what decoding refuses.

void Telemetry::recordHostReceive(const wire::ControlMessage& message, double now) {
  if (!options_.isEnabled()) return;
  const auto decoded = wire::InputEventBinaryCodec::summary(message.payload);
  if (!decoded) return;
  recordLocked(Side::host, latencyEventClass(decoded->eventCase), now, [&](ClassStats& s) {
    if (s.lastHostReceiveTimestamp > 0) s.hostReceiveGapMs.append(elapsedMilliseconds(now, s.lastHostReceiveTimestamp));
    s.lastHostReceiveTimestamp = now;
  });
}

void Telemetry::recordHostContinuousBatchReceive(const TavrinContinuousInputBatch& batch, double now) {
  if (!options_.isEnabled()) return;
  recordLocked(Side::host, latencyEventClass(batch.kind()), now, [&](ClassStats& s) {
    const auto& samples = batch.samples();
    s.hostBatchSampleCount.append(static_cast<double>(samples.size()));
    if (!samples.empty()) {
      s.hostBatchOldestAgeMs.append(elapsedMilliseconds(now, samples.front().timestamp));
      s.hostBatchNewestAgeMs.append(elapsedMilliseconds(now, samples.back().timestamp));
    }
  });
}

void Telemetry::recordHostSchedulerDepth(const wire::ControlMessage& message, std::int64_t depth, double now) {
  if (!options_.isEnabled()) return;
  const auto decoded = wire::InputEventBinaryCodec::summary(message.payload);
  if (!decoded) return;
  recordLocked(Side::host, latencyEventClass(decoded->eventCase), now, [&](ClassStats& s) {
    s.hostSchedulerDepthMax = std::max({s.hostSchedulerDepthMax, depth, std::int64_t{0}});
  });
}

void Telemetry::recordHostPost(const wire::ControlMessage& message, double enqueuedAt, std::int64_t schedulerDepth,
                               double now) {
  if (!options_.isEnabled()) return;
  const auto decoded = wire::InputEventBinaryCodec::summary(message.payload);
  if (!decoded) return;
  const double timestamp = decoded->timestamp;
  recordLocked(Side::host, latencyEventClass(decoded->eventCase), now, [&](ClassStats& s) {
    s.hostSchedulerDepthMax = std::max({s.hostSchedulerDepthMax, schedulerDepth, std::int64_t{0}});
    s.hostSchedulerDwellMs.append(elapsedMilliseconds(now, enqueuedAt));
    s.hostSchedulerDispatchAgeMs.append(elapsedMilliseconds(now, timestamp));
  });
}

void Telemetry::recordHostAccessibilityDwell(const TavrinInputEvent& event, double enqueuedAt, double now) {
  if (!options_.isEnabled()) return;
  recordLocked(Side::host, latencyEventClass(event), now,
               [&](ClassStats& s) { s.hostAccessibilityDwellMs.append(elapsedMilliseconds(now, enqueuedAt)); });
}

void Telemetry::recordHostCursorWarp(Class eventClass, double durationMs, double now) {
  if (!options_.isEnabled()) return;
  recordLocked(Side::host, eventClass, now, [&](ClassStats& s) { s.hostCursorWarpMs.append(durationMs); });
}

void Telemetry::recordHostInjection(Class eventClass, double eventTimestamp, double durationMs, double now) {
  if (!options_.isEnabled()) return;
  recordLocked(Side::host, eventClass, now, [&](ClassStats& s) {
    s.hostInjectionDurationMs.append(durationMs);
    s.hostInjectionAgeMs.append(elapsedMilliseconds(now, eventTimestamp));
  });
}

// MARK: - Summaries

std::string Telemetry::clientPart(Class eventClass, const ClassStats& s) {
  std::string out = std::string(pf::rawValue(eventClass));
  out += ":captureGapP99=" + p99(s.clientCaptureGapMs) + "ms ";
  out += "sendGapP99=" + p99(s.clientSendGapMs) + "ms ";
  out += "sendGapMax=" + max(s.clientSendGapMs) + "ms ";
  out += "captureToSendP99=" + p99(s.clientCaptureToSendMs) + "ms ";
  out += "captureToSendMax=" + max(s.clientCaptureToSendMs) + "ms ";
  out += "routes=" + formattedRoutes(s.clientRouteCounts) +
         " priorityState=" + s.lastPriorityRouteState.value_or("--") + " ";
  out += "priorityAckAgeP99=" + p99(s.priorityAckAgeMs) + "ms ";
  out += "priorityAckAgeMax=" + max(s.priorityAckAgeMs) + "ms ";
  out += "fallbacks=" + std::to_string(s.clientFallbackCount);
  if (!s.clientSourceGapMs.empty() || !s.clientSourceToForwardMs.empty() || !s.clientSourceToSuppressMs.empty() ||
      !s.clientSourceCounts.empty() || !s.clientSuppressionCounts.empty()) {
    out += " sourceGapP99=" + p99(s.clientSourceGapMs) + "ms ";
    out += "sourceToForwardP99=" + p99(s.clientSourceToForwardMs) + "ms ";
    out += "sourceToSuppressP99=" + p99(s.clientSourceToSuppressMs) + "ms ";
    out += "sources=" + formattedCounts(s.clientSourceCounts) + " ";
    out += "suppressions=" + formattedCounts(s.clientSuppressionCounts);
  }
  if (!s.clientBatchFlushCounts.empty() || !s.clientBatchSampleCount.empty() || !s.clientBatchOldestAgeMs.empty() ||
      !s.clientBatchNewestAgeMs.empty() || !s.clientBatchTimerDelayMs.empty()) {
    out += " batchFlushes=" + formattedCounts(s.clientBatchFlushCounts) + " ";
    out += "batchSamplesP99=" + pf::formattedDecimal(s.clientBatchSampleCount.percentile(0.99), 0) + " ";
    out += "batchOldestAgeP99=" + p99(s.clientBatchOldestAgeMs) + "ms ";
    out += "batchNewestAgeP99=" + p99(s.clientBatchNewestAgeMs) + "ms ";
    out += "batchTimerDelayP99=" + p99(s.clientBatchTimerDelayMs) + "ms";
  }
  if (s.clientPrioritySendCompletionErrors != 0 || !s.clientPrioritySendCompletionMs.empty()) {
    out += " priorityContentProcessedP99=" + p99(s.clientPrioritySendCompletionMs) + "ms ";
    out += "priorityContentProcessedMax=" + max(s.clientPrioritySendCompletionMs) + "ms ";
    out += "priorityContentProcessedErrors=" + std::to_string(s.clientPrioritySendCompletionErrors);
  }
  return out;
}

std::string Telemetry::hostPart(Class eventClass, const ClassStats& s) {
  std::string out = std::string(pf::rawValue(eventClass));
  out += ":receiveGapP99=" + p99(s.hostReceiveGapMs) + "ms ";
  out += "schedulerDepth=" + std::to_string(s.hostSchedulerDepthMax) + " ";
  out += "schedulerDwellP99=" + p99(s.hostSchedulerDwellMs) + "ms ";
  out += "dispatchAgeP99=" + p99(s.hostSchedulerDispatchAgeMs) + "ms ";
  out += "dispatchAgeMax=" + max(s.hostSchedulerDispatchAgeMs) + "ms ";
  out += "accessDwellP99=" + p99(s.hostAccessibilityDwellMs) + "ms ";
  out += "accessDwellMax=" + max(s.hostAccessibilityDwellMs) + "ms ";
  out += "warpP99=" + p99(s.hostCursorWarpMs) + "ms ";
  out += "warpMax=" + max(s.hostCursorWarpMs) + "ms ";
  out += "injectP99=" + p99(s.hostInjectionDurationMs) + "ms ";
  out += "injectMax=" + max(s.hostInjectionDurationMs) + "ms ";
  out += "injectAgeP99=" + p99(s.hostInjectionAgeMs) + "ms ";
  out += "injectAgeMax=" + max(s.hostInjectionAgeMs) + "ms";
  if (!s.hostBatchSampleCount.empty() || !s.hostBatchOldestAgeMs.empty() || !s.hostBatchNewestAgeMs.empty()) {
    out += " hostBatchSamplesP99=" + pf::formattedDecimal(s.hostBatchSampleCount.percentile(0.99), 0) + " ";
    out += "hostBatchOldestAgeP99=" + p99(s.hostBatchOldestAgeMs) + "ms ";
    out += "hostBatchNewestAgeP99=" + p99(s.hostBatchNewestAgeMs) + "ms";
  }
  return out;
}

// MARK: - Inspection

std::optional<Telemetry::ClassStats> Telemetry::stats(Class eventClass) const {
  std::lock_guard guard(lock_);
  return statsByClass_[static_cast<std::size_t>(eventClass)];
}

double Telemetry::lastClientLogTime() const {
  std::lock_guard guard(lock_);
  return lastClientLogTime_;
}

double Telemetry::lastHostLogTime() const {
  std::lock_guard guard(lock_);
  return lastHostLogTime_;
}

}  // namespace tavrin::kit
