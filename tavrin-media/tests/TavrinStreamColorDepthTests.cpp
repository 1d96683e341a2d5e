#include "platform/foundation/Json.hpp"
#include "tavrin-media/TavrinStreamColorDepth.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tavrin::media;
using Depth = TavrinStreamColorDepth;
using platform::foundation::Json;
using platform::foundation::JsonDecodingError;

TEST(TavrinStreamColorDepthTest, FallbackAndRestoreChainsAreInverse) {
  std::vector<Depth> down;
  for (std::optional<Depth> d = Depth::ultra; d; d = nextLowerFallback(*d)) down.push_back(*d);
  EXPECT_EQ(down, (std::vector{Depth::ultra, Depth::pro, Depth::standard}));
  std::vector<Depth> up;
  for (std::optional<Depth> d = Depth::standard; d; d = nextHigherRestore(*d)) up.push_back(*d);
  EXPECT_EQ(up, orderedColorDepths());
  for (auto d : allCases<Depth>()) {
    SCOPED_TRACE(std::string(rawValue(d)));
    if (auto lower = nextLowerFallback(d)) {
      EXPECT_EQ(nextHigherRestore(*lower), d);
      EXPECT_LT(sortRank(*lower), sortRank(d));
    }
    EXPECT_EQ(colorSpace(d), d == Depth::standard ? TavrinColorSpace::sRGB : TavrinColorSpace::displayP3);
  }
  EXPECT_EQ(displayName(Depth::ultra), "Ultra");
}

TEST(TavrinStreamColorDepthTest, RawValuesThatAreNotCaseNames) {
  EXPECT_EQ(fromRawValue<TavrinColorSpace>("P3"), TavrinColorSpace::displayP3);
  EXPECT_FALSE(fromRawValue<TavrinColorSpace>("displayP3"));
  EXPECT_THROW((void)enumFromJson<TavrinColorSpace>(Json("displayP3"), "colorSpace"), JsonDecodingError);
  EXPECT_EQ(fromRawValue<TavrinVideoBitDepth>("10bit"), TavrinVideoBitDepth::tenBit);
  EXPECT_FALSE(fromRawValue<TavrinVideoBitDepth>("10-bit"));
  EXPECT_EQ(fromRawValue<TavrinStreamChromaSampling>("4:2:2"), TavrinStreamChromaSampling::yuv422);
  EXPECT_EQ(toJson(TavrinStreamChromaSampling::yuv444), Json("4:4:4"));
  EXPECT_EQ(displayName(TavrinVideoBitDepth::tenBit), "10-bit");
  EXPECT_EQ(displayName(TavrinColorSpace::displayP3), "Display P3");
  EXPECT_EQ(displayName(TavrinPixelFormat::ayuv16), "16-bit (4444 YpCbCrA)");
  EXPECT_EQ(displayName(TavrinUpscalingMode::spatial), "Spatial");
  EXPECT_EQ(allCases<TavrinPixelFormat>().size(), 6u);
}

TEST(TavrinStreamColorDepthTest, DescriptorListsFormatsInPreferenceOrder) {
  TavrinColorDepthDescriptor a{Depth::pro, TavrinVideoBitDepth::tenBit, TavrinColorSpace::displayP3,
                               {TavrinPixelFormat::p010, TavrinPixelFormat::bgr10a2}};
  auto b = a;
  b.capturePixelFormats = {TavrinPixelFormat::bgr10a2, TavrinPixelFormat::p010};
  EXPECT_EQ(a.primaryPixelFormat(), TavrinPixelFormat::p010);
  EXPECT_NE(a, b);
}

}  // namespace
