// The pieces of the shared clipboard that both ends share: its fixed limits,
// a clipboard item and a prepared local send, the check a sender applies to
// its payload and the check a receiver applies to each incoming update.
// Pure value code: refusal is a false or absent result, never a throw.
//
//   if (auto payload = TavrinSharedClipboard::validatedPayload(bytes, representation)) ...
//   if (!TavrinSharedClipboard::isValidIncomingUpdateEnvelope(r, index, count, sealedSize)) return;
#pragma once

#include <cstdint>
#include <optional>

#include "platform/foundation/Bytes.hpp"
#include "tavrin-wire/host-services/SharedClipboardMessages.hpp"

namespace tavrin::kit {

using tavrin::wire::SharedClipboardRepresentation;
using tavrin::wire::SharedClipboardRepresentationKind;
using tavrin::wire::TavrinSharedClipboardOrderingToken;

namespace TavrinSharedClipboard {

inline constexpr std::int64_t maximumTextPayloadBytes = 262'144;
inline constexpr std::int64_t maximumBinaryPayloadBytes = 65'536;
inline constexpr std::int64_t chunkSize = 4'096;
inline constexpr std::int64_t maximumChunkCount = 64;
inline constexpr std::int64_t maximumContentTypeBytes = 256;
inline constexpr std::int64_t maximumFilenameBytes = 1'024;
/// The nonce and tag that sealing adds to each chunk.
inline constexpr std::int64_t sealedChunkOverheadBytes = 28;

[[nodiscard]] bool isValidRepresentationMetadata(const SharedClipboardRepresentation& representation);
/// 262,144 for text, 65,536 for every other kind.
[[nodiscard]] std::int64_t maximumPayloadBytes(const SharedClipboardRepresentation& representation);
/// The plaintext length of chunk `chunkIndex` of `chunkCount`, or no value when the three do not fit together.
[[nodiscard]] std::optional<std::int64_t> expectedChunkPayloadByteCount(std::int64_t representationByteCount,
                                                                       std::int64_t chunkIndex,
                                                                       std::int64_t chunkCount);
/// The payload when it may be sent as this representation (an image must be
/// one image within the clipboard image limits); no value otherwise.
[[nodiscard]] std::optional<platform::foundation::Bytes> validatedPayload(
    const std::optional<platform::foundation::Bytes>& payload, const SharedClipboardRepresentation& representation);
[[nodiscard]] bool isValidIncomingUpdateEnvelope(const SharedClipboardRepresentation& representation,
                                                 std::int64_t chunkIndex, std::int64_t chunkCount,
                                                 std::optional<std::int64_t> encryptedPayloadByteCount);
/// Whether a whole received payload may be used as its representation: an
/// image must pass the same image check as on the sending side.
[[nodiscard]] bool isAcceptableReceivedPayload(platform::foundation::ByteView payload,
                                               const SharedClipboardRepresentation& representation);

/// Wall-clock milliseconds since 1970, the fraction cut off toward zero: the
/// sender's clock and the clipboard state's observation times.
[[nodiscard]] std::int64_t currentTimestampMs();

}  // namespace TavrinSharedClipboard

struct TavrinSharedClipboardItem {
  SharedClipboardRepresentation representation;
  std::optional<platform::foundation::Bytes> payload;

  /// Kind unsupported, no content type, no file name, no payload.
  [[nodiscard]] static TavrinSharedClipboardItem unsupported(std::int64_t byteCount = 0);
  friend bool operator==(const TavrinSharedClipboardItem&, const TavrinSharedClipboardItem&) = default;
};

struct TavrinSharedClipboardLocalSend {
  TavrinSharedClipboardItem item;
  TavrinSharedClipboardOrderingToken orderingToken;
  friend bool operator==(const TavrinSharedClipboardLocalSend&, const TavrinSharedClipboardLocalSend&) = default;
};

}  // namespace tavrin::kit
