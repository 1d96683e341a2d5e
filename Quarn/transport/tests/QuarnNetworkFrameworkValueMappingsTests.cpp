#include "Quarn/transport/QuarnNetworkFrameworkValueMappings.hpp"

#include <gtest/gtest.h>

namespace quarn {
namespace {

namespace pn = platform::network;
using networking::QuarnNetworkEndpoint;
using networking::QuarnNetworkHost;
using networking::QuarnNetworkInterfaceType;
using networking::QuarnNetworkServiceClass;

TEST(QuarnNetworkFrameworkValueMappings, ServiceClassesMatchByExactRawValueBothWays) {
  for (auto native : {pn::ServiceClass::bestEffort, pn::ServiceClass::background, pn::ServiceClass::interactiveVideo,
                      pn::ServiceClass::interactiveVoice, pn::ServiceClass::responsiveData, pn::ServiceClass::signaling}) {
    EXPECT_EQ(nativeServiceClass(quarnServiceClass(native)), native);
  }
  EXPECT_EQ(nativeServiceClass(QuarnNetworkServiceClass("responsive-data")), pn::ServiceClass::responsiveData);
  for (const char* text : {"responsiveData", "Best-Effort", ""}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(nativeServiceClass(QuarnNetworkServiceClass(text)).has_value());
  }
}

TEST(QuarnNetworkFrameworkValueMappings, InterfaceKindsAndEndpoints) {
  EXPECT_EQ(nativeInterfaceKind(QuarnNetworkInterfaceType("wired-ethernet")), pn::NetworkInterfaceKind::wired);
  for (const char* text : {"ethernet", "Wired-Ethernet", "cellular"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(nativeInterfaceKind(QuarnNetworkInterfaceType(text)).has_value());
  }
  EXPECT_EQ(quarnInterfaceType(pn::NetworkInterfaceKind::wireless), QuarnNetworkInterfaceType::wifi);
  EXPECT_EQ(quarnInterfaceType(pn::NetworkInterfaceKind::bridge), QuarnNetworkInterfaceType::other);

  auto mapped = quarnEndpoint(boost::asio::ip::make_address("::ffff:10.0.0.2"), 22);
  EXPECT_EQ(mapped, QuarnNetworkEndpoint::makeHostPort(QuarnNetworkHost{"10.0.0.2"}, 22));
  EXPECT_EQ(quarnEndpoint(boost::asio::ip::make_address("::1"), 80).description(), "[::1]:80");
  EXPECT_EQ(nativeEndpoint(mapped), (QuarnNativeHostPort{"10.0.0.2", 22}));
  EXPECT_FALSE(nativeEndpoint(QuarnNetworkEndpoint::makeService("Mac", "_quarn._tcp", "local", "en0")));
  EXPECT_FALSE(nativeEndpoint(QuarnNetworkEndpoint::makeOpaque("unix:/tmp/s")));
}

}  // namespace
}  // namespace quarn
