// A message of one named control feature, carried without a control kind of
// its own: the feature, a schema version of the payload's layout, a message
// identifier and opaque payload bytes. Travels as the body of the kind
// featureEnvelope; capabilities tell whether the peer takes envelopes for a
// feature (supportsFeatureEnvelope).
#pragma once

#include <cstdint>
#include <functional>

#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/Uuid.hpp"
#include "tavrin-wire/TavrinFeatureIdentifiers.hpp"

namespace tavrin::wire {

struct TavrinFeatureEnvelope {
  TavrinControlFeature feature;
  std::uint16_t schemaVersion = 0;
  platform::foundation::UUID messageID;
  platform::foundation::Bytes payload;

  /// The envelope's identity: its message identifier.
  [[nodiscard]] const platform::foundation::UUID& id() const noexcept { return messageID; }

  friend bool operator==(const TavrinFeatureEnvelope&, const TavrinFeatureEnvelope&) = default;

  [[nodiscard]] Json toJson() const;
  /// All four keys required; throws JsonDecodingError.
  [[nodiscard]] static TavrinFeatureEnvelope fromJson(const Json& json);
};

}  // namespace tavrin::wire

template <>
struct std::hash<tavrin::wire::TavrinFeatureEnvelope> {
  std::size_t operator()(const tavrin::wire::TavrinFeatureEnvelope& envelope) const noexcept;
};
