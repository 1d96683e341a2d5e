#include <gtest/gtest.h>

#include "Quarn/bootstrap/QuarnBootstrapTelemetryEvent.hpp"
#include "platform/foundation/Json.hpp"

namespace {

using namespace quarn;
namespace pf = platform::foundation;
using Dates = QuarnTelemetryDateCoding;

QuarnBootstrapTelemetryEventEnvelope sample() {
  return {*pf::UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"),
          pf::Date::fromTimeIntervalSince1970(1700000000.25),
          QuarnBootstrapTelemetryEventKind::analytics,
          "tavrin.daemon.app.launched",
          std::nullopt,
          {},
          QuarnBootstrapTelemetryEventSource::daemon};
}

TEST(QuarnBootstrapTelemetryEvent, EncodesInFieldOrderWithoutAbsentMessage) {
  auto e = sample();
  EXPECT_EQ(pf::encodeJson(e.toJson(Dates::millisecondsSince1970)),
            R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","timestamp":1700000000250.0,"kind":"analytics",)"
            R"("eventName":"tavrin.daemon.app.launched","metadata":{},"source":"daemon"})");
  e.message = "Daemon diagnostics mode configured";
  e.metadata = {{"mode", "allErrors"}, {"category", "host"}};
  e.kind = QuarnBootstrapTelemetryEventKind::diagnostic;
  for (auto dates : {Dates::millisecondsSince1970, Dates::secondsSince2001}) {
    auto back = QuarnBootstrapTelemetryEventEnvelope::fromJson(pf::parseJson(pf::encodeJson(e.toJson(dates))), dates);
    EXPECT_EQ(back, e);
  }
}

TEST(QuarnBootstrapTelemetryEvent, DecodingIsStrictAboutKeysAndTypes) {
  const std::string head = R"({"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","timestamp":1700000000123.5,)";
  struct Row {
    const char* name;
    std::string json;
    bool decodes;
  };
  const Row rows[] = {
      {"complete", head + R"("kind":"diagnostic","eventName":"e","metadata":{"a":"b"},"source":"daemon"})", true},
      {"null message", head + R"("kind":"diagnostic","eventName":"e","message":null,"metadata":{},"source":"daemon"})",
       true},
      {"unknown keys", head + R"("kind":"analytics","eventName":"e","metadata":{},"source":"daemon","x":1})", true},
      {"no metadata", head + R"("kind":"diagnostic","eventName":"e","source":"daemon"})", false},
      {"metadata value not a string", head + R"("kind":"diagnostic","eventName":"e","metadata":{"a":1},"source":"daemon"})",
       false},
      {"kind in other case", head + R"("kind":"Analytics","eventName":"e","metadata":{},"source":"daemon"})", false},
      {"other kind", head + R"("kind":"usage","eventName":"e","metadata":{},"source":"daemon"})", false},
      {"other source", head + R"("kind":"analytics","eventName":"e","metadata":{},"source":"app"})", false},
      {"no source", head + R"("kind":"analytics","eventName":"e","metadata":{}})", false},
      {"no event name", head + R"("kind":"analytics","metadata":{},"source":"daemon"})", false},
      {"event name of wrong type", head + R"("kind":"analytics","eventName":3,"metadata":{},"source":"daemon"})", false},
      {"no id", R"({"timestamp":1,"kind":"analytics","eventName":"e","metadata":{},"source":"daemon"})", false},
      {"no timestamp", R"({"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","kind":"analytics","eventName":"e",)"
                       R"("metadata":{},"source":"daemon"})", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto json = pf::parseJson(row.json);
    if (row.decodes) {
      auto e = QuarnBootstrapTelemetryEventEnvelope::fromJson(json, Dates::millisecondsSince1970);
      EXPECT_FALSE(e.message);
      EXPECT_DOUBLE_EQ(e.timestamp.timeIntervalSince1970(), 1700000000.1235);
    } else {
      EXPECT_THROW((void)QuarnBootstrapTelemetryEventEnvelope::fromJson(json, Dates::millisecondsSince1970),
                   pf::JsonDecodingError);
    }
  }
}

TEST(QuarnBootstrapTelemetryEvent, QueueConstants) {
  EXPECT_EQ(QuarnBootstrapTelemetryQueueConstants::fileName, "daemon-telemetry-queue.jsonl");
  EXPECT_EQ(QuarnBootstrapTelemetryQueueConstants::fileName.size(), 28u);
  EXPECT_EQ(QuarnBootstrapTelemetryQueueConstants::maxEntries, 1024u);
  EXPECT_EQ(QuarnBootstrapTelemetryQueueConstants::maxFileBytes, 1048576u);
}

}  // namespace
