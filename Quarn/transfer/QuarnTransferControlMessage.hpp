// The transfer engines' control messages: one JSON object per payload of the
// control stream "quarn.transfer.control.v1" (no delimiter, no length prefix,
// no version field: the version is in the label).
//
//   auto bytes = encodeQuarnTransferControlMessage({.kind = QuarnTransferControlMessageKind::accept,
//                                                   .transferID = id, .resumeOffset = 0});
//   auto message = decodeQuarnTransferControlMessage(payload);   // throws JsonDecodingError
//
// Optional fields are written only when present; a missing or null key reads
// as absent and unknown keys are ignored. What each kind carries:
//   offer    transferID, offer          accept  transferID, resumeOffset
//   decline  transferID                 cancel  transferID
//   complete transferID, sha256Hex (the offer's, when it had one)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Quarn/transfer/QuarnTransferOffer.hpp"
#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/RawValues.hpp"

namespace quarn {

/// The label of each engine's outbound control stream, compared exactly.
inline constexpr std::string_view quarnTransferControlStreamLabel = "quarn.transfer.control.v1";

enum class QuarnTransferControlMessageKind { offer, accept, decline, cancel, complete };
PLATFORM_RAW_VALUES(QuarnTransferControlMessageKind, {QuarnTransferControlMessageKind::offer, "offer"},
                    {QuarnTransferControlMessageKind::accept, "accept"},
                    {QuarnTransferControlMessageKind::decline, "decline"},
                    {QuarnTransferControlMessageKind::cancel, "cancel"},
                    {QuarnTransferControlMessageKind::complete, "complete"})

struct QuarnTransferControlMessage {
  QuarnTransferControlMessageKind kind = QuarnTransferControlMessageKind::offer;
  std::optional<platform::foundation::UUID> transferID;
  std::optional<QuarnTransferOffer> offer;
  std::optional<std::uint64_t> resumeOffset;
  std::optional<std::string> sha256Hex;

  friend bool operator==(const QuarnTransferControlMessage&, const QuarnTransferControlMessage&) = default;
};

/// The message's JSON text as UTF-8 bytes, keys in field order, "/" written
/// as "\/" (as the peer's default encoder does). Throws JsonEncodingError for
/// text that is not UTF-8.
[[nodiscard]] platform::foundation::Bytes encodeQuarnTransferControlMessage(const QuarnTransferControlMessage& message);
/// Reads one payload as one message; throws JsonDecodingError for an empty or
/// malformed payload, a missing or unknown "kind", or a wrong value type.
[[nodiscard]] QuarnTransferControlMessage decodeQuarnTransferControlMessage(platform::foundation::ByteView payload);

}  // namespace quarn
