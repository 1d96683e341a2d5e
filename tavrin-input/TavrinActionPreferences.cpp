#include "tavrin-input/TavrinActionPreferences.hpp"

#include "platform/foundation/Json.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace tavrin::input {

using platform::foundation::Json;
using platform::foundation::JsonDecodingError;
namespace pf = platform::foundation;

const TavrinAction* TavrinActionPreferences::matchingAction(const TavrinKeyEvent& event) const {
  for (const auto& a : actions)
    if (a.isEnabled && a.shortcut && a.shortcut->matches(event)) return &a;
  return nullptr;
}

const TavrinAction* TavrinActionPreferences::action(std::string_view id) const {
  for (const auto& a : actions)
    if (a.id == id) return &a;
  return nullptr;
}

const TavrinAction* TavrinActionPreferences::conflictingAction(const TavrinClientShortcutBinding& binding,
                                                               std::string_view excludingActionID) const {
  auto wanted = binding.modifiers.normalizedForShortcutMatching();
  for (const auto& a : actions) {
    if (a.id == excludingActionID || !a.isEnabled || !a.shortcut) continue;
    if (a.shortcut->keyCode == binding.keyCode && a.shortcut->modifiers.normalizedForShortcutMatching() == wanted)
      return &a;
  }
  return nullptr;
}

std::vector<TavrinAction> TavrinActionPreferences::customHostKeyActions() const {
  std::vector<TavrinAction> result;
  std::copy_if(actions.begin(), actions.end(), std::back_inserter(result),
               [](const TavrinAction& a) { return a.isCustomHostKeyBinding(); });
  return result;
}

std::vector<TavrinAction> TavrinActionPreferences::builtInHostKeyShortcutActions() const {
  std::vector<TavrinAction> result;
  std::copy_if(actions.begin(), actions.end(), std::back_inserter(result),
               [](const TavrinAction& a) { return a.isBuiltInHostKeyShortcut(); });
  return result;
}

void TavrinActionPreferences::updateAction(const TavrinAction& action) {
  auto it = std::find_if(actions.begin(), actions.end(), [&](const TavrinAction& a) { return a.id == action.id; });
  if (it != actions.end()) *it = action;
}

void TavrinActionPreferences::addAction(TavrinAction action) { actions.push_back(std::move(action)); }

void TavrinActionPreferences::removeAction(std::string_view id) {
  auto it = std::find_if(actions.begin(), actions.end(),
                         [&](const TavrinAction& a) { return a.id == id && !a.isBuiltIn; });
  if (it != actions.end()) actions.erase(it);
}

std::vector<TavrinAction> TavrinActionPreferences::normalizedLoadedActions(const std::vector<TavrinAction>& loaded) {
  const auto& builtIns = TavrinAction::allBuiltIn();
  std::unordered_set<std::string> builtInIDs;
  for (const auto& b : builtIns) builtInIDs.insert(b.id);
  std::unordered_map<std::string, const TavrinAction*> byID;
  for (const auto& a : loaded) byID.emplace(a.id, &a);  // the first of a shared identifier wins

  std::vector<TavrinAction> result;
  result.reserve(builtIns.size() + loaded.size());
  for (const auto& builtIn : builtIns) {
    TavrinAction entry = builtIn;
    if (auto it = byID.find(builtIn.id); it != byID.end()) {
      const TavrinAction& stored = *it->second;
      entry.displayName = stored.displayName;
      entry.shortcut = stored.shortcut;
      entry.isEnabled = stored.isEnabled;
      entry.sfSymbolName = stored.sfSymbolName;
    }
    result.push_back(std::move(entry));
  }
  for (const auto& a : loaded)
    if (!(a.isBuiltIn && builtInIDs.contains(a.id))) result.push_back(a);
  return result;
}

Json TavrinActionPreferences::toJson() const {
  Json list = Json::array();
  for (const auto& a : actions) list.push_back(a.toJson());
  Json j = Json::object();
  j["actions"] = std::move(list);
  return j;
}

TavrinActionPreferences TavrinActionPreferences::fromJson(const Json& json) {
  const Json& list = pf::requireMember(json, "actions");
  if (!list.is_array()) throw JsonDecodingError("Expected an array for \"actions\".");
  TavrinActionPreferences prefs;
  prefs.actions.reserve(list.size());
  for (const auto& a : list) prefs.actions.push_back(TavrinAction::fromJson(a));
  return prefs;
}

}  // namespace tavrin::input
