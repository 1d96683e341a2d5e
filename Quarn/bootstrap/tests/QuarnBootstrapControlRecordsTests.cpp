#include <gtest/gtest.h>

#include "Quarn/bootstrap/QuarnBootstrapControlError.hpp"
#include "Quarn/bootstrap/QuarnBootstrapControlRecords.hpp"
#include "Quarn/bootstrap/QuarnBootstrapControlResult.hpp"
#include "platform/foundation/Json.hpp"

using namespace quarn;
using platform::foundation::encodeJson;
using platform::foundation::JsonDecodingError;
using platform::foundation::parseJson;

namespace {
const char* kAuth = R"("auth":{"keyID":"ab","publicKey":"AQI=","timestampMs":-5,"nonce":"n","signature":"AwQ="})";
std::string requestLine(const std::string& body) { return "{" + body + "," + kAuth + "}"; }
}  // namespace

TEST(QuarnBootstrapControlRequestTest, DecodesOptionalPayloadsAndRewritesTheIdentifierUpperCase) {
  auto r = QuarnBootstrapControlRequest::fromJson(parseJson(
      requestLine(R"("requestID":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","operation":"status","credentialsPayload":null,"extra":1)")));
  EXPECT_EQ(r.operation, QuarnBootstrapControlOperation::status);
  EXPECT_FALSE(r.credentialsPayload);
  EXPECT_FALSE(r.commandPayload);
  EXPECT_EQ(r.auth.timestampMs, -5);
  EXPECT_EQ(r.auth.publicKey, (platform::foundation::Bytes{1, 2}));
  EXPECT_EQ(encodeJson(r.toJson()),
            R"({"requestID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","operation":"status","auth":{"keyID":"ab","publicKey":"AQI=","timestampMs":-5,"nonce":"n","signature":"AwQ="}})");
}

TEST(QuarnBootstrapControlRequestTest, RefusesMalformedRecords) {
  struct Row { const char* name; std::string line; } rows[] = {
      {"operation with other capitals", requestLine(R"("requestID":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","operation":"Status")")},
      {"malformed UUID", requestLine(R"("requestID":"e621e1f8","operation":"status")")},
      {"missing auth", R"({"requestID":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","operation":"status"})"},
      {"auth without signature", R"({"requestID":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","operation":"status","auth":{"keyID":"ab","publicKey":"AQI=","timestampMs":1,"nonce":"n"}})"},
      {"bad Base64", requestLine(R"("requestID":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","operation":"submitCredentials","credentialsPayload":{"combined":"%%"})")},
      {"timestamp as text", R"({"requestID":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","operation":"status","auth":{"keyID":"ab","publicKey":"AQI=","timestampMs":"1","nonce":"n","signature":""}})"},
      {"not an object", "[]"},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_THROW((void)QuarnBootstrapControlRequest::fromJson(parseJson(row.line)), JsonDecodingError);
  }
}

TEST(QuarnBootstrapControlRequestTest, EmptySignatureDecodesToEmptyBytes) {
  auto r = QuarnBootstrapControlRequest::fromJson(parseJson(
      R"({"requestID":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","operation":"performCommand","auth":{"keyID":"ab","publicKey":"","timestampMs":1,"nonce":"n","signature":""},"commandPayload":{"combined":"AA=="}})"));
  EXPECT_TRUE(r.auth.signature.empty());
  ASSERT_TRUE(r.commandPayload);
  EXPECT_EQ(r.commandPayload->combined, (platform::foundation::Bytes{0}));
}

TEST(QuarnBootstrapControlResponseTest, OptionalMembersRoundTripAndCanRetryIsRequired) {
  auto r = QuarnBootstrapControlResponse::fromJson(parseJson(
      R"({"requestID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","success":true,"availability":"ready","canRetry":false})"));
  EXPECT_FALSE(r.message);
  EXPECT_FALSE(r.retriesRemaining);
  EXPECT_EQ(encodeJson(r.toJson()),
            R"({"requestID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","success":true,"availability":"ready","canRetry":false})");
  r.message = "m";
  r.retriesRemaining = 2;
  r.retryAfterSeconds = 30;
  EXPECT_EQ(encodeJson(r.toJson()),
            R"({"requestID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","success":true,"availability":"ready","message":"m","canRetry":false,"retriesRemaining":2,"retryAfterSeconds":30})");
  EXPECT_THROW((void)QuarnBootstrapControlResponse::fromJson(parseJson(
                   R"({"requestID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","success":true,"availability":"ready"})")),
               JsonDecodingError);
  EXPECT_THROW((void)QuarnBootstrapControlResponse::fromJson(parseJson(
                   R"({"requestID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","success":true,"availability":"Ready","canRetry":true})")),
               JsonDecodingError);
}

TEST(QuarnBootstrapPlaintextsTest, AbsentOptionalsAreLeftOut) {
  EXPECT_EQ(encodeJson(QuarnBootstrapControlCommandPayload{"com.x", std::nullopt}.toJson()), R"({"identifier":"com.x"})");
  EXPECT_EQ(encodeJson(QuarnBootstrapCredentials{std::nullopt, "pw"}.toJson()), R"({"secret":"pw"})");
  auto c = QuarnBootstrapCredentials::fromJson(parseJson(R"({"userIdentifier":"u","secret":"s"})"));
  EXPECT_EQ(c, (QuarnBootstrapCredentials{"u", "s"}));
  EXPECT_THROW((void)QuarnBootstrapCredentials::fromJson(parseJson(R"({"userIdentifier":"u"})")), JsonDecodingError);
}

TEST(QuarnBootstrapControlErrorTest, DescriptionsAndEquality) {
  using E = QuarnBootstrapControlError;
  struct Row { E error; const char* text; } rows[] = {
      {E::connectionFailed(""), "Bootstrap control connection failed: "},
      {E::protocolViolation("Mismatched response request ID."), "Bootstrap control protocol error: Mismatched response request ID."},
      {E::requestRejected("no"), "Bootstrap control request was rejected: no"},
      {E::invalidEndpoint(), "Bootstrap control endpoint is invalid."},
      {E::missingAuthSecret(), "Bootstrap control requires an auth secret from peer metadata."},
      {E::timedOut(), "Bootstrap control request timed out."},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(row.error.description(), row.text);
    EXPECT_STREQ(row.error.what(), row.text);
  }
  EXPECT_EQ(E::timedOut(), E::timedOut());
  EXPECT_FALSE(E::connectionFailed("x") == E::protocolViolation("x"));
  EXPECT_FALSE(E::requestRejected("a") == E::requestRejected("b"));
}

TEST(QuarnBootstrapControlResultTest, CanRetryDefaultsToNotReady) {
  using A = QuarnSessionAvailability;
  EXPECT_FALSE(QuarnBootstrapControlResult::make(A::ready, std::nullopt, true).canRetry);
  EXPECT_TRUE(QuarnBootstrapControlResult::make(A::unavailable, std::nullopt, false).canRetry);
  EXPECT_FALSE(QuarnBootstrapControlResult::make(A::unavailable, std::nullopt, false, false).canRetry);
  EXPECT_FALSE(QuarnBootstrapControlResult::make(A::credentialsRequired, "x", true).isSessionActive());
  EXPECT_NE(QuarnBootstrapControlResult::make(A::ready, std::nullopt, true, false, std::nullopt),
            QuarnBootstrapControlResult::make(A::ready, std::nullopt, true, false, 0));
}
