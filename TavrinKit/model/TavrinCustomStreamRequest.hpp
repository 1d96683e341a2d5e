// A client's request for a custom stream: a kind, free metadata, and the
// geometry, frame rate and pixel format it wants. Creation raises the size to
// at least 1 × 1 and clamps the frame rate to 1...120; decoding keeps the
// values as they stand.
//
//   TavrinCustomStreamRequest request(id, "whiteboard", {{"board", "7"}}, 1920, 1080, 60, 0x42475241);
//   auto json = request.toJson();                         // all seven keys
//   auto back = TavrinCustomStreamRequest::fromJson(json);
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/Uuid.hpp"

namespace tavrin::kit {

class TavrinCustomStreamRequest {
 public:
  TavrinCustomStreamRequest(platform::foundation::UUID requestID, std::string kind,
                            std::map<std::string, std::string> metadata, std::int64_t displayWidth,
                            std::int64_t displayHeight, std::int64_t targetFrameRate,
                            std::uint32_t requiredPixelFormat);

  [[nodiscard]] const platform::foundation::UUID& requestID() const { return requestID_; }
  [[nodiscard]] const std::string& kind() const { return kind_; }
  [[nodiscard]] const std::map<std::string, std::string>& metadata() const { return metadata_; }
  [[nodiscard]] std::int64_t displayWidth() const { return displayWidth_; }
  [[nodiscard]] std::int64_t displayHeight() const { return displayHeight_; }
  [[nodiscard]] std::int64_t targetFrameRate() const { return targetFrameRate_; }
  /// The pixel-format code (four characters) the stream's buffers must have.
  [[nodiscard]] std::uint32_t requiredPixelFormat() const { return requiredPixelFormat_; }

  /// All seven keys, always.
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// All seven keys required; values kept as they stand. Throws JsonDecodingError.
  [[nodiscard]] static TavrinCustomStreamRequest fromJson(const platform::foundation::Json& json);

  friend bool operator==(const TavrinCustomStreamRequest&, const TavrinCustomStreamRequest&) = default;
  /// All seven fields in declaration order.
  [[nodiscard]] std::size_t hashValue() const;

 private:
  TavrinCustomStreamRequest() = default;

  platform::foundation::UUID requestID_;
  std::string kind_;
  std::map<std::string, std::string> metadata_;
  std::int64_t displayWidth_ = 1;
  std::int64_t displayHeight_ = 1;
  std::int64_t targetFrameRate_ = 1;
  std::uint32_t requiredPixelFormat_ = 0;
};

}  // namespace tavrin::kit

template <>
struct std::hash<tavrin::kit::TavrinCustomStreamRequest> {
  std::size_t operator()(const tavrin::kit::TavrinCustomStreamRequest& r) const noexcept { return r.hashValue(); }
};
