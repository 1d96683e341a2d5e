#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>

#include "Quarn/security/QuarnSharedDeviceID.hpp"
#include "platform/foundation/DefaultsSuite.hpp"

namespace {

using namespace quarn;
using platform::foundation::DefaultsSuite;
using platform::foundation::UUID;
namespace fs = std::filesystem;

class QuarnSharedDeviceIDTest : public ::testing::Test {
 protected:
  fs::path root = fs::temp_directory_path() / ("shared-id-" + UUID::random().lowercasedString());
  void SetUp() override { DefaultsSuite::setRootDirectory(root); }
  void TearDown() override {
    DefaultsSuite::setRootDirectory(std::nullopt);
    fs::remove_all(root);
  }
};

TEST_F(QuarnSharedDeviceIDTest, CreatesOnceThenReturnsTheStoredValue) {
  auto first = QuarnSharedDeviceID::getOrCreate("group.test", "k");
  EXPECT_EQ(DefaultsSuite::named("group.test").string("k"), first.uuidString());
  EXPECT_EQ(QuarnSharedDeviceID::getOrCreate("  group.test\n", "k"), first);
  // Another key or suite is another identifier.
  EXPECT_NE(QuarnSharedDeviceID::getOrCreate("group.test", "other"), first);
  EXPECT_NE(QuarnSharedDeviceID::getOrCreate(std::nullopt, "k"), first);
}

TEST_F(QuarnSharedDeviceIDTest, StoredValuesAndKeys) {
  auto lower = UUID::random();
  auto suite = DefaultsSuite::named("group.values");
  suite.setString("lower", lower.lowercasedString());
  EXPECT_EQ(QuarnSharedDeviceID::getOrCreate("group.values", "lower"), lower);
  EXPECT_EQ(suite.string("lower"), lower.lowercasedString());  // left as stored

  for (auto set : {std::function<void()>([&] { suite.setString("bad", "not-a-uuid"); }),
                   std::function<void()>([&] { suite.setInteger("bad", 7); }),
                   std::function<void()>([&] { suite.setData("bad", platform::foundation::utf8Bytes(lower.uuidString())); })}) {
    set();
    auto replaced = QuarnSharedDeviceID::getOrCreate("group.values", "bad");
    EXPECT_EQ(suite.string("bad"), replaced.uuidString());
    EXPECT_EQ(QuarnSharedDeviceID::getOrCreate("group.values", "bad"), replaced);
  }

  auto blankKey = QuarnSharedDeviceID::getOrCreate("group.values", " \t");
  EXPECT_EQ(suite.string("com.quarn.shared.deviceID"), blankKey.uuidString());
  auto spaced = QuarnSharedDeviceID::getOrCreate("group.values", " spaced ");
  EXPECT_EQ(suite.string(" spaced "), spaced.uuidString());
  EXPECT_FALSE(suite.string("spaced"));
}

TEST_F(QuarnSharedDeviceIDTest, BlankOrRefusedSuiteNamesUseTheStandardSuite) {
  for (std::optional<std::string> name : {std::optional<std::string>(), std::optional<std::string>("  \n"),
                                          std::optional<std::string>("../escape")}) {
    auto id = QuarnSharedDeviceID::getOrCreate(name, "std");
    EXPECT_EQ(DefaultsSuite::standard().string("std"), id.uuidString());
  }
  EXPECT_FALSE(fs::exists(root / "escape.json"));
}

TEST_F(QuarnSharedDeviceIDTest, LegacyKeysDisappearFromTheSuiteAndTheStandardDefaults) {
  auto suite = DefaultsSuite::named("group.legacy");
  auto standard = DefaultsSuite::standard();
  for (auto* s : {&suite, &standard}) {
    s->setString(QuarnSharedDeviceID::legacyClientKey, "x");
    s->setString(QuarnSharedDeviceID::legacyCloudKitKey, "y");
    s->setString("unrelated", "z");
  }
  (void)QuarnSharedDeviceID::getOrCreate("group.legacy", "k");
  for (auto* s : {&suite, &standard}) {
    EXPECT_FALSE(s->string(QuarnSharedDeviceID::legacyClientKey));
    EXPECT_FALSE(s->string(QuarnSharedDeviceID::legacyCloudKitKey));
    EXPECT_EQ(s->string("unrelated"), "z");
  }
  standard.setString(QuarnSharedDeviceID::legacyClientKey, "x");
  (void)QuarnSharedDeviceID::getOrCreate(std::nullopt, "k");
  EXPECT_FALSE(standard.string(QuarnSharedDeviceID::legacyClientKey));
}

TEST_F(QuarnSharedDeviceIDTest, ConcurrentFirstCallsAgreeAcrossThreadsAndProcesses) {
  constexpr int kProcesses = 3, kThreads = 8;
  int pipes[kProcesses][2];
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    ASSERT_EQ(::pipe(pipes[p]), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto text = QuarnSharedDeviceID::getOrCreate("group.race", "id").uuidString();
      ssize_t n = ::write(pipes[p][1], text.data(), text.size());
      ::_exit(n == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    ::close(pipes[p][1]);
    children.push_back(pid);
  }
  std::vector<UUID> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] { results[t] = QuarnSharedDeviceID::getOrCreate("group.race", "id"); });
  for (auto& t : threads) t.join();
  std::set<std::string> seen;
  for (const auto& r : results) seen.insert(r.uuidString());
  for (int p = 0; p < kProcesses; ++p) {
    char buffer[64] = {};
    ssize_t n = ::read(pipes[p][0], buffer, sizeof buffer - 1);
    ::close(pipes[p][0]);
    int status = 0;
    ASSERT_EQ(::waitpid(children[p], &status, 0), children[p]);
    ASSERT_GT(n, 0);
    seen.insert(std::string(buffer, static_cast<std::size_t>(n)));
  }
  EXPECT_EQ(seen.size(), 1u);
}

}  // namespace
