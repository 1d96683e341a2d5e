// Whether an input event or continuous input batch that arrived from a peer
// lies within the numeric and size limits the host accepts. Answers yes or
// no and changes nothing; every bound is inclusive, every floating value it
// names must be finite. Pure, allocation-free, callable from any thread.
//
//   if (!TavrinInputEventValidator::isValid(event, streamWindowID)) drop(event);
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavrin::input {

class TavrinInputEvent;
class TavrinContinuousInputBatch;
struct TavrinMouseEvent;

namespace TavrinInputEventValidator {

/// The most samples in a pointer sample batch (and in a continuous batch).
inline constexpr std::size_t maximumPointerSampleCount = 16;

[[nodiscard]] bool isValid(const TavrinInputEvent& event);
/// As isValid(event); resize events must also name `targetWindowID`.
[[nodiscard]] bool isValid(const TavrinInputEvent& event, std::uint32_t targetWindowID);
[[nodiscard]] bool isValid(const TavrinContinuousInputBatch& batch);
/// The check isValid(event) makes of a mouse case's payload.
[[nodiscard]] bool isValid(const TavrinMouseEvent& mouseEvent);

}  // namespace TavrinInputEventValidator

}  // namespace tavrin::input
