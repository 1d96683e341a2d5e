#include "TavrinKit/system/TavrinActionPreferencesStore.hpp"

#include <atomic>

#include <gtest/gtest.h>

#include "platform/log/SystemLogger.hpp"
#include "test-support/TestSupport.hpp"

namespace tavrin::kit {
namespace {

namespace pf = platform::foundation;
using tavrin::input::TavrinAction;
using tavrin::input::TavrinActionPreferences;
using tavrin::input::TavrinModifierFlags;
using tavrin::input::TavrinMouseButton;
using tavrin::input::TavrinScrollPhase;

class ActionPreferencesStore : public ::testing::Test {
 protected:
  void SetUp() override {
    pf::DefaultsSuite::setRootDirectory(directory.path());
    token = platform::log::installCaptureHook([this](const platform::log::CapturedLine& line) {
      if (line.level == platform::log::Level::error && line.message.find("action preferences") != std::string::npos)
        ++errors;
    });
  }
  void TearDown() override {
    platform::log::removeCaptureHook(token);
    pf::DefaultsSuite::setRootDirectory(std::nullopt);
  }
  testsupport::TemporaryDirectory directory;
  platform::log::CaptureToken token = 0;
  std::atomic<int> errors{0};
};

TEST_F(ActionPreferencesStore, LoadsBuiltInsSavesAndKeepsUndecodableBytes) {
  EXPECT_EQ(TavrinActionPreferencesStore::load().actions, TavrinAction::allBuiltIn());
  EXPECT_EQ(errors, 0);

  auto preferences = TavrinActionPreferencesStore::load();
  ASSERT_FALSE(preferences.actions.empty());
  preferences.actions.front().isEnabled = !preferences.actions.front().isEnabled;
  TavrinActionPreferencesStore::save(preferences);
  const auto loaded = TavrinActionPreferencesStore::load();
  EXPECT_EQ(loaded.actions, TavrinActionPreferences::normalizedLoadedActions(preferences.actions));
  EXPECT_EQ(loaded.actions.front().isEnabled, preferences.actions.front().isEnabled);

  const pf::Bytes garbage = {'n', 'o', 't', ' ', 'j', 's', 'o', 'n'};
  pf::DefaultsSuite::standard().setData(TavrinActionPreferencesStore::defaultsKey, garbage);
  EXPECT_EQ(TavrinActionPreferencesStore::load().actions, TavrinAction::allBuiltIn());
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(pf::DefaultsSuite::standard().data(TavrinActionPreferencesStore::defaultsKey), garbage);
}

TEST(TavrinInputEventConversions, ModifierBitsButtonsAndPhases) {
  using namespace TavrinInputEventConversions;
  EXPECT_EQ(cgEventFlags({TavrinModifierFlags::shift, TavrinModifierFlags::command}), 0x120000u);
  EXPECT_EQ(cgEventFlags({}), 0u);
  EXPECT_EQ(modifierFlags(0x520000), (TavrinModifierFlags{TavrinModifierFlags::shift, TavrinModifierFlags::command}));
  EXPECT_EQ(modifierFlags(0xFF0000), (TavrinModifierFlags{TavrinModifierFlags::capsLock, TavrinModifierFlags::shift,
                                                         TavrinModifierFlags::control, TavrinModifierFlags::option,
                                                         TavrinModifierFlags::command, TavrinModifierFlags::numericPad,
                                                         TavrinModifierFlags::function}));
  EXPECT_EQ(cgMouseButton(TavrinMouseButton::left), 0u);
  EXPECT_EQ(cgMouseButton(TavrinMouseButton::right), 1u);
  EXPECT_EQ(cgMouseButton(TavrinMouseButton::middle), 2u);
  EXPECT_EQ(cgMouseButton(TavrinMouseButton::button4), 2u);
  const std::pair<std::uint64_t, std::optional<TavrinScrollPhase>> phases[] = {
      {1, TavrinScrollPhase::began},    {2, TavrinScrollPhase::changed},   {4, TavrinScrollPhase::changed},
      {8, TavrinScrollPhase::ended},    {16, TavrinScrollPhase::cancelled}, {32, TavrinScrollPhase::mayBegin},
      {0, std::nullopt},                {5, std::nullopt},                  {64, std::nullopt}};
  for (const auto& [raw, expected] : phases) {
    SCOPED_TRACE(raw);
    EXPECT_EQ(scrollPhase(raw), expected);
  }
}

}  // namespace
}  // namespace tavrin::kit
