#include "Quarn/foundation/QuarnInstrumentation.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "test-support/TestSupport.hpp"
#include "platform/concurrency/OneShot.hpp"

using namespace quarn;
using testsupport::eventually;

namespace {

struct CountingSink : QuarnInstrumentationSink {
  boost::asio::awaitable<void> record(const QuarnInstrumentationEvent& event) override {
    int now = ++inside;
    int seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    if (holdFirst.exchange(false)) co_await release.wait();
    {
      std::lock_guard g(lock);
      events.push_back(event);
    }
    --inside;
  }
  std::size_t count() {
    std::lock_guard g(lock);
    return events.size();
  }
  static inline std::atomic<int> inside{0};
  static inline std::atomic<int> peak{0};
  std::atomic<bool> holdFirst{false};
  platform::concurrency::OneShot<void> release;
  std::mutex lock;
  std::vector<QuarnInstrumentationEvent> events;
};

}  // namespace

TEST(QuarnInstrumentationTests, StepsAreNotEvaluatedWithoutSinks) {
  ASSERT_FALSE(QuarnInstrumentation::hasRegisteredSinks());
  int evaluated = 0;
  QuarnInstrumentation::record([&] {
    ++evaluated;
    return QuarnStepEvent("quarn.transfer.offer");
  });
  EXPECT_EQ(evaluated, 0);
}

TEST(QuarnInstrumentationTests, DroppingASinksLastOwnerReleasesIt) {
  auto sink = std::make_shared<CountingSink>();
  std::weak_ptr<CountingSink> observer = sink;
  const auto token = QuarnInstrumentation::addSink(sink);
  QuarnInstrumentation::record([] { return QuarnStepEvent("quarn.transfer.offer"); });
  ASSERT_TRUE(eventually([&] { return sink->count(); }, 1));
  sink.reset();
  EXPECT_TRUE(eventually([&] { return observer.expired(); }));
  QuarnInstrumentation::record([] { return QuarnStepEvent("after"); });
  EXPECT_TRUE(eventually([] { return !QuarnInstrumentation::hasRegisteredSinks(); }));
  QuarnInstrumentation::removeSink(token);
}

TEST(QuarnInstrumentationTests, EverySinkGetsEveryEventConcurrently) {
  auto a = std::make_shared<CountingSink>();
  auto b = std::make_shared<CountingSink>();
  a->holdFirst = true;
  b->holdFirst = true;
  auto ta = QuarnInstrumentation::addSink(a);
  auto tb = QuarnInstrumentation::addSink(b);
  auto before = platform::foundation::Date::now();
  QuarnInstrumentation::record([] { return QuarnStepEvent("quarn.connection.race.started"); });
  // Both sinks are inside record(event:) at once, held on the first event.
  ASSERT_TRUE(eventually([] { return CountingSink::peak.load(); }, ::testing::Ge(2)));
  for (int i = 0; i < 10; ++i) QuarnInstrumentation::record([] { return "quarn.transfer.offer"; });
  a->release.resume();
  b->release.resume();
  ASSERT_TRUE(eventually([&] { return a->count() == 11 && b->count() == 11; }));
  QuarnInstrumentation::removeAllSinks();
  QuarnInstrumentation::record([] { return QuarnStepEvent("after"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(a->count(), 11u);
  std::lock_guard g(a->lock);
  int raceEvents = 0;
  for (const auto& e : a->events) {
    EXPECT_GE(e.timestamp, before);
    if (e.name() == "quarn.connection.race.started") ++raceEvents;
  }
  EXPECT_EQ(raceEvents, 1);
  QuarnInstrumentation::removeSink(ta);
  QuarnInstrumentation::removeSink(tb);
}
