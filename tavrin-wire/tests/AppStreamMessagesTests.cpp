// The app stream bodies: the app list and its bundle identifier
// normalisation, app selection, started and atlas updates, stream policies,
// close-blocked alerts, the window inventory and its window removal, resize
// and swap results, window membership and termination. Key, type and width
// rules of every field are also checked against the independent Python
// checker (WireBodyCheckerTests).
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "platform/foundation/Json.hpp"
#include "tavrin-wire/apps/AppListMessages.hpp"
#include "tavrin-wire/apps/AppStreamStartedMessages.hpp"
#include "tavrin-wire/apps/AppWindowInventoryMessage.hpp"
#include "tavrin-wire/apps/AppWindowResizeAndSwapMessages.hpp"
#include "tavrin-wire/apps/SelectAppMessage.hpp"
#include "tavrin-wire/apps/StreamPolicyMessages.hpp"
#include "tavrin-wire/apps/WindowCloseAlertMessages.hpp"
#include "tavrin-wire/apps/WindowMembershipMessages.hpp"

namespace tavrin::wire {
namespace {

namespace pf = platform::foundation;
using media::TavrinAppAtlasLayout;
using media::TavrinAppAtlasRegion;
using media::TavrinVideoCodec;
using pf::UUID;

template <typename T>
T decode(const std::string& text) {
  return T::fromJson(pf::parseJson(text));
}

template <typename T>
std::string reencode(const std::string& text) {
  return pf::encodeJson(decode<T>(text).toJson());
}

template <typename T>
bool refuses(const std::string& text) {
  try {
    (void)decode<T>(text);
  } catch (const pf::JsonDecodingError&) {
    return true;
  }
  return false;
}

const std::string kUuid = R"("5B1E4C3A-2D9F-4E8B-A7C6-0F1E2D3C4B5A")";

// ----- app list -------------------------------------------------------------

TEST(AppListMessagesTest, NormalisedBundleIdentifiers) {
  using List = std::vector<std::string>;
  struct Row {
    const char* name;
    List input;
    List output;
  };
  const Row rows[] = {
      {"trimmed, lower-cased, first occurrence kept",
       {" Alpha.Tool ", "alpha.tool", "", "\t\n", "BETA.App", "beta.app "},
       {"alpha.tool", "beta.app"}},
      {"empty", {}, {}},
      {"only blanks", {" ", "\r\n", "\u00A0\u2028\u3000"}, {}},
      {"inner space stays", {"a b", "ab"}, {"a b", "ab"}},
      {"line breaks and Unicode spaces trimmed", {"\u0085com.x\u2029", "\u2003COM.X\v"}, {"com.x"}},
      {"full lower-casing", {"\u0130stanbul.App", "STRASSE.\u1E9E"}, {"i\u0307stanbul.app", "strasse.\u00DF"}},
      {"canonically equivalent texts are one", {"caf\u00E9.app", "cafe\u0301.app", "CAFE\u0301.APP"}, {"caf\u00E9.app"}},
      {"first form wins", {"cafe\u0301.app", "caf\u00E9.app"}, {"cafe\u0301.app"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(tavrinNormalizedBundleIdentifiers(row.input), row.output);
  }
}

TEST(AppListMessagesTest, InstalledAppsAreOneByBundleIdentifier) {
  TavrinInstalledApp a{.bundleIdentifier = "com.example.Edit", .name = "Edit", .path = "/Applications/Edit.app",
                       .isRunning = false, .isBeingStreamed = false};
  auto renamed = a;
  renamed.name = "Editor";
  renamed.isRunning = true;
  auto decomposed = a;
  decomposed.bundleIdentifier = "com.example.Edit";
  auto otherCase = a;
  otherCase.bundleIdentifier = "com.example.edit";
  EXPECT_EQ(a, renamed);
  EXPECT_NE(a, otherCase);
  EXPECT_EQ(a.id(), "com.example.Edit");
  TavrinInstalledApp nfc = a, nfd = a;
  nfc.bundleIdentifier = "com.caf\u00E9";
  nfd.bundleIdentifier = "com.cafe\u0301";
  EXPECT_EQ(nfc, nfd);
  EXPECT_EQ(std::hash<TavrinInstalledApp>{}(nfc), std::hash<TavrinInstalledApp>{}(nfd));
  std::unordered_set<TavrinInstalledApp> set{a, renamed, otherCase, nfc, nfd};
  EXPECT_EQ(set.size(), 3u);

  // Absent icons and version are left out; null reads as absent.
  const std::string bare =
      R"({"bundleIdentifier":"com.example.Edit","name":"Edit","path":"/Applications/Edit.app","isRunning":false,"isBeingStreamed":false})";
  EXPECT_EQ(pf::encodeJson(a.toJson()), bare);
  const auto nulls = decode<TavrinInstalledApp>(
      R"({"bundleIdentifier":"b","name":"n","path":"p","iconData":null,"lightIconData":null,"darkIconData":null,"version":null,"isRunning":true,"isBeingStreamed":false})");
  EXPECT_FALSE(nulls.iconData || nulls.lightIconData || nulls.darkIconData || nulls.version);
  const auto icons = decode<TavrinInstalledApp>(
      R"({"bundleIdentifier":"b","name":"n","path":"p","iconData":"AQID","darkIconData":"","isRunning":true,"isBeingStreamed":true})");
  EXPECT_EQ(icons.iconData, (pf::Bytes{1, 2, 3}));
  EXPECT_EQ(icons.darkIconData, pf::Bytes{});
  EXPECT_EQ(icons.lightIconData, std::nullopt);
  EXPECT_TRUE(refuses<TavrinInstalledApp>(
      R"({"bundleIdentifier":"b","name":"n","path":"p","iconData":"A","isRunning":true,"isBeingStreamed":true})"));

  EXPECT_TRUE(TavrinInstalledApp::isSpecialCaseBundleIdentifier("COM.APPLE.SAFARI"));
  EXPECT_TRUE(TavrinInstalledApp::isSpecialCaseBundleIdentifier("com.apple.Safari"));
  EXPECT_FALSE(TavrinInstalledApp::isSpecialCaseBundleIdentifier(" com.apple.safari"));
  EXPECT_EQ(&TavrinInstalledApp::specialCaseBundleIdentifiers(), &TavrinInstalledApp::specialCaseBundleIdentifiers());
}

TEST(AppListMessagesTest, RequestsNormaliseWhenBuiltAndCarryWhatIsSent) {
  const AppListRequestMessage plain;
  EXPECT_FALSE(plain.forceRefresh || plain.forceIconReset);
  EXPECT_TRUE(plain.priorityBundleIdentifiers.empty() && plain.knownIconBundleIdentifiers.empty());
  EXPECT_NE(plain.requestID, AppListRequestMessage().requestID);

  const AppListRequestMessage built(true, false, {" X.Y", "x.y"}, {"A", "a "});
  EXPECT_EQ(built.priorityBundleIdentifiers, std::vector<std::string>{"x.y"});
  EXPECT_EQ(built.knownIconBundleIdentifiers, std::vector<std::string>{"a"});

  const std::string sent = R"({"forceRefresh":false,"forceIconReset":true,"priorityBundleIdentifiers":[" X.Y","x.y"],"knownIconBundleIdentifiers":[],"requestID":)" +
                           kUuid + "}";
  const auto received = decode<AppListRequestMessage>(sent);
  EXPECT_EQ(received.priorityBundleIdentifiers, (std::vector<std::string>{" X.Y", "x.y"}));
  EXPECT_EQ(pf::encodeJson(received.toJson()), sent);
  EXPECT_TRUE(refuses<AppListRequestMessage>(
      R"({"forceRefresh":false,"priorityBundleIdentifiers":[],"knownIconBundleIdentifiers":[],"requestID":)" + kUuid + "}"));
  EXPECT_TRUE(refuses<AppListRequestMessage>(
      R"({"forceRefresh":false,"forceIconReset":true,"priorityBundleIdentifiers":[],"requestID":)" + kUuid + "}"));
  EXPECT_TRUE(refuses<AppListRequestMessage>(
      R"({"forceRefresh":false,"forceIconReset":true,"priorityBundleIdentifiers":[1],"knownIconBundleIdentifiers":[],"requestID":)" + kUuid + "}"));

  EXPECT_EQ(AppListCompleteMessage(UUID::random(), -5).totalAppCount, 0);
  EXPECT_EQ(AppListCompleteMessage(UUID::random(), 12).totalAppCount, 12);
  EXPECT_EQ(decode<AppListCompleteMessage>(R"({"requestID":)" + kUuid + R"(,"totalAppCount":-5})").totalAppCount, -5);

  const std::string empty = R"({"requestID":)" + kUuid + R"(,"apps":[]})";
  EXPECT_TRUE(decode<AppListProgressMessage>(empty).apps.empty());
  EXPECT_EQ(reencode<AppListProgressMessage>(empty), empty);
  EXPECT_TRUE(refuses<AppListProgressMessage>(
      R"({"requestID":)" + kUuid + R"(,"apps":[{"bundleIdentifier":"a","name":"n","path":"p","isRunning":true,"isBeingStreamed":false},{"bundleIdentifier":"b"}]})"));
}

// ----- select app -----------------------------------------------------------

TEST(SelectAppMessageTest, InitialiserAndDecodingRules) {
  const SelectAppMessage a({.bundleIdentifier = "com.example.app", .targetFrameRate = 60});
  const SelectAppMessage b({.bundleIdentifier = "com.example.app", .targetFrameRate = 60});
  EXPECT_EQ((std::unordered_set<UUID>{a.startupRequestID, a.appSessionID, b.startupRequestID, b.appSessionID}.size()), 4u);
  EXPECT_EQ(a.maxConcurrentVisibleWindows, 1);
  for (auto [given, stored] : {std::pair{0, 1}, {-3, 1}, {4, 4}}) {
    SCOPED_TRACE(given);
    EXPECT_EQ(SelectAppMessage({.bundleIdentifier = "x", .targetFrameRate = 1, .maxConcurrentVisibleWindows = given})
                  .maxConcurrentVisibleWindows,
              stored);
  }
  EXPECT_FALSE(a.bitrateAdaptationCeiling || a.encoderMaxWidth || a.encoderMaxHeight || a.upscalingMode);
  EXPECT_EQ(a.resolvedHostBufferingPolicy(), media::TavrinHostBufferingPolicy::freshestFrame);
  EXPECT_EQ(a.resolvedHostBufferDepth(), media::TavrinHostBufferDepth::standard);

  const std::string minimal = R"({"startupRequestID":)" + kUuid + R"(,"appSessionID":"5B1E4C3A-2D9F-4E8B-A7C6-0F1E2D3C4B5B","bundleIdentifier":"com.example.app","targetFrameRate":60,"maxConcurrentVisibleWindows":0})";
  const auto decoded = decode<SelectAppMessage>(minimal);
  EXPECT_EQ(decoded.maxConcurrentVisibleWindows, 0);  // not clamped
  EXPECT_FALSE(decoded.scaleFactor || decoded.codec || decoded.audioConfiguration || decoded.sizePreset);
  EXPECT_EQ(pf::encodeJson(decoded.toJson()), minimal);

  auto without = [&](const std::string& key) {
    auto j = pf::parseJson(minimal);
    j.erase(key);
    return pf::encodeJson(j);
  };
  EXPECT_TRUE(refuses<SelectAppMessage>(without("maxConcurrentVisibleWindows")));
  EXPECT_TRUE(refuses<SelectAppMessage>(without("appSessionID")));
  const std::string head = minimal.substr(0, minimal.size() - 1);
  EXPECT_EQ(decode<SelectAppMessage>(head + R"(,"codec":null})").codec, std::nullopt);
  EXPECT_TRUE(refuses<SelectAppMessage>(head + R"(,"codec":"h264"})"));

  // The four fields without an argument travel once set.
  auto later = a;
  later.bitrateAdaptationCeiling = 20'000'000;
  later.encoderMaxWidth = 3840;
  later.encoderMaxHeight = 2160;
  later.upscalingMode = media::TavrinUpscalingMode::spatial;
  later.hostBufferingPolicy = media::TavrinHostBufferingPolicy::stability;
  later.hostBufferDepth = media::TavrinHostBufferDepth::high;
  const auto received = SelectAppMessage::fromJson(later.toJson());
  EXPECT_EQ(received.bitrateAdaptationCeiling, 20'000'000);
  EXPECT_EQ(received.encoderMaxHeight, 2160);
  EXPECT_EQ(received.upscalingMode, media::TavrinUpscalingMode::spatial);
  EXPECT_EQ(received.resolvedHostBufferingPolicy(), media::TavrinHostBufferingPolicy::stability);
  EXPECT_EQ(received.resolvedHostBufferDepth(), media::TavrinHostBufferDepth::high);
}

// ----- app stream started and atlas updates --------------------------------

TavrinAppAtlasRegion region(std::uint32_t windowID, std::int64_t x = 0) {
  return {windowID, x, 0, 100, 80, 1, true, true};
}

TEST(AppStreamStartedMessagesTest, OptionalKeysAndNestedFailures) {
  const std::string bare = R"({"appSessionID":)" + kUuid + R"(,"bundleIdentifier":"b","appName":"App","windows":[]})";
  const auto started = decode<AppStreamStartedMessage>(bare);
  EXPECT_FALSE(started.startupRequestID || started.atlasLayouts);
  EXPECT_EQ(pf::encodeJson(started.toJson()), bare);
  EXPECT_EQ(reencode<AppStreamStartedMessage>(R"({"appSessionID":)" + kUuid +
                                              R"(,"startupRequestID":null,"bundleIdentifier":"b","appName":"App","windows":[]})"),
            bare);
  EXPECT_TRUE(refuses<AppStreamStartedMessage>(R"({"appSessionID":)" + kUuid + R"(,"bundleIdentifier":"b","appName":"App"})"));
  const std::string window = R"({"streamID":1,"mediaStreamID":9,"windowID":4294967295,"width":640,"height":480,"isResizable":true})";
  EXPECT_EQ(reencode<AppStreamStartedMessage::AppStreamWindow>(window), window);
  EXPECT_TRUE(refuses<AppStreamStartedMessage>(R"({"appSessionID":)" + kUuid +
                                               R"(,"bundleIdentifier":"b","appName":"App","windows":[{"streamID":1,"mediaStreamID":9,"windowID":1,"width":640,"height":480}]})"));
  EXPECT_TRUE(refuses<AppStreamStartedMessage::AppStreamWindow>(
      R"({"streamID":70000,"mediaStreamID":9,"windowID":1,"width":640,"height":480,"isResizable":true})"));
  EXPECT_TRUE(refuses<AppStreamStartedMessage::AppStreamWindow>(
      R"({"streamID":1,"mediaStreamID":9,"windowID":4294967296,"width":640,"height":480,"isResizable":true})"));
  EXPECT_TRUE(refuses<AppStreamStartedMessage::AppStreamWindow>(
      R"({"streamID":1,"mediaStreamID":9,"windowID":1,"title":5,"width":640,"height":480,"isResizable":true})"));
  EXPECT_TRUE(refuses<AppStreamStartedMessage>(
      R"({"appSessionID":)" + kUuid +
      R"(,"bundleIdentifier":"b","appName":"App","windows":[],"atlasLayouts":[{"mediaStreamID":1,"layoutEpoch":-1,"width":1,"height":1,"regions":[]}]})"));
}

TEST(AppStreamStartedMessagesTest, AtlasUpdatesCarryMismatchedLayoutsAndCompareEveryField) {
  const AppAtlasMediaUpdateMessage update{.mediaStreamID = 3, .width = 1920, .height = 1080,
                                          .codec = TavrinVideoCodec::hevc, .frameRate = 60, .layoutEpoch = 5,
                                          .layout = TavrinAppAtlasLayout{7, 4, 1, 1, {region(1)}},
                                          .startupAttemptID = UUID::random()};
  const auto back = AppAtlasMediaUpdateMessage::fromJson(update.toJson());
  EXPECT_EQ(back, update);
  EXPECT_EQ(back.layout.mediaStreamID, 7);
  EXPECT_EQ(pf::encodeJson(update.toJson()).find("dimensionToken"), std::string::npos);
  auto tokened = update;
  tokened.dimensionToken = 0;
  EXPECT_NE(tokened, update);
  auto json = update.toJson();
  json.erase("startupAttemptID");
  EXPECT_THROW((void)AppAtlasMediaUpdateMessage::fromJson(json), pf::JsonDecodingError);
  json = update.toJson();
  json.erase("layout");
  EXPECT_THROW((void)AppAtlasMediaUpdateMessage::fromJson(json), pf::JsonDecodingError);
  json = update.toJson();
  json["codec"] = "hevc";
  EXPECT_THROW((void)AppAtlasMediaUpdateMessage::fromJson(json), pf::JsonDecodingError);
}

// ----- stream policies ------------------------------------------------------

TEST(StreamPolicyMessagesTest, InitialisersClampAndSortDecodingDoesNeither) {
  using Tier = TavrinStreamRuntimeTier;
  for (auto [given, stored] : {std::pair<std::int64_t, std::int64_t>{0, 1}, {-30, 1}, {240, 120}, {120, 120}, {1, 1}, {2, 2},
                               {INT64_MIN, 1}, {INT64_MAX, 120}}) {
    SCOPED_TRACE(given);
    EXPECT_EQ(TavrinStreamPolicy(3, Tier::passiveSnapshot, given, std::nullopt).targetFPS, stored);
  }
  const auto decoded = decode<TavrinStreamPolicy>(R"({"streamID":3,"tier":"activeLive","targetFPS":240})");
  EXPECT_EQ(decoded.targetFPS, 240);
  EXPECT_EQ(decoded.targetBitrateBps, std::nullopt);
  EXPECT_EQ(pf::encodeJson(decoded.toJson()), R"({"streamID":3,"tier":"activeLive","targetFPS":240})");
  EXPECT_TRUE(refuses<TavrinStreamPolicy>(R"({"streamID":3,"tier":"ActiveLive","targetFPS":1})"));

  auto policy = [&](std::uint16_t id, std::int64_t fps) { return TavrinStreamPolicy(id, Tier::activeLive, fps, std::nullopt); };
  const StreamPolicyUpdateMessage built(7, {policy(5, 1), policy(2, 10), policy(9, 1), policy(2, 20)});
  std::vector<std::pair<std::uint16_t, std::int64_t>> order;
  for (const auto& p : built.policies) order.emplace_back(p.streamID, p.targetFPS);
  EXPECT_EQ(order, (std::vector<std::pair<std::uint16_t, std::int64_t>>{{2, 10}, {2, 20}, {5, 1}, {9, 1}}));
  EXPECT_TRUE(StreamPolicyUpdateMessage(1, {}).policies.empty());

  const auto received = decode<StreamPolicyUpdateMessage>(
      R"({"epoch":7,"policies":[{"streamID":9,"tier":"activeLive","targetFPS":1},{"streamID":1,"tier":"activeLive","targetFPS":1}]})");
  EXPECT_EQ(received.policies[0].streamID, 9);
  EXPECT_NE(received, StreamPolicyUpdateMessage(7, {policy(9, 1), policy(1, 1)}));
  EXPECT_EQ(received, StreamPolicyUpdateMessage::fromJson(received.toJson()));
  EXPECT_NE(StreamPolicyUpdateMessage(1, {}), StreamPolicyUpdateMessage(2, {}));
  EXPECT_TRUE(refuses<StreamPolicyUpdateMessage>(R"({"epoch":-1,"policies":[]})"));
  EXPECT_TRUE(refuses<StreamPolicyUpdateMessage>(R"({"epoch":1.5,"policies":[]})"));
  EXPECT_TRUE(refuses<StreamPolicyUpdateMessage>(
      R"({"epoch":1,"policies":[{"streamID":1,"tier":"activeLive","targetFPS":1},{"streamID":2,"tier":"idle","targetFPS":1}]})"));
}

// ----- close-blocked alerts -------------------------------------------------

TEST(WindowCloseAlertMessagesTest, AlertsRequestsAndResults) {
  using Alert = AppWindowCloseBlockedAlertMessage;
  const Alert bare{"b", 4294967295u, 65535, "token", std::nullopt, std::nullopt, {}};
  const std::string bareText =
      R"({"bundleIdentifier":"b","sourceWindowID":4294967295,"presentingStreamID":65535,"alertToken":"token","actions":[]})";
  EXPECT_EQ(pf::encodeJson(bare.toJson()), bareText);
  EXPECT_EQ(Alert::fromJson(bare.toJson()), bare);
  EXPECT_EQ(decode<Alert>(R"({"bundleIdentifier":"b","sourceWindowID":1,"presentingStreamID":1,"alertToken":"t","message":null,"actions":[]})").message,
            std::nullopt);
  EXPECT_TRUE(refuses<Alert>(R"({"bundleIdentifier":"b","sourceWindowID":1,"presentingStreamID":1,"alertToken":"t"})"));
  EXPECT_TRUE(refuses<Alert>(R"({"bundleIdentifier":"b","sourceWindowID":1,"presentingStreamID":1,"alertToken":"t","actions":[{"id":"s","title":"Save"}]})"));
  EXPECT_TRUE(refuses<Alert>(R"({"bundleIdentifier":"b","sourceWindowID":-1,"presentingStreamID":1,"alertToken":"t","actions":[]})"));

  const Alert::Action save{.id = "save", .title = "Save"};
  EXPECT_EQ(pf::encodeJson(save.toJson()), R"({"id":"save","title":"Save","isDestructive":false})");
  const Alert::Action discard{"discard", "Don't Save", true};
  auto ordered = bare;
  ordered.actions = {save, discard};
  auto swapped = bare;
  swapped.actions = {discard, save};
  EXPECT_NE(ordered, swapped);
  EXPECT_EQ(Alert::fromJson(ordered.toJson()), ordered);

  const std::string request = R"({"alertToken":"","actionID":"","presentingStreamID":0})";
  EXPECT_EQ(reencode<AppWindowCloseAlertActionRequestMessage>(request), request);
  const auto result = decode<AppWindowCloseAlertActionResultMessage>(R"({"alertToken":"t","actionID":"a","success":true})");
  EXPECT_EQ(result.reason, std::nullopt);
  EXPECT_TRUE(refuses<AppWindowCloseAlertActionResultMessage>(R"({"alertToken":"t","actionID":"a"})"));
  auto explained = result;
  explained.reason = "";
  EXPECT_NE(explained, result);
}

// ----- window inventory -----------------------------------------------------

using Inventory = AppWindowInventoryMessage;

Inventory::WindowMetadata window(std::uint32_t id) { return {id, "W" + std::to_string(id), 800, 600, true}; }

Inventory::Slot slot(std::int64_t index, std::uint32_t windowID, std::optional<TavrinAppAtlasRegion> atlas = std::nullopt) {
  return {index, static_cast<std::uint16_t>(10 + index), 99, window(windowID), atlas};
}

std::vector<std::uint32_t> slotWindows(const Inventory& inventory) {
  std::vector<std::uint32_t> ids;
  for (const auto& s : inventory.slots) ids.push_back(s.window.windowID);
  return ids;
}

TEST(AppWindowInventoryMessageTest, InitialiserRaisesVisibleSlotsDecodingKeepsThem) {
  for (auto [given, stored] : {std::pair<std::int64_t, std::int64_t>{0, 1}, {-3, 1}, {4, 4}}) {
    SCOPED_TRACE(given);
    EXPECT_EQ(Inventory("b", std::nullopt, given, {}, {}, std::nullopt).maxVisibleSlots, stored);
  }
  const std::string bare = R"({"bundleIdentifier":"b","maxVisibleSlots":0,"slots":[],"hiddenWindows":[]})";
  const auto decoded = decode<Inventory>(bare);
  EXPECT_EQ(decoded.maxVisibleSlots, 0);
  EXPECT_EQ(pf::encodeJson(decoded.toJson()), bare);
  EXPECT_EQ(decode<Inventory>(R"({"bundleIdentifier":"b","maxVisibleSlots":0,"slots":[],"hiddenWindows":[],"atlasLayouts":null})").atlasLayouts,
            std::nullopt);
  EXPECT_TRUE(refuses<Inventory>(R"({"bundleIdentifier":"b","maxVisibleSlots":0,"slots":[]})"));
  EXPECT_TRUE(refuses<Inventory>(
      R"({"bundleIdentifier":"b","maxVisibleSlots":1,"slots":[{"slotIndex":0,"streamID":1,"mediaStreamID":1,"window":{"windowID":1,"width":1,"height":1}}],"hiddenWindows":[]})"));
  EXPECT_TRUE(refuses<Inventory>(R"({"bundleIdentifier":"b","appSessionID":"x","maxVisibleSlots":0,"slots":[],"hiddenWindows":[]})"));

  EXPECT_NE(slot(0, 1), slot(0, 1, region(1)));
  auto untitled = window(1);
  untitled.title.reset();
  auto emptyTitle = window(1);
  emptyTitle.title = "";
  EXPECT_NE(untitled, emptyTitle);
}

TEST(AppWindowInventoryMessageTest, RemovingAWindow) {
  // With maxVisibleSlots decoded as 0: whatever remains has at least one slot.
  auto withZero = decode<Inventory>(
      R"({"bundleIdentifier":"b","maxVisibleSlots":0,"slots":[],"hiddenWindows":[{"windowID":1,"width":1,"height":1,"isResizable":false},{"windowID":2,"width":1,"height":1,"isResizable":false}]})");
  EXPECT_EQ(withZero.removingWindow(1)->maxVisibleSlots, 1);

  EXPECT_EQ(Inventory("b", std::nullopt, 1, {slot(0, 1)}, {}, std::nullopt).removingWindow(1), std::nullopt);
  EXPECT_EQ(Inventory("b", std::nullopt, 1, {}, {}, std::nullopt).removingWindow(7), std::nullopt);

  const UUID session = UUID::random();
  const TavrinAppAtlasLayout only1{1, 5, 1920, 1080, {region(1)}};
  const TavrinAppAtlasLayout mixed{2, 6, 1280, 720, {region(3, 0), region(1, 10), region(4, 20)}};
  const TavrinAppAtlasLayout empty{3, 7, 640, 480, {}};
  const Inventory inventory("b", session, 3, {slot(0, 1, region(1)), slot(1, 2, region(1)), slot(2, 1)},
                            {window(3), window(1), window(4)}, std::vector{only1, mixed, empty});

  const auto without1 = inventory.removingWindow(1);
  ASSERT_TRUE(without1);
  EXPECT_EQ(without1->appSessionID, session);
  EXPECT_EQ(without1->maxVisibleSlots, 3);
  // Both slots showing window 1 go; the slot showing 2 stays with its region naming 1.
  EXPECT_EQ(slotWindows(*without1), std::vector<std::uint32_t>{2});
  EXPECT_EQ(without1->slots[0], slot(1, 2, region(1)));
  EXPECT_EQ(without1->hiddenWindows, (std::vector{window(3), window(4)}));
  EXPECT_EQ(without1->atlasLayouts,
            (std::vector<TavrinAppAtlasLayout>{{2, 6, 1280, 720, {region(3, 0), region(4, 20)}}}));

  // A window found nowhere: the same slots and hidden windows, minus layouts without regions.
  const auto nowhere = inventory.removingWindow(42);
  EXPECT_EQ(nowhere->slots, inventory.slots);
  EXPECT_EQ(nowhere->hiddenWindows, inventory.hiddenWindows);
  EXPECT_EQ(nowhere->atlasLayouts, (std::vector{only1, mixed}));

  // Absent layouts stay absent; layouts that all lose their last region leave an empty list.
  const Inventory noAtlas("b", std::nullopt, 1, {slot(0, 1)}, {window(2)}, std::nullopt);
  EXPECT_EQ(noAtlas.removingWindow(1)->atlasLayouts, std::nullopt);
  const Inventory emptyAtlas("b", std::nullopt, 1, {slot(0, 1)}, {window(2)}, std::vector<TavrinAppAtlasLayout>{});
  EXPECT_EQ(emptyAtlas.removingWindow(1)->atlasLayouts, std::vector<TavrinAppAtlasLayout>{});
  const Inventory lastRegion("b", std::nullopt, 1, {slot(0, 1)}, {window(2)}, std::vector{only1});
  EXPECT_EQ(lastRegion.removingWindow(1)->atlasLayouts, std::vector<TavrinAppAtlasLayout>{});
}

// ----- resize and swap ------------------------------------------------------

TEST(AppWindowResizeAndSwapMessagesTest, DecodingRulesAndEquality) {
  const std::string head = R"({"streamID":1,"mediaStreamID":2,"windowID":3,"outcome":)";
  const std::string tail = R"(,"requestedWidth":640,"requestedHeight":480})";
  EXPECT_EQ(decode<AppWindowResizeResultMessage>(head + R"("notResizable")" + tail).outcome,
            TavrinAppWindowResizeResultOutcome::notResizable);
  EXPECT_EQ(decode<AppWindowResizeResultMessage>(head + R"("noChange")" + tail).outcome,
            TavrinAppWindowResizeResultOutcome::noChange);
  for (const char* bad : {R"("NoChange")", R"("no_change")", R"("not_resizable")", R"("unknown")", "1"}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(refuses<AppWindowResizeResultMessage>(head + bad + tail));
  }
  const std::string minimal = head + R"("applied")" + tail;
  const auto result = decode<AppWindowResizeResultMessage>(minimal);
  EXPECT_FALSE(result.observedWidth || result.observedHeight || result.minWidth || result.minHeight || result.reason);
  EXPECT_EQ(pf::encodeJson(result.toJson()), minimal);
  EXPECT_EQ(decode<AppWindowResizeResultMessage>(head + R"("applied","requestedWidth":640,"requestedHeight":480,"minWidth":null})"),
            result);
  EXPECT_TRUE(refuses<AppWindowResizeResultMessage>(head + R"("applied","requestedWidth":640})"));
  auto explained = result;
  explained.reason = "clamped";
  EXPECT_NE(explained, result);
  auto moved = result;
  moved.mediaStreamID = 5;
  EXPECT_NE(moved, result);

  EXPECT_TRUE(refuses<AppWindowSwapRequestMessage>(R"({"bundleIdentifier":"b","targetSlotStreamID":65536,"targetWindowID":1})"));
  EXPECT_EQ(decode<AppWindowSwapRequestMessage>(R"({"bundleIdentifier":"b","targetSlotStreamID":65535,"targetWindowID":1})").targetSlotStreamID,
            65535);
  const AppWindowSwapResultMessage failed{"b", 1, 2, 3, false, "busy", std::nullopt, std::nullopt};
  EXPECT_EQ(pf::encodeJson(failed.toJson()),
            R"({"bundleIdentifier":"b","targetSlotStreamID":1,"mediaStreamID":2,"windowID":3,"success":false,"reason":"busy"})");
  EXPECT_EQ(decode<AppWindowSwapResultMessage>(
                R"({"bundleIdentifier":"b","targetSlotStreamID":1,"mediaStreamID":2,"windowID":3,"success":true,"atlasLayouts":[]})")
                .atlasLayouts,
            std::vector<TavrinAppAtlasLayout>{});
}

// ----- membership and termination ------------------------------------------

TEST(WindowMembershipMessagesTest, DecodingRules) {
  const std::string failed = R"({"bundleIdentifier":"b","windowID":1,"reason":"gone","failureCode":)";
  EXPECT_EQ(decode<WindowStreamFailedMessage>(failed + R"("windowNotFound","userMessage":""})").failureCode,
            WindowStreamFailedMessage::FailureCode::windowNotFound);
  EXPECT_TRUE(refuses<WindowStreamFailedMessage>(failed + R"("gpuMeltdown","userMessage":"x"})"));
  EXPECT_TRUE(refuses<WindowStreamFailedMessage>(R"({"bundleIdentifier":"b","windowID":1,"reason":"gone","userMessage":"x"})"));
  EXPECT_TRUE(refuses<WindowStreamFailedMessage>(failed + R"("unknown"})"));
  const auto emptyUser = decode<WindowStreamFailedMessage>(failed + R"("unknown","userMessage":""})");
  EXPECT_EQ(emptyUser.title, std::nullopt);
  EXPECT_EQ(emptyUser.userMessage, "");
  const WindowStreamFailedMessage built{.bundleIdentifier = "b", .windowID = 1, .reason = "r", .userMessage = "u"};
  EXPECT_EQ(pf::encodeJson(built.toJson()),
            R"({"bundleIdentifier":"b","windowID":1,"reason":"r","failureCode":"unknown","userMessage":"u"})");

  const std::string removed = R"({"bundleIdentifier":"b","windowID":7,"reason":"streamTakenOverByAnotherClient"})";
  const auto r = decode<WindowRemovedFromStreamMessage>(removed);
  EXPECT_FALSE(r.streamID || r.appSessionID);
  EXPECT_EQ(r.reason, WindowRemovedFromStreamMessage::RemovalReason::streamTakenOverByAnotherClient);
  EXPECT_EQ(pf::encodeJson(r.toJson()), removed);
  EXPECT_TRUE(refuses<WindowRemovedFromStreamMessage>(R"({"bundleIdentifier":"b","windowID":7,"reason":"StreamTakenOverByAnotherClient"})"));
  EXPECT_TRUE(refuses<WindowRemovedFromStreamMessage>(R"({"bundleIdentifier":"b","windowID":7})"));

  const std::string added = R"({"bundleIdentifier":"b","streamID":1,"mediaStreamID":1,"windowID":2,"width":3,"height":4,"isResizable":false})";
  EXPECT_EQ(reencode<WindowAddedToStreamMessage>(added), added);
  EXPECT_TRUE(refuses<WindowAddedToStreamMessage>(R"({"bundleIdentifier":"b","streamID":1,"mediaStreamID":1,"windowID":2,"width":3,"height":4})"));

  const std::string terminated = R"({"bundleIdentifier":"b","closedWindowIDs":[],"hasRemainingWindows":true})";
  EXPECT_EQ(reencode<AppTerminatedMessage>(terminated), terminated);
  EXPECT_TRUE(refuses<AppTerminatedMessage>(R"({"bundleIdentifier":"b","closedWindowIDs":[1,-2],"hasRemainingWindows":false})"));
  EXPECT_EQ(decode<AppTerminatedMessage>(R"({"bundleIdentifier":"b","closedWindowIDs":[4294967295,0],"hasRemainingWindows":false})").closedWindowIDs,
            (std::vector<std::uint32_t>{4294967295u, 0}));
}

}  // namespace
}  // namespace tavrin::wire
