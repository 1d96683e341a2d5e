#include "tavrin-connectivity/TavrinTransferEngine.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <mutex>

#include "Quarn/session/testing/QuarnLoopbackSessionPair.hpp"
#include "platform/concurrency/Task.hpp"
#include "platform/foundation/Json.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopNetworkBackend.hpp"
#include "test-support/ChildProcess.hpp"
#include "test-support/TestSupport.hpp"

namespace tavrin::connectivity::transfer_engine_tests {

namespace fs = std::filesystem;
namespace pf = ::platform::foundation;
namespace pc = ::platform::concurrency;
using boost::asio::awaitable;
using testsupport::runAwaitable;

std::string pythonDigest(const fs::path& file) {
  testsupport::ChildProcess python(
      {"/usr/bin/python3", "-c", "import hashlib,sys; print(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())",
       file.string()});
  auto digest = python.readLine();
  (void)python.finish();
  return digest.value_or("no digest");
}

struct TempDir {
  fs::path path = fs::temp_directory_path() / ("tavrin-transfer-" + std::to_string(::getpid()) + "-" +
                                               pf::UUID::random().uuidString().substr(0, 8));
  TempDir() { fs::create_directories(path / "inbox"); }
  ~TempDir() { fs::remove_all(path); }
};

fs::path writeFile(const fs::path& path, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>((i * 131 + 7) % 251));
  return path;
}

template <typename T>
std::optional<T> nextOf(const pc::AsyncStream<T>& stream) {
  return runAwaitable([&]() -> awaitable<std::optional<T>> { co_return co_await stream.next(); }());
}

TEST(TavrinTransferEngine, MovesEmptyOneByteAndLargeFilesIntact) {
  auto backend = std::make_shared<quarn::eventloop::QuarnEventLoopNetworkBackend>();
  auto pair =
      quarn::testing::QuarnLoopbackSessionPair::connectReady(backend, quarn::networking::QuarnTransportKind::tcp);
  TavrinTransferEngine sender(pair.initiator);
  TavrinTransferEngine receiver(pair.receiver);
  TempDir dir;
  const std::vector<std::pair<std::string, std::size_t>> files{
      {"empty.bin", 0}, {"one.bin", 1}, {"large.bin", 1'048'577}};
  for (const auto& [name, size] : files) {
    const auto source = writeFile(dir.path / name, size);
    auto outgoing = runAwaitable(
        sender.offerFileTransfer(source, std::nullopt, std::string("application/octet-stream"), {{"kind", "test"}}));
    EXPECT_EQ(outgoing->offer().logicalName, name);
    EXPECT_EQ(outgoing->offer().byteLength, size);
    EXPECT_FALSE(outgoing->offer().sha256Hex);
    auto incoming = nextOf(receiver.incomingTransfers());
    ASSERT_TRUE(incoming);
    EXPECT_EQ((*incoming)->offer(), outgoing->offer());
    runAwaitable((*incoming)->acceptFileTransfer(dir.path / "inbox" / name));
    const auto received = runAwaitable(TavrinTransferProgress::terminalProgress((*incoming)->progressEvents()));
    const auto sent = runAwaitable(TavrinTransferProgress::terminalProgress(outgoing->progressEvents()));
    ASSERT_TRUE(received && sent) << name;
    EXPECT_EQ(received->state, TavrinTransferState::completed) << name;
    EXPECT_EQ(sent->state, TavrinTransferState::completed) << name;
    EXPECT_EQ(received->bytesTransferred, size);
    EXPECT_EQ(pythonDigest(dir.path / "inbox" / name), pythonDigest(source)) << name;
    EXPECT_EQ(fs::file_size(dir.path / "inbox" / name), size);
  }
  // A logical name of the caller's is offered unchanged; a missing file fails before anything is offered.
  const auto renamed = runAwaitable(sender.offerFileTransfer(dir.path / "one.bin", std::string("Clip 1.mov")));
  EXPECT_EQ(renamed->offer().logicalName, "Clip 1.mov");
  EXPECT_EQ(nextOf(receiver.incomingTransfers()).value()->offer().logicalName, "Clip 1.mov");
  EXPECT_ANY_THROW(runAwaitable(sender.offerFileTransfer(dir.path / "missing.bin")));
  pair.cancel();
}

template <typename Ended>
awaitable<void> watchForTheEnd(std::shared_ptr<TavrinOutgoingTransfer> outgoing, std::shared_ptr<Ended> ended) {
  auto last = co_await TavrinTransferProgress::terminalProgress(outgoing->progressEvents());
  if (last && isTerminal(last->state)) {
    std::lock_guard guard(ended->lock);
    ended->progress.push_back(*last);
  }
}

TEST(TavrinTransferEngine, AnOfferThatFindsTheBufferFullIsDeclinedAndLaterOffersStillArrive) {
  auto backend = std::make_shared<quarn::eventloop::QuarnEventLoopNetworkBackend>();
  auto pair =
      quarn::testing::QuarnLoopbackSessionPair::connectReady(backend, quarn::networking::QuarnTransportKind::tcp);
  // Engines that keep more than 32 transfers active, so that only the product's buffer refuses.
  auto configuration = quarn::QuarnTransferConfiguration::defaultConfiguration();
  configuration.maxActiveTransfersPerDirection = 64;
  TavrinTransferEngine sender(quarn::QuarnTransferEngine::make(pair.initiator, configuration));
  TavrinTransferEngine receiver(quarn::QuarnTransferEngine::make(pair.receiver, configuration));
  TempDir dir;
  const auto file = writeFile(dir.path / "one.bin", 1);

  // The watchers outlive this body (the other offers end when the engines
  // go), so what they write is shared with them rather than on this stack.
  struct Ended {
    std::mutex lock;
    std::vector<TavrinTransferProgress> progress;
  };
  const auto ended = std::make_shared<Ended>();
  std::vector<std::shared_ptr<TavrinOutgoingTransfer>> offered;
  for (int i = 0; i < 33; ++i) {
    auto outgoing = runAwaitable(sender.offerFileTransfer(file, "offer-" + std::to_string(i)));
    offered.push_back(outgoing);
    (void)pc::Task<void>::spawn(watchForTheEnd(outgoing, ended));
  }
  ASSERT_TRUE(testsupport::eventually([&] {
    std::lock_guard guard(ended->lock);
    return !ended->progress.empty();
  }));
  std::string declinedName;
  {
    std::lock_guard guard(ended->lock);
    ASSERT_EQ(ended->progress.size(), 1u);
    EXPECT_EQ(ended->progress[0].state, TavrinTransferState::declined);
    declinedName = ended->progress[0].logicalName;
  }
  for (int i = 0; i < 32; ++i) {
    auto incoming = nextOf(receiver.incomingTransfers());
    ASSERT_TRUE(incoming) << "the sequence ended after " << i;
    EXPECT_NE((*incoming)->offer().logicalName, declinedName);
  }
  // The sequence goes on: an offer made now is delivered.
  auto late = runAwaitable(sender.offerFileTransfer(file, std::string("late")));
  auto incoming = nextOf(receiver.incomingTransfers());
  ASSERT_TRUE(incoming);
  EXPECT_EQ((*incoming)->offer().logicalName, "late");
  runAwaitable((*incoming)->decline());
  EXPECT_EQ(runAwaitable(TavrinTransferProgress::terminalProgress(late->progressEvents()))->state,
            TavrinTransferState::declined);
  pair.cancel();
}

TEST(TavrinTransferEngine, RecordsAndProgressSequences) {
  const auto offer = TavrinTransferOffer::make("a", 3, std::nullopt, std::string("ABCDEF"));
  EXPECT_EQ(offer.sha256Hex, std::optional<std::string>("abcdef"));
  EXPECT_EQ(offer.quarnOffer().sha256Hex, std::optional<std::string>("abcdef"));
  auto peer = offer.quarnOffer();
  peer.sha256Hex = "FFEE";
  EXPECT_EQ(TavrinTransferOffer::fromQuarnOffer(peer).sha256Hex, std::optional<std::string>("ffee"));
  for (auto state : pf::allCases<quarn::QuarnTransferState>())
    EXPECT_EQ(pf::rawValue(transferState(state)), pf::rawValue(state));
  EXPECT_EQ(pf::rawValueJson(TavrinTransferState::waitingForAcceptance), pf::Json("waitingForAcceptance"));

  using QState = quarn::QuarnTransferState;
  auto events = [](std::vector<QState> states, bool finish) {
    auto [stream, feed] = pc::AsyncStream<quarn::QuarnTransferProgress>::makeStream();
    std::uint64_t n = 0;
    for (auto s : states) feed.yield({pf::UUID::random(), "x", n++, 9, s});
    if (finish) feed.finish();
    return std::move(stream);
  };
  // The first terminal event returns at once, whatever follows (and the sequence stays open).
  auto [product, feed] = TavrinTransferProgress::Stream::makeStream();
  for (auto s : {TavrinTransferState::transferring, TavrinTransferState::transferring, TavrinTransferState::completed,
                 TavrinTransferState::failed})
    feed.yield({pf::UUID::random(), "x", 1, 9, s});
  EXPECT_EQ(runAwaitable(TavrinTransferProgress::terminalProgress(std::move(product)))->state,
            TavrinTransferState::completed);
  const auto lastSeen =
      runAwaitable(TavrinTransferProgress::terminalProgress(events({QState::offered, QState::transferring}, true)));
  EXPECT_EQ(lastSeen->state, TavrinTransferState::transferring);
  EXPECT_FALSE(runAwaitable(TavrinTransferProgress::terminalProgress(events({}, true))));
}

}  // namespace tavrin::connectivity::transfer_engine_tests
