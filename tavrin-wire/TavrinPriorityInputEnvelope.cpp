#include "tavrin-wire/TavrinPriorityInputEnvelope.hpp"

#include <string>

#include "platform/foundation/ByteCoding.hpp"
#include "tavrin-core/TavrinError.hpp"
#include "tavrin-wire/ControlMessage.hpp"

namespace tavrin::wire {

using platform::foundation::ByteReader;
using platform::foundation::ByteView;
using platform::foundation::Bytes;

namespace {

[[noreturn]] void fail(std::string message) { throw TavrinError::protocolError(std::move(message)); }

}  // namespace

std::optional<TavrinPriorityInputEnvelopeKind> priorityInputEnvelopeKindFromRawValue(std::uint8_t raw) {
  if (raw >= 1 && raw <= 3) return static_cast<TavrinPriorityInputEnvelopeKind>(raw);
  return std::nullopt;
}

std::optional<TavrinPriorityInputDeliveryClass> priorityInputDeliveryClassFromRawValue(std::uint8_t raw) {
  if (raw == 1 || raw == 2) return static_cast<TavrinPriorityInputDeliveryClass>(raw);
  return std::nullopt;
}

Bytes TavrinPriorityInputEnvelope::serialize() const {
  if (inputPayload.size() > maximumPayloadBytes)
    fail("Priority input payload exceeds " + std::to_string(maximumPayloadBytes) + " bytes.");
  Bytes out;
  out.reserve(headerSize + inputPayload.size());
  out.resize(headerSize);
  platform::foundation::FixedByteWriter h(out);
  h.u8(version);
  h.u8(static_cast<std::uint8_t>(kind));
  h.u8(static_cast<std::uint8_t>(deliveryClass));
  h.u64le(eventID);
  h.u16le(streamID);
  h.f64le(sentAtUptime);
  h.u32le(static_cast<std::uint32_t>(inputPayload.size()));
  out.insert(out.end(), inputPayload.begin(), inputPayload.end());
  return out;
}

TavrinPriorityInputEnvelope TavrinPriorityInputEnvelope::deserialize(ByteView bytes) {
  ByteReader r(bytes);
  auto byte = [&r] {
    if (r.atEnd()) fail("Truncated priority input envelope.");
    return r.u8();
  };
  std::uint8_t v = byte();
  if (v != version) fail("Unsupported priority input envelope version " + std::to_string(v) + ".");
  auto kind = priorityInputEnvelopeKindFromRawValue(byte());
  if (!kind) fail("Invalid priority input envelope kind.");
  auto deliveryClass = priorityInputDeliveryClassFromRawValue(byte());
  if (!deliveryClass) fail("Invalid priority input delivery class.");
  // 22 bytes of integers follow; any of them cut short is the same fault.
  if (r.remaining() < headerSize - 3) fail("Truncated priority input envelope integer.");
  TavrinPriorityInputEnvelope e;
  e.kind = *kind;
  e.deliveryClass = *deliveryClass;
  e.eventID = r.u64le();
  e.streamID = r.u16le();
  e.sentAtUptime = r.f64le();
  std::uint32_t length = r.u32le();
  if (length > r.remaining()) fail("Truncated priority input envelope payload.");
  auto payload = r.bytes(length);
  e.inputPayload.assign(payload.begin(), payload.end());
  if (!r.atEnd()) fail("Priority input envelope has trailing bytes.");
  return e;
}

ControlMessage TavrinPriorityInputEnvelope::inputControlMessage() const {
  if (kind != TavrinPriorityInputEnvelopeKind::input) fail("Priority input envelope does not carry input.");
  return ControlMessage(ControlMessageType::inputEvent, inputPayload);
}

}  // namespace tavrin::wire
