#include "UnlockTestSupport.hpp"

#include <cstdlib>
#include <thread>

#include "TavrinKit/detail/KitSystemLog.hpp"
#include "platform/concurrency/Cancellation.hpp"
#include "platform/concurrency/Sleep.hpp"

namespace tavrin::bootstrap_shared::testing {
namespace {

// The host category is on whatever the calling environment says.
const bool hostLogging = [] { return ::setenv("TAVRIN_LOG", "host", 1) == 0; }();

}  // namespace

SteppingClock::SteppingClock()
    : alarms_(std::make_shared<platform::concurrency::ManualClock>()), start_(alarms_->now()) {}

platform::concurrency::ContinuousInstant SteppingClock::now() const {
  std::lock_guard guard(lock_);
  return alarms_->now() + paused_;
}

boost::asio::awaitable<void> SteppingClock::sleepUntil(platform::concurrency::ContinuousInstant deadline) {
  co_await platform::concurrency::checkCancellation();
  // A real millisecond, whatever the pause's length, lets a cancellation
  // that is on its way reach the sleeper, as it would reach a real pause.
  co_await platform::concurrency::sleepFor(std::chrono::milliseconds(1));
  std::lock_guard guard(lock_);
  const auto current = alarms_->now() + paused_;
  if (deadline > current) paused_ += deadline - current;
}

std::shared_ptr<platform::concurrency::SleepAlarm> SteppingClock::schedule(
    platform::concurrency::ContinuousInstant deadline, std::function<void()> fire) {
  platform::concurrency::ContinuousInstant onAlarms;
  {
    std::lock_guard guard(lock_);
    onAlarms = deadline - paused_;
  }
  return alarms_->schedule(onAlarms, std::move(fire));
}

void SteppingClock::advance(platform::concurrency::ContinuousClock::duration by) { alarms_->advance(by); }

std::size_t SteppingClock::pendingAlarms() const { return alarms_->sleeperCount(); }

platform::foundation::Date SteppingClock::date() const {
  return platform::foundation::Date::fromTimeIntervalSince1970(1.7e9 +
                                                               std::chrono::duration<double>(now() - start_).count());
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
  ++inside_;
  released_.wait(lock, [this] { return open_; });
  --inside_;
  return {platform::directory::PasswordCheckOutcome::valid, std::nullopt};
}

int BlockingVerifier::inside() {
  std::lock_guard guard(mutex_);
  return inside_;
}

void BlockingVerifier::release() {
  {
    std::lock_guard guard(mutex_);
    open_ = true;
  }
  released_.notify_all();
}

UnlockEnvironment steppingEnvironment(std::shared_ptr<platform::console::Console> console,
                                      std::shared_ptr<platform::directory::PasswordVerifier> verifier,
                                      std::shared_ptr<SteppingClock> clock) {
  if (!clock) clock = std::make_shared<SteppingClock>();
  UnlockEnvironment environment;
  environment.console = std::move(console);
  environment.passwordVerifier = std::move(verifier);
  environment.clock = clock;
  environment.currentDate = [clock] { return clock->date(); };
  return environment;
}

}  // namespace tavrin::bootstrap_shared::testing
