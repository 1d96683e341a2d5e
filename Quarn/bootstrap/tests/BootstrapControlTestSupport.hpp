// Shared fixtures of the bootstrap control tests: a device identity, signed
// request lines built the way a client builds them, and a blocking loopback
// client that sends raw bytes and reads whatever comes back.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "Quarn/bootstrap/QuarnBootstrapControlRecords.hpp"
#include "Quarn/bootstrap/QuarnBootstrapControlSecurity.hpp"
#include "Quarn/security/QuarnIdentitySigning.hpp"
#include "platform/crypto/P256.hpp"
#include "platform/foundation/Date.hpp"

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

/// A blocking TCP client on 127.0.0.1 with a receive time limit.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port, std::chrono::milliseconds receiveLimit = std::chrono::milliseconds(5000)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{static_cast<time_t>(receiveLimit.count() / 1000), static_cast<suseconds_t>((receiveLimit.count() % 1000) * 1000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  [[nodiscard]] bool connected() const { return connected_; }

  void send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

  /// Everything until the server closes (or the receive limit passes).
  [[nodiscard]] std::string readAll() {
    std::string out;
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        timedOut_ = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        break;
      }
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  [[nodiscard]] bool lastReadTimedOut() const { return timedOut_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool timedOut_ = false;
};

/// The decoded reply of a raw exchange.
inline quarn::QuarnBootstrapControlResponse rawExchange(std::uint16_t port, const std::string& bytes) {
  RawClient client(port);
  client.send(bytes);
  auto reply = client.readAll();
  auto newline = reply.find('\n');
  if (newline == std::string::npos) throw std::runtime_error("no reply line: '" + reply + "'");
  return quarn::QuarnBootstrapControlResponse::fromJson(pf::parseJson(reply.substr(0, newline)));
}

}  // namespace bootstrap_test
