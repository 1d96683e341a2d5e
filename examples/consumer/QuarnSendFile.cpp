// A program of one's own on the installed Quarn package: two nodes in this
// process, each trusting only the other's key, open an encrypted session
// on 127.0.0.1 and one sends FILE to the other, which stores it in INBOX.
// Exit status 0 when the copy in INBOX holds the same bytes as FILE.
//
//   quarn-send-file FILE INBOX
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Quarn/node/QuarnNode.hpp"
#include "Quarn/transfer/QuarnFileTransferSink.hpp"
#include "Quarn/transfer/QuarnFileTransferSource.hpp"
#include "Quarn/transfer/QuarnTransferEngine.hpp"
#include "platform/concurrency/OneShot.hpp"
#include "platform/concurrency/Runtime.hpp"
#include "platform/concurrency/Task.hpp"

namespace {

using boost::asio::awaitable;
namespace fs = std::filesystem;
namespace pc = platform::concurrency;

/// Trusts exactly one key: the other node's, as after pairing.
class OneKeyTrust final : public quarn::QuarnTrustProvider {
 public:
  explicit OneKeyTrust(std::string keyID) : keyID_(std::move(keyID)) {}
  awaitable<quarn::QuarnTrustDecision> evaluateTrust(quarn::QuarnPeerIdentity identity) override {
    co_return identity.identityKeyID == keyID_ ? quarn::QuarnTrustDecision::trusted()
                                               : quarn::QuarnTrustDecision::denied();
  }
  awaitable<void> grantTrust(quarn::QuarnPeerIdentity) override { co_return; }
  awaitable<void> revokeTrust(platform::foundation::UUID) override { co_return; }

 private:
  std::string keyID_;
};

struct Peer {
  std::string name;
  std::shared_ptr<quarn::QuarnIdentityManager> identity = quarn::QuarnIdentityManager::inMemory();
  platform::foundation::UUID deviceID = platform::foundation::UUID::random();
  std::shared_ptr<OneKeyTrust> trust;  // the node holds it weakly

  std::string keyID() const { return identity->currentIdentity().keyID; }
  quarn::QuarnSessionHelloRequest hello() const {
    quarn::QuarnPeerAdvertisement advertisement(3, deviceID, keyID(), quarn::DeviceType::mac);
    return quarn::QuarnSessionHelloRequest(deviceID, name, quarn::DeviceType::mac, advertisement,
                                           quarn::QuarnSessionHelloRequest::defaultFeatures(), std::nullopt);
  }
  std::shared_ptr<quarn::QuarnNode> node(const Peer& trusted) {
    auto configuration = quarn::QuarnNetworkConfiguration::defaultConfiguration();
    configuration.enableBonjour = false;  // no discovery: the sender dials the receiver's port
    configuration.enabledDirectTransports = {quarn::QuarnTransportKind::tcp};
    configuration.controlPort = configuration.dataPort = configuration.udpPort = 0;  // any free port
    configuration.overlayProbePort = std::nullopt;
    trust = std::make_shared<OneKeyTrust>(trusted.keyID());
    return quarn::QuarnNode::make(configuration, identity, trust);
  }
};

/// Waits for a transfer's last progress event; true when it completed.
template <typename Transfer>
awaitable<bool> completed(Transfer transfer) {
  auto progress = transfer->progressEvents();
  auto state = quarn::QuarnTransferState::offered;
  while (auto event = co_await progress.next()) state = event->state;
  co_return state == quarn::QuarnTransferState::completed;
}

awaitable<bool> sendFile(fs::path file, fs::path inbox) {
  Peer sender{"Sender"}, receiver{"Receiver"};
  auto senderNode = sender.node(receiver);
  auto receiverNode = receiver.node(sender);

  // The receiver takes the first offer of each session into the inbox.
  pc::OneShot<bool> received;
  std::vector<std::shared_ptr<quarn::QuarnTransferEngine>> engines;
  auto onSession = [&engines, received, inbox](std::shared_ptr<quarn::QuarnAuthenticatedSession> session) {
    auto engine = quarn::QuarnTransferEngine::make(session, {}, {.incomingStreams = session->incomingStreams()});
    engines.push_back(engine);
    auto take = [engine, received, inbox]() -> awaitable<void> {
      auto offers = engine->incomingTransfers();
      auto incoming = co_await offers.next();
      if (!incoming) co_return;
      co_await (*incoming)->accept(
          co_await quarn::QuarnFileTransferSink::openInDirectory(inbox, (*incoming)->offer().logicalName), 0);
      received.resume(co_await completed(*incoming));
    };
    pc::spawnDetached(pc::poolExecutor(), std::move(take));
  };
  const auto hello = receiver.hello();
  auto helloProvider = [hello]() -> awaitable<quarn::QuarnSessionHelloRequest> { co_return hello; };
  const auto ports = co_await receiverNode->startAuthenticatedAdvertising(
      receiver.name, quarn::QuarnSessionEncryptionPolicy::required, helloProvider, onSession);

  // The sender opens an encrypted session to the key it trusts and offers the file.
  quarn::QuarnNode::ConnectOptions options;
  options.expectedPeerIdentityKeyID = receiver.keyID();
  const auto endpoint = quarn::networking::QuarnNetworkEndpoint::makeHostPort(
      quarn::networking::QuarnNetworkHost("127.0.0.1"), ports.at(quarn::QuarnTransportKind::tcp));
  auto session = co_await senderNode->connect(endpoint, quarn::QuarnTransportKind::tcp, sender.hello(),
                                              quarn::QuarnSessionEncryptionPolicy::required, options);
  auto source = co_await quarn::QuarnFileTransferSource::open(file);
  auto offer = quarn::QuarnTransferOffer::make(platform::foundation::UUID::random(), file.filename().string(),
                                               source->byteLength(), std::nullopt, std::nullopt, {});
  auto engine = quarn::QuarnTransferEngine::make(session);  // lives as long as the transfer
  auto outgoing = co_await engine->offerTransfer(offer, source);
  const bool sent = co_await completed(outgoing);
  const bool got = co_await received.wait();

  co_await session->cancel();
  co_await receiverNode->stopAdvertising();
  co_return sent&& got;
}

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FILE INBOX\n", argv[0]);
    return 2;
  }
  const fs::path file = argv[1], inbox = argv[2];
  int status = 1;
  try {
    const bool done = pc::runBlocking([file, inbox] { return sendFile(file, inbox); });
    status = done && contents(inbox / file.filename()) == contents(file) ? 0 : 1;
    std::printf("%s %s to %s\n", status == 0 ? "sent" : "failed to send", file.c_str(), inbox.c_str());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quarn-send-file: %s\n", error.what());
  }
  // The runtime's threads may still be ending the sessions: leave without
  // running static destructors under them.
  std::fflush(nullptr);
  std::_Exit(status);
}
