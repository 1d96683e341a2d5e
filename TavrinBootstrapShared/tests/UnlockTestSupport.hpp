// Shared helpers of the unlock tests: a clock that runs a hundred times
// faster than real time, a capture of every line the kit logger writes,
// password verifiers that accept anything or never answer, and a way to run
// a coroutine to its end from the test thread.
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

/// Real time sped up: every wait takes a hundredth of its length, and dates
/// move at the same pace, so the unlock path's waits keep their proportions.
class FastClock final : public platform::concurrency::SleepClock {
 public:
  static constexpr double speed = 100;
  FastClock();
  [[nodiscard]] platform::concurrency::ContinuousInstant now() const override;
  boost::asio::awaitable<void> sleepUntil(platform::concurrency::ContinuousInstant deadline) override;
  /// The wall-clock date on this clock.
  [[nodiscard]] platform::foundation::Date date() const;

 private:
  platform::concurrency::ContinuousInstant realStart_;
  platform::concurrency::ContinuousInstant virtualStart_;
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

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool open_ = false;
};

/// An environment over the console and verifier, on a fast clock.
[[nodiscard]] UnlockEnvironment fastEnvironment(std::shared_ptr<platform::console::Console> console,
                                                std::shared_ptr<platform::directory::PasswordVerifier> verifier);

/// Runs the coroutine to its end from the test thread and returns its value.
template <typename F>
auto run(F body) {
  return platform::concurrency::runBlocking(std::move(body));
}

using testsupport::eventually;

}  // namespace tavrin::bootstrap_shared::testing
