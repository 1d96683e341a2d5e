// The optional protocol features of the library as bits of one 64-bit set.
// Bits without a name are carried through unchanged, so a peer's set
// survives a round trip even when it names features this side lacks.
//
//   auto features = QuarnFeatureSet::protocolNegotiation | QuarnFeatureSet::encryptedMediaV1;
//   if (features.contains(QuarnFeatureSet::encryptedMediaV1)) { ... }
#pragma once

#include <cstdint>

namespace quarn {

struct QuarnFeatureSet {
  std::uint64_t rawValue = 0;

  constexpr QuarnFeatureSet() = default;
  /// Every raw value is accepted.
  constexpr explicit QuarnFeatureSet(std::uint64_t raw) : rawValue(raw) {}

  static const QuarnFeatureSet controlMessageRouting;
  static const QuarnFeatureSet protocolNegotiation;
  static const QuarnFeatureSet identityAuthV2;
  static const QuarnFeatureSet datagramRegistrationAuthV1;
  static const QuarnFeatureSet encryptedMediaV1;

  [[nodiscard]] constexpr bool isEmpty() const { return rawValue == 0; }
  /// Whether every bit of `other` is in this set.
  [[nodiscard]] constexpr bool contains(QuarnFeatureSet other) const { return (rawValue & other.rawValue) == other.rawValue; }
  [[nodiscard]] constexpr QuarnFeatureSet unionWith(QuarnFeatureSet other) const { return QuarnFeatureSet(rawValue | other.rawValue); }
  [[nodiscard]] constexpr QuarnFeatureSet intersection(QuarnFeatureSet other) const { return QuarnFeatureSet(rawValue & other.rawValue); }
  constexpr void insert(QuarnFeatureSet other) { rawValue |= other.rawValue; }
  constexpr void remove(QuarnFeatureSet other) { rawValue &= ~other.rawValue; }

  friend constexpr QuarnFeatureSet operator|(QuarnFeatureSet a, QuarnFeatureSet b) { return a.unionWith(b); }
  friend constexpr QuarnFeatureSet operator&(QuarnFeatureSet a, QuarnFeatureSet b) { return a.intersection(b); }
  friend constexpr bool operator==(QuarnFeatureSet, QuarnFeatureSet) = default;
};

inline constexpr QuarnFeatureSet QuarnFeatureSet::controlMessageRouting{0x01};
inline constexpr QuarnFeatureSet QuarnFeatureSet::protocolNegotiation{0x02};
inline constexpr QuarnFeatureSet QuarnFeatureSet::identityAuthV2{0x04};
inline constexpr QuarnFeatureSet QuarnFeatureSet::datagramRegistrationAuthV1{0x08};
inline constexpr QuarnFeatureSet QuarnFeatureSet::encryptedMediaV1{0x10};

}  // namespace quarn
