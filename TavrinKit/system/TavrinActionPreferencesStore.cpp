#include "TavrinKit/system/TavrinActionPreferencesStore.hpp"

#include <array>
#include <utility>

#include "TavrinKit/TavrinLogger.hpp"
#include "platform/foundation/Json.hpp"

namespace tavrin::kit {

namespace pf = platform::foundation;
using tavrin::input::TavrinAction;
using tavrin::input::TavrinActionPreferences;
using tavrin::input::TavrinModifierFlags;

namespace TavrinActionPreferencesStore {
namespace {

constexpr const char* fileID = "TavrinKit/TavrinActionPreferences";

TavrinActionPreferences builtIn() { return TavrinActionPreferences{TavrinAction::allBuiltIn()}; }

}  // namespace

TavrinActionPreferences load(const pf::DefaultsSuite& defaults) {
  std::optional<pf::Bytes> stored;
  try {
    stored = defaults.data(defaultsKey);
  } catch (const std::exception&) {
    stored.reset();
  }
  if (!stored) return builtIn();
  try {
    const auto decoded = TavrinActionPreferences::fromJson(pf::parseJson(pf::ByteView(*stored)));
    return TavrinActionPreferences{TavrinActionPreferences::normalizedLoadedActions(decoded.actions)};
  } catch (const std::exception& error) {
    TavrinLogger::error(TavrinLogger::Category::appState, error, "Failed to decode action preferences: ", fileID,
                        __LINE__, "load()");
    return builtIn();
  }
}

void save(const TavrinActionPreferences& preferences, pf::DefaultsSuite defaults) {
  pf::Bytes data;
  try {
    const auto text = preferences.toJson().dump();
    data.assign(text.begin(), text.end());
  } catch (const std::exception& error) {
    TavrinLogger::error(TavrinLogger::Category::appState, error, "Failed to encode action preferences: ", fileID,
                        __LINE__, "save()");
    return;
  }
  try {
    defaults.setData(defaultsKey, std::move(data));
  } catch (const std::exception&) {
    // The defaults layer could not write its file; nothing is reported to the caller.
  }
}

}  // namespace TavrinActionPreferencesStore

namespace TavrinInputEventConversions {
namespace {

const std::array<std::pair<TavrinModifierFlags, std::uint64_t>, 7>& modifierBits() {
  static const std::array<std::pair<TavrinModifierFlags, std::uint64_t>, 7> table = {{
      {TavrinModifierFlags::capsLock, 0x10000},
      {TavrinModifierFlags::shift, 0x20000},
      {TavrinModifierFlags::control, 0x40000},
      {TavrinModifierFlags::option, 0x80000},
      {TavrinModifierFlags::command, 0x100000},
      {TavrinModifierFlags::numericPad, 0x200000},
      {TavrinModifierFlags::function, 0x800000},
  }};
  return table;
}

}  // namespace

std::uint32_t cgMouseButton(tavrin::input::TavrinMouseButton button) {
  switch (button) {
    case tavrin::input::TavrinMouseButton::left: return 0;
    case tavrin::input::TavrinMouseButton::right: return 1;
    default: return 2;
  }
}

std::uint64_t cgEventFlags(TavrinModifierFlags flags) {
  std::uint64_t bits = 0;
  for (const auto& [member, bit] : modifierBits()) {
    if (!flags.intersection(member).isEmpty()) bits |= bit;
  }
  return bits;
}

TavrinModifierFlags modifierFlags(std::uint64_t nsEventFlags) {
  TavrinModifierFlags flags;
  for (const auto& [member, bit] : modifierBits()) {
    if (nsEventFlags & bit) flags.formUnion(member);
  }
  return flags;
}

std::optional<tavrin::input::TavrinScrollPhase> scrollPhase(std::uint64_t nsEventPhase) {
  using Phase = tavrin::input::TavrinScrollPhase;
  switch (nsEventPhase) {
    case 1: return Phase::began;
    case 2:
    case 4: return Phase::changed;
    case 8: return Phase::ended;
    case 16: return Phase::cancelled;
    case 32: return Phase::mayBegin;
    default: return std::nullopt;
  }
}

}  // namespace TavrinInputEventConversions

}  // namespace tavrin::kit
