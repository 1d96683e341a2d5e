#include "Quarn/connectivity/QuarnRemoteSignalingClient.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "Quarn/connectivity/QuarnRemoteSignalingWebSocket.hpp"
#include "Quarn/foundation/QuarnLogger.hpp"
#include "Quarn/foundation/QuarnRemoteSignalingError.hpp"
#include "Quarn/security/QuarnIdentitySigning.hpp"
#include "platform/concurrency/Actor.hpp"
#include "platform/crypto/HMAC.hpp"
#include "platform/crypto/SHA256.hpp"
#include "platform/crypto/SecureRandom.hpp"
#include "platform/foundation/Base64.hpp"
#include "platform/foundation/Json.hpp"

namespace quarn {

namespace fd = platform::foundation;
namespace ph = platform::http;
using boost::asio::awaitable;

namespace {

constexpr const char* signedRequestFunction = "sendSignedRequest(sessionID:method:path:bodyData:)";

fd::ByteView signalingBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string upperCasedMethod(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

/// The platform's JSON writing: compact, "/" written as "\/".
fd::Bytes encodeSignalingBody(const fd::Json& body) { return fd::encodeJsonBytes(body, {.escapeSlashes = true}); }

/// Base64 of the advertisement's JSON coding; none when it does not encode.
std::optional<std::string> advertisementBlob(const QuarnPeerAdvertisement& advertisement) {
  try {
    return fd::base64Encode(encodeSignalingBody(advertisement.toJson()));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::chrono::milliseconds requestTimeoutOf(double seconds) {
  // The configuration's timeout is taken as given; one that no clock can wait is a minute.
  if (!std::isfinite(seconds) || seconds <= 0 || seconds > 86400.0 * 365) return std::chrono::minutes(1);
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(seconds * 1000.0)));
}

}  // namespace

QuarnRemoteSignalingClient::QuarnRemoteSignalingClient(QuarnRemoteSignalingConfiguration configuration,
                                                       std::shared_ptr<QuarnIdentityManager> identityManager,
                                                       std::shared_ptr<ph::HttpSession> urlSession)
    : configuration_(std::move(configuration)),
      identityManager_(std::move(identityManager)),
      urlSession_(std::move(urlSession)) {}

std::shared_ptr<QuarnRemoteSignalingClient> QuarnRemoteSignalingClient::make(
    QuarnRemoteSignalingConfiguration configuration, std::shared_ptr<QuarnIdentityManager> identityManager,
    std::shared_ptr<ph::HttpSession> urlSession) {
  return std::shared_ptr<QuarnRemoteSignalingClient>(
      new QuarnRemoteSignalingClient(std::move(configuration), std::move(identityManager), std::move(urlSession)));
}

QuarnRemoteSignatureInput QuarnRemoteSignalingClient::makeSignatureInput(std::string sessionID, std::string_view method,
                                                                         std::string path,
                                                                         const std::optional<fd::Bytes>& body) {
  QuarnRemoteSignatureInput input;
  input.sessionID = std::move(sessionID);
  input.methodText = upperCasedMethod(method);
  input.path = std::move(path);
  // The digest of a request without a body is that of the one byte "-".
  static const std::string noBodySHA256 = platform::crypto::SHA256::hexDigest(signalingBytes("-"));
  input.bodySHA256 = body ? platform::crypto::SHA256::hexDigest(*body) : noBodySHA256;
  std::array<std::uint8_t, 16> random{};
  // Public: the nonce goes out in a header.
  platform::crypto::fillPublicRandom(random);
  random[6] = static_cast<std::uint8_t>((random[6] & 0x0F) | 0x40);
  random[8] = static_cast<std::uint8_t>((random[8] & 0x3F) | 0x80);
  input.nonce = fd::UUID(random).lowercasedString();
  input.timestampMs = QuarnIdentitySigning::currentTimestampMs();
  return input;
}

fd::Bytes QuarnRemoteSignalingClient::appAuthenticationText(const QuarnRemoteSignalingConfiguration& configuration,
                                                            const QuarnRemoteSignatureInput& input) {
  // The canonical form written out directly: the eight keys in their sorted order.
  const std::string timestamp = std::to_string(input.timestampMs);
  const std::string_view lines[] = {"appID=",         configuration.appAuthentication.appID,
                                    "\nbodySHA256=",  input.bodySHA256,
                                    "\nmethod=",      input.methodText,
                                    "\nnonce=",       input.nonce,
                                    "\npath=",        input.path,
                                    "\nsessionID=",   input.sessionID,
                                    "\ntimestampMs=", timestamp,
                                    "\ntype=",        appAuthenticationType};
  std::size_t size = 0;
  for (auto part : lines) size += part.size();
  fd::Bytes text;
  text.reserve(size);
  for (auto part : lines) text.insert(text.end(), part.begin(), part.end());
  return text;
}

std::vector<ph::HttpHeader> QuarnRemoteSignalingClient::signedHeaders(
    const QuarnRemoteSignalingConfiguration& configuration, QuarnIdentityManager& identityManager,
    const QuarnAccountIdentity& identity, const QuarnRemoteSignatureInput& input) {
  const auto appText = appAuthenticationText(configuration, input);
  const auto appSignature = platform::crypto::HMACSHA256::authenticationCode(
      signalingBytes(configuration.appAuthentication.sharedSecret), appText);
  const auto identityText = QuarnIdentitySigning::workerRequestPayload(
      input.methodText, input.path, input.bodySHA256, identity.keyID, input.timestampMs, input.nonce, input.sessionID);
  const auto identitySignature = identityManager.sign(identityText);
  const std::string timestamp = std::to_string(input.timestampMs);
  const std::string& prefix = configuration.headerPrefix;
  return {
      {prefix + "-session-id", input.sessionID},
      {prefix + "-app-id", configuration.appAuthentication.appID},
      {prefix + "-app-timestamp-ms", timestamp},
      {prefix + "-app-nonce", input.nonce},
      {prefix + "-app-signature", fd::base64Encode(appSignature)},
      {prefix + "-key-id", identity.keyID},
      {prefix + "-public-key", fd::base64Encode(identity.publicKey)},
      {prefix + "-timestamp-ms", timestamp},
      {prefix + "-nonce", input.nonce},
      {prefix + "-signature", fd::base64Encode(identitySignature)},
      {prefix + "-body-sha256", input.bodySHA256},
  };
}

awaitable<ph::HttpResponse> QuarnRemoteSignalingClient::sendSignedRequest(std::string sessionID, std::string method,
                                                                          std::string path,
                                                                          std::optional<fd::Bytes> bodyData) {
  return platform::concurrency::runOn(platform::concurrency::mainExecutor(), shared_from_this(),
                                      &QuarnRemoteSignalingClient::sendOnMain, std::move(sessionID), std::move(method),
                                      std::move(path), std::move(bodyData));
}

awaitable<ph::HttpResponse> QuarnRemoteSignalingClient::sendOnMain(std::string sessionID, std::string method,
                                                                   std::string path,
                                                                   std::optional<fd::Bytes> bodyData) {
  PLATFORM_ASSERT_ON_STRAND(platform::concurrency::mainExecutor());
  if (configuration_.baseURL.scheme != "https") throw QuarnRemoteSignalingError::invalidConfiguration();
  const QuarnAccountIdentity identity = identityManager_->currentIdentity();
  const auto input = makeSignatureInput(sessionID, method, path, bodyData);
  const std::size_t bodyBytes = bodyData ? bodyData->size() : 0;
  QuarnLogger::log(
      QuarnLogCategory::remoteSignaling(),
      [&] {
        return "Remote signaling request " + input.methodText + " " + path + " session=" + sessionID +
               " keyID=" + identity.keyID + " bodyBytes=" + std::to_string(bodyBytes);
      },
      platform::log::CallSite::named(signedRequestFunction));

  ph::HttpRequest request;
  request.headers = signedHeaders(configuration_, *identityManager_, identity, input);
  request.method = method;
  request.url = configuration_.baseURL.appendingPath(path);
  request.timeout = requestTimeoutOf(configuration_.requestTimeout);
  if (bodyData) {
    request.headers.push_back({"content-type", "application/json"});
    request.body = std::move(bodyData);
  }
  ph::HttpResponse response = co_await urlSession_->load(std::move(request));

  const int status = response.statusCode;
  if (status >= 200 && status <= 299) {
    QuarnLogger::log(
        QuarnLogCategory::remoteSignaling(),
        [&] {
          return "Remote signaling success " + input.methodText + " " + path + " status=" + std::to_string(status) +
                 " bytes=" + std::to_string(response.body.size());
        },
        platform::log::CallSite::named(signedRequestFunction));
    co_return response;
  }
  auto [error, detail] = readErrorFields(response.body);
  QuarnLogger::debug(
      QuarnLogCategory::remoteSignaling(),
      [&] {
        return "Remote signaling HTTP " + std::to_string(status) + " " + input.methodText + " " + path +
               " error=" + error.value_or("none") + " detail=" + detail.value_or("none");
      },
      platform::log::CallSite::named(signedRequestFunction));
  throw QuarnRemoteSignalingError::http(status, std::move(error), std::move(detail));
}

fd::Bytes QuarnRemoteSignalingClient::heartbeatBody(
    const std::optional<bool>& acceptingConnections,
    const std::optional<std::vector<QuarnRemoteCandidate>>& peerCandidates,
    const std::optional<QuarnPeerAdvertisement>& advertisement, const std::optional<int>& ttlSeconds) {
  fd::Json body = fd::Json::object();
  body["role"] = "host";
  if (acceptingConnections) body["remoteEnabled"] = *acceptingConnections;
  if (peerCandidates) body["hostCandidates"] = writeRemoteCandidateList(*peerCandidates);
  if (ttlSeconds) body["ttlSeconds"] = *ttlSeconds;
  if (advertisement) {
    if (auto blob = advertisementBlob(*advertisement)) body["advertisementBlob"] = *blob;
  }
  return encodeSignalingBody(body);
}

awaitable<QuarnRemotePresenceStatus> QuarnRemoteSignalingClient::fetchPresence(std::string sessionID) {
  auto body = [](auto self, std::string sessionID) -> awaitable<QuarnRemotePresenceStatus> {
    auto reply = co_await self->sendOnMain(sessionID, "GET", "/v1/session/presence", std::nullopt);
    co_return readRemotePresence(reply.body);
  };
  return platform::concurrency::runOn(platform::concurrency::mainExecutor(), shared_from_this(), std::move(body),
                                      std::move(sessionID));
}

awaitable<QuarnRemoteSignalingClient::HeartbeatResult> QuarnRemoteSignalingClient::peerHeartbeat(
    std::string sessionID, std::optional<bool> acceptingConnections,
    std::optional<std::vector<QuarnRemoteCandidate>> peerCandidates,
    std::optional<QuarnPeerAdvertisement> advertisement, std::optional<int> ttlSeconds) {
  auto payload = heartbeatBody(acceptingConnections, peerCandidates, advertisement, ttlSeconds);
  auto body = [](auto self, std::string sessionID, fd::Bytes payload) -> awaitable<HeartbeatResult> {
    auto reply = co_await self->sendOnMain(sessionID, "POST", "/v1/session/heartbeat", payload);
    co_return HeartbeatResult{readHeartbeatClientCandidates(reply.body)};
  };
  return platform::concurrency::runOn(platform::concurrency::mainExecutor(), shared_from_this(), std::move(body),
                                      std::move(sessionID), std::move(payload));
}

awaitable<QuarnRemoteSignalingClient::HeartbeatResult> QuarnRemoteSignalingClient::advertisePeerSession(
    std::string sessionID, fd::UUID peerID, bool acceptingConnections, std::vector<QuarnRemoteCandidate> peerCandidates,
    std::optional<QuarnPeerAdvertisement> advertisement, int ttlSeconds) {
  auto heartbeat = heartbeatBody(acceptingConnections, peerCandidates, advertisement, ttlSeconds);
  fd::Json create = fd::Json::object();
  create["hostID"] = peerID.lowercasedString();
  create["ttlSeconds"] = ttlSeconds;
  create["remoteEnabled"] = acceptingConnections;
  create["hostCandidates"] = writeRemoteCandidateList(peerCandidates);
  if (advertisement) {
    if (auto blob = advertisementBlob(*advertisement)) create["advertisementBlob"] = *blob;
  }
  auto body = [](auto self, std::string sessionID, fd::Bytes heartbeat,
                 fd::Bytes createBody) -> awaitable<HeartbeatResult> {
    try {
      auto reply = co_await self->sendOnMain(sessionID, "POST", "/v1/session/heartbeat", heartbeat);
      co_return HeartbeatResult{readHeartbeatClientCandidates(reply.body)};
    } catch (const QuarnRemoteSignalingError& error) {
      if (error.kind() != QuarnRemoteSignalingError::Kind::http || error.statusCode() != 404 ||
          error.errorText() != std::optional<std::string>("session_not_found")) {
        throw;
      }
    }
    try {
      (void)co_await self->sendOnMain(sessionID, "POST", "/v1/session/create", createBody);
      co_return HeartbeatResult{};
    } catch (const QuarnRemoteSignalingError& error) {
      if (error.kind() != QuarnRemoteSignalingError::Kind::http ||
          error.errorText() != std::optional<std::string>("session_exists")) {
        throw;
      }
    }
    auto reply = co_await self->sendOnMain(sessionID, "POST", "/v1/session/heartbeat", heartbeat);
    co_return HeartbeatResult{readHeartbeatClientCandidates(reply.body)};
  };
  return platform::concurrency::runOn(platform::concurrency::mainExecutor(), shared_from_this(), std::move(body),
                                      std::move(sessionID), std::move(heartbeat), encodeSignalingBody(create));
}

awaitable<std::vector<QuarnRemoteCandidate>> QuarnRemoteSignalingClient::checkForClient(std::string sessionID) {
  auto body = [](auto self, std::string sessionID) -> awaitable<std::vector<QuarnRemoteCandidate>> {
    auto reply = co_await self->sendOnMain(sessionID, "GET", "/v1/session/check-client", std::nullopt);
    co_return readCheckClientCandidates(reply.body);
  };
  return platform::concurrency::runOn(platform::concurrency::mainExecutor(), shared_from_this(), std::move(body),
                                      std::move(sessionID));
}

awaitable<void> QuarnRemoteSignalingClient::postIgnoringReply(std::string sessionID, std::string path,
                                                              fd::Bytes payload) {
  auto body = [](auto self, std::string sessionID, std::string path, fd::Bytes payload) -> awaitable<void> {
    (void)co_await self->sendOnMain(sessionID, "POST", path, payload);
  };
  return platform::concurrency::runOn(platform::concurrency::mainExecutor(), shared_from_this(), std::move(body),
                                      std::move(sessionID), std::move(path), std::move(payload));
}

awaitable<void> QuarnRemoteSignalingClient::closePeerSession(std::string sessionID) {
  return postIgnoringReply(std::move(sessionID), "/v1/session/close", encodeSignalingBody({{"role", "host"}}));
}

awaitable<void> QuarnRemoteSignalingClient::leaveSession(std::string sessionID) {
  return postIgnoringReply(std::move(sessionID), "/v1/session/close", encodeSignalingBody({{"role", "client"}}));
}

awaitable<void> QuarnRemoteSignalingClient::joinSession(std::string sessionID,
                                                        std::vector<QuarnRemoteCandidate> clientCandidates) {
  fd::Json body = fd::Json::object();
  if (!clientCandidates.empty()) body["clientCandidates"] = writeRemoteCandidateList(clientCandidates);
  return postIgnoringReply(std::move(sessionID), "/v1/session/join", encodeSignalingBody(body));
}

std::shared_ptr<QuarnRemoteSignalingWebSocket> QuarnRemoteSignalingClient::makeWebSocket(const std::string& sessionID,
                                                                                         const std::string& role) {
  std::vector<ph::HttpHeader> headers;
  try {
    const QuarnAccountIdentity identity = identityManager_->currentIdentity();
    const auto input = makeSignatureInput(sessionID, "GET", "/v1/session/ws", std::nullopt);
    headers = signedHeaders(configuration_, *identityManager_, identity, input);
  } catch (const std::exception&) {
    return nullptr;
  }
  return QuarnRemoteSignalingWebSocket::make(configuration_.baseURL, sessionID, role, std::move(headers), urlSession_);
}

}  // namespace quarn
