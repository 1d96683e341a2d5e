// The description of one transfer: identity, name, exact length, optional
// content type and SHA-256 digest, free metadata. It travels inside the
// "offer" control message and is what the receiving application is shown.
//
// make() lower-cases a given digest; decoding keeps the digest as received,
// and every digest comparison ignores case. The limits an offer must meet
// are the engine's (validateOffer, QuarnTransferLimits.hpp), not the type's.
//
//   auto offer = QuarnTransferOffer::make(UUID::random(), "photo.heic", size, "image/heic", digestHex, {});
//   Json j = toJson(offer);                 // "id", "logicalName", "byteLength", ["contentType"], ["sha256Hex"],
//   "metadata" auto back = quarnTransferOfferFromJson(j);
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/Uuid.hpp"

namespace quarn {

struct QuarnTransferOffer {
  platform::foundation::UUID id;
  std::string logicalName;
  std::uint64_t byteLength = 0;
  std::optional<std::string> contentType;
  /// Hexadecimal SHA-256 of the whole object, in either case.
  std::optional<std::string> sha256Hex;
  std::map<std::string, std::string> metadata;

  /// Stores every argument unchanged except a present digest, which is lower-cased.
  [[nodiscard]] static QuarnTransferOffer make(platform::foundation::UUID id, std::string logicalName,
                                               std::uint64_t byteLength, std::optional<std::string> contentType,
                                               std::optional<std::string> sha256Hex,
                                               std::map<std::string, std::string> metadata);

  friend bool operator==(const QuarnTransferOffer&, const QuarnTransferOffer&) = default;
};

/// The offer's JSON object: the UUID upper case, absent optionals left out,
/// metadata always written (an empty object when empty).
[[nodiscard]] platform::foundation::Json toJson(const QuarnTransferOffer& offer);
/// Reads an offer; throws JsonDecodingError for a missing required key
/// ("id", "logicalName", "byteLength", "metadata") or a wrong type. A null
/// optional reads as absent; unknown keys are ignored.
[[nodiscard]] QuarnTransferOffer quarnTransferOfferFromJson(const platform::foundation::Json& json);

}  // namespace quarn
