#include <mutex>

#include <gtest/gtest.h>

#include "Quarn/connectivity/QuarnConnectionCoordinator.hpp"
#include "Quarn/connectivity/QuarnRemoteSignalingClient.hpp"
#include "Quarn/connectivity/QuarnRemoteSignalingWebSocket.hpp"
#include "Quarn/foundation/QuarnDiagnostics.hpp"
#include "Quarn/foundation/QuarnDiagnosticsSink.hpp"
#include "Quarn/foundation/QuarnLogger.hpp"
#include "Quarn/foundation/QuarnRemoteSignalingError.hpp"
#include "SignalingServerFixture.hpp"
#include "platform/crypto/HMAC.hpp"
#include "platform/foundation/Base64.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/http/HttpSession.hpp"

namespace quarn {
namespace {

namespace fd = platform::foundation;
namespace ph = platform::http;
using testing::SignalingServer;
using testsupport::runAwaitable;

class SignalingLines final : public QuarnDiagnosticsSink {
 public:
  boost::asio::awaitable<void> recordLog(const QuarnDiagnosticsLogEvent& event) override {
    std::lock_guard guard(lock_);
    lines_.push_back(event.message);
    co_return;
  }
  std::vector<std::string> lines() {
    std::lock_guard guard(lock_);
    return lines_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> lines_;
};

fd::Bytes bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<std::string> signedHeaderNames(const std::string& prefix) {
  std::vector<std::string> names;
  for (const char* suffix : {"-session-id", "-app-id", "-app-timestamp-ms", "-app-nonce", "-app-signature", "-key-id",
                             "-public-key", "-timestamp-ms", "-nonce", "-signature", "-body-sha256"}) {
    names.push_back(prefix + suffix);
  }
  return names;
}

/// The record's headers with the Host and Content-Length the HTTP layer adds left out.
std::vector<std::string> sentHeaderNames(const fd::Json& record) {
  std::vector<std::string> names;
  for (const auto& name : testing::headerNames(record)) {
    if (name != "Host" && name != "Content-Length") names.push_back(name);
  }
  return names;
}

class SignalingClientTest : public ::testing::Test {
 protected:
  std::shared_ptr<QuarnRemoteSignalingClient> client(const std::string& base, const std::string& prefix = "",
                                                     std::shared_ptr<QuarnIdentityManager> identity = nullptr) {
    QuarnRemoteSignalingConfiguration configuration(*ph::Url::parse(base), 5,
                                                    {SignalingServer::appID, SignalingServer::sharedSecret}, prefix);
    return QuarnRemoteSignalingClient::make(configuration, identity ? identity : identity_, server.trustingSession());
  }

  SignalingServer server;
  std::shared_ptr<QuarnIdentityManager> identity_ = QuarnIdentityManager::inMemory();
};

TEST_F(SignalingClientTest, SignsRequestsThatAnIndependentCheckerAccepts) {
  auto signaling = client(server.url());
  (void)runAwaitable(signaling->fetchPresence("session-1"));
  auto get = server.nextRecord("http");
  (void)runAwaitable(
      signaling->peerHeartbeat("session-1", true, std::vector<QuarnRemoteCandidate>{}, std::nullopt, 60));
  auto post = server.nextRecord("http");

  for (const auto* record : {&get, &post}) {
    EXPECT_TRUE(record->at("appSignatureValid").get<bool>()) << fd::encodeJson(*record);
    EXPECT_TRUE(record->at("identitySignatureValid").get<bool>()) << fd::encodeJson(*record);
    EXPECT_EQ(testing::headerValue(*record, "x-quarn-session-id"), "session-1");
    EXPECT_EQ(testing::headerValue(*record, "x-quarn-app-nonce"), testing::headerValue(*record, "x-quarn-nonce"));
    EXPECT_EQ(testing::headerValue(*record, "x-quarn-app-timestamp-ms"),
              testing::headerValue(*record, "x-quarn-timestamp-ms"));
    EXPECT_EQ(testing::headerValue(*record, "x-quarn-app-nonce").size(), 36u);
  }
  EXPECT_EQ(get.at("path"), "/v1/session/presence");
  EXPECT_EQ(sentHeaderNames(get), signedHeaderNames("x-quarn"));
  // A request without a body hashes the one byte "-".
  EXPECT_EQ(testing::headerValue(get, "x-quarn-body-sha256"),
            "3973e022e93220f9212c18d0d0c543ae7c309e46640da93a4a0314de999f5112");
  auto withContentType = signedHeaderNames("x-quarn");
  withContentType.push_back("content-type");
  EXPECT_EQ(sentHeaderNames(post), withContentType);
  EXPECT_EQ(testing::headerValue(post, "content-type"), "application/json");
  EXPECT_NE(testing::headerValue(get, "x-quarn-nonce"), testing::headerValue(post, "x-quarn-nonce"));

  // A body that is present but empty hashes the empty string and still carries a content type.
  (void)runAwaitable(signaling->sendSignedRequest("session-1", "POST", "/v1/session/join", fd::Bytes{}));
  auto empty = server.nextRecord("http");
  EXPECT_TRUE(empty.at("identitySignatureValid").get<bool>());
  EXPECT_EQ(testing::headerValue(empty, "x-quarn-body-sha256"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(testing::headerValue(empty, "content-type"), "application/json");
}

// The coordinator's presence lookup over the real client: what the service
// reports of the session becomes the plan's remote targets.
TEST_F(SignalingClientTest, TheCoordinatorsPresenceLookupAsksTheService) {
  EXPECT_FALSE(QuarnConnectionCoordinator::presenceLookup(nullptr));
  auto lookup = QuarnConnectionCoordinator::presenceLookup(client(server.url()));
  server.script({{"path", "/v1/session/presence"},
                 {"status", 200},
                 {"body", R"({"exists":true,"acceptingConnections":true,)"
                          R"("peerCandidates":[{"transport":"udp","address":"127.0.0.1","port":4242}]})"}});
  const auto presence = runAwaitable(lookup("session-7"));
  EXPECT_EQ(server.nextRecord("http").at("path"), "/v1/session/presence");
  EXPECT_TRUE(presence.acceptingConnections);
  ASSERT_EQ(presence.peerCandidates.size(), 1u);
  EXPECT_EQ(presence.peerCandidates[0], (QuarnRemoteCandidate{QuarnTransportKind::udp, "127.0.0.1", 4242}));
  EXPECT_EQ(QuarnConnectionCoordinator::remoteTargets(presence, std::nullopt, QuarnDirectConnectionPolicy::defaultPolicy())
                .size(),
            1u);
  // A session that is gone gives no targets (and no error).
  const auto gone = runAwaitable(lookup("session-8"));
  EXPECT_FALSE(gone.acceptingConnections);
}

TEST_F(SignalingClientTest, PrefixEmptyCredentialsAndABasePathStillSign) {
  QuarnRemoteSignalingConfiguration configuration(*ph::Url::parse(server.url("/api/")), 5, {"", ""}, " X-Acme\n");
  EXPECT_EQ(configuration.headerPrefix, "x-acme");
  auto signaling = QuarnRemoteSignalingClient::make(configuration, identity_, server.trustingSession());
  runAwaitable(signaling->joinSession("s", {}));
  auto record = server.nextRecord("http");
  EXPECT_EQ(record.at("path"), "/api/v1/session/join");
  EXPECT_EQ(record.at("body"), "{}");
  auto names = sentHeaderNames(record);
  names.pop_back();  // content-type
  EXPECT_EQ(names, signedHeaderNames("x-acme"));
  // The checker's own prefix and secret differ, so only the empty-key HMAC is checked here.
  const auto appText = QuarnRemoteSignalingClient::appAuthenticationText(
      configuration, {"s", "POST", "/v1/session/join", testing::headerValue(record, "x-acme-body-sha256"),
                      testing::headerValue(record, "x-acme-app-nonce"),
                      std::stoll(testing::headerValue(record, "x-acme-app-timestamp-ms"))});
  EXPECT_EQ(fd::base64Encode(platform::crypto::HMACSHA256::authenticationCode({}, appText)),
            testing::headerValue(record, "x-acme-app-signature"));
}

TEST_F(SignalingClientTest, AnHttpBaseFailsBeforeTheIdentityIsRead) {
  auto storage = std::make_shared<testing::FailingKeyStorage>();
  auto signaling =
      client("http://127.0.0.1:" + std::to_string(server.port), "", std::make_shared<QuarnIdentityManager>(storage));
  try {
    (void)runAwaitable(signaling->fetchPresence("s"));
    FAIL() << "no error";
  } catch (const QuarnRemoteSignalingError& error) {
    EXPECT_EQ(error.kind(), QuarnRemoteSignalingError::Kind::invalidConfiguration);
  }
  EXPECT_EQ(storage->loads, 0);
  // The identity's own error passes unchanged once the scheme is right; no socket is made either.
  auto httpsClient = client(server.url(), "", std::make_shared<QuarnIdentityManager>(storage));
  EXPECT_THROW((void)runAwaitable(httpsClient->fetchPresence("s")), QuarnIdentityKeyStorageError);
  EXPECT_EQ(httpsClient->makeWebSocket("s", "host"), nullptr);
}

TEST_F(SignalingClientTest, StatusOutsideTwoHundredsFailsWithTheServiceTexts) {
  struct Row {
    int status;
    std::string body;
    bool fails;
    std::optional<std::string> error;
    std::optional<std::string> detail;
  };
  const Row rows[] = {
      {299, "{}", false, {}, {}},
      {300, "{}", true, {}, {}},
      {404, R"({"error":"session_not_found"})", true, "session_not_found", {}},
      {500, "<html>oops</html>", true, {}, {}},
      {403, R"({"error":7,"detail":"clock skew"})", true, {}, "clock skew"},
      {401, R"(["error"])", true, {}, {}},
  };
  auto signaling = client(server.url());
  for (const auto& row : rows) {
    server.script({{"path", "/v1/session/check-client"}, {"status", row.status}, {"body", row.body}});
    try {
      auto candidates = runAwaitable(signaling->checkForClient("s"));
      EXPECT_FALSE(row.fails) << row.status;
    } catch (const QuarnRemoteSignalingError& error) {
      EXPECT_TRUE(row.fails) << row.status;
      EXPECT_EQ(error.kind(), QuarnRemoteSignalingError::Kind::http);
      EXPECT_EQ(error.statusCode(), row.status);
      EXPECT_EQ(error.errorText(), row.error) << row.status;
      EXPECT_EQ(error.detail(), row.detail) << row.status;
    }
  }
}

TEST_F(SignalingClientTest, AdvertisingCreatesAMissingSessionAndHeartbeatsAnExistingOne) {
  auto signaling = client(server.url());
  server.script({{"path", "/v1/session/heartbeat"}, {"status", 404}, {"body", R"({"error":"session_not_found"})"}});
  server.script({{"path", "/v1/session/create"}, {"status", 409}, {"body", R"({"error":"session_exists"})"}});
  server.script({{"path", "/v1/session/heartbeat"},
                 {"status", 200},
                 {"body", R"({"clientCandidates":[{"transport":"udp","address":"198.51.100.7","port":4000}]})"}});
  const auto hostID = fd::UUID::random();
  std::vector<QuarnRemoteCandidate> candidates{{QuarnTransportKind::tcp, "192.0.2.1", 9000}};
  auto result = runAwaitable(signaling->advertisePeerSession("s", hostID, true, candidates, std::nullopt, 120));
  EXPECT_EQ(result.clientCandidates,
            (std::vector<QuarnRemoteCandidate>{{QuarnTransportKind::udp, "198.51.100.7", 4000}}));
  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i) {
    auto record = server.nextRecord("http");
    paths.push_back(record.at("path").get<std::string>());
    EXPECT_TRUE(record.at("identitySignatureValid").get<bool>());
    auto body = fd::parseJson(record.at("body").get<std::string>());
    if (i == 1) {
      EXPECT_EQ(body.at("hostID"), hostID.lowercasedString());
      EXPECT_EQ(body.at("ttlSeconds"), 120);
      EXPECT_EQ(body.at("remoteEnabled"), true);
      EXPECT_EQ(body.at("hostCandidates").size(), 1u);
    } else {
      EXPECT_EQ(body.at("role"), "host");
      EXPECT_EQ(body.at("hostCandidates").at(0).at("address"), "192.0.2.1");
    }
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"/v1/session/heartbeat", "/v1/session/create", "/v1/session/heartbeat"}));

  // A create that succeeds returns no candidates, whatever its reply lists.
  server.script({{"path", "/v1/session/heartbeat"}, {"status", 404}, {"body", R"({"error":"session_not_found"})"}});
  server.script({{"path", "/v1/session/create"},
                 {"status", 200},
                 {"body", R"({"clientCandidates":[{"transport":"udp","address":"a","port":1}]})"}});
  EXPECT_TRUE(
      runAwaitable(signaling->advertisePeerSession("s", hostID, false, {}, std::nullopt, 30)).clientCandidates.empty());
}

TEST_F(SignalingClientTest, OtherHeartbeatFailuresPassWithoutACreate) {
  auto signaling = client(server.url());
  for (auto [status, text] : {std::pair{410, "session_not_found"}, std::pair{404, "gone"}}) {
    server.script({{"path", "/v1/session/heartbeat"}, {"status", status}, {"body", fd::encodeJson({{"error", text}})}});
    try {
      (void)runAwaitable(signaling->advertisePeerSession("s", fd::UUID::random(), true, {}, std::nullopt, 60));
      FAIL() << status;
    } catch (const QuarnRemoteSignalingError& error) {
      EXPECT_EQ(error.statusCode(), status);
    }
    EXPECT_EQ(server.nextRecord("http").at("path"), "/v1/session/heartbeat");
  }
  // Nothing else reached the server: the next request is the one made here.
  runAwaitable(signaling->leaveSession("s"));
  auto leave = server.nextRecord("http");
  EXPECT_EQ(leave.at("path"), "/v1/session/close");
  EXPECT_EQ(fd::parseJson(leave.at("body").get<std::string>()), fd::Json({{"role", "client"}}));
}

TEST_F(SignalingClientTest, LogsNoSecretSignatureNonceOrBody) {
  // The signalling lines are informational; "remote_signaling" is among the categories on by default.
  if (!QuarnLogger::isEnabled(QuarnLogCategory::remoteSignaling())) GTEST_SKIP() << "QRAN_LOG turns them off";
  auto sink = std::make_shared<SignalingLines>();
  auto token = QuarnDiagnostics::addSink(sink);
  auto signaling = client(server.url());
  (void)runAwaitable(signaling->fetchPresence("session-log"));
  auto get = server.nextRecord("http");
  server.script({{"path", "/v1/session/join"}, {"status", 404}, {"body", R"({"error":"nope","detail":"d"})"}});
  EXPECT_THROW(runAwaitable(signaling->joinSession("session-log", {{QuarnTransportKind::udp, "203.0.113.99", 7}})),
               QuarnRemoteSignalingError);
  auto join = server.nextRecord("http");
  ASSERT_TRUE(testsupport::eventually([&] { return sink->lines().size(); }, ::testing::Ge(4)));
  QuarnDiagnostics::removeSink(token);

  const auto lines = sink->lines();
  bool sawRequestLine = false;
  for (const auto& line : lines) {
    if (line.find("Remote signaling request GET /v1/session/presence session=session-log keyID=") !=
            std::string::npos &&
        line.ends_with(" bodyBytes=0")) {
      sawRequestLine = true;
    }
    for (const auto* record : {&get, &join}) {
      for (const char* header : {"x-quarn-app-signature", "x-quarn-signature", "x-quarn-nonce", "x-quarn-app-nonce"}) {
        EXPECT_EQ(line.find(testing::headerValue(*record, header)), std::string::npos) << line;
      }
    }
    EXPECT_EQ(line.find(SignalingServer::sharedSecret), std::string::npos) << line;
    EXPECT_EQ(line.find("203.0.113.99"), std::string::npos) << line;
  }
  EXPECT_TRUE(sawRequestLine);
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& l) {
                           return l.find("Remote signaling HTTP 404 POST /v1/session/join error=nope detail=d") !=
                                  std::string::npos;
                         }),
            lines.end());
}

TEST(SignalingRequestBodies, CarryOnlyThePresentMembers) {
  auto empty = fd::parseJson(fd::encodeJson(fd::parseJson(
      std::string_view(reinterpret_cast<const char*>(QuarnRemoteSignalingClient::heartbeatBody({}, {}, {}, {}).data()),
                       QuarnRemoteSignalingClient::heartbeatBody({}, {}, {}, {}).size()))));
  EXPECT_EQ(empty, fd::Json({{"role", "host"}}));
  auto body = QuarnRemoteSignalingClient::heartbeatBody(false, std::vector<QuarnRemoteCandidate>{}, {}, 5);
  auto json = fd::parseJson(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  EXPECT_EQ(
      json,
      fd::Json({{"role", "host"}, {"remoteEnabled", false}, {"hostCandidates", fd::Json::array()}, {"ttlSeconds", 5}}));
}

TEST(SignalingReplies, PresenceIsReadByItsFallbackRules) {
  const std::string candidate = R"({"transport":"tcp","address":"192.0.2.4","port":22})";
  auto read = [](const std::string& text) { return readRemotePresence(bytes(text)); };
  EXPECT_FALSE(read(R"({"remoteEnabled":true,"peerCandidates":[]})").acceptingConnections);
  EXPECT_FALSE(read(R"({"remoteEnabled":false,"acceptingConnections":true,"peerCandidates":[)" + candidate + "]}")
                   .acceptingConnections);
  EXPECT_TRUE(read(R"({"remoteEnabled":"yes","acceptingConnections":true,"peerCandidates":[)" + candidate + "]}")
                  .acceptingConnections);
  EXPECT_TRUE(read(R"({"peerCandidates":null,"hostCandidates":[)" + candidate + "]}").peerCandidates.empty());
  EXPECT_EQ(read(R"({"hostCandidates":[)" + candidate + "]}").peerCandidates.size(), 1u);
  auto presence = read(R"({"exists":true,"lastPeerSeenMs":null,"lastHostSeenMs":5,"lastClientSeenMs":2500,)"
                       R"("lockedToParticipantKeyID":5,"lockedToClientKeyID":"abc","expiresAtMs":1500.5})");
  EXPECT_TRUE(presence.exists);
  EXPECT_FALSE(presence.lastPeerSeen);
  EXPECT_EQ(presence.lastParticipantSeen, fd::Date::fromTimeIntervalSince1970(2.5));
  EXPECT_EQ(presence.lockedToParticipantKeyID, "abc");
  EXPECT_EQ(presence.expiresAt, fd::Date::fromTimeIntervalSince1970(1.5005));
  EXPECT_FALSE(read(R"({"advertisementBlob":"not base64!"})").advertisement);
  EXPECT_THROW(read("[1]"), QuarnRemoteSignalingError);
  EXPECT_THROW(read(""), fd::JsonDecodingError);

  EXPECT_TRUE(readHeartbeatClientCandidates(bytes("not json")).empty());
  EXPECT_THROW((void)readCheckClientCandidates(bytes("not json")), fd::JsonDecodingError);
  EXPECT_THROW((void)readCheckClientCandidates(bytes("[]")), QuarnRemoteSignalingError);
}

TEST(SignalingReplies, CandidateListsDropWhatDoesNotRead) {
  struct Row {
    std::string list;
    std::size_t count;
  };
  const Row rows[] = {
      {R"([{"transport":"udp","address":"a","port":1},{"transport":"UDP","address":"a","port":1}])", 1},
      {R"([{"transport":"udp","address":"a","port":65536}])", 0},
      {R"([{"transport":"udp","address":"a","port":-1}])", 0},
      {R"([{"transport":"udp","address":"a","port":80.5}])", 0},
      {R"([{"transport":"udp","address":"a","port":"80"}])", 0},
      {R"([{"transport":"udp","port":80}])", 0},
      {R"([{"transport":"quic","address":"a","port":0,"extra":1}])", 1},
      {R"([{"transport":"udp","address":"a","port":1},"x"])", 0},
      {R"({"transport":"udp"})", 0},
  };
  for (const auto& row : rows) {
    auto json = fd::parseJson(row.list);
    EXPECT_EQ(readRemoteCandidateList(&json).size(), row.count) << row.list;
  }
  EXPECT_TRUE(readRemoteCandidateList(nullptr).empty());
  EXPECT_NE((QuarnRemoteCandidate{QuarnTransportKind::udp, "Host", 1}),
            (QuarnRemoteCandidate{QuarnTransportKind::udp, "host", 1}));
}

TEST(SignalingConfiguration, DefaultsAndPrefixNormalising) {
  const auto& fallback = QuarnRemoteSignalingConfiguration::defaultConfiguration();
  EXPECT_EQ(fallback.baseURL.scheme, "https");
  EXPECT_TRUE(fallback.baseURL.host.ends_with(".invalid"));
  EXPECT_EQ(fallback.requestTimeout, 5);
  EXPECT_EQ(fallback.headerPrefix, "x-quarn");
  for (const char* blank : {"", "   ", " \n\t "}) {
    EXPECT_EQ(QuarnRemoteSignalingConfiguration(fallback.baseURL, 1, {}, blank).headerPrefix, "x-quarn");
  }
  EXPECT_EQ(QuarnRemoteSignalingConfiguration(fallback.baseURL, 1, {}, "\r\n X-Tavrin ").headerPrefix, "x-tavrin");
}

}  // namespace
}  // namespace quarn
