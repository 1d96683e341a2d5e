#include "Quarn/transport/QuarnConnection.hpp"

#include <gtest/gtest.h>

#include "platform/foundation/Json.hpp"
#include "platform/network/TcpConnection.hpp"
#include "platform/network/UdpConnection.hpp"
#include "test-support/TestSupport.hpp"

namespace quarn {
namespace {

namespace fd = platform::foundation;
namespace pn = platform::network;

TEST(QuarnNWConnectionTransportKindTests, RawValuesAreExactAndQuicHasNoCase) {
  EXPECT_EQ(allQuarnNWConnectionTransportKinds.size(), 2u);
  for (auto kind : allQuarnNWConnectionTransportKinds) {
    EXPECT_EQ(nwConnectionTransportKindFromRawValue(rawValue(kind)), kind);
    EXPECT_EQ(nwConnectionTransportKind(transportKind(kind)), kind);
    EXPECT_EQ(nwConnectionTransportKindFromJson(toJson(kind)), kind);
  }
  EXPECT_EQ(rawValue(QuarnNWConnectionTransportKind::udp), "udp");
  EXPECT_EQ(transportKind(QuarnNWConnectionTransportKind::udp), networking::QuarnTransportKind::udp);
  for (const char* text : {"TCP", "Udp", "quic", "", " tcp"})
    EXPECT_FALSE(nwConnectionTransportKindFromRawValue(text)) << text;
  EXPECT_FALSE(nwConnectionTransportKind(networking::QuarnTransportKind::quic));
  EXPECT_THROW((void)nwConnectionTransportKindFromJson(fd::Json("quic")), fd::JsonDecodingError);
  EXPECT_THROW((void)nwConnectionTransportKindFromJson(fd::Json(1)), fd::JsonDecodingError);
}

TEST(QuarnConnectionTests, TheCaseFollowsThePlatformConnectionAndEachWrapperIsNew) {
  struct Row {
    QuarnConnection connection;
    networking::QuarnTransportKind kind;
    std::string target;
  };
  const Row rows[] = {
      {QuarnConnection::tcp(pn::TcpConnection::create("127.0.0.1", 9)), networking::QuarnTransportKind::tcp,
       "127.0.0.1"},
      {QuarnConnection(QuarnNativeConnection(pn::UdpConnection::create("::1", 9))), networking::QuarnTransportKind::udp,
       "::1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.target);
    EXPECT_EQ(row.connection.transportKind(), row.kind);
    // Not started: the peer is the target the connection was made for.
    EXPECT_EQ(row.connection.endpoint(), (QuarnNativeHostPort{row.target, 9}));
    auto first = row.connection.backendConnection();
    auto second = row.connection.backendConnection();
    EXPECT_NE(first, second);
    EXPECT_EQ(first->transportKind(), row.kind);
    EXPECT_EQ(first->remoteEndpoint(), row.connection.backendEndpoint());
    testsupport::runAwaitable(row.connection.cancel());
  }
}

}  // namespace
}  // namespace quarn
