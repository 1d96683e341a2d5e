// The rendezvous service of the signalling tests: python/signaling_server.py
// over HTTPS and WebSocket on 127.0.0.1, with a P-256 certificate for that
// address made by `openssl req` in a temporary directory. It checks both
// signatures from the canonical texts on its own and prints a record of
// every request; replies are scripted through its standard input.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "Quarn/security/QuarnIdentityManager.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/http/HttpSession.hpp"
#include "test-support/ChildProcess.hpp"
#include "test-support/TestSupport.hpp"

namespace quarn::testing {

/// A key store whose every load fails; counts the loads.
class FailingKeyStorage final : public QuarnIdentityKeyStorage {
 public:
  std::optional<platform::foundation::Bytes> loadPrivateKey() override;
  void storePrivateKey(const platform::foundation::Bytes&) override;
  void deletePrivateKey() override;
  int loads = 0;
};

class SignalingServer {
 public:
  static constexpr const char* appID = "tests-app";
  static constexpr const char* sharedSecret = "tests-shared-secret";

  SignalingServer();
  ~SignalingServer();

  /// "https://127.0.0.1:PORT" followed by `path`.
  [[nodiscard]] std::string url(const std::string& path = "") const;
  /// Queues one scripted reply (see the script) and waits until the server has it.
  void script(const platform::foundation::Json& step);
  /// The next record of `kind` ("http", "ws", "ws-closed"); throws when none comes within `limit`.
  platform::foundation::Json nextRecord(const std::string& kind,
                                        std::chrono::milliseconds limit = std::chrono::milliseconds(10000));
  /// A session that trusts the server's certificate only.
  [[nodiscard]] std::shared_ptr<platform::http::HttpSession> trustingSession() const;

  std::string certificatePath;
  std::uint16_t port = 0;

 private:
  testsupport::TemporaryDirectory directory_;
  std::unique_ptr<testsupport::ChildProcess> process_;
};

/// The names of a record's headers, in order.
std::vector<std::string> headerNames(const platform::foundation::Json& record);
/// The value of a record's header; empty when missing.
std::string headerValue(const platform::foundation::Json& record, const std::string& name);

}  // namespace quarn::testing
