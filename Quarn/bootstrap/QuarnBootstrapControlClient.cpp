#include "Quarn/bootstrap/QuarnBootstrapControlClient.hpp"

#include <boost/asio/use_awaitable.hpp>

#include "Quarn/bootstrap/QuarnBootstrapControlError.hpp"
#include "Quarn/bootstrap/QuarnBootstrapControlSecurity.hpp"
#include "Quarn/foundation/QuarnTimeout.hpp"
#include "Quarn/security/QuarnIdentitySigning.hpp"
#include "platform/concurrency/Actor.hpp"
#include "platform/concurrency/Runtime.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/foundation/Text.hpp"
#include "Quarn/bootstrap/detail/QuarnBootstrapControlLine.hpp"
#include "platform/network/TcpConnection.hpp"

namespace quarn {

namespace pf = platform::foundation;
namespace pn = platform::network;
using boost::asio::awaitable;

namespace {

constexpr detail::LineTexts kResponseTexts{"No response data received.", "Connection closed by daemon.",
                                                   "Response exceeded "};

QuarnBootstrapControlRequest freshRequest(QuarnBootstrapControlOperation operation) {
  QuarnBootstrapControlRequest request;
  request.requestID = pf::UUID::random();
  request.operation = operation;
  request.auth.timestampMs = pf::Date::now().millisecondsSince1970();
  request.auth.nonce = pf::UUID::random().lowercasedString();
  return request;
}

QuarnBootstrapControlResult resultFrom(const QuarnBootstrapControlResponse& response) {
  QuarnBootstrapControlResult result;
  result.success = response.success;
  result.state = response.availability;
  result.message = response.message;
  result.canRetry = response.canRetry;
  result.retriesRemaining = response.retriesRemaining;
  result.retryAfterSeconds = response.retryAfterSeconds;
  return result;
}

}  // namespace

QuarnDefaultBootstrapControlClient::QuarnDefaultBootstrapControlClient()
    : QuarnDefaultBootstrapControlClient(QuarnIdentityManager::shared()) {}

QuarnDefaultBootstrapControlClient::QuarnDefaultBootstrapControlClient(std::shared_ptr<QuarnIdentityManager> manager)
    : fetchIdentity_([manager]() -> awaitable<QuarnAccountIdentity> {
        auto body = [manager]() -> awaitable<QuarnAccountIdentity> { co_return manager->currentIdentity(); };
        co_return co_await platform::concurrency::runOn(platform::concurrency::mainExecutor(), std::move(body));
      }),
      signPayload_([manager](pf::Bytes payload) -> awaitable<pf::Bytes> {
        auto body = [manager, payload]() -> awaitable<pf::Bytes> { co_return manager->sign(payload); };
        co_return co_await platform::concurrency::runOn(platform::concurrency::mainExecutor(), std::move(body));
      }) {}

QuarnDefaultBootstrapControlClient::QuarnDefaultBootstrapControlClient(FetchIdentity fetchIdentity,
                                                                       SignPayload signPayload)
    : fetchIdentity_(std::move(fetchIdentity)), signPayload_(std::move(signPayload)) {}

awaitable<QuarnBootstrapControlRequest> QuarnDefaultBootstrapControlClient::sign(QuarnBootstrapControlOperation operation,
                                                                                 QuarnBootstrapControlRequest request) {
  auto identity = co_await fetchIdentity_();
  std::optional<pf::Bytes> sealed;
  if (request.credentialsPayload) sealed = request.credentialsPayload->combined;
  if (request.commandPayload) sealed = request.commandPayload->combined;
  auto digest = QuarnBootstrapControlSecurity::payloadSHA256Hex(sealed);
  auto text = QuarnIdentitySigning::bootstrapControlPayload(request.requestID, rawValue(operation), digest,
                                                            identity.keyID, request.auth.timestampMs,
                                                            request.auth.nonce);
  auto signature = co_await signPayload_(std::move(text));
  request.auth.keyID = identity.keyID;
  request.auth.publicKey = identity.publicKey;
  request.auth.signature = std::move(signature);
  co_return request;
}

awaitable<QuarnBootstrapControlResponse> QuarnDefaultBootstrapControlClient::exchange(
    const QuarnBootstrapEndpoint& endpoint, std::uint16_t controlPort, const QuarnBootstrapControlRequest& request,
    std::chrono::nanoseconds timeout) {
  auto host = pf::trimmingWhitespaceAndNewlines(endpoint.host);
  if (host.empty() || controlPort == 0) throw QuarnBootstrapControlError::invalidEndpoint();
  if (timeout.count() <= 0) throw QuarnBootstrapControlError::timedOut();

  auto connection = pn::TcpConnection::create(host, controlPort);
  auto line = pf::encodeJsonBytes(request.toJson());
  line.push_back(0x0A);
  auto requestID = request.requestID;
  try {
    std::shared_ptr<pn::StreamConnection> stream = connection;
    auto operation = [stream, line, requestID]() -> awaitable<QuarnBootstrapControlResponse> {
      co_await detail::startAndAwaitReady(stream);
      co_await detail::sendLine(stream, line);
      auto reply = co_await detail::receiveLine(stream, maxResponseBytes, kResponseTexts);
      auto decoded = QuarnBootstrapControlResponse::fromJson(pf::parseJson(pf::ByteView(reply)));
      if (decoded.requestID != requestID) {
        throw QuarnBootstrapControlError::protocolViolation("Mismatched response request ID.");
      }
      co_return decoded;
    };
    QuarnTimeoutOptions options;
    options.onTimeout = [connection] { connection->cancel(); };
    options.timeoutError = [] { return std::make_exception_ptr(QuarnBootstrapControlError::timedOut()); };
    // The exchange runs on the connection's strand: no hop between its steps.
    options.operationStrand = connection->strand();
    auto race = makeQuarnThrowingTimeout(timeout, operation, options);
    auto response = co_await std::move(race);
    connection->cancel();
    co_return response;
  } catch (...) {
    connection->cancel();
    throw;
  }
}

awaitable<QuarnBootstrapControlResult> QuarnDefaultBootstrapControlClient::requestStatus(
    QuarnBootstrapEndpoint endpoint, std::uint16_t controlPort, std::string controlAuthSecret,
    std::chrono::nanoseconds timeout) {
  auto request = freshRequest(QuarnBootstrapControlOperation::status);
  if (pf::trimmingWhitespaceAndNewlines(controlAuthSecret).empty()) throw QuarnBootstrapControlError::missingAuthSecret();
  request = co_await sign(QuarnBootstrapControlOperation::status, std::move(request));
  auto response = co_await exchange(endpoint, controlPort, request, timeout);
  co_return resultFrom(response);
}

awaitable<QuarnBootstrapControlResult> QuarnDefaultBootstrapControlClient::requestUnlock(
    QuarnBootstrapEndpoint endpoint, std::uint16_t controlPort, std::string controlAuthSecret, std::string username,
    std::string password, std::chrono::nanoseconds timeout) {
  auto secret = pf::trimmingLineBreaks(password);
  if (secret.empty()) throw QuarnBootstrapControlError::protocolViolation("Credential secret is empty.");
  auto request = freshRequest(QuarnBootstrapControlOperation::submitCredentials);
  request.credentialsPayload = QuarnBootstrapControlSecurity::encryptCredentials(
      QuarnBootstrapCredentials{username, secret}, controlAuthSecret, request.requestID, request.auth.timestampMs,
      request.auth.nonce);
  request = co_await sign(QuarnBootstrapControlOperation::submitCredentials, std::move(request));
  auto response = co_await exchange(endpoint, controlPort, request, timeout);
  if (!response.success) {
    throw QuarnBootstrapControlError::requestRejected(response.message.value_or("Credential submission rejected."));
  }
  co_return resultFrom(response);
}

awaitable<QuarnBootstrapControlResult> QuarnDefaultBootstrapControlClient::requestCommand(
    QuarnBootstrapEndpoint endpoint, std::uint16_t controlPort, std::string controlAuthSecret,
    QuarnBootstrapControlCommandPayload command, std::chrono::nanoseconds timeout) {
  if (pf::trimmingWhitespaceAndNewlines(command.identifier).empty()) {
    throw QuarnBootstrapControlError::protocolViolation("Command identifier is empty.");
  }
  auto request = freshRequest(QuarnBootstrapControlOperation::performCommand);
  request.commandPayload = QuarnBootstrapControlSecurity::encryptCommand(command, controlAuthSecret, request.requestID,
                                                                         request.auth.timestampMs, request.auth.nonce);
  request = co_await sign(QuarnBootstrapControlOperation::performCommand, std::move(request));
  auto response = co_await exchange(endpoint, controlPort, request, timeout);
  if (!response.success) {
    throw QuarnBootstrapControlError::requestRejected(response.message.value_or("Command rejected."));
  }
  co_return resultFrom(response);
}

}  // namespace quarn
