#include <gtest/gtest.h>

#include "Quarn/connectivity/QuarnRemoteSignalingClient.hpp"
#include "Quarn/connectivity/QuarnRemoteSignalingWebSocket.hpp"
#include "SignalingServerFixture.hpp"
#include "platform/foundation/Json.hpp"

namespace quarn {
namespace {

namespace fd = platform::foundation;
namespace ph = platform::http;
using Event = QuarnSignalingWebSocketEvent;
using testing::SignalingServer;
using testsupport::runAwaitable;

const std::string joined = R"({"type":"clientJoined","clientCandidates":[{"transport":"udp","address":"a","port":1}]})";
const std::string updated =
    R"({"type":"hostCandidatesUpdated","hostCandidates":[{"transport":"tcp","address":"b","port":2}]})";

std::optional<Event> nextEvent(const std::shared_ptr<QuarnRemoteSignalingWebSocket>& socket) {
  return runAwaitable(socket->events().next(), std::chrono::seconds(15));
}

class SignalingWebSocketTest : public ::testing::Test {
 protected:
  std::shared_ptr<QuarnRemoteSignalingWebSocket> makeSocket(const std::string& role = "host") {
    QuarnRemoteSignalingConfiguration configuration(*ph::Url::parse(server.url("/")), 5,
                                                    {SignalingServer::appID, SignalingServer::sharedSecret}, "");
    auto client =
        QuarnRemoteSignalingClient::make(configuration, QuarnIdentityManager::inMemory(), server.trustingSession());
    return client->makeWebSocket("ws-session", role);
  }
  void scriptSocket(fd::Json plan) { server.script({{"path", "/v1/session/ws"}, {"ws", std::move(plan)}}); }

  SignalingServer server;
};

TEST_F(SignalingWebSocketTest, DeliversBothMessageKindsThenOneDisconnect) {
  scriptSocket(fd::Json::array({{{"text", joined}},
                                {{"binary", updated}},
                                {{"rawbinary", "ff fe"}},
                                {{"text", R"({"type":"other"})"}},
                                {{"text", R"({"type":"clientJoined","clientCandidates":[]})"}},
                                {{"drop", true}}}));
  auto socket = makeSocket();
  ASSERT_NE(socket, nullptr);
  socket->connect();
  EXPECT_TRUE(socket->isAlive());
  EXPECT_EQ(nextEvent(socket), Event::clientJoined({{QuarnTransportKind::udp, "a", 1}}));
  EXPECT_EQ(nextEvent(socket), Event::candidatesUpdated({{QuarnTransportKind::tcp, "b", 2}}));
  EXPECT_EQ(nextEvent(socket), Event::clientJoined({}));
  EXPECT_EQ(nextEvent(socket), Event::disconnected());
  EXPECT_EQ(nextEvent(socket), std::nullopt);
  EXPECT_FALSE(socket->isAlive());

  auto upgrade = server.nextRecord("ws");
  EXPECT_EQ(upgrade.at("query"), "role=host");
  EXPECT_TRUE(upgrade.at("appSignatureValid").get<bool>());
  EXPECT_TRUE(upgrade.at("identitySignatureValid").get<bool>());
  std::vector<std::string> signedNames;
  for (const auto& name : testing::headerNames(upgrade)) {
    if (name.starts_with("x-quarn")) signedNames.push_back(name);
  }
  EXPECT_EQ(signedNames.size(), 11u);
  EXPECT_EQ(signedNames.front(), "x-quarn-session-id");
  EXPECT_EQ(signedNames.back(), "x-quarn-body-sha256");
  EXPECT_EQ(testing::headerValue(upgrade, "content-type"), "");
}

TEST_F(SignalingWebSocketTest, ARefusedUpgradeOrAnOversizedMessageDisconnects) {
  for (fd::Json plan : {fd::Json::array({{{"status", 401}}}),
                        fd::Json::array({{{"big", ph::HttpLimits::maxWebSocketMessageBytes + 1}}, {"wait", true}})}) {
    scriptSocket(plan);
    auto socket = makeSocket();
    socket->connect();
    EXPECT_EQ(nextEvent(socket), Event::disconnected()) << fd::encodeJson(plan);
    EXPECT_EQ(nextEvent(socket), std::nullopt);
    EXPECT_FALSE(socket->isAlive());
  }
}

TEST_F(SignalingWebSocketTest, DisconnectClosesWithGoingAwayAndNoEvent) {
  scriptSocket(fd::Json::array({{{"text", joined}}, {{"wait", true}}}));
  auto socket = makeSocket();
  socket->connect();
  EXPECT_EQ(nextEvent(socket)->kind, Event::Kind::clientJoined);
  socket->disconnect();
  EXPECT_FALSE(socket->isAlive());
  EXPECT_EQ(nextEvent(socket), std::nullopt);
  EXPECT_EQ(server.nextRecord("ws-closed").at("code"), 1001);
}

TEST_F(SignalingWebSocketTest, AReplacedLoopLeavesTheNewSocketsStateAlone) {
  scriptSocket(fd::Json::array({{{"text", joined}}, {{"wait", true}}}));
  scriptSocket(fd::Json::array({{{"text", updated}}, {{"wait", true}}}));
  auto socket = makeSocket();
  socket->connect();
  EXPECT_EQ(nextEvent(socket)->kind, Event::Kind::clientJoined);
  socket->connect();
  // The first socket's loop ends now; the second socket keeps the stream open and delivers.
  EXPECT_EQ(server.nextRecord("ws-closed").at("code"), 1001);
  EXPECT_EQ(nextEvent(socket), Event::candidatesUpdated({{QuarnTransportKind::tcp, "b", 2}}));
  EXPECT_TRUE(socket->isAlive());
  socket->disconnect();
  EXPECT_EQ(nextEvent(socket), std::nullopt);
}

TEST_F(SignalingWebSocketTest, AnHttpBaseOpensNoSocket) {
  auto socket = QuarnRemoteSignalingWebSocket::make(*ph::Url::parse("http://127.0.0.1:" + std::to_string(server.port)),
                                                    "s", "client", {}, server.trustingSession());
  socket->connect();
  EXPECT_FALSE(socket->isAlive());
  socket->disconnect();
  EXPECT_EQ(nextEvent(socket), std::nullopt);
}

TEST(SignalingWebSocketURL, DerivesTheSocketAddress) {
  struct Row {
    std::string base;
    std::string role;
    std::string url;
  };
  const Row rows[] = {
      {"https://signal.example/", "host", "wss://signal.example/v1/session/ws?role=host"},
      {"http://signal.example", "client", "ws://signal.example/v1/session/ws?role=client"},
      {"wss://signal.example:8443/api", "a b&c", "wss://signal.example:8443/api/v1/session/ws?role=a%20b%26c"},
      {"https://signal.example/x?token=1", "host", "wss://signal.example/x/v1/session/ws?role=host"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(QuarnRemoteSignalingWebSocket::socketURL(*ph::Url::parse(row.base), row.role).text(), row.url);
  }
}

TEST(SignalingWebSocketMessages, DecodeOnlyTheTwoKnownShapes) {
  EXPECT_EQ(decodeSignalingWebSocketMessage(joined), Event::clientJoined({{QuarnTransportKind::udp, "a", 1}}));
  for (const char* ignored :
       {R"({"type":"clientJoined"})", R"({"type":"hostCandidatesUpdated","hostCandidates":["x"]})", R"({"type":5})",
        "[1]", "not json", R"({"type":"ClientJoined","clientCandidates":[]})"}) {
    EXPECT_EQ(decodeSignalingWebSocketMessage(ignored), std::nullopt) << ignored;
  }
  auto mixed = decodeSignalingWebSocketMessage(
      R"({"type":"clientJoined","clientCandidates":[{"transport":"TCP","address":"a","port":1},)"
      R"({"transport":"udp","address":"a","port":0}]})");
  EXPECT_EQ(mixed, Event::clientJoined({{QuarnTransportKind::udp, "a", 0}}));
}

TEST(SignalingWebSocketLifecycle, DisconnectBeforeConnectEndsTheStreamAndQueuedEventsArrive) {
  auto socket = QuarnRemoteSignalingWebSocket::make(*ph::Url::parse("https://127.0.0.1:1"), "s", "host", {});
  socket->handleMessage(joined);
  socket->handleMessage(updated);
  socket->disconnect();
  EXPECT_EQ(nextEvent(socket)->kind, Event::Kind::clientJoined);
  EXPECT_EQ(nextEvent(socket)->kind, Event::Kind::candidatesUpdated);
  EXPECT_EQ(nextEvent(socket), std::nullopt);
}

}  // namespace
}  // namespace quarn
