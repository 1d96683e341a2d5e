// Shared helpers of the unlock tests: a clock on which pauses pass in a
// millisecond and deadlines only when the test says, a capture of every line
// the kit logger writes, password verifiers that accept anything or never
// answer, and a way to run a coroutine to its end from the test thread.
#pragma once

#include "test-support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "TavrinBootstrapShared/UnlockEnvironment.hpp"
#include "platform/concurrency/Clocks.hpp"
#include "platform/concurrency/Task.hpp"
#include "platform/console/InProcessConsole.hpp"
#include "platform/directory/PasswordVerifier.hpp"

namespace tavrin::bootstrap_shared::testing {

/// Time that moves only through the code under test and the test itself. A
/// pause takes a real millisecond whatever its length (so a cancellation on
/// its way still reaches it) and moves the clock to its end; an alarm (the
/// deadline of a race) fires only when the test advances the clock by the
/// time that was left of it, so no deadline depends on how fast the machine
/// runs. Dates move with the clock.
class SteppingClock final : public platform::concurrency::SleepClock {
 public:
  SteppingClock();
  [[nodiscard]] platform::concurrency::ContinuousInstant now() const override;
  boost::asio::awaitable<void> sleepUntil(platform::concurrency::ContinuousInstant deadline) override;
  std::shared_ptr<platform::concurrency::SleepAlarm> schedule(platform::concurrency::ContinuousInstant deadline,
                                                              std::function<void()> fire) override;
  /// Moves the clock on and fires the alarms it reaches.
  void advance(platform::concurrency::ContinuousClock::duration by);
  /// Alarms not fired or cancelled yet.
  [[nodiscard]] std::size_t pendingAlarms() const;
  /// The wall-clock date on this clock.
  [[nodiscard]] platform::foundation::Date date() const;

 private:
  std::shared_ptr<platform::concurrency::ManualClock> alarms_;
  const platform::concurrency::ContinuousInstant start_;
  mutable std::mutex lock_;
  platform::concurrency::ContinuousClock::duration paused_{};  // moved on by pauses, not seen by alarms
};

/// Every line the kit logger writes while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  [[nodiscard]] std::vector<std::string> lines() const;
  /// Whether some line contains the text.
  [[nodiscard]] bool contains(const std::string& text) const;
  [[nodiscard]] std::size_t count(const std::string& text) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

/// Says yes to every password.
class AcceptingVerifier final : public platform::directory::PasswordVerifier {
 public:
  platform::directory::PasswordCheckResult verifyPassword(const std::string&, const std::string&) override;
};

/// Answers only once released (a hung directory).
class BlockingVerifier final : public platform::directory::PasswordVerifier {
 public:
  platform::directory::PasswordCheckResult verifyPassword(const std::string&, const std::string&) override;
  void release();
  /// Checks inside verifyPassword now.
  [[nodiscard]] int inside();

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool open_ = false;
  int inside_ = 0;
};

/// An environment over the console and verifier, on a stepping clock
/// (`clock`, when given, else a new one).
[[nodiscard]] UnlockEnvironment steppingEnvironment(std::shared_ptr<platform::console::Console> console,
                                                    std::shared_ptr<platform::directory::PasswordVerifier> verifier,
                                                    std::shared_ptr<SteppingClock> clock = nullptr);

/// Runs the coroutine to its end from the test thread and returns its value.
template <typename F>
auto run(F body) {
  return platform::concurrency::runBlocking(std::move(body));
}

using testsupport::eventually;

}  // namespace tavrin::bootstrap_shared::testing
