#include "Quarn/transport/QuarnOrderedUnreliableSendQueue.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quarn/foundation/QuarnLogger.hpp"
#include "platform/concurrency/DispatchQueue.hpp"

namespace quarn {
namespace {

using platform::concurrency::ManualDispatchQueue;
using platform::foundation::Bytes;
using Importance = QuarnQueuedUnreliableSendOptions::Importance;
using Reason = QuarnQueuedUnreliableSendDrop::Reason;
using Profile = QuarnQueuedUnreliableSendProfile;
using Queue = QuarnOrderedUnreliableSendQueue;

QuarnQueuedUnreliableSendOptions opts(Importance importance = Importance::normal,
                                      std::optional<std::uint64_t> frameID = std::nullopt,
                                      std::optional<std::int64_t> index = std::nullopt,
                                      std::optional<std::int64_t> count = std::nullopt,
                                      std::optional<double> deadline = std::nullopt,
                                      std::optional<bool> dropsWhenQueueFull = std::nullopt,
                                      std::optional<bool> dropsWhenExpired = std::nullopt) {
  return QuarnQueuedUnreliableSendOptions(deadline, importance, frameID, index, count, dropsWhenExpired,
                                          dropsWhenQueueFull);
}

int idOf(const Bytes& data) {
  int id = 0;
  std::memcpy(&id, data.data(), sizeof id);
  return id;
}

// A queue on a manual dispatch queue over a transport that completes only
// when the test says so. Every send's completion is counted; finish() closes
// the queue, completes everything in flight and checks that each send was
// settled exactly once.
class Harness {
 public:
  explicit Harness(std::optional<Profile> profile, std::optional<Queue::Limits> limits = std::nullopt)
      : dispatch(std::make_shared<ManualDispatchQueue>(1000.0)) {
    auto effective = limits ? *limits : Queue::limits(profile.value_or(Profile::interactiveMedia));
    queue = Queue::make(dispatch, effective, profile, profile ? std::string(rawValue(*profile)) : "none",
                        [this](Bytes data, Queue::Completion done) {
                          inFlight.push_back(InFlight{idOf(data), data.size(), dispatch->now(), std::move(done)});
                          sentOrder.push_back(idOf(data));
                        });
    queue->setDiagnosticsLoggingForTesting(false);
  }

  void enqueue(int id, QuarnQueuedUnreliableSendOptions options = opts(), std::size_t size = 100) {
    queue->enqueue(payload(id, size), options, track(id));
  }
  QuarnQueuedUnreliableBatchItem item(int id, QuarnQueuedUnreliableSendOptions options = opts(),
                                      std::size_t size = 100) {
    return QuarnQueuedUnreliableBatchItem{payload(id, size), options, track(id)};
  }
  Queue::Completion track(int id) {
    tracked[id];
    return [this, id](std::exception_ptr error) {
      ++tracked[id];
      results[id] = error;
    };
  }
  /// Completes the send in flight with this id.
  void complete(int id, std::exception_ptr error = nullptr) {
    for (auto it = inFlight.begin(); it != inFlight.end(); ++it) {
      if (it->id != id) continue;
      auto done = std::move(it->done);
      inFlight.erase(it);
      done(error);
      dispatch->drain();
      return;
    }
    ADD_FAILURE() << "send " << id << " is not in flight";
  }
  [[nodiscard]] std::optional<Reason> dropReason(int id) const {
    auto it = results.find(id);
    if (it == results.end() || !it->second) return std::nullopt;
    try {
      std::rethrow_exception(it->second);
    } catch (const QuarnQueuedUnreliableSendDrop& drop) {
      return drop.reason();
    } catch (...) {
      return std::nullopt;
    }
  }
  [[nodiscard]] bool settled(int id) const { return tracked.at(id) > 0; }
  [[nodiscard]] bool succeeded(int id) const { return tracked.at(id) == 1 && !results.at(id); }

  void finish() {
    queue->close();
    dispatch->drain();
    while (!inFlight.empty()) complete(inFlight.front().id);
    dispatch->advance(10);
    for (const auto& [id, count] : tracked) EXPECT_EQ(count, 1) << "send " << id;
  }

  struct InFlight {
    int id;
    std::size_t size;
    double at;
    Queue::Completion done;
  };
  std::shared_ptr<ManualDispatchQueue> dispatch;
  std::shared_ptr<Queue> queue;
  std::vector<InFlight> inFlight;
  std::vector<int> sentOrder;
  std::map<int, int> tracked;
  std::map<int, std::exception_ptr> results;

 private:
  static Bytes payload(int id, std::size_t size) {
    Bytes data(std::max<std::size_t>(size, sizeof(int)), 0);
    std::memcpy(data.data(), &id, sizeof id);
    return data;
  }
};

Queue::Limits limitsWith(std::int64_t outstanding, std::int64_t bytes, std::optional<std::int64_t> queued,
                         std::optional<std::int64_t> burst = std::nullopt, double interval = 0) {
  return Queue::Limits{outstanding, bytes, queued, false, burst, interval};
}

TEST(QuarnOrderedUnreliableSendQueue, LimitsTableAndNormalisation) {
  struct Row {
    Profile profile;
    Queue::Limits limits;
  };
  const std::vector<Row> rows = {
      {Profile::interactiveMedia, {1024, 2097152, std::nullopt, false, 32, 0.001}},
      {Profile::proximityRealtimeDisplay, {96, 196608, 32, false, 4, 0.001}},
      {Profile::interactiveAudio, {256, 262144, 96, false, 8, 0.001}},
      {Profile::priorityInputRealtime, {1, 65536, std::nullopt, true, std::nullopt, 0}},
      {Profile::throughputProbe, {262144, 536870912, std::nullopt, false, std::nullopt, 0}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(rawValue(row.profile)));
    EXPECT_EQ(Queue::limits(row.profile), row.limits);
  }
  for (auto profile : allQueuedUnreliableSendProfiles()) {
    SCOPED_TRACE(std::string(rawValue(profile)));
    auto recommended = recommendedLimits(profile);
    auto own = Queue::limits(profile);
    EXPECT_EQ(own.maxOutstandingPackets, recommended.maxOutstandingPackets);
    EXPECT_EQ(own.maxOutstandingBytes, recommended.maxOutstandingBytes);
    EXPECT_EQ(own.maxQueuedPackets, recommended.maxQueuedPackets);
  }

  auto dispatch = std::make_shared<ManualDispatchQueue>();
  auto clamped = Queue::make(dispatch, 0, -3, -5, false, std::nullopt, std::nullopt, Profile::proximityRealtimeDisplay,
                             "x", {});
  EXPECT_EQ(clamped->effectiveLimits(), (Queue::Limits{1, 1, 0, false, 4, 0.001}));
  auto noProfile = Queue::make(dispatch, 5, 5, std::nullopt, false, 0, std::nan(""), std::nullopt, "x", {});
  EXPECT_EQ(noProfile->effectiveLimits(), (Queue::Limits{5, 5, std::nullopt, false, 1, 0}));
}

TEST(QuarnOrderedUnreliableSendQueue, ANewerBatchSupersedesWaitingInputOnly) {
  Harness h(Profile::priorityInputRealtime);
  h.enqueue(1);  // goes out at once
  h.enqueue(2);  // waits: one outstanding allowed
  h.dispatch->drain();
  int admissions = 0;
  h.queue->enqueueBatch({h.item(3)}, [&] { ++admissions; });
  h.dispatch->drain();
  EXPECT_EQ(admissions, 1);
  EXPECT_EQ(h.dropReason(2), Reason::superseded);
  EXPECT_FALSE(h.settled(1));
  h.complete(1);
  EXPECT_TRUE(h.succeeded(1));
  EXPECT_EQ(h.sentOrder, (std::vector<int>{1, 3}));
  auto d = h.queue->consumeDiagnosticsSnapshot();
  EXPECT_EQ(d.supersededDropCount, 1u);
  EXPECT_EQ(d.droppedCount, 1u);
  EXPECT_EQ(d.enqueuedCount, 3u);
  h.finish();
}

TEST(QuarnOrderedUnreliableSendQueue, OutstandingCapsHoldSendsUntilCompletion) {
  Harness h(Profile::priorityInputRealtime);
  h.enqueue(1, opts(), 100000);  // larger than the 65,536-byte cap, but nothing is outstanding
  h.dispatch->drain();
  EXPECT_EQ(h.sentOrder, (std::vector<int>{1}));
  h.queue->enqueueBatch({h.item(2)});
  h.dispatch->drain();
  EXPECT_EQ(h.sentOrder.size(), 1u);
  EXPECT_EQ(h.queue->queuedBytesSnapshot(), 100100);
  h.complete(1, std::make_exception_ptr(std::runtime_error("transport")));
  EXPECT_EQ(h.sentOrder, (std::vector<int>{1, 2}));
  auto d = h.queue->consumeDiagnosticsSnapshot();
  EXPECT_EQ(d.errorCount, 1u);
  EXPECT_EQ(d.completedCount, 1u);
  EXPECT_TRUE(h.results[1]);  // the transport's error reaches the caller unchanged
  EXPECT_FALSE(h.dropReason(1));

  Harness bytes(std::nullopt, limitsWith(10, 250, std::nullopt));
  for (int id = 1; id <= 3; ++id) bytes.enqueue(id);
  bytes.dispatch->drain();
  EXPECT_EQ(bytes.sentOrder, (std::vector<int>{1, 2}));  // a third 100 bytes would pass 250
  bytes.complete(1);
  EXPECT_EQ(bytes.sentOrder, (std::vector<int>{1, 2, 3}));
  bytes.finish();
  h.finish();
}

TEST(QuarnOrderedUnreliableSendQueue, QueueLimitVictimsAndFrameSiblings) {
  // One send is held in flight so that the rest wait; the limit is 3 waiting.
  struct Send {
    int id;
    QuarnQueuedUnreliableSendOptions options;
  };
  struct Row {
    const char* name;
    std::vector<Send> sends;
    std::vector<int> dropped;
  };
  const std::vector<Row> rows = {
      {"parity is the first victim, the older of two",
       {{10, opts(Importance::normal)},
        {11, opts(Importance::realtimeParity)},
        {12, opts(Importance::realtimeInterFrame)},
        {13, opts(Importance::realtimeParity)}},
       {11}},
      {"inter-frame before normal",
       {{10, opts(Importance::normal)},
        {11, opts(Importance::realtimeInterFrame)},
        {12, opts(Importance::normal)},
        {13, opts(Importance::normal)}},
       {11}},
      {"a dropped parity send takes nothing with it",
       {{10, opts(Importance::realtimeParity, 7)},
        {11, opts(Importance::realtimeInterFrame, 7, 1, 3, std::nullopt, false)},
        {12, opts(Importance::realtimeKeyframe, 7, 0, 3)},
        {13, opts(Importance::normal, 7, std::nullopt, std::nullopt, std::nullopt, false)}},
       {10}},
      {"a keyframe victim takes its frame's parity and inter-frame data, not normal",
       {{10, opts(Importance::realtimeParity, 7, std::nullopt, std::nullopt, std::nullopt, false)},
        {11, opts(Importance::realtimeKeyframe, 7, 0, 3, std::nullopt, true)},
        {12, opts(Importance::realtimeInterFrame, 7, 1, 3, std::nullopt, false)},
        {13, opts(Importance::normal, 7, std::nullopt, std::nullopt, std::nullopt, false)},
        {14, opts(Importance::realtimeKeyframe, 8, 0, 1)}},
       {11, 10, 12}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Harness h(std::nullopt, limitsWith(1, 1 << 20, 3));
    h.enqueue(1);
    std::vector<QuarnQueuedUnreliableBatchItem> batch;
    for (const auto& send : row.sends) batch.push_back(h.item(send.id, send.options));
    h.queue->enqueueBatch(std::move(batch));
    h.dispatch->drain();
    std::vector<int> dropped;
    for (const auto& send : row.sends) {
      if (h.dropReason(send.id)) {
        EXPECT_EQ(h.dropReason(send.id), Reason::queueLimit);
        dropped.push_back(send.id);
      }
    }
    std::sort(dropped.begin(), dropped.end());
    auto expected = row.dropped;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dropped, expected);
    EXPECT_EQ(h.queue->consumeDiagnosticsSnapshot().queueLimitDropCount, expected.size());
    h.finish();
  }
}

TEST(QuarnOrderedUnreliableSendQueue, DeadlinesAtAdmissionInTheLimitAndByTheSweep) {
  Harness h(std::nullopt, limitsWith(1, 1 << 20, 2));
  const double now = h.dispatch->now();
  h.enqueue(1, opts(Importance::normal, std::nullopt, std::nullopt, std::nullopt, now));  // expired on arrival
  h.dispatch->drain();
  EXPECT_EQ(h.dropReason(1), Reason::deadlineExpired);
  auto d = h.queue->consumeDiagnosticsSnapshot();
  EXPECT_EQ(d.enqueuedCount, 0u);
  EXPECT_EQ(d.deadlineDropCount, 1u);
  EXPECT_EQ(d.droppedCount, 1u);

  h.enqueue(2);  // in flight from here on
  // Frame 5 waits: its inter-frame fragment expires in 10 ms, its keyframe
  // fragment (protected, no deadline drop) goes with it as a sibling; the
  // normal send of frame 5 stays.
  h.enqueue(3, opts(Importance::realtimeKeyframe, 5, 0, 2));
  h.enqueue(4, opts(Importance::realtimeInterFrame, 5, 1, 2, now + 0.010, false));
  h.enqueue(5, opts(Importance::normal, 5));
  h.dispatch->drain();
  EXPECT_FALSE(h.settled(3));
  // The limit is 2 and three wait: the normal send is the droppable victim.
  EXPECT_EQ(h.dropReason(5), Reason::queueLimit);
  h.dispatch->advance(0.009);
  EXPECT_FALSE(h.settled(4));
  h.dispatch->advance(0.002);
  EXPECT_EQ(h.dropReason(4), Reason::deadlineExpired);
  EXPECT_EQ(h.dropReason(3), Reason::deadlineExpired);
  d = h.queue->consumeDiagnosticsSnapshot();
  EXPECT_EQ(d.deadlineDropCount, 2u);
  EXPECT_EQ(d.pendingPackets, 0);
  EXPECT_EQ(d.outstandingPackets, 1);
  h.finish();
}

TEST(QuarnOrderedUnreliableSendQueue, KeyframesOvertakeWaitingInterFrameData) {
  Harness h(std::nullopt, limitsWith(1, 1 << 20, std::nullopt));
  h.enqueue(1);
  h.enqueue(2, opts(Importance::realtimeInterFrame, 1));
  h.enqueue(3, opts(Importance::normal));
  h.enqueue(4, opts(Importance::realtimeRecovery, 2));
  h.dispatch->drain();
  h.complete(1);
  h.complete(4);
  h.complete(2);
  EXPECT_EQ(h.sentOrder, (std::vector<int>{1, 4, 2, 3}));
  h.finish();
}

TEST(QuarnOrderedUnreliableSendQueue, BurstsPauseForTheInterval) {
  Harness h(std::nullopt, limitsWith(100, 1 << 20, std::nullopt, 4, 0.001));
  std::vector<QuarnQueuedUnreliableBatchItem> batch;
  for (int id = 1; id <= 5; ++id) batch.push_back(h.item(id));
  h.queue->enqueueBatch(std::move(batch));
  h.dispatch->drain();
  ASSERT_EQ(h.inFlight.size(), 4u);
  const double fourth = h.inFlight[3].at;
  // Each completion drains again and finds the pause: the burst drain for
  // its end is armed once, not once for each completion.
  for (int id = 1; id <= 4; ++id) h.complete(id);
  EXPECT_EQ(h.dispatch->pendingTimerCount(), 1u);
  h.dispatch->advance(0.0009);
  EXPECT_TRUE(h.inFlight.empty());
  h.dispatch->advance(0.0002);
  ASSERT_EQ(h.inFlight.size(), 1u);
  EXPECT_NEAR(h.inFlight[0].at - fourth, 0.001, 1e-9);
  h.finish();
}

TEST(QuarnOrderedUnreliableSendQueue, RealtimeDisplayFramesArePacedToTheirDeadline) {
  struct Row {
    const char* name;
    double left;
    double expectedWait;
  };
  for (const Row& row : {Row{"20 ms left for 9 fragments", 0.020, 0.020 / 9}, Row{"capped at 8 ms", 0.100, 0.008}}) {
    SCOPED_TRACE(row.name);
    Harness h(Profile::proximityRealtimeDisplay);
    const double deadline = h.dispatch->now() + row.left;
    h.enqueue(1, opts(Importance::realtimeInterFrame, 9, 0, 10, deadline));
    h.dispatch->drain();
    ASSERT_EQ(h.inFlight.size(), 1u);
    const double first = h.inFlight[0].at;
    h.enqueue(2, opts(Importance::realtimeInterFrame, 9, 1, 10, deadline));
    h.enqueue(3, opts(Importance::normal));  // waits behind the paced fragment
    h.dispatch->drain();
    EXPECT_EQ(h.inFlight.size(), 1u);
    h.dispatch->advance(row.expectedWait - 0.0001);
    EXPECT_EQ(h.inFlight.size(), 1u);
    h.dispatch->advance(0.0002);
    ASSERT_GE(h.inFlight.size(), 2u);
    EXPECT_NEAR(h.inFlight[1].at - first, row.expectedWait, 1e-9);
    EXPECT_EQ(h.inFlight[1].id, 2);
    h.finish();
  }
}

TEST(QuarnOrderedUnreliableSendQueue, CloseSettlesWaitingAndLaterSendsOnce) {
  Harness h(std::nullopt, limitsWith(1, 1 << 20, std::nullopt));
  h.enqueue(1);
  h.enqueue(2);
  h.dispatch->drain();
  h.queue->close();
  h.queue->close();
  h.dispatch->drain();
  EXPECT_EQ(h.dropReason(2), Reason::closed);
  h.enqueue(3);
  h.dispatch->drain();
  EXPECT_EQ(h.dropReason(3), Reason::closed);
  auto d = h.queue->consumeDiagnosticsSnapshot();
  EXPECT_EQ(d.droppedCount, 1u);   // the waiting send; the later one is counted nowhere
  EXPECT_EQ(d.enqueuedCount, 2u);
  h.complete(1);  // in flight at close: completes as usual
  EXPECT_TRUE(h.succeeded(1));
  h.finish();
}

TEST(QuarnOrderedUnreliableSendQueue, ADroppedQueueStillSettlesEverySend) {
  Harness h(Profile::interactiveMedia, limitsWith(1, 1 << 20, std::nullopt));
  h.enqueue(1);
  h.enqueue(2);
  h.dispatch->drain();
  auto keep = std::move(h.inFlight);
  h.inFlight.clear();
  h.enqueue(3);  // submitted, not yet admitted, when the owner lets go
  h.queue.reset();
  EXPECT_EQ(h.dropReason(2), Reason::closed);
  h.dispatch->drain();
  EXPECT_EQ(h.dropReason(3), Reason::closed);
  keep.front().done(nullptr);  // the transport completes after the queue is gone
  EXPECT_EQ(h.dropReason(1), Reason::closed);
  std::exception_ptr late = h.results[1];
  try {
    std::rethrow_exception(late);
  } catch (const QuarnQueuedUnreliableSendDrop& drop) {
    EXPECT_FALSE(drop.profile());
  }
  for (const auto& [id, count] : h.tracked) EXPECT_EQ(count, 1) << id;
}

TEST(QuarnOrderedUnreliableSendQueue, SnapshotsPercentilesAndWindows) {
  std::vector<double> samples;
  for (int i = 1; i <= 100; ++i) samples.push_back(i);
  EXPECT_EQ(Queue::percentile(samples, 0.5), 51);
  EXPECT_EQ(Queue::percentile(samples, 0.95), 96);
  EXPECT_EQ(Queue::percentile(samples, 0.99), 100);
  EXPECT_EQ(Queue::percentile({}, 0.99), 0);
  EXPECT_EQ(Queue::percentile({3, 1, 2}, 7), 3);

  Harness h(std::nullopt, limitsWith(1, 1 << 30, std::nullopt));
  auto empty = h.queue->consumeDiagnosticsSnapshot();
  EXPECT_EQ(empty.queueDwellP99Ms, 0);
  EXPECT_EQ(empty.sendGapP50Ms, 0);
  // 300 sends admitted at once, taken one at a time: the first 45 wait 0,
  // then each waits 10 ms longer than the one before. Only the newest 256
  // dwell samples (0 ... 2550 ms) count, so P50 is the 129th of them.
  std::vector<QuarnQueuedUnreliableBatchItem> batch;
  for (int id = 0; id < 300; ++id) batch.push_back(h.item(id));
  h.queue->enqueueBatch(std::move(batch));
  h.dispatch->drain();
  for (int id = 0; id < 300; ++id) {
    if (id >= 44 && id < 299) h.dispatch->advance(0.010);
    h.complete(id);
  }
  auto d = h.queue->consumeDiagnosticsSnapshot();
  EXPECT_EQ(d.sentCount, 300u);
  EXPECT_EQ(d.completedCount, 300u);
  EXPECT_EQ(d.outstandingPacketMax, 1);
  EXPECT_EQ(d.pendingPacketMax, 300);
  EXPECT_NEAR(d.queueDwellP50Ms, 1280, 1e-6);
  EXPECT_NEAR(d.queueDwellP99Ms, 2530, 1e-6);
  auto again = h.queue->consumeDiagnosticsSnapshot();
  EXPECT_EQ(again.sentCount, 0u);
  EXPECT_EQ(again.pendingPacketMax, 0);
  EXPECT_EQ(again.queuedBytesMax, 0);
  h.finish();
}

TEST(QuarnOrderedUnreliableSendQueue, SummaryLineOncePerSecondOfTraffic) {
  Harness h(Profile::priorityInputRealtime);
  std::vector<std::string> lines;
  h.queue->setDiagnosticsLoggingForTesting(true, [&](const std::string& line) { lines.push_back(line); });
  h.enqueue(1);  // starts the window
  h.dispatch->drain();
  h.dispatch->advance(0.5);
  h.complete(1);
  EXPECT_TRUE(lines.empty());
  h.dispatch->advance(0.6);
  h.enqueue(2);
  h.dispatch->drain();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "Unreliable send queue diagnostics profile=priorityInputRealtime enqueued=2 sent=2 completed=1 dropped=0 "
            "deadlineDrops=0 queueLimitDrops=0 supersededDrops=0 errors=0 pendingMax=1 outstandingMax=1 "
            "queuedBytesMax=100 queueDwellP99=0.0ms sendGapP99=1100.0ms contentProcessedP99=500.0ms");
  // The window restarted with the line.
  h.dispatch->advance(1.1);
  h.complete(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find(" enqueued=0 sent=0 completed=1 "), std::string::npos);
  // A window of superseded drops only is still written.
  Harness s(Profile::priorityInputRealtime);
  std::vector<std::string> supersededLines;
  s.queue->setDiagnosticsLoggingForTesting(true, [&](const std::string& line) { supersededLines.push_back(line); });
  s.enqueue(1);
  s.enqueue(2);
  s.dispatch->drain();
  (void)s.queue->consumeDiagnosticsSnapshot();
  s.dispatch->advance(1.1);
  s.enqueue(3);  // supersedes 2; also enqueued, so look at the counters written
  s.dispatch->drain();
  ASSERT_EQ(supersededLines.size(), 1u);
  EXPECT_NE(supersededLines[0].find(" dropped=1 "), std::string::npos);
  EXPECT_NE(supersededLines[0].find(" supersededDrops=1 "), std::string::npos);
  s.finish();
  h.finish();

  // With the category off the log check never resets the window.
  {
    Harness quiet(Profile::priorityInputRealtime);
    quiet.enqueue(1);
    quiet.dispatch->advance(2);
    quiet.complete(1);
    EXPECT_EQ(quiet.queue->consumeDiagnosticsSnapshot().completedCount, 1u);
    quiet.finish();
  }
}

// MARK: - Protected realtime frame groups

std::deque<Queue::PendingSend> waiting(const std::vector<std::pair<QuarnQueuedUnreliableSendOptions, int>>& sends) {
  std::deque<Queue::PendingSend> pending;
  for (const auto& [options, size] : sends) pending.push_back(Queue::PendingSend{Bytes(size), options, 0, {}});
  return pending;
}

std::vector<std::pair<QuarnQueuedUnreliableSendOptions, int>> keyframe(std::uint64_t frame, int fragments,
                                                                       int present, int size = 1000) {
  std::vector<std::pair<QuarnQueuedUnreliableSendOptions, int>> sends;
  for (int i = 0; i < present; ++i) sends.push_back({opts(Importance::realtimeKeyframe, frame, i, fragments), size});
  return sends;
}

template <typename... Parts>
std::vector<std::pair<QuarnQueuedUnreliableSendOptions, int>> concat(Parts... parts) {
  std::vector<std::pair<QuarnQueuedUnreliableSendOptions, int>> all;
  (all.insert(all.end(), parts.begin(), parts.end()), ...);
  return all;
}

std::optional<std::uint64_t> droppedFrame(const std::optional<Queue::ProtectedRealtimeFrameGroup>& group) {
  if (!group) return std::nullopt;
  if (auto* frame = std::get_if<Queue::ProtectedRealtimeFrameGroupKey::Frame>(&group->key.value)) return frame->frameID;
  return std::nullopt;
}

TEST(QuarnOrderedUnreliableSendQueue, ProtectedGroupChoice) {
  const auto display = Profile::proximityRealtimeDisplay;
  struct Row {
    const char* name;
    std::vector<std::pair<QuarnQueuedUnreliableSendOptions, int>> sends;
    std::optional<Profile> profile;
    std::int64_t limit;
    std::int64_t maxOutstandingBytes;
    std::optional<std::uint64_t> dropped;
  };
  const std::vector<Row> rows = {
      {"two complete keyframes within the budgets stay", concat(keyframe(1, 20, 20), keyframe(2, 20, 20)), display, 32,
       196608, std::nullopt},
      {"an older partial frame goes before a newer complete one",
       concat(keyframe(1, 10, 5), keyframe(2, 10, 10)), display, 32, 196608, 1},
      {"no complete frame, bytes over budget: the oldest fitting stays, the next incomplete goes",
       concat(keyframe(1, 10, 6, 600000), keyframe(2, 10, 6, 600000)), display, 32, 196608, 2},
      {"other profiles: the oldest group only beyond 4096 over the limit",
       concat(keyframe(3, 1, 1), keyframe(4, 4191, 4191, 10)), Profile::interactiveAudio, 96, 262144, std::nullopt},
      {"other profiles at 4193 waiting", concat(keyframe(3, 1, 1), keyframe(4, 4192, 4192, 10)),
       Profile::interactiveAudio, 96, 262144, 3},
      {"unprotected sends form no groups",
       {{opts(Importance::realtimeInterFrame, 1), 10}, {opts(Importance::realtimeParity, 1), 10},
        {opts(Importance::normal, 1), 10}},
       std::nullopt, 0, 1, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto pending = waiting(row.sends);
    auto group = Queue::protectedRealtimeFrameGroupToDrop(pending, row.profile, row.limit, row.maxOutstandingBytes);
    EXPECT_EQ(droppedFrame(group), row.dropped);
    if (!row.dropped) {
      EXPECT_FALSE(group);
    }
  }

  // A recovery send without a frame forms a group of one, keyed by its position.
  auto pending = waiting({{opts(Importance::normal), 10}, {opts(Importance::realtimeRecovery), 10}});
  auto groups = Queue::protectedRealtimeFrameGroups(pending);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].key, (Queue::ProtectedRealtimeFrameGroupKey{Queue::ProtectedRealtimeFrameGroupKey::Unframed{1}}));
}

TEST(QuarnOrderedUnreliableSendQueue, QueueDropsAWholeProtectedFrameWhenNothingElseMayGo) {
  // Realtime display, limit 32: an old partial keyframe (5 of 10), its
  // inter-frame and parity data, then a complete newer keyframe; one send in
  // flight keeps everything waiting.
  Harness h(Profile::proximityRealtimeDisplay, Queue::Limits{1, 196608, 32, false, 4, 0.001});
  h.enqueue(1);
  std::vector<QuarnQueuedUnreliableBatchItem> batch;
  int id = 100;
  for (int i = 0; i < 5; ++i) batch.push_back(h.item(id++, opts(Importance::realtimeKeyframe, 1, i, 10)));
  batch.push_back(h.item(200, opts(Importance::realtimeInterFrame, 1, 5, 10, std::nullopt, false)));
  batch.push_back(h.item(201, opts(Importance::realtimeParity, 1, std::nullopt, std::nullopt, std::nullopt, false)));
  for (int i = 0; i < 30; ++i) batch.push_back(h.item(id++, opts(Importance::realtimeKeyframe, 2, i, 30)));
  h.queue->enqueueBatch(std::move(batch));
  h.dispatch->drain();
  for (int dropped : {100, 101, 102, 103, 104, 200, 201}) EXPECT_EQ(h.dropReason(dropped), Reason::queueLimit);
  auto d = h.queue->consumeDiagnosticsSnapshot();
  EXPECT_EQ(d.queueLimitDropCount, 7u);
  EXPECT_EQ(d.pendingPackets, 30);
  h.finish();
}

}  // namespace
}  // namespace quarn
