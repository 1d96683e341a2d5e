#include "tavrin-diagnostics/TavrinDiagnosticsSuppressionState.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace tavrin::diagnostics {
namespace {

using platform::foundation::Date;

TavrinDiagnosticsEventClassification breadcrumbEvent(std::optional<std::string> key) {
  TavrinDiagnosticsEventClassification c;
  c.disposition = TavrinDiagnosticsSentryDisposition::breadcrumbOnly;
  c.issueKind = "expected-transport-close";
  c.suppressionKey = std::move(key);
  return c;
}

const Date t0 = Date::fromTimeIntervalSinceReferenceDate(1000);

TEST(TavrinDiagnosticsSuppressionStateTests, OnlyKeyedBreadcrumbsAreCounted) {
  TavrinDiagnosticsSuppressionState state;
  auto captured = breadcrumbEvent("k");
  captured.disposition = TavrinDiagnosticsSentryDisposition::capture;
  EXPECT_FALSE(state.shouldEscalate(captured, t0));
  EXPECT_FALSE(state.shouldEscalate(breadcrumbEvent(std::nullopt), t0));
  EXPECT_TRUE(state.buckets.empty());
}

TEST(TavrinDiagnosticsSuppressionStateTests, EscalatesAtThresholdsAndTheirMultiples) {
  TavrinDiagnosticsSuppressionState state;
  std::vector<int> escalated;
  for (int i = 1; i <= 30; ++i) {
    if (state.shouldEscalate(breadcrumbEvent("k"), t0)) escalated.push_back(i);
  }
  EXPECT_EQ(escalated, (std::vector<int>{5, 10, 15, 20, 25, 30}));
  EXPECT_EQ(state.buckets.at("k"), (TavrinDiagnosticsSuppressionState::Bucket{1000, 30, 30}));
}

TEST(TavrinDiagnosticsSuppressionStateTests, TheWindowTumblesFromItsFirstOccurrence) {
  TavrinDiagnosticsSuppressionState state;
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(state.shouldEscalate(breadcrumbEvent("k"), t0));
  EXPECT_FALSE(state.shouldEscalate(breadcrumbEvent("k"), t0.addingTimeInterval(601)));
  EXPECT_EQ(state.buckets.at("k"), (TavrinDiagnosticsSuppressionState::Bucket{1601, 1, 5}));

  TavrinDiagnosticsSuppressionState exact;
  for (int i = 0; i < 4; ++i) (void)exact.shouldEscalate(breadcrumbEvent("k"), t0);
  EXPECT_TRUE(exact.shouldEscalate(breadcrumbEvent("k"), t0.addingTimeInterval(600)));
  EXPECT_EQ(exact.buckets.at("k").windowStart, 1000);

  // An earlier date stays in the window.
  EXPECT_FALSE(exact.shouldEscalate(breadcrumbEvent("k"), t0.addingTimeInterval(-5000)));
  EXPECT_EQ(exact.buckets.at("k").windowCount, 6);
}

TEST(TavrinDiagnosticsSuppressionStateTests, KeysAreIndependentAndSpecialThresholdsHold) {
  TavrinDiagnosticsSuppressionState state;
  for (int i = 0; i < 4; ++i) {
    (void)state.shouldEscalate(breadcrumbEvent("a"), t0);
    (void)state.shouldEscalate(breadcrumbEvent("b"), t0);
  }
  EXPECT_TRUE(state.shouldEscalate(breadcrumbEvent("a"), t0));
  EXPECT_EQ(state.buckets.at("b").windowCount, 4);

  TavrinDiagnosticsSuppressionState zero;
  TavrinDiagnosticsSuppressionState one;
  TavrinDiagnosticsSuppressionState minusOne;
  for (int i = 0; i < 12; ++i) {
    EXPECT_FALSE(zero.shouldEscalate(breadcrumbEvent("k"), t0, 600, 0, 0));
    EXPECT_TRUE(one.shouldEscalate(breadcrumbEvent("k"), t0, 600, 1, 1000));
    EXPECT_TRUE(minusOne.shouldEscalate(breadcrumbEvent("k"), t0, 600, -1, 1000));
  }
}

TEST(TavrinDiagnosticsSuppressionStateTests, CountersSaturateInsteadOfWrapping) {
  constexpr auto largest = std::numeric_limits<std::int64_t>::max();
  TavrinDiagnosticsSuppressionState state;
  state.buckets["k"] = {1000, largest, largest};
  (void)state.shouldEscalate(breadcrumbEvent("k"), t0);
  EXPECT_EQ(state.buckets.at("k").windowCount, largest);
  EXPECT_EQ(state.buckets.at("k").launchCount, largest);
  // The largest count is a multiple of 7 (2^63 - 1 = 7 x 1317624576693539401).
  EXPECT_TRUE(state.shouldEscalate(breadcrumbEvent("k"), t0, 600, 1000, 7));
}

}  // namespace
}  // namespace tavrin::diagnostics
