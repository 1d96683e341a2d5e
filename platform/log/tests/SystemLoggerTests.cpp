#include "platform/log/SystemLogger.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace platform::log;

TEST(SystemLoggerTests, CaptureHookSeesEveryLineWithItsOrigin) {
  std::vector<CapturedLine> lines;
  std::mutex m;
  auto token = installCaptureHook([&](const CapturedLine& l) {
    std::lock_guard g(m);
    lines.push_back(l);
  });
  SystemLogger trust("com.quarn", "trust");
  SystemLogger host("com.tavrin", "host");
  trust.write(Level::info, "one");
  host.write(Level::fault, "two");
  trust.write(Level::debug, "three");
  trust.write(Level::error, "four");
  removeCaptureHook(token);
  trust.write(Level::info, "after removal");

  const std::vector<CapturedLine> expected = {
      {"com.quarn", "trust", Level::info, "one"},
      {"com.tavrin", "host", Level::fault, "two"},
      {"com.quarn", "trust", Level::debug, "three"},
      {"com.quarn", "trust", Level::error, "four"},
  };
  EXPECT_EQ(lines, expected);
}

TEST(SystemLoggerTests, MinimumLevelFiltersLowerLevels) {
  SystemLogger logger("com.quarn", "session");
  setMinimumLevel(Level::error);
  EXPECT_FALSE(logger.isEnabled(Level::debug));
  EXPECT_FALSE(logger.isEnabled(Level::info));
  EXPECT_TRUE(logger.isEnabled(Level::error));
  EXPECT_TRUE(logger.isEnabled(Level::fault));
  setMinimumLevel(Level::debug);
  EXPECT_TRUE(logger.isEnabled(Level::debug));
}

TEST(SystemLoggerTests, OverlongLinesAreCut) {
  std::size_t seen = 0;
  auto token = installCaptureHook([&](const CapturedLine& l) { seen = l.message.size(); });
  SystemLogger("com.quarn", "transport").write(Level::info, std::string(100000, 'x'));
  removeCaptureHook(token);
  EXPECT_EQ(seen, 16u * 1024u);
}

TEST(SystemLoggerTests, ManyThreadsWriteWhileHooksComeAndGo) {
  std::atomic<int> captured{0};
  auto token = installCaptureHook([&](const CapturedLine&) { ++captured; });
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    while (!stop) removeCaptureHook(installCaptureHook([](const CapturedLine&) {}));
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([t] {
      SystemLogger logger("com.quarn", "w" + std::to_string(t));
      for (int i = 0; i < 500; ++i) logger.write(Level::debug, "line");
    });
  }
  for (auto& w : writers) w.join();
  stop = true;
  churn.join();
  removeCaptureHook(token);
  EXPECT_EQ(captured.load(), 2000);
}
