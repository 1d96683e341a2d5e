// One analytics or diagnostic event of the pre-login daemon, as one line of
// the telemetry queue file that the host application reads. The coded form
// is the contract between the two programs.
//
//   QuarnBootstrapTelemetryEventEnvelope e{UUID::random(), Date::now(),
//       QuarnBootstrapTelemetryEventKind::analytics, "tavrin.daemon.app.launched",
//       std::nullopt, {{"buildChannel", "beta"}}, QuarnBootstrapTelemetryEventSource::daemon};
//   auto line = encodeJson(e.toJson(QuarnTelemetryDateCoding::millisecondsSince1970));
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Date.hpp"
#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/Uuid.hpp"

namespace quarn {

enum class QuarnBootstrapTelemetryEventKind {
  analytics = 0,   // a usage event
  diagnostic = 1,  // a log line, an error or a state report
};

[[nodiscard]] std::string_view rawValue(QuarnBootstrapTelemetryEventKind kind);
[[nodiscard]] std::optional<QuarnBootstrapTelemetryEventKind> bootstrapTelemetryEventKindFromRawValue(
    std::string_view text);
[[nodiscard]] platform::foundation::Json toJson(QuarnBootstrapTelemetryEventKind kind);
[[nodiscard]] QuarnBootstrapTelemetryEventKind bootstrapTelemetryEventKindFromJson(const platform::foundation::Json& value);

enum class QuarnBootstrapTelemetryEventSource {
  daemon = 0,  // the pre-login daemon
};

[[nodiscard]] std::string_view rawValue(QuarnBootstrapTelemetryEventSource source);
[[nodiscard]] std::optional<QuarnBootstrapTelemetryEventSource> bootstrapTelemetryEventSourceFromRawValue(
    std::string_view text);
[[nodiscard]] platform::foundation::Json toJson(QuarnBootstrapTelemetryEventSource source);
[[nodiscard]] QuarnBootstrapTelemetryEventSource bootstrapTelemetryEventSourceFromJson(
    const platform::foundation::Json& value);

/// How a record's timestamp is coded. The daemon's queue uses milliseconds
/// since 1970 as a (possibly fractional) JSON number.
enum class QuarnTelemetryDateCoding {
  secondsSince2001,
  millisecondsSince1970,
};

struct QuarnBootstrapTelemetryEventEnvelope {
  platform::foundation::UUID id;
  platform::foundation::Date timestamp;
  QuarnBootstrapTelemetryEventKind kind = QuarnBootstrapTelemetryEventKind::diagnostic;
  std::string eventName;
  std::optional<std::string> message;
  std::map<std::string, std::string> metadata;
  QuarnBootstrapTelemetryEventSource source = QuarnBootstrapTelemetryEventSource::daemon;

  /// Field order; "message" left out when absent; "metadata" always written.
  [[nodiscard]] platform::foundation::Json toJson(QuarnTelemetryDateCoding dates) const;
  /// Throws JsonDecodingError: every key but "message" is required, and a
  /// wrong type anywhere (a non-string metadata value included) fails.
  [[nodiscard]] static QuarnBootstrapTelemetryEventEnvelope fromJson(const platform::foundation::Json& value,
                                                                     QuarnTelemetryDateCoding dates);

  friend bool operator==(const QuarnBootstrapTelemetryEventEnvelope&,
                         const QuarnBootstrapTelemetryEventEnvelope&) = default;
};

struct QuarnBootstrapTelemetryQueueConstants {
  QuarnBootstrapTelemetryQueueConstants() = delete;
  static constexpr std::string_view fileName = "daemon-telemetry-queue.jsonl";
  static constexpr std::size_t maxEntries = 1024;
  static constexpr std::size_t maxFileBytes = 1048576;
};

}  // namespace quarn
