#include <gtest/gtest.h>

#include "platform/foundation/Json.hpp"
#include "tavrin-input/TavrinModifierFlags.hpp"
#include "tavrin-input/TavrinMouseButton.hpp"

using namespace tavrin::input;
using platform::foundation::Json;
using platform::foundation::JsonDecodingError;

TEST(TavrinModifierFlagsTest, MembersCombineAndNormalizeForShortcuts) {
  using F = TavrinModifierFlags;
  F set{F::capsLock, F::command, F::function};
  EXPECT_EQ(set.rawValue(), 0x51u);
  EXPECT_EQ(set.normalizedForShortcutMatching(), F::command);
  EXPECT_EQ(F(0x7f).normalizedForShortcutMatching().rawValue(), 0x1eu);
  EXPECT_TRUE(F(0x80).normalizedForShortcutMatching().isEmpty());
  EXPECT_EQ(F::shortcutMatchingMask, (F{F::shift, F::control, F::option, F::command}));
  EXPECT_TRUE(F{}.isEmpty());
}

TEST(TavrinModifierFlagsTest, SetAlgebraWorksOnRawBits) {
  using F = TavrinModifierFlags;
  F a(0b0110), b(0b0011);
  EXPECT_EQ(a.unionWith(b).rawValue(), 0b0111u);
  EXPECT_EQ(a.intersection(b).rawValue(), 0b0010u);
  EXPECT_EQ(a.symmetricDifference(b).rawValue(), 0b0101u);
  EXPECT_EQ(a.subtracting(b).rawValue(), 0b0100u);
  EXPECT_TRUE(F(0b0010).isSubset(a));
  EXPECT_TRUE(a.isSuperset(F(0b0100)));
  EXPECT_TRUE(F(0b1000).isDisjoint(a));
  EXPECT_FALSE(a.isDisjoint(b));

  F m = F::shift;
  EXPECT_TRUE(m.insert(F::command));
  EXPECT_FALSE(m.insert(F::command));
  EXPECT_EQ(m.remove(F::shift), F::shift);
  EXPECT_EQ(m.remove(F::shift), std::nullopt);
  EXPECT_EQ(m.update(F::command), F::command);
  EXPECT_EQ(m, F::command);
  EXPECT_NE(std::hash<F>{}(F(1)), std::hash<F>{}(F(2)));
}

TEST(TavrinModifierFlagsTest, JsonKeepsEveryBitAndRefusesNonUnsigned) {
  EXPECT_EQ(TavrinModifierFlags(0x100).toJson().dump(), "256");
  EXPECT_EQ(TavrinModifierFlags::fromJson(Json(256)), TavrinModifierFlags(0x100));
  EXPECT_EQ(TavrinModifierFlags::fromJson(Json::parse("18446744073709551615")).rawValue(), UINT64_MAX);
  for (const char* bad : {"-1", "1.5", "18446744073709551616", "\"2\"", "null", "1e30"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW((void)TavrinModifierFlags::fromJson(Json::parse(bad)), JsonDecodingError);
  }
}

TEST(TavrinMouseButtonTest, RawValueAndButtonNumber) {
  struct Row {
    std::int64_t number;
    std::optional<TavrinMouseButton> raw;
    TavrinMouseButton fromNumber;
  } rows[] = {
      {0, TavrinMouseButton::left, TavrinMouseButton::left},
      {3, TavrinMouseButton::button3, TavrinMouseButton::button3},
      {4, TavrinMouseButton::button4, TavrinMouseButton::button4},
      {5, std::nullopt, TavrinMouseButton::button4},
      {17, std::nullopt, TavrinMouseButton::button4},
      {-1, std::nullopt, TavrinMouseButton::button4},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.number);
    EXPECT_EQ(mouseButtonFromRawValue(row.number), row.raw);
    EXPECT_EQ(mouseButtonFromButtonNumber(row.number), row.fromNumber);
  }
  EXPECT_EQ(mouseButtonFromJson(Json(2)), TavrinMouseButton::middle);
  EXPECT_THROW((void)mouseButtonFromJson(Json(5)), JsonDecodingError);
  EXPECT_EQ(mouseButtonToJson(TavrinMouseButton::right).dump(), "1");
}

TEST(TavrinScrollPhaseTest, RawValuesAndJson) {
  EXPECT_EQ(scrollPhaseFromRawValue(5), TavrinScrollPhase::mayBegin);
  EXPECT_EQ(scrollPhaseFromRawValue(6), std::nullopt);
  EXPECT_EQ(scrollPhaseFromRawValue(-1), std::nullopt);
  EXPECT_EQ(scrollPhaseFromJson(Json(5)), TavrinScrollPhase::mayBegin);
  EXPECT_THROW((void)scrollPhaseFromJson(Json(6)), JsonDecodingError);
  EXPECT_THROW((void)scrollPhaseFromJson(Json("began")), JsonDecodingError);
}
