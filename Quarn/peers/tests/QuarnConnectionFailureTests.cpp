#include "Quarn/peers/QuarnConnectionFailure.hpp"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <cerrno>
#include <system_error>

#include "Quarn/foundation/QuarnError.hpp"
#include "platform/foundation/Json.hpp"
#include "quarn-networking/QuarnNetworkError.hpp"

namespace {

using platform::foundation::PosixErrorCode;
using quarn::QuarnConnectionFailure;
using quarn::QuarnError;
using Reason = quarn::QuarnConnectionFailureReason;
using quarn::networking::QuarnNetworkError;
using quarn::networking::QuarnNetworkErrorCode;

template <typename E>
std::exception_ptr ptr(E error) {
  return std::make_exception_ptr(std::move(error));
}

TEST(QuarnConnectionFailureTest, PosixTable) {
  struct Row {
    int darwinNumber;
    Reason reason;
  };
  const Row rows[] = {{32, Reason::transportLoss},      {50, Reason::transportLoss}, {51, Reason::transportLoss},
                      {52, Reason::transportLoss},      {53, Reason::transportLoss}, {54, Reason::transportLoss},
                      {57, Reason::transportLoss},      {64, Reason::transportLoss}, {65, Reason::transportLoss},
                      {49, Reason::addressUnavailable}, {60, Reason::timedOut},      {61, Reason::connectionRefused},
                      {89, Reason::cancelled},          {55, Reason::other},         {1, Reason::other}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.darwinNumber);
    auto code = *platform::foundation::posixErrorCodeFromRawValue(row.darwinNumber);
    auto failure = QuarnConnectionFailure::classify(code, std::nullopt);
    EXPECT_EQ(failure.reason(), row.reason);
    EXPECT_EQ(failure.posixCode(), code);
    EXPECT_FALSE(failure.detail().has_value());
    EXPECT_EQ(failure.description(), quarn::failureText(row.reason));
  }
  auto blank = QuarnConnectionFailure::classify(PosixErrorCode::epipe, std::string("   "));
  EXPECT_EQ(blank.detail(), "");
  EXPECT_EQ(blank.description(), "Connection lost.");
}

TEST(QuarnConnectionFailureTest, ClassifiesEveryKindOfError) {
  struct Row {
    const char* name;
    std::exception_ptr error;
    Reason reason;
    std::optional<PosixErrorCode> code;
    std::string description;
  };
  const Row rows[] = {
      {"failure unchanged", ptr(QuarnConnectionFailure(Reason::closed, PosixErrorCode::epipe, "x")), Reason::closed,
       PosixErrorCode::epipe, "x"},
      {"wrapped POSIX error",
       ptr(QuarnError::connectionFailed(ptr(platform::foundation::PosixError(PosixErrorCode::econnrefused)))),
       Reason::connectionRefused, PosixErrorCode::econnrefused, "Connection refused"},
      {"doubly wrapped network error",
       ptr(QuarnError::connectionFailed(
           ptr(QuarnError::connectionFailed(ptr(QuarnNetworkError(QuarnNetworkErrorCode::networkDown, "down")))))),
       Reason::transportLoss, std::nullopt, "down"},
      {"timeout", ptr(QuarnError::timeout()), Reason::timedOut, std::nullopt, "Operation timed out"},
      {"protocol error", ptr(QuarnError::protocolError("x")), Reason::other, std::nullopt, "Protocol error: x"},
      {"cancellation", ptr(platform::foundation::CancellationError()), Reason::cancelled, std::nullopt,
       platform::foundation::CancellationError().description()},
      {"network closed", ptr(QuarnNetworkError(QuarnNetworkErrorCode::closed, " bye\n")), Reason::closed, std::nullopt,
       "bye"},
      {"network refused", ptr(QuarnNetworkError(QuarnNetworkErrorCode::connectionRefused, "no")),
       Reason::connectionRefused, std::nullopt, "no"},
      {"network unsupported", ptr(QuarnNetworkError(QuarnNetworkErrorCode::unsupported, "quic")), Reason::other,
       std::nullopt, "quic"},
      {"network empty detail", ptr(QuarnNetworkError(QuarnNetworkErrorCode::timedOut, "")), Reason::timedOut,
       std::nullopt, "Connection timed out."},
      {"network error of a socket",
       ptr(QuarnNetworkError(QuarnNetworkErrorCode::unreachable, "no route", {.posixCode = PosixErrorCode::ehostunreach})),
       Reason::transportLoss, PosixErrorCode::ehostunreach, "no route"},
      {"Linux errno via system_error", ptr(std::system_error(ECONNRESET, std::system_category())),
       Reason::transportLoss, PosixErrorCode::econnreset, "Connection reset by peer"},
      {"Asio error", ptr(boost::system::system_error(boost::asio::error::connection_refused)),
       Reason::connectionRefused, PosixErrorCode::econnrefused, "Connection refused"},
      {"Asio end of file", ptr(boost::system::system_error(boost::asio::error::eof)), Reason::other, std::nullopt,
       boost::system::system_error(boost::asio::error::eof).what()},
      {"plain exception", ptr(std::runtime_error(" odd ")), Reason::other, std::nullopt, "odd"},
      {"not an exception", ptr(42), Reason::other, std::nullopt, "Unknown error"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto failure = QuarnConnectionFailure::classify(row.error);
    EXPECT_EQ(failure.reason(), row.reason);
    EXPECT_EQ(failure.posixCode(), row.code);
    EXPECT_EQ(failure.description(), row.description);
  }
}

TEST(QuarnConnectionFailureTest, InitialiserTrimsDetail) {
  QuarnConnectionFailure failure(Reason::other, std::nullopt, std::string("\tboom "));
  EXPECT_EQ(failure.detail(), "boom");
  EXPECT_EQ(failure.errorDescription(), "boom");
  EXPECT_EQ(failure.typeName(), "Quarn.QuarnConnectionFailure");
}

TEST(QuarnConnectionFailureReasonTest, RawValuesAndJson) {
  for (auto reason : quarn::allConnectionFailureReasons) {
    SCOPED_TRACE(std::string(quarn::rawValue(reason)));
    EXPECT_EQ(quarn::connectionFailureReasonFromRawValue(quarn::rawValue(reason)), reason);
    EXPECT_EQ(quarn::connectionFailureReasonFromJson(quarn::toJson(reason)), reason);
  }
  EXPECT_EQ(quarn::connectionFailureReasonFromRawValue("TimedOut"), std::nullopt);
  EXPECT_THROW((void)quarn::connectionFailureReasonFromJson(platform::foundation::Json("lost")),
               platform::foundation::JsonDecodingError);
}

}  // namespace
