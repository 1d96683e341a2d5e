// What the CloudKit tests share: an in-memory account on a virtual clock,
// the managers built over it, captured log lines, and a driver that runs an
// operation while moving the clock past each wait it makes.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Quarn/foundation/QuarnLogger.hpp"
#include "QuarnCloudKit/QuarnCloudKitManager.hpp"
#include "platform/cloudkit/InMemoryCloudKit.hpp"
#include "platform/concurrency/Clocks.hpp"
#include "platform/concurrency/Task.hpp"
#include "platform/foundation/DefaultsSuite.hpp"
#include "platform/log/SystemLogger.hpp"
#include "test-support/TestSupport.hpp"

namespace quarn::cloudkit::testing {

namespace ck = platform::cloudkit;
using namespace std::chrono_literals;

/// A manual clock that also records how long each wait asked for.
class VirtualClock final : public platform::concurrency::SleepClock {
 public:
  [[nodiscard]] platform::concurrency::ContinuousInstant now() const override { return inner_.now(); }
  boost::asio::awaitable<void> sleepUntil(platform::concurrency::ContinuousInstant deadline) override {
    {
      std::lock_guard guard(lock_);
      waits_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - inner_.now()));
    }
    co_await inner_.sleepUntil(deadline);
  }
  [[nodiscard]] std::vector<std::chrono::milliseconds> waits() const {
    std::lock_guard guard(lock_);
    return waits_;
  }
  [[nodiscard]] std::size_t sleepers() const { return inner_.sleeperCount(); }
  /// Moves past the most recent wait.
  void advancePastLastWait() {
    std::chrono::milliseconds last{0};
    {
      std::lock_guard guard(lock_);
      if (!waits_.empty()) last = waits_.back();
    }
    inner_.advance(last + 1ms);
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::chrono::milliseconds> waits_;
  platform::concurrency::ManualClock inner_;
};

/// Log lines of the library while the object lives.
class CapturedLog {
 public:
  CapturedLog()
      : token_(platform::log::installCaptureHook([this](const platform::log::CapturedLine& line) {
          if (line.subsystem != "com.quarn") return;
          std::lock_guard guard(lock_);
          lines_.push_back(line);
        })) {}
  ~CapturedLog() { platform::log::removeCaptureHook(token_); }

  /// The messages of a category without their "[file:line function] " prefix.
  [[nodiscard]] std::vector<std::string> messages(const std::string& category = "cloud") const {
    std::lock_guard guard(lock_);
    std::vector<std::string> out;
    for (const auto& line : lines_) {
      if (line.category != category) continue;
      auto text = line.message;
      if (!text.empty() && text.front() == '[') {
        auto end = text.find("] ");
        if (end != std::string::npos) text = text.substr(end + 2);
      }
      out.push_back(text);
    }
    return out;
  }
  [[nodiscard]] bool contains(const std::string& message, const std::string& category = "cloud") const {
    return count(message, category) > 0;
  }
  [[nodiscard]] bool containsPrefix(const std::string& prefix, const std::string& category = "cloud") const {
    for (const auto& m : messages(category))
      if (m.rfind(prefix, 0) == 0) return true;
    return false;
  }
  [[nodiscard]] std::size_t count(const std::string& message, const std::string& category = "cloud") const {
    std::size_t n = 0;
    for (const auto& m : messages(category))
      if (m == message) ++n;
    return n;
  }
  [[nodiscard]] std::vector<platform::log::CapturedLine> lines() const {
    std::lock_guard guard(lock_);
    return lines_;
  }
  void clear() {
    std::lock_guard guard(lock_);
    lines_.clear();
  }

 private:
  mutable std::mutex lock_;
  std::vector<platform::log::CapturedLine> lines_;
  platform::log::CaptureToken token_;
};

/// Whether the library writes info lines of the cloud and trust categories in this environment.
inline bool cloudLinesEnabled() {
  return QuarnLogger::isEnabled(QuarnLogCategory::cloud()) && QuarnLogger::isEnabled(QuarnLogCategory::trust());
}

/// Runs an awaitable to its end from the test's thread.
template <typename T>
T run(boost::asio::awaitable<T> work) {
  return testsupport::runAwaitable(std::move(work));
}

/// Runs the operation as a task, moving the virtual clock past each wait
/// (cancelling it after `maximumWaits` waits), and returns its result.
template <typename T>
T drive(VirtualClock& clock, boost::asio::awaitable<T> work, std::size_t maximumWaits = 64) {
  auto holder = std::make_shared<boost::asio::awaitable<T>>(std::move(work));
  auto task = platform::concurrency::Task<T>::spawn([holder]() { return std::move(*holder); });
  std::size_t moved = 0;
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!task.isFinished()) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the operation did not finish");
    if (clock.sleepers() > 0) {
      if (++moved > maximumWaits) {
        task.cancel();
        break;
      }
      clock.advancePastLastWait();
    }
    std::this_thread::sleep_for(1ms);
  }
  return task.get();
}

/// One account of devices on an in-memory server, with this device's defaults in a scratch directory.
class CloudKitFixture : public ::testing::Test {
 public:
  CloudKitFixture() {
    platform::foundation::DefaultsSuite::setRootDirectory(defaults.path());
    clock = std::make_shared<VirtualClock>();
  }
  ~CloudKitFixture() override { platform::foundation::DefaultsSuite::setRootDirectory(std::nullopt); }

  QuarnCloudKitPlatform platformServices(ck::ContainerFactory factory = nullptr) {
    QuarnCloudKitPlatform services;
    services.makeContainer = factory ? std::move(factory) : server->containerFactory();
    services.clock = clock;
    services.now = [this] { return platform::foundation::Date::fromTimeIntervalSince1970(nowSeconds.load()); };
    services.localizedHostName = [] { return std::optional<std::string>("Studio"); };
    return services;
  }

  std::shared_ptr<QuarnCloudKitManager> makeManager(const std::string& container = "iCloud.com.quarn.tests") {
    return std::make_shared<QuarnCloudKitManager>(container, platformServices());
  }

  /// A manager whose initialization has run.
  std::shared_ptr<QuarnCloudKitManager> initializedManager() {
    auto manager = makeManager();
    run(manager->initialize());
    return manager;
  }

  std::shared_ptr<ck::Container> otherDevice() { return server->makeContainer("iCloud.com.quarn.tests"); }

  testsupport::TemporaryDirectory defaults{"cloudkit-defaults"};
  std::shared_ptr<ck::InMemoryCloudKitServer> server = ck::InMemoryCloudKitServer::make();
  std::shared_ptr<VirtualClock> clock;
  std::atomic<double> nowSeconds{1'700'000'000.0};
  CapturedLog log;
};

inline ck::ErrorRef cloudError(ck::CKErrorCode code, std::string description = "failure",
                               ck::UserInfoValue::Dictionary info = {}) {
  return ck::makeCloudKitError(code, std::move(description), std::move(info));
}

/// The error object a call throws, or null.
template <typename F>
ck::ErrorRef thrownBy(F call) {
  try {
    call();
  } catch (...) {
    return ck::errorObject(std::current_exception());
  }
  return nullptr;
}

}  // namespace quarn::cloudkit::testing
