#include "Quarn/session/QuarnSessionStreamEnvelope.hpp"
#include "platform/foundation/Utf8.hpp"

#include <limits>

#include "Quarn/foundation/QuarnError.hpp"
#include "Quarn/session/detail/QuarnSealedFrame.hpp"
#include "platform/foundation/ByteCoding.hpp"

namespace quarn {

namespace fd = platform::foundation;
using Kind = QuarnSessionStreamEnvelopeKind;

namespace {

const QuarnSessionSecurityContext& requireContext(const std::optional<QuarnSessionSecurityContext>& context) {
  if (!context) throw QuarnError::protocolError("Authenticated Quarn session encryption context is unavailable.");
  return *context;
}

}  // namespace

fd::Bytes QuarnSessionStreamEnvelope::encode() const {
  const std::size_t labelLength = label ? label->size() : 0;
  if (labelLength > maximumLabelBytes)
    throw QuarnError::protocolError("Authenticated Quarn stream labels must not exceed " +
                                    std::to_string(maximumLabelBytes) + " UTF-8 bytes.");
  const std::size_t payloadLength = payload ? payload->size() : 0;
  if (payloadLength > std::numeric_limits<std::uint32_t>::max())
    throw QuarnError::protocolError("Authenticated Quarn stream payloads must be shorter than 4 GiB.");
  fd::Bytes bytes(headerSize + labelLength + payloadLength);
  fd::FixedByteWriter header(bytes);
  header.u8(static_cast<std::uint8_t>(kind));
  header.u16le(streamID);
  header.u16le(static_cast<std::uint16_t>(labelLength));
  header.u32le(static_cast<std::uint32_t>(payloadLength));
  if (labelLength > 0) std::memcpy(bytes.data() + headerSize, label->data(), labelLength);
  if (payloadLength > 0) std::memcpy(bytes.data() + headerSize + labelLength, payload->data(), payloadLength);
  return bytes;
}

QuarnSessionStreamEnvelope QuarnSessionStreamEnvelope::decode(fd::ByteView bytes) {
  if (bytes.size() < headerSize || bytes[0] > static_cast<std::uint8_t>(Kind::close))
    throw QuarnError::protocolError("Received invalid Quarn stream envelope header.");
  fd::ByteReader reader(bytes);
  QuarnSessionStreamEnvelope envelope;
  envelope.kind = static_cast<Kind>(reader.u8());
  envelope.streamID = reader.u16le();
  const std::uint64_t labelLength = reader.u16le();
  const std::uint64_t payloadLength = reader.u32le();
  if (headerSize + labelLength + payloadLength != bytes.size())
    throw QuarnError::protocolError("Received malformed Quarn stream envelope length.");
  if (labelLength > 0) {
    auto labelBytes = reader.bytes(labelLength);
    std::string text(reinterpret_cast<const char*>(labelBytes.data()), labelBytes.size());
    if (fd::isValidUtf8(text)) envelope.label = std::move(text);
  }
  if (payloadLength > 0) {
    auto payloadBytes = reader.bytes(payloadLength);
    envelope.payload = fd::Bytes(payloadBytes.begin(), payloadBytes.end());
  }
  return envelope;
}

fd::Bytes encodeSessionFrame(const QuarnSessionStreamEnvelope& envelope, bool encryptionEnabled,
                             const std::optional<QuarnSessionSecurityContext>& securityContext) {
  auto encoded = envelope.encode();
  if (!encryptionEnabled) {
    encoded.insert(encoded.begin(), std::uint8_t{0});
    return encoded;
  }
  const auto& context = requireContext(securityContext);
  const auto trafficClass =
      envelope.kind == Kind::data ? QuarnSessionTrafficClass::data : QuarnSessionTrafficClass::control;
  return detail::sealedFrame(context, encoded, trafficClass);
}

QuarnSessionStreamEnvelope decodeSessionFrame(fd::ByteView frame, bool encryptionEnabled,
                                              const std::optional<QuarnSessionSecurityContext>& securityContext,
                                              QuarnSessionReceiveLane lane) {
  if (frame.empty()) throw QuarnError::protocolError("Received empty Quarn session frame.");
  if (frame[0] == 0) {
    if (encryptionEnabled) throw QuarnError::protocolError("Received unencrypted frame on encrypted Quarn session.");
    return QuarnSessionStreamEnvelope::decode(frame.subspan(1));
  }
  if (!encryptionEnabled) throw QuarnError::protocolError("Received encrypted frame on unencrypted Quarn session.");
  const auto trafficClass = trafficClassFromRawValue(frame[0]);
  if (!trafficClass) throw QuarnError::protocolError("Received Quarn session frame with invalid traffic class.");
  const auto& context = requireContext(securityContext);
  return QuarnSessionStreamEnvelope::decode(context.open(frame.subspan(1), *trafficClass, lane));
}

}  // namespace quarn
