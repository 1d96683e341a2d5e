#include "platform/foundation/Json.hpp"
#include "tavrin-media/TavrinStreamKind.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "tavrin-media/TavrinPresentationPolicy.hpp"
#include "tavrin-media/TavrinWindow.hpp"

namespace {

using namespace tavrin::media;
using platform::foundation::Json;
using platform::foundation::JsonDecodingError;

TEST(TavrinStreamKindTest, SingleKeyObjectForm) {
  EXPECT_EQ(toJson(TavrinStreamKind::custom).dump(), R"({"custom":{}})");
  struct Row {
    const char* json;
    std::optional<TavrinStreamKind> expected;
    bool keyCountError;
  };
  const Row rows[] = {
      {R"({"desktop":{}})", TavrinStreamKind::desktop, false},
      {R"({"desktop":{"a":1}})", TavrinStreamKind::desktop, false},
      {R"({"desktop":{},"extra":true})", TavrinStreamKind::desktop, false},
      {R"({})", std::nullopt, true},
      {R"({"app":{},"custom":{}})", std::nullopt, true},
      {R"({"window":{}})", std::nullopt, true},
      {R"({"app":null})", std::nullopt, false},
      {R"({"app":1})", std::nullopt, false},
      {R"("app")", std::nullopt, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json);
    if (row.expected) {
      EXPECT_EQ(streamKindFromJson(Json::parse(row.json)), *row.expected);
      continue;
    }
    try {
      (void)streamKindFromJson(Json::parse(row.json));
      ADD_FAILURE() << "decoded";
    } catch (const JsonDecodingError& e) {
      if (row.keyCountError) {
        EXPECT_EQ(e.description(), "Invalid number of keys found, expected one.");
      }
    }
  }
}

TEST(TavrinStreamKindTest, LatencyModeTexts) {
  EXPECT_EQ(fromRawValue<TavrinStreamLatencyMode>("lowestLatency"), TavrinStreamLatencyMode::lowestLatency);
  EXPECT_FALSE(fromRawValue<TavrinStreamLatencyMode>("Most Responsive"));
  EXPECT_EQ(displayName(TavrinStreamLatencyMode::lowestLatency), "Most Responsive");
  EXPECT_EQ(detailDescription(TavrinStreamLatencyMode::smoothest),
            "Targets steady visual cadence by presenting frames in order and dropping stale backlog when needed.");
}

TEST(TavrinWindowTest, DisplayNameCopiesAndJson) {
  TavrinApplication app{7, "com.example.Editor", "Editor", platform::foundation::Bytes{1, 2}};
  TavrinWindow w{42, "", app, {{1, 2}, {300, 200}}, true, 0, 2};
  EXPECT_EQ(w.displayName(), "Editor");
  EXPECT_EQ((TavrinWindow{1, std::nullopt, std::nullopt, {}, false, 0, 1}).displayName(), "Untitled Window");
  EXPECT_EQ((TavrinWindow{1, "Notes", app, {}, false, 0, 1}).displayName(), "Notes");

  auto three = w.withTabCount(3);
  EXPECT_EQ(three.tabCount, 3);
  EXPECT_EQ(w.tabCount, 2);
  three.tabCount = 2;
  EXPECT_EQ(three, w);

  auto other = w;
  other.application->name = "Other";
  other.application->iconData.reset();
  EXPECT_EQ(other, w);
  EXPECT_EQ(std::hash<TavrinWindow>{}(other), std::hash<TavrinWindow>{}(w));

  auto json = w.toJson();
  EXPECT_EQ(json["frame"].dump(), "[[1.0,2.0],[300.0,200.0]]");
  EXPECT_EQ(TavrinWindow::fromJson(json), w);
  json.erase("title");
  EXPECT_EQ(TavrinWindow::fromJson(json).title, std::nullopt);
  json.erase("tabCount");
  EXPECT_THROW((void)TavrinWindow::fromJson(json), JsonDecodingError);
  auto noFrame = w.toJson();
  noFrame["frame"] = Json::parse(R"({"x":1})");
  EXPECT_THROW((void)TavrinWindow::fromJson(noFrame), JsonDecodingError);
}

TEST(TavrinPresentationPolicyTest, OptionalRequestAndRequiredFocus) {
  auto policy = TavrinPresentationPolicy::fromJson(Json::parse(R"({"kind":"desktop","prefersPrimaryFocus":true})"));
  EXPECT_EQ(policy.kind, StreamPresentationKind::desktop);
  EXPECT_EQ(policy.request, std::nullopt);
  EXPECT_THROW((void)TavrinPresentationPolicy::fromJson(Json::parse(R"({"kind":"desktop"})")), JsonDecodingError);
  EXPECT_THROW((void)TavrinPresentationPolicy::fromJson(Json::parse(R"({"kind":"Desktop","prefersPrimaryFocus":true})")),
               JsonDecodingError);

  auto id = platform::foundation::UUID::random();
  StreamPresentationRequest request{id, StreamPresentationKind::appWindow, std::nullopt, tavrin::Size{800, 600}};
  TavrinPresentationPolicy full{StreamPresentationKind::appWindow, request, false};
  auto json = full.toJson();
  EXPECT_EQ(json["request"]["id"], id.uuidString());
  EXPECT_EQ(json["request"]["requestedSize"].dump(), "[800.0,600.0]");
  EXPECT_FALSE(json["request"].contains("ownerID"));
  EXPECT_EQ(TavrinPresentationPolicy::fromJson(json), full);
  request.requestedSize = tavrin::Size{std::numeric_limits<double>::infinity(), 1};
  EXPECT_THROW((void)request.toJson(), tavrin::JsonEncodingError);
}

}  // namespace
