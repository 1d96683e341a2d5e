// The cost of one TXT report to a discovery that knows 1,000 devices with
// two services each, set against the least a publication of 1,000 peers
// costs: one stable sort of them and one snapshot of each. The report
// re-evaluates the service, rebuilds its device and publishes the list
// (its TXT changes every time, so every report publishes). Limit: at most
// 3x the reference, both measured in the same run, interleaved pass by pass
// on the thread's own CPU clock.
// links: Quarn_node
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "Quarn/node/QuarnDiscovery.hpp"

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

void BM_TXTReportAgainstSortAndSnapshot(benchmark::State& state) {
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

}  // namespace

BENCHMARK(BM_TXTReportAgainstSortAndSnapshot)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
