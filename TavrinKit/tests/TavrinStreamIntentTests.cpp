#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "TavrinKit/model/TavrinStreamIntent.hpp"
#include "platform/foundation/Json.hpp"

namespace tavrin::kit {
namespace {

namespace pf = platform::foundation;
using media::StreamPresentationKind;
using media::StreamPresentationRequest;
using media::TavrinDesktopStreamMode;
using media::TavrinStreamKind;
using wire::TavrinDesktopCursorPresentation;
using wire::TavrinDesktopCursorSource;

const pf::UUID kRequestID = *pf::UUID::parse("6B0E3C4A-1D2F-4E5A-9B8C-7D6E5F4A3B2C");
const pf::UUID kPresentationID = *pf::UUID::parse("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");

std::string decodingError(const std::string& text) {
  try {
    (void)TavrinStreamIntent::fromJson(pf::parseJson(text));
  } catch (const pf::JsonDecodingError& e) {
    return e.what();
  }
  return "(decoded)";
}

TavrinCustomStreamRequest customRequest() {
  return TavrinCustomStreamRequest(kRequestID, "whiteboard", {{"board", "7"}}, 1280, 720, 60, 0x42475241);
}

TavrinDesktopStreamIntent desktopIntent() {
  return {.mode = TavrinDesktopStreamMode::secondary,
          .cursorPresentation = TavrinDesktopCursorPresentation::simulatedCursor(),
          .drawableSize = Size{2560, 1440},
          .drawableScaleFactor = 2.0,
          .presentationRequest = StreamPresentationRequest{kPresentationID, StreamPresentationKind::desktop,
                                                           std::nullopt, Size{1280, 720}}};
}

TEST(TavrinStreamIntent, EncodesTheCaseKeyAndPayloadUnderUnderscoreZero) {
  auto app = TavrinStreamIntent::app({"com.example.Editor", Size{1920, 1080}, std::nullopt});
  // Numbers compare as numbers (the writer may give 1920 as 1920.0).
  EXPECT_EQ(app.toJson(),
            pf::parseJson(R"({"app":{"_0":{"bundleIdentifier":"com.example.Editor","displayResolution":[1920,1080]}}})"));

  auto desktop = TavrinStreamIntent::desktop(desktopIntent());
  EXPECT_EQ(desktop.toJson(),
            pf::parseJson(R"({"desktop":{"_0":{"mode":"secondary","cursorPresentation":{"source":"simulated",)"
            R"("lockClientCursorWhenUsingTavrinCursor":false,"lockClientCursorWhenUsingHostCursor":true},)"
            R"("drawableSize":[2560,1440],"drawableScaleFactor":2,"presentationRequest":{"id":")" +
                kPresentationID.uuidString() + R"(","kind":"desktop","requestedSize":[1280,720]}}}})"));

  auto custom = TavrinStreamIntent::custom({customRequest(), std::nullopt});
  auto customJson = custom.toJson();
  EXPECT_EQ(customJson.size(), 1u);
  EXPECT_EQ(customJson["custom"]["_0"]["request"], customRequest().toJson());
  EXPECT_FALSE(customJson["custom"]["_0"].contains("presentationRequest"));

  for (const auto& intent : {app, desktop, custom}) {
    auto back = TavrinStreamIntent::fromJson(pf::parseJson(pf::encodeJson(intent.toJson())));
    EXPECT_EQ(back, intent);
    EXPECT_EQ(back.streamKind(), intent.streamKind());
  }
  EXPECT_EQ(app.streamKind(), TavrinStreamKind::app);
  EXPECT_EQ(desktop.streamKind(), TavrinStreamKind::desktop);
  EXPECT_EQ(custom.streamKind(), TavrinStreamKind::custom);
  ASSERT_NE(desktop.desktopIntent(), nullptr);
  EXPECT_EQ(desktop.appIntent(), nullptr);
}

TEST(TavrinStreamIntent, DecodesOptionalFieldsAsAbsentAndIgnoresUnknownMembers) {
  auto minimal = TavrinStreamIntent::fromJson(pf::parseJson(R"({"app":{"_0":{"bundleIdentifier":"a.b"}}})"));
  ASSERT_NE(minimal.appIntent(), nullptr);
  EXPECT_EQ(*minimal.appIntent(), (TavrinAppStreamIntent{"a.b", std::nullopt, std::nullopt}));
  EXPECT_EQ(pf::encodeJson(minimal.toJson()), R"({"app":{"_0":{"bundleIdentifier":"a.b"}}})");

  auto custom = TavrinStreamIntent::fromJson(pf::parseJson(
      R"({"note":[1,2],"custom":{"_0":{"request":)" + pf::encodeJson(customRequest().toJson()) +
      R"(,"presentationRequest":null,"extra":true},"other":1}})"));
  ASSERT_NE(custom.customIntent(), nullptr);
  EXPECT_EQ(custom.customIntent()->request, customRequest());
  EXPECT_EQ(custom.customIntent()->presentationRequest, std::nullopt);

  auto desktop = TavrinStreamIntent::fromJson(pf::parseJson(
      R"({"desktop":{"_0":{"mode":"unified","cursorPresentation":{"source":"host",)"
      R"("lockClientCursorWhenUsingTavrinCursor":true,"lockClientCursorWhenUsingHostCursor":false},)"
      R"("drawableScaleFactor":null,"drawableSize":null}}})"));
  ASSERT_NE(desktop.desktopIntent(), nullptr);
  EXPECT_EQ(desktop.desktopIntent()->drawableScaleFactor, std::nullopt);
  EXPECT_EQ(desktop.desktopIntent()->drawableSize, std::nullopt);
  EXPECT_EQ(desktop.desktopIntent()->cursorPresentation.source, TavrinDesktopCursorSource::host);
}

TEST(TavrinStreamIntent, RefusesMalformedObjects) {
  const std::string keys = "Invalid number of keys found, expected one.";
  const std::string cursor = R"("cursorPresentation":{"source":"client","lockClientCursorWhenUsingTavrinCursor":false,)"
                             R"("lockClientCursorWhenUsingHostCursor":false})";
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"empty object", "{}", keys},
      {"two cases", R"({"app":{"_0":{"bundleIdentifier":"a"}},"desktop":{"_0":{}}})", keys},
      {"three cases", R"({"app":{},"desktop":{},"custom":{}})", keys},
      {"only other members", R"({"window":{"_0":{}}})", keys},
      {"no payload", R"({"app":{}})", "No value associated with key \"_0\"."},
      {"case value not an object", R"({"app":"a.b"})", "Expected an object for \"app\"."},
      {"no bundle identifier", R"({"app":{"_0":{}}})", "No value associated with key \"bundleIdentifier\"."},
      {"null bundle identifier", R"({"app":{"_0":{"bundleIdentifier":null}}})",
       "Expected a value for key \"bundleIdentifier\" but found null."},
      {"no cursor presentation", R"({"desktop":{"_0":{"mode":"unified"}}})",
       "No value associated with key \"cursorPresentation\"."},
      {"unknown desktop mode", R"({"desktop":{"_0":{"mode":"mirrored",)" + cursor + "}}}",
       pf::invalidRawValueDescription("TavrinDesktopStreamMode", "mirrored")},
      {"scale factor as text", R"({"desktop":{"_0":{"mode":"unified",)" + cursor + R"(,"drawableScaleFactor":"2"}}})",
       "(wrong type)"},
      {"size of one number", R"({"app":{"_0":{"bundleIdentifier":"a","displayResolution":[1920]}}})", "(wrong type)"},
      {"custom without request", R"({"custom":{"_0":{"presentationRequest":null}}})",
       "No value associated with key \"request\"."},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    auto error = decodingError(row.text);
    if (row.error == "(wrong type)")
      EXPECT_NE(error, "(decoded)");
    else
      EXPECT_EQ(error, row.error);
  }
  EXPECT_THROW((void)TavrinStreamIntent::fromJson(pf::Json::array()), pf::JsonDecodingError);
}

TEST(TavrinStreamIntent, EqualityComparesCaseAndEveryField) {
  auto base = desktopIntent();
  auto noScale = base;
  noScale.drawableScaleFactor.reset();
  EXPECT_NE(TavrinStreamIntent::desktop(base), TavrinStreamIntent::desktop(noScale));
  EXPECT_EQ(TavrinStreamIntent::desktop(base), TavrinStreamIntent::desktop(desktopIntent()));

  auto otherCursor = base;
  otherCursor.cursorPresentation.lockClientCursorWhenUsingHostCursor = false;
  EXPECT_NE(TavrinStreamIntent::desktop(base), TavrinStreamIntent::desktop(otherCursor));

  auto nan = base;
  nan.drawableScaleFactor = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(nan, nan);
  EXPECT_THROW((void)TavrinStreamIntent::desktop(nan).toJson(), pf::JsonEncodingError);

  EXPECT_NE(TavrinStreamIntent::app({"x", std::nullopt, std::nullopt}),
            TavrinStreamIntent::custom({customRequest(), std::nullopt}));
  EXPECT_NE(TavrinStreamIntent::app({"x", Size{1, 2}, std::nullopt}),
            TavrinStreamIntent::app({"x", Size{2, 1}, std::nullopt}));
}

}  // namespace
}  // namespace tavrin::kit
