#include "UnlockTestSupport.hpp"

#include <cstdlib>
#include <thread>

#include "TavrinKit/detail/KitSystemLog.hpp"
#include "platform/concurrency/Sleep.hpp"

namespace tavrin::bootstrap_shared::testing {
namespace {

// The host category is on whatever the calling environment says.
const bool hostLogging = [] { return ::setenv("TAVRIN_LOG", "host", 1) == 0; }();

}  // namespace

FastClock::FastClock()
    : realStart_(platform::concurrency::ContinuousClock::now()),
      virtualStart_(platform::concurrency::ContinuousInstant(std::chrono::hours(1))) {}

platform::concurrency::ContinuousInstant FastClock::now() const {
  const auto real = platform::concurrency::ContinuousClock::now() - realStart_;
  return virtualStart_ + std::chrono::duration_cast<std::chrono::nanoseconds>(real * speed);
}

boost::asio::awaitable<void> FastClock::sleepUntil(platform::concurrency::ContinuousInstant deadline) {
  auto remaining = deadline - now();
  if (remaining.count() < 0) remaining = {};
  co_await platform::concurrency::sleepFor(std::chrono::duration_cast<std::chrono::nanoseconds>(remaining / speed));
}

platform::foundation::Date FastClock::date() const {
  return platform::foundation::Date::fromTimeIntervalSince1970(
      1.7e9 + std::chrono::duration<double>(now() - virtualStart_).count());
}

struct LogCapture::State {
  mutable std::mutex mutex;
  std::vector<std::string> lines;
};

LogCapture::LogCapture() : state_(std::make_shared<State>()) {
  (void)hostLogging;
  auto state = state_;
  kit::detail::KitSystemLog::setCapture([state](auto, auto, const std::string&, const std::string&,
                                                const std::string& text) {
    std::lock_guard guard(state->mutex);
    state->lines.push_back(text);
  });
}

LogCapture::~LogCapture() { kit::detail::KitSystemLog::setCapture(nullptr); }

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard guard(state_->mutex);
  return state_->lines;
}

bool LogCapture::contains(const std::string& text) const { return count(text) > 0; }

std::size_t LogCapture::count(const std::string& text) const {
  std::lock_guard guard(state_->mutex);
  std::size_t n = 0;
  for (const auto& line : state_->lines) n += line.find(text) != std::string::npos ? 1 : 0;
  return n;
}

platform::directory::PasswordCheckResult AcceptingVerifier::verifyPassword(const std::string&, const std::string&) {
  return {platform::directory::PasswordCheckOutcome::valid, std::nullopt};
}

platform::directory::PasswordCheckResult BlockingVerifier::verifyPassword(const std::string&, const std::string&) {
  std::unique_lock lock(mutex_);
  released_.wait(lock, [this] { return open_; });
  return {platform::directory::PasswordCheckOutcome::valid, std::nullopt};
}

void BlockingVerifier::release() {
  {
    std::lock_guard guard(mutex_);
    open_ = true;
  }
  released_.notify_all();
}

UnlockEnvironment fastEnvironment(std::shared_ptr<platform::console::Console> console,
                                  std::shared_ptr<platform::directory::PasswordVerifier> verifier) {
  auto clock = std::make_shared<FastClock>();
  UnlockEnvironment environment;
  environment.console = std::move(console);
  environment.passwordVerifier = std::move(verifier);
  environment.clock = clock;
  environment.currentDate = [clock] { return clock->date(); };
  return environment;
}

}  // namespace tavrin::bootstrap_shared::testing
