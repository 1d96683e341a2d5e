// The cost of a flood to the portable discovery: the time from the first of
// N added events (one device each, sent at once through a driven browser)
// until the discovery publishes its N peers. Every event publishes, so the
// least it costs is N publications of a growing list; what a flood must not
// cost is decoding and regrouping every instance at every event.
// links: Quarn_node test_support
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "Quarn/node/QuarnPortableDiscovery.hpp"
#include "Quarn/node/tests/DiscoveryTestSupport.hpp"
#include "bench/SmokeRun.hpp"

namespace {

using namespace quarn;
namespace fd = platform::foundation;
using networking::QuarnDNSServiceBrowserEvent;

bool smokeRun = false;

networking::QuarnDNSServiceInstance floodInstance(int index) {
  const auto name = "Flood " + std::to_string(index);
  QuarnPeerAdvertisement advertisement(3, fd::UUID::random(), "flood" + std::to_string(index), DeviceType::mac,
                                       std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                       {QuarnDirectTransportAdvertisement(QuarnTransportKind::udp, 7001)});
  return networking::QuarnDNSServiceInstance(
      networking::QuarnDNSServiceIdentity(name, "_quarn-default._tcp", "local", 2), std::nullopt,
      {networking::QuarnNetworkHost("10.0." + std::to_string(index / 250) + "." + std::to_string(index % 250 + 2))},
      static_cast<std::uint16_t>(20000 + index),
      networking::QuarnTXTRecord::fromDictionary(advertisement.toTXTRecord()), 120);
}

void BM_PortableDiscoveryTakesInAFlood(benchmark::State& state) {
  const int count = smokeRun ? 16 : static_cast<int>(state.range(0));
  std::vector<QuarnDNSServiceBrowserEvent> flood;
  for (int i = 0; i < count; ++i) flood.push_back(QuarnDNSServiceBrowserEvent::makeAdded(floodInstance(i)));
  for (auto _ : state) {
    state.PauseTiming();
    auto backend = std::make_shared<discoverytest::DrivenBackend>();
    auto discovery = std::make_shared<QuarnPortableDiscovery>("_quarn-default._tcp", true, false,
                                                              QuarnDirectConnectionPolicy::defaultPolicy(),
                                                              fd::UUID::random(), [backend] { return backend; });
    std::atomic<bool> complete{false};
    discoverytest::onMainExecutor([&] {
      discovery->setOnPeersChanged([&](const std::vector<QuarnPeer>& peers) {
        if (static_cast<int>(peers.size()) == count) complete = true;
      });
      discovery->startDiscovery();
    });
    while (!backend->browser(0) || !backend->browser(0)->hasStream())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto browser = backend->browser(0);
    state.ResumeTiming();
    for (const auto& event : flood) browser->send(event);
    while (!complete) std::this_thread::sleep_for(std::chrono::microseconds(200));
    state.PauseTiming();
    discoverytest::onMainExecutor([&] {
      discovery->stopDiscovery();
      discovery.reset();
    });
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_PortableDiscoveryTakesInAFlood)->Arg(128)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return benchsupport::runBenchmarks(argc, argv, smokeRun); }
