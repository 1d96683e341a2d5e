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
#include <memory>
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

/// A clock that can be read and slept on; the deadline race and other
/// time-driven code take one so that tests can control time.
class SleepClock {
 public:
  virtual ~SleepClock() = default;
  [[nodiscard]] virtual ContinuousInstant now() const = 0;
  /// Returns at `deadline` (at once when it has passed); throws
  /// CancellationError when the waiting task is or becomes cancelled.
  virtual boost::asio::awaitable<void> sleepUntil(ContinuousInstant deadline) = 0;
};

/// The real continuous clock.
class ContinuousSleepClock final : public SleepClock {
 public:
  [[nodiscard]] ContinuousInstant now() const override { return ContinuousClock::now(); }
  boost::asio::awaitable<void> sleepUntil(ContinuousInstant deadline) override;
};

/// The shared real clock.
[[nodiscard]] std::shared_ptr<SleepClock> continuousSleepClock();

/// A clock that moves only when told. Sleepers wake when advance() or set()
/// reaches their deadline; a sleeper whose task is cancelled throws
/// CancellationError. Thread-safe.
class ManualClock final : public SleepClock {
 public:
  explicit ManualClock(ContinuousInstant start = ContinuousInstant(std::chrono::hours(1)));
  [[nodiscard]] ContinuousInstant now() const override;
  boost::asio::awaitable<void> sleepUntil(ContinuousInstant deadline) override;

  void advance(ContinuousClock::duration by);
  void set(ContinuousInstant to);
  /// Sleepers still waiting.
  [[nodiscard]] std::size_t sleeperCount() const;

 private:
  struct Sleeper {
    ContinuousInstant deadline;
    OneShot<void> wake;
  };
  void wakeDue();

  mutable std::mutex lock_;
  ContinuousInstant now_;
  std::vector<Sleeper> sleepers_;
};

}  // namespace platform::concurrency
