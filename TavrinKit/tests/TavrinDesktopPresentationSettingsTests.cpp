// Labels, the cursor lock rules and the cursor pictures.
#include <gtest/gtest.h>

#include "TavrinKit/model/TavrinDesktopPresentationSettings.hpp"

namespace {

using namespace tavrin::kit;
using tavrin::media::TavrinDesktopStreamMode;
using tavrin::wire::TavrinCursorType;
using tavrin::wire::TavrinDesktopCursorLockMode;
using tavrin::wire::TavrinDesktopCursorPresentation;
using tavrin::wire::TavrinDesktopCursorSource;

TEST(TavrinDesktopPresentationSettingsTest, LabelsInEnglish) {
  EXPECT_EQ(displayName(tavrin::wire::TavrinStreamOptionsDisplayMode::hostMenuBar), "Lumet Menu Bar");
  EXPECT_EQ(displayName(TavrinDesktopCursorLockMode::secondaryOnly), "Secondary Only");
  EXPECT_EQ(footerDescription(TavrinDesktopCursorLockMode::off),
            "Desktop streams leave the client cursor unlocked. App streams never lock the client cursor.");
  EXPECT_EQ(displayName(TavrinDesktopCursorSource::simulated), "Simulated");
  EXPECT_EQ(footerDescription(TavrinDesktopCursorSource::host), "Host captures the real Mac cursor inside the stream.");
}

TEST(TavrinDesktopPresentationSettingsTest, CursorLockRules) {
  EXPECT_TRUE(locksClientCursor(TavrinDesktopCursorLockMode::secondaryOnly, TavrinDesktopStreamMode::secondary));
  EXPECT_FALSE(locksClientCursor(TavrinDesktopCursorLockMode::secondaryOnly, TavrinDesktopStreamMode::unified));
  EXPECT_TRUE(locksClientCursor(TavrinDesktopCursorLockMode::on, TavrinDesktopStreamMode::unified));
  EXPECT_FALSE(locksClientCursor(TavrinDesktopCursorLockMode::off, TavrinDesktopStreamMode::secondary));

  TavrinDesktopCursorPresentation simulated{TavrinDesktopCursorSource::simulated, false, false};
  EXPECT_TRUE(locksClientCursor(simulated, TavrinDesktopStreamMode::secondary));
  EXPECT_FALSE(locksClientCursor(simulated, TavrinDesktopStreamMode::unified));
  EXPECT_FALSE(canToggleLockClientCursor(simulated, TavrinDesktopStreamMode::secondary));
  EXPECT_TRUE(canToggleLockClientCursor(simulated, TavrinDesktopStreamMode::unified));
  TavrinDesktopCursorPresentation host{TavrinDesktopCursorSource::host, true, false};
  EXPECT_TRUE(canToggleLockClientCursor(host, TavrinDesktopStreamMode::secondary));
  EXPECT_FALSE(locksClientCursor(host, TavrinDesktopStreamMode::secondary));
  host.lockClientCursorWhenUsingHostCursor = true;
  EXPECT_TRUE(locksClientCursor(host, TavrinDesktopStreamMode::unified));
}

TEST(TavrinDesktopPresentationSettingsTest, CursorPictures) {
  EXPECT_EQ(imageName(TavrinCursorType::arrow), "cursor_arrow");
  EXPECT_EQ(imageName(TavrinCursorType::resizeNWSE), "cursor_resizeNWSE");
  EXPECT_EQ(hotspot(TavrinCursorType::pointingHand), (tavrin::Point{13, 8}));
  EXPECT_EQ(hotspot(TavrinCursorType::dragLink), (tavrin::Point{11, 3}));
  EXPECT_EQ(hotspot(TavrinCursorType::resizeUpDown), (tavrin::Point{12, 14}));
  EXPECT_EQ(hotspot(TavrinCursorType::resizeNWSE), (tavrin::Point{11, 11}));
}

}  // namespace
