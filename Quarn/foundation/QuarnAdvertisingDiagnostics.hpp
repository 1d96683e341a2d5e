// The snapshot of a device's own advertising: the Bonjour advertisement's
// state, service name and port, the direct listeners' ports, and the last
// Bonjour failure with the recovery attempt under way. A plain value with
// JSON coding; the node derives each new value from the current one.
//
//   auto next = current.updating(QuarnAdvertisingState::advertising, "Studio", 38447);
//   auto failed = next.recordingBonjourFailure("-65563", Date::now(), 1);
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Quarn/foundation/QuarnTransportKind.hpp"
#include "platform/foundation/Date.hpp"
#include "platform/foundation/JsonFwd.hpp"

namespace quarn {

enum class QuarnAdvertisingState { idle, starting, advertising, recovering, failed };

[[nodiscard]] const char* rawValue(QuarnAdvertisingState state);
[[nodiscard]] std::optional<QuarnAdvertisingState> advertisingStateFromRawValue(std::string_view text);

struct QuarnAdvertisingDiagnostics {
  QuarnAdvertisingState state = QuarnAdvertisingState::idle;
  std::optional<std::string> serviceName;
  std::optional<std::uint16_t> bonjourPort;
  std::map<QuarnTransportKind, std::uint16_t> directListenerPorts;
  std::optional<std::string> lastBonjourFailureDescription;
  std::optional<platform::foundation::Date> lastBonjourFailureAt;
  std::int64_t bonjourRecoveryAttempt = 0;

  /// A new record: the state given; name, ports and attempt kept when not
  /// given; the Bonjour port always the one given (none clears it); the
  /// failure fields kept.
  [[nodiscard]] QuarnAdvertisingDiagnostics updating(
      QuarnAdvertisingState newState, std::optional<std::string> newServiceName = std::nullopt,
      std::optional<std::uint16_t> newBonjourPort = std::nullopt,
      std::optional<std::map<QuarnTransportKind, std::uint16_t>> newDirectListenerPorts = std::nullopt,
      std::optional<std::int64_t> newBonjourRecoveryAttempt = std::nullopt) const;

  /// A new record in state recovering, without Bonjour port, carrying the failure.
  [[nodiscard]] QuarnAdvertisingDiagnostics recordingBonjourFailure(std::string description,
                                                                    platform::foundation::Date date,
                                                                    std::int64_t recoveryAttempt) const;

  friend bool operator==(const QuarnAdvertisingDiagnostics&, const QuarnAdvertisingDiagnostics&) = default;
};

/// The listener ports are an array alternating transport raw value and port;
/// the date is seconds since 1 January 2001.
[[nodiscard]] platform::foundation::Json toJson(const QuarnAdvertisingDiagnostics& value);
/// Throws JsonDecodingError for missing required fields, wrong types, an
/// odd-length port array, an unknown transport or a port out of range.
[[nodiscard]] QuarnAdvertisingDiagnostics advertisingDiagnosticsFromJson(const platform::foundation::Json& json);

}  // namespace quarn
