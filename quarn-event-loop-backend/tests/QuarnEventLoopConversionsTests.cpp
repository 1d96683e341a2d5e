#include <gtest/gtest.h>

#include "platform/foundation/PosixErrorCode.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopChannelError.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopConversions.hpp"

using namespace quarn::eventloop;
using namespace quarn::networking;
using detail::SocketAddress;
using platform::foundation::PosixErrorCode;

TEST(QuarnEventLoopConversionsTests, AddressesMapToHostPortEndpoints) {
  struct Row {
    const char* host;
    const char* expected;
  };
  const Row rows[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"::1", "::1"},
      {"::ffff:127.0.0.1", "::ffff:127.0.0.1"},
      {"fe80::1%4", "fe80::1%4"},
      {"fe80::1%0", "fe80::1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.host);
    auto address = SocketAddress::numeric(row.host, 9);
    ASSERT_TRUE(address.has_value());
    auto mapped = makeEndpoint(address);
    ASSERT_TRUE(mapped.has_value());
    EXPECT_EQ(mapped->hostPort()->host.rawValue, row.expected);
    EXPECT_EQ(mapped->hostPort()->port, 9);
  }
  EXPECT_FALSE(makeEndpoint(std::nullopt).has_value());
  EXPECT_FALSE(makeEndpoint(SocketAddress()).has_value());
  EXPECT_FALSE(SocketAddress::numeric("example.com", 1).has_value());
}

TEST(QuarnEventLoopConversionsTests, SyntheticPathReadsTheRemoteHostText) {
  struct Row {
    QuarnNetworkEndpoint remote;
    bool ipv4, ipv6, loopback;
  };
  auto hp = [](const char* host) { return QuarnNetworkEndpoint::makeHostPort(QuarnNetworkHost(host), 1); };
  const Row rows[] = {
      {hp("::1"), false, true, true},
      {hp("::ffff:127.0.0.5"), true, false, true},
      {hp("FE80::1%4"), false, true, false},
      {hp("127.1.2.3"), true, false, true},
      {hp("10.0.0.2"), true, false, false},
      {QuarnNetworkEndpoint::makeService("a", "_x._tcp", "local"), true, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.remote.description());
    auto path = makeSyntheticPath(std::nullopt, row.remote);
    EXPECT_EQ(path.status(), QuarnNetworkPathStatus::satisfied);
    EXPECT_EQ(path.supportsIPv4(), row.ipv4);
    EXPECT_EQ(path.supportsIPv6(), row.ipv6);
    EXPECT_EQ(path.usesLoopback(), row.loopback);
    EXPECT_EQ(path.usesOther(), !row.loopback);
    EXPECT_FALSE(path.usesWiFi() || path.usesCellular() || path.usesWiredEthernet() || path.isExpensive());
    EXPECT_TRUE(path.interfaces().empty());
    EXPECT_EQ(path.remoteEndpoint(), row.remote);
  }
}

TEST(QuarnEventLoopConversionsTests, ErrorsMapByTypeKindAndCode) {
  auto cancelled = mapError(std::make_exception_ptr(platform::foundation::CancellationError()));
  EXPECT_EQ(cancelled, QuarnNetworkError(QuarnNetworkErrorCode::cancelled, "Network operation cancelled."));
  QuarnNetworkError own(QuarnNetworkErrorCode::unreachable, "x");
  EXPECT_EQ(mapError(std::make_exception_ptr(own)), own);
  using K = QuarnEventLoopChannelError::Kind;
  struct KindRow {
    K kind;
    QuarnNetworkErrorCode code;
  };
  const KindRow kinds[] = {{K::connectTimeout, QuarnNetworkErrorCode::timedOut},
                           {K::operationUnsupported, QuarnNetworkErrorCode::unsupported},
                           {K::ioOnClosedChannel, QuarnNetworkErrorCode::closed},
                           {K::eof, QuarnNetworkErrorCode::closed},
                           {K::writeHostUnreachable, QuarnNetworkErrorCode::unreachable},
                           {K::connectPending, QuarnNetworkErrorCode::other},
                           {K::unremovableHandler, QuarnNetworkErrorCode::other}};
  for (const auto& row : kinds) {
    QuarnEventLoopChannelError error(row.kind);
    SCOPED_TRACE(error.description());
    auto mapped = mapError(std::make_exception_ptr(error));
    EXPECT_EQ(mapped.networkCode(), row.code);
    EXPECT_EQ(mapped.detail(), error.description());
  }
  // A host name never decides the code of a failed look-up.
  auto lookup = mapError(std::make_exception_ptr(QuarnEventLoopResolutionError("refused.example", "EAI_NONAME")));
  EXPECT_EQ(lookup.networkCode(), QuarnNetworkErrorCode::other);
}

TEST(QuarnEventLoopConversionsTests, SystemCallCodesAgreeWithTheWordRuleOnEveryDarwinText) {
  for (std::int32_t number = 1; number <= 106; ++number) {
    auto code = platform::foundation::posixErrorCodeFromRawValue(number);
    if (!code) continue;
    SCOPED_TRACE(platform::foundation::symbolicName(*code));
    QuarnEventLoopSystemCallError error("connect", *code);
    auto mapped = mapError(std::make_exception_ptr(error));
    EXPECT_EQ(mapped.networkCode(), networkErrorCodeForText(platform::foundation::message(*code)));
    EXPECT_EQ(mapped.detail(), error.description());
  }
  QuarnEventLoopSystemCallError refused("connect", -ECONNREFUSED);
  EXPECT_EQ(refused.description(), "connect failed: Connection refused (errno: 61)");
  EXPECT_EQ(mapError(std::make_exception_ptr(refused)).networkCode(), QuarnNetworkErrorCode::connectionRefused);
}

TEST(QuarnEventLoopConversionsTests, OtherErrorsFollowTheWordsOfTheirText) {
  struct Row {
    const char* text;
    QuarnNetworkErrorCode code;
  };
  const Row rows[] = {
      {"Connection RESET by peer", QuarnNetworkErrorCode::closed},
      {"refused after it timed out", QuarnNetworkErrorCode::connectionRefused},
      {"the operation timed out", QuarnNetworkErrorCode::timedOut},
      {"read timeout", QuarnNetworkErrorCode::timedOut},
      {"ENETDOWN", QuarnNetworkErrorCode::networkDown},
      {"Network is down", QuarnNetworkErrorCode::networkDown},
      {"host unreachable", QuarnNetworkErrorCode::unreachable},
      {"socket closed", QuarnNetworkErrorCode::closed},
      {"something else", QuarnNetworkErrorCode::other},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto mapped = mapError(std::make_exception_ptr(std::runtime_error(row.text)));
    EXPECT_EQ(mapped.networkCode(), row.code);
    EXPECT_EQ(mapped.detail(), row.text);
  }
}
