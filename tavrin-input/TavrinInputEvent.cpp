#include "tavrin-input/TavrinInputEvent.hpp"

#include <array>

#include "platform/foundation/Date.hpp"
#include "platform/foundation/Json.hpp"
#include "tavrin-core/TavrinJsonCoding.hpp"

namespace tavrin::input {

using platform::foundation::Json;
using platform::foundation::JsonDecodingError;
namespace pf = platform::foundation;
using Case = TavrinInputEvent::Case;

namespace {

constexpr std::array<std::string_view, TavrinInputEvent::caseCount> kCaseNames{
    "keyDown",         "keyUp",          "flagsChanged",      "hostSystemAction", "mouseDown",
    "mouseUp",         "mouseMoved",     "mouseDragged",      "pointerSampleBatch", "rightMouseDown",
    "rightMouseUp",    "rightMouseDragged", "otherMouseDown", "otherMouseUp",     "otherMouseDragged",
    "scrollWheel",     "magnify",        "rotate",            "swipe",            "windowResize",
    "relativeResize",  "pixelResize",    "windowFocus",
};

double now2001() { return pf::Date::now().timeIntervalSinceReferenceDate(); }

}  // namespace

bool TavrinInputEvent::isMouseCase(Case c) {
  switch (c) {
    case Case::mouseDown:
    case Case::mouseUp:
    case Case::mouseMoved:
    case Case::mouseDragged:
    case Case::rightMouseDown:
    case Case::rightMouseUp:
    case Case::rightMouseDragged:
    case Case::otherMouseDown:
    case Case::otherMouseUp:
    case Case::otherMouseDragged:
      return true;
    default:
      return false;
  }
}

std::optional<TavrinInputEvent> TavrinInputEvent::mouse(Case mouseCase, TavrinMouseEvent e) {
  if (!isMouseCase(mouseCase)) return std::nullopt;
  return TavrinInputEvent(mouseCase, std::move(e));
}

std::string_view TavrinInputEvent::caseName(Case c) { return kCaseNames[static_cast<std::size_t>(c)]; }

std::optional<Case> TavrinInputEvent::caseFromName(std::string_view name) {
  for (std::size_t i = 0; i < kCaseNames.size(); ++i)
    if (kCaseNames[i] == name) return static_cast<Case>(i);
  return std::nullopt;
}

double TavrinInputEvent::timestamp() const {
  return std::visit(
      [](const auto& p) -> double {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, TavrinModifierFlags> ||
                      std::is_same_v<T, TavrinHostSystemActionRequest>) {
          return now2001();
        } else if constexpr (std::is_same_v<T, TavrinResizeEvent> || std::is_same_v<T, TavrinRelativeResizeEvent>) {
          return p.timestamp();
        } else {
          return p.timestamp;
        }
      },
      payload_);
}

Json TavrinInputEvent::toJson() const {
  Json inner = Json::object();
  std::visit(
      [&](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (!std::is_same_v<T, std::monostate>) inner["_0"] = p.toJson();
      },
      payload_);
  return tavrin::singleCaseObject(caseName(case_), std::move(inner));
}

TavrinInputEvent TavrinInputEvent::fromJson(const Json& json) {
  auto [name, value] = tavrin::decodeSingleCaseKey(json, kCaseNames);
  Case c = *caseFromName(name);
  if (c == Case::windowFocus) return windowFocus();
  const Json& p = pf::requireMember(*value, "_0");
  switch (c) {
    case Case::keyDown: return keyDown(TavrinKeyEvent::fromJson(p));
    case Case::keyUp: return keyUp(TavrinKeyEvent::fromJson(p));
    case Case::flagsChanged: return flagsChanged(TavrinModifierFlags::fromJson(p));
    case Case::hostSystemAction: return hostSystemAction(TavrinHostSystemActionRequest::fromJson(p));
    case Case::pointerSampleBatch: return pointerSampleBatch(TavrinPointerSampleBatch::fromJson(p));
    case Case::scrollWheel: return scrollWheel(TavrinScrollEvent::fromJson(p));
    case Case::magnify: return magnify(TavrinMagnifyEvent::fromJson(p));
    case Case::rotate: return rotate(TavrinRotateEvent::fromJson(p));
    case Case::swipe: return swipe(TavrinSwipeEvent::fromJson(p));
    case Case::windowResize: return windowResize(TavrinResizeEvent::fromJson(p));
    case Case::relativeResize: return relativeResize(TavrinRelativeResizeEvent::fromJson(p));
    case Case::pixelResize: return pixelResize(TavrinPixelResizeEvent::fromJson(p));
    default: return TavrinInputEvent(c, TavrinMouseEvent::fromJson(p));
  }
}

}  // namespace tavrin::input
