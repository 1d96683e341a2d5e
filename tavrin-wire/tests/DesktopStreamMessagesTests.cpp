// The desktop stream bodies: start request, started message with its visible
// bounds and geometry contract, stop, cancel and failure, display and encoder
// changes. Key, type and width rules of every field are also checked against
// the independent Python checker (WireBodyCheckerTests).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/foundation/Json.hpp"
#include "tavrin-wire/desktop/DesktopStreamStartedMessage.hpp"
#include "tavrin-wire/desktop/DesktopStreamStopMessages.hpp"
#include "tavrin-wire/desktop/DisplayAndEncoderChangeMessages.hpp"
#include "tavrin-wire/desktop/StartDesktopStreamMessage.hpp"

namespace tavrin::wire {
namespace {

namespace pf = platform::foundation;
using media::TavrinVideoCodec;
using pf::UUID;

template <typename T>
T decodeDesktop(const std::string& text) {
  return T::fromJson(pf::parseJson(text));
}

template <typename T>
std::string reencodeDesktop(const std::string& text) {
  return pf::encodeJson(decodeDesktop<T>(text).toJson());
}

template <typename T>
bool refusesDesktop(const std::string& text) {
  try {
    (void)decodeDesktop<T>(text);
  } catch (const pf::JsonDecodingError&) {
    return true;
  }
  return false;
}

std::string uuidText(const UUID& id) { return pf::encodeJson(pf::jsonUUID(id)); }

// ----- start desktop stream -------------------------------------------------

const std::string kStartMinimal =
    R"({"startupRequestID":"6A1B0C2D-3E4F-4A5B-8C6D-7E8F90A1B2C3","displayWidth":2560,"displayHeight":1440,"targetFrameRate":60})";

TEST(StartDesktopStreamMessageTest, MinimalBodyHoldsOnlyTheFourRequiredFields) {
  const auto request = decodeDesktop<StartDesktopStreamMessage>(kStartMinimal);
  EXPECT_EQ(request.startupRequestID, *UUID::parse("6A1B0C2D-3E4F-4A5B-8C6D-7E8F90A1B2C3"));
  EXPECT_EQ(request.displayWidth, 2560);
  EXPECT_EQ(request.targetFrameRate, 60);
  StartDesktopStreamMessage expected{.startupRequestID = request.startupRequestID,
                                     .displayWidth = 2560,
                                     .displayHeight = 1440,
                                     .targetFrameRate = 60};
  EXPECT_EQ(request, expected);  // every optional field none
  EXPECT_EQ(pf::encodeJson(request.toJson()), kStartMinimal);
}

TEST(StartDesktopStreamMessageTest, DecodingRules) {
  const std::string head = kStartMinimal.substr(0, kStartMinimal.size() - 1);
  EXPECT_TRUE(refusesDesktop<StartDesktopStreamMessage>(
      R"({"startupRequestID":"6A1B0C2D-3E4F-4A5B-8C6D-7E8F90A1B2C3","displayWidth":1,"displayHeight":1})"));
  EXPECT_EQ(decodeDesktop<StartDesktopStreamMessage>(head + R"(,"codec":null})").codec, std::nullopt);
  EXPECT_EQ(decodeDesktop<StartDesktopStreamMessage>(head + R"(,"codec":"ap4h"})").codec, TavrinVideoCodec::proRes4444);
  EXPECT_TRUE(refusesDesktop<StartDesktopStreamMessage>(head + R"(,"codec":"hevc"})"));
  EXPECT_EQ(decodeDesktop<StartDesktopStreamMessage>(head + R"(,"mediaPacketFamily":"a-future-family"})").mediaPacketFamily,
            TavrinMediaPacketFamily("a-future-family"));
  EXPECT_TRUE(refusesDesktop<StartDesktopStreamMessage>(head + R"(,"dataPort":70000})"));
  EXPECT_EQ(decodeDesktop<StartDesktopStreamMessage>(head + R"(,"dataPort":65535})").dataPort, 65535);
  EXPECT_TRUE(refusesDesktop<StartDesktopStreamMessage>(
      head + R"(,"cursorPresentation":{"source":"Host","lockClientCursorWhenUsingTavrinCursor":true,"lockClientCursorWhenUsingHostCursor":false}})"));
  EXPECT_TRUE(refusesDesktop<StartDesktopStreamMessage>(head + R"(,"cursorPresentation":{"source":"host"}})"));
  // Values are carried as sent: nothing is clamped.
  const auto odd = decodeDesktop<StartDesktopStreamMessage>(head + R"(,"keyFrameInterval":-4,"scaleFactor":0,"compressionQualityCeiling":7.5})");
  EXPECT_EQ(odd.keyFrameInterval, -4);
  EXPECT_EQ(odd.scaleFactor, 0.0);
  EXPECT_EQ(odd.compressionQualityCeiling, 7.5f);
}

TEST(StartDesktopStreamMessageTest, CopyingKeepsEveryFieldButTheRequestIDAndAGivenFrameRate) {
  StartDesktopStreamMessage source{.displayWidth = 1920, .displayHeight = 1080, .targetFrameRate = 120};
  source.cursorPresentation = TavrinDesktopCursorPresentation::simulatedCursor();
  source.codec = TavrinVideoCodec::pyrowave;
  source.desktopGeometrySceneIdentity = "scene";
  source.hostBufferDepth = media::TavrinHostBufferDepth::maximum;

  const auto fresh = StartDesktopStreamMessage::copying(source, std::nullopt, std::nullopt);
  EXPECT_NE(fresh.startupRequestID, source.startupRequestID);
  auto expected = source;
  expected.startupRequestID = fresh.startupRequestID;
  EXPECT_EQ(fresh, expected);

  const auto id = UUID::random();
  const auto slower = StartDesktopStreamMessage::copying(source, id, 30);
  EXPECT_EQ(slower.startupRequestID, id);
  EXPECT_EQ(slower.targetFrameRate, 30);
  EXPECT_EQ(slower.codec, TavrinVideoCodec::pyrowave);

  // Two requests built in code get different identifiers.
  EXPECT_NE(StartDesktopStreamMessage{}.startupRequestID, StartDesktopStreamMessage{}.startupRequestID);
}

TEST(StartDesktopStreamMessageTest, HostBufferingResolvesToFreshestFrameAndStandardWhenAbsent) {
  StartDesktopStreamMessage request{.displayWidth = 1, .displayHeight = 1, .targetFrameRate = 1};
  EXPECT_EQ(request.resolvedHostBufferingPolicy(), media::TavrinHostBufferingPolicy::freshestFrame);
  EXPECT_EQ(request.resolvedHostBufferDepth(), media::TavrinHostBufferDepth::standard);
  request.hostBufferingPolicy = media::TavrinHostBufferingPolicy::stability;
  request.hostBufferDepth = media::TavrinHostBufferDepth::minimal;
  EXPECT_EQ(request.resolvedHostBufferingPolicy(), media::TavrinHostBufferingPolicy::stability);
  EXPECT_EQ(request.resolvedHostBufferDepth(), media::TavrinHostBufferDepth::minimal);
}

TEST(StartDesktopStreamMessageTest, NonFiniteScaleIsRefusedOnEncoding) {
  StartDesktopStreamMessage request{.displayWidth = 1, .displayHeight = 1, .targetFrameRate = 1};
  request.streamScale = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW((void)request.toJson(), pf::JsonEncodingError);
  request.streamScale.reset();
  request.compressionQualityCeiling = std::numeric_limits<float>::infinity();
  EXPECT_THROW((void)request.toJson(), pf::JsonEncodingError);
}

// ----- desktop stream started -----------------------------------------------

const std::string kStartedMinimal =
    R"({"streamID":4,"desktopSessionID":"0C4A4D1E-6B43-4F31-9D2A-4C5D6E7F8091","width":2560,"height":1440,"frameRate":60,"codec":"hvc1","displayCount":1,"captureSource":"virtualDisplay","allowsClientResize":true})";

DesktopStreamStartedMessage started(std::int64_t width = 2560, std::int64_t height = 1440) {
  return {.streamID = 4, .desktopSessionID = UUID::random(), .width = width, .height = height, .frameRate = 60,
          .codec = TavrinVideoCodec::hevc, .displayCount = 1};
}

TEST(DesktopStreamStartedMessageTest, RequiredKeysAndEnumerations) {
  const auto message = decodeDesktop<DesktopStreamStartedMessage>(kStartedMinimal);
  EXPECT_EQ(message.captureSource, TavrinDesktopCaptureSource::virtualDisplay);
  EXPECT_FALSE(message.transitionPhase || message.presentationRole || message.dimensionToken ||
               message.desktopGeometryContractID || message.desktopVisibleBoundsX);
  EXPECT_EQ(pf::encodeJson(message.toJson()), kStartedMinimal);

  auto with = [&](const std::string& from, const std::string& to) {
    std::string text = kStartedMinimal;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Defaults of the builder are no defaults of the decoder.
  EXPECT_TRUE(refusesDesktop<DesktopStreamStartedMessage>(with(R"(,"captureSource":"virtualDisplay")", "")));
  EXPECT_TRUE(refusesDesktop<DesktopStreamStartedMessage>(with(R"(,"allowsClientResize":true)", "")));
  EXPECT_EQ(decodeDesktop<DesktopStreamStartedMessage>(with("virtualDisplay", "mainDisplayFallback")).captureSource,
            TavrinDesktopCaptureSource::mainDisplayFallback);
  EXPECT_TRUE(refusesDesktop<DesktopStreamStartedMessage>(with("virtualDisplay", "mainDisplay")));
  const std::string tail = kStartedMinimal.substr(0, kStartedMinimal.size() - 1);
  EXPECT_EQ(decodeDesktop<DesktopStreamStartedMessage>(tail + R"(,"presentationRole":null})").presentationRole, std::nullopt);
  EXPECT_EQ(decodeDesktop<DesktopStreamStartedMessage>(tail + R"(,"presentationRole":"appStreamPlaceholder"})").presentationRole,
            TavrinDesktopPresentationRole::appStreamPlaceholder);
  EXPECT_TRUE(refusesDesktop<DesktopStreamStartedMessage>(tail + R"(,"transitionOutcome":"grew"})"));
  EXPECT_EQ(decodeDesktop<DesktopStreamStartedMessage>(tail + R"(,"transitionOutcome":"rolledBack"})").transitionOutcome,
            TavrinDesktopTransitionOutcome::rolledBack);
  EXPECT_TRUE(refusesDesktop<DesktopStreamStartedMessage>(tail + R"(,"dimensionToken":65536})"));
  EXPECT_TRUE(refusesDesktop<DesktopStreamStartedMessage>(tail + R"(,"desktopPresentationGeneration":-1})"));
  EXPECT_EQ(decodeDesktop<DesktopStreamStartedMessage>(tail + R"(,"desktopPresentationGeneration":18446744073709551615})")
                .desktopPresentationGeneration,
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(decodeDesktop<DesktopStreamStartedMessage>(tail + R"(,"mediaPacketFamily":"x"})").mediaPacketFamily,
            TavrinMediaPacketFamily("x"));
}

TEST(DesktopStreamStartedMessageTest, PresentationSizeFallsBackSideBySide) {
  auto message = started();
  EXPECT_EQ(message.presentationSize(), (Size{2560, 1440}));
  message.presentationWidth = 1280;
  EXPECT_EQ(message.presentationSize(), (Size{1280, 1440}));
  message.presentationHeight = 720;
  message.presentationWidth.reset();
  EXPECT_EQ(message.presentationSize(), (Size{2560, 720}));
}

TEST(DesktopStreamStartedMessageTest, VisibleBoundsAndReferenceSizeNeedPositiveExtents) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    const char* name;
    std::optional<double> x, y, width, height;
    std::optional<Rect> bounds;
  };
  const Row rows[] = {
      {"zero height", 0, 0, 1920, 0, std::nullopt},
      {"negative origin kept", -100, 50, 800, 600, Rect{{-100, 50}, {800, 600}}},
      {"negative width", 0, 0, -10, 5, std::nullopt},
      {"NaN width", 0, 0, nan, 5, std::nullopt},
      {"missing y", 0, std::nullopt, 10, 5, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto message = started();
    message.desktopVisibleBoundsX = row.x;
    message.desktopVisibleBoundsY = row.y;
    message.desktopVisibleBoundsWidth = row.width;
    message.desktopVisibleBoundsHeight = row.height;
    EXPECT_EQ(message.desktopVisibleBounds(), row.bounds);
    EXPECT_EQ(message.desktopVisibleBoundsReferenceSize(), std::nullopt);  // never consulted
  }
  auto message = started();
  message.desktopVisibleBoundsReferenceWidth = 1920;
  EXPECT_EQ(message.desktopVisibleBoundsReferenceSize(), std::nullopt);
  message.desktopVisibleBoundsReferenceHeight = 0;
  EXPECT_EQ(message.desktopVisibleBoundsReferenceSize(), std::nullopt);
  message.desktopVisibleBoundsReferenceHeight = 1080;
  EXPECT_EQ(message.desktopVisibleBoundsReferenceSize(), (Size{1920, 1080}));
}

TEST(DesktopStreamStartedMessageTest, SettingVisibleBoundsStandardisesOrClearsAllSix) {
  auto message = started();
  message.setDesktopVisibleBounds(Rect{{100, 100}, {-40, 30}}, Size{1920, 1080});
  EXPECT_EQ(message.desktopVisibleBoundsX, 60);
  EXPECT_EQ(message.desktopVisibleBoundsY, 100);
  EXPECT_EQ(message.desktopVisibleBoundsWidth, 40);
  EXPECT_EQ(message.desktopVisibleBoundsHeight, 30);
  EXPECT_EQ(message.desktopVisibleBoundsReferenceWidth, 1920);
  EXPECT_EQ(message.desktopVisibleBoundsReferenceHeight, 1080);
  EXPECT_EQ(message.desktopVisibleBounds(), (Rect{{60, 100}, {40, 30}}));

  struct Row {
    const char* name;
    std::optional<Rect> bounds;
    std::optional<Size> size;
  };
  const Row clearing[] = {
      {"no rectangle", std::nullopt, Size{1920, 1080}},
      {"no size", Rect{{0, 0}, {10, 10}}, std::nullopt},
      {"size of width 0", Rect{{0, 0}, {10, 10}}, Size{0, 1080}},
      {"negative size height", Rect{{0, 0}, {10, 10}}, Size{1920, -1}},
      {"empty rectangle", Rect{{5, 5}, {0, 10}}, Size{1920, 1080}},
  };
  for (const auto& row : clearing) {
    SCOPED_TRACE(row.name);
    auto cleared = message;
    cleared.setDesktopVisibleBounds(row.bounds, row.size);
    EXPECT_FALSE(cleared.desktopVisibleBoundsX || cleared.desktopVisibleBoundsY || cleared.desktopVisibleBoundsWidth ||
                 cleared.desktopVisibleBoundsHeight || cleared.desktopVisibleBoundsReferenceWidth ||
                 cleared.desktopVisibleBoundsReferenceHeight);
    EXPECT_EQ(cleared.width, message.width);
  }
}

TEST(DesktopStreamStartedMessageTest, GeometryContract) {
  auto message = started();
  message.desktopGeometrySceneIdentity = "scene";
  message.desktopGeometryDisplayPixelWidth = 5120;
  message.desktopGeometryRefreshTargetHz = 120;
  EXPECT_EQ(message.streamReadyDesktopGeometryContract(), std::nullopt);  // no contract identifier

  auto bare = started();
  bare.desktopGeometryContractID = UUID::random();
  bare.presentationWidth = 1280;
  const auto contract = bare.streamReadyDesktopGeometryContract();
  ASSERT_TRUE(contract);
  EXPECT_EQ(contract->contractID(), *bare.desktopGeometryContractID);
  EXPECT_EQ(contract->sceneIdentity(), std::nullopt);
  EXPECT_EQ(contract->logicalWidth(), 1280);
  EXPECT_EQ(contract->logicalHeight(), 1440);
  EXPECT_EQ(contract->displayPixelWidth(), 2560);
  EXPECT_EQ(contract->displayPixelHeight(), 1440);
  EXPECT_EQ(contract->encodedPixelWidth(), 2560);
  EXPECT_EQ(contract->encodedPixelHeight(), 1440);
  EXPECT_EQ(contract->refreshTargetHz(), std::nullopt);

  message.desktopGeometryContractID = UUID::random();
  message.desktopGeometryEncodedPixelHeight = 2160;
  const auto full = message.streamReadyDesktopGeometryContract();
  EXPECT_EQ(full->sceneIdentity(), "scene");
  EXPECT_EQ(full->displayPixelWidth(), 5120);
  EXPECT_EQ(full->encodedPixelHeight(), 2160);
  EXPECT_EQ(full->refreshTargetHz(), 120);

  struct Row {
    std::optional<std::string> scene;
    std::optional<std::int64_t> refresh;
    std::optional<std::string> contractScene;
    std::optional<std::int64_t> contractRefresh;
  };
  const Row rows[] = {{"", 0, std::nullopt, 1}, {"s", -5, "s", 1}, {std::nullopt, 120, std::nullopt, 120},
                      {"x", 1, "x", 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.scene.value_or("none") + " " + std::to_string(row.refresh.value_or(-1)));
    auto m = bare;
    m.desktopGeometrySceneIdentity = row.scene;
    m.desktopGeometryRefreshTargetHz = row.refresh;
    const auto c = m.streamReadyDesktopGeometryContract();
    EXPECT_EQ(c->sceneIdentity(), row.contractScene);
    EXPECT_EQ(c->refreshTargetHz(), row.contractRefresh);
  }
}

// The logical size comes from the integers themselves: a width of 2^63-1 would
// overflow a conversion back from floating point, and values above 2^53 would
// lose their low bits.
TEST(DesktopStreamStartedMessageTest, GeometryContractCarriesBoundaryWidthsExactly) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  const std::int64_t boundaries[] = {max, max - 1, min, min + 1, (std::int64_t{1} << 53) + 1, -((std::int64_t{1} << 53) + 1), 0};
  for (auto value : boundaries) {
    SCOPED_TRACE(value);
    const std::string body = R"({"streamID":1,"desktopSessionID":"0C4A4D1E-6B43-4F31-9D2A-4C5D6E7F8091","width":)" +
                             std::to_string(value) + R"(,"height":1,"frameRate":60,"codec":"avc1","displayCount":1,)"
                             R"("captureSource":"virtualDisplay","allowsClientResize":false,"presentationHeight":)" +
                             std::to_string(value) + R"(,"desktopGeometryContractID":"0C4A4D1E-6B43-4F31-9D2A-4C5D6E7F8092"})";
    const auto message = decodeDesktop<DesktopStreamStartedMessage>(body);
    const auto contract = message.streamReadyDesktopGeometryContract();
    ASSERT_TRUE(contract);
    EXPECT_EQ(contract->logicalWidth(), value);
    EXPECT_EQ(contract->logicalHeight(), value);
    EXPECT_EQ(contract->displayPixelWidth(), value);
    EXPECT_EQ(contract->encodedPixelWidth(), value);
    EXPECT_EQ(contract->displayPixelHeight(), 1);
  }
}

// ----- stop, cancel and failure --------------------------------------------

TEST(DesktopStreamStopMessagesTest, DecodingRules) {
  const UUID session = UUID::random();
  const std::string s = uuidText(session);
  const auto stopped = decodeDesktop<DesktopStreamStoppedMessage>(R"({"streamID":2,"desktopSessionID":)" + s + R"(,"reason":"hostShutdown"})");
  EXPECT_EQ(stopped.reason, DesktopStreamStopReason::hostShutdown);
  EXPECT_EQ(stopped.desktopSessionID, session);
  EXPECT_TRUE(refusesDesktop<DesktopStreamStoppedMessage>(R"({"streamID":2,"desktopSessionID":)" + s + R"(,"reason":"timeout"})"));
  EXPECT_TRUE(refusesDesktop<DesktopStreamStoppedMessage>(R"({"streamID":2,"desktopSessionID":)" + s + "}"));
  EXPECT_TRUE(refusesDesktop<StopDesktopStreamMessage>(R"({"streamID":2})"));
  EXPECT_EQ(decodeDesktop<StopDesktopStreamMessage>(R"({"streamID":65535,"desktopSessionID":)" + s + "}").streamID, 65535);

  const std::string presentation =
      R"({"source":"host","lockClientCursorWhenUsingTavrinCursor":true,"lockClientCursorWhenUsingHostCursor":false})";
  const auto change = decodeDesktop<DesktopCursorPresentationChangeMessage>(R"({"streamID":3,"cursorPresentation":)" + presentation + "}");
  EXPECT_EQ(change.cursorPresentation, (TavrinDesktopCursorPresentation{TavrinDesktopCursorSource::host, true, false}));
  EXPECT_TRUE(refusesDesktop<DesktopCursorPresentationChangeMessage>(R"({"streamID":3})"));

  // 65536 fails each of the three that carry a stream ID.
  EXPECT_TRUE(refusesDesktop<StopDesktopStreamMessage>(R"({"streamID":65536,"desktopSessionID":)" + s + "}"));
  EXPECT_TRUE(refusesDesktop<DesktopStreamStoppedMessage>(R"({"streamID":65536,"desktopSessionID":)" + s + R"(,"reason":"error"})"));
  EXPECT_TRUE(refusesDesktop<DesktopCursorPresentationChangeMessage>(R"({"streamID":65536,"cursorPresentation":)" + presentation + "}"));

  EXPECT_EQ(decodeDesktop<DesktopStreamFailedMessage>(R"({"reason":""})").reason, "");
  EXPECT_TRUE(refusesDesktop<DesktopStreamFailedMessage>(R"({})"));
}

TEST(DesktopStreamStopMessagesTest, CancelCarriesOnlyWhatIsPresent) {
  const auto empty = decodeDesktop<CancelStreamSetupMessage>("{}");
  EXPECT_EQ(empty, CancelStreamSetupMessage{});
  EXPECT_EQ(pf::encodeJson(empty.toJson()), "{}");
  EXPECT_EQ(decodeDesktop<CancelStreamSetupMessage>(R"({"kind":null})").kind, std::nullopt);
  EXPECT_EQ(decodeDesktop<CancelStreamSetupMessage>(R"({"kind":"custom"})").kind, StreamSetupKind::custom);
  EXPECT_TRUE(refusesDesktop<CancelStreamSetupMessage>(R"({"kind":"window"})"));
  const CancelStreamSetupMessage app{UUID::random(), StreamSetupKind::app, UUID::random()};
  EXPECT_EQ(CancelStreamSetupMessage::fromJson(app.toJson()), app);
  EXPECT_EQ(reencodeDesktop<CancelStreamSetupMessage>(R"({"kind":"desktop"})"), R"({"kind":"desktop"})");
}

// ----- display and encoder changes -----------------------------------------

TEST(DisplayAndEncoderChangeMessagesTest, OptionalFieldsStayAbsentAndValuesAreUnchecked) {
  const std::string minimal = R"({"streamID":7,"displayWidth":-1,"displayHeight":0})";
  const auto change = decodeDesktop<DisplayResolutionChangeMessage>(minimal);
  EXPECT_EQ(change.displayWidth, -1);
  EXPECT_FALSE(change.transitionID || change.requestedDisplayScaleFactor || change.requestedStreamScale ||
               change.encoderMaxWidth || change.encoderMaxHeight || change.desktopGeometryContractID ||
               change.desktopGeometrySceneIdentity || change.desktopGeometryRefreshTargetHz);
  EXPECT_EQ(pf::encodeJson(change.toJson()), minimal);
  EXPECT_EQ(reencodeDesktop<DisplayResolutionChangeMessage>(R"({"streamID":7,"displayWidth":-1,"displayHeight":0,"transitionID":null})"),
            minimal);
  EXPECT_TRUE(refusesDesktop<DisplayResolutionChangeMessage>(R"({"streamID":65536,"displayWidth":1,"displayHeight":1})"));
  EXPECT_TRUE(refusesDesktop<DisplayResolutionChangeMessage>(R"({"streamID":1,"displayWidth":1.5,"displayHeight":1})"));
  EXPECT_TRUE(refusesDesktop<DisplayResolutionChangeMessage>(R"({"streamID":1,"displayWidth":1,"displayHeight":1,"transitionID":"x"})"));

  EXPECT_TRUE(refusesDesktop<StreamRefreshRateChangeMessage>(R"({"streamID":1,"maxRefreshRate":120})"));
  EXPECT_FALSE((StreamRefreshRateChangeMessage{.streamID = 1, .maxRefreshRate = 120}.forceDisplayRefresh));
  EXPECT_EQ(reencodeDesktop<StreamRefreshRateChangeMessage>(R"({"streamID":1,"maxRefreshRate":0,"forceDisplayRefresh":true})"),
            R"({"streamID":1,"maxRefreshRate":0,"forceDisplayRefresh":true})");
  EXPECT_EQ(reencodeDesktop<StreamScaleChangeMessage>(R"({"streamID":1,"streamScale":-0.5})"), R"({"streamID":1,"streamScale":-0.5})");

  EXPECT_EQ(reencodeDesktop<StreamEncoderSettingsChangeMessage>(R"({"streamID":9})"), R"({"streamID":9})");
  EXPECT_TRUE(refusesDesktop<StreamEncoderSettingsChangeMessage>(R"({"streamID":9,"colorDepth":"deep"})"));
  EXPECT_EQ(decodeDesktop<StreamEncoderSettingsChangeMessage>(R"({"streamID":9,"colorDepth":"ultra","bitrate":0})").colorDepth,
            media::TavrinStreamColorDepth::ultra);
}

}  // namespace
}  // namespace tavrin::wire
