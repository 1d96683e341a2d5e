#include "platform/concurrency/Clocks.hpp"

#include <time.h>

#include <algorithm>

#include "platform/concurrency/Cancellation.hpp"
#include "platform/concurrency/Sleep.hpp"
#include "platform/foundation/Error.hpp"

namespace platform::concurrency {

namespace {

std::int64_t readClock(clockid_t id) noexcept {
  timespec ts{};
  ::clock_gettime(id, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

ContinuousClock::time_point ContinuousClock::now() noexcept {
  return time_point(duration(readClock(CLOCK_BOOTTIME)));
}

UptimeClock::time_point UptimeClock::now() noexcept { return time_point(duration(readClock(CLOCK_MONOTONIC))); }

double UptimeClock::seconds() noexcept { return static_cast<double>(readClock(CLOCK_MONOTONIC)) / 1e9; }

boost::asio::awaitable<void> ContinuousSleepClock::sleepUntil(ContinuousInstant deadline) {
  co_await platform::concurrency::sleepUntil(deadline);
}

std::shared_ptr<SleepClock> continuousSleepClock() {
  static auto* clock = new std::shared_ptr<SleepClock>(std::make_shared<ContinuousSleepClock>());
  return *clock;
}

ManualClock::ManualClock(ContinuousInstant start) : now_(start) {}

ContinuousInstant ManualClock::now() const {
  std::lock_guard guard(lock_);
  return now_;
}

boost::asio::awaitable<void> ManualClock::sleepUntil(ContinuousInstant deadline) {
  co_await checkCancellation();
  OneShot<void> wake;
  {
    std::lock_guard guard(lock_);
    if (deadline <= now_) co_return;
    sleepers_.push_back({deadline, wake});
  }
  std::function<void()> onCancel = [this, wake] {
    wake.resumeThrowing(platform::foundation::CancellationError());
    std::lock_guard guard(lock_);
    std::erase_if(sleepers_, [](const Sleeper& s) { return s.wake.isResumed(); });
  };
  co_await wake.wait(std::move(onCancel));
}

void ManualClock::advance(ContinuousClock::duration by) {
  {
    std::lock_guard guard(lock_);
    now_ += by;
  }
  wakeDue();
}

void ManualClock::set(ContinuousInstant to) {
  {
    std::lock_guard guard(lock_);
    now_ = to;
  }
  wakeDue();
}

std::size_t ManualClock::sleeperCount() const {
  std::lock_guard guard(lock_);
  return static_cast<std::size_t>(
      std::count_if(sleepers_.begin(), sleepers_.end(), [](const Sleeper& s) { return !s.wake.isResumed(); }));
}

void ManualClock::wakeDue() {
  std::vector<OneShot<void>> due;
  {
    std::lock_guard guard(lock_);
    for (auto it = sleepers_.begin(); it != sleepers_.end();) {
      if (it->deadline <= now_ || it->wake.isResumed()) {
        due.push_back(it->wake);
        it = sleepers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& w : due) w.resume();
}

}  // namespace platform::concurrency
