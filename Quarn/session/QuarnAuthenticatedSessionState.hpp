// The records that describe an authenticated session to its callers: its
// state, the context a finished handshake produces, and the transport
// diagnostics inside that context.
//
//   QuarnAuthenticatedSessionState::failed("Protocol error: ...").toJson();   // {"failed":{"_0":"Protocol error: ..."}}
//   context.transportDiagnostics.receiveSemantics;                            // "single-lane"
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Quarn/foundation/QuarnTransportKind.hpp"
#include "Quarn/peers/QuarnPeerAdvertisement.hpp"
#include "Quarn/security/QuarnPeerIdentity.hpp"
#include "Quarn/security/QuarnTrustDecision.hpp"
#include "platform/foundation/JsonFwd.hpp"

namespace quarn {

/// idle, handshaking, ready, cancelled, or failed with the error's
/// description. cancelled and failed are terminal.
class QuarnAuthenticatedSessionState {
 public:
  enum class Kind { idle, handshaking, ready, cancelled, failed };

  [[nodiscard]] static QuarnAuthenticatedSessionState idle() { return QuarnAuthenticatedSessionState(Kind::idle); }
  [[nodiscard]] static QuarnAuthenticatedSessionState handshaking() {
    return QuarnAuthenticatedSessionState(Kind::handshaking);
  }
  [[nodiscard]] static QuarnAuthenticatedSessionState ready() { return QuarnAuthenticatedSessionState(Kind::ready); }
  [[nodiscard]] static QuarnAuthenticatedSessionState cancelled() {
    return QuarnAuthenticatedSessionState(Kind::cancelled);
  }
  [[nodiscard]] static QuarnAuthenticatedSessionState failed(std::string reason) {
    return QuarnAuthenticatedSessionState(Kind::failed, std::move(reason));
  }

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  /// The text of failed; empty otherwise.
  [[nodiscard]] const std::string& failureReason() const noexcept { return reason_; }
  [[nodiscard]] bool isTerminal() const noexcept { return kind_ == Kind::cancelled || kind_ == Kind::failed; }

  /// One key, the case name: {"ready":{}}, {"failed":{"_0":"text"}}.
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// Throws JsonDecodingError "Invalid number of keys found, expected one."
  /// for an object without exactly one case key.
  [[nodiscard]] static QuarnAuthenticatedSessionState fromJson(const platform::foundation::Json& json);

  /// Same case; failed states also compare their texts.
  friend bool operator==(const QuarnAuthenticatedSessionState&, const QuarnAuthenticatedSessionState&) = default;

 private:
  explicit QuarnAuthenticatedSessionState(Kind kind, std::string reason = {})
      : kind_(kind), reason_(std::move(reason)) {}
  Kind kind_;
  std::string reason_;
};

/// What the transport under a finished handshake offers.
struct QuarnTransportDiagnostics {
  /// The receive semantics of a record built without transport information.
  static constexpr const char* unknownReceiveSemantics = "unknown";

  QuarnTransportKind selectedTransportKind = QuarnTransportKind::tcp;
  /// 1200 on udp sessions; none on tcp.
  std::optional<std::int64_t> usableDatagramSize;
  /// The raw value of the session's network service class, when it has one.
  std::optional<std::string> serviceClass;
  /// "single-lane" or "independent-reliable-unreliable" as the transport reports it.
  std::string receiveSemantics = unknownReceiveSemantics;

  /// The two optional keys are written only when present.
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// The two optional keys may be missing or null.
  [[nodiscard]] static QuarnTransportDiagnostics fromJson(const platform::foundation::Json& json);

  friend bool operator==(const QuarnTransportDiagnostics&, const QuarnTransportDiagnostics&) = default;
};

/// The record of a finished handshake.
struct QuarnAuthenticatedSessionContext {
  QuarnPeerIdentity peerIdentity;
  QuarnPeerAdvertisement peerAdvertisement;
  QuarnTrustEvaluation trustEvaluation;
  QuarnTransportKind transportKind = QuarnTransportKind::tcp;
  QuarnTransportDiagnostics transportDiagnostics;
  std::vector<std::string> negotiatedFeatures;
  bool sessionEncrypted = false;

  /// Without diagnostics the context holds the transport kind's with no
  /// datagram size, no service class and receive semantics "unknown".
  QuarnAuthenticatedSessionContext(QuarnPeerIdentity peerIdentity, QuarnPeerAdvertisement peerAdvertisement,
                                   QuarnTrustEvaluation trustEvaluation, QuarnTransportKind transportKind,
                                   std::optional<QuarnTransportDiagnostics> transportDiagnostics,
                                   std::vector<std::string> negotiatedFeatures, bool sessionEncrypted);

  /// All seven keys, always.
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// All seven keys required.
  [[nodiscard]] static QuarnAuthenticatedSessionContext fromJson(const platform::foundation::Json& json);

  friend bool operator==(const QuarnAuthenticatedSessionContext&, const QuarnAuthenticatedSessionContext&) = default;
};

}  // namespace quarn
