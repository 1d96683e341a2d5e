// The latency switches' lookup order over an injected environment and a
// defaults suite in a temporary directory.
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "TavrinKit/media/TavrinLatencyOptions.hpp"
#include "platform/foundation/DefaultsSuite.hpp"
#include "test-support/TestSupport.hpp"

namespace {

using namespace tavrin::kit;
using platform::foundation::DefaultsSuite;
namespace options = tavrin::kit::TavrinLatencyOptions;

class TavrinLatencyOptionsTest : public testing::Test {
 protected:
  void SetUp() override { DefaultsSuite::setRootDirectory(directory.path()); }
  void TearDown() override { DefaultsSuite::setRootDirectory(std::nullopt); }
  DefaultsSuite suite() { return DefaultsSuite::named("latency-options"); }

  testsupport::TemporaryDirectory directory;
};

TEST_F(TavrinLatencyOptionsTest, DefaultsWithNothingSet) {
  const options::Environment empty;
  EXPECT_FALSE(options::disablePriorityInput(empty, suite()));
  EXPECT_TRUE(options::disableStreamingBackgroundRefresh(empty, suite()));
  EXPECT_FALSE(options::latencyDiagnosticsEnabled(empty, suite()));
  EXPECT_EQ(options::videoIngressMode(empty, suite()), TavrinVideoIngressMode::processor);
  EXPECT_EQ(options::environmentKey("TavrinDisablePriorityInput"), "TAVRIN_DISABLE_PRIORITY_INPUT");
  EXPECT_EQ(options::environmentKey(options::disableStreamingBackgroundRefreshKey),
            "TAVRIN_DISABLE_STREAMING_BACKGROUND_REFRESH");
}

TEST_F(TavrinLatencyOptionsTest, LookupOrder) {
  EXPECT_EQ(options::videoIngressMode({{"TAVRIN_VIDEO_INGRESS_MODE", " Direct "}}, suite()),
            TavrinVideoIngressMode::direct);
  EXPECT_EQ(options::videoIngressMode({{"TavrinVideoIngressMode", ""}, {"TAVRIN_VIDEO_INGRESS_MODE", "direct"}},
                                      suite()),
            TavrinVideoIngressMode::processor);
  // An unreadable value under the key skips the upper-snake variable.
  EXPECT_FALSE(options::disablePriorityInput(
      {{"TavrinDisablePriorityInput", "maybe"}, {"TAVRIN_DISABLE_PRIORITY_INPUT", "1"}}, suite()));
  EXPECT_TRUE(options::disablePriorityInput({{"TAVRIN_DISABLE_PRIORITY_INPUT", "on; later"}}, suite()));
  EXPECT_FALSE(options::disableStreamingBackgroundRefresh({{"TavrinDisableStreamingBackgroundRefresh", "OFF"}},
                                                          suite()));
}

TEST_F(TavrinLatencyOptionsTest, DefaultsSuiteValues) {
  auto s = suite();
  s.setString(std::string(options::disableStreamingBackgroundRefreshKey), "no");
  EXPECT_FALSE(options::disableStreamingBackgroundRefresh({}, s));
  s.setBool(std::string(options::disableStreamingBackgroundRefreshKey), false);
  EXPECT_FALSE(options::disableStreamingBackgroundRefresh({}, s));
  s.setInteger(std::string(options::disablePriorityInputKey), 1);
  EXPECT_TRUE(options::disablePriorityInput({}, s));
  s.setString(std::string(options::videoIngressModeKey), "DIRECT please");
  EXPECT_EQ(options::videoIngressMode({}, s), TavrinVideoIngressMode::direct);
  // The environment comes first.
  EXPECT_TRUE(options::disableStreamingBackgroundRefresh({{"TAVRIN_DISABLE_STREAMING_BACKGROUND_REFRESH", "yes"}}, s));
}

TEST_F(TavrinLatencyOptionsTest, KitLogAllEnablesLatencyDiagnostics) {
  EXPECT_TRUE(options::latencyDiagnosticsEnabled({{"TAVRIN_LOG", "all"}}, suite()));
  EXPECT_FALSE(options::latencyDiagnosticsEnabled({{"TAVRIN_LOG", "all,none"}}, suite()));
  EXPECT_TRUE(options::latencyDiagnosticsEnabled({{"TAVRIN_LOG", "all none"}, {"TAVRIN_LATENCY_DIAGNOSTICS", "true"}},
                                                 suite()));
  EXPECT_FALSE(options::latencyDiagnosticsEnabled({{"TAVRIN_LOG", "host"}}, suite()));
}

/// Read system calls made so far by the calling thread.
long readCallsOfThisThread() {
  std::ifstream io("/proc/thread-self/io");
  std::string key;
  long value = -1;
  while (io >> key >> value) {
    if (key == "syscr:") return value;
  }
  return -1;
}

// The forms without arguments keep their answers for the process, so the
// case runs in a child of its own.
TEST(TavrinLatencyOptionsStandardSwitches, FollowTheStandardSuiteWithoutAFileReadPerCall) {
  testsupport::TemporaryDirectory root;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    DefaultsSuite::setRootDirectory(root.path());
    auto suite = DefaultsSuite::standard();
    int failures = 0;
    const auto all = [] {
      return std::tuple(options::videoIngressMode(), options::disablePriorityInput(),
                        options::disableStreamingBackgroundRefresh(), options::latencyDiagnosticsEnabled());
    };
    if (all() != std::tuple(TavrinVideoIngressMode::processor, false, true, false)) failures |= 1;
    suite.setString(std::string(options::videoIngressModeKey), "direct");
    suite.setBool(std::string(options::disablePriorityInputKey), true);
    suite.setBool(std::string(options::disableStreamingBackgroundRefreshKey), false);
    suite.setBool(std::string(options::latencyDiagnosticsKey), true);
    if (all() != std::tuple(TavrinVideoIngressMode::direct, true, false, true)) failures |= 2;
    // Asked as on every input event: no file is read while nothing changed.
    const long before = readCallsOfThisThread();
    for (int i = 0; i < 1000; ++i) {
      if (all() != std::tuple(TavrinVideoIngressMode::direct, true, false, true)) failures |= 4;
    }
    const long reads = readCallsOfThisThread() - before;
    if (before < 0 || reads > 20) failures |= 8;
    suite.remove(std::string(options::disablePriorityInputKey));
    if (options::disablePriorityInput()) failures |= 16;
    ::_exit(failures);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "bit 1: defaults, bit 2: set values, bit 4: values while asked often, "
                                       "bit 8: a file read per call, bit 16: a removed value";
}

}  // namespace
