#include "tavrin-connectivity/TavrinQueuedUnreliableMediaStream.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "Quarn/foundation/QuarnError.hpp"
#include "Quarn/session/testing/QuarnLoopbackSessionPair.hpp"
#include "platform/foundation/Json.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopNetworkBackend.hpp"
#include "test-support/TestSupport.hpp"

namespace tavrin::connectivity::queued_media_tests {

namespace pf = ::platform::foundation;
using Importance = TavrinQueuedUnreliableSendOptions::Importance;
using QuarnImportance = quarn::QuarnQueuedUnreliableImportance;
using quarn::QuarnQueuedUnreliableSendProfile;
using testsupport::runAwaitable;

// A stream whose queued-send handlers record what reaches the library.
struct RecordingStream {
  struct Sent {
    pf::Bytes data;
    QuarnQueuedUnreliableSendProfile profile;
    quarn::QuarnQueuedUnreliableSendOptions options;
  };
  std::mutex lock;
  std::vector<Sent> single;
  std::vector<std::vector<Sent>> batches;
  std::shared_ptr<quarn::QuarnMultiplexedStream> stream;

  RecordingStream() {
    quarn::QuarnMultiplexedStream::Handlers handlers;
    handlers.queuedUnreliableSend =
        [this](pf::Bytes data, QuarnQueuedUnreliableSendProfile profile,
               quarn::QuarnQueuedUnreliableSendOptions options,
               quarn::QuarnQueuedUnreliableSendCompletion done) -> boost::asio::awaitable<void> {
      {
        std::lock_guard guard(lock);
        single.push_back({std::move(data), profile, options});
      }
      done(nullptr);
      co_return;
    };
    handlers.queuedUnreliableBatchSend = [this](std::vector<quarn::QuarnQueuedUnreliableBatchItem> items,
                                                QuarnQueuedUnreliableSendProfile profile,
                                                double) -> boost::asio::awaitable<void> {
      std::vector<Sent> batch;
      for (auto& item : items) batch.push_back({item.data, profile, item.options});
      {
        std::lock_guard guard(lock);
        batches.push_back(std::move(batch));
      }
      for (auto& item : items) item.onComplete(nullptr);
      co_return;
    };
    stream = quarn::QuarnMultiplexedStream::make(5, "media", std::move(handlers));
  }
};

TEST(TavrinQueuedUnreliableMediaStream, OptionsReachTheLibraryAsGiven) {
  RecordingStream recorder;
  TavrinQuarnQueuedUnreliableMediaStream media(recorder.stream);
  std::atomic<int> completed{0};
  auto done = [&](std::exception_ptr error) {
    if (!error) ++completed;
  };
  media.sendUnreliableQueued(
      {1}, TavrinMediaSendProfile::highThroughputMedia,
      {std::nullopt, Importance::realtimeParity, std::nullopt, std::nullopt, std::nullopt, false, true}, done);
  media.sendUnreliableQueued({2}, TavrinMediaSendProfile::proximityInteractiveAudio,
                             {1e12, Importance::realtimeKeyframe, 9, -3, 4, true, true}, done);
  media.sendUnreliableQueued({3}, TavrinMediaSendProfile::throughputProbe, done);
  ASSERT_TRUE(testsupport::eventually([&] { return completed.load(); }, 3));
  std::lock_guard guard(recorder.lock);
  // The stream sends each single payload as a batch of one.
  for (auto& batch : recorder.batches) recorder.single.insert(recorder.single.end(), batch.begin(), batch.end());
  ASSERT_EQ(recorder.single.size(), 3u);
  const auto& parity = recorder.single[0];
  EXPECT_EQ(parity.profile, QuarnQueuedUnreliableSendProfile::highThroughputMedia);
  EXPECT_EQ(parity.options.importance, QuarnImportance::realtimeParity);
  EXPECT_FALSE(parity.options.dropsWhenExpired);  // not the parity default
  EXPECT_FALSE(parity.options.fragmentIndex);
  const auto& key = recorder.single[1];
  EXPECT_EQ(key.profile, QuarnQueuedUnreliableSendProfile::proximityInteractiveAudio);
  EXPECT_EQ(key.options.importance, QuarnImportance::realtimeKeyframe);
  EXPECT_TRUE(key.options.dropsWhenExpired && key.options.dropsWhenQueueFull);  // not the keyframe defaults
  EXPECT_EQ(key.options.fragmentIndex, std::optional<std::int64_t>(0));
  EXPECT_EQ(key.options.frameID, std::optional<std::uint64_t>(9));
  EXPECT_EQ(key.options.deadlineUptime, std::optional<double>(1e12));
  EXPECT_EQ(recorder.single[2].options, quarn::QuarnQueuedUnreliableSendOptions::none());
  EXPECT_EQ(recorder.single[2].profile, QuarnQueuedUnreliableSendProfile::throughputProbe);
}

TEST(TavrinQueuedUnreliableMediaStream, ABatchGoesAsOneBatchInOrder) {
  RecordingStream recorder;
  TavrinQuarnQueuedUnreliableMediaStream media(recorder.stream);
  std::mutex lock;
  std::vector<int> completions;
  std::vector<TavrinQueuedUnreliableBatchItem> items;
  for (int i = 0; i < 3; ++i)
    items.push_back({{static_cast<std::uint8_t>(i + 1)},
                     {std::nullopt, Importance::realtimeInterFrame, 1, i, 3, true, true},
                     [&, i](std::exception_ptr) {
                       std::lock_guard guard(lock);
                       completions.push_back(i);
                     }});
  runAwaitable(media.sendUnreliableQueuedBatch(std::move(items), TavrinMediaSendProfile::proximityRealtimeDisplay));
  runAwaitable(media.sendUnreliableQueuedBatch({}, TavrinMediaSendProfile::proximityRealtimeDisplay));
  ASSERT_TRUE(testsupport::eventually(
      [&] {
        std::lock_guard guard(lock);
        return completions.size();
      },
      3));
  std::lock_guard guard(recorder.lock);
  ASSERT_EQ(recorder.batches.size(), 1u);
  ASSERT_EQ(recorder.batches[0].size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(recorder.batches[0][i].data, pf::Bytes{static_cast<std::uint8_t>(i + 1)});
    EXPECT_EQ(recorder.batches[0][i].options.fragmentIndex, std::optional<std::int64_t>(i));
    EXPECT_EQ(recorder.batches[0][i].profile, QuarnQueuedUnreliableSendProfile::proximityRealtimeDisplay);
  }
}

TEST(TavrinQueuedUnreliableMediaStream, DropRecordsAndJsonForms) {
  using Reason = quarn::QuarnQueuedUnreliableSendDrop::Reason;
  EXPECT_FALSE(TavrinQueuedUnreliableSendDrop::fromError(nullptr));
  EXPECT_FALSE(TavrinQueuedUnreliableSendDrop::fromError(
      std::make_exception_ptr(quarn::QuarnError::protocolError("Quarn stream data payloads must not be empty."))));
  const auto superseded = TavrinQueuedUnreliableSendDrop::fromError(
      std::make_exception_ptr(quarn::QuarnQueuedUnreliableSendDrop(Reason::superseded)));
  ASSERT_TRUE(superseded);
  EXPECT_EQ(superseded->reason, TavrinQueuedUnreliableSendDropReason::superseded);
  EXPECT_FALSE(superseded->profile);
  const auto full =
      TavrinQueuedUnreliableSendDrop::fromError(std::make_exception_ptr(quarn::QuarnQueuedUnreliableSendDrop(
          Reason::queueLimit, QuarnQueuedUnreliableSendProfile::interactiveAudio, 4, 1, 2)));
  EXPECT_EQ(full, (TavrinQueuedUnreliableSendDrop{TavrinQueuedUnreliableSendDropReason::queueLimit,
                                                  TavrinMediaSendProfile::interactiveAudio, 4, 1, 2}));
  EXPECT_EQ(
      full->toJson(),
      pf::parseJson(
          R"({"reason":"queueLimit","profile":"interactiveAudio","frameID":4,"fragmentIndex":1,"fragmentCount":2})"));
  EXPECT_EQ(TavrinQueuedUnreliableSendDrop::fromJson(full->toJson()), *full);
  EXPECT_EQ(superseded->toJson(), pf::parseJson(R"({"reason":"superseded"})"));

  // Limits come from the library's table.
  EXPECT_FALSE(queuedUnreliableRecommendedLimits(TavrinMediaSendProfile::interactiveMedia).maxQueuedPackets);
  EXPECT_EQ(queuedUnreliableRecommendedLimits(TavrinMediaSendProfile::highThroughputMedia).maxQueuedPackets,
            std::optional<std::int64_t>(256));
  EXPECT_EQ(queuedUnreliableRecommendedLimits(TavrinMediaSendProfile::interactiveMedia).toJson(),
            pf::parseJson(R"({"maxOutstandingPackets":1024,"maxOutstandingBytes":2097152})"));

  // Options: required importance and flags; optionals absent stay absent; no clamping in JSON.
  const TavrinQueuedUnreliableSendOptions options(std::nullopt, Importance::realtimeRecovery, std::nullopt, -3,
                                                  std::nullopt, false, true);
  EXPECT_EQ(options.toJson(), pf::parseJson(R"({"importance":"realtimeRecovery","fragmentIndex":-3,)"
                                            R"("dropsWhenExpired":false,"dropsWhenQueueFull":true})"));
  EXPECT_EQ(TavrinQueuedUnreliableSendOptions::fromJson(options.toJson()), options);
  for (const char* bad : {R"({"dropsWhenExpired":true,"dropsWhenQueueFull":true})",
                          R"({"importance":"normal","dropsWhenExpired":true,"dropsWhenQueueFull":true})",
                          R"({"importance":"realtimeParity","dropsWhenQueueFull":true})"})
    EXPECT_THROW((void)TavrinQueuedUnreliableSendOptions::fromJson(pf::parseJson(bad)), pf::JsonDecodingError) << bad;

  // Diagnostics: every field copied; the batch phases need all 17 keys.
  quarn::QuarnQueuedUnreliableSendDiagnostics q;
  q.profile = QuarnQueuedUnreliableSendProfile::priorityInputProtected;
  q.pendingPackets = 3;
  q.supersededDropCount = 7;
  q.contentProcessedP99Ms = 1.25;
  q.batchPhases = quarn::QuarnQueuedUnreliableBatchPhaseDiagnostics{};
  q.batchPhases->sealP95Ms = 0.5;
  const TavrinQueuedUnreliableSendDiagnostics product(q);
  EXPECT_EQ(product.profile, std::optional(TavrinMediaSendProfile::priorityInputProtected));
  EXPECT_EQ(product.quarnDiagnostics(), q);
  EXPECT_EQ(TavrinQueuedUnreliableSendDiagnostics::fromJson(product.toJson()), product);
  auto phases = q.batchPhases->toJson();
  phases.erase("sealP99Ms");
  EXPECT_THROW((void)TavrinQueuedUnreliableBatchPhaseDiagnostics::fromJson(phases), pf::JsonDecodingError);
}

TEST(TavrinQueuedUnreliableMediaStream, SendsABatchOverARealSessionAndCountsItsWindow) {
  auto backend = std::make_shared<quarn::eventloop::QuarnEventLoopNetworkBackend>();
  auto pair =
      quarn::testing::QuarnLoopbackSessionPair::connectReady(backend, quarn::networking::QuarnTransportKind::tcp);
  auto incoming = pair.receiver->makeIncomingStreamObserver();
  TavrinQuarnQueuedUnreliableMediaStream media(runAwaitable(pair.initiator->openStream("com.tavrin.media.video")));
  auto peer = runAwaitable([&]() -> boost::asio::awaitable<std::shared_ptr<quarn::QuarnMultiplexedStream>> {
    co_return *co_await incoming.next();
  }());
  std::atomic<int> sent{0};
  std::vector<TavrinQueuedUnreliableBatchItem> items;
  for (int i = 0; i < 3; ++i)
    items.push_back({pf::Bytes(1200, static_cast<std::uint8_t>(i)),
                     {std::nullopt, Importance::realtimeInterFrame, 1, i, 3, true, true},
                     [&](std::exception_ptr error) {
                       if (!error) ++sent;
                     }});
  runAwaitable(media.sendUnreliableQueuedBatch(std::move(items), TavrinMediaSendProfile::interactiveMedia));
  ASSERT_TRUE(testsupport::eventually([&] { return sent.load(); }, 3));
  auto bytes = peer->incomingBytes();
  for (int i = 0; i < 3; ++i) {
    auto payload =
        runAwaitable([&]() -> boost::asio::awaitable<std::optional<pf::Bytes>> { co_return co_await bytes.next(); }());
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->size(), 1200u);
  }
  const auto first =
      runAwaitable(media.tavrinQueuedUnreliableSendDiagnostics(TavrinMediaSendProfile::interactiveMedia));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->profile, std::optional(TavrinMediaSendProfile::interactiveMedia));
  EXPECT_EQ(first->enqueuedCount, 3u);
  ASSERT_TRUE(first->batchPhases);
  EXPECT_EQ(first->batchPhases->itemCount, 3u);
  const auto second =
      runAwaitable(media.tavrinQueuedUnreliableSendDiagnostics(TavrinMediaSendProfile::interactiveMedia));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->enqueuedCount, 0u);
  runAwaitable(media.close());
  pair.cancel();
}

}  // namespace tavrin::connectivity::queued_media_tests
