#include <gtest/gtest.h>

#include <limits>

#include "Quarn/transfer/QuarnTransferConfiguration.hpp"
#include "Quarn/transfer/QuarnTransferError.hpp"
#include "Quarn/transfer/QuarnTransferLimits.hpp"
#include "Quarn/transfer/QuarnTransferOffer.hpp"
#include "Quarn/transfer/QuarnTransferProgress.hpp"
#include "platform/crypto/SHA256.hpp"
#include "platform/foundation/Json.hpp"

namespace {

using namespace std::chrono_literals;
using quarn::QuarnTransferConfiguration;
using quarn::QuarnTransferError;
using quarn::QuarnTransferOffer;
using quarn::QuarnTransferSchedulerPolicy;
using quarn::QuarnTransferState;
namespace pf = platform::foundation;

TEST(QuarnTransferConfigurationTest, ClampsInOrderEachBoundUsingTheEarlierOnes) {
  struct Row {
    const char* name;
    std::int64_t chunk, perTransfer, global, small;
    std::int64_t wantChunk, wantPerTransfer, wantGlobal, wantSmall;
  };
  const Row rows[] = {
      {"zero chunk", 0, 4'194'304, 33'554'432, 8'388'608, 16'384, 4'194'304, 33'554'432, 8'388'608},
      {"negative chunk", -5, 0, 0, 0, 16'384, 16'384, 16'384, 16'384},
      {"smallest chunk stays", 16'384, 16'384, 16'384, 16'384, 16'384, 16'384, 16'384, 16'384},
      {"one above stays", 16'385, 0, 0, 0, 16'385, 16'385, 16'385, 16'385},
      {"windows of 0", 1'000'000, 0, 0, 0, 1'000'000, 1'000'000, 1'000'000, 1'000'000},
      {"global below per-transfer", 100'000, 50'000, 60'000, 200'000, 100'000, 100'000, 100'000, 200'000},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    QuarnTransferConfiguration c;
    c.chunkSize = row.chunk;
    c.perTransferWindowBytes = row.perTransfer;
    c.globalWindowBytes = row.global;
    c.smallObjectThresholdBytes = row.small;
    const auto clamped = c.clamped();
    EXPECT_EQ(clamped.chunkSize, row.wantChunk);
    EXPECT_EQ(clamped.perTransferWindowBytes, row.wantPerTransfer);
    EXPECT_EQ(clamped.globalWindowBytes, row.wantGlobal);
    EXPECT_EQ(clamped.smallObjectThresholdBytes, row.wantSmall);
  }

  QuarnTransferConfiguration c;
  c.maxActiveTransfersPerDirection = 0;
  c.maxPendingDataStreams = -3;
  c.maxOfferLogicalNameBytes = 0;
  c.maxOfferContentTypeBytes = -1;
  c.maxOfferMetadataEntries = 0;
  c.maxOfferMetadataBytes = 0;
  c.maxControlMessageBytes = -100;
  c.maxOfferByteLength = 0;
  c.pendingDataStreamTimeout = 0s;
  c.offerDecisionTimeout = -5s;
  c.activeTransferTimeout = 999us;
  auto clamped = c.clamped();
  for (auto v : {clamped.maxActiveTransfersPerDirection, clamped.maxPendingDataStreams,
                 clamped.maxOfferLogicalNameBytes, clamped.maxOfferContentTypeBytes, clamped.maxOfferMetadataEntries,
                 clamped.maxOfferMetadataBytes, clamped.maxControlMessageBytes})
    EXPECT_EQ(v, 1);
  EXPECT_EQ(clamped.maxOfferByteLength, 1u);
  EXPECT_EQ(clamped.pendingDataStreamTimeout, 1ms);
  EXPECT_EQ(clamped.offerDecisionTimeout, 1ms);
  EXPECT_EQ(clamped.activeTransferTimeout, 1ms);
  c.activeTransferTimeout = 1ms;
  c.maxOfferByteLength = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(c.clamped().activeTransferTimeout, 1ms);
  EXPECT_EQ(c.clamped().maxOfferByteLength, std::numeric_limits<std::uint64_t>::max());
}

TEST(QuarnTransferConfigurationTest, DefaultsAreWithinTheirBoundsAndCompareAndHashByEveryField) {
  const auto& defaults = QuarnTransferConfiguration::defaultConfiguration();
  EXPECT_EQ(defaults.clamped(), defaults);
  EXPECT_EQ(defaults.chunkSize, 512 * 1024);
  EXPECT_EQ(defaults.perTransferWindowBytes, 4 * 1024 * 1024);
  EXPECT_EQ(defaults.globalWindowBytes, 32 * 1024 * 1024);
  EXPECT_EQ(defaults.smallObjectThresholdBytes, 8 * 1024 * 1024);
  EXPECT_EQ(defaults.activeTransferTimeout, 24h);
  EXPECT_EQ(defaults.offerDecisionTimeout, 120s);
  EXPECT_EQ(defaults.pendingDataStreamTimeout, 10s);
  EXPECT_EQ(defaults.maxOfferByteLength, 64ull << 30);
  EXPECT_EQ(defaults.maxControlMessageBytes, 256 * 1024);
  QuarnTransferConfiguration same;
  EXPECT_EQ(same, defaults);
  EXPECT_EQ(std::hash<QuarnTransferConfiguration>{}(same), std::hash<QuarnTransferConfiguration>{}(defaults));
  same.activeTransferTimeout += 1ns;
  EXPECT_NE(same, defaults);
  EXPECT_NE(std::hash<QuarnTransferConfiguration>{}(same), std::hash<QuarnTransferConfiguration>{}(defaults));

  EXPECT_EQ(pf::fromRawValue<QuarnTransferSchedulerPolicy>("adaptiveHybrid"),
            QuarnTransferSchedulerPolicy::adaptiveHybrid);
  EXPECT_FALSE(pf::fromRawValue<QuarnTransferSchedulerPolicy>("AdaptiveHybrid"));
  EXPECT_FALSE(pf::fromRawValue<QuarnTransferSchedulerPolicy>(""));
  EXPECT_EQ(pf::encodeJson(pf::rawValueJson(QuarnTransferSchedulerPolicy::adaptiveHybrid)), "\"adaptiveHybrid\"");
}

TEST(QuarnTransferErrorTest, DescriptionsAndIdentityAreFixedPerCase) {
  struct Row {
    QuarnTransferError error;
    const char* description;
    std::int64_t code;
  };
  const Row rows[] = {
      {QuarnTransferError::protocolViolation("Any sentence."), "Any sentence.", 0},
      {QuarnTransferError::declined(), "The Quarn transfer was declined.", 1},
      {QuarnTransferError::cancelled(), "The Quarn transfer was cancelled.", 2},
      {QuarnTransferError::missingControlStream(), "The Quarn transfer control stream is unavailable.", 3},
      {QuarnTransferError::missingTransferState(), "The Quarn transfer state could not be resolved.", 4},
      {QuarnTransferError::invalidDataStreamLabel(), "The Quarn transfer data stream label is invalid.", 5},
      {QuarnTransferError::integrityMismatch(), "The Quarn transfer failed integrity validation.", 6},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.description);
    EXPECT_EQ(row.error.description(), row.description);
    EXPECT_EQ(row.error.code(), row.code);
    EXPECT_EQ(row.error.domain(), "Quarn.QuarnTransferError");
    EXPECT_EQ(row.error, row.error);
  }
  EXPECT_NE(QuarnTransferError::declined(), QuarnTransferError::cancelled());
  EXPECT_NE(QuarnTransferError::protocolViolation("a"), QuarnTransferError::protocolViolation("b"));
}

TEST(QuarnTransferStateTest, RawValuesAreTheCaseNamesAndFourAreTerminal) {
  EXPECT_EQ(pf::fromRawValue<QuarnTransferState>("completed"), QuarnTransferState::completed);
  EXPECT_FALSE(pf::fromRawValue<QuarnTransferState>("Completed"));
  EXPECT_EQ(pf::rawValue(QuarnTransferState::waitingForAcceptance), "waitingForAcceptance");
  int terminal = 0;
  for (auto state : pf::allCases<QuarnTransferState>()) terminal += quarn::isTerminal(state) ? 1 : 0;
  EXPECT_EQ(terminal, 4);
  EXPECT_FALSE(quarn::isTerminal(QuarnTransferState::transferring));
  EXPECT_TRUE(quarn::isTerminal(QuarnTransferState::declined));
}

TEST(QuarnTransferOfferTest, MakeLowerCasesTheDigestButDecodingKeepsIt) {
  const std::string upper(64, 'A');
  const auto id = pf::UUID::random();
  const auto made = QuarnTransferOffer::make(id, "x", 1, std::nullopt, upper, {});
  EXPECT_EQ(made.sha256Hex, std::string(64, 'a'));
  auto json = quarn::toJson(made);
  json["sha256Hex"] = upper;
  EXPECT_EQ(quarn::quarnTransferOfferFromJson(json).sha256Hex, upper);

  const auto bare = QuarnTransferOffer::make(id, "x", 1, std::nullopt, std::nullopt, {});
  EXPECT_EQ(pf::encodeJson(quarn::toJson(bare)),
            "{\"id\":\"" + id.uuidString() + "\",\"logicalName\":\"x\",\"byteLength\":1,\"metadata\":{}}");
  auto other = bare;
  other.metadata["k"] = "v";
  auto third = bare;
  third.metadata["k"] = "w";
  EXPECT_NE(other, third);
}

TEST(QuarnTransferLimitsTest, ValidateOfferChecksInOrderWithInclusiveLimits) {
  const auto& limits = QuarnTransferConfiguration::defaultConfiguration();
  auto base = QuarnTransferOffer::make(pf::UUID::random(), "name", 10, "text/plain", std::nullopt, {});
  auto manyEntries = [](std::size_t n, std::size_t valueBytes) {
    std::map<std::string, std::string> md;
    for (std::size_t i = 0; i < n; ++i) {
      std::string key = std::to_string(10'000 + i);
      key[0] = 'k';
      md.emplace(key, std::string(valueBytes, 'v'));
    }
    return md;
  };
  std::string twoByteName;
  for (int i = 0; i < 2'049; ++i) twoByteName += "\xc3\xa9";
  struct Row {
    const char* name;
    std::function<void(QuarnTransferOffer&)> change;
    const char* sentence;  // nullptr: passes
  };
  const Row rows[] = {
      {"defaults pass", [](auto&) {}, nullptr},
      {"64 GiB passes", [](auto& o) { o.byteLength = 64ull << 30; }, nullptr},
      {"one byte over", [](auto& o) { o.byteLength = (64ull << 30) + 1; },
       "Quarn transfer offer exceeds the configured object size limit."},
      {"4,096 ASCII characters", [](auto& o) { o.logicalName = std::string(4'096, 'n'); }, nullptr},
      {"4,098 UTF-8 bytes", [&](auto& o) { o.logicalName = twoByteName; },
       "Quarn transfer logical name exceeds the configured limit."},
      {"name before metadata",
       [&](auto& o) {
         o.logicalName = twoByteName;
         o.metadata = manyEntries(65, 1);
       },
       "Quarn transfer logical name exceeds the configured limit."},
      {"content type 1,025", [](auto& o) { o.contentType = std::string(1'025, 't'); },
       "Quarn transfer content type exceeds the configured limit."},
      {"64 entries", [&](auto& o) { o.metadata = manyEntries(64, 1); }, nullptr},
      {"65 entries", [&](auto& o) { o.metadata = manyEntries(65, 1); },
       "Quarn transfer metadata contains too many entries."},
      {"65,536 metadata bytes", [&](auto& o) { o.metadata = manyEntries(64, 1'019); }, nullptr},
      {"65,537 metadata bytes",
       [&](auto& o) {
         o.metadata = manyEntries(64, 1'019);
         o.metadata.begin()->second += "v";
       },
       "Quarn transfer metadata exceeds the configured byte limit."},
      {"upper-case digest", [](auto& o) { o.sha256Hex = std::string(64, 'F'); }, nullptr},
      {"63 digits", [](auto& o) { o.sha256Hex = std::string(63, 'a'); }, "Quarn transfer SHA-256 digest is malformed."},
      {"a g", [](auto& o) { o.sha256Hex = std::string(63, 'a') + "g"; }, "Quarn transfer SHA-256 digest is malformed."},
      {"empty digest", [](auto& o) { o.sha256Hex = std::string(); }, "Quarn transfer SHA-256 digest is malformed."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto offer = base;
    row.change(offer);
    if (!row.sentence) {
      EXPECT_NO_THROW(quarn::validateOffer(offer, limits));
      continue;
    }
    try {
      quarn::validateOffer(offer, limits);
      ADD_FAILURE() << "passed";
    } catch (const QuarnTransferError& error) {
      EXPECT_EQ(error.kind(), QuarnTransferError::Kind::protocolViolation);
      EXPECT_EQ(error.description(), row.sentence);
    }
  }
}

TEST(QuarnTransferLimitsTest, DigestTextHelpers) {
  const auto pairs = quarn::lowercaseHexPairs(platform::crypto::SHA256::hash({}));
  ASSERT_EQ(pairs.size(), 32u);
  std::string joined;
  for (const auto& p : pairs) joined += p;
  EXPECT_EQ(joined, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_FALSE(quarn::containsNonHexCharacter("0123456789abcdefABCDEF"));
  EXPECT_FALSE(quarn::containsNonHexCharacter(""));
  for (const char* bad : {"g", "ab cd", "\xc3\xa9"}) EXPECT_TRUE(quarn::containsNonHexCharacter(bad)) << bad;
  EXPECT_TRUE(quarn::sameHexDigest("ABcd", "abCD"));
  EXPECT_FALSE(quarn::sameHexDigest("abcd", "abce"));
  EXPECT_FALSE(quarn::sameHexDigest("abcd", "abc"));
}

}  // namespace
