// The preferred network type's values, the identity snapshot and the
// shortcut display string.
#include <gtest/gtest.h>

#include "Quarn/security/QuarnIdentityManager.hpp"
#include "TavrinKit/model/TavrinPreferredNetworkType.hpp"
#include "platform/foundation/Json.hpp"
#include "tavrin-wire/apps/MenuBarMessages.hpp"

namespace {

using namespace tavrin::kit;
using tavrin::input::TavrinModifierFlags;
using PreferredType = TavrinPreferredNetworkType;

TEST(TavrinPreferredNetworkTypeTest, CasesLabelsAndInterfaceTypes) {
  const auto cases = platform::foundation::allCases<PreferredType>();
  ASSERT_EQ(cases.size(), 4u);
  EXPECT_EQ(cases.front(), PreferredType::automatic);
  EXPECT_EQ(id(PreferredType::thunderbolt), "thunderbolt");
  EXPECT_EQ(displayName(PreferredType::ethernet), "Wired");
  EXPECT_EQ(displayName(PreferredType::thunderbolt), "Thunderbolt Bridge");
  EXPECT_EQ(displayName(PreferredType::wifi), "Wi-Fi");
  EXPECT_EQ(requiredInterfaceType(PreferredType::automatic), std::nullopt);
  EXPECT_EQ(requiredInterfaceType(PreferredType::thunderbolt), requiredInterfaceType(PreferredType::ethernet));
  EXPECT_EQ(requiredInterfaceType(PreferredType::wifi), TavrinInterfaceType::wifi);
  EXPECT_EQ(platform::foundation::fromRawValue<PreferredType>("wifi"), PreferredType::wifi);
  EXPECT_EQ(platform::foundation::fromRawValue<PreferredType>("wiFi"), std::nullopt);
  EXPECT_EQ(platform::foundation::fromRawValue<PreferredType>("Wifi"), std::nullopt);
  EXPECT_THROW((void)platform::foundation::enumFromJson<PreferredType>(platform::foundation::Json("lan"), "type"),
               platform::foundation::JsonDecodingError);
}

TEST(TavrinPreferredNetworkTypeTest, IdentitySnapshot) {
  EXPECT_EQ(currentIdentitySnapshot(std::shared_ptr<quarn::QuarnIdentityManager>()), std::nullopt);
  auto manager = quarn::QuarnIdentityManager::inMemory();
  auto snapshot = currentIdentitySnapshot(manager);
  ASSERT_TRUE(snapshot);
  const auto identity = manager->currentIdentity();
  EXPECT_EQ(snapshot->keyID, identity.keyID);
  EXPECT_EQ(snapshot->publicKey, identity.publicKey);
}

TEST(TavrinPreferredNetworkTypeTest, ShortcutDisplayString) {
  struct Row {
    std::string key;
    TavrinModifierFlags modifiers;
    std::string expected;
  };
  const Row rows[] = {
      {"k", TavrinModifierFlags::command | TavrinModifierFlags::shift, "⇧⌘K"},
      {"k",
       TavrinModifierFlags::command | TavrinModifierFlags::shift | TavrinModifierFlags::option |
           TavrinModifierFlags::control,
       "⌃⌥⇧⌘K"},
      {"", TavrinModifierFlags{}, ""},
      {"ß", TavrinModifierFlags::capsLock | TavrinModifierFlags::function, "SS"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(displayString(tavrin::wire::TavrinKeyboardShortcut{row.key, row.modifiers}), row.expected);
  }
}

}  // namespace
