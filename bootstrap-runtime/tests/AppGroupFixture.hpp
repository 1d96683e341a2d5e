// A private app-group root per test: TAVRIN_APP_GROUP_ROOT points at a fresh
// temporary directory, the defaults layer follows it, and the group's
// container exists unless a test removes it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "bootstrap-runtime/TavrinAppGroup.hpp"
#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/Files.hpp"

namespace tavrin::bootstrap_runtime::testing {

class AppGroupFixture : public ::testing::Test {
 protected:
  static constexpr const char* group = "group.com.example.tests";

  void SetUp() override {
    char pattern[] = "/tmp/bootstrap-runtime-test-XXXXXX";
    root_ = ::mkdtemp(pattern);
    ::setenv(TavrinAppGroup::rootEnvironmentVariable, root_.c_str(), 1);
    TavrinAppGroup::useRootForDefaults();
    std::filesystem::create_directories(container());
  }
  void TearDown() override {
    ::unsetenv(TavrinAppGroup::rootEnvironmentVariable);
    platform::foundation::DefaultsSuite::setRootDirectory(std::nullopt);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  [[nodiscard]] std::filesystem::path container() const { return root_ / "containers" / group; }
  [[nodiscard]] std::string read(const std::filesystem::path& file) const {
    auto bytes = platform::foundation::readFile(file);
    return bytes ? platform::foundation::bytesToString(*bytes) : std::string();
  }
  void write(const std::filesystem::path& file, const std::string& text) const {
    platform::foundation::writeFileAtomically(file, platform::foundation::utf8Bytes(text));
  }

  std::filesystem::path root_;
};

/// `count` lines "line-<n>", each ended by a line feed.
inline std::string numberedLines(std::size_t count, std::size_t from = 0) {
  std::string text;
  for (std::size_t i = from; i < from + count; ++i) text += "line-" + std::to_string(i) + "\n";
  return text;
}

inline std::size_t lineCount(const std::string& text) {
  std::size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

}  // namespace tavrin::bootstrap_runtime::testing
