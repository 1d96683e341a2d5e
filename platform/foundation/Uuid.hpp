// A 128-bit UUID value. Text is written in the canonical 8-4-4-4-12 form,
// upper case by default (as the JSON coder writes it) or lower case (as the
// library writes it into signed texts); parsing accepts either case.
//
//   auto id = UUID::random();
//   auto same = UUID::parse(id.lowercasedString());
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::foundation {

class UUID {
 public:
  /// The nil UUID (all zero bytes).
  UUID() = default;
  explicit UUID(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  /// A random (version 4) UUID from the system's secure random source.
  [[nodiscard]] static UUID random();
  /// Parses the canonical 36-character form in either case; no value otherwise.
  [[nodiscard]] static std::optional<UUID> parse(std::string_view text);

  /// Upper-case canonical text, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
  [[nodiscard]] std::string uuidString() const;
  /// Lower-case canonical text.
  [[nodiscard]] std::string lowercasedString() const;

  [[nodiscard]] const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

  friend bool operator==(const UUID&, const UUID&) = default;
  friend auto operator<=>(const UUID&, const UUID&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace platform::foundation

template <>
struct std::hash<platform::foundation::UUID> {
  std::size_t operator()(const platform::foundation::UUID& id) const noexcept {
    std::size_t h = 1469598103934665603ull;
    for (auto b : id.bytes()) h = (h ^ b) * 1099511628211ull;
    return h;
  }
};
