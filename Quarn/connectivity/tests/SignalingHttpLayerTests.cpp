// The HTTPS layer against the signalling test server: trust, host check,
// keep-alive, redirects and the size bounds.
#include <thread>

#include <gtest/gtest.h>

#include "SignalingServerFixture.hpp"
#include "platform/http/HttpSession.hpp"
#include "platform/network/NetworkError.hpp"

namespace quarn {
namespace {

namespace ph = platform::http;
using testsupport::runAwaitable;

ph::HttpRequest getRequest(const std::string& url) {
  ph::HttpRequest request;
  request.url = *ph::Url::parse(url);
  request.timeout = std::chrono::seconds(10);
  return request;
}

ph::HttpError::Kind failureKind(const std::shared_ptr<ph::HttpSession>& session, const std::string& url) {
  try {
    (void)runAwaitable(session->load(getRequest(url)));
  } catch (const ph::HttpError& error) {
    return error.kind();
  }
  ADD_FAILURE() << url << " did not fail";
  return ph::HttpError::Kind::invalidRequest;
}

class HttpLayerTest : public ::testing::Test {
 protected:
  testing::SignalingServer server;
};

TEST_F(HttpLayerTest, KeepsOneConnectionAliveAcrossRequests) {
  auto session = server.trustingSession();
  for (int i = 0; i < 20; ++i) {
    auto reply = runAwaitable(session->load(getRequest(server.url("/static"))));
    ASSERT_EQ(reply.statusCode, 200);
    EXPECT_EQ(std::string(reply.body.begin(), reply.body.end()), "ok");
  }
  EXPECT_EQ(session->openedConnectionCount(), 1u);
  // A reply that closes its connection makes the next request open a new one.
  EXPECT_EQ(runAwaitable(session->load(getRequest(server.url("/close")))).statusCode, 200);
  EXPECT_EQ(runAwaitable(session->load(getRequest(server.url("/static")))).statusCode, 200);
  EXPECT_EQ(session->openedConnectionCount(), 2u);
}

TEST_F(HttpLayerTest, AnUntrustedCertificateOrAnotherHostFailsTheHandshake) {
  auto systemTrustOnly = ph::HttpSession::make();
  EXPECT_EQ(failureKind(systemTrustOnly, server.url("/static")), ph::HttpError::Kind::tlsFailed);
  // The certificate names 127.0.0.1 only.
  EXPECT_EQ(failureKind(server.trustingSession(), "https://localhost:" + std::to_string(server.port) + "/static"),
            ph::HttpError::Kind::tlsFailed);
}

TEST_F(HttpLayerTest, ReplacesAKeptConnectionTheServerHasClosed) {
  auto session = server.trustingSession();
  EXPECT_EQ(runAwaitable(session->load(getRequest(server.url("/static")))).statusCode, 200);
  // The server closes connections idle for 2 s.
  std::this_thread::sleep_for(std::chrono::milliseconds(2600));
  EXPECT_EQ(runAwaitable(session->load(getRequest(server.url("/static")))).statusCode, 200);
  EXPECT_EQ(session->openedConnectionCount(), 2u);
}

TEST_F(HttpLayerTest, BoundsWhatTheServerSends) {
  auto session = server.trustingSession();
  auto exact =
      runAwaitable(session->load(getRequest(server.url("/body/" + std::to_string(ph::HttpLimits::maxBodyBytes)))));
  EXPECT_EQ(exact.body.size(), ph::HttpLimits::maxBodyBytes);
  EXPECT_EQ(failureKind(session, server.url("/body/" + std::to_string(ph::HttpLimits::maxBodyBytes + 1))),
            ph::HttpError::Kind::tooLarge);
  EXPECT_EQ(failureKind(session, server.url("/big-header")), ph::HttpError::Kind::tooLarge);
  // The session still serves after an overrun.
  EXPECT_EQ(runAwaitable(session->load(getRequest(server.url("/static")))).statusCode, 200);
}

TEST_F(HttpLayerTest, ReturnsARedirectWithoutFollowingIt) {
  auto reply = runAwaitable(server.trustingSession()->load(getRequest(server.url("/redirect"))));
  EXPECT_EQ(reply.statusCode, 302);
}

TEST_F(HttpLayerTest, RefusesWhatNoRequestMayCarry) {
  auto session = server.trustingSession();
  EXPECT_EQ(failureKind(session, "http://127.0.0.1:" + std::to_string(server.port) + "/static"),
            ph::HttpError::Kind::invalidRequest);
  auto request = getRequest(server.url("/static"));
  request.headers.push_back({"x-injected", "a\r\nHost: elsewhere"});
  EXPECT_THROW((void)runAwaitable(session->load(std::move(request))), ph::HttpError);
}

TEST_F(HttpLayerTest, EndsARequestAtItsTimeout) {
  auto session = server.trustingSession();
  auto request = getRequest(server.url("/slow"));
  request.timeout = std::chrono::milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  try {
    (void)runAwaitable(session->load(std::move(request)));
    FAIL() << "no timeout";
  } catch (const ph::HttpError& error) {
    EXPECT_EQ(error.kind(), ph::HttpError::Kind::timedOut);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  // The timed-out connection is not reused: the next request opens a new one.
  EXPECT_EQ(runAwaitable(session->load(getRequest(server.url("/static")))).statusCode, 200);
  EXPECT_EQ(session->openedConnectionCount(), 2u);
}

TEST(HttpLayerConnect, AClosedPortFailsWithTheNetworkError) {
  auto session = ph::HttpSession::make();
  EXPECT_THROW((void)runAwaitable(session->load(getRequest("https://127.0.0.1:1/static"))),
               platform::network::NetworkError);
}

}  // namespace
}  // namespace quarn
