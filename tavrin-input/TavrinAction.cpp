#include "tavrin-input/TavrinAction.hpp"

#include <array>

#include "platform/foundation/Date.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/foundation/Localization.hpp"
#include "tavrin-input/detail/Coding.hpp"

namespace tavrin::input {

using platform::foundation::Json;
namespace pf = platform::foundation;

std::string modifierSymbols(TavrinModifierFlags modifiers) {
  std::string text;
  if (modifiers.contains(TavrinModifierFlags::control)) text += "⌃";
  if (modifiers.contains(TavrinModifierFlags::option)) text += "⌥";
  if (modifiers.contains(TavrinModifierFlags::shift)) text += "⇧";
  if (modifiers.contains(TavrinModifierFlags::command)) text += "⌘";
  return text;
}

namespace {

struct KeyNameEntry {
  std::uint16_t code;
  std::string_view name;
};

constexpr std::array<KeyNameEntry, 56> kKeyNames{{
    {0, "A"},   {1, "S"},   {2, "D"},   {3, "F"},   {4, "H"},    {5, "G"},   {6, "Z"},   {7, "X"},
    {8, "C"},   {9, "V"},   {11, "B"},  {12, "Q"},  {13, "W"},   {14, "E"},  {15, "R"},  {16, "Y"},
    {17, "T"},  {18, "1"},  {19, "2"},  {20, "3"},  {21, "4"},   {22, "6"},  {23, "5"},  {24, "="},
    {25, "9"},  {26, "7"},  {27, "-"},  {28, "8"},  {29, "0"},   {30, "]"},  {31, "O"},  {32, "U"},
    {33, "["},  {34, "I"},  {35, "P"},  {36, "↩"},  {37, "L"},   {38, "J"},  {39, "'"},  {40, "K"},
    {41, ";"},  {42, "\\"}, {43, ","},  {44, "/"},  {45, "N"},   {46, "M"},  {47, "."},  {48, "⇥"},
    {49, "Space"}, {50, "`"}, {51, "⌫"}, {53, "⎋"}, {123, "←"}, {124, "→"}, {125, "↓"}, {126, "↑"},
}};

std::string displayString(std::uint16_t keyCode, TavrinModifierFlags modifiers) {
  return modifierSymbols(modifiers) + TavrinClientShortcutBinding::keyName(keyCode);
}

std::string unassigned() {
  return pf::localizedString("Unassigned", "Shortcut binding value when no shortcut is configured.");
}

struct BuiltInSpec {
  std::string_view id;
  std::string_view displayName;
  std::string_view comment;
  TavrinActionTarget target;
  std::optional<std::pair<std::uint16_t, std::uint64_t>> hostKey;
  std::optional<std::pair<std::uint16_t, std::uint64_t>> shortcut;
  std::optional<std::string_view> symbol;
};

TavrinAction makeBuiltIn(const BuiltInSpec& spec) {
  TavrinAction action;
  action.id = std::string(spec.id);
  action.displayName = pf::localizedString(spec.displayName, spec.comment);
  action.target = spec.target;
  if (spec.hostKey) {
    action.hostKeyEvent = TavrinKeyEvent{
        .keyCode = spec.hostKey->first,
        .characters = std::nullopt,
        .charactersIgnoringModifiers = std::nullopt,
        .modifiers = TavrinModifierFlags(spec.hostKey->second),
        .isRepeat = false,
        .timestamp = pf::Date::now().timeIntervalSinceReferenceDate(),
    };
  }
  if (spec.shortcut)
    action.shortcut = TavrinClientShortcutBinding{spec.shortcut->first, TavrinModifierFlags(spec.shortcut->second)};
  action.isBuiltIn = true;
  action.isEnabled = true;
  if (spec.symbol) action.sfSymbolName = std::string(*spec.symbol);
  return action;
}

using Key = std::pair<std::uint16_t, std::uint64_t>;
constexpr auto kHostKeyInject = TavrinActionTarget::hostKeyInject;
constexpr auto kLocal = TavrinActionTarget::local;

const std::vector<TavrinAction>& builtIns() {
  static const std::vector<TavrinAction> actions = [] {
    const BuiltInSpec specs[] = {
        {TavrinAction::spaceLeftID, "Switch Space Left", "Built-in shortcut action that moves one macOS Space left.",
         kHostKeyInject, Key{123, 0x4}, std::nullopt, "chevron.left"},
        {TavrinAction::spaceRightID, "Switch Space Right", "Built-in shortcut action that moves one macOS Space right.",
         kHostKeyInject, Key{124, 0x4}, std::nullopt, "chevron.right"},
        {TavrinAction::missionControlID, "Mission Control", "Built-in shortcut action that opens macOS Mission Control.",
         kHostKeyInject, Key{126, 0x4}, std::nullopt, "rectangle.3.group"},
        {TavrinAction::appExposeID, "App Exposé", "Built-in shortcut action that opens macOS App Exposé.",
         kHostKeyInject, Key{125, 0x4}, std::nullopt, "squares.below.rectangle"},
        {TavrinAction::cmdTabID, "App Switcher", "Built-in shortcut action that opens the macOS app switcher.",
         kHostKeyInject, Key{48, 0x10}, std::nullopt, "command"},
        {TavrinAction::hostFullScreenScreenshotID, "Full-Screen Screenshot",
         "Built-in shortcut action that takes a full-screen screenshot on the host Mac.", kHostKeyInject,
         Key{20, 0x12}, Key{20, 0x1a}, "camera.viewfinder"},
        {TavrinAction::hostSelectionScreenshotID, "Selection Screenshot",
         "Built-in shortcut action that takes a selection screenshot on the host Mac.", kHostKeyInject,
         Key{21, 0x12}, Key{21, 0x1a}, "rectangle.dashed"},
        {TavrinAction::hostScreenshotOptionsID, "Screenshot Options",
         "Built-in shortcut action that opens screenshot options on the host Mac.", kHostKeyInject, Key{23, 0x12},
         Key{23, 0x1a}, "camera.metering.matrix"},
        {TavrinAction::dictationToggleID, "Toggle Dictation", "Built-in shortcut action that toggles dictation.",
         kLocal, std::nullopt, Key{2, 0x1a}, std::nullopt},
        {TavrinAction::escapeRemapID, "Escape Remap", "Built-in shortcut action that remaps Escape.", kLocal,
         std::nullopt, Key{33, 0x4}, std::nullopt},
    };
    std::vector<TavrinAction> list;
    for (const auto& spec : specs) list.push_back(makeBuiltIn(spec));
    return list;
  }();
  return actions;
}

}  // namespace

bool TavrinClientShortcutBinding::matches(const TavrinKeyEvent& event) const {
  return event.keyCode == keyCode &&
         event.modifiers.normalizedForShortcutMatching() == modifiers.normalizedForShortcutMatching();
}

std::string TavrinClientShortcutBinding::displayString() const { return input::displayString(keyCode, modifiers); }

std::string TavrinClientShortcutBinding::keyName(std::uint16_t keyCode) {
  for (const auto& entry : kKeyNames)
    if (entry.code == keyCode) return std::string(entry.name);
  return "Key " + std::to_string(keyCode);
}

Json TavrinClientShortcutBinding::toJson() const {
  Json j = Json::object();
  j["keyCode"] = keyCode;
  j["modifiers"] = modifiers.toJson();
  return j;
}

TavrinClientShortcutBinding TavrinClientShortcutBinding::fromJson(const Json& json) {
  TavrinClientShortcutBinding b;
  b.keyCode = detail::requireInteger<std::uint16_t>(json, "keyCode");
  b.modifiers = TavrinModifierFlags::fromJson(pf::requireMember(json, "modifiers"));
  return b;
}

std::size_t TavrinClientShortcutBinding::hashValue() const { return detail::hashFields(keyCode, modifiers); }

bool TavrinAction::isCustomHostKeyBinding() const { return target == TavrinActionTarget::hostKeyInject && !isBuiltIn; }

bool TavrinAction::isBuiltInHostKeyShortcut() const {
  return isBuiltIn && target == TavrinActionTarget::hostKeyInject && shortcut.has_value();
}

std::string TavrinAction::hostKeyBindingSummary() const {
  std::string shortcutSide = shortcut ? shortcut->displayString() : unassigned();
  std::string hostSide = hostKeyEvent ? input::displayString(hostKeyEvent->keyCode, hostKeyEvent->modifiers) : unassigned();
  return shortcutSide + " → " + hostSide;
}

std::optional<TavrinHostSystemActionRequest> TavrinAction::hostSystemActionRequest() const {
  std::optional<TavrinHostSystemAction> action;
  if (id == spaceLeftID) action = TavrinHostSystemAction::spaceLeft;
  else if (id == spaceRightID) action = TavrinHostSystemAction::spaceRight;
  else if (id == missionControlID) action = TavrinHostSystemAction::missionControl;
  else if (id == appExposeID) action = TavrinHostSystemAction::appExpose;
  if (!action) return std::nullopt;
  return TavrinHostSystemActionRequest{*action, hostKeyEvent};
}

TavrinAction TavrinAction::customHostKeyBinding(std::string id, std::string displayName, TavrinKeyEvent hostKeyEvent,
                                                std::optional<TavrinClientShortcutBinding> shortcut,
                                                std::optional<std::string> sfSymbolName) {
  return TavrinAction{
      .id = std::move(id),
      .displayName = std::move(displayName),
      .target = TavrinActionTarget::hostKeyInject,
      .hostKeyEvent = std::move(hostKeyEvent),
      .shortcut = shortcut,
      .isBuiltIn = false,
      .isEnabled = true,
      .sfSymbolName = std::move(sfSymbolName),
  };
}

const TavrinAction& TavrinAction::spaceLeft() { return builtIns()[0]; }
const TavrinAction& TavrinAction::spaceRight() { return builtIns()[1]; }
const TavrinAction& TavrinAction::missionControl() { return builtIns()[2]; }
const TavrinAction& TavrinAction::appExpose() { return builtIns()[3]; }
const TavrinAction& TavrinAction::cmdTab() { return builtIns()[4]; }
const TavrinAction& TavrinAction::hostFullScreenScreenshot() { return builtIns()[5]; }
const TavrinAction& TavrinAction::hostSelectionScreenshot() { return builtIns()[6]; }
const TavrinAction& TavrinAction::hostScreenshotOptions() { return builtIns()[7]; }
const TavrinAction& TavrinAction::dictationToggle() { return builtIns()[8]; }
const TavrinAction& TavrinAction::escapeRemap() { return builtIns()[9]; }
const std::vector<TavrinAction>& TavrinAction::allBuiltIn() { return builtIns(); }

Json TavrinAction::toJson() const {
  Json j = Json::object();
  j["id"] = id;
  j["displayName"] = displayName;
  j["target"] = tavrin::toJson(target);
  if (hostKeyEvent) j["hostKeyEvent"] = hostKeyEvent->toJson();
  if (shortcut) j["shortcut"] = shortcut->toJson();
  j["isBuiltIn"] = isBuiltIn;
  j["isEnabled"] = isEnabled;
  pf::putOptional(j, "sfSymbolName", sfSymbolName);
  return j;
}

TavrinAction TavrinAction::fromJson(const Json& json) {
  TavrinAction a;
  a.id = pf::requireString(json, "id");
  a.displayName = pf::requireString(json, "displayName");
  a.target = tavrin::requireEnum<TavrinActionTarget>(json, "target");
  a.hostKeyEvent = detail::optionalRecord(json, "hostKeyEvent", TavrinKeyEvent::fromJson);
  a.shortcut = detail::optionalRecord(json, "shortcut", TavrinClientShortcutBinding::fromJson);
  a.isBuiltIn = pf::optionalBool(json, "isBuiltIn").value_or(true);
  a.isEnabled = pf::optionalBool(json, "isEnabled").value_or(true);
  a.sfSymbolName = pf::optionalString(json, "sfSymbolName");
  return a;
}

std::size_t TavrinAction::hashValue() const {
  return detail::hashFields(id, displayName, static_cast<int>(target), hostKeyEvent, shortcut, isBuiltIn, isEnabled,
                            sfSymbolName);
}

}  // namespace tavrin::input
