// The three clocks of the system, and the sleeping clock that time-driven
// code takes so that tests can drive time by hand.
//
// - ContinuousClock: CLOCK_BOOTTIME, keeps counting while the machine sleeps;
//   deadlines use it.
// - UptimeClock: CLOCK_MONOTONIC, the process uptime clock (seconds since
//   boot, not counting sleep).
// - std::chrono::system_clock: wall-clock dates.
//
//   auto deadline = ContinuousClock::now() + 10s;
//   std::shared_ptr<SleepClock> clock = std::make_shared<ManualClock>();   // in a test
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "platform/concurrency/OneShot.hpp"

namespace platform::concurrency {

struct ContinuousClock {
  using rep = std::int64_t;
  using period = std::nano;
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<ContinuousClock, duration>;
  static constexpr bool is_steady = true;
  [[nodiscard]] static time_point now() noexcept;
};

struct UptimeClock {
  using rep = std::int64_t;
  using period = std::nano;
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<UptimeClock, duration>;
  static constexpr bool is_steady = true;
  [[nodiscard]] static time_point now() noexcept;
  /// Seconds of system uptime as a double.
  [[nodiscard]] static double seconds() noexcept;
};

using ContinuousInstant = ContinuousClock::time_point;

/// A call scheduled on a clock (SleepClock::schedule).
class SleepAlarm {
 public:
  virtual ~SleepAlarm() = default;
  /// Stops the call unless it has already begun. Any thread; idempotent.
  virtual void cancel() = 0;
};

/// A clock that can be read and slept on; the deadline race and other
/// time-driven code take one so that tests can control time.
class SleepClock {
 public:
  virtual ~SleepClock() = default;
  [[nodiscard]] virtual ContinuousInstant now() const = 0;
  /// Returns at `deadline` (at once when it has passed); throws
  /// CancellationError when the waiting task is or becomes cancelled.
  virtual boost::asio::awaitable<void> sleepUntil(ContinuousInstant deadline) = 0;
  /// Calls `fire` once, on a pool thread, when the clock reaches `deadline`
  /// (soon when it has passed), unless the alarm is cancelled first. This
  /// form runs a task sleeping in sleepUntil(); the clocks below override it
  /// with something cheaper.
  virtual std::shared_ptr<SleepAlarm> schedule(ContinuousInstant deadline, std::function<void()> fire);
};

/// The real continuous clock. Its alarms share one queue and one timer.
class ContinuousSleepClock final : public SleepClock {
 public:
  [[nodiscard]] ContinuousInstant now() const override { return ContinuousClock::now(); }
  boost::asio::awaitable<void> sleepUntil(ContinuousInstant deadline) override;
  std::shared_ptr<SleepAlarm> schedule(ContinuousInstant deadline, std::function<void()> fire) override;
};

/// The shared real clock.
[[nodiscard]] std::shared_ptr<SleepClock> continuousSleepClock();

/// A clock that moves only when told. Sleepers and alarms wake when
/// advance() or set() reaches their deadline; a sleeper whose task is
/// cancelled throws CancellationError. Thread-safe.
class ManualClock final : public SleepClock {
 public:
  explicit ManualClock(ContinuousInstant start = ContinuousInstant(std::chrono::hours(1)));
  [[nodiscard]] ContinuousInstant now() const override;
  boost::asio::awaitable<void> sleepUntil(ContinuousInstant deadline) override;
  std::shared_ptr<SleepAlarm> schedule(ContinuousInstant deadline, std::function<void()> fire) override;

  void advance(ContinuousClock::duration by);
  void set(ContinuousInstant to);
  /// Sleepers and alarms still waiting.
  [[nodiscard]] std::size_t sleeperCount() const;
  /// The earliest deadline still waited for.
  [[nodiscard]] std::optional<ContinuousInstant> nextDeadline() const;

 private:
  struct Sleeper {
    std::uint64_t id;
    ContinuousInstant deadline;
    std::function<void()> wake;
  };
  class Alarm;
  /// Registers a wake-up; none when the deadline has passed already.
  std::optional<std::uint64_t> add(ContinuousInstant deadline, std::function<void()> wake);
  bool remove(std::uint64_t id);
  void wakeDue();

  mutable std::mutex lock_;
  ContinuousInstant now_;
  std::uint64_t nextID_ = 1;
  std::vector<Sleeper> sleepers_;
};

}  // namespace platform::concurrency
