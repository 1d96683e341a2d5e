#include <gtest/gtest.h>

#include "Quarn/bootstrap/QuarnSessionAvailability.hpp"
#include "platform/foundation/Json.hpp"

namespace {

using namespace quarn;
namespace pf = platform::foundation;
using Availability = QuarnSessionAvailability;

TEST(QuarnSessionAvailability, PropertiesOfEveryCase) {
  struct Row {
    Availability state;
    const char* raw;
    bool ready, credentials, userIdentifier;
  };
  const Row rows[] = {
      {Availability::ready, "ready", true, false, false},
      {Availability::credentialsRequired, "credentialsRequired", false, true, false},
      {Availability::credentialsAndUserIdentifierRequired, "credentialsAndUserIdentifierRequired", false, true, true},
      {Availability::unavailable, "unavailable", false, true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.raw);
    EXPECT_EQ(rawValue(row.state), row.raw);
    EXPECT_EQ(isReady(row.state), row.ready);
    EXPECT_EQ(requiresCredentials(row.state), row.credentials);
    EXPECT_EQ(requiresUserIdentifier(row.state), row.userIdentifier);
    EXPECT_EQ(pf::encodeJson(toJson(row.state)), std::string("\"") + row.raw + "\"");
    EXPECT_EQ(sessionAvailabilityFromJson(pf::parseJson(pf::encodeJson(toJson(row.state)))), row.state);
  }
}

TEST(QuarnSessionAvailability, RawValuesMatchExactly) {
  for (const char* text : {"READY", " ready", "ready ", "Ready", ""}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(sessionAvailabilityFromRawValue(text));
    EXPECT_THROW((void)sessionAvailabilityFromJson(pf::Json(text)), pf::JsonDecodingError);
  }
  EXPECT_THROW((void)sessionAvailabilityFromJson(pf::Json(0)), pf::JsonDecodingError);
  EXPECT_THROW((void)sessionAvailabilityFromJson(pf::Json()), pf::JsonDecodingError);
}

}  // namespace
