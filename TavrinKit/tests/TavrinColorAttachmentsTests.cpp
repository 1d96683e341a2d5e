// Colour attachments set only when they differ, the format-description
// extensions, the bitrate text and the enumeration mapping.
#include <gtest/gtest.h>

#include "TavrinKit/media/TavrinColorAttachments.hpp"
#include "platform/foundation/NumberFormatting.hpp"
#include "tavrin-media/TavrinMediaPathProfile.hpp"

namespace {

using namespace tavrin::kit;
namespace attachments = tavrin::kit::TavrinColorAttachments;
using platform::video::AttachmentMode;
using platform::video::AttachmentValue;
using platform::video::PixelBuffer;
using tavrin::media::TavrinColorSpace;

TEST(TavrinColorAttachmentsTest, SetIfNeededAndStringReads) {
  PixelBuffer buffer(16, 16, 0x42475241);
  TavrinCVBufferAttachments::setIfNeeded(buffer, "k", AttachmentValue(std::string("a")), AttachmentMode::shouldPropagate);
  EXPECT_EQ(buffer.attachmentWriteCount(), 1u);
  TavrinCVBufferAttachments::setIfNeeded(buffer, "k", AttachmentValue(std::string("a")), AttachmentMode::shouldPropagate);
  EXPECT_EQ(buffer.attachmentWriteCount(), 1u);
  TavrinCVBufferAttachments::setIfNeeded(buffer, "k", AttachmentValue(std::string("b")), AttachmentMode::shouldPropagate);
  EXPECT_EQ(buffer.attachmentWriteCount(), 2u);
  EXPECT_EQ(TavrinCVBufferAttachments::string(buffer, "k"), "b");
  buffer.setAttachment("n", AttachmentValue(2.0), AttachmentMode::shouldNotPropagate);
  EXPECT_EQ(TavrinCVBufferAttachments::string(buffer, "n"), std::nullopt);
  EXPECT_EQ(TavrinCVBufferAttachments::string(buffer, "missing"), std::nullopt);
}

TEST(TavrinColorAttachmentsTest, EnforcingAColourSpace) {
  PixelBuffer buffer(16, 16, 0x42475241);
  attachments::enforceOnPixelBuffer(buffer, TavrinColorSpace::sRGB);
  EXPECT_EQ(buffer.attachmentWriteCount(), 4u);
  EXPECT_EQ(TavrinCVBufferAttachments::string(buffer, attachments::colorPrimariesKey), "ITU_R_709_2");
  EXPECT_EQ(buffer.attachmentMode(attachments::colorSpaceKey), AttachmentMode::shouldPropagate);
  attachments::enforceOnPixelBuffer(buffer, TavrinColorSpace::sRGB);
  EXPECT_EQ(buffer.attachmentWriteCount(), 4u);
  attachments::enforceOnPixelBuffer(buffer, TavrinColorSpace::displayP3);
  EXPECT_EQ(buffer.attachmentWriteCount(), 6u);  // primaries and the colour space object only
  EXPECT_EQ(TavrinCVBufferAttachments::string(buffer, attachments::colorPrimariesKey), "P3_D65");
  EXPECT_EQ(buffer.attachment(attachments::colorSpaceKey),
            AttachmentValue(platform::video::ColorSpace{"DisplayP3"}));

  auto extensions = attachments::formatDescriptionExtensions(TavrinColorSpace::displayP3);
  EXPECT_EQ(extensions, (std::map<std::string, std::string>{{"ColorPrimaries", "P3_D65"},
                                                            {"TransferFunction", "IEC_sRGB"},
                                                            {"YCbCrMatrix", "ITU_R_709_2"}}));
}

TEST(TavrinColorAttachmentsTest, MegabitRateTextAndEnumMapping) {
  platform::foundation::setCurrentLocaleIdentifier("en_US");
  EXPECT_EQ(tavrinFormattedMegabitRate(12'345'678), "12.3 Mbps");
  EXPECT_EQ(tavrinFormattedMegabitRate(0), "0.0 Mbps");
  EXPECT_EQ(tavrinFormattedMegabitRate(1'500'000'000), "1,500.0 Mbps");
  platform::foundation::setCurrentLocaleIdentifier(std::nullopt);

  EXPECT_EQ(tavrinMappedEnum<TavrinColorSpace>(TavrinColorSpace::displayP3), TavrinColorSpace::displayP3);
  EXPECT_EQ(tavrinMappedEnum<tavrin::media::TavrinMediaPathProfile>(TavrinColorSpace::sRGB), std::nullopt);
}

}  // namespace
