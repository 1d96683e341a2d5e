#include <gtest/gtest.h>

#include "Quarn/bootstrap/QuarnCredentialSubmissionError.hpp"
#include "platform/foundation/Json.hpp"

namespace {

using namespace quarn;
namespace pf = platform::foundation;
using Code = QuarnCredentialSubmissionErrorCode;

TEST(QuarnCredentialSubmissionError, CodesRoundTripByTheirNames) {
  const char* names[] = {"invalidCredentials", "rateLimited", "sessionExpired", "notReady",
                         "notSupported",       "notAuthorized", "timeout",      "internalError"};
  for (std::size_t i = 0; i < allQuarnCredentialSubmissionErrorCodes.size(); ++i) {
    SCOPED_TRACE(names[i]);
    auto code = allQuarnCredentialSubmissionErrorCodes[i];
    EXPECT_EQ(rawValue(code), names[i]);
    EXPECT_EQ(credentialSubmissionErrorCodeFromRawValue(names[i]), code);
    EXPECT_EQ(credentialSubmissionErrorCodeFromJson(toJson(code)), code);
  }
}

TEST(QuarnCredentialSubmissionError, DecodesOnlyCompleteRecordsWithKnownCodes) {
  struct Row {
    const char* name;
    const char* json;
    bool decodes;
  };
  const Row rows[] = {
      {"complete", R"({"code":"rateLimited","message":"Try again later."})", true},
      {"extra keys ignored", R"({"code":"rateLimited","message":"","retry":3})", true},
      {"no message", R"({"code":"rateLimited"})", false},
      {"null message", R"({"code":"rateLimited","message":null})", false},
      {"no code", R"({"message":"x"})", false},
      {"code in other case", R"({"code":"RateLimited","message":"x"})", false},
      {"code with underscore", R"({"code":"rate_limited","message":"x"})", false},
      {"code of wrong type", R"({"code":1,"message":"x"})", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.decodes) {
      auto e = QuarnCredentialSubmissionError::fromJson(pf::parseJson(row.json));
      EXPECT_EQ(e.code, Code::rateLimited);
    } else {
      EXPECT_THROW((void)QuarnCredentialSubmissionError::fromJson(pf::parseJson(row.json)), pf::JsonDecodingError);
    }
  }
}

TEST(QuarnCredentialSubmissionError, EmptyMessageIsWrittenAndEqualityComparesBothFields) {
  QuarnCredentialSubmissionError e{Code::notReady, ""};
  EXPECT_EQ(pf::encodeJson(e.toJson()), R"({"code":"notReady","message":""})");
  EXPECT_EQ(QuarnCredentialSubmissionError::fromJson(e.toJson()), e);
  EXPECT_NE(e, (QuarnCredentialSubmissionError{Code::notReady, "x"}));
  EXPECT_NE(e, (QuarnCredentialSubmissionError{Code::timeout, ""}));
}

}  // namespace
