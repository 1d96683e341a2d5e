// What a client or host decides about its connections: the network
// configuration, the send profiles for media and for audio, the
// priority-input policy, and whether connection racing is left to Quarn.
//
// The priority-input policy decides, for one established session, whether
// input may travel on the session's separate priority-input lane and, if
// not, what to fall back to and why (a pure function):
//
//   TavrinPriorityInputPolicy policy{true, TavrinPriorityInputFallback::queuedUnreliableInput};
//   auto d = policy.decision(TavrinTransportKind::quic, "single-lane");
//   // d.isAvailable false, fallback queuedUnreliableInput,
//   // reason "Priority input requires independent receive lanes"
//
// JSON: one key per field, all required except the decision's "fallback"
// and "reason" (left out when absent; absent when missing or null).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/RawValues.hpp"
#include "tavrin-connectivity/TavrinNetworkConfiguration.hpp"
#include "tavrin-connectivity/TavrinTransportValues.hpp"
#include "tavrin-media/TavrinMediaSendProfile.hpp"

namespace tavrin::connectivity {

enum class TavrinPriorityInputFallback { reliableControlStream, queuedUnreliableInput, disabled };
PLATFORM_RAW_VALUES(TavrinPriorityInputFallback,
                    {TavrinPriorityInputFallback::reliableControlStream, "reliableControlStream"},
                    {TavrinPriorityInputFallback::queuedUnreliableInput, "queuedUnreliableInput"},
                    {TavrinPriorityInputFallback::disabled, "disabled"})

struct TavrinPriorityInputDecision {
  bool isAvailable = false;
  /// Absent when the lane is available.
  std::optional<TavrinPriorityInputFallback> fallback;
  /// Absent when the lane is available.
  std::optional<std::string> reason;

  friend bool operator==(const TavrinPriorityInputDecision&, const TavrinPriorityInputDecision&) = default;

  [[nodiscard]] platform::foundation::Json toJson() const;
  /// Throws JsonDecodingError.
  [[nodiscard]] static TavrinPriorityInputDecision fromJson(const platform::foundation::Json& json);
};

namespace TavrinPriorityInputReason {
inline constexpr std::string_view disabledByPolicy = "Priority input disabled by policy";
inline constexpr std::string_view requiresDatagramTransport = "Priority input requires a datagram transport";
inline constexpr std::string_view requiresIndependentLanes = "Priority input requires independent receive lanes";
}  // namespace TavrinPriorityInputReason

struct TavrinPriorityInputPolicy {
  bool prefersPriorityInput = false;
  TavrinPriorityInputFallback fallback = TavrinPriorityInputFallback::reliableControlStream;

  /// First rule that matches: not preferred (fallback disabled, whatever the
  /// policy's own); no datagram transport (quic or udp); receive semantics
  /// exactly "single-lane"; otherwise the lane is available.
  [[nodiscard]] TavrinPriorityInputDecision decision(std::optional<TavrinTransportKind> selectedTransport,
                                                     const std::optional<std::string>& receiveSemantics) const;

  friend bool operator==(const TavrinPriorityInputPolicy&, const TavrinPriorityInputPolicy&) = default;

  [[nodiscard]] platform::foundation::Json toJson() const;
  /// Throws JsonDecodingError.
  [[nodiscard]] static TavrinPriorityInputPolicy fromJson(const platform::foundation::Json& json);
};

struct TavrinConnectivityPolicy {
  TavrinNetworkConfiguration networkConfiguration;
  tavrin::media::TavrinMediaSendProfile mediaSendProfile = tavrin::media::TavrinMediaSendProfile::interactiveMedia;
  tavrin::media::TavrinMediaSendProfile audioSendProfile = tavrin::media::TavrinMediaSendProfile::interactiveAudio;
  TavrinPriorityInputPolicy priorityInputPolicy;
  bool delegatesConnectionRacingToQuarn = false;

  friend bool operator==(const TavrinConnectivityPolicy&, const TavrinConnectivityPolicy&) = default;

  [[nodiscard]] platform::foundation::Json toJson() const;
  /// All five keys required; throws JsonDecodingError.
  [[nodiscard]] static TavrinConnectivityPolicy fromJson(const platform::foundation::Json& json);
};

}  // namespace tavrin::connectivity

template <>
struct std::hash<tavrin::connectivity::TavrinPriorityInputDecision> {
  std::size_t operator()(const tavrin::connectivity::TavrinPriorityInputDecision& d) const noexcept;
};
template <>
struct std::hash<tavrin::connectivity::TavrinPriorityInputPolicy> {
  std::size_t operator()(const tavrin::connectivity::TavrinPriorityInputPolicy& p) const noexcept;
};
template <>
struct std::hash<tavrin::connectivity::TavrinConnectivityPolicy> {
  std::size_t operator()(const tavrin::connectivity::TavrinConnectivityPolicy& p) const noexcept;
};
