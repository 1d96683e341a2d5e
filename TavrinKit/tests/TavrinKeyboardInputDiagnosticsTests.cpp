#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "TavrinKit/TavrinKeyboardInputDiagnostics.hpp"
#include "TavrinKit/TavrinSteadyStateDiagnostics.hpp"

namespace tavrin::kit {
namespace {

using input::TavrinInputEvent;
using Event = TavrinKeyboardInputDiagnosticEvent;

input::TavrinKeyEvent key(std::uint16_t code, bool isRepeat = false) {
  input::TavrinKeyEvent k;
  k.keyCode = code;
  k.isRepeat = isRepeat;
  return k;
}

TEST(TavrinKeyboardInputDiagnostics, DescribesKeyEventsWithoutNamingTheKey) {
  const auto repeat = TavrinKeyboardInputDiagnostics::diagnosticEvent(TavrinInputEvent::keyDown(key(0, true)));
  ASSERT_TRUE(repeat);
  EXPECT_EQ(*repeat, (Event{"key_down_repeat", "layout_key"}));
  EXPECT_EQ(repeat->rateLimitKey(), "key_down_repeat:layout_key");
  EXPECT_EQ(TavrinKeyboardInputDiagnostics::diagnosticEvent(TavrinInputEvent::keyDown(key(126))),
            (Event{"key_down", "arrow"}));
  EXPECT_EQ(TavrinKeyboardInputDiagnostics::diagnosticEvent(TavrinInputEvent::keyUp(key(36, true))),
            (Event{"key_up", "navigation_or_editing"}));
  EXPECT_EQ(TavrinKeyboardInputDiagnostics::diagnosticEvent(TavrinInputEvent::flagsChanged({})),
            (Event{"flags_changed", "modifier_state"}));
  EXPECT_EQ(TavrinKeyboardInputDiagnostics::diagnosticEvent(TavrinInputEvent::mouseMoved({})), std::nullopt);
  EXPECT_EQ(TavrinKeyboardInputDiagnostics::diagnosticEvent(TavrinInputEvent::scrollWheel({})), std::nullopt);
  EXPECT_EQ(TavrinKeyboardInputDiagnostics::diagnosticEvent(TavrinInputEvent::magnify({})), std::nullopt);
  EXPECT_EQ(TavrinKeyboardInputDiagnostics::diagnosticEvent(TavrinInputEvent::windowResize(input::TavrinResizeEvent(1, {800, 600}, 2, 0))), std::nullopt);
  EXPECT_EQ(TavrinKeyboardInputDiagnostics::diagnosticEvent(TavrinInputEvent::windowFocus()), std::nullopt);
}

TEST(TavrinKeyboardInputDiagnostics, CategorisesEveryKeyCodeRange) {
  const struct {
    std::uint16_t code;
    const char* category;
  } rows[] = {
      {36, "navigation_or_editing"}, {48, "navigation_or_editing"}, {49, "navigation_or_editing"},
      {51, "navigation_or_editing"}, {53, "navigation_or_editing"}, {71, "navigation_or_editing"},
      {76, "navigation_or_editing"}, {55, "modifier"},              {63, "modifier"},
      {123, "arrow"},                {126, "arrow"},                {96, "function"},
      {111, "function"},             {82, "keypad"},                {92, "keypad"},
      {65535, "unicode_fallback"},   {0, "layout_key"},             {35, "layout_key"},
      {37, "layout_key"},            {50, "layout_key"},            {52, "other"},
      {54, "other"},                 {64, "other"},                 {70, "other"},
      {72, "other"},                 {77, "other"},                 {81, "other"},
      {93, "other"},                 {95, "other"},                 {112, "other"},
      {122, "other"},                {127, "other"},                {65534, "other"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(TavrinKeyboardInputDiagnostics::keyCodeCategory(row.code), row.category);
  }
}

TEST(TavrinKeyboardInputDiagnosticRateLimiter, PermitsOneLogPerIntervalAndKey) {
  TavrinKeyboardInputDiagnosticRateLimiter limiter;
  const struct {
    const char* key;
    double now;
    bool permitted;
  } calls[] = {
      {"key_down:arrow", 0, true},      {"key_down:arrow", 1.9, false}, {"key_up:arrow", 1.9, true},
      {"key_down:arrow", 2.0, true},    {"key_down:arrow", 3.9, false},
      // A clock that went back: refused until it passes the stored time by the interval.
      {"key_down:arrow", 1.0, false},   {"key_down:arrow", 4.0, true},
  };
  for (const auto& call : calls) {
    SCOPED_TRACE(std::string(call.key) + " at " + std::to_string(call.now));
    EXPECT_EQ(limiter.shouldLog(call.key, call.now), call.permitted);
  }

  TavrinKeyboardInputDiagnosticRateLimiter everyCall(0);
  EXPECT_TRUE(everyCall.shouldLog("k", 5));
  EXPECT_TRUE(everyCall.shouldLog("k", 5));
  EXPECT_FALSE(everyCall.shouldLog("k", 4.5));
  EXPECT_TRUE(TavrinKeyboardInputDiagnosticRateLimiter().shouldLog("k"));
}

TEST(TavrinSteadyStateDiagnostics, EitherVariableTurnsItOn) {
  using Environment = std::map<std::string, std::string, std::less<>>;
  const struct {
    Environment environment;
    bool enabled;
  } rows[] = {
      {{}, false},
      {{{"TAVRIN_STEADY_STATE_DIAGNOSTICS", " Yes please"}}, true},
      {{{"TAVRIN_STEADY_STATE_DIAGNOSTICS", "2"}, {"TAVRIN_STREAMING_VERBOSE_DIAGNOSTICS", "maybe"}}, false},
      {{{"TAVRIN_STREAMING_VERBOSE_DIAGNOSTICS", "yes"}}, true},
      {{{"TAVRIN_STEADY_STATE_DIAGNOSTICS", "0"}, {"TAVRIN_STREAMING_VERBOSE_DIAGNOSTICS", "on"}}, true},
      {{{"tavrin_steady_state_diagnostics", "1"}}, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(TavrinSteadyStateDiagnostics::isEnabled(row.environment), row.enabled);
  }
}

TEST(TavrinSteadyStateDiagnostics, TheProcessSwitchIsReadOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::unsetenv("TAVRIN_STEADY_STATE_DIAGNOSTICS");
        ::setenv("TAVRIN_STREAMING_VERBOSE_DIAGNOSTICS", "true", 1);
        const bool first = TavrinSteadyStateDiagnostics::isEnabled();
        ::unsetenv("TAVRIN_STREAMING_VERBOSE_DIAGNOSTICS");
        std::exit(first && TavrinSteadyStateDiagnostics::isEnabled() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tavrin::kit
