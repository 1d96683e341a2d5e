#include "tavrin-diagnostics/TavrinDiagnosticsErrorMetadata.hpp"
#include "tavrin-diagnostics/TavrinDiagnosticsLocked.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/foundation/Error.hpp"
#include "platform/foundation/Json.hpp"

namespace tavrin::diagnostics {
namespace {

namespace fd = platform::foundation;

TEST(TavrinDiagnosticsErrorMetadataTests, TakesTypeDomainAndCodeFromTheError) {
  const fd::Error ours("Something failed.", "Quarn.QuarnError", 3, "Quarn.QuarnError");
  EXPECT_EQ(TavrinDiagnosticsErrorMetadata::fromError(ours),
            (TavrinDiagnosticsErrorMetadata{"Quarn.QuarnError", "Quarn.QuarnError", 3}));
  const auto foreign = TavrinDiagnosticsErrorMetadata::fromError(std::make_exception_ptr(std::runtime_error("x")));
  EXPECT_FALSE(foreign.typeName.empty());
  EXPECT_FALSE(foreign.domain.empty());
}

TEST(TavrinDiagnosticsErrorMetadataTests, JsonWritesAllKeysAndRequiresThem) {
  const TavrinDiagnosticsErrorMetadata metadata{"Quarn.QuarnError", "Quarn.QuarnError", 0};
  EXPECT_EQ(fd::encodeJson(metadata.toJson()), R"({"typeName":"Quarn.QuarnError","domain":"Quarn.QuarnError","code":0})");
  EXPECT_EQ(TavrinDiagnosticsErrorMetadata::fromJson(metadata.toJson()), metadata);
  for (const char* text : {R"({"typeName":"a","domain":"b"})", R"({"typeName":"a","domain":"b","code":"1"})",
                           R"({"typeName":null,"domain":"b","code":1})", "[]"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW((void)TavrinDiagnosticsErrorMetadata::fromJson(fd::parseJson(std::string_view(text))), fd::Error);
  }
}

TEST(TavrinDiagnosticsErrorMetadataTests, SeverityRawValues) {
  EXPECT_EQ(rawValue(TavrinDiagnosticsErrorSeverity::error), "error");
  EXPECT_EQ(rawValue(TavrinDiagnosticsErrorSeverity::fault), "fault");
  EXPECT_EQ(severityFromRawValue("fault"), TavrinDiagnosticsErrorSeverity::fault);
  EXPECT_EQ(severityFromRawValue("Fault"), std::nullopt);
}

TEST(TavrinDiagnosticsLockedTests, SerializesConcurrentChangesAndReturnsTheBodysResult) {
  TavrinDiagnosticsLocked<int> count(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) count.withLock([](int& value) { ++value; });
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(count.withLock([](int& value) { return value * 2; }), 16000);
}

}  // namespace
}  // namespace tavrin::diagnostics
