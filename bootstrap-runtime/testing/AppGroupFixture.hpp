// A private app-group root per test: TAVRIN_APP_GROUP_ROOT points at a fresh
// temporary directory, the defaults layer follows it, and the group's
// container exists unless a test removes it. Used by this module's tests and
// by the daemon's, which name their own group.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bootstrap-runtime/TavrinAppGroup.hpp"
#include "platform/foundation/DefaultsSuite.hpp"
#include "platform/foundation/Files.hpp"
#include "test-support/TestSupport.hpp"

namespace tavrin::bootstrap_runtime::testing {

using testsupport::lineCount;
using testsupport::numberedLines;

class AppGroupFixture : public ::testing::Test {
 protected:
  static constexpr const char* group = "group.com.example.tests";

  /// The group whose container the fixture makes.
  [[nodiscard]] virtual std::string groupIdentifier() const { return group; }

  void SetUp() override {
    directory_ = std::make_unique<testsupport::TemporaryDirectory>("app-group-test");
    root_ = directory_->path();
    environment_ = std::make_unique<testsupport::ScopedEnvironment>(TavrinAppGroup::rootEnvironmentVariable, root_.string());
    TavrinAppGroup::useRootForDefaults();
    std::filesystem::create_directories(container());
  }
  void TearDown() override {
    environment_.reset();
    platform::foundation::DefaultsSuite::setRootDirectory(std::nullopt);
    directory_.reset();
  }

  [[nodiscard]] std::filesystem::path container() const { return root_ / "containers" / groupIdentifier(); }
  [[nodiscard]] std::string read(const std::filesystem::path& file) const { return testsupport::readText(file); }
  void write(const std::filesystem::path& file, const std::string& text, unsigned mode = 0644) const {
    testsupport::writeText(file, text, mode);
  }

  std::filesystem::path root_;

 private:
  std::unique_ptr<testsupport::TemporaryDirectory> directory_;
  std::unique_ptr<testsupport::ScopedEnvironment> environment_;
};

}  // namespace tavrin::bootstrap_runtime::testing
