// Why a host refused a client, with the text the client shows (userMessage).
// JSON: "reason" (required, one of the eleven raw texts; there is no fallback
// to unknown), "hostName", "hostProtocolVersion", "clientProtocolVersion",
// "recoveryHint" (each left out when absent). Unknown keys are ignored.
//
//   TavrinConnectionRejection r{TavrinConnectionRejection::Reason::hostBusy, "Studio"};
//   r.userMessage();  // "Studio: Host is already connected to another client."
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "tavrin-core/TavrinJsonCoding.hpp"

namespace tavrin {

struct TavrinConnectionRejection {
  enum class Reason {
    protocolVersionMismatch,
    hostBusy,
    hostUpdateInProgress,
    rejected,
    unauthorized,
    remoteAccessDisabled,
    takeoverRequiresTrustedRequester,
    localNetworkBlocked,
    clockSkewSuspected,
    malformedBootstrap,
    unknown,
  };

  TavrinConnectionRejection(Reason reason = Reason::unknown, std::optional<std::string> hostName = std::nullopt,
                            std::optional<std::int64_t> hostProtocolVersion = std::nullopt,
                            std::optional<std::int64_t> clientProtocolVersion = std::nullopt,
                            std::optional<std::string> recoveryHint = std::nullopt)
      : reason(reason),
        hostName(std::move(hostName)),
        hostProtocolVersion(hostProtocolVersion),
        clientProtocolVersion(clientProtocolVersion),
        recoveryHint(std::move(recoveryHint)) {}

  Reason reason = Reason::unknown;
  std::optional<std::string> hostName;
  std::optional<std::int64_t> hostProtocolVersion;
  std::optional<std::int64_t> clientProtocolVersion;
  /// A text from the host that replaces the standard text when it holds more than blanks.
  std::optional<std::string> recoveryHint;

  friend bool operator==(const TavrinConnectionRejection&, const TavrinConnectionRejection&) = default;

  /// True for every reason except unknown.
  [[nodiscard]] bool hasKnownReason() const noexcept { return reason != Reason::unknown; }
  /// The text a client shows: the recovery hint as stored, else an optional
  /// "<host>: " prefix and the reason's standard text.
  [[nodiscard]] std::string userMessage() const;

  [[nodiscard]] Json toJson() const;
  /// Throws platform::foundation::JsonDecodingError.
  [[nodiscard]] static TavrinConnectionRejection fromJson(const Json& json);
};

inline constexpr RawValueEntry<TavrinConnectionRejection::Reason> kTavrinConnectionRejectionReasonRawValues[] = {
    {TavrinConnectionRejection::Reason::protocolVersionMismatch, "protocolVersionMismatch"},
    {TavrinConnectionRejection::Reason::hostBusy, "hostBusy"},
    {TavrinConnectionRejection::Reason::hostUpdateInProgress, "hostUpdateInProgress"},
    {TavrinConnectionRejection::Reason::rejected, "rejected"},
    {TavrinConnectionRejection::Reason::unauthorized, "unauthorized"},
    {TavrinConnectionRejection::Reason::remoteAccessDisabled, "remoteAccessDisabled"},
    {TavrinConnectionRejection::Reason::takeoverRequiresTrustedRequester, "takeoverRequiresTrustedRequester"},
    {TavrinConnectionRejection::Reason::localNetworkBlocked, "localNetworkBlocked"},
    {TavrinConnectionRejection::Reason::clockSkewSuspected, "clockSkewSuspected"},
    {TavrinConnectionRejection::Reason::malformedBootstrap, "malformedBootstrap"},
    {TavrinConnectionRejection::Reason::unknown, "unknown"},
};
constexpr std::span<const RawValueEntry<TavrinConnectionRejection::Reason>> rawValueEntries(
    TavrinConnectionRejection::Reason) {
  return kTavrinConnectionRejectionReasonRawValues;
}
constexpr std::string_view rawValueTypeName(TavrinConnectionRejection::Reason) {
  return "TavrinConnectionRejection.Reason";
}

}  // namespace tavrin
