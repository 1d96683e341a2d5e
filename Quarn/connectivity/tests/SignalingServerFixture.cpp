#include "SignalingServerFixture.hpp"

#include <stdexcept>

namespace quarn::testing {

namespace fd = platform::foundation;

std::optional<fd::Bytes> FailingKeyStorage::loadPrivateKey() {
  ++loads;
  throw QuarnIdentityKeyStorageError::unreadable(5, "test storage");
}
void FailingKeyStorage::storePrivateKey(const fd::Bytes&) { throw QuarnIdentityKeyStorageError::unreadable(5, "x"); }
void FailingKeyStorage::deletePrivateKey() {}

SignalingServer::SignalingServer() : directory_("signaling-server") {
  certificatePath = (directory_ / "cert.pem").string();
  const std::string key = (directory_ / "key.pem").string();
  testsupport::ChildProcess openssl(
      {"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
       key, "-out", certificatePath, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
      false);
  if (openssl.finish() != 0) throw std::runtime_error("openssl req failed");
  process_ = std::make_unique<testsupport::ChildProcess>(
      std::vector<std::string>{"/usr/bin/python3", QUARN_CONNECTIVITY_TEST_DIR "/python/signaling_server.py",
                               certificatePath, key, appID, sharedSecret});
  auto line = process_->readLine(std::chrono::seconds(20));
  if (!line) throw std::runtime_error("the signalling server printed no port");
  port = static_cast<std::uint16_t>(std::stoi(*line));
}

SignalingServer::~SignalingServer() { process_->terminate(); }

std::string SignalingServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port) + path;
}

void SignalingServer::script(const fd::Json& step) {
  process_->write(fd::encodeJson(step) + "\n");
  nextRecord("scripted");
}

fd::Json SignalingServer::nextRecord(const std::string& kind, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    auto line = process_->readLine(std::max(left, std::chrono::milliseconds(1)));
    if (!line) break;
    auto record = fd::parseJson(*line);
    if (record.is_object() && record.value("kind", std::string()) == kind) return record;
  }
  throw std::runtime_error("no " + kind + " record from the signalling server");
}

std::shared_ptr<platform::http::HttpSession> SignalingServer::trustingSession() const {
  return platform::http::HttpSession::make(
      {.trustedCertificateFiles = {certificatePath}, .trustSystemCertificates = false});
}

std::vector<std::string> headerNames(const fd::Json& record) {
  std::vector<std::string> names;
  for (const auto& header : record.at("headers")) names.push_back(header.at(0).get<std::string>());
  return names;
}

std::string headerValue(const fd::Json& record, const std::string& name) {
  for (const auto& header : record.at("headers")) {
    if (header.at(0).get<std::string>() == name) return header.at(1).get<std::string>();
  }
  return {};
}

}  // namespace quarn::testing
