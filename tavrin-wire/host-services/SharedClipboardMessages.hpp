// The shared clipboard's two control messages: whether sharing is on (kind
// sharedClipboardStatus), and one sealed chunk of one clipboard change (kind
// sharedClipboardUpdate), with the ordering token by which a peer tells the
// newer of two changes: logical version first, then the change identifier's
// bytes. The clipboard service that splits, seals and reassembles lies
// outside these records, which check no ranges.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/RawValues.hpp"
#include "platform/foundation/Uuid.hpp"

namespace tavrin::wire {

using platform::foundation::Bytes;
using platform::foundation::Json;
using platform::foundation::UUID;

struct SharedClipboardStatusMessage {
  bool enabled = false;

  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static SharedClipboardStatusMessage fromJson(const Json& json);
};

enum class SharedClipboardRepresentationKind { text, image, file, unsupported };
PLATFORM_RAW_VALUES(SharedClipboardRepresentationKind, {SharedClipboardRepresentationKind::text, "text"},
                    {SharedClipboardRepresentationKind::image, "image"},
                    {SharedClipboardRepresentationKind::file, "file"},
                    {SharedClipboardRepresentationKind::unsupported, "unsupported"})

struct SharedClipboardRepresentation {
  SharedClipboardRepresentationKind kind = SharedClipboardRepresentationKind::unsupported;
  std::optional<std::string> contentType;
  std::optional<std::string> filename;
  std::int64_t byteCount = 0;

  friend bool operator==(const SharedClipboardRepresentation&, const SharedClipboardRepresentation&) = default;

  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static SharedClipboardRepresentation fromJson(const Json& json);
};

/// The order of a clipboard change. A total order: logical versions compare as unsigned
/// numbers; equal versions compare the change identifiers' bytes (their upper-case text).
struct TavrinSharedClipboardOrderingToken {
  std::uint64_t logicalVersion = 0;
  UUID changeID;

  friend bool operator==(const TavrinSharedClipboardOrderingToken&, const TavrinSharedClipboardOrderingToken&) = default;
  friend std::strong_ordering operator<=>(const TavrinSharedClipboardOrderingToken& a,
                                          const TavrinSharedClipboardOrderingToken& b) noexcept;
};

struct SharedClipboardUpdateMessage {
  UUID changeID;
  std::uint64_t logicalVersion = 0;
  std::int64_t sentAtMs = 0;
  SharedClipboardRepresentation representation;
  /// This chunk of the content, sealed; absent for a change without content.
  std::optional<Bytes> encryptedPayload;
  std::int64_t chunkIndex = 0;
  std::int64_t chunkCount = 1;

  [[nodiscard]] TavrinSharedClipboardOrderingToken orderingToken() const noexcept { return {logicalVersion, changeID}; }

  [[nodiscard]] Json toJson() const;
  /// Every key but "encryptedPayload" required (the chunk keys too).
  [[nodiscard]] static SharedClipboardUpdateMessage fromJson(const Json& json);
};

}  // namespace tavrin::wire
