#include "Quarn/foundation/QuarnLogCategory.hpp"

#include <gtest/gtest.h>

using namespace quarn;

TEST(QuarnLogCategoryTests, LevelsReadOnlyTheirExactRawValues) {
  EXPECT_EQ(logLevelFromRawValue("fault"), QuarnLogLevel::fault);
  EXPECT_EQ(logLevelFromRawValue("info"), QuarnLogLevel::info);
  for (const char* bad : {"INFO", " info", "warning", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(logLevelFromRawValue(bad));
  }
  EXPECT_EQ(systemLogLevel(QuarnLogLevel::debug), platform::log::Level::debug);
}

TEST(QuarnLogCategoryTests, CategoriesAreTrimmedAndLowerCased) {
  struct Row {
    const char* text;
    const char* raw;
  };
  const Row rows[] = {{" Trust\n", "trust"}, {"\n Remote_Signaling \r\n", "remote_signaling"},
                      {"", ""}, {" \t\n", ""}, {"Custom", "custom"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(QuarnLogCategory(row.text).rawValue(), row.raw);
  }
  EXPECT_EQ(QuarnLogCategory(" Trust\n"), QuarnLogCategory::trust());
  EXPECT_EQ(QuarnLogCategory("\n Remote_Signaling \r\n"), QuarnLogCategory::remoteSignaling());
  for (const auto& known : QuarnLogCategory::knownCategories()) EXPECT_NE(QuarnLogCategory(""), known);
}

TEST(QuarnLogCategoryTests, KnownAndDefaultSets) {
  std::vector<std::string> names;
  for (const auto& c : QuarnLogCategory::knownCategories()) names.push_back(c.rawValue());
  EXPECT_EQ(names, (std::vector<std::string>{"session", "discovery", "transport", "transfer", "remote_signaling",
                                             "identity", "security", "trust", "cloud", "bootstrap", "ssh",
                                             "wake_on_lan"}));
  const auto& defaults = QuarnLogCategory::defaultEnabledCategories();
  EXPECT_EQ(defaults.size(), 6u);
  for (const char* name : {"discovery", "transport", "transfer", "remote_signaling", "trust", "cloud"}) {
    EXPECT_TRUE(defaults.contains(QuarnLogCategory(name))) << name;
  }
}
