// A host's advertisement for real: published through the avahi-client
// advertiser against an avahi-daemon in a test-made network namespace (A),
// and read back by avahi-browse in a second one (B), joined to A by a veth
// pair only, so multicast never leaves them. A Python script written from
// the format parses what B sees.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "Quarn/node/BonjourAdvertiser.hpp"
#include "QuarnPlatformAdapters/QuarnPlatformDNSServiceBackend.hpp"
#include "platform/foundation/Text.hpp"
#include "tavrin-connectivity/TavrinPeerAdvertisementMetadata.hpp"
#include "test-support/ChildProcess.hpp"
#include "test-support/TestSupport.hpp"

namespace tavrin::connectivity::advertisement_namespace_tests {

namespace pf = ::platform::foundation;
namespace pn = ::platform::network;
using Metadata = TavrinPeerAdvertisementMetadata;

/// The shell's exit status of a command; its output goes where the command sends it.
int shell(const std::string& command) {
  testsupport::ChildProcess child({"/bin/sh", "-c", command});
  return child.finish(std::chrono::seconds(60));
}

/// What a command prints on its standard output, read to its end (60 s at most).
std::string runCommand(const std::string& command) {
  testsupport::ChildProcess child({"/bin/sh", "-c", command});
  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    auto line = child.readLine(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    if (!line) break;
    output += *line + "\n";
  }
  (void)child.finish(std::chrono::seconds(5));
  return output;
}

class AdvertisementNamespaces : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::geteuid() != 0) {
      reason_ = "network namespaces need root";
      return;
    }
    dir_ = std::filesystem::temp_directory_path() / ("tavrin-adns-" + std::to_string(::getpid()));
    tag_ = "t" + std::to_string(::getpid() % 10000);
    std::filesystem::create_directories(dir_);
    const auto log = dir_ / "up.log";
    if (shell(std::string(TAVRIN_DNSSD_NAMESPACES_SCRIPT) + " up " + dir_.string() + " " + tag_ + " > " + log.string() +
              " 2>&1") != 0) {
      reason_ = "could not make the namespaces and avahi daemons: " + testsupport::readText(log);
      return;
    }
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dir_ / "A" / "bus.sock").string()).c_str(), 1);
  }
  static void TearDownTestSuite() {
    if (!dir_.empty()) {
      (void)shell(std::string(TAVRIN_DNSSD_NAMESPACES_SCRIPT) + " down " + dir_.string() + " " + tag_);
      std::filesystem::remove_all(dir_);
    }
  }
  void SetUp() override {
    if (!reason_.empty()) GTEST_SKIP() << "DNS-SD namespace test skipped: " << reason_;
  }
  static std::string inB(const std::string& command) {
    return "ip netns exec qd" + tag_ + "B env DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (dir_ / "B" / "bus.sock").string() +
           " " + command;
  }
  static inline std::filesystem::path dir_;
  static inline std::string tag_, reason_;
};

TEST_F(AdvertisementNamespaces, APeerReadsEveryItemAndTheHintsOfAHostThatWasOnThreeNetworks) {
  auto ad = Metadata::makeHostAdvertisement(
      pf::UUID::random(), std::string(64, 'a'), std::string("Mac15,3"), std::nullopt, std::nullopt,
      std::string("studio.local"), true, false,
      {media::TavrinStreamColorDepth::standard, media::TavrinStreamColorDepth::pro}, false);
  // Three networks, one Wi-Fi subnet each, seen a minute apart: together
  // they are too long for one TXT item.
  const auto now = pf::Date::now();
  const std::array<std::pair<const char*, const char*>, 3> networks{{{"24:c0a864000000", "192.168.100.200"},
                                                                     {"24:0a64c8000000", "10.100.200.201"},
                                                                     {"24:ac1064000000", "172.16.100.202"}}};
  for (std::size_t i = 0; i < networks.size(); ++i) {
    const TavrinLocalNetworkSnapshot snapshot{TavrinNetworkPathKind::wifi, {networks[i].first}, {}};
    ad = Metadata::updatingLocalEndpointHints({pn::EndpointHost::ipv4(*pn::IPv4Address::parse(networks[i].second))},
                                              snapshot, now.addingTimeInterval(-60.0 * double(2 - i)), ad);
    ad = Metadata::updatingLocalNetworkContext(snapshot, ad);
  }
  std::string expectedHosts;
  for (const auto& hint : Metadata::localEndpointHints(ad))
    expectedHosts += (expectedHosts.empty() ? "" : ",") + hint.hosts().front();
  ASSERT_EQ(expectedHosts.substr(0, expectedHosts.find(',')), "172.16.100.202");

  const auto record = quarn::BonjourAdvertiser::txtRecord(ad);
  testsupport::runAwaitable(
      [&]() -> boost::asio::awaitable<void> {
        auto identity = quarn::networking::QuarnDNSServiceIdentity("Tavrin Studio", "_tavrin._tcp", "local");
        auto advertiser =
            quarn::adapters::QuarnPlatformDNSServiceBackend().makeAdvertiser(identity, std::nullopt, 9853, record);
        co_await advertiser->start();
        const auto listingFile = dir_ / "browse.txt";
        std::string verdict;
        for (int attempt = 0; attempt < 5 && verdict.find("hosts=") == std::string::npos; ++attempt) {
          runCommand(inB("timeout 3 avahi-browse -rpt _tavrin._tcp") + " > " + listingFile.string());
          verdict = runCommand("/usr/bin/python3 " + std::string(TAVRIN_CONNECTIVITY_TEST_DIR) +
                               "/lan_hints_txt.py < " + listingFile.string());
        }
        EXPECT_EQ(pf::trimmingWhitespaceAndNewlines(verdict), "hosts=" + expectedHosts)
            << runCommand("cat " + listingFile.string());
        co_await advertiser->cancel();
      }(),
      std::chrono::seconds(60));
}

}  // namespace tavrin::connectivity::advertisement_namespace_tests
