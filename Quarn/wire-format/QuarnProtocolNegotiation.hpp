// The version and feature record that two peers exchange: the protocol
// version the sender speaks, every feature it supports and the features in
// force for this exchange. Embedded, as sorted-key JSON, in the signed hello
// payloads.
//
//   auto offer = QuarnProtocolNegotiation::clientHello(3, quarnSupportedFeatures);
//   Json j = offer.toJson();   // {"protocolVersion":3,"supportedFeatures":31,"selectedFeatures":0}
#pragma once

#include <cstdint>

#include "Quarn/wire-format/QuarnFeatureSet.hpp"
#include "platform/foundation/JsonFwd.hpp"

namespace quarn {

struct QuarnProtocolNegotiation {
  std::int64_t protocolVersion = 0;
  QuarnFeatureSet supportedFeatures;
  QuarnFeatureSet selectedFeatures;

  /// The opening side's record: nothing selected yet.
  [[nodiscard]] static QuarnProtocolNegotiation clientHello(std::int64_t protocolVersion, QuarnFeatureSet supportedFeatures);

  /// {"protocolVersion", "supportedFeatures", "selectedFeatures"}, in that order; sets as raw numbers.
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// All three keys are required; other keys are ignored. Throws JsonDecodingError.
  [[nodiscard]] static QuarnProtocolNegotiation fromJson(const platform::foundation::Json& json);

  friend bool operator==(const QuarnProtocolNegotiation&, const QuarnProtocolNegotiation&) = default;
};

}  // namespace quarn
