#include <gtest/gtest.h>

#include <functional>

#include "Quarn/foundation/QuarnError.hpp"
#include "Quarn/wire-format/QuarnProtocolConstants.hpp"
#include "Quarn/security/QuarnIdentitySigning.hpp"
#include "platform/foundation/Base64.hpp"
#include "platform/foundation/Json.hpp"

namespace {

using namespace quarn;
namespace fd = platform::foundation;

// The P-256 generator point in X9.63 form: a well-known valid public key.
const char* kGeneratorX963 =
    "046B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296"
    "4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5";

fd::Bytes hex(const char* text) { return *fd::parseHex(text); }

const fd::UUID kUpperID = *fd::UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
const char* kNegotiationBase64 = "eyJwcm90b2NvbFZlcnNpb24iOjMsInNlbGVjdGVkRmVhdHVyZXMiOjAsInN1cHBvcnRlZEZlYXR1cmVzIjozMX0=";

TEST(QuarnIdentitySigningTests, KeyIdentifiers) {
  fd::Bytes offCurve(65, 0);
  offCurve[0] = 0x04;
  struct Row {
    const char* name;
    fd::Bytes input;
    const char* keyID;
  };
  const Row rows[] = {
      // The plain SHA-256 of the 65 key bytes.
      {"valid key", hex(kGeneratorX963), "698bea63dc44a344663ff1429aea10842df27b6b991ef25866b2c6c02cdcc5be"},
      // SHA-256 of "invalid-p256-x963:" alone.
      {"empty", {}, "49f6964ea7dc61489ae13fd9ec372a09eea117709b6c7f02241a37f53bde7431"},
      // Prefix plus input, not the plain hash (59ef1a5a...).
      {"0x04 then zeros, off the curve", offCurve, "743a8518e1c347cc910cb8e2838867a003979655ec2420bff12280c0ffc6fa8b"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(QuarnIdentitySigning::keyID(row.input), row.keyID);
  }
  // Junk bytes of every length get a 64-digit lower-case identifier of their own.
  auto junk = QuarnIdentitySigning::keyID(fd::utf8Bytes("junk"));
  EXPECT_EQ(junk.size(), 64u);
  EXPECT_EQ(junk.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(junk, QuarnIdentitySigning::keyID(fd::utf8Bytes("junk!")));
}

TEST(QuarnIdentitySigningTests, CanonicalPayloadsHaveExactBytes) {
  const auto negotiation = QuarnProtocolNegotiation::clientHello(3, quarnSupportedFeatures);
  std::string helloResponseExpected =
      "accepted=0\ndataPort=65535\ndatagramRegistrationToken=\nhostID=e621e1f8-c36c-495a-93fc-0c247a3e6e5f\n"
      "hostName=Host\nkeyID=k\nmediaEncryptionEnabled=0\nnegotiation=";
  helloResponseExpected += kNegotiationBase64;
  helloResponseExpected += "\nnonce=n\npublicKey=AAEC\nrequestNonce=rn\nrequiresAuth=0\ntimestampMs=7\ntype=hello-response-v2";
  struct Row {
    const char* name;
    std::function<fd::Bytes()> build;
    std::string expected;
  };
  const Row rows[] = {
      {"empty field list", [] { return QuarnIdentitySigning::canonicalPayloadData({}); }, ""},
      {"sorted by byte order, values verbatim",
       [] {
         return QuarnIdentitySigning::canonicalPayloadData({{"b", "x=y"}, {"a", "line\nfeed"}, {"B", " spaced "}});
       },
       "B= spaced \na=line\nfeed\nb=x=y"},
      {"bootstrap-control status",
       [] {
         return QuarnIdentitySigning::bootstrapControlPayload(
             kUpperID, "status", "3973e022e93220f9212c18d0d0c543ae7c309e46640da93a4a0314de999f5112", "kid", 1700000000123,
             "n1");
       },
       "encryptedPayloadSHA256=3973e022e93220f9212c18d0d0c543ae7c309e46640da93a4a0314de999f5112\nkeyID=kid\nnonce=n1\n"
       "operation=status\nrequestID=e621e1f8-c36c-495a-93fc-0c247a3e6e5f\ntimestampMs=1700000000123\n"
       "type=bootstrap-control"},
      {"bootstrap-control negative timestamp and a=b nonce",
       [] { return QuarnIdentitySigning::bootstrapControlPayload(kUpperID, "performCommand", "h", "k", -1, "a=b"); },
       "encryptedPayloadSHA256=h\nkeyID=k\nnonce=a=b\noperation=performCommand\n"
       "requestID=e621e1f8-c36c-495a-93fc-0c247a3e6e5f\ntimestampMs=-1\ntype=bootstrap-control"},
      {"worker request v1, method upper-cased",
       [] { return QuarnIdentitySigning::workerRequestPayload("post", "/v1/x", "abc", "k", 5, "n", std::nullopt); },
       "bodySHA256=abc\nkeyID=k\nmethod=POST\nnonce=n\npath=/v1/x\ntimestampMs=5\ntype=worker-request-v1"},
      {"worker request v2 with an empty session identifier",
       [] { return QuarnIdentitySigning::workerRequestPayload("get", "/p", "abc", "k", 5, "n", std::string()); },
       "bodySHA256=abc\nkeyID=k\nmethod=GET\nnonce=n\npath=/p\nsessionID=\ntimestampMs=5\ntype=worker-request-v2"},
      {"hello response, false flags, port 65535",
       [&] {
         return QuarnIdentitySigning::helloResponsePayload(false, kUpperID, "Host", false, 65535, negotiation, "rn",
                                                           false, {}, "k", fd::Bytes{0, 1, 2}, 7, "n");
       },
       helloResponseExpected},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(fd::bytesToString(row.build()), row.expected);
  }
}

TEST(QuarnIdentitySigningTests, HelloPayloadLinesAndAccountIdentifier) {
  const auto negotiation = QuarnProtocolNegotiation::clientHello(3, quarnSupportedFeatures);
  QuarnPeerAdvertisement advertisement(3, kUpperID, std::string("kid"), DeviceType::iPad);
  const std::string advertisementValue = QuarnIdentitySigning::nestedRecordValue(advertisement.toJson());
  // The nested record is compact, sorted-key JSON.
  auto decoded = fd::bytesToString(*fd::base64Decode(advertisementValue));
  EXPECT_EQ(decoded, fd::encodeJson(fd::parseJson(decoded), {.sortedKeys = true, .escapeSlashes = true}));

  struct Row {
    const char* name;
    std::optional<std::string> iCloudUserID;
    const char* line;
  };
  const Row rows[] = {{"absent", std::nullopt, "iCloudUserID=-"}, {"empty", std::string(), "iCloudUserID="},
                      {"present", std::string("u-1"), "iCloudUserID=u-1"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto payload = QuarnIdentitySigning::helloPayload(kUpperID, "My Mac", DeviceType::iPad, 3, advertisement, negotiation,
                                                      row.iCloudUserID, "kid", fd::Bytes{0, 1, 2}, 42, "nonce");
    EXPECT_EQ(fd::bytesToString(payload),
              "advertisement=" + advertisementValue +
                  "\ndeviceID=e621e1f8-c36c-495a-93fc-0c247a3e6e5f\ndeviceName=My Mac\ndeviceType=iPad\n" + row.line +
                  "\nkeyID=kid\nnegotiation=" + kNegotiationBase64 +
                  "\nnonce=nonce\nprotocolVersion=3\npublicKey=AAEC\ntimestampMs=42\ntype=hello-v2");
  }
}

TEST(QuarnIdentitySigningTests, RefusesTextThatIsNotUtf8) {
  try {
    (void)QuarnIdentitySigning::bootstrapControlPayload(kUpperID, "status", "h", "k", 1, std::string("\xC3\x28"));
    FAIL() << "expected a protocol error";
  } catch (const QuarnError& error) {
    EXPECT_TRUE(error.isProtocolError("Failed to build canonical identity payload"));
    EXPECT_EQ(error.description(), "Protocol error: Failed to build canonical identity payload");
  }
}

TEST(QuarnIdentitySigningTests, CurrentTimestampIsWallClockMilliseconds) {
  auto before = fd::currentTimeMillis();
  auto now = QuarnIdentitySigning::currentTimestampMs();
  auto after = fd::currentTimeMillis();
  EXPECT_GE(now, before - 1);
  EXPECT_LE(now, after + 1);
}

}  // namespace
