// Two nodes for real: each runs in a helper process of its own inside a
// test-made network namespace, with its own avahi-daemon and private bus
// (dnssd_namespaces.sh), since the shim holds one avahi client per
// process. Each trusts only the other's key, advertises over avahi, finds
// the other with both discovery classes and opens an encrypted session to
// it over TCP (through the avahi discovery's peer) and UDP (through the
// portable discovery's peer). A record forged with avahi-publish, naming a
// device the first node trusts and the second node's key, with bogus
// ports, is seen and not trusted. Every wait is at most 30 s; daemons and
// helpers are stopped by their process ids and the namespaces deleted,
// also when a check fails. Where namespaces work, a failure fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Quarn/node/QuarnNode.hpp"
#include "Quarn/node/QuarnPortableDiscovery.hpp"
#include "Quarn/node/testing/QuarnNodeTestPeers.hpp"
#include "Quarn/node/tests/DiscoveryTestSupport.hpp"
#include "QuarnPlatformAdapters/QuarnPlatformDNSServiceBackend.hpp"
#include "QuarnPlatformAdapters/tests/NamespaceShell.hpp"
#include "platform/dnssd/ServiceBrowse.hpp"
#include "platform/foundation/Base64.hpp"
#include "platform/foundation/DefaultsSuite.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/log/SystemLogger.hpp"
#include "test-support/TestSupport.hpp"

extern char** environ;

namespace quarn::adapters {
namespace {

namespace fs = std::filesystem;
namespace fd = platform::foundation;
namespace pc = platform::concurrency;
using boost::asio::awaitable;
using discoverytest::onMainExecutor;
using dnstest::shellOutput;
using NodeSession = std::shared_ptr<QuarnAuthenticatedSession>;

constexpr auto kNamespaceWait = std::chrono::seconds(30);

/// Starts a program with the given arguments, output to `log`; its pid, or -1.
pid_t spawnLogged(const std::vector<std::string>& arguments, const fs::path& log) {
  std::vector<char*> argv;
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds limit = kNamespaceWait) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

/// Who a node is: its device, key identifier and key, as a file the other side reads.
struct DeviceCard {
  fd::UUID deviceID;
  std::string keyID;
  fd::Bytes publicKey;
};

void writeCard(const fs::path& path, const DeviceCard& card) {
  const auto partial = path.string() + ".partial";
  {
    std::ofstream out(partial);
    out << card.deviceID.uuidString() << "\n" << card.keyID << "\n" << fd::base64Encode(card.publicKey) << "\n";
  }
  fs::rename(partial, path);
}

std::optional<DeviceCard> awaitCard(const fs::path& path) {
  std::optional<DeviceCard> card;
  waitUntil([&] {
    std::ifstream in(path);
    std::string id, key, publicKey;
    if (!(in >> id >> key >> publicKey)) return false;
    auto uuid = fd::UUID::parse(id);
    auto bytes = fd::base64Decode(publicKey);
    if (!uuid || !bytes) return false;
    card = DeviceCard{*uuid, key, *bytes};
    return true;
  });
  return card;
}

QuarnTrustedDevice trustedRecord(const DeviceCard& card, const std::string& name) {
  return QuarnTrustedDevice{card.deviceID, card.keyID, card.publicKey, name, DeviceType::mac, fd::Date::now()};
}

bool hasTransports(const QuarnPeer& peer) {
  bool tcp = false, udp = false;
  for (const auto& t : peer.advertisement().directTransports()) {
    tcp = tcp || t.transportKind == QuarnTransportKind::tcp;
    udp = udp || t.transportKind == QuarnTransportKind::udp;
  }
  return tcp && udp;
}

bool hasIPv4(const QuarnPeer& peer) {
  for (const auto& host : peer.backendResolvedAddresses())
    if (host.description().find(':') == std::string::npos) return true;
  return false;
}

template <typename Discovery>
std::optional<QuarnPeer> listedPeer(const std::shared_ptr<Discovery>& discovery, const fd::UUID& deviceID) {
  return onMainExecutor([&]() -> std::optional<QuarnPeer> {
    for (const auto& peer : discovery->discoveredPeers())
      if (peer.deviceID() == deviceID && hasIPv4(peer) && hasTransports(peer)) return peer;
    return std::nullopt;
  });
}

/// One node's part; the failure's text, or empty.
std::string runNamespaceNode(const std::string& role, const fs::path& dir) {
  const std::string other = role == "A" ? "B" : "A";
  fd::DefaultsSuite::setRootDirectory(dir / role / "defaults");
  auto identity = QuarnIdentityManager::inMemory();
  const DeviceCard own{fd::UUID::random(), identity->currentIdentity().keyID, identity->currentIdentity().publicKey};
  writeCard(dir / (role + ".card"), own);
  const auto peerCard = awaitCard(dir / (other + ".card"));
  if (!peerCard) return "no card from node " + other;
  auto trust = std::make_shared<quarn::testing::KeyTrustProvider>(std::set<std::string>{peerCard->keyID});
  QuarnTrustStore store(QuarnTrustStore::defaultStorageKey, std::string("group.namespace-node"));
  store.addTrustedDevice(trustedRecord(*peerCard, "Node " + other));
  std::optional<DeviceCard> forgedCard;
  if (role == "A") {
    forgedCard = awaitCard(dir / "F.card");
    if (!forgedCard) return "no card of the forged device";
    store.addTrustedDevice(trustedRecord(*forgedCard, "Elsewhere"));
  }

  auto configuration = QuarnNetworkConfiguration::defaultConfiguration();
  configuration.enableBonjour = true;
  configuration.enablePeerToPeer = false;
  auto node = QuarnNode::make(configuration, identity, trust, nullptr, &makePlatformDNSServiceBackend);
  struct Incoming {
    std::mutex lock;
    std::vector<NodeSession> sessions;
  };
  auto incoming = std::make_shared<Incoming>();
  const QuarnSessionHelloRequest hello(own.deviceID, "Node " + role, DeviceType::mac,
                                       QuarnPeerAdvertisement(3, own.deviceID, own.keyID, DeviceType::mac),
                                       QuarnSessionHelloRequest::defaultFeatures(), std::nullopt);
  QuarnNode::HelloProvider provider = [hello]() -> awaitable<QuarnSessionHelloRequest> { co_return hello; };
  QuarnNode::SessionHandler onSession = [incoming](NodeSession session) {
    {
      std::lock_guard guard(incoming->lock);
      incoming->sessions.push_back(session);
    }
    pc::spawnDetached(pc::poolExecutor(), [session] { return quarn::testing::echoFirstStream(session); });
  };
  (void)testsupport::runAwaitable(
      node->startAuthenticatedAdvertising("Node " + role, QuarnSessionEncryptionPolicy::required, provider, onSession));

  auto discovery = onMainExecutor([&] { return node->makeDiscovery(own.deviceID); });
  auto portable = std::make_shared<QuarnPortableDiscovery>(configuration.serviceType, true, false,
                                                           configuration.directConnectionPolicy, own.deviceID,
                                                           &makePlatformDNSServiceBackend);
  onMainExecutor([&] {
    discovery->startDiscovery();
    portable->startDiscovery();
  });
  std::string failure;
  std::optional<QuarnPeer> found, foundPortably;
  if (!waitUntil([&] {
        found = listedPeer(discovery, peerCard->deviceID);
        foundPortably = listedPeer(portable, peerCard->deviceID);
        return found && foundPortably;
      }))
    failure = std::string("node ") + other + " not discovered (avahi discovery " + (found ? "yes" : "no") +
              ", portable " + (foundPortably ? "yes" : "no") + ")";

  std::vector<NodeSession> outgoing;
  if (failure.empty()) {
    const std::vector<std::pair<QuarnPeer, QuarnTransportKind>> dials{{*found, QuarnTransportKind::tcp},
                                                                      {*foundPortably, QuarnTransportKind::udp}};
    for (const auto& [peer, kind] : dials) {
      try {
        auto session =
            testsupport::runAwaitable(node->connect(peer, kind, hello, QuarnSessionEncryptionPolicy::required, store));
        auto context = testsupport::runAwaitable(session->context());
        if (!context || !context->sessionEncrypted || context->peerIdentity.identityKeyID != peerCard->keyID)
          failure = "the " + rawValue(kind) + " session has the wrong key or no encryption";
        else if (testsupport::runAwaitable(quarn::testing::roundTrip(session, "echo " + rawValue(kind))) !=
                 "echo " + rawValue(kind))
          failure = "no echo over " + rawValue(kind);
        outgoing.push_back(session);
      } catch (...) {
        failure = "dialling over " + rawValue(kind) + " failed: " + fd::describe(std::current_exception());
      }
      if (!failure.empty()) break;
    }
  }
  if (failure.empty() && !waitUntil([&] {
        std::lock_guard guard(incoming->lock);
        return incoming->sessions.size() == 2;
      }))
    failure = "fewer than two incoming sessions";
  if (failure.empty()) {
    std::lock_guard guard(incoming->lock);
    std::set<QuarnTransportKind> kinds;
    for (const auto& session : incoming->sessions) {
      kinds.insert(session->transportKind());
      auto context = testsupport::runAwaitable(session->context());
      if (!context || context->peerIdentity.identityKeyID != peerCard->keyID) failure = "an incoming session's key";
    }
    if (kinds.size() != 2) failure = "the incoming sessions are not one TCP and one UDP session";
  }
  if (failure.empty() && forgedCard) {
    // The forged record names a trusted device and node B's key: it is
    // listed (as what it claims), and dialling it is not trusted.
    std::optional<QuarnPeer> forged;
    if (!waitUntil([&] {
          forged = onMainExecutor([&]() -> std::optional<QuarnPeer> {
            for (const auto& peer : discovery->discoveredPeers())
              if (peer.deviceID() == forgedCard->deviceID) return peer;
            return std::nullopt;
          });
          return forged.has_value() && hasIPv4(*forged);
        }))
      failure = "the forged record was not listed";
    else if (forged->advertisement().identityKeyID() != peerCard->keyID)
      failure = "the forged record's key is not the one it names";
    else
      for (auto kind : {QuarnTransportKind::tcp, QuarnTransportKind::udp}) {
        try {
          (void)testsupport::runAwaitable(
              node->connect(*forged, kind, hello, QuarnSessionEncryptionPolicy::required, store));
          failure = "a session to the forged record over " + rawValue(kind) + " was accepted";
        } catch (...) {
        }
      }
  }

  // The other side may still dial us: stay until it is done too.
  { std::ofstream(dir / (role + ".done")) << (failure.empty() ? "ok" : failure) << "\n"; }
  if (!waitUntil([&] { return fs::exists(dir / (other + ".done")); }) && failure.empty())
    failure = "node " + other + " did not finish";
  for (const auto& session : outgoing) testsupport::runAwaitable(session->cancel());
  onMainExecutor([&] {
    discovery->stopDiscovery();
    portable->stopDiscovery();
    portable.reset();
  });
  testsupport::runAwaitable(node->stopAdvertising());
  return failure;
}

/// Publishes `count` static services in side B (valid advertisements, each
/// its own device), or withdraws them with 0; B's daemon reloads them.
void setFlood(const fs::path& dir, int count) {
  const auto services = dir / "B" / "services";
  for (const auto& entry : fs::directory_iterator(services)) fs::remove(entry.path());
  for (int i = 0; i < count; ++i) {
    std::ofstream out(services / ("flood" + std::to_string(i) + ".service"));
    out << "<?xml version=\"1.0\" standalone='no'?>\n<service-group><name>Flood " << i << "</name><service><type>"
        << QuarnNetworkConfiguration::defaultConfiguration().serviceType << "</type><port>" << 20000 + i << "</port>";
    for (const auto& [key, value] :
         QuarnPeerAdvertisement(3, fd::UUID::random(), "flood" + std::to_string(i), DeviceType::mac).toTXTRecord())
      out << "<txt-record>" << key << "=" << value << "</txt-record>";
    out << "</service></service-group>\n";
  }
  pid_t daemonB = 0;
  std::ifstream(dir / "B" / "avahi.pid") >> daemonB;
  if (daemonB > 0) ::kill(daemonB, SIGHUP);
}

/// How many lines of B's daemon log so far contain `text`.
std::size_t linesInB(const fs::path& dir, const std::string& text) {
  std::ifstream in(dir / "B" / "avahi.log");
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);)
    if (line.find(text) != std::string::npos) ++count;
  return count;
}

/// Waits until `done` holds. Under load that can take longer than one wait:
/// up to five, until `progress` stays still for two in a row. A resolve that
/// the loaded daemon left unanswered is asked again only at the browse's
/// refresh, a minute after its start, so one still wait is not yet the end.
bool awaitWithProgress(const std::function<bool()>& done, const std::function<std::size_t()>& progress) {
  int stillWindows = 0;
  for (int window = 0; window < 5; ++window) {
    const auto start = progress();
    if (waitUntil(done)) return true;
    stillWindows = progress() == start ? stillWindows + 1 : 0;
    if (stillWindows == 2) return false;
  }
  return false;
}

/// The last 4,000 bytes of a file.
std::string tailOf(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  auto all = text.str();
  return all.size() > 4000 ? all.substr(all.size() - 4000) : all;
}

/// The last lines of side `side`'s daemon log that say more than that a service was established.
std::string daemonLines(const fs::path& dir, const std::string& side) {
  std::deque<std::string> lines;
  std::ifstream in(dir / side / "avahi.log");
  for (std::string line; std::getline(in, line);) {
    if (line.find("successfully established") != std::string::npos) continue;
    lines.push_back(line);
    if (lines.size() > 20) lines.pop_front();
  }
  std::string text = side + "'s daemon's other lines end:";
  for (const auto& line : lines) text += "\n" + line;
  return text;
}

/// Publishes `count` services in B and waits until B's daemon has established them all. The failure's
/// text (how far B's daemon got, and the last of its log lines that say anything else), or empty.
std::string floodPublished(const fs::path& dir, int count) {
  const std::string text = "successfully established";
  const auto before = linesInB(dir, text);
  const auto expected = before + static_cast<std::size_t>(count);
  setFlood(dir, count);
  if (awaitWithProgress([&] { return linesInB(dir, text) >= expected; }, [&] { return linesInB(dir, text); }))
    return {};
  return "B did not publish the flood: " + std::to_string(linesInB(dir, text) - before) + " of " +
         std::to_string(count) + " established; " + daemonLines(dir, "B");
}

/// The flood's part, in A: three browses in one process (as both
/// discoveries make) follow a flood of 2,000 instances. Each resolves the
/// 1,024 it follows (none is starved of the daemon's resolvers), never
/// more, and says once that it ignores the rest. Then A's daemon is lost
/// with all their resolvers: the browses fail and are cancelled (what the
/// lost client freed is not freed again), the daemon comes back, and three
/// new browses do the same again, with memory where it was after the first
/// round. The failure's text, or empty.
std::string runFloodNode(const fs::path& dir) {
  constexpr std::size_t cap = 1'024;
  std::atomic<int> capLines{0};
  const auto hook = platform::log::installCaptureHook([&](const platform::log::CapturedLine& line) {
    if (line.message.find("follows 1024 instances already; ignoring newer ones") != std::string::npos) ++capLines;
  });
  struct Followed {
    std::mutex lock;
    std::set<std::string> names;
    std::size_t most = 0;
    bool failed = false;
  };
  std::array<Followed, 3> followed;
  std::vector<std::unique_ptr<platform::dnssd::ServiceBrowse>> browses;
  auto startBrowses = [&]() -> std::string {
    for (auto& one : followed) {
      {
        std::lock_guard guard(one.lock);
        one.names.clear();
        one.failed = false;
      }
      browses.push_back(
          std::make_unique<platform::dnssd::ServiceBrowse>([&one](platform::dnssd::ServiceBrowseEvent event) {
            std::lock_guard guard(one.lock);
            using Kind = platform::dnssd::ServiceBrowseEvent::Kind;
            if (event.kind == Kind::resolved) one.names.insert(event.record.name);
            if (event.kind == Kind::removed) one.names.erase(event.record.name);
            if (event.kind == Kind::failed) one.failed = true;
            one.most = std::max(one.most, one.names.size());
          }));
      const auto type = QuarnNetworkConfiguration::defaultConfiguration().serviceType + ".local";
      if (auto status = browses.back()->start(type); status != 0)
        return "a browse did not start: status " + std::to_string(status);
    }
    return {};
  };
  auto each = [&](auto holds) {
    for (auto& one : followed) {
      std::lock_guard guard(one.lock);
      if (!holds(one)) return false;
    }
    return true;
  };
  auto listed = [&] {
    std::string text;
    for (auto& one : followed) {
      std::lock_guard guard(one.lock);
      text += " " + std::to_string(one.names.size());
    }
    return text;
  };
  auto followedInAll = [&] {
    std::size_t total = 0;
    for (auto& one : followed) {
      std::lock_guard guard(one.lock);
      total += one.names.size();
    }
    return total;
  };
  auto round = [&](int number) {
    if (auto failure = startBrowses(); !failure.empty()) return failure;
    if (!awaitWithProgress(
            [&] { return each([](Followed& one) { return one.names.size() == cap; }) && capLines == 3 * number; },
            followedInAll))
      return "round " + std::to_string(number) + ": the browses follow" + listed() + " instances, " +
             std::to_string(capLines.load()) + " cap lines; " + daemonLines(dir, "A");
    return std::string();
  };

  std::string failure = floodPublished(dir, 2'000);
  if (failure.empty()) failure = round(1);
  const long afterFirst = testsupport::residentBytes();
  if (failure.empty()) {
    pid_t daemonA = 0;
    std::ifstream(dir / "A" / "avahi.pid") >> daemonA;
    if (daemonA <= 0 || ::kill(daemonA, SIGTERM) != 0) failure = "A's daemon could not be stopped";
  }
  if (failure.empty() && !waitUntil([&] { return each([](Followed& one) { return one.failed; }); }))
    failure = "the lost daemon did not fail every browse";
  for (auto& browse : browses) browse->cancel();
  browses.clear();
  if (failure.empty()) {
    const char* tag = std::getenv("QUARN_NODE_TAG");
    auto restarted = shellOutput(std::string(QUARN_ADAPTERS_TEST_DIR) + "/dnssd_namespaces.sh start-daemon " +
                                 dir.string() + " " + (tag ? tag : "") + " A; echo status=$?");
    if (restarted.find("status=0") == std::string::npos) failure = "A's daemon did not come back: " + restarted;
  }
  if (failure.empty()) failure = round(2);
  const long growth = testsupport::residentBytes() - afterFirst;
  std::cout << "flood: memory growth over the second round " << growth / 1024 << " KiB" << std::endl;
  for (auto& one : followed) {
    std::lock_guard guard(one.lock);  // the second round's browses still report
    if (failure.empty() && one.most > cap) failure = "a browse followed " + std::to_string(one.most) + " at once";
  }
  if (failure.empty() && testsupport::residentGrowthIsBounded() && growth > 8L * 1024 * 1024)
    failure = "resident memory grew by " + std::to_string(growth / 1024) + " KiB over the second round";
  for (auto& browse : browses) browse->cancel();
  platform::log::removeCaptureHook(hook);
  return failure;
}

/// The namespaces, their daemons, the helpers and the forger, all stopped by pid on the way out.
struct NamespaceLab {
  fs::path dir = fs::temp_directory_path() / ("qdisc-" + std::to_string(::getpid()));
  std::string tag = "d" + std::to_string(::getpid() % 10000);
  std::string script = std::string(QUARN_ADAPTERS_TEST_DIR) + "/dnssd_namespaces.sh";
  std::vector<pid_t> children;
  bool up = false;

  std::string bringUp() {
    fs::create_directories(dir);
    auto out = shellOutput(script + " up " + dir.string() + " " + tag + "; echo status=$?");
    up = true;
    return out.find("status=0") == std::string::npos ? out : std::string();
  }
  std::vector<std::string> inNamespace(const std::string& side, std::vector<std::string> command) const {
    std::vector<std::string> line{"ip",   "netns",
                                  "exec", "qd" + tag + side,
                                  "env",  "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (dir / side / "bus.sock").string()};
    line.insert(line.end(), command.begin(), command.end());
    return line;
  }
  ~NamespaceLab() {
    for (auto pid : children)
      if (pid > 0) ::kill(pid, SIGKILL);
    for (auto pid : children)
      if (pid > 0) ::waitpid(pid, nullptr, 0);
    if (up) shellOutput(script + " down " + dir.string() + " " + tag);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

/// Why namespace tests cannot run here, or empty where they can (and so must pass).
std::string namespacesUnavailable() {
  if (::geteuid() != 0) return "network namespaces need root";
  const auto probe = "qdprobe" + std::to_string(::getpid());
  if (shellOutput("ip netns add " + probe + " && ip netns del " + probe + " && echo works").find("works") ==
      std::string::npos)
    return "network namespaces do not work here";
  return {};
}

std::string selfPath() {
  char self[4096] = {};
  const auto length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  return length > 0 ? std::string(self, length) : std::string();
}

/// Runs this executable's helper test in namespace `side` with the environment given; its pid.
pid_t spawnHelper(NamespaceLab& lab, const std::string& side, const std::vector<std::string>& environment) {
  std::vector<std::string> command = environment;
  command.insert(command.end(),
                 {"QUARN_NODE_DIR=" + lab.dir.string(), "QRAN_LOG=discovery,transport", selfPath(),
                  "--gtest_also_run_disabled_tests", "--gtest_filter=DiscoveryNamespaceHelper.DISABLED_Run"});
  auto pid = spawnLogged(lab.inNamespace(side, command), lab.dir / (side + ".log"));
  if (pid > 0) lab.children.push_back(pid);
  return pid;
}

/// Waits for the helper `pid` (bounded) and checks that it ran and passed.
void expectHelperPassed(NamespaceLab& lab, std::size_t index, const std::string& side, std::chrono::seconds limit) {
  int status = -1;
  const auto pid = lab.children[index];
  const bool ended = waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
  ASSERT_TRUE(ended) << "node " << side << " did not end:\n" << tailOf(lab.dir / (side + ".log"));
  lab.children[index] = -1;
  const auto log = tailOf(lab.dir / (side + ".log"));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "node " << side << ":\n" << log;
  // A helper that ran nothing, or skipped, also ends well.
  EXPECT_NE(log.find("[  PASSED  ] 1 test."), std::string::npos) << log;
  EXPECT_EQ(log.find("SKIPPED"), std::string::npos) << log;
  if (std::getenv("QUARN_NODE_NAMESPACE_SHOW")) std::cout << log;
}

}  // namespace

TEST(DiscoveryNamespaces, TwoNodesFindEachOtherWithBothDiscoveriesAndOpenEncryptedSessions) {
  if (auto reason = namespacesUnavailable(); !reason.empty()) GTEST_SKIP() << reason;

  NamespaceLab lab;
  ASSERT_EQ(lab.bringUp(), "") << "the namespaces or daemons did not come up";
  auto forgedIdentity = QuarnIdentityManager::inMemory();
  const DeviceCard forged{fd::UUID::random(), forgedIdentity->currentIdentity().keyID,
                          forgedIdentity->currentIdentity().publicKey};
  writeCard(lab.dir / "F.card", forged);

  for (const std::string side : {"A", "B"}) ASSERT_GT(spawnHelper(lab, side, {"QUARN_NODE_HELPER=" + side}), 0);

  // The forger, in B's namespace: a trusted device's id, B's key, bogus ports.
  const auto nodeB = awaitCard(lab.dir / "B.card");
  ASSERT_TRUE(nodeB) << tailOf(lab.dir / "B.log");
  auto txt = QuarnPeerAdvertisement(3, forged.deviceID, nodeB->keyID, DeviceType::mac, std::nullopt, std::nullopt,
                                    std::nullopt, std::nullopt,
                                    {QuarnDirectTransportAdvertisement(QuarnTransportKind::tcp, 9),
                                     QuarnDirectTransportAdvertisement(QuarnTransportKind::udp, 9)})
                 .toTXTRecord();
  std::vector<std::string> publish{"avahi-publish", "-s", "Forged Node",
                                   QuarnNetworkConfiguration::defaultConfiguration().serviceType, "9"};
  for (const auto& [key, value] : txt) publish.push_back(key + "=" + value);
  auto forger = spawnLogged(lab.inNamespace("B", publish), lab.dir / "forger.log");
  ASSERT_GT(forger, 0);
  lab.children.push_back(forger);

  // Each helper waits at most 30 s at each of its steps.
  expectHelperPassed(lab, 0, "A", std::chrono::seconds(150));
  expectHelperPassed(lab, 1, "B", std::chrono::seconds(150));
}

TEST(DiscoveryNamespaces, TwoThousandInstancesHoldEveryBrowseOfAProcessAtItsCapAcrossALostDaemonWithFlatMemory) {
  if (auto reason = namespacesUnavailable(); !reason.empty()) GTEST_SKIP() << reason;
  NamespaceLab lab;
  ASSERT_EQ(lab.bringUp(), "") << "the namespaces or daemons did not come up";
  ASSERT_GT(spawnHelper(lab, "A", {"QUARN_NODE_HELPER=flood", "QUARN_NODE_TAG=" + lab.tag}), 0);
  // Each step waits at most 30 s (B publishing and the browses resolving: up to four while they get on).
  expectHelperPassed(lab, 0, "A", std::chrono::seconds(500));
}

TEST(DiscoveryNamespaceHelper, DISABLED_Run) {
  const char* role = std::getenv("QUARN_NODE_HELPER");
  const char* dir = std::getenv("QUARN_NODE_DIR");
  if (!role || !dir) GTEST_SKIP() << "runs only as the helper of DiscoveryNamespaces";
  EXPECT_EQ(std::string(role) == "flood" ? runFloodNode(dir) : runNamespaceNode(role, dir), "");
}

}  // namespace quarn::adapters
