#include "Quarn/connectivity/QuarnNATPortMapping.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ConnectivityTestSupport.hpp"
#include "Quarn/foundation/tests/RecordingSink.hpp"
#include "platform/concurrency/Task.hpp"
#include "test-support/ChildProcess.hpp"
#include "test-support/TestSupport.hpp"

using namespace std::chrono_literals;
using quarn::QuarnNATPortMapping;
using quarn::QuarnNATPortMappingResult;
using quarn::testing::freeUdpPort;
using quarn::testing::RecordingSink;
using quarn::testing::RegisteredSink;
using quarn::testing::stunTestAddress;

namespace {

/// python/natpmp_responder.py as the gateway at `address`.
class NatPmpGateway {
 public:
  NatPmpGateway(std::string gatewayAddress, const std::string& mode, std::optional<int> lifetimeCap = std::nullopt)
      : address(std::move(gatewayAddress)), process_(arguments(address, mode, lifetimeCap)) {
    if (process_.readLine() != "ready") throw std::runtime_error("the NAT-PMP responder did not start");
  }
  ~NatPmpGateway() { process_.closeInput(); }
  /// The next request line, none within `limit`.
  std::optional<std::string> nextRequest(std::chrono::milliseconds limit = 10s) { return process_.readLine(limit); }
  std::string address;

 private:
  static std::vector<std::string> arguments(const std::string& address, const std::string& mode,
                                            std::optional<int> cap) {
    std::vector<std::string> result{"/usr/bin/python3", QUARN_CONNECTIVITY_TEST_DIR "/python/natpmp_responder.py",
                                    address, mode};
    if (cap) result.push_back(std::to_string(*cap));
    return result;
  }
  testsupport::ChildProcess process_;
};

std::shared_ptr<QuarnNATPortMapping> mappingThrough(const NatPmpGateway& gateway) {
  return std::make_shared<QuarnNATPortMapping>(platform::dnssd::NATPortMappingOptions{gateway.address});
}

std::optional<QuarnNATPortMappingResult> startMapping(const std::shared_ptr<QuarnNATPortMapping>& mapping,
                                                      std::uint16_t port) {
  return testsupport::runAwaitable(mapping->start(port));
}

}  // namespace

TEST(QuarnNATPortMappingTests, AGrantIsTheSamePortOutsideAndStopDeletesIt) {
  NatPmpGateway gateway(stunTestAddress(21), "grant");
  auto mapping = mappingThrough(gateway);
  const auto port = freeUdpPort();
  auto granted = startMapping(mapping, port);
  const QuarnNATPortMappingResult expected{"203.0.113.7", port, port, 7200};
  EXPECT_EQ(granted, expected);
  EXPECT_EQ(mapping->latestMapping(), expected);
  EXPECT_EQ(gateway.nextRequest(), "address");
  // The lifetime left to the service goes out as 7,200 s: 0 would delete the mapping.
  EXPECT_EQ(gateway.nextRequest(), "map udp " + std::to_string(port) + " " + std::to_string(port) + " 7200");
  mapping->stop();
  EXPECT_EQ(mapping->latestMapping(), std::nullopt);
  EXPECT_EQ(gateway.nextRequest(), "map udp " + std::to_string(port) + " 0 0");
}

TEST(QuarnNATPortMappingTests, RenewalsAtHalfTheLifetimeUpdateTheLatestMapping) {
  NatPmpGateway gateway(stunTestAddress(22), "change-address", 2);
  auto mapping = mappingThrough(gateway);
  const auto port = freeUdpPort();
  auto granted = startMapping(mapping, port);
  ASSERT_TRUE(granted);
  EXPECT_EQ(granted->externalAddress, "203.0.113.7");
  EXPECT_EQ(granted->ttlSeconds, 2u);
  EXPECT_TRUE(testsupport::eventually(
      [&] {
        auto latest = mapping->latestMapping();
        return latest && latest->externalAddress == "203.0.113.8";
      },
      5000ms));
  mapping->stop();
}

// No grant within five seconds (no mapping, a refusing result code, silence)
// gives no value; a grant that comes later still fills latestMapping.
TEST(QuarnNATPortMappingTests, WithoutAGrantInFiveSecondsStartGivesNoValueAndALateGrantStillCounts) {
  NatPmpGateway portZero(stunTestAddress(23), "port0");
  NatPmpGateway refusing(stunTestAddress(24), "result=2");
  NatPmpGateway late(stunTestAddress(25), "grant-after=7");
  std::vector<std::shared_ptr<QuarnNATPortMapping>> mappings{mappingThrough(portZero), mappingThrough(refusing),
                                                             mappingThrough(late)};
  std::vector<platform::concurrency::Task<std::optional<QuarnNATPortMappingResult>>> starts;
  const auto port = freeUdpPort();
  const auto before = std::chrono::steady_clock::now();
  for (auto& mapping : mappings) {
    starts.push_back(platform::concurrency::spawnTask([mapping, port] { return mapping->start(port); }));
  }
  for (auto& start : starts) EXPECT_EQ(start.get(), std::nullopt);
  const auto waited = std::chrono::steady_clock::now() - before;
  EXPECT_GE(waited, 4900ms);
  EXPECT_LT(waited, 6500ms);
  EXPECT_TRUE(testsupport::eventually([&] { return mappings[2]->latestMapping().has_value(); }, 8000ms));
  EXPECT_EQ(mappings[2]->latestMapping()->externalPort, port);
  EXPECT_EQ(mappings[0]->latestMapping(), std::nullopt);
  EXPECT_EQ(mappings[1]->latestMapping(), std::nullopt);
  // The mapping request went out, so stop() deletes it though nothing was granted.
  EXPECT_EQ(portZero.nextRequest(), "address");
  EXPECT_EQ(portZero.nextRequest(), "map udp " + std::to_string(port) + " " + std::to_string(port) + " 7200");
  mappings[0]->stop();
  EXPECT_EQ(portZero.nextRequest(), "map udp " + std::to_string(port) + " 0 0");
}

// A gateway that answers every request twice, or so late that the request
// goes out again and each copy gets its answer: the answers to other
// requests are passed over, the grant is reported, each renewal is taken in
// (the gateway's address changes at the second address request), and stop()
// deletes the mapping.
TEST(QuarnNATPortMappingTests, ASlowGatewaysExtraAnswersAreLeftAside) {
  struct Row {
    const char* name;
    const char* mode;
    int address;
  };
  const Row rows[] = {
      {"answers twice", "duplicate,change-address", 28},
      {"answers 300 ms late", "late=0.3,change-address", 29},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    NatPmpGateway gateway(stunTestAddress(row.address), row.mode, 2);
    auto mapping = mappingThrough(gateway);
    const auto port = freeUdpPort();
    const QuarnNATPortMappingResult expected{"203.0.113.7", port, port, 2};
    EXPECT_EQ(startMapping(mapping, port), expected);
    EXPECT_TRUE(testsupport::eventually(
        [&] {
          auto latest = mapping->latestMapping();
          return latest && latest->externalAddress == "203.0.113.8" && latest->externalPort == port;
        },
        5000ms));
    mapping->stop();
    const auto deletion = "map udp " + std::to_string(port) + " 0 0";
    std::optional<std::string> request;
    for (int line = 0; line < 64 && (request = gateway.nextRequest(3s)) && *request != deletion; ++line) {
    }
    EXPECT_EQ(request, deletion);
  }
}

// A stop() or a second start() while a start() waits makes it return no
// value at once; the second request is the one that stays.
TEST(QuarnNATPortMappingTests, AStopOrALaterStartEndsAWaitingStartAtOnce) {
  NatPmpGateway gateway(stunTestAddress(26), "grant-after=1.5");
  auto mapping = mappingThrough(gateway);
  const auto port = freeUdpPort();

  auto first = platform::concurrency::spawnTask([mapping, port] { return mapping->start(port); });
  ASSERT_EQ(gateway.nextRequest(), "address");
  auto before = std::chrono::steady_clock::now();
  auto second = platform::concurrency::spawnTask([mapping, port] { return mapping->start(port); });
  EXPECT_EQ(first.get(), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1000ms);
  auto granted = second.get();
  ASSERT_TRUE(granted);
  EXPECT_EQ(granted->externalPort, port);

  NatPmpGateway silent(stunTestAddress(27), "silent");
  auto unanswered = mappingThrough(silent);
  auto third = platform::concurrency::spawnTask([unanswered, port] { return unanswered->start(port); });
  ASSERT_EQ(silent.nextRequest(), "address");
  before = std::chrono::steady_clock::now();
  unanswered->stop();
  EXPECT_EQ(third.get(), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1000ms);
  EXPECT_EQ(unanswered->latestMapping(), std::nullopt);
  mapping->stop();
}

TEST(QuarnNATPortMappingTests, ARequestThatCannotStartIsLoggedWithItsCode) {
  RegisteredSink<RecordingSink> recorder;
  auto mapping = std::make_shared<QuarnNATPortMapping>(platform::dnssd::NATPortMappingOptions{"not an address"});
  EXPECT_EQ(startMapping(mapping, freeUdpPort()), std::nullopt);
  EXPECT_TRUE(testsupport::eventually([&] {
    std::lock_guard guard(recorder.sink->lock);
    for (const auto& event : recorder.sink->logs) {
      if (event.message.find("NAT-PMP mapping request failed: -1") != std::string::npos) return true;
    }
    return false;
  }));
}
