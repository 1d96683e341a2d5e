// The node's accept path against what it adds to, each measured in the same
// run on 127.0.0.1:
// - accepted handshakes per second, 8 at a time, over tcp and over udp: the
//   node's accept procedure (admission, handshake limiter and deadline, the
//   session under the node budget, the active-session limit) beside bare
//   receiver sessions started straight from an Asio listener's connections
//   (at least 0.8);
// - refusals per second while 32 silent peers hold the pre-authentication
//   admission, beside a raw accept-and-close loop (at least 0.3), and the
//   resident memory the node grows by over 100,000 refused connects (under
//   16 MiB; 2,000 in the smoke run).
// Beside each rate: the process's CPU time and wake-ups (voluntary context switches) per
// operation (getrusage; client and server share the process in both), and
// the load average at the start.
// links: Quarn_node test_support
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Quarn/node/QuarnNode.hpp"
#include "Quarn/peers/QuarnTransportKindConversion.hpp"
#include "Quarn/security/QuarnReplayProtector.hpp"
#include "Quarn/transport/QuarnNetworkFrameworkBackend.hpp"
#include "bench/ProcessUsage.hpp"
#include "bench/SmokeRun.hpp"
#include "platform/concurrency/Sleep.hpp"
#include "platform/concurrency/Task.hpp"
#include "test-support/RawLoopbackClient.hpp"
#include "test-support/TestSupport.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace quarn;
namespace fd = platform::foundation;
namespace pc = platform::concurrency;
using boost::asio::awaitable;
using Session = std::shared_ptr<QuarnAuthenticatedSession>;

bool smokeRun = false;
constexpr int kConcurrent = 8;
constexpr int kHandshakesPerClient = 12;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

/// Both servers let a session go once its client has ended it, and end it
/// themselves only when the client has not after 2 s. Ending it at a fixed
/// time after the server's own handshake instead cut into clients still
/// finishing theirs (a slow build or a loaded machine takes more than the
/// tens of milliseconds that seemed enough), and those failed.
void endShortly(std::shared_ptr<QuarnAuthenticatedSession> session) {
  pc::spawnDetached(pc::poolExecutor(), [session]() -> awaitable<void> {
    for (int i = 0; i < 100; ++i) {
      co_await pc::sleepFor(std::chrono::milliseconds(20));
      if ((co_await session->state()).isTerminal()) co_return;
    }
    co_await session->cancel();
  });
}

/// Measures `rate` (operations per second over `count` operations) and the
/// CPU microseconds and context switches it took per operation.
struct Measured {
  double rate = 0, cpuMicroseconds = 0, switches = 0;
};
template <typename F>
Measured measured(F rate, int count) {
  const auto before = bench::ProcessUsage::now();
  Measured result;
  result.rate = rate();
  const auto used = bench::ProcessUsage::now() - before;
  result.cpuMicroseconds = used.cpuMicrosPer(count);
  result.switches = used.wakeUpsPer(count);
  return result;
}

double residentMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

class KeyTrust final : public QuarnTrustProvider {
 public:
  explicit KeyTrust(std::string keyID) : keyID_(std::move(keyID)) {}
  awaitable<QuarnTrustDecision> evaluateTrust(QuarnPeerIdentity identity) override {
    co_return identity.identityKeyID == keyID_ ? QuarnTrustDecision::trusted() : QuarnTrustDecision::denied();
  }
  awaitable<void> grantTrust(QuarnPeerIdentity) override { co_return; }
  awaitable<void> revokeTrust(fd::UUID) override { co_return; }

 private:
  std::string keyID_;
};

struct Device {
  std::string name;
  std::shared_ptr<QuarnIdentityManager> identity = QuarnIdentityManager::inMemory();
  fd::UUID deviceID = fd::UUID::random();
  std::string keyID() { return identity->currentIdentity().keyID; }
  QuarnSessionHelloRequest hello() {
    QuarnPeerAdvertisement advertisement(3, deviceID, keyID(), DeviceType::mac);
    return QuarnSessionHelloRequest(deviceID, name, DeviceType::mac, advertisement,
                                    QuarnSessionHelloRequest::defaultFeatures(), std::nullopt);
  }
};

QuarnNetworkConfiguration directConfiguration() {
  auto configuration = QuarnNetworkConfiguration::defaultConfiguration();
  configuration.enableBonjour = false;
  configuration.enablePeerToPeer = false;
  return configuration;
}

/// Handshakes per second of 8 clients, each opening `perClient` sessions one after another and ending each.
double handshakesPerSecond(const std::shared_ptr<QuarnNode>& client, Device& from, const std::string& serverKeyID,
                           std::uint16_t port, QuarnTransportKind kind, int perClient) {
  auto endpoint = networking::QuarnNetworkEndpoint::makeHostPort(networking::QuarnNetworkHost("127.0.0.1"), port);
  auto hello = from.hello();
  auto failures = std::make_shared<std::atomic<int>>(0);
  auto firstFailure = std::make_shared<std::string>();
  auto firstFailureLock = std::make_shared<std::mutex>();
  auto run = [client, endpoint, kind, hello, serverKeyID, perClient, failures, firstFailure,
              firstFailureLock]() -> awaitable<void> {
    for (int i = 0; i < perClient; ++i) {
      try {
        const auto policy = QuarnSessionEncryptionPolicy::required;
        QuarnNode::ConnectOptions options;
        options.expectedPeerIdentityKeyID = serverKeyID;
        auto session = co_await client->connect(endpoint, kind, hello, policy, options);
        co_await session->cancel();
      } catch (const std::exception& error) {
        std::lock_guard lock(*firstFailureLock);
        if (failures->fetch_add(1) == 0) *firstFailure = error.what();
      } catch (...) {
        failures->fetch_add(1);
      }
    }
  };
  std::vector<pc::Task<void>> tasks;
  const auto start = Clock::now();
  for (int c = 0; c < kConcurrent; ++c) tasks.push_back(pc::Task<void>::spawn(run));
  for (auto& task : tasks) testsupport::runAwaitable(task.value());
  const double seconds = secondsSince(start);
  if (failures->load() != 0) {
    throw std::runtime_error(std::to_string(failures->load()) + " handshakes failed, the first with: " + *firstFailure);
  }
  return kConcurrent * perClient / seconds;
}

/// Receiver sessions started straight from an Asio listener: no admission, limiter or budget.
class BareAcceptor {
 public:
  BareAcceptor(QuarnTransportKind kind, Device& server, const std::string& clientKeyID)
      : listener_(QuarnDirectListener::make(QuarnNetworkFrameworkBackend().makeListener(
            networkTransportKind(kind), networking::QuarnNetworkListenerConfiguration(
                                            false, networking::QuarnNetworkServiceClass::interactiveVideo)))),
        identity_(server.identity),
        hello_(server.hello()),
        trust_(std::make_shared<KeyTrust>(clientKeyID)),
        replay_(std::make_shared<QuarnReplayProtector>(60'000, 1'000'000, 128)) {}

  std::uint16_t start() {
    auto identity = identity_;
    auto hello = hello_;
    auto trust = trust_;
    auto replay = replay_;
    QuarnDirectTransportListener::ConnectionHandler handler =
        [identity, hello, trust,
         replay](std::shared_ptr<networking::QuarnNetworkConnection> connection) -> awaitable<void> {
      auto accept = [connection, identity, hello, trust, replay]() -> awaitable<void> {
        // The node's per-session settings, without its admission, limiter or budget.
        const auto settings = directConfiguration();
        QuarnAuthenticatedSession::Configuration configuration;
        configuration.role = QuarnSessionRole::receiver;
        configuration.remoteEndpoint = connection->remoteEndpoint();
        if (connection->transportKind() != networking::QuarnTransportKind::tcp)
          configuration.serviceClass = settings.backendDirectDatagramServiceClass;
        configuration.maximumConcurrentStreams = settings.maximumConcurrentStreamsPerSession;
        configuration.maximumBufferedIncomingBytesPerStream = settings.maximumBufferedIncomingBytesPerStream;
        configuration.maximumBufferedIncomingPayloadsPerStream = settings.maximumBufferedIncomingPayloadsPerStream;
        configuration.maximumBufferedIncomingBytesPerSession = settings.maximumBufferedIncomingBytesPerSession;
        configuration.maximumBufferedIncomingPayloadsPerSession = settings.maximumBufferedIncomingPayloadsPerSession;
        auto session = QuarnAuthenticatedSession::make(connection, configuration);
        QuarnAuthenticatedSession::StartParameters parameters;
        parameters.localHello = hello;
        parameters.identityManager = identity;
        parameters.trustProvider = trust;
        parameters.helloValidator = QuarnSessionHelloValidator(replay);
        try {
          (void)co_await session->start(parameters);
        } catch (...) {
        }
        endShortly(session);
      };
      pc::spawnDetached(pc::poolExecutor(), std::move(accept));
      co_return;
    };
    return testsupport::runAwaitable(listener_->start(0, handler));
  }
  void stop() { testsupport::runAwaitable(listener_->stop()); }

 private:
  std::shared_ptr<QuarnDirectTransportListener> listener_;
  std::shared_ptr<QuarnIdentityManager> identity_;
  QuarnSessionHelloRequest hello_;
  std::shared_ptr<KeyTrust> trust_;
  std::shared_ptr<QuarnReplayProtector> replay_;
};

void BM_NodeAcceptedHandshakesAgainstBareSessions(benchmark::State& state) {
  const auto kind = state.range(0) == 0 ? QuarnTransportKind::tcp : QuarnTransportKind::udp;
  const int perClient = smokeRun ? 2 : kHandshakesPerClient;
  Device a{"Alpha"}, b{"Beta"};
  auto trustA = std::make_shared<KeyTrust>(b.keyID());
  auto trustB = std::make_shared<KeyTrust>(a.keyID());
  auto client = QuarnNode::make(directConfiguration(), a.identity, trustA);
  auto server = QuarnNode::make(directConfiguration(), b.identity, trustB);
  auto hello = b.hello();
  QuarnNode::HelloProvider provider = [hello]() -> awaitable<QuarnSessionHelloRequest> { co_return hello; };
  QuarnNode::SessionHandler endAtOnce = [](Session session) { endShortly(std::move(session)); };
  for (auto _ : state) {
    auto ports = testsupport::runAwaitable(
        server->startAuthenticatedAdvertising("Beta", QuarnSessionEncryptionPolicy::required, provider, endAtOnce));
    // Warm both paths once, then the better of two passes each.
    (void)handshakesPerSecond(client, a, b.keyID(), ports.at(kind), kind, 1);
    BareAcceptor bare(kind, b, a.keyID());
    const auto barePort = bare.start();
    (void)handshakesPerSecond(client, a, b.keyID(), barePort, kind, 1);
    const double load = bench::loadAverage();
    Measured node, reference;
    const int count = kConcurrent * perClient;
    for (int pass = 0; pass < 2; ++pass) {
      auto n =
          measured([&] { return handshakesPerSecond(client, a, b.keyID(), ports.at(kind), kind, perClient); }, count);
      if (n.rate > node.rate) node = n;
      auto r = measured([&] { return handshakesPerSecond(client, a, b.keyID(), barePort, kind, perClient); }, count);
      if (r.rate > reference.rate) reference = r;
    }
    bare.stop();
    testsupport::runAwaitable(server->stopAdvertising());
    state.counters["node_handshakes_per_s"] = node.rate;
    state.counters["bare_handshakes_per_s"] = reference.rate;
    state.counters["ratio"] = node.rate / reference.rate;
    state.counters["ratio_limit_min"] = 0.8;
    state.counters["node_cpu_us_per_op"] = node.cpuMicroseconds;
    state.counters["bare_cpu_us_per_op"] = reference.cpuMicroseconds;
    state.counters["node_switches_per_op"] = node.switches;
    state.counters["bare_switches_per_op"] = reference.switches;
    state.counters["load_average"] = load;
  }
}

/// Connects `count` times and waits each time for the server to close; returns the rate.
double refusalsPerSecond(std::uint16_t port, int count) {
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    testsupport::RawLoopbackClient client(port, std::chrono::milliseconds(5000));
    if (!client.connected()) throw std::runtime_error("connect failed");
    if (!client.readAll().empty() || client.lastReadTimedOut()) throw std::runtime_error("not refused");
  }
  return count / secondsSince(start);
}

/// A listening socket on 127.0.0.1 whose thread accepts and closes at once.
class AcceptAndClose {
 public:
  AcceptAndClose() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 128) != 0)
      throw std::runtime_error(std::strerror(errno));
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      while (!stopping_.load()) {
        const int connection = ::accept(fd_, nullptr, nullptr);
        if (connection >= 0) ::close(connection);
      }
    });
  }
  ~AcceptAndClose() {
    stopping_.store(true);
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

void BM_RefusalsWhileSilentPeersHoldTheAdmission(benchmark::State& state) {
  const int rateCount = smokeRun ? 200 : 5'000;
  const int memoryCount = smokeRun ? 2'000 : 100'000;
  Device b{"Beta"};
  auto configuration = directConfiguration();
  configuration.authenticatedSessionHandshakeTimeout = std::chrono::seconds(600);
  auto server = QuarnNode::make(configuration, b.identity, std::make_shared<KeyTrust>("nobody"));
  auto hello = b.hello();
  QuarnNode::HelloProvider provider = [hello]() -> awaitable<QuarnSessionHelloRequest> { co_return hello; };
  for (auto _ : state) {
    auto ports = testsupport::runAwaitable(
        server->startAuthenticatedAdvertising("Beta", QuarnSessionEncryptionPolicy::required, provider, {}));
    const auto port = ports.at(QuarnTransportKind::tcp);
    std::vector<std::unique_ptr<testsupport::RawLoopbackClient>> silent;
    for (int i = 0; i < 32; ++i) silent.push_back(std::make_unique<testsupport::RawLoopbackClient>(port));
    if (!testsupport::eventually([&] { return server->pendingAuthenticatedConnectionCountForTesting() == 32; }))
      throw std::runtime_error("the silent peers do not hold the admission");
    AcceptAndClose raw;
    (void)refusalsPerSecond(port, 50);
    (void)refusalsPerSecond(raw.port(), 50);
    const double load = bench::loadAverage();
    Measured node, reference;
    for (int pass = 0; pass < 2; ++pass) {
      auto n = measured([&] { return refusalsPerSecond(port, rateCount); }, rateCount);
      if (n.rate > node.rate) node = n;
      auto r = measured([&] { return refusalsPerSecond(raw.port(), rateCount); }, rateCount);
      if (r.rate > reference.rate) reference = r;
    }
    const double before = residentMiB();
    (void)refusalsPerSecond(port, memoryCount);
    const double growth = residentMiB() - before;
    silent.clear();
    testsupport::runAwaitable(server->stopAdvertising());
    state.counters["node_refusals_per_s"] = node.rate;
    state.counters["raw_accept_close_per_s"] = reference.rate;
    state.counters["ratio"] = node.rate / reference.rate;
    state.counters["node_cpu_us_per_op"] = node.cpuMicroseconds;
    state.counters["raw_cpu_us_per_op"] = reference.cpuMicroseconds;
    state.counters["node_switches_per_op"] = node.switches;
    state.counters["raw_switches_per_op"] = reference.switches;
    state.counters["load_average"] = load;
    state.counters["ratio_limit_min"] = 0.3;
    state.counters["connects_for_memory"] = memoryCount;
    state.counters["rss_growth_MiB"] = growth;
    state.counters["rss_growth_limit_MiB"] = 16;
  }
}

}  // namespace

BENCHMARK(BM_NodeAcceptedHandshakesAgainstBareSessions)
    ->ArgName("udp")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefusalsWhileSilentPeersHoldTheAdmission)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return benchsupport::runBenchmarks(argc, argv, smokeRun); }
