#include "Quarn/session/QuarnSessionStreamEnvelope.hpp"
#include "platform/foundation/Utf8.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "Quarn/foundation/QuarnError.hpp"
#include "Quarn/session/detail/QuarnSealedFrame.hpp"
#include "platform/foundation/ByteCoding.hpp"
#include "platform/network/SendBufferPool.hpp"

namespace quarn {

namespace fd = platform::foundation;
using Kind = QuarnSessionStreamEnvelopeKind;

namespace {

// A received payload may keep its frame's buffer while the buffer's excess
// over the payload is at most this fraction (1/64) of the payload's size.
constexpr std::size_t retainedSlackShare = 64;

const QuarnSessionSecurityContext& requireContext(const std::optional<QuarnSessionSecurityContext>& context) {
  if (!context) throw QuarnError::protocolError("Authenticated Quarn session encryption context is unavailable.");
  return *context;
}

}  // namespace

std::size_t QuarnSessionStreamEnvelope::encodedSize() const {
  const std::size_t labelLength = label ? label->size() : 0;
  if (labelLength > maximumLabelBytes)
    throw QuarnError::protocolError("Authenticated Quarn stream labels must not exceed " +
                                    std::to_string(maximumLabelBytes) + " UTF-8 bytes.");
  const std::size_t payloadLength = payload ? payload->size() : 0;
  if (payloadLength > std::numeric_limits<std::uint32_t>::max())
    throw QuarnError::protocolError("Authenticated Quarn stream payloads must be shorter than 4 GiB.");
  return headerSize + labelLength + payloadLength;
}

namespace {

// The three pieces of an envelope as they follow one another on the wire:
// its header (written into `header`), its label and its payload.
std::array<fd::ByteView, 3> envelopeParts(Kind kind, std::uint16_t streamID, fd::ByteView label, fd::ByteView payload,
                                          std::span<std::uint8_t, QuarnSessionStreamEnvelope::headerSize> header) {
  fd::FixedByteWriter writer(header);
  writer.u8(static_cast<std::uint8_t>(kind));
  writer.u16le(streamID);
  writer.u16le(static_cast<std::uint16_t>(label.size()));
  writer.u32le(static_cast<std::uint32_t>(payload.size()));
  return {fd::ByteView(header), label, payload};
}

std::array<fd::ByteView, 3> envelopeParts(const QuarnSessionStreamEnvelope& envelope,
                                          std::span<std::uint8_t, QuarnSessionStreamEnvelope::headerSize> header) {
  const fd::ByteView label =
      envelope.label
          ? fd::ByteView(reinterpret_cast<const std::uint8_t*>(envelope.label->data()), envelope.label->size())
          : fd::ByteView();
  const fd::ByteView payload = envelope.payload ? fd::ByteView(*envelope.payload) : fd::ByteView();
  return envelopeParts(envelope.kind, envelope.streamID, label, payload, header);
}

}  // namespace

void QuarnSessionStreamEnvelope::encodeInto(std::span<std::uint8_t> out) const {
  std::array<std::uint8_t, headerSize> header{};
  std::size_t offset = 0;
  for (const auto part : envelopeParts(*this, header)) {
    if (!part.empty()) std::memcpy(out.data() + offset, part.data(), part.size());
    offset += part.size();
  }
}

fd::Bytes QuarnSessionStreamEnvelope::encode() const {
  fd::Bytes bytes(encodedSize());
  encodeInto(bytes);
  return bytes;
}

namespace {

struct EnvelopeHeader {
  Kind kind;
  std::uint16_t streamID;
  std::size_t labelLength;
  std::size_t payloadLength;
};

// The header at the front of `bytes` of an envelope of `size` bytes in all
// (`bytes` may hold only its start).
EnvelopeHeader readEnvelopeHeader(fd::ByteView bytes, std::size_t size) {
  if (bytes.size() < QuarnSessionStreamEnvelope::headerSize || bytes[0] > static_cast<std::uint8_t>(Kind::close))
    throw QuarnError::protocolError("Received invalid Quarn stream envelope header.");
  fd::ByteReader reader(bytes);
  EnvelopeHeader header{};
  header.kind = static_cast<Kind>(reader.u8());
  header.streamID = reader.u16le();
  header.labelLength = reader.u16le();
  header.payloadLength = reader.u32le();
  if (QuarnSessionStreamEnvelope::headerSize + std::uint64_t{header.labelLength} + header.payloadLength != size)
    throw QuarnError::protocolError("Received malformed Quarn stream envelope length.");
  return header;
}

EnvelopeHeader readEnvelopeHeader(fd::ByteView bytes) { return readEnvelopeHeader(bytes, bytes.size()); }

// The envelope of `header` without its payload; `labelBytes` are its label's.
QuarnSessionStreamEnvelope envelopeWithoutPayload(const EnvelopeHeader& header, fd::ByteView labelBytes) {
  QuarnSessionStreamEnvelope envelope;
  envelope.kind = header.kind;
  envelope.streamID = header.streamID;
  if (header.labelLength > 0) {
    std::string text(reinterpret_cast<const char*>(labelBytes.data()), labelBytes.size());
    if (fd::isValidUtf8(text)) envelope.label = std::move(text);
  }
  return envelope;
}

fd::ByteView labelOf(const EnvelopeHeader& header, fd::ByteView bytes) {
  return bytes.subspan(QuarnSessionStreamEnvelope::headerSize, header.labelLength);
}

// The `length` payload bytes at `offset` in `buffer`, as a received payload
// is held. Budgets count a held payload by its size. Where the buffer's
// other bytes and spare capacity would be more than a small share of the
// payload (small payloads), the payload gets a buffer of its own size, so
// that what a budget counts is what the payload keeps allocated; a larger
// one keeps the buffer.
fd::Bytes takePayload(fd::Bytes buffer, std::size_t offset, std::size_t length) {
  const auto begin = buffer.begin() + static_cast<std::ptrdiff_t>(offset);
  if (buffer.capacity() - length > length / retainedSlackShare)
    return fd::Bytes(begin, begin + static_cast<std::ptrdiff_t>(length));
  buffer.erase(buffer.begin(), begin);
  buffer.resize(length);
  return buffer;
}

// The traffic class of a sealed frame, none for a plaintext one; refuses a
// frame that does not fit the session's encryption.
std::optional<QuarnSessionTrafficClass> sealedFrameClass(fd::ByteView frame, bool encryptionEnabled) {
  if (frame.empty()) throw QuarnError::protocolError("Received empty Quarn session frame.");
  if (frame[0] == 0) {
    if (encryptionEnabled) throw QuarnError::protocolError("Received unencrypted frame on encrypted Quarn session.");
    return std::nullopt;
  }
  if (!encryptionEnabled) throw QuarnError::protocolError("Received encrypted frame on unencrypted Quarn session.");
  const auto trafficClass = trafficClassFromRawValue(frame[0]);
  if (!trafficClass) throw QuarnError::protocolError("Received Quarn session frame with invalid traffic class.");
  return trafficClass;
}

QuarnSessionTrafficClass envelopeClass(const QuarnSessionStreamEnvelope& envelope) {
  return envelope.kind == Kind::data ? QuarnSessionTrafficClass::data : QuarnSessionTrafficClass::control;
}

}  // namespace

QuarnSessionStreamEnvelope QuarnSessionStreamEnvelope::decode(fd::ByteView bytes) {
  const auto header = readEnvelopeHeader(bytes);
  auto envelope = envelopeWithoutPayload(header, labelOf(header, bytes));
  if (header.payloadLength > 0) {
    auto payloadBytes = bytes.subspan(headerSize + header.labelLength);
    envelope.payload = fd::Bytes(payloadBytes.begin(), payloadBytes.end());
  }
  return envelope;
}

namespace {

// The session frame of an envelope's pieces behind `headroom` free bytes. A
// sealed frame is sealed from where the pieces lie, so that the payload is
// read where the caller left it, not copied into the frame before the seal.
fd::Bytes encodeSessionFrameParts(std::span<const fd::ByteView, 3> parts, QuarnSessionTrafficClass trafficClass,
                                  bool encryptionEnabled,
                                  const std::optional<QuarnSessionSecurityContext>& securityContext,
                                  std::size_t headroom) {
  if (!encryptionEnabled) {
    std::size_t size = 0;
    for (const auto part : parts) size += part.size();
    auto frame = platform::network::SendBufferPool::take(headroom + 1 + size);
    std::fill_n(frame.begin(), headroom + 1, std::uint8_t{0});
    std::size_t offset = headroom + 1;
    for (const auto part : parts) {
      if (!part.empty()) std::memcpy(frame.data() + offset, part.data(), part.size());
      offset += part.size();
    }
    return frame;
  }
  return detail::sealedFrame(requireContext(securityContext), parts, trafficClass, headroom);
}

}  // namespace

fd::Bytes encodeSessionFrame(const QuarnSessionStreamEnvelope& envelope, bool encryptionEnabled,
                             const std::optional<QuarnSessionSecurityContext>& securityContext, std::size_t headroom) {
  (void)envelope.encodedSize();  // the length checks
  std::array<std::uint8_t, QuarnSessionStreamEnvelope::headerSize> header{};
  const auto parts = envelopeParts(envelope, header);
  return encodeSessionFrameParts(parts, envelopeClass(envelope), encryptionEnabled, securityContext, headroom);
}

fd::Bytes encodeSessionDataFrame(std::uint16_t streamID, fd::ByteView payload, bool encryptionEnabled,
                                 const std::optional<QuarnSessionSecurityContext>& securityContext,
                                 std::size_t headroom) {
  if (payload.size() > std::numeric_limits<std::uint32_t>::max())
    throw QuarnError::protocolError("Authenticated Quarn stream payloads must be shorter than 4 GiB.");
  std::array<std::uint8_t, QuarnSessionStreamEnvelope::headerSize> header{};
  const auto parts = envelopeParts(Kind::data, streamID, {}, payload, header);
  return encodeSessionFrameParts(parts, QuarnSessionTrafficClass::data, encryptionEnabled, securityContext, headroom);
}

fd::Bytes encodeSessionFrame(const QuarnSessionStreamEnvelope& envelope, bool encryptionEnabled,
                             const std::optional<QuarnSessionSecurityContext>& securityContext) {
  return encodeSessionFrame(envelope, encryptionEnabled, securityContext, 0);
}

std::vector<fd::Bytes> encodeSessionDataBatch(std::vector<fd::Bytes> envelopes, bool encryptionEnabled,
                                              const std::optional<QuarnSessionSecurityContext>& securityContext) {
  std::vector<fd::Bytes> frames;
  if (encryptionEnabled) {
    frames = requireContext(securityContext).sealBatch(envelopes, QuarnSessionTrafficClass::data);
    for (auto& frame : frames) frame.insert(frame.begin(), rawValue(QuarnSessionTrafficClass::data));
  } else {
    frames = std::move(envelopes);
    for (auto& frame : frames) frame.insert(frame.begin(), std::uint8_t{0});
  }
  return frames;
}

QuarnSessionStreamEnvelope decodeSessionFrame(fd::ByteView frame, bool encryptionEnabled,
                                              const std::optional<QuarnSessionSecurityContext>& securityContext,
                                              QuarnSessionReceiveLane lane) {
  const auto trafficClass = sealedFrameClass(frame, encryptionEnabled);
  if (!trafficClass) return QuarnSessionStreamEnvelope::decode(frame.subspan(1));
  const auto& context = requireContext(securityContext);
  // Opened out of place, read where the frame lies: the envelope's header
  // into the stack, the rest (the label, if any, and the payload) into the
  // buffer the payload keeps, so that a payload's bytes are written once.
  const auto record = frame.subspan(1);
  const std::size_t overhead = context.recordHeaderSize() + QuarnSessionSecurityContext::tagSize;
  const std::size_t size = record.size() > overhead ? record.size() - overhead : 0;
  std::array<std::uint8_t, QuarnSessionStreamEnvelope::headerSize> headerBytes{};
  const auto head = std::span<std::uint8_t>(headerBytes).first(std::min(size, headerBytes.size()));
  fd::Bytes rest(size - head.size());
  const std::span<std::uint8_t> parts[] = {head, rest};
  context.openScattered(record, parts, *trafficClass, lane);
  const auto header = readEnvelopeHeader(head, size);
  auto envelope = envelopeWithoutPayload(header, fd::ByteView(rest).first(header.labelLength));
  if (header.payloadLength > 0) envelope.payload = takePayload(std::move(rest), header.labelLength, header.payloadLength);
  return envelope;
}

QuarnSessionStreamEnvelope decodeOwnedSessionFrame(fd::Bytes frame, bool encryptionEnabled,
                                                   const std::optional<QuarnSessionSecurityContext>& securityContext,
                                                   QuarnSessionReceiveLane lane) {
  const auto trafficClass = sealedFrameClass(frame, encryptionEnabled);
  auto plaintext = std::span<std::uint8_t>(frame).subspan(1);
  if (trafficClass) plaintext = requireContext(securityContext).openInPlace(plaintext, *trafficClass, lane);
  const auto header = readEnvelopeHeader(plaintext);
  auto envelope = envelopeWithoutPayload(header, labelOf(header, plaintext));
  if (header.payloadLength > 0) {
    const auto offset = static_cast<std::size_t>(plaintext.data() - frame.data()) +
                        QuarnSessionStreamEnvelope::headerSize + header.labelLength;
    envelope.payload = takePayload(std::move(frame), offset, header.payloadLength);
  }
  return envelope;
}

}  // namespace quarn
