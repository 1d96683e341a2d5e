#include <gtest/gtest.h>

#include "platform/foundation/Json.hpp"
#include "tavrin-identity/TavrinDeviceType.hpp"

namespace {

using namespace tavrin::identity;
using platform::foundation::Json;
using platform::foundation::JsonDecodingError;

TEST(TavrinDeviceTypeTest, TextsOfEveryCaseInOrder) {
  struct Row {
    TavrinDeviceType type;
    const char *raw, *display, *image;
  };
  const Row rows[] = {
      {TavrinDeviceType::mac, "mac", "Mac", "desktopcomputer"},
      {TavrinDeviceType::iPad, "iPad", "iPad", "ipad"},
      {TavrinDeviceType::iPhone, "iPhone", "iPhone", "iphone"},
      {TavrinDeviceType::vision, "vision", "Apple Vision Pro", "visionpro"},
      {TavrinDeviceType::unknown, "unknown", "Unknown", "questionmark.circle"},
  };
  ASSERT_EQ(allTavrinDeviceTypes.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& row = rows[i];
    SCOPED_TRACE(row.raw);
    EXPECT_EQ(allTavrinDeviceTypes[i], row.type);
    EXPECT_EQ(rawValue(row.type), row.raw);
    EXPECT_EQ(displayName(row.type), row.display);
    EXPECT_EQ(systemImage(row.type), row.image);
    EXPECT_EQ(tavrinDeviceTypeFromRawValue(row.raw), row.type);
    EXPECT_EQ(toJson(row.type), Json(row.raw));
    EXPECT_EQ(tavrinDeviceTypeFromJson(Json(row.raw)), row.type);
  }
}

TEST(TavrinDeviceTypeTest, UnknownTextsAreRefusedStrictly) {
  for (const char* text : {"Mac", "MAC", "ipad", "Vision", "", "watch", " mac"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(tavrinDeviceTypeFromRawValue(text));
    EXPECT_THROW((void)tavrinDeviceTypeFromJson(Json(text)), JsonDecodingError);
  }
  EXPECT_THROW((void)tavrinDeviceTypeFromJson(Json(3)), JsonDecodingError);
}

}  // namespace
