#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <chrono>
#include <thread>

#include "platform/foundation/CachedDefaultsSuite.hpp"
#include "platform/foundation/DefaultsSuite.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/Uuid.hpp"
#include "test-support/TestSupport.hpp"

using namespace platform::foundation;
namespace fs = std::filesystem;

namespace {

class DefaultsSuiteTest : public ::testing::Test {
 protected:
  fs::path root = fs::temp_directory_path() / ("defaults-" + UUID::random().lowercasedString());
  void SetUp() override { DefaultsSuite::setRootDirectory(root); }
  void TearDown() override {
    DefaultsSuite::setRootDirectory(std::nullopt);
    fs::remove_all(root);
  }

  // Replaces the suite's file the way another process does: a new file renamed over it.
  static void replaceFromOutside(const fs::path& file, const std::string& json) {
    const fs::path temporary = file.string() + ".outside";
    std::ofstream(temporary) << json;
    fs::rename(temporary, file);
  }
};

TEST_F(DefaultsSuiteTest, TypedValuesRoundTripAndReadersKeepToTheirType) {
  auto suite = DefaultsSuite::named("group.test");
  Json structured = Json::array({1, "two", Json::object({{"$data", "not data"}})});
  suite.setString("text", "hello");
  suite.setData("data", Bytes{0, 1, 255});
  suite.setBool("flag", false);
  suite.setInteger("count", -42);
  suite.setNumber("ratio", 0.25);
  suite.setJson("json", structured);
  suite.setJson("object", Json::object({{"$data", "AQ=="}}));  // an object is never read back as data

  auto fresh = DefaultsSuite::named("group.test");  // what another process would see
  EXPECT_EQ(fresh.string("text"), "hello");
  EXPECT_EQ(fresh.data("data"), (Bytes{0, 1, 255}));
  EXPECT_EQ(fresh.boolean("flag"), false);
  EXPECT_EQ(fresh.integer("count"), -42);
  EXPECT_EQ(fresh.number("count"), -42.0);
  EXPECT_EQ(fresh.number("ratio"), 0.25);
  EXPECT_EQ(fresh.json("json"), structured);
  EXPECT_EQ(fresh.json("object"), Json::object({{"$data", "AQ=="}}));
  EXPECT_FALSE(fresh.data("object"));

  struct Row {
    const char* key;
    bool isString, isData, isBool, isInteger;
  };
  const Row rows[] = {
      {"text", true, false, false, false}, {"data", false, true, false, false}, {"flag", false, false, true, false},
      {"count", false, false, false, true}, {"ratio", false, false, false, false}, {"missing", false, false, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(fresh.string(row.key).has_value(), row.isString);
    EXPECT_EQ(fresh.data(row.key).has_value(), row.isData);
    EXPECT_EQ(fresh.boolean(row.key).has_value(), row.isBool);
    EXPECT_EQ(fresh.integer(row.key).has_value(), row.isInteger);
  }

  suite.remove("text");
  EXPECT_FALSE(fresh.string("text"));
  EXPECT_EQ(fresh.values().keys().size(), 6u);
  // The standard suite is another store.
  EXPECT_FALSE(DefaultsSuite::standard().data("data"));
  DefaultsSuite::standard().setString("text", "standard");
  EXPECT_EQ(DefaultsSuite::standard().string("text"), "standard");
  EXPECT_FALSE(suite.string("text"));
}

TEST_F(DefaultsSuiteTest, FilesArePrivate) {
  auto suite = DefaultsSuite::named("group.secret");
  suite.setString("secret", "x");
  struct stat st{};
  ASSERT_EQ(::stat(suite.filePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(suite.filePath().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(suite.filePath().string().starts_with(root.string()));
}

TEST_F(DefaultsSuiteTest, SuiteNamesThatWouldLeaveTheRootAreRefused) {
  struct Row {
    std::string name;
    const char* error;
  };
  const Row rows[] = {
      {"", "The defaults suite name is empty."},
      {".", "The defaults suite name may not begin with \".\"."},
      {"..", "The defaults suite name may not begin with \".\"."},
      {".hidden", "The defaults suite name may not begin with \".\"."},
      {"../escape", "The defaults suite name may not begin with \".\"."},
      {"a/../../b", "The defaults suite name may not contain \"/\"."},
      {"/etc/passwd", "The defaults suite name may not contain \"/\"."},
      {std::string("a\0b", 3), "The defaults suite name may not contain a NUL character."},
      {std::string(201, 'a'), "The defaults suite name is longer than 200 bytes."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(DefaultsSuite::openNamed(row.name));
    try {
      (void)DefaultsSuite::named(row.name);
      ADD_FAILURE() << "accepted";
    } catch (const DefaultsSuiteError& e) {
      EXPECT_EQ(e.description(), row.error);
    }
  }
  EXPECT_TRUE(DefaultsSuite::openNamed(std::string(200, 'a')));
  EXPECT_TRUE(DefaultsSuite::openNamed("group.com.example..x"));
}

TEST_F(DefaultsSuiteTest, DamagedFileReadsEmptyAndIsKeptAsideOnTheNextWrite) {
  auto suite = DefaultsSuite::named("group.damaged");
  suite.setString("k", "v");
  for (const char* content : {"{not json", "[1,2]", "\"text\""}) {
    SCOPED_TRACE(content);
    writeFileAtomically(suite.filePath(), utf8Bytes(content), 0600);
    EXPECT_TRUE(suite.values().keys().empty());
    // A modification that changes nothing leaves the file alone.
    suite.modify([](DefaultsSuite::Values&) {});
    EXPECT_EQ(readFile(suite.filePath()), utf8Bytes(content));
    suite.setString("k", "new");
    EXPECT_EQ(suite.string("k"), "new");
    auto aside = suite.filePath();
    aside += ".damaged";
    EXPECT_EQ(readFile(aside), utf8Bytes(content));
  }
}

TEST_F(DefaultsSuiteTest, ConcurrentWritersInThreadsAndProcessesLoseNothing) {
  auto suite = DefaultsSuite::named("group.shared");
  constexpr int kWriters = 4, kKeys = 10;
  auto write = [](int writer) {
    auto s = DefaultsSuite::named("group.shared");
    for (int i = 0; i < kKeys; ++i) s.setInteger("w" + std::to_string(writer) + "." + std::to_string(i), i);
  };
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      try {
        write(w);
      } catch (...) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  std::vector<std::thread> threads;
  for (int w = kWriters; w < 2 * kWriters; ++w) threads.emplace_back(write, w);
  for (auto& t : threads) t.join();
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(suite.values().keys().size(), static_cast<std::size_t>(2 * kWriters * kKeys));
}

TEST_F(DefaultsSuiteTest, OneBooleanReadingServesEveryStoredType) {
  auto suite = DefaultsSuite::named("switches");
  const struct {
    const char* name;
    DefaultsValue value;
    bool expected;
  } rows[] = {
      {"true", true, true},
      {"false", false, false},
      {"integer 0", std::int64_t{0}, false},
      {"integer -3", std::int64_t{-3}, true},
      {"real 0.0", 0.0, false},
      {"real 0.25", 0.25, true},
      {"text YES", std::string("YES"), true},
      {"text yes", std::string("yes"), true},
      {"text  t after blanks", std::string(" \t\nt"), true},
      {"text True", std::string("True"), true},
      {"text 1", std::string("1"), true},
      {"text 9x", std::string("9x"), true},
      {"text 0", std::string("0"), false},
      {"text 01", std::string("01"), false},
      {"text no", std::string("no"), false},
      {"text false", std::string("false"), false},
      {"text on", std::string("on"), false},
      {"text -1", std::string("-1"), false},
      {"text empty", std::string(""), false},
      {"text blanks", std::string("   "), false},
      {"data", Bytes{1}, false},
      {"json", Json::array({1}), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(DefaultsSuite::coercedBoolean(row.value), row.expected);
    suite.set("k", row.value);
    EXPECT_EQ(suite.boolValue("k"), row.expected);
    EXPECT_EQ(suite.values().boolValue("k"), row.expected);
  }
  EXPECT_FALSE(suite.boolValue("absent"));
}

TEST_F(DefaultsSuiteTest, KeepsOneSnapshotUntilTheFileChangesAndSeesOwnWritesAtOnce) {
  auto suite = DefaultsSuite::named("cached");
  suite.setBool("switch", true);
  CachedDefaultsSuite cached(suite);
  const auto first = cached.values();
  EXPECT_TRUE(first->boolValue("switch"));
  const auto generation = cached.generation();
  for (int i = 0; i < 100; ++i) EXPECT_EQ(cached.values(), first) << "read again without a change";
  EXPECT_EQ(cached.generation(), generation);

  suite.setBool("switch", false);
  EXPECT_NE(cached.generation(), generation);
  EXPECT_FALSE(cached.values()->boolValue("switch"));

  // A second cache of the same suite shares what the first one knows.
  CachedDefaultsSuite other(DefaultsSuite::named("cached"));
  EXPECT_FALSE(other.values()->boolValue("switch"));
  EXPECT_EQ(other.generation(), cached.generation());
}

TEST_F(DefaultsSuiteTest, SeesAnotherProcessReplacingTheFile) {
  auto suite = DefaultsSuite::named("shared");
  CachedDefaultsSuite cached(suite);
  EXPECT_FALSE(cached.values()->contains("switch"));
  replaceFromOutside(suite.filePath(), R"({"switch": "YES"})");
  EXPECT_TRUE(testsupport::eventually([&] { return cached.values()->boolValue("switch"); }));
  const auto seen = cached.values();
  EXPECT_EQ(cached.values(), seen);
  fs::remove(suite.filePath());
  EXPECT_TRUE(testsupport::eventually([&] { return !cached.values()->contains("switch"); }));
}

TEST_F(DefaultsSuiteTest, FallsBackToTheFilesStatusWhenItsDirectoryGoesAway) {
  auto suite = DefaultsSuite::named("moved");
  suite.setInteger("n", 1);
  CachedDefaultsSuite cached(suite);
  EXPECT_EQ(cached.values()->integer("n"), 1);
  const fs::path directory = suite.filePath().parent_path();
  fs::remove_all(directory);
  EXPECT_TRUE(testsupport::eventually([&] { return !cached.values()->integer("n"); }));
  fs::create_directories(directory);
  replaceFromOutside(suite.filePath(), R"({"n": 2})");
  // The file's deletion and the directory's can reach the watcher thread in
  // separate reads, so the cache may still count on the lost watch for a
  // moment; once it has fallen back, every read compares the file's status.
  EXPECT_TRUE(testsupport::eventually([&] { return cached.values()->integer("n"); }, std::optional<std::int64_t>(2)));
  replaceFromOutside(suite.filePath(), R"({"n": 30})");
  EXPECT_EQ(cached.values()->integer("n"), 30);
}

TEST(DefaultsSuiteRootTest, RootFollowsTheSetterThenTheEnvironment) {
  DefaultsSuite::setRootDirectory(fs::path("/tmp/defaults-set"));
  EXPECT_EQ(DefaultsSuite::standard().filePath(), fs::path("/tmp/defaults-set/standard.json"));
  EXPECT_EQ(DefaultsSuite::named("g").filePath(), fs::path("/tmp/defaults-set/suites/g.json"));
  DefaultsSuite::setRootDirectory(std::nullopt);
  ::setenv(DefaultsSuite::rootEnvironmentVariable, "/tmp/defaults-env", 1);
  EXPECT_EQ(DefaultsSuite::rootDirectory(), fs::path("/tmp/defaults-env"));
  ::unsetenv(DefaultsSuite::rootEnvironmentVariable);
}

}  // namespace
