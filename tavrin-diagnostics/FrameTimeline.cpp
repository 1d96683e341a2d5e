#include "tavrin-diagnostics/FrameTimeline.hpp"

#include <algorithm>

#include "tavrin-diagnostics/detail/Clamping.hpp"

namespace tavrin::diagnostics {

using detail::clampedAtZero;

FrameTimeline FrameTimeline::markingPacketReceived(double at, std::int64_t count) const {
  FrameTimeline next = *this;
  if (!next.firstPacketReceiveTime) next.firstPacketReceiveTime = at;
  next.lastPacketReceiveTime = at;
  next.receivedFragmentCount = std::max(receivedFragmentCount, count);
  return next;
}

FrameTimeline FrameTimeline::markingReassembled(double at, std::int64_t byteCount, std::int64_t count,
                                                double age) const {
  FrameTimeline next = markingPacketReceived(at, count);
  next.reassemblyCompleteTime = at;
  next.encodedByteCount = std::max(encodedByteCount, byteCount);
  next.queueAgeMs = clampedAtZero(age);
  return next;
}

FrameTimeline FrameTimeline::markingDecodeSubmitted(double at) const {
  FrameTimeline next = *this;
  next.decodeSubmitTime = at;
  return next;
}

FrameTimeline FrameTimeline::markingDecodeCallback(double at) const {
  FrameTimeline next = *this;
  next.decodeCallbackTime = at;
  return next;
}

FrameTimeline FrameTimeline::markingRenderEnqueued(double at, double age) const {
  FrameTimeline next = *this;
  next.renderEnqueueTime = at;
  next.queueAgeMs = std::max(queueAgeMs, clampedAtZero(age));
  return next;
}

FrameTimeline FrameTimeline::markingDisplayAccepted(double at) const {
  FrameTimeline next = *this;
  next.displayPresentationAcceptedTime = at;
  return next;
}

FrameTimeline FrameTimeline::markingDropped(FrameDropReason reason, double at) const {
  FrameTimeline next = *this;
  next.dropReason = reason;
  if (!next.lastPacketReceiveTime) next.lastPacketReceiveTime = at;
  return next;
}

}  // namespace tavrin::diagnostics
