#include "Quarn/foundation/QuarnError.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "Quarn/foundation/QuarnRemoteSignalingError.hpp"
#include "Quarn/foundation/QuarnRuntimeConditionError.hpp"
#include "Quarn/foundation/QuarnTransportKind.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/foundation/PosixErrorCode.hpp"

using namespace quarn;
using platform::foundation::Json;

TEST(QuarnErrorTests, EveryCaseHasItsSentenceAndPositionAsCode) {
  auto inner = std::make_exception_ptr(platform::foundation::PosixError(platform::foundation::PosixErrorCode::econnreset));
  struct Row {
    QuarnError error;
    QuarnError::Kind kind;
    std::string description;
  };
  const Row rows[] = {
      {QuarnError::connectionFailed(inner), QuarnError::Kind::connectionFailed,
       "Connection failed: Connection reset by peer"},
      {QuarnError::encodingError(std::make_exception_ptr(std::runtime_error("bad utf8"))),
       QuarnError::Kind::encodingError, "Encoding error: bad utf8"},
      {QuarnError::decodingError(inner), QuarnError::Kind::decodingError,
       "Decoding error: Connection reset by peer"},
      {QuarnError::protocolError("Quarn asynchronous operation admission limit reached."),
       QuarnError::Kind::protocolError, "Protocol error: Quarn asynchronous operation admission limit reached."},
      {QuarnError::alreadyAdvertising(), QuarnError::Kind::alreadyAdvertising, "Already advertising service"},
      {QuarnError::notAdvertising(), QuarnError::Kind::notAdvertising, "Not currently advertising"},
      {QuarnError::authenticationFailed(), QuarnError::Kind::authenticationFailed, "Authentication failed"},
      {QuarnError::sessionNotFound(), QuarnError::Kind::sessionNotFound, "Session not found"},
      {QuarnError::resourceNotFound(), QuarnError::Kind::resourceNotFound, "Resource not found"},
      {QuarnError::permissionDenied(), QuarnError::Kind::permissionDenied, "Permission denied"},
      {QuarnError::timeout(), QuarnError::Kind::timeout, "Operation timed out"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.description);
    EXPECT_EQ(row.error.kind(), row.kind);
    EXPECT_EQ(row.error.description(), row.description);
    EXPECT_STREQ(row.error.what(), row.description.c_str());
    EXPECT_EQ(row.error.code(), static_cast<std::int64_t>(row.kind));
    EXPECT_EQ(row.error.domain(), "Quarn.QuarnError");
    EXPECT_EQ(row.error.typeName(), "Quarn.QuarnError");
  }
  EXPECT_EQ(rows[0].error.underlyingError(), inner);
  EXPECT_TRUE(rows[3].error.isProtocolError("Quarn asynchronous operation admission limit reached."));
  EXPECT_EQ(rows[3].error.protocolMessage(), "Quarn asynchronous operation admission limit reached.");
}

TEST(QuarnErrorTests, RuntimeConditionsHaveRawValuesCodesAndTexts) {
  EXPECT_FALSE(QuarnRuntimeConditionError::fromRawValue(0));
  EXPECT_FALSE(QuarnRuntimeConditionError::fromRawValue(3));
  auto pending = QuarnRuntimeConditionError::fromRawValue(2);
  ASSERT_TRUE(pending);
  EXPECT_EQ(*pending, QuarnRuntimeConditionError::approvalPending());
  EXPECT_EQ(pending->code(), 2);
  EXPECT_EQ(pending->message(), "Waiting for peer approval");
  EXPECT_EQ(pending->domain(), "Quarn.QuarnRuntimeConditionError");
  auto credentials = QuarnRuntimeConditionError::credentialsRequired();
  EXPECT_EQ(credentials.description(), "Credentials are required");
  EXPECT_EQ(credentials.code(), 1);
  EXPECT_LT(credentials, *pending);
  EXPECT_STREQ(QuarnRuntimeConditionError::diagnosticsDomain, "Quarn.QuarnRuntimeConditionError");
}

TEST(QuarnErrorTests, RemoteSignalingErrorsDescribeAndClassifyThemselves) {
  struct Row {
    QuarnRemoteSignalingError error;
    std::string description;
    std::int64_t code;
    bool authentication;
    bool permanent;
  };
  const Row rows[] = {
      {QuarnRemoteSignalingError::http(500, std::nullopt, std::string("ignored")),
       "Remote signaling request failed with status 500", 0, false, false},
      {QuarnRemoteSignalingError::http(401, std::string("unauthorized"), std::nullopt),
       "Remote signaling error (401): unauthorized", 0, true, true},
      {QuarnRemoteSignalingError::http(403, std::string("forbidden"), std::string("bad key")),
       "Remote signaling error (403): forbidden - bad key", 0, true, true},
      {QuarnRemoteSignalingError::invalidConfiguration(), "Remote signaling configuration is invalid", 1, false, true},
      {QuarnRemoteSignalingError::invalidResponse(), "Remote signaling returned an invalid response", 2, false, false},
      {QuarnRemoteSignalingError::invalidPayload(), "Remote signaling returned an invalid payload", 3, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.description);
    EXPECT_EQ(row.error.description(), row.description);
    EXPECT_EQ(row.error.code(), row.code);
    EXPECT_EQ(row.error.domain(), "Quarn.QuarnRemoteSignalingError");
    EXPECT_EQ(row.error.isAuthenticationFailure(), row.authentication);
    EXPECT_EQ(row.error.isPermanentConfigurationFailure(), row.permanent);
  }
}

TEST(QuarnErrorTests, TransportKindsCodeAsTheirRawValues) {
  struct Row {
    QuarnTransportKind kind;
    const char* raw;
    bool datagram;
    int rank;
  };
  const Row rows[] = {{QuarnTransportKind::tcp, "tcp", false, 2},
                      {QuarnTransportKind::quic, "quic", true, 1},
                      {QuarnTransportKind::udp, "udp", true, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.raw);
    EXPECT_EQ(rawValue(row.kind), row.raw);
    EXPECT_EQ(transportKindFromRawValue(row.raw), row.kind);
    EXPECT_EQ(usesDatagramPath(row.kind), row.datagram);
    EXPECT_EQ(directConnectionRank(row.kind), row.rank);
    EXPECT_EQ(toJson(row.kind), Json(row.raw));
    EXPECT_EQ(transportKindFromJson(Json(row.raw)), row.kind);
  }
  for (const char* bad : {"QUIC", " tcp", "", "sctp"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(transportKindFromRawValue(bad));
    EXPECT_THROW((void)transportKindFromJson(Json(bad)), platform::foundation::JsonDecodingError);
  }
  EXPECT_THROW((void)transportKindFromJson(Json(3)), platform::foundation::JsonDecodingError);
}
