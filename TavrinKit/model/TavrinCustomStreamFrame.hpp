// One picture of a custom stream source, with its timing and damage, and the
// sink through which a source submits such pictures.
//
//   TavrinCustomStreamFrameSink sink([&](const TavrinCustomStreamFrame& f) { encoder.push(f); });
//   sink.submit(TavrinCustomStreamFrame(buffer, now, frameDuration, std::nullopt, 12.5f, false));
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/video/MediaTime.hpp"
#include "platform/video/PixelBuffer.hpp"
#include "tavrin-core/TavrinGeometry.hpp"

namespace tavrin::kit {

class TavrinCustomStreamFrame {
 public:
  /// No content rectangle: the whole buffer. The dirty percentage is limited
  /// to 0...100, NaN read as 100.
  TavrinCustomStreamFrame(std::shared_ptr<platform::video::PixelBuffer> pixelBuffer,
                          platform::video::MediaTime presentationTime, platform::video::MediaTime duration,
                          std::optional<tavrin::Rect> contentRect, float dirtyPercentage, bool isIdleFrame);

  /// Copies of the frame share the buffer.
  [[nodiscard]] const std::shared_ptr<platform::video::PixelBuffer>& pixelBuffer() const { return pixelBuffer_; }
  [[nodiscard]] const platform::video::MediaTime& presentationTime() const { return presentationTime_; }
  [[nodiscard]] const platform::video::MediaTime& duration() const { return duration_; }
  [[nodiscard]] const tavrin::Rect& contentRect() const { return contentRect_; }
  [[nodiscard]] float dirtyPercentage() const { return dirtyPercentage_; }
  [[nodiscard]] bool isIdleFrame() const { return isIdleFrame_; }

 private:
  std::shared_ptr<platform::video::PixelBuffer> pixelBuffer_;
  platform::video::MediaTime presentationTime_;
  platform::video::MediaTime duration_;
  tavrin::Rect contentRect_;
  float dirtyPercentage_;
  bool isIdleFrame_;
};

/// Hands each frame to its closure at once, on the caller's thread; the
/// closure must be safe to call from any thread.
class TavrinCustomStreamFrameSink final {
 public:
  using SubmitFrame = std::function<void(const TavrinCustomStreamFrame&)>;

  explicit TavrinCustomStreamFrameSink(SubmitFrame submitFrame) : submitFrame_(std::move(submitFrame)) {}
  void submit(const TavrinCustomStreamFrame& frame) const {
    if (submitFrame_) submitFrame_(frame);
  }

 private:
  SubmitFrame submitFrame_;
};

}  // namespace tavrin::kit
