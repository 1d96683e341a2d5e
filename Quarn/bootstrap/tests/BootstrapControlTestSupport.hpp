// Shared fixtures of the bootstrap control tests: a device identity, signed
// request lines built the way a client builds them, and a blocking loopback
// client that sends raw bytes and reads whatever comes back.
// (The test-support library's raw client.)
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "Quarn/bootstrap/QuarnBootstrapControlRecords.hpp"
#include "Quarn/bootstrap/QuarnBootstrapControlSecurity.hpp"
#include "Quarn/security/QuarnIdentitySigning.hpp"
#include "platform/crypto/P256.hpp"
#include "platform/foundation/Date.hpp"
#include "platform/foundation/Json.hpp"
#include "test-support/RawLoopbackClient.hpp"

namespace bootstrap_test {

namespace pf = platform::foundation;

struct Device {
  platform::crypto::P256PrivateKey key = platform::crypto::P256PrivateKey::generate();
  [[nodiscard]] pf::Bytes publicKey() const { return key.publicKey().x963Representation(); }
  [[nodiscard]] std::string keyID() const { return quarn::QuarnIdentitySigning::keyID(publicKey()); }
};

/// A correctly signed request; tests change fields before or after signing.
struct RequestBuilder {
  const Device& device;
  std::string secret;
  quarn::QuarnBootstrapControlRequest request;

  RequestBuilder(const Device& d, std::string s, quarn::QuarnBootstrapControlOperation op) : device(d), secret(std::move(s)) {
    request.requestID = pf::UUID::random();
    request.operation = op;
    request.auth.keyID = device.keyID();
    request.auth.publicKey = device.publicKey();
    request.auth.timestampMs = pf::currentTimeMillis();
    request.auth.nonce = pf::UUID::random().lowercasedString();
  }

  RequestBuilder& credentials(std::string password, std::optional<std::string> user = std::nullopt,
                              std::optional<std::string> sealingSecret = std::nullopt) {
    request.credentialsPayload = quarn::QuarnBootstrapControlSecurity::encryptCredentials(
        {std::move(user), std::move(password)}, sealingSecret.value_or(secret), request.requestID,
        request.auth.timestampMs, request.auth.nonce);
    return *this;
  }

  RequestBuilder& command(std::string identifier) {
    request.commandPayload = quarn::QuarnBootstrapControlSecurity::encryptCommand(
        {std::move(identifier), pf::Bytes{1, 2, 3}}, secret, request.requestID, request.auth.timestampMs,
        request.auth.nonce);
    return *this;
  }

  RequestBuilder& sign() {
    std::optional<pf::Bytes> sealed;
    if (request.credentialsPayload) sealed = request.credentialsPayload->combined;
    else if (request.commandPayload) sealed = request.commandPayload->combined;
    auto text = quarn::QuarnBootstrapControlSecurity::canonicalPayload(
        request.requestID, request.operation, quarn::QuarnBootstrapControlSecurity::payloadSHA256Hex(sealed),
        request.auth.keyID, request.auth.timestampMs, request.auth.nonce);
    request.auth.signature = device.key.signature(text);
    return *this;
  }

  [[nodiscard]] std::string line() const { return pf::encodeJson(request.toJson()) + "\n"; }
};

/// A blocking TCP client on 127.0.0.1 that shares no code with the system's client.
using RawClient = testsupport::RawLoopbackClient;

/// The decoded reply of a raw exchange.
inline quarn::QuarnBootstrapControlResponse rawExchange(std::uint16_t port, const std::string& bytes) {
  auto reply = testsupport::rawExchange(port, bytes);
  auto newline = reply.find('\n');
  if (newline == std::string::npos) throw std::runtime_error("no reply line: '" + reply + "'");
  return quarn::QuarnBootstrapControlResponse::fromJson(pf::parseJson(reply.substr(0, newline)));
}

}  // namespace bootstrap_test
