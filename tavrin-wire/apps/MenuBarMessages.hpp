// Menu bar mirroring. The host sends the menu bar of the streamed application
// (menuBarUpdate) as a snapshot tree: a TavrinMenuBar holds TavrinMenu entries,
// a menu holds TavrinMenuItem entries, and an item may hold a submenu of
// further items and a keyboard shortcut. The client asks the host to perform
// an item (menuActionRequest) by copying the item's actionPath.
//
// Submenus nest at most TavrinMenuItem::maximumDepth levels (the items of a
// menu are level 1): a deeper tree fails to decode, so that no peer can make
// decoding, comparing or hashing exhaust the stack. Equality and hashing
// walk the tree without recursion.
//
//   TavrinMenuItem quit{.id = UUID::random(), .title = "Quit", .isEnabled = true,
//                       .keyboardShortcut = TavrinKeyboardShortcut{"q", TavrinModifierFlags::command},
//                       .actionPath = {0, 7}};
//   MenuBarUpdateMessage update{.streamID = 4, .menuBar = TavrinMenuBar{"com.example.app", {menu}, 12}};
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/Uuid.hpp"
#include "tavrin-input/TavrinModifierFlags.hpp"

namespace tavrin::wire {

using platform::foundation::Json;

struct TavrinKeyboardShortcut {
  std::string key;
  /// Bits without a name travel and compare like the named ones.
  input::TavrinModifierFlags modifiers;

  friend bool operator==(const TavrinKeyboardShortcut&, const TavrinKeyboardShortcut&) = default;

  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static TavrinKeyboardShortcut fromJson(const Json& json);
};

struct TavrinMenuItem {
  /// The deepest submenu level a decoded tree may hold; the items of a menu are level 1.
  static constexpr std::size_t maximumDepth = 64;

  platform::foundation::UUID id;
  /// Empty for a separator.
  std::string title;
  bool isEnabled = false;
  bool isSeparator = false;
  std::optional<TavrinKeyboardShortcut> keyboardShortcut;
  /// None: no submenu. An empty list is an empty submenu, a different value.
  std::optional<std::vector<TavrinMenuItem>> submenu;
  /// What a menu action request names to perform this item; separators carry one too.
  std::vector<std::int64_t> actionPath;
  bool isChecked = false;
  bool isMixed = false;

  /// A separator with a fresh random id: empty title, not enabled, checked or mixed, no
  /// shortcut and no submenu.
  [[nodiscard]] static TavrinMenuItem separator(std::vector<std::int64_t> actionPath);

  /// Every field, submenus level by level; never recurses.
  friend bool operator==(const TavrinMenuItem& a, const TavrinMenuItem& b);

  /// Leaves out an absent shortcut or submenu, never writes null.
  [[nodiscard]] Json toJson() const;
  /// Throws JsonDecodingError for anything wrong anywhere in the tree, and for submenus
  /// nested deeper than maximumDepth.
  [[nodiscard]] static TavrinMenuItem fromJson(const Json& json);
  /// As fromJson() for an item at `level` (1 for the items of a menu).
  [[nodiscard]] static TavrinMenuItem fromJson(const Json& json, std::size_t level);
};

struct TavrinMenu {
  platform::foundation::UUID id;
  std::string title;
  std::vector<TavrinMenuItem> items;
  /// The menu's index in the application's menu bar.
  std::int64_t menuIndex = 0;

  friend bool operator==(const TavrinMenu&, const TavrinMenu&) = default;

  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static TavrinMenu fromJson(const Json& json);
};

struct TavrinMenuBar {
  std::string bundleIdentifier;
  /// May be empty.
  std::vector<TavrinMenu> menus;
  /// The snapshot's version, set by the host.
  std::uint64_t version = 0;

  friend bool operator==(const TavrinMenuBar&, const TavrinMenuBar&) = default;

  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static TavrinMenuBar fromJson(const Json& json);
};

/// Kind menuBarUpdate; an update may come without a menu bar.
struct MenuBarUpdateMessage {
  std::uint16_t streamID = 0;
  std::optional<TavrinMenuBar> menuBar;

  [[nodiscard]] Json toJson() const;
  /// Nothing of a broken snapshot survives: any fault fails the whole update.
  [[nodiscard]] static MenuBarUpdateMessage fromJson(const Json& json);
};

/// Kind menuActionRequest.
struct MenuActionRequestMessage {
  std::uint16_t streamID = 0;
  std::vector<std::int64_t> actionPath;

  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static MenuActionRequestMessage fromJson(const Json& json);
};

}  // namespace tavrin::wire

template <>
struct std::hash<tavrin::wire::TavrinKeyboardShortcut> {
  std::size_t operator()(const tavrin::wire::TavrinKeyboardShortcut& shortcut) const noexcept;
};
/// Over every field, submenus included; never recurses.
template <>
struct std::hash<tavrin::wire::TavrinMenuItem> {
  std::size_t operator()(const tavrin::wire::TavrinMenuItem& item) const noexcept;
};
template <>
struct std::hash<tavrin::wire::TavrinMenu> {
  std::size_t operator()(const tavrin::wire::TavrinMenu& menu) const noexcept;
};
template <>
struct std::hash<tavrin::wire::TavrinMenuBar> {
  std::size_t operator()(const tavrin::wire::TavrinMenuBar& bar) const noexcept;
};
