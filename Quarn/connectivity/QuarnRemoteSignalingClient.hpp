// The client of the rendezvous service's HTTPS API. Every request carries
// two proofs over the same canonical fields (method, path, body digest,
// timestamp, nonce, session identifier): an app signature, HMAC-SHA256 under
// the application's shared secret, and an identity signature, ECDSA P-256
// by the device's identity key. The session identifier travels only in the
// "-session-id" header and on the signed texts, never in a path or body.
//
//   auto client = QuarnRemoteSignalingClient::make(configuration, QuarnIdentityManager::shared(),
//                                                  platform::http::HttpSession::shared());
//   auto result = co_await client->advertisePeerSession(sid, hostID, true, candidates, ad, 120);
//   auto presence = co_await client->fetchPresence(sid);
//   auto socket = client->makeWebSocket(sid, "host");
//
// Every operation runs on the main executor. Requests are independent and
// may overlap; nothing is retried but the advertising sequence (heartbeat,
// create on "session_not_found", heartbeat again on "session_exists"). The
// shared secret, the signatures, the nonces and the bodies are never logged.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Quarn/connectivity/QuarnRemoteSignalingRecords.hpp"
#include "Quarn/security/QuarnIdentityManager.hpp"
#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/Uuid.hpp"
#include "platform/http/HttpSession.hpp"

namespace quarn {

class QuarnRemoteSignalingWebSocket;

/// The per-request values of one signed request.
struct QuarnRemoteSignatureInput {
  std::string sessionID;
  /// Upper case.
  std::string methodText;
  /// The request path as the operation gives it, without the base's path.
  std::string path;
  /// Lower-case hex SHA-256 of the body, or of the one byte "-" without one.
  std::string bodySHA256;
  /// A random UUID in lower case.
  std::string nonce;
  std::int64_t timestampMs = 0;
};

class QuarnRemoteSignalingClient : public std::enable_shared_from_this<QuarnRemoteSignalingClient> {
 public:
  struct HeartbeatResult {
    std::vector<QuarnRemoteCandidate> clientCandidates;
  };

  static constexpr const char* appAuthenticationType = "worker-app-auth-v2";

  [[nodiscard]] static std::shared_ptr<QuarnRemoteSignalingClient> make(
      QuarnRemoteSignalingConfiguration configuration, std::shared_ptr<QuarnIdentityManager> identityManager,
      std::shared_ptr<platform::http::HttpSession> urlSession);

  [[nodiscard]] const QuarnRemoteSignalingConfiguration& configuration() const noexcept { return configuration_; }
  [[nodiscard]] const std::shared_ptr<platform::http::HttpSession>& urlSession() const noexcept { return urlSession_; }

  /// "GET" "/v1/session/presence", read strictly.
  [[nodiscard]] boost::asio::awaitable<QuarnRemotePresenceStatus> fetchPresence(std::string sessionID);
  /// A heartbeat; on 404 "session_not_found" a create; on "session_exists" one more heartbeat.
  [[nodiscard]] boost::asio::awaitable<HeartbeatResult> advertisePeerSession(
      std::string sessionID, platform::foundation::UUID peerID, bool acceptingConnections,
      std::vector<QuarnRemoteCandidate> peerCandidates, std::optional<QuarnPeerAdvertisement> advertisement,
      int ttlSeconds);
  /// "POST" "/v1/session/heartbeat"; an absent argument sends no member.
  [[nodiscard]] boost::asio::awaitable<HeartbeatResult> peerHeartbeat(
      std::string sessionID, std::optional<bool> acceptingConnections,
      std::optional<std::vector<QuarnRemoteCandidate>> peerCandidates,
      std::optional<QuarnPeerAdvertisement> advertisement, std::optional<int> ttlSeconds);
  /// "GET" "/v1/session/check-client".
  [[nodiscard]] boost::asio::awaitable<std::vector<QuarnRemoteCandidate>> checkForClient(std::string sessionID);
  /// "POST" "/v1/session/close" as the host.
  [[nodiscard]] boost::asio::awaitable<void> closePeerSession(std::string sessionID);
  /// "POST" "/v1/session/join".
  [[nodiscard]] boost::asio::awaitable<void> joinSession(std::string sessionID,
                                                         std::vector<QuarnRemoteCandidate> clientCandidates);
  /// "POST" "/v1/session/close" as the client.
  [[nodiscard]] boost::asio::awaitable<void> leaveSession(std::string sessionID);

  /// A new, unconnected socket whose upgrade carries the signed headers of
  /// "GET" "/v1/session/ws", made once here; none when the identity or its
  /// signature cannot be made. Nothing is logged.
  [[nodiscard]] std::shared_ptr<QuarnRemoteSignalingWebSocket> makeWebSocket(const std::string& sessionID,
                                                                             const std::string& role);

  /// One signed request: the reply when its status is 2xx. Throws
  /// invalidConfiguration for a base that is not "https" (before anything
  /// else), the identity and signing errors, the HTTP layer's errors
  /// unchanged, and http(statusCode:error:detail:) for any other status.
  [[nodiscard]] boost::asio::awaitable<platform::http::HttpResponse> sendSignedRequest(
      std::string sessionID, std::string method, std::string path, std::optional<platform::foundation::Bytes> bodyData);

  /// The eleven signed headers, in their order, under the configuration's prefix.
  [[nodiscard]] static std::vector<platform::http::HttpHeader> signedHeaders(
      const QuarnRemoteSignalingConfiguration& configuration, QuarnIdentityManager& identityManager,
      const QuarnAccountIdentity& identity, const QuarnRemoteSignatureInput& input);
  /// The app authentication text: eight sorted key=value lines.
  [[nodiscard]] static platform::foundation::Bytes appAuthenticationText(
      const QuarnRemoteSignalingConfiguration& configuration, const QuarnRemoteSignatureInput& input);
  /// Fresh nonce and timestamp, and the body's digest.
  [[nodiscard]] static QuarnRemoteSignatureInput makeSignatureInput(
      std::string sessionID, std::string_view method, std::string path,
      const std::optional<platform::foundation::Bytes>& body);

  /// The heartbeat body: {"role":"host"} with a member per present argument.
  [[nodiscard]] static platform::foundation::Bytes heartbeatBody(
      const std::optional<bool>& acceptingConnections,
      const std::optional<std::vector<QuarnRemoteCandidate>>& peerCandidates,
      const std::optional<QuarnPeerAdvertisement>& advertisement, const std::optional<int>& ttlSeconds);

 private:
  QuarnRemoteSignalingClient(QuarnRemoteSignalingConfiguration configuration,
                             std::shared_ptr<QuarnIdentityManager> identityManager,
                             std::shared_ptr<platform::http::HttpSession> urlSession);
  boost::asio::awaitable<platform::http::HttpResponse> sendOnMain(std::string sessionID, std::string method,
                                                                  std::string path,
                                                                  std::optional<platform::foundation::Bytes> bodyData);
  boost::asio::awaitable<void> postIgnoringReply(std::string sessionID, std::string path,
                                                 platform::foundation::Bytes body);

  const QuarnRemoteSignalingConfiguration configuration_;
  const std::shared_ptr<QuarnIdentityManager> identityManager_;
  const std::shared_ptr<platform::http::HttpSession> urlSession_;
};

}  // namespace quarn
