#include "platform/network/EndpointHost.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace platform::network {
namespace {

TEST(EndpointHost, ParsesAndWritesAddresses) {
  struct Row {
    const char* text;
    std::optional<std::string> v4;
    std::optional<std::string> v6;
  };
  const std::vector<Row> rows = {
      {"10.0.0.7", "10.0.0.7", std::nullopt},
      {"010.0.0.7", std::nullopt, std::nullopt},
      {"10.0.0", std::nullopt, std::nullopt},
      {"fe80::1%eth0", std::nullopt, "fe80::1%eth0"},
      {"2001:DB8::1", std::nullopt, "2001:db8::1"},
      {"::ffff:10.0.0.7", std::nullopt, "::ffff:10.0.0.7"},
      {"fe80::1%", std::nullopt, std::nullopt},
      {"fe80::1%averyveryverylongname", std::nullopt, std::nullopt},
      {"[::1]", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto v4 = IPv4Address::parse(row.text);
    auto v6 = IPv6Address::parse(row.text);
    EXPECT_EQ(v4 ? std::optional(v4->description()) : std::nullopt, row.v4);
    EXPECT_EQ(v6 ? std::optional(v6->description()) : std::nullopt, row.v6);
  }
  EXPECT_TRUE(IPv6Address::parse("febf::1")->isLinkLocal());
  EXPECT_FALSE(IPv6Address::parse("fec0::1")->isLinkLocal());
  EXPECT_EQ((HostPortEndpoint{EndpointHost::ipv6(*IPv6Address::parse("::1")), 80}).description(), "[::1]:80");
  EXPECT_EQ((HostPortEndpoint{EndpointHost::name("printer.local"), 5900}).description(), "printer.local:5900");
  EXPECT_EQ(EndpointHost::ipv4(*IPv4Address::parse("1.2.3.4")).description(), "1.2.3.4");
}

}  // namespace
}  // namespace platform::network
