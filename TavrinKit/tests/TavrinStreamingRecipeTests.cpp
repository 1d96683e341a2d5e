#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "TavrinKit/model/TavrinStreamingRecipe.hpp"
#include "platform/foundation/Json.hpp"

namespace tavrin::kit {
namespace {

namespace pf = platform::foundation;
using diagnostics::TavrinRecipeDecision;
using diagnostics::TavrinRecipeDecisionTrace;
using media::TavrinDisplaySizePreset;
using media::TavrinMediaStrategy;

const char* kMinimal =
    R"({"intent":{"app":{"_0":{"bundleIdentifier":"com.example.Editor"}}},"mediaStrategy":"appAtlas",)"
    R"("presentationPolicy":{"kind":"appWindow","prefersPrimaryFocus":true},"useHostResolution":false,)"
    R"("decisionTrace":{"decisions":[{"key":"codec","value":"hevc","reason":"hardware encoder"}]}})";

std::string decodingError(const pf::Json& json) {
  try {
    (void)TavrinStreamingRecipe::fromJson(json);
  } catch (const pf::JsonDecodingError& e) {
    return e.what();
  }
  return "(decoded)";
}

TavrinStreamingRecipe fullRecipe() {
  TavrinEncoderOverrides overrides;
  overrides.codec = media::TavrinVideoCodec::hevc;
  overrides.bitrate = 40'000'000;
  return {
      .intent = TavrinStreamIntent::desktop({.mode = media::TavrinDesktopStreamMode::unified,
                                             .cursorPresentation = wire::TavrinDesktopCursorPresentation{},
                                             .drawableSize = std::nullopt,
                                             .drawableScaleFactor = 2.0,
                                             .presentationRequest = std::nullopt}),
      .mediaStrategy = TavrinMediaStrategy::fullFrameHEVC,
      .presentationPolicy = {media::StreamPresentationKind::desktop, std::nullopt, false},
      .connectivityPolicy =
          connectivity::TavrinConnectivityPolicy{connectivity::TavrinNetworkConfiguration::defaultConfiguration(),
                                                 media::TavrinMediaSendProfile::interactiveMedia,
                                                 media::TavrinMediaSendProfile::interactiveAudio,
                                                 {true, connectivity::TavrinPriorityInputFallback::disabled},
                                                 false},
      .displayResolution = Size{3840, 2160},
      .scaleFactor = 0.0,
      .encoderOverrides = overrides,
      .audioConfiguration = media::TavrinAudioConfiguration::defaultConfiguration(),
      .maxConcurrentVisibleWindows = -1,
      .sizePreset = TavrinDisplaySizePreset::large,
      .useHostResolution = true,
      .decisionTrace = TavrinRecipeDecisionTrace{}.appending({"preset", "large", "user choice"}),
  };
}

TEST(TavrinStreamingRecipe, MinimalObjectDecodesWithEveryOptionalAbsentAndEncodesTheSameFiveKeys) {
  auto recipe = TavrinStreamingRecipe::fromJson(pf::parseJson(kMinimal));
  EXPECT_EQ(recipe.intent.streamKind(), media::TavrinStreamKind::app);
  EXPECT_EQ(recipe.mediaStrategy, TavrinMediaStrategy::appAtlas);
  EXPECT_TRUE(recipe.presentationPolicy.prefersPrimaryFocus);
  EXPECT_FALSE(recipe.connectivityPolicy || recipe.displayResolution || recipe.scaleFactor ||
               recipe.encoderOverrides || recipe.audioConfiguration || recipe.maxConcurrentVisibleWindows ||
               recipe.sizePreset);
  EXPECT_FALSE(recipe.useHostResolution);
  ASSERT_EQ(recipe.decisionTrace.decisions.size(), 1u);
  EXPECT_EQ(pf::encodeJson(recipe.toJson()), kMinimal);
}

TEST(TavrinStreamingRecipe, FullRecipeRoundTripsAndStoresValuesUnchecked) {
  auto recipe = fullRecipe();
  auto j = recipe.toJson();
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"intent", "mediaStrategy", "presentationPolicy", "connectivityPolicy",
                                            "displayResolution", "scaleFactor", "encoderOverrides",
                                            "audioConfiguration", "maxConcurrentVisibleWindows", "sizePreset",
                                            "useHostResolution", "decisionTrace"}));
  EXPECT_EQ(j["displayResolution"], pf::Json::array({3840, 2160}));
  EXPECT_EQ(j["sizePreset"], "large");
  EXPECT_EQ(j["maxConcurrentVisibleWindows"], -1);
  auto back = TavrinStreamingRecipe::fromJson(pf::parseJson(pf::encodeJson(j)));
  EXPECT_EQ(back, recipe);
  EXPECT_EQ(back.scaleFactor, 0.0);
}

TEST(TavrinStreamingRecipe, DecodingRules) {
  const auto minimal = pf::parseJson(kMinimal);
  struct Case {
    const char* name;
    std::function<void(pf::Json&)> edit;
    std::string error;  // empty: decodes
  };
  const Case cases[] = {
      {"no useHostResolution", [](pf::Json& j) { j.erase("useHostResolution"); },
       "No value associated with key \"useHostResolution\"."},
      {"no decisionTrace", [](pf::Json& j) { j.erase("decisionTrace"); },
       "No value associated with key \"decisionTrace\"."},
      {"no intent", [](pf::Json& j) { j.erase("intent"); }, "No value associated with key \"intent\"."},
      {"null presentation policy", [](pf::Json& j) { j["presentationPolicy"] = nullptr; },
       "Expected a value for key \"presentationPolicy\" but found null."},
      {"unknown strategy", [](pf::Json& j) { j["mediaStrategy"] = "tiled"; },
       pf::invalidRawValueDescription("TavrinMediaStrategy", "tiled")},
      {"intent of two cases", [](pf::Json& j) { j["intent"]["desktop"] = pf::parseJson(R"({"_0":{}})"); },
       "Invalid number of keys found, expected one."},
      {"unknown size preset", [](pf::Json& j) { j["sizePreset"] = "huge"; },
       pf::invalidRawValueDescription("TavrinDisplaySizePreset", "huge")},
      {"window limit not an integer", [](pf::Json& j) { j["maxConcurrentVisibleWindows"] = 2.5; },
       "Expected an integer for \"maxConcurrentVisibleWindows\"."},
      {"connectivity policy incomplete", [](pf::Json& j) { j["connectivityPolicy"] = pf::Json::object(); },
       "No value associated with key \"networkConfiguration\"."},
      {"null optionals", [](pf::Json& j) {
         for (auto key : {"connectivityPolicy", "displayResolution", "scaleFactor", "encoderOverrides",
                          "audioConfiguration", "maxConcurrentVisibleWindows", "sizePreset"})
           j[key] = nullptr;
       }, ""},
      {"unknown members", [](pf::Json& j) { j["futureField"] = pf::parseJson(R"({"a":1})"); }, ""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    auto j = minimal;
    row.edit(j);
    EXPECT_EQ(decodingError(j), row.error.empty() ? "(decoded)" : row.error);
  }

  for (std::int64_t limit : {0, -1}) {
    auto j = minimal;
    j["maxConcurrentVisibleWindows"] = limit;
    EXPECT_EQ(TavrinStreamingRecipe::fromJson(j).maxConcurrentVisibleWindows, limit);
  }
  auto j = minimal;
  j["maxConcurrentVisibleWindows"] = nullptr;
  EXPECT_EQ(TavrinStreamingRecipe::fromJson(j), TavrinStreamingRecipe::fromJson(minimal));
}

TEST(TavrinStreamingRecipe, EqualityComparesEveryField) {
  const auto base = fullRecipe();
  EXPECT_EQ(base, fullRecipe());

  auto otherReason = base;
  otherReason.decisionTrace.decisions[0].reason = "user choice ";
  EXPECT_NE(base, otherReason);

  auto noPolicy = base;
  noPolicy.connectivityPolicy.reset();
  EXPECT_NE(base, noPolicy);

  auto nan = base;
  nan.scaleFactor = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(nan, nan);
  EXPECT_THROW((void)nan.toJson(), pf::JsonEncodingError);

  auto otherIntent = base;
  otherIntent.intent = TavrinStreamIntent::app({"com.example.Editor", std::nullopt, std::nullopt});
  EXPECT_NE(base, otherIntent);
}

}  // namespace
}  // namespace tavrin::kit
