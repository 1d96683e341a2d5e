#include "tavrin-wire/apps/MenuBarMessages.hpp"

#include <utility>

#include "platform/foundation/Hashing.hpp"
#include "tavrin-wire/detail/JsonFieldCoding.hpp"
#include "tavrin-wire/detail/WireCoding.hpp"

namespace tavrin::wire {

namespace pf = platform::foundation;

namespace {

using detail::decodeField;
using detail::encodeField;

/// Everything of an item but its submenu's items.
bool sameItemFields(const TavrinMenuItem& a, const TavrinMenuItem& b) {
  return a.id == b.id && a.title == b.title && a.isEnabled == b.isEnabled && a.isSeparator == b.isSeparator &&
         a.keyboardShortcut == b.keyboardShortcut && a.actionPath == b.actionPath && a.isChecked == b.isChecked &&
         a.isMixed == b.isMixed && a.submenu.has_value() == b.submenu.has_value() &&
         (!a.submenu || a.submenu->size() == b.submenu->size());
}

void hashItemFields(std::size_t& seed, const TavrinMenuItem& item) {
  pf::hashCombine(seed, item.id);
  pf::hashCombine(seed, item.title);
  pf::hashCombine(seed, item.isEnabled);
  pf::hashCombine(seed, item.isSeparator);
  pf::hashCombine(seed, item.keyboardShortcut);
  pf::hashCombine(seed, item.actionPath.size());
  for (auto step : item.actionPath) pf::hashCombine(seed, step);
  pf::hashCombine(seed, item.isChecked);
  pf::hashCombine(seed, item.isMixed);
  // Presence and size fix the tree's shape in the pre-order walk.
  pf::hashCombine(seed, item.submenu.has_value());
  if (item.submenu) pf::hashCombine(seed, item.submenu->size());
}

Json encodeItems(const std::vector<TavrinMenuItem>& items) {
  Json array = Json::array();
  for (const auto& item : items) array.push_back(item.toJson());
  return array;
}

std::vector<TavrinMenuItem> decodeItems(const Json& array, std::string_view key, std::size_t level) {
  if (!array.is_array()) throw pf::JsonDecodingError("Expected an array for \"" + std::string(key) + "\".");
  // An empty submenu below the deepest level adds no level of items.
  if (level > TavrinMenuItem::maximumDepth && !array.empty())
    throw pf::JsonDecodingError("Menu items nest deeper than " + std::to_string(TavrinMenuItem::maximumDepth) +
                                " levels.");
  std::vector<TavrinMenuItem> items;
  items.reserve(array.size());
  for (const auto& element : array) items.push_back(TavrinMenuItem::fromJson(element, level));
  return items;
}

}  // namespace

Json TavrinKeyboardShortcut::toJson() const {
  Json json = Json::object();
  json["key"] = key;
  json["modifiers"] = modifiers.toJson();
  return json;
}

TavrinKeyboardShortcut TavrinKeyboardShortcut::fromJson(const Json& json) {
  detail::requireObject(json, "TavrinKeyboardShortcut");
  return {pf::requireString(json, "key"), input::TavrinModifierFlags::fromJson(pf::requireMember(json, "modifiers"))};
}

TavrinMenuItem TavrinMenuItem::separator(std::vector<std::int64_t> actionPath) {
  TavrinMenuItem item;
  item.id = pf::UUID::random();
  item.isSeparator = true;
  item.actionPath = std::move(actionPath);
  return item;
}

bool operator==(const TavrinMenuItem& a, const TavrinMenuItem& b) {
  std::vector<std::pair<const TavrinMenuItem*, const TavrinMenuItem*>> pending{{&a, &b}};
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    if (!sameItemFields(*x, *y)) return false;
    if (x->submenu)
      for (std::size_t i = 0; i < x->submenu->size(); ++i) pending.emplace_back(&(*x->submenu)[i], &(*y->submenu)[i]);
  }
  return true;
}

Json TavrinMenuItem::toJson() const {
  Json json = Json::object();
  json["id"] = pf::jsonUUID(id);
  json["title"] = title;
  json["isEnabled"] = isEnabled;
  json["isSeparator"] = isSeparator;
  if (keyboardShortcut) json["keyboardShortcut"] = keyboardShortcut->toJson();
  if (submenu) json["submenu"] = encodeItems(*submenu);
  json["actionPath"] = encodeField(actionPath, "actionPath");
  json["isChecked"] = isChecked;
  json["isMixed"] = isMixed;
  return json;
}

TavrinMenuItem TavrinMenuItem::fromJson(const Json& json) { return fromJson(json, 1); }

TavrinMenuItem TavrinMenuItem::fromJson(const Json& json, std::size_t level) {
  detail::requireObject(json, "TavrinMenuItem");
  TavrinMenuItem item;
  item.id = pf::requireUUID(json, "id");
  item.title = pf::requireString(json, "title");
  item.isEnabled = pf::requireBool(json, "isEnabled");
  item.isSeparator = pf::requireBool(json, "isSeparator");
  if (const auto* shortcut = pf::optionalMember(json, "keyboardShortcut"))
    item.keyboardShortcut = TavrinKeyboardShortcut::fromJson(*shortcut);
  if (const auto* submenu = pf::optionalMember(json, "submenu")) item.submenu = decodeItems(*submenu, "submenu", level + 1);
  item.actionPath = decodeField<std::vector<std::int64_t>>(pf::requireMember(json, "actionPath"), "actionPath");
  item.isChecked = pf::requireBool(json, "isChecked");
  item.isMixed = pf::requireBool(json, "isMixed");
  return item;
}

Json TavrinMenu::toJson() const {
  Json json = Json::object();
  json["id"] = pf::jsonUUID(id);
  json["title"] = title;
  json["items"] = encodeItems(items);
  json["menuIndex"] = menuIndex;
  return json;
}

TavrinMenu TavrinMenu::fromJson(const Json& json) {
  detail::requireObject(json, "TavrinMenu");
  TavrinMenu menu;
  menu.id = pf::requireUUID(json, "id");
  menu.title = pf::requireString(json, "title");
  menu.items = decodeItems(pf::requireMember(json, "items"), "items", 1);
  menu.menuIndex = pf::requireInteger<std::int64_t>(json, "menuIndex");
  return menu;
}

Json TavrinMenuBar::toJson() const {
  Json json = Json::object();
  json["bundleIdentifier"] = bundleIdentifier;
  json["menus"] = encodeField(menus, "menus");
  json["version"] = version;
  return json;
}

TavrinMenuBar TavrinMenuBar::fromJson(const Json& json) {
  detail::requireObject(json, "TavrinMenuBar");
  TavrinMenuBar bar;
  bar.bundleIdentifier = pf::requireString(json, "bundleIdentifier");
  bar.menus = decodeField<std::vector<TavrinMenu>>(pf::requireMember(json, "menus"), "menus");
  bar.version = pf::requireInteger<std::uint64_t>(json, "version");
  return bar;
}

Json MenuBarUpdateMessage::toJson() const {
  Json json = Json::object();
  json["streamID"] = streamID;
  if (menuBar) json["menuBar"] = menuBar->toJson();
  return json;
}

MenuBarUpdateMessage MenuBarUpdateMessage::fromJson(const Json& json) {
  detail::requireObject(json, "MenuBarUpdateMessage");
  MenuBarUpdateMessage update;
  update.streamID = pf::requireInteger<std::uint16_t>(json, "streamID");
  if (const auto* bar = pf::optionalMember(json, "menuBar")) update.menuBar = TavrinMenuBar::fromJson(*bar);
  return update;
}

Json MenuActionRequestMessage::toJson() const {
  Json json = Json::object();
  json["streamID"] = streamID;
  json["actionPath"] = encodeField(actionPath, "actionPath");
  return json;
}

MenuActionRequestMessage MenuActionRequestMessage::fromJson(const Json& json) {
  detail::requireObject(json, "MenuActionRequestMessage");
  MenuActionRequestMessage request;
  request.streamID = pf::requireInteger<std::uint16_t>(json, "streamID");
  request.actionPath = decodeField<std::vector<std::int64_t>>(pf::requireMember(json, "actionPath"), "actionPath");
  return request;
}

}  // namespace tavrin::wire

std::size_t std::hash<tavrin::wire::TavrinKeyboardShortcut>::operator()(
    const tavrin::wire::TavrinKeyboardShortcut& shortcut) const noexcept {
  return platform::foundation::hashFields(shortcut.key, shortcut.modifiers);
}

std::size_t std::hash<tavrin::wire::TavrinMenuItem>::operator()(const tavrin::wire::TavrinMenuItem& item) const noexcept {
  std::size_t seed = 0;
  std::vector<const tavrin::wire::TavrinMenuItem*> pending{&item};
  while (!pending.empty()) {
    const auto* next = pending.back();
    pending.pop_back();
    tavrin::wire::hashItemFields(seed, *next);
    if (next->submenu)
      for (auto it = next->submenu->rbegin(); it != next->submenu->rend(); ++it) pending.push_back(&*it);
  }
  return seed;
}

std::size_t std::hash<tavrin::wire::TavrinMenu>::operator()(const tavrin::wire::TavrinMenu& menu) const noexcept {
  std::size_t seed = platform::foundation::hashFields(menu.id, menu.title, menu.items.size());
  for (const auto& item : menu.items) platform::foundation::hashCombine(seed, item);
  platform::foundation::hashCombine(seed, menu.menuIndex);
  return seed;
}

std::size_t std::hash<tavrin::wire::TavrinMenuBar>::operator()(const tavrin::wire::TavrinMenuBar& bar) const noexcept {
  std::size_t seed = platform::foundation::hashFields(bar.bundleIdentifier, bar.menus.size());
  for (const auto& menu : bar.menus) platform::foundation::hashCombine(seed, menu);
  platform::foundation::hashCombine(seed, bar.version);
  return seed;
}
