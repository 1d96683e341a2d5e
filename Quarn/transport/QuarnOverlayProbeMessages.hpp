// The two records of the overlay probe: one request and one answer, each
// carried as one frame of a framed connection whose payload is compact UTF-8
// JSON. A frame longer than maximumPayloadBytes is refused by either side.
//
//   auto frame = QuarnOverlayProbeRequest().encoded();        // {"protocolVersion":3}
//   auto response = QuarnOverlayProbeResponse::decode(payload);
//
// Decoding matches keys exactly, ignores unknown keys and fails with
// JsonDecodingError on a missing key, a wrong type or text that is not JSON.
#pragma once

#include <cstdint>
#include <string>

#include "Quarn/peers/DeviceType.hpp"
#include "Quarn/peers/QuarnPeerAdvertisement.hpp"
#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/JsonFwd.hpp"

namespace quarn {

struct QuarnOverlayProbeRequest {
  static constexpr std::int64_t maximumPayloadBytes = 65'536;
  /// What the probing side speaks; the server answers whatever the value.
  std::int64_t protocolVersion = 3;

  [[nodiscard]] platform::foundation::Bytes encoded() const;
  /// "protocolVersion" required, as an integer.
  [[nodiscard]] static QuarnOverlayProbeRequest decode(platform::foundation::ByteView payload);
  friend bool operator==(const QuarnOverlayProbeRequest&, const QuarnOverlayProbeRequest&) = default;
};

struct QuarnOverlayProbeResponse {
  std::string name;
  DeviceType deviceType = DeviceType::unknown;
  QuarnPeerAdvertisement advertisement;

  /// {"name", "deviceType", "advertisement"} in this order.
  [[nodiscard]] platform::foundation::Bytes encoded() const;
  /// All three keys required; an unknown device type text is `unknown`.
  [[nodiscard]] static QuarnOverlayProbeResponse decode(platform::foundation::ByteView payload);
  friend bool operator==(const QuarnOverlayProbeResponse&, const QuarnOverlayProbeResponse&) = default;
};

}  // namespace quarn
