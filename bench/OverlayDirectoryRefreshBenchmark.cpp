// A refresh of the overlay directory over 64 seeds, each an overlay probe
// server on loopback, beside 64 concurrent bare probes of the same servers,
// in the same run: medians of the rounds, their ratio beside its limit (at
// most 1.15). The refresh adds the seed provider, the task group of
// probes, resolution, retention and the comparison with the last
// publication. After the first refresh the peers stay the same, so no
// later refresh may notify anybody: notifications_after_first must be 0.
// links: Quarn
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "Quarn/connectivity/QuarnOverlayDirectory.hpp"
#include "Quarn/transport/QuarnNetworkFrameworkBackend.hpp"
#include "platform/concurrency/Task.hpp"
#include "platform/concurrency/TaskGroup.hpp"
#include "platform/foundation/Uuid.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using boost::asio::awaitable;
namespace pc = platform::concurrency;
constexpr int kSeeds = 64;
constexpr int kRounds = 40;

double medianOf(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples.empty() ? 0 : samples[samples.size() / 2];
}

void BM_OverlayRefreshAgainstBareProbes(benchmark::State& state) {
  auto backend = std::make_shared<quarn::QuarnNetworkFrameworkBackend>();
  std::vector<std::shared_ptr<quarn::QuarnOverlayProbeServer>> servers;
  std::vector<quarn::QuarnOverlaySeed> seeds;
  for (int i = 0; i < kSeeds; ++i) {
    const auto deviceID = platform::foundation::UUID::random();
    quarn::QuarnOverlayProbeResponse response{
        "Device " + std::to_string(i), quarn::DeviceType::mac,
        quarn::QuarnPeerAdvertisement(3, deviceID, std::string("key"), quarn::DeviceType::mac, std::nullopt,
                                      std::nullopt, std::nullopt, std::nullopt,
                                      {{quarn::QuarnTransportKind::tcp, 38453}})};
    auto server = quarn::QuarnOverlayProbeServer::make(
        backend, 0, [response]() -> awaitable<quarn::QuarnOverlayProbeResponse> { co_return response; });
    const auto port = pc::runBlocking([server] { return server->start(); });
    servers.push_back(server);
    seeds.emplace_back("127.0.0.1", port);
  }
  quarn::QuarnOverlayDirectoryConfiguration configuration(
      std::nullopt, std::chrono::hours(1), std::chrono::seconds(5), quarn::QuarnDirectConnectionPolicy::defaultPolicy(),
      [seeds]() -> awaitable<std::vector<quarn::QuarnOverlaySeed>> { co_return seeds; });
  auto directory = quarn::QuarnOverlayDirectory::make(configuration, std::nullopt, backend);
  auto notifications = std::make_shared<std::atomic<int>>(0);
  pc::runBlocking([directory, notifications] {
    return directory->setOnPeersChanged([notifications](const auto&) { notifications->fetch_add(1); });
  });
  pc::runBlocking([directory] { return directory->refresh(); });  // the first publication
  const int afterFirst = notifications->load();

  auto bareProbes = [backend, seeds]() -> awaitable<int> {
    pc::TaskGroup<bool> group;
    for (const auto& seed : seeds) {
      auto probe = [backend, seed]() -> awaitable<bool> {
        (void)co_await quarn::QuarnOverlayProbeClient::probe(backend, seed, quarn::defaultOverlayProbePort,
                                                             std::chrono::seconds(5));
        co_return true;
      };
      group.spawn(pc::nextEventLoopExecutor(), std::move(probe));
    }
    int answered = 0;
    for (;;) {
      auto child = co_await group.next();
      if (!child) break;
      if (!child->error) ++answered;
    }
    co_return answered;
  };

  for (auto _ : state) {
    std::vector<double> bareTimes;
    std::vector<double> refreshTimes;
    int failures = 0;
    auto timeBare = [&] {
      const auto start = Clock::now();
      if (pc::runBlocking(bareProbes) != kSeeds) ++failures;
      bareTimes.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    };
    auto timeRefresh = [&] {
      const auto start = Clock::now();
      pc::runBlocking([directory] { return directory->refresh(); });
      refreshTimes.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      if (directory->discoveredPeers().size() != kSeeds) ++failures;
    };
    // Alternating which goes first, so neither always meets the other's leftovers.
    for (int round = 0; round < kRounds; ++round) {
      if (round % 2 == 0) {
        timeBare();
        timeRefresh();
      } else {
        timeRefresh();
        timeBare();
      }
    }
    const double bare = medianOf(bareTimes);
    const double refresh = medianOf(refreshTimes);
    state.counters["bare_median_us"] = bare;
    state.counters["refresh_median_us"] = refresh;
    state.counters["ratio"] = refresh / bare;
    state.counters["ratio_limit_max"] = 1.15;
    state.counters["notifications_after_first"] = notifications->load() - afterFirst;
    state.counters["failures"] = failures;
  }
  for (auto& server : servers) pc::runBlocking([server] { return server->stop(); });
}
BENCHMARK(BM_OverlayRefreshAgainstBareProbes)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
