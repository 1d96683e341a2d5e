// The transport of a direct connection: tcp, quic or udp. Coded in JSON as
// its raw value; a table keyed by it is coded as an alternating array.
//
//   auto kind = quarn::transportKindFromRawValue("udp");   // QuarnTransportKind::udp
//   Json j = quarn::toJson(QuarnTransportKind::tcp);        // "tcp"
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/JsonFwd.hpp"

namespace quarn {

enum class QuarnTransportKind { tcp, quic, udp };

inline constexpr std::array<QuarnTransportKind, 3> allQuarnTransportKinds{
    QuarnTransportKind::tcp, QuarnTransportKind::quic, QuarnTransportKind::udp};

[[nodiscard]] std::string rawValue(QuarnTransportKind kind);
/// Exact, case-sensitive match of "tcp", "quic" or "udp"; no value otherwise.
[[nodiscard]] std::optional<QuarnTransportKind> transportKindFromRawValue(std::string_view text);
/// True for quic and udp.
[[nodiscard]] bool usesDatagramPath(QuarnTransportKind kind);
/// tcp 2, quic 1, udp 0.
[[nodiscard]] int directConnectionRank(QuarnTransportKind kind);

[[nodiscard]] platform::foundation::Json toJson(QuarnTransportKind kind);
/// Throws JsonDecodingError for anything but one of the three raw strings.
[[nodiscard]] QuarnTransportKind transportKindFromJson(const platform::foundation::Json& value);

// nlohmann adaptors, so a kind can sit in j["kind"] = kind and j.get<QuarnTransportKind>().
void to_json(platform::foundation::Json& j, QuarnTransportKind kind);
void from_json(const platform::foundation::Json& j, QuarnTransportKind& kind);

}  // namespace quarn
