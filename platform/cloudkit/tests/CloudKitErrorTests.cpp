#include "platform/cloudkit/CloudKitError.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace platform::cloudkit {
namespace {

TEST(CloudKitErrorTests, AnyCaughtErrorHasAnErrorObject) {
  auto object = makeCloudKitError(CKErrorCode::zoneBusy, "busy", {{retryAfterKey, UserInfoValue(2.0)}});
  try {
    throw CloudKitError(object);
  } catch (const platform::foundation::Error& error) {
    EXPECT_EQ(error.domain(), "CKErrorDomain");
    EXPECT_EQ(error.code(), 23);
    EXPECT_EQ(error.description(), "busy");
    EXPECT_EQ(error.typeName(), "CKError");
    EXPECT_EQ(errorObject(std::current_exception()), object);
  }
  auto bridged = errorObject(std::make_exception_ptr(std::runtime_error("plain")));
  EXPECT_EQ(bridged->domain(), "std.exception");
  EXPECT_EQ(bridged->localizedDescription(), "plain");
  auto cancelled = errorObject(std::make_exception_ptr(platform::foundation::CancellationError()));
  EXPECT_EQ(cancelled->domain(), "Swift.CancellationError");
  EXPECT_FALSE(cancelled->is(CKErrorCode::internalError));
}

TEST(CloudKitErrorTests, UserInfoHoldsValuesOfEveryKindAndDescribesCyclesOnce) {
  auto inner = makeCloudKitError(CKErrorCode::unknownItem, "missing");
  auto outer = makeError("Other", 5, "outer",
                         {{underlyingErrorKey, UserInfoValue(inner)},
                          {partialErrorsByItemIDKey, UserInfoValue(UserInfoValue::Dictionary{{"z/a", inner}})},
                          {"list", UserInfoValue(UserInfoValue::Array{UserInfoValue("text"), UserInfoValue(1.5)})}});
  EXPECT_EQ(outer->userInfoValue(underlyingErrorKey)->error(), inner);
  EXPECT_EQ(outer->userInfoValue("list")->array()->size(), 2u);
  EXPECT_EQ(outer->userInfoValue("absent"), nullptr);
  EXPECT_EQ(outer->userInfoValue("list")->error(), nullptr);
  EXPECT_EQ(inner->debugDescription(), "<Error Domain=CKErrorDomain Code=11 \"missing\">");

  outer->setUserInfoValue("self", UserInfoValue(outer));
  auto text = outer->userInfoDescription();
  EXPECT_NE(text.find("self = <Error Domain=Other Code=5 \"outer\">;"), std::string::npos) << text;
  EXPECT_NE(text.find("list = (\"text\", 1.5);"), std::string::npos) << text;
  outer->clearUserInfo();  // breaks the cycle
}

}  // namespace
}  // namespace platform::cloudkit
