#include "Quarn/connectivity/QuarnSTUNMessage.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Quarn/connectivity/QuarnSTUNProbe.hpp"

using platform::foundation::Bytes;
using quarn::QuarnNATType;
using quarn::quarnSTUNBuildBindingRequest;
using quarn::QuarnSTUNMappedAddress;
using quarn::quarnSTUNParseBindingResponse;

namespace {

Bytes fromHex(const std::string& hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

const Bytes rfc5769Transaction = fromHex("b7e7a701bc34d686fa87dfae");
const std::string stunHeader = "2112a442b7e7a701bc34d686fa87dfae";  // cookie and the sample transaction

// The RFC 5769 sample responses (section 2.2 and 2.3), as python/stun_responder.py builds and checks them.
const Bytes rfc5769IPv4 =
    fromHex("0101003c" + stunHeader +
            "8022000b7465737420766563746f7220002000080001a147e112a643000800142b91f599fd9e90c38c7489f92af9ba53f06be7d7"
            "80280004c07d4c96");
const Bytes rfc5769IPv6 = fromHex(
    "01010048" + stunHeader +
    "8022000b7465737420766563746f7220002000140002a1470113a9faa5d3f179bc25f4b5bed2b9d900080014a382954e4be67bf11784"
    "c97c8292c275bfe3ed4180280004c8fb0b4c");

/// A success response for the sample transaction with these attributes (hex).
Bytes response(const std::string& attributes, const std::string& type = "0101") {
  // The header's 16-bit length field, as four hex digits.
  char length[5];
  std::snprintf(length, sizeof length, "%04x", unsigned{static_cast<std::uint16_t>(attributes.size() / 2)});
  return fromHex(type + length + stunHeader + attributes);
}

// XOR-MAPPED-ADDRESS 192.0.2.1:32853, and the plain MAPPED-ADDRESS 198.51.100.7:4242.
const std::string xorMapped = "002000080001a147e112a643";
const std::string plainMapped = "0001000800011092c6336407";

}  // namespace

TEST(QuarnSTUNMessageTests, TheRequestIsTheHeaderAndTheTransactionID) {
  auto request = quarnSTUNBuildBindingRequest(rfc5769Transaction);
  EXPECT_EQ(request, fromHex("00010000" + stunHeader));
  EXPECT_EQ(request.size(), 20u);
}

TEST(QuarnSTUNMessageTests, ResponsesParseToTheirFirstUsableMappedAddress) {
  struct Case {
    const char* name;
    Bytes data;
    std::optional<QuarnSTUNMappedAddress> expected;
  };
  const QuarnSTUNMappedAddress sample{"192.0.2.1", 32853};
  auto withTrailer = response(xorMapped);
  withTrailer.insert(withTrailer.end(), {0xff, 0xff, 0xff, 0xff});
  auto otherTransaction = rfc5769IPv4;
  otherTransaction[19] ^= 0x01;
  auto wrongCookie = rfc5769IPv4;
  wrongCookie[7] ^= 0x01;
  auto claimsMore = response(xorMapped);
  claimsMore[3] += 4;
  const std::vector<Case> cases = {
      {"RFC 5769 IPv4 sample, SOFTWARE first", rfc5769IPv4, sample},
      {"RFC 5769 IPv6 sample", rfc5769IPv6, QuarnSTUNMappedAddress{"2001:db8:1234:5678:11:2233:4455:6677", 32853}},
      {"plain MAPPED-ADDRESS without XOR", response(plainMapped), QuarnSTUNMappedAddress{"198.51.100.7", 4242}},
      {"MAPPED-ADDRESS before XOR-MAPPED-ADDRESS wins", response(plainMapped + xorMapped),
       QuarnSTUNMappedAddress{"198.51.100.7", 4242}},
      {"family 3 skipped", response("002000080003a147e112a643" + xorMapped), sample},
      {"6-byte IPv4 value skipped", response("000100060001a147e1120000" + xorMapped), sample},
      {"bytes after the message ignored", withTrailer, sample},
      {"19 bytes", Bytes(rfc5769IPv4.begin(), rfc5769IPv4.begin() + 19), std::nullopt},
      {"binding error response", response(xorMapped, "0111"), std::nullopt},
      {"wrong cookie", wrongCookie, std::nullopt},
      {"transaction ID one byte off", otherTransaction, std::nullopt},
      {"length beyond the datagram", claimsMore, std::nullopt},
      {"no attributes", response(""), std::nullopt},
      {"attribute runs past the message", response("0020000c0001a147e112a643"), std::nullopt},
      {"attribute runs past L though the datagram holds it",
       [] {
         auto r = response("0020000c0001a147e112a64300000000");
         r[3] = 12;  // L covers the header and 8 value bytes only
         return r;
       }(),
       std::nullopt},
      {"only unknown attributes", response("8022000474657374"), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quarnSTUNParseBindingResponse(c.data, rfc5769Transaction), c.expected) << c.name;
  }
  EXPECT_EQ(quarnSTUNParseBindingResponse(rfc5769IPv4, Bytes(rfc5769Transaction.begin(), rfc5769Transaction.end() - 1)),
            std::nullopt);
}

TEST(QuarnSTUNMessageTests, NATTypesReadOnlyTheirExactRawValues) {
  using quarn::natTypeFromRawValue;
  EXPECT_EQ(natTypeFromRawValue("endpoint_independent"), QuarnNATType::endpointIndependent);
  EXPECT_EQ(natTypeFromRawValue("symmetric"), QuarnNATType::symmetric);
  EXPECT_EQ(natTypeFromRawValue("unknown"), QuarnNATType::unknown);
  EXPECT_EQ(natTypeFromRawValue("Symmetric"), std::nullopt);
  EXPECT_EQ(quarn::rawValue(QuarnNATType::endpointIndependent), "endpoint_independent");
}

TEST(QuarnSTUNMessageTests, ThePythonResponderBuildsTheSameSampleVectors) {
  FILE* pipe = ::popen("/usr/bin/python3 " QUARN_CONNECTIVITY_TEST_DIR "/python/stun_responder.py selfcheck", "r");
  ASSERT_NE(pipe, nullptr);
  char line[1024] = {};
  ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
  EXPECT_EQ(::pclose(pipe), 0);
  std::string hex(line);
  if (!hex.empty() && hex.back() == '\n') hex.pop_back();
  EXPECT_EQ(fromHex(hex), rfc5769IPv6);
}
