#include "TavrinKit/clipboard/TavrinSharedClipboard.hpp"

#include "TavrinKit/model/TavrinRemoteImageValidator.hpp"
#include "platform/foundation/Date.hpp"

namespace tavrin::kit {
namespace TavrinSharedClipboard {
namespace {

using Kind = SharedClipboardRepresentationKind;

bool fits(const std::optional<std::string>& text, std::int64_t limit) {
  return !text || static_cast<std::int64_t>(text->size()) <= limit;  // std::string holds the UTF-8 bytes
}

std::int64_t chunksFor(std::int64_t byteCount) { return byteCount / chunkSize + (byteCount % chunkSize != 0); }

bool isSingleClipboardImage(platform::foundation::ByteView payload) {
  return TavrinRemoteImageValidator::pixelDimensions(payload, TavrinRemoteImageValidator::Limits::clipboardImage())
      .has_value();
}

}  // namespace

bool isValidRepresentationMetadata(const SharedClipboardRepresentation& r) {
  return r.byteCount >= 0 && fits(r.contentType, maximumContentTypeBytes) && fits(r.filename, maximumFilenameBytes);
}

std::int64_t maximumPayloadBytes(const SharedClipboardRepresentation& r) {
  return r.kind == Kind::text ? maximumTextPayloadBytes : maximumBinaryPayloadBytes;
}

std::optional<std::int64_t> expectedChunkPayloadByteCount(std::int64_t n, std::int64_t i, std::int64_t c) {
  if (!(n > 0 && c > 0 && i >= 0 && i < c)) return std::nullopt;
  if (c != chunksFor(n)) return std::nullopt;
  // c is at most n / 4,096 + 1 here, so i × 4,096 cannot overflow.
  const std::int64_t remaining = n - i * chunkSize;
  if (remaining <= 0) return std::nullopt;
  return std::min(remaining, chunkSize);
}

std::optional<platform::foundation::Bytes> validatedPayload(const std::optional<platform::foundation::Bytes>& payload,
                                                            const SharedClipboardRepresentation& r) {
  if (!payload || payload->empty()) return std::nullopt;
  if (!isValidRepresentationMetadata(r)) return std::nullopt;
  const auto length = static_cast<std::int64_t>(payload->size());
  if (length > maximumPayloadBytes(r) || length != r.byteCount) return std::nullopt;
  if (r.kind == Kind::image && !isSingleClipboardImage(*payload)) return std::nullopt;
  return payload;
}

bool isValidIncomingUpdateEnvelope(const SharedClipboardRepresentation& r, std::int64_t i, std::int64_t c,
                                   std::optional<std::int64_t> e) {
  if (!isValidRepresentationMetadata(r)) return false;
  if (c < 1 || c > maximumChunkCount || i < 0 || i >= c) return false;
  if (!e) return i == 0 && c == 1;
  if (r.byteCount <= 0 || r.kind == Kind::unsupported || r.byteCount > maximumPayloadBytes(r)) return false;
  if (c != chunksFor(r.byteCount)) return false;
  const auto expected = expectedChunkPayloadByteCount(r.byteCount, i, c);
  return expected && *e == *expected + sealedChunkOverheadBytes;
}

bool isAcceptableReceivedPayload(platform::foundation::ByteView payload, const SharedClipboardRepresentation& r) {
  return r.kind != Kind::image || isSingleClipboardImage(payload);
}

std::int64_t currentTimestampMs() { return platform::foundation::currentTimeMillis(); }

}  // namespace TavrinSharedClipboard

TavrinSharedClipboardItem TavrinSharedClipboardItem::unsupported(std::int64_t byteCount) {
  return {SharedClipboardRepresentation{SharedClipboardRepresentationKind::unsupported, std::nullopt, std::nullopt,
                                        byteCount},
          std::nullopt};
}

}  // namespace tavrin::kit
