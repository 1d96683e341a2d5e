#include "tavrin-wire/ControlMessage.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/foundation/Base64.hpp"

namespace tavrin::wire {

namespace pf = platform::foundation;

namespace {

std::string hexByte(std::uint8_t byte) {
  static constexpr char digits[] = "0123456789ABCDEF";
  return {digits[byte >> 4], digits[byte & 0xF]};
}

}  // namespace

ControlMessageFramingError::ControlMessageFramingError(std::uint64_t payloadSize)
    : Error("Control payload of " + std::to_string(payloadSize) + " bytes does not fit the 32-bit length field.",
            "TavrinWire.ControlMessageFramingError", 1, "TavrinWire.ControlMessageFramingError") {}

std::array<std::uint8_t, ControlFrameHeader::size> ControlFrameHeader::encode(ControlMessageType type,
                                                                               std::size_t payloadSize) {
  if (static_cast<std::uint64_t>(payloadSize) > std::numeric_limits<std::uint32_t>::max())
    throw ControlMessageFramingError(payloadSize);
  auto length = static_cast<std::uint32_t>(payloadSize);
  return {rawValue(type), static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
          static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
}

ControlMessage ControlMessage::withJson(ControlMessageType type, const Json& json) {
  return ControlMessage(type, pf::encodeJsonBytes(json));
}

pf::Bytes ControlMessage::serialize() const {
  pf::Bytes out;
  serialize(out);
  return out;
}

void ControlMessage::serialize(pf::Bytes& out) const {
  auto header = ControlFrameHeader::encode(type, payload.size());
  // Grow geometrically: reserving the exact size on every append would copy
  // the whole buffer once per frame when many frames go into one buffer.
  const auto needed = out.size() + header.size() + payload.size();
  if (needed > out.capacity()) out.reserve(std::max(needed, 2 * out.capacity()));
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), payload.begin(), payload.end());
}

ControlFrameHeaderResult parseControlFrameHeader(pf::ByteView buffer, std::int64_t offset) {
  using Invalid = ControlMessageParseResult::InvalidFrame;
  if (offset < 0) return {Invalid{"Negative control frame offset " + std::to_string(offset)}};
  const auto count = buffer.size();
  if (static_cast<std::uint64_t>(offset) > count)
    return {Invalid{"Control frame offset " + std::to_string(offset) + " exceeds buffer " + std::to_string(count)}};
  const auto start = static_cast<std::size_t>(offset);
  if (count - start < ControlFrameHeader::size) return {ControlMessageParseResult::NeedMoreData{}};
  const std::uint8_t* p = buffer.data() + start;
  auto type = controlMessageTypeFromRawValue(p[0]);
  if (!type) return {Invalid{"Unknown control message type byte: 0x" + hexByte(p[0])}};
  const std::uint32_t length = static_cast<std::uint32_t>(p[1]) | (static_cast<std::uint32_t>(p[2]) << 8) |
                               (static_cast<std::uint32_t>(p[3]) << 16) | (static_cast<std::uint32_t>(p[4]) << 24);
  const std::uint32_t cap = payloadLimit(*type);
  if (length > cap)
    return {Invalid{"Control payload exceeds limit for " + std::string(caseName(*type)) + ": " +
                    std::to_string(length) + " > " + std::to_string(cap)}};
  return {ControlFrameHeader{*type, length}};
}

ControlMessageParseResult ControlMessage::deserialize(pf::ByteView buffer, std::int64_t offset) {
  auto header = parseControlFrameHeader(buffer, offset);
  if (auto* invalid = std::get_if<ControlMessageParseResult::InvalidFrame>(&header.outcome))
    return {std::move(*invalid)};
  const auto* parsed = std::get_if<ControlFrameHeader>(&header.outcome);
  if (!parsed) return {ControlMessageParseResult::NeedMoreData{}};
  const auto start = static_cast<std::size_t>(offset);
  if (buffer.size() - start < parsed->frameLength()) return {ControlMessageParseResult::NeedMoreData{}};
  const std::uint8_t* body = buffer.data() + start + ControlFrameHeader::size;
  return {ControlMessageParseResult::Success{ControlMessage(parsed->type, pf::Bytes(body, body + parsed->payloadLength)),
                                             parsed->frameLength()}};
}

Json ControlMessage::toJson() const {
  Json j = Json::object();
  j["type"] = wire::toJson(type);
  j["payload"] = pf::jsonBytes(payload);
  return j;
}

ControlMessage ControlMessage::fromJson(const Json& json) {
  ControlMessage message;
  message.type = controlMessageTypeFromJson(pf::requireMember(json, "type"), "type");
  message.payload = pf::requireBytes(json, "payload");
  return message;
}

}  // namespace tavrin::wire
