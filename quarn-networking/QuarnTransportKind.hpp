// The transport of a connection or listener of the portable networking
// contracts: TCP, QUIC or UDP. The library's main module has its own twin of
// this type with extra ranking members; the two convert into each other there.
//
//   auto kind = transportKindFromRawValue("udp");   // QuarnTransportKind::udp
//   Json j = toJson(QuarnTransportKind::tcp);       // "tcp"
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "platform/foundation/JsonFwd.hpp"

namespace quarn::networking {

enum class QuarnTransportKind { tcp, quic, udp };

/// tcp, quic, udp, in declaration order.
inline constexpr std::array<QuarnTransportKind, 3> allTransportKinds{
    QuarnTransportKind::tcp, QuarnTransportKind::quic, QuarnTransportKind::udp};

/// "tcp", "quic" or "udp".
[[nodiscard]] std::string_view rawValue(QuarnTransportKind kind);
/// Exact, case-sensitive match of the three raw values; anything else gives no value.
[[nodiscard]] std::optional<QuarnTransportKind> transportKindFromRawValue(std::string_view text);

/// The raw value as a JSON string.
[[nodiscard]] platform::foundation::Json toJson(QuarnTransportKind kind);
/// Throws JsonDecodingError for a non-string or a text that names no case.
[[nodiscard]] QuarnTransportKind transportKindFromJson(const platform::foundation::Json& json);

}  // namespace quarn::networking
