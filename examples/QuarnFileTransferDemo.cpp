// The library's main job in one program: two nodes on 127.0.0.1, each with
// its own signing identity and trusting only the other's key, open an
// encrypted session, and one sends a file to the other with the transfer
// engine. Progress goes to the terminal; both sides print the SHA-256 of
// what they hold at the end.
//
//   quarn-file-transfer-demo FILE INBOX     # INBOX: an existing directory
//
// Exit status 0 when the receiver completed and both digests agree.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>

#include "Quarn/node/QuarnNode.hpp"
#include "Quarn/transfer/QuarnFileTransferSink.hpp"
#include "Quarn/transfer/QuarnFileTransferSource.hpp"
#include "Quarn/transfer/QuarnTransferEngine.hpp"
#include "platform/concurrency/Actor.hpp"
#include "platform/concurrency/BlockingWork.hpp"
#include "platform/concurrency/OneShot.hpp"
#include "platform/concurrency/Runtime.hpp"
#include "platform/concurrency/Sleep.hpp"
#include "platform/concurrency/Task.hpp"
#include "platform/crypto/SHA256.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/RandomAccessFile.hpp"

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

/// Prints one side's progress on one line of the terminal until its end.
awaitable<QuarnTransferState> showProgress(std::string side, quarn::QuarnOutgoingTransfer::ProgressStream stream) {
  QuarnTransferState last = QuarnTransferState::offered;
  while (auto next = co_await stream.next()) {
    last = next->state;
    const double share = next->totalBytes == 0 ? 100.0
                                               : 100.0 * static_cast<double>(next->bytesTransferred) /
                                                     static_cast<double>(next->totalBytes);
    std::printf("%-8s %-20s %12llu / %llu bytes (%5.1f %%)\n", side.c_str(),
                std::string(pf::rawValue(next->state)).c_str(), static_cast<unsigned long long>(next->bytesTransferred),
                static_cast<unsigned long long>(next->totalBytes), share);
    std::fflush(stdout);
  }
  co_return last;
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
  pc::OneShot<QuarnTransferState> received;
  auto engines = std::make_shared<std::vector<std::shared_ptr<quarn::QuarnTransferEngine>>>();
  auto onSession = [received, engines, inbox](std::shared_ptr<quarn::QuarnAuthenticatedSession> session) {
    // The session's kept streams: the sender may have offered before this runs.
    auto engine = quarn::QuarnTransferEngine::make(session, {}, {.incomingStreams = session->incomingStreams()});
    engines->push_back(engine);
    auto take = [engine, received, inbox]() -> awaitable<void> {
      auto offers = engine->incomingTransfers();
      auto incoming = co_await offers.next();
      if (!incoming) co_return;
      auto sink = co_await quarn::QuarnFileTransferSink::openInDirectory(inbox, (*incoming)->offer().logicalName);
      co_await (*incoming)->accept(sink, 0);
      const std::string side = "receiver";
      auto progress = (*incoming)->progressEvents();
      received.resume(co_await showProgress(side, progress));
    };
    pc::spawnDetached(pc::poolExecutor(), std::move(take));
  };
  auto helloOfReceiver = receiver.hello();
  auto helloProvider = [helloOfReceiver]() -> awaitable<quarn::QuarnSessionHelloRequest> { co_return helloOfReceiver; };
  const auto ports = co_await receiver.node->startAuthenticatedAdvertising(
      receiver.name, quarn::QuarnSessionEncryptionPolicy::required, helloProvider, onSession);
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
  auto outgoing = co_await engine->offerTransfer(offer, source);
  const std::string side = "sender";
  auto progress = outgoing->progressEvents();
  const auto sent = co_await showProgress(side, progress);
  const auto got = co_await received.wait();

  std::printf("sender   SHA-256 %s  %s\n", sentDigest.c_str(), file.c_str());
  int status = sent == QuarnTransferState::completed && got == QuarnTransferState::completed ? 0 : 1;
  if (got == QuarnTransferState::completed) {
    const auto stored = inbox / offer.logicalName;
    const auto storedDigest = co_await fileDigest(stored);
    std::printf("receiver SHA-256 %s  %s\n", storedDigest.c_str(), stored.c_str());
    if (storedDigest != sentDigest) status = 1;
  }
  std::fflush(nullptr);
  co_await session->cancel();
  co_await receiver.node->stopAdvertising();
  co_return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FILE INBOX\n", argv[0]);
    return 2;
  }
  int status = 1;
  try {
    const fs::path file = argv[1], inbox = argv[2];
    status = pc::runBlocking([file, inbox] { return run(file, inbox); });
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quarn-file-transfer-demo: %s\n", pf::describe(error).c_str());
  }
  // The runtime's threads may still be ending sessions: leave without
  // running static destructors under them.
  std::fflush(nullptr);
  std::_Exit(status);
}
