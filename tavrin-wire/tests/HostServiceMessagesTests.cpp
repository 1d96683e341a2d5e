// The host-service bodies: session state, shared clipboard, software updates, support logs and wake proxy.
#include <gtest/gtest.h>

#include "platform/foundation/Json.hpp"
#include "tavrin-wire/host-services/HostSoftwareUpdateMessages.hpp"
#include "tavrin-wire/host-services/SessionStateUpdateMessage.hpp"
#include "tavrin-wire/host-services/SharedClipboardMessages.hpp"
#include "tavrin-wire/host-services/SupportLogAndWakeProxyMessages.hpp"

namespace tavrin::wire {
namespace {

namespace pf = platform::foundation;

template <typename T>
T decodeHostService(const std::string& text) {
  return T::fromJson(pf::parseJson(text));
}

TEST(SessionStateUpdateTest, StatesAndCarriedFlag) {
  auto ready = decodeHostService<SessionStateUpdateMessage>(R"({"state":"ready","sessionToken":"","requiresUserIdentifier":false})");
  EXPECT_EQ(ready.sessionToken, "");
  EXPECT_THROW((void)decodeHostService<SessionStateUpdateMessage>(R"({"state":"ready","sessionToken":""})"), pf::JsonDecodingError);
  EXPECT_THROW((void)decodeHostService<SessionStateUpdateMessage>(R"({"state":"ready","sessionToken":null,"requiresUserIdentifier":false})"),
               pf::JsonDecodingError);
  EXPECT_THROW((void)decodeHostService<SessionStateUpdateMessage>(R"({"state":"Ready","sessionToken":"","requiresUserIdentifier":false})"),
               pf::JsonDecodingError);
  auto carried = decodeHostService<SessionStateUpdateMessage>(
      R"({"state":"credentialsRequired","sessionToken":"t","requiresUserIdentifier":true})");
  EXPECT_TRUE(carried.requiresUserIdentifier);
  EXPECT_FALSE(requiresUserIdentifier(carried.state));
  EXPECT_TRUE(requiresCredentials(TavrinHostSessionAvailability::unavailable));
  EXPECT_FALSE(requiresCredentials(TavrinHostSessionAvailability::ready));
  EXPECT_TRUE(isReady(TavrinHostSessionAvailability::ready));
  EXPECT_TRUE(requiresUserIdentifier(TavrinHostSessionAvailability::credentialsAndUserIdentifierRequired));
}

TEST(SharedClipboardTest, OrderingTokensFormATotalOrder) {
  const auto low = *UUID::parse("10000000-0000-0000-0000-000000000000");
  const auto high = *UUID::parse("F0000000-0000-0000-0000-000000000000");
  using Token = TavrinSharedClipboardOrderingToken;
  EXPECT_LT((Token{5, high}), (Token{6, low}));
  EXPECT_LT((Token{0, high}), (Token{18446744073709551615ull, low}));
  EXPECT_LT((Token{7, low}), (Token{7, high}));
  EXPECT_FALSE((Token{7, low}) < (Token{7, low}));
  EXPECT_TRUE((Token{7, low}) <= (Token{7, low}));
  EXPECT_TRUE((Token{7, low}) >= (Token{7, low}));
  EXPECT_EQ((Token{7, low}), (Token{7, low}));
  // Bytes order as the upper-case text does.
  const auto a = *UUID::parse("00000000-0000-0000-0000-00000000000A");
  const auto nine = *UUID::parse("00000000-0000-0000-0000-000000000009");
  EXPECT_LT((Token{1, nine}), (Token{1, a}));
}

TEST(SharedClipboardTest, UpdateBodies) {
  const std::string head = R"({"changeID":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","logicalVersion":3,"sentAtMs":9,)"
                           R"("representation":{"kind":"text","byteCount":5})";
  auto update = decodeHostService<SharedClipboardUpdateMessage>(head + R"(,"chunkIndex":7,"chunkCount":3})");
  EXPECT_EQ(update.encryptedPayload, std::nullopt);
  EXPECT_EQ(update.chunkIndex, 7);
  EXPECT_FALSE(update.representation.contentType || update.representation.filename);
  EXPECT_FALSE(update.toJson().contains("encryptedPayload"));
  EXPECT_EQ(decodeHostService<SharedClipboardUpdateMessage>(head + R"(,"encryptedPayload":null,"chunkIndex":0,"chunkCount":1})")
                .encryptedPayload,
            std::nullopt);
  EXPECT_THROW((void)decodeHostService<SharedClipboardUpdateMessage>(head + R"(,"chunkIndex":0})"), pf::JsonDecodingError);
  EXPECT_THROW((void)decodeHostService<SharedClipboardUpdateMessage>(
                   R"({"changeID":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","logicalVersion":3,"sentAtMs":9,)"
                   R"("representation":{"kind":"video","byteCount":5},"chunkIndex":0,"chunkCount":1})"),
               pf::JsonDecodingError);
  SharedClipboardUpdateMessage single{UUID::random(), 1, 2, {SharedClipboardRepresentationKind::unsupported, {}, {}, 0}, {}};
  EXPECT_EQ(single.chunkIndex, 0);
  EXPECT_EQ(single.chunkCount, 1);
  auto json = single.toJson();
  EXPECT_TRUE(json.contains("chunkIndex") && json.contains("chunkCount"));
  EXPECT_EQ(single.orderingToken(), (TavrinSharedClipboardOrderingToken{1, single.changeID}));
  EXPECT_THROW((void)decodeHostService<SharedClipboardStatusMessage>("{}"), pf::JsonDecodingError);
}

TEST(HostSoftwareUpdateTest, ChannelIsReadLenientlyAndWrittenExactly) {
  for (auto [text, channel] : {std::pair{"BETA", HostSoftwareUpdateChannel::beta}, {"Beta", HostSoftwareUpdateChannel::beta},
                               {"nightly", HostSoftwareUpdateChannel::beta}, {"Release", HostSoftwareUpdateChannel::release}}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(hostSoftwareUpdateChannelFromJson(Json(text), "channel"), channel);
  }
  for (const char* text : {"stable", "Stable"}) {
    try {
      (void)hostSoftwareUpdateChannelFromJson(Json(text), "channel");
      FAIL();
    } catch (const pf::JsonDecodingError& error) {
      EXPECT_EQ(error.description(), std::string("Unsupported host software update channel: ") + text);
    }
  }
  EXPECT_EQ(pf::fromRawValue<HostSoftwareUpdateChannel>("nightly"), std::nullopt);
  EXPECT_EQ(pf::fromRawValue<HostSoftwareUpdateAutomationMode>("AutoInstall"), std::nullopt);
}

TEST(HostSoftwareUpdateTest, StatusWithOnlyItsRequiredKeys) {
  const std::string required =
      R"({"isSparkleAvailable":true,"isCheckingForUpdates":false,"isInstallInProgress":false,"channel":"beta",)"
      R"("automationMode":"autoInstall","installDisposition":"idle","canCancelUpdate":false,)"
      R"("downloadReceivedBytes":0,"currentVersion":"1.0"})";
  auto status = decodeHostService<HostSoftwareUpdateStatusMessage>(required);
  EXPECT_EQ(pf::encodeJson(status.toJson()), required);
  auto nightly = required;
  nightly.replace(nightly.find("\"beta\""), 6, "\"nightly\"");
  EXPECT_EQ(pf::encodeJson(decodeHostService<HostSoftwareUpdateStatusMessage>(nightly).toJson()), required);
  auto blocked = required;
  blocked.insert(blocked.size() - 1, R"(,"lastBlockReason":"unknown")");
  EXPECT_EQ(decodeHostService<HostSoftwareUpdateStatusMessage>(blocked).lastBlockReason, HostSoftwareUpdateBlockReason::unknown);
  blocked.replace(blocked.find("\"unknown\""), 9, "\"other\"");
  EXPECT_THROW((void)decodeHostService<HostSoftwareUpdateStatusMessage>(blocked), pf::JsonDecodingError);
  auto noReceived = required;
  noReceived.replace(noReceived.find(R"("downloadReceivedBytes":0,)"), 26, "");
  EXPECT_THROW((void)decodeHostService<HostSoftwareUpdateStatusMessage>(noReceived), pf::JsonDecodingError);
  EXPECT_THROW((void)decodeHostService<HostSoftwareUpdateInstallResultMessage>(R"({"message":"","resultCode":"started"})"),
               pf::JsonDecodingError);
  auto result = decodeHostService<HostSoftwareUpdateInstallResultMessage>(R"({"message":"m","resultCode":"blocked","status":)" + required + "}");
  EXPECT_EQ(result.status.currentVersion, "1.0");
}

TEST(WakeProxyTest, RequestsAndResults) {
  const std::string head = R"({"requestID":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","targetHostName":"Mini","macAddress":"not a mac")";
  auto request = decodeHostService<WakeProxyRequestMessage>(head + R"(,"broadcastAddresses":[]})");
  EXPECT_EQ(request.targetHostID, std::nullopt);
  EXPECT_EQ(request.macAddress, "not a mac");
  EXPECT_THROW((void)decodeHostService<WakeProxyRequestMessage>(head + "}"), pf::JsonDecodingError);
  auto ab = decodeHostService<WakeProxyRequestMessage>(head + R"(,"broadcastAddresses":["a","b"]})");
  auto ba = decodeHostService<WakeProxyRequestMessage>(head + R"(,"broadcastAddresses":["b","a"]})");
  EXPECT_NE(ab, ba);
  EXPECT_EQ(WakeProxyRequestMessage::fromJson(ab.toJson()), ab);
  EXPECT_THROW((void)decodeHostService<WakeProxyResultMessage>(
                   R"({"requestID":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","accepted":true,"message":""})"),
               pf::JsonDecodingError);
  auto log = decodeHostService<HostSupportLogArchiveMessage>("{}");
  EXPECT_FALSE(log.requestID || log.fileName || log.errorMessage);
  EXPECT_EQ(pf::encodeJson(log.toJson()), "{}");
}

}  // namespace
}  // namespace tavrin::wire
