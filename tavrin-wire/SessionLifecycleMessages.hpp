// The small records that run a control session: the disconnect notice with
// its reason (kind disconnect), the request to refresh the media transport
// (kind transportRefreshRequest), and the background lease under which a
// client in the background keeps its session (no kind of its own).
//
//   auto bye = ControlMessage::withContent(ControlMessageType::disconnect,
//                                          DisconnectMessage{DisconnectReason::userRequested});
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/RawValues.hpp"
#include "platform/foundation/Uuid.hpp"

namespace tavrin::wire {

using platform::foundation::Json;
using platform::foundation::UUID;

enum class DisconnectReason {
  userRequested,
  timeout,
  error,
  hostShutdown,
  hostUpdateInProgress,
  authFailed,
  takenOver,
  backgroundLeaseExpired,
};
PLATFORM_RAW_VALUES(DisconnectReason, {DisconnectReason::userRequested, "userRequested"},
                    {DisconnectReason::timeout, "timeout"}, {DisconnectReason::error, "error"},
                    {DisconnectReason::hostShutdown, "hostShutdown"},
                    {DisconnectReason::hostUpdateInProgress, "hostUpdateInProgress"},
                    {DisconnectReason::authFailed, "authFailed"}, {DisconnectReason::takenOver, "takenOver"},
                    {DisconnectReason::backgroundLeaseExpired, "backgroundLeaseExpired"})

struct DisconnectMessage {
  using DisconnectReason = wire::DisconnectReason;
  DisconnectReason reason = DisconnectReason::userRequested;

  [[nodiscard]] Json toJson() const;
  /// "reason" required; an unknown reason fails (there is no fallback to error).
  [[nodiscard]] static DisconnectMessage fromJson(const Json& json);
};

struct TransportRefreshRequestMessage {
  /// The stream to refresh, or none for every stream.
  std::optional<std::uint16_t> streamID;
  std::string reason;

  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static TransportRefreshRequestMessage fromJson(const Json& json);
};

enum class ClientBackgroundLeaseMode { timed, suspendedUntilForeground };
PLATFORM_RAW_VALUES(ClientBackgroundLeaseMode, {ClientBackgroundLeaseMode::timed, "timed"},
                    {ClientBackgroundLeaseMode::suspendedUntilForeground, "suspendedUntilForeground"})

struct ClientBackgroundLeaseMessage {
  UUID leaseID;
  double durationSeconds = 0;
  ClientBackgroundLeaseMode mode = ClientBackgroundLeaseMode::timed;

  ClientBackgroundLeaseMessage() = default;
  /// A fresh random lease identifier unless one is given.
  explicit ClientBackgroundLeaseMessage(double durationSeconds,
                                        ClientBackgroundLeaseMode mode = ClientBackgroundLeaseMode::timed,
                                        std::optional<UUID> leaseID = std::nullopt);

  /// A duration that is not a number never equals itself.
  friend bool operator==(const ClientBackgroundLeaseMessage&, const ClientBackgroundLeaseMessage&) = default;

  /// Throws JsonEncodingError for a duration that is not finite.
  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static ClientBackgroundLeaseMessage fromJson(const Json& json);
};

}  // namespace tavrin::wire
