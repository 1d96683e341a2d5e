// The custom stream request's creation rules and JSON, the request made from
// the start-custom-stream message, and the governor constants.
#include <gtest/gtest.h>

#include "TavrinKit/model/TavrinCustomStreamRequest.hpp"
#include "TavrinKit/security/TavrinAdaptiveGovernorProtocol.hpp"
#include "platform/foundation/Json.hpp"
#include "tavrin-wire/CustomStreamMessages.hpp"

namespace {

using namespace tavrin::kit;
using platform::foundation::Json;
using platform::foundation::UUID;

const UUID kID = UUID::parse("6BA7B810-9DAD-11D1-80B4-00C04FD430C8").value();

TEST(TavrinCustomStreamRequestTest, CreationRulesAndCoding) {
  TavrinCustomStreamRequest r(kID, "board", {{"a", "1"}}, 0, -5, 0, 7);
  EXPECT_EQ(r.displayWidth(), 1);
  EXPECT_EQ(r.displayHeight(), 1);
  EXPECT_EQ(r.targetFrameRate(), 1);
  EXPECT_EQ(TavrinCustomStreamRequest(kID, "k", {}, 2, 2, 240, 0).targetFrameRate(), 120);
  EXPECT_EQ(TavrinCustomStreamRequest(kID, "k", {}, 2, 2, 120, 0).targetFrameRate(), 120);

  EXPECT_EQ(r.toJson().dump(),
            "{\"requestID\":\"6BA7B810-9DAD-11D1-80B4-00C04FD430C8\",\"kind\":\"board\",\"metadata\":{\"a\":\"1\"},"
            "\"displayWidth\":1,\"displayHeight\":1,\"targetFrameRate\":1,\"requiredPixelFormat\":7}");
  EXPECT_EQ(TavrinCustomStreamRequest::fromJson(r.toJson()), r);

  Json wide = r.toJson();
  wide["targetFrameRate"] = 240;
  wide["displayWidth"] = 0;
  auto decoded = TavrinCustomStreamRequest::fromJson(wide);
  EXPECT_EQ(decoded.targetFrameRate(), 240);
  EXPECT_EQ(decoded.displayWidth(), 0);
  for (const char* key : {"requestID", "kind", "metadata", "displayWidth", "displayHeight", "targetFrameRate",
                          "requiredPixelFormat"}) {
    SCOPED_TRACE(key);
    Json missing = r.toJson();
    missing.erase(key);
    EXPECT_THROW((void)TavrinCustomStreamRequest::fromJson(missing), platform::foundation::JsonDecodingError);
  }
  Json badFormat = r.toJson();
  badFormat["requiredPixelFormat"] = 4294967296.0;
  EXPECT_THROW((void)TavrinCustomStreamRequest::fromJson(badFormat), platform::foundation::JsonDecodingError);

  TavrinCustomStreamRequest other(kID, "board", {{"a", "1"}}, 0, -5, 0, 8);
  EXPECT_NE(other, r);
  EXPECT_NE(std::hash<TavrinCustomStreamRequest>{}(other), std::hash<TavrinCustomStreamRequest>{}(r));
}

TEST(TavrinCustomStreamRequestTest, PublicRequestOfTheStartMessage) {
  tavrin::wire::StartCustomStreamMessage message(kID, "camera", {{"lens", "wide"}}, 1920, 1080, 60);
  message.displayWidth = 0;
  message.displayHeight = -1;
  message.targetFrameRate = 240;
  message.bitrate = 9'000'000;
  auto request = publicRequest(message);
  EXPECT_EQ(request, TavrinCustomStreamRequest(kID, "camera", {{"lens", "wide"}}, 1, 1, 120, 0x42475241));
  message.targetFrameRate = 1;
  EXPECT_EQ(publicRequest(message).targetFrameRate(), 1);

  EXPECT_EQ(TavrinAdaptiveGovernorProtocol::revision, 2);
  ASSERT_EQ(TavrinAdaptiveGovernorProtocol::feedbackClasses.size(), 3u);
  EXPECT_EQ(TavrinAdaptiveGovernorProtocol::feedbackClasses[0], "hard");
  EXPECT_EQ(TavrinAdaptiveGovernorProtocol::feedbackClasses[2], "diagnostic");
  EXPECT_EQ(TavrinAdaptiveGovernorProtocol::legacyFallbackMode, "legacy-passive-fallback");
}

}  // namespace

#include "TavrinKit/model/TavrinCustomStreamFrame.hpp"

namespace {

TEST(TavrinCustomStreamFrameTest, ContentRectDirtyPercentageAndSink) {
  auto buffer = std::make_shared<platform::video::PixelBuffer>(1920, 1080, 0x42475241);
  const platform::video::MediaTime at{600, 600, platform::video::MediaTime::valid, 0};
  const platform::video::MediaTime step{10, 600, platform::video::MediaTime::valid, 0};
  tavrin::kit::TavrinCustomStreamFrame whole(buffer, at, step, std::nullopt, 150, false);
  EXPECT_EQ(whole.contentRect(), (tavrin::Rect{{0, 0}, {1920, 1080}}));
  EXPECT_EQ(whole.dirtyPercentage(), 100);
  EXPECT_EQ(whole.pixelBuffer().get(), buffer.get());
  tavrin::Rect part{{10, 20}, {30, 40}};
  EXPECT_EQ(tavrin::kit::TavrinCustomStreamFrame(buffer, at, step, part, -3, true).contentRect(), part);
  EXPECT_EQ(tavrin::kit::TavrinCustomStreamFrame(buffer, at, step, part, -3, true).dirtyPercentage(), 0);
  EXPECT_EQ(tavrin::kit::TavrinCustomStreamFrame(buffer, at, step, part, NAN, true).dirtyPercentage(), 100);
  EXPECT_EQ(tavrin::kit::TavrinCustomStreamFrame(buffer, at, step, part, 12.5f, true).dirtyPercentage(), 12.5f);

  int submitted = 0;
  tavrin::kit::TavrinCustomStreamFrameSink sink([&](const tavrin::kit::TavrinCustomStreamFrame& f) {
    ++submitted;
    EXPECT_EQ(f.presentationTime(), at);
  });
  sink.submit(whole);
  sink.submit(whole);
  EXPECT_EQ(submitted, 2);
}

}  // namespace
