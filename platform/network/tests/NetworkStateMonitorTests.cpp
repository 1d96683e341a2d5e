#include "platform/network/NetworkStateMonitor.hpp"

#include <linux/rtnetlink.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/concurrency/Runtime.hpp"
#include "platform/network/NetworkError.hpp"
#include "platform/network/detail/RtnetlinkMessages.hpp"
#include "test-support/NetworkNamespace.hpp"
#include "test-support/TestSupport.hpp"

namespace platform::network {
namespace {

namespace ip = boost::asio::ip;
using namespace std::chrono_literals;

class TestNamespace : public testsupport::NetworkNamespace {
 public:
  TestNamespace() : NetworkNamespace("tvnl") {}
};

#define REQUIRE_NAMESPACE(ns)                                                                \
  if (!(ns).created()) GTEST_SKIP() << "network namespaces cannot be created here (needs "   \
                                       "CAP_SYS_ADMIN and the ip tool); the monitor is not tested"

// Publications seen by a handler.
class Published {
 public:
  NetworkStateMonitor::Handler handler() {
    return [this](const NetworkState& state) {
      std::lock_guard lock(mutex_);
      states_.push_back(state);
    };
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return states_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<NetworkState> states_;
};

bool hasAddress(const NetworkState& state, const std::string& name, const std::string& address, unsigned prefix) {
  const auto* link = state.link(name);
  if (!link) return false;
  for (const auto& a : state.addressesOf(link->index)) {
    if (a.address == ip::make_address(address) && a.prefixLength == prefix) return true;
  }
  return false;
}

bool hasRoute(const NetworkState& state, const std::string& destination, unsigned prefix, const std::string& name) {
  const auto* link = state.link(name);
  if (!link) return false;
  for (const auto& route : state.routes) {
    if (route.destination == ip::make_address(destination) && route.prefixLength == prefix &&
        route.outputInterfaceIndex == link->index && route.table == RT_TABLE_MAIN)
      return true;
  }
  return false;
}

NetworkStateMonitor::Options inside(const TestNamespace& ns) {
  NetworkStateMonitor::Options options;
  options.networkNamespace = ns.path();
  options.coalescingDelay = 20ms;
  return options;
}

// Waits until the monitor's state satisfies `condition`.
template <typename Condition>
bool stateEventually(const NetworkStateMonitor& monitor, Condition condition) {
  return testsupport::eventually([&] {
    auto state = monitor.currentState();
    return state && condition(*state);
  });
}

TEST(NetworkStateMonitor, FollowsLinksAddressesAndRoutesOfItsNamespace) {
  TestNamespace ns;
  REQUIRE_NAMESPACE(ns);
  ASSERT_EQ(ns.ip("link add tva0 type veth peer name tvb0"), 0);
  Published published;
  auto monitor = NetworkStateMonitor::start(platform::concurrency::poolExecutor(), inside(ns), published.handler());

  // The first dump: the namespace's own links and nothing of the machine's.
  ASSERT_TRUE(stateEventually(*monitor, [](const NetworkState& s) { return s.link("tva0") && s.link("tvb0"); }));
  {
    const auto state = *monitor->currentState();
    EXPECT_EQ(state.links.size(), 3u);
    ASSERT_TRUE(state.link("lo"));
    EXPECT_EQ(state.link("lo")->kind, NetworkInterfaceKind::loopback);
    const auto& veth = *state.link("tva0");
    EXPECT_EQ(veth.kind, NetworkInterfaceKind::wired);
    EXPECT_EQ(veth.linkKind, "veth");
    EXPECT_FALSE(veth.isUp());
    EXPECT_EQ(veth.hardwareAddress.size(), 17u);
    EXPECT_TRUE(hasAddress(state, "lo", "127.0.0.1", 8));
    EXPECT_FALSE(state.defaultRoute(AddressFamily::ipv4));
  }
  // The handler hears of a state just after it becomes the current one.
  EXPECT_TRUE(testsupport::eventually([&] { return published.count(); }, ::testing::Ge(1u)));

  // An address and the links up: the address, its prefix route, the flags.
  ASSERT_EQ(ns.ip("addr add 10.77.0.1/24 dev tva0"), 0);
  ASSERT_EQ(ns.ip("addr add 10.77.0.2/24 dev tvb0"), 0);
  ASSERT_EQ(ns.ip("link set tva0 up"), 0);
  ASSERT_EQ(ns.ip("link set tvb0 up"), 0);
  ASSERT_EQ(ns.ip("route add default via 10.77.0.2 dev tva0 metric 50"), 0);
  ASSERT_TRUE(stateEventually(*monitor, [](const NetworkState& s) {
    return hasAddress(s, "tva0", "10.77.0.1", 24) && hasRoute(s, "10.77.0.0", 24, "tva0") &&
           s.defaultRoute(AddressFamily::ipv4).has_value() && s.link("tva0")->isUp();
  }));
  {
    const auto state = *monitor->currentState();
    const auto route = *state.defaultRoute(AddressFamily::ipv4);
    EXPECT_EQ(route.gateway, ip::make_address("10.77.0.2"));
    EXPECT_EQ(route.priority, 50u);
    EXPECT_EQ(route.outputInterfaceIndex, state.link("tva0")->index);
    EXPECT_EQ(state.addressesOf(state.link("tva0")->index).front().netmask(), ip::make_address("255.255.255.0"));
  }
  // A replaced route leaves no trace of its old next hop.
  ASSERT_EQ(ns.ip("route replace default via 10.77.0.3 dev tva0 metric 50"), 0);
  ASSERT_TRUE(stateEventually(*monitor, [](const NetworkState& s) {
    auto route = s.defaultRoute(AddressFamily::ipv4);
    return route && route->gateway == ip::make_address("10.77.0.3");
  }));
  {
    const auto state = *monitor->currentState();
    EXPECT_EQ(std::count_if(state.routes.begin(), state.routes.end(),
                            [](const NetworkRoute& r) { return r.family == AddressFamily::ipv4 && r.isDefault(); }),
              1);
  }

  // Down: the kernel drops the IPv4 routes without a word, and so must the state.
  ASSERT_EQ(ns.ip("link set tva0 down"), 0);
  ASSERT_TRUE(stateEventually(*monitor, [](const NetworkState& s) {
    return !s.link("tva0")->isUp() && !hasRoute(s, "10.77.0.0", 24, "tva0") && !s.defaultRoute(AddressFamily::ipv4);
  }));
  EXPECT_TRUE(hasAddress(*monitor->currentState(), "tva0", "10.77.0.1", 24));
  ASSERT_EQ(ns.ip("link set tva0 up"), 0);
  ASSERT_TRUE(stateEventually(*monitor, [](const NetworkState& s) { return hasRoute(s, "10.77.0.0", 24, "tva0"); }));

  // IPv6, a bridge, then removals.
  ASSERT_EQ(ns.ip("addr add 2001:db8::1/64 dev tva0 nodad"), 0);
  ASSERT_EQ(ns.ip("link add tvbr0 type bridge"), 0);
  ASSERT_TRUE(stateEventually(*monitor, [](const NetworkState& s) {
    return hasAddress(s, "tva0", "2001:db8::1", 64) && s.link("tvbr0") != nullptr;
  }));
  EXPECT_EQ(monitor->currentState()->link("tvbr0")->kind, NetworkInterfaceKind::bridge);
  ASSERT_EQ(ns.ip("addr add 10.77.1.1/24 dev tva0"), 0);
  ASSERT_EQ(ns.ip("addr del 10.77.0.1/24 dev tva0"), 0);
  ASSERT_TRUE(stateEventually(*monitor, [](const NetworkState& s) {
    return !hasAddress(s, "tva0", "10.77.0.1", 24) && !hasRoute(s, "10.77.0.0", 24, "tva0");
  }));
  // The last IPv4 address gone, the kernel drops the interface's IPv4 routes without a word.
  ASSERT_EQ(ns.ip("route add 10.78.0.0/16 via 10.77.1.2 dev tva0"), 0);
  ASSERT_TRUE(stateEventually(*monitor, [](const NetworkState& s) { return hasRoute(s, "10.78.0.0", 16, "tva0"); }));
  ASSERT_EQ(ns.ip("addr flush dev tva0 scope global"), 0);
  ASSERT_TRUE(stateEventually(*monitor, [](const NetworkState& s) {
    return !hasRoute(s, "10.78.0.0", 16, "tva0") && !s.defaultRoute(AddressFamily::ipv4);
  }));
  ASSERT_EQ(ns.ip("link del tva0"), 0);
  ASSERT_TRUE(stateEventually(*monitor, [](const NetworkState& s) { return !s.link("tva0") && !s.link("tvb0"); }));
  const auto state = *monitor->currentState();
  for (const auto& address : state.addresses) EXPECT_NE(address.address, ip::make_address("2001:db8::1"));
  EXPECT_EQ(monitor->resynchronisationCount(), 0u);
}

TEST(NetworkStateMonitor, DumpsAgainAfterTheKernelDroppedNotifications) {
  TestNamespace ns;
  REQUIRE_NAMESPACE(ns);
  ASSERT_EQ(ns.ip("link add tvx0 type veth peer name tvx1"), 0);
  testsupport::TemporaryDirectory directory;
  // The monitor's executor does not run while the burst arrives, so its small
  // buffer overflows and the kernel drops notifications.
  boost::asio::io_context context;
  auto options = inside(ns);
  options.receiveBufferBytes = 4096;
  auto monitor = NetworkStateMonitor::start(context.get_executor(), options);
  std::string commands;
  constexpr int count = 200;
  for (int i = 0; i < count; ++i) {
    commands += "addr add 10.88." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1) + "/32 dev tvx0\n";
  }
  ASSERT_EQ(ns.batch(commands, directory.path()), 0);
  auto guard = boost::asio::make_work_guard(context);
  std::thread runner([&] { context.run(); });
  const bool complete = stateEventually(*monitor, [&](const NetworkState& s) {
    const auto* link = s.link("tvx0");
    return link && s.addressesOf(link->index).size() == count;
  });
  EXPECT_TRUE(complete);
  EXPECT_GE(monitor->resynchronisationCount(), 1u);
  monitor->cancel();
  guard.reset();
  context.stop();
  runner.join();
}

TEST(NetworkStateMonitor, CoalescesABurstAndStopsWhenCancelled) {
  TestNamespace ns;
  REQUIRE_NAMESPACE(ns);
  ASSERT_EQ(ns.ip("link add tvy0 type veth peer name tvy1"), 0);
  testsupport::TemporaryDirectory directory;
  Published published;
  auto options = inside(ns);
  options.coalescingDelay = 300ms;
  auto monitor = NetworkStateMonitor::start(platform::concurrency::poolExecutor(), options, published.handler());
  ASSERT_TRUE(stateEventually(*monitor, [](const NetworkState& s) { return s.link("tvy0") != nullptr; }));
  const auto before = published.count();

  std::string commands;
  constexpr int count = 40;
  for (int i = 0; i < count; ++i) commands += "addr add 10.99.0." + std::to_string(i + 1) + "/32 dev tvy0\n";
  ASSERT_EQ(ns.batch(commands, directory.path()), 0);
  ASSERT_TRUE(stateEventually(*monitor, [&](const NetworkState& s) {
    return s.addressesOf(s.link("tvy0")->index).size() == count;
  }));
  EXPECT_LT(published.count() - before, static_cast<std::size_t>(count / 4));

  monitor->cancel();
  const auto afterCancel = published.count();
  ASSERT_EQ(ns.ip("addr add 10.99.1.1/32 dev tvy0"), 0);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(published.count(), afterCancel);
}

TEST(NetworkStateMonitor, RefusesANamespaceThatDoesNotExist) {
  NetworkStateMonitor::Options options;
  options.networkNamespace = "/run/netns/tvnl-no-such-namespace";
  EXPECT_THROW((void)NetworkStateMonitor::start(platform::concurrency::poolExecutor(), options), NetworkError);
}

// Malformed messages are skipped without reading past their end.
TEST(RtnetlinkMessages, SkipsShortAndMalformedMessages) {
  alignas(4) unsigned char bytes[256] = {};
  auto* header = reinterpret_cast<nlmsghdr*>(bytes);
  struct Case {
    const char* what;
    std::uint16_t type;
    std::uint32_t length;
  };
  const Case cases[] = {
      {"link shorter than its header", RTM_NEWLINK, NLMSG_LENGTH(4)},
      {"address shorter than its header", RTM_NEWADDR, NLMSG_LENGTH(2)},
      {"route shorter than its header", RTM_NEWROUTE, NLMSG_LENGTH(3)},
      {"address without an address", RTM_NEWADDR, NLMSG_LENGTH(sizeof(ifaddrmsg))},
      {"other type", RTM_NEWNEIGH, NLMSG_LENGTH(64)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::fill(std::begin(bytes), std::end(bytes), 0);
    header->nlmsg_type = c.type;
    header->nlmsg_len = c.length;
    if (c.type == RTM_NEWADDR) reinterpret_cast<ifaddrmsg*>(NLMSG_DATA(header))->ifa_family = AF_INET;
    EXPECT_FALSE(detail::parseRtnetlinkMessage(header).has_value());
  }
  // An attribute that claims more bytes than the message holds.
  std::fill(std::begin(bytes), std::end(bytes), 0);
  header->nlmsg_type = RTM_NEWLINK;
  header->nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg)) + 8;
  reinterpret_cast<ifinfomsg*>(NLMSG_DATA(header))->ifi_index = 3;
  auto* attribute = reinterpret_cast<nlattr*>(bytes + NLMSG_LENGTH(sizeof(ifinfomsg)));
  attribute->nla_type = IFLA_IFNAME;
  attribute->nla_len = 200;
  const auto change = detail::parseRtnetlinkMessage(header);
  if (change) {
    EXPECT_TRUE(std::get<detail::LinkChange>(*change).link.name.empty());
  }
}

}  // namespace
}  // namespace platform::network
