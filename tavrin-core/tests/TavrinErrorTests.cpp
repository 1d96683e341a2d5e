#include "tavrin-core/TavrinError.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

namespace {

using tavrin::TavrinError;
using Kind = TavrinError::Kind;

TEST(TavrinErrorTest, EveryCaseHasItsFixedDescriptionAndCode) {
  auto inner = std::make_exception_ptr(std::runtime_error("socket closed"));
  struct Row {
    TavrinError error;
    Kind kind;
    std::string description;
  };
  const Row rows[] = {
      {TavrinError::connectionFailed(inner), Kind::connectionFailed, "Connection failed: socket closed"},
      {TavrinError::connectionRejected({tavrin::TavrinConnectionRejection::Reason::hostBusy, "Mac"}),
       Kind::connectionRejected, "Mac: Host is already connected to another client."},
      {TavrinError::encodingError(inner), Kind::encodingError, "Encoding error: socket closed"},
      {TavrinError::decodingError(std::make_exception_ptr(TavrinError::timeout())), Kind::decodingError,
       "Decoding error: Operation timed out"},
      {TavrinError::protocolError("  bad \"frame\" "), Kind::protocolError, "Protocol error:   bad \"frame\" "},
      {TavrinError::captureSetupFailed("no display"), Kind::captureSetupFailed, "Capture setup failed: no display"},
      {TavrinError::alreadyAdvertising(), Kind::alreadyAdvertising, "Already advertising service"},
      {TavrinError::notAdvertising(), Kind::notAdvertising, "Not currently advertising"},
      {TavrinError::authenticationFailed(), Kind::authenticationFailed, "Authentication failed"},
      {TavrinError::streamNotFound(), Kind::streamNotFound, "Stream not found"},
      {TavrinError::windowNotFound(), Kind::windowNotFound, "Window not found"},
      {TavrinError::permissionDenied(), Kind::permissionDenied, "Permission denied"},
      {TavrinError::timeout(), Kind::timeout, "Operation timed out"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.description);
    EXPECT_EQ(row.error.kind(), row.kind);
    EXPECT_EQ(row.error.errorDescription(), row.description);
    EXPECT_STREQ(row.error.what(), row.description.c_str());
    EXPECT_EQ(row.error.code(), static_cast<std::int64_t>(row.kind));
    EXPECT_EQ(row.error.domain(), "TavrinCore.TavrinError");
    EXPECT_EQ(row.error.typeName(), "TavrinCore.TavrinError");
  }
}

TEST(TavrinErrorTest, KeepsItsPayloads) {
  auto inner = std::make_exception_ptr(std::runtime_error("x"));
  EXPECT_EQ(TavrinError::connectionFailed(inner).underlyingError(), inner);
  EXPECT_EQ(TavrinError::protocolError("m").message(), "m");
  tavrin::TavrinConnectionRejection rejection{tavrin::TavrinConnectionRejection::Reason::malformedBootstrap, {}, {}, {},
                                              "Body did not decode."};
  auto error = TavrinError::connectionRejected(rejection);
  ASSERT_TRUE(error.rejection().has_value());
  EXPECT_EQ(*error.rejection(), rejection);
  EXPECT_EQ(error.errorDescription(), rejection.userMessage());
  EXPECT_FALSE(TavrinError::timeout().rejection().has_value());
  EXPECT_EQ(platform::foundation::identify(std::make_exception_ptr(TavrinError::timeout())).domain,
            "TavrinCore.TavrinError");
}

}  // namespace
