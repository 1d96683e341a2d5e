// The cost of one TXT report to a discovery that knows 1,000 devices with
// two services each, set against the least a publication of 1,000 peers
// costs: one stable sort of them and one snapshot of each. The report
// re-evaluates the service, rebuilds its device and publishes the list
// (its TXT changes every time, so every report publishes). Limit: at most
// 3x the reference, both measured in the same run, interleaved pass by pass
// on the thread's own CPU clock.
//
// And the time from a publication in one test-made network namespace to
// `onPeersChanged` of the node's discovery over the other namespace's
// avahi-daemon, against the time `avahi-browse -r` in that namespace takes
// to print its first resolved line for the same publication (both running
// before it is published). Limit: at most 1.5x, the median of the rounds.
// Needs root; the namespaces, daemons and the browse are stopped by pid.
// links: Quarn_node QuarnPlatformAdapters test_support
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Quarn/node/QuarnDiscovery.hpp"
#include "Quarn/node/QuarnNode.hpp"
#include "QuarnPlatformAdapters/QuarnPlatformDNSServiceBackend.hpp"
#include "QuarnPlatformAdapters/tests/NamespaceShell.hpp"
#include "bench/SmokeRun.hpp"
#include "platform/concurrency/Actor.hpp"
#include "test-support/TestSupport.hpp"

namespace {

using namespace quarn;
namespace fd = platform::foundation;
using networking::QuarnNetworkEndpoint;
using networking::QuarnNetworkHost;

constexpr int kDevices = 1'000;
constexpr int kReports = 100;
constexpr int kPasses = 3;

double reportThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

QuarnTXTMap deviceTXT(const fd::UUID& id, int serial) {
  return QuarnPeerAdvertisement(3, id, std::string("kid"), DeviceType::mac, std::string("Mac14,2"), std::nullopt,
                                std::nullopt, std::string("host.local"),
                                {QuarnDirectTransportAdvertisement(QuarnTransportKind::tcp, 7000),
                                 QuarnDirectTransportAdvertisement(QuarnTransportKind::udp, 7001)},
                                QuarnMetadata{{"serial", std::to_string(serial)}})
      .toTXTRecord();
}

QuarnNetworkEndpoint serviceEndpoint(int device, int service) {
  return QuarnNetworkEndpoint::makeService("Device " + std::to_string(device), "_quarn-default._tcp", "local",
                                           service == 0 ? "eth0" : "eth1");
}

struct Fixture {
  std::shared_ptr<QuarnDiscovery> discovery = QuarnDiscovery::make(
      "_quarn-default._tcp", true, false, QuarnDirectConnectionPolicy::defaultPolicy(), fd::UUID::random());
  std::vector<fd::UUID> ids;
  int serial = 0;

  Fixture() {
    for (int d = 0; d < kDevices; ++d) {
      ids.push_back(fd::UUID::random());
      for (int s = 0; s < 2; ++s)
        discovery->upsertBonjourPeerForTesting(
            "Device " + std::to_string(d), serviceEndpoint(d, s), deviceTXT(ids.back(), 0),
            {QuarnNetworkHost("10.0." + std::to_string(d / 250) + "." + std::to_string(d % 250 + 1)),
             QuarnNetworkHost("fe80::" + std::to_string(d + 1) + (s == 0 ? "%eth0" : "%eth1"))},
            {QuarnDiscoveredInterface(s == 0 ? "eth0" : "eth1", networking::QuarnNetworkInterfaceType::wiredEthernet,
                                      s + 2)});
    }
  }

  /// One TXT report of one service, as the monitor hands it over.
  void report(int i) {
    const int d = (i * 7919) % kDevices;
    discovery->upsertBonjourPeerForTesting(
        "Device " + std::to_string(d), serviceEndpoint(d, i % 2), deviceTXT(ids[d], ++serial),
        {QuarnNetworkHost("10.0." + std::to_string(d / 250) + "." + std::to_string(d % 250 + 1))},
        {QuarnDiscoveredInterface(i % 2 == 0 ? "eth0" : "eth1", networking::QuarnNetworkInterfaceType::wiredEthernet,
                                  i % 2 + 2)});
  }
};

/// Runs `body` on the main executor, which the discovery's members are bound
/// to, allowing it as long as a case takes under a sanitizer.
template <typename Body>
void onMain(Body body) {
  testsupport::runAwaitable(platform::concurrency::runOn(platform::concurrency::mainExecutor(),
                                                         [&]() -> boost::asio::awaitable<void> {
                                                           body();
                                                           co_return;
                                                         }),
                            std::chrono::seconds(600));
}

/// The whole case runs on the main executor, so that the thread whose CPU
/// time it reads is the one that takes the reports in.
void txtReportAgainstSortAndSnapshot(benchmark::State& state) {
  Fixture fixture;
  const std::vector<QuarnPeer> peers = fixture.discovery->discoveredPeers();
  if (peers.size() != kDevices) {
    state.SkipWithError("the fixture did not make 1,000 peers");
    return;
  }
  double reportBest = 1e9, referenceBest = 1e9;
  for (auto _ : state) {
    for (int pass = 0; pass < kPasses; ++pass) {
      double start = reportThreadSeconds();
      for (int i = 0; i < kReports; ++i) fixture.report(pass * kReports + i);
      reportBest = std::min(reportBest, (reportThreadSeconds() - start) / kReports);

      start = reportThreadSeconds();
      for (int i = 0; i < kReports; ++i) {
        auto copy = peers;
        std::rotate(copy.begin(), copy.begin() + (i % kDevices), copy.end());
        std::stable_sort(copy.begin(), copy.end(), [](const QuarnPeer& a, const QuarnPeer& b) {
          if (a.name() != b.name()) return a.name() < b.name();
          return a.id().rawValue() < b.id().rawValue();
        });
        std::vector<PublishedPeerSnapshot> snapshots;
        snapshots.reserve(copy.size());
        for (const auto& peer : copy) snapshots.push_back(PublishedPeerSnapshot::of(peer));
        benchmark::DoNotOptimize(snapshots.data());
      }
      referenceBest = std::min(referenceBest, (reportThreadSeconds() - start) / kReports);
    }
  }
  state.counters["report_us"] = reportBest * 1e6;
  state.counters["sort_and_snapshot_us"] = referenceBest * 1e6;
  state.counters["ratio"] = reportBest / referenceBest;
  state.counters["ratio_limit_max"] = 3.0;
}

void BM_TXTReportAgainstSortAndSnapshot(benchmark::State& state) {
  onMain([&] { txtReportAgainstSortAndSnapshot(state); });
}

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
bool smokeRun = false;
using dnstest::shellOutput;

/// The two namespaces of the DNS-SD tests, up for the benchmark's lifetime.
struct Lab {
  fs::path dir = fs::temp_directory_path() / ("qbench-" + std::to_string(::getpid()));
  std::string tag = "b" + std::to_string(::getpid() % 10000);
  std::string script = std::string(QUARN_ADAPTERS_TEST_DIR) + "/dnssd_namespaces.sh";
  bool up = false;
  std::string bringUp() {
    fs::create_directories(dir);
    up = true;
    auto out = shellOutput(script + " up " + dir.string() + " " + tag + "; echo status=$?");
    return out.find("status=0") == std::string::npos ? out : std::string();
  }
  std::string in(char side, const std::string& command) const {
    return "ip netns exec qd" + tag + side +
           " env DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (dir / std::string(1, side) / "bus.sock").string() + " " +
           command;
  }
  ~Lab() {
    if (up) shellOutput(script + " down " + dir.string() + " " + tag);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

/// A command started in the background; its pid, its output in a file.
pid_t startInBackground(const std::string& command, const fs::path& output) {
  auto text = shellOutput("sh -c '" + command + " > " + output.string() + " 2>&1 & echo $!'");
  return static_cast<pid_t>(std::atol(text.c_str()));
}

/// Waits (at most `limit`) for a line of `file` that starts with `prefix` and contains `text`.
bool awaitLine(const fs::path& file, const std::string& prefix, const std::string& text,
               std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
      if (line.rfind(prefix, 0) == 0 && line.find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

void BM_PublicationToPeersChangedAgainstAvahiBrowse(benchmark::State& state) {
  if (::geteuid() != 0) {
    state.SkipWithError("network namespaces need root");
    return;
  }
  Lab lab;
  if (auto failure = lab.bringUp(); !failure.empty()) {
    state.SkipWithError(("the namespaces did not come up: " + failure).c_str());
    return;
  }
  // This process's DNS-SD client talks to A's daemon.
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (lab.dir / "A" / "bus.sock").string()).c_str(), 1);
  auto configuration = QuarnNetworkConfiguration::defaultConfiguration();
  configuration.enableBonjour = true;
  configuration.enablePeerToPeer = false;
  auto node = QuarnNode::make(configuration, QuarnIdentityManager::inMemory(), nullptr, nullptr,
                              &adapters::makePlatformDNSServiceBackend);
  struct Seen {
    std::mutex lock;
    std::map<fd::UUID, Clock::time_point> first;
  };
  auto seen = std::make_shared<Seen>();
  std::shared_ptr<QuarnDiscovery> discovery;
  onMain([&] {
    discovery = node->makeDiscovery(fd::UUID::random());
    (void)discovery->addPeersChangedObserver([seen](const std::vector<QuarnPeer>& peers) {
      const auto now = Clock::now();
      std::lock_guard guard(seen->lock);
      for (const auto& peer : peers)
        if (!peer.backendResolvedAddresses().empty()) seen->first.try_emplace(peer.deviceID(), now);
    });
    discovery->startDiscovery();
  });
  const auto browseOutput = lab.dir / "browse.txt";
  const pid_t browse =
      startInBackground(lab.in('A', "stdbuf -oL avahi-browse -rp " + configuration.serviceType), browseOutput);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // both browses running
  const int rounds = smokeRun ? 1 : 7;
  std::vector<double> ours, reference;
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      const auto device = fd::UUID::random();
      const std::string name = "Bench" + std::to_string(round);
      std::string txt;
      for (const auto& [key, value] :
           QuarnPeerAdvertisement(3, device, "benchkey", DeviceType::mac, std::nullopt, std::nullopt, std::nullopt,
                                  std::nullopt, {QuarnDirectTransportAdvertisement(QuarnTransportKind::tcp, 7000)})
               .toTXTRecord())
        txt += " " + key + "=" + value;
      const auto published = Clock::now();
      const pid_t publisher =
          startInBackground(lab.in('B', "avahi-publish -s " + name + " " + configuration.serviceType + " 7000" + txt),
                            lab.dir / ("publish" + std::to_string(round) + ".txt"));
      const bool browsed = awaitLine(browseOutput, "=;", ";" + name + ";", std::chrono::seconds(15));
      const auto browsedAt = Clock::now();
      std::optional<Clock::time_point> ourAt;
      for (const auto deadline = Clock::now() + std::chrono::seconds(15); !ourAt && Clock::now() < deadline;) {
        {
          std::lock_guard guard(seen->lock);
          if (auto found = seen->first.find(device); found != seen->first.end()) ourAt = found->second;
        }
        if (!ourAt) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      if (publisher > 0) ::kill(publisher, SIGTERM);
      if (!browsed || !ourAt) {
        if (browse > 0) ::kill(browse, SIGTERM);
        state.SkipWithError("a publication was not seen within 15 s");
        return;
      }
      ours.push_back(std::chrono::duration<double, std::milli>(*ourAt - published).count());
      reference.push_back(std::chrono::duration<double, std::milli>(browsedAt - published).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  }
  if (browse > 0) ::kill(browse, SIGTERM);
  onMain([&] { discovery->stopDiscovery(); });
  auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  state.counters["on_peers_changed_ms"] = median(ours);
  state.counters["avahi_browse_r_ms"] = median(reference);
  state.counters["ratio"] = median(ours) / median(reference);
  state.counters["ratio_limit_max"] = 1.5;
}

}  // namespace

BENCHMARK(BM_TXTReportAgainstSortAndSnapshot)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PublicationToPeersChangedAgainstAvahiBrowse)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return benchsupport::runBenchmarks(argc, argv, smokeRun); }
