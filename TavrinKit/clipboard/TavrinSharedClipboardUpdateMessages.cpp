#include "TavrinKit/clipboard/TavrinSharedClipboardUpdateMessages.hpp"

#include <algorithm>

#include "platform/foundation/Json.hpp"

namespace tavrin::kit {

namespace pf = platform::foundation;
using tavrin::wire::ControlMessage;
using tavrin::wire::ControlMessageType;
using tavrin::wire::SharedClipboardUpdateMessage;

namespace TavrinSharedClipboard {

std::vector<pf::Bytes> chunkPayload(pf::ByteView payload) {
  const auto size = static_cast<std::size_t>(chunkSize);
  std::vector<pf::Bytes> chunks;
  if (payload.size() <= size) {
    chunks.emplace_back(payload.begin(), payload.end());
    return chunks;
  }
  chunks.reserve((payload.size() + size - 1) / size);
  for (std::size_t offset = 0; offset < payload.size(); offset += size) {
    const auto length = std::min(size, payload.size() - offset);
    chunks.emplace_back(payload.begin() + static_cast<std::ptrdiff_t>(offset),
                        payload.begin() + static_cast<std::ptrdiff_t>(offset + length));
  }
  return chunks;
}

std::vector<ControlMessage> makeUpdateMessages(const TavrinSharedClipboardLocalSend& localSend, std::int64_t sentAtMs,
                                               const TavrinMediaSecurityContext& mediaSecurityContext) {
  const auto& item = localSend.item;
  const auto validated = validatedPayload(item.payload, item.representation);
  // The chunks of chunkPayload, sealed straight from the payload.
  const auto size = validated ? validated->size() : 0;
  const auto step = static_cast<std::size_t>(chunkSize);
  const auto count = size <= step ? std::size_t{1} : (size + step - 1) / step;

  SharedClipboardUpdateMessage message;
  message.changeID = localSend.orderingToken.changeID;
  message.logicalVersion = localSend.orderingToken.logicalVersion;
  message.sentAtMs = sentAtMs;
  message.representation = item.representation;
  message.chunkCount = static_cast<std::int64_t>(count);

  std::vector<pf::Bytes> sealed;
  if (validated) sealed = TavrinMediaSecurity::encryptClipboardChunks(*validated, step, mediaSecurityContext);

  std::vector<ControlMessage> messages;
  messages.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    message.chunkIndex = static_cast<std::int64_t>(k);
    if (validated) message.encryptedPayload = std::move(sealed[k]);
    messages.push_back(ControlMessage::withContent(ControlMessageType::sharedClipboardUpdate, message));
  }
  return messages;
}

}  // namespace TavrinSharedClipboard

TavrinSharedClipboardReceiver::TavrinSharedClipboardReceiver(
    std::shared_ptr<const platform::concurrency::SleepClock> clock)
    : chunks_(std::move(clock)) {}

std::optional<TavrinSharedClipboardReceiver::ReceivedChange> TavrinSharedClipboardReceiver::receive(
    const SharedClipboardUpdateMessage& message, const TavrinMediaSecurityContext& mediaSecurityContext) {
  namespace clipboard = TavrinSharedClipboard;
  const auto& r = message.representation;
  std::optional<std::int64_t> sealedLength;
  if (message.encryptedPayload) sealedLength = static_cast<std::int64_t>(message.encryptedPayload->size());
  if (!clipboard::isValidIncomingUpdateEnvelope(r, message.chunkIndex, message.chunkCount, sealedLength)) {
    return std::nullopt;
  }
  ReceivedChange change{{r, std::nullopt}, message.orderingToken(), message.sentAtMs};
  if (!message.encryptedPayload) return change;

  // The envelope check above guarantees this length exists and is 1 to 4,096.
  const auto expected = *clipboard::expectedChunkPayloadByteCount(r.byteCount, message.chunkIndex, message.chunkCount);
  pf::Bytes plaintext;
  try {
    plaintext = TavrinMediaSecurity::decryptClipboardPayload(*message.encryptedPayload, mediaSecurityContext, expected);
  } catch (const TavrinMediaSecurityError&) {
    return std::nullopt;
  }
  change.item.payload = chunks_.addChunk(message.changeID, message.chunkIndex, message.chunkCount, plaintext, r);
  if (!change.item.payload) return std::nullopt;
  return change;
}

}  // namespace tavrin::kit
