#include "platform/concurrency/Observation.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/concurrency/Actor.hpp"
#include "platform/concurrency/Task.hpp"

namespace {

namespace pc = platform::concurrency;
using boost::asio::awaitable;
using pc::ObservationEquality;

/// A small observable class of the main executor: one property that keeps
/// equal writes silent, one that always notifies.
class Thermostat {
 public:
  [[nodiscard]] int target() const { return target_.get(); }
  [[nodiscard]] int reading() const { return reading_.get(); }
  void setTarget(int value) { target_.set(value); }
  void setReading(int value) { reading_.set(value); }

 private:
  pc::ObservationRegistrar registrar_;
  pc::ObservedValue<int, ObservationEquality::silentWhenEqual> target_{registrar_, 20};
  pc::ObservedValue<int> reading_{registrar_, 18};
};

/// Runs `body` on the main executor and waits; what was posted there before has run by then.
template <typename F>
void onMain(F body) {
  auto step = [body]() mutable -> awaitable<void> {
    body();
    co_return;
  };
  pc::runBlocking([step]() { return pc::runOn(pc::mainExecutor(), step); });
}

/// A tracking of `read` whose handler counts its calls and checks where it runs.
struct Tracking {
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<bool>> offMain = std::make_shared<std::atomic<bool>>(false);

  template <typename Read>
  void arm(Read read) {
    auto counter = calls;
    auto wrong = offMain;
    (void)pc::withObservationTracking(read, [counter, wrong] {
      if (!pc::mainExecutor().running_in_this_thread()) wrong->store(true);
      counter->fetch_add(1);
    });
  }
};

TEST(ObservationTests, ATrackedReadIsToldOnceOfAWriteOnTheMainExecutorAfterTheWriterFinished) {
  auto thermostat = std::make_shared<Thermostat>();
  Tracking tracking;
  int seenInHandlerTurn = -1;
  onMain([&] {
    tracking.arm([&] { return thermostat->target(); });
    thermostat->setTarget(21);
    thermostat->setTarget(22);                   // the handler is one-shot
    seenInHandlerTurn = tracking.calls->load();  // posted: not yet run inside the writer's step
  });
  onMain([] {});
  EXPECT_EQ(seenInHandlerTurn, 0);
  EXPECT_EQ(tracking.calls->load(), 1);
  EXPECT_FALSE(tracking.offMain->load());

  // Until tracked again, later writes tell nobody; an untracked read registers nothing.
  onMain([&] {
    (void)thermostat->target();
    thermostat->setTarget(23);
  });
  onMain([] {});
  EXPECT_EQ(tracking.calls->load(), 1);
  onMain([&] { tracking.arm([&] { return thermostat->target(); }); });
  onMain([&] { thermostat->setTarget(24); });
  onMain([] {});
  EXPECT_EQ(tracking.calls->load(), 2);
}

TEST(ObservationTests, EqualWritesAreSilentOnlyForPropertiesThatKeepThemSo) {
  struct Row {
    const char* name;
    bool readTarget;
    bool writeTarget;
    int written;
    int expectedCalls;
  };
  const Row rows[] = {
      {"equal target: silent", true, true, 20, 0},      {"new target", true, true, 25, 1},
      {"equal reading: notifies", false, false, 18, 1}, {"new reading", false, false, 19, 1},
      {"other property", true, false, 30, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto thermostat = std::make_shared<Thermostat>();
    Tracking tracking;
    onMain([&] {
      tracking.arm([&] { return row.readTarget ? thermostat->target() : thermostat->reading(); });
      if (row.writeTarget) {
        thermostat->setTarget(row.written);
      } else {
        thermostat->setReading(row.written);
      }
    });
    onMain([] {});
    EXPECT_EQ(tracking.calls->load(), row.expectedCalls);
    if (row.writeTarget) onMain([&] { EXPECT_EQ(thermostat->target(), row.written); });
  }
}

TEST(ObservationTests, TrackingTwoPropertiesFiresOnceOnEitherAcrossObjects) {
  for (const int written : {0, 1, 2}) {
    SCOPED_TRACE(written);
    auto first = std::make_shared<Thermostat>();
    auto second = std::make_shared<Thermostat>();
    Tracking tracking;
    onMain([&] {
      tracking.arm([&] {
        // A nested tracking passes its reads on to the enclosing one.
        const int inner = pc::withObservationTracking([&] { return second->reading(); }, [] {});
        return first->target() + inner;
      });
      if (written != 1) first->setTarget(40);
      if (written != 0) second->setReading(41);
    });
    onMain([] {});
    EXPECT_EQ(tracking.calls->load(), 1);
    // Fired once, it has left the other property too.
    onMain([&] {
      first->setTarget(50);
      second->setReading(51);
    });
    onMain([] {});
    EXPECT_EQ(tracking.calls->load(), 1);
  }
}

TEST(ObservationTests, APendingTrackingOfAnObjectThatGoesIsDroppedUncalled) {
  auto thermostat = std::make_shared<Thermostat>();
  Tracking tracking;
  onMain([&] { tracking.arm([&] { return thermostat->target(); }); });
  thermostat.reset();
  onMain([] {});
  EXPECT_EQ(tracking.calls->load(), 0);
  EXPECT_EQ(tracking.calls.use_count(), 1) << "the handler was released";
}

/// Collects a stream's values on the loop that awaits it.
pc::Task<std::vector<int>> collect(pc::AsyncStream<int> stream, std::size_t count) {
  auto body = [stream, count]() -> awaitable<std::vector<int>> {
    std::vector<int> values;
    while (values.size() < count) {
      auto value = co_await stream.next();
      if (!value) break;
      values.push_back(*value);
    }
    co_return values;
  };
  return pc::spawnTask(std::move(body));
}

TEST(ObservationTests, AStreamYieldsTheCurrentValueThenEachChangeAndEndsWhenTheObjectGoes) {
  auto thermostat = std::make_shared<Thermostat>();
  auto values = pc::observationValues<int>(thermostat, [](const Thermostat& t) { return t.target(); });
  auto seen = collect(values, 100);
  onMain([] {});
  for (const int target : {21, 21, 22}) {
    onMain([&] { thermostat->setTarget(target); });
    onMain([] {});
  }
  thermostat.reset();
  EXPECT_EQ(pc::runBlocking([seen]() -> awaitable<std::vector<int>> { co_return co_await seen.value(); }),
            (std::vector<int>{20, 21, 22}));
}

TEST(ObservationTests, StreamsConsumedOnOtherLoopsFollowWritesOnTheMainExecutor) {
  constexpr int writes = 200;
  std::vector<std::shared_ptr<Thermostat>> thermostats{std::make_shared<Thermostat>(), std::make_shared<Thermostat>()};
  std::vector<pc::Task<std::vector<int>>> consumers;
  for (int i = 0; i < 4; ++i) {
    auto& observed = thermostats[i % 2];
    auto stream = pc::observationValues<int>(observed, [](const Thermostat& t) { return t.reading(); });
    consumers.push_back(collect(stream, writes + 1));
  }
  onMain([] {});
  std::thread writer([&] {
    for (int value = 1; value <= writes; ++value)
      onMain([&] {
        for (auto& thermostat : thermostats) thermostat->setReading(value);
      });
  });
  writer.join();
  for (auto& consumer : consumers) {
    auto values = pc::runBlocking([consumer]() -> awaitable<std::vector<int>> { co_return co_await consumer.value(); });
    ASSERT_EQ(values.size(), static_cast<std::size_t>(writes + 1));
    EXPECT_EQ(values.front(), 18);
    EXPECT_EQ(values.back(), writes);
  }
}

}  // namespace
