// The TCP checks again as an unprivileged user (setpriv), so that no socket
// option that needs privilege can hide behind a root CI.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

TEST(QuarnEventLoopUnprivilegedTests, TcpChecksPassAsAnUnprivilegedUser) {
  if (std::getenv("QUARN_EVLOOP_UNPRIVILEGED_CHILD")) GTEST_SKIP() << "already the unprivileged run";
  if (::geteuid() != 0) GTEST_SKIP() << "setpriv needs root to change user; this run is unprivileged already";
  char self[4096] = {};
  ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(length, 0);
  std::string filter =
      "QuarnEventLoopConnectionTests.TcpSocketsSetNoDelayAndKeepAliveOnBothEnds:"
      "QuarnEventLoopConnectionTests.StreamReceiveSplitsAChunkAtTheLimit:"
      "QuarnEventLoopConnectionTests.ConcurrentStartsOpenOneChannelAndPublishOnePath:"
      "EventLoopBackend/QuarnNetworkBackendContractTests/*";
  std::string command = "QUARN_EVLOOP_UNPRIVILEGED_CHILD=1 setpriv --reuid=65534 --regid=65534 --clear-groups " +
                        std::string(self) + " --gtest_filter='" + filter + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  std::array<char, 512> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
  int status = ::pclose(pipe);
  if (output.find("Permission denied") != std::string::npos && output.find("[==========]") == std::string::npos)
    GTEST_SKIP() << "the test binary is not reachable by an unprivileged user here:\n" << output;
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 10 tests."), std::string::npos) << output;
}
