// One direct transport that a device accepts: the transport, the port it
// listens on and, optionally, the kind of local path the listener is meant for.
//
// JSON: {"transportKind":"udp","port":9000,"pathKind":"wifi"}; "pathKind" is
// written only when present and may be missing or null when read.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "Quarn/foundation/QuarnTransportKind.hpp"
#include "Quarn/peers/QuarnDirectPathKind.hpp"
#include "platform/foundation/JsonFwd.hpp"

namespace quarn {

struct QuarnDirectTransportAdvertisement {
  QuarnTransportKind transportKind = QuarnTransportKind::tcp;
  std::uint16_t port = 0;
  std::optional<QuarnDirectPathKind> pathKind;

  QuarnDirectTransportAdvertisement() = default;
  QuarnDirectTransportAdvertisement(QuarnTransportKind transportKind, std::uint16_t port,
                                    std::optional<QuarnDirectPathKind> pathKind = std::nullopt)
      : transportKind(transportKind), port(port), pathKind(pathKind) {}

  [[nodiscard]] platform::foundation::Json toJson() const;
  /// Throws JsonDecodingError on a missing or mistyped field or a kind text that names no case.
  [[nodiscard]] static QuarnDirectTransportAdvertisement fromJson(const platform::foundation::Json& json);

  friend bool operator==(const QuarnDirectTransportAdvertisement&, const QuarnDirectTransportAdvertisement&) = default;
};

}  // namespace quarn

template <>
struct std::hash<quarn::QuarnDirectTransportAdvertisement> {
  std::size_t operator()(const quarn::QuarnDirectTransportAdvertisement& t) const noexcept;
};
