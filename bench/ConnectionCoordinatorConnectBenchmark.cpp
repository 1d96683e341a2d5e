// The coordinator's connect with a one-target plan (an overlay peer that
// advertises one tcp transport) beside the node's own connect to the same
// listener, in the same run: medians of the rounds, their ratio beside its
// limit (at most 1.05). The coordinator adds planning, one group tried in
// order and its telemetry (nothing is built while nobody listens).
// links: Quarn
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "Quarn/connectivity/QuarnConnectionCoordinator.hpp"
#include "Quarn/node/QuarnNode.hpp"
#include "platform/concurrency/Task.hpp"
#include "platform/foundation/Uuid.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using boost::asio::awaitable;
namespace pc = platform::concurrency;
namespace fd = platform::foundation;
using Session = std::shared_ptr<quarn::QuarnAuthenticatedSession>;
constexpr int kRounds = 60;

class TrustEveryone final : public quarn::QuarnTrustProvider {
 public:
  awaitable<quarn::QuarnTrustDecision> evaluateTrust(quarn::QuarnPeerIdentity) override {
    co_return quarn::QuarnTrustDecision::trusted();
  }
  awaitable<void> grantTrust(quarn::QuarnPeerIdentity) override { co_return; }
  awaitable<void> revokeTrust(fd::UUID) override { co_return; }
};

double medianOf(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples.empty() ? 0 : samples[samples.size() / 2];
}

quarn::QuarnSessionHelloRequest helloOf(const std::string& name, const std::optional<std::string>& keyID) {
  const auto deviceID = fd::UUID::random();
  quarn::QuarnPeerAdvertisement advertisement(3, deviceID, keyID, quarn::DeviceType::mac);
  return quarn::QuarnSessionHelloRequest(deviceID, name, quarn::DeviceType::mac, advertisement,
                                         quarn::QuarnSessionHelloRequest::defaultFeatures(), std::nullopt);
}

void BM_CoordinatorConnectAgainstNodeConnect(benchmark::State& state) {
  auto configuration = quarn::QuarnNetworkConfiguration::defaultConfiguration();
  configuration.enableBonjour = false;
  configuration.enablePeerToPeer = false;
  auto trust = std::make_shared<TrustEveryone>();
  auto hostIdentity = quarn::QuarnIdentityManager::inMemory();
  auto host = quarn::QuarnNode::make(configuration, hostIdentity, trust);
  auto client = quarn::QuarnNode::make(configuration, quarn::QuarnIdentityManager::inMemory(), trust);
  const auto keyID = hostIdentity->currentIdentity().keyID;
  const auto hostHello = helloOf("Host", keyID);
  quarn::QuarnNode::HelloProvider provider = [hostHello]() -> awaitable<quarn::QuarnSessionHelloRequest> {
    co_return hostHello;
  };
  quarn::QuarnNode::SessionHandler drop = [](Session session) {
    pc::spawnDetached(pc::poolExecutor(), [session] { return session->cancel(); });
  };
  auto ports = pc::runBlocking([host, provider, drop] {
    return host->startAuthenticatedAdvertising("Host", quarn::QuarnSessionEncryptionPolicy::required, provider, drop);
  });
  const auto port = ports.at(quarn::QuarnTransportKind::tcp);
  const auto hello = helloOf("Client", std::nullopt);
  const auto deviceID = fd::UUID::random();
  quarn::QuarnPeer peer(
      deviceID, std::nullopt, "Host", quarn::DeviceType::mac,
      quarn::networking::QuarnNetworkEndpoint::makeHostPort(quarn::networking::QuarnNetworkHost("127.0.0.1"), 0),
      quarn::QuarnPeerAdvertisement(3, deviceID, keyID, quarn::DeviceType::mac, std::nullopt, std::nullopt,
                                    std::nullopt, std::nullopt, {{quarn::QuarnTransportKind::tcp, port}}));
  auto coordinator = quarn::QuarnConnectionCoordinator::make(client);

  auto viaNode = [client, hello, port, keyID]() -> awaitable<Session> {
    // g++ 12: a coroutine passes named values only.
    quarn::QuarnNode::ConnectOptions options{.expectedPeerIdentityKeyID = keyID};
    quarn::QuarnNativeHostPort endpoint{"127.0.0.1", port};
    quarn::QuarnNode::DirectDialOptions dial;
    const auto kind = quarn::QuarnTransportKind::tcp;
    const auto policy = quarn::QuarnSessionEncryptionPolicy::required;
    auto session = co_await client->connect(endpoint, kind, hello, policy, dial, options);
    co_return session;
  };
  auto viaCoordinator = [coordinator, hello, peer]() -> awaitable<Session> {
    const std::optional<quarn::QuarnPeer> local;
    const std::optional<quarn::QuarnPeer> overlay = peer;
    const std::optional<std::string> sessionID;
    const std::optional<std::uint16_t> localPort;
    auto session = co_await coordinator->connect(hello, local, overlay, sessionID, localPort);
    co_return session;
  };

  for (auto _ : state) {
    std::vector<double> nodeTimes;
    std::vector<double> coordinatorTimes;
    int failures = 0;
    auto timeOne = [&failures](auto& connect, std::vector<double>& times) {
      const auto start = Clock::now();
      Session session;
      try {
        session = pc::runBlocking(connect);
      } catch (...) {
        ++failures;
      }
      times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      if (session) pc::runBlocking([session] { return session->cancel(); });
    };
    for (int round = 0; round < kRounds; ++round) {
      if (round % 2 == 0) {
        timeOne(viaNode, nodeTimes);
        timeOne(viaCoordinator, coordinatorTimes);
      } else {
        timeOne(viaCoordinator, coordinatorTimes);
        timeOne(viaNode, nodeTimes);
      }
    }
    const double node = medianOf(nodeTimes);
    const double coordinated = medianOf(coordinatorTimes);
    state.counters["node_median_us"] = node;
    state.counters["coordinator_median_us"] = coordinated;
    state.counters["ratio"] = coordinated / node;
    state.counters["ratio_limit_max"] = 1.05;
    state.counters["failures"] = failures;
  }
  pc::runBlocking([host] { return host->stopAdvertising(); });
}
BENCHMARK(BM_CoordinatorConnectAgainstNodeConnect)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
