#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <system_error>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "platform/foundation/Error.hpp"
#include "platform/foundation/PosixErrorCode.hpp"

using namespace platform::foundation;

TEST(ErrorIdentityTest, SystemErrorsCarryTheirDarwinPosixCode) {
  const auto reset = identify(std::system_error(ECONNRESET, std::system_category(), "send"));
  EXPECT_EQ(reset.domain, "NSPOSIXErrorDomain");
  EXPECT_EQ(reset.code, 54);
  EXPECT_EQ(identify(std::system_error(std::make_error_code(std::errc::broken_pipe))).code, 32);
  EXPECT_EQ(identify(std::filesystem::filesystem_error("x", std::make_error_code(std::errc::not_connected))).code, 57);

  const auto asio = identify(boost::system::system_error(boost::asio::error::connection_reset));
  EXPECT_EQ(asio.domain, "NSPOSIXErrorDomain");
  EXPECT_EQ(asio.code, 54);
  EXPECT_EQ(identify(std::make_exception_ptr(boost::system::system_error(boost::asio::error::not_connected))).code,
            57);
}

TEST(ErrorIdentityTest, CancelledOperationsAreTheCancellationError) {
  const CancellationError cancellation;
  for (const auto& error : {std::make_exception_ptr(boost::system::system_error(boost::asio::error::operation_aborted)),
                            std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::operation_canceled)))}) {
    const auto identity = identify(error);
    EXPECT_EQ(identity.domain, cancellation.domain());
    EXPECT_EQ(identity.typeName, cancellation.typeName());
    EXPECT_EQ(identity.code, cancellation.code());
  }
}

TEST(ErrorIdentityTest, OtherErrorsKeepTheirForms) {
  EXPECT_EQ(identify(PosixError(PosixErrorCode::epipe)).code, 32);
  const auto foreign = identify(std::runtime_error("boom"));
  EXPECT_EQ(foreign.domain, "std.exception");
  EXPECT_EQ(foreign.description, "boom");
  // An error of another category keeps no POSIX reading.
  EXPECT_EQ(identify(std::system_error(std::make_error_code(std::future_errc::no_state))).domain, "std.exception");
}
