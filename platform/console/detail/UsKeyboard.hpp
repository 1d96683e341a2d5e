// The US ANSI keyboard: Mac virtual key codes to the characters they type,
// without and with Shift, and to the Linux input key codes.
#pragma once

#include <cstdint>
#include <optional>

namespace platform::console::detail {

struct KeyCharacters {
  char plain;
  char shifted;
};

/// The characters of a printing key; no value for other keys.
[[nodiscard]] std::optional<KeyCharacters> charactersForKeyCode(std::uint16_t code);

/// The Linux input key code (KEY_*) of a Mac virtual key code; no value when unmapped.
[[nodiscard]] std::optional<std::uint16_t> linuxKeyCode(std::uint16_t code);

}  // namespace platform::console::detail
