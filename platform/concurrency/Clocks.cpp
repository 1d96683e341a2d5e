#include "platform/concurrency/Clocks.hpp"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include "platform/concurrency/Cancellation.hpp"
#include "platform/concurrency/Sleep.hpp"
#include "platform/concurrency/Task.hpp"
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

namespace {

/// The portable alarm: a task that sleeps on the clock, cancelled by cancel().
class TaskAlarm final : public SleepAlarm {
 public:
  explicit TaskAlarm(Task<void> task) : task_(std::move(task)) {}
  void cancel() override { task_.cancel(); }

 private:
  Task<void> task_;
};

/// Every alarm of the real continuous clock in one queue, served by one
/// timer set to the earliest deadline. Deadlines usually come later than the
/// earliest one waited for (a race per request, each with the same timeout),
/// so scheduling an alarm and cancelling it touch only the queue: no timer
/// operation and no thread woken for a cancelled wait. The timer fires once
/// for the earliest deadline; when that alarm was cancelled meanwhile, it
/// moves on to the next one.
class AlarmQueue {
 public:
  using Key = std::pair<ContinuousInstant, std::uint64_t>;

  explicit AlarmQueue(const Executor& loop) : timer_(loop) {}

  Key add(ContinuousInstant deadline, std::function<void()> fire) {
    std::lock_guard guard(lock_);
    Key key{deadline, nextID_++};
    alarms_.emplace(key, std::move(fire));
    if (!armedAt_ || deadline < *armedAt_) arm(deadline);
    return key;
  }

  void remove(const Key& key) {
    std::lock_guard guard(lock_);
    alarms_.erase(key);
  }

 private:
  // With lock_ held: the timer's one live wait now ends at `deadline`
  // (a wait it replaces ends as aborted and is ignored).
  void arm(ContinuousInstant deadline) {
    timer_.expires_at(deadline);
    armedAt_ = deadline;
    timer_.async_wait([this](const boost::system::error_code& error) {
      if (error != boost::asio::error::operation_aborted) fireDue();
    });
  }

  void fireDue() {
    std::vector<std::function<void()>> due;
    {
      std::lock_guard guard(lock_);
      armedAt_.reset();
      const auto now = ContinuousClock::now();
      while (!alarms_.empty() && alarms_.begin()->first.first <= now) {
        due.push_back(std::move(alarms_.begin()->second));
        alarms_.erase(alarms_.begin());
      }
      if (!alarms_.empty()) arm(alarms_.begin()->first.first);
    }
    for (auto& fire : due) fire();
  }

  std::mutex lock_;
  boost::asio::basic_waitable_timer<ContinuousClock> timer_;  // touched with lock_ held
  std::map<Key, std::function<void()>> alarms_;
  std::optional<ContinuousInstant> armedAt_;
  std::uint64_t nextID_ = 0;
};

/// One alarm queue per event loop, its timer on that loop: an alarm fires on
/// the loop it was scheduled from (the next loop in turn when scheduled from
/// another thread), so a loop held by long work delays only its own alarms.
AlarmQueue& continuousAlarms() {
  // Never destroyed, like the loops their timers run on.
  static auto* queues = [] {
    auto* made = new std::vector<std::unique_ptr<AlarmQueue>>();
    for (std::size_t i = 0; i < eventLoopCount(); ++i)
      made->push_back(std::make_unique<AlarmQueue>(eventLoopExecutor(i)));
    return made;
  }();
  static std::atomic<std::size_t> next{0};
  auto index = currentEventLoop().value_or(next.fetch_add(1, std::memory_order_relaxed) % queues->size());
  return *(*queues)[index];
}

class QueuedAlarm final : public SleepAlarm {
 public:
  QueuedAlarm(AlarmQueue& queue, AlarmQueue::Key key) : queue_(queue), key_(key) {}
  void cancel() override { queue_.remove(key_); }

 private:
  AlarmQueue& queue_;
  AlarmQueue::Key key_;
};

}  // namespace

std::shared_ptr<SleepAlarm> SleepClock::schedule(ContinuousInstant deadline, std::function<void()> fire) {
  auto body = [this, deadline, fire = std::move(fire)]() -> boost::asio::awaitable<void> {
    try {
      co_await sleepUntil(deadline);
    } catch (const platform::foundation::CancellationError&) {
      co_return;
    }
    fire();
  };
  return std::make_shared<TaskAlarm>(Task<void>::spawn(std::move(body)));
}

boost::asio::awaitable<void> ContinuousSleepClock::sleepUntil(ContinuousInstant deadline) {
  co_await platform::concurrency::sleepUntil(deadline);
}

std::shared_ptr<SleepAlarm> ContinuousSleepClock::schedule(ContinuousInstant deadline, std::function<void()> fire) {
  auto& queue = continuousAlarms();
  return std::make_shared<QueuedAlarm>(queue, queue.add(deadline, std::move(fire)));
}

std::shared_ptr<SleepClock> continuousSleepClock() {
  static auto* clock = new std::shared_ptr<SleepClock>(std::make_shared<ContinuousSleepClock>());
  return *clock;
}

class ManualClock::Alarm final : public SleepAlarm {
 public:
  Alarm(ManualClock& clock, std::uint64_t id) : clock_(clock), id_(id) {}
  void cancel() override { clock_.remove(id_); }

 private:
  ManualClock& clock_;  // alarms do not outlive their clock
  std::uint64_t id_;
};

ManualClock::ManualClock(ContinuousInstant start) : now_(start) {}

ContinuousInstant ManualClock::now() const {
  std::lock_guard guard(lock_);
  return now_;
}

std::optional<std::uint64_t> ManualClock::add(ContinuousInstant deadline, std::function<void()> wake) {
  std::lock_guard guard(lock_);
  if (deadline <= now_) return std::nullopt;
  auto id = nextID_++;
  sleepers_.push_back({id, deadline, std::move(wake)});
  return id;
}

bool ManualClock::remove(std::uint64_t id) {
  std::lock_guard guard(lock_);
  return std::erase_if(sleepers_, [id](const Sleeper& s) { return s.id == id; }) > 0;
}

boost::asio::awaitable<void> ManualClock::sleepUntil(ContinuousInstant deadline) {
  co_await checkCancellation();
  OneShot<void> wake;
  auto id = add(deadline, [wake] { wake.resume(); });
  if (!id) co_return;
  auto onCancel = [this, wake, id = *id] {
    remove(id);
    wake.resumeThrowing(platform::foundation::CancellationError());
  };
  co_await wake.wait(std::move(onCancel));
}

std::shared_ptr<SleepAlarm> ManualClock::schedule(ContinuousInstant deadline, std::function<void()> fire) {
  // Fires on the loop it was scheduled from, as the real clock's alarms do.
  auto onPool = [home = poolExecutor(), fire = std::move(fire)] { boost::asio::post(home, fire); };
  auto id = add(deadline, onPool);
  if (!id) {
    onPool();
    return std::make_shared<Alarm>(*this, 0);
  }
  return std::make_shared<Alarm>(*this, *id);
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
  return sleepers_.size();
}

std::optional<ContinuousInstant> ManualClock::nextDeadline() const {
  std::lock_guard guard(lock_);
  std::optional<ContinuousInstant> earliest;
  for (const auto& s : sleepers_)
    if (!earliest || s.deadline < *earliest) earliest = s.deadline;
  return earliest;
}

void ManualClock::wakeDue() {
  std::vector<Sleeper> due;
  {
    std::lock_guard guard(lock_);
    for (auto it = sleepers_.begin(); it != sleepers_.end();) {
      if (it->deadline <= now_) {
        due.push_back(std::move(*it));
        it = sleepers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Earliest first, so that sleepers woken by one advance see their order.
  std::stable_sort(due.begin(), due.end(), [](const Sleeper& a, const Sleeper& b) { return a.deadline < b.deadline; });
  for (auto& s : due) s.wake();
}

}  // namespace platform::concurrency
