// A picture in memory with its metadata: size, pixel-format code and a table
// of attachments (colour tags and the like) that travel with it. Stands in
// for the system's pixel buffers; the pixel bytes themselves are the
// producer's business and are not modelled here.
//
//   auto buffer = std::make_shared<PixelBuffer>(1920, 1080, 0x42475241);
//   buffer->setAttachment("ColorPrimaries", AttachmentValue(std::string("BT709")), AttachmentMode::shouldPropagate);
//   auto primaries = buffer->attachment("ColorPrimaries");
//
// Attachment reads and writes are safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace platform::video {

/// Whether an attachment is copied to buffers derived from this one.
enum class AttachmentMode { shouldNotPropagate, shouldPropagate };

/// A colour space object, named by its system name.
struct ColorSpace {
  std::string name;
  friend bool operator==(const ColorSpace&, const ColorSpace&) = default;
};

/// Texts, numbers and colour spaces; equality is by type and value.
using AttachmentValue = std::variant<std::string, double, std::int64_t, ColorSpace>;

class PixelBuffer {
 public:
  PixelBuffer(std::int64_t width, std::int64_t height, std::uint32_t pixelFormat)
      : width_(width), height_(height), pixelFormat_(pixelFormat) {}

  [[nodiscard]] std::int64_t width() const { return width_; }
  [[nodiscard]] std::int64_t height() const { return height_; }
  [[nodiscard]] std::uint32_t pixelFormat() const { return pixelFormat_; }

  [[nodiscard]] std::optional<AttachmentValue> attachment(std::string_view key) const;
  [[nodiscard]] std::optional<AttachmentMode> attachmentMode(std::string_view key) const;
  void setAttachment(std::string_view key, AttachmentValue value, AttachmentMode mode);
  /// How many times an attachment was set, for callers that avoid needless writes.
  [[nodiscard]] std::uint64_t attachmentWriteCount() const;

 private:
  std::int64_t width_;
  std::int64_t height_;
  std::uint32_t pixelFormat_;
  mutable std::mutex mutex_;
  std::map<std::string, std::pair<AttachmentValue, AttachmentMode>, std::less<>> attachments_;
  std::uint64_t writes_ = 0;
};

}  // namespace platform::video
