// The engine against an independent transfer engine in Python
// (tests/python/transfer_peer.py, written from the wire description alone),
// which sits on the other end of a real session behind the stream bridge.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "Quarn/foundation/tests/RecordingSink.hpp"
#include "Quarn/transfer/QuarnFileTransferSink.hpp"
#include "Quarn/transfer/QuarnTransferEngine.hpp"
#include "Quarn/transfer/tests/TransferMeasurements.hpp"
#include "Quarn/transfer/tests/TransferStreamBridge.hpp"
#include "Quarn/transfer/tests/TransferTestFiles.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/Text.hpp"

namespace {

using boost::asio::awaitable;
using quarn::QuarnIncomingTransfer;
using quarn::QuarnTransferOffer;
using quarn::QuarnTransferState;
using quarn::transfertesting::finalStateOf;
using quarn::transfertesting::TransferSessionPair;
using quarn::transfertesting::TransferStreamBridge;
using testsupport::runAwaitable;
namespace fs = std::filesystem;

class TransferPythonPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pair = TransferSessionPair::connectSessions(quarn::networking::QuarnTransportKind::tcp);
    quarn::QuarnTransferConfiguration configuration;
    configuration.chunkSize = 16'384;
    configuration.perTransferWindowBytes = 65'536;
    configuration.globalWindowBytes = 131'072;
    engine = quarn::QuarnTransferEngine::make(pair.initiator, configuration, {.clock = clock});
  }
  void TearDown() override {
    if (bridge) bridge->stop();
    pair.close();
  }
  void startPeer(const std::vector<std::string>& arguments) {
    bridge = TransferStreamBridge::start(pair.receiver, arguments);
  }
  std::shared_ptr<QuarnIncomingTransfer> nextOffer() {
    auto offers = engine->incomingTransfers();
    auto body = [offers]() -> awaitable<std::shared_ptr<QuarnIncomingTransfer>> {
      auto next = co_await offers.next();
      co_return next ? *next : nullptr;
    };
    return runAwaitable(body(), std::chrono::seconds(20));
  }
  std::vector<std::string> wireProblems() {
    std::vector<std::string> out;
    for (const auto& report : bridge->reports())
      if (report.starts_with("wire ") || report.starts_with("bridge error")) out.push_back(report);
    return out;
  }
  // A log line or a reported error that holds `text`.
  ::testing::AssertionResult logged(const std::string& text) {
    auto messages = [&] {
      std::lock_guard guard(logs.sink->lock);
      std::vector<std::string> seen;
      for (const auto& event : logs.sink->logs) seen.push_back(event.message);
      for (const auto& event : logs.sink->errors) seen.push_back(event.message);
      return seen;
    };
    return testsupport::eventually(messages, ::testing::Contains(::testing::HasSubstr(text)));
  }

  quarn::testing::RegisteredSink<quarn::testing::RecordingSink> logs;
  testsupport::TemporaryDirectory dir{"transfer-python-peer"};
  std::shared_ptr<platform::concurrency::ManualClock> clock = std::make_shared<platform::concurrency::ManualClock>();
  TransferSessionPair pair;
  std::shared_ptr<quarn::QuarnTransferEngine> engine;
  std::shared_ptr<TransferStreamBridge> bridge;
};

TEST_F(TransferPythonPeerTest, ThePythonReceiverTakesWhatTheEngineSends) {
  startPeer({"receive", "0"});
  struct Case {
    std::size_t size;
    const char* digest;  // "right", "upper", "none" or "wrong"
  };
  const Case cases[] = {{0, "right"}, {1, "upper"}, {16'384 * 3 + 1, "right"}, {200'000, "none"}, {5, "wrong"}};
  std::size_t completed = 0, failed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " " + c.digest);
    const auto name = "to-python-" + std::to_string(c.size) + ".bin";
    platform::foundation::writeFileAtomically(dir / name, quarn::transfertesting::patterned(c.size, 3));
    std::string digest = quarn::transfertesting::pythonSha256(dir / name);
    std::optional<std::string> offered = digest;
    if (std::string(c.digest) == "upper")
      for (auto& ch : *offered) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (std::string(c.digest) == "none") offered.reset();
    if (std::string(c.digest) == "wrong") offered = std::string(64, 'a');
    // The offer keeps a digest in lower case, and so sends it.
    const auto wireDigest = offered ? platform::foundation::lowercased(*offered) : std::string("-");
    auto offer =
        QuarnTransferOffer::make(platform::foundation::UUID::random(), name, c.size, std::nullopt, offered, {});
    auto source = runAwaitable(quarn::QuarnFileTransferSource::open(dir / name));
    auto outgoing = runAwaitable(engine->offerTransfer(offer, source));
    // A sender's completed says its bytes and its complete went out, whatever the receiver found. A
    // receiver that finds the digest wrong cancels as soon as it has read the complete; when that cancel
    // is taken before the sender has closed its data stream and removed its record, the sender ends
    // cancelled instead, so either ending is right there.
    const auto ending = runAwaitable(finalStateOf(outgoing->progressEvents()));
    if (std::string(c.digest) == "wrong")
      EXPECT_TRUE(ending == QuarnTransferState::completed || ending == QuarnTransferState::cancelled)
          << static_cast<int>(ending);
    else
      EXPECT_EQ(ending, QuarnTransferState::completed);
    EXPECT_TRUE(bridge->waitForReport("offer " + name + " " + std::to_string(c.size) + " " + wireDigest))
        << testing::PrintToString(bridge->reports());
    if (std::string(c.digest) == "wrong") {
      EXPECT_TRUE(bridge->waitForReports("failed integrity", ++failed));
    } else {
      EXPECT_TRUE(bridge->waitForReports("completed " + std::to_string(c.size) + " " + digest, 1));
      ++completed;
    }
  }
  EXPECT_TRUE(bridge->waitForReports("completed", completed));
  EXPECT_EQ(bridge->reportCount("data-label lower"), std::size(cases));
  EXPECT_EQ(bridge->reportCount("data-label not-lower"), 0u);
  EXPECT_EQ(bridge->reportCount("failed"), failed);
  EXPECT_TRUE(wireProblems().empty()) << testing::PrintToString(wireProblems());
}

TEST_F(TransferPythonPeerTest, TheEngineReceivesFromThePythonSender) {
  struct Case {
    const char* digest;  // how the sender gives its digest
    const char* ending;  // where its complete goes, or what else it does
    QuarnTransferState expected;
    bool readBack = true;  // into the file sink, else into one that cannot read back
  };
  const Case cases[] = {
      {"lower", "complete-after", QuarnTransferState::completed},
      {"upper", "complete-after", QuarnTransferState::completed},
      {"upper", "complete-first", QuarnTransferState::completed},
      {"none", "complete-first", QuarnTransferState::completed},
      {"wrong", "complete-after", QuarnTransferState::failed},
      {"lower", "past-length", QuarnTransferState::failed},
      {"lower", "no-complete", QuarnTransferState::failed},
      // A digest that only the complete brings is checked from the sink.
      {"complete-only", "complete-after", QuarnTransferState::completed},
      {"complete-only-wrong", "complete-first", QuarnTransferState::failed},
      {"complete-only", "complete-after", QuarnTransferState::failed, false},
  };
  constexpr std::size_t kSize = 100'001;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.digest) + " " + c.ending + (c.readBack ? "" : " without read-back"));
    pair.close();
    if (bridge) bridge->stop();
    SetUp();
    startPeer({"send", std::to_string(kSize), c.digest, c.ending});
    auto incoming = nextOffer();
    ASSERT_TRUE(incoming);
    EXPECT_EQ(incoming->offer().logicalName, "from-python.bin");
    const auto inbox = dir / (std::string(c.digest) + "-" + c.ending);
    fs::create_directories(inbox);
    std::shared_ptr<quarn::QuarnTransferSink> sink = std::make_shared<quarn::transfertesting::DiscardingSink>();
    if (c.readBack) sink = runAwaitable(quarn::QuarnFileTransferSink::openInDirectory(inbox, "from-python.bin"));
    runAwaitable(incoming->accept(sink, 0));
    ASSERT_TRUE(bridge->waitForReports("sent ", 1));
    if (std::string(c.ending) == "no-complete") {
      // Nothing ends it but the active-transfer deadline.
      EXPECT_TRUE(testsupport::eventually([&] { return clock->sleeperCount(); }, ::testing::Gt(0u)));
      clock->advance(engine->configuration().activeTransferTimeout);
    }
    EXPECT_EQ(runAwaitable(finalStateOf(incoming->progressEvents())), c.expected);
    if (c.expected == QuarnTransferState::completed) {
      const auto sent = bridge->reports();
      const auto line = std::find_if(sent.begin(), sent.end(), [](const auto& r) { return r.starts_with("sent "); });
      EXPECT_EQ("sent " + quarn::transfertesting::pythonSha256(inbox / "from-python.bin"), *line);
    }
    if (std::string(c.digest).starts_with("complete-only") && c.expected == QuarnTransferState::failed) {
      EXPECT_TRUE(logged("Incoming Quarn transfer integrity mismatch"));
    }
    if (std::string(c.ending) == "past-length") {
      EXPECT_TRUE(logged("Incoming Quarn transfer payload exceeds the advertised byte length."));
    }
  }
}

TEST_F(TransferPythonPeerTest, TheThirtyThirdOfferIsDeclined) {
  startPeer({"offers", "33"});
  EXPECT_TRUE(bridge->waitForReport("decline 32"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(bridge->reportCount("decline"), 1u);
  EXPECT_EQ(runAwaitable(engine->incomingTransferCount()), 32);
  EXPECT_EQ(nextOffer()->offer().logicalName, "offer-0");
}

TEST_F(TransferPythonPeerTest, AnOfferAtTheMessageLimitIsTakenAndOneByteMoreEndsTheControlStream) {
  startPeer({"sized-offers", "262144", "262145"});
  auto first = nextOffer();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->offer().logicalName, "padded");
  EXPECT_TRUE(bridge->waitForReport("ended own-control"));
  EXPECT_TRUE(logged("Transfer control message exceeds the configured encoded byte limit."));
  // The end of the peer's control stream ends what it had offered.
  EXPECT_EQ(runAwaitable(finalStateOf(first->progressEvents())), QuarnTransferState::failed);
  EXPECT_EQ(runAwaitable(engine->incomingTransferCount()), 0);
}

TEST_F(TransferPythonPeerTest, PayloadsThatAreNoMessageCostOnlyThemselves) {
  startPeer({"bad-messages"});
  EXPECT_EQ(nextOffer()->offer().logicalName, "before");
  EXPECT_EQ(nextOffer()->offer().logicalName, "after");
  EXPECT_EQ(runAwaitable(engine->incomingTransferCount()), 2);
  EXPECT_EQ(bridge->reportCount("ended"), 0u);
  EXPECT_EQ(bridge->reportCount("decline"), 0u);
}

TEST_F(TransferPythonPeerTest, ASecondControlStreamIsClosedUnread) {
  startPeer({"second-control"});
  EXPECT_TRUE(bridge->waitForReport("ended second-control"));
  EXPECT_TRUE(logged("Rejected duplicate inbound Quarn transfer control stream."));
  EXPECT_EQ(nextOffer()->offer().logicalName, "first-stream");
  EXPECT_EQ(runAwaitable(engine->incomingTransferCount()), 1);
}

TEST_F(TransferPythonPeerTest, DataStreamsForUnknownTransfersAreEvictedThenExpire) {
  startPeer({"unknown-data", "33", "keep-control"});
  EXPECT_TRUE(bridge->waitForReport("opened 33"));
  // All arrived at the same instant of the manual clock: which one goes is not fixed.
  EXPECT_TRUE(bridge->waitForReports("ended data-", 1));
  EXPECT_TRUE(logged("reason=capacity-eviction"));
  EXPECT_TRUE(
      testsupport::eventually([&] { return runAwaitable(engine->pendingDataStreamCount()); }, std::int64_t{32}));
  EXPECT_EQ(bridge->reportCount("ended data-"), 1u);
  clock->advance(engine->configuration().pendingDataStreamTimeout);
  EXPECT_TRUE(bridge->waitForReports("ended data-", 33));
  EXPECT_TRUE(logged("reason=offer-timeout"));
  EXPECT_EQ(runAwaitable(engine->pendingDataStreamCount()), 0);
}

TEST_F(TransferPythonPeerTest, DataStreamsForUnknownTransfersGoWithTheControlStream) {
  startPeer({"unknown-data", "2", "close-control"});
  EXPECT_TRUE(testsupport::eventually([&] { return runAwaitable(engine->pendingDataStreamCount()); }, std::int64_t{2}));
  bridge->goOn();
  EXPECT_TRUE(bridge->waitForReports("ended data-", 2));
  EXPECT_TRUE(logged("reason=control-stream-closed"));
  EXPECT_EQ(runAwaitable(engine->pendingDataStreamCount()), 0);
}

}  // namespace
