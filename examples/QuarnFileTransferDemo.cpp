// The library's main job in one program: two nodes, each with its own
// signing identity and trusting only the other's key, open an encrypted
// session, and one sends a file to the other with the transfer engine.
// Progress goes to the terminal, one line per side redrawn in place (plain
// lines when the output is not a terminal); at the end both sides print the
// SHA-256 of what they hold (the receiver's is the digest its engine
// checked the stored bytes against) and the transfer's rate.
//
//   quarn-file-transfer-demo FILE INBOX     # both nodes on 127.0.0.1; INBOX: an existing directory
//
// With real discovery, each node runs as a process of its own (one avahi
// client per process), on a network where avahi-daemon runs (as two
// network namespaces that examples/transfer_demo_namespaces.sh makes):
// the receiver advertises itself over DNS-SD, the sender finds it by
// browsing and dials the address and port it advertises. CARDS is a
// directory both can read, where each writes its device and key
// identifiers for the other to trust, in place of pairing.
//
//   quarn-file-transfer-demo --discovery receive INBOX CARDS
//   quarn-file-transfer-demo --discovery send FILE CARDS
//
// Exit status 0 when the receiver completed and both digests agree (in the
// discovery mode: when this side's part completed).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "Quarn/node/QuarnNode.hpp"
#include "Quarn/security/QuarnTrustStore.hpp"
#include "Quarn/transfer/QuarnFileTransferSink.hpp"
#include "Quarn/transfer/QuarnFileTransferSource.hpp"
#include "Quarn/transfer/QuarnTransferEngine.hpp"
#include "QuarnPlatformAdapters/QuarnPlatformDNSServiceBackend.hpp"
#include "platform/concurrency/Actor.hpp"
#include "platform/concurrency/BlockingWork.hpp"
#include "platform/concurrency/DeadlineRace.hpp"
#include "platform/concurrency/OneShot.hpp"
#include "platform/concurrency/Runtime.hpp"
#include "platform/concurrency/Sleep.hpp"
#include "platform/concurrency/Task.hpp"
#include "platform/crypto/SHA256.hpp"
#include "platform/foundation/DefaultsSuite.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/RandomAccessFile.hpp"
#include "platform/log/SystemLogger.hpp"

namespace {

using boost::asio::awaitable;
using quarn::QuarnTransferState;
namespace fs = std::filesystem;
namespace pc = platform::concurrency;
namespace pf = platform::foundation;

/// Trusts exactly the key it was given: the other node's, as a trust store would after pairing.
class OneKeyTrust final : public quarn::QuarnTrustProvider {
 public:
  explicit OneKeyTrust(std::string keyID) : keyID_(std::move(keyID)) {}
  awaitable<quarn::QuarnTrustDecision> evaluateTrust(quarn::QuarnPeerIdentity identity) override {
    const bool known = identity.identityKeyID && *identity.identityKeyID == keyID_;
    co_return known ? quarn::QuarnTrustDecision::trusted() : quarn::QuarnTrustDecision::denied();
  }
  awaitable<void> grantTrust(quarn::QuarnPeerIdentity) override { co_return; }
  awaitable<void> revokeTrust(pf::UUID) override { co_return; }

 private:
  std::string keyID_;
};

using Clock = std::chrono::steady_clock;

/// Each side's progress: on a terminal one line per side, redrawn in place
/// at most ten times a second (and at every change of state), below any log
/// line echoed meanwhile; elsewhere (CTest, a pipe) a plain line per event.
/// Any thread.
class ProgressDisplay {
 public:
  explicit ProgressDisplay(std::vector<std::string> sides)
      : sides_(std::move(sides)), terminal_(::isatty(STDOUT_FILENO) == 1) {
    // A log line echoed to the terminal stands where the lines were: draw them anew below it.
    if (terminal_)
      logHook_ = platform::log::installCaptureHook([this](const platform::log::CapturedLine&) {
        std::lock_guard guard(lock_);
        drawn_ = false;
      });
  }
  ~ProgressDisplay() {
    if (logHook_) platform::log::removeCaptureHook(*logHook_);
  }
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  void show(const std::string& side, const quarn::QuarnTransferProgress& progress) {
    std::lock_guard guard(lock_);
    const auto now = Clock::now();
    auto& line = lines_[side];
    // Rates count from the first moment bytes flow, not from the offer.
    if (!line.started && progress.state == QuarnTransferState::transferring) {
      line.started = true;
      line.startedAt = now;
      line.startBytes = progress.bytesTransferred;
    }
    const bool stateChanged = line.text.empty() || progress.state != line.state;
    line.state = progress.state;
    line.text = describe(side, progress, line, now);
    if (!terminal_) {
      std::printf("%s\n", line.text.c_str());
      std::fflush(stdout);
      return;
    }
    if (!stateChanged && now - lastDrawnAt_ < std::chrono::milliseconds(100)) return;
    lastDrawnAt_ = now;
    redraw();
  }

  /// Leaves the cursor below the progress lines.
  void finish() {
    std::lock_guard guard(lock_);
    if (terminal_ && drawn_) redraw();
    drawn_ = false;
  }

 private:
  struct Line {
    bool started = false;
    Clock::time_point startedAt;
    std::uint64_t startBytes = 0;
    QuarnTransferState state = QuarnTransferState::offered;
    std::string text;
  };

  static std::string describe(const std::string& side, const quarn::QuarnTransferProgress& progress, const Line& line,
                              Clock::time_point now) {
    const double mib = 1024.0 * 1024.0;
    const double share = progress.totalBytes == 0 ? 100.0
                                                  : 100.0 * static_cast<double>(progress.bytesTransferred) /
                                                        static_cast<double>(progress.totalBytes);
    char text[256];
    std::snprintf(text, sizeof text, "%-8s %-20s %12llu / %llu bytes (%5.1f %%)", side.c_str(),
                  std::string(pf::rawValue(progress.state)).c_str(),
                  static_cast<unsigned long long>(progress.bytesTransferred),
                  static_cast<unsigned long long>(progress.totalBytes), share);
    std::string out = text;
    const double seconds = line.started ? std::chrono::duration<double>(now - line.startedAt).count() : 0.0;
    const auto moved = progress.bytesTransferred > line.startBytes ? progress.bytesTransferred - line.startBytes : 0;
    if (seconds > 0 && moved > 0) {
      const double rate = static_cast<double>(moved) / seconds;
      const double left =
          static_cast<double>(progress.totalBytes - std::min(progress.totalBytes, progress.bytesTransferred)) / rate;
      std::snprintf(text, sizeof text, "  %8.1f MiB/s", rate / mib);
      out += text;
      if (progress.bytesTransferred < progress.totalBytes) out += "  " + clockText(left) + " left";
    }
    return out;
  }

  static std::string clockText(double seconds) {
    const auto whole = static_cast<long long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
  }

  // Under lock_: moves up over the lines drawn before and draws each side's again.
  void redraw() {
    std::string out;
    if (drawn_) out += "\x1b[" + std::to_string(sides_.size()) + "F";
    for (const auto& side : sides_) {
      out += "\x1b[2K";
      if (auto it = lines_.find(side); it != lines_.end()) out += it->second.text;
      out += "\n";
    }
    drawn_ = true;
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  }

  const std::vector<std::string> sides_;
  const bool terminal_;
  std::mutex lock_;
  std::map<std::string, Line> lines_;
  Clock::time_point lastDrawnAt_;
  bool drawn_ = false;
  std::optional<platform::log::CaptureToken> logHook_;
};

awaitable<QuarnTransferState> showProgress(std::shared_ptr<ProgressDisplay> display, std::string side,
                                           quarn::QuarnOutgoingTransfer::ProgressStream stream);

/// How the receiver's transfer ended: its last state, the digest the
/// engine checked the stored bytes against (none when the offer carried
/// none), and where the file is.
struct Received {
  QuarnTransferState state = QuarnTransferState::offered;
  std::optional<std::string> verifiedDigest;
  fs::path stored;
};

/// The receiving side of a node: one engine per incoming session, taking
/// the first offer into the inbox and showing its progress; `received` says
/// how it ended.
struct Receiving {
  Receiving(fs::path inbox, std::shared_ptr<ProgressDisplay> display)
      : inbox(std::move(inbox)), display(std::move(display)) {}
  fs::path inbox;
  std::shared_ptr<ProgressDisplay> display;
  pc::OneShot<Received> received;
  std::shared_ptr<std::vector<std::shared_ptr<quarn::QuarnTransferEngine>>> engines =
      std::make_shared<std::vector<std::shared_ptr<quarn::QuarnTransferEngine>>>();

  quarn::QuarnNode::SessionHandler sessionHandler() const {
    return [received = received, engines = engines, inbox = inbox,
            display = display](std::shared_ptr<quarn::QuarnAuthenticatedSession> session) {
      // The session's kept streams: the sender may have offered before this runs.
      auto engine = quarn::QuarnTransferEngine::make(session, {}, {.incomingStreams = session->incomingStreams()});
      engines->push_back(engine);
      auto take = [engine, received, inbox, display]() -> awaitable<void> {
        auto offers = engine->incomingTransfers();
        auto incoming = co_await offers.next();
        if (!incoming) co_return;
        const auto offer = (*incoming)->offer();
        auto sink = co_await quarn::QuarnFileTransferSink::openInDirectory(inbox, offer.logicalName);
        co_await (*incoming)->accept(sink, 0);
        const std::string side = "receiver";
        auto progress = (*incoming)->progressEvents();
        Received outcome;
        outcome.state = co_await showProgress(display, side, progress);
        outcome.stored = inbox / offer.logicalName;
        // The engine completes a transfer only when the stored bytes match the
        // offer's digest: that digest is what the receiver holds.
        if (outcome.state == QuarnTransferState::completed && offer.sha256Hex) {
          auto digest = *offer.sha256Hex;
          std::transform(digest.begin(), digest.end(), digest.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
          outcome.verifiedDigest = digest;
        }
        received.resume(std::move(outcome));
      };
      pc::spawnDetached(pc::poolExecutor(), std::move(take));
    };
  }
  /// Ends the sessions the engines run on.
  awaitable<void> endSessions() const {
    for (const auto& engine : *engines) co_await engine->session()->cancel();
  }
};

struct Device {
  std::string name;
  std::shared_ptr<quarn::QuarnIdentityManager> identity = quarn::QuarnIdentityManager::inMemory();
  pf::UUID deviceID = pf::UUID::random();
  std::shared_ptr<OneKeyTrust> trust;
  std::shared_ptr<quarn::QuarnNode> node;

  quarn::QuarnSessionHelloRequest hello() const {
    quarn::QuarnPeerAdvertisement advertisement(3, deviceID, identity->currentIdentity().keyID, quarn::DeviceType::mac);
    return quarn::QuarnSessionHelloRequest(deviceID, name, quarn::DeviceType::mac, advertisement,
                                           quarn::QuarnSessionHelloRequest::defaultFeatures(), std::nullopt);
  }
  /// Advertises the node with encryption required; the ports it listens on.
  awaitable<quarn::QuarnNode::PortMap> advertise(const Receiving& receiving) const {
    auto ownHello = hello();
    auto helloProvider = [ownHello]() -> awaitable<quarn::QuarnSessionHelloRequest> { co_return ownHello; };
    co_return co_await node->startAuthenticatedAdvertising(name, quarn::QuarnSessionEncryptionPolicy::required,
                                                           helloProvider, receiving.sessionHandler());
  }
};

quarn::QuarnNetworkConfiguration loopbackConfiguration() {
  auto configuration = quarn::QuarnNetworkConfiguration::defaultConfiguration();
  configuration.enableBonjour = false;
  configuration.enablePeerToPeer = false;
  configuration.enabledDirectTransports = {quarn::QuarnTransportKind::tcp};
  configuration.controlPort = 0;  // any free port
  configuration.dataPort = 0;
  configuration.udpPort = 0;
  configuration.overlayProbePort = std::nullopt;
  return configuration;
}

/// The SHA-256 of a file, read in 1 MiB pieces on the blocking-work pool.
awaitable<std::string> fileDigest(fs::path path) {
  // g++ 12: a coroutine hands on named values only, never a temporary lambda.
  auto digest = [path] {
    auto file = pf::RandomAccessFile::open(path, pf::RandomAccessFile::Mode::readOnly);
    platform::crypto::SHA256 hasher;
    for (std::uint64_t at = 0;;) {
      auto bytes = file.read(at, 1024 * 1024);
      if (bytes.empty()) break;
      hasher.update(bytes);
      at += bytes.size();
    }
    return pf::hexLower(hasher.finalize());
  };
  co_return co_await pc::runBlockingWork(std::move(digest));
}

/// Shows one side's progress until its end; its last state.
awaitable<QuarnTransferState> showProgress(std::shared_ptr<ProgressDisplay> display, std::string side,
                                           quarn::QuarnOutgoingTransfer::ProgressStream stream) {
  QuarnTransferState last = QuarnTransferState::offered;
  while (auto next = co_await stream.next()) {
    last = next->state;
    display->show(side, *next);
  }
  co_return last;
}

/// What the receiver holds: the digest its engine verified, or, for an
/// offer without one, the stored file's own.
awaitable<std::string> receivedDigest(const Received& received) {
  if (received.verifiedDigest) co_return *received.verifiedDigest;
  co_return co_await fileDigest(received.stored);
}

void printRate(std::uint64_t bytes, Clock::duration taken) {
  const double seconds = std::chrono::duration<double>(taken).count();
  std::printf("Transferred %llu bytes in %.2f s (%.1f MiB/s)\n", static_cast<unsigned long long>(bytes), seconds,
              seconds > 0 ? static_cast<double>(bytes) / (1024.0 * 1024.0) / seconds : 0.0);
}

awaitable<int> run(fs::path file, fs::path inbox) {
  Device sender, receiver;
  sender.name = "Sender";
  receiver.name = "Receiver";
  sender.trust = std::make_shared<OneKeyTrust>(receiver.identity->currentIdentity().keyID);
  receiver.trust = std::make_shared<OneKeyTrust>(sender.identity->currentIdentity().keyID);
  sender.node = quarn::QuarnNode::make(loopbackConfiguration(), sender.identity, sender.trust);
  receiver.node = quarn::QuarnNode::make(loopbackConfiguration(), receiver.identity, receiver.trust);

  // The receiver: one engine per incoming session, taking every offer into the inbox.
  auto display = std::make_shared<ProgressDisplay>(std::vector<std::string>{"sender", "receiver"});
  Receiving receiving(inbox, display);
  const auto ports = co_await receiver.advertise(receiving);
  const auto port = ports.at(quarn::QuarnTransportKind::tcp);
  std::printf("Receiver listens on 127.0.0.1:%u (key %s)\n", port, receiver.identity->currentIdentity().keyID.c_str());

  // The sender: an encrypted session to the key it trusts, then the offer.
  quarn::QuarnNode::ConnectOptions options;
  options.expectedPeerIdentityKeyID = receiver.identity->currentIdentity().keyID;
  const auto endpoint =
      quarn::networking::QuarnNetworkEndpoint::makeHostPort(quarn::networking::QuarnNetworkHost("127.0.0.1"), port);
  const auto hello = sender.hello();
  auto session = co_await sender.node->connect(endpoint, quarn::QuarnTransportKind::tcp, hello,
                                               quarn::QuarnSessionEncryptionPolicy::required, options);
  std::printf("Sender has an encrypted session to %s\n", receiver.name.c_str());
  auto engine = quarn::QuarnTransferEngine::make(session);
  const auto sentDigest = co_await fileDigest(file);
  auto source = co_await quarn::QuarnFileTransferSource::open(file);
  auto offer = quarn::QuarnTransferOffer::make(pf::UUID::random(), file.filename().string(), source->byteLength(),
                                               "application/octet-stream", sentDigest, {});
  const auto offeredAt = Clock::now();
  auto outgoing = co_await engine->offerTransfer(offer, source);
  const std::string side = "sender";
  auto progress = outgoing->progressEvents();
  const auto sent = co_await showProgress(display, side, progress);
  const auto got = co_await receiving.received.wait();
  const auto taken = Clock::now() - offeredAt;
  display->finish();

  std::printf("sender   SHA-256 %s  %s\n", sentDigest.c_str(), file.c_str());
  int status = sent == QuarnTransferState::completed && got.state == QuarnTransferState::completed ? 0 : 1;
  if (got.state == QuarnTransferState::completed) {
    const auto storedDigest = co_await receivedDigest(got);
    std::printf("receiver SHA-256 %s  %s\n", storedDigest.c_str(), got.stored.c_str());
    if (storedDigest != sentDigest) status = 1;
    printRate(source->byteLength(), taken);
  }
  std::fflush(nullptr);
  co_await session->cancel();
  co_await receiver.node->stopAdvertising();
  co_return status;
}

/// Who a node is, as the other side reads it from the cards directory: its
/// device identifier (to find it among the discovered peers) and its key
/// identifier (to trust it), in place of pairing.
struct Card {
  pf::UUID deviceID;
  std::string keyID;
};

void writeCard(const fs::path& path, const Device& device) {
  const auto partial = path.string() + ".partial";
  {
    std::ofstream out(partial);
    out << device.deviceID.uuidString() << "\n" << device.identity->currentIdentity().keyID << "\n";
  }
  fs::rename(partial, path);
}

/// The other side's card, once it is there (at most 30 s).
awaitable<Card> awaitCard(fs::path path) {
  for (int attempt = 0; attempt < 300; ++attempt) {
    std::ifstream in(path);
    std::string id, key;
    if (in >> id >> key) {
      if (auto uuid = pf::UUID::parse(id)) co_return Card{*uuid, key};
    }
    co_await pc::sleepFor(std::chrono::milliseconds(100));
  }
  throw std::runtime_error("no card at " + path.string());
}

/// The configuration of a node that advertises and browses over DNS-SD (TCP only, any free port).
quarn::QuarnNetworkConfiguration discoveryConfiguration() {
  auto configuration = loopbackConfiguration();
  configuration.enableBonjour = true;
  return configuration;
}

/// One node of the pair: `role` is "receive" or "send".
awaitable<Device> discoveringDevice(std::string name, const fs::path& cards, std::string own, std::string other,
                                    Card& peer) {
  Device device;
  device.name = std::move(name);
  writeCard(cards / (own + ".card"), device);
  peer = co_await awaitCard(cards / (other + ".card"));
  device.trust = std::make_shared<OneKeyTrust>(peer.keyID);
  device.node = quarn::QuarnNode::make(discoveryConfiguration(), device.identity, device.trust, nullptr,
                                       &quarn::adapters::makePlatformDNSServiceBackend);
  co_return device;
}

awaitable<int> receiveDiscovered(fs::path inbox, fs::path cards) {
  Card peer;
  auto receiver = co_await discoveringDevice("Receiver", cards, "receiver", "sender", peer);
  auto display = std::make_shared<ProgressDisplay>(std::vector<std::string>{"receiver"});
  Receiving receiving(inbox, display);
  (void)co_await receiver.advertise(receiving);
  std::printf("Receiver advertises itself over DNS-SD as \"%s\" (key %s)\n", receiver.name.c_str(),
              receiver.identity->currentIdentity().keyID.c_str());
  std::fflush(stdout);
  const auto got = co_await receiving.received.wait();
  display->finish();
  int status = got.state == QuarnTransferState::completed ? 0 : 1;
  if (got.state == QuarnTransferState::completed) {
    const auto storedDigest = co_await receivedDigest(got);
    std::printf("receiver SHA-256 %s  %s\n", storedDigest.c_str(), got.stored.c_str());
  }
  std::fflush(nullptr);
  // The sender waits for this end of its session.
  co_await receiving.endSessions();
  co_await receiver.node->stopAdvertising();
  co_return status;
}

/// The receiver among the discovered peers once it is there with a TCP port and an address (at most 30 s).
awaitable<quarn::QuarnPeer> discoverPeer(std::shared_ptr<quarn::QuarnNode> node, Card card, pf::UUID own) {
  auto start = [node, own]() -> awaitable<void> {
    node->makeDiscovery(own)->startDiscovery();
    co_return;
  };
  co_await pc::runOn(pc::mainExecutor(), std::move(start));
  for (int attempt = 0; attempt < 300; ++attempt) {
    auto look = [node, card]() -> awaitable<std::optional<quarn::QuarnPeer>> {
      for (const auto& peer : node->makeDiscovery()->discoveredPeers()) {
        if (peer.deviceID() != card.deviceID || peer.backendResolvedAddresses().empty()) continue;
        for (const auto& transport : peer.advertisement().directTransports())
          if (transport.transportKind == quarn::QuarnTransportKind::tcp) co_return peer;
      }
      co_return std::nullopt;
    };
    auto found = co_await pc::runOn(pc::mainExecutor(), std::move(look));
    if (found) co_return *found;
    co_await pc::sleepFor(std::chrono::milliseconds(100));
  }
  throw std::runtime_error("the receiver was not discovered within 30 s");
}

awaitable<int> sendDiscovered(fs::path file, fs::path cards) {
  Card peer;
  auto sender = co_await discoveringDevice("Sender", cards, "sender", "receiver", peer);
  const auto found = co_await discoverPeer(sender.node, peer, sender.deviceID);
  std::printf("Sender discovered \"%s\" at %s\n", found.name().c_str(),
              found.backendResolvedAddresses().front().description().c_str());
  // The key is pinned to the receiver's card; the trust store is the
  // sender's own, kept beside the cards.
  pf::DefaultsSuite::setRootDirectory(cards / "sender-defaults");
  quarn::QuarnTrustStore store(quarn::QuarnTrustStore::defaultStorageKey, std::nullopt);
  quarn::QuarnNode::ConnectOptions options;
  options.expectedPeerIdentityKeyID = peer.keyID;
  auto session = co_await sender.node->connect(found, quarn::QuarnTransportKind::tcp, sender.hello(),
                                               quarn::QuarnSessionEncryptionPolicy::required, store, options);
  std::printf("Sender has an encrypted session to %s\n", found.name().c_str());
  auto engine = quarn::QuarnTransferEngine::make(session);
  const auto sentDigest = co_await fileDigest(file);
  auto source = co_await quarn::QuarnFileTransferSource::open(file);
  auto offer = quarn::QuarnTransferOffer::make(pf::UUID::random(), file.filename().string(), source->byteLength(),
                                               "application/octet-stream", sentDigest, {});
  auto states = co_await session->makeStateObserver();
  auto display = std::make_shared<ProgressDisplay>(std::vector<std::string>{"sender"});
  const auto offeredAt = Clock::now();
  auto outgoing = co_await engine->offerTransfer(offer, source);
  const std::string side = "sender";
  auto progress = outgoing->progressEvents();
  const auto sent = co_await showProgress(display, side, progress);
  const auto taken = Clock::now() - offeredAt;
  display->finish();
  std::printf("sender   SHA-256 %s  %s\n", sentDigest.c_str(), file.c_str());
  if (sent == QuarnTransferState::completed) printRate(source->byteLength(), taken);
  std::fflush(nullptr);
  // The receiver ends the session once it has stored and checked the file
  // (at most 30 s more): ending it here could cut the end of the data.
  auto ended = [states]() -> awaitable<void> {
    while (auto state = co_await states.next())
      if (state->kind() == quarn::QuarnAuthenticatedSessionState::Kind::cancelled ||
          state->kind() == quarn::QuarnAuthenticatedSessionState::Kind::failed)
        co_return;
  };
  pc::DeadlineRaceOptions deadline;
  deadline.timeoutError = [] { return std::make_exception_ptr(std::runtime_error("the receiver kept the session")); };
  try {
    co_await pc::raceDeadline(pc::ContinuousClock::now() + std::chrono::seconds(30), ended, deadline);
  } catch (...) {
  }
  co_await session->cancel();
  co_return sent == QuarnTransferState::completed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool discovery = argc == 5 && std::string(argv[1]) == "--discovery" &&
                         (std::string(argv[2]) == "receive" || std::string(argv[2]) == "send");
  if (argc != 3 && !discovery) {
    std::fprintf(stderr,
                 "usage: %s FILE INBOX\n"
                 "       %s --discovery receive INBOX CARDS\n"
                 "       %s --discovery send FILE CARDS\n",
                 argv[0], argv[0], argv[0]);
    return 2;
  }
  int status = 1;
  try {
    if (!discovery) {
      const fs::path file = argv[1], inbox = argv[2];
      status = pc::runBlocking([file, inbox] { return run(file, inbox); });
    } else if (std::string(argv[2]) == "receive") {
      const fs::path inbox = argv[3], cards = argv[4];
      status = pc::runBlocking([inbox, cards] { return receiveDiscovered(inbox, cards); });
    } else {
      const fs::path file = argv[3], cards = argv[4];
      status = pc::runBlocking([file, cards] { return sendDiscovered(file, cards); });
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quarn-file-transfer-demo: %s\n", pf::describe(error).c_str());
  }
  // The runtime's threads may still be ending sessions: leave without
  // running static destructors under them.
  std::fflush(nullptr);
  std::_Exit(status);
}
