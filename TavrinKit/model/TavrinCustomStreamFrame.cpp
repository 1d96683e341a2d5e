#include "TavrinKit/model/TavrinCustomStreamFrame.hpp"

#include <algorithm>
#include <cmath>

namespace tavrin::kit {

namespace {

tavrin::Rect wholeBuffer(const platform::video::PixelBuffer* buffer) {
  if (buffer == nullptr) return {};
  return tavrin::Rect{{0, 0}, {static_cast<double>(buffer->width()), static_cast<double>(buffer->height())}};
}

}  // namespace

TavrinCustomStreamFrame::TavrinCustomStreamFrame(std::shared_ptr<platform::video::PixelBuffer> pixelBuffer,
                                                 platform::video::MediaTime presentationTime,
                                                 platform::video::MediaTime duration,
                                                 std::optional<tavrin::Rect> contentRect, float dirtyPercentage,
                                                 bool isIdleFrame)
    : pixelBuffer_(std::move(pixelBuffer)),
      presentationTime_(presentationTime),
      duration_(duration),
      contentRect_(contentRect ? *contentRect : wholeBuffer(pixelBuffer_.get())),
      dirtyPercentage_(std::isnan(dirtyPercentage) ? 100.0f : std::max(std::min(dirtyPercentage, 100.0f), 0.0f)),
      isIdleFrame_(isIdleFrame) {}

}  // namespace tavrin::kit
