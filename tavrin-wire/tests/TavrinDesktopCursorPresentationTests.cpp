#include "tavrin-wire/desktop/TavrinDesktopCursorPresentation.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

#include "platform/foundation/Json.hpp"

namespace tavrin::wire {
namespace {

namespace pf = platform::foundation;

TEST(TavrinDesktopCursorPresentationTest, EnumerationsTakeExactlyTheirRawValues) {
  EXPECT_EQ(pf::fromRawValue<TavrinDesktopCursorLockMode>("secondary_only"), TavrinDesktopCursorLockMode::secondaryOnly);
  EXPECT_EQ(pf::fromRawValue<TavrinDesktopCursorLockMode>("secondaryOnly"), std::nullopt);
  EXPECT_THROW((void)pf::enumFromJson<TavrinDesktopCursorLockMode>(Json("secondaryOnly"), "mode"), pf::JsonDecodingError);
  EXPECT_EQ(pf::fromRawValue<TavrinDesktopCursorSource>("Host"), std::nullopt);
  EXPECT_EQ(pf::fromRawValue<TavrinDesktopCursorSource>("host"), TavrinDesktopCursorSource::host);
  EXPECT_EQ(pf::allCases<TavrinStreamOptionsDisplayMode>(),
            (std::vector{TavrinStreamOptionsDisplayMode::inStream, TavrinStreamOptionsDisplayMode::hostMenuBar}));
  EXPECT_EQ(pf::allCases<TavrinDesktopCursorLockMode>(),
            (std::vector{TavrinDesktopCursorLockMode::on, TavrinDesktopCursorLockMode::secondaryOnly,
                         TavrinDesktopCursorLockMode::off}));
  EXPECT_EQ(pf::rawValue(TavrinDesktopCursorLockMode::secondaryOnly), "secondary_only");
}

TEST(TavrinDesktopCursorPresentationTest, SimulatedCursorCodesAndReportsItsProperties) {
  const auto p = TavrinDesktopCursorPresentation::simulatedCursor();
  EXPECT_EQ(pf::encodeJson(p.toJson()),
            R"({"source":"simulated","lockClientCursorWhenUsingTavrinCursor":false,"lockClientCursorWhenUsingHostCursor":true})");
  EXPECT_TRUE(p.rendersSyntheticClientCursor());
  EXPECT_TRUE(p.hidesLocalCursor());
  EXPECT_FALSE(p.capturesHostCursor());
  EXPECT_FALSE(p.requiresCursorPositionUpdates());
  EXPECT_EQ(TavrinDesktopCursorPresentation::fromJson(p.toJson()), p);

  TavrinDesktopCursorPresentation client{TavrinDesktopCursorSource::client, false, false};
  EXPECT_FALSE(client.hidesLocalCursor());
  EXPECT_TRUE(client.requiresCursorPositionUpdates());
  TavrinDesktopCursorPresentation host{TavrinDesktopCursorSource::host, false, false};
  EXPECT_TRUE(host.capturesHostCursor());
  EXPECT_TRUE(host.requiresCursorPositionUpdates());
}

TEST(TavrinDesktopCursorPresentationTest, LockPreferenceFollowsTheEffectiveSource) {
  TavrinDesktopCursorPresentation p{TavrinDesktopCursorSource::host, false, true};
  EXPECT_TRUE(p.lockClientCursorPreference());
  EXPECT_FALSE(p.lockClientCursorPreference(TavrinDesktopCursorSource::simulated));
  p.setLockClientCursorPreference(true, TavrinDesktopCursorSource::client);
  EXPECT_EQ(p, (TavrinDesktopCursorPresentation{TavrinDesktopCursorSource::host, true, true}));
  p.setLockClientCursorPreference(false);
  EXPECT_EQ(p, (TavrinDesktopCursorPresentation{TavrinDesktopCursorSource::host, true, false}));
}

TEST(TavrinDesktopCursorPresentationTest, RefusesIncompleteOrWrongObjects) {
  for (const char* bad : {R"({"source":"host"})",
                          R"({"source":"Host","lockClientCursorWhenUsingTavrinCursor":true,"lockClientCursorWhenUsingHostCursor":true})",
                          R"({"source":"host","lockClientCursorWhenUsingTavrinCursor":null,"lockClientCursorWhenUsingHostCursor":true})",
                          R"({"source":"host","lockClientCursorWhenUsingTavrinCursor":1,"lockClientCursorWhenUsingHostCursor":true})",
                          R"([])"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW((void)TavrinDesktopCursorPresentation::fromJson(pf::parseJson(bad)), pf::JsonDecodingError);
  }
  auto withExtra = TavrinDesktopCursorPresentation::fromJson(pf::parseJson(
      R"({"source":"client","lockClientCursorWhenUsingTavrinCursor":true,"lockClientCursorWhenUsingHostCursor":false,"x":1})"));
  EXPECT_EQ(withExtra, (TavrinDesktopCursorPresentation{TavrinDesktopCursorSource::client, true, false}));
  std::unordered_set<TavrinDesktopCursorPresentation> set{withExtra, withExtra, TavrinDesktopCursorPresentation::simulatedCursor()};
  EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace tavrin::wire
