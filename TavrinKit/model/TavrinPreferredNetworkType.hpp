// Three small kit helpers: the preferred network type with its label and the
// interface type it requires, a snapshot of the local signing identity, and
// the text form of a keyboard shortcut ("⇧⌘K").
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "TavrinKit/media/TavrinLocalNetworkMonitor.hpp"
#include "platform/foundation/RawValues.hpp"
#include "tavrin-identity/TavrinLocalIdentitySnapshot.hpp"

namespace quarn {
class QuarnIdentityManager;
}
namespace tavrin::wire {
struct TavrinKeyboardShortcut;
}

namespace tavrin::kit {

enum class TavrinPreferredNetworkType { automatic, ethernet, thunderbolt, wifi };
PLATFORM_RAW_VALUES(TavrinPreferredNetworkType, {TavrinPreferredNetworkType::automatic, "automatic"},
                    {TavrinPreferredNetworkType::ethernet, "ethernet"},
                    {TavrinPreferredNetworkType::thunderbolt, "thunderbolt"},
                    {TavrinPreferredNetworkType::wifi, "wifi"})

/// The raw value.
[[nodiscard]] std::string id(TavrinPreferredNetworkType type);
/// "Automatic", "Wired", "Thunderbolt Bridge", "Wi-Fi", localized.
[[nodiscard]] std::string displayName(TavrinPreferredNetworkType type);
/// Wired Ethernet for ethernet and thunderbolt (a bridge counts as wired), Wi-Fi for wifi, none for automatic.
[[nodiscard]] std::optional<TavrinInterfaceType> requiredInterfaceType(TavrinPreferredNetworkType type);

/// The manager's current identity (loaded, or created the first time); throws what the manager throws.
[[nodiscard]] tavrin::identity::TavrinLocalIdentitySnapshot currentIdentitySnapshot(
    quarn::QuarnIdentityManager& identityManager);
/// None without a manager, and then no key is touched.
[[nodiscard]] std::optional<tavrin::identity::TavrinLocalIdentitySnapshot> currentIdentitySnapshot(
    const std::shared_ptr<quarn::QuarnIdentityManager>& identityManager);

/// ⌃ ⌥ ⇧ ⌘ for the modifiers present, then the key upper-cased (full Unicode mapping).
[[nodiscard]] std::string displayString(const tavrin::wire::TavrinKeyboardShortcut& shortcut);

}  // namespace tavrin::kit
