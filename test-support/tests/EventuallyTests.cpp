#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "test-support/TestSupport.hpp"

namespace testsupport {
namespace {

using namespace std::chrono_literals;

TEST(Eventually, WaitsForAValueThatAnotherThreadReaches) {
  std::atomic<int> calls = 0;
  std::thread counter([&] {
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(2ms);
      ++calls;
    }
  });
  EXPECT_TRUE(eventually([&] { return calls.load(); }, 5));
  EXPECT_TRUE(eventually([&] { return calls.load(); }, ::testing::Ge(3)));
  counter.join();
}

TEST(Eventually, AFailureSaysWhatItWaitedForAndWhatItSawLast) {
  const auto counted = eventually([] { return std::size_t{2}; }, ::testing::Ge(4u), 20ms);
  EXPECT_FALSE(counted);
  EXPECT_STREQ(counted.message(), "waited 20 ms for a value that is >= 4; last observed: 2");
  const auto lines = eventually([] { return std::vector<std::string>{"a"}; }, std::vector<std::string>{"a", "b"}, 5ms);
  EXPECT_STREQ(lines.message(), "waited 5 ms for a value that is equal to { \"a\", \"b\" }; last observed: { \"a\" }");
}

}  // namespace
}  // namespace testsupport
