#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "QuarnCloudKit/QuarnCloudKitPeerManager.hpp"
#include "QuarnCloudKit/tests/CloudKitTestSupport.hpp"

namespace quarn::cloudkit::testing {
namespace {

using Manager = QuarnCloudKitPeerManager;
using Code = ck::CKErrorCode;
using ck::UserInfoValue;

ck::ErrorRef other(std::string domain = "NSURLErrorDomain", UserInfoValue::Dictionary info = {}) {
  return ck::makeError(std::move(domain), -1009, "other", std::move(info));
}
ck::ErrorRef under(const ck::ErrorRef& nested) { return other("Wrapper", {{ck::underlyingErrorKey, nested}}); }
ck::ErrorRef partial(const ck::ErrorRef& item, UserInfoValue::Dictionary extra = {}) {
  extra.emplace_back(ck::partialErrorsByItemIDKey, UserInfoValue(UserInfoValue::Dictionary{{"zone/a", item}}));
  return other("Wrapper", std::move(extra));
}

TEST(QuarnCloudKitErrorPolicyTests, ClassifiersLookWhereTheirRuleSays) {
  auto invalid = cloudError(Code::invalidArguments);
  auto unknown = cloudError(Code::unknownItem);
  auto zone = cloudError(Code::zoneNotFound);
  struct Row {
    const char* name;
    ck::ErrorRef error;
    bool invalidArguments, unknownItem, missingZone, missingRecordZone;
  };
  const Row rows[] = {
      {"invalid arguments", invalid, true, false, false, false},
      {"invalid arguments nested", under(invalid), false, false, false, false},
      {"unknown item", unknown, false, true, false, true},
      {"unknown item nested", under(unknown), false, false, false, false},
      {"zone not found", zone, false, false, true, true},
      {"zone not found two levels deep", under(under(zone)), false, false, true, true},
      {"zone not found among partial errors", partial(zone), false, false, true, true},
      {"other domain, code 12", ck::makeError("Other", 12, "x"), false, false, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Manager::isInvalidArgumentsCloudKitError(row.error), row.invalidArguments);
    EXPECT_EQ(Manager::shouldIgnoreParticipantIdentityRecordFailure(row.error), row.invalidArguments);
    EXPECT_EQ(Manager::isUnknownItemCloudKitError(row.error), row.unknownItem);
    EXPECT_EQ(Manager::isMissingPeerZoneCloudKitError(row.error), row.missingZone);
    EXPECT_EQ(Manager::isMissingPeerRecordZoneCloudKitError(row.error), row.missingRecordZone);
    EXPECT_EQ(Manager::shouldIgnoreExistingPeerRecordQueryFailure(row.error), row.missingRecordZone);
    EXPECT_EQ(Manager::shouldIgnoreStaleOwnPeerCleanupFailure(row.error), row.missingRecordZone);
    for (bool flag : {false, true}) {
      bool expected = flag && row.invalidArguments;
      EXPECT_EQ(Manager::shouldRetryRegistrationWithoutOverlayHints(row.error, flag), expected);
      EXPECT_EQ(Manager::shouldRetryRegistrationWithoutBootstrapMetadata(row.error, flag), expected);
      EXPECT_EQ(Manager::shouldRetryRegistrationWithoutOptionalPeerMetadata(row.error, flag), expected);
      EXPECT_EQ(Manager::shouldRetryRegistrationWithMinimalRecordFields(row.error, flag), expected);
    }
  }
  EXPECT_EQ(Manager::underlyingCloudKitError(under(invalid)), invalid);
}

TEST(QuarnCloudKitErrorPolicyTests, TheCloudKitErrorSearchTakesTheUnderlyingErrorBeforeThePartialOnes) {
  auto busy = cloudError(Code::zoneBusy);
  // Underlying of another domain: the partial errors are not looked at.
  auto shadowed = other("Wrapper", {{ck::underlyingErrorKey, other()},
                                    {ck::partialErrorsByItemIDKey, UserInfoValue(UserInfoValue::Dictionary{{"z/a", busy}})}});
  EXPECT_EQ(Manager::underlyingCloudKitError(shadowed), nullptr);
  EXPECT_FALSE(Manager::isRetryablePeerWriteCloudKitError(shadowed));
  EXPECT_EQ(Manager::retryDelayForPeerWriteCloudKitError(shadowed, 1), std::nullopt);
  // Without it, the partial error is found and its code decides.
  EXPECT_EQ(Manager::underlyingCloudKitError(partial(busy)), busy);
  EXPECT_EQ(Manager::retryDelayForPeerWriteCloudKitError(partial(busy), 1), 250ms);
  EXPECT_EQ(Manager::retryDelayForPeerWriteCloudKitError(partial(cloudError(Code::permissionFailure)), 1),
            std::nullopt);

  for (auto code : {Code::networkUnavailable, Code::networkFailure, Code::serviceUnavailable, Code::requestRateLimited,
                    Code::zoneBusy, Code::accountTemporarilyUnavailable}) {
    SCOPED_TRACE(static_cast<int>(code));
    EXPECT_TRUE(Manager::isRetryablePeerWriteCloudKitError(cloudError(code)));
  }
  for (std::int64_t code : {1, 2, 11, 12, 14, 22, 26, 37, 110}) {
    SCOPED_TRACE(code);
    EXPECT_FALSE(Manager::isRetryablePeerWriteCloudKitError(ck::makeError(ck::errorDomain, code, "x")));
  }
}

TEST(QuarnCloudKitErrorPolicyTests, TheDelayFollowsRetryAfterOrTheLadder) {
  auto limited = [](double seconds) {
    return cloudError(Code::requestRateLimited, "slow", {{ck::retryAfterKey, UserInfoValue(seconds)}});
  };
  struct Row {
    const char* name;
    ck::ErrorRef error;
    std::int64_t attempt;
    std::optional<std::chrono::milliseconds> expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Row rows[] = {
      {"ladder, attempt 0", cloudError(Code::networkFailure), 0, 250ms},
      {"ladder, negative attempt", cloudError(Code::networkFailure), -4, 250ms},
      {"ladder, attempt 1", cloudError(Code::networkFailure), 1, 250ms},
      {"ladder, attempt 2", cloudError(Code::networkFailure), 2, 750ms},
      {"ladder, attempt 3", cloudError(Code::networkFailure), 3, 2000ms},
      {"ladder, attempt 7", cloudError(Code::networkFailure), 7, 2000ms},
      {"retry-after 1.2 at attempt 1", limited(1.2), 1, 1200ms},
      {"retry-after 1.2 at attempt 9", limited(1.2), 9, 1200ms},
      {"retry-after rounds up", limited(0.0004), 1, 1ms},
      {"retry-after 3", limited(3), 2, 3000ms},
      {"retry-after nested under another domain", under(limited(2.5)), 1, 2500ms},
      {"retry-after on a partial error", partial(limited(2.5)), 1, 2500ms},
      {"retry-after on an error that is not retried",
       cloudError(Code::invalidArguments, "x", {{ck::retryAfterKey, UserInfoValue(5.0)}}), 1, std::nullopt},
      // Mended: these would retry at once, for ever; they count as absent.
      {"retry-after 0", limited(0), 2, 750ms},
      {"retry-after negative", limited(-3), 1, 250ms},
      {"retry-after NaN", limited(nan), 3, 2000ms},
      {"retry-after infinite", limited(inf), 1, 250ms},
      // Mended: clamped to an hour.
      {"retry-after huge", limited(1e300), 1, Manager::maximumRetryAfter},
      {"retry-after two hours", limited(7200), 1, Manager::maximumRetryAfter},
      {"retry-after as text", cloudError(Code::zoneBusy, "x", {{ck::retryAfterKey, UserInfoValue("5")}}), 2, 750ms},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Manager::retryDelayForPeerWriteCloudKitError(row.error, row.attempt), row.expected);
  }
  // The retry-after search reads the outer value before the nested one.
  auto both = cloudError(Code::zoneBusy, "x", {{ck::retryAfterKey, UserInfoValue(1.0)}, {ck::underlyingErrorKey, limited(9)}});
  EXPECT_EQ(Manager::cloudKitRetryAfterSeconds(both), 1.0);
  EXPECT_EQ(Manager::cloudKitRetryAfterSeconds(under(limited(9))), 9.0);
}

TEST(QuarnCloudKitErrorPolicyTests, TheSchemaPhraseMatchesInAnyCaseAndDepth) {
  const std::string type = "QuarnParticipantIdentity";
  auto direct = cloudError(Code::invalidArguments, "Cannot create new type QuarnParticipantIdentity in production schema");
  auto upper = cloudError(Code::invalidArguments, "CANNOT CREATE NEW TYPE QUARNPARTICIPANTIDENTITY IN PRODUCTION SCHEMA");
  auto nestedText = other("Wrapper", {{"detail", UserInfoValue(UserInfoValue::Array{UserInfoValue(
                                          "server said: cannot create new type quarnparticipantidentity in production schema")})}});
  auto inPartial = partial(direct);
  auto otherType = cloudError(Code::invalidArguments, "Cannot create new type QuarnPeer in production schema");
  EXPECT_TRUE(Manager::isMissingProductionSchemaRecordTypeError(direct, type));
  EXPECT_TRUE(Manager::isMissingProductionSchemaRecordTypeError(upper, type));
  EXPECT_TRUE(Manager::isMissingProductionSchemaRecordTypeError(nestedText, type));
  EXPECT_TRUE(Manager::isMissingProductionSchemaRecordTypeError(inPartial, type));
  EXPECT_FALSE(Manager::isMissingProductionSchemaRecordTypeError(otherType, type));
  EXPECT_FALSE(Manager::isMissingProductionSchemaRecordTypeError(cloudError(Code::invalidArguments), type));
}

TEST(QuarnCloudKitErrorPolicyTests, CachedRecordRecoveryAndErrorsThatReferToThemselves) {
  EXPECT_TRUE(Manager::requiresCachedPeerRecordRecovery(partial(cloudError(Code::changeTokenExpired))));
  EXPECT_TRUE(Manager::requiresCachedPeerRecordRecovery(cloudError(Code::userDeletedZone)));
  EXPECT_TRUE(Manager::requiresCachedPeerRecordRecovery(
      other("W", {{"list", UserInfoValue(UserInfoValue::Array{cloudError(Code::unknownItem)})}})));
  EXPECT_TRUE(Manager::requiresCachedPeerRecordRecovery(under(under(cloudError(Code::zoneNotFound)))));
  EXPECT_FALSE(Manager::requiresCachedPeerRecordRecovery(cloudError(Code::networkFailure)));
  EXPECT_FALSE(Manager::requiresCachedPeerRecordRecovery(ck::makeError("Other", 11, "x")));

  auto looped = other("Loop");
  looped->setUserInfoValue(ck::underlyingErrorKey, looped);
  looped->setUserInfoValue(ck::partialErrorsByItemIDKey, UserInfoValue(UserInfoValue::Dictionary{{"z/a", looped}}));
  looped->setUserInfoValue("again", UserInfoValue(UserInfoValue::Array{looped}));
  EXPECT_FALSE(Manager::requiresCachedPeerRecordRecovery(looped));
  EXPECT_FALSE(Manager::isMissingProductionSchemaRecordTypeError(looped, "T"));
  EXPECT_FALSE(Manager::containsZoneNotFoundCloudKitError(looped));
  EXPECT_EQ(Manager::underlyingCloudKitError(looped), nullptr);
  EXPECT_EQ(Manager::cloudKitRetryAfterSeconds(looped), std::nullopt);
  EXPECT_FALSE(QuarnCloudKitManager::containsUnknownItemCloudKitError(looped));
  looped->clearUserInfo();
}

}  // namespace
}  // namespace quarn::cloudkit::testing
