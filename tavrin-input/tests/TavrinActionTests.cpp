#include <gtest/gtest.h>

#include "platform/foundation/Json.hpp"
#include "platform/foundation/Localization.hpp"
#include "tavrin-input/TavrinAction.hpp"

using namespace tavrin::input;
using platform::foundation::Json;
using platform::foundation::JsonDecodingError;

namespace {
TavrinKeyEvent actionKey(std::uint16_t code, std::uint64_t modifiers) {
  return TavrinKeyEvent{code, std::nullopt, std::nullopt, TavrinModifierFlags(modifiers), false, 1};
}
}  // namespace

TEST(TavrinClientShortcutBindingTest, DisplayStringsAndKeyNames) {
  struct Row {
    std::uint16_t code;
    std::uint64_t modifiers;
    const char* shown;
  } rows[] = {
      {20, 0x1a, "⌥⇧⌘3"}, {33, 0x4, "⌃["}, {48, 0x10, "⌘⇥"}, {122, 0x3f, "⌃⌥⇧⌘Key 122"},
      {49, 0, "Space"},   {42, 0, "\\"},   {50, 0x61, "`"},   {52, 0, "Key 52"}, {0, 0, "A"}, {126, 0, "↑"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.shown);
    EXPECT_EQ((TavrinClientShortcutBinding{row.code, TavrinModifierFlags(row.modifiers)}.displayString()), row.shown);
  }
  int named = 0;
  for (int code = 0; code <= 0xFFFF; ++code)
    if (TavrinClientShortcutBinding::keyName(static_cast<std::uint16_t>(code)).rfind("Key ", 0) != 0) ++named;
  EXPECT_EQ(named, 56);
}

TEST(TavrinClientShortcutBindingTest, MatchingComparesTheShortcutModifiersOnly) {
  TavrinClientShortcutBinding binding{2, TavrinModifierFlags(0x1a)};
  EXPECT_TRUE(binding.matches(actionKey(2, 0x5b)));
  EXPECT_FALSE(binding.matches(actionKey(2, 0x18)));
  EXPECT_FALSE(binding.matches(actionKey(3, 0x1a)));
  EXPECT_NE(binding, (TavrinClientShortcutBinding{2, TavrinModifierFlags(0x1b)}));
}

TEST(TavrinActionTest, BuiltInsAreFixedAndSummarised) {
  const auto& all = TavrinAction::allBuiltIn();
  ASSERT_EQ(all.size(), 10u);
  const char* ids[] = {"spaceLeft", "spaceRight", "missionControl", "appExpose", "cmdTab",
                       "hostFullScreenScreenshot", "hostSelectionScreenshot", "hostScreenshotOptions",
                       "dictationToggle", "escapeRemap"};
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(ids[i]);
    EXPECT_EQ(all[i].id, ids[i]);
    EXPECT_TRUE(all[i].isBuiltIn);
    EXPECT_TRUE(all[i].isEnabled);
    if (all[i].hostKeyEvent) {
      EXPECT_FALSE(all[i].hostKeyEvent->characters);
      EXPECT_FALSE(all[i].hostKeyEvent->isRepeat);
      EXPECT_GT(all[i].hostKeyEvent->timestamp, 7e8);
    }
  }
  EXPECT_EQ(&TavrinAction::cmdTab(), &all[4]);
  EXPECT_EQ(TavrinAction::appExpose().displayName, "App Exposé");
  EXPECT_EQ(TavrinAction::escapeRemap().target, TavrinActionTarget::local);
  EXPECT_EQ(TavrinAction::spaceLeft().hostKeyBindingSummary(), "Unassigned → ⌃←");
  EXPECT_EQ(TavrinAction::hostFullScreenScreenshot().hostKeyBindingSummary(), "⌥⇧⌘3 → ⇧⌘3");
  EXPECT_EQ(TavrinAction::dictationToggle().hostKeyBindingSummary(), "⌥⇧⌘D → Unassigned");

  EXPECT_FALSE(TavrinAction::cmdTab().isBuiltInHostKeyShortcut());
  EXPECT_FALSE(TavrinAction::cmdTab().isCustomHostKeyBinding());
  EXPECT_TRUE(TavrinAction::hostSelectionScreenshot().isBuiltInHostKeyShortcut());
  auto custom = TavrinAction::customHostKeyBinding("mine", "Mine", actionKey(5, 0x10));
  EXPECT_TRUE(custom.isCustomHostKeyBinding());
  EXPECT_FALSE(custom.isBuiltInHostKeyShortcut());
  EXPECT_EQ(custom.target, TavrinActionTarget::hostKeyInject);
  EXPECT_TRUE(custom.isEnabled);
}

TEST(TavrinActionTest, UnassignedIsLocalised) {
  platform::foundation::setLocalizedStringTable({{"Unassigned", "Nicht belegt"}});
  auto summary = TavrinAction::dictationToggle().hostKeyBindingSummary();
  platform::foundation::clearLocalizedStringTable();
  EXPECT_EQ(summary, "⌥⇧⌘D → Nicht belegt");
}

TEST(TavrinActionTest, JsonForm) {
  auto action = TavrinAction::customHostKeyBinding("mine", "Mine", actionKey(5, 0x10));
  Json j = action.toJson();
  EXPECT_FALSE(j.contains("shortcut"));
  EXPECT_FALSE(j.contains("sfSymbolName"));
  EXPECT_EQ(j["target"], "hostKeyInject");
  EXPECT_EQ(TavrinAction::fromJson(j), action);
  Json full = TavrinAction::hostFullScreenScreenshot().toJson();
  std::vector<std::string> order;
  for (auto it = full.begin(); it != full.end(); ++it) order.push_back(it.key());
  EXPECT_EQ(order, (std::vector<std::string>{"id", "displayName", "target", "hostKeyEvent", "shortcut", "isBuiltIn",
                                             "isEnabled", "sfSymbolName"}));
  EXPECT_EQ(TavrinAction::fromJson(full), TavrinAction::hostFullScreenScreenshot());

  auto defaults = TavrinAction::fromJson(Json::parse(R"({"id":"x","displayName":"X","target":"local","isEnabled":null})"));
  EXPECT_TRUE(defaults.isBuiltIn);
  EXPECT_TRUE(defaults.isEnabled);
  for (const char* bad : {R"({"id":"x","displayName":"X","target":"remote"})", R"({"id":"x","target":"local"})",
                          R"({"id":"x","displayName":"X","target":"Local"})",
                          R"({"id":"x","displayName":"X","target":"local","shortcut":{"keyCode":1}})"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW((void)TavrinAction::fromJson(Json::parse(bad)), JsonDecodingError);
  }
}

TEST(TavrinHostSystemActionTest, RequestsForTheFourSystemActions) {
  auto request = TavrinAction::missionControl().hostSystemActionRequest();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->action, TavrinHostSystemAction::missionControl);
  EXPECT_EQ(request->fallbackKeyEvent->keyCode, 126);
  EXPECT_EQ(request->fallbackKeyEvent->modifiers, TavrinModifierFlags::control);
  EXPECT_FALSE(TavrinAction::cmdTab().hostSystemActionRequest());
  auto user = TavrinAction::customHostKeyBinding("spaceRight", "Mine", actionKey(1, 0));
  EXPECT_EQ(user.hostSystemActionRequest()->action, TavrinHostSystemAction::spaceRight);

  TavrinHostSystemActionRequest bare{TavrinHostSystemAction::missionControl, std::nullopt};
  EXPECT_EQ(bare.toJson().dump(), R"({"action":3})");
  EXPECT_EQ(TavrinHostSystemActionRequest::fromJson(bare.toJson()), bare);
  for (const char* bad : {R"({"action":0})", R"({"action":5})", R"({})", R"({"action":1,"fallbackKeyEvent":{}})"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW((void)TavrinHostSystemActionRequest::fromJson(Json::parse(bad)), JsonDecodingError);
  }
  auto a = TavrinHostSystemActionRequest{TavrinHostSystemAction::spaceLeft, actionKey(1, 0)};
  auto b = a;
  b.fallbackKeyEvent->timestamp = 2;
  EXPECT_NE(a, b);
  EXPECT_EQ(hostSystemActionFromRawValue(0), std::nullopt);
  EXPECT_EQ(hostSystemActionFromRawValue(4), TavrinHostSystemAction::appExpose);
}
