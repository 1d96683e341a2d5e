#include "TavrinKit/model/TavrinPreferredNetworkType.hpp"

#include "Quarn/security/QuarnIdentityManager.hpp"
#include "platform/foundation/Localization.hpp"
#include "platform/foundation/Unicode.hpp"
#include "tavrin-input/TavrinAction.hpp"
#include "tavrin-wire/apps/MenuBarMessages.hpp"

namespace tavrin::kit {

std::string id(TavrinPreferredNetworkType type) { return std::string(platform::foundation::rawValue(type)); }

std::string displayName(TavrinPreferredNetworkType type) {
  switch (type) {
    case TavrinPreferredNetworkType::automatic: return platform::foundation::localizedString("Automatic");
    case TavrinPreferredNetworkType::ethernet: return platform::foundation::localizedString("Wired");
    case TavrinPreferredNetworkType::thunderbolt: return platform::foundation::localizedString("Thunderbolt Bridge");
    case TavrinPreferredNetworkType::wifi: return platform::foundation::localizedString("Wi-Fi");
  }
  return {};
}

std::optional<TavrinInterfaceType> requiredInterfaceType(TavrinPreferredNetworkType type) {
  switch (type) {
    case TavrinPreferredNetworkType::automatic: return std::nullopt;
    case TavrinPreferredNetworkType::ethernet:
    case TavrinPreferredNetworkType::thunderbolt: return TavrinInterfaceType::wiredEthernet;
    case TavrinPreferredNetworkType::wifi: return TavrinInterfaceType::wifi;
  }
  return std::nullopt;
}

tavrin::identity::TavrinLocalIdentitySnapshot currentIdentitySnapshot(quarn::QuarnIdentityManager& identityManager) {
  const auto identity = identityManager.currentIdentity();
  return tavrin::identity::TavrinLocalIdentitySnapshot{identity.keyID, identity.publicKey};
}

std::optional<tavrin::identity::TavrinLocalIdentitySnapshot> currentIdentitySnapshot(
    const std::shared_ptr<quarn::QuarnIdentityManager>& identityManager) {
  if (!identityManager) return std::nullopt;
  return currentIdentitySnapshot(*identityManager);
}

std::string displayString(const tavrin::wire::TavrinKeyboardShortcut& shortcut) {
  return tavrin::input::modifierSymbols(shortcut.modifiers) + platform::foundation::uppercasedUnicode(shortcut.key);
}

}  // namespace tavrin::kit
