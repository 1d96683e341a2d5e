// Client actions: named commands the client offers while it shows a host.
// An action either sends its key stroke to the host (hostKeyInject) or is
// carried out by the client (local); a client shortcut may trigger it. Ten
// built-in actions ship; users add custom host key bindings.
//
//   for (const auto& action : TavrinAction::allBuiltIn())
//     if (action.shortcut && action.shortcut->matches(keyEvent)) ...
//   std::string line = TavrinAction::cmdTab().hostKeyBindingSummary();   // "Unassigned → ⌘⇥"
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/JsonFwd.hpp"
#include "tavrin-core/TavrinJsonCoding.hpp"
#include "tavrin-input/TavrinHostSystemAction.hpp"
#include "tavrin-input/TavrinKeyEvent.hpp"
#include "tavrin-input/TavrinModifierFlags.hpp"

namespace tavrin::input {

enum class TavrinActionTarget { local, hostKeyInject };

inline constexpr tavrin::RawValueEntry<TavrinActionTarget> kActionTargetRawValues[] = {
    {TavrinActionTarget::local, "local"}, {TavrinActionTarget::hostKeyInject, "hostKeyInject"}};
constexpr std::span<const tavrin::RawValueEntry<TavrinActionTarget>> rawValueEntries(TavrinActionTarget) {
  return kActionTargetRawValues;
}
constexpr std::string_view rawValueTypeName(TavrinActionTarget) { return "TavrinActionTarget"; }

/// The modifier glyphs of a shortcut, in the order control ⌃, option ⌥,
/// shift ⇧, command ⌘; the other flags are not shown.
[[nodiscard]] std::string modifierSymbols(TavrinModifierFlags modifiers);

/// The key combination on the client that triggers an action.
struct TavrinClientShortcutBinding {
  std::uint16_t keyCode = 0;
  TavrinModifierFlags modifiers;

  /// Same key code, and equal modifiers once both are normalised for shortcut matching.
  [[nodiscard]] bool matches(const TavrinKeyEvent& event) const;
  /// Control, option, shift and command glyphs in that order, then the key name ("⌥⇧⌘3").
  [[nodiscard]] std::string displayString() const;
  /// The key's name, or "Key " and the code in decimal for a code without one.
  [[nodiscard]] static std::string keyName(std::uint16_t keyCode);

  [[nodiscard]] platform::foundation::Json toJson() const;
  [[nodiscard]] static TavrinClientShortcutBinding fromJson(const platform::foundation::Json& json);
  friend bool operator==(const TavrinClientShortcutBinding&, const TavrinClientShortcutBinding&) = default;
  [[nodiscard]] std::size_t hashValue() const;
};

struct TavrinAction {
  static constexpr std::string_view spaceLeftID = "spaceLeft";
  static constexpr std::string_view spaceRightID = "spaceRight";
  static constexpr std::string_view missionControlID = "missionControl";
  static constexpr std::string_view appExposeID = "appExpose";
  static constexpr std::string_view cmdTabID = "cmdTab";
  static constexpr std::string_view hostFullScreenScreenshotID = "hostFullScreenScreenshot";
  static constexpr std::string_view hostSelectionScreenshotID = "hostSelectionScreenshot";
  static constexpr std::string_view hostScreenshotOptionsID = "hostScreenshotOptions";
  static constexpr std::string_view dictationToggleID = "dictationToggle";
  static constexpr std::string_view escapeRemapID = "escapeRemap";

  std::string id;
  std::string displayName;
  TavrinActionTarget target = TavrinActionTarget::local;
  std::optional<TavrinKeyEvent> hostKeyEvent;
  std::optional<TavrinClientShortcutBinding> shortcut;
  bool isBuiltIn = false;
  bool isEnabled = true;
  std::optional<std::string> sfSymbolName;

  /// A hostKeyInject action that is not built in.
  [[nodiscard]] bool isCustomHostKeyBinding() const;
  /// A built-in hostKeyInject action with a shortcut.
  [[nodiscard]] bool isBuiltInHostKeyShortcut() const;
  /// The shortcut's display string, " → ", the host key stroke's; "Unassigned" (localised) for a missing side.
  [[nodiscard]] std::string hostKeyBindingSummary() const;
  /// The host system action that the four Space and overview actions stand for, by id alone.
  [[nodiscard]] std::optional<TavrinHostSystemActionRequest> hostSystemActionRequest() const;

  /// A user-defined host key binding: hostKeyInject, not built in, enabled.
  [[nodiscard]] static TavrinAction customHostKeyBinding(std::string id, std::string displayName,
                                                         TavrinKeyEvent hostKeyEvent,
                                                         std::optional<TavrinClientShortcutBinding> shortcut = std::nullopt,
                                                         std::optional<std::string> sfSymbolName = std::nullopt);

  // The built-ins, made once per process at first use (thread-safe).
  [[nodiscard]] static const TavrinAction& spaceLeft();
  [[nodiscard]] static const TavrinAction& spaceRight();
  [[nodiscard]] static const TavrinAction& missionControl();
  [[nodiscard]] static const TavrinAction& appExpose();
  [[nodiscard]] static const TavrinAction& cmdTab();
  [[nodiscard]] static const TavrinAction& hostFullScreenScreenshot();
  [[nodiscard]] static const TavrinAction& hostSelectionScreenshot();
  [[nodiscard]] static const TavrinAction& hostScreenshotOptions();
  [[nodiscard]] static const TavrinAction& dictationToggle();
  [[nodiscard]] static const TavrinAction& escapeRemap();
  /// The ten built-ins in the order above.
  [[nodiscard]] static const std::vector<TavrinAction>& allBuiltIn();

  /// Field order; absent optionals left out; isBuiltIn and isEnabled always written.
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// id, displayName and target required; isBuiltIn and isEnabled read true when missing or null.
  [[nodiscard]] static TavrinAction fromJson(const platform::foundation::Json& json);
  friend bool operator==(const TavrinAction&, const TavrinAction&) = default;
  [[nodiscard]] std::size_t hashValue() const;
};

}  // namespace tavrin::input

template <>
struct std::hash<tavrin::input::TavrinClientShortcutBinding> {
  std::size_t operator()(const tavrin::input::TavrinClientShortcutBinding& v) const noexcept { return v.hashValue(); }
};
template <>
struct std::hash<tavrin::input::TavrinAction> {
  std::size_t operator()(const tavrin::input::TavrinAction& v) const noexcept { return v.hashValue(); }
};
