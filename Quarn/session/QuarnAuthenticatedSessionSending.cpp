// The send paths the session gives its streams: reliable, unreliable,
// queued unreliable (one packet or a sealed batch), queue reset and the
// queued-send diagnostics with the batch timing.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Quarn/foundation/QuarnError.hpp"
#include "Quarn/foundation/QuarnLogger.hpp"
#include "Quarn/session/QuarnAuthenticatedSession.hpp"
#include "Quarn/session/detail/QuarnSessionSendQueue.hpp"
#include "Quarn/session-records/QuarnQueuedUnreliableSendDrop.hpp"
#include "platform/concurrency/Clocks.hpp"

namespace quarn {

namespace fd = platform::foundation;
namespace pc = platform::concurrency;
using boost::asio::awaitable;
using Kind = QuarnSessionStreamEnvelopeKind;
using Weak = std::weak_ptr<QuarnAuthenticatedSession>;

namespace {

const char* const noLongerExists = "Authenticated Quarn session no longer exists.";

std::exception_ptr goneError() { return std::make_exception_ptr(QuarnError::protocolError(noLongerExists)); }

std::exception_ptr unsupportedTransportDrop(const QuarnQueuedUnreliableSendOptions& options) {
  return std::make_exception_ptr(QuarnQueuedUnreliableSendDrop(
      QuarnQueuedUnreliableSendDrop::Reason::unsupportedTransport,
      QuarnQueuedUnreliableSendProfile::proximityRealtimeDisplay, options.frameID, options.fragmentIndex,
      options.fragmentCount));
}

double milliseconds(double from, double to) { return std::max(0.0, (to - from) * 1000.0); }

void appendBoundedSample(double value, std::vector<double>& samples) {
  if (!std::isfinite(value) || value < 0) return;
  samples.push_back(value);
  if (samples.size() > 256) samples.erase(samples.begin(), samples.begin() + static_cast<long>(samples.size() - 256));
}

std::string twoDecimals(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return buffer;
}

}  // namespace

double QuarnAuthenticatedSession::percentile(std::vector<double> samples, double fraction) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  fraction = std::clamp(fraction, 0.0, 1.0);
  auto index = static_cast<std::size_t>(std::ceil(static_cast<double>(samples.size() - 1) * fraction));
  return samples[std::min(index, samples.size() - 1)];
}

std::optional<QuarnQueuedUnreliableBatchPhaseDiagnostics> QuarnAuthenticatedSession::BatchPhaseAccumulator::takeDiagnostics() {
  if (batchCount == 0) return std::nullopt;
  QuarnQueuedUnreliableBatchPhaseDiagnostics d;
  d.batchCount = batchCount;
  d.itemCount = itemCount;
  auto fill = [](const std::vector<double>& s, double& p50, double& p95, double& p99) {
    p50 = percentile(s, 0.5);
    p95 = percentile(s, 0.95);
    p99 = percentile(s, 0.99);
  };
  fill(sessionWaitSamplesMs, d.sessionWaitP50Ms, d.sessionWaitP95Ms, d.sessionWaitP99Ms);
  fill(envelopeEncodeSamplesMs, d.envelopeEncodeP50Ms, d.envelopeEncodeP95Ms, d.envelopeEncodeP99Ms);
  fill(sealSamplesMs, d.sealP50Ms, d.sealP95Ms, d.sealP99Ms);
  fill(transportAdmissionSamplesMs, d.transportAdmissionP50Ms, d.transportAdmissionP95Ms, d.transportAdmissionP99Ms);
  fill(totalAdmissionSamplesMs, d.totalAdmissionP50Ms, d.totalAdmissionP95Ms, d.totalAdmissionP99Ms);
  *this = BatchPhaseAccumulator{};
  return d;
}

QuarnMultiplexedStream::Handlers QuarnAuthenticatedSession::makeStreamHandlers(std::uint16_t id) {
  Weak weak = weak_from_this();
  QuarnMultiplexedStream::Handlers handlers;
  handlers.send = [weak, id](fd::Bytes payload) -> awaitable<void> {
    auto self = weak.lock();
    if (!self) throw QuarnError::protocolError(noLongerExists);
    co_await self->sendData(id, std::move(payload), true);
  };
  handlers.sendView = [weak, id](fd::ByteView payload) -> awaitable<void> {
    auto self = weak.lock();
    if (!self) throw QuarnError::protocolError(noLongerExists);
    co_await self->sendReliableData(id, payload);
  };
  handlers.sendUnreliable = [weak, id](fd::Bytes payload) -> awaitable<void> {
    auto self = weak.lock();
    if (!self) throw QuarnError::protocolError(noLongerExists);
    co_await self->sendData(id, std::move(payload), false);
  };
  handlers.queuedUnreliableSend = [weak, id](fd::Bytes payload, QuarnQueuedUnreliableSendProfile profile,
                                             QuarnQueuedUnreliableSendOptions options,
                                             QuarnQueuedUnreliableSendCompletion onComplete) -> awaitable<void> {
    auto self = weak.lock();
    if (!self) {
      if (onComplete) onComplete(goneError());
      co_return;
    }
    co_await self->sendQueuedUnreliable(id, std::move(payload), profile, std::move(options), std::move(onComplete));
  };
  handlers.queuedUnreliableBatchSend = [weak, id](std::vector<QuarnQueuedUnreliableBatchItem> items,
                                                  QuarnQueuedUnreliableSendProfile profile,
                                                  double submittedAt) -> awaitable<void> {
    auto self = weak.lock();
    if (!self) {
      for (auto& item : items)
        if (item.onComplete) item.onComplete(goneError());
      co_return;
    }
    co_await self->sendQueuedUnreliableBatch(std::move(items), profile, id, submittedAt);
  };
  handlers.queuedUnreliableReset = [weak](QuarnQueuedUnreliableSendProfile profile) -> awaitable<void> {
    auto self = weak.lock();
    if (!self) co_return;
    auto transport = self->transport_;
    self.reset();
    co_await transport->resetQueuedUnreliableSends(profile);
  };
  handlers.queuedUnreliableDiagnostics =
      [weak](QuarnQueuedUnreliableSendProfile profile) -> awaitable<std::optional<QuarnQueuedUnreliableSendDiagnostics>> {
    auto self = weak.lock();
    if (!self) co_return std::nullopt;
    co_return co_await self->consumeQueuedUnreliableSendDiagnostics(profile);
  };
  handlers.close = [weak, id]() -> awaitable<void> {
    auto self = weak.lock();
    if (!self) throw QuarnError::protocolError(noLongerExists);
    auto body = [self, id]() -> awaitable<void> {
      // A terminated session has no transport left to close on. A stream the
      // peer closed first still sends its own close: the peer counts on it.
      if (self->isTerminated()) co_return;
      co_await self->sendCloseEnvelope(id);
      self->recordLocalStreamClose(id);
    };
    co_await self->onStrand(std::move(body));
  };
  return handlers;
}

awaitable<void> QuarnAuthenticatedSession::sendData(std::uint16_t id, fd::Bytes payload, bool reliable) {
  if (reliable) {
    // The payload is sealed from where it lies here, in this frame.
    co_await sendReliableData(id, payload);
    co_return;
  }
  auto self = shared_from_this();
  auto body = [self, id, payload = std::move(payload)]() mutable -> awaitable<void> {
    self->requireOpenStream(id);
    auto transport = self->transport_;
    auto frame = self->encodeFrame(QuarnSessionStreamEnvelope{Kind::data, id, std::nullopt, std::move(payload)});
    co_await transport->sendUnreliable(std::move(frame));
  };
  co_await onStrand(std::move(body));
}

awaitable<void> QuarnAuthenticatedSession::sendReliableData(std::uint16_t id, fd::ByteView payload) {
  // Sealed and written from the caller's own thread, in order with the
  // session's other reliable envelopes: no hop to the strand and back. The
  // queue lives as long as the session, which the caller holds.
  return sendQueue_->sendData(id, payload);
}

awaitable<void> QuarnAuthenticatedSession::sendQueuedUnreliable(std::uint16_t id, fd::Bytes payload,
                                                                QuarnQueuedUnreliableSendProfile profile,
                                                                QuarnQueuedUnreliableSendOptions options,
                                                                QuarnQueuedUnreliableSendCompletion onComplete) {
  auto self = shared_from_this();
  auto body = [self, id, payload = std::move(payload), profile, options = std::move(options),
               onComplete = std::move(onComplete)]() mutable -> awaitable<void> {
    if (requiresIndependentUnreliableLane(profile) && !self->hasIndependentLanes()) {
      if (onComplete) onComplete(unsupportedTransportDrop(options));
      co_return;
    }
    fd::Bytes frame;
    try {
      self->requireOpenStream(id);
      frame = self->encodeFrame(QuarnSessionStreamEnvelope{Kind::data, id, std::nullopt, std::move(payload)});
    } catch (...) {
      if (onComplete) onComplete(std::current_exception());
      co_return;
    }
    auto transport = self->transport_;
    co_await transport->sendUnreliableQueued(std::move(frame), profile, std::move(options), std::move(onComplete));
  };
  co_await onStrand(std::move(body));
}

awaitable<void> QuarnAuthenticatedSession::sendQueuedUnreliableBatch(std::vector<QuarnQueuedUnreliableBatchItem> items,
                                                                     QuarnQueuedUnreliableSendProfile profile,
                                                                     std::uint16_t streamID, double submittedAt) {
  // Admitted and sealed by the send queue on the caller's own thread, as
  // reliable sends are, and handed to the transport from here: no hop to
  // the strand and back for each batch.
  if (items.empty()) co_return;
  // The caller may drop the session meanwhile: the batch keeps it.
  const auto self = shared_from_this();
  auto uptime = [] { return pc::UptimeClock::seconds(); };
  const double t0 = uptime();
  const auto itemCount = static_cast<std::uint64_t>(items.size());
  if (requiresIndependentUnreliableLane(profile) && !hasIndependentLanes()) {
    for (auto& item : items)
      if (item.onComplete) item.onComplete(unsupportedTransportDrop(item.options));
    const double completedAt = uptime();
    recordQueuedUnreliableBatchPhases(profile, itemCount, milliseconds(submittedAt, t0), 0, 0, 0,
                                      milliseconds(submittedAt, completedAt), completedAt);
    co_return;
  }
  const double t1 = uptime();
  double t2 = t1;
  std::vector<QuarnQueuedUnreliableBatchItem> transportItems;
  std::exception_ptr failure;
  try {
    std::vector<fd::Bytes> envelopes;
    envelopes.reserve(items.size());
    for (auto& item : items)
      envelopes.push_back(QuarnSessionStreamEnvelope{Kind::data, streamID, std::nullopt, std::move(item.data)}.encode());
    t2 = uptime();
    auto frames = sendQueue_->sealDataBatch(streamID, std::move(envelopes));
    transportItems.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
      transportItems.push_back(
          QuarnQueuedUnreliableBatchItem{std::move(frames[i]), items[i].options, std::move(items[i].onComplete)});
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const double sealMs = milliseconds(t2, uptime());
    for (auto& item : items)
      if (item.onComplete) item.onComplete(failure);
    const double completedAt = uptime();
    recordQueuedUnreliableBatchPhases(profile, itemCount, milliseconds(submittedAt, t0), milliseconds(t1, t2), sealMs,
                                      0, milliseconds(submittedAt, completedAt), completedAt);
    co_return;
  }
  const double t4 = uptime();
  auto transport = transport_;
  double admittedAt = t4;
  try {
    // Queued sends report every outcome through the items' completions.
    co_await transport->sendUnreliableQueuedBatch(std::move(transportItems), profile);
    admittedAt = uptime();
  } catch (...) {
  }
  const double completedAt = uptime();
  recordQueuedUnreliableBatchPhases(profile, itemCount, milliseconds(submittedAt, t0), milliseconds(t1, t2),
                                    milliseconds(t2, t4), milliseconds(t4, admittedAt),
                                    milliseconds(submittedAt, completedAt), completedAt);
}

void QuarnAuthenticatedSession::recordQueuedUnreliableBatchPhases(QuarnQueuedUnreliableSendProfile profile,
                                                                  std::uint64_t itemCount, double sessionWaitMs,
                                                                  double envelopeEncodeMs, double sealMs,
                                                                  double transportAdmissionMs, double totalAdmissionMs,
                                                                  double completedAt) {
  {
    std::lock_guard guard(queuedUnreliableBatchPhaseLock_);
    auto& accumulator = queuedUnreliableBatchPhaseAccumulators_[profile];
    accumulator.batchCount += 1;
    accumulator.itemCount += itemCount;
    appendBoundedSample(sessionWaitMs, accumulator.sessionWaitSamplesMs);
    appendBoundedSample(envelopeEncodeMs, accumulator.envelopeEncodeSamplesMs);
    appendBoundedSample(sealMs, accumulator.sealSamplesMs);
    appendBoundedSample(transportAdmissionMs, accumulator.transportAdmissionSamplesMs);
    appendBoundedSample(totalAdmissionMs, accumulator.totalAdmissionSamplesMs);
    if (totalAdmissionMs < 8.0) return;
    auto last = queuedUnreliableBatchPhaseLastLogAt_.find(profile);
    if (last != queuedUnreliableBatchPhaseLastLogAt_.end() && last->second != 0 && completedAt - last->second < 1.0)
      return;
    queuedUnreliableBatchPhaseLastLogAt_[profile] = completedAt;
  }
  QUARN_LOG(QuarnLogCategory::transport(),
            "Queued unreliable batch phases profile=" << rawValue(profile) << " items=" << itemCount << " sessionWait="
                                                      << twoDecimals(sessionWaitMs) << "ms envelopeEncode="
                                                      << twoDecimals(envelopeEncodeMs) << "ms seal=" << twoDecimals(sealMs)
                                                      << "ms transportAdmission=" << twoDecimals(transportAdmissionMs)
                                                      << "ms totalAdmission=" << twoDecimals(totalAdmissionMs) << "ms");
}

awaitable<std::optional<QuarnQueuedUnreliableSendDiagnostics>>
QuarnAuthenticatedSession::consumeQueuedUnreliableSendDiagnostics(QuarnQueuedUnreliableSendProfile profile) {
  auto self = shared_from_this();
  auto body = [self, profile]() -> awaitable<std::optional<QuarnQueuedUnreliableSendDiagnostics>> {
    std::optional<QuarnQueuedUnreliableBatchPhaseDiagnostics> report;
    {
      std::lock_guard guard(self->queuedUnreliableBatchPhaseLock_);
      if (auto it = self->queuedUnreliableBatchPhaseAccumulators_.find(profile);
          it != self->queuedUnreliableBatchPhaseAccumulators_.end())
        report = it->second.takeDiagnostics();
    }
    auto transport = self->transport_;
    auto fromTransport = co_await transport->consumeQueuedUnreliableSendDiagnostics(profile);
    if (!report && !fromTransport) co_return std::nullopt;
    QuarnQueuedUnreliableSendDiagnostics base = fromTransport ? *fromTransport : QuarnQueuedUnreliableSendDiagnostics{};
    co_return base.replacingBatchPhases(report);
  };
  co_return co_await onStrand(std::move(body));
}

}  // namespace quarn
