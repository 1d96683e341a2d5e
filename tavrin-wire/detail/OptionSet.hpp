// The shared body of the media packet flag sets: an option set over an
// unsigned raw value. Every raw value is a valid set; bits without a name
// survive every operation unchanged. A flag set derives from it and names its
// members as constants of its own type:
//
//   struct FrameFlags : detail::OptionSet<FrameFlags, std::uint16_t> {
//     using OptionSet::OptionSet;
//     static const FrameFlags keyframe;
//   };
//   inline constexpr FrameFlags FrameFlags::keyframe{0x0001};
#pragma once

#include <initializer_list>
#include <type_traits>

namespace tavrin::wire::detail {

template <typename Derived, typename Raw>
class OptionSet {
  static_assert(std::is_unsigned_v<Raw>);

 public:
  using RawValue = Raw;

  constexpr OptionSet() = default;
  constexpr explicit OptionSet(Raw rawValue) : rawValue_(rawValue) {}
  /// The union of the members; an empty list gives the empty set.
  constexpr OptionSet(std::initializer_list<Derived> members) {
    for (auto m : members) rawValue_ = static_cast<Raw>(rawValue_ | m.rawValue());
  }

  [[nodiscard]] constexpr Raw rawValue() const { return rawValue_; }
  [[nodiscard]] constexpr bool isEmpty() const { return rawValue_ == 0; }
  /// Whether every bit of `member` is in the set.
  [[nodiscard]] constexpr bool contains(Derived member) const {
    return (rawValue_ & member.rawValue()) == member.rawValue();
  }
  [[nodiscard]] constexpr Derived unionWith(Derived other) const { return Derived(static_cast<Raw>(rawValue_ | other.rawValue())); }
  [[nodiscard]] constexpr Derived intersection(Derived other) const { return Derived(static_cast<Raw>(rawValue_ & other.rawValue())); }
  [[nodiscard]] constexpr Derived subtracting(Derived other) const { return Derived(static_cast<Raw>(rawValue_ & ~other.rawValue())); }
  constexpr void insert(Derived member) { rawValue_ = static_cast<Raw>(rawValue_ | member.rawValue()); }
  constexpr void remove(Derived member) { rawValue_ = static_cast<Raw>(rawValue_ & ~member.rawValue()); }

  friend constexpr Derived operator|(Derived a, Derived b) { return a.unionWith(b); }
  friend constexpr Derived operator&(Derived a, Derived b) { return a.intersection(b); }
  friend constexpr bool operator==(const Derived& a, const Derived& b) { return a.rawValue() == b.rawValue(); }

 private:
  Raw rawValue_ = 0;
};

}  // namespace tavrin::wire::detail
