// The values that the rendezvous signalling client and its callers share:
// the app credentials, the client configuration with its default, the
// presence record, and the candidate lists as signalling messages carry
// them (written by hand, read leniently).
//
//   QuarnRemoteSignalingConfiguration config(*platform::http::Url::parse("https://signal.example.net"), 5,
//                                            {"app-id", "secret"}, " X-Acme ");   // prefix "x-acme"
//   auto candidates = readRemoteCandidateList(json.contains("clientCandidates") ? &json["clientCandidates"] : nullptr);
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Quarn/connectivity/QuarnRemoteCandidate.hpp"
#include "Quarn/peers/QuarnPeerAdvertisement.hpp"
#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/Date.hpp"
#include "platform/foundation/JsonFwd.hpp"
#include "platform/http/Url.hpp"

namespace quarn {

struct QuarnRemoteSignalingAppAuthentication {
  /// Sent in clear in a request header.
  std::string appID;
  /// The HMAC key of the app signature (its UTF-8 bytes); never sent, never logged.
  std::string sharedSecret;
};

struct QuarnRemoteSignalingConfiguration {
  /// The prefix used when the given one is blank.
  static constexpr const char* defaultHeaderPrefix = "x-quarn";

  /// Stores the first three unchanged; the prefix is trimmed of whitespace
  /// and line breaks and lower-cased, and "x-quarn" when that leaves nothing.
  QuarnRemoteSignalingConfiguration(platform::http::Url baseURL, double requestTimeout,
                                    QuarnRemoteSignalingAppAuthentication appAuthentication,
                                    std::string_view headerPrefix);

  /// A base under the reserved ".invalid" domain (never resolves), 5 s, and
  /// placeholder credentials that mark the configuration as not set up.
  [[nodiscard]] static const QuarnRemoteSignalingConfiguration& defaultConfiguration();

  /// Every request path is appended to it; the WebSocket address is derived from it.
  platform::http::Url baseURL;
  /// Seconds.
  double requestTimeout;
  QuarnRemoteSignalingAppAuthentication appAuthentication;
  std::string headerPrefix;
};

/// What the service reports about a session. Stores what it is given; the
/// reply reader derives `acceptingConnections`.
struct QuarnRemotePresenceStatus {
  bool exists = false;
  bool acceptingConnections = false;
  std::optional<QuarnPeerAdvertisement> advertisement;
  std::vector<QuarnRemoteCandidate> peerCandidates;
  std::vector<QuarnRemoteCandidate> clientCandidates;
  std::optional<std::string> lockedToParticipantKeyID;
  std::optional<platform::foundation::Date> expiresAt;
  std::optional<platform::foundation::Date> lastPeerSeen;
  std::optional<platform::foundation::Date> lastParticipantSeen;
};

/// One candidate of a signalling message: "transport" exactly "tcp", "quic"
/// or "udp", "address" a string, "port" an integral number from 0 to 65535;
/// none when any of them fails or `object` is no object.
[[nodiscard]] std::optional<QuarnRemoteCandidate> readRemoteCandidate(const platform::foundation::Json& object);
/// Whether `member` (nullptr: missing) is an array whose elements are all objects.
[[nodiscard]] bool isArrayOfObjects(const platform::foundation::Json* member);
/// The lenient list reading: empty unless `member` is an array of objects;
/// then the candidates that read, in order.
[[nodiscard]] std::vector<QuarnRemoteCandidate> readRemoteCandidateList(const platform::foundation::Json* member);
/// An array of {"transport", "address", "port"} objects in list order.
[[nodiscard]] platform::foundation::Json writeRemoteCandidateList(const std::vector<QuarnRemoteCandidate>& candidates);

/// The presence reply, read strictly at the top level: throws
/// JsonDecodingError for a body that does not parse and
/// QuarnRemoteSignalingError::invalidPayload for a top level that is no object.
[[nodiscard]] QuarnRemotePresenceStatus readRemotePresence(platform::foundation::ByteView body);
/// The heartbeat reply's "clientCandidates"; never throws: anything but an object reads as empty.
[[nodiscard]] std::vector<QuarnRemoteCandidate> readHeartbeatClientCandidates(platform::foundation::ByteView body);
/// The check-client reply's "clientCandidates": strict at the top level, as readRemotePresence.
[[nodiscard]] std::vector<QuarnRemoteCandidate> readCheckClientCandidates(platform::foundation::ByteView body);
/// The "error" and "detail" strings of a failed reply; none for a member that is no string or a body that is no object.
[[nodiscard]] std::pair<std::optional<std::string>, std::optional<std::string>> readErrorFields(
    platform::foundation::ByteView body);

struct QuarnSignalingWebSocketEvent {
  enum class Kind { clientJoined, candidatesUpdated, disconnected };
  Kind kind = Kind::disconnected;
  /// The candidates of clientJoined and candidatesUpdated.
  std::vector<QuarnRemoteCandidate> candidates;

  [[nodiscard]] static QuarnSignalingWebSocketEvent clientJoined(std::vector<QuarnRemoteCandidate> candidates);
  [[nodiscard]] static QuarnSignalingWebSocketEvent candidatesUpdated(std::vector<QuarnRemoteCandidate> candidates);
  [[nodiscard]] static QuarnSignalingWebSocketEvent disconnected();
  friend bool operator==(const QuarnSignalingWebSocketEvent&, const QuarnSignalingWebSocketEvent&) = default;
};

/// The event a signalling WebSocket message makes: clientJoined for
/// "clientJoined" with an array of objects in "clientCandidates",
/// candidatesUpdated for "hostCandidatesUpdated" with one in
/// "hostCandidates"; none for anything else.
[[nodiscard]] std::optional<QuarnSignalingWebSocketEvent> decodeSignalingWebSocketMessage(std::string_view text);

}  // namespace quarn
