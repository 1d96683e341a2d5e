// The user's list of client actions: the built-ins with the user's settings,
// then the user's own actions. Answers which action a key stroke triggers and
// which action already holds a shortcut; the first hit in list order wins.
// A stored list is brought up to date with the current built-ins on load:
//
//   auto prefs = TavrinActionPreferences::fromJson(stored);
//   prefs.actions = TavrinActionPreferences::normalizedLoadedActions(prefs.actions);
//   if (auto* action = prefs.matchingAction(keyEvent)) run(*action);
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "platform/foundation/JsonFwd.hpp"
#include "tavrin-input/TavrinAction.hpp"

namespace tavrin::input {

struct TavrinActionPreferences {
  std::vector<TavrinAction> actions;

  /// The first enabled action whose shortcut matches the key stroke.
  [[nodiscard]] const TavrinAction* matchingAction(const TavrinKeyEvent& event) const;
  /// The first action with the identifier.
  [[nodiscard]] const TavrinAction* action(std::string_view id) const;
  /// The first enabled action other than `excludingActionID` whose shortcut has
  /// the binding's key code and, normalised for matching, its modifiers.
  [[nodiscard]] const TavrinAction* conflictingAction(const TavrinClientShortcutBinding& binding,
                                                     std::string_view excludingActionID) const;
  [[nodiscard]] std::vector<TavrinAction> customHostKeyActions() const;
  [[nodiscard]] std::vector<TavrinAction> builtInHostKeyShortcutActions() const;

  /// Replaces the first action with the same id in place; nothing when there is none.
  void updateAction(const TavrinAction& action);
  /// Appends without checking the identifier.
  void addAction(TavrinAction action);
  /// Removes the first action with the id that is not built in.
  void removeAction(std::string_view id);

  /// The built-ins in built-in order, each keeping a loaded action's display
  /// name, shortcut, enabled state and symbol, then the loaded actions other
  /// than the merged built-ins. Where several loaded actions share a built-in
  /// identifier, the first in the list lends its settings.
  [[nodiscard]] static std::vector<TavrinAction> normalizedLoadedActions(const std::vector<TavrinAction>& loaded);

  /// {"actions": [...]}.
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// "actions" required; one action that fails fails the record.
  [[nodiscard]] static TavrinActionPreferences fromJson(const platform::foundation::Json& json);
  friend bool operator==(const TavrinActionPreferences&, const TavrinActionPreferences&) = default;
};

}  // namespace tavrin::input
