#include "TavrinKit/media/TavrinColorAttachments.hpp"

#include "platform/foundation/NumberFormatting.hpp"

namespace tavrin::kit {

namespace pv = platform::video;
using tavrin::media::TavrinColorSpace;

std::optional<std::string> TavrinCVBufferAttachments::string(const pv::PixelBuffer& buffer, std::string_view key) {
  auto value = buffer.attachment(key);
  if (!value) return std::nullopt;
  if (const auto* text = std::get_if<std::string>(&*value)) return *text;
  return std::nullopt;
}

void TavrinCVBufferAttachments::setIfNeeded(pv::PixelBuffer& buffer, std::string_view key,
                                            const pv::AttachmentValue& value, pv::AttachmentMode mode) {
  if (auto current = buffer.attachment(key); current && *current == value) return;
  buffer.setAttachment(key, value, mode);
}

void TavrinColorAttachments::enforceOnPixelBuffer(pv::PixelBuffer& buffer, TavrinColorSpace colorSpace) {
  const bool p3 = colorSpace == TavrinColorSpace::displayP3;
  const auto propagate = pv::AttachmentMode::shouldPropagate;
  TavrinCVBufferAttachments::setIfNeeded(buffer, colorPrimariesKey,
                                         std::string(p3 ? primariesP3D65 : primariesBT709), propagate);
  TavrinCVBufferAttachments::setIfNeeded(buffer, transferFunctionKey, std::string(transferSRGB), propagate);
  TavrinCVBufferAttachments::setIfNeeded(buffer, yCbCrMatrixKey, std::string(matrixBT709), propagate);
  TavrinCVBufferAttachments::setIfNeeded(
      buffer, colorSpaceKey, pv::ColorSpace{std::string(p3 ? colorSpaceDisplayP3 : colorSpaceSRGB)}, propagate);
}

std::map<std::string, std::string> TavrinColorAttachments::formatDescriptionExtensions(TavrinColorSpace colorSpace) {
  const bool p3 = colorSpace == TavrinColorSpace::displayP3;
  return {{std::string(colorPrimariesKey), std::string(p3 ? primariesP3D65 : primariesBT709)},
          {std::string(transferFunctionKey), std::string(transferSRGB)},
          {std::string(yCbCrMatrixKey), std::string(matrixBT709)}};
}

std::string tavrinFormattedMegabitRate(std::int64_t bitsPerSecond) {
  return platform::foundation::formattedDecimal(static_cast<double>(bitsPerSecond) / 1'000'000.0, 1) + " Mbps";
}

}  // namespace tavrin::kit
