// The client's shortcut actions kept in the standard user defaults under
// "TavrinInput.TavrinActionPreferences" (the JSON form of the preferences as
// data), with the built-in actions when nothing readable is stored; and the
// conversions between the input vocabulary and the system's event bits
// (mouse buttons, event modifier flags, gesture phases).
//
//   auto preferences = TavrinActionPreferencesStore::load();
//   TavrinActionPreferencesStore::save(preferences);
#pragma once

#include <cstdint>
#include <optional>

#include "platform/foundation/DefaultsSuite.hpp"
#include "tavrin-input/TavrinActionPreferences.hpp"
#include "tavrin-input/TavrinModifierFlags.hpp"
#include "tavrin-input/TavrinMouseButton.hpp"

namespace tavrin::kit {

namespace TavrinActionPreferencesStore {

inline constexpr const char* defaultsKey = "TavrinInput.TavrinActionPreferences";

/// The stored preferences, normalised; the built-in actions when none are
/// stored or they do not decode (then an error line is logged and the
/// stored bytes stay as they are). Never fails.
[[nodiscard]] tavrin::input::TavrinActionPreferences load(
    const platform::foundation::DefaultsSuite& defaults = platform::foundation::DefaultsSuite::standard());
/// Stores the preferences, replacing what was there; a failure is logged, never thrown.
void save(const tavrin::input::TavrinActionPreferences& preferences,
          platform::foundation::DefaultsSuite defaults = platform::foundation::DefaultsSuite::standard());

}  // namespace TavrinActionPreferencesStore

namespace TavrinInputEventConversions {

/// Left 0, right 1, every other button the centre button 2.
[[nodiscard]] std::uint32_t cgMouseButton(tavrin::input::TavrinMouseButton button);
/// The event flag bits of the members present (shift 0x20000, command 0x100000, ...).
[[nodiscard]] std::uint64_t cgEventFlags(tavrin::input::TavrinModifierFlags flags);
/// The members whose event flag bit is set; every other bit is ignored.
[[nodiscard]] tavrin::input::TavrinModifierFlags modifierFlags(std::uint64_t nsEventFlags);
/// The phase of one event phase bit (began 1, stationary 2, changed 4, ended 8,
/// cancelled 16, mayBegin 32); no value for anything else.
[[nodiscard]] std::optional<tavrin::input::TavrinScrollPhase> scrollPhase(std::uint64_t nsEventPhase);

}  // namespace TavrinInputEventConversions

}  // namespace tavrin::kit
