#include "Quarn/transport/QuarnEndpointResolver.hpp"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "Quarn/foundation/QuarnError.hpp"
#include "Quarn/transport/QuarnSocketAddressConverter.hpp"
#include "platform/foundation/Error.hpp"
#include "test-support/TestSupport.hpp"

namespace quarn {
namespace {

namespace resolver = QuarnEndpointResolver;
using platform::network::EndpointHost;
using platform::network::HostPortEndpoint;
using platform::network::IPv4Address;
using platform::network::IPv6Address;

// Resolves every host to 10.0.0.<n> where n counts the calls, or fails on demand.
struct CountingResolver {
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  bool fails = false;
  resolver::Resolver make() const {
    auto counter = calls;
    auto failing = fails;
    return [counter, failing](std::string host, std::uint16_t, resolver::Duration) -> boost::asio::awaitable<EndpointHost> {
      const int n = ++*counter;
      if (failing) throw QuarnError::protocolError("Failed to resolve " + host + ": nope");
      co_return EndpointHost::ipv4(*IPv4Address::parse("10.0.0." + std::to_string(n)));
    };
  }
};

HostPortEndpoint resolve(const std::string& host, std::uint16_t port, const resolver::Resolver& use,
                         resolver::Duration timeout = std::chrono::seconds(5)) {
  return testsupport::runAwaitable(resolver::resolveHostPort(host, port, timeout, use));
}

class QuarnEndpointResolverTest : public ::testing::Test {
 protected:
  void SetUp() override { resolver::clearCache(); }
  void TearDown() override {
    resolver::setCacheClockForTesting({});
    resolver::clearCache();
  }
};

TEST_F(QuarnEndpointResolverTest, OnlyLocalNamesArePreResolved) {
  struct Row {
    const char* host;
    bool local;
  };
  const std::vector<Row> rows = {
      {"Printer.LOCAL", true},      {"printer.local.", true}, {"printer.local", true}, {"printer.localhost", false},
      {"local", false},             {"10.0.0.7", false},      {"", false},             {".local", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.host);
    EXPECT_EQ(resolver::shouldPreResolveLocalHost(row.host, false), row.local);
    EXPECT_FALSE(resolver::shouldPreResolveLocalHost(row.host, true));
    CountingResolver counting;
    auto endpoint = resolve(row.host, 4000, counting.make());
    EXPECT_EQ(counting.calls->load(), row.local ? 1 : 0);
    EXPECT_EQ(endpoint.port, 4000);
    if (!row.local) {
      EXPECT_EQ(endpoint.host, EndpointHost::name(row.host));
    }
  }
}

TEST_F(QuarnEndpointResolverTest, CachesByExactTextForThreeHundredSeconds) {
  double now = 1'000'000;
  resolver::setCacheClockForTesting([&] { return now; });
  CountingResolver counting;
  auto use = counting.make();
  EXPECT_EQ(resolve("printer.local", 1, use).host.description(), "10.0.0.1");
  EXPECT_EQ(resolve("Printer.local", 2, use).host.description(), "10.0.0.2");  // a key of its own
  now += 299.9;
  auto cached = resolve("printer.local", 3, use);
  EXPECT_EQ(cached.host.description(), "10.0.0.1");
  EXPECT_EQ(cached.port, 3);
  EXPECT_EQ(counting.calls->load(), 2);
  now += 0.1;  // exactly 300 s after the first store: stale
  EXPECT_EQ(resolve("printer.local", 3, use).host.description(), "10.0.0.3");

  // A failure falls back to the name with the same port and leaves the cache alone.
  CountingResolver failing;
  failing.fails = true;
  now += 1000;
  auto fallback = resolve("printer.local", 9, failing.make());
  EXPECT_EQ(fallback, (HostPortEndpoint{EndpointHost::name("printer.local"), 9}));
  now -= 1000;
  EXPECT_EQ(resolve("printer.local", 3, use).host.description(), "10.0.0.3");

  {
    testsupport::ScopedEnvironment skip("QRAN_SKIP_ENDPOINT_CACHE", "");
    EXPECT_EQ(resolve("printer.local", 1, use).host.description(), "10.0.0.4");
    EXPECT_EQ(resolve("fresh.local", 1, use).host.description(), "10.0.0.5");
  }
  EXPECT_EQ(resolve("printer.local", 1, use).host.description(), "10.0.0.3");  // the earlier entry stayed
  EXPECT_EQ(resolve("fresh.local", 1, use).host.description(), "10.0.0.6");    // nothing was stored
}

TEST_F(QuarnEndpointResolverTest, CacheKeepsTheMostRecentlyUsedHosts) {
  CountingResolver counting;
  auto use = counting.make();
  for (std::size_t i = 0; i < resolver::cacheCapacity; ++i) (void)resolve("h" + std::to_string(i) + ".local", 1, use);
  (void)resolve("h0.local", 1, use);  // used again: now the most recent
  (void)resolve("extra.local", 1, use);
  EXPECT_EQ(resolver::cacheCountForTesting(), resolver::cacheCapacity);
  const int before = counting.calls->load();
  (void)resolve("h0.local", 1, use);
  EXPECT_EQ(counting.calls->load(), before);
  (void)resolve("h1.local", 1, use);  // the least recently used went
  EXPECT_EQ(counting.calls->load(), before + 1);
}

TEST_F(QuarnEndpointResolverTest, TimeoutReturnsWithoutWaitingForTheLookUp) {
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  resolver::BlockingLookup slow = [released, finished](const std::string&) {
    released.wait();
    finished->store(true);
    return EndpointHost::ipv4(*IPv4Address::parse("10.0.0.9"));
  };
  std::string message;
  try {
    (void)testsupport::runAwaitable(resolver::resolveWithTimeout("slow.local", std::chrono::milliseconds(100), slow));
  } catch (const QuarnError& error) {
    message = error.protocolMessage();
  }
  EXPECT_EQ(message, "Timed out resolving slow.local after 0.1 seconds");
  EXPECT_FALSE(finished->load());

  auto use = [slow](std::string host, std::uint16_t, resolver::Duration timeout) {
    return resolver::resolveWithTimeout(std::move(host), timeout, slow);
  };
  auto fallback = resolve("slow.local", 7, use, std::chrono::milliseconds(50));
  EXPECT_EQ(fallback, (HostPortEndpoint{EndpointHost::name("slow.local"), 7}));
  EXPECT_FALSE(finished->load());
  release->set_value();
  EXPECT_TRUE(testsupport::eventually([&] { return finished->load(); }));
  EXPECT_EQ(resolver::cacheCountForTesting(), 0u);  // the late answer is dropped

  EXPECT_EQ(resolver::durationDescription(std::chrono::seconds(5)), "5.0 seconds");
  EXPECT_EQ(resolver::durationDescription(std::chrono::milliseconds(250)), "0.25 seconds");
}

TEST_F(QuarnEndpointResolverTest, CancellationReachesTheCaller) {
  resolver::Resolver cancelled = [](std::string, std::uint16_t, resolver::Duration) -> boost::asio::awaitable<EndpointHost> {
    throw platform::foundation::CancellationError();
    co_return EndpointHost::name("never");
  };
  EXPECT_THROW((void)resolve("printer.local", 1, cancelled), platform::foundation::CancellationError);
  EXPECT_EQ(resolver::cacheCountForTesting(), 0u);
}

TEST(QuarnSocketAddressConverter, ScopesAndLinkLocalAddresses) {
  auto make = [](const char* text, std::uint32_t scope) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &address.sin6_addr);
    address.sin6_scope_id = scope;
    return address;
  };
  const unsigned loopback = if_nametoindex("lo");
  ASSERT_NE(loopback, 0u);
  struct Row {
    const char* name;
    sockaddr_in6 address;
    std::optional<std::string> expected;
  };
  const std::vector<Row> rows = {
      {"link-local without scope stays unscoped", make("fe80::1", 0), "fe80::1"},
      {"a scope naming an interface", make("fe80::1", loopback), "fe80::1%lo"},
      {"link-local whose scope names no interface", make("fe80::1", 999999), std::nullopt},
      {"a global address drops a scope that names nothing", make("2001:db8::1", 999999), "2001:db8::1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto address = QuarnSocketAddressConverter::ipv6Address(row.address);
    if (row.expected) {
      ASSERT_TRUE(address);
      EXPECT_EQ(address->description(), *row.expected);
    } else {
      EXPECT_FALSE(address);
      EXPECT_FALSE(QuarnSocketAddressConverter::host(row.address));
    }
  }
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  inet_pton(AF_INET, "192.168.1.20", &v4.sin_addr);
  EXPECT_EQ(QuarnSocketAddressConverter::host(v4)->description(), "192.168.1.20");
}

// Real getaddrinfo against a private hosts file and a name server that never
// answers, inside user, mount and network namespaces this test makes. The
// outer test runs this binary again inside them.
constexpr const char* namespaceMarker = "QUARN_RESOLVER_IN_NAMESPACE";

TEST(QuarnEndpointResolverNamespace, ResolvesThroughGetaddrinfoWithAPrivateHostsFile) {
  if (std::getenv(namespaceMarker) != nullptr) GTEST_SKIP() << "already inside the namespace";
  if (std::system("unshare -Urnm true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "user, mount and network namespaces are not allowed here; the getaddrinfo tests need them";
  }
  testsupport::TemporaryDirectory directory("quarn-resolver");
  testsupport::writeText(directory / "hosts",
                         "127.0.0.1 localhost\n10.1.2.3 printer.local\n2001:db8::5 v6only.local\n"
                         "::2 both.local\n10.9.8.7 both.local\n");
  testsupport::writeText(directory / "resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const std::string command = "unshare -Urnm sh -c 'ip link set lo up && mount --bind \"" +
                              (directory / "hosts").string() + "\" /etc/hosts && mount --bind \"" +
                              (directory / "resolv.conf").string() + "\" /etc/resolv.conf && " + namespaceMarker +
                              "=1 exec \"" + self + "\" --gtest_filter=QuarnEndpointResolverInNamespace.*'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

class QuarnEndpointResolverInNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv(namespaceMarker) == nullptr) GTEST_SKIP() << "runs inside the namespaces of QuarnEndpointResolverNamespace";
    resolver::clearCache();
    // A name server that takes queries and never answers.
    silentServer_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    ASSERT_EQ(bind(silentServer_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  void TearDown() override {
    if (silentServer_ >= 0) close(silentServer_);
  }
  int silentServer_ = -1;
};

TEST_F(QuarnEndpointResolverInNamespace, PrefersIPv4AndFallsBackOnTimeout) {
  auto resolveDefault = [](const std::string& host, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return testsupport::runAwaitable(resolver::resolveHostPort(host, 5900, timeout));
  };
  EXPECT_EQ(resolveDefault("printer.local").host, EndpointHost::ipv4(*IPv4Address::parse("10.1.2.3")));
  EXPECT_EQ(resolveDefault("Printer.LOCAL").host, EndpointHost::ipv4(*IPv4Address::parse("10.1.2.3")));
  EXPECT_EQ(resolveDefault("both.local").host, EndpointHost::ipv4(*IPv4Address::parse("10.9.8.7")));
  EXPECT_EQ(resolveDefault("v6only.local").host, EndpointHost::ipv6(*IPv6Address::parse("2001:db8::5")));
  EXPECT_EQ(resolver::cacheCountForTesting(), 4u);

  // The name server never answers: the call returns at its timeout, while
  // getaddrinfo is still waiting, with the unresolved name.
  auto lookupDone = std::make_shared<std::atomic<bool>>(false);
  resolver::Resolver watched = [lookupDone](std::string host, std::uint16_t, resolver::Duration timeout) {
    resolver::BlockingLookup lookup = [lookupDone](const std::string& name) {
      struct Mark {
        std::shared_ptr<std::atomic<bool>> done;
        ~Mark() { done->store(true); }
      } mark{lookupDone};
      return resolver::resolveViaGetaddrinfo(name);
    };
    return resolver::resolveWithTimeout(std::move(host), timeout, lookup);
  };
  const auto started = std::chrono::steady_clock::now();
  auto fallback = testsupport::runAwaitable(
      resolver::resolveHostPort("slow.local", 5900, std::chrono::milliseconds(300), watched));
  EXPECT_FALSE(lookupDone->load());
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  EXPECT_EQ(fallback, (HostPortEndpoint{EndpointHost::name("slow.local"), 5900}));
  EXPECT_TRUE(testsupport::eventually([&] { return lookupDone->load(); }));

  std::string message;
  try {
    (void)resolver::resolveViaGetaddrinfo("nothing.local");
  } catch (const QuarnError& error) {
    message = error.protocolMessage();
  }
  EXPECT_EQ(message.rfind("Failed to resolve nothing.local: ", 0), 0u) << message;
}

}  // namespace
}  // namespace quarn
