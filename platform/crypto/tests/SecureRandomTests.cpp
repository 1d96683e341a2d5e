#include "platform/crypto/SecureRandom.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <set>
#include <thread>
#include <vector>

namespace {

using Draw = std::array<std::uint8_t, 12>;

Draw publicDraw() {
  Draw out{};
  platform::crypto::fillPublicRandom(out);
  return out;
}

}  // namespace

// Values drawn from the per-thread blocks never repeat: not within a
// thread across refills, not between threads, and not in a forked child,
// which would otherwise hand out the bytes its parent hands out next.
TEST(SecureRandomTests, PublicRandomValuesNeverRepeatAcrossRefillsThreadsAndFork) {
  std::set<Draw> seen;
  for (int i = 0; i < 300; ++i) EXPECT_TRUE(seen.insert(publicDraw()).second) << i;  // past three refills

  std::vector<Draw> fromThreads(4);
  std::vector<std::thread> threads;
  for (auto& slot : fromThreads) threads.emplace_back([&slot] { slot = publicDraw(); });
  for (auto& thread : threads) thread.join();
  for (const auto& draw : fromThreads) EXPECT_TRUE(seen.insert(draw).second);

  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const auto draw = publicDraw();
    const bool written = ::write(pipeEnds[1], draw.data(), draw.size()) == static_cast<ssize_t>(draw.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(pipeEnds[1]);
  Draw childDraw{};
  EXPECT_EQ(::read(pipeEnds[0], childDraw.data(), childDraw.size()), static_cast<ssize_t>(childDraw.size()));
  ::close(pipeEnds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(childDraw, publicDraw());

  // A value larger than a block comes from the generator directly.
  std::vector<std::uint8_t> large(4096);
  platform::crypto::fillPublicRandom(large);
  EXPECT_NE(std::set<std::uint8_t>(large.begin(), large.end()).size(), 1u);
}
