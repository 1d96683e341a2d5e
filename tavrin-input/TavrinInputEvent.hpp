// The one input type a client sends to the host: 23 cases, each with at most
// one payload record. Its JSON form is an object with exactly one key, the
// case name, whose value holds the payload under "_0" (an empty object for
// windowFocus). Decoding checks form only; limits are the validator's.
//
//   auto e = TavrinInputEvent::mouseMoved(mouse);
//   if (auto* m = e.payloadIf<TavrinMouseEvent>()) use(m->location);
//   Json j = e.toJson();   // {"mouseMoved":{"_0":{...}}}
#pragma once

#include <optional>
#include <string_view>
#include <variant>

#include "platform/foundation/JsonFwd.hpp"
#include "tavrin-input/TavrinHostSystemAction.hpp"
#include "tavrin-input/TavrinKeyEvent.hpp"
#include "tavrin-input/TavrinModifierFlags.hpp"
#include "tavrin-input/TavrinMouseEvent.hpp"
#include "tavrin-input/TavrinPointerSampleBatch.hpp"
#include "tavrin-input/TavrinResizeEvent.hpp"
#include "tavrin-input/TavrinScrollEvent.hpp"

namespace tavrin::input {

class TavrinInputEvent {
 public:
  enum class Case {
    keyDown,
    keyUp,
    flagsChanged,
    hostSystemAction,
    mouseDown,
    mouseUp,
    mouseMoved,
    mouseDragged,
    pointerSampleBatch,
    rightMouseDown,
    rightMouseUp,
    rightMouseDragged,
    otherMouseDown,
    otherMouseUp,
    otherMouseDragged,
    scrollWheel,
    magnify,
    rotate,
    swipe,
    windowResize,
    relativeResize,
    pixelResize,
    windowFocus,
  };
  static constexpr std::size_t caseCount = 23;

  using Payload = std::variant<std::monostate, TavrinKeyEvent, TavrinModifierFlags, TavrinHostSystemActionRequest,
                               TavrinMouseEvent, TavrinPointerSampleBatch, TavrinScrollEvent, TavrinMagnifyEvent,
                               TavrinRotateEvent, TavrinSwipeEvent, TavrinResizeEvent, TavrinRelativeResizeEvent,
                               TavrinPixelResizeEvent>;

  static TavrinInputEvent keyDown(TavrinKeyEvent e) { return {Case::keyDown, std::move(e)}; }
  static TavrinInputEvent keyUp(TavrinKeyEvent e) { return {Case::keyUp, std::move(e)}; }
  static TavrinInputEvent flagsChanged(TavrinModifierFlags f) { return {Case::flagsChanged, f}; }
  static TavrinInputEvent hostSystemAction(TavrinHostSystemActionRequest r) { return {Case::hostSystemAction, std::move(r)}; }
  static TavrinInputEvent mouseDown(TavrinMouseEvent e) { return {Case::mouseDown, std::move(e)}; }
  static TavrinInputEvent mouseUp(TavrinMouseEvent e) { return {Case::mouseUp, std::move(e)}; }
  static TavrinInputEvent mouseMoved(TavrinMouseEvent e) { return {Case::mouseMoved, std::move(e)}; }
  static TavrinInputEvent mouseDragged(TavrinMouseEvent e) { return {Case::mouseDragged, std::move(e)}; }
  static TavrinInputEvent pointerSampleBatch(TavrinPointerSampleBatch b) { return {Case::pointerSampleBatch, std::move(b)}; }
  static TavrinInputEvent rightMouseDown(TavrinMouseEvent e) { return {Case::rightMouseDown, std::move(e)}; }
  static TavrinInputEvent rightMouseUp(TavrinMouseEvent e) { return {Case::rightMouseUp, std::move(e)}; }
  static TavrinInputEvent rightMouseDragged(TavrinMouseEvent e) { return {Case::rightMouseDragged, std::move(e)}; }
  static TavrinInputEvent otherMouseDown(TavrinMouseEvent e) { return {Case::otherMouseDown, std::move(e)}; }
  static TavrinInputEvent otherMouseUp(TavrinMouseEvent e) { return {Case::otherMouseUp, std::move(e)}; }
  static TavrinInputEvent otherMouseDragged(TavrinMouseEvent e) { return {Case::otherMouseDragged, std::move(e)}; }
  static TavrinInputEvent scrollWheel(TavrinScrollEvent e) { return {Case::scrollWheel, std::move(e)}; }
  static TavrinInputEvent magnify(TavrinMagnifyEvent e) { return {Case::magnify, std::move(e)}; }
  static TavrinInputEvent rotate(TavrinRotateEvent e) { return {Case::rotate, std::move(e)}; }
  static TavrinInputEvent swipe(TavrinSwipeEvent e) { return {Case::swipe, std::move(e)}; }
  static TavrinInputEvent windowResize(TavrinResizeEvent e) { return {Case::windowResize, std::move(e)}; }
  static TavrinInputEvent relativeResize(TavrinRelativeResizeEvent e) { return {Case::relativeResize, std::move(e)}; }
  static TavrinInputEvent pixelResize(TavrinPixelResizeEvent e) { return {Case::pixelResize, std::move(e)}; }
  static TavrinInputEvent windowFocus() { return {Case::windowFocus, std::monostate{}}; }
  /// One of the ten mouse cases; no value for any other case.
  static std::optional<TavrinInputEvent> mouse(Case mouseCase, TavrinMouseEvent e);

  [[nodiscard]] Case eventCase() const { return case_; }
  [[nodiscard]] const Payload& payload() const { return payload_; }
  /// The payload when it is of type T, else null.
  template <typename T>
  [[nodiscard]] const T* payloadIf() const {
    return std::get_if<T>(&payload_);
  }
  /// Whether the case is one of the ten that carry a TavrinMouseEvent.
  [[nodiscard]] static bool isMouseCase(Case c);

  /// The payload's time, or for flagsChanged, hostSystemAction and windowFocus
  /// the current time in seconds since 1 January 2001, read anew on every call.
  [[nodiscard]] double timestamp() const;

  /// The case name as spelled in JSON ("keyDown", "windowFocus").
  [[nodiscard]] static std::string_view caseName(Case c);
  [[nodiscard]] static std::optional<Case> caseFromName(std::string_view name);

  /// Throws JsonEncodingError for a payload number that is not finite.
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// Throws JsonDecodingError; "Invalid number of keys found, expected one."
  /// when the object names no case or more than one.
  [[nodiscard]] static TavrinInputEvent fromJson(const platform::foundation::Json& json);

 private:
  TavrinInputEvent(Case c, Payload p) : case_(c), payload_(std::move(p)) {}
  Case case_;
  Payload payload_;
};

}  // namespace tavrin::input
