#include "tavrin-wire/FrameHeader.hpp"

#include <cmath>
#include <limits>

#include "platform/foundation/ByteCoding.hpp"
#include "tavrin-wire/detail/MediaHeaderCoding.hpp"

namespace tavrin::wire {

using platform::foundation::ByteView;
using platform::foundation::Bytes;

namespace {

// The nearest float to a double, as IEEE 754 rounds it. A plain conversion of
// a double outside the float range is undefined behaviour in C++, so the
// range is handled first: beyond the rounding boundary (FLT_MAX plus half an
// ulp) lies infinity, just inside it FLT_MAX.
float nearestFloat(double value) {
  constexpr double largest = std::numeric_limits<float>::max();
  constexpr double overflowBoundary = 0x1.ffffffp+127;  // 2^128 − 2^103, a tie, which rounds to infinity
  if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
  double magnitude = std::fabs(value);
  if (magnitude <= largest) return static_cast<float>(value);
  float bound = magnitude < overflowBoundary ? std::numeric_limits<float>::max() : std::numeric_limits<float>::infinity();
  return value < 0 ? -bound : bound;
}

}  // namespace

std::int64_t tavrinPayloadSize(std::int64_t maxPacketSize) noexcept {
  constexpr std::int64_t overhead = tavrinHeaderSize + tavrinMediaAuthTagSize;
  if (maxPacketSize <= overhead) return tavrinDefaultMaxPacketSize - overhead;
  return maxPacketSize - overhead;
}

FrameHeader::FrameHeader(const Parameters& p)
    : flags(p.flags),
      streamID(p.streamID),
      sequenceNumber(p.sequenceNumber),
      timestamp(p.timestamp),
      frameNumber(p.frameNumber),
      fragmentIndex(p.fragmentIndex),
      fragmentCount(p.fragmentCount),
      fecBlockSize(p.fecBlockSize),
      payloadLength(p.payloadLength),
      frameByteCount(p.frameByteCount),
      checksum(p.checksum),
      contentRectX(nearestFloat(p.contentRect.origin.x)),
      contentRectY(nearestFloat(p.contentRect.origin.y)),
      contentRectWidth(nearestFloat(p.contentRect.size.width)),
      contentRectHeight(nearestFloat(p.contentRect.size.height)),
      dimensionToken(p.dimensionToken),
      epoch(p.epoch) {}

Rect FrameHeader::contentRect() const {
  return Rect{{contentRectX, contentRectY}, {contentRectWidth, contentRectHeight}};
}

bool FrameHeader::hasValidContentRect() const {
  constexpr float limit = 1'000'000.0f;
  for (float v : {contentRectX, contentRectY, contentRectWidth, contentRectHeight})
    if (!std::isfinite(v)) return false;
  // Negated comparisons would let NaN through; every value is finite here.
  return contentRectWidth >= 0 && contentRectHeight >= 0 && std::fabs(contentRectX) <= limit &&
         std::fabs(contentRectY) <= limit && contentRectWidth <= limit && contentRectHeight <= limit;
}

void FrameHeader::serialize(std::span<std::uint8_t> into) const noexcept {
  if (into.data() == nullptr || into.size() < static_cast<std::size_t>(tavrinHeaderSize)) return;
  platform::foundation::FixedByteWriter w(into.first(tavrinHeaderSize));
  w.u32le(magic);
  w.u32le(version);
  w.u16le(flags.rawValue());
  w.u16le(streamID);
  w.u32le(sequenceNumber);
  w.u64le(timestamp);
  w.u32le(frameNumber);
  w.u16le(fragmentIndex);
  w.u16le(fragmentCount);
  w.u8(fecBlockSize);
  w.u32le(payloadLength);
  w.u32le(frameByteCount);
  w.u32le(checksum);
  w.f32le(contentRectX);
  w.f32le(contentRectY);
  w.f32le(contentRectWidth);
  w.f32le(contentRectHeight);
  w.u16le(dimensionToken);
  w.u16le(epoch);
}

Bytes FrameHeader::serialize() const { return detail::serializeHeader<tavrinHeaderSize>(*this); }

std::optional<FrameHeader> FrameHeader::deserialize(ByteView from) {
  auto r = detail::openHeader(from, tavrinHeaderSize, tavrinProtocolMagic);
  if (!r) return std::nullopt;
  FrameHeader h;
  h.flags = FrameFlags(r->u16le());
  h.streamID = r->u16le();
  h.sequenceNumber = r->u32le();
  h.timestamp = r->u64le();
  h.frameNumber = r->u32le();
  h.fragmentIndex = r->u16le();
  h.fragmentCount = r->u16le();
  h.fecBlockSize = r->u8();
  h.payloadLength = r->u32le();
  h.frameByteCount = r->u32le();
  h.checksum = r->u32le();
  h.contentRectX = r->f32le();
  h.contentRectY = r->f32le();
  h.contentRectWidth = r->f32le();
  h.contentRectHeight = r->f32le();
  if (!h.hasValidContentRect()) return std::nullopt;
  h.dimensionToken = r->u16le();
  h.epoch = r->u16le();
  return h;
}

}  // namespace tavrin::wire
