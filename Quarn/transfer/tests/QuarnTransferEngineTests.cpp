#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <unistd.h>

#include "Quarn/foundation/tests/RecordingSink.hpp"
#include "Quarn/transfer/QuarnFileTransferSink.hpp"
#include "Quarn/transfer/QuarnFileTransferSource.hpp"
#include "Quarn/transfer/QuarnTransferEngine.hpp"
#include "Quarn/transfer/QuarnTransferError.hpp"
#include "Quarn/transfer/tests/TransferMeasurements.hpp"
#include "Quarn/transfer/tests/TransferSessionPair.hpp"
#include "Quarn/transfer/tests/TransferTestFiles.hpp"
#include "platform/concurrency/Sleep.hpp"
#include "platform/crypto/SHA256.hpp"
#include "platform/foundation/Files.hpp"
#include "test-support/ChildProcess.hpp"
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
  EXPECT_TRUE(testsupport::eventually(
      [&] {
        return std::pair(runAwaitable(pair.sender->outgoingTransferCount()),
                         runAwaitable(pair.receiving->incomingTransferCount()));
      },
      std::pair<std::int64_t, std::int64_t>(0, 0)));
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

// A session whose peer is the test: the streams the peer opens reach the
// engine in the order the test gives them, as a session delivers them in
// wire order; what the engine sends goes nowhere.
class ScriptedPeerSession final : public quarn::QuarnSessionProtocol {
 public:
  using Stream = std::shared_ptr<quarn::QuarnMultiplexedStream>;
  ScriptedPeerSession() {
    auto [stream, continuation] = platform::concurrency::AsyncStream<Stream>::makeStream();
    peerStreams = std::move(stream);
    peerOpens = std::move(continuation);
  }
  quarn::QuarnTransportKind transportKind() const override { return quarn::QuarnTransportKind::tcp; }
  awaitable<std::optional<quarn::QuarnAuthenticatedSessionContext>> context() override { co_return std::nullopt; }
  platform::concurrency::AsyncStream<Stream> makeIncomingStreamObserver() override { return {}; }
  awaitable<platform::concurrency::AsyncStream<quarn::QuarnAuthenticatedSessionState>> makeStateObserver() override {
    co_return platform::concurrency::AsyncStream<quarn::QuarnAuthenticatedSessionState>{};
  }
  awaitable<platform::concurrency::AsyncStream<quarn::QuarnAuthenticatedSessionBootstrapProgress>>
  makeBootstrapProgressObserver() override {
    co_return platform::concurrency::AsyncStream<quarn::QuarnAuthenticatedSessionBootstrapProgress>{};
  }
  awaitable<Stream> openStream(std::optional<std::string> label) override {
    co_return peerStream(nextLocalID_ += 2, std::move(label));
  }
  awaitable<void> cancel() override { co_return; }

  static Stream peerStream(std::uint16_t id, std::optional<std::string> label) {
    quarn::QuarnMultiplexedStream::Handlers handlers;
    handlers.send = [](quarn::QuarnMultiplexedStream::Payload) -> awaitable<void> { co_return; };
    handlers.close = []() -> awaitable<void> { co_return; };
    return quarn::QuarnMultiplexedStream::make(id, std::move(label), std::move(handlers));
  }

  platform::concurrency::AsyncStream<Stream> peerStreams;
  platform::concurrency::AsyncStream<Stream>::Continuation peerOpens;

 private:
  std::uint16_t nextLocalID_ = 0;
};

// Keeps what it is given in memory; nothing it does suspends.
class MemorySink final : public quarn::QuarnTransferSink {
 public:
  awaitable<void> truncate(std::uint64_t offset) override {
    bytes.resize(offset);
    co_return;
  }
  awaitable<void> write(platform::foundation::ByteView data, std::uint64_t offset) override {
    if (bytes.size() < offset + data.size()) bytes.resize(offset + data.size());
    std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    co_return;
  }
  awaitable<void> finalize(const QuarnTransferOffer&, std::uint64_t) override { co_return; }
  Bytes bytes;
};

TEST(QuarnTransferEngineRouting, APeersDataStreamOpenedBeforeItsCancelIsNotTakenByTheNextTransferOfTheSameId) {
  using Kind = quarn::QuarnTransferControlMessageKind;
  auto session = std::make_shared<ScriptedPeerSession>();
  auto engine = quarn::QuarnTransferEngine::make(session, smallChunks(), {.incomingStreams = session->peerStreams});
  const auto id = UUID::random();
  const auto dataLabel = "quarn.transfer.data." + id.lowercasedString();
  const Bytes content = patterned(2 * kChunk, 7);
  auto offer = QuarnTransferOffer::make(id, "again.bin", content.size(), std::nullopt, std::nullopt, {});
  auto message = [&](Kind kind) {
    quarn::QuarnTransferControlMessage m;
    m.kind = kind;
    m.transferID = id;
    if (kind == Kind::offer) m.offer = offer;
    return quarn::encodeQuarnTransferControlMessage(m);
  };
  auto control = ScriptedPeerSession::peerStream(1, std::string(quarn::quarnTransferControlStreamLabel));
  session->peerOpens.yield(control);

  ASSERT_TRUE(control->yield(message(Kind::offer)));
  auto first = nextOffer(*engine);
  ASSERT_TRUE(first);
  runAwaitable(first->accept(std::make_shared<MemorySink>(), 0));
  // The peer's read fails after its first chunk: its data stream, that chunk
  // and its end, then its cancel, all in one arrival.
  auto stale = ScriptedPeerSession::peerStream(3, dataLabel);
  session->peerOpens.yield(stale);
  ASSERT_TRUE(stale->yield(Bytes(content.begin(), content.begin() + kChunk)));
  stale->finishInbound();
  ASSERT_TRUE(control->yield(message(Kind::cancel)));
  EXPECT_EQ(lastProgress(first->progressEvents()).state, QuarnTransferState::cancelled);

  // The same transfer offered again, and sent whole on a stream of its own.
  ASSERT_TRUE(control->yield(message(Kind::offer)));
  auto again = nextOffer(*engine);
  ASSERT_TRUE(again);
  auto sink = std::make_shared<MemorySink>();
  runAwaitable(again->accept(sink, 0));
  auto fresh = ScriptedPeerSession::peerStream(5, dataLabel);
  session->peerOpens.yield(fresh);
  ASSERT_TRUE(fresh->yield(Bytes(content.begin(), content.begin() + kChunk)));
  ASSERT_TRUE(fresh->yield(Bytes(content.begin() + kChunk, content.end())));
  fresh->finishInbound();
  ASSERT_TRUE(control->yield(message(Kind::complete)));
  EXPECT_EQ(lastProgress(again->progressEvents()).state, QuarnTransferState::completed);
  EXPECT_EQ(sink->bytes, content);
  session->peerOpens.finish();
  control->finishInbound();
}

// The real session behind every call; a test's session changes openStream.
class ForwardingSession : public quarn::QuarnSessionProtocol {
 public:
  explicit ForwardingSession(std::shared_ptr<quarn::QuarnSessionProtocol> inner) : inner_(std::move(inner)) {}
  quarn::QuarnTransportKind transportKind() const override { return inner_->transportKind(); }
  platform::concurrency::Executor homeExecutor() const override { return inner_->homeExecutor(); }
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
    return inner_->openStream(std::move(label));
  }
  awaitable<void> cancel() override { return inner_->cancel(); }

 protected:
  std::shared_ptr<quarn::QuarnSessionProtocol> inner_;
};

// The real session, with control-stream opens held until released and counted.
class HeldOpenSession final : public ForwardingSession {
 public:
  using ForwardingSession::ForwardingSession;
  awaitable<std::shared_ptr<quarn::QuarnMultiplexedStream>> openStream(std::optional<std::string> label) override {
    if (label == std::string(quarn::quarnTransferControlStreamLabel)) {
      controlOpens.fetch_add(1);
      co_await released.wait();
    }
    co_return co_await inner_->openStream(label);
  }

  std::atomic<int> controlOpens{0};
  platform::concurrency::OneShot<void> released;
};

// The real session with one step of a transfer failing: "accept" or
// "complete" (the send of that control message), "open data" (the open of a
// data stream) or "send data" (a data stream's sends). Every other call,
// and the close of a wrapped stream, goes to the real session's.
class InjectedSession final : public ForwardingSession {
 public:
  InjectedSession(std::shared_ptr<quarn::QuarnSessionProtocol> inner, std::string step)
      : ForwardingSession(std::move(inner)), step_(std::move(step)) {}
  awaitable<std::shared_ptr<quarn::QuarnMultiplexedStream>> openStream(std::optional<std::string> label) override {
    const bool control = label == std::string(quarn::quarnTransferControlStreamLabel);
    if (!control && step_ == "open data") throw std::runtime_error("injected open data failure");
    auto stream = co_await inner_->openStream(label);
    if (control == (step_ == "send data")) co_return stream;
    quarn::QuarnMultiplexedStream::Handlers handlers;
    handlers.send = [stream, step = step_, control](Bytes payload) -> awaitable<void> {
      const bool fails =
          !control ||
          std::string(platform::foundation::rawValue(quarn::decodeQuarnTransferControlMessage(payload).kind)) == step;
      if (fails) throw std::runtime_error("injected " + step + " failure");
      co_await stream->send(std::move(payload));
    };
    handlers.close = [stream]() -> awaitable<void> { co_await stream->close(); };
    co_return quarn::QuarnMultiplexedStream::make(stream->id(), label, std::move(handlers));
  }

 private:
  std::string step_;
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
  EXPECT_TRUE(testsupport::eventually([&] { return held->controlOpens.load(); }, ::testing::Ge(1)));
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

TEST_F(QuarnTransferEngineTest, EightMiBAndOneArriveWholeOverTheReliableChannelAtFivePercentLoss) {
  // The reliable channel's seeded relay: drops, reorders, duplicates and
  // delays 5 % of the datagrams each way.
  std::optional<testsupport::ChildProcess> relay;
  auto throughRelay = [&](std::uint16_t listenerPort) {
    relay.emplace(std::vector<std::string>{"/usr/bin/python3", QUARN_LOSSY_RELAY, "7", "0.05", "240",
                                           std::to_string(listenerPort)});
    const auto ports = relay->readLine();
    if (!ports) throw std::runtime_error("the relay did not start");
    const auto space = ports->find(' ');
    return TransferSessionPair::Route{static_cast<std::uint16_t>(std::stoi(ports->substr(0, space))),
                                      static_cast<std::uint16_t>(std::stoi(ports->substr(space + 1)))};
  };
  pair = TransferSessionPair::connectSessions(quarn::networking::QuarnTransportKind::udp, throughRelay);
  pair.sender = quarn::QuarnTransferEngine::make(pair.initiator);
  pair.receiving = quarn::QuarnTransferEngine::make(pair.receiver);
  constexpr std::size_t kSize = 8 * 1024 * 1024 + 1;
  fs::create_directories(dir / "inbox");
  platform::foundation::writeFileAtomically(dir / "lossy.bin", patterned(kSize, 5));
  const auto digest = pythonSha256(dir / "lossy.bin");
  auto offer = QuarnTransferOffer::make(UUID::random(), "lossy.bin", kSize, std::nullopt, digest, {});
  const auto run = transferFile(pair, dir / "lossy.bin", offer, dir / "inbox", 0);
  EXPECT_EQ(run.acceptError, "");
  EXPECT_EQ(run.received.state, QuarnTransferState::completed) << run.received.bytesTransferred;
  EXPECT_EQ(run.sent.state, QuarnTransferState::completed);
  EXPECT_EQ(pythonSha256(dir / "inbox" / "lossy.bin"), digest);
  pair.close();
}

TEST_F(QuarnTransferEngineTest, AnEngineMadeOnceTheSessionIsUpTakesTheSessionsKeptStreams) {
  // As an application that makes its engine when the node hands it the
  // session: the peer's offer (and its control stream) came first.
  pair = TransferSessionPair::connectSessions(quarn::networking::QuarnTransportKind::tcp);
  pair.sender = quarn::QuarnTransferEngine::make(pair.initiator);
  auto offer = QuarnTransferOffer::make(UUID::random(), "early.bin", 10, std::nullopt, std::nullopt, {});
  auto outgoing =
      runAwaitable(pair.sender->offerTransfer(offer, std::make_shared<quarn::transfertesting::MemorySource>(10)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  pair.receiving =
      quarn::QuarnTransferEngine::make(pair.receiver, {}, {.incomingStreams = pair.receiver->incomingStreams()});
  auto incoming = nextOffer(*pair.receiving);
  ASSERT_TRUE(incoming);
  runAwaitable(incoming->accept(std::make_shared<quarn::transfertesting::DiscardingSink>(), 0));
  EXPECT_EQ(lastProgress(incoming->progressEvents()).state, QuarnTransferState::completed);
  EXPECT_EQ(lastProgress(outgoing->progressEvents()).state, QuarnTransferState::completed);
}

// A file source that hands out at most `cap` bytes per read.
class TrickleSource final : public quarn::QuarnTransferSource {
 public:
  TrickleSource(std::shared_ptr<quarn::QuarnTransferSource> inner, std::size_t cap)
      : inner_(std::move(inner)), cap_(cap) {}
  std::uint64_t byteLength() const override { return inner_->byteLength(); }
  awaitable<Bytes> read(std::uint64_t offset, std::size_t maxLength) override {
    co_return co_await inner_->read(offset, std::min(maxLength, cap_));
  }

 private:
  std::shared_ptr<quarn::QuarnTransferSource> inner_;
  std::size_t cap_;
};

TEST_F(QuarnTransferEngineTest, ALargeObjectAndATrickleOfSmallReadsArriveWhole) {
  pair = TransferSessionPair::connect(quarn::networking::QuarnTransportKind::tcp, {});
  fs::create_directories(dir / "inbox");
  struct Row {
    const char* name;
    std::size_t size;
    std::size_t readCap;  // 0: the file source as it is
  };
  const Row rows[] = {{"large.bin", 100u * 1024 * 1024, 0}, {"trickle.bin", 300'001, 100}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    platform::foundation::writeFileAtomically(dir / row.name, patterned(row.size, 9));
    const auto digest = pythonSha256(dir / row.name);
    auto offer = QuarnTransferOffer::make(UUID::random(), row.name, row.size, std::nullopt, digest, {});
    std::shared_ptr<quarn::QuarnTransferSource> source = runAwaitable(QuarnFileTransferSource::open(dir / row.name));
    if (row.readCap > 0) source = std::make_shared<TrickleSource>(source, row.readCap);
    auto outgoing = runAwaitable(pair.sender->offerTransfer(offer, source));
    auto incoming = nextOffer(*pair.receiving);
    ASSERT_TRUE(incoming);
    auto sink = runAwaitable(QuarnFileTransferSink::openInDirectory(dir / "inbox", row.name));
    runAwaitable(incoming->accept(sink, 0));
    EXPECT_EQ(lastProgress(incoming->progressEvents()).state, QuarnTransferState::completed);
    EXPECT_EQ(lastProgress(outgoing->progressEvents()).state, QuarnTransferState::completed);
    EXPECT_EQ(pythonSha256(dir / "inbox" / row.name), digest);
    fs::remove(dir / row.name);
    fs::remove(dir / "inbox" / row.name);
  }
}

// A sink that keeps nothing and fails at one step.
class InjectedSink final : public quarn::QuarnTransferSink {
 public:
  explicit InjectedSink(std::string failing) : failing_(std::move(failing)) {}
  awaitable<void> truncate(std::uint64_t) override { co_return fail("truncate"); }
  awaitable<void> write(platform::foundation::ByteView, std::uint64_t offset) override {
    if (offset > 0) fail("write");
    co_return;
  }
  awaitable<void> finalize(const QuarnTransferOffer&, std::uint64_t) override { co_return fail("finalize"); }
  awaitable<void> close() override {
    closes.fetch_add(1);
    co_return fail("close");
  }
  bool supportsReadBack() const override { return true; }
  awaitable<Bytes> readBack(std::uint64_t, std::size_t maxLength) override {
    fail("readBack");
    co_return Bytes(maxLength, 0);
  }
  std::atomic<int> closes{0};

 private:
  void fail(const char* step) const {
    if (failing_ == step) throw std::runtime_error(std::string("injected ") + step + " failure");
  }
  std::string failing_;
};

// A source that fails its first read, or whose data stream cannot be opened.
class InjectedSource final : public quarn::QuarnTransferSource {
 public:
  explicit InjectedSource(std::uint64_t length) : length_(length) {}
  std::uint64_t byteLength() const override { return length_; }
  awaitable<Bytes> read(std::uint64_t, std::size_t) override {
    throw std::runtime_error("injected read failure");
    co_return Bytes{};
  }

 private:
  std::uint64_t length_;
};

TEST_F(QuarnTransferEngineTest, AFailureAtEachStepOfAcceptAndStartEndsBothSides) {
  using State = QuarnTransferState;
  constexpr std::uint64_t kLength = 64 * kChunk;
  const std::string digest(64, 'a');
  struct Row {
    const char* step;  // the sink's step that fails, or "read" for the source's first read
    std::uint64_t resumeOffset;
    bool acceptThrows;
    State received;
    std::vector<State> sent;  // any of these
  };
  const Row rows[] = {
      {"truncate", 0, true, State::failed, {State::cancelled}},
      // The kept prefix is read back on the receive path, after the accept went out.
      {"readBack", 10, false, State::failed, {State::cancelled, State::failed, State::completed}},
      // The sender may have written everything before the receiver gave up:
      // its completed says no more than that.
      {"write", 0, false, State::failed, {State::cancelled, State::failed, State::completed}},
      {"finalize", 0, false, State::failed, {State::completed}},
      {"close", 0, false, State::failed, {State::completed}},
      {"read", 0, false, State::cancelled, {State::failed}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.step);
    pair = TransferSessionPair::connect(quarn::networking::QuarnTransportKind::tcp, smallChunks());
    const bool sourceFails = std::string(row.step) == "read";
    auto offer = QuarnTransferOffer::make(UUID::random(), "injected.bin", kLength, std::nullopt,
                                          row.resumeOffset > 0 ? std::optional(digest) : std::nullopt, {});
    std::shared_ptr<quarn::QuarnTransferSource> source = std::make_shared<InjectedSource>(kLength);
    if (!sourceFails) source = std::make_shared<quarn::transfertesting::MemorySource>(kLength, kChunk);
    auto outgoing = runAwaitable(pair.sender->offerTransfer(offer, source));
    auto incoming = nextOffer(*pair.receiving);
    ASSERT_TRUE(incoming);
    auto sink = std::make_shared<InjectedSink>(sourceFails ? "" : row.step);
    const auto error = errorOf([&] { runAwaitable(incoming->accept(sink, row.resumeOffset)); });
    EXPECT_EQ(!error.empty(), row.acceptThrows) << error;
    if (row.acceptThrows) {
      EXPECT_NE(error.find(std::string("injected ") + row.step), std::string::npos) << error;
    }
    EXPECT_EQ(lastProgress(incoming->progressEvents()).state, row.received);
    const auto sent = lastProgress(outgoing->progressEvents()).state;
    EXPECT_NE(std::find(row.sent.begin(), row.sent.end(), sent), row.sent.end()) << static_cast<int>(sent);
    EXPECT_GE(sink->closes.load(), sourceFails ? 0 : 1);
    EXPECT_TRUE(testsupport::eventually(
        [&] {
          return std::pair(runAwaitable(pair.sender->outgoingTransferCount()),
                           runAwaitable(pair.receiving->incomingTransferCount()));
        },
        std::pair<std::int64_t, std::int64_t>(0, 0)));
    pair.close();
  }
}

// Keeps the object in memory from a kept prefix on. Its first read-back
// waits until the test releases it, as the hashing of a prefix too large for
// the sender's offer window would; after close() every call fails as a
// closed file's would.
class HeldReadBackSink final : public quarn::QuarnTransferSink {
 public:
  explicit HeldReadBackSink(Bytes kept) : bytes_(std::move(kept)) {}
  awaitable<void> truncate(std::uint64_t offset) override {
    failIfClosed();
    bytes_.resize(offset);
    co_return;
  }
  awaitable<void> write(platform::foundation::ByteView data, std::uint64_t offset) override {
    failIfClosed();
    if (bytes_.size() < offset + data.size()) bytes_.resize(offset + data.size());
    std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
    co_return;
  }
  awaitable<void> finalize(const QuarnTransferOffer&, std::uint64_t) override { co_return; }
  awaitable<void> close() override {
    closed_ = true;
    co_return;
  }
  bool supportsReadBack() const override { return true; }
  awaitable<Bytes> readBack(std::uint64_t offset, std::size_t maxLength) override {
    if (readBacks.fetch_add(1) == 0) co_await released.wait();
    failIfClosed();
    const auto end = std::min<std::uint64_t>(bytes_.size(), offset + maxLength);
    co_return Bytes(bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
                    bytes_.begin() + static_cast<std::ptrdiff_t>(end));
  }
  /// What the sink holds (once the transfer has ended).
  const Bytes& bytes() const { return bytes_; }

  std::atomic<int> readBacks{0};
  platform::concurrency::OneShot<void> released;

 private:
  void failIfClosed() const {
    if (closed_) throw std::runtime_error("Bad file descriptor");
  }
  Bytes bytes_;
  std::atomic<bool> closed_{false};
};

std::string sha256Hex(const Bytes& bytes) {
  platform::crypto::SHA256 hasher;
  hasher.update(bytes);
  return platform::foundation::hexLower(hasher.finalize());
}

bool anyReportContains(quarn::testing::RecordingSink& reports, const std::string& text) {
  std::lock_guard guard(reports.lock);
  return std::any_of(reports.errors.begin(), reports.errors.end(),
                     [&](const auto& event) { return event.message.find(text) != std::string::npos; });
}

/// The messages of the errors reported so far.
std::vector<std::string> reportMessages(quarn::testing::RecordingSink& reports) {
  std::lock_guard guard(reports.lock);
  std::vector<std::string> messages;
  for (const auto& event : reports.errors) messages.push_back(event.message);
  return messages;
}

TEST_F(QuarnTransferEngineTest, AKeptPrefixHashedForLongerThanTheSendersOfferWindowIsStillChecked) {
  using State = QuarnTransferState;
  struct Row {
    const char* name;
    bool corruptPrefix;
    State received;
  };
  const Row rows[] = {{"intact prefix", false, State::completed}, {"corrupt prefix", true, State::failed}};
  const Bytes content = patterned(6 * kChunk + 5, 3);
  platform::foundation::writeFileAtomically(dir / "resumed.bin", content);
  const std::uint64_t keptBytes = 4 * kChunk + 1;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    quarn::testing::RegisteredSink<quarn::testing::RecordingSink> reports;
    auto senderClock = std::make_shared<platform::concurrency::ManualClock>();
    pair = TransferSessionPair::connect(
        quarn::networking::QuarnTransportKind::tcp, smallChunks(), {.clock = senderClock},
        quarn::QuarnTransferEngine::Options{.clock = std::make_shared<platform::concurrency::ManualClock>()});
    Bytes kept(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(keptBytes));
    if (row.corruptPrefix) kept[keptBytes / 2] ^= 0x01;
    auto sink = std::make_shared<HeldReadBackSink>(std::move(kept));
    auto offer =
        QuarnTransferOffer::make(UUID::random(), "resumed.bin", content.size(), std::nullopt, sha256Hex(content), {});
    auto outgoing = runAwaitable(
        pair.sender->offerTransfer(offer, runAwaitable(QuarnFileTransferSource::open(dir / "resumed.bin"))));
    auto incoming = nextOffer(*pair.receiving);
    ASSERT_TRUE(incoming);
    // The accept goes out at once; the prefix is hashed while new bytes arrive.
    runAwaitable(incoming->accept(sink, keptBytes));
    ASSERT_TRUE(testsupport::eventually([&] { return sink->readBacks.load(); }, ::testing::Ge(1)));
    senderClock->advance(pair.sender->configuration().offerDecisionTimeout);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(runAwaitable(pair.receiving->incomingTransferCount()), 1)
        << "the sender's offer window ended a transfer that had started";
    sink->released.resume();
    EXPECT_EQ(lastProgress(incoming->progressEvents()).state, row.received);
    EXPECT_EQ(lastProgress(outgoing->progressEvents()).state, State::completed);
    if (row.corruptPrefix) {
      EXPECT_TRUE(testsupport::eventually(
          [&] { return reportMessages(*reports.sink); },
          ::testing::Contains(::testing::HasSubstr(
              "Incoming Quarn transfer failed: The Quarn transfer failed integrity validation."))));
    } else {
      EXPECT_EQ(sink->bytes(), content);
    }
    pair.close();
  }
}

TEST_F(QuarnTransferEngineTest, ACancelWhileTheKeptPrefixIsHashedEndsBothSidesAsCancelled) {
  quarn::testing::RegisteredSink<quarn::testing::RecordingSink> reports;
  pair = TransferSessionPair::connect(quarn::networking::QuarnTransportKind::tcp, smallChunks());
  constexpr std::uint64_t kKept = 4 * kChunk, kLength = 8 * kChunk;
  // Sends its first chunk and then waits, so the sender is still sending when it cancels.
  class FirstChunkOnlySource final : public quarn::QuarnTransferSource {
   public:
    std::uint64_t byteLength() const override { return kLength; }
    awaitable<Bytes> read(std::uint64_t offset, std::size_t maxLength) override {
      if (offset > kKept) co_await held.wait();
      co_return Bytes(maxLength, 0x22);
    }
    platform::concurrency::OneShot<void> held;
  };
  auto source = std::make_shared<FirstChunkOnlySource>();
  auto sink = std::make_shared<HeldReadBackSink>(Bytes(kKept, 0x22));
  auto offer = QuarnTransferOffer::make(UUID::random(), "cancelled.bin", kLength, std::nullopt,
                                        sha256Hex(Bytes(kLength, 0x22)), {});
  auto outgoing = runAwaitable(pair.sender->offerTransfer(offer, source));
  auto incoming = nextOffer(*pair.receiving);
  ASSERT_TRUE(incoming);
  runAwaitable(incoming->accept(sink, kKept));
  ASSERT_TRUE(testsupport::eventually([&] { return sink->readBacks.load(); }, ::testing::Ge(1)));
  runAwaitable(outgoing->cancel());
  EXPECT_EQ(lastProgress(outgoing->progressEvents()).state, QuarnTransferState::cancelled);
  EXPECT_EQ(lastProgress(incoming->progressEvents()).state, QuarnTransferState::cancelled);
  // The read-back ends on a sink the cancel closed: that is no failure of its own.
  sink->released.resume();
  source->held.resume();
  EXPECT_TRUE(testsupport::eventually(
      [&] {
        return std::tuple(runAwaitable(pair.sender->outgoingTransferCount()),
                          runAwaitable(pair.receiving->incomingTransferCount()), sink->readBacks.load());
      },
      ::testing::FieldsAre(0, 0, ::testing::Ge(1))));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(anyReportContains(*reports.sink, "Bad file descriptor"));
  EXPECT_FALSE(anyReportContains(*reports.sink, "Incoming Quarn transfer failed"));
}

TEST_F(QuarnTransferEngineTest, AFailedSendOrOpenOfTheSessionAtEachStepEndsBothSidesAndTellsThePeer) {
  using State = QuarnTransferState;
  struct Row {
    const char* step;
    bool receiverSide;  // whose session fails the step
    State received, sent;
  };
  // Each failing side tells the other with a best-effort cancel, which
  // would otherwise wait for an accept or for data until its deadline.
  const Row rows[] = {
      {"accept", true, State::failed, State::cancelled},
      {"open data", false, State::cancelled, State::failed},
      {"send data", false, State::cancelled, State::failed},
      {"complete", false, State::cancelled, State::failed},
  };
  constexpr std::uint64_t kLength = 4 * kChunk;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.step);
    pair = TransferSessionPair::connectSessions(quarn::networking::QuarnTransportKind::tcp);
    std::shared_ptr<quarn::QuarnSessionProtocol> sending = pair.initiator, receiving = pair.receiver;
    (row.receiverSide ? receiving : sending) =
        std::make_shared<InjectedSession>(row.receiverSide ? receiving : sending, row.step);
    pair.sender = quarn::QuarnTransferEngine::make(sending, smallChunks());
    pair.receiving = quarn::QuarnTransferEngine::make(receiving, smallChunks());
    auto offer = QuarnTransferOffer::make(UUID::random(), "injected.bin", kLength, std::nullopt, std::nullopt, {});
    auto outgoing = runAwaitable(
        pair.sender->offerTransfer(offer, std::make_shared<quarn::transfertesting::MemorySource>(kLength, kChunk)));
    auto incoming = nextOffer(*pair.receiving);
    ASSERT_TRUE(incoming);
    auto sink = std::make_shared<InjectedSink>("");
    const auto error = errorOf([&] { runAwaitable(incoming->accept(sink, 0)); });
    EXPECT_EQ(error.find("injected accept failure") != std::string::npos, std::string(row.step) == "accept") << error;
    EXPECT_EQ(lastProgress(incoming->progressEvents()).state, row.received);
    EXPECT_EQ(lastProgress(outgoing->progressEvents()).state, row.sent);
    EXPECT_GE(sink->closes.load(), 1);
    EXPECT_TRUE(testsupport::eventually(
        [&] {
          return std::pair(runAwaitable(pair.sender->outgoingTransferCount()),
                           runAwaitable(pair.receiving->incomingTransferCount()));
        },
        std::pair<std::int64_t, std::int64_t>(0, 0)));
    pair.close();
  }
}

TEST_F(QuarnTransferEngineTest, AStalledTransferEndsAtTheActiveDeadlineOfEitherSide) {
  for (const bool senderTimesOut : {true, false}) {
    SCOPED_TRACE(senderTimesOut ? "sender's deadline" : "receiver's deadline");
    auto senderClock = std::make_shared<platform::concurrency::ManualClock>();
    auto receiverClock = std::make_shared<platform::concurrency::ManualClock>();
    pair =
        TransferSessionPair::connect(quarn::networking::QuarnTransportKind::tcp, smallChunks(), {.clock = senderClock},
                                     quarn::QuarnTransferEngine::Options{.clock = receiverClock});
    // Sends its first chunk and then never returns from a read.
    auto stalled = std::make_shared<platform::concurrency::OneShot<void>>();
    class StallingSource final : public quarn::QuarnTransferSource {
     public:
      explicit StallingSource(std::shared_ptr<platform::concurrency::OneShot<void>> never) : never_(std::move(never)) {}
      std::uint64_t byteLength() const override { return 4 * kChunk; }
      awaitable<Bytes> read(std::uint64_t offset, std::size_t maxLength) override {
        if (offset > 0) co_await never_->wait();
        co_return Bytes(maxLength, 0x11);
      }
      std::shared_ptr<platform::concurrency::OneShot<void>> never_;
    };
    auto offer = QuarnTransferOffer::make(UUID::random(), "stalled.bin", 4 * kChunk, std::nullopt, std::nullopt, {});
    auto outgoing = runAwaitable(pair.sender->offerTransfer(offer, std::make_shared<StallingSource>(stalled)));
    auto incoming = nextOffer(*pair.receiving);
    ASSERT_TRUE(incoming);
    runAwaitable(incoming->accept(std::make_shared<quarn::transfertesting::DiscardingSink>(), 0));
    auto& clock = senderTimesOut ? senderClock : receiverClock;
    // The sender has taken the accept (and armed its deadline) once it is transferring.
    auto untilTransferring = [stream = outgoing->progressEvents()]() -> awaitable<bool> {
      while (auto next = co_await stream.next())
        if (next->state == QuarnTransferState::transferring) co_return true;
      co_return false;
    };
    ASSERT_TRUE(runAwaitable(untilTransferring()));
    const auto deadline = pair.sender->configuration().activeTransferTimeout;
    clock->advance(deadline - std::chrono::seconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(runAwaitable(pair.sender->outgoingTransferCount()), 1);
    EXPECT_EQ(runAwaitable(pair.receiving->incomingTransferCount()), 1);
    clock->advance(std::chrono::seconds(1));
    EXPECT_EQ(lastProgress(senderTimesOut ? outgoing->progressEvents() : incoming->progressEvents()).state,
              QuarnTransferState::failed);
    // The side whose deadline passed tells the other one.
    EXPECT_EQ(lastProgress(senderTimesOut ? incoming->progressEvents() : outgoing->progressEvents()).state,
              QuarnTransferState::cancelled);
    stalled->resume();
    pair.close();
  }
}

TEST_F(QuarnTransferEngineTest, AnUnansweredOfferExpiresOnTheSendersClock) {
  auto clock = std::make_shared<platform::concurrency::ManualClock>();
  pair = TransferSessionPair::connect(
      quarn::networking::QuarnTransportKind::tcp, smallChunks(), {.clock = clock},
      quarn::QuarnTransferEngine::Options{.clock = std::make_shared<platform::concurrency::ManualClock>()});
  auto offer = QuarnTransferOffer::make(UUID::random(), "x.bin", 10, std::nullopt, std::nullopt, {});
  auto outgoing =
      runAwaitable(pair.sender->offerTransfer(offer, std::make_shared<quarn::transfertesting::MemorySource>(10)));
  auto incoming = nextOffer(*pair.receiving);
  ASSERT_TRUE(incoming);
  clock->advance(pair.sender->configuration().offerDecisionTimeout);
  EXPECT_EQ(lastProgress(outgoing->progressEvents()).state, QuarnTransferState::failed);
  // Its cancel ends the receiver's undecided offer too.
  EXPECT_EQ(lastProgress(incoming->progressEvents()).state, QuarnTransferState::cancelled);
}

// A full disk at the receiver: a 1 MiB tmpfs in user and mount namespaces
// that this test makes. The outer test runs this binary again inside them.
constexpr const char* kFullDiskDirectory = "QUARN_TRANSFER_FULL_DISK_DIRECTORY";

TEST(QuarnTransferFullDisk, TheReceiverFailsWithNoSpaceAndTheSenderEnds) {
  if (std::getenv(kFullDiskDirectory) != nullptr) GTEST_SKIP() << "already inside the namespaces";
  if (std::system("unshare -rm true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "user and mount namespaces are not allowed here; the full-disk test needs them";
  testsupport::TemporaryDirectory directory("transfer-full-disk");
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const std::string command = "unshare -rm sh -c 'mount -t tmpfs -o size=1m tmpfs \"" + directory.path().string() +
                              "\" && " + kFullDiskDirectory + "=\"" + directory.path().string() + "\" exec \"" + self +
                              "\" --gtest_filter=QuarnTransferFullDiskInside.*'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(QuarnTransferFullDiskInside, OnATinyTmpfs) {
  const char* inbox = std::getenv(kFullDiskDirectory);
  if (inbox == nullptr) GTEST_SKIP() << "runs inside the namespaces of QuarnTransferFullDisk";
  quarn::testing::RegisteredSink<quarn::testing::RecordingSink> reports;
  auto pair = TransferSessionPair::connect(quarn::networking::QuarnTransportKind::tcp, smallChunks());
  constexpr std::uint64_t kLength = 3 * 1024 * 1024;
  auto offer = QuarnTransferOffer::make(UUID::random(), "big.bin", kLength, std::nullopt, std::nullopt, {});
  auto outgoing =
      runAwaitable(pair.sender->offerTransfer(offer, std::make_shared<quarn::transfertesting::MemorySource>(kLength)));
  auto incoming = nextOffer(*pair.receiving);
  ASSERT_TRUE(incoming);
  auto sink = runAwaitable(QuarnFileTransferSink::openInDirectory(inbox, "big.bin"));
  runAwaitable(incoming->accept(sink, 0));
  EXPECT_EQ(lastProgress(incoming->progressEvents()).state, QuarnTransferState::failed);
  const auto sent = lastProgress(outgoing->progressEvents()).state;
  EXPECT_TRUE(sent == QuarnTransferState::failed || sent == QuarnTransferState::cancelled ||
              sent == QuarnTransferState::completed)
      << static_cast<int>(sent);
  EXPECT_TRUE(testsupport::eventually([&] { return reportMessages(*reports.sink); },
                                      ::testing::Contains(::testing::HasSubstr("No space left on device"))));
  EXPECT_EQ(runAwaitable(pair.receiving->incomingTransferCount()), 0);
  EXPECT_TRUE(
      testsupport::eventually([&] { return runAwaitable(pair.sender->outgoingTransferCount()); }, std::int64_t{0}));
  pair.close();
}

}  // namespace
