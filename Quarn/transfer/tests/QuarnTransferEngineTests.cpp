#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "Quarn/transfer/QuarnFileTransferSink.hpp"
#include "Quarn/transfer/QuarnFileTransferSource.hpp"
#include "Quarn/transfer/QuarnTransferEngine.hpp"
#include "Quarn/transfer/QuarnTransferError.hpp"
#include "Quarn/transfer/tests/TransferSessionPair.hpp"
#include "Quarn/transfer/tests/TransferTestFiles.hpp"
#include "platform/concurrency/Sleep.hpp"
#include "platform/foundation/Files.hpp"
#include "test-support/TestSupport.hpp"

namespace {

using boost::asio::awaitable;
using platform::concurrency::Task;
using platform::foundation::Bytes;
using platform::foundation::UUID;
using quarn::QuarnFileTransferSink;
using quarn::QuarnFileTransferSource;
using quarn::QuarnIncomingTransfer;
using quarn::QuarnTransferConfiguration;
using quarn::QuarnTransferOffer;
using quarn::QuarnTransferProgress;
using quarn::QuarnTransferState;
using quarn::transfertesting::patterned;
using quarn::transfertesting::pythonSha256;
using quarn::transfertesting::TransferSessionPair;
using testsupport::runAwaitable;
namespace fs = std::filesystem;

constexpr std::int64_t kChunk = 16'384;

QuarnTransferConfiguration smallChunks() {
  QuarnTransferConfiguration c;
  c.chunkSize = kChunk;
  c.perTransferWindowBytes = 4 * kChunk;
  c.globalWindowBytes = 8 * kChunk;
  return c;
}

QuarnTransferProgress lastProgress(QuarnIncomingTransfer::ProgressStream stream) {
  auto body = [stream]() -> awaitable<QuarnTransferProgress> {
    QuarnTransferProgress last;
    while (auto next = co_await stream.next()) last = *next;
    co_return last;
  };
  return runAwaitable(body(), std::chrono::seconds(60));
}

std::shared_ptr<QuarnIncomingTransfer> nextOffer(const quarn::QuarnTransferEngine& engine) {
  auto stream = engine.incomingTransfers();
  auto body = [stream]() -> awaitable<std::shared_ptr<QuarnIncomingTransfer>> {
    auto next = co_await stream.next();
    co_return next ? *next : nullptr;
  };
  return runAwaitable(body(), std::chrono::seconds(30));
}

std::string errorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& error) {
    return platform::foundation::describe(error);
  }
  return "";
}

struct Run {
  QuarnTransferProgress sent;
  QuarnTransferProgress received;
  std::string acceptError;
};

// One transfer from `source` into `inbox`, accepted at `resumeOffset`.
Run transferFile(TransferSessionPair& pair, const fs::path& source, const QuarnTransferOffer& offer,
                 const fs::path& inbox, std::uint64_t resumeOffset) {
  auto file = runAwaitable(QuarnFileTransferSource::open(source));
  auto outgoing = runAwaitable(pair.sender->offerTransfer(offer, file));
  auto incoming = nextOffer(*pair.receiving);
  Run run;
  if (!incoming) return run;
  EXPECT_EQ(incoming->offer(), offer);
  auto sink = runAwaitable(QuarnFileTransferSink::openInDirectory(inbox, incoming->offer().logicalName));
  run.acceptError = errorOf([&] { runAwaitable(incoming->accept(sink, resumeOffset)); });
  run.received = lastProgress(incoming->progressEvents());
  run.sent = lastProgress(outgoing->progressEvents());
  return run;
}

class QuarnTransferEngineTest : public ::testing::Test {
 protected:
  void TearDown() override { pair.close(); }
  testsupport::TemporaryDirectory dir{"transfer-engine"};
  TransferSessionPair pair;
};

TEST_F(QuarnTransferEngineTest, SizesAroundTheChunkArriveWholeOverTcpAndTheReliableChannel) {
  // Kept to a few MiB until a receiver slower than the link slows its
  // sender rather than ending the session.
  for (auto kind : {quarn::networking::QuarnTransportKind::tcp, quarn::networking::QuarnTransportKind::udp}) {
    SCOPED_TRACE(kind == quarn::networking::QuarnTransportKind::tcp ? "tcp" : "udp");
    pair = TransferSessionPair::connect(kind, smallChunks());
    const auto inbox = dir / (kind == quarn::networking::QuarnTransportKind::tcp ? "tcp" : "udp");
    fs::create_directories(inbox);
    const std::size_t sizes[] = {0, 1, kChunk - 1, kChunk, kChunk + 1, 3 * 1024 * 1024 + 1};
    for (std::size_t size : sizes) {
      SCOPED_TRACE(size);
      const auto name = "object-" + std::to_string(size) + ".bin";
      platform::foundation::writeFileAtomically(dir / name, patterned(size, static_cast<std::uint8_t>(size)));
      const auto digest = pythonSha256(dir / name);
      auto offer = QuarnTransferOffer::make(UUID::random(), name, size, "application/octet-stream", digest, {});
      const auto run = transferFile(pair, dir / name, offer, inbox, 0);
      EXPECT_EQ(run.acceptError, "");
      EXPECT_EQ(run.sent.state, QuarnTransferState::completed);
      EXPECT_EQ(run.received.state, QuarnTransferState::completed);
      EXPECT_EQ(run.received.bytesTransferred, size);
      EXPECT_EQ(pythonSha256(inbox / name), digest);
    }
    EXPECT_EQ(runAwaitable(pair.sender->outgoingTransferCount()), 0);
    EXPECT_EQ(runAwaitable(pair.receiving->incomingTransferCount()), 0);
    pair.close();
  }
}

TEST_F(QuarnTransferEngineTest, ResumesFromTheKeptPrefixAndVerifiesTheWholeObject) {
  pair = TransferSessionPair::connect(quarn::networking::QuarnTransportKind::tcp, smallChunks());
  fs::create_directories(dir / "inbox");
  const std::size_t size = 5 * kChunk + 123;
  const Bytes content = patterned(size, 7);
  platform::foundation::writeFileAtomically(dir / "source.bin", content);
  const auto digest = pythonSha256(dir / "source.bin");
  struct Row {
    const char* name;
    std::uint64_t kept;  // bytes already in the receiver's file
    bool corruptPrefix;  // the kept bytes differ from the source
    std::uint64_t resumeAt;
    QuarnTransferState receiverEnd;
    std::string acceptError;
  };
  const Row rows[] = {
      {"at the file's size", 2 * kChunk + 5, false, 2 * kChunk + 5, QuarnTransferState::completed, ""},
      {"at 0", 2 * kChunk, false, 0, QuarnTransferState::completed, ""},
      {"at the length", size, false, size, QuarnTransferState::completed, ""},
      {"one past the length", size, false, size + 1, QuarnTransferState::failed,
       "Invalid Quarn transfer resume offset " + std::to_string(size + 1) + " for byteLength " + std::to_string(size) +
           "."},
      // A stale prefix was reported completed before resumed transfers were verified.
      {"over a corrupt prefix", kChunk, true, kChunk, QuarnTransferState::failed, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes kept(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(row.kept));
    if (row.corruptPrefix) kept[10] ^= 0xff;
    platform::foundation::writeFileAtomically(dir / "inbox" / "source.bin", kept);
    auto offer = QuarnTransferOffer::make(UUID::random(), "source.bin", size, std::nullopt, digest, {});
    const auto run = transferFile(pair, dir / "source.bin", offer, dir / "inbox", row.resumeAt);
    EXPECT_EQ(run.acceptError, row.acceptError);
    EXPECT_EQ(run.received.state, row.receiverEnd);
    if (row.receiverEnd == QuarnTransferState::completed) {
      EXPECT_EQ(run.sent.state, QuarnTransferState::completed);
      EXPECT_EQ(pythonSha256(dir / "inbox" / "source.bin"), digest);
    }
  }
}

TEST_F(QuarnTransferEngineTest, AWrongDigestFailsAtTheReceiver) {
  pair = TransferSessionPair::connect(quarn::networking::QuarnTransportKind::tcp, smallChunks());
  fs::create_directories(dir / "inbox");
  platform::foundation::writeFileAtomically(dir / "x.bin", patterned(3 * kChunk, 1));
  auto offer = QuarnTransferOffer::make(UUID::random(), "x.bin", 3 * kChunk, std::nullopt, std::string(64, 'a'), {});
  const auto run = transferFile(pair, dir / "x.bin", offer, dir / "inbox", 0);
  EXPECT_EQ(run.received.state, QuarnTransferState::failed);
  EXPECT_EQ(run.received.bytesTransferred, static_cast<std::uint64_t>(3 * kChunk));
  // The sender's bytes went out and its complete was written: that is all it can know.
  EXPECT_EQ(run.sent.state, QuarnTransferState::completed);
}

TEST_F(QuarnTransferEngineTest, DeclineAndCancelEndBothSides) {
  pair = TransferSessionPair::connect(quarn::networking::QuarnTransportKind::tcp, smallChunks());
  platform::foundation::writeFileAtomically(dir / "x.bin", patterned(kChunk, 1));
  {
    auto file = runAwaitable(QuarnFileTransferSource::open(dir / "x.bin"));
    auto offer = QuarnTransferOffer::make(UUID::random(), "x.bin", kChunk, std::nullopt, std::nullopt, {});
    auto outgoing = runAwaitable(pair.sender->offerTransfer(offer, file));
    auto incoming = nextOffer(*pair.receiving);
    ASSERT_TRUE(incoming);
    runAwaitable(incoming->decline());
    EXPECT_EQ(lastProgress(incoming->progressEvents()).state, QuarnTransferState::declined);
    EXPECT_EQ(lastProgress(outgoing->progressEvents()).state, QuarnTransferState::declined);
  }
  {
    auto file = runAwaitable(QuarnFileTransferSource::open(dir / "x.bin"));
    auto offer = QuarnTransferOffer::make(UUID::random(), "x.bin", kChunk, std::nullopt, std::nullopt, {});
    auto outgoing = runAwaitable(pair.sender->offerTransfer(offer, file));
    auto incoming = nextOffer(*pair.receiving);
    ASSERT_TRUE(incoming);
    runAwaitable(outgoing->cancel());
    EXPECT_EQ(lastProgress(outgoing->progressEvents()).state, QuarnTransferState::cancelled);
    EXPECT_EQ(lastProgress(incoming->progressEvents()).state, QuarnTransferState::cancelled);
  }
  EXPECT_TRUE(testsupport::eventually([&] {
    return runAwaitable(pair.sender->outgoingTransferCount()) == 0 &&
           runAwaitable(pair.receiving->incomingTransferCount()) == 0;
  }));
}

TEST_F(QuarnTransferEngineTest, APeersLogicalNameArrivesVerbatimAndIsStoredOnlyInTheInbox) {
  pair = TransferSessionPair::connect(quarn::networking::QuarnTransportKind::tcp, smallChunks());
  const auto inbox = dir / "deep" / "er" / "inbox";
  fs::create_directories(inbox);
  platform::foundation::writeFileAtomically(dir / "payload", patterned(100, 9));
  for (const char* name : {"../../x", "/abs", "a/../../b"}) {
    SCOPED_TRACE(name);
    auto offer = QuarnTransferOffer::make(UUID::random(), name, 100, std::nullopt, std::nullopt, {});
    const auto run = transferFile(pair, dir / "payload", offer, inbox, 0);  // checks the offer arrived unchanged
    EXPECT_EQ(run.received.state, QuarnTransferState::completed);
  }
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  std::vector<fs::path> expected{dir / "deep" / "er" / "inbox" / "abs", dir / "deep" / "er" / "inbox" / "b",
                                 dir / "deep" / "er" / "inbox" / "x", dir / "payload"};
  EXPECT_EQ(files, expected);
}

TEST_F(QuarnTransferEngineTest, TheReceiverDecliningAnAcceptedTransferEndsTheSender) {
  pair = TransferSessionPair::connect(quarn::networking::QuarnTransportKind::tcp, smallChunks());
  fs::create_directories(dir / "inbox");
  // A source that never ends its first read keeps the transfer running.
  class StalledSource final : public quarn::QuarnTransferSource {
   public:
    std::uint64_t byteLength() const override { return 1'000; }
    awaitable<Bytes> read(std::uint64_t, std::size_t) override {
      co_await platform::concurrency::sleepFor(std::chrono::seconds(30));
      co_return Bytes{};
    }
  };
  auto offer = QuarnTransferOffer::make(UUID::random(), "stalled", 1'000, std::nullopt, std::nullopt, {});
  auto outgoing = runAwaitable(pair.sender->offerTransfer(offer, std::make_shared<StalledSource>()));
  auto incoming = nextOffer(*pair.receiving);
  ASSERT_TRUE(incoming);
  auto sink = runAwaitable(QuarnFileTransferSink::openInDirectory(dir / "inbox", "stalled"));
  runAwaitable(incoming->accept(sink, 0));
  runAwaitable(incoming->decline());
  EXPECT_EQ(lastProgress(incoming->progressEvents()).state, QuarnTransferState::declined);
  EXPECT_EQ(lastProgress(outgoing->progressEvents()).state, QuarnTransferState::declined);
}

TEST_F(QuarnTransferEngineTest, AtTheSessionsStreamLimitTheDataStreamFailsAndBothSidesEnd) {
  // A session counts 64 streams in both directions: here the fillers, the
  // two control streams and the data stream.
  struct Row {
    int fillers;
    QuarnTransferState sent;
    QuarnTransferState received;
  };
  for (const Row& row : {Row{61, QuarnTransferState::completed, QuarnTransferState::completed},
                         Row{62, QuarnTransferState::failed, QuarnTransferState::cancelled}}) {
    SCOPED_TRACE(row.fillers);
    pair = TransferSessionPair::connect(quarn::networking::QuarnTransportKind::tcp, smallChunks());
    std::vector<std::shared_ptr<quarn::QuarnMultiplexedStream>> fillers;
    for (int i = 0; i < row.fillers; ++i)
      fillers.push_back(runAwaitable(pair.initiator->openStream("filler." + std::to_string(i))));
    fs::create_directories(dir / "inbox");
    platform::foundation::writeFileAtomically(dir / "x.bin", patterned(100, 1));
    auto offer = QuarnTransferOffer::make(UUID::random(), "x.bin", 100, std::nullopt, std::nullopt, {});
    const auto run = transferFile(pair, dir / "x.bin", offer, dir / "inbox", 0);
    EXPECT_EQ(run.sent.state, row.sent);
    EXPECT_EQ(run.received.state, row.received);
    pair.close();
  }
}

// Fails its read once it is past the first chunk.
class FailingSource final : public quarn::QuarnTransferSource {
 public:
  explicit FailingSource(std::uint64_t length) : length_(length) {}
  std::uint64_t byteLength() const override { return length_; }
  awaitable<Bytes> read(std::uint64_t offset, std::size_t maxLength) override {
    if (offset > 0) throw std::runtime_error("disk went away");
    co_return Bytes(std::min<std::uint64_t>(maxLength, length_), 0x5a);
  }

 private:
  std::uint64_t length_;
};

TEST_F(QuarnTransferEngineTest, AFailedSenderTellsThePeerSoThatTheSameIdCanBeOfferedAgain) {
  pair = TransferSessionPair::connect(quarn::networking::QuarnTransportKind::tcp, smallChunks());
  fs::create_directories(dir / "inbox");
  const auto id = UUID::random();
  auto offer = QuarnTransferOffer::make(id, "again.bin", 4 * kChunk, std::nullopt, std::nullopt, {});
  auto outgoing = runAwaitable(pair.sender->offerTransfer(offer, std::make_shared<FailingSource>(4 * kChunk)));
  auto incoming = nextOffer(*pair.receiving);
  ASSERT_TRUE(incoming);
  auto sink = runAwaitable(QuarnFileTransferSink::openInDirectory(dir / "inbox", "again.bin"));
  runAwaitable(incoming->accept(sink, 0));
  EXPECT_EQ(lastProgress(outgoing->progressEvents()).state, QuarnTransferState::failed);
  // Before the sender said so, the receiver stayed transferring for its whole deadline.
  EXPECT_EQ(lastProgress(incoming->progressEvents()).state, QuarnTransferState::cancelled);

  platform::foundation::writeFileAtomically(dir / "again.bin", patterned(4 * kChunk, 3));
  const auto run = transferFile(pair, dir / "again.bin", offer, dir / "inbox", 0);
  EXPECT_EQ(run.received.state, QuarnTransferState::completed);
}

// The real session, with control-stream opens held until released and counted.
class HeldOpenSession final : public quarn::QuarnSessionProtocol {
 public:
  explicit HeldOpenSession(std::shared_ptr<quarn::QuarnSessionProtocol> inner) : inner_(std::move(inner)) {}
  quarn::QuarnTransportKind transportKind() const override { return inner_->transportKind(); }
  awaitable<std::optional<quarn::QuarnAuthenticatedSessionContext>> context() override { return inner_->context(); }
  platform::concurrency::AsyncStream<std::shared_ptr<quarn::QuarnMultiplexedStream>> makeIncomingStreamObserver()
      override {
    return inner_->makeIncomingStreamObserver();
  }
  awaitable<platform::concurrency::AsyncStream<quarn::QuarnAuthenticatedSessionState>> makeStateObserver() override {
    return inner_->makeStateObserver();
  }
  awaitable<platform::concurrency::AsyncStream<quarn::QuarnAuthenticatedSessionBootstrapProgress>>
  makeBootstrapProgressObserver() override {
    return inner_->makeBootstrapProgressObserver();
  }
  awaitable<std::shared_ptr<quarn::QuarnMultiplexedStream>> openStream(std::optional<std::string> label) override {
    if (label == std::string(quarn::quarnTransferControlStreamLabel)) {
      controlOpens.fetch_add(1);
      co_await released.wait();
    }
    co_return co_await inner_->openStream(label);
  }
  awaitable<void> cancel() override { return inner_->cancel(); }

  std::atomic<int> controlOpens{0};
  platform::concurrency::OneShot<void> released;

 private:
  std::shared_ptr<quarn::QuarnSessionProtocol> inner_;
};

TEST_F(QuarnTransferEngineTest, OffersSentAtOnceBeforeAnyStreamExistsShareOneControlStream) {
  pair = TransferSessionPair::connect(quarn::networking::QuarnTransportKind::tcp, smallChunks());
  auto held = std::make_shared<HeldOpenSession>(pair.initiator);
  auto engine = quarn::QuarnTransferEngine::make(held, smallChunks());
  platform::foundation::writeFileAtomically(dir / "x.bin", patterned(10, 1));
  auto file = runAwaitable(QuarnFileTransferSource::open(dir / "x.bin"));
  std::vector<Task<std::shared_ptr<quarn::QuarnOutgoingTransfer>>> offers;
  for (int i = 0; i < 3; ++i) {
    auto offer = QuarnTransferOffer::make(UUID::random(), "x" + std::to_string(i), 10, std::nullopt, std::nullopt, {});
    offers.push_back(Task<std::shared_ptr<quarn::QuarnOutgoingTransfer>>::spawn(
        [engine, offer, file]() { return engine->offerTransfer(offer, file); }));
  }
  // Every offer has reached the open (or waits for it) before the stream exists.
  EXPECT_TRUE(testsupport::eventually([&] { return held->controlOpens.load() >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  held->released.resume();
  for (auto& task : offers) EXPECT_TRUE(runAwaitable(task.value()));
  EXPECT_EQ(held->controlOpens.load(), 1) << "a second control stream would be closed by the peer";
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(nextOffer(*pair.receiving)) << i;
}

TEST_F(QuarnTransferEngineTest, AnUndecidedOfferExpiresOnTheClockOnBothSides) {
  // The receiver's clock moves; the sender's does not, so its own offer timer stays out of it.
  auto clock = std::make_shared<platform::concurrency::ManualClock>();
  pair = TransferSessionPair::connect(quarn::networking::QuarnTransportKind::tcp, smallChunks(),
                                      {.clock = std::make_shared<platform::concurrency::ManualClock>()},
                                      quarn::QuarnTransferEngine::Options{.clock = clock});
  platform::foundation::writeFileAtomically(dir / "x.bin", patterned(10, 1));
  auto file = runAwaitable(QuarnFileTransferSource::open(dir / "x.bin"));
  auto offer = QuarnTransferOffer::make(UUID::random(), "x.bin", 10, std::nullopt, std::nullopt, {});
  auto outgoing = runAwaitable(pair.sender->offerTransfer(offer, file));
  auto incoming = nextOffer(*pair.receiving);
  ASSERT_TRUE(incoming);
  clock->advance(std::chrono::seconds(119));
  EXPECT_EQ(runAwaitable(pair.receiving->incomingTransferCount()), 1);
  clock->advance(std::chrono::seconds(1));
  EXPECT_EQ(lastProgress(incoming->progressEvents()).state, QuarnTransferState::declined);
  EXPECT_EQ(lastProgress(outgoing->progressEvents()).state, QuarnTransferState::declined);
}

}  // namespace
