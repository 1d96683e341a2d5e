// The stream-level bodies: envelope, cursor, custom stream, host asset, stream options and window streams.
#include <gtest/gtest.h>

#include <unordered_set>

#include "platform/foundation/Json.hpp"
#include "tavrin-wire/CursorMessages.hpp"
#include "tavrin-wire/CustomStreamMessages.hpp"
#include "tavrin-wire/HostAssetMessages.hpp"
#include "tavrin-wire/RemoteClientStreamOptionsMessages.hpp"
#include "tavrin-wire/TavrinFeatureEnvelope.hpp"
#include "tavrin-wire/ControlMessage.hpp"
#include "tavrin-wire/windows/StartStreamMessage.hpp"
#include "tavrin-wire/windows/WindowStreamLifecycleMessages.hpp"

namespace tavrin::wire {
namespace {

namespace pf = platform::foundation;
using media::TavrinVideoCodec;

template <typename T>
T decodeStream(const std::string& text) {
  return T::fromJson(pf::parseJson(text));
}

template <typename T>
std::string reencodeStream(const std::string& text) {
  return pf::encodeJson(decodeStream<T>(text).toJson());
}

TEST(TavrinFeatureEnvelopeTest, IdentityEqualityAndCoding) {
  const auto id = UUID::random();
  TavrinFeatureEnvelope empty{TavrinControlFeature("agent-lane"), 0, id, {}};
  EXPECT_EQ(pf::encodeJson(empty.toJson()["payload"]), "\"\"");
  EXPECT_EQ(TavrinFeatureEnvelope::fromJson(empty.toJson()), empty);
  auto other = empty;
  other.payload = {1};
  EXPECT_NE(other, empty);
  auto newer = empty;
  newer.schemaVersion = 2;
  EXPECT_EQ(newer.id(), empty.id());
  EXPECT_NE(newer, empty);
  std::unordered_set<TavrinFeatureEnvelope> set{empty, other, newer, empty};
  EXPECT_EQ(set.size(), 3u);
  const std::string messageID = pf::encodeJson(pf::jsonUUID(id));
  EXPECT_THROW((void)decodeStream<TavrinFeatureEnvelope>(R"({"feature":"x","messageID":)" + messageID + R"(,"payload":""})"),
               pf::JsonDecodingError);
  EXPECT_THROW((void)decodeStream<TavrinFeatureEnvelope>(R"({"feature":"x","schemaVersion":65536,"messageID":)" + messageID +
                                                   R"(,"payload":""})"),
               pf::JsonDecodingError);
}

TEST(CursorMessagesTest, ShapesAreNumberedZeroToTwentyTwo) {
  EXPECT_EQ(cursorTypeFromRawValue(0), TavrinCursorType::arrow);
  EXPECT_EQ(cursorTypeFromRawValue(22), TavrinCursorType::resizeNWSE);
  EXPECT_EQ(cursorTypeFromRawValue(23), std::nullopt);
  EXPECT_EQ(cursorTypeFromRawValue(-1), std::nullopt);
  EXPECT_THROW((void)decodeStream<CursorUpdateMessage>(R"({"streamID":1,"cursorType":23,"isVisible":true})"), pf::JsonDecodingError);
  EXPECT_THROW((void)decodeStream<CursorUpdateMessage>(R"({"streamID":1,"cursorType":"arrow","isVisible":true})"),
               pf::JsonDecodingError);
  EXPECT_THROW((void)decodeStream<CursorUpdateMessage>(R"({"streamID":1,"cursorType":0})"), pf::JsonDecodingError);
  EXPECT_EQ(decodeStream<CursorUpdateMessage>(R"({"streamID":65535,"cursorType":5,"isVisible":false})").cursorType,
            TavrinCursorType::pointingHand);
  EXPECT_THROW((void)decodeStream<CursorPositionUpdateMessage>(R"({"streamID":65536,"normalizedX":0,"normalizedY":0,"isVisible":true})"),
               pf::JsonDecodingError);
  const std::string position = R"({"streamID":2,"normalizedX":1.5,"normalizedY":-0.25,"isVisible":true})";
  EXPECT_EQ(reencodeStream<CursorPositionUpdateMessage>(position), position);
  EXPECT_EQ(pf::encodeJson(CursorPositionUpdateMessage{1, 0.1f, 0.3f, true}.toJson()),
            R"({"streamID":1,"normalizedX":0.1,"normalizedY":0.3,"isVisible":true})");
  EXPECT_THROW((void)CursorPositionUpdateMessage({1, std::numeric_limits<float>::infinity(), 0, true}).toJson(),
               pf::JsonEncodingError);
}

TEST(CustomStreamMessagesTest, ConstructorClampsAndDecodingStoresAsRead) {
  const auto id = UUID::random();
  StartCustomStreamMessage small(id, "camera", {}, 0, -5, 0);
  EXPECT_EQ(small.displayWidth, 1);
  EXPECT_EQ(small.displayHeight, 1);
  EXPECT_EQ(small.targetFrameRate, 1);
  EXPECT_EQ(StartCustomStreamMessage(id, "camera", {}, 1, 1, 240).targetFrameRate, 120);
  EXPECT_EQ(StartCustomStreamMessage(id, "camera", {}, 1, 1, 120).targetFrameRate, 120);
  EXPECT_EQ(StartCustomStreamMessage(id, "camera", {}, 1, 1, 60).targetFrameRate, 60);
  auto written = small.toJson();
  std::vector<std::string> keys;
  for (auto it = written.begin(); it != written.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"startupRequestID", "kind", "metadata", "displayWidth", "displayHeight",
                                            "targetFrameRate"}));

  written["displayWidth"] = 0;
  written["targetFrameRate"] = 240;
  auto read = StartCustomStreamMessage::fromJson(written);
  EXPECT_EQ(read.displayWidth, 0);
  EXPECT_EQ(read.targetFrameRate, 240);
  EXPECT_EQ(read.resolvedHostBufferingPolicy(), media::TavrinHostBufferingPolicy::freshestFrame);
  EXPECT_EQ(read.resolvedHostBufferDepth(), media::TavrinHostBufferDepth::standard);
  written["hostBufferDepth"] = "minimal";
  written["codec"] = nullptr;
  read = StartCustomStreamMessage::fromJson(written);
  EXPECT_EQ(read.resolvedHostBufferDepth(), media::TavrinHostBufferDepth::minimal);
  EXPECT_EQ(read.codec, std::nullopt);
  written["codec"] = "hevc";
  EXPECT_THROW((void)StartCustomStreamMessage::fromJson(written), pf::JsonDecodingError);
  written.erase("codec");
  written["metadata"] = Json::object();
  EXPECT_TRUE(StartCustomStreamMessage::fromJson(written).metadata.empty());
  written.erase("metadata");
  EXPECT_THROW((void)StartCustomStreamMessage::fromJson(written), pf::JsonDecodingError);
  StartCustomStreamMessage scaled(id, "camera", {}, 1, 1, 1, std::nan(""));
  EXPECT_THROW((void)scaled.toJson(), pf::JsonEncodingError);
}

TEST(CustomStreamMessagesTest, StartedAndStoppedReplies) {
  TavrinCustomStreamStartedMessage started{UUID::random(), 4, media::TavrinCustomStreamDescriptor("camera", "Camera", {}, 1, 1, 30, true),
                                           1280, 720, 30, TavrinVideoCodec::h264, std::nullopt, std::nullopt, std::nullopt};
  auto withToken = started;
  withToken.dimensionToken = 0;
  EXPECT_NE(started, withToken);
  EXPECT_EQ(TavrinCustomStreamStartedMessage::fromJson(withToken.toJson()), withToken);
  auto body = started.toJson();
  body["descriptor"].erase("supportsInput");
  EXPECT_THROW((void)TavrinCustomStreamStartedMessage::fromJson(body), pf::JsonDecodingError);
  EXPECT_THROW((void)decodeStream<TavrinCustomStreamStoppedMessage>(R"({"streamID":1,"reason":"ClientRequested"})"),
               pf::JsonDecodingError);
  EXPECT_EQ(decodeStream<TavrinCustomStreamStoppedMessage>(R"({"streamID":1,"reason":"clientRequested"})"),
            (TavrinCustomStreamStoppedMessage{1, TavrinCustomStreamStoppedReason::clientRequested}));
  EXPECT_EQ(pf::fromRawValue<TavrinCustomStreamStoppedReason>("error"), TavrinCustomStreamStoppedReason::error);
}

TEST(HostAssetMessagesTest, OptionalKeysAndTheIconCap) {
  EXPECT_EQ(reencodeStream<HostHardwareIconMessage>(R"({"pngData":"iVBORw=="})"), R"({"pngData":"iVBORw=="})");
  EXPECT_THROW((void)decodeStream<HostHardwareIconMessage>(R"({"iconName":"x"})"), pf::JsonDecodingError);
  auto wallpaper = decodeStream<HostWallpaperMessage>(R"({"pixelWidth":0,"pixelHeight":0,"errorMessage":"No wallpaper"})");
  EXPECT_FALSE(wallpaper.requestID || wallpaper.imageData);
  EXPECT_THROW((void)decodeStream<HostWallpaperMessage>(R"({"pixelHeight":0,"errorMessage":"x"})"), pf::JsonDecodingError);
  EXPECT_THROW((void)decodeStream<HostWallpaperMessage>(R"({"pixelWidth":1,"pixelHeight":1,"imageData":"not base64"})"),
               pf::JsonDecodingError);
  EXPECT_EQ(reencodeStream<HostApplicationRestartResultMessage>(R"({"accepted":false,"message":""})"),
            R"({"accepted":false,"message":""})");

  // Base64 grows a 3 MiB PNG to the whole 4 MiB cap before the braces and key are counted.
  for (std::size_t size : {3'145'700u, 3'145'728u}) {
    SCOPED_TRACE(size);
    auto frame = ControlMessage::withContent(ControlMessageType::hostHardwareIcon,
                                             HostHardwareIconMessage{pf::Bytes(size, 0x89), {}, {}, {}})
                     .serialize();
    auto result = ControlMessage::deserialize(frame);
    if (size == 3'145'700u) EXPECT_NE(result.success(), nullptr);
    else EXPECT_NE(result.invalidFrame(), nullptr);
  }
}

TEST(RemoteClientStreamOptionsTest, StateAndCommandBodies) {
  EXPECT_EQ(reencodeStream<RemoteClientStreamOptionsCommandMessage>("{}"), "{}");
  EXPECT_THROW((void)decodeStream<RemoteClientStreamOptionsStateMessage>("{}"), pf::JsonDecodingError);
  EXPECT_THROW((void)decodeStream<RemoteClientStreamOptionsStateMessage>(
                   R"({"displayMode":"inStream","statusOverlayEnabled":true,"desktopCursorLockMode":"on"})"),
               pf::JsonDecodingError);
  EXPECT_THROW((void)decodeStream<RemoteClientStreamOptionsStateMessage>(
                   R"({"displayMode":"menuBar","statusOverlayEnabled":true,"desktopCursorLockAvailable":true,"desktopCursorLockMode":"on"})"),
               pf::JsonDecodingError);
  RemoteClientStreamOptionsCommandMessage stop;
  stop.stopDesktopStream = true;
  EXPECT_EQ(pf::encodeJson(stop.toJson()), R"({"stopDesktopStream":true})");
  EXPECT_EQ(decodeStream<RemoteClientStreamOptionsCommandMessage>(R"({"desktopCursorLockMode":null})").desktopCursorLockMode,
            std::nullopt);
  // The lock mode's secondary case travels as "secondary_only".
  EXPECT_EQ(decodeStream<RemoteClientStreamOptionsCommandMessage>(R"({"desktopCursorLockMode":"secondary_only"})").desktopCursorLockMode,
            TavrinDesktopCursorLockMode::secondaryOnly);
  EXPECT_THROW((void)decodeStream<RemoteClientStreamOptionsCommandMessage>(R"({"desktopCursorLockMode":"secondaryOnly"})"),
               pf::JsonDecodingError);
  EXPECT_THROW((void)decodeStream<RemoteClientStreamOptionsCommandMessage>(
                   R"({"desktopCursorPresentation":{"lockClientCursorWhenUsingTavrinCursor":true,"lockClientCursorWhenUsingHostCursor":true}})"),
               pf::JsonDecodingError);
}

TEST(StartStreamMessageTest, CarriesValuesUnchanged) {
  auto minimal = decodeStream<StartStreamMessage>(R"({"windowID":42,"targetFrameRate":60})");
  EXPECT_EQ(pf::encodeJson(minimal.toJson()), R"({"windowID":42,"targetFrameRate":60})");
  EXPECT_EQ(minimal.resolvedHostBufferingPolicy(), media::TavrinHostBufferingPolicy::freshestFrame);
  EXPECT_EQ(minimal.resolvedHostBufferDepth(), media::TavrinHostBufferDepth::standard);
  EXPECT_EQ(decodeStream<StartStreamMessage>(R"({"windowID":4294967295,"targetFrameRate":60,"codec":"hvc1"})").codec,
            TavrinVideoCodec::hevc);
  for (const char* bad : {R"({"windowID":42})", R"({"windowID":null,"targetFrameRate":60})",
                          R"({"windowID":4294967296,"targetFrameRate":60})", R"({"windowID":-1,"targetFrameRate":60})",
                          R"({"windowID":1,"targetFrameRate":60,"codec":"hevc"})"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW((void)decodeStream<StartStreamMessage>(bad), pf::JsonDecodingError);
  }
  StartStreamMessage builtStart(7, 30, 2.0, 1920, 1080, 60, 3, media::TavrinStreamColorDepth::pro, 1'000'000,
                           media::TavrinStreamLatencyMode::balanced, media::TavrinHostBufferingPolicy::freshestFrame,
                           media::TavrinHostBufferDepth::standard, true, media::TavrinAdaptiveStreamPriority::balanced,
                           false, false, 1.0, std::nullopt, 0.5f, 1400, TavrinNetworkPathKind::wired,
                           media::TavrinMediaPathProfile::wired, "sig", std::nullopt, std::nullopt, TavrinVideoCodec::h264);
  EXPECT_FALSE(builtStart.bitrateAdaptationCeiling || builtStart.encoderMaxWidth || builtStart.encoderMaxHeight || builtStart.upscalingMode);
  EXPECT_EQ(builtStart.resolvedHostBufferDepth(), media::TavrinHostBufferDepth::standard);
  builtStart.upscalingMode = media::TavrinUpscalingMode::spatial;
  builtStart.encoderMaxWidth = 3840;
  auto json = builtStart.toJson();
  EXPECT_EQ(json["upscalingMode"], "spatial");
  EXPECT_EQ(json["encoderMaxWidth"], 3840);
  EXPECT_EQ(pf::encodeJson(StartStreamMessage::fromJson(json).toJson()), pf::encodeJson(json));
}

TEST(WindowStreamLifecycleTest, StopReadyAndUpdateBodies) {
  EXPECT_THROW((void)decodeStream<StopStreamMessage>(R"({"streamID":1})"), pf::JsonDecodingError);
  EXPECT_EQ(reencodeStream<StopStreamMessage>(R"({"streamID":1,"minimizeWindow":false})"), R"({"streamID":1,"minimizeWindow":false})");
  EXPECT_EQ(decodeStream<StopStreamMessage>(R"({"streamID":1,"minimizeWindow":true,"origin":"remoteCommand"})").origin,
            StopStreamOrigin::remoteCommand);
  EXPECT_THROW((void)decodeStream<StopStreamMessage>(R"({"streamID":1,"minimizeWindow":true,"origin":"RemoteCommand"})"),
               pf::JsonDecodingError);
  EXPECT_EQ(decodeStream<StreamStartedMessage>(R"({"streamID":1,"windowID":2,"width":3,"height":4,"frameRate":5,"codec":"avc1"})")
                .startupAttemptID,
            std::nullopt);
  EXPECT_THROW((void)decodeStream<StreamStartedMessage>(
                   R"({"streamID":1,"windowID":2,"width":3,"height":4,"frameRate":5,"codec":"avc1","dimensionToken":65536})"),
               pf::JsonDecodingError);
  EXPECT_THROW((void)decodeStream<StreamReadyMessage>(R"({"streamID":1,"kind":"window"})"), pf::JsonDecodingError);
  const std::string ready = R"({"streamID":1,"startupAttemptID":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","kind":)";
  EXPECT_EQ(decodeStream<StreamReadyMessage>(ready + R"("appAtlas"})").kind, TavrinStartupStreamKind::appAtlas);
  EXPECT_THROW((void)decodeStream<StreamReadyMessage>(ready + R"("app"})"), pf::JsonDecodingError);
  EXPECT_EQ(reencodeStream<WindowUpdateMessage>(R"({"added":[],"removed":[],"updated":[]})"), R"({"added":[],"removed":[],"updated":[]})");
  EXPECT_THROW((void)decodeStream<WindowUpdateMessage>(R"({"added":[],"updated":[]})"), pf::JsonDecodingError);
  // One bad window fails the whole list.
  EXPECT_THROW((void)decodeStream<WindowListMessage>(
                   R"({"windows":[{"id":1,"frame":[[0,0],[1,1]],"isOnScreen":true,"windowLayer":0,"tabCount":1},{"id":-1}]})"),
               pf::JsonDecodingError);
}

TEST(WindowStreamLifecycleTest, GeometryContractNormalisesOnlyWhenBuilt) {
  const auto id = UUID::random();
  auto make = [&](std::optional<std::string> scene, std::optional<std::int64_t> hz) {
    return StreamReadyDesktopGeometryContract(id, std::move(scene), 1, 2, 3, 4, 5, 6, hz);
  };
  EXPECT_EQ(make("", 60).sceneIdentity(), std::nullopt);
  EXPECT_EQ(make(" ", 60).sceneIdentity(), " ");
  for (auto [given, stored] : {std::pair{0, 1}, {-5, 1}, {1, 1}, {120, 120}}) EXPECT_EQ(make("s", given).refreshTargetHz(), stored);
  EXPECT_EQ(make("s", std::nullopt).refreshTargetHz(), std::nullopt);

  auto json = make("s", 60).toJson();
  json["sceneIdentity"] = "";
  json["refreshTargetHz"] = 0;
  auto decoded = StreamReadyDesktopGeometryContract::fromJson(json);
  EXPECT_EQ(decoded.sceneIdentity(), "");
  EXPECT_EQ(decoded.refreshTargetHz(), 0);
  EXPECT_EQ(pf::encodeJson(decoded.toJson()), pf::encodeJson(json));
  EXPECT_NE(decoded, make("", 0));
}

}  // namespace
}  // namespace tavrin::wire
