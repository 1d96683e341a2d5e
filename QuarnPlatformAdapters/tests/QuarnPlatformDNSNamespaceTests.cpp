// DNS-SD for real: the avahi-client shim against an avahi-daemon in a
// test-made network namespace (A), with avahi-utils in a second one (B);
// the two are joined by a veth pair only, so multicast never leaves them.
// This process talks to A's daemon over A's private bus socket.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QuarnPlatformAdapters/tests/DNSTestSupport.hpp"
#include "QuarnPlatformAdapters/tests/NamespaceShell.hpp"
#include "platform/dnssd/DNSSDShim.hpp"
#include "platform/dnssd/ServiceBrowse.hpp"

using namespace dnstest;

namespace {

class Namespaces : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::geteuid() != 0) {
      reason_ = "network namespaces need root";
      return;
    }
    dir_ = std::filesystem::temp_directory_path() / ("qdnssd-" + std::to_string(::getpid()));
    tag_ = std::to_string(::getpid() % 100000);
    std::filesystem::create_directories(dir_);
    script_ = std::string(QUARN_ADAPTERS_TEST_DIR) + "/dnssd_namespaces.sh";
    const auto probe = "qdprobe" + std::to_string(::getpid());
    if (shellOutput("ip netns add " + probe + " && ip netns del " + probe + " && echo works").find("works") ==
        std::string::npos) {
      reason_ = "network namespaces do not work here";
      return;
    }
    // Where namespaces work, a fixture that does not come up fails the tests.
    auto out = shellOutput(script_ + " up " + dir_.string() + " " + tag_ + "; echo status=$?");
    if (out.find("status=0") == std::string::npos) {
      setUpFailure_ = "could not make the namespaces and daemons: " + out;
      return;
    }
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dir_ / "A" / "bus.sock").string()).c_str(), 1);
  }
  static void TearDownTestSuite() {
    if (!script_.empty()) shellOutput(script_ + " down " + dir_.string() + " " + tag_);
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  void SetUp() override {
    if (!reason_.empty()) GTEST_SKIP() << "DNS-SD namespace test skipped: " << reason_;
    ASSERT_EQ(setUpFailure_, "");
  }
  /// A command run in namespace B against B's daemon.
  static std::string inB(const std::string& command) {
    return "ip netns exec qd" + tag_ + "B env DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (dir_ / "B" / "bus.sock").string() +
           " " + command;
  }
  static inline std::filesystem::path dir_;
  static inline std::string tag_, script_, reason_, setUpFailure_;
};

}  // namespace

TEST_F(Namespaces, OurBrowserSeesAServicePublishedInTheOtherNamespace) {
  // avahi-publish stays up; it is stopped by its process id below.
  auto pidText =
      shellOutput(inB("sh -c 'avahi-publish -s \"Test Host\" _qevl._tcp 4242 k=v flag >/dev/null 2>&1 & echo $!'"));
  int publisher = std::atoi(pidText.c_str());
  runCheck([]() -> awaitable<void> {
    auto browser = QuarnPlatformDNSServiceBackend().makeBrowser(QuarnDNSServiceConfiguration("_qevl._tcp", "local"));
    auto events = co_await browser->makeEventStream();
    co_await browser->start();
    std::optional<QuarnDNSServiceInstance> seen;
    while (!seen) {
      auto event = co_await events.next();
      require(event.has_value(), "the browse ended");
      if (event->kind() == QuarnDNSServiceBrowserEvent::Case::added) seen = *event->instance();
    }
    require(seen->identity.name() == "Test Host" && seen->port == 4242, "another instance: " + seen->identity.name());
    require(!seen->addresses.empty(), "no address resolved");
    bool hasValue = false;
    for (auto& entry : seen->txtRecord.entries())
      if (entry.key() == "k" && entry.value() == platform::foundation::Bytes{'v'}) hasValue = true;
    require(hasValue, "the TXT entry k=v is missing");
    co_await browser->cancel();
  });
  if (publisher > 0) ::kill(publisher, SIGTERM);
}

TEST_F(Namespaces, TheOtherNamespaceSeesOurAdvertiserItsTXTUpdatesAndARenameOnCollision) {
  runCheck([]() -> awaitable<void> {
    auto record = QuarnTXTRecord({QuarnTXTRecord::Entry::fromString("proto", "7")});
    auto identity = QuarnDNSServiceIdentity("Quarn Test", "_qevm._tcp", "local");
    auto advertiser = QuarnPlatformDNSServiceBackend().makeAdvertiser(identity, std::nullopt, 5151, record);
    co_await advertiser->start();
    // Resolved lines start with "="; the parsable form escapes the space as \032.
    // The other daemon takes an update on each of its protocols (IPv4, IPv6)
    // in its own time: a listing counts once it holds `text` and no longer
    // `gone` anywhere.
    auto listingWith = [](const std::string& text, const std::string& gone) {
      std::string listing;
      auto settled = [&] {
        return listing.find(text) != std::string::npos && (gone.empty() || listing.find(gone) == std::string::npos);
      };
      for (int i = 0; i < 5 && !settled(); ++i) listing = shellOutput(inB("timeout 3 avahi-browse -rpt _qevm._tcp"));
      return listing;
    };
    // g++ 12: a coroutine passes named values only.
    const std::string first = "proto=7", updated = "proto=8", renamedPort = "5152", none;
    auto listing = listingWith(first, none);
    require(listing.find("=;") != std::string::npos && listing.find("Quarn\\032Test;") != std::string::npos &&
                listing.find("\"proto=7\"") != std::string::npos,
            "avahi-browse in the other namespace did not list us: " + listing);
    // The record is replaced in place: same instance, new TXT.
    const auto newRecord = QuarnTXTRecord({QuarnTXTRecord::Entry::fromString("proto", "8")});
    co_await advertiser->update(newRecord);
    listing = listingWith(updated, first);
    require(listing.find("\"proto=8\"") != std::string::npos && listing.find("\"proto=7\"") == std::string::npos,
            "the TXT update did not reach the other namespace: " + listing);
    // The same name again from this host collides, and the registration takes the alternative name.
    auto second = QuarnPlatformDNSServiceBackend().makeAdvertiser(identity, std::nullopt, 5152, record);
    co_await second->start();
    listing = listingWith(renamedPort, none);
    require(listing.find("Quarn\\032Test\\032\\0352;") != std::string::npos,
            "the colliding registration was not renamed: " + listing);
    co_await second->cancel();
    co_await advertiser->cancel();
  });
}

TEST_F(Namespaces, ABrowseWhoseDaemonIsLostFailsAndIsCancelledAfterTheDaemonIsBack) {
  using platform::dnssd::ServiceBrowse;
  using platform::dnssd::ServiceBrowseEvent;
  auto pidText = shellOutput(inB("sh -c 'avahi-publish -s \"Lost Host\" _qevr._tcp 4343 >/dev/null 2>&1 & echo $!'"));
  const int publisher = std::atoi(pidText.c_str());
  struct Seen {
    std::mutex lock;
    int resolved = 0;
    std::vector<std::uint32_t> failures;
  };
  auto seen = std::make_shared<Seen>();
  auto sink = [seen](ServiceBrowseEvent event) {
    std::lock_guard guard(seen->lock);
    if (event.kind == ServiceBrowseEvent::Kind::resolved) ++seen->resolved;
    if (event.kind == ServiceBrowseEvent::Kind::failed) seen->failures.push_back(event.status);
  };
  auto waitFor = [&](auto condition) {
    for (int i = 0; i < 300; ++i) {
      {
        std::lock_guard guard(seen->lock);
        if (condition()) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  };
  auto browse = std::make_unique<ServiceBrowse>(sink);
  ASSERT_EQ(browse->start("_qevr._tcp.local"), 0u);
  // Resolved: the browse holds a browser and a resolver of the daemon's client.
  ASSERT_TRUE(waitFor([&] { return seen->resolved > 0; }));

  pid_t daemonA = 0;
  std::ifstream(dir_ / "A" / "avahi.pid") >> daemonA;
  ASSERT_GT(daemonA, 0);
  ASSERT_EQ(::kill(daemonA, SIGTERM), 0);
  EXPECT_TRUE(waitFor([&] { return !seen->failures.empty(); })) << "the lost daemon did not fail the browse";
  {
    std::lock_guard guard(seen->lock);
    if (!seen->failures.empty()) {
      EXPECT_EQ(seen->failures.front(), platform::dnssd::status::serviceNotActive);
    }
  }
  auto restarted = shellOutput(script_ + " start-daemon " + dir_.string() + " " + tag_ + " A; echo status=$?");
  ASSERT_NE(restarted.find("status=0"), std::string::npos) << restarted;
  // The cancel makes a new client: what the lost one freed is not freed again.
  browse->cancel();
  browse.reset();

  // And the new client browses as before.
  seen->resolved = 0;
  auto again = std::make_unique<ServiceBrowse>(sink);
  ASSERT_EQ(again->start("_qevr._tcp.local"), 0u);
  EXPECT_TRUE(waitFor([&] { return seen->resolved > 0; })) << "no browse after the daemon came back";
  again.reset();
  if (publisher > 0) ::kill(publisher, SIGTERM);
}
