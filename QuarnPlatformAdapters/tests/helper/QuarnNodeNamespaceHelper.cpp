// One node in one network namespace, for the namespace tests (the DNS-SD
// shim holds one avahi client per process, so each node runs in a process of
// its own). It advertises over the avahi-daemon that DBUS_SYSTEM_BUS_ADDRESS
// names and reports on stdout, one line each, prefixed with milliseconds
// since its start:
//   ready tcp=P udp=P keyid=K deviceid=D
//   state S port=P attempt=N failure=TEXT   (on every change of the diagnostics, as
//                                            the node's observers are told of it)
//   tcp refused P                            (advertise mode: the TCP endpoint stopped answering)
//   case NAME ok | case NAME FAIL WHY (inject mode)
// It stops advertising and exits once the file DIR/stop exists, or after 120 s.
//
//   quarn_node_namespace_helper advertise NAME DIR
//   quarn_node_namespace_helper inject NAME DIR      (every case, then "inject done failures=N")
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "Quarn/node/QuarnNode.hpp"
#include "Quarn/transport/QuarnNetworkFrameworkBackend.hpp"
#include "QuarnPlatformAdapters/QuarnPlatformDNSServiceBackend.hpp"
#include "platform/concurrency/Observation.hpp"
#include "platform/concurrency/Sleep.hpp"
#include "platform/concurrency/Task.hpp"
#include "platform/foundation/Error.hpp"

namespace {

using namespace quarn;
namespace fd = platform::foundation;
namespace pc = platform::concurrency;
using boost::asio::awaitable;

const auto started = std::chrono::steady_clock::now();
std::mutex outputLock;

void say(const std::string& line) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  std::lock_guard guard(outputLock);
  std::cout << ms << ' ' << line << std::endl;
}

/// Waits on the pool for `work` (bounded by the runtime's own deadlines).
template <typename T>
T wait(awaitable<T> work) {
  auto task = pc::Task<T>::spawn(std::move(work));
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::optional<T> value;
  std::exception_ptr error;
  auto waiter = pc::Task<void>::spawn([task, done, &value, &error]() -> awaitable<void> {
    try {
      value = co_await task.value();
    } catch (...) {
      error = std::current_exception();
    }
    done->store(true);
  });
  while (!done->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (error) std::rethrow_exception(error);
  return std::move(*value);
}

void waitVoid(awaitable<void> work) {
  auto wrapped = [](awaitable<void> inner) -> awaitable<int> {
    co_await std::move(inner);
    co_return 0;
  };
  (void)wait(wrapped(std::move(work)));
}

std::string stateName(QuarnAdvertisingState state) {
  switch (state) {
    case QuarnAdvertisingState::idle: return "idle";
    case QuarnAdvertisingState::starting: return "starting";
    case QuarnAdvertisingState::advertising: return "advertising";
    case QuarnAdvertisingState::recovering: return "recovering";
    case QuarnAdvertisingState::failed: return "failed";
  }
  return "?";
}

bool refuses(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return !connected;
}

QuarnNetworkConfiguration bonjourConfiguration() {
  auto configuration = QuarnNetworkConfiguration::defaultConfiguration();
  configuration.enableBonjour = true;
  configuration.enablePeerToPeer = false;
  return configuration;
}

struct Identity {
  std::shared_ptr<QuarnIdentityManager> manager = QuarnIdentityManager::inMemory();
  fd::UUID deviceID = fd::UUID::random();
  QuarnSessionHelloRequest hello(const std::string& name) {
    QuarnPeerAdvertisement advertisement(3, deviceID, manager->currentIdentity().keyID, DeviceType::mac);
    return QuarnSessionHelloRequest(deviceID, name, DeviceType::mac, advertisement,
                                    QuarnSessionHelloRequest::defaultFeatures(), std::nullopt);
  }
};

QuarnNode::DNSServiceBackendFactory avahi() {
  return [] { return std::make_shared<adapters::QuarnPlatformDNSServiceBackend>(); };
}

int advertise(const std::string& name, const std::filesystem::path& dir) {
  Identity identity;
  auto node = QuarnNode::make(bonjourConfiguration(), identity.manager, nullptr, nullptr, avahi());
  auto hello = identity.hello(name);
  QuarnNode::HelloProvider provider = [hello]() -> awaitable<QuarnSessionHelloRequest> { co_return hello; };
  auto ports = wait(node->startAuthenticatedAdvertising(name, QuarnSessionEncryptionPolicy::required, provider,
                                                        [](std::shared_ptr<QuarnAuthenticatedSession>) {}));
  say("ready tcp=" + std::to_string(ports[QuarnTransportKind::tcp]) +
      " udp=" + std::to_string(ports[QuarnTransportKind::udp]) + " keyid=" + identity.manager->currentIdentity().keyID +
      " deviceid=" + identity.deviceID.uuidString());
  // The diagnostics as an observer of the node hears of them, on a loop of the pool.
  auto changes = pc::observationValues<QuarnAdvertisingDiagnostics>(
      node, [](const QuarnNode& observed) { return observed.currentAdvertisingDiagnostics(); });
  auto report = [changes]() -> awaitable<void> {
    std::optional<QuarnAdvertisingDiagnostics> last;
    while (auto diagnostics = co_await changes.next()) {
      if (last && diagnostics->state == last->state && diagnostics->bonjourPort == last->bonjourPort &&
          diagnostics->bonjourRecoveryAttempt == last->bonjourRecoveryAttempt)
        continue;
      say("state " + stateName(diagnostics->state) +
          " port=" + (diagnostics->bonjourPort ? std::to_string(*diagnostics->bonjourPort) : "-") +
          " attempt=" + std::to_string(diagnostics->bonjourRecoveryAttempt) +
          " failure=" + diagnostics->lastBonjourFailureDescription.value_or("-"));
      last = diagnostics;
    }
  };
  auto reporter = pc::Task<void>::spawn(pc::poolExecutor(), std::move(report));
  const auto tcpPort = ports[QuarnTransportKind::tcp];
  auto nextProbe = std::chrono::steady_clock::now();
  bool refused = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!std::filesystem::exists(dir / "stop") && std::chrono::steady_clock::now() < deadline) {
    // The endpoint answers through a lost registration and its recovery.
    if (std::chrono::steady_clock::now() >= nextProbe) {
      nextProbe += std::chrono::milliseconds(100);
      if (refuses(tcpPort) && !std::exchange(refused, true)) say("tcp refused " + std::to_string(tcpPort));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  waitVoid(node->stopAdvertising());
  say("stopped");
  return 0;
}

// ---- Failure injection ------------------------------------------------------------------------
//
// Every step of starting authenticated advertising passes a hook: the hello,
// each listener start (udp, the Bonjour tcp listener, the overlay probe's),
// the DNS-SD registration's start and its TXT update. A case fails one step
// (it throws) or stops advertising at it; afterwards the node must be idle,
// every port it bound must refuse, and no registration or admission is left.

struct Injection {
  std::string step;  // fail or stop at this step
  bool stop = false;
  std::shared_ptr<QuarnNode> node;
  std::mutex lock;
  std::vector<std::uint16_t> boundPorts;  // lock
  std::atomic<int> liveRegistrations{0};
  pc::Task<void> stopTask;

  awaitable<void> at(const std::string& name) {
    if (name != step) co_return;
    if (!stop) throw std::runtime_error("injected failure at " + name);
    auto target = node;
    stopTask = pc::Task<void>::spawn([target]() { return target->stopAdvertising(); });
    co_await pc::sleepFor(std::chrono::milliseconds(200));
  }
  void bound(std::uint16_t port) {
    std::lock_guard guard(lock);
    boundPorts.push_back(port);
  }
};

class HookedListener final : public networking::QuarnNetworkListener {
 public:
  HookedListener(std::shared_ptr<networking::QuarnNetworkListener> inner, std::string step,
                 std::shared_ptr<Injection> injection)
      : inner_(std::move(inner)), step_(std::move(step)), injection_(std::move(injection)) {}
  networking::QuarnTransportKind transportKind() const override { return inner_->transportKind(); }
  awaitable<std::uint16_t> start(std::uint16_t port) override {
    co_await injection_->at(step_);
    const auto bound = co_await inner_->start(port);
    injection_->bound(bound);
    co_return bound;
  }
  awaitable<pc::AsyncStream<std::shared_ptr<networking::QuarnNetworkConnection>>> makeConnectionStream() override {
    co_return co_await inner_->makeConnectionStream();
  }
  awaitable<void> cancel() override { co_await inner_->cancel(); }

 private:
  std::shared_ptr<networking::QuarnNetworkListener> inner_;
  std::string step_;
  std::shared_ptr<Injection> injection_;
};

class HookedBackend final : public networking::QuarnNetworkBackend {
 public:
  HookedBackend(std::shared_ptr<networking::QuarnNetworkBackend> inner, std::shared_ptr<Injection> injection)
      : inner_(std::move(inner)), injection_(std::move(injection)) {}
  std::shared_ptr<networking::QuarnNetworkConnection> makeConnection(
      const networking::QuarnNetworkEndpoint& endpoint, networking::QuarnTransportKind transport,
      const networking::QuarnNetworkConnectionConfiguration& configuration) override {
    return inner_->makeConnection(endpoint, transport, configuration);
  }
  std::shared_ptr<networking::QuarnNetworkListener> makeListener(
      networking::QuarnTransportKind transport,
      const networking::QuarnNetworkListenerConfiguration& configuration) override {
    const int index = ++listeners_;
    static const char* steps[] = {"udp-listener", "bonjour-listener", "probe-listener"};
    return std::make_shared<HookedListener>(inner_->makeListener(transport, configuration),
                                            index <= 3 ? steps[index - 1] : "later-listener", injection_);
  }

 private:
  std::shared_ptr<networking::QuarnNetworkBackend> inner_;
  std::shared_ptr<Injection> injection_;
  std::atomic<int> listeners_{0};
};

class HookedRegistration final : public networking::QuarnDNSServiceAdvertiser {
 public:
  HookedRegistration(std::shared_ptr<networking::QuarnDNSServiceAdvertiser> inner, std::shared_ptr<Injection> injection)
      : inner_(std::move(inner)), injection_(std::move(injection)) {}
  void setFailureHandler(FailureHandler handler) override { inner_->setFailureHandler(std::move(handler)); }
  awaitable<void> start() override {
    co_await injection_->at("registration");
    co_await inner_->start();
    injection_->liveRegistrations.fetch_add(1);
    started_ = true;
  }
  awaitable<void> update(networking::QuarnTXTRecord record) override {
    co_await injection_->at("txt-update");
    co_await inner_->update(std::move(record));
  }
  awaitable<void> cancel() override {
    co_await inner_->cancel();
    if (std::exchange(started_, false)) injection_->liveRegistrations.fetch_sub(1);
  }

 private:
  std::shared_ptr<networking::QuarnDNSServiceAdvertiser> inner_;
  std::shared_ptr<Injection> injection_;
  bool started_ = false;
};

class HookedDNSBackend final : public networking::QuarnDNSServiceBackend {
 public:
  explicit HookedDNSBackend(std::shared_ptr<Injection> injection) : injection_(std::move(injection)) {}
  std::shared_ptr<networking::QuarnDNSServiceBrowser> makeBrowser(
      const networking::QuarnDNSServiceConfiguration& configuration) override {
    return inner_.makeBrowser(configuration);
  }
  std::shared_ptr<networking::QuarnDNSServiceAdvertiser> makeAdvertiser(
      const networking::QuarnDNSServiceIdentity& identity, const std::optional<std::string>& hostName,
      std::uint16_t port, const networking::QuarnTXTRecord& txt) override {
    return std::make_shared<HookedRegistration>(inner_.makeAdvertiser(identity, hostName, port, txt), injection_);
  }

 private:
  adapters::QuarnPlatformDNSServiceBackend inner_;
  std::shared_ptr<Injection> injection_;
};

int inject(const std::string& name) {
  const char* steps[] = {"hello", "udp-listener", "bonjour-listener", "registration", "txt-update", "probe-listener"};
  int failures = 0;
  for (const bool stop : {false, true}) {
    for (const char* step : steps) {
      const std::string caseName = std::string(stop ? "stop-at-" : "fail-at-") + step;
      auto injection = std::make_shared<Injection>();
      injection->step = step;
      injection->stop = stop;
      auto configuration = bonjourConfiguration();
      configuration.overlayProbePort = 38999;
      Identity identity;
      auto backend = std::make_shared<HookedBackend>(std::make_shared<QuarnNetworkFrameworkBackend>(), injection);
      auto node = QuarnNode::make(configuration, identity.manager, nullptr, backend,
                                  [injection] { return std::make_shared<HookedDNSBackend>(injection); });
      injection->node = node;
      auto hello = identity.hello(name);
      QuarnNode::HelloProvider provider = [hello, injection]() -> awaitable<QuarnSessionHelloRequest> {
        co_await injection->at("hello");
        co_return hello;
      };
      std::string outcome;
      try {
        (void)wait(node->startAuthenticatedAdvertising(name, QuarnSessionEncryptionPolicy::required, provider,
                                                       [](std::shared_ptr<QuarnAuthenticatedSession>) {}));
        outcome = "the start succeeded";
      } catch (...) {
        (void)fd::describe(std::current_exception());
      }
      if (injection->stopTask.isValid()) waitVoid(injection->stopTask.value());
      std::string why = outcome;
      const auto diagnostics = wait(node->advertisingDiagnostics());
      if (!(diagnostics == QuarnAdvertisingDiagnostics{})) why += " diagnostics not idle;";
      if (!wait(node->directListenerPorts()).empty()) why += " listener ports left;";
      if (wait(node->publishedAdvertisement())) why += " advertisement left;";
      if (node->pendingAuthenticatedConnectionCountForTesting() != 0 ||
          node->activeAuthenticatedSessionCountForTesting() != 0)
        why += " admissions left;";
      if (injection->liveRegistrations.load() != 0) why += " registration left;";
      {
        std::lock_guard guard(injection->lock);
        for (auto port : injection->boundPorts)
          if (!refuses(port)) why += " port " + std::to_string(port) + " still accepts;";
      }
      if (why.empty()) {
        say("case " + caseName + " ok");
      } else {
        say("case " + caseName + " FAIL" + why);
        ++failures;
      }
    }
  }
  say("inject done failures=" + std::to_string(failures));
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: " << argv[0] << " advertise|inject NAME DIR\n";
    return 2;
  }
  const std::string mode = argv[1];
  int status = 2;
  try {
    if (mode == "advertise") status = advertise(argv[2], argv[3]);
    if (mode == "inject") status = inject(argv[2]);
  } catch (...) {
    say("error " + fd::describe(std::current_exception()));
    status = 1;
  }
  std::cout.flush();
  std::_Exit(status);
}
