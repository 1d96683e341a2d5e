// The node for real: a node advertises through the avahi adapter in one
// test-made network namespace (A, its own helper process), and avahi-utils in
// the other (B) read what it publishes; A's avahi-daemon is stopped by its
// pid and started again, and the node publishes itself again. Root makes the
// namespaces; where they can be made, a failure to set them up fails.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Quarn/peers/QuarnPeerAdvertisement.hpp"
#include "QuarnPlatformAdapters/tests/NamespaceShell.hpp"
#include "platform/foundation/Uuid.hpp"

namespace {

/// One line of the helper: its time in milliseconds and its text.
struct HelperLine {
  long ms = 0;
  std::string text;
};

/// One resolved line of `avahi-browse -rpt`.
struct BrowsedService {
  std::string name;
  int port = 0;
  std::map<std::string, std::string> txt;
};

class NodeNamespaces : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::geteuid() != 0) return;
    dir_ = std::filesystem::temp_directory_path() / ("qnode-" + std::to_string(::getpid()));
    tag_ = "n" + std::to_string(::getpid() % 10000);
    std::filesystem::create_directories(dir_);
    script_ = std::string(QUARN_ADAPTERS_TEST_DIR) + "/dnssd_namespaces.sh";
    setUpOutput_ = dnstest::shellOutput(script_ + " up " + dir_.string() + " " + tag_ + "; echo status=$?");
  }
  static void TearDownTestSuite() {
    if (!script_.empty()) dnstest::shellOutput(script_ + " down " + dir_.string() + " " + tag_);
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    ASSERT_NE(setUpOutput_.find("status=0"), std::string::npos) << "namespaces and daemons: " << setUpOutput_;
  }
  void TearDown() override {
    stopHelper();
    if (HasFailure() && !output_.empty()) {
      std::ifstream in(output_);
      std::cerr << "helper output:\n" << in.rdbuf() << "\n";
    }
  }

  static std::string inNamespace(char side, const std::string& command) {
    return "ip netns exec qd" + tag_ + side +
           " env DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (dir_ / std::string(1, side) / "bus.sock").string() + " " +
           command;
  }

  void startHelper(const std::string& mode, const std::string& name) {
    std::filesystem::remove(dir_ / "A" / "stop");
    output_ = dir_ / "A" / (mode + ".out");
    auto pid = dnstest::shellOutput(inNamespace('A', "QRAN_LOG=discovery " + std::string(QUARN_NODE_NAMESPACE_HELPER) +
                                                         " " + mode + " " + name + " " + (dir_ / "A").string() + " > " +
                                                         output_.string() + " 2>&1 & echo $!"));
    helper_ = std::atoi(pid.c_str());
    ASSERT_GT(helper_, 0) << pid;
  }
  void stopHelper() {
    if (helper_ <= 0) return;
    std::ofstream(dir_ / "A" / "stop").put('\n');
    for (int i = 0; i < 100 && ::kill(helper_, 0) == 0; ++i) {
      ::waitpid(helper_, nullptr, WNOHANG);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (::kill(helper_, 0) == 0) ::kill(helper_, SIGKILL);
    helper_ = 0;
  }
  std::vector<HelperLine> helperLines() const {
    std::vector<HelperLine> lines;
    std::ifstream in(output_);
    std::string line;
    while (std::getline(in, line)) {
      auto space = line.find(' ');
      if (space == std::string::npos) continue;
      lines.push_back({std::atol(line.substr(0, space).c_str()), line.substr(space + 1)});
    }
    return lines;
  }
  /// The first helper line that starts with `prefix` (bounded wait).
  std::optional<HelperLine> awaitLine(const std::string& prefix, std::chrono::seconds limit, std::size_t after = 0) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
      auto lines = helperLines();
      for (std::size_t i = after; i < lines.size(); ++i)
        if (lines[i].text.rfind(prefix, 0) == 0) return lines[i];
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
  }
  static std::string field(const std::string& text, const std::string& key) {
    auto start = text.find(key + "=");
    if (start == std::string::npos) return {};
    start += key.size() + 1;
    return text.substr(start, text.find(' ', start) - start);
  }
  /// The instance `name` as avahi-browse in B resolves it once `accept` holds (bounded).
  std::optional<BrowsedService> browseFromB(const std::string& name,
                                            const std::function<bool(const BrowsedService&)>& accept,
                                            std::string& listing) {
    for (int attempt = 0; attempt < 10; ++attempt) {
      listing = dnstest::shellOutput(inNamespace('B', "timeout 5 avahi-browse -rpt _quarn-default._tcp"));
      std::istringstream lines(listing);
      std::string line;
      while (std::getline(lines, line)) {
        if (line.rfind("=;", 0) != 0) continue;
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (int i = 0; i < 9; ++i) {
          auto end = line.find(';', start);
          if (end == std::string::npos) break;
          fields.push_back(line.substr(start, end - start));
          start = end + 1;
        }
        if (fields.size() < 9 || fields[3] != name) continue;
        BrowsedService service{fields[3], std::atoi(fields[8].c_str()), {}};
        // The TXT items: "key=value" in double quotes, separated by spaces.
        std::string rest = line.substr(start);
        for (std::size_t q = rest.find('"'); q != std::string::npos; q = rest.find('"', q)) {
          auto end = rest.find('"', q + 1);
          if (end == std::string::npos) break;
          auto item = rest.substr(q + 1, end - q - 1);
          auto equals = item.find('=');
          service.txt[item.substr(0, equals)] = equals == std::string::npos ? "" : item.substr(equals + 1);
          q = end + 1;
        }
        if (accept(service)) return service;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return std::nullopt;
  }

  static inline std::filesystem::path dir_;
  static inline std::string tag_, script_, setUpOutput_;
  std::filesystem::path output_;
  pid_t helper_ = 0;
};

}  // namespace

TEST_F(NodeNamespaces, TheOtherNamespaceReadsTheNodesNamePortAndTXTRecord) {
  startHelper("advertise", "Alpha");
  auto ready = awaitLine("ready ", std::chrono::seconds(30));
  ASSERT_TRUE(ready) << "the node did not start advertising";
  const int tcp = std::atoi(field(ready->text, "tcp").c_str());
  const std::string udp = field(ready->text, "udp"), keyID = field(ready->text, "keyid"),
                    deviceID = field(ready->text, "deviceid");
  ASSERT_TRUE(awaitLine("state advertising port=" + std::to_string(tcp), std::chrono::seconds(10)));
  std::string listing;
  auto seen = browseFromB(
      "Alpha", [&](const BrowsedService& s) { return s.txt.contains("tcp"); }, listing);
  ASSERT_TRUE(seen) << "avahi-browse in B did not resolve the node with its ports: " << listing;
  EXPECT_EQ(seen->port, tcp);
  // The record as the advertisement writes it, with the bound ports.
  auto expected =
      quarn::QuarnPeerAdvertisement(3, platform::foundation::UUID::parse(deviceID), keyID, quarn::DeviceType::mac)
          .toTXTRecord();
  expected["tcp"] = std::to_string(tcp);
  expected["udp"] = udp;
  EXPECT_EQ(seen->txt, (std::map<std::string, std::string>(expected.begin(), expected.end())));
  EXPECT_EQ(seen->txt["did"], deviceID);
  EXPECT_EQ(seen->txt["ikid"], keyID);
}

TEST_F(NodeNamespaces, ANodeWhoseDaemonRestartsKeepsItsTcpEndpointAndIsPublishedAgainOnItsPortAfterItsBackOff) {
  startHelper("advertise", "Bravo");
  auto ready = awaitLine("ready ", std::chrono::seconds(30));
  ASSERT_TRUE(ready);
  const int tcp = std::atoi(field(ready->text, "tcp").c_str());
  std::string listing;
  ASSERT_TRUE(browseFromB(
      "Bravo", [](const BrowsedService& s) { return s.txt.contains("tcp"); }, listing))
      << listing;

  std::ifstream pidFile(dir_ / "A" / "avahi.pid");
  pid_t daemon = 0;
  pidFile >> daemon;
  ASSERT_GT(daemon, 0);
  ASSERT_EQ(::kill(daemon, SIGTERM), 0);
  // The loss and each failed restart (no daemon) show in the diagnostics, with their texts.
  const std::string lost = "failure=DNS-SD service registration failed (status 1062).";
  auto failed = awaitLine("state recovering port=- attempt=1 " + lost, std::chrono::seconds(10));
  ASSERT_TRUE(failed) << "the lost daemon was not reported";
  // Down for two and a half seconds: the restarts after 1 s and 2 s more find no daemon.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  auto restarted = dnstest::shellOutput(script_ + " start-daemon " + dir_.string() + " " + tag_ + " A; echo status=$?");
  ASSERT_NE(restarted.find("status=0"), std::string::npos) << restarted;
  auto recovered = awaitLine("state advertising port=", std::chrono::seconds(40), 2);
  ASSERT_TRUE(recovered) << "the node did not recover";

  // Each restart came after its delay: 1 s, then 2 s, 4 s, ... after the failure before it.
  std::vector<long> attempts;
  for (const auto& line : helperLines())
    if (line.text.rfind("state recovering port=- attempt=", 0) == 0) {
      EXPECT_NE(line.text.find(lost), std::string::npos) << line.text;
      attempts.push_back(line.ms);
    }
  attempts.push_back(recovered->ms);
  ASSERT_GE(attempts.size(), 3u) << "the first restart should find no daemon";
  for (std::size_t i = 1; i < attempts.size(); ++i) {
    const long delay = 1000L << std::min<std::size_t>(i - 1, 4);
    const long gap = attempts[i] - attempts[i - 1];
    EXPECT_GE(gap, delay - 100) << "restart " << i;
    EXPECT_LE(gap, delay + 2500) << "restart " << i;
  }
  EXPECT_NE(recovered->text.find("attempt=0"), std::string::npos) << recovered->text;
  const int port = std::atoi(field(recovered->text, "port").c_str());
  // The endpoint answered throughout (the helper probes it every 100 ms) and is registered on its port again.
  EXPECT_EQ(port, tcp);
  EXPECT_FALSE(awaitLine("tcp refused", std::chrono::seconds(0)));
  auto seen = browseFromB(
      "Bravo",
      [&](const BrowsedService& s) {
        return s.port == port && s.txt.contains("tcp") && s.txt.at("tcp") == std::to_string(port);
      },
      listing);
  EXPECT_TRUE(seen) << "B does not see the node again on port " << port << ": " << listing;
}

TEST_F(NodeNamespaces, FailingOrStoppingAtEachStepOfAStartLeavesNothingRunning) {
  startHelper("inject", "Charlie");
  auto done = awaitLine("inject done", std::chrono::seconds(120));
  ASSERT_TRUE(done) << "the cases did not finish";
  int cases = 0;
  for (const auto& line : helperLines())
    if (line.text.rfind("case ", 0) == 0) {
      ++cases;
      EXPECT_NE(line.text.find(" ok"), std::string::npos) << line.text;
    }
  EXPECT_EQ(cases, 12);
  EXPECT_EQ(done->text, "inject done failures=0");
  // Nothing of any case stays published: in B's listing every line of the
  // instance (per interface and protocol) ends with its removal.
  const auto listing = dnstest::shellOutput(inNamespace('B', "timeout 5 avahi-browse -rpt _quarn-default._tcp"));
  std::map<std::string, char> last;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() < 2 || line.find(";Charlie;") == std::string::npos) continue;
    const auto third = line.find(';', line.find(';', 2) + 1);
    last[line.substr(2, third - 2)] = line[0];
  }
  for (const auto& [where, event] : last) EXPECT_EQ(event, '-') << where << " in " << listing;
}
