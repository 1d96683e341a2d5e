#include <gtest/gtest.h>

#include "platform/foundation/Json.hpp"
#include "tavrin-input/TavrinActionPreferences.hpp"

using namespace tavrin::input;
using platform::foundation::Json;
using platform::foundation::JsonDecodingError;

namespace {

TavrinKeyEvent key(std::uint16_t code, std::uint64_t modifiers) {
  return TavrinKeyEvent{code, std::nullopt, std::nullopt, TavrinModifierFlags(modifiers), false, 1};
}

TavrinAction custom(const char* id, std::optional<TavrinClientShortcutBinding> shortcut = std::nullopt) {
  return TavrinAction::customHostKeyBinding(id, id, key(9, 0x10), shortcut);
}

std::vector<std::string> ids(const std::vector<TavrinAction>& actions) {
  std::vector<std::string> out;
  for (const auto& a : actions) out.push_back(a.id);
  return out;
}

std::vector<std::string> builtInIDs() { return ids(TavrinAction::allBuiltIn()); }

}  // namespace

TEST(TavrinActionPreferencesTest, NormalizationMergesStoredSettingsIntoCurrentBuiltIns) {
  EXPECT_EQ(TavrinActionPreferences::normalizedLoadedActions({}), TavrinAction::allBuiltIn());

  TavrinAction stored = TavrinAction::cmdTab();
  stored.shortcut = TavrinClientShortcutBinding{48, TavrinModifierFlags(0x14)};
  stored.isEnabled = false;
  stored.displayName = "Switcher";
  stored.hostKeyEvent = key(1, 0);
  auto result = TavrinActionPreferences::normalizedLoadedActions({stored});
  ASSERT_EQ(ids(result), builtInIDs());
  const auto& cmdTab = result[4];
  EXPECT_EQ(cmdTab.shortcut, stored.shortcut);
  EXPECT_FALSE(cmdTab.isEnabled);
  EXPECT_EQ(cmdTab.displayName, "Switcher");
  EXPECT_EQ(cmdTab.hostKeyEvent, TavrinAction::cmdTab().hostKeyEvent);

  auto mixed = TavrinActionPreferences::normalizedLoadedActions({custom("A"), TavrinAction::spaceLeft(), custom("B")});
  auto expected = builtInIDs();
  expected.push_back("A");
  expected.push_back("B");
  EXPECT_EQ(ids(mixed), expected);

  TavrinAction retired = TavrinAction::spaceLeft();
  retired.id = "retired";
  auto kept = TavrinActionPreferences::normalizedLoadedActions({retired});
  EXPECT_EQ(kept.back(), retired);

  auto lender = custom("spaceRight", TavrinClientShortcutBinding{1, TavrinModifierFlags(0x10)});
  auto twice = TavrinActionPreferences::normalizedLoadedActions({lender, lender});
  EXPECT_EQ(twice[1].shortcut, lender.shortcut);
  EXPECT_EQ(twice[1].target, TavrinActionTarget::hostKeyInject);
  EXPECT_EQ(twice.size(), 12u);  // the custom copies keep their place after the built-ins
}

TEST(TavrinActionPreferencesTest, QueriesTakeTheFirstHit) {
  TavrinClientShortcutBinding binding{7, TavrinModifierFlags(0x10)};
  auto disabled = custom("off", binding);
  disabled.isEnabled = false;
  TavrinActionPreferences prefs{{disabled, custom("on", binding), custom("later", binding)}};
  ASSERT_TRUE(prefs.matchingAction(key(7, 0x11)));  // caps lock is ignored
  EXPECT_EQ(prefs.matchingAction(key(7, 0x11))->id, "on");
  EXPECT_FALSE(prefs.matchingAction(key(7, 0x12)));
  EXPECT_EQ(prefs.conflictingAction(binding, "on")->id, "later");
  EXPECT_EQ(prefs.action("later")->id, "later");
  EXPECT_FALSE(prefs.action("missing"));

  TavrinActionPreferences builtIns{TavrinAction::allBuiltIn()};
  TavrinClientShortcutBinding screenshot{20, TavrinModifierFlags(0x1a)};
  EXPECT_FALSE(builtIns.conflictingAction(screenshot, "hostFullScreenScreenshot"));
  ASSERT_TRUE(builtIns.conflictingAction(screenshot, "other"));
  EXPECT_EQ(builtIns.conflictingAction(screenshot, "other")->id, "hostFullScreenScreenshot");
  EXPECT_EQ(ids(builtIns.builtInHostKeyShortcutActions()),
            (std::vector<std::string>{"hostFullScreenScreenshot", "hostSelectionScreenshot", "hostScreenshotOptions"}));
  EXPECT_TRUE(builtIns.customHostKeyActions().empty());
}

TEST(TavrinActionPreferencesTest, Edits) {
  TavrinActionPreferences prefs{TavrinAction::allBuiltIn()};
  prefs.removeAction("spaceLeft");
  EXPECT_EQ(prefs.actions.size(), 10u);

  auto a = custom("A");
  prefs.addAction(a);
  prefs.addAction(a);
  EXPECT_EQ(prefs.actions.size(), 12u);
  EXPECT_EQ(prefs.action("A"), &prefs.actions[10]);
  prefs.removeAction("A");
  EXPECT_EQ(prefs.actions.size(), 11u);
  EXPECT_EQ(prefs.actions[10], a);

  auto renamed = a;
  renamed.displayName = "Renamed";
  prefs.updateAction(renamed);
  EXPECT_EQ(prefs.actions[10].displayName, "Renamed");
  auto before = prefs;
  prefs.updateAction(custom("unknown"));
  EXPECT_EQ(prefs, before);
  EXPECT_EQ(ids(prefs.customHostKeyActions()), (std::vector<std::string>{"A"}));
}

TEST(TavrinActionPreferencesTest, JsonForm) {
  TavrinActionPreferences prefs{{custom("A"), TavrinAction::escapeRemap()}};
  Json j = prefs.toJson();
  EXPECT_EQ(j.size(), 1u);
  EXPECT_EQ(TavrinActionPreferences::fromJson(j), prefs);
  j["actions"][1]["target"] = "remote";
  EXPECT_THROW((void)TavrinActionPreferences::fromJson(j), JsonDecodingError);
  EXPECT_THROW((void)TavrinActionPreferences::fromJson(Json::object()), JsonDecodingError);
  EXPECT_THROW((void)TavrinActionPreferences::fromJson(Json::parse(R"({"actions":{}})")), JsonDecodingError);
}
