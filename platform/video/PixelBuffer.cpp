#include "platform/video/PixelBuffer.hpp"

namespace platform::video {

std::optional<AttachmentValue> PixelBuffer::attachment(std::string_view key) const {
  std::lock_guard guard(mutex_);
  auto it = attachments_.find(key);
  if (it == attachments_.end()) return std::nullopt;
  return it->second.first;
}

std::optional<AttachmentMode> PixelBuffer::attachmentMode(std::string_view key) const {
  std::lock_guard guard(mutex_);
  auto it = attachments_.find(key);
  if (it == attachments_.end()) return std::nullopt;
  return it->second.second;
}

void PixelBuffer::setAttachment(std::string_view key, AttachmentValue value, AttachmentMode mode) {
  std::lock_guard guard(mutex_);
  attachments_.insert_or_assign(std::string(key), std::make_pair(std::move(value), mode));
  ++writes_;
}

std::uint64_t PixelBuffer::attachmentWriteCount() const {
  std::lock_guard guard(mutex_);
  return writes_;
}

}  // namespace platform::video
