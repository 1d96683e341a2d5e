#include "platform/foundation/Json.hpp"
#include "tavrin-core/TavrinConnectionRejection.hpp"

#include <gtest/gtest.h>

namespace {

using tavrin::TavrinConnectionRejection;
using Reason = TavrinConnectionRejection::Reason;
using platform::foundation::Json;
using platform::foundation::JsonDecodingError;

TEST(TavrinConnectionRejectionTest, UserMessageFollowsHintThenHostPrefixThenReasonText) {
  struct Row {
    const char* name;
    TavrinConnectionRejection rejection;
    std::string expected;
  };
  const Row rows[] = {
      {"host prefix", {Reason::hostBusy, "Studio", {}, {}, {}}, "Studio: Host is already connected to another client."},
      {"blank host adds nothing", {Reason::hostBusy, " \t\n", {}, {}, {}}, "Host is already connected to another client."},
      {"host trimmed", {Reason::hostUpdateInProgress, "  Studio \n", {}, {}, {}}, "Studio: Host update is in progress."},
      {"blank hint counts as absent", {Reason::rejected, "Mac", {}, {}, " \n\t "}, "Mac: Connection rejected by host."},
      {"hint kept untrimmed, no prefix", {Reason::hostBusy, "Mac", {}, {}, "  Try later. "}, "  Try later. "},
      {"mismatch with unknown client version",
       {Reason::protocolVersionMismatch, {}, 260714, {}, {}},
       "Tavrin versions are incompatible. Host protocol 260714, client protocol unknown."},
      {"mismatch with both versions",
       {Reason::protocolVersionMismatch, {}, 260714, 260604, {}},
       "Tavrin versions are incompatible. Host protocol 260714, client protocol 260604."},
      {"unknown reads as rejected", {Reason::unknown, {}, {}, {}, {}}, "Connection rejected by host."},
      {"unauthorized", {Reason::unauthorized, {}, {}, {}, {}},
       "Host rejected this device. Approve it in Tavrin Lumet on the Mac."},
      {"remote access", {Reason::remoteAccessDisabled, {}, {}, {}, {}},
       "Remote connections are off on this Mac. Use the same local network or turn on Allow Remote Connections in "
       "Tavrin Lumet."},
      {"takeover", {Reason::takeoverRequiresTrustedRequester, {}, {}, {}, {}},
       "Host is busy and takeover requires a trusted client."},
      {"local network", {Reason::localNetworkBlocked, {}, {}, {}, {}},
       "Tavrin can see the host but cannot open a control connection. Use the same local network, a reachable "
       "remote address, or turn on Proximity Connect in Network settings."},
      {"clock skew", {Reason::clockSkewSuspected, {}, {}, {}, {}},
       "The connection was blocked because this device and the Mac disagree about the current time. Turn on "
       "automatic date & time on both devices, then try again."},
      {"malformed bootstrap", {Reason::malformedBootstrap, {}, {}, {}, {}},
       "The host could not finish setup with this device. Try again."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.rejection.userMessage(), row.expected);
  }
}

TEST(TavrinConnectionRejectionTest, OnlyUnknownHasNoKnownReason) {
  for (auto reason : tavrin::allCases<Reason>()) {
    SCOPED_TRACE(std::string(tavrin::rawValue(reason)));
    TavrinConnectionRejection rejection;
    rejection.reason = reason;
    EXPECT_EQ(rejection.hasKnownReason(), reason != Reason::unknown);
  }
  EXPECT_EQ(tavrin::allCases<Reason>().size(), 11u);
}

TEST(TavrinConnectionRejectionTest, JsonWritesOnlyPresentFieldsAndRoundTrips) {
  auto bare = TavrinConnectionRejection::fromJson(Json::parse(R"({"reason":"hostBusy"})"));
  EXPECT_EQ(bare, (TavrinConnectionRejection{Reason::hostBusy}));
  EXPECT_EQ(platform::foundation::encodeJson(bare.toJson()), R"({"reason":"hostBusy"})");

  TavrinConnectionRejection full{Reason::protocolVersionMismatch, "Mac", 260714, 260604, "Update Tavrin."};
  auto json = full.toJson();
  EXPECT_EQ(platform::foundation::encodeJson(json),
            R"({"reason":"protocolVersionMismatch","hostName":"Mac","hostProtocolVersion":260714,)"
            R"("clientProtocolVersion":260604,"recoveryHint":"Update Tavrin."})");
  EXPECT_EQ(TavrinConnectionRejection::fromJson(json), full);
  EXPECT_EQ(TavrinConnectionRejection::fromJson(Json::parse(R"({"reason":"rejected","extra":1,"hostName":null})")),
            (TavrinConnectionRejection{Reason::rejected}));
}

TEST(TavrinConnectionRejectionTest, DecodingRefusesBadReasonsAndMistypedFields) {
  const char* bad[] = {
      R"({})",
      R"({"reason":null})",
      R"({"reason":"HostBusy"})",
      R"({"reason":"somethingNew"})",
      R"({"reason":3})",
      R"({"reason":"hostBusy","hostProtocolVersion":"260714"})",
      R"({"reason":"hostBusy","clientProtocolVersion":1.5})",
      R"({"reason":"hostBusy","hostName":7})",
      R"({"reason":"hostBusy","recoveryHint":false})",
      R"(["hostBusy"])",
  };
  for (auto text : bad) {
    SCOPED_TRACE(text);
    EXPECT_THROW((void)TavrinConnectionRejection::fromJson(Json::parse(text)), JsonDecodingError);
  }
}

}  // namespace
