// Which modifier keys are held during an input event: an option set over an
// unsigned 64-bit raw value. Every raw value is a valid set; bits without a
// name take part in comparison, hashing and JSON like the named ones.
// Shortcuts compare only shift, control, option and command:
//
//   auto held = TavrinModifierFlags{TavrinModifierFlags::shift, TavrinModifierFlags::command};
//   bool same = held.normalizedForShortcutMatching() == binding.modifiers.normalizedForShortcutMatching();
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>

#include "platform/foundation/JsonFwd.hpp"

namespace tavrin::input {

class TavrinModifierFlags {
 public:
  static const TavrinModifierFlags capsLock;
  static const TavrinModifierFlags shift;
  static const TavrinModifierFlags control;
  static const TavrinModifierFlags option;
  static const TavrinModifierFlags command;
  static const TavrinModifierFlags numericPad;
  static const TavrinModifierFlags function;
  /// {shift, control, option, command}, raw value 0x1e.
  static const TavrinModifierFlags shortcutMatchingMask;

  constexpr TavrinModifierFlags() = default;
  constexpr explicit TavrinModifierFlags(std::uint64_t rawValue) : rawValue_(rawValue) {}
  /// The bitwise OR of the members; an empty list gives the empty set.
  constexpr TavrinModifierFlags(std::initializer_list<TavrinModifierFlags> members) {
    for (auto m : members) rawValue_ |= m.rawValue_;
  }

  [[nodiscard]] constexpr std::uint64_t rawValue() const { return rawValue_; }
  [[nodiscard]] constexpr bool isEmpty() const { return rawValue_ == 0; }

  [[nodiscard]] constexpr TavrinModifierFlags unionWith(TavrinModifierFlags o) const { return TavrinModifierFlags(rawValue_ | o.rawValue_); }
  [[nodiscard]] constexpr TavrinModifierFlags intersection(TavrinModifierFlags o) const { return TavrinModifierFlags(rawValue_ & o.rawValue_); }
  [[nodiscard]] constexpr TavrinModifierFlags symmetricDifference(TavrinModifierFlags o) const { return TavrinModifierFlags(rawValue_ ^ o.rawValue_); }
  [[nodiscard]] constexpr TavrinModifierFlags subtracting(TavrinModifierFlags o) const { return TavrinModifierFlags(rawValue_ & ~o.rawValue_); }
  constexpr void formUnion(TavrinModifierFlags o) { rawValue_ |= o.rawValue_; }
  constexpr void formIntersection(TavrinModifierFlags o) { rawValue_ &= o.rawValue_; }
  constexpr void formSymmetricDifference(TavrinModifierFlags o) { rawValue_ ^= o.rawValue_; }
  constexpr void subtract(TavrinModifierFlags o) { rawValue_ &= ~o.rawValue_; }

  [[nodiscard]] constexpr bool contains(TavrinModifierFlags member) const { return (rawValue_ & member.rawValue_) == member.rawValue_; }
  [[nodiscard]] constexpr bool isSubset(TavrinModifierFlags of) const { return (rawValue_ & ~of.rawValue_) == 0; }
  [[nodiscard]] constexpr bool isSuperset(TavrinModifierFlags of) const { return of.isSubset(*this); }
  [[nodiscard]] constexpr bool isDisjoint(TavrinModifierFlags with) const { return (rawValue_ & with.rawValue_) == 0; }
  /// Adds the member; true when it was not yet wholly contained.
  constexpr bool insert(TavrinModifierFlags member) {
    bool added = !contains(member);
    rawValue_ |= member.rawValue_;
    return added;
  }
  /// Removes the member; the bits of it that were present, or no value when none were.
  constexpr std::optional<TavrinModifierFlags> remove(TavrinModifierFlags member) {
    TavrinModifierFlags present = intersection(member);
    rawValue_ &= ~member.rawValue_;
    if (present.isEmpty()) return std::nullopt;
    return present;
  }
  /// Inserts the member; the bits of it that were already present, or no value.
  constexpr std::optional<TavrinModifierFlags> update(TavrinModifierFlags member) {
    TavrinModifierFlags present = intersection(member);
    rawValue_ |= member.rawValue_;
    if (present.isEmpty()) return std::nullopt;
    return present;
  }

  /// Only shift, control, option and command survive (raw value & 0x1e).
  [[nodiscard]] constexpr TavrinModifierFlags normalizedForShortcutMatching() const { return TavrinModifierFlags(rawValue_ & 0x1e); }

  friend constexpr TavrinModifierFlags operator|(TavrinModifierFlags a, TavrinModifierFlags b) { return a.unionWith(b); }
  friend constexpr TavrinModifierFlags operator&(TavrinModifierFlags a, TavrinModifierFlags b) { return a.intersection(b); }
  friend constexpr bool operator==(TavrinModifierFlags, TavrinModifierFlags) = default;

  /// The raw value as a JSON number.
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// Any unsigned 64-bit integer; negative, fractional or larger numbers fail.
  [[nodiscard]] static TavrinModifierFlags fromJson(const platform::foundation::Json& json);

  [[nodiscard]] std::size_t hashValue() const { return std::hash<std::uint64_t>{}(rawValue_); }

 private:
  std::uint64_t rawValue_ = 0;
};

inline constexpr TavrinModifierFlags TavrinModifierFlags::capsLock{0x1};
inline constexpr TavrinModifierFlags TavrinModifierFlags::shift{0x2};
inline constexpr TavrinModifierFlags TavrinModifierFlags::control{0x4};
inline constexpr TavrinModifierFlags TavrinModifierFlags::option{0x8};
inline constexpr TavrinModifierFlags TavrinModifierFlags::command{0x10};
inline constexpr TavrinModifierFlags TavrinModifierFlags::numericPad{0x20};
inline constexpr TavrinModifierFlags TavrinModifierFlags::function{0x40};
inline constexpr TavrinModifierFlags TavrinModifierFlags::shortcutMatchingMask{0x1e};

}  // namespace tavrin::input

template <>
struct std::hash<tavrin::input::TavrinModifierFlags> {
  std::size_t operator()(const tavrin::input::TavrinModifierFlags& v) const noexcept { return v.hashValue(); }
};
