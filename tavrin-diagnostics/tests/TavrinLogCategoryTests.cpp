#include "tavrin-diagnostics/TavrinLogCategory.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

namespace tavrin::diagnostics {
namespace {

TEST(TavrinLogCategoryTests, EveryCaseRoundTripsThroughItsRawValueInDeclarationOrder) {
  const char* const expected[] = {
      "timing",  "metrics",       "capture",         "encoder", "decoder",       "client", "host",
      "renderer", "appState",     "windowFilter",    "stream",  "frameAssembly", "discovery",
      "network", "accessibility", "windowActivator", "menuBar", "bootstrap",     "ssh",
      "wol",     "bootstrap_handoff"};
  const auto& cases = allCases();
  ASSERT_EQ(cases.size(), 21u);
  EXPECT_EQ(cases.front(), TavrinLogCategory::timing);
  EXPECT_EQ(cases.back(), TavrinLogCategory::bootstrapHandoff);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(expected[i]);
    EXPECT_EQ(rawValue(cases[i]), expected[i]);
    EXPECT_EQ(fromRawValue(expected[i]), cases[i]);
  }
}

TEST(TavrinLogCategoryTests, MatchingIsExactAndCaseSensitive) {
  const struct {
    const char* text;
    std::optional<TavrinLogCategory> expected;
  } rows[] = {
      {"appState", TavrinLogCategory::appState},
      {"host", TavrinLogCategory::host},
      {"bootstrap_handoff", TavrinLogCategory::bootstrapHandoff},
      {"bootstrapHandoff", std::nullopt},
      {"appstate", std::nullopt},
      {"AppState", std::nullopt},
      {" host", std::nullopt},
      {"host ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string("'") + row.text + "'");
    EXPECT_EQ(fromRawValue(row.text), row.expected);
  }
}

TEST(TavrinLogCategoryTests, HashIsTheHashOfTheRawText) {
  std::unordered_set<TavrinLogCategory> seen;
  for (auto category : allCases()) {
    EXPECT_EQ(std::hash<TavrinLogCategory>{}(category), std::hash<std::string_view>{}(rawValue(category)));
    seen.insert(category);
  }
  EXPECT_EQ(seen.size(), 21u);
}

}  // namespace
}  // namespace tavrin::diagnostics
