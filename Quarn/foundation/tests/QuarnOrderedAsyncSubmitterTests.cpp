#include "Quarn/foundation/QuarnOrderedAsyncSubmitter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace quarn;

namespace {

/// A submitter on a clock the test moves, and a journal of what happened.
struct Fixture {
  Fixture() : submitter(QuarnOrderedAsyncSubmitter::create([this] { return now.load(); })) {}

  /// Enqueues an operation named `name` that keeps its completion for later.
  void add(const std::string& name, QuarnOrderedAsyncSubmitter::Options options = {}) {
    options.onExpired = [this, name] { note("expired " + name); };
    options.onQueueLimit = [this, name] { note("limit " + name); };
    options.onDropped = [this, name] { note("dropped " + name); };
    submitter->enqueue(
        [this, name](QuarnOrderedAsyncSubmitter::Completion done) {
          note("run " + name);
          std::lock_guard g(lock);
          completions.push_back(std::move(done));
        },
        std::move(options));
  }
  /// Calls the completion of the operation that ran `index`-th.
  void complete(std::size_t index) {
    QuarnOrderedAsyncSubmitter::Completion done;
    {
      std::lock_guard g(lock);
      done = completions.at(index);
    }
    done();
  }
  void note(const std::string& what) {
    std::lock_guard g(lock);
    journal.push_back(what);
  }
  std::vector<std::string> events() {
    std::lock_guard g(lock);
    return journal;
  }

  std::atomic<double> now{100.0};
  std::mutex lock;
  std::vector<std::string> journal;
  std::vector<QuarnOrderedAsyncSubmitter::Completion> completions;
  std::shared_ptr<QuarnOrderedAsyncSubmitter> submitter;
};

using Events = std::vector<std::string>;

QuarnOrderedAsyncSubmitter::Options droppable(std::int64_t priority, std::int64_t limit = 2) {
  QuarnOrderedAsyncSubmitter::Options o;
  o.maxPendingOperations = limit;
  o.dropsWhenQueueFull = true;
  o.queueFullDropPriority = priority;
  return o;
}

}  // namespace

TEST(QuarnOrderedAsyncSubmitterTests, RunsOneAfterAnotherInOrder) {
  Fixture f;
  f.add("a");
  f.add("b");
  f.add("c");
  EXPECT_EQ(f.events(), (Events{"run a"}));
  f.complete(0);
  f.complete(0);  // a second call of the same completion is ignored
  EXPECT_EQ(f.events(), (Events{"run a", "run b"}));
  f.complete(1);
  f.complete(2);
  EXPECT_EQ(f.events(), (Events{"run a", "run b", "run c"}));
  EXPECT_FALSE(f.submitter->isProcessing());
}

TEST(QuarnOrderedAsyncSubmitterTests, DeadlinesDropOperationsBeforeTheyStart) {
  Fixture f;
  QuarnOrderedAsyncSubmitter::Options past;
  past.deadlineUptime = 99.0;
  past.dropsWhenExpired = true;
  f.add("late", past);
  past.dropsWhenExpired = false;
  f.add("ignoresDeadline", past);
  QuarnOrderedAsyncSubmitter::Options soon;
  soon.deadlineUptime = 101.0;
  soon.dropsWhenExpired = true;
  f.add("waits", soon);
  f.add("next");
  f.now = 101.0;
  f.complete(0);
  EXPECT_EQ(f.events(), (Events{"expired late", "run ignoresDeadline", "expired waits", "run next"}));
}

TEST(QuarnOrderedAsyncSubmitterTests, QueueLimitPicksTheLowestDroppablePriority) {
  struct Row {
    const char* name;
    QuarnOrderedAsyncSubmitter::Options newcomer;
    Events expected;
  };
  auto mustRun = [] {
    QuarnOrderedAsyncSubmitter::Options o;
    o.maxPendingOperations = 2;
    o.queueFullDropPriority = 0;
    return o;
  };
  const Row rows[] = {
      {"higher newcomer pushes out priority 3", droppable(4), {"run busy", "limit p3"}},
      {"lower droppable newcomer gives way", droppable(2), {"run busy", "limit new"}},
      {"newcomer that may not be dropped pushes out priority 3", mustRun(), {"run busy", "limit p3"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f;
    f.add("busy");
    f.add("p5", droppable(5));
    f.add("p3", droppable(3));
    f.add("new", row.newcomer);
    EXPECT_EQ(f.events(), row.expected);
    EXPECT_EQ(f.submitter->pendingCount(), 2u);
  }
}

TEST(QuarnOrderedAsyncSubmitterTests, EqualPrioritiesGiveWayFromTheFront) {
  Fixture f;
  f.add("busy");
  f.add("x", droppable(1));
  f.add("y", droppable(1));
  f.add("z", droppable(1));
  f.complete(0);
  EXPECT_EQ(f.events(), (Events{"run busy", "limit x", "run y"}));
}

TEST(QuarnOrderedAsyncSubmitterTests, UndroppableOperationsCanOverfillTheQueue) {
  Fixture f;
  QuarnOrderedAsyncSubmitter::Options limited;
  limited.maxPendingOperations = 2;
  f.add("busy");
  for (const char* name : {"a", "b", "c"}) f.add(name, limited);
  EXPECT_EQ(f.submitter->pendingCount(), 3u);
}

TEST(QuarnOrderedAsyncSubmitterTests, LimitZeroStartsOnIdleButNeverWaits) {
  Fixture f;
  f.add("first", droppable(0, 0));
  f.add("second", droppable(0, 0));
  EXPECT_EQ(f.events(), (Events{"run first", "limit second"}));
}

TEST(QuarnOrderedAsyncSubmitterTests, CloseDropsWaitersOnceAndEverythingAfter) {
  Fixture f;
  f.add("busy");
  for (const char* name : {"a", "b", "c"}) f.add(name);
  f.submitter->close();
  f.submitter->close();
  f.add("afterClose");
  QuarnOrderedAsyncSubmitter::Options past;
  past.deadlineUptime = 1.0;
  past.dropsWhenExpired = true;
  f.add("expiredAfterClose", past);
  f.complete(0);
  EXPECT_EQ(f.events(), (Events{"run busy", "dropped a", "dropped b", "dropped c", "dropped afterClose",
                                "expired expiredAfterClose"}));
  EXPECT_FALSE(f.submitter->isProcessing());
}

TEST(QuarnOrderedAsyncSubmitterTests, WaitersHearBackWhenTheSubmitterGoesAway) {
  Fixture f;
  f.add("busy");
  f.add("a");
  f.add("b");
  f.submitter.reset();
  EXPECT_EQ(f.events(), (Events{"run busy", "dropped a", "dropped b"}));
  f.complete(0);  // a completion after the end does nothing
  EXPECT_EQ(f.events().size(), 3u);
}

TEST(QuarnOrderedAsyncSubmitterTests, CallbacksMayReenterTheSubmitter) {
  Fixture f;
  std::atomic<int> ran{0};
  QuarnOrderedAsyncSubmitter::Options o;
  o.onDropped = [&] { f.submitter->enqueue([&](auto done) { ++ran; done(); }, {}); };
  f.add("busy");
  f.submitter->enqueue([&](auto done) { ++ran; done(); }, o);
  f.submitter->close();
  EXPECT_EQ(ran.load(), 0);
}

TEST(QuarnOrderedAsyncSubmitterTests, ManyThreadsEnqueueAndEachOperationRunsAloneOnce) {
  auto submitter = QuarnOrderedAsyncSubmitter::create();
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::atomic<int> ran{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        submitter->enqueue(
            [&](QuarnOrderedAsyncSubmitter::Completion done) {
              if (inside.fetch_add(1) != 0) overlapped = true;
              ++ran;
              inside.fetch_sub(1);
              done();
            },
            {});
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ran.load(), 1800);
  EXPECT_FALSE(overlapped.load());
  EXPECT_FALSE(submitter->isProcessing());
}

TEST(QuarnOrderedAsyncSubmitterTests, InlineCompletionsRunTheQueueWithoutDeepeningTheStack) {
  // Queue many operations behind a held one, each completing inside its own
  // call; releasing the first must run them all in order on constant stack.
  auto submitter = QuarnOrderedAsyncSubmitter::create();
  QuarnOrderedAsyncSubmitter::Completion release;
  submitter->enqueue([&](QuarnOrderedAsyncSubmitter::Completion done) { release = std::move(done); }, {});
  constexpr int count = 5000;  // nested calls would take hundreds of kilobytes
  int next = 0;
  bool inOrder = true;
  const char* firstFrame = nullptr;
  std::ptrdiff_t deepest = 0;
  for (int i = 0; i < count; ++i) {
    submitter->enqueue(
        [&, i](QuarnOrderedAsyncSubmitter::Completion done) {
          char here;
          if (!firstFrame) firstFrame = &here;
          deepest = std::max(deepest, std::abs(firstFrame - &here));
          inOrder = inOrder && i == next++;
          done();
        },
        {});
  }
  release();
  EXPECT_EQ(next, count);
  EXPECT_TRUE(inOrder);
  EXPECT_LT(deepest, 4096);
  EXPECT_FALSE(submitter->isProcessing());
}
