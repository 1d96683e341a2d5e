// The milestones of a client's connection to a host, and the host's view of
// a client leaving, each with its fixed dotted name. The connectivity layer
// records steps by name into the instrumentation bus.
//
//   TavrinStepEvent::clientHelloRejected(TavrinHelloRejectionStepReason::hostBusy).name();
//   // "tavrin.client.hello.rejected.host_busy"
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tavrin-core/TavrinJsonCoding.hpp"

namespace tavrin::diagnostics {

enum class TavrinHelloRejectionStepReason {
  protocolVersionMismatch,
  hostBusy,
  hostUpdateInProgress,
  rejected,
  unauthorized,
  unknown,
};
PLATFORM_RAW_VALUES(TavrinHelloRejectionStepReason,
                  {TavrinHelloRejectionStepReason::protocolVersionMismatch, "protocol_version_mismatch"},
                  {TavrinHelloRejectionStepReason::hostBusy, "host_busy"},
                  {TavrinHelloRejectionStepReason::hostUpdateInProgress, "host_update_in_progress"},
                  {TavrinHelloRejectionStepReason::rejected, "rejected"},
                  {TavrinHelloRejectionStepReason::unauthorized, "unauthorized"},
                  {TavrinHelloRejectionStepReason::unknown, "unknown"})

class TavrinStepEvent {
 public:
  enum class Case {
    clientHelloRejected,
    clientHelloSent,
    clientConnectionRequested,
    clientConnectionFailed,
    clientConnectionDisconnected,
    clientHelloAccepted,
    hostClientDisconnected,
  };

  [[nodiscard]] static TavrinStepEvent clientHelloRejected(TavrinHelloRejectionStepReason reason) {
    return TavrinStepEvent(Case::clientHelloRejected, reason);
  }
  [[nodiscard]] static TavrinStepEvent clientHelloSent() { return TavrinStepEvent(Case::clientHelloSent); }
  [[nodiscard]] static TavrinStepEvent clientConnectionRequested() {
    return TavrinStepEvent(Case::clientConnectionRequested);
  }
  [[nodiscard]] static TavrinStepEvent clientConnectionFailed() { return TavrinStepEvent(Case::clientConnectionFailed); }
  [[nodiscard]] static TavrinStepEvent clientConnectionDisconnected() {
    return TavrinStepEvent(Case::clientConnectionDisconnected);
  }
  [[nodiscard]] static TavrinStepEvent clientHelloAccepted() { return TavrinStepEvent(Case::clientHelloAccepted); }
  [[nodiscard]] static TavrinStepEvent hostClientDisconnected() { return TavrinStepEvent(Case::hostClientDisconnected); }

  [[nodiscard]] Case eventCase() const noexcept { return case_; }
  /// The reason of a rejected hello; no value for the other cases.
  [[nodiscard]] std::optional<TavrinHelloRejectionStepReason> rejectionReason() const noexcept { return reason_; }

  /// "tavrin.client.hello.sent", ...; a rejected hello is
  /// "tavrin.client.hello.rejected." followed by its reason's raw value.
  [[nodiscard]] std::string name() const;

  friend bool operator==(const TavrinStepEvent&, const TavrinStepEvent&) = default;

 private:
  explicit TavrinStepEvent(Case eventCase, std::optional<TavrinHelloRejectionStepReason> reason = std::nullopt)
      : case_(eventCase), reason_(reason) {}
  Case case_;
  std::optional<TavrinHelloRejectionStepReason> reason_;
};

}  // namespace tavrin::diagnostics

template <>
struct std::hash<tavrin::diagnostics::TavrinHelloRejectionStepReason> {
  std::size_t operator()(tavrin::diagnostics::TavrinHelloRejectionStepReason reason) const noexcept {
    return std::hash<std::string_view>{}(tavrin::rawValue(reason));
  }
};
