#include "QuarnPlatformAdapters/QuarnPlatformDNSCallbackEvent.hpp"

#include <gtest/gtest.h>

#include "platform/dnssd/DNSSDShim.hpp"

using namespace quarn::adapters;
using Event = QuarnPlatformDNSCallbackEvent;

namespace {
int releases = 0;
void countRelease(void*) { ++releases; }
}  // namespace

TEST(QuarnPlatformDNSCallbackEventTests, KindsBecomeEvents) {
  quarn_dnssd_service_record noName{};
  struct Row {
    const char* name;
    std::uint32_t kind;
    const quarn_dnssd_service_record* record;
    Event expected;
  };
  const Row rows[] = {
      {"ready", 1, nullptr, {Event::Ready{}}},
      {"cancelled", 6, nullptr, {Event::Cancelled{}}},
      {"failed", 5, nullptr, {Event::Failed{77}}},
      {"kind 0", 0, nullptr, {Event::Failed{77}}},
      {"kind 7", 7, nullptr, {Event::Failed{77}}},
      {"resolve without record", 2, nullptr, {Event::Failed{13}}},
      {"removal without name", 4, &noName, {Event::Failed{13}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(makeDNSCallbackEvent(row.kind, 77, row.record), row.expected);
  }
}

TEST(QuarnPlatformDNSCallbackEventTests, ResolvedRecordsAreCopiedWithScopedAddressesAndTXTPairs) {
  std::vector<const char*> keys(300, "k"), values(300, "v");
  keys[0] = "a";
  values[0] = "1";
  keys[1] = nullptr;
  values[2] = nullptr;
  quarn_dnssd_service_record record{};
  record.instance_name = "Mac._quarn._tcp.local.";
  record.host_name = "mac.local.";
  record.event_sequence = 9;
  record.port = 4242;
  record.interface_index = 3;
  record.ttl = 120;
  record.ipv4_address = "10.0.0.2";
  record.ipv6_address = "FE80::5";
  record.txt_count = keys.size();
  record.txt_keys = keys.data();
  record.txt_values = values.data();
  auto event = makeDNSCallbackEvent(3, 0, &record);
  auto* resolved = std::get_if<Event::Resolved>(&event.value);
  ASSERT_NE(resolved, nullptr);
  const auto& s = resolved->snapshot;
  EXPECT_EQ(s.instanceName, "Mac._quarn._tcp.local.");
  EXPECT_EQ(s.hostName, "mac.local.");
  EXPECT_EQ(s.eventSequence, 9u);
  EXPECT_EQ(s.interfaceIndex, 3u);
  ASSERT_EQ(s.addresses.size(), 2u);
  EXPECT_EQ(s.addresses[0].rawValue, "10.0.0.2");
  EXPECT_EQ(s.addresses[1].rawValue, "FE80::5%3");
  EXPECT_EQ(s.properties.size(), 254u);  // positions 1 and 2 skipped, 256 on never read
  EXPECT_EQ(s.properties[0], (std::pair<std::string, std::string>("a", "1")));

  record.interface_index = 0;
  record.ipv4_address = nullptr;
  record.ipv6_address = "fe80::5";
  record.txt_keys = nullptr;
  auto unscoped = std::get<Event::Resolved>(makeDNSCallbackEvent(2, 0, &record).value).snapshot;
  EXPECT_EQ(unscoped.addresses.size(), 1u);
  EXPECT_EQ(unscoped.addresses[0].rawValue, "fe80::5");
  EXPECT_FALSE(unscoped.interfaceIndex.has_value());
  EXPECT_TRUE(unscoped.properties.empty());
}

TEST(QuarnPlatformDNSCallbackEventTests, StatusesMapToErrors) {
  using quarn::networking::QuarnNetworkErrorCode;
  EXPECT_EQ(platformStatusError("start DNS-SD browse", 4294967295u).detail(),
            "Could not start DNS-SD browse (status 4294967295).");
  EXPECT_EQ(platformStatusError("x", 995).networkCode(), QuarnNetworkErrorCode::cancelled);
  EXPECT_EQ(platformStatusError("x", 1223).networkCode(), QuarnNetworkErrorCode::cancelled);
  EXPECT_EQ(platformStatusError("x", 9003).networkCode(), QuarnNetworkErrorCode::unreachable);
  EXPECT_EQ(platformStatusError("x", 9005).networkCode(), QuarnNetworkErrorCode::networkDown);
  EXPECT_EQ(platformStatusError("x", 50).networkCode(), QuarnNetworkErrorCode::other);
  for (std::uint32_t collision : {52u, 9006u, 9007u, 9711u}) {
    auto error = registrationError(collision);
    EXPECT_EQ(error.networkCode(), QuarnNetworkErrorCode::invalidConfiguration);
    EXPECT_EQ(error.detail(), "DNS-SD service name collides with an existing registration (status " +
                                  std::to_string(collision) + ").");
  }
  EXPECT_EQ(registrationError(995).networkCode(), QuarnNetworkErrorCode::other);
  EXPECT_EQ(registrationError(1223).detail(), "DNS-SD service registration failed (status 1223).");
}

TEST(QuarnPlatformDNSCallbackEventTests, TheInertShimRefusesEveryStart) {
  const auto& inert = platform::dnssd::inertShim();
  releases = 0;
  std::uint32_t status = 0;
  int context = 0;
  EXPECT_EQ(inert.browserStart("_x._tcp.local", 0, nullptr, &context, &countRelease, &status), nullptr);
  EXPECT_EQ(status, 50u);
  EXPECT_EQ(releases, 1);
  EXPECT_EQ(inert.browserStart("_x._tcp.local", 0, nullptr, &context, nullptr, nullptr), nullptr);
  EXPECT_EQ(inert.advertiserStart("a._x._tcp.local", nullptr, 1, 0, 0, nullptr, nullptr, nullptr, &context,
                                  &countRelease, &status),
            nullptr);
  EXPECT_EQ(releases, 2);
  EXPECT_EQ(inert.advertiserStop(nullptr, nullptr), 0);
  status = 0;
  EXPECT_EQ(inert.advertiserStop(nullptr, &status), 0);
  EXPECT_EQ(status, 50u);
}
