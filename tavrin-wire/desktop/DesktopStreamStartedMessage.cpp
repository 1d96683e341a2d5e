#include "tavrin-wire/desktop/DesktopStreamStartedMessage.hpp"

#include <cmath>

namespace tavrin::wire {

namespace {

/// Greater than 0; NaN is not.
bool isPositive(double value) noexcept { return value > 0; }

}  // namespace

Size DesktopStreamStartedMessage::presentationSize() const noexcept {
  return {static_cast<double>(presentationWidth.value_or(width)), static_cast<double>(presentationHeight.value_or(height))};
}

std::optional<Rect> DesktopStreamStartedMessage::desktopVisibleBounds() const noexcept {
  if (!desktopVisibleBoundsX || !desktopVisibleBoundsY || !desktopVisibleBoundsWidth || !desktopVisibleBoundsHeight)
    return std::nullopt;
  if (!isPositive(*desktopVisibleBoundsWidth) || !isPositive(*desktopVisibleBoundsHeight)) return std::nullopt;
  return Rect{{*desktopVisibleBoundsX, *desktopVisibleBoundsY}, {*desktopVisibleBoundsWidth, *desktopVisibleBoundsHeight}};
}

std::optional<Size> DesktopStreamStartedMessage::desktopVisibleBoundsReferenceSize() const noexcept {
  if (!desktopVisibleBoundsReferenceWidth || !desktopVisibleBoundsReferenceHeight) return std::nullopt;
  if (!isPositive(*desktopVisibleBoundsReferenceWidth) || !isPositive(*desktopVisibleBoundsReferenceHeight))
    return std::nullopt;
  return Size{*desktopVisibleBoundsReferenceWidth, *desktopVisibleBoundsReferenceHeight};
}

std::optional<StreamReadyDesktopGeometryContract> DesktopStreamStartedMessage::streamReadyDesktopGeometryContract()
    const {
  if (!desktopGeometryContractID) return std::nullopt;
  // The integers themselves: going through the floating-point presentation size would lose
  // precision above 2^53 and make converting back undefined near the 64-bit limits.
  return StreamReadyDesktopGeometryContract(
      *desktopGeometryContractID, desktopGeometrySceneIdentity, presentationWidth.value_or(width),
      presentationHeight.value_or(height), desktopGeometryDisplayPixelWidth.value_or(width),
      desktopGeometryDisplayPixelHeight.value_or(height), desktopGeometryEncodedPixelWidth.value_or(width),
      desktopGeometryEncodedPixelHeight.value_or(height), desktopGeometryRefreshTargetHz);
}

void DesktopStreamStartedMessage::setDesktopVisibleBounds(const std::optional<Rect>& bounds,
                                                          const std::optional<Size>& referenceSize) noexcept {
  const bool usable = bounds && referenceSize && isPositive(std::fabs(bounds->size.width)) &&
                      isPositive(std::fabs(bounds->size.height)) && isPositive(referenceSize->width) &&
                      isPositive(referenceSize->height);
  if (!usable) {
    desktopVisibleBoundsX.reset();
    desktopVisibleBoundsY.reset();
    desktopVisibleBoundsWidth.reset();
    desktopVisibleBoundsHeight.reset();
    desktopVisibleBoundsReferenceWidth.reset();
    desktopVisibleBoundsReferenceHeight.reset();
    return;
  }
  const Rect standard = bounds->standardized();
  desktopVisibleBoundsX = standard.origin.x;
  desktopVisibleBoundsY = standard.origin.y;
  desktopVisibleBoundsWidth = standard.size.width;
  desktopVisibleBoundsHeight = standard.size.height;
  desktopVisibleBoundsReferenceWidth = referenceSize->width;
  desktopVisibleBoundsReferenceHeight = referenceSize->height;
}

TAVRIN_WIRE_DEFINE_TABLE_CODING(DesktopStreamStartedMessage, TAVRIN_WIRE_DESKTOP_STREAM_STARTED_FIELDS)

}  // namespace tavrin::wire
